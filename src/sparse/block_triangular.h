// The BSR triangular optimizers, the diagonal blocks that trsm prepares, and the block-diagonal
// solve of many right-hand sides that reads them.
#pragma once

#include "platform/sparse/forms.h"
#include "platform/sparse/handle.h"

namespace zul::sparse {

/// Whether `d` holds what a solve with this diagonal kind reads: the positions, and for a non-unit
/// diagonal the blocks, the reciprocals of their diagonal entries and, for blocks larger than one,
/// their column-major LU factors with 1-based interchanges.
template <Value T, Index I>
bool block_diagonal_complete(const diagonal_data<T, I>& d, int64_t block_size, bool unit);

/// Fills `d` for a sorted square BSR form, for either diagonal kind, and counts the missing
/// diagonal blocks, the zero entries on the diagonal and the singular diagonal blocks. A repeated
/// diagonal block gives 6. Returns a status; on failure `d` stays as it was.
template <Value T, Index I>
int prepare_block_diagonal(diagonal_data<T, I>& d, const sparse_format_data<T, I>& form);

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
