// The BSR triangular optimizers, and the block-diagonal solve of many right-hand sides that reads
// the diagonal blocks that trsm prepares.
#pragma once

#include "platform/sparse/forms.h"
#include "platform/sparse/handle.h"

namespace zul::sparse {

/// y = alpha D^-1 x for `columns` right-hand sides of mb b rows each, D the block diagonal that
/// `d` holds prepared. A unit diagonal gives y = alpha x.
template <Value T, Index I>
int bsr_ntd_sm(I mb, I b, int layout, I columns, const T* x, T* y, int diag_type,
               const diagonal_data<T, I>& d, T alpha);

#define ZUL_DECLARE(t, T, w, I)                                                                   \
    ZUL_API int zul_sparse_##t##_optimized_bsr_trsm_bld_##w(                                      \
        hint_node* node, int operation, T alpha, sparse_matrix* a, sparse_descriptor descr,       \
        int layout, const T* x, I columns, I ldx, T* y, I ldy);                                   \
    ZUL_API int zul_sparse_##t##_bsr_ntd_sm_##w(I mb, I b, I block_layout, int layout, I columns, \
                                                const T* values, const I* index, const I* start,  \
                                                const I* end, const T* x, T* y, int diag_type,    \
                                                I base, const diagonal_data<T, I>* d, T alpha);   \
    ZUL_API int zul_sparse_##t##_optimize_bsr_trsv_##w(sparse_matrix* a);                         \
    ZUL_API int zul_sparse_##t##_optimize_bsr_trsm_##w(sparse_matrix* a, hint_node* node);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

}  // namespace zul::sparse
