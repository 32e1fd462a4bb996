// The library's entries through which zul_sparse_optimize prepares a handle.
#pragma once

#include "platform/sparse/forms.h"
#include "platform/sparse/handle.h"

namespace zul::sparse {

/// Builds what the calls of one node will read, and then stores their executor in it. Status 6
/// means that the optimizer does not serve such a node.
using Optimizer = int(sparse_matrix* a, hint_node* node);

/// Calls X(..., format, routine) for each product optimizer.
#define ZUL_SPARSE_PRODUCT_OPTIMIZERS(X, ...) \
    X(__VA_ARGS__, csr, mv)                   \
    X(__VA_ARGS__, csr, dotmv)                \
    X(__VA_ARGS__, csr, mm)                   \
    X(__VA_ARGS__, bsr, mv)                   \
    X(__VA_ARGS__, bsr, mm)                   \
    X(__VA_ARGS__, bsr, lu_smoother)

/// The triangular-solve optimizers take a third argument, which they do not read.
using SolveOptimizer = int(sparse_matrix* a, hint_node* node, void* unused);

#define ZUL_DECLARE_FRONT_END(w, format, routine) \
    ZUL_API Optimizer zul_sparse_optimize_##format##_##routine##_##w;
#define ZUL_DECLARE(w, I)                                                        \
    ZUL_SPARSE_PRODUCT_OPTIMIZERS(ZUL_DECLARE_FRONT_END, w)                      \
    ZUL_API int zul_sparse_transposeMatrix_##w(sparse_matrix* a, int operation); \
    ZUL_API SolveOptimizer zul_sparse_optimize_csr_trsv_##w;                     \
    ZUL_API int zul_sparse_optimize_bsr_trsv_##w(sparse_matrix* a);              \
    ZUL_API Optimizer zul_sparse_optimize_bsr_trsm_##w;                          \
    ZUL_API Optimizer zul_sparse_optimize_csr_symgs_##w;
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_DECLARE)
#undef ZUL_DECLARE
#undef ZUL_DECLARE_FRONT_END

}  // namespace zul::sparse
