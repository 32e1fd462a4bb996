// The factor out of core: the record that the core hands to the library's out-of-core drivers, the
// panel store's calls, and the core's kernels that those drivers use.
//
// Positions are counted as if the whole factor were in memory, from 1. The panel store keeps every
// supernode's data of each stream on file, and reads runs of panels into windows that the caller
// owns; a look-up turns a whole-factor position into a window position.
#pragma once

#include <complex>

#include "platform/solver/builds.h"

namespace zul::solver {

/// What the panel store keeps, by supernode.
enum ooc_panel_stream : int {
    stream_rows = 1,             ///< The row list: nrows values.
    stream_l_values = 2,         ///< The factored panel: nrows x ncols.
    stream_u_values = 3,         ///< U12 transposed: (nrows - ncols) x ncols.
    stream_positions = 4,        ///< Where each input entry of the columns lands; the sign mirrors.
    stream_u_positions = 5,      ///< The same for the U part.
    stream_value_indices = 6,    ///< Its index in the matrix values, from 1.
    stream_u_value_indices = 7,  ///< The same for the U part.
    stream_scale_indices = 8,    ///< Its row-scale index.
    stream_u_scale_indices = 9,  ///< The same for the U part.
    stream_target_rows = 10,     ///< For each panel that it updates, one of that panel's columns.
    stream_target_counts = 11,   ///< And the number of its own trailing rows from there on.
    stream_count = 12,
};

/// The store's status words. Each is a failure of the store, and below 16.
enum OocStatus : int {
    ooc_read_failed = 1,
    ooc_write_failed = 2,
    ooc_bad_request = 3,
};

/// Values of `ooc_mode`.
/// The windowed schedule's own failures, which end as the store's do.
enum OocWindowCode : int {
    ksv_window_rows_missing = -35,         ///< A panel's row list is not in the window.
    ksv_window_values_missing = -36,       ///< Its L values are not.
    ksv_window_source_rows_missing = -37,  ///< Its U values, or an updating panel's rows.
    ksv_window_source_values_missing = -38,
    ksv_window_empty_run = -44,  ///< The store placed no panel of a run.
    ksv_window_unplaced = -45,   ///< The store could not place the run it had planned.
};

enum OocMode : int64_t { ooc_windowed = 0, ooc_single_panel = 2, ooc_windowed_too = 3 };

class PanelStore;

/// The panel store's part of the record. The drivers read its first four words and pass its
/// address to every store call.
struct ooc_panel_state {
    int64_t rhs_scratch_rows = 0;      ///< Rows of the fused forward step's scratch, a column.
    int64_t u_entry_index_offset = 0;  ///< Where the U-part entries begin in the entry buffers.
    int64_t ooc_mode = ooc_single_panel;
    int64_t level_group_count = 0;
    PanelStore* store = nullptr;
};

/// Items that the drivers fetch from the core with get_from_c_structure.
enum OocItem : int {
    item_level_group_bounds = 50,
    item_branch_node_table = 51,
    item_branch_final_marks = 52,
    item_subtree_first_leaf = 53,
    item_subtree_height = 54,
    item_column_pivot_values = 58,
};

struct OocCoreItems {
    void* column_pivot_values = nullptr;  ///< By column: one value, or two for Bunch-Kaufman.
    /// The windowed schedule's tables of the tree of parts, items 50 to 54.
    const void* tree_tables[5] = {};
    /// LU, whose argument list has no place for them: the small-pivot threshold, and where the
    /// count of perturbed pivots goes.
    double pivot_threshold = 0;
    int64_t* perturbed = nullptr;
};

/// The record of one out-of-core call. The core clears `error_word` before each call.
struct ooc_solver_record {
    int64_t source_panel_offset = 0;  ///< Single-panel schedule: where the updating block begins.
    int64_t source_index_offset = 0;
    int64_t error_word = 0;  ///< -11 after a failure of the store.
    int64_t tree_levels = 0;
    int64_t phase = 0;
    int64_t fused_forward_off = 0;
    solver::ooc_panel_state panel_state;
    OocCoreItems* core_structure = nullptr;
};

}  // namespace zul::solver

// clang-format off

/// The Cholesky factorization's arguments. Stream buffers receive one panel's data.
#define ZUL_KSV_OOC_LLT_PARAMETERS(T)                                                                \
    /*  1 */ const void*, const void*, const T* matrix_values, const I* supernode_count,           \
    /*  5 */ const I* kernel_argument, const I* n, const int64_t* factor_entry_total, const void*, \
    /*  9 */ const int64_t* supernode_row_pointer, I* row_index_buffer,                            \
    /* 11 */ const int64_t* factor_column_pointer, T* panel_buffer, const I* transposition_code,                  \
    /* 14 */ int64_t* relative_index_work, int64_t* update_index_work,                             \
    /* 16 */ const I* update_work_length, T* update_work, const I* supernode_update_count,         \
    /* 19 */ int64_t* update_list_fill, const I* column_supernode,                                 \
    /* 21 */ const I* supernode_first_column, const I* kernel_argument_2,                          \
    /* 23 */ const I* entry_column_pointer, int64_t* entry_position_buffer,                        \
    /* 25 */ I* entry_value_index_buffer, const I* reported_column, const void*,                   \
    /* 28 */ const I* tree_part_ranges, const void*, const I* message_level, I* error,            \
    /* 32 */ const void*, T* input_diagonal, T* factor_diagonal, const I* diagonal_output_switch,  \
    /* 36 */ const I* matrix_type, const void*, const int64_t* update_list_start, const void*,     \
    /* 40 */ const void*, const int64_t* target_list_pointer, I* target_column_buffer,             \
    /* 43 */ I* target_rows_buffer, I* update_source_column, I* update_source_rows,                \
    /* 46 */ solver::ooc_solver_record* record, const void*, const I* rhs_count, T* rhs,           \
    /* 50 */ const I* value_size

/// The update of panel j by the trailing rows of panel k, both in the windows.
#define ZUL_KSV_KMODJ_PARAMETERS(T)                                                                  \
    /*  1 */ const I* j_rows, const I* /*j_columns*/, const I* j_first, const I* j_last,               \
    /*  5 */ const int64_t* /*j_start*/, const int64_t* j_value_position,                              \
    /*  7 */ const int64_t* /*j_index_position*/, const I* k_rows, const I* k_columns,                 \
    /* 10 */ const int64_t* k_value_position, const int64_t* k_index_position,                     \
    /* 12 */ const int64_t* k_leading_dimension, I*, const I*, const I* /*k_first*/, const I* /*thread*/,  \
    /* 17 */ const I*, const I* /*n*/, T* value_window, const I* index_window,                         \
    /* 21 */ const int64_t* /*factor_column_pointer*/, const int64_t* relative_index_work,             \
    /* 23 */ int64_t* update_index_work, const I* update_work_length, T* update_work, I*,         \
    /* 27 */ I* error

/// The Cholesky solve: B becomes (L L^T)^-1 B, or one of its two halves.
#define ZUL_KSV_OOC_CHOLESKY_SOLVE_PARAMETERS(T)                                                     \
    /*  1 */ const I* rhs_leading_dimension, const I* rhs_count, const I* work_leading_dimension,  \
    /*  4 */ const void*, const I* supernode_count, const void*, const I* supernode_first_column,  \
    /*  8 */ const int64_t* supernode_row_pointer, I* row_index_window,                            \
    /* 10 */ const int64_t* factor_column_pointer, T* lower_factor_window,                      \
    /* 12 */ const I* transposition_code,           \
    /* 13 */ const void*, T* rhs_block, T* work_block, const void*, const void*,                   \
    /* 18 */ const int64_t* solve_step, solver::ooc_solver_record* record

/// The LDL^T factorization's arguments: those of LL^T with the pivots at 22, the block kernels'
/// switches and counters at 37 to 44, and the queue start table and all after it 7 places later.
#define ZUL_KSV_OOC_LDL_PARAMETERS(T)                                                              \
    /*  1 */ const void*, const I* column_scale_index, const T* matrix_values,                    \
    /*  4 */ const I* supernode_count, const I* kernel_argument, const I* n,                      \
    /*  7 */ const int64_t* factor_entry_total, const void*, const int64_t* supernode_row_pointer, \
    /* 10 */ I* row_index_buffer, const int64_t* factor_column_pointer, T* panel_buffer,          \
    /* 13 */ const I* transposition_code, int64_t* relative_index_work,                           \
    /* 15 */ int64_t* update_index_work, const I* update_work_length, T* update_work,             \
    /* 18 */ const I* supernode_update_count, int64_t* update_list_fill,                          \
    /* 20 */ const I* column_supernode, const I* supernode_first_column, I* supernode_pivots,     \
    /* 23 */ const I* entry_column_pointer, int64_t* entry_position_buffer,                       \
    /* 25 */ I* entry_value_index_buffer, const I* column_scale_by_column, const void*,           \
    /* 28 */ const I* tree_part_ranges, const void*, const I* message_level, I* error,            \
    /* 32 */ const void*, T* input_diagonal, T* factor_diagonal, const I* diagonal_output_switch,  \
    /* 36 */ const I* matrix_type, I* first_count, const real_t<T>* pivot_threshold,              \
    /* 39 */ const real_t<T>* scaling_factors, const I* pivoting_switch, const I* scaling_switch,         \
    /* 42 */ I* third_count, I* second_count, I* row_scale_index_buffer,                          \
    /* 45 */ const int64_t* update_list_start, const void*, const void*,                          \
    /* 48 */ const int64_t* target_list_pointer, I* target_column_buffer, I* target_rows_buffer,  \
    /* 51 */ I* update_source_column, I* update_source_rows, solver::ooc_solver_record* record,   \
    /* 54 */ const void*, const I* rhs_count, T* rhs, const I* value_size

/// The LDL^T update: the KMODJ arguments with the pivots and D of panel k between them.
#define ZUL_KSV_KMODJDL_PARAMETERS(T)                                                              \
    /*  1 */ const I* j_rows, const I* /*j_columns*/, const I* j_first, const I* j_last,           \
    /*  5 */ const int64_t* /*j_start*/, const int64_t* j_value_position,                          \
    /*  7 */ const int64_t* /*j_index_position*/, const I* k_rows, const I* k_columns,             \
    /* 10 */ const int64_t* k_value_position, const int64_t* k_index_position,                     \
    /* 12 */ const int64_t* k_leading_dimension, const I* pivoting_switch,                         \
    /* 14 */ const I* supernode_pivots, const I* k_first, const T* column_pivot_values,           \
    /* 17 */ const I*, const I* /*thread*/, const I*, const I* /*n*/, T* value_window,              \
    /* 22 */ const I* index_window, const int64_t* /*factor_column_pointer*/,                      \
    /* 24 */ const int64_t* relative_index_work, int64_t* update_index_work,                   \
    /* 26 */ const I* update_work_length, T* update_work, I*, I* error

/// The LDL^T solve: the Cholesky solve's arguments with the pivots at 13 and the pivoting mode at
/// 16 (0 Bunch-Kaufman), and the step and the record one place later. Complex factors take the
/// kernels' transposition code at 12.
#define ZUL_KSV_OOC_LDL_SOLVE_PARAMETERS(T)                                                        \
    /*  1 */ const I* rhs_leading_dimension, const I* rhs_count, const I* work_leading_dimension,  \
    /*  4 */ const void*, const I* supernode_count, const void*, const I* supernode_first_column,  \
    /*  8 */ const int64_t* supernode_row_pointer, I* row_index_window,                            \
    /* 10 */ const int64_t* factor_column_pointer, T* lower_factor_window,                        \
    /* 12 */ const I* transposition_code, const I* supernode_pivots, T* rhs_block, T* work_block, const I* pivoting_mode,       \
    /* 17 */ const void*, const void*, const int64_t* solve_step,                                  \
    /* 20 */ solver::ooc_solver_record* record

/// The LU factorization's arguments: U12^T panels in their own window, and the U-part assembly.
#define ZUL_KSV_OOC_LU_PARAMETERS(T)                                                               \
    /*  1 */ const void*, const void*, const T* matrix_values, const I* supernode_count,           \
    /*  5 */ const I* kernel_argument, const I* n, const int64_t* factor_entry_total, const void*, \
    /*  9 */ const int64_t* supernode_row_pointer, I* row_index_buffer,                            \
    /* 11 */ const int64_t* factor_column_pointer, T* panel_buffer, const I* transposition_code,   \
    /* 14 */ int64_t* relative_index_work, int64_t* update_index_work,                             \
    /* 16 */ const I* update_work_length, T* update_work, const I* supernode_update_count,         \
    /* 19 */ int64_t* update_list_fill, const I* column_supernode,                                 \
    /* 21 */ const I* supernode_first_column, I* supernode_pivots,                                 \
    /* 23 */ const I* entry_column_pointer, int64_t* entry_position_buffer,                        \
    /* 25 */ I* entry_value_index_buffer, const void*, const void*, const I* tree_part_ranges,     \
    /* 29 */ const void*, const I* message_level, I* error, const void*, const void*,             \
    /* 34 */ T* factor_diagonal, const I* diagonal_output_switch, const I* matrix_type,           \
    /* 37 */ const void*, const int64_t* factor_u_column_pointer, T* u_panel_buffer,              \
    /* 40 */ const I* u_entry_column_pointer, int64_t* u_entry_position_buffer, const void*,      \
    /* 43 */ const int64_t* update_list_start, const void*, const void*,                          \
    /* 46 */ const int64_t* target_list_pointer, I* target_column_buffer, I* target_rows_buffer,  \
    /* 49 */ I* update_source_column, I* update_source_rows, solver::ooc_solver_record* record,   \
    /* 52 */ I* supernode_pivot_aux, const I* rhs_count, T* rhs, const I* value_size

/// The LU factorization with complete pivoting: those of LU to 41 with the scaled assembly's
/// tables at 2 and 26, then the column interchanges, the pivot counter and the scaling at 42 to
/// 47, and the rest five places later.
#define ZUL_KSV_OOC_LU_UNSYM_PARAMETERS(T)                                                         \
    /*  1 */ const void*, const I* matrix_column_indices, const T* matrix_values,                 \
    /*  4 */ const I* supernode_count, const I* kernel_argument, const I* n,                      \
    /*  7 */ const int64_t* factor_entry_total, const void*, const int64_t* supernode_row_pointer, \
    /* 10 */ I* row_index_buffer, const int64_t* factor_column_pointer, T* panel_buffer,          \
    /* 13 */ const I* transposition_code, int64_t* relative_index_work,                           \
    /* 15 */ int64_t* update_index_work, const I* update_work_length, T* update_work,             \
    /* 18 */ const I* supernode_update_count, int64_t* update_list_fill,                          \
    /* 20 */ const I* column_supernode, const I* supernode_first_column, I* supernode_pivots,     \
    /* 23 */ const I* entry_column_pointer, int64_t* entry_position_buffer,                       \
    /* 25 */ I* entry_value_index_buffer, const I* column_input_index, const void*,               \
    /* 28 */ const I* tree_part_ranges, const void*, const I* message_level, I* error,            \
    /* 32 */ const void*, T* input_diagonal, T* factor_diagonal, const I* diagonal_output_switch,  \
    /* 36 */ const I* matrix_type, const void*, const int64_t* factor_u_column_pointer,           \
    /* 39 */ T* u_panel_buffer, const I* u_entry_column_pointer,                                  \
    /* 41 */ int64_t* u_entry_position_buffer, I* supernode_pivot_aux, I* pivot_kernel_counter,   \
    /* 44 */ const real_t<T>* pivot_threshold, const real_t<T>* scaling_factors,                  \
    /* 46 */ const I* scaling_switch,                                                             \
    /* 47 */ I* entry_scale_index_buffer, const int64_t* update_list_start, const void*,          \
    /* 50 */ const void*, const int64_t* target_list_pointer, I* target_column_buffer,            \
    /* 53 */ I* target_rows_buffer, I* update_source_column, I* update_source_rows,                \
    /* 56 */ solver::ooc_solver_record* record, const void*, const I* rhs_count, T* rhs,          \
    /* 60 */ const I* value_size

/// The LU update: j's and k's places as for KMODJ, with those of their U blocks at 16 to 21.
#define ZUL_KSV_KMODJU_PARAMETERS(T)                                                               \
    /*  1 */ const I* j_rows, const I* /*j_columns*/, const I* j_first, const I* j_last,           \
    /*  5 */ const int64_t* /*j_start*/, const int64_t* j_value_position,                          \
    /*  7 */ const int64_t* /*j_index_position*/, const I* k_rows, const I* k_columns,             \
    /* 10 */ const int64_t* k_value_position, const int64_t* k_index_position,                     \
    /* 12 */ const int64_t* k_leading_dimension, I*, const I* /*supernode_pivots*/,               \
    /* 15 */ const I* /*k_first*/, const int64_t* /*j_u_start*/, const int64_t* j_u_position,      \
    /* 18 */ const int64_t* k_u_position, const int64_t* /*factor_u_column_pointer*/,              \
    /* 20 */ T* u_window, const int64_t* k_u_leading_dimension, const I* /*thread*/, const I*,     \
    /* 24 */ const I* /*n*/, T* value_window, const I* index_window,                              \
    /* 27 */ const int64_t* /*factor_column_pointer*/, const int64_t* relative_index_work,         \
    /* 29 */ int64_t* update_index_work, const I* update_work_length, T* update_work, I*,     \
    /* 33 */ I* error

/// The LU solve: the U window and its pointer table at 12 and 13, the transposition code at 14
/// and the row interchanges at 15.
#define ZUL_KSV_OOC_LU_SOLVE_HEAD(T)                                                               \
    /*  1 */ const I* rhs_leading_dimension, const I* rhs_count, const I* work_leading_dimension,  \
    /*  4 */ const void*, const I* supernode_count, const void*, const I* supernode_first_column,  \
    /*  8 */ const int64_t* supernode_row_pointer, I* row_index_window,                            \
    /* 10 */ const int64_t* factor_column_pointer, T* lower_factor_window,                        \
    /* 12 */ const int64_t* factor_u_column_pointer, T* upper_factor_window,                      \
    /* 14 */ const I* transposition_code, const I* supernode_pivots

#define ZUL_KSV_OOC_LU_SOLVE_PARAMETERS(T)                                                         \
    ZUL_KSV_OOC_LU_SOLVE_HEAD(T),                                                                  \
    /* 16 */ T* rhs_block, T* work_block, const void*, const void*, const int64_t* solve_step,    \
    /* 21 */ solver::ooc_solver_record* record

/// With complete pivoting, the column interchanges come at 16 and the rest one place later.
#define ZUL_KSV_OOC_LU_UNSYM_SOLVE_PARAMETERS(T)                                                   \
    ZUL_KSV_OOC_LU_SOLVE_HEAD(T), const I* supernode_column_pivots,                                \
    /* 17 */ T* rhs_block, T* work_block, const void*, const void*, const int64_t* solve_step,    \
    /* 22 */ solver::ooc_solver_record* record

// clang-format on

namespace zul::solver::ksv {

// ---- The panel store ----

/// Prepares a stream for a solve.
ZUL_KSV_BY_WIDTH(ooc_ini_struc, void(ooc_panel_state* state, const I* stream,
                                     const I* supernode_count, I* counter, I* status))

/// 0 when the supernode's panel must be read: then the run of `run_length` panels from it in the
/// direction "F" or "B" goes to `read_offset`. `position` is the panel's place in the window.
ZUL_KSV_BY_WIDTH(ooc_look_set_fb,
                 I(ooc_panel_state* state, const I* stream, const I* supernode,
                   const I* supernode_first_column, const int64_t* pointer,
                   const I* supernode_count, const char* direction, int64_t* read_offset,
                   int64_t* position, I* run_length, const I* order, I* status, int64_t))

/// Makes the panels of a branch of tree parts resident, the parts given from the bottom up. Those
/// of the parts that the last branch shared with this one keep their contents.
ZUL_KSV_BY_WIDTH(ooc_set_branch,
                 void(ooc_panel_state* state, const I* stream, const I* branch_length,
                      const I* parts, const I* tree_part_ranges, const I* supernode_first_column,
                      const int64_t* column_pointer, const I* flag, I* status))

/// Places the run of panels from `first` to at most `last` beside the branch; `count` -1 asks for
/// as many as fit and gives how many do. 0 when placed; `read_position` is where the run goes.
ZUL_KSV_BY_WIDTH(ooc_look_set_pnls,
                 I(ooc_panel_state* state, const I* stream, const I* first,
                   const I* supernode_first_column, const int64_t* pointer, const I* last,
                   const char* direction, int64_t* read_position, int64_t* second_position,
                   I* count, const I* order, I* status, int64_t))

/// Nonzero when the supernode lies in the branch or the run: `position` becomes its place in the
/// window, and `extent` the leading dimension there.
ZUL_KSV_BY_WIDTH(ooc_look_kpanel,
                 I(ooc_panel_state* state, const I* stream, const I* supernode, const int64_t* rows,
                   int64_t* position, int64_t* extent, const I* flag, I* status))

/// Reads the panels `first` to `last` to `destination`, one after the other.
ZUL_KSV_BY_WIDTH(quarven_read_npanels_ooc,
                 void(ooc_panel_state* state, const I* stream, const I* supernode_count,
                      const I* first, const I* last, const int64_t* pointer,
                      const I* supernode_first_column, void* destination, const I* order,
                      const I* flag, I* status))

/// Reads the last `rows` entries of `columns` columns of `height`, packed.
ZUL_KSV_BY_WIDTH(quarven_read_kpanel_ooc,
                 void(ooc_panel_state* state, const I* stream, const I* supernode,
                      const int64_t* rows, const int64_t* height, const int64_t* columns,
                      void* destination, const I* flag, I* status))

/// Writes the whole of a supernode's data of a value stream.
ZUL_KSV_BY_WIDTH(quarven_write_jpanel_ooc,
                 void(ooc_panel_state* state, const I* stream, const I* supernode,
                      const int64_t* count, const void* source, const I* flag, I* status))

// ---- Services and kernels of the core ----

ZUL_KSV_BY_WIDTH(pmalloc, void*(const int64_t* bytes))
ZUL_KSV_BY_WIDTH(pfree, void(void** block))
ZUL_KSV_BY_WIDTH(timer_quarven, void(double* clock))
/// Copies `count` 64-bit entries; one name for each build, though the entries are integers.
ZUL_KSV_BY_BUILD(pimovxy, void(const I* count, const int64_t* from, int64_t* to))
/// The address of an item's array.
ZUL_KSV_BY_BUILD(get_from_c_structure, void*(const I* code, OocCoreItems* const* cell))
/// Fills the relative-index map from a panel's rows: map(row) = its place in the panel, from 1.
ZUL_KSV_BY_WIDTH(ldindx_quarven, void(const I* rows, const I* row_list, int64_t* map))

ZUL_KSV_BY_BUILD(kmodj, void(ZUL_KSV_KMODJ_PARAMETERS(R)))
ZUL_KSV_BY_BUILD(ch_kmodj, void(ZUL_KSV_KMODJ_PARAMETERS(std::complex<R>)))
ZUL_KSV_BY_BUILD(kmodjdl, void(ZUL_KSV_KMODJDL_PARAMETERS(R)))
/// The same for a complex symmetric and for a Hermitian factor.
ZUL_KSV_BY_BUILD(c_kmodj, void(ZUL_KSV_KMODJDL_PARAMETERS(std::complex<R>)))
ZUL_KSV_BY_BUILD(ch_kmodjdl, void(ZUL_KSV_KMODJDL_PARAMETERS(std::complex<R>)))
ZUL_KSV_BY_BUILD(kmodju, void(ZUL_KSV_KMODJU_PARAMETERS(R)))
ZUL_KSV_BY_BUILD(c_kmodju, void(ZUL_KSV_KMODJU_PARAMETERS(std::complex<R>)))

// ---- The library's drivers ----

// A factorization gives the error word that it leaves in `error`; a solve reports through the
// record alone.
ZUL_KSV_BY_BUILD(blkl_ooc_omp_quarven, I(ZUL_KSV_OOC_LLT_PARAMETERS(R)))
ZUL_KSV_BY_BUILD(blkslvs_ooc_quarven, void(ZUL_KSV_OOC_CHOLESKY_SOLVE_PARAMETERS(R)))
/// A = L D L^T of a real symmetric matrix, D with 1 x 1 and 2 x 2 blocks.
ZUL_KSV_BY_BUILD(blkldl_ooc_omp_quarven, I(ZUL_KSV_OOC_LDL_PARAMETERS(R)))
ZUL_KSV_BY_BUILD(blkldlslvs_ooc_quarven, void(ZUL_KSV_OOC_LDL_SOLVE_PARAMETERS(R)))
/// A = L D L^T of a complex symmetric matrix, and L D L^H of a Hermitian one.
ZUL_KSV_BY_BUILD(c_blkl_ooc_omp_quarven, I(ZUL_KSV_OOC_LDL_PARAMETERS(std::complex<R>)))
ZUL_KSV_BY_BUILD(ch_blkldl_ooc_omp_quarven, I(ZUL_KSV_OOC_LDL_PARAMETERS(std::complex<R>)))
ZUL_KSV_BY_BUILD(c_blkslvs_ooc_quarven, void(ZUL_KSV_OOC_LDL_SOLVE_PARAMETERS(std::complex<R>)))
ZUL_KSV_BY_BUILD(ch_blkldlslvs_ooc_quarven, void(ZUL_KSV_OOC_LDL_SOLVE_PARAMETERS(std::complex<R>)))
/// P A11 = L11 U11 with row interchanges inside each diagonal block, real and complex; and with
/// complete pivoting, P A11 Q^T = L11 U11, in the _unsym forms.
ZUL_KSV_BY_BUILD(blklu_ooc_omp_quarven, I(ZUL_KSV_OOC_LU_PARAMETERS(R)))
ZUL_KSV_BY_BUILD(c_blklu_ooc_omp_quarven, I(ZUL_KSV_OOC_LU_PARAMETERS(std::complex<R>)))
ZUL_KSV_BY_BUILD(blklu_unsym_ooc_omp_quarven, I(ZUL_KSV_OOC_LU_UNSYM_PARAMETERS(R)))
ZUL_KSV_BY_BUILD(c_blklu_unsym_ooc_omp_quarven, I(ZUL_KSV_OOC_LU_UNSYM_PARAMETERS(std::complex<R>)))
ZUL_KSV_BY_BUILD(blkslv_ooc_quarven, void(ZUL_KSV_OOC_LU_SOLVE_PARAMETERS(R)))
ZUL_KSV_BY_BUILD(c_blkslv_ooc_quarven, void(ZUL_KSV_OOC_LU_SOLVE_PARAMETERS(std::complex<R>)))
ZUL_KSV_BY_BUILD(blkslv_unsym_ooc_quarven, void(ZUL_KSV_OOC_LU_UNSYM_SOLVE_PARAMETERS(R)))
ZUL_KSV_BY_BUILD(c_blkslv_unsym_ooc_quarven,
                 void(ZUL_KSV_OOC_LU_UNSYM_SOLVE_PARAMETERS(std::complex<R>)))
/// The same for a Hermitian matrix, A = L L^H. Transposition code 1 solves with A^T.
ZUL_KSV_BY_BUILD(ch_blkl_ooc_omp_quarven, I(ZUL_KSV_OOC_LLT_PARAMETERS(std::complex<R>)))
ZUL_KSV_BY_BUILD(ch_blkslvs_ooc_quarven,
                 void(ZUL_KSV_OOC_CHOLESKY_SOLVE_PARAMETERS(std::complex<R>)))

}  // namespace zul::solver::ksv
