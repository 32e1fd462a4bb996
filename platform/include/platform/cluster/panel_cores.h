// The panel road's factorization as the core calls it: the driver, which every process of a
// communicator calls with the same long list of addresses, and the three panel cores that its
// level loop calls. Each exists for the four builds, real and complex values, and plain (fixed
// blocks of any size) or variable-block storage:
//
//   zul_ksv_[lp64_][sp_]blkl_cquarven[_vbsr]_{real,cmplx}                       the driver
//   zul_ksv_[lp64_][sp_]blklcore_{omp,update,right}_cquarven[_vbsr]_{real,cmplx}  the cores
//
// Arrays are one-based in their contents. What only rank 0 passes is marked "root"; the other
// processes keep their copies in `process_array_record` between calls (ProcessArraySlot).
#pragma once

#include "platform/solver/builds.h"
#include "support/spin_wait.h"

namespace zul::cluster {

/// The pointer slots of the record that each process other than rank 0 keeps between calls.
enum ProcessArraySlot : int {
    slot_tree_part_ranges = 0,
    slot_descendant_supernodes = 3,
    slot_supernode_update_count = 4,
    slot_column_supernode = 5,
    slot_ancestor_first_rows = 6,
    slot_descendant_row_offsets = 7,
    slot_ancestor_row_offsets = 8,
    slot_supernode_first_column = 9,
    slot_column_entry_pointer = 10,
    slot_factor_column_pointer = 11,
    slot_supernode_row_pointer = 12,
    slot_ancestor_list_pointer = 14,
    slot_descendant_list_pointer = 15,
    slot_update_work = 16,
    slot_matrix_values = 17,
    slot_level_panel_ranges = 18,
    slot_entry_value_index = 19,
    slot_entry_factor_position = 20,
    slot_local_factor_l_table = 21,
    slot_supernode_row_indices = 22,
    slot_process_summary_block = 23,
    slot_scaling_factors = 24,
    slot_entry_scaling_index = 25,
    slot_permutation = 26,
    slot_matrix_column_indices = 27,
    slot_supernode_pivots = 28,
    slot_tree_node_process_ranges = 29,
    slot_supernode_pivots_u = 30,
    slot_column_entry_pointer_u = 31,
    slot_entry_factor_position_u = 32,
    slot_local_factor_u_table = 33,
    slot_factor_u_column_pointer = 34,
    slot_matrix_row_pointer = 35,
    slot_variable_block_record = 55,
    process_array_slots = 64,
};

/// The words of the 100-word block that records a non-root process's local layout.
enum SummaryWord : int {
    summary_subtree_factor_size = 1,
    summary_own_row_count = 2,
    summary_factor_base_position = 4,
    summary_row_index_base = 5,
    summary_recorded_flag = 21,
    summary_subtree_factor_size_u = 22,
    summary_factor_base_position_u = 23,
    /// 1 once a call has filled every copy and slice; the structure vote counts only then.
    summary_complete = 99,
    summary_words = 100,
};

/// The slots of the variable-block record.
enum VariableBlockSlot : int {
    vbsr_slot_value_pointer = 0,
    vbsr_slot_block_first_row = 1,
    vbsr_slot_matrix_value_offsets = 2,
    vbsr_slot_row_scalar_offsets = 3,
    vbsr_slots = 5,
};

}  // namespace zul::cluster

// ---- The driver: 58 addresses, 63 with variable blocks ----

#define ZUL_PANEL_DRIVER_PARAMETERS                                                               \
    void **process_array_record, const I *matrix_row_pointer, const I *matrix_column_indices,     \
        const T *matrix_values, const void * /*reserved_5*/, const I *matrix_order,               \
        const I *supernode_count, const int64_t *factor_l_size, const void * /*reserved_9*/,      \
        const int64_t *supernode_row_pointer, const I *supernode_row_indices,                     \
        const int64_t *factor_column_pointer, T *factor_l_values, int64_t *row_position_map,      \
        int64_t *update_row_positions, const I *update_work_length, T *update_work,               \
        const I *supernode_update_count, const int64_t *descendant_list_pointer,                  \
        const I *column_supernode, const I *supernode_first_column, I *supernode_pivots,          \
        const I *column_entry_pointer, const int64_t *entry_factor_position,                      \
        const I *entry_value_index, const I *permutation, const void * /*reserved_27*/,           \
        const I *tree_part_ranges, const I *tree_part_count, const I *message_level,              \
        I *error_word, const int64_t *factor_u_size, const int64_t *factor_u_column_pointer,      \
        T *factor_u_values, const I *column_entry_pointer_u,                                      \
        const int64_t *entry_factor_position_u, I *supernode_pivots_u, I *factor_statistic_1,     \
        const real_t<T>*pivot_threshold, const real_t<T>*scaling_factors, const I *recorded_flag, \
        const I *scaling_switch, I *factor_statistic_2, I *factor_statistic_3,                    \
        const I *entry_scaling_index, const int64_t *descendant_list_length, I *panel_done_flags, \
        const int64_t *ancestor_list_pointer, const I *ancestor_first_rows,                       \
        const I *ancestor_row_offsets, const I *descendant_supernodes,                            \
        const I *descendant_row_offsets, const I *has_u_factor, const I *factorization_mode,      \
        const I *core_option, const I *matrix_number, const I *block_size,                        \
        const int32_t *comm_handle

/// Variable blocks: by block column its first L value; by row-list entry its first panel row
/// (from 0); by matrix entry where its block begins in `matrix_values` (from 0); by block its
/// first scalar row; and how many values `matrix_values` holds.
#define ZUL_PANEL_DRIVER_VBSR_PARAMETERS                                              \
    const int64_t *factor_value_pointer, const int64_t *supernode_row_scalar_offsets, \
        const int64_t *matrix_value_offsets, const int64_t *block_first_row,          \
        const int64_t *matrix_value_count

// ---- The cores: the integer and pointer arguments, then the pivot threshold ----

/// The team and counter arguments that every core begins with.
#define ZUL_PANEL_CORE_TEAM                                                                       \
    int64_t kernel_thread_index, zul::zul_barrier_t *entry_barrier,                               \
        zul::zul_barrier_t *kernel_barrier, I panel_follower_flag, int64_t *current_panel,        \
        I kernel_thread_count, I thread_index, I panel_counter_slot, int64_t *panel_counters,     \
        I block_column_count, const int64_t *supernode_row_pointer,                               \
        const I *supernode_row_indices, const int64_t *factor_column_pointer, T *factor_l_values, \
        const int64_t *factor_u_column_pointer, T *factor_u_values

#define ZUL_PANEL_CORE_LOCAL_PARAMETERS                                                            \
    ZUL_PANEL_CORE_TEAM, int64_t *row_position_map, int64_t *relative_row_indices,                 \
        I work_buffer_blocks, T *work_buffer, const I *supernode_update_count,                     \
        const int64_t *descendant_pointer, const I *supernode_first_column, I *error_word,         \
        const I *descendant_panels, const I *descendant_row_counts, const I *panel_distribution,   \
        I first_panel, I last_panel, int32_t process_count, I tree_level_count, I process_rank,    \
        I tree_level, I *secondary_pivots, I *panel_statistic_1, I *supernode_pivots,              \
        I kernel_option_a, I *panel_statistic_2, I *panel_statistic_3, I thread_count,             \
        I *panel_done_flags, I unsymmetric_flag, I kernel_option_b, I kernel_option_c,             \
        int64_t l_origin_local, int64_t panel_l_shift, int64_t row_origin_local,                   \
        int64_t panel_row_shift, int64_t row_origin_distributed, int64_t panel_l_origin,           \
        int64_t panel_row_origin, int64_t l_origin_distributed, int64_t u_origin_local,            \
        int64_t panel_u_shift, int64_t panel_u_origin, int64_t u_origin_distributed, I block_size, \
        I progress_print_flag, int64_t progress_total, int64_t *progress_done,                     \
        int32_t *progress_last_percent

#define ZUL_PANEL_CORE_UPDATE_PARAMETERS                                                          \
    ZUL_PANEL_CORE_TEAM, T *range_l_values, T *range_u_values, int64_t *row_position_map,         \
        int64_t *relative_row_indices, I work_buffer_blocks, T *work_buffer,                      \
        const I *supernode_update_count, const int64_t *descendant_pointer,                       \
        const I *supernode_first_column, I *error_word, const I *descendant_panels,               \
        const I *descendant_row_counts, const I *panel_distribution, I first_panel, I last_panel, \
        int32_t process_count, I tree_level_count, I tree_level, I *secondary_pivots,             \
        I *panel_statistic_1, I *supernode_pivots, I kernel_option_a, I *panel_statistic_2,       \
        I *panel_statistic_3, I thread_count, I unsymmetric_flag, I kernel_option_b,              \
        I kernel_option_c, int64_t l_origin_local, int64_t panel_l_shift,                         \
        int64_t row_origin_local, int64_t panel_row_shift, int64_t row_origin_distributed,        \
        int64_t panel_l_origin, int64_t panel_row_origin, int64_t l_origin_distributed,           \
        const int64_t *level_l_shifts, int64_t u_origin_local, int64_t panel_u_shift,             \
        int64_t panel_u_origin, int64_t u_origin_distributed, const int64_t *level_u_shifts,      \
        I block_size

#define ZUL_PANEL_CORE_RIGHT_PARAMETERS                                                           \
    ZUL_PANEL_CORE_TEAM, T *exchange_l_values, T *exchange_u_values, int64_t *row_position_map,   \
        int64_t *relative_row_indices, I work_buffer_blocks, T *work_buffer,                      \
        const I * /*supernode_update_count*/, const int64_t * /*descendant_pointer*/,             \
        const I *supernode_first_column, I *error_word, const I * /*descendant_panels*/,          \
        const I * /*descendant_row_counts*/, const I *panel_distribution, const I *column_panel,  \
        const int64_t *ancestor_pointer, const I *ancestor_columns, const I *ancestor_row_counts, \
        I first_panel, I last_panel, int32_t process_count, int32_t level_group_size,             \
        I tree_level_count, I tree_level, I *secondary_pivots, I *panel_statistic_1,              \
        I *supernode_pivots, I kernel_option_a, I *panel_statistic_2, I *panel_statistic_3,       \
        I thread_count, I *panel_done_flags, I unsymmetric_flag, I kernel_option_b,               \
        I kernel_option_c, int64_t /*l_origin_local*/, int64_t panel_l_shift,                     \
        int64_t row_origin_local, int64_t panel_row_shift, int64_t row_origin_distributed,        \
        int64_t panel_l_origin, int64_t panel_row_origin, int64_t /*l_origin_distributed*/,       \
        const int64_t * /*level_l_shifts*/, int64_t level_communicator,                           \
        int64_t /*u_origin_local*/, int64_t panel_u_shift, int64_t panel_u_origin,                \
        int64_t /*u_origin_distributed*/, const int64_t * /*level_u_shifts*/, I block_size,       \
        I progress_print_flag, int64_t progress_total, int32_t process_rank,                      \
        int64_t *progress_done, int32_t *progress_last_percent

/// What the variable-block cores append: by block column its first L value, by row-list entry
/// its first panel row, by block its first scalar row, and (local and update cores) by block
/// column its supernode.
#define ZUL_PANEL_CORE_VBSR                                            \
    const int64_t *vbsr_value_pointer, const int64_t *vbsr_row_offset, \
        const int64_t *vbsr_block_pointer

namespace zul::solver::ksv {

ZUL_KSV_BY_VALUE(blkl_cquarven, blkl_cquarven_real, blkl_cquarven_cmplx,
                 void(ZUL_PANEL_DRIVER_PARAMETERS))
ZUL_KSV_BY_VALUE(blkl_cquarven_vbsr, blkl_cquarven_vbsr_real, blkl_cquarven_vbsr_cmplx,
                 void(ZUL_PANEL_DRIVER_PARAMETERS, ZUL_PANEL_DRIVER_VBSR_PARAMETERS))

ZUL_KSV_BY_VALUE(blklcore_omp, blklcore_omp_cquarven_real, blklcore_omp_cquarven_cmplx,
                 void(ZUL_PANEL_CORE_LOCAL_PARAMETERS, real_t<T> panel_factor_scalar))
ZUL_KSV_BY_VALUE(blklcore_update, blklcore_update_cquarven_real, blklcore_update_cquarven_cmplx,
                 void(ZUL_PANEL_CORE_UPDATE_PARAMETERS, real_t<T> panel_factor_scalar))
ZUL_KSV_BY_VALUE(blklcore_right, blklcore_right_cquarven_real, blklcore_right_cquarven_cmplx,
                 void(ZUL_PANEL_CORE_RIGHT_PARAMETERS, real_t<T> panel_factor_scalar))

ZUL_KSV_BY_VALUE(blklcore_omp_vbsr, blklcore_omp_cquarven_vbsr_real,
                 blklcore_omp_cquarven_vbsr_cmplx,
                 void(ZUL_PANEL_CORE_LOCAL_PARAMETERS, real_t<T> panel_factor_scalar,
                      ZUL_PANEL_CORE_VBSR, const I* column_panel))
ZUL_KSV_BY_VALUE(blklcore_update_vbsr, blklcore_update_cquarven_vbsr_real,
                 blklcore_update_cquarven_vbsr_cmplx,
                 void(ZUL_PANEL_CORE_UPDATE_PARAMETERS, real_t<T> panel_factor_scalar,
                      ZUL_PANEL_CORE_VBSR, const I* column_panel))
ZUL_KSV_BY_VALUE(blklcore_right_vbsr, blklcore_right_cquarven_vbsr_real,
                 blklcore_right_cquarven_vbsr_cmplx,
                 void(ZUL_PANEL_CORE_RIGHT_PARAMETERS, real_t<T> panel_factor_scalar,
                      ZUL_PANEL_CORE_VBSR))

}  // namespace zul::solver::ksv
