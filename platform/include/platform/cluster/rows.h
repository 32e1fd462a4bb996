// The row road of the distributed solver: the factor that its own analysis laid out, dealt over a
// tree of process groups, and the kernels through which the library's drivers factor and solve.
//
// Level 0 of the tree is each process's own subtree. A level k > 0 is a node shared by a group of
// consecutive ranks, rank r of the group's communicator being the process g0 + r, g0 the owner of
// the node's first supernode. Each member holds a contiguous part of the node's supernodes, dealt
// by the work of their panels, the group's first member first. A process keeps its own panels one
// after another in supernode order: its L values, then its U values.
#pragma once

#include <optional>

#include "platform/cluster/out_of_core.h"
#include "platform/cluster/record.h"
#include "platform/solver/codes.h"
#include "platform/solver/panel.h"
#include "platform/solver/solve_form.h"

namespace zul::cluster {

/// The supernodes that a substitution step takes: all, or those outside or inside the trailing
/// block.
enum class SolveSubset { all, outside_block, inside_block };

template <Index I>
struct RowRoad {
    static constexpr int most_levels = 8;

    struct SupernodeRange {
        int64_t first, last;
        bool empty() const { return first > last; }
    };

    I matrix_type = 0;
    bool single = false;
    I supernode_count = 0;
    int level_count = 1;
    /// By supernode, from 1: its owner and the level of its node.
    Buffer<int32_t> owner, level;
    /// By process p and level k, at 2 (p level_count + k): the pair (first, last) from 1 of the
    /// supernodes p holds at k, the least and the greatest; first > last is empty. The subtrees
    /// of a nested dissection need not be contiguous: the pair stands for the supernodes in it
    /// that are p's at k.
    Buffer<I> part_ranges;
    /// By level: the least and the greatest supernode, from 1, of the node of this process's
    /// group, and the group's size.
    I node_first[most_levels] = {}, node_last[most_levels] = {};
    int group_size[most_levels] = {};
    std::optional<Communicator<I>> groups[most_levels];
    /// The first supernode, from 1, of the trailing block of a Schur complement, or N + 1.
    I schur_first = 1;
    /// The update counts in the width of the structure's readers.
    Buffer<I> update_count;

    /// By supernode, from 1: where its panels lie in its owner's share; by process, the sizes of
    /// the shares.
    Buffer<int64_t> l_place, u_place;
    Buffer<int64_t> l_shares, u_shares;
    /// The L and the U values of the largest part that a member holds at a shared level.
    int64_t largest_l_part = 0, largest_u_part = 0;
    I work_size = 0;  ///< Of the update kernel, in values.

    /// The share of the factor of one matrix number.
    struct Factor {
        I number = 0;
        Buffer<std::byte> values;
        Buffer<I> pivots, pivot_aux;  ///< By scalar column; the owners' entries.
        I kernel_option = 0;
        I schur_mode = 0;  ///< Entry 35 with a trailing block: 1 collected, 2 also factored.
        bool factored = false;
        /// Entry 59 at the factorization: the values lie in `files`, through the store.
        bool out_of_core = false;
        solver::TemporaryFile files[2];
        Owned<Factor> next;
    };
    Owned<Factor> factors;
    /// Out of core: this process's panel store, made at the first factorization that needs it,
    /// and the buffers of the call in progress.
    Owned<solver::PanelStore> store;
    OocBuffers<I> ooc;

    // ---- The call in progress, set by the entry ----
    Factor* current = nullptr;
    I* parameters = nullptr;
    double pivot_threshold = 0;
    Buffer<std::byte> l_contribution, u_contribution;
    /// The values of this process's input rows in the order of the record's own pattern, and the
    /// rows of the columns whose panels it needs, which the copy of the values gathers. Before a
    /// copy with symmetric storage `u_contribution` holds room for the completed own rows; the
    /// copy releases it.
    const void* local_values = nullptr;
    Buffer<std::byte> own_values;  ///< Where `local_values` points when the rows came from rank 0.
    Buffer<std::byte> gathered_values;
    /// Whether the map's sources index the gathered values rather than the whole value list.
    bool sources_rebased = false;
    /// The L (U) values of the own level-0 part, and the running sizes of the parts of the shared
    /// levels, from 0 (level_count + 1 entries): level k >= 1 starts at the base plus entry k - 1.
    int64_t level_l_base = 0, level_u_base = 0;
    Buffer<int64_t> level_l_offsets, level_u_offsets;
    Buffer<std::byte> work;         ///< The update kernel's work array.
    Buffer<int64_t> index_scratch;  ///< 2 n words.
    /// The substitution kernels' work arrays, provided by the solve that calls them.
    Buffer<std::byte> sweep_work, sweep_rows, sweep_sum;
    /// Set during a factorization that collects the trailing block, which is then updated by
    /// the others first; `schur_switch` is set while the block is factored after its collection.
    bool schur_collected = false;
    bool schur_switch = false;
    /// Rank 0's k x k Schur block, or null.
    void* schur_output = nullptr;
    /// The first failure of this process's kernels, and the supernode where it happened.
    I error = solver::ksv_success;
    int64_t failed_at = 0;
    int64_t factored_values = 0;  ///< Rank 0's, for the progress handler.
    /// The solves: the vector in the factor's order (n by `solve_columns`, on every process), a
    /// second one of the same size, the steps asked for (0 all, 1 forward, 2 diagonal, 3
    /// backward) and entry 11.
    void* solve_vector = nullptr;
    void* reduce_buffer = nullptr;
    I solve_columns = 1;
    I solve_step = 0;
    I transposition_mode = 0;
    I partial_solve = 0;  ///< Entry 30.
    SolveSubset solve_subset = SolveSubset::all;
    /// Set while the many-column solve has conjugated this process's diagonal blocks in place,
    /// which the substitution kernels then take as they stand.
    bool diagonal_blocks_conjugated = false;
    /// Rank 0's vectors in the caller's order for a complete solve: b and x.
    void* user_rhs = nullptr;
    void* user_solution = nullptr;
    /// The matrix rows from which the refinement forms its residuals: this process's rows
    /// first_row .. first_row + row_count - 1 of A, their starts from row_pointer[0], which is the
    /// index base of both arrays; the first rows of every process in row_bounds (P + 1 entries,
    /// the last n). One triangle of a symmetric type, its diagonal first in the row.
    struct MatrixRows {
        const I* row_pointer = nullptr;
        const I* columns = nullptr;
        const void* values = nullptr;
        int64_t first_row = 0, row_count = 0;
        const I* row_bounds = nullptr;
        bool full_storage = true;
    } matrix_rows;

    Factor* factor(I number) const {
        Factor* found = factors.get();
        while (found && found->number != number) found = found->next.get();
        return found;
    }

    bool unsymmetric() const { return solver::is_unsymmetric(matrix_type); }
    bool out_of_core() const { return current && current->out_of_core; }
    bool in_schur_block(int64_t s) const { return s >= schur_first; }
    /// Whether a supernode is factored in this pass, and whether a source updates in it.
    bool factored_now(int64_t s) const {
        return !schur_collected || in_schur_block(s) == schur_switch;
    }
    bool updates_now(int64_t d) const { return factored_now(d); }
    int64_t value_bytes() const {
        return (single ? 4 : 8) * (solver::is_complex(matrix_type) ? 2 : 1);
    }
    /// Whether the step at hand takes a supernode: all, or those outside or inside the trailing
    /// block.
    bool in_solve_subset(int64_t s) const {
        return solve_subset == SolveSubset::all ||
               in_schur_block(s) == (solve_subset == SolveSubset::inside_block);
    }
    /// Whether a supernode is of the part of process p at level k.
    bool in_part(int64_t s, int p, int k) const { return owner[s] == p && level[s] == k; }
    /// Whether it is of the node at level k of the group of ranks g0 .. g0 + m - 1.
    bool in_node(int64_t s, int k, int g0, int m) const {
        return level[s] == k && owner[s] >= g0 && owner[s] < g0 + m;
    }
    SupernodeRange part(int p, int k) const {
        const int64_t at = 2 * (int64_t{p} * level_count + k);
        return {part_ranges[at], part_ranges[at + 1]};
    }
};

/// The agreed outcome of a step that may fail on some processes: the failure at the smallest
/// supernode wins, so that all processes report the same; -2 when the table is refused.
template <Index I>
I agreed_failure(const Communicator<I>& comm, int64_t failed_at, I error) {
    Buffer<int64_t> all(2 * int64_t{comm.size()});
    if (!comm.all_succeeded(bool(all))) return solver::ksv_no_memory;
    const int64_t own[2] = {error ? failed_at : INT64_MAX, error};
    comm.allgather(own, all.data(), 2);
    int64_t first = INT64_MAX;
    I agreed = solver::ksv_success;
    for (int q = 0; q < comm.size(); ++q) {
        if (all[2 * q + 1] != 0 && all[2 * q] < first) {
            first = all[2 * q];
            agreed = I(all[2 * q + 1]);
        }
    }
    return agreed;
}

/// Which steps a solve takes, and on which supernodes.
struct SolvePlan {
    bool forward, diagonal, backward;
    SolveSubset forward_subset = SolveSubset::all, diagonal_subset = SolveSubset::all,
                backward_subset = SolveSubset::all;
};

/// With a factored trailing block the steps alone split there: 331 takes the forward and the
/// diagonal steps before the block, which leaves b2 - A21 A11^-1 b1 on its rows; 332 solves the
/// block; 333 takes the backward step before it. A partial solve narrows the sweeps to the block
/// on the side that entry 30 names; the diagonal step then needs only the block.
template <Index I>
SolvePlan plan_of(const RowRoad<I>& road) {
    using namespace zul::solver;
    const I step = road.solve_step;
    const bool has_block = road.schur_first <= road.supernode_count;
    if (road.current->schur_mode == 2 && step != step_all) {
        if (step == step_forward) {
            return {true, true, false, SolveSubset::outside_block, SolveSubset::outside_block};
        }
        if (step == step_diagonal) {
            return {true,
                    true,
                    true,
                    SolveSubset::inside_block,
                    SolveSubset::inside_block,
                    SolveSubset::inside_block};
        }
        return {false, false, true, {}, {}, SolveSubset::outside_block};
    }
    const SolveSteps steps(step);
    SolvePlan plan{steps.forward, steps.diagonal, steps.backward};
    if (!has_block || road.partial_solve == partial_none) return plan;
    const auto narrowed = [](bool narrow) {
        return narrow ? SolveSubset::inside_block : SolveSubset::all;
    };
    plan.forward_subset = narrowed(has_partial_rhs(road.partial_solve));
    plan.diagonal_subset = SolveSubset::inside_block;
    plan.backward_subset = narrowed(has_partial_solution(road.partial_solve));
    return plan;
}

/// The form of the running solve. While the many-column solve holds the diagonal blocks
/// conjugated in place, the blocks are taken as they stand.
template <Index I>
solver::SolveForm form_of(const RowRoad<I>& road) {
    using namespace zul::solver;
    SolveForm form =
        solve_form(road.matrix_type, road.current->kernel_option, mode_of(road.transposition_mode));
    form.conjugate_block = form.conjugate_block && !road.diagonal_blocks_conjugated;
    return form;
}

/// The factor's structure in the analysis record, as the panel view reads it.
template <Index I>
solver::Structure<I> structure_of(const ClusterRecord<I>& r) {
    return {1,
            r.unsymmetric != 0,
            r.supernode_first_column.data(),
            r.supernode_row_pointer.data(),
            r.supernode_row_indices.data(),
            r.factor_column_pointer.data(),
            r.upper_column_pointer.data(),
            {}};
}

}  // namespace zul::cluster

// The core's kernels of the row road, one set for each build and value kind:
// zul_cksv_[lp64_][sp_]cksv_fct_{single,update,right}_{real,cmplx}
//   (record, 0, threads, work, control block, first, last, level, counters, error word)
//   - single factors the supernodes first..last (from 1) alone;
//   - update subtracts from a member's part first..last the contributions of this process's
//     panels below the level: in its own storage when it owns the part, else added into the
//     cleared contribution buffers, value i of the buffer standing for value i of the part;
//   - right factors a shared level's node with its group, each member its own part.
// zul_cksv_[lp64_][sp_]cksv_slv_{fwd,bwd}_{single,update}[_nrhs]_{real,cmplx}
//   (record, thread, threads, barrier area, 0, first, last, level, error word)
//   one substitution step over a level, in place on the record's solve vector: single for a level
//   of one process, update for a shared level, whose rows the group exchanges itself. The plain
//   forms read the vector's first column, the _nrhs forms all its columns.
// zul_cksv_[lp64_][sp_]copy_a2l_value_{real,cmplx}(record): the matrix values of the call into the
//   current factor's share of every process, collective; 0, -2 (memory on some process) or the
//   staged allocation's error.
// zul_cksv_[lp64_][sp_]solving(record): one complete solve from rank 0's user_rhs to its
//   user_solution, collective; gives the agreed ksv_error_code.
// The library's solve drivers, which the solve phases call, all collective on the record:
// zul_cksv_[lp64_][sp_]slv_omp_driver[_nrhs]_{real,cmplx}: the steps of solve_step over the
//   solve vector, the solution gathered on rank 0;
// zul_cksv_[lp64_][sp_]{fwd,bwd}_perm_sol_{real,cmplx}: the caller's b into the solve vector
//   on every process, and rank 0's solution back into the caller's array;
// zul_cksv_[lp64_][sp_]refinement_{real,cmplx}: entry 7 refinement steps of rank 0's x;
// zul_cksv_[lp64_]cksv_get_num_threads: the thread count of the many-column drivers, 1.
#define ZUL_ROW_KERNELS_OF_KIND(prefix, I, kind)                                                  \
    ZUL_API void prefix##cksv_fct_single_##kind(zul::cluster::ClusterRecord<I>*, I, I, void*,     \
                                                void*, I, I, I, I*, I*);                          \
    ZUL_API void prefix##cksv_fct_update_##kind(zul::cluster::ClusterRecord<I>*, I, I, void*,     \
                                                void*, I, I, I, I*, I*);                          \
    ZUL_API void prefix##cksv_fct_right_##kind(zul::cluster::ClusterRecord<I>*, I, I, void*,      \
                                               void*, I, I, I, I*, I*);                           \
    ZUL_API void prefix##cksv_slv_fwd_single_##kind(zul::cluster::ClusterRecord<I>*, I, I, void*, \
                                                    I, I, I, I, I*);                              \
    ZUL_API void prefix##cksv_slv_fwd_update_##kind(zul::cluster::ClusterRecord<I>*, I, I, void*, \
                                                    I, I, I, I, I*);                              \
    ZUL_API void prefix##cksv_slv_bwd_single_##kind(zul::cluster::ClusterRecord<I>*, I, I, void*, \
                                                    I, I, I, I, I*);                              \
    ZUL_API void prefix##cksv_slv_bwd_update_##kind(zul::cluster::ClusterRecord<I>*, I, I, void*, \
                                                    I, I, I, I, I*);                              \
    ZUL_API void prefix##cksv_slv_fwd_single_nrhs_##kind(zul::cluster::ClusterRecord<I>*, I, I,   \
                                                         void*, I, I, I, I, I*);                  \
    ZUL_API void prefix##cksv_slv_fwd_update_nrhs_##kind(zul::cluster::ClusterRecord<I>*, I, I,   \
                                                         void*, I, I, I, I, I*);                  \
    ZUL_API void prefix##cksv_slv_bwd_single_nrhs_##kind(zul::cluster::ClusterRecord<I>*, I, I,   \
                                                         void*, I, I, I, I, I*);                  \
    ZUL_API void prefix##cksv_slv_bwd_update_nrhs_##kind(zul::cluster::ClusterRecord<I>*, I, I,   \
                                                         void*, I, I, I, I, I*);
#define ZUL_ROW_KERNELS(prefix, I)                                                 \
    ZUL_ROW_KERNELS_OF_KIND(prefix, I, real)                                       \
    ZUL_ROW_KERNELS_OF_KIND(prefix, I, cmplx)                                      \
    ZUL_API int32_t prefix##solving(zul::cluster::ClusterRecord<I>*);              \
    ZUL_API int32_t prefix##copy_a2l_value_real(zul::cluster::ClusterRecord<I>*);  \
    ZUL_API int32_t prefix##copy_a2l_value_cmplx(zul::cluster::ClusterRecord<I>*); \
    ZUL_API int32_t prefix##fct_omp_driver_real(zul::cluster::ClusterRecord<I>*);  \
    ZUL_API int32_t prefix##fct_omp_driver_cmplx(zul::cluster::ClusterRecord<I>*); \
    ZUL_ROW_DRIVERS_OF_KIND(prefix, I, real)                                       \
    ZUL_ROW_DRIVERS_OF_KIND(prefix, I, cmplx)
#define ZUL_ROW_DRIVERS_OF_KIND(prefix, I, kind)                                         \
    ZUL_API int32_t prefix##slv_omp_driver_##kind(zul::cluster::ClusterRecord<I>*);      \
    ZUL_API int32_t prefix##slv_omp_driver_nrhs_##kind(zul::cluster::ClusterRecord<I>*); \
    ZUL_API I prefix##fwd_perm_sol_##kind(zul::cluster::ClusterRecord<I>*);              \
    ZUL_API I prefix##bwd_perm_sol_##kind(zul::cluster::ClusterRecord<I>*);              \
    ZUL_API int32_t prefix##refinement_##kind(zul::cluster::ClusterRecord<I>*);
ZUL_ROW_KERNELS(zul_cksv_, int64_t)
ZUL_ROW_KERNELS(zul_cksv_sp_, int64_t)
ZUL_ROW_KERNELS(zul_cksv_lp64_, int32_t)
ZUL_ROW_KERNELS(zul_cksv_lp64_sp_, int32_t)
ZUL_API void zul_cksv_cksv_get_num_threads(int64_t*);
ZUL_API void zul_cksv_lp64_cksv_get_num_threads(int32_t*);
#undef ZUL_ROW_DRIVERS_OF_KIND
#undef ZUL_ROW_KERNELS
#undef ZUL_ROW_KERNELS_OF_KIND
