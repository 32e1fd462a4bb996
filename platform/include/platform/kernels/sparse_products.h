// The row kernels of the products of two sparse matrices, with sparse or dense results.
//
// Arrays indexed by a stored index come shifted back by that index's base, so that a kernel
// indexes them with stored indices directly: A's indices and values by base(A), B's row starts and
// ends by base(A) (A's columns name B's rows), B's indices and values by base(B), and C's indices
// and values by base(C). For blocks the value shifts count base * block_size^2 values. The row
// pointers of A and C are not shifted.
#pragma once

#include "platform/kernels/sparse.h"
#include "platform/sparse/compressed.h"

namespace zul::sparse {

/// The arrays of one sparse operand as the products pass them: its rows run from start[i] to
/// end[i], and positions and columns count from `base`.
template <Value T, Index I>
struct RowArrays {
    I base;
    const T* values;
    const I* index;
    const I* start;
    const I* end;

    Slice row(int64_t i) const { return {start[i] - base, end[i] - base}; }
    int64_t column(int64_t k) const { return index[k] - base; }
};

template <Value T, Index I>
RowArrays<T, I> rows_of(const Compressed<T, I>& a) {
    return {a.base, a.values, a.index, a.start, a.end};
}

/// An array moved back by `by` elements, for indexing with stored indices; null stays null.
template <class E>
E* shifted(E* array, int64_t by) {
    return array ? array - by : nullptr;
}

}  // namespace zul::sparse

namespace zul::kernel {

// ---- Sparse results ----------------------------------------------------------------------------

/// C's row pointer[i + 1] = the number of distinct columns of row i of A B, for the rows [first,
/// end). `marker` holds n + 1 entries of the part, each -1 or a row already counted.
ZUL_SPARSE_KERNEL(csr__g_n_spmm_notr_row_struct,
                  void(I first, I end, I* marker, const I* a_start, const I* a_end,
                       const T* a_values, const I* a_index, const I* b_start, const I* b_end,
                       const I* b_index, I* c_start));

/// Fills the rows [first, end) of C from the row pointer, which the count gave. The order of a row
/// depends only on the operands' rows; the values-only forms follow the column indices that are
/// there. The marker may hold anything on entry.
template <Value T, Index I>
using SpmmRows = void(I n, I wide_rows, I first, I end, I* marker, const I* a_start, const I* a_end,
                      const T* a_values, const I* a_index, const I* b_start, const I* b_end,
                      const I* b_index, const T* b_values, I b_base, I c_base, const I* c_start,
                      T* c_values, I* c_index);
ZUL_SPARSE_KERNEL(csr__g_n_spmm_notr_row_pattern, SpmmRows<T, I>);
ZUL_SPARSE_KERNEL(csr__g_n_spmm_notr_row_values, SpmmRows<T, I>);
ZUL_SPARSE_KERNEL(csr__g_n_spmm_notr_row, SpmmRows<T, I>);

/// The same over block rows. The letters name the block layouts of A, B and C.
template <Value T, Index I>
using BsrSpmmRows = void(I n, I wide_rows, I first, I end, I* marker, const I* a_start,
                         const I* a_end, const T* a_values, const I* a_index, const I* b_start,
                         const I* b_end, const I* b_index, const T* b_values, I b_base, I c_base,
                         const I* c_start, T* c_values, I* c_index, I block_size);
ZUL_SPARSE_KERNEL(bsr__g_n_spmm_notr_row_rrr_values, BsrSpmmRows<T, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_spmm_notr_row_rrr, BsrSpmmRows<T, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_spmm_notr_row_rcr_values, BsrSpmmRows<T, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_spmm_notr_row_rcr, BsrSpmmRows<T, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_spmm_notr_row_crr_values, BsrSpmmRows<T, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_spmm_notr_row_crr, BsrSpmmRows<T, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_spmm_notr_row_ccc_values, BsrSpmmRows<T, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_spmm_notr_row_ccc, BsrSpmmRows<T, I>);

// ---- Upper triangles of X X^H ------------------------------------------------------------------

// Row i of C = the sum over the entries (i, k) of the outer matrix of that entry times row k of the
// inner one, for the columns j >= i only (block columns, for blocks). Each matrix comes as base,
// values, column indices, row starts and row ends, not shifted; neither kernel conjugates. The
// marker holds max(rows, cols) + 1 entries of the part: -1 or counted rows for the count, anything
// for the fill. `positions`, when not null, holds -1 for each inner row (0-based) on entry: the
// kernels keep there the offset from the row's start of its first entry in stored order whose
// column reaches `first`, and begin the row there, still testing each column against the row, so
// that unsorted rows are right too.
template <Value T, Index I>
using SyrkCount = void(I* marker, I* positions, I first, I end, I outer_base, const T* outer_values,
                       const I* outer_index, const I* outer_start, const I* outer_end, I inner_base,
                       const T* inner_values, const I* inner_index, const I* inner_start,
                       const I* inner_end, I* c_start, int64_t* work);
template <Value T, Index I, class... Block>
using SyrkRows = void(I* marker, I* positions, I first, I end, I outer_base, const T* outer_values,
                      const I* outer_index, const I* outer_start, const I* outer_end, I inner_base,
                      const T* inner_values, const I* inner_index, const I* inner_start,
                      const I* inner_end, I c_base, T* c_values, I* c_index, const I* c_start,
                      Block... block_size);
/// The count also stores each row's products, as its work.
ZUL_SPARSE_KERNEL(csr__g_n_syrk_notr_struct, SyrkCount<T, I>);
ZUL_SPARSE_KERNEL(csr__g_n_syrk_notr_row, SyrkRows<T, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_syrk_notr_rr, SyrkRows<T, I, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_syrk_notr_cc, SyrkRows<T, I, I>);

// ---- Upper triangles of X B Y -----------------------------------------------------------------

// Row i of C = the sum over the entries (i, k) of X of that entry times row k of B, merged into the
// middle row, and then the sum over its entries (l) times row l of Y, for the columns j >= i only
// (block columns, for blocks). Each matrix comes as base, values, column indices, row starts and
// row ends, not shifted; none is conjugated. The marker holds C's order + 1 entries, the middle
// marks B's order + 1 and the middle list B's order, of the part: the count wants -1 in the marker,
// the rest may hold anything. The middle values hold B's order of entries (blocks).
#define ZUL_SYPR_OPERANDS(T, I)                                                                \
    I x_base, const T *x_values, const I *x_index, const I *x_start, const I *x_end, I b_base, \
        const T *b_values, const I *b_index, const I *b_start, const I *b_end, I y_base,       \
        const T *y_values, const I *y_index, const I *y_start, const I *y_end
template <Value T, Index I>
using SyprCount = void(I* marker, I* middle_marks, I* middle_list, I first, I end,
                       ZUL_SYPR_OPERANDS(T, I), I* c_start, int64_t* work);
template <Value T, Index I, class... Block>
using SyprRows = void(I* marker, I* middle_marks, I* middle_list, T* middle_values, I first, I end,
                      ZUL_SYPR_OPERANDS(T, I), I c_base, T* c_values, I* c_index, const I* c_start,
                      Block... block_size);
#undef ZUL_SYPR_OPERANDS
/// The count also stores each row's products, as its work.
ZUL_SPARSE_KERNEL(csr__g_n_sypr_notr_row_struct, SyprCount<T, I>);
ZUL_SPARSE_KERNEL(csr__g_n_sypr_notr_row_pattern, SyprRows<T, I>);
ZUL_SPARSE_KERNEL(csr__g_n_sypr_notr_row_values, SyprRows<T, I>);
ZUL_SPARSE_KERNEL(csr__g_n_sypr_notr_row, SyprRows<T, I>);
// The block forms are named by the layouts of A's and B's blocks; C's take A's.
ZUL_SPARSE_KERNEL(bsr__g_n_sypr_notr_row_rr, SyprRows<T, I, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_sypr_notr_row_rc, SyprRows<T, I, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_sypr_notr_row_cr, SyprRows<T, I, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_sypr_notr_row_cc, SyprRows<T, I, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_sypr_notr_row_rr_values, SyprRows<T, I, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_sypr_notr_row_rc_values, SyprRows<T, I, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_sypr_notr_row_cr_values, SyprRows<T, I, I>);
ZUL_SPARSE_KERNEL(bsr__g_n_sypr_notr_row_cc_values, SyprRows<T, I, I>);

// ---- Dense results -----------------------------------------------------------------------------

// One row i of C += alpha A B. `count`, `a_index` and `a_values` are row i of A. c comes moved to
// row i and back by base(B) columns, so that a stored column of B selects its place. The
// row-major forms first scale the row by beta, without reading it when beta is 0; the column-major
// ones find it scaled. Each returns a status.
template <Value T, Index I>
using SpmmdRowMajor = int(I count, const I* a_index, const T* a_values, I n, I b_base,
                          const T* b_values, const I* b_start, const I* b_end, const I* b_index,
                          T* c, T beta, T alpha);
template <Value T, Index I>
using SpmmdColMajor = int(I count, const I* a_index, const T* a_values, const T* b_values,
                          const I* b_start, const I* b_end, const I* b_index, T* c, I ldc, T alpha);
ZUL_SPARSE_KERNEL(csr_ng_n_spmmd_c_ker, int(I count, const I* a_index, const T* a_values, I n,
                                            I b_base, const T* b_values, const I* b_start,
                                            const I* b_end, const I* b_index, T* c, T beta));
ZUL_SPARSE_KERNEL(csr_ng_n_spmmd_alf_c_ker, SpmmdRowMajor<T, I>);
ZUL_SPARSE_KERNEL(csr_ng_n_spmmd_f_ker,
                  int(I count, const I* a_index, const T* a_values, const T* b_values,
                      const I* b_start, const I* b_end, const I* b_index, T* c, I ldc));
ZUL_SPARSE_KERNEL(csr_ng_n_spmmd_alf_f_ker, SpmmdColMajor<T, I>);

/// Block row i: c comes moved to its first row, and back by base(B) block columns.
ZUL_SPARSE_KERNEL(bsr_ng_n_spmmd_c_ker,
                  int(I count, const I* a_index, const T* a_values, I n, I b_base,
                      const T* b_values, const I* b_start, const I* b_end, const I* b_index, T* c,
                      I a_layout, I b_layout, I block_size, I ldc, T beta, T alpha));
ZUL_SPARSE_KERNEL(bsr_ng_n_spmmd_f_ker,
                  int(I count, const I* a_index, const T* a_values, const T* b_values,
                      const I* b_start, const I* b_end, const I* b_index, T* c, I ldc, I a_layout,
                      I b_layout, I block_size, T alpha));

// ---- Dense upper triangles ---------------------------------------------------------------------

// These write the upper triangle of C, diagonal included, and nothing else. With beta = 0 they do
// not read C. A comes as base, values, column indices, row starts and row ends.

/// Rows [first, end) of C = alpha A T + beta C, T = A^H with ascending rows. `positions` holds, for
/// each column k of A met in these rows, where row k of T reaches column `first`: a place to start.
template <Value T, Index I, class... Alpha>
using SyrkdRows = int(I first, I end, I c_rows, I a_base, const T* a_values, const I* a_index,
                      const I* a_start, const I* a_end, I at_base, const T* at_values,
                      const I* at_index, const I* at_start, const I* at_end, I* positions, T* c,
                      I ldc, Alpha... alpha, T beta);
ZUL_SPARSE_KERNEL(csr__g_n_syrkd_c_ker, SyrkdRows<T, I>);
ZUL_SPARSE_KERNEL(csr__g_n_syrkd_f_ker, SyrkdRows<T, I>);
ZUL_SPARSE_KERNEL(csr__g_n_syrkd_alf_c_ker, SyrkdRows<T, I, T>);
ZUL_SPARSE_KERNEL(csr__g_n_syrkd_alf_f_ker, SyrkdRows<T, I, T>);

/// C = alpha A^H A + beta C on one thread, A's rows from `first`.
template <Value T, Index I, class... Alpha>
using SyrkdTransposed = int(I first, I rows, I cols, I base, const T* values, const I* index,
                            const I* start, const I* end, T* c, I ldc, Alpha... alpha, T beta);
ZUL_SPARSE_KERNEL(csr__g_t_syrkd_c_ker, SyrkdTransposed<T, I>);
ZUL_SPARSE_KERNEL(csr__g_t_syrkd_f_ker, SyrkdTransposed<T, I>);
ZUL_SPARSE_KERNEL(csr__g_t_syrkd_alf_c_ker, SyrkdTransposed<T, I, T>);
ZUL_SPARSE_KERNEL(csr__g_t_syrkd_alf_f_ker, SyrkdTransposed<T, I, T>);

/// Rows [first, end) of C = alpha M B M^H + beta C, for dense B read whole; `work` holds `cols`
/// values. The row-major form takes B and C row-major, the other both column-major.
template <Value T, Index I>
using SyprdRows = int(I first, I end, I rows, I cols, I base, const T* values, const I* index,
                      const I* start, const I* end_of_row, const T* b, I ldb, T* c, I ldc, T* work,
                      T alpha, T beta);
ZUL_SPARSE_KERNEL(csr__g_n_syprd_c_ker, SyprdRows<T, I>);
ZUL_SPARSE_KERNEL(csr__g_n_syprd_f_ker, SyprdRows<T, I>);

}  // namespace zul::kernel

namespace zul::kernel {

// ---- The core's entries ------------------------------------------------------------------------

/// *c = op(A) op(B) as a handle, in the stages that the request names.
ZUL_SPARSE_FRONT_KERNEL(sp2m, int(int request, int op_a, sparse_matrix* a, int op_b,
                                  sparse_matrix* b, sparse_matrix** c));
/// *c = the upper triangle of X X^H, X = A for operation 10 and A^H otherwise.
ZUL_SPARSE_FRONT_KERNEL(syrk, int(int request, int op, sparse_matrix* a, sparse_matrix** c));
/// *c = the upper triangle of X B X^H, X = A for operation 10 and A^H otherwise, B one triangle.
ZUL_SPARSE_FRONT_KERNEL(sypr, int(int request, int op, sparse_matrix* a, sparse_matrix* b,
                                  sparse_descriptor descr_b, sparse_matrix** c));

}  // namespace zul::kernel
