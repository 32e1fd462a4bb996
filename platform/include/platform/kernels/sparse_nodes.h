// The kernels that solve or sweep one supernode of a scheduled solve or Gauss-Seidel sweep, over
// the slices of a symgs_optimal_data (sparse/schedule.h). Each walks the rows of one supernode in
// order and reads vectors only at those rows and at the columns of its entries; a cell whose value
// is 0 is a filler and is not read. Row-indexed pointers come moved to the node's first row
// (forward) or to the first row of its last slice (backward). The in-block arguments take either
// layout: a null block pointer means the wide one, where `block_index` is the slices' kinds and
// `block_values` their cells; otherwise `block_start` is the row pointer at the node's first row
// (forward) or last slice (backward), and `block_index`, `block_values` the whole arrays. They
// return 0.
#pragma once

#include "platform/kernels/sparse.h"
#include "platform/sparse/handle.h"

namespace zul::sparse {

/// The columns of a wide in-block part of a slice of this kind: -1 is a dense block, 0 holds no
/// entry, and d > 0 the one diagonal at distance d.
template <Index I>
constexpr int64_t wide_block_width(I kind, int64_t slice_height) {
    return kind < 0 ? slice_height : kind == 0 ? 0 : 1;
}

}  // namespace zul::sparse

namespace zul::kernel {

/// Forward: rows ascending, y_r = dinv_r (b_r - sum over c < r of a_rc y_c), `b` and `y_node` at
/// the node's first row, the columns and values at its first slice's cells.
template <Value T, Index I, class... Diagonal>
using NodeForward = int(I height, I slices, I remainder, const I* columns, const T* values,
                        const I* slice_start, const I* off_width, const I* lane_mask,
                        const I* block_start, const I* block_index, const T* block_values,
                        const T* b, T* y, T* y_node, Diagonal... inverse_diagonal);
ZUL_SPARSE_KERNEL(sv_fwd_ker_n, NodeForward<T, I, const T*>);
ZUL_SPARSE_KERNEL(sv_fwd_ker_n_high_opt, NodeForward<T, I, const T*>);
ZUL_SPARSE_KERNEL(sv_fwd_ker_u, NodeForward<T, I>);

/// Backward: rows descending, y_r = dinv_r (b_r - sum over c > r of a_rc y_c), every row-indexed
/// argument at the node's last slice, the columns and values at that slice's reversed slot. The
/// unit kernel takes the diagonal too, and does not read it.
template <Value T, Index I>
using NodeBackward = int(I height, I slices, I remainder, const I* columns, const T* values,
                         const I* slice_start, const I* lane_mask, const I* block_start,
                         const I* block_index, const T* block_values, const T* b, T* y, T* y_node,
                         const T* inverse_diagonal);
ZUL_SPARSE_KERNEL(sv_bwd_ker0, NodeBackward<T, I>);
ZUL_SPARSE_KERNEL(sv_bwd_ker0_high_opt, NodeBackward<T, I>);
ZUL_SPARSE_KERNEL(sv_bwd_ker0_u, NodeBackward<T, I>);

// Sweeps. With t_r = b_r - (sum over c < r of a_rc x_c), x solved in place:
/// w1_r = t_r, x_r = dinv_r t_r.
ZUL_SPARSE_KERNEL(sv_fwd_ker0, NodeForward<T, I, T*, const T*>);
ZUL_SPARSE_KERNEL(sv_fwd_ker0_high_opt, NodeForward<T, I, T*, const T*>);
/// w1_r = t_r, x_r = dinv_r (t_r - w2_r).
ZUL_SPARSE_KERNEL(sv_fwd_ker1, NodeForward<T, I, T*, const T*, const T*>);
ZUL_SPARSE_KERNEL(sv_fwd_ker1_high_opt, NodeForward<T, I, T*, const T*, const T*>);
/// p_r = sum over c > r of a_rc x_c, x_r = dinv_r (w1_r - p_r), y_r = p_r; the backward
/// arguments, then w1, x, x at the slice, y at the slice and dinv.
template <Value T, Index I>
using NodeBackwardProduct = int(I height, I slices, I remainder, const I* columns, const T* values,
                                const I* slice_start, const I* lane_mask, const I* block_start,
                                const I* block_index, const T* block_values, const T* w1, T* x,
                                T* x_node, T* y_node, const T* inverse_diagonal);
ZUL_SPARSE_KERNEL(sv_bwd_ker1, NodeBackwardProduct<T, I>);
ZUL_SPARSE_KERNEL(sv_bwd_ker1_high_opt, NodeBackwardProduct<T, I>);
/// w2_r = sum over c > r of a_rc x_c, from the upper part (its columns, values and slice start).
ZUL_SPARSE_KERNEL(mv_fwd_ker, int(I height, I slices, I remainder, const I* columns,
                                  const T* values, const I* slice_start, const T* x, T* w2_node));
/// y_r += d_r x_r + sum over c < r of a_rc x_c, from the whole lower part.
ZUL_SPARSE_KERNEL(mv_bwd_ker, int(I height, I slices, I remainder, const I* columns,
                                  const T* values, const I* slice_start, const T* x, T* y_node,
                                  const T* x_node, const T* diagonal_node));

// ---- Rows of a level-structure or diagonal solve ------------------------------------------------
// Arrays as stored, with the index base. `row_array` is the diagonal positions of the form's
// diagonal record (non-unit) or the ends of the rows' strictly lower parts (unit). Each writes only
// its row (block row) of y.

/// y_i = alpha x_i, divided by the diagonal value (its conjugate in the `ctd` kernel) unless unit.
template <Value T, Index I>
using CsrDiagonalRow = int(I unit, I row, const T* values, const I* index, const I* start,
                           const I* row_array, const T* x, T* y, I base, T alpha);
ZUL_SPARSE_KERNEL(csr_ntd_sv_ker, CsrDiagonalRow<T, I>);
ZUL_SPARSE_KERNEL(csr_ctd_sv_ker, CsrDiagonalRow<T, I>);

/// Row r = row_order[position] of a lower (upper) triangle: y_r = (alpha x_r - the sum over its
/// entries before (after) the diagonal) / diagonal, unless unit. The `ntl` kernel takes the row
/// starts, the `ntu` kernel the row ends.
template <Value T, Index I>
using CsrLevelRow = int(I unit, I position, const T* values, const I* index, const I* bounds,
                        const I* row_order, const I* row_array, const T* x, T* y, I base, T alpha);
ZUL_SPARSE_KERNEL(csr_ntl_sv_ker, CsrLevelRow<T, I>);
ZUL_SPARSE_KERNEL(csr_ntu_sv_ker, CsrLevelRow<T, I>);

/// The same for block row r of BSR: type 23 solves with the triangle of the diagonal block, types
/// 25 and 26 with its LU factors in `diagonal`; a unit diagonal of those types is the identity.
template <Value T, Index I>
using BsrLevelRow = int(I unit, I position, I block_size, I block_layout, const T* values,
                        const I* index, const I* bounds, const I* row_order, const I* row_array,
                        const T* x, T* y, I base, const sparse::diagonal_data<T, I>* diagonal,
                        int matrix_type, I transposed, T alpha);
ZUL_SPARSE_KERNEL(bsr_ntl_sv_ker, BsrLevelRow<T, I>);
ZUL_SPARSE_KERNEL(bsr_ntu_sv_ker, BsrLevelRow<T, I>);

/// Block row i of y = alpha times the inverse of diagonal block i, from its LU factors in
/// `diagonal`, applied to block row i of x.
ZUL_SPARSE_KERNEL(bsr_ntd_sv_ker,
                  int(const char* layout, I row, I block_size, const T* values, const T* x, T* y,
                      const sparse::diagonal_data<T, I>* diagonal, T alpha));

}  // namespace zul::kernel
