// The hint calls of the sparse handle, and the kernels over the data that optimize prepares.
#pragma once

#include "platform/kernels/sparse.h"
#include "platform/sparse/prepared.h"

namespace zul::kernel {

// ---- Hints: see zul/sparse.h -------------------------------------------------------------------

template <Index I>
using SetHint = int(sparse_matrix* a, int operation, sparse_descriptor descr, I expected_calls);
ZUL_SPARSE_FRONT_KERNEL(set_mv_hint, SetHint<I>);
ZUL_SPARSE_FRONT_KERNEL(set_dotmv_hint, SetHint<I>);
ZUL_SPARSE_FRONT_KERNEL(set_trsv_hint, SetHint<I>);
ZUL_SPARSE_FRONT_KERNEL(set_symgs_hint, SetHint<I>);
ZUL_SPARSE_FRONT_KERNEL(set_lu_smoother_hint, SetHint<I>);

template <Index I>
using SetMatrixHint = int(sparse_matrix* a, int operation, sparse_descriptor descr, int layout,
                          I columns, I expected_calls);
ZUL_SPARSE_FRONT_KERNEL(set_mm_hint, SetMatrixHint<I>);
ZUL_SPARSE_FRONT_KERNEL(set_trsm_hint, SetMatrixHint<I>);

ZUL_SPARSE_FRONT_KERNEL(set_memory_hint, int(sparse_matrix* a, int policy));
ZUL_SPARSE_FRONT_KERNEL(optimize, int(sparse_matrix* a));

// ---- ESB and DIA storage -----------------------------------------------------------------------
//
// y = alpha A x + beta y. A stored zero adds nothing, whatever x holds, and nothing outside x is
// read. With beta = 0, y is not read.

// Over the slices [first, end). values, index, start and y come moved to the first of them, and
// next is start + 1. last_rows is the row count of slice slices - 1 if the run holds it, else 0.
// The dotmv kernels add the sum of conj(x[i]) y[i] over their rows to *partial.
#define ZUL_ESB_RUN_ARGS                                                                    \
    I first, I end, I last_rows, I slices, const T *values, const I *index, const I *start, \
        const I *next, const T *x, T *y
ZUL_SPARSE_KERNEL(xESB_SpMV_4, void(ZUL_ESB_RUN_ARGS, I zero, T alpha, T beta));
ZUL_SPARSE_KERNEL(xESB_SpMV_8, void(ZUL_ESB_RUN_ARGS, I zero, T alpha, T beta));
ZUL_SPARSE_KERNEL(xESB_SpMV, void(I height, ZUL_ESB_RUN_ARGS, I zero, T alpha, T beta));
ZUL_SPARSE_KERNEL(ESB_SpDOTMV_4, void(ZUL_ESB_RUN_ARGS, T* partial, I zero, T alpha, T beta));
ZUL_SPARSE_KERNEL(ESB_SpDOTMV_8, void(ZUL_ESB_RUN_ARGS, T* partial, I zero, T alpha, T beta));
ZUL_SPARSE_KERNEL(ESB_SpDOTMV,
                  void(I height, ZUL_ESB_RUN_ARGS, T* partial, I zero, T alpha, T beta));

/// Over `full_blocks` blocks, and then one of `short_rows` rows unless that is 0. All arrays but x
/// come moved to the first block.
ZUL_SPARSE_KERNEL(dia_mv_ker,
                  void(I full_blocks, I short_rows, I cols, const I* block_start, const I* offsets,
                       const T* values, const T* x, T* y, T alpha, T beta));

// ---- The prepared LU smoother ------------------------------------------------------------------

/// y = alpha A x + beta y for whole three-array BSR storage.
ZUL_SPARSE_KERNEL(bsr_ng_avx521_sp_mv,
                  void(I rows, I cols, I block_size, const I* start, const I* index,
                       const T* values, const T* x, T* y, I base, I block_layout, T alpha, T beta));

// z = (D + L)^-1 r, and x += (D + U)^-1 D z, over packed zero-based rows of row-major blocks. Each
// uses up its input vector. The first word and the two extra words are not read.
ZUL_SPARSE_KERNEL(bsr_ng_fused_lower_solve,
                  void(I forward, I rows, const T* inv_diag, I block_size, I extra_1, I extra_2,
                       const T* blocks, const I* counts, const I* columns, T* r, T* z,
                       const sparse::lu_smoother_optimal_data<T, I>* record));
ZUL_SPARSE_KERNEL(bsr_ng_fused_upper_solve,
                  void(I forward, I rows, const T* inv_diag, I block_size, I extra_1, I extra_2,
                       const T* blocks, const I* counts, const I* columns, T* z, T* x, T* scratch,
                       const sparse::lu_smoother_optimal_data<T, I>* record));

}  // namespace zul::kernel
