// The sequential kernels of the sparse handle. With beta = 0 none reads its output.
#pragma once

#include "platform/loader.h"
#include "platform/sparse/handle.h"
#include "zul/sparse.h"

/// Declares kernel::name<T, I>, which is looked up as zul_sparse_?_<name>_i#.
#define ZUL_SPARSE_KERNEL(name, ...) \
    template <Value T, Index I>      \
    using name = Kernel<typed<T, I>("zul_sparse_?_" #name "_i#"), __VA_ARGS__, Naming::suffix>

/// The same for zul_sparse_<name>_i#, which serves every value type.
#define ZUL_SPARSE_FRONT_KERNEL(name, ...) \
    template <Index I>                     \
    using name = Kernel<typed<double, I>("zul_sparse_" #name "_i#"), __VA_ARGS__, Naming::suffix>

namespace zul::kernel {

// ---- Handles: see zul/sparse.h -----------------------------------------------------------------

template <Value T, Index I>
using CreateCompressed = int(sparse_matrix** out, int base, I rows, I cols, I* start, I* end,
                             I* index, T* values);
ZUL_SPARSE_KERNEL(create_csr, CreateCompressed<T, I>);
ZUL_SPARSE_KERNEL(create_csc, CreateCompressed<T, I>);
ZUL_SPARSE_KERNEL(create_coo, int(sparse_matrix** out, int base, I rows, I cols, I nnz, I* row,
                                  I* col, T* values));
ZUL_SPARSE_KERNEL(create_bsr, int(sparse_matrix** out, int base, int block_layout, I rows, I cols,
                                  I block_size, I* start, I* end, I* index, T* values));
ZUL_SPARSE_FRONT_KERNEL(convert_csr, int(sparse_matrix* a, int operation, sparse_matrix** out));
ZUL_SPARSE_FRONT_KERNEL(destroy, int(sparse_matrix* a));

// ---- General CSR matrix times vector -----------------------------------------------------------

// y = alpha A x + beta y over the rows [first, last). y, start, values and index come moved to the
// first of these rows, and x moved back by the base. The forms without `beta` in their name are for
// beta = 0. dotmv also stores the sum of conj(x[i]) y[i] over those rows.
template <Value T, Index I>
using CsrMv = void(I first, I last, I base, T* y, const T* x, const T* values, const I* start,
                   const I* index, T beta, T alpha);
ZUL_SPARSE_KERNEL(csr_ng_n_mv_ker, CsrMv<T, I>);
ZUL_SPARSE_KERNEL(csr_ng_n_mv_ker_beta, CsrMv<T, I>);

template <Value T, Index I>
using CsrDotmv = void(I first, I last, I base, T* y, T* dot, const T* x, const T* values,
                      const I* start, const I* index, T beta, T alpha);
ZUL_SPARSE_KERNEL(csr_ng_n_dotmv_ker, CsrDotmv<T, I>);
ZUL_SPARSE_KERNEL(csr_ng_n_dotmv_ker_beta, CsrDotmv<T, I>);

/// y = alpha A^T x + beta y. values and index come moved to the first row.
ZUL_SPARSE_KERNEL(csr_ng_t_mv_ker, void(I rows, I cols, I base, T* y, const T* x, const T* values,
                                        const I* start, const I* index, T beta, T alpha));

// y[first, last) = alpha S + beta y, and y + S, where S is the sum of `count` vectors of `length`.
ZUL_SPARSE_KERNEL(csr_mv_merge, void(I first, I last, I length, I count, const T* partials, T* y,
                                     T alpha, T beta));
ZUL_SPARSE_KERNEL(csr_mv_merge1, void(I first, I last, I length, I count, const T* partials, T* y));

// ---- Any descriptor and operation --------------------------------------------------------------

// The share of the stored rows [first, last). Where the product gathers (sparse/descriptor.h),
// their entries of `out` become alpha op(A) x + beta out. Otherwise op(A) x is added to `out`, and
// the merge applies the scalars.
template <Value T, Index I>
using DefaultMv = void(I first, I last, I base, const I* start, const I* end, const I* index,
                       const T* values, const T* x, T* out, int operation, sparse_descriptor descr,
                       T alpha, T beta);
ZUL_SPARSE_KERNEL(csr_mv_def_ker, DefaultMv<T, I>);
ZUL_SPARSE_KERNEL(csc_mv_def_ker, DefaultMv<T, I>);
ZUL_SPARSE_KERNEL(bsr_mv_def_ker,
                  void(I first, I last, I base, const I* start, const I* end, const I* index,
                       const T* values, const T* x, T* out, int operation, sparse_descriptor descr,
                       I block_layout, I block_size, T alpha, T beta));

// ---- BSR matrix times vector -------------------------------------------------------------------

// y = alpha A x + beta y over the block rows [first, last) of whole three-array storage. The digit
// is the block layout.
template <Value T, Index I>
using BsrMv = void(I first, I last, I block_size, I base, T* y, const T* x, const T* values,
                   const I* start, const I* index, T beta, T alpha);
ZUL_SPARSE_KERNEL(bsr0ng_n_mv_ker, BsrMv<T, I>);
ZUL_SPARSE_KERNEL(bsr1ng_n_mv_ker, BsrMv<T, I>);

template <Value T, Index I>
using BsrTriangleMv = void(I first, I last, I block_size, I base, T* y, const T* x, const T* values,
                           const I* start, const I* index, sparse_descriptor descr, T beta,
                           T alpha);
ZUL_SPARSE_KERNEL(bsr0nblt_n_mv_ker, BsrTriangleMv<T, I>);
ZUL_SPARSE_KERNEL(bsr1nblt_n_mv_ker, BsrTriangleMv<T, I>);
ZUL_SPARSE_KERNEL(bsr0nt_n_mv_ker, BsrTriangleMv<T, I>);
ZUL_SPARSE_KERNEL(bsr1nt_n_mv_ker, BsrTriangleMv<T, I>);

// ---- General matrix times dense matrix ---------------------------------------------------------

// C = alpha A B + beta C over the rows [first, last) of whole arrays: `c` for row-major operands,
// `f` for column-major ones, whose B comes moved back by the base.
template <Value T, Index I>
using CsrMm = void(I first, I last, I columns, const T* values, const I* index, const I* start,
                   const I* end, const T* b, I ldb, T* c, I ldc, I base, T alpha, T beta);
ZUL_SPARSE_KERNEL(csr_ng_n_mm_c_ker, CsrMm<T, I>);
ZUL_SPARSE_KERNEL(csr_ng_n_mm_f_ker, CsrMm<T, I>);
ZUL_SPARSE_KERNEL(bsr_ng_n_mm_rows,
                  void(I first, I last, I cols, I columns, I block_size, I block_layout,
                       const I* start, const I* index, const T* values, I column_major, const T* b,
                       I ldb, T* c, I ldc, I base, T alpha, T beta));

// ---- One row of alpha A + B --------------------------------------------------------------------

// Every array comes moved to the row. Each entry of A gives an entry, and so does each entry of B
// in a column that A lacks. `marker` holds a zero for each column, before and after.
template <Value T, Index I, class... Marker>
using AddRow = void(T alpha, I block_size, I cols, I base_a, I base_b, I base_c, I layout_a,
                    I layout_b, I layout_c, const I* start_a, const I* end_a, const I* index_a,
                    const T* values_a, const I* start_b, const I* end_b, const I* index_b,
                    const T* values_b, I* index_c, T* values_c, Marker... marker);
ZUL_SPARSE_KERNEL(add_sorted_ker, AddRow<T, I>);
ZUL_SPARSE_KERNEL(add_unsorted_ker, AddRow<T, I, I*>);

// ---- Solves and sweeps -------------------------------------------------------------------------

/// y = alpha A^-1 x for the block structure 'L', 'U' or 'D'. Returns a status.
ZUL_SPARSE_KERNEL(bsr_nt_sv_noopt, int(I rows, I block_size, I block_layout, const T* values,
                                       const I* index, const I* start, const I* end, const T* x,
                                       T* y, int diag_type, I base, char structure, T alpha));

/// Rows i b to i b + b - 1 of y = alpha D_i^-1 x for every right-hand side, D_i the diagonal block
/// of block row i as `d` holds it prepared: its LU factors, or for b = 1 its reciprocal, and its
/// value where the reciprocal is not finite. x and y hold n = mb b rows a column, one column after
/// another (102), or row after row (101).
ZUL_SPARSE_KERNEL(bsr_ntd_sm_ker, void(I i, I mb, I b, int layout, I columns, const T* x, T* y,
                                       const zul::sparse::diagonal_data<T, I>* d, T alpha));

// symgs and symgs_mv of a square matrix. They return a status, and write nothing when they fail.
ZUL_SPARSE_KERNEL(csr__g_n_symgs_def,
                  int(I rows, I base, const T* values, const I* start, const I* end, const I* index,
                      const T* b, T* x, sparse_descriptor descr, T alpha));
ZUL_SPARSE_KERNEL(csr__g_n_symgs_mv_def,
                  int(I rows, I base, const T* values, const I* start, const I* end, const I* index,
                      const T* b, T* x, T* y, sparse_descriptor descr, T alpha));

// The LU smoother's stages after r = -A x, over the sorted block rows [first, last). The product
// has covered the diagonal blocks, so the first stage is r += b. Then z = (D + L)^-1 r, and x += (D
// + U)^-1 D z. Each solve uses up its input vector. inv_diag has row-major blocks.
ZUL_SPARSE_KERNEL(block_diag_mv_ker,
                  void(I first, I last, I block_size, const T* diag, const T* x, const T* b, T* r));
template <Value T, Index I>
using SmootherSolve = void(I first, I last, const T* inv_diag, I block_size, I block_layout, I base,
                           const T* values, const I* start, const I* end, const I* index, T* in,
                           T* out);
ZUL_SPARSE_KERNEL(bsr_ng_lu_smoother_lower_solve_def, SmootherSolve<T, I>);
ZUL_SPARSE_KERNEL(bsr_ng_lu_smoother_upper_solve_def, SmootherSolve<T, I>);

}  // namespace zul::kernel
