// The work that each entry of a sparse vector brings to a product.
#include "graph/mxspv.h"

namespace zul::graph {
namespace {

// The rows within a column must ascend, as only the first and last are compared with the mask's
// range. prefix needs room for x_entries + 1 sums.
[[gnu::noipa]] Status estimate(i64* mask_count, i64* prefix, bool complement, i64 mask_entries,
                               Integers mask_indices, Integers pointers, Integers rows,
                               i64 x_entries, Integers x_indices) {
    if (!mask_count || !prefix) return invalid_value;
    *mask_count = mask_indices.data ? mask_entries : 0;
    // A complemented mask lets through a column that lies outside the range, so its work has to
    // count.
    const bool plain_mask = mask_indices.data && !complement;
    const MaskRange range(*mask_count, mask_indices);
    prefix[0] = 0;
    for (i64 i = 0; i < x_entries; ++i) {
        const i64 column = x_indices[i], begin = pointers[column], end = pointers[column + 1];
        // An empty column has no first or last row to read, so begin < end is tested before
        // misses.
        const bool skipped = plain_mask && begin < end && range.misses(rows, begin, end);
        // Selected columns of 3, 2 and 4 entries, with the second skipped, give the prefix 0, 3,
        // 3, 7.
        prefix[i + 1] = prefix[i] + (skipped ? 0 : end - begin);
    }
    return success;
}

}  // namespace

// zul_graph_mxspv_work_estimate_thr_{mask index}_{pointer}_{row}_{x index}
#define ZUL_ESTIMATES(X) ZUL_GRAPH_PATTERNS(ZUL_GRAPH_MASK_INDEX_TYPES, ZUL_WITH_X_INDEX, X)
// The pattern list passes the mask type last. This moves it to the front, where the names have it,
// and adds both widths of x's indices.
#define ZUL_WITH_X_INDEX(X, p, i, mi) X(mi, p, i, i32) X(mi, p, i, i64)
#define ZUL_NAME(mi, p, i, xi) zul_graph_mxspv_work_estimate_thr_##mi##_##p##_##i##_##xi
#define ZUL_INSTANCE(mi, p, i, xi)                                                              \
    ZUL_EXPORT Status ZUL_NAME(mi, p, i, xi)(i64 * mask_count, i64 * prefix, i32 complement,    \
                                             i64 mask_entries, const void* mask_indices,        \
                                             const void* pointers, const void* rows,            \
                                             i64 x_entries, const void* x_indices) {            \
        return estimate(mask_count, prefix, complement != 0, mask_entries,                      \
                        {mask_indices, tag<mi>}, {pointers, tag<p>}, {rows, tag<i>}, x_entries, \
                        {x_indices, tag<xi>});                                                  \
    }
ZUL_ESTIMATES(ZUL_INSTANCE)

#define ZUL_ROW(mi, p, i, xi) \
    {work_estimate_slot(tag<mi>, tag<p>, tag<i>, tag<xi>), ZUL_NAME(mi, p, i, xi)},
ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxspv_work_estimate_thr_funcptr_table){ZUL_ESTIMATES(ZUL_ROW)};

}  // namespace zul::graph
