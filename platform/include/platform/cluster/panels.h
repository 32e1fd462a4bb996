// The panel road of the distributed solver: rank 0 analyses, every process gets the factor's
// structure, and each supernode's panels belong to one process.
//
// The static tree has L = 2^(levels - 1) leaves, and the P >= L processes stand on them in
// contiguous runs of ranks. A supernode at level 0 belongs to the first process of its leaf; one
// at level k > 0 is shared by the group of processes whose leaves lie under its node, which deals
// the node's supernodes in contiguous ranges of about equal work, its first process first. Every
// contribution is formed by the owner of its source, and the group sums each member's range at
// that member.
#pragma once

#include <optional>

#include "platform/cluster/communicator.h"
#include "platform/solver/codes.h"
#include "platform/solver/panel.h"

namespace zul::cluster {

template <Index I>
struct PanelRoad {
    static constexpr int most_levels = 8;

    PanelRoad() = default;
    PanelRoad(const PanelRoad&) = delete;
    PanelRoad& operator=(const PanelRoad&) = delete;
    /// The factorization driver's copies are the road's to free.
    ~PanelRoad() {
        constexpr int variable_blocks = 55, variable_slots = 5;
        if (auto** record = static_cast<void**>(process_arrays[variable_blocks])) {
            for (int k = 0; k < variable_slots; ++k) zul_serv_free(record[k]);
        }
        for (void* array : process_arrays) zul_serv_free(array);
    }

    I n = 0;           ///< In blocks.
    I block_size = 1;  ///< Above 1 for fixed blocks.
    I matrix_type = 0;
    I supernode_count = 0;
    int processes = 1;
    int leaves = 1;
    int levels = 1;
    bool single = false;
    I work_size = 0;
    int64_t largest_height = 0;

    // The factor's structure, as the analysis on rank 0 made it; one-based as in its record.
    Buffer<I> supernode_first_column;
    Buffer<int64_t> supernode_row_pointer;
    Buffer<I> supernode_row_indices;
    Buffer<int64_t> factor_column_pointer;
    Buffer<int64_t> factor_u_column_pointer;
    Buffer<I> column_supernode;
    Buffer<I> supernode_update_count;
    Buffer<int64_t> update_list_pointer;
    Buffer<I> update_list_supernode;
    Buffer<I> update_list_row_count;
    /// Variable blocks: by block column its first value and first scalar column, and by row-list
    /// entry its panel row. Empty in the other storages.
    Buffer<int64_t> vbsr_value_pointer;
    Buffer<int64_t> vbsr_row_offset;
    Buffer<int64_t> vbsr_block_first_column;
    int64_t scalar_rows = 0;  ///< The caller's order in scalars.

    /// The static tree's node ranges, as rank 0's analysis cut them (pairs by node, the leaves
    /// first); what each process factors at each level (pair p levels + k); and the first and last
    /// rank of each node, in heap order from the root.
    Buffer<I> tree_part_ranges;
    Buffer<I> level_panel_ranges;
    Buffer<I> tree_node_process_ranges;

    /// By supernode, from 1: the rank that owns it and the level of its node.
    Buffer<int32_t> owner;
    Buffer<int32_t> level;
    /// The group of each level above 0, ranked as the entry's communicator.
    std::optional<Communicator<I>> groups[most_levels];

    // The process's share of a factor: its own L panels one after another, then its U panels.
    Buffer<int64_t> l_place;  ///< By supernode, from 1: the first value, or -1 when not owned.
    Buffer<int64_t> u_place;  ///< Counted from the first U value.
    int64_t l_share = 0;
    int64_t u_share = 0;

    /// The share of the factor of one matrix number.
    struct Factor {
        I number = 0;
        Buffer<std::byte> values;
        /// By scalar column; each process fills those of its own panels.
        Buffer<I> pivots;
        Buffer<I> pivot_aux;
        I kernel_option = 0;
        bool factored = false;
        Owned<Factor> next;
    };
    Owned<Factor> factors;
    /// What the factorization driver keeps between calls on the processes other than 0.
    void* process_arrays[64] = {};

    /// The factor of a number from 1; null before its first factorization.
    Factor* factor(I number) const {
        Factor* found = factors.get();
        while (found && found->number != number) found = found->next.get();
        return found;
    }
    /// The same, made empty if the number has none; null when refused.
    Factor* provide_factor(I number) {
        if (Factor* found = factor(number)) return found;
        Owned<Factor> fresh = make_owned<Factor>();
        if (!fresh) return nullptr;
        fresh->number = number;
        fresh->next = std::move(factors);
        factors = std::move(fresh);
        return factors.get();
    }

    bool unsymmetric() const { return solver::is_unsymmetric(matrix_type); }
    int64_t scalar_order() const { return scalar_rows; }
    bool has_variable_blocks() const { return vbsr_block_first_column.size() > 0; }

    solver::Structure<I> structure() const {
        return solver::structure_of(block_size, unsymmetric(), *this);
    }

    solver::ProcessLeaves place() const { return {leaves, processes}; }
    int leaf_of(int rank) const { return int(place().leaf_of(rank)); }
    /// Whether a process is in the group of a supernode's node.
    bool shares(int rank, int64_t s) const {
        return (leaf_of(rank) >> level[s]) == (leaf_of(owner[s]) >> level[s]);
    }
    /// The place of a member in its group at a level: the group's ranks are consecutive.
    int group_rank(int rank, int at_level) const {
        const int first_leaf = (leaf_of(rank) >> at_level) << at_level;
        return rank - int(place().first_rank(first_leaf));
    }
    /// What a process factors at a level.
    solver::SupernodeRange<I> range_of(int rank, int at_level) const {
        return solver::SupernodeRange<I>::at(level_panel_ranges.data(),
                                             int64_t{rank} * levels + at_level);
    }
};

}  // namespace zul::cluster
