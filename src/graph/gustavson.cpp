// The unmasked matrix product, row by row: one phase counts the result's entries, so that its
// arrays are allocated once, and a second fills them.
#include <limits>

#include "dispatch/stub.h"
#include "graph/operands.h"
#include "graph/services.h"
#include "graph/tables.h"
#include "platform/kernels/graph.h"

namespace zul::graph {
namespace {

/// Calls row_kernel(row, marker) for each row; it returns 0 on success.
template <class RowKernel>
Status for_each_row(i64 rows, i64 columns, RowKernel row_kernel) {
    // One slot per column, shared by all rows and not reset between them, so a row kernel finds
    // the marks of earlier rows. Each phase makes its own marker and so starts from -1 throughout.
    const auto marker = Buffer<i64>::filled(columns, -1, alignment);
    if (!marker) return internal_error;
    for (i64 row = 0; row < rows; ++row) {
        // The first row that fails ends the phase. What earlier rows wrote stays in the arrays,
        // which the caller then discards.
        if (row_kernel(row, marker.data()) != 0) return internal_error;
    }
    return success;
}

// The kernel leaves the count of row r in slot r + 1 of the pointers, and the loop below turns
// counts into positions in place. Counts 2, 0, 3 in slots 1 to 3 become pointers 0, 2, 2, 5, and
// the total is 5.
[[gnu::noinline]] Status count_entries(const dispatch::Stub<kernel::GraphGustavsonCount>& count,
                                       Type pointer_type, void* c_pointers, i64* entries,
                                       const void* a_pointers, const void* a_indices,
                                       const void* b_pointers, const void* b_indices, i64 rows,
                                       i64 columns) {
    const Status status = for_each_row(rows, columns, [&](i64 row, i64* marker) {
        return count(row, row + 1, a_pointers, a_indices, b_pointers, b_indices, c_pointers,
                     marker);
    });
    if (status != success) return status;

    const WritableIntegers pointers(c_pointers, pointer_type);
    i64 total = 0;
    // The kernels' counts begin at slot 1, so the first pointer is set here.
    pointers.set(0, 0);
    // The old count is read before the running total replaces it, so no second array is needed.
    for (i64 row = 1; row <= rows; ++row) pointers.set(row, total += pointers[row]);
    // The total is summed in 64 bits, so it is exact even when int32 pointers cannot hold it.
    // `entries` is set only after this test, and the caller drops the pointers on failure.
    if (pointer_type == tag<i32> && total > std::numeric_limits<i32>::max()) return not_supported;
    *entries = total;
    return success;
}

// Needs the finished pointers of count_entries, since they tell the kernel where a row's entries
// go. The operands' patterns must be the same as in the count, or a row would not fit its space.
[[gnu::noinline]] Status fill_entries(const void* c_pointers, void* c_indices, void* c_values,
                                      const void* a_pointers, const void* a_indices,
                                      const void* a_values, const void* b_pointers,
                                      const void* b_indices, const void* b_values, i64 rows,
                                      i64 columns,
                                      const dispatch::Stub<kernel::GraphGustavsonFill>& fill) {
    return for_each_row(rows, columns, [&](i64 row, i64* marker) {
        return fill(row, row + 1, a_pointers, a_indices, a_values, b_pointers, b_indices, b_values,
                    c_pointers, c_indices, c_values, marker);
    });
}

/// product = X Y, for two forms read by rows.
Status multiply_forms(Type output, const Form& x, const Form& y, i64 rows, i64 columns,
                      NewForm& product, i64& entries) {
    // One instance reads both operands, so their types must agree; those of x then choose it.
    if (!same_types(x, y)) return not_supported;
    const FormTypes types = types_of(x);
    // The pointers come first because the count is written into them. Indices and values have to
    // wait until the number of entries is known.
    product.pointers = {rows + 1, types.pointer};
    if (!product.pointers) return no_memory;
    const auto count =
        zul_graph_mxm_gus_phase1_thr_funcptr_table[pattern_slot(types.pointer, types.index)];
    // The count needs the operands' patterns but not their values, so its table is keyed by
    // pointer and index type alone.
    if (const Status status = count(product.pointers.data(), &entries, x.pointers.data,
                                    x.indices.data, y.pointers.data, y.indices.data, rows, columns))
        return status;

    // Sized by the count, so the fill phase does not have to grow them.
    product.indices = {entries, types.index};
    product.values = {entries, output};
    if (!product) return no_memory;
    // Here the output and value types matter too, hence the wider key.
    const auto fill =
        zul_graph_mxm_gus_phase2_thr_plus_times_funcptr_table[mxm_slot(output, types)];
    return fill(product.pointers.data(), product.indices.data(), product.values.data(),
                x.pointers.data, x.indices.data, x.values.data, y.pointers.data, y.indices.data,
                y.values.data, rows, columns);
}

// Checks the operands, picks the side on which the product is cheapest to form, and hands over to
// multiply_forms. The result reaches c only at the end, so c may also be an operand.
Status multiply(Type output, Matrix& c, const Matrix* mask, const Operand& a, const Operand& b) {
    // A mask with negative rows counts as no mask; one with 0 rows is still a mask and is refused.
    if ((mask && mask->rows >= 0) || a.pattern || b.pattern) return not_supported;
    if (const Status status = check_operands(a, b)) return status;
    // With an operand that has no entries the product has none either, so no form has to be built.
    if (a.empty() || b.empty()) return install_empty_product(c, a, b, output);

    NewForm product;
    i64 entries = 0;
    Status status;
    // Rows are used as soon as one operand has them. Columns are chosen only when neither does, as
    // building rows for both would be extra work.
    const Side side = a.has(a.by_rows()) || b.has(b.by_rows()) ? csr : csc;
    if (side == csc) {
        // Both have only their columns: C^T = op(B)^T op(A)^T needs no transposition.
        status = multiply_forms(output, b.read(b.by_columns()), a.read(a.by_columns()), b.columns(),
                                a.rows(), product, entries);
    } else {
        // Both must be read by rows here, so a form that one operand lacks is built first.
        if ((status = a.build(a.by_rows())) || (status = b.build(b.by_rows()))) return status;
        status = multiply_forms(output, a.read(a.by_rows()), b.read(b.by_rows()), a.rows(),
                                b.columns(), product, entries);
    }
    // The side says how to read the arrays: the rows of C^T are the columns of C, so a product
    // made from columns is installed as csc. For a 2 by 3 result, that product has 3 rows and 4
    // pointers.
    if (status == success) install_product(c, a, b, side, std::move(product), entries);
    return status;
}

}  // namespace

// zul_graph_mxm_plus_times_{fp32,int32,int64}_gus_thr
#define ZUL_DRIVER(name, o)                                                                \
    Status zul_graph_mxm_plus_times_##name##_gus_thr(Matrix* c, Matrix* mask, Accumulator, \
                                                     Matrix* a, Matrix* b,                 \
                                                     const Descriptor* descriptor) {       \
        const Descriptor flags = flags_of(descriptor);                                     \
        return multiply(tag<o>, *c, mask, {*a, flags.first}, {*b, flags.second});          \
    }
// The flags of each operand travel inside its Operand, so multiply needs no descriptor. The
// accumulator is not read.
ZUL_GRAPH_MXM_DRIVERS(ZUL_DRIVER)

// zul_graph_mxm_gus_phase1_thr_{pointer}_{index}
#define ZUL_COUNT_NAME(p, i) zul_graph_mxm_gus_phase1_thr_##p##_##i
#define ZUL_COUNT(p, i)                                                                            \
    ZUL_EXPORT Status ZUL_COUNT_NAME(p, i)(void* c_pointers, i64* entries, const void* a_pointers, \
                                           const void* a_indices, const void* b_pointers,          \
                                           const void* b_indices, i64 rows, i64 columns) {         \
        return count_entries(stub<ZUL_GRAPH_GUSTAVSON_COUNT_KERNEL(p, i)>, tag<p>, c_pointers,     \
                             entries, a_pointers, a_indices, b_pointers, b_indices, rows,          \
                             columns);                                                             \
    }
ZUL_GRAPH_PATTERNS(ZUL_COUNT)

#define ZUL_COUNT_ROW(p, i) {pattern_slot(tag<p>, tag<i>), ZUL_COUNT_NAME(p, i)},
ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxm_gus_phase1_thr_funcptr_table){
    // The keys must be made by pattern_slot, as in the lookup in multiply_forms.
    ZUL_GRAPH_PATTERNS(ZUL_COUNT_ROW)};

// zul_graph_mxm_gus_phase2_plus_times_{output}_thr_{pointer}_{index}_{value}
#define ZUL_FILL_NAME(o, p, i, v) zul_graph_mxm_gus_phase2_plus_times_##o##_thr_##p##_##i##_##v
// The stub comes last in fill_entries but first in count_entries; a new instance has to follow the
// order of the function it calls.
#define ZUL_FILL(o, p, i, v)                                                                  \
    ZUL_EXPORT Status ZUL_FILL_NAME(o, p, i, v)(                                              \
        const void* c_pointers, void* c_indices, void* c_values, const void* a_pointers,      \
        const void* a_indices, const void* a_values, const void* b_pointers,                  \
        const void* b_indices, const void* b_values, i64 rows, i64 columns) {                 \
        return fill_entries(c_pointers, c_indices, c_values, a_pointers, a_indices, a_values, \
                            b_pointers, b_indices, b_values, rows, columns,                   \
                            stub<ZUL_GRAPH_GUSTAVSON_FILL_KERNEL(o, p, i, v)>);               \
    }
// The parameter order must stay that of the call in multiply_forms: the result's arrays, then
// those of the left and right operand, then the sizes. Many are plain void pointers, so an
// exchange would compile.
ZUL_GRAPH_MXM(ZUL_FILL)

#define ZUL_FILL_ROW(o, p, i, v) {mxm_slot(tag<o>, form_types<p, i, v>), ZUL_FILL_NAME(o, p, i, v)},
ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxm_gus_phase2_thr_plus_times_funcptr_table){
    // Built from the same list as the functions above, so each combination in it has both an
    // instance and a row.
    ZUL_GRAPH_MXM(ZUL_FILL_ROW)};

}  // namespace zul::graph
