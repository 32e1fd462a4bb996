// The core's dense kernels on panels. One thread works on a panel, so their four team arguments
// are always null, 0, 1 and 0.
#pragma once

#include "platform/solver/builds.h"

namespace zul::solver {

/// The update kernel forms a product that it cannot subtract in place in tiles of at most this
/// size, so the first half of `work` need hold no more than one tile.
inline constexpr int64_t update_tile_rows = 384;
inline constexpr int64_t update_tile_columns = 256;

}  // namespace zul::solver

/// `rows` are the descendant's `row_count` rows from the target's first column on, of which
/// `rows_inside` are columns of the target; both sources point at the first of them. In the two
/// scattered modes `relative_rows` holds their places in the target's row list. The first half of
/// `work` must hold one tile of the update; with pivots the second half holds its rows inside times
/// the descendant's width.
#define ZUL_KSV_UPDATE_PARAMETERS                                                                  \
    int32_t * /*team_words*/, int64_t /*team_index*/, I /*team_size*/, I /*team_rank*/,            \
        int64_t half_work_size, int64_t row_count, int64_t source_columns, int64_t first,          \
        int64_t last, int64_t source_first, const int64_t *factor_column_pointer,                  \
        const int64_t * /*factor_u_column_pointer*/, const I *rows, const int64_t * /*index_map*/, \
        const int64_t *relative_rows, const T *l_source, const T * /*factor_l_values*/,            \
        T *l_target, const T * /*factor_l_values*/, T *work, int64_t /*work_size*/,                \
        const I *source_pivots, I /*kernel_option*/, I pivoting_option, I unsymmetric,             \
        const T *u_source, T *u_target, const T * /*factor_u_values*/, I conjugation_sign,         \
        I * /*info*/, I block_size, I update_mode, I rows_inside

namespace zul::solver::ksv {

/// index_map(r) = ~(the place of r among `rows`, from 0), for each listed row r.
ZUL_KSV_BY_WIDTH(ldindx_quarven_zrc, void(int64_t row_count, const I* rows, int64_t* index_map))

/// Subtracts one descendant's contribution from the target's panels.
ZUL_KSV_BY_VALUE(upd_block, upd_real_block, upd_cmplx_block, void(ZUL_KSV_UPDATE_PARAMETERS))
ZUL_KSV_BY_VALUE(upd_bsr_block, upd_bsr_real_block, upd_bsr_cmplx_block,
                 void(ZUL_KSV_UPDATE_PARAMETERS, const int64_t* vbsr_value_pointer,
                      const int64_t* vbsr_row_offset, const int64_t* vbsr_block_first_column,
                      const I* column_supernode, const int64_t* supernode_row_pointer,
                      const I* supernode_row_indices, I scalar_rows_inside,
                      const int64_t* vbsr_row_offset_again))

/// Factors a supernode's panels in place, as panel.h describes, and adds to the three counters.
/// `info` receives 0, the column (from 1) at which Cholesky fails, or -1 for a pivot of LDL or LU
/// that is not finite or stays zero. `work` holds `width` values.
ZUL_KSV_BY_VALUE(fct_block, fct_real_block, fct_cmplx_block,
                 void(int32_t* team_words, int64_t team_index, I team_size, I team_rank,
                      int64_t width, int64_t height, real_t<T> pivot_threshold, T* l_panel,
                      T* u_panel, T* work, I* pivot_aux, I* pivots, I* perturbed, I* positive,
                      I* negative, I kernel_option, I pivoting_option, I unsymmetric,
                      I conjugation_sign, I* info, I diagonal_switch, const T* matrix_diagonal,
                      const T* work_tail))

// ---- The diagonal block alone, in place in its panel ----
//
// Each gives `info` 0, or -1 for a pivot that is not finite or stays zero, and adds to its count
// cells. Pivots are from 1 and local to the block.

/// The lower triangle becomes L and D of P A P^T = L D L^T (L^H for the Hermitian form), pivots
/// in 1 x 1 and 2 x 2 blocks with the row-interchange code of the Bunch-Kaufman solve steps.
template <Value T, Index I>
using BunchKaufmanFactor = void(const char* uplo, const I* n, T* a, const I* lda, I* pivots,
                                I* perturbed, I* positive, I* negative,
                                const real_t<T>* pivot_threshold, I* info, int64_t uplo_length);
ZUL_KSV_BY_VALUE(sytf2, dsytf2_quarven, zsytf2_quarven, BunchKaufmanFactor<T, I>)
ZUL_KSV_DECLARE(BunchKaufmanFactor, zhetf2_quarven, complex_float, complex_double)
ZUL_KSV_HANDLE(hetf2, dsytf2_quarven, zhetf2_quarven)

/// The full block becomes L (unit, below) and U (on and above) of P A P^T = L U: for k = 1, 2, ...
/// row and column k were exchanged with `pivots`(k) before column k was eliminated.
ZUL_KSV_BY_VALUE(getf2, dgetf2_quarven, zgetf2_quarven,
                 void(const I* m, const I* n, T* a, const I* lda, I* pivots, I* perturbed,
                      I* positive, I* negative, const real_t<T>* pivot_threshold,
                      const T* reference_diagonal, const I* diagonal_switch, I* info))

/// The block becomes L (unit, below) and U of P A Q = L U: for k = 1, 2, ... row k was exchanged
/// with `row_pivots`(k) and column k with `column_pivots`(k). With `diagonal_switch` 1 the
/// diagonal of `input_copy` (n x n, as assembled) goes to `input_diagonal` first.
ZUL_KSV_BY_VALUE(getc2, dgetc2_quarven, zgetc2_quarven,
                 void(const I* n, T* a, const I* lda, I* row_pivots, I* column_pivots, I* counter,
                      const real_t<T>* pivot_threshold, T* input_diagonal, const T* input_copy,
                      const I* diagonal_switch, I* status))

}  // namespace zul::solver::ksv
