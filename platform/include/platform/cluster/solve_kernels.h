// The panel road's solve kernels and drivers, in the library, under the argument lists by which
// their callers know them. Unnamed parameters are not read. Every integer is of the build's width
// unless it is int64_t; arrays are one-based as in the factor's structure.
//
// A process holds a full-length copy of the right-hand side; the true value of a row is the sum
// of the copies of the group that shares it. The forward kernels of a group pass the sums from
// lower to higher ranks (tag 62), the backward ones broadcast each member's solved rows from the
// highest rank down. The factor is read as it was factored: a solve that equals the plain one runs
// as the plain one, a conjugated one (A^T of a Hermitian factor, A^H of a complex symmetric one)
// conjugates the vector around the plain arithmetic, and nothing is written into the factor.
// Each kernel stores the first failure of its Bunch-Kaufman steps, or 0, into its status word.
#pragma once

#include "platform/solver/builds.h"

// clang-format off

#define ZUL_KSV_SHARED_FACTOR                                                                     \
    const int64_t* factor_column_pointer, T* factor_l_values,                                     \
    const int64_t* factor_u_column_pointer, T* factor_u_values,                                   \
    const I* supernode_row_indices, const int64_t* supernode_row_pointer, I matrix_order,         \
    const I* supernode_first_column, const I* supernode_pivots,                                   \
    const I* supernode_transpose_pivots, I pivot_mode

/// One column across a group, at one level. `messages_only` skips the supernodes.
#define ZUL_KSV_GROUP_FORWARD_PARAMETERS                                                          \
    /*  1 */ void* /*team_barrier*/, int64_t* /*team_table*/, I /*nrhs*/, const I* panel_distribution,        \
    /*  5 */ I /*part_count*/, I distribution_stride, T* /*thread_rhs*/, I /*group_first_panel*/,             \
    /*  9 */ I /*group_last_panel*/, ZUL_KSV_SHARED_FACTOR,                                           \
    /* 21 */ T* work_vector, int64_t* supernode_rows_applied, T* rhs, I /*zero_flag*/, I /*thread_index*/, \
    /* 26 */ I /*work_rows*/, I /*team_size*/, I factor_kind, I unsymmetric_factor,                       \
    /* 30 */ I group_first_process, I messages_only, I /*process_rank*/, I level, I symmetry_code,    \
    /* 35 */ I transposition_code, I block_size, I* error, int64_t group_comm

/// A block across a group. `skip_messages` skips the messages.
#define ZUL_KSV_BLOCK_FORWARD_PARAMETERS                                                          \
    /*  1 */ I nrhs, I chunk_nrhs, I chunk_first_column, const I* panel_distribution,             \
    /*  5 */ I /*part_count*/, I distribution_stride, I /*group_first_panel*/, I /*group_last_panel*/,        \
    /*  9 */ ZUL_KSV_SHARED_FACTOR,                                                               \
    /* 20 */ T* work_block, int64_t* supernode_rows_applied, T* rhs, I /*zero_flag*/, I work_rows,    \
    /* 25 */ I /*chunk_count*/, I factor_kind, I unsymmetric_factor, I group_first_process,           \
    /* 29 */ I skip_messages, I /*process_rank*/, I level, I symmetry_code, I transposition_code,     \
    /* 34 */ I block_size, I* error, int64_t group_comm

/// One column over a process's own panels, window by window; the updates of rows beyond the
/// range stay in `thread_rhs`.
#define ZUL_KSV_LIST_FORWARD_PARAMETERS                                                           \
    /*  1 */ void* /*team_barrier*/, int64_t* team_table, I /*nrhs*/, I /*part_count*/,                       \
    /*  5 */ I /*distribution_stride*/, T* thread_rhs, I group_first_panel, I group_last_panel,       \
    /*  9 */ ZUL_KSV_SHARED_FACTOR,                                                               \
    /* 20 */ T* work_vector, I* panel_split_marks, T* rhs, I /*zero_flag*/, I /*thread_index*/,           \
    /* 25 */ I /*work_rows*/, I team_size, I factor_kind, I unsymmetric_factor, I team_member,        \
    /* 30 */ I cursor_slot, I level, I symmetry_code, I transposition_code, I block_size,         \
    /* 35 */ I* error, int64_t /*solver_comm*/

/// Sums each member's rows over that member and the members above it, at that member.
#define ZUL_KSV_REDUCE_PARAMETERS                                                                 \
    T* rhs, T* work_block, I rhs_rows, I work_rows, I nrhs, const I* panel_distribution,          \
    const I* supernode_first_column, I level, I distribution_stride, I group_first_process,       \
    I block_size, int64_t group_comm, I* error

#define ZUL_KSV_BACKWARD_FACTOR                                                                   \
    const int64_t* factor_column_pointer, T* factor_l_values,                                     \
    const int64_t* factor_u_column_pointer, T* factor_u_values,                                   \
    const I* supernode_row_indices, const int64_t* supernode_row_pointer, I n,                    \
    const I* supernode_first_column, const I* supernode_pivots,                                   \
    const I* supernode_column_pivots, I pivoting_mode

#define ZUL_KSV_LIST_BACKWARD_PARAMETERS                                                          \
    /*  1 */ I /*nrhs*/, I /*leaf_count*/, I /*solve_levels*/, T* /*thread_rhs_copy*/, I first_panel,             \
    /*  6 */ I last_panel, ZUL_KSV_BACKWARD_FACTOR,                                               \
    /* 18 */ T* panel_work_vector, T* rhs, I, I /*thread_index*/, I /*max_panel_span*/, I /*team_size*/,      \
    /* 24 */ I factor_kind, I unsymmetric_factor, I symmetry_kind, I transposition_code,          \
    /* 28 */ I block_size, I* backward_status

#define ZUL_KSV_GROUP_BACKWARD_PARAMETERS                                                         \
    /*  1 */ I /*nrhs*/, const I* process_level_panel_ranges, I /*leaf_count*/, I solve_levels, I level,  \
    /*  6 */ T* /*thread_rhs_copy*/, I /*group_first_panel*/, I group_last_panel,                         \
    /*  9 */ ZUL_KSV_BACKWARD_FACTOR,                                                             \
    /* 20 */ T* panel_work_vector, int64_t* shared_panel_marks, I group_first_process, T* rhs,    \
    /* 24 */ I, I, I /*max_panel_span*/, I /*team_size*/, I factor_kind, I unsymmetric_factor,            \
    /* 30 */ I symmetry_kind, I transposition_code, I block_size, I* backward_status,             \
    /* 34 */ int64_t group_comm

#define ZUL_KSV_BLOCK_BACKWARD_PARAMETERS                                                         \
    /*  1 */ I nrhs, I chunk_columns, I chunk_first_column, I chunk_index,                        \
    /*  5 */ const I* process_level_panel_ranges, I /*leaf_count*/, I solve_levels, I level,          \
    /*  9 */ I /*group_first_panel*/, I group_last_panel, ZUL_KSV_BACKWARD_FACTOR,                    \
    /* 22 */ T* panel_work_block, int64_t* shared_panel_marks, I group_first_process, T* rhs, I,  \
    /* 27 */ I /*max_panel_span*/, I /*chunk_count*/, I factor_kind, I unsymmetric_factor,                \
    /* 31 */ I symmetry_kind, I transposition_code, I block_size, I* backward_status,             \
    /* 35 */ int64_t group_comm

/// The one-column solve, called by every process of the communicator of `comm_handle` with the
/// share of the factor that it holds and, on rank 0, the right-hand side. Gives `error_word`.
#define ZUL_KSV_SOLVE_DRIVER_PARAMETERS                                                           \
    /*  1 */ const int64_t* local_index_offsets, const I* n, const I*, const I* nrhs, const I*,   \
    /*  6 */ const I* nsuper, const I* supernode_first_column,                                    \
    /*  8 */ const int64_t* supernode_row_pointer, const I* supernode_row_indices,                \
    /* 10 */ const int64_t* factor_column_pointer, T* factor_l_values,                            \
    /* 12 */ const int64_t* factor_u_column_pointer, T* factor_u_values,                          \
    /* 14 */ const I* supernode_pivots, const I* supernode_column_pivots, T* rhs,                 \
    /* 17 */ const I* pivoting_mode, I* forward_panel_marks, const I* leaf_count,                 \
    /* 20 */ const I* tree_node_panel_ranges, const I* process_level_panel_ranges,                \
    /* 22 */ const I* tree_node_process_ranges, const I* unsymmetric_factor,                      \
    /* 24 */ const I* factor_kind, const I* symmetry_kind, const I* solve_step,                   \
    /* 27 */ const I* transposition_code, const I* block_size, I* error_word, int32_t comm_handle

/// The block solve: ZUL_KSV_SOLVE_DRIVER_PARAMETERS without the forward marks.
#define ZUL_KSV_BLOCK_SOLVE_DRIVER_PARAMETERS                                                     \
    /*  1 */ const int64_t* local_index_offsets, const I* n, const I*, const I* nrhs, const I*,   \
    /*  6 */ const I* nsuper, const I* supernode_first_column,                                    \
    /*  8 */ const int64_t* supernode_row_pointer, const I* supernode_row_indices,                \
    /* 10 */ const int64_t* factor_column_pointer, T* factor_l_values,                            \
    /* 12 */ const int64_t* factor_u_column_pointer, T* factor_u_values,                          \
    /* 14 */ const I* supernode_pivots, const I* supernode_column_pivots, T* rhs,                 \
    /* 17 */ const I* pivoting_mode, const I* leaf_count, const I* tree_node_panel_ranges,        \
    /* 20 */ const I* process_level_panel_ranges, const I* tree_node_process_ranges,              \
    /* 22 */ const I* unsymmetric_factor, const I* factor_kind, const I* symmetry_kind,           \
    /* 25 */ const I* solve_step, const I* transposition_code, const I* block_size,               \
    /* 28 */ I* error_word, int32_t comm_handle

#define ZUL_KSV_VARIABLE_BLOCK_ARRAYS                                                             \
    const int64_t* vbsr_value_pointer, const int64_t* vbsr_row_offset,                            \
    const int64_t* vbsr_block_first_row

// clang-format on

/// Declares name_{real,cmplx} and name_vbsr_{real,cmplx}, the second with the three arrays of
/// variable blocks at the end, called as name<T, I> and name_vbsr<T, I>.
#define ZUL_KSV_BY_STORAGE_RESULT(Result, name, vbsr_name, ...)            \
    ZUL_KSV_BY_VALUE(name, name##_real, name##_cmplx, Result(__VA_ARGS__)) \
    ZUL_KSV_BY_VALUE(vbsr_name, vbsr_name##_real, vbsr_name##_cmplx,       \
                     Result(__VA_ARGS__, ZUL_KSV_VARIABLE_BLOCK_ARRAYS))

namespace zul::solver::ksv {

// zul_ksv_[lp64_][sp_]<name>_{real,cmplx}, in all four builds.
ZUL_KSV_BY_STORAGE_RESULT(void, fwd_omp, fwd_omp_vbsr, ZUL_KSV_GROUP_FORWARD_PARAMETERS)
ZUL_KSV_BY_STORAGE_RESULT(void, fwd_omp_nrhs, fwd_omp_nrhs_vbsr, ZUL_KSV_BLOCK_FORWARD_PARAMETERS)
ZUL_KSV_BY_STORAGE_RESULT(void, fwd_omp_list, fwd_omp_list_vbsr, ZUL_KSV_LIST_FORWARD_PARAMETERS)
ZUL_KSV_BY_VALUE(reduce_rhs, reduce_rhs_real, reduce_rhs_cmplx, void(ZUL_KSV_REDUCE_PARAMETERS))
ZUL_KSV_BY_VALUE(reduce_rhs_vbsr, reduce_rhs_vbsr_real, reduce_rhs_vbsr_cmplx,
                 void(ZUL_KSV_REDUCE_PARAMETERS, const int64_t* vbsr_block_first_row))
ZUL_KSV_BY_STORAGE_RESULT(void, bwd_omp_list, bwd_omp_vbsr_list, ZUL_KSV_LIST_BACKWARD_PARAMETERS)
ZUL_KSV_BY_STORAGE_RESULT(void, bwd_omp, bwd_omp_vbsr, ZUL_KSV_GROUP_BACKWARD_PARAMETERS)
ZUL_KSV_BY_STORAGE_RESULT(void, bwd_omp_nrhs, bwd_omp_nrhs_vbsr, ZUL_KSV_BLOCK_BACKWARD_PARAMETERS)

// zul_ksv_[lp64_][sp_]slv_omp[_nrhs][_vbsr]_{real,cmplx}: the one-column and the block solves.
ZUL_KSV_BY_STORAGE_RESULT(I, slv_omp, slv_omp_vbsr, ZUL_KSV_SOLVE_DRIVER_PARAMETERS)
ZUL_KSV_BY_STORAGE_RESULT(I, slv_omp_nrhs, slv_omp_nrhs_vbsr, ZUL_KSV_BLOCK_SOLVE_DRIVER_PARAMETERS)

}  // namespace zul::solver::ksv
