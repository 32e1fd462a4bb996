// The matrix product under a sparse mask. The result starts as a copy of the mask; each position
// then receives a dot product, and those that receive nothing (zombies) are squeezed out.
#include <algorithm>

#include "graph/blocks.h"
#include "graph/operands.h"
#include "graph/services.h"
#include "graph/tables.h"

namespace zul::graph {
namespace {

/// Copies in pieces that the core's bounded copy accepts. Returns the sum of their statuses.
i32 blocked_memcpy_s_workaround(void* to, const void* from, i64 bytes) {
    // A copy of 300000000 bytes goes as 268435456 and then 31564544.
    constexpr i64 piece = i64{1} << 28;
    i32 status = 0;
    // For 0 bytes, or an exact multiple of the piece, the last turn passes a count of 0.
    for (i64 done = 0; done <= bytes; done += piece) {
        const i64 count = std::min(piece, bytes - done);
        status += zul_serv_memcpy_s(element(to, done, 1), count, element(from, done, 1), count);
    }
    return status;
}

// `first` and `count` are entries of from's type. The offset applies to the source alone, so the
// data lands at the start of `to`, which must have entries of the same width.
bool copy_from(const NewArray& to, const Array& from, i64 first, i64 count) {
    const int width = width_of(from.type);
    return blocked_memcpy_s_workaround(to.data(), element(from.data, first, width),
                                       count * width) == 0;
}

// Lets through the value types that copy_mask_values can bring into the output type: that type
// itself and bool. An empty mask needs no type check, since none of its values will be read.
Status check_mask(const Operand& mask, Type output) {
    if (is_dense_mask(mask.matrix)) return invalid_value;
    if (mask.empty()) return lacks_pointers(mask.matrix) ? invalid_value : success;
    if (!mask.has(csr) && !mask.has(csc)) return invalid_value;
    if (mask.pattern) return success;
    // The type comes from the column form if that has values, otherwise from the row form.
    const Type type = mask.matrix.form[mask.matrix.form[csc].values ? csc : csr].values.type;
    return type == tag<bl> || type == output ? success : not_supported;
}

/// The result's starting values: the mask's in the output type, or zeros when it has none.
Status copy_mask_values(const NewArray& to, const Array& from, i64 first, i64 count) {
    // install_zeros relies on this branch for its whole result.
    if (!from) {
        std::memset(to.data(), 0, count * width_of(to.type()));
        return success;
    }
    if (from.type == to.type()) return copy_from(to, from, first, count) ? success : no_memory;
    // check_mask has already turned other types away, so getting here means that the two functions
    // no longer agree.
    if (from.type != tag<bl>) return internal_error;
    const bl* bytes = static_cast<const bl*>(from.data) + first;
    if (to.type() == tag<fp32>) {
        std::copy_n(bytes, count, static_cast<fp32*>(to.data()));
    } else {
        for (i64 k = 0; k < count; ++k) to.integers().set(k, bytes[k]);
    }
    return success;
}

/// A copy of the mask's rows whose pointers start at 0.
Status copy_mask(const Form& mask, i64 rows, Type output, NewForm& copy) {
    const Integers pointers = mask.pointers.integers();
    // The first pointer need not be 0. Pointers 3, 5, 9 give first = 3 and entries = 6: positions
    // 3 to 8 are copied, and the new pointers are 0, 2, 6.
    const i64 first = pointers[0], entries = pointers[rows] - first;
    // The value array has the output type from the start, so the products can go into the same
    // array.
    copy = {{rows + 1, mask.pointers.type}, {entries, mask.indices.type}, {entries, output}};
    if (!copy || !copy_from(copy.indices, mask.indices, first, entries)) return no_memory;
    for (i64 row = 0; row <= rows; ++row) copy.pointers.integers().set(row, pointers[row] - first);
    return copy_mask_values(copy.values, mask.values, first, entries);
}

// The conditions are those multiply_blocks is written for: int64 pointers and indices, int32
// values, and a result that keeps the whole pattern. A must also be its own mask. The zero words
// rule out a transposed, complemented or structure-only reading. Whatever fails here goes to
// compute.
bool takes_block_road(Type output, const Matrix& mask, const Matrix& a, const Matrix& b,
                      const Descriptor& flags) {
    const auto suits = [](const Matrix& x) {
        const FormTypes types = types_of(x.form[csr]);
        return x.rows == x.columns && types.pointer == tag<i64> && types.index == tag<i64> &&
               types.value == tag<i32>;
    };
    return output == tag<i32> && a.blocks[csr] && &mask == &a && suits(a) && suits(b) &&
           (flags.output & keep_mask_structure) && flags.mask == 0 && flags.first == 0 &&
           flags.second == 0;
}

/// What one call of an instance reads. A form whose values are not read has none.
struct Inputs {
    Form mask, a, b;
    i64 rows;
    /// The mask's rows are those of op(A).
    bool aliased;
};

/// Fills the copy of the mask with the products, and sets `entries` to the number that stay.
Status compute(const Inputs& in, bool keep_all, const NewForm& c, i64& entries) {
    const Type output = c.values.type();
    // If one operand is a pattern, the other's value type picks the instance. With two patterns
    // there are no values to read, and bl takes the type's place.
    const Array& values = in.a.values ? in.a.values : in.b.values;
    const FormTypes types{in.a.pointers.type, in.a.indices.type, values ? values.type : tag<bl>};
    // An fp32 output goes to the fallback table even when the mask is aliased.
    DotInstance* const dot =
        in.aliased && output != tag<fp32>
            ? zul_graph_mxm_dot_aliased_phase2_thr_plus_times_funcptr_table[aliased_dot_slot(
                  output, types, bool(values), bool(in.mask.values))]
            : zul_graph_mxm_dot_fallback_phase2_thr_plus_times_funcptr_table[mxm_slot(output,
                                                                                      types)];
    // Must start at 0: with keep_all the instance marks nothing and leaves this untouched, and the
    // test below then returns with the pattern whole.
    i64 zombies = 0;
    if (const Status status =
            dot(c.pointers.data(), c.indices.data(), c.values.data(), in.mask.values.data,
                in.a.pointers.data, in.a.indices.data, in.a.values.data, in.b.pointers.data,
                in.b.indices.data, in.b.values.data, in.rows, !keep_all, &zombies))
        return status;
    if (zombies == 0) return success;

    // The arrays to squeeze are the result's, so the slot takes the output type and not the
    // operands' value type.
    const auto remove_zombies = zul_graph_matrix_remove_zombies_thr_funcptr_table[form_slot(
        {types.pointer, types.index, output})];
    i64 kept = 0;
    if (const Status status = remove_zombies(in.rows, entries, zombies, c.pointers.data(),
                                             c.indices.data(), c.values.data(), &kept))
        return status;
    // With 10 entries and 3 zombies, exactly 7 must remain. `entries` changes only after this
    // check.
    if (kept + zombies != entries) return internal_error;
    entries = kept;
    return success;
}

/// The product of an operand without entries when the mask's structure is kept: all zeros.
Status install_zeros(Matrix& c, const Operand& mask, const Operand& a, const Operand& b,
                     Type output) {
    // Read as structure, the mask shows no values, so copy_mask fills in zeros instead of the
    // mask's own values.
    const Operand structure(mask.matrix, only_structure);
    NewForm zeros;
    Status status;
    if ((status = structure.build(csr)) ||
        (status = copy_mask(structure.read(csr), mask.rows(), output, zeros)))
        return status;
    // The copy's pointers start at 0, so the last one is the count.
    const i64 entries = zeros.pointers.integers()[mask.rows()];
    install_product(c, a, b, csr, std::move(zeros), entries);
    return success;
}

Status multiply(Type output, Matrix& c, Matrix* m, Matrix& first, Matrix& second,
                const Descriptor& flags) {
    // The result is built on a copy of the mask's rows, so there must be a mask with at least one
    // row, and it must list the positions to fill rather than those to leave out.
    if (!m || m->rows < 1 || (flags.mask & complemented)) return not_supported;
    const Operand mask(*m, flags.mask & only_structure), a(first, flags.first),
        b(second, flags.second);
    const bool keep_all = flags.output & keep_mask_structure;
    Status status;
    if ((status = check_mask(mask, output)) || (status = check_operands(a, b))) return status;
    if (!fits(*m, a, b)) return invalid_value;
    // If the mask has 4 entries and A has none, keeping the structure gives four zeros; otherwise
    // the result has no entries.
    if (mask.empty() || a.empty() || b.empty()) {
        return keep_all && !mask.empty() ? install_zeros(c, mask, a, b, output)
                                         : install_empty_product(c, a, b, output);
    }

    // A dot product pairs a row of A with a column of B, and the result follows the mask's rows.
    // These forms must exist before the reads below.
    if ((status = a.build(a.by_rows())) || (status = b.build(b.by_columns())) ||
        (status = mask.build(csr)))
        return status;
    const Inputs in{mask.read(csr), a.read(a.by_rows()), b.read(b.by_columns()), m->rows,
                    m == &first && !a.transpose};
    // One instance handles all three forms with A's pointer and index types, so the others have to
    // match. The operands' value types are compared only when both are read.
    const bool agree = a.pattern || b.pattern ? same_widths(in.a, in.b) : same_types(in.a, in.b);
    if (!agree || !same_widths(in.a, in.mask)) return not_supported;

    NewForm product;
    if ((status = copy_mask(in.mask, in.rows, output, product))) return status;
    // The block road leaves this count as it is; compute lowers it by the zombies it removes.
    i64 entries = product.pointers.integers()[in.rows];
    status = takes_block_road(output, *m, first, second, flags)
                 ? multiply_blocks(*first.blocks[csr], in.a, in.b, product)
                 : compute(in, keep_all, product, entries);
    // c may be the mask or an operand. It is replaced only once the product is complete, so an
    // error from either road leaves its old contents.
    if (status == success) install_product(c, a, b, csr, std::move(product), entries);
    return status;
}

}  // namespace

// zul_graph_mxm_plus_times_{fp32,int32,int64}_dot_thr
#define ZUL_DRIVER(name, o)                                                                \
    Status zul_graph_mxm_plus_times_##name##_dot_thr(Matrix* c, Matrix* mask, Accumulator, \
                                                     Matrix* a, Matrix* b,                 \
                                                     const Descriptor* descriptor) {       \
        return multiply(tag<o>, *c, mask, *a, *b, flags_of(descriptor));                   \
    }
// The accumulator is accepted but not read; zul_graph_mxm_internal passes on none but
// ZUL_GRAPH_ACCUMULATOR_NONE.
ZUL_GRAPH_MXM_DRIVERS(ZUL_DRIVER)

}  // namespace zul::graph
