// The distributed solver's panel road: the static tree cut for the processes, the owner and the
// level of each supernode, and each process's share of the factor.
#include "core/cluster/panels.h"

#include <bit>

#include "core/solver/analysis.h"
#include "platform/solver/core_routines.h"
#include "zul/service.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// The leaves of the static tree for a number of processes: at most one a process.
int leaves_for(int processes) { return int(std::bit_floor(unsigned(std::min(processes, 64)))); }

/// Rank 0: cuts the static tree again with a leaf for each process, however small the matrix.
template <Index I>
I cut_for_processes(Record<I>& inner, int processes) {
    // The count is rounded down to a power of two and capped at 64, so 6 processes give 4 leaves
    // and 100 give 64.
    inner.static_tree_leaves = I(leaves_for(processes));
    // Clears the figures of the earlier cut before the stages run again.
    inner.largest_panel = inner.largest_height = inner.total_factor_work = 0;
    // The order matters, since each stage works on the same record after the one before it. The
    // first non-zero code ends the loop and leaves the later stages unrun.
    for (auto* stage : {cut_static_tree<I>, lay_out_factor<I>, plan_updates<I>, map_values<I>}) {
        if (const int error = stage(inner)) return I(error);
    }
    return ksv_success;
}

/// Rank 0: what each process factors at each level, and the ranks of each node.
template <Index I>
bool distribute(const Record<I>& inner, PanelRoad<I>& road) {
    // The length comes from the road's array, four entries a leaf, so the analysis must hold at
    // least that many.
    std::copy_n(inner.tree_distribution.data(), road.tree_part_ranges.size(),
                road.tree_part_ranges.data());
    const I one = 1, inner_nodes = I(road.leaves - 1), processes = I(road.processes);
    const I levels = I(road.levels), threads = 1, setting = 0;
    // Exactly two processes pass -1 here; any other number passes 1.
    const I two_processes = processes == 2 ? I(-1) : threads;
    I error = 0;
    // The routine takes its scalars by address, hence the named constants. With 4 leaves,
    // tree_part_ranges has 16 entries and the second pointer into it starts at entry 10, which
    // leaves 6, two for each of the 3 inner nodes.
    ksv::new_pdist_calc<I>(&one, &inner_nodes, &one, &processes, road.level_panel_ranges.data(),
                           road.tree_part_ranges.data() + 2 * (road.leaves + 1), &levels, &levels,
                           &error, road.factor_column_pointer.data(),
                           road.supernode_first_column.data(), road.tree_part_ranges.data(),
                           &threads, road.tree_node_process_ranges.data(), &one, &one, nullptr,
                           nullptr, road.column_supernode.data(), &two_processes, &setting);
    return error == 0;
}

/// Every process: the owner and the level of each supernode, from the distribution.
template <Index I>
bool find_owners(PanelRoad<I>& road) {
    const int32_t processes = road.processes;
    const I levels = I(road.levels), top = I(road.levels - 1);
    // Supernodes count from 1, so entry 0 of owner and level stays unused.
    for (I s = 1; s <= road.supernode_count; ++s) {
        I level = 0;
        const I owner = ksv::rank_of_panel<I>(&s, road.level_panel_ranges.data(), &processes,
                                              &level, &top, &levels);
        if (owner < 0) return false;
        road.owner[s] = int32_t(owner);
        road.level[s] = int32_t(level);
    }
    return true;
}

}  // namespace

// Sizes travel first, so that every process can allocate, then the arrays, and from these each
// process works out owners, groups and places for itself. Each step that can fail on one process
// alone is agreed on before the next exchange. The record takes the new road only at the end, so a
// failure leaves its previous panels in place, though rank 0's analysis may already be cut anew.
template <Index I>
I lay_out_panels(DistributedRecord<I>& record, I type, bool single) {
    const Communicator<I>& comm = record.comm;
    I error = ksv_success;
    // Only rank 0 may read the analysis, so the root test must come first. A tree that already has
    // the right number of leaves is kept.
    if (comm.is_root() && analysed(record).supernode_range_count != leaves_for(comm.size())) {
        error = cut_for_processes(analysed(record), comm.size());
    }
    // All processes must leave together; otherwise the rest would wait in the next exchange for
    // one that had returned.
    comm.broadcast(&error, 1);
    if (error) return error;

    Owned<PanelRoad<I>> owned = make_owned<PanelRoad<I>>();
    if (!comm.all_succeeded(bool(owned))) return ksv_no_memory;
    PanelRoad<I>& road = *owned;
    enum {
        count,
        row_entries,
        list_entries,
        leaves,
        levels,
        work,
        height,
        order,
        block,
        scalars,
        variable,
        size_count
    };
    // Always 64-bit, whatever the index type, and zero on the other ranks until the broadcast
    // fills it.
    int64_t sizes[size_count] = {};
    if (comm.is_root()) {
        const Record<I>& inner = analysed(record);
        sizes[count] = inner.supernode_count;
        sizes[row_entries] = inner.supernode_row_indices.size();
        sizes[list_entries] = inner.update_list_supernode.size();
        sizes[leaves] = inner.supernode_range_count;
        sizes[levels] = inner.tree_level_count;
        sizes[work] = inner.work_size;
        sizes[height] = inner.largest_height;
        sizes[order] = inner.graph_order;
        sizes[block] = inner.block_size;
        sizes[scalars] = inner.scalar_order;
        sizes[variable] = inner.vbsr_switch != 0;
    }
    comm.broadcast(sizes, size_count);
    road.n = I(sizes[order]);
    road.block_size = I(sizes[block]);
    road.scalar_rows = sizes[scalars];
    road.matrix_type = type;
    road.single = single;
    road.supernode_count = I(sizes[count]);
    road.processes = comm.size();
    road.leaves = int(sizes[leaves]);
    road.levels = int(sizes[levels]);
    road.work_size = I(sizes[work]);
    road.largest_height = sizes[height];
    const int64_t n = road.n, N = road.supernode_count;
    // The level count came by broadcast, so every process takes the same branch without a further
    // exchange.
    if (road.levels > PanelRoad<I>::most_levels) return ksv_bad_input;

    bool made =
        provide(road.supernode_first_column, N + 1) && provide(road.supernode_row_pointer, N + 1) &&
        provide(road.supernode_row_indices, sizes[row_entries]) &&
        provide(road.factor_column_pointer, n + 1) &&
        provide(road.factor_u_column_pointer, road.unsymmetric() ? n + 1 : 0) &&
        provide(road.column_supernode, n) && provide(road.supernode_update_count, N) &&
        provide(road.update_list_pointer, N + 1) &&
        provide(road.update_list_supernode, sizes[list_entries]) &&
        provide(road.update_list_row_count, sizes[list_entries]) && provide(road.owner, N + 1) &&
        provide(road.level, N + 1) && provide(road.l_place, N + 1) &&
        provide(road.u_place, N + 1) && provide(road.tree_part_ranges, 4 * int64_t{road.leaves}) &&
        provide(road.level_panel_ranges, 2 * int64_t{road.processes} * road.levels) &&
        provide(road.tree_node_process_ranges, 4 * int64_t{road.leaves}) &&
        provide(road.vbsr_value_pointer, sizes[variable] ? n + 1 : 0) &&
        provide(road.vbsr_block_first_column, sizes[variable] ? n + 1 : 0) &&
        provide(road.vbsr_row_offset, sizes[variable] ? sizes[row_entries] : 0);
    if (made && comm.is_root()) {
        const Record<I>& inner = analysed(record);
        // The target sets the length, so an array left empty on the road, such as the U column
        // pointer of a symmetric type, copies nothing.
        const auto copy = [](const auto& from, auto& to) {
            std::copy_n(from.data(), to.size(), to.data());
        };
        copy(inner.supernode_first_column, road.supernode_first_column);
        copy(inner.supernode_row_pointer, road.supernode_row_pointer);
        copy(inner.supernode_row_indices, road.supernode_row_indices);
        copy(inner.factor_column_pointer, road.factor_column_pointer);
        copy(inner.factor_u_column_pointer, road.factor_u_column_pointer);
        copy(inner.column_supernode, road.column_supernode);
        copy(inner.supernode_update_count, road.supernode_update_count);
        copy(inner.update_list_pointer, road.update_list_pointer);
        copy(inner.update_list_supernode, road.update_list_supernode);
        copy(inner.update_list_row_count, road.update_list_row_count);
        copy(inner.vbsr_value_pointer, road.vbsr_value_pointer);
        copy(inner.vbsr_block_first_column, road.vbsr_block_first_column);
        copy(inner.vbsr_row_offset, road.vbsr_row_offset);
    }
    if (!comm.all_succeeded(made)) return ksv_no_memory;
    // Runs after the copies because the routine reads the road's column pointers and supernode
    // maps, and before the sharing because it fills the ranges sent below.
    if (comm.is_root() && !distribute(analysed(record), road)) error = ksv_numerical_failure;
    comm.broadcast(&error, 1);
    if (error) return error;
    // Every process must make these calls in the same order and with equal lengths, which holds
    // because the lengths derive from the broadcast sizes.
    const auto share = [&](auto& array) { comm.broadcast(array.data(), array.size()); };
    share(road.supernode_first_column);
    share(road.supernode_row_pointer);
    share(road.supernode_row_indices);
    share(road.factor_column_pointer);
    share(road.factor_u_column_pointer);
    share(road.column_supernode);
    share(road.supernode_update_count);
    share(road.update_list_pointer);
    share(road.update_list_supernode);
    share(road.update_list_row_count);
    share(road.vbsr_value_pointer);
    share(road.vbsr_block_first_column);
    share(road.vbsr_row_offset);
    share(road.tree_part_ranges);
    share(road.level_panel_ranges);
    share(road.tree_node_process_ranges);
    if (!comm.all_succeeded(find_owners(road))) return ksv_numerical_failure;

    // A group for each level above the leaves; the group of one needs none.
    bool grouped = true;
    // Shifting the leaf number right by k joins 2^k neighbouring leaves: of leaves 0 to 3, level 1
    // groups 0 with 1 and 2 with 3, and level 2 takes all four. The split is collective, so a
    // process whose group is invalid still goes through the remaining levels and the result is
    // agreed on afterwards.
    for (int k = 1; k < road.levels; ++k) {
        road.groups[k].emplace(comm.split(road.leaf_of(comm.rank()) >> k, comm.rank()));
        grouped &= road.groups[k]->valid();
    }
    if (!comm.all_succeeded(grouped)) return ksv_no_memory;

    const Structure<I> structure = road.structure();
    for (int64_t s = 1; s <= N; ++s) {
        // A place of -1 marks a panel that another process holds, and u_place keeps it for a
        // symmetric type too.
        road.l_place[s] = road.u_place[s] = -1;
        if (road.owner[s] != comm.rank()) continue;
        const Panel<I> panel = structure.panel(s);
        // The place is the share before this panel is added: with the share at 12 and an l_size of
        // 20, the panel starts at 12 and the next owned one at 32.
        road.l_place[s] = road.l_share;
        road.l_share += panel.l_size();
        if (road.unsymmetric()) {
            road.u_place[s] = road.u_share;
            road.u_share += panel.u_size();
        }
    }
    record.panels = std::move(owned);
    return ksv_success;
}

#define ZUL_INSTANTIATE(I) template I lay_out_panels(DistributedRecord<I>&, I, bool);
ZUL_INSTANTIATE(int32_t)
ZUL_INSTANTIATE(int64_t)

}  // namespace zul::cluster
