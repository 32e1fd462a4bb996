// Matrix times dense vector. An instance computes a value for every row; rows without entries are
// then dropped, which makes the result sparse.
#include <algorithm>
#include <limits>

#include "frame/threads.h"
#include "graph/services.h"
#include "graph/tables.h"

namespace zul::graph {
namespace {

/// What sets the five drivers apart.
struct Family {
    Monoid monoid;
    Type output;
    CsrMxvInstance* const* csr_table;
    CscMxvInstance* const* csc_table;

    /// Any other code means no accumulator.
    bool accumulates_with(Accumulator accumulator) const {
        return (monoid == Monoid::plus && accumulator == ZUL_GRAPH_ACCUMULATOR_PLUS) ||
               (monoid == Monoid::min && accumulator == ZUL_GRAPH_ACCUMULATOR_MIN);
    }

    void fill_with_identity(void* y, i64 rows) const {
        if (monoid == Monoid::min) {
            std::fill_n(static_cast<i32*>(y), rows, min_plus<i32>::identity);
        } else {
            std::memset(y, 0, rows * output_width);
        }
    }
};

/// The parts of a form's rows (columns): those that the optimizer cached, or new ones.
struct Partition {
    Balancing balancing;
    i64 empty = 0;
    Buffer<i64> storage;

    Status make(const Matrix& a, Side side, int threads) {
        balancing = a.balancing[side];
        empty = a.empty[side];
        if (balancing.parts) return success;
        const i32 count = parts_per_thread * threads;
        storage = Buffer<i64>(count + 1, alignment);
        if (!storage) return no_memory;
        balancing = {storage.data(), count};
        const Array& pointers = a.form[side].pointers;
        return zul_graph_create_balancing_thr(a.outer(side), count, pointers.data, pointers.type,
                                              storage.data(), &empty) == 0
                   ? success
                   : internal_error;
    }
};

/// y = A x at the rows with entries. Leaves A with row pointers, and counts its other rows.
Status compute(const Family& family, Matrix& a, const Array& x, bool pattern, bool accumulate,
               void* y, i64& empty_rows) {
    const Side side = a.usable(csr) ? csr : csc;
    if (!a.usable(side)) return internal_error;
    Form form = a.form[side];
    if (!is_index_type(form.pointers.type)) return invalid_value;
    if (side == csr && a.narrow[csr].data) form.indices = {a.narrow[csr].data, 0, tag<i32>};
    if (pattern) form.values = {nullptr, 0, x.type};
    if (form.values.type != x.type) return not_supported;

    const int threads = frame::max_threads();
    Partition partition;
    if (const Status status = partition.make(a, side, threads)) return status;
    const auto [parts, part_count] = partition.balancing;
    const int slot =
        mxv_slot(side, family.monoid, family.output, accumulate, types_of(form), x.type, !pattern);

    Status status;
    if (side == csr) {
        empty_rows = partition.empty;
        if (!family.csr_table[slot]) return not_supported;
        status = family.csr_table[slot](y, form.pointers.data, form.indices.data, form.values.data,
                                        x.data, part_count, threads, parts);
    } else {
        if ((status = zul_graph_compute_csr_ia_and_nempty_rows_thr(&a))) return status;
        empty_rows = a.empty[csr];
        if (!accumulate) family.fill_with_identity(y, a.rows);
        if (!family.csc_table[slot]) return not_supported;
        status = family.csc_table[slot](y, a.rows, form.pointers.data, form.indices.data,
                                        form.values.data, x.data, part_count, threads, parts);
    }
    return status == success ? success : internal_error;
}

/// Moves the values of the `kept` rows with entries to the front of y, and lists those rows.
Status compact(const Matrix& a, i64 kept, void* y, NewArray& indices) {
    constexpr i64 largest_i32 = std::numeric_limits<i32>::max();
    const Integers pointers = a.form[csr].pointers.integers();
    const bool narrow =
        a.rows < largest_i32 || (a.rows == largest_i32 && pointers.type == tag<i32>);
    indices = {kept, narrow ? tag<i32> : tag<i64>};
    if (!indices) return no_memory;

    // Whether a row is empty cannot be predicted, so each is written and only some are passed.
    const WritableIntegers rows = indices.integers();
    i64 next = 0, row = 0;
    for (; row < a.rows && next < kept; ++row) {
        rows.set(next, row);
        copy_element(y, next, y, row, output_width);
        next += pointers[row] != pointers[row + 1];
    }
    const bool counts_agree = next == kept && (a.entries == 0 || pointers[row] == pointers[a.rows]);
    return counts_agree ? success : internal_error;
}

/// A refusal leaves the array as it is.
void shrink(Array& values, i64 count) {
    if (void* smaller = zul_serv_realloc(values.data, count * output_width)) values.data = smaller;
}

Status multiply(const Family& family, Vector& w, Accumulator accumulator, Matrix& a,
                const Vector& u, const Descriptor& flags) {
    const bool fresh = w.length <= 0;
    if (!fresh && w.storage != Storage::dense) return invalid_value;
    const bool aliased = !fresh && w.values.data == u.values.data;
    const bool accumulate = family.accumulates_with(accumulator);
    if (accumulate && (fresh || aliased)) return not_supported;
    if (a.entries == 0 && lacks_pointers(a)) return invalid_value;

    NewArray buffer;
    if (fresh || aliased) {
        buffer = {a.entries == 0 ? 0 : a.rows, family.output};
        if (!buffer) return no_memory;
    }
    void* const y = buffer ? buffer.data() : w.values.data;
    i64 empty_rows = a.rows;
    if (a.entries != 0) {
        if (const Status status = compute(family, a, u.values, flags.first & only_structure,
                                          accumulate, y, empty_rows))
            return status;
    }
    // Under an accumulator, the rows without entries keep their old values.
    if (accumulate) return success;

    const i64 kept = a.rows - empty_rows;
    NewArray indices;
    if (empty_rows > 0) {
        if (const Status status = compact(a, kept, y, indices)) return status;
    }
    if (fresh) replace(w.values, buffer.release());
    if (aliased) std::memcpy(w.values.data, y, kept * output_width);
    w.set_shape(indices ? Storage::sparse : Storage::dense, a.rows, kept);
    if (indices) {
        replace(w.indices, indices.release());
        // Another record that shares the array must not lose it.
        if (w.values.owned && (!aliased || &w == &u)) shrink(w.values, kept);
    }
    return success;
}

}  // namespace

// zul_graph_mxv_{plus_times,any_times}_{fp32,int32}_thr and zul_graph_mxv_min_plus_int32_thr
#define ZUL_DRIVER(ring, name, o)                                                                  \
    Status zul_graph_mxv_##ring##_##name##_thr(Vector* w, Vector*, Accumulator accumulator,        \
                                               Matrix* a, Vector* u, const Descriptor* descriptor, \
                                               i32, i32) {                                         \
        return multiply({ring<o>::monoid, tag<o>, zul_graph_mxv_thr_##ring##_funcptr_table.data(), \
                         zul_graph_mxv_csc_thr_##ring##_funcptr_table.data()},                     \
                        *w, accumulator, *a, *u, flags_of(descriptor));                            \
    }
ZUL_DRIVER(plus_times, fp32, fp32)
ZUL_DRIVER(plus_times, int32, i32)
ZUL_DRIVER(any_times, fp32, fp32)
ZUL_DRIVER(any_times, int32, i32)
ZUL_DRIVER(min_plus, int32, i32)

}  // namespace zul::graph
