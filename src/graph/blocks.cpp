// The variable-block form of a matrix's rows: building it, and the masked product that uses it.
#include "graph/blocks.h"

#include "dispatch/stub.h"
#include "graph/services.h"
#include "graph/tables.h"
#include "platform/kernels/graph.h"

namespace zul::graph {
namespace {

i64 max_block_height(i64 rows) { return rows < 1000 ? 10 : 32; }

// The two instances write their results only when the kernel has succeeded.

[[gnu::noinline]] Status find_blocks(const dispatch::Stub<kernel::GraphRowBlocking>& find, i64 rows,
                                     const void* pointers, const void* indices, void* block_rows,
                                     i64* blocks, i64 max_height) {
    i64 count = 0;
    if (find(rows, pointers, indices, block_rows, &count, max_height) != 0) return internal_error;
    *blocks = count;
    return success;
}

[[gnu::noinline]] Status measure_blocks(const dispatch::Stub<kernel::GraphBlockPointers>& measure,
                                        i64 rows, const void* pointers, const void* indices,
                                        const void* block_rows, i64 blocks, i64 max_height,
                                        void* width_sums, void* entry_sums, i64* size_a,
                                        i64* size_b, i64* size_c) {
    i64 a = 0, b = 0, c = 0;
    if (measure(rows, pointers, indices, block_rows, blocks, max_height, width_sums, entry_sums, &a,
                &b, &c) != 0)
        return internal_error;
    *size_a = a;
    *size_b = b;
    *size_c = c;
    return success;
}

/// Fills an empty block record, which owns whatever was allocated even after a failure.
Status describe(const Form& form, i64 rows, Blocks& blocks) {
    const Type type = form.pointers.type;
    const auto allocate = [&](BlockArray& array, i64 count) {
        array = {NewArray(count, type).release().data, type};
        return array.data != nullptr;
    };
    const int slot = pattern_slot(type, form.indices.type);
    const i64 max_height = max_block_height(rows);

    if (!allocate(blocks.rows, rows + 1)) return no_memory;
    const auto find = zul_graph_vbsr_compute_row_blocking_thr_funcptr_table[slot];
    if (const Status status = find(rows, form.pointers.data, form.indices.data, blocks.rows.data,
                                   &blocks.count, max_height))
        return status;

    if (!allocate(blocks.width_sums, blocks.count + 1) ||
        !allocate(blocks.entry_sums, blocks.count + 1))
        return no_memory;
    const auto measure = zul_graph_vbsr_compute_ia_arrays_thr_funcptr_table[slot];
    return measure(rows, form.pointers.data, form.indices.data, blocks.rows.data, blocks.count,
                   max_height, blocks.width_sums.data, blocks.entry_sums.data, &blocks.size_a,
                   &blocks.size_b, &blocks.size_c);
}

struct BlockOperand {
    explicit BlockOperand(const Form& form)
        : pointers(static_cast<const i64*>(form.pointers.data)),
          indices(static_cast<const i64*>(form.indices.data)),
          values(static_cast<const i32*>(form.values.data)) {}

    const i64 *pointers, *indices;
    const i32* values;
};

}  // namespace

Status zul_graph_convert_to_vbsr_thr(Matrix* a) {
    if (a->blocks[csr]) return success;
    if (!a->usable(csr)) return not_supported;
    if (a->form[csr].absent()) return success;
    Blocks* blocks = nullptr;
    if (zul_graph_internal_vbsr_create_internal(&blocks) != success) return internal_error;
    const Status status = describe(a->form[csr], a->rows, *blocks);
    if (status != success) zul_graph_internal_vbsr_destroy_internal(&blocks);
    a->blocks[csr] = blocks;
    return status;
}

Status zul_graph_optimize_mxm_thr(Matrix* a) {
    if (!a->usable(csr)) return not_supported;
    if (!zul_serv_tolan_cpu()) return success;
    return zul_graph_convert_to_vbsr_thr(a) == success ? success : internal_error;
}

Status multiply_blocks(const Blocks& blocks, const Form& a_form, const Form& b_form,
                       const NewForm& c) {
    const Buffer<i32> sums(blocks.size_c, alignment);
    const Buffer<i64> result_begins(blocks.size_c, alignment);
    const Buffer<i64> row_begins(blocks.size_b, alignment), row_ends(blocks.size_b, alignment);
    const Buffer<i64> columns(blocks.size_a, alignment);
    const Buffer<i32> values(blocks.size_a, alignment);
    if (!sums || !result_begins || !row_begins || !row_ends || !columns || !values)
        return no_memory;

    const BlockOperand a(a_form), b(b_form);
    const auto* bounds = static_cast<const i64*>(blocks.rows.data);
    const auto* width_sums = static_cast<const i64*>(blocks.width_sums.data);
    const auto* c_pointers = static_cast<const i64*>(c.pointers.data());
    auto* c_values = static_cast<i32*>(c.values.data());
    for (i64 block = 0; block < blocks.count; ++block) {
        const i64 row = bounds[block], height = bounds[block + 1] - row;
        const i64 width = width_sums[block + 1] - width_sums[block];
        stub<kernel::graph_fill_block>(height, width, a.pointers + row, a.indices, a.values,
                                       row_begins.data(), row_ends.data(), columns.data(),
                                       values.data());
        if (height == 1) {
            stub<kernel::graph_row_dot>(width, columns.data(), values.data(), b.pointers, b.indices,
                                        b.values, c_values + c_pointers[row]);
        } else {
            stub<kernel::graph_block_dot>(width, height, columns.data(), values.data(), b.pointers,
                                          b.indices, b.values, result_begins.data(), sums.data(),
                                          c_pointers + row,
                                          static_cast<const i64*>(c.indices.data()), c_values);
        }
    }
    return success;
}

// zul_graph_vbsr_compute_{row_blocking,ia_arrays}_thr_{pointer}_{index}
#define ZUL_INSTANCES(p, i)                                                                      \
    ZUL_EXPORT Status zul_graph_vbsr_compute_row_blocking_thr_##p##_##i(                         \
        i64 rows, const void* pointers, const void* indices, void* block_rows, i64* blocks,      \
        i64 max_height) {                                                                        \
        return find_blocks(stub<ZUL_GRAPH_ROW_BLOCKING_KERNEL(p, i)>, rows, pointers, indices,   \
                           block_rows, blocks, max_height);                                      \
    }                                                                                            \
    ZUL_EXPORT Status zul_graph_vbsr_compute_ia_arrays_thr_##p##_##i(                            \
        i64 rows, const void* pointers, const void* indices, const void* block_rows, i64 blocks, \
        i64 max_height, void* width_sums, void* entry_sums, i64* size_a, i64* size_b,            \
        i64* size_c) {                                                                           \
        return measure_blocks(stub<ZUL_GRAPH_BLOCK_POINTERS_KERNEL(p, i)>, rows, pointers,       \
                              indices, block_rows, blocks, max_height, width_sums, entry_sums,   \
                              size_a, size_b, size_c);                                           \
    }
ZUL_GRAPH_PATTERNS(ZUL_INSTANCES)

#define ZUL_ROW(step, p, i) \
    {pattern_slot(tag<p>, tag<i>), zul_graph_vbsr_compute_##step##_thr_##p##_##i},
ZUL_GRAPH_DEFINE_TABLE(zul_graph_vbsr_compute_row_blocking_thr_funcptr_table){
    ZUL_GRAPH_PATTERNS(ZUL_ROW, row_blocking)};
ZUL_GRAPH_DEFINE_TABLE(zul_graph_vbsr_compute_ia_arrays_thr_funcptr_table){
    ZUL_GRAPH_PATTERNS(ZUL_ROW, ia_arrays)};

}  // namespace zul::graph
