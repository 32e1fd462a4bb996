// The library entries that the eigensolver's count and contour roads call, chosen by value type
// and index width: handle products and conversions, and the direct solver.
#pragma once

#include <complex>
#include <cstdint>

#include "eigen/frame.h"
#include "support/value.h"
#include "zul/solver.h"
#include "zul/sparse.h"

namespace zul::eigen {

/// C = op(A) B over dense blocks in `layout`.
template <Real T, Index I>
int block_product(int operation, sparse_matrix* a, sparse_descriptor descr, int layout, const T* b,
                  int64_t columns, int64_t ldb, T* c, int64_t ldc) {
    const I k = I(columns), lb = I(ldb), lc = I(ldc);
    if constexpr (std::same_as<T, float> && std::same_as<I, int32_t>) {
        return zul_sparse_s_mm_i4(operation, 1.0f, a, descr, layout, b, k, lb, 0.0f, c, lc);
    } else if constexpr (std::same_as<T, float>) {
        return zul_sparse_s_mm_i8(operation, 1.0f, a, descr, layout, b, k, lb, 0.0f, c, lc);
    } else if constexpr (std::same_as<I, int32_t>) {
        return zul_sparse_d_mm_i4(operation, 1.0, a, descr, layout, b, k, lb, 0.0, c, lc);
    } else {
        return zul_sparse_d_mm_i8(operation, 1.0, a, descr, layout, b, k, lb, 0.0, c, lc);
    }
}

/// The dense layout that a handle's products take with any operation: blocks by rows for
/// zero-based indices, by columns for one-based ones.
inline int layout_of(const sparse_matrix* a) {
    return a->indexing == 0 ? ZUL_SPARSE_ROW_MAJOR : ZUL_SPARSE_COLUMN_MAJOR;
}

}  // namespace zul::eigen
