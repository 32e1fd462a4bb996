// The row road's core: the factor dealt over the process tree, the matrix values placed in the
// owners' panels, and the kernels that the library's factorization driver calls. The dense work is
// the shared-memory solver's update and factor kernels; the solve is in rows_solve.cpp.
#include "core/cluster/rows.h"

#include <algorithm>
#include <cmath>

#include "core/cluster/rows_out_of_core.h"
#include "core/solver/sweeps.h"
#include "platform/cluster/steps.h"
#include "platform/solver/solve_form.h"
#include "platform/solver/step.h"
#include "zul/service.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// Stage of the staged allocation that provides the current factor's storage.
constexpr int stage_factor_values = -1017;

/// The supernode (from 1) that holds a column (from 0).
template <Index I>
int64_t supernode_of(const ClusterRecord<I>& r, int64_t column) {
    return r.column_supernode[column];
}

/// The values of the update kernel's work array: twice the largest block that one source's
/// update of one target forms.
template <Index I>
int64_t update_work(const ClusterRecord<I>& r, const Structure<I>& structure) {
    int64_t half = 1;
    for (int64_t d = 1; d <= r.supernode_count; ++d) {
        const Panel<I> panel = structure.panel(d);
        half = std::max(half, panel.width * panel.width);
        for (int64_t e = r.update_target_pointer[d - 1]; e < r.update_target_pointer[d]; ++e) {
            const int64_t rows = r.update_target_rows[e - 1];
            const int64_t offset = panel.row_count - rows;
            const int64_t t = supernode_of(r, r.update_targets[e - 1] - 1);
            const I last = r.supernode_first_column[t] - 1;
            const I* from = panel.rows + offset;
            const int64_t inside = std::upper_bound(from, from + rows, last) - from;
            half = std::max(half, inside * std::max(panel.height - offset, panel.width));
        }
    }
    return 2 * half;
}

/// The levels of the tree for P processes: a group of m processes stands at ceil(log2 m).
inline int levels_for(int processes) {
    int levels = 1;
    while ((1 << (levels - 1)) < processes) ++levels;
    return levels;
}

/// The process tree. A group of consecutive ranks [a, b) shares the chain of supernodes at the
/// top of its part of the elimination tree, down to the first that has several children of
/// comparable work (lighter siblings of a far heavier child join the chain with their subtrees),
/// and hands the subtrees below to its two halves, split by their work; a group of one holds all
/// that is below. The subtrees need not be contiguous ranges of supernodes: a range of the tables
/// stands for those supernodes in it that belong to its process and level.
template <Index I>
class TreeCut {
public:
    TreeCut(const ClusterRecord<I>& r, const Structure<I>& structure, RowRoad<I>& road, int P,
            int me)
        : r_(r), structure_(structure), road_(road), P_(P), me_(me), N_(r.supernode_count) {}

    bool run() {
        const int levels = road_.level_count;
        child_pointer_ = Buffer<int64_t>::filled(N_ + 3, 0, 128);
        children_ = Buffer<I>(N_ + 1, 128);
        work_ = Buffer<double>::filled(N_ + 1, 0.0, 128);
        stack_ = Buffer<I>(N_ + 1, 128);
        tasks_ = Buffer<Task>(2 * int64_t{P_} + 1, 128);
        group_first_ = Buffer<int32_t>::filled(levels, -1, 128);
        Buffer<I> parent = Buffer<I>::filled(N_ + 1, 0, 128);
        if (!child_pointer_ || !children_ || !work_ || !stack_ || !tasks_ || !group_first_ ||
            !parent) {
            return false;
        }
        std::fill(road_.owner.begin(), road_.owner.end(), -1);
        for (int64_t at = 0; at < road_.part_ranges.size(); at += 2) {
            road_.part_ranges[at] = I(N_ + 1);
            road_.part_ranges[at + 1] = 0;
        }
        for (int k = 0; k < levels; ++k) {
            road_.node_first[k] = I(N_ + 1);
            road_.node_last[k] = 0;
            road_.group_size[k] = 0;
        }
        // Children by parent, the roots under N + 1; each list ascending. The supernodes of a
        // trailing block stand apart: they go to the top node, whose group is every process.
        const int64_t schur = road_.schur_first;
        for (int64_t s = 1; s < schur; ++s) {
            const Panel<I> panel = structure_.panel(s);
            work_[s] += panel_work(panel);
            int64_t p = panel.row_count == panel.columns
                            ? N_ + 1
                            : r_.column_supernode[panel.rows[panel.columns] - 1];
            if (p >= schur) p = N_ + 1;
            parent[s] = I(p);
            ++child_pointer_[p];
            if (p <= N_) work_[p] += work_[s];
        }
        for (int64_t p = 1; p <= N_ + 1; ++p) child_pointer_[p] += child_pointer_[p - 1];
        for (int64_t s = schur - 1; s >= 1; --s) children_[--child_pointer_[parent[s]]] = I(s);
        child_pointer_[N_ + 2] = schur - 1;
        int64_t count = 0;
        tasks_[count++] = {first_child(N_ + 1), end_child(N_ + 1), 0, P_};
        if (P_ == 1) {
            for (int64_t s = schur; s <= N_; ++s) mark(s, 0, 0);
        }
        while (count > 0) {
            const Task task = tasks_[--count];
            split(task, count);
        }
        return std::all_of(road_.owner.begin() + 1, road_.owner.end(),
                           [](int32_t o) { return o >= 0; });
    }

    /// The first rank of this process's group at a level, or -1.
    int group_first(int k) const { return group_first_[k]; }

private:
    /// Roots children_[begin, end) for the ranks [a, b).
    struct Task {
        int64_t begin, end;
        int a, b;
    };

    static int level_of(int members) { return levels_for(members) - 1; }
    int64_t first_child(int64_t s) const { return child_pointer_[s]; }
    int64_t end_child(int64_t s) const { return child_pointer_[s + 1]; }

    void split(const Task& task, int64_t& count) {
        const auto [begin, end, a, b] = task;
        const bool top = a == 0 && b == P_ && P_ > 1;
        if (begin >= end && !top) return;
        if (b - a == 1) {
            for (int64_t q = begin; q < end; ++q) give_subtree(children_[q], a);
            return;
        }
        // The chain at the top, while it does not branch into subtrees of comparable work.
        int64_t roots_from = begin, roots_to = end;
        const int level = level_of(b - a);
        int64_t chain = 0;
        if (end - begin == 1) {
            int64_t x = children_[begin];
            stack_[chain++] = I(x);
            for (;;) {
                while (end_child(x) - first_child(x) == 1) {
                    x = children_[first_child(x)];
                    stack_[chain++] = I(x);
                }
                // A child that outweighs all its siblings together three to one would leave one
                // half nearly idle: the group takes the siblings' subtrees into its chain and
                // follows the chain into that child.
                const int64_t heavy = heaviest_child(x);
                if (heavy < 0) break;
                for (int64_t q = first_child(x); q < end_child(x); ++q) {
                    if (q != heavy) chain = append_subtree(children_[q], chain);
                }
                x = children_[heavy];
                stack_[chain++] = I(x);
            }
            std::sort(stack_.data(), stack_.data() + chain);
            roots_from = first_child(x);
            roots_to = end_child(x);
        }
        if (top) {
            for (int64_t s = road_.schur_first; s <= N_; ++s) stack_[chain++] = I(s);
        }
        deal(stack_.data(), chain, a, b, level);
        // The subtrees below, to the two halves by work.
        const int m = a + (b - a + 1) / 2;
        double total = 0;
        for (int64_t q = roots_from; q < roots_to; ++q) total += work_[children_[q]];
        const double target = total * (m - a) / (b - a);
        double before = 0;
        int64_t cut = roots_from;
        for (; cut < roots_to; ++cut) {
            const double after = before + work_[children_[cut]];
            if (cut > roots_from && std::abs(after - target) > std::abs(before - target)) break;
            before = after;
        }
        tasks_[count++] = {roots_from, cut, a, m};
        tasks_[count++] = {cut, roots_to, m, b};
    }

    /// The place in `children_` of the child of s that carries more than three quarters of the
    /// work of all of s's children, or -1.
    int64_t heaviest_child(int64_t s) const {
        if (end_child(s) - first_child(s) < 2) return -1;
        double total = 0;
        int64_t heavy = first_child(s);
        for (int64_t q = first_child(s); q < end_child(s); ++q) {
            total += work_[children_[q]];
            if (work_[children_[q]] > work_[children_[heavy]]) heavy = q;
        }
        return work_[children_[heavy]] > 0.75 * total ? heavy : -1;
    }

    /// Appends the subtree of `root` to the chain on `stack_`, which holds `length` supernodes.
    int64_t append_subtree(int64_t root, int64_t length) {
        const int64_t from = length;
        stack_[length++] = I(root);
        for (int64_t at = from; at < length; ++at) {
            const int64_t s = stack_[at];
            for (int64_t q = first_child(s); q < end_child(s); ++q) stack_[length++] = children_[q];
        }
        return length;
    }

    void mark(int64_t s, int p, int level) {
        road_.owner[s] = p;
        road_.level[s] = level;
        I* pair = road_.part_ranges.data() + 2 * (int64_t{p} * road_.level_count + level);
        pair[0] = std::min<I>(pair[0], I(s));
        pair[1] = std::max<I>(pair[1], I(s));
        if (p == me_ && level == 0) {
            road_.node_first[0] = std::min<I>(road_.node_first[0], I(s));
            road_.node_last[0] = std::max<I>(road_.node_last[0], I(s));
        }
    }

    void give_subtree(int64_t root, int p) {
        if (p == me_) {
            road_.group_size[0] = 1;
            group_first_[0] = p;
        }
        int64_t depth = 0;
        stack_[depth++] = I(root);
        while (depth > 0) {
            const int64_t s = stack_[--depth];
            mark(s, p, 0);
            for (int64_t q = first_child(s); q < end_child(s); ++q) stack_[depth++] = children_[q];
        }
    }

    /// The chain's supernodes, ascending, to the ranks [a, b) in contiguous runs of about equal
    /// work, the first rank first.
    void deal(const I* chain, int64_t length, int a, int b, int level) {
        if (me_ >= a && me_ < b) {
            road_.node_first[level] = length ? chain[0] : I(N_ + 1);
            road_.node_last[level] = length ? chain[length - 1] : I(0);
            road_.group_size[level] = b - a;
            group_first_[level] = a;
        }
        double total = 0;
        for (int64_t q = 0; q < length; ++q) total += panel_work(structure_.panel(chain[q]));
        double before = 0;
        const int members = b - a;
        for (int64_t q = 0; q < length; ++q) {
            const int p = a + std::min(members - 1, int(before * members / total));
            mark(chain[q], p, level);
            before += panel_work(structure_.panel(chain[q]));
        }
    }

    const ClusterRecord<I>& r_;
    const Structure<I>& structure_;
    RowRoad<I>& road_;
    const int P_, me_;
    const int64_t N_;
    Buffer<int64_t> child_pointer_;
    Buffer<I> children_, stack_;
    Buffer<double> work_;
    Buffer<Task> tasks_;
    Buffer<int32_t> group_first_;
};

}  // namespace

template <Index I>
I lay_out_rows(DistributedRecord<I>& record, I type, bool single) {
    const Communicator<I>& comm = record.comm;
    ClusterRecord<I>& r = *record.layout;
    Owned<RowRoad<I>> owned = make_owned<RowRoad<I>>();
    if (!comm.all_succeeded(bool(owned))) return ksv_no_memory;
    RowRoad<I>& road = *owned;
    const int P = comm.size(), me = comm.rank();
    const int64_t N = r.supernode_count;
    road.matrix_type = type;
    road.single = single;
    road.supernode_count = I(N);
    road.schur_first = r.trailing_block_start >= 0 && r.trailing_block_start < r.n
                           ? r.column_supernode[r.trailing_block_start]
                           : I(N + 1);
    road.level_count = levels_for(P);
    const int levels = road.level_count;
    if (levels > RowRoad<I>::most_levels) return ksv_bad_input;
    const bool made = provide(road.owner, N + 1) && provide(road.level, N + 1) &&
                      provide(road.part_ranges, 2 * int64_t{P} * levels) &&
                      provide(road.update_count, std::max<int64_t>(N, 1)) &&
                      provide(road.l_place, N + 1) && provide(road.u_place, N + 1) &&
                      provide(road.l_shares, P) && provide(road.u_shares, P);
    if (!comm.all_succeeded(made)) return ksv_no_memory;
    const Structure<I> structure = structure_of(r);
    for (int64_t s = 0; s < N; ++s) road.update_count[s] = I(r.supernode_update_count[s]);

    TreeCut<I> cut(r, structure, road, P, me);
    if (!comm.all_succeeded(cut.run())) return ksv_no_memory;
    // A group for each level above the leaves, of consecutive ranks.
    bool grouped = true;
    for (int k = 1; k < levels; ++k) {
        const int first = cut.group_first(k);
        road.groups[k].emplace(comm.split(first >= 0 ? first : P + me, me));
        grouped &= road.groups[k]->valid();
    }
    if (!comm.all_succeeded(grouped)) return ksv_no_memory;

    // Each process keeps its level-0 panels first, then its part of each shared level.
    std::fill(road.l_shares.begin(), road.l_shares.end(), 0);
    std::fill(road.u_shares.begin(), road.u_shares.end(), 0);
    for (int k = 0; k < levels; ++k) {
        for (int p = 0; p < P; ++p) {
            const int64_t l_before = road.l_shares[p], u_before = road.u_shares[p];
            const auto part = road.part(p, k);
            for (int64_t s = part.first; s <= part.last; ++s) {
                if (!road.in_part(s, p, k)) continue;
                const Panel<I> panel = structure.panel(s);
                road.l_place[s] = road.l_shares[p];
                road.u_place[s] = road.u_shares[p];
                road.l_shares[p] += panel.l_size();
                if (road.unsymmetric()) road.u_shares[p] += panel.u_size();
            }
            if (k == 0) continue;
            road.largest_l_part = std::max(road.largest_l_part, road.l_shares[p] - l_before);
            road.largest_u_part = std::max(road.largest_u_part, road.u_shares[p] - u_before);
        }
    }
    road.work_size = I(std::min<int64_t>(update_work(r, structure), std::numeric_limits<I>::max()));
    record.rows = std::move(owned);
    r.numeric = record.rows.get();
    return ksv_success;
}

namespace {

/// The kernels that the factorization driver calls on one process.
template <Value T, Index I>
class FactorKernels {
public:
    explicit FactorKernels(ClusterRecord<I>& r)
        : r_(r),
          road_(*r.numeric),
          me_(r.process_rank),
          structure_(structure_of(r)),
          f_(factorization()),
          step_(f_, {reinterpret_cast<T*>(road_.work.data()), road_.index_scratch.data(),
                     road_.index_scratch.data() + r.n}) {}

    /// The pivot counts of the calls so far, by Statistic.
    const I* counted() const { return step_.counters; }

    /// This process's supernodes of a level in first..last alone, left-looking: every source of
    /// them is its own.
    void single(int64_t first, int64_t last, int level) {
        for (int64_t s = first; s <= last && !road_.error; ++s) {
            if (!road_.in_part(s, me_, level) || !visited_now(s)) continue;
            const Supernode<T, I> target = step_.begin(s, own(s));
            // Out of core the earlier chunks have been applied already.
            pull(target, [&](int64_t d) { return road_.updates_now(d) && is_resident(road_, d); });
            if (road_.factored_now(s)) factor(target);
        }
    }

    /// The contributions of this process's panels below `level` to the part first..last.
    void update(int64_t first, int64_t last, int level) {
        if (road_.error) return;
        const int p = road_.owner[first];
        T* const l_buffer = contribution(road_.l_contribution);
        T* const u_buffer = contribution(road_.u_contribution);
        for (int64_t t = first; t <= last; ++t) {
            if (!road_.in_part(t, p, level)) continue;
            const Panel<I> panel = structure_.panel(t);
            // Value i of the buffers stands for value i of the part in its owner's storage.
            const Window<T> buffers{l_buffer + (road_.l_place[t] - road_.l_place[first]),
                                    u_buffer + (road_.u_place[t] - road_.u_place[first]),
                                    panel.l_offset, panel.u_offset};
            const bool in_place = p == me_ && !road_.out_of_core();
            const Supernode<T, I> target = step_.begin(t, in_place ? own(t) : buffers);
            pull(target, [&](int64_t d) {
                return road_.level[d] < level && road_.updates_now(d) && is_resident(road_, d);
            });
        }
    }

    /// Out of core, the chunk first..last of a level held alone. Its panels lie from the start of
    /// the chunk buffers as in the store; they get the matrix's entries, unless they were read
    /// back to factor the trailing block, and the updates of this process's panels before the
    /// chunk, which are read from the store run by run.
    void prepare_chunk(int64_t first, int64_t last, int level) {
        const bool unsymmetric = road_.unsymmetric();
        int64_t l0 = -1, u0 = 0, l_end = 0, u_end = 0;
        for (int64_t s = first; s <= last; ++s) {
            if (!road_.in_part(s, me_, level)) continue;
            if (l0 < 0) {
                l0 = road_.l_place[s];
                u0 = road_.u_place[s];
            }
            const Panel<I> panel = structure_.panel(s);
            road_.ooc.l_resident_offset[s - 1] = road_.l_place[s] - l0;
            road_.ooc.u_resident_offset[s - 1] = road_.u_place[s] - u0;
            l_end = road_.l_place[s] - l0 + panel.l_size();
            u_end = road_.u_place[s] - u0 + (unsymmetric ? panel.u_size() : 0);
            if (road_.schur_switch) continue;
            const Supernode<T, I> target = step_.locate(s, own(s));
            std::fill_n(target.l, panel.l_size(), T(0));
            if (unsymmetric) std::fill_n(target.u, panel.u_size(), T(0));
            add_matrix_entries(r_, road_, target);
        }
        if (l0 < 0 || road_.error) return;
        StoredSources<T, I> sources(r_, road_, first, last, level, l_end, u_end);
        while (sources.next()) {
            for (int64_t s = first; s <= last; ++s) {
                if (!road_.in_part(s, me_, level) || !visited_now(s)) continue;
                const Supernode<T, I> target = step_.begin(s, own(s));
                pull(target, [&](int64_t d) {
                    return d < first && road_.updates_now(d) && is_resident(road_, d);
                });
            }
        }
    }

    /// The node first..last of a shared level with its group: each owner in turn factors its
    /// supernode and sends it to the group, whose members subtract it from their later panels.
    /// After a failure a process factors nothing more but still takes part in every exchange.
    void right(int64_t first, int64_t last, int level) {
        const Communicator<I>& group = *road_.groups[level];
        const int g0 = road_.owner[first];
        const bool unsymmetric = road_.unsymmetric();
        // The panels of the others arrive here; out of core this process's part of the level is
        // in the contribution buffers, and the window is free.
        const bool out_of_core = road_.out_of_core();
        T* const l_buffer =
            out_of_core ? values_in<T>(road_.ooc.l_buffer) : contribution(road_.l_contribution);
        T* const u_buffer =
            out_of_core ? values_in<T>(road_.ooc.u_buffer) : contribution(road_.u_contribution);
        for (int64_t s = first; s <= last && out_of_core && !road_.schur_switch; ++s) {
            if (road_.in_part(s, me_, level))
                add_matrix_entries(r_, road_, step_.locate(s, own(s)));
        }
        for (int64_t s = first; s <= last; ++s) {
            if (!road_.in_node(s, level, g0, group.size()) || !road_.factored_now(s)) continue;
            const bool owns = road_.owner[s] == me_;
            const Panel<I> panel = structure_.panel(s);
            if (owns && !road_.error) factor(step_.begin(s, own(s)));
            const Window<T> source =
                owns ? own(s) : Window<T>{l_buffer, u_buffer, panel.l_offset, panel.u_offset};
            const int root = road_.owner[s] - g0;
            const Supernode<T, I> located = step_.locate(s, source);
            group.broadcast(located.l, panel.l_size(), root);
            if (unsymmetric) group.broadcast(located.u, panel.u_size(), root);
            group.broadcast(f_.supernode_pivots + panel.start, panel.width, root);
            if (road_.error) continue;
            for (int64_t e = r_.update_target_pointer[s - 1]; e < r_.update_target_pointer[s];
                 ++e) {
                const int64_t t = supernode_of(r_, r_.update_targets[e - 1] - 1);
                if (t > last || !road_.in_part(t, me_, level)) continue;
                step_.update(step_.begin(t, own(t)), located, r_.update_target_rows[e - 1]);
            }
        }
    }

private:
    T* l_values() const { return reinterpret_cast<T*>(road_.current->values.data()); }
    T* u_values() const { return l_values() + road_.l_shares[me_]; }
    /// A trailing block is updated by the others before it is collected, and factored after.
    bool visited_now(int64_t s) const { return !road_.schur_switch || road_.in_schur_block(s); }
    static T* contribution(const Buffer<std::byte>& buffer) {
        return reinterpret_cast<T*>(buffer.data());
    }

    Window<T> own(int64_t s) const {
        const Panel<I> panel = structure_.panel(s);
        if (road_.out_of_core()) return stored_window<T>(road_, panel, s);
        return {l_values() + road_.l_place[s], u_values() + road_.u_place[s], panel.l_offset,
                panel.u_offset};
    }

    Factorization<T, I> factorization() const {
        ValueMap<T, I> map{};
        map.conjugation_sign = I(conjugation_sign_of(road_.matrix_type));
        const auto& factor = *road_.current;
        return {.structure = structure_,
                .map = map,
                .updates = {road_.update_count.data(), r_.update_source_pointer.data(),
                            r_.update_sources.data(), r_.update_source_rows.data()},
                .column_supernode = r_.column_supernode.data(),
                .factor_l_values = l_values(),
                .factor_u_values = u_values(),
                .supernode_pivots = factor.pivots.data(),
                .supernode_pivot_aux = factor.pivot_aux.data(),
                .pivot_threshold = static_cast<real_t<T>>(road_.pivot_threshold),
                .kernel_option = factor.kernel_option,
                .pivoting_option =
                    is_definite(road_.matrix_type) ? I(pivoting_none) : I(pivoting_in_block),
                .work_size = road_.work_size};
    }

    /// Subtracts the contributions of this process's sources d of the target for which
    /// `wanted(d)` holds.
    template <class Wanted>
    void pull(const Supernode<T, I>& target, Wanted&& wanted) {
        const int64_t t = target.number;
        for (int64_t q = r_.update_source_pointer[t - 1]; q < r_.update_source_pointer[t]; ++q) {
            const int64_t d = r_.update_sources[q];
            if (road_.owner[d] != me_ || !wanted(d)) continue;
            step_.update(target, step_.locate(d, own(d)), r_.update_source_rows[q]);
        }
    }

    void factor(const Supernode<T, I>& target) {
        const I info = step_.factor(target);
        I error = ksv_success;
        if (info != 0) {
            error = f_.is_cholesky() && info > 0 ? I(ksv_not_positive_definite)
                                                 : I(ksv_numerical_failure);
        } else if (me_ == 0 && !report_progress(target.l_size())) {
            error = ksv_stopped;
        }
        if (error) {
            road_.error = error;
            road_.failed_at = target.number;
        }
    }

    /// Rank 0 reports the share of its own panels that it has factored; false asks to stop.
    bool report_progress(int64_t values) {
        static constexpr char stage[] = "Quarven: factorization phase";
        road_.factored_values += values;
        const int thread = 0;
        const int percent =
            int(road_.factored_values * 100 / std::max<int64_t>(road_.l_shares[0], 1));
        return zul_serv_progress(&thread, &percent, stage, sizeof stage) == 0;
    }

    ClusterRecord<I>& r_;
    RowRoad<I>& road_;
    const int me_;
    const Structure<I> structure_;
    const Factorization<T, I> f_;
    Step<T, I> step_;
};

enum class FactorStep { single, update, right, right_single };

template <Value T, Index I>
void factor_kernel(ClusterRecord<I>* r, FactorStep step, I first, I last, I level, I* counters,
                   I* error) {
    RowRoad<I>* road = r ? r->numeric : nullptr;
    if (!road || !road->current || level < 0 || level >= road->level_count ||
        (step == FactorStep::right_single && !road->out_of_core())) {
        return keep(error, ksv_bad_input);
    }
    FactorKernels<T, I> kernels(*r);
    if (step == FactorStep::single) kernels.single(first, last, int(level));
    if (step == FactorStep::update) kernels.update(first, last, int(level));
    if (step == FactorStep::right) kernels.right(first, last, int(level));
    if (step == FactorStep::right_single) kernels.prepare_chunk(first, last, int(level));
    if (counters) {
        for (int k = 0; k < 3; ++k) counters[k] += kernels.counted()[k];
    }
    keep(error, road->error);
}

/// The library's factorization driver of the road's build and value kind.
template <Index I>
int32_t run_driver(const RowRoad<I>& road, ClusterRecord<I>* r) {
    return run_entry(road, r,
                     {zul_cksv_fct_omp_driver_real, zul_cksv_fct_omp_driver_cmplx,
                      zul_cksv_sp_fct_omp_driver_real, zul_cksv_sp_fct_omp_driver_cmplx},
                     {zul_cksv_lp64_fct_omp_driver_real, zul_cksv_lp64_fct_omp_driver_cmplx,
                      zul_cksv_lp64_sp_fct_omp_driver_real, zul_cksv_lp64_sp_fct_omp_driver_cmplx});
}

template <Index I>
int allocate_factor_values(ClusterRecord<I>* r) {
    RowRoad<I>* road = r ? r->numeric : nullptr;
    const Communicator<I> comm(r ? r->communicator : single_process);
    bool made = road && road->current;
    if (made) {
        auto& factor = *road->current;
        const int me = r->process_rank;
        // Out of core the values lie in the store.
        const int64_t values = factor.out_of_core ? 0 : road->l_shares[me] + road->u_shares[me];
        made = provide(factor.values, values * road->value_bytes()) &&
               provide(factor.pivots, int64_t{r->n}) && provide(factor.pivot_aux, int64_t{r->n});
        if (made) {
            std::fill(factor.pivots.begin(), factor.pivots.end(), I(0));
            std::fill(factor.pivot_aux.begin(), factor.pivot_aux.end(), I(0));
        }
    }
    return comm.all_succeeded(made) ? 0 : int(ksv_no_memory);
}

}  // namespace

template <Index I>
I factor_rows(DistributedRecord<I>& record, I number, const RowValues<I>& input, void* schur_output,
              I* parameters) {
    const Communicator<I>& comm = record.comm;
    ClusterRecord<I>& r = *record.layout;
    RowRoad<I>& road = *record.rows;
    typename RowRoad<I>::Factor* factor = road.factor(number);
    if (!factor) {
        Owned<typename RowRoad<I>::Factor> fresh = make_owned<typename RowRoad<I>::Factor>();
        if (fresh) {
            fresh->number = number;
            fresh->next = std::move(road.factors);
            road.factors = std::move(fresh);
            factor = road.factors.get();
        }
    }
    if (!comm.all_succeeded(factor != nullptr)) return ksv_no_memory;
    factor->factored = false;
    factor->out_of_core = parameters[entry_out_of_core] != 0;
    factor->kernel_option = kernel_option_of(parameters[entry_pivoting]);
    const bool schur = road.schur_first <= road.supernode_count;
    factor->schur_mode = schur ? parameters[entry_schur_mode] : I(0);
    road.current = factor;
    road.parameters = parameters;
    road.schur_output = schur_output;
    road.schur_collected = factor->schur_mode != 0;
    const bool complete = input.own_rows ? input.own || r.local_entry_count == 0
                                         : !comm.is_root() || input.whole.complete();
    const bool schur_given = !comm.is_root() || factor->schur_mode == 0 || schur_output;
    if (!comm.all_succeeded(complete && schur_given)) return ksv_bad_input;
    const auto release = [&](I error) {
        road.l_contribution = {};
        road.u_contribution = {};
        road.gathered_values = {};
        road.work = {};
        road.index_scratch = {};
        release_out_of_core(road);
        road.current = nullptr;
        road.parameters = nullptr;
        road.schur_output = nullptr;
        road.schur_collected = false;
        return error;
    };

    // The threshold is measured on the whole matrix, the same on every process.
    double largest = 0;
    if (const I error = take_values(record, input, largest)) return release(error);
    const I digits = parameters[entry_small_pivot];
    const double share = digits > 0 ? std::pow(10.0, -double(digits))
                                    : std::pow(road.single ? 1.19e-7 : 2.22e-16, 0.75);
    road.pivot_threshold = share * (largest > 0 ? largest : 1);
    if (const I error = copy_into_factor(record)) return release(error);

    const int64_t bytes = road.value_bytes();
    const bool out_of_core = factor->out_of_core;
    const bool buffers =
        (out_of_core || (provide(road.l_contribution, road.largest_l_part * bytes) &&
                         provide(road.u_contribution, road.largest_u_part * bytes))) &&
        provide(road.work, int64_t{road.work_size} * bytes) &&
        provide(road.index_scratch, 2 * int64_t{r.n});
    if (!comm.all_succeeded(buffers)) return release(ksv_no_memory);
    if (out_of_core) {
        // The store holds the factor; from the gathered rows that the copy left, each process
        // keeps the matrix entries of its own panels, which its kernels add as they bring a panel
        // in, and its pivots are made here.
        if (const I error = provide_out_of_core(comm, r, road, parameters)) return release(error);
        const I kept = with_value_type(road, [&]<Value T>(T) {
            return keep_matrix_entries(comm, r, road, values_in<T>(road.gathered_values));
        });
        if (kept) return release(kept);
        road.gathered_values = {};
        if (allocate_factor_values(&r)) return release(ksv_no_memory);
    }

    const I error = I(run_driver(road, &r));
    factor->factored = error == ksv_success;
    return release(error);
}

template <Index I>
int allocate_row_stage(ClusterRecord<I>* r, int stage) {
    return stage == stage_factor_values ? allocate_factor_values(r) : int(ksv_bad_input);
}

#define ZUL_INSTANTIATE(I)                                                            \
    template I lay_out_rows(DistributedRecord<I>&, I, bool);                          \
    template I factor_rows(DistributedRecord<I>&, I, const RowValues<I>&, void*, I*); \
    template int allocate_row_stage(ClusterRecord<I>*, int);
ZUL_INSTANTIATE(int32_t)
ZUL_INSTANTIATE(int64_t)
#undef ZUL_INSTANTIATE

}  // namespace zul::cluster

// The kernels, one set a build and value kind; see platform/cluster/rows.h.
#define ZUL_ROW_KERNELS_OF_KIND(prefix, I, kind, T)                                             \
    ZUL_API void prefix##cksv_fct_single_##kind(zul::cluster::ClusterRecord<I>* r, I, I, void*, \
                                                void*, I first, I last, I level, I* counters,   \
                                                I* error) {                                     \
        zul::cluster::factor_kernel<T>(r, zul::cluster::FactorStep::single, first, last, level, \
                                       counters, error);                                        \
    }                                                                                           \
    ZUL_API void prefix##cksv_fct_update_##kind(zul::cluster::ClusterRecord<I>* r, I, I, void*, \
                                                void*, I first, I last, I level, I* counters,   \
                                                I* error) {                                     \
        zul::cluster::factor_kernel<T>(r, zul::cluster::FactorStep::update, first, last, level, \
                                       counters, error);                                        \
    }                                                                                           \
    ZUL_API void prefix##cksv_fct_right_##kind(zul::cluster::ClusterRecord<I>* r, I, I, void*,  \
                                               void*, I first, I last, I level, I* counters,    \
                                               I* error) {                                      \
        zul::cluster::factor_kernel<T>(r, zul::cluster::FactorStep::right, first, last, level,  \
                                       counters, error);                                        \
    }                                                                                           \
    ZUL_API void prefix##cksv_fct_right_single_##kind(zul::cluster::ClusterRecord<I>* r, I, I,  \
                                                      void*, void*, I first, I last, I level,   \
                                                      I* counters, I* error) {                  \
        zul::cluster::factor_kernel<T>(r, zul::cluster::FactorStep::right_single, first, last,  \
                                       level, counters, error);                                 \
    }
#define ZUL_ROW_KERNELS(prefix, I, R)           \
    ZUL_ROW_KERNELS_OF_KIND(prefix, I, real, R) \
    ZUL_ROW_KERNELS_OF_KIND(prefix, I, cmplx, std::complex<R>)
ZUL_CKSV_FOR_EACH_REAL_BUILD(ZUL_ROW_KERNELS)
