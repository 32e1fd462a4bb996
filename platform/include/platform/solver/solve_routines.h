// The solve routines that take bare arrays: the core's on one diagonal block, and the library's
// kernels and drivers. Unnamed parameters are not read. `mode` is a transpose_mode, `factor_form` a
// PivotingOption, and `symmetry_kind` is 1, or -1 for a Hermitian factor.
#pragma once

#include "platform/solver/builds.h"

// clang-format off

#define ZUL_KSV_KERNEL_FACTOR                                                                     \
    const int64_t* factor_column_pointer, const T* factor_l_values,                               \
    const int64_t* factor_u_column_pointer, const T* factor_u_values,                             \
    const I* supernode_row_indices, const int64_t* supernode_row_pointer, I n,                    \
    const I* supernode_first_column, const I* supernode_pivots, const I* transposed_pivots,       \
    I one_by_one_pivots

/// Above level 0 it first adds 2^tree_level copies to its own rows. With more than one level, the
/// updates of rows beyond its range go to the first copy.
#define ZUL_KSV_FORWARD_PARAMETERS                                                                \
    /*  1 */ I block_size, I, const void*, I, T* rhs_copies, I first_supernode, I last_supernode, \
    /*  8 */ ZUL_KSV_KERNEL_FACTOR,                                                               \
    /* 19 */ T* work, const void*, T* rhs, I, I /*work_rows*/, I, I factor_form, I unsymmetric,   \
    /* 27 */ I, I /*part_index*/, I tree_level, I tree_level_count, I symmetry_kind, I mode,      \
    /* 33 */ I* error

#define ZUL_KSV_BACKWARD_PARAMETERS                                                               \
    /*  1 */ I block_size, I, const void*, I first_supernode, I last_supernode,                   \
    /*  6 */ ZUL_KSV_KERNEL_FACTOR,                                                               \
    /* 17 */ T* work, T* rhs, I, I, I /*work_rows*/, I, I factor_form, I unsymmetric,             \
    /* 25 */ I symmetry_kind, I mode, I* error

/// `work` has work_rows x block_size x nrhs values. work_rows is argument 19 going forward and 20
/// going back; the other of the two is the part's index.
#define ZUL_KSV_BLOCK_PARAMETERS                                                                  \
    /*  1 */ I block_size, I nrhs, I first_supernode, I last_supernode,                           \
    /*  5 */ ZUL_KSV_KERNEL_FACTOR,                                                               \
    /* 16 */ T* work, T* rhs, I /*part_first_column*/, I, I, I /*part_count*/, I factor_form,     \
    /* 23 */ I unsymmetric, I symmetry_kind, I mode, I* error

#define ZUL_KSV_WHOLE_SOLVE_FACTOR                                                                \
    const I* supernode_first_column, const int64_t* supernode_row_pointer,                        \
    const I* supernode_row_indices, const int64_t* factor_column_pointer, T* factor_l_values,     \
    const int64_t* factor_u_column_pointer, T* factor_u_values, const I* supernode_pivots,        \
    const I* transposed_pivots, T* rhs, const I* one_by_one_pivots

/// solve_control[1] is a PartialSolve, which may widen a sweep to all supernodes.
#define ZUL_KSV_SEQUENTIAL_SOLVE_PARAMETERS                                                       \
    /*  1 */ const I* block_size, const I* n, const I* part_count, const I* nrhs,                 \
    /*  5 */ const I* work_rows, const I* supernode_count, const I* first_supernode,              \
    /*  8 */ const I* last_supernode, ZUL_KSV_WHOLE_SOLVE_FACTOR,                                 \
    /* 20 */ const I* solve_control, const I* factor_form, const I* unsymmetric,                  \
    /* 23 */ const I* symmetry_kind, const I* step, const I* mode,                                \
    /* 26 */ const I* diagonal_with_forward, I* error

#define ZUL_KSV_PARALLEL_SOLVE_PARAMETERS                                                         \
    /*  1 */ const I* block_size, const I* n, const I*, const I* nrhs, const I* work_rows,        \
    /*  6 */ const I* supernode_count, ZUL_KSV_WHOLE_SOLVE_FACTOR,                                \
    /* 18 */ const I* leaf_part_count, const I* tree_distribution, I* supernode_marks,            \
    /* 21 */ const I* factor_form, const I* unsymmetric, const I* symmetry_kind, const I* step,   \
    /* 25 */ const I* mode, I* error

#define ZUL_KSV_GATHER_PARAMETERS                                                                 \
    /*  1 */ const I*, const I* n, const I* type, const I* nrhs, T* x, const T* b, const I* perm, \
    /*  8 */ const I* perm2, const real_t<T>* scale, const I* scaling, const I* divide,           \
    /* 12 */ const I* first, const I* trans

/// `placement` is a Placement.
#define ZUL_KSV_SCATTER_PARAMETERS                                                                \
    /*  1 */ const I* placement, I* part_count, const I* n, const I* type, const I* nrhs, T* x,   \
    /*  7 */ T* b, T* w, const I* perm, const real_t<T>* scale, const I* perm2,                   \
    /* 12 */ const I* rhs_bound, const I* scaling, const I* divide, const I* first, const I* trans

/// The values are real or complex, as word_reals_per_value says.
#define ZUL_KSV_SUPERNODAL_SOLVE_PARAMETERS(Real)                                                 \
    /*  1 */ const I* nrhs, void* x, void* b, const I* perm, const void*,                         \
    /*  6 */ const I* supernode_first_column, const int64_t* supernode_row_pointer,               \
    /*  8 */ const I* supernode_row_indices, const int64_t* factor_column_pointer,                \
    /* 10 */ void* factor_l_values, const int64_t* factor_u_column_pointer,                       \
    /* 12 */ void* factor_u_values, const I* column_supernode, const I* supernode_pivots,         \
    /* 15 */ const I* supernode_second_pivots, int64_t* ksv_solve_control,                        \
    /* 17 */ const int64_t* ksv_solve_settings, void* w, const I* perm2, const Real* scale,       \
    /* 21 */ const I* tree_part_ranges, I* supernode_solve_marks,                                 \
    /* 23 */ const int64_t* vbsr_value_pointer, const int64_t* vbsr_index_offsets,                \
    /* 25 */ const int64_t* vbsr_block_first_row, const I* vbsr_caller_block_first_row

// clang-format on

/// Declares name_{real,cmplx}, called as name<T, I>.
#define ZUL_KSV_BY_SUFFIX(name, ...) ZUL_KSV_BY_VALUE(name, name##_real, name##_cmplx, __VA_ARGS__)
#define ZUL_KSV_EXPORT_BY_SUFFIX(name, ...) \
    ZUL_KSV_EXPORT_BY_VALUE(name##_real, name##_cmplx, __VA_ARGS__)

/// The same, and name_vbsr_{real,cmplx} with the three arrays of VariableBlocks at the end.
#define ZUL_KSV_BY_STORAGE(name, ...)          \
    ZUL_KSV_BY_SUFFIX(name, void(__VA_ARGS__)) \
    ZUL_KSV_BY_SUFFIX(name##_vbsr,             \
                      void(__VA_ARGS__, const int64_t*, const int64_t*, const int64_t*))
#define ZUL_KSV_EXPORT_BY_STORAGE(name, ...)    \
    ZUL_KSV_EXPORT_BY_SUFFIX(name, __VA_ARGS__) \
    ZUL_KSV_EXPORT_BY_SUFFIX(name##_vbsr, __VA_ARGS__)

namespace zul::solver {

/// The control words: 64-bit in every build.
enum ksv_control_words : int {
    word_order = 0,  ///< In blocks.
    word_reals_per_value = 4,
    word_placement = 7,
    word_message_level = 10,
    word_matrix_type = 11,
    word_thread_count = 14,
    word_work_rows = 22,  ///< In blocks: the kernels' work for each right-hand side.
    word_supernode_count = 30,
    word_factor_work = 36,
    word_divergence_limit = 39,
    word_iteration_limit = 40,
    word_stagnation_start = 41,
    word_failure_flag = 42,
    word_status = 47,
    word_error = 49,
    word_pivoting = 50,  ///< As entry_pivoting.
    word_solve_step = 54,
    word_sequential = 55,
    word_tree_parts = 59,
    word_row_permutation = 66,  ///< For the supernodal solve it switches the scaling too.
    word_transposition = 67,    ///< A transpose_mode.
    word_scaling = 68,
    word_one_part = 90,
    word_trailing_block = 91,
    word_trailing_order = 95,
    word_block_size = 104,
    word_variable_blocks = 106,
    control_word_count = 128,
};

enum SolveSetting : int { setting_partial_kind = 59, setting_partial_count = 60, setting_count };

/// Where the scatter leaves the solution.
enum Placement : int { place_in_x = 0, place_in_b = 1 };

/// The error word of a whole-solve driver that is refused its work arrays.
inline constexpr int whole_solve_without_memory = 2;

}  // namespace zul::solver

namespace zul::solver::ksv {

// ---- The core, on one diagonal block ----

/// `info` receives 0, or -1 for a pivot entry that names no row of the block.
template <Value T, Index I>
using BunchKaufmanRoutine = void(const char* uplo, const I* width, const I* nrhs, const T* panel,
                                 const I* lda, const I* pivots, T* b, const I* ldb, I* info);

// For a real T, the Hermitian handle names the symmetric routine.
#define ZUL_KSV_BUNCH_KAUFMAN(step, stem)                                                   \
    ZUL_KSV_BY_VALUE(sytrs_##step, dsytrs_##stem, zsytrs_##stem, BunchKaufmanRoutine<T, I>) \
    ZUL_KSV_DECLARE(BunchKaufmanRoutine, zhetrs_##stem, complex_float, complex_double)      \
    ZUL_KSV_HANDLE(hetrs_##step, dsytrs_##stem, zhetrs_##stem)
ZUL_KSV_BUNCH_KAUFMAN(forward, bklfw_noscal_quarven)  // L^-1 P b
ZUL_KSV_BUNCH_KAUFMAN(diagonal, bkl_scal_quarven)     // D^-1 b
ZUL_KSV_BUNCH_KAUFMAN(backward, bklbw_quarven)        // P^T L^-T b, or P^T L^-H b
ZUL_KSV_BUNCH_KAUFMAN(forward_scaled, bklfw_quarven)  // D^-1 L^-1 P b
#undef ZUL_KSV_BUNCH_KAUFMAN

/// Undoes the interchanges rows - 1 down to 1.
ZUL_KSV_BY_VALUE(luspxm, luspxm_quarven, c_luspxm_quarven,
                 void(const I* columns, const I* rows, T* b, const I* ldb, const I* pivots))

/// Between two steps of an LDL solve of which only one runs (`preceding` or `following` 1, the
/// other 0), brings the rows of supernodes 1 to `count` of x into the order that the later step
/// or the caller expects; nothing when both or neither runs. The list carries neither a count of
/// right-hand sides nor a value size, so x is one right-hand side of the build's real type.
/// Positive pivots name one row, a negative pair a 2 x 2 block; `mode` is not needed to tell them.
ZUL_KSV_BY_BUILD(fdb_permutations,
                 void(const I* mode, const I* preceding, const I* following, const I* count,
                      const I* supernode_first_column, const I* pivots, R* x))

/// For k = 1 .. columns in turn, exchanges columns k and pivots(k) of the rows x columns block:
/// the interchanges of a diagonal block carried to the rows below it (luspym) or to its U panel
/// (lusp).
ZUL_KSV_BY_VALUE(luspym, luspym_quarven, c_luspym_quarven,
                 void(const I* rows, const I* columns, T* b, const I* ldb, const I* pivots))
ZUL_KSV_BY_VALUE(lusp, lusp_quarven, c_lusp_quarven,
                 void(const I* rows, const I* columns, T* b, const I* ldb, const I* pivots))

// ---- Substitution kernels ----
//
// They read only the lower triangle of a symmetric diagonal block, and never write the factor. For
// a conjugated system the caller conjugates in place the diagonal blocks of a Bunch-Kaufman factor
// and, around fwd_nrhs, the rows below (of U, for LU).

ZUL_KSV_BY_STORAGE(fwd_omp_zrc, ZUL_KSV_FORWARD_PARAMETERS)
ZUL_KSV_BY_STORAGE(bwd_omp_zrc, ZUL_KSV_BACKWARD_PARAMETERS)
ZUL_KSV_BY_STORAGE(fwd_nrhs, ZUL_KSV_BLOCK_PARAMETERS)
ZUL_KSV_BY_STORAGE(bwd_nrhs, ZUL_KSV_BLOCK_PARAMETERS)
ZUL_KSV_BY_SUFFIX(fwd_nrhs_bsr, void(ZUL_KSV_BLOCK_PARAMETERS))
ZUL_KSV_BY_SUFFIX(bwd_nrhs_bsr, void(ZUL_KSV_BLOCK_PARAMETERS))

/// pivot_pass on one column. `Blocks` is the block size, or the first scalar of each block.
template <Value T, Index I, class Blocks>
using PivotPass = void(I one_by_one_pivots, I preceding_step, I following_step, I supernode_count,
                       const I* supernode_first_column, const I* supernode_pivots, T* rhs, Blocks);
ZUL_KSV_BY_SUFFIX(fdb_perm_zrc, PivotPass<T, I, I>)
ZUL_KSV_BY_SUFFIX(fdb_perm_zrc_vbsr, PivotPass<T, I, const int64_t*>)

/// rhs += rhs_copy, on the rows of some supernodes.
template <Value T, Index I, class Blocks>
using CopyReduction = void(I, const I* supernode_first_column, I first_supernode, I last_supernode,
                           T* rhs, const T* rhs_copy, Blocks);
ZUL_KSV_BY_SUFFIX(copy_rhs_omp_to_rhs, CopyReduction<T, I, I>)
ZUL_KSV_BY_SUFFIX(copy_rhs_omp_to_rhs_vbsr, CopyReduction<T, I, const int64_t*>)

/// For selector 0 or 1: hands out the counter, and raises or lowers it. Not atomic.
ZUL_KSV_BY_BUILD(get_panel, void(int64_t* result, int64_t* counter, int32_t selector))
ZUL_KSV_BY_BUILD(get_inv_panel, void(int64_t* result, int64_t* counter, int32_t selector))

// ---- Whole solves, in place and in the factor's order ----

/// On the calling thread, over a range of supernodes.
ZUL_KSV_BY_STORAGE(blkslv_ll, ZUL_KSV_SEQUENTIAL_SOLVE_PARAMETERS)
/// One column over the static tree; more of them in a chunk for each thread.
ZUL_KSV_BY_STORAGE(blkslv_omp_zrc, ZUL_KSV_PARALLEL_SOLVE_PARAMETERS)

// ---- Between the caller's order and the factor's ----

ZUL_KSV_BY_VALUE(gather, psol_fwgath_quarven, c_psol_fwgath_quarven,
                 void(ZUL_KSV_GATHER_PARAMETERS))
ZUL_KSV_BY_VALUE(gather_zrc, psol_fwgath_quarven_zrc, c_psol_fwgath_quarven_zrc,
                 void(ZUL_KSV_GATHER_PARAMETERS))
/// Unlike its twin, this one lowers `part_count` to `nrhs` and `rhs_bound`.
ZUL_KSV_BY_VALUE(scatter, psol_bwscat_quarven, c_psol_bwscat_quarven,
                 void(ZUL_KSV_SCATTER_PARAMETERS))
ZUL_KSV_BY_VALUE(scatter_zrc, psol_bwscat_quarven_zrc, c_psol_bwscat_quarven_zrc,
                 void(ZUL_KSV_SCATTER_PARAMETERS))

/// Gathers, solves and scatters. The outcome is in word_error and word_status.
ZUL_KSV_BY_BUILD(sssslv_thr_quarven, void(ZUL_KSV_SUPERNODAL_SOLVE_PARAMETERS(R)))

}  // namespace zul::solver::ksv
