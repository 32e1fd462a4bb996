// The library's analysis routines and factorization drivers, as the core calls them. Those that
// give an int give a ksv_error_code. Unnamed parameters are not read.
#pragma once

#include "platform/solver/builds.h"
#include "platform/solver/record.h"

// clang-format off

/// On entry the first completion counter is the block layout switch: 0 when the matrix's blocks
/// lie by columns. The error word is 0, a ksv_error_code, or the failing column of Cholesky.
#define ZUL_KSV_QUEUE_PARAMETERS                                                                  \
    /*  1 */ const void*, const I* matrix_column_indices, const T* matrix_values, const I*,       \
    /*  5 */ const I* n, const I* supernode_count, const int64_t*,                                \
    /*  8 */ const int64_t* supernode_row_pointer, const I* supernode_row_indices,                \
    /* 10 */ const int64_t* factor_column_pointer, T* factor_l_values, const void*, const void*,  \
    /* 14 */ const I* work_size, const void*, const I* supernode_update_count,                    \
    /* 17 */ const int64_t* update_list_pointer, const I* column_supernode,                       \
    /* 19 */ const I* supernode_first_column, I* supernode_pivots,                                \
    /* 21 */ const I* value_map_column_pointer, const int64_t* value_map_position,                \
    /* 23 */ const I* value_map_source, const I* column_input_index, const void*, const void*,    \
    /* 27 */ I* error, const int64_t*, const int64_t* factor_u_column_pointer,                    \
    /* 30 */ T* factor_u_values, const I* value_map_u_column_pointer,                             \
    /* 32 */ const int64_t* value_map_u_position, I* supernode_pivot_aux, I* perturbed,           \
    /* 35 */ const real_t<T>* pivot_threshold, const real_t<T>* scaling_factors,                  \
    /* 37 */ const I* kernel_option, const I* scaling_switch, I* negative, I* positive,           \
    /* 41 */ const I* value_map_scaling_index, I* supernode_completion_counter,                   \
    /* 43 */ const I* update_list_supernode, const I* update_list_row_count,                      \
    /* 45 */ const I* unsymmetric, const I* pivoting_option, const I* conjugation_sign,           \
    /* 48 */ const I* schur_mode, const I* schur_order, T* schur_block, T* matrix_diagonal,       \
    /* 52 */ T* factor_diagonal, const I* diagonal_switch, const I* block_size,                   \
    /* 55 */ const I* supernode_processing_order

/// The first done flag is the block layout switch here too. The three scratch arrays serve one
/// part: n, n and work_size bs^2 elements.
#define ZUL_KSV_STATIC_PARAMETERS                                                                 \
    /*  1 */ const void*, const I* matrix_column_indices, const T* matrix_values,                 \
    /*  4 */ const I* thread_count, const I* n, const I* supernode_count,                         \
    /*  7 */ const int64_t* total_work, const void*, const int64_t* supernode_row_pointer,        \
    /* 10 */ const I* supernode_row_indices, const int64_t* factor_column_pointer,                \
    /* 12 */ T* factor_l_values, int64_t* row_position_map, int64_t* relative_rows,               \
    /* 15 */ const I* work_size, T* update_buffer, const I* supernode_update_count,               \
    /* 18 */ const int64_t* update_list_pointer, const I* column_supernode,                       \
    /* 20 */ const I* supernode_first_column, I* supernode_pivots,                                \
    /* 22 */ const I* value_map_column_pointer, const int64_t* value_map_position,                \
    /* 24 */ const I* value_map_source, const I* column_input_index, const void*,                 \
    /* 27 */ const I* tree_part_ranges, const I* tree_part_count, const I* message_level,         \
    /* 30 */ I* error, const void*, const int64_t* factor_u_column_pointer, T* factor_u_values,   \
    /* 34 */ const I* value_map_u_column_pointer, const int64_t* value_map_u_position,            \
    /* 36 */ I* supernode_pivot_aux, I* perturbed, const real_t<T>* pivot_threshold,              \
    /* 39 */ const real_t<T>* scaling_factors, const I* kernel_option, const I* scaling_switch,   \
    /* 42 */ I* negative, I* positive, const I* value_map_scaling_index, I* panel_done_flags,     \
    /* 46 */ const void* distribution_arg_a, const void* distribution_arg_b,                      \
    /* 48 */ const I* update_list_supernode, const I* update_list_row_count,                      \
    /* 50 */ const I* unsymmetric, const I* pivoting_option, const I* conjugation_sign,           \
    /* 53 */ I* ready_list, const I* supernode_parent, const I* block_size

/// Followed by the variable-block arrays, if any, and then by the pivot threshold.
#define ZUL_KSV_STATIC_CORE_PARAMETERS                                                            \
    /*  1 */ int64_t, const void*, int32_t*, I team_rank, int64_t* team_positions, I team_size,   \
    /*  7 */ I thread_number, I part_index, int64_t* part_next_position, I n,                     \
    /* 11 */ const int64_t* supernode_row_pointer, const I* supernode_row_indices,                \
    /* 13 */ const int64_t* factor_column_pointer, T* factor_l_values,                            \
    /* 15 */ const int64_t* factor_u_column_pointer, T* factor_u_values,                          \
    /* 17 */ int64_t* row_position_map, int64_t* relative_rows, I work_size, T* update_buffer,    \
    /* 21 */ const I* supernode_update_count, const int64_t* update_list_pointer,                 \
    /* 23 */ const I* column_supernode, const I* supernode_first_column, I* part_error,           \
    /* 26 */ const I* update_list_supernode, const I* update_list_row_count,                      \
    /* 28 */ I range_first, I range_last, I, I* supernode_pivot_aux, I* perturbed,                \
    /* 33 */ I* supernode_pivots, I kernel_option, I* negative, I* positive, I part_threads,      \
    /* 38 */ I, const I*, I* panel_done_flags, I unsymmetric, I pivoting_option,                  \
    /* 43 */ I conjugation_sign, I scaling_switch, const T* matrix_values,                        \
    /* 46 */ const real_t<T>* scaling_factors, const I* value_map_column_pointer,                 \
    /* 48 */ const int64_t* value_map_position, const I* value_map_u_column_pointer,              \
    /* 50 */ const int64_t* value_map_u_position, const I* matrix_column_indices,                 \
    /* 52 */ const I* value_map_source, const I* value_map_scaling_index,                         \
    /* 54 */ const I* column_input_index, I* ready_list, const I* supernode_parent,               \
    /* 57 */ I block_layout_switch, I block_size, I message_level, int64_t total_work,            \
    /* 61 */ int64_t* work_done, int32_t* last_percent

// clang-format on

/// With variable blocks, `column_input_index` holds each block's first scalar column.
#define ZUL_KSV_VARIABLE_BLOCK_PARAMETERS                              \
    const int64_t *vbsr_value_pointer, const int64_t *vbsr_row_offset, \
        const int64_t *vbsr_matrix_block_pointer, const int64_t *vbsr_block_first_column

namespace zul::solver::ksv {

// ---- Thread queries ----

/// Stores the thread count, and gives it too.
ZUL_KSV_BY_WIDTH(ksv_get_num_threads, I(I* count))
ZUL_KSV_BY_WIDTH(ksv_get_omp_num_threads, void(I* count))
ZUL_KSV_BY_WIDTH(get_dynamic_quarven, I())
ZUL_KSV_BY_WIDTH(quarven_max_threads, I())
/// Hands out counter `slot` (from 1), raises it and gives its new value. Not atomic.
ZUL_KSV_BY_BUILD(get_jpanel, int64_t(I slot, int64_t* position, int64_t* counters))

// ---- Analysis ----

/// The transposed pattern, and the graph of A + A^T without its diagonal.
ZUL_KSV_BY_BUILD(ksv_create_pattern_for_metis_omp, int(Record<I>* record))
/// `full_column_index`: the whole rows of the matrix, in `full_row_order`.
ZUL_KSV_BY_BUILD(ksv_create_full_ja_omp, int(Record<I>* record))
/// Replaces the graph by that of runs of like rows. Gives -1 too for a refused allocation.
ZUL_KSV_BY_BUILD(ksv_create_vbsr_omp, int(Record<I>* record))
/// `column_counts`, from the local rows.
ZUL_KSV_BY_BUILD(ksv_nnz_count_omp, int(Record<I>* record))

/// The row and column counts of L on all cores; one-based. `column_counts` must be zero.
ZUL_KSV_BY_WIDTH(lnnt_quarven,
                 void(const I* n, const I* row_pointer, const I* columns, const I* permutation,
                      const I* inverse_permutation, const I* parent, I* n_again, I* row_counts,
                      I* column_counts, const void*, I* error))

/// A one-based graph from an upper triangle (mode 1), or from a whole pattern.
ZUL_KSV_BY_WIDTH(ladj_mod_quarven,
                 void(const I* n, const void*, const void*, const void*, const I* split_switch,
                      const I* row_pointer, const I* columns, const void*, I* adjacency_pointer,
                      I* adjacency, I* scratch, const I* mode))

/// The value map of a one-based upper triangle.
ZUL_KSV_BY_WIDTH(invs_perm_mod_quarven,
                 void(const I* n, const I* row_pointer, const I* columns, const I* permutation,
                      const I* inverse_permutation, const I* supernode_count,
                      const I* supernode_first_column, const void*,
                      const int64_t* supernode_row_pointer, const I* supernode_row_indices,
                      const int64_t* factor_column_pointer, I* map_source, I* full_pointer,
                      I* full_columns, I* full_sources, I* work, int64_t* wide_work, I* sort_work,
                      I* map_pointer, int64_t* map_position, I* map_row, const I* row_switch))

// ---- Factorization ----

/// `block_values` from `input_values`.
ZUL_KSV_BY_VALUE(ksv_copy_a2l_value_omp, ksv_copy_a2l_value_omp_real, ksv_copy_a2l_value_omp_cmplx,
                 int(Record<I>* record))

/// On the calling thread, in memory or chunk by chunk.
ZUL_KSV_BY_VALUE(ksv_fct_omp_driver, ksv_fct_omp_driver_real, ksv_fct_omp_driver_cmplx,
                 int(Record<I>* record))

/// On all cores, from a queue.
ZUL_KSV_BY_VALUE(blkl_ll, blkl_ll_real, blkl_ll_cmplx, void(ZUL_KSV_QUEUE_PARAMETERS))
ZUL_KSV_BY_VALUE(blkl_ll_vbsr, blkl_ll_vbsr_real, blkl_ll_vbsr_cmplx,
                 void(ZUL_KSV_QUEUE_PARAMETERS, const void*, ZUL_KSV_VARIABLE_BLOCK_PARAMETERS))

/// Over the two halves of the static tree and then its top, with progress reports.
ZUL_KSV_BY_VALUE(blkl_omp_zrc, blkl_omp_zrc_real, blkl_omp_zrc_cmplx,
                 void(ZUL_KSV_STATIC_PARAMETERS))
ZUL_KSV_BY_VALUE(blkl_omp_zrc_vbsr, blkl_omp_zrc_vbsr_real, blkl_omp_zrc_vbsr_cmplx,
                 void(ZUL_KSV_STATIC_PARAMETERS, ZUL_KSV_VARIABLE_BLOCK_PARAMETERS))

/// One range of the above.
ZUL_KSV_BY_VALUE(blklcore_omp_zrc, blklcore_omp_zrc_real, blklcore_omp_zrc_cmplx,
                 void(ZUL_KSV_STATIC_CORE_PARAMETERS, real_t<T> pivot_threshold))
ZUL_KSV_BY_VALUE(blklcore_omp_zrc_vbsr, blklcore_omp_zrc_vbsr_real, blklcore_omp_zrc_vbsr_cmplx,
                 void(ZUL_KSV_STATIC_CORE_PARAMETERS, ZUL_KSV_VARIABLE_BLOCK_PARAMETERS,
                      real_t<T> pivot_threshold))

// ---- Diagonal systems ----

/// Looks for the first zero of d (error -i), counts the signs before it, and then x = D^-1 b.
ZUL_KSV_BY_BUILD(diag_quarven, void(const I* n, const I* nrhs, const void*, const void*, const R* d,
                                    R* b, R* x, I* error, const I* copy_flag, const I* solve_flag,
                                    const I* parts, I* positives, I* negatives))
ZUL_KSV_BY_BUILD(c_diag_quarven,
                 void(const I* n, const I* nrhs, const void*, const void*, const std::complex<R>* d,
                      std::complex<R>* b, std::complex<R>* x, I* error, const I* copy_flag,
                      const I* solve_flag, const I* parts, const I* conjugate_flag))

}  // namespace zul::solver::ksv
