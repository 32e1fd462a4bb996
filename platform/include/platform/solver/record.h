// The state of one solver handle. The core makes it, fills it between the library's routines and
// frees it; only the thread that called the entry touches it.
//
// Graphs and permutations are zero-based. The factor's structure, the value map and the update
// lists are one-based (see panel.h). "Column" means a block column throughout.
#pragma once

#include "platform/solver/codes.h"
#include "platform/solver/counted.h"
#include "platform/solver/panel.h"
#include "platform/solver/panel_store.h"
#include "platform/solver/temporary_file.h"

namespace zul::solver {

/// What belongs to one factor number.
template <Index I>
struct StoredFactor {
    I matrix_number = 0;
    /// Whether the last factorization succeeded, and the options with which it ran.
    bool good = false;
    I kernel_option = bunch_kaufman_pivots;
    I schur_mode = schur_none;

    ValueArray factor_l_values;  ///< Both absent out of core.
    ValueArray factor_u_values;
    Counted<I> supernode_pivots;     ///< By scalar column: row interchanges.
    Counted<I> supernode_pivot_aux;  ///< By scalar column: the column interchanges of LU.
    bool supernode_pivot_aux_identity = false;  ///< Road 3's LU with row interchanges only.
    TemporaryFile files[2];  ///< Out of core, by ooc_factor_part: the same two arrays.
    /// Road 3's LDL: D stays in memory, two values a column for Bunch-Kaufman (the diagonal and
    /// the entry below it), one for diagonal pivots; the solve's diagonal step reads no panel.
    ValueArray factor_d_values;
    /// Road 1: the matrix's values lie behind the L values, as the last factorization saw them.
    bool has_saved_values = false;
    /// Road 1: by supernode, three Statistic counts, so that a partial refactorization can tell
    /// those of the whole factor.
    Counted<I> supernode_statistics;

    Owned<StoredFactor> next;
};

/// The buffers of a factor that is made chunk by chunk. Each holds at least the largest panel.
struct OocChunkState {
    int64_t panel_element_limit = 0;
    /// By supernode: where its panel begins in `l_panel_buffer`, or -1 when it is on file.
    Counted<int64_t> supernode_residency;
    ValueArray l_panel_buffer;
    ValueArray u_panel_buffer;
    /// Earlier panels, while they update a chunk.
    ValueArray l_source_buffer;
    ValueArray u_source_buffer;
};

/// Rows `first` to `last`, from 0, of a matrix in sorted CSR whose base is row_pointer[0]. Of a
/// symmetric one, the upper triangle.
template <Index I>
struct ScalarRows {
    I first = 0;
    I last = -1;
    Counted<I> row_pointer;
    Counted<I> columns;
    ValueArray values;
};

template <Index I>
struct ksv_internal_record : MemoryLedger {
    // ---- The problem and the call ----

    int32_t distribution_word = -1;
    int32_t process_rank = 0;
    int32_t process_count = 1;
    I thread_count = 1;  ///< At the analysis.
    I message_level = 0;
    I matrix_type = 0;
    I unsymmetric_structure = 0;
    I max_factors = 1;
    I input_order = 0;         ///< The caller's n.
    I block_size = 1;          ///< Above 1 for fixed-block storage only.
    int64_t scalar_order = 0;  ///< The length of a right-hand side.
    I graph_order = 0;         ///< The columns of the structure.
    /// A copy of the caller's array, renewed by every call.
    I parameters[parameter_count] = {};

    // ---- The matrix ----

    /// The pattern that is factored: rows sorted, with a diagonal, and matched (row_permutation).
    Counted<I> input_row_pointer;
    Counted<I> input_column_index;
    /// By entry: the caller's entry, or -1 for an added diagonal. Absent if the two are the same.
    Counted<I> input_source;
    /// Parallel to the pattern, during a factorization: the caller's array or `arranged_values`.
    const void* input_values = nullptr;
    ValueArray arranged_values;
    /// With a matching: row i of the pattern is the caller's row row_permutation[i].
    Counted<I> row_permutation;
    /// With scaling, reals by the caller's index: n column factors, then n row factors. For a
    /// symmetric type the two halves are equal.
    ValueArray scaling_factors;
    /// With the matching of a symmetric indefinite type, by the caller's row: the row paired with
    /// it, which the ordering keeps beside it in one supernode, or -1.
    Counted<I> matched_mate;

    // ---- Graphs; released after the analysis ----

    I local_row_count = 0;
    I first_local_row = 0;
    I last_local_row = -1;
    Counted<I> process_row_ranges;
    Counted<I> process_row_offsets;
    Counted<I> process_work;
    I transposed_index_capacity = 0;
    Counted<I> transposed_pointer;
    Counted<I> transposed_index;
    I offdiagonal_count = 0;
    Counted<I> adjacency_pointer;
    Counted<I> adjacency_pointer_copy;
    Counted<I> adjacency_index;
    Counted<I> full_pattern_pointer;
    Counted<I> full_row_order;
    Counted<I> full_column_index;
    Counted<I> row_marker;  ///< By the caller's row: 1 in the trailing block.
    /// The graph of single rows, once the graph of variable blocks has replaced it.
    I point_order = 0;
    I point_local_row_count = 0;
    I point_first_local_row = 0;
    I point_last_local_row = -1;
    Counted<I> point_process_row_offsets;
    Counted<I> point_full_pattern_pointer;
    Counted<I> point_adjacency_pointer;

    // ---- Variable blocks of the matrix, in the caller's order ----

    I vbsr_switch = 0;
    Counted<I> row_block;
    Counted<I> block_first_row;
    Counted<I> block_pattern_pointer;
    Counted<I> block_pattern_index;
    Counted<I> symmetric_block_pointer;
    Counted<I> symmetric_block_index;
    int64_t block_value_count = 0;
    ValueArray block_values;

    // ---- The order ----

    Counted<I> permutation;  ///< By column of the factor: the column of the matrix.
    Counted<I> inverse_permutation;
    Counted<I> column_input_index;  ///< The permutation from 1.
    /// The same two in scalars, for both block storages; see scalar_permutation().
    Counted<I> vbsr_permutation;
    Counted<I> vbsr_inverse_permutation;
    /// Variable blocks, by column of the factor: its first scalar column in the matrix, from 1.
    Counted<I> vbsr_first_input_column;
    Counted<I> etree_parent;   ///< -1 at a root.
    Counted<I> column_counts;  ///< Before supernodes add their zeros.

    // ---- The factor's structure ----

    I supernode_count = 0;
    Counted<I> supernode_first_column;
    Counted<I> column_supernode;
    Counted<I> supernode_parent;  ///< 0 at a root, else above the child.
    Counted<int64_t> supernode_row_pointer;
    Counted<I> supernode_row_indices;
    Counted<int64_t> factor_column_pointer;
    Counted<int64_t> factor_u_column_pointer;  ///< With variable blocks it counts scalars.
    Counted<int64_t> vbsr_value_pointer;
    Counted<int64_t> vbsr_row_offset;
    Counted<int64_t> vbsr_block_first_column;
    /// In scalars, over all supernodes.
    int64_t largest_panel = 0;
    int64_t largest_height = 0;
    /// The sum of block rows times scalar columns, against which progress is measured.
    int64_t total_factor_work = 0;

    Counted<I> supernode_update_count;
    Counted<int64_t> update_list_pointer;  ///< From 0. Each list follows the processing order.
    Counted<I> update_list_supernode;
    Counted<I> update_list_row_count;
    Counted<I> supernode_processing_order;

    Counted<I> value_map_column_pointer;
    Counted<int64_t> value_map_position;
    Counted<I> value_map_u_column_pointer;
    Counted<int64_t> value_map_u_position;
    Counted<I> value_map_source;
    Counted<I> value_map_scaling_index;  ///< These two only with scaling.
    Counted<I> matrix_column_indices;

    // ---- The static tree: P leaves, L levels ----

    I supernode_range_count = 1;  ///< P
    I tree_level_count = 1;       ///< L
    /// Above 0, the leaves that the static tree takes whatever the order: one for each process of
    /// a distributed factorization.
    I static_tree_leaves = 0;
    /// One-based pairs: P leaves, the whole top, the inner nodes in pre-order; and from
    /// tree_level_table_start, pair p L + k is the node at level k over leaf p.
    Counted<I> tree_distribution;
    /// Zero-based copies of its two tables; the second has L pairs for each of `thread_count`.
    Counted<I> supernode_ranges;
    Counted<I> tree_part_ranges;

    // ---- The trailing block ----

    bool has_trailing_block = false;  ///< Whether the analysis read flags; k may still be 0.
    I schur_order = 0;                ///< k, also for a partial solve.
    I schur_stage = 0;
    I schur_sparse_switch = 0;
    /// The caller's arrays.
    void* schur_block = nullptr;
    I* schur_row_pointer = nullptr;
    I* schur_column_index = nullptr;
    void* schur_values = nullptr;

    // ---- Factors and work ----

    I matrix_number = 0;  ///< From 0.
    Owned<StoredFactor<I>> stored_factors;
    double pivot_threshold = 0;
    ValueArray inverse_values;
    Counted<int64_t> inverse_block_offsets;
    OocChunkState ooc_chunk_state;

    I work_size = 0;  ///< The bs x bs blocks in one worker's work array.
    /// The scratch of the drivers that run on the calling thread; present while they run.
    int64_t value_work_length = 0;
    ValueArray value_work_array;
    Counted<int64_t> supernode_index_map;
    Counted<int64_t> relative_row_indices;
    Counted<I> work_array_0;  ///< In a factorization: `supernode_completion_counter`.
    Counted<I> work_array_1;
    Counted<I> work_array_2;  ///< With variable blocks: where each block row's values begin.
    Counted<I> work_array_3;

    // ---- The solve in progress ----

    I phase = 0;
    I solve_step = step_all;
    I nrhs = 0;
    /// Each has nrhs columns of scalar_order values. The last lies in `solve_work`.
    void* rhs = nullptr;
    void* solution = nullptr;
    void* permuted_rhs = nullptr;
    ValueArray solve_work;   ///< Kept from one solve to the next, as is the next.
    ValueArray driver_work;  ///< The `work` of ksv_data_record.
    /// For the refinement: the matrix of this call, in the caller's order.
    ScalarRows<I> residual_matrix;
    I work_doubling_switch = 0;
    int preconditioner_error = ksv_success;  ///< Of the last solve inside the CGS iteration.

    // ---- Road 3: the factor in the panel store ----

    Owned<PanelStore> panel_store;
    char ooc_folder[4096] = {};  ///< TMPDIR at the analysis.
    /// By supernode, from 1: where its target list and its update queue begin, and the queue's
    /// next free place. The queues hold the first column and the row count of each source.
    Counted<int64_t> target_list_pointer;
    Counted<int64_t> update_list_start;
    Counted<int64_t> update_list_fill;
    Counted<I> update_source_column;
    Counted<I> update_source_rows;
    int64_t largest_entry_count = 0;    ///< Of a supernode's input entries.
    int64_t largest_target_count = 0;   ///< Of a supernode's targets.
    int64_t largest_u_entry_count = 0;  ///< Of a supernode's input entries in U.
    /// The windowed schedule's tree of parts, of `ooc_tree_levels` levels: the leaves first, then
    /// the inner parts in postorder, and the supernodes in the order of their parts. No levels
    /// when the single-panel schedule runs.
    I ooc_tree_levels = 0;
    I ooc_group_count = 0;
    Counted<I> ooc_part_ranges;     ///< One-based (first, last) by part; empty ones reversed.
    Counted<I> ooc_group_bounds;    ///< The first level of each group, and one past the top.
    Counted<I> ooc_branch_nodes;    ///< By level and leaf: the part over the leaf.
    Counted<I> ooc_final_marks;     ///< By level and leaf: 1 where the leaf's branch finishes it.
    Counted<I> ooc_first_leaf;      ///< By part: its first leaf, 0 for a leaf.
    Counted<I> ooc_subtree_height;  ///< By part: its levels.
    int64_t ooc_window_elements[4] = {};  ///< By stream 1 to 3, in the windowed schedule.
    int64_t ooc_window_bytes = 0;         ///< Of the last factorization or solve.
    int64_t ooc_limit_bytes = 0;          ///< Entry 61 at the analysis.
    /// After a fused factorization: b in the factor's order, with the forward step done.
    bool ooc_forward_ready = false;
    ValueArray ooc_forward_rhs;
    ooc_solver_record ooc_record;

    // ---- Derived ----

    bool single_precision() const { return parameters[entry_single_precision] == 1; }
    bool out_of_core() const { return parameters[entry_out_of_core] != 0; }
    I index_base() const { return parameters[entry_zero_based] == 1 ? 0 : 1; }
    I pivoting_option() const {
        return is_definite(matrix_type) ? pivoting_none : pivoting_in_block;
    }
    int64_t value_bytes() const {
        return (single_precision() ? 4 : 8) * (is_complex(matrix_type) ? 2 : 1);
    }

    /// Calls visit(T{}) with the value type of the problem.
    auto with_value_type(auto&& visit) const {
        return solver::with_value_type(matrix_type, single_precision(), visit);
    }

    [[nodiscard]] bool allocate_values(ValueArray& array, int64_t count) {
        return count <= INT64_MAX / value_bytes() && allocate(array, count * value_bytes());
    }

    /// By scalar column of the factor: the scalar column of the matrix; and its inverse.
    const I* scalar_permutation() const {
        return (vbsr_permutation ? vbsr_permutation : permutation).data();
    }
    const I* scalar_inverse_permutation() const {
        return (vbsr_permutation ? vbsr_inverse_permutation : inverse_permutation).data();
    }

    Structure<I> structure() const {
        return structure_of(block_size, unsymmetric_structure != 0, *this);
    }

    /// Past the last supernode when there is no trailing block.
    I first_trailing_supernode() const {
        return schur_order > 0 ? column_supernode[graph_order - schur_order] : supernode_count + 1;
    }

    /// The factor of `matrix_number`; null before its first factorization.
    StoredFactor<I>* factor() const {
        StoredFactor<I>* found = stored_factors.get();
        while (found && found->matrix_number != matrix_number) found = found->next.get();
        return found;
    }
};

template <Index I>
using Record = ksv_internal_record<I>;

/// For a scope, `supernode_ranges` and `tree_part_ranges` are one-based.
template <Index I>
class OneBasedRanges {
public:
    [[nodiscard]] explicit OneBasedRanges(Record<I>& record) : record_(record) { shift(1); }
    ~OneBasedRanges() { shift(-1); }
    OneBasedRanges(const OneBasedRanges&) = delete;

private:
    void shift(I by) {
        for (const Counted<I>* table : {&record_.supernode_ranges, &record_.tree_part_ranges}) {
            for (int64_t pair = 0; pair < table->size() / 2; ++pair) {
                const auto range = SupernodeRange<I>::at(table->data(), pair);
                if (range.empty()) continue;
                SupernodeRange<I>{range.first + by, range.last + by}.store(table->data(), pair);
            }
        }
    }

    Record<I>& record_;
};

}  // namespace zul::solver
