// The distributed solver's panel road: the static tree cut for the processes, the factorization
// of each supernode by its owner, and the solves across the owners. The dense work is the
// shared-memory solver's: its update and factor kernels, and its substitution steps.
#include "core/cluster/panels.h"

#include <bit>

#include "core/solver/analysis.h"
#include "core/solver/sweeps.h"
#include "platform/solver/core_routines.h"
#include "platform/solver/drivers.h"
#include "platform/solver/record_solve.h"
#include "platform/solver/step.h"
#include "zul/service.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// The tag of the messages that carry a process's matrix entries.
constexpr int entries_tag = 24;

template <Index I>
Record<I>& analysed(const DistributedRecord<I>& record) {
    return *static_cast<Record<I>*>(record.inner[0]);
}

/// The leaves of the static tree for a number of processes: at most one a process.
int leaves_for(int processes) { return int(std::bit_floor(unsigned(std::min(processes, 64)))); }

/// Rank 0: cuts the static tree again with a leaf for each process, however small the matrix.
template <Index I>
I cut_for_processes(Record<I>& inner, int processes) {
    inner.static_tree_leaves = I(leaves_for(processes));
    inner.largest_panel = inner.largest_height = inner.total_factor_work = 0;
    for (auto* stage : {cut_static_tree<I>, lay_out_factor<I>, plan_updates<I>, map_values<I>}) {
        if (const int error = stage(inner)) return I(error);
    }
    return ksv_success;
}

/// Rank 0: what each process factors at each level, and the ranks of each node.
template <Index I>
bool distribute(const Record<I>& inner, PanelRoad<I>& road) {
    std::copy_n(inner.tree_distribution.data(), road.tree_part_ranges.size(),
                road.tree_part_ranges.data());
    const I one = 1, inner_nodes = I(road.leaves - 1), processes = I(road.processes);
    const I levels = I(road.levels), threads = 1, setting = 0;
    const I two_processes = processes == 2 ? I(-1) : threads;
    I error = 0;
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

template <Index I>
I lay_out_panels(DistributedRecord<I>& record, I type, bool single) {
    const Communicator<I>& comm = record.comm;
    I error = ksv_success;
    if (comm.is_root() && analysed(record).supernode_range_count != leaves_for(comm.size())) {
        error = cut_for_processes(analysed(record), comm.size());
    }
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
    if (comm.is_root() && !distribute(analysed(record), road)) error = ksv_numerical_failure;
    comm.broadcast(&error, 1);
    if (error) return error;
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
    for (int k = 1; k < road.levels; ++k) {
        road.groups[k].emplace(comm.split(road.leaf_of(comm.rank()) >> k, comm.rank()));
        grouped &= road.groups[k]->valid();
    }
    if (!comm.all_succeeded(grouped)) return ksv_no_memory;

    const Structure<I> structure = road.structure();
    for (int64_t s = 1; s <= N; ++s) {
        road.l_place[s] = road.u_place[s] = -1;
        if (road.owner[s] != comm.rank()) continue;
        const Panel<I> panel = structure.panel(s);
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

namespace {

/// The agreed outcome of a step that may fail on some processes: the failure of the smallest
/// supernode wins, so that all processes report the same.
template <Index I>
I agree(const Communicator<I>& comm, int64_t failed_at, I error) {
    Buffer<int64_t> all(2 * int64_t{comm.size()});
    const bool held = comm.all_succeeded(bool(all));
    if (!held) return ksv_no_memory;
    const int64_t own[2] = {error ? failed_at : INT64_MAX, error};
    comm.allgather(own, all.data(), 2);
    int64_t first = INT64_MAX;
    I agreed = ksv_success;
    for (int q = 0; q < comm.size(); ++q) {
        if (all[2 * q + 1] != 0 && all[2 * q] < first) {
            first = all[2 * q];
            agreed = I(all[2 * q + 1]);
        }
    }
    return agreed;
}

template <Value T, Index I>
class PanelFactorization {
public:
    PanelFactorization(DistributedRecord<I>& record, PanelRoad<I>& road,
                       typename PanelRoad<I>::Factor& factor)
        : record_(record),
          road_(road),
          factor_(factor),
          comm_(record.comm),
          structure_(road.structure()) {}

    I run(const void* values, I* parameters) {
        factor_.factored = false;
        factor_.kernel_option = kernel_option_of(parameters[entry_pivoting]);
        // The threshold comes from rank 0 at every factorization, so that all use the same one.
        I error = ksv_success;
        double threshold = 0;
        if (comm_.is_root()) {
            Record<I>& inner = analysed(record_);
            error = I(load_values(inner, values));
            if (!error) error = I(inspect_loaded_values(inner));
            // Variable blocks are read from dense block rows.
            if (!error) error = I(ksv::ksv_copy_a2l_value_omp<T, I>(&inner));
            threshold = inner.pivot_threshold;
            message_level_ = inner.message_level;
        }
        comm_.broadcast(&error, 1);
        comm_.broadcast(&threshold, 1);
        if (error) return release(error);

        if (!comm_.all_succeeded(provide_storage())) return release(ksv_no_memory);
        f_ = make_factorization(threshold);
        const OwnedScratch<T> scratch(road_.n, f_.work_values());
        const int64_t largest = largest_range();
        contribution_ = Buffer<T>(largest, 128);
        sum_ = Buffer<T>(largest, 128);
        if (!comm_.all_succeeded(scratch && contribution_ && sum_)) return release(ksv_no_memory);
        Step<T, I> step(f_, scratch.view());

        if (const I failed = hand_out_entries()) return release(failed);
        int64_t failed_at = 0;
        error = factor_all(step, failed_at);
        if (opened_ && !error) print_progress(ksv::progress_percent, 100);
        error = agree(comm_, failed_at, error);

        I counters[3] = {step.counters[statistic_perturbed], step.counters[statistic_positive],
                         step.counters[statistic_negative]};
        I totals[3] = {};
        comm_.allreduce_sum(counters, totals, 3);
        parameters[entry_perturbed_pivots] = totals[0];
        parameters[entry_positive_eigenvalues] = totals[1];
        parameters[entry_negative_eigenvalues] = totals[2];
        factor_.factored = error == ksv_success;
        return release(error);
    }

private:
    /// Rank 0's loaded values go with the call.
    I release(I error) {
        if (comm_.is_root()) {
            Record<I>& inner = analysed(record_);
            inner.input_values = nullptr;
            inner.arranged_values = {};
            inner.block_values = {};
        }
        return error;
    }

    bool provide_storage() {
        const int64_t bytes = (road_.l_share + road_.u_share) * int64_t{sizeof(T)};
        return provide(factor_.values, bytes) && provide(factor_.pivots, road_.scalar_order()) &&
               provide(factor_.pivot_aux, road_.scalar_order());
    }

    T* l_values() const { return reinterpret_cast<T*>(factor_.values.data()); }
    T* u_values() const { return l_values() + road_.l_share; }

    Factorization<T, I> make_factorization(double threshold) const {
        // The kernels read the conjugation sign of the map, which only rank 0 fills from.
        ValueMap<T, I> map{};
        if (comm_.is_root()) map = value_map_of<T>(analysed(record_));
        map.conjugation_sign = I(conjugation_sign_of(road_.matrix_type));
        return {.structure = structure_,
                .map = map,
                .updates = {road_.supernode_update_count.data(), road_.update_list_pointer.data(),
                            road_.update_list_supernode.data(), road_.update_list_row_count.data()},
                .column_supernode = road_.column_supernode.data(),
                .factor_l_values = l_values(),
                .factor_u_values = u_values(),
                .supernode_pivots = factor_.pivots.data(),
                .supernode_pivot_aux = factor_.pivot_aux.data(),
                .pivot_threshold = static_cast<real_t<T>>(threshold),
                .kernel_option = factor_.kernel_option,
                .pivoting_option =
                    is_definite(road_.matrix_type) ? I(pivoting_none) : I(pivoting_in_block),
                .work_size = road_.work_size};
    }

    /// The largest range that a process factors at a shared level, in values: it holds a
    /// member's sums, and any one panel of a separator.
    int64_t largest_range() const {
        int64_t largest = 1;
        for (int q = 0; q < road_.processes; ++q) {
            for (int level = 1; level < road_.levels; ++level) {
                const auto [l, u] = range_values(road_.range_of(q, level));
                largest = std::max(largest, l + u);
            }
        }
        return largest;
    }

    /// Where supernode s lies in a share whose L and U panels begin at l and u.
    Window<T> window(int64_t s, T* l, T* u, int64_t l_place, int64_t u_place) const {
        const Panel<I> panel = structure_.panel(s);
        return {l + l_place, u + std::max<int64_t>(u_place, 0), panel.l_offset, panel.u_offset};
    }
    Window<T> own(int64_t s) const {
        return window(s, l_values(), u_values(), road_.l_place[s], road_.u_place[s]);
    }

    /// Rank 0 fills the panels of each process with the matrix's entries and sends them over.
    I hand_out_entries() {
        const int processes = comm_.size();
        Buffer<T> pack;
        if (comm_.is_root()) {
            int64_t widest = 0;
            for (int q = 1; q < processes; ++q) widest = std::max(widest, share_of(q));
            pack = Buffer<T>(widest, 128);
        }
        if (!comm_.all_succeeded(!comm_.is_root() || pack || pack.size() == 0)) {
            return ksv_no_memory;
        }
        if (!comm_.is_root()) {
            comm_.receive(l_values(), road_.l_share + road_.u_share, 0, entries_tag);
            return ksv_success;
        }
        Step<T, I> filler(f_, {});
        for (int q = 0; q < processes; ++q) {
            T* l = q == 0 ? l_values() : pack.data();
            T* u = q == 0 ? u_values() : pack.data() + l_share_of(q);
            int64_t l_at = 0, u_at = 0;
            for (int64_t s = 1; s <= road_.supernode_count; ++s) {
                if (road_.owner[s] != q) continue;
                const Supernode<T, I> target = filler.locate(s, window(s, l, u, l_at, u_at));
                f_.map.fill(structure_, target);
                l_at += target.l_size();
                if (road_.unsymmetric()) u_at += target.u_size();
            }
            if (q != 0) comm_.send(pack.data(), share_of(q), q, entries_tag);
        }
        return ksv_success;
    }

    int64_t l_share_of(int q) const {
        int64_t values = 0;
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            if (road_.owner[s] == q) values += structure_.panel(s).l_size();
        }
        return values;
    }
    int64_t share_of(int q) const {
        int64_t values = 0;
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            if (road_.owner[s] != q) continue;
            const Panel<I> panel = structure_.panel(s);
            values += panel.l_size() + (road_.unsymmetric() ? panel.u_size() : 0);
        }
        return values;
    }

    /// Level by level, from the leaves up: first the process's own subtree, alone, then at each
    /// level the node that it shares with its group. After a failure a process still takes part
    /// in every exchange, but factors nothing more.
    I factor_all(Step<T, I>& step, int64_t& failed_at) {
        I error = ksv_success;
        const SupernodeRange<I> own_tree = road_.range_of(comm_.rank(), 0);
        for (int64_t s = own_tree.first; s <= own_tree.last && !error; ++s) {
            const Supernode<T, I> target = step.begin(s, own(s));
            pull(step, target, [](I) { return true; });
            factor(step, target, error, failed_at);
        }
        for (I level = 1; level < road_.levels; ++level) {
            const SupernodeRange<I> node = group_node(level);
            if (!node.empty()) factor_separator(step, node, level, error, failed_at);
        }
        return error;
    }

    /// The supernodes of this process's node at a level, as the static tree holds them.
    SupernodeRange<I> group_node(I level) const {
        const I leaves = I(road_.leaves), levels = I(road_.levels);
        const I start = I((road_.leaf_of(comm_.rank()) >> level) << level);
        SupernodeRange<I> node;
        if (ksv::get_ddist_bounds<I>(&node.first, &node.last, road_.tree_part_ranges.data(), &start,
                                     &leaves, &level, &levels) != 0) {
            return {};
        }
        return node;
    }
    /// The first and last rank of that node.
    std::pair<int, int> group_ranks(I level) const {
        const int64_t start = (road_.leaf_of(comm_.rank()) >> level) << level;
        const int64_t node = ((road_.leaves + start) >> level) - 1;
        return {int(road_.tree_node_process_ranges[2 * node]),
                int(road_.tree_node_process_ranges[2 * node + 1])};
    }

    /// The L and U values of a process's supernodes at a level.
    std::pair<int64_t, int64_t> range_values(SupernodeRange<I> range) const {
        int64_t l = 0, u = 0;
        for (int64_t s = range.first; s <= range.last; ++s) {
            const Panel<I> panel = structure_.panel(s);
            l += panel.l_size();
            if (road_.unsymmetric()) u += panel.u_size();
        }
        return {l, u};
    }

    /// Subtracts the contributions of the process's panels for which `wanted(d)` holds.
    template <class Wanted>
    void pull(Step<T, I>& step, const Supernode<T, I>& target, Wanted&& wanted) {
        const int64_t s = target.number, end = road_.update_list_pointer[s];
        for (int64_t q = road_.update_list_pointer[s - 1]; q < end; ++q) {
            const I d = road_.update_list_supernode[q];
            if (road_.owner[d] != comm_.rank() || !wanted(d)) continue;
            step.update(target, step.locate(d, own(d)), road_.update_list_row_count[q]);
        }
    }

    void factor(Step<T, I>& step, const Supernode<T, I>& target, I& error, int64_t& failed_at) {
        if (error) return;
        if (comm_.is_root() && !opened_) {
            opened_ = true;
            print_progress(ksv::progress_start, 0);
        }
        const I info = step.factor(target);
        if (info != 0) {
            error = f_.is_cholesky() && info > 0 ? I(ksv_not_positive_definite)
                                                 : I(ksv_numerical_failure);
        } else if (comm_.is_root() && !report_progress(target.l_size())) {
            // A stop by the handler reads as -2 on this road, as its callers expect.
            error = ksv_no_memory;
        }
        if (error) failed_at = target.number;
    }

    /// Rank 0 reports the share of its own panels that it has factored; false asks to stop.
    bool report_progress(int64_t values) {
        static constexpr char stage[] = "Quarven: factorization phase";
        factored_values_ += values;
        const int thread = 0;
        const int percent = int(factored_values_ * 100 / std::max<int64_t>(road_.l_share, 1));
        // The closing 100 comes once, after the last level.
        if (percent > printed_ && percent < 100) print_progress(ksv::progress_percent, percent);
        return zul_serv_progress(&thread, &percent, stage, sizeof stage) == 0;
    }

    /// The message-level output of rank 0.
    void print_progress(int32_t mode, int32_t percent) {
        if (message_level_ == 0) return;
        ksv::prints_per_cent<T, I>(&mode, &percent);
        printed_ = percent;
    }

    /// A separator's supernodes, shared by the group of a level. First each member's range
    /// receives the contributions of the panels below, summed at the member in one reduction
    /// (the member's own, which holds its entries, and the others' from cleared buffers). Then
    /// each owner factors its panel in turn and sends it to the group, whose members subtract it
    /// from their own later panels.
    void factor_separator(Step<T, I>& step, SupernodeRange<I> node, I level, I& error,
                          int64_t& failed_at) {
        const int me = comm_.rank();
        const int64_t first = node.first, last = node.last;
        const Communicator<I>& group = *road_.groups[level];
        const bool alone = group.size() == 1;
        const bool unsymmetric = road_.unsymmetric();
        const auto below = [&](I d) { return road_.level[d] < level; };
        const auto [lo, hi] = group_ranks(level);
        for (int q = lo; q <= hi; ++q) {
            const SupernodeRange<I> range = road_.range_of(q, level);
            if (range.empty()) continue;
            const bool owns = q == me;
            const auto [l_count, u_count] = range_values(range);
            T* const l = owns ? l_values() + road_.l_place[range.first] : contribution_.data();
            T* const u = owns ? u_values() + std::max<int64_t>(road_.u_place[range.first], 0)
                              : contribution_.data() + l_count;
            if (!owns) std::fill_n(contribution_.data(), l_count + u_count, T(0));
            if (!error) {
                int64_t l_at = 0, u_at = 0;
                for (int64_t s = range.first; s <= range.last; ++s) {
                    const Supernode<T, I> target = step.begin(s, window(s, l, u, l_at, u_at));
                    pull(step, target, below);
                    l_at += target.l_size();
                    if (unsymmetric) u_at += target.u_size();
                }
            }
            if (alone) continue;
            sum_at_owner(group, q - lo, l, l_count, owns);
            if (u_count > 0) sum_at_owner(group, q - lo, u, u_count, owns);
        }
        for (int64_t s = first; s <= last; ++s) {
            const bool owns = road_.owner[s] == me;
            const Panel<I> panel = structure_.panel(s);
            const int64_t l_size = panel.l_size(), u_size = unsymmetric ? panel.u_size() : 0;
            if (owns) factor(step, step.begin(s, own(s)), error, failed_at);
            // Alone, a process owns all of the separator.
            Window<T> source{};
            if (owns) source = own(s);
            if (!alone) {
                T* const l = owns ? source.l_values : contribution_.data();
                T* const u = owns ? source.u_values : l + l_size;
                const int root = road_.group_rank(road_.owner[s], level);
                group.broadcast(l, l_size, root);
                if (u_size > 0) group.broadcast(u, u_size, root);
                group.broadcast(factor_.pivots.data() + panel.start, panel.width, root);
                if (!owns) source = window(s, l, u, 0, 0);
            }
            if (error) continue;
            // Right-looking within the separator: each member updates its own later panels.
            for (int64_t t = s + 1; t <= last; ++t) {
                if (road_.owner[t] != me) continue;
                const int64_t end = road_.update_list_pointer[t];
                for (int64_t q = road_.update_list_pointer[t - 1]; q < end; ++q) {
                    if (road_.update_list_supernode[q] != s) continue;
                    step.update(step.begin(t, own(t)), step.locate(s, source),
                                road_.update_list_row_count[q]);
                    break;
                }
            }
        }
    }

    void sum_at_owner(const Communicator<I>& group, int root, T* values, int64_t count, bool owns) {
        group.reduce_sum(values, sum_.data(), count, root);
        if (owns) std::copy_n(sum_.data(), count, values);
    }

    DistributedRecord<I>& record_;
    PanelRoad<I>& road_;
    typename PanelRoad<I>::Factor& factor_;
    const Communicator<I>& comm_;
    const Structure<I> structure_;
    Factorization<T, I> f_{};
    Buffer<T> contribution_;
    Buffer<T> sum_;
    int64_t factored_values_ = 0;
    I message_level_ = 0;  ///< Rank 0's; above 0, rank 0 prints the percentages.
    bool opened_ = false;
    int32_t printed_ = 0;
};

template <Value T, Index I>
class PanelSolve {
public:
    PanelSolve(DistributedRecord<I>& record, PanelRoad<I>& road,
               const typename PanelRoad<I>::Factor& factor, I* parameters)
        : record_(record),
          road_(road),
          factor_(factor),
          comm_(record.comm),
          structure_(road.structure()),
          view_{structure_,
                nullptr,
                nullptr,
                factor.pivots.data(),
                factor.pivot_aux.data(),
                solve_form(road.matrix_type, factor.kernel_option,
                           mode_of(parameters[entry_transposition]))} {}

    /// Exactly entry 7 steps of refinement follow a whole solve; their residuals come from the
    /// matrix on rank 0.
    I run(I phase, I nrhs, void* b, void* x, const CallerMatrix<I>& a, I* parameters) {
        const int64_t n = road_.scalar_order(), length = n * nrhs;
        const I step =
            phase >= phase_forward ? I(step_forward + (phase - phase_forward)) : I(step_all);
        const I refinements =
            step == step_all ? std::max<I>(parameters[entry_refinement_steps], 0) : I(0);
        const bool root = comm_.is_root();
        if (!comm_.all_succeeded(!root || refinements == 0 || a.complete())) return ksv_bad_input;
        Buffer<T> permuted, residual, correction;
        const bool scaled = root && analysed(record_).scaling_factors;
        if (scaled) {
            const Record<I>& inner = analysed(record_);
            matching_ = Buffer<I>(n, 128);
            for (int64_t i = 0; matching_ && i < n; ++i) {
                matching_[i] = (inner.row_permutation ? inner.row_permutation[i] : I(i)) + 1;
            }
        }
        if (root) {
            permuted = Buffer<T>(length, 128);
            if (refinements > 0)
                residual = Buffer<T>(length, 128), correction = Buffer<T>(length, 128);
        }
        block_ = Buffer<T>(length, 128);
        work_ = Buffer<T>(road_.largest_height * nrhs + 1, 128);
        rows_ = Buffer<T>(structure_width() * nrhs + 1, 128);
        sum_ = Buffer<T>(structure_width() * nrhs + 1, 128);
        const bool made = (!root || (permuted && (refinements == 0 || (residual && correction)))) &&
                          (!scaled || matching_) && block_ && work_ && rows_ && sum_;
        if (!comm_.all_succeeded(made)) return ksv_no_memory;
        nrhs_ = nrhs;
        permuted_ = permuted.data();

        T* const solution = static_cast<T*>(x);
        const T* const rhs = static_cast<const T*>(b);
        I error = once(step, rhs, solution);
        I steps = 0;
        for (; !error && steps < refinements; ++steps) {
            // x -= op(A)^-1 (op(A) x - b)
            if (root) residual_of(a, solution, rhs, residual.data());
            error = once(step_all, residual.data(), correction.data());
            if (root && !error) {
                for (int64_t i = 0; i < length; ++i) solution[i] -= correction[i];
            }
        }
        parameters[entry_steps_done] = steps;
        // Under entry 5 the solution replaces b, which the refinement has read until now.
        if (root && !error && parameters[entry_solution_over_rhs] != 0) {
            std::copy_n(solution, length, static_cast<T*>(b));
        }
        return error;
    }

private:
    /// The steps of `step` from b to x, both in the caller's order on rank 0.
    I once(I step, const T* b, T* x) {
        const int64_t n = road_.scalar_order();
        // A factor without a diagonal step hands the vector on as it is, in the caller's order.
        if (step == step_diagonal && !has_diagonal_step(road_.matrix_type)) {
            if (comm_.is_root()) std::copy_n(b, n * nrhs_, x);
            return ksv_success;
        }
        if (comm_.is_root()) {
            Record<I>& inner = analysed(record_);
            inner.nrhs = nrhs_;
            inner.rhs = const_cast<T*>(b);
            inner.solution = x;
            inner.permuted_rhs = permuted_;
            inner.solve_step = step;
            inner.parameters[entry_solution_over_rhs] = 0;
            inner.parameters[entry_partial_solve] = 0;
            into_factor_order(inner, step);
            std::copy_n(permuted_, n * nrhs_, block_.data());
        }
        comm_.broadcast(block_.data(), n * nrhs_);
        const MatrixView<T> x_block{block_.data(), n, nrhs_, n};
        const CoreSweeps<T, I> sweeps{view_, x_block, work_.data()};

        const SolveSteps steps(step);
        int64_t failed_at = 0;
        I error = ksv_success;
        // A failed solve reads as -2 on this road, as its callers expect.
        const auto failed = [&](int status, int64_t s) {
            if (status != 0 && !error) {
                error = ksv_no_memory;
                failed_at = s;
            }
        };
        if (steps.forward) forward(sweeps, x_block, failed);
        change_order(steps.forward, steps.diagonal, x_block);
        if (steps.diagonal && view_.form.is_ldl()) {
            for (int64_t s = 1; s <= road_.supernode_count; ++s) {
                if (road_.owner[s] != comm_.rank()) continue;
                const Panel<I> panel = structure_.panel(s);
                failed(diagonal_step(view_, panel, values(s).l, x_block), s);
            }
        }
        change_order(steps.diagonal, steps.backward, x_block);
        if (steps.backward) backward(sweeps, x_block, failed);
        error = agree(comm_, failed_at, error);

        // Each owner gives its rows, and rank 0 puts them in the caller's order.
        keep_own_rows(x_block);
        comm_.reduce_sum(block_.data(), permuted_, n * nrhs_);
        if (comm_.is_root()) {
            if (!error) out_of_factor_order(analysed(record_), step);
            analysed(record_).permuted_rhs = nullptr;
        }
        return error;
    }

    /// Rank 0: b into `permuted_`, and back into x. Scaled factors also scale the vectors, and
    /// undo the matching's row order.
    void into_factor_order(Record<I>& inner, I step) const {
        if (!inner.scaling_factors) {
            ksv::ksv_fwd_perm_sol<T, I>(&inner);
            return;
        }
        const ScalingRule in(true, inner.matrix_type, step == step_backward);
        const I order = I(road_.scalar_order()), first = 1;
        const I mode = mode_of(inner.parameters[entry_transposition]);
        I parts = 1, scaling = in.scales, divide = in.divides;
        ksv::gather<T, I>(&parts, &order, &inner.matrix_type, &nrhs_, permuted_,
                          static_cast<T*>(inner.rhs), inner.column_input_index.data(),
                          matching_.data(), inner.scaling_factors.template as<real_t<T>>(),
                          &scaling, &divide, &first, &mode);
    }
    void out_of_factor_order(Record<I>& inner, I step) const {
        if (!inner.scaling_factors) {
            ksv::ksv_bwd_perm_sol<T, I>(&inner);
            return;
        }
        const ScalingRule out(true, inner.matrix_type, step == step_forward);
        const I order = I(road_.scalar_order()), first = 1, placement = place_in_b;
        const I mode = mode_of(inner.parameters[entry_transposition]);
        I parts = 1, scaling = out.scales, divide = out.divides;
        ksv::scatter_zrc<T, I>(&placement, &parts, &order, &inner.matrix_type, &nrhs_, permuted_,
                               static_cast<T*>(inner.solution), nullptr,
                               inner.column_input_index.data(),
                               inner.scaling_factors.template as<real_t<T>>(), matching_.data(),
                               &nrhs_, &scaling, &divide, &first, &mode);
    }

    /// r = op(A) x - b by the caller's rows.
    void residual_of(const CallerMatrix<I>& a, const T* x, const T* b, T* r) const {
        // Variable blocks come from a matrix of scalar rows.
        const bool scalars = road_.has_variable_blocks();
        caller_residual(a, road_.matrix_type, analysed(record_).parameters[entry_transposition],
                        scalars ? road_.scalar_order() : int64_t{road_.n},
                        scalars ? int64_t{1} : int64_t{road_.block_size}, nrhs_, x, b, r);
    }

    int64_t structure_width() const {
        int64_t widest = 1;
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            widest = std::max(widest, structure_.panel(s).width);
        }
        return widest;
    }

    PanelValues<T> values(int64_t s) const {
        const T* l = reinterpret_cast<const T*>(factor_.values.data());
        return {l + road_.l_place[s], l + road_.l_share + std::max<int64_t>(road_.u_place[s], 0)};
    }

    bool takes_part(int64_t s) const {
        return road_.level[s] == 0 ? road_.owner[s] == comm_.rank() : road_.shares(comm_.rank(), s);
    }

    /// Copies a supernode's rows of x to `rows_` and back.
    void pack(const Panel<I>& panel, MatrixView<T> x, T* to) const {
        for (int64_t j = 0; j < x.cols; ++j)
            std::copy_n(&x(panel.start, j), panel.width, to + j * panel.width);
    }
    void unpack(const Panel<I>& panel, const T* from, MatrixView<T> x) const {
        for (int64_t j = 0; j < x.cols; ++j)
            std::copy_n(from + j * panel.width, panel.width, &x(panel.start, j));
    }
    void clear(const Panel<I>& panel, MatrixView<T> x) const {
        for (int64_t j = 0; j < x.cols; ++j) std::fill_n(&x(panel.start, j), panel.width, T(0));
    }

    /// b counts once, at the owner of its rows; the others gather what their panels send there,
    /// and the group sums it at the owner before the owner solves.
    void forward(const CoreSweeps<T, I>& sweeps, MatrixView<T> x, auto&& failed) {
        const int me = comm_.rank();
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            if (road_.owner[s] != me) clear(structure_.panel(s), x);
        }
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            if (!takes_part(s)) continue;
            const Panel<I> panel = structure_.panel(s);
            const int level = road_.level[s], owner = road_.owner[s];
            if (level > 0 && road_.groups[level]->size() > 1) {
                pack(panel, x, rows_.data());
                road_.groups[level]->reduce_sum(rows_.data(), sum_.data(), panel.width * x.cols,
                                                road_.group_rank(owner, level));
                if (owner == me) {
                    unpack(panel, sum_.data(), x);
                } else {
                    clear(panel, x);
                }
            }
            if (owner == me) failed(sweeps.forward_step(panel, values(s)), s);
        }
    }

    /// From the top: each owner solves its rows from those below, and tells its group.
    void backward(const CoreSweeps<T, I>& sweeps, MatrixView<T> x, auto&& failed) {
        const int me = comm_.rank();
        for (int64_t s = road_.supernode_count; s >= 1; --s) {
            if (!takes_part(s)) continue;
            const Panel<I> panel = structure_.panel(s);
            const int level = road_.level[s], owner = road_.owner[s];
            if (owner == me) failed(sweeps.backward_step(panel, values(s)), s);
            if (level > 0 && road_.groups[level]->size() > 1) {
                if (owner == me) pack(panel, x, rows_.data());
                road_.groups[level]->broadcast(rows_.data(), panel.width * x.cols,
                                               road_.group_rank(owner, level));
                if (owner != me) unpack(panel, rows_.data(), x);
            }
        }
    }

    /// Between two steps of which one runs alone, an LDL solve turns the own rows into the order
    /// that the next step or the caller expects.
    void change_order(bool preceding, bool following, MatrixView<T> x) const {
        if (!view_.form.is_ldl() || preceding == following) return;
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            if (road_.owner[s] != comm_.rank()) continue;
            const Panel<I> panel = structure_.panel(s);
            const MatrixView<T> own = x.row_block({panel.start, panel.start + panel.width});
            if (following) {
                apply_interchanges(factor_.pivots.data() + panel.start, own);
            } else {
                undo_interchanges(factor_.pivots.data() + panel.start, own);
            }
        }
    }

    void keep_own_rows(MatrixView<T> x) const {
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            if (road_.owner[s] != comm_.rank()) clear(structure_.panel(s), x);
        }
    }

    DistributedRecord<I>& record_;
    PanelRoad<I>& road_;
    const typename PanelRoad<I>::Factor& factor_;
    const Communicator<I>& comm_;
    const Structure<I> structure_;
    const FactorView<T, I> view_;
    I nrhs_ = 1;
    T* permuted_ = nullptr;
    Buffer<I> matching_;  ///< Rank 0, with scaling: the matched row of each row, from 1.
    Buffer<T> block_, work_, rows_, sum_;
};

/// Calls visit(T{}) with the value type of the road.
template <Index I>
auto with_value_type(const PanelRoad<I>& road, auto&& visit) {
    if (is_complex(road.matrix_type)) {
        return road.single ? visit(complex_float{}) : visit(complex_double{});
    }
    return road.single ? visit(float{}) : visit(double{});
}

}  // namespace

template <Index I>
I factor_panels(DistributedRecord<I>& record, I number, const void* values, I* parameters) {
    PanelRoad<I>& road = *record.panels;
    auto* factor = road.provide_factor(number);
    if (!record.comm.all_succeeded(factor != nullptr)) return ksv_no_memory;
    return with_value_type(road, [&]<Value T>(T) {
        return PanelFactorization<T, I>(record, road, *factor).run(values, parameters);
    });
}

template <Index I>
I solve_panels(DistributedRecord<I>& record, I number, I phase, I nrhs, void* b, void* x,
               const CallerMatrix<I>& a, I* parameters) {
    PanelRoad<I>& road = *record.panels;
    const auto* factor = road.factor(number);
    if (!factor || !factor->factored) return ksv_bad_input;
    return with_value_type(road, [&]<Value T>(T) {
        return PanelSolve<T, I>(record, road, *factor, parameters)
            .run(phase, nrhs, b, x, a, parameters);
    });
}

#define ZUL_INSTANTIATE(I)                                                                        \
    template I lay_out_panels(DistributedRecord<I>&, I, bool);                                    \
    template I factor_panels(DistributedRecord<I>&, I, const void*, I*);                          \
    template I solve_panels(DistributedRecord<I>&, I, I, I, void*, void*, const CallerMatrix<I>&, \
                            I*);
ZUL_INSTANTIATE(int32_t)
ZUL_INSTANTIATE(int64_t)

}  // namespace zul::cluster
