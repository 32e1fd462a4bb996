// What the dense-vector product keeps in a matrix: partitions, empty counts, 32-bit column indices
// and, for a matrix held as CSC, row pointers.
#include <algorithm>
#include <limits>

#include "dispatch/stub.h"
#include "frame/threads.h"
#include "graph/arrays.h"
#include "graph/services.h"
#include "platform/kernels/graph.h"

namespace zul::graph {
namespace {

constexpr i64 largest_i32 = std::numeric_limits<i32>::max();

/// Halves the traffic of the column indices, where they fit.
Status narrow_column_indices(Matrix& a) {
    const Form& form = a.form[csr];
    // The bound keeps the conversion below lossless, as the largest index is columns - 1. Indices
    // that are already int32 need no copy, since replace_form points `narrow` at them.
    if (form.indices.type != tag<i64> || a.columns >= largest_i32 || a.narrow[csr].data)
        return success;
    // Sized by the last pointer, not by the entry count, so that one position serves both index
    // arrays. Pointers {2, 5, 7} hold 5 entries, yet 7 indices are copied.
    Buffer<i32> copy(form.pointers.integers()[a.rows], alignment);
    if (!copy) return no_memory;
    std::copy_n(static_cast<const i64*>(form.indices.data), copy.size(), copy.data());
    a.narrow[csr] = {copy.release(), 1};
    return success;
}

Status cache_balancing(Matrix& a, Side side, i32 count) {
    Buffer<i64> parts(count + 1, alignment);
    if (!parts) return no_memory;
    const Array& pointers = a.form[side].pointers;
    i64 empty = 0;
    if (zul_graph_create_balancing_thr(a.outer(side), count, pointers.data, pointers.type,
                                       parts.data(), &empty) != 0)
        return internal_error;
    // Installed only after the boundaries are computed, so a failure above leaves the earlier
    // balancing and count in place.
    zul_serv_free(std::exchange(a.balancing[side], {parts.release(), count}).parts);
    a.empty[side] = empty;
    return success;
}

Status count_rows_from_columns(Matrix& a) {
    const Form& form = a.form[csc];
    const i64 begin = form.absent() ? 0 : form.pointers.integers()[0];
    const i64 end = form.absent() ? 0 : form.pointers.integers()[a.columns];
    // Row pointers start at 0 here, so their largest value is end - begin, and int32 suffices up
    // to 2147483647 entries.
    NewArray array = NewArray::zeroed(a.rows + 1, end - begin > largest_i32 ? tag<i64> : tag<i32>);
    if (!array) return no_memory;
    const WritableIntegers pointers = array.integers();
    const Integers rows = form.indices.integers();
    // Each entry is counted one slot past its row, so that the running sum turns counts into
    // starts. With 3 rows and row indices {0, 2, 2}, the counts {0, 1, 0, 2} become {0, 1, 1, 3}.
    for (i64 k = begin; k < end; ++k) pointers.set(rows[k] + 1, pointers[rows[k] + 1] + 1);
    for (i64 row = 0; row < a.rows; ++row) pointers.set(row + 1, pointers[row + 1] + pointers[row]);
    a.form[csr].pointers = array.release();
    return success;
}

}  // namespace

i32 zul_graph_create_balancing_thr(i64 n, i32 count, const void* pointers, Type pointer_type,
                                   i64* parts, i64* empty) {
    if (zul_serv_tolan_cpu()) {
        if (!is_index_type(pointer_type)) return -1;
        const auto& balance = pointer_type == tag<i32> ? stub<ZUL_GRAPH_BALANCING_KERNEL(i32)>
                                                       : stub<ZUL_GRAPH_BALANCING_KERNEL(i64)>;
        *empty = 0;
        return balance(n, count, pointers, parts, empty);
    }
    // Equal row counts, whatever the rows hold; the last part takes the remainder. For n = 10 and
    // count = 4 the boundaries are 0, 2, 4, 6, 10, and for n = 3 they are 0, 0, 0, 0, 3.
    for (i64 k = 0; k < count; ++k) parts[k] = k * (n / count);
    parts[count] = n;
    if (!is_index_type(pointer_type)) return -1;
    *empty = count_empty(n, {pointers, pointer_type});
    return 0;
}

Status zul_graph_optimize_mxv_thr(Matrix* a) {
    if (a->form[csr].complete()) {
        if (const Status status = narrow_column_indices(*a)) return status;
    }
    for (Side side : {csr, csc}) {
        if (!a->form[side].complete()) continue;
        if (const Status status =
                cache_balancing(*a, side, parts_per_thread * frame::max_threads()))
            return status;
    }
    return success;
}

Status zul_graph_compute_csr_ia_and_nempty_rows_thr(Matrix* a) {
    if (!a) return null_pointer;
    const Array& pointers = a->form[csr].pointers;
    if (pointers && a->empty[csr] != not_counted) return success;
    if (!a->usable(csc)) return invalid_value;
    if (!pointers) {
        if (const Status status = count_rows_from_columns(*a)) return status;
    }
    // The reference sees the array that count_rows_from_columns has just installed.
    a->empty[csr] = count_empty(a->rows, pointers.integers());
    return success;
}

}  // namespace zul::graph
