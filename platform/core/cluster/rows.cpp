// The row road's core: the factor dealt over the process tree, the matrix values placed in the
// owners' panels, the kernels that the library's factorization driver calls, and the complete
// solve with its substitution kernels. The dense work is the shared-memory solver's: its update
// and factor kernels, and its substitution steps.
#include "core/cluster/rows.h"

#include <cmath>

#include "core/solver/sweeps.h"
#include "platform/cluster/steps.h"
#include "platform/solver/solve_form.h"
#include "platform/solver/step.h"
#include "zul/service.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// The tag of the messages that carry a process's placed values.
constexpr int values_tag = 25;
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
/// top of its part of the elimination tree, down to the first that has several children, and
/// hands the subtrees below to its two halves, split by their work; a group of one holds all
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
        // The chain at the top, while it does not branch.
        int64_t roots_from = begin, roots_to = end;
        const int level = level_of(b - a);
        int64_t chain = 0;
        if (end - begin == 1) {
            int64_t x = children_[begin];
            stack_[chain++] = I(x);
            while (end_child(x) - first_child(x) == 1) {
                x = children_[first_child(x)];
                stack_[chain++] = I(x);
            }
            std::reverse(stack_.data(), stack_.data() + chain);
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

/// Rank 0: the matrix value list that the maps read, from the caller's rows. Symmetric types:
/// for each position the input row's entries over both triangles, the diagonal among them, each
/// the value of the stored triangle as given (a mirror is applied by the map's sign). Unsymmetric
/// types: the stored rows in elimination order.
template <Value T, Index I>
bool value_list(const ClusterRecord<I>& r, I type, const CallerMatrix<I>& a, Buffer<T>& list) {
    const int64_t n = r.n;
    const bool symmetric = !is_unsymmetric(type), hermitian = is_hermitian(type);
    const T* values = static_cast<const T*>(a.values);
    const I* list_pointer =
        symmetric ? r.ordered_pattern_pointer.data() : r.ordered_unsym_pattern_pointer.data();
    const I* list_columns =
        symmetric ? r.ordered_pattern_indices.data() : r.ordered_unsym_pattern_indices.data();
    list = Buffer<T>(int64_t{list_pointer[n]} + (symmetric ? n : 0) + 1, 128);
    Buffer<T> dense = Buffer<T>::filled(n, T(0), 128);
    // Symmetric types: the entries of each row's other triangle, by row.
    Buffer<I> mirror_pointer, mirror_entries;
    if (symmetric) {
        mirror_pointer = Buffer<I>::filled(n + 1, 0, 128);
        if (!mirror_pointer) return false;
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t e = a.row_pointer[i] - a.base; e < a.row_pointer[i + 1] - a.base; ++e) {
                const int64_t j = a.columns[e] - a.base;
                if (j != i && j >= 0 && j < n) ++mirror_pointer[j + 1];
            }
        }
        for (int64_t i = 0; i < n; ++i) mirror_pointer[i + 1] += mirror_pointer[i];
        mirror_entries = Buffer<I>(std::max<int64_t>(mirror_pointer[n], 1), 128);
        Buffer<I> next = Buffer<I>::copy_of(mirror_pointer.data(), n, 128);
        if (!mirror_entries || !next) return false;
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t e = a.row_pointer[i] - a.base; e < a.row_pointer[i + 1] - a.base; ++e) {
                const int64_t j = a.columns[e] - a.base;
                if (j != i && j >= 0 && j < n) mirror_entries[next[j]++] = I(e);
            }
        }
    }
    if (!list || !dense) return false;
    // An entry given in the other triangle stands for its mirror in the stored one.
    const auto stored = [&](int64_t row, int64_t column, T value) {
        return symmetric && column < row ? conjugate_if(hermitian, value) : value;
    };
    int64_t at = 0;
    for (int64_t k = 0; k < n; ++k) {
        const int64_t v = r.permutation[k];
        for (int64_t e = a.row_pointer[v] - a.base; e < a.row_pointer[v + 1] - a.base; ++e) {
            const int64_t j = a.columns[e] - a.base;
            if (j >= 0 && j < n) dense[j] += stored(v, j, values[e]);
        }
        if (symmetric) {
            for (I m = mirror_pointer[v]; m < mirror_pointer[v + 1]; ++m) {
                const int64_t e = mirror_entries[m];
                const int64_t i =
                    std::upper_bound(a.row_pointer, a.row_pointer + n + 1, I(e + a.base)) -
                    a.row_pointer - 1;
                dense[i] += stored(i, v, values[e]);
            }
        }
        bool diagonal = !symmetric;
        for (I e = list_pointer[k]; e < list_pointer[k + 1]; ++e) {
            const int64_t c = list_columns[e];
            if (!diagonal && c > v) {
                list[at++] = dense[v];
                diagonal = true;
            }
            list[at++] = dense[c];
        }
        if (!diagonal) list[at++] = dense[v];
        // Clear what the row touched.
        for (int64_t e = a.row_pointer[v] - a.base; e < a.row_pointer[v + 1] - a.base; ++e) {
            const int64_t j = a.columns[e] - a.base;
            if (j >= 0 && j < n) dense[j] = T(0);
        }
        if (symmetric) {
            dense[v] = T(0);
            for (I m = mirror_pointer[v]; m < mirror_pointer[v + 1]; ++m) {
                const int64_t e = mirror_entries[m];
                const int64_t i =
                    std::upper_bound(a.row_pointer, a.row_pointer + n + 1, I(e + a.base)) -
                    a.row_pointer - 1;
                dense[i] = T(0);
            }
        }
    }
    return true;
}

/// Rank 0: the largest magnitude of the matrix, by which small pivots are measured.
template <Value T, Index I>
double largest_magnitude(const CallerMatrix<I>& a, int64_t n) {
    const T* values = static_cast<const T*>(a.values);
    double largest = 0;
    for (int64_t e = 0; e < int64_t{a.row_pointer[n]} - a.base; ++e) {
        largest = std::max(largest, double(std::abs(values[e])));
    }
    return largest;
}

template <Value T, Index I>
class Placement {
public:
    Placement(const ClusterRecord<I>& r, const RowRoad<I>& road) : r_(r), road_(road) {}

    /// Rank 0 fills each process's panels through the maps and sends them over.
    I run(const Communicator<I>& comm, const CallerMatrix<I>& a, T* share) {
        Buffer<T> list, pack;
        bool made = true;
        if (comm.is_root()) {
            made = value_list<T>(r_, road_.matrix_type, a, list);
            int64_t widest = 0;
            for (int q = 1; q < comm.size(); ++q) widest = std::max(widest, size_of(q));
            pack = Buffer<T>(widest, 128);
            made = made && (pack || widest == 0);
        }
        if (!comm.all_succeeded(made)) return ksv_no_memory;
        if (!comm.is_root()) {
            comm.receive(share, size_of(comm.rank()), 0, values_tag);
            return ksv_success;
        }
        for (int q = 0; q < comm.size(); ++q) {
            T* to = q == 0 ? share : pack.data();
            fill(q, list.data(), to);
            if (q != 0) comm.send(pack.data(), size_of(q), q, values_tag);
        }
        return ksv_success;
    }

private:
    int64_t size_of(int q) const { return road_.l_shares[q] + road_.u_shares[q]; }

    void fill(int q, const T* list, T* to) const {
        std::fill_n(to, size_of(q), T(0));
        T* u = to + road_.l_shares[q];
        const bool mirrors = is_hermitian(road_.matrix_type);
        const Structure<I> structure = structure_of(r_);
        const auto place = [&](const I* pointer, const int64_t* positions, const I* sources,
                               T* part, bool upper) {
            for (int64_t c = 0; c < r_.n; ++c) {
                const int64_t s = supernode_of(r_, c);
                if (road_.owner[s] != q) continue;
                const Panel<I> panel = structure.panel(s);
                const int64_t base =
                    upper ? road_.u_place[s] - panel.u_offset : road_.l_place[s] - panel.l_offset;
                for (I slot = pointer[c]; slot < pointer[c + 1]; ++slot) {
                    if (positions[slot] < 0) continue;
                    const I source = sources[slot];
                    const T value =
                        source < 0 ? conjugate_if(mirrors, list[-int64_t{source}]) : list[source];
                    part[base + positions[slot]] = value;
                }
            }
        };
        place(r_.factor_map_pointer.data(), r_.factor_map_positions.data(),
              r_.factor_map_sources.data(), to, false);
        if (road_.unsymmetric()) {
            place(r_.upper_factor_map_pointer.data(), r_.upper_factor_map_positions.data(),
                  r_.upper_factor_map_sources.data(), u, true);
        }
    }

    const ClusterRecord<I>& r_;
    const RowRoad<I>& road_;
};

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
            pull(target, [&](int64_t d) { return road_.updates_now(d); });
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
            const Supernode<T, I> target = step_.begin(t, p == me_ ? own(t) : buffers);
            pull(target, [&](int64_t d) { return road_.level[d] < level && road_.updates_now(d); });
        }
    }

    /// The node first..last of a shared level with its group: each owner in turn factors its
    /// supernode and sends it to the group, whose members subtract it from their later panels.
    /// After a failure a process factors nothing more but still takes part in every exchange.
    void right(int64_t first, int64_t last, int level) {
        const Communicator<I>& group = *road_.groups[level];
        const int g0 = road_.owner[first];
        const bool unsymmetric = road_.unsymmetric();
        T* const l_buffer = contribution(road_.l_contribution);
        T* const u_buffer = contribution(road_.u_contribution);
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

/// The substitution kernels on one process, over the record's solve vector.
template <Value T, Index I>
class SolveKernels {
public:
    SolveKernels(ClusterRecord<I>& r, bool all_columns)
        : r_(r),
          road_(*r.numeric),
          me_(r.process_rank),
          structure_(structure_of(r)),
          view_{structure_,
                nullptr,
                nullptr,
                road_.current->pivots.data(),
                road_.current->pivot_aux.data(),
                solve_form(road_.matrix_type, road_.current->kernel_option,
                           mode_of(road_.transposition))},
          x_{static_cast<T*>(road_.solve_vector), r.n, all_columns ? road_.solve_columns : I(1),
             r.n},
          work_(values_of(road_.sweep_work)),
          rows_(values_of(road_.sweep_rows)),
          sum_(values_of(road_.sweep_sum)) {}

    /// The work arrays that a solve provides before its kernels run, for `columns` at most.
    static bool provide_work(const ClusterRecord<I>& r, RowRoad<I>& road, int64_t columns) {
        int64_t widest = 1;
        const Structure<I> structure = structure_of(r);
        for (int64_t s = 1; s <= road.supernode_count; ++s) {
            widest = std::max(widest, structure.panel(s).width);
        }
        const int64_t bytes = sizeof(T) * columns;
        return provide(road.sweep_work, (int64_t{r.max_supernode_rows} + 1) * bytes) &&
               provide(road.sweep_rows, (widest + 1) * bytes) &&
               provide(road.sweep_sum, (widest + 1) * bytes);
    }
    static void release_work(RowRoad<I>& road) {
        road.sweep_work = {};
        road.sweep_rows = {};
        road.sweep_sum = {};
    }

    explicit operator bool() const { return work_ && rows_ && sum_; }

    int forward(int64_t first, int64_t last, int level) const {
        const CoreSweeps<T, I> sweeps{view_, x_, work_};
        int status = 0;
        for (int64_t s = first; s <= last; ++s) {
            if (!road_.in_part(s, me_, level) || !wanted(s)) continue;
            const int own = sweeps.forward_step(structure_.panel(s), values(s));
            if (!status) status = own;
        }
        return status;
    }
    int backward(int64_t first, int64_t last, int level) const {
        const CoreSweeps<T, I> sweeps{view_, x_, work_};
        int status = 0;
        for (int64_t s = last; s >= first; --s) {
            if (!road_.in_part(s, me_, level) || !wanted(s)) continue;
            const int own = sweeps.backward_step(structure_.panel(s), values(s));
            if (!status) status = own;
        }
        return status;
    }

    /// A shared level: the contributions to each supernode's rows are summed at its owner, who
    /// then solves them.
    int forward_shared(int level) {
        const Communicator<I>& group = *road_.groups[level];
        const int g0 = road_.owner[road_.node_first[level]];
        const CoreSweeps<T, I> sweeps{view_, x_, work_};
        int status = 0;
        for (int64_t s = road_.node_first[level]; s <= road_.node_last[level]; ++s) {
            if (!road_.in_node(s, level, g0, group.size()) || !wanted(s)) continue;
            const Panel<I> panel = structure_.panel(s);
            const bool owns = road_.owner[s] == me_;
            pack(panel, rows_);
            group.reduce_sum(rows_, sum_, panel.width * x_.cols, road_.owner[s] - g0);
            if (!owns) {
                clear(panel);
                continue;
            }
            unpack(panel, sum_);
            const int own = sweeps.forward_step(panel, values(s));
            if (!status) status = own;
        }
        return status;
    }

    /// A shared level from the top: each owner solves its rows and tells its group.
    int backward_shared(int level) {
        const Communicator<I>& group = *road_.groups[level];
        const int g0 = road_.owner[road_.node_first[level]];
        const CoreSweeps<T, I> sweeps{view_, x_, work_};
        int status = 0;
        for (int64_t s = road_.node_last[level]; s >= road_.node_first[level]; --s) {
            if (!road_.in_node(s, level, g0, group.size()) || !wanted(s)) continue;
            const Panel<I> panel = structure_.panel(s);
            const bool owns = road_.owner[s] == me_;
            if (owns) {
                const int own = sweeps.backward_step(panel, values(s));
                if (!status) status = own;
                pack(panel, rows_);
            }
            group.broadcast(rows_, panel.width * x_.cols, road_.owner[s] - g0);
            if (!owns) unpack(panel, rows_);
        }
        return status;
    }

    int diagonal() const {
        int status = 0;
        if (!view_.form.is_ldl()) return status;
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            if (road_.owner[s] != me_ || !wanted(s)) continue;
            const int own = diagonal_step(view_, structure_.panel(s), values(s).l, x_);
            if (!status) status = own;
        }
        return status;
    }

    /// Between two steps of which one runs alone, an LDL solve turns the own rows into the order
    /// that the next step or the caller expects.
    void change_order(bool preceding, bool following) const {
        if (!view_.form.is_ldl() || preceding == following) return;
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            if (road_.owner[s] != me_ || !wanted(s)) continue;
            const Panel<I> panel = structure_.panel(s);
            const MatrixView<T> own = x_.row_block({panel.start, panel.start + panel.width});
            if (following) {
                apply_interchanges(view_.supernode_pivots + panel.start, own);
            } else {
                undo_interchanges(view_.supernode_pivots + panel.start, own);
            }
        }
    }

    /// Keeps only the rows of this process's supernodes; with `keep_block`, also the partial
    /// sums on the rows of the trailing block, which no step has gathered.
    void keep_own_rows(bool keep_block = false) const {
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            if (keep_block && road_.in_schur_block(s)) continue;
            if (road_.owner[s] != me_) clear(structure_.panel(s));
        }
    }

private:
    /// Whether the step at hand takes a supernode: all, or those outside or inside the trailing
    /// block.
    bool wanted(int64_t s) const {
        return road_.solve_subset == SolveSubset::all ||
               road_.in_schur_block(s) == (road_.solve_subset == SolveSubset::inside_block);
    }

    static T* values_of(const Buffer<std::byte>& bytes) {
        return reinterpret_cast<T*>(bytes.data());
    }

    PanelValues<T> values(int64_t s) const {
        const T* l = reinterpret_cast<const T*>(road_.current->values.data());
        return {l + road_.l_place[s], l + road_.l_shares[me_] + road_.u_place[s]};
    }

    void pack(const Panel<I>& panel, T* to) const {
        for (int64_t j = 0; j < x_.cols; ++j)
            std::copy_n(&x_(panel.start, j), panel.width, to + j * panel.width);
    }
    void unpack(const Panel<I>& panel, const T* from) const {
        for (int64_t j = 0; j < x_.cols; ++j)
            std::copy_n(from + j * panel.width, panel.width, &x_(panel.start, j));
    }
    void clear(const Panel<I>& panel) const {
        for (int64_t j = 0; j < x_.cols; ++j) std::fill_n(&x_(panel.start, j), panel.width, T(0));
    }

    ClusterRecord<I>& r_;
    RowRoad<I>& road_;
    const int me_;
    const Structure<I> structure_;
    const FactorView<T, I> view_;
    const MatrixView<T> x_;
    T* const work_;
    T* const rows_;
    T* const sum_;
};

/// Keeps the first failure of a kernel in its error word.
template <Index I>
void keep(I* error, int status) {
    if (error && *error == 0 && status != 0) *error = I(status);
}

enum class FactorStep { single, update, right };

template <Value T, Index I>
void factor_kernel(ClusterRecord<I>* r, FactorStep step, I first, I last, I level, I* counters,
                   I* error) {
    RowRoad<I>* road = r ? r->numeric : nullptr;
    if (!road || !road->current || level < 0 || level >= road->level_count) {
        return keep(error, ksv_bad_input);
    }
    FactorKernels<T, I> kernels(*r);
    if (step == FactorStep::single) kernels.single(first, last, int(level));
    if (step == FactorStep::update) kernels.update(first, last, int(level));
    if (step == FactorStep::right) kernels.right(first, last, int(level));
    if (counters) {
        for (int k = 0; k < 3; ++k) counters[k] += kernels.counted()[k];
    }
    keep(error, road->error);
}

template <Value T, Index I>
void solve_kernel(ClusterRecord<I>* r, bool forward, bool shared, bool all_columns, I first, I last,
                  I level, I* error) {
    RowRoad<I>* road = r ? r->numeric : nullptr;
    if (!road || !road->current || !road->solve_vector || level < 0 || level >= road->level_count ||
        (shared && !road->groups[level])) {
        return keep(error, ksv_bad_input);
    }
    SolveKernels<T, I> k(*r, all_columns);
    if (!k) return keep(error, ksv_bad_input);
    if (shared) {
        keep(error, forward ? k.forward_shared(int(level)) : k.backward_shared(int(level)));
    } else {
        keep(error,
             forward ? k.forward(first, last, int(level)) : k.backward(first, last, int(level)));
    }
}

template <Index I>
using SweepKernel = void(ClusterRecord<I>*, I, I, void*, I, I, I, I, I*);

template <Index I>
struct SweepKernels {
    SweepKernel<I>*forward_single, *forward_update, *backward_single, *backward_update;
};

#define ZUL_SWEEPS(prefix, columns, kind)                                                          \
    return {                                                                                       \
        prefix##cksv_slv_fwd_single##columns##kind, prefix##cksv_slv_fwd_update##columns##kind,    \
            prefix##cksv_slv_bwd_single##columns##kind, prefix##cksv_slv_bwd_update##columns##kind \
    }
#define ZUL_SWEEPS_OF_BUILD(prefix)                  \
    if constexpr (Complex<T>) {                      \
        if (many) ZUL_SWEEPS(prefix, _nrhs_, cmplx); \
        ZUL_SWEEPS(prefix, _, cmplx);                \
    } else {                                         \
        if (many) ZUL_SWEEPS(prefix, _nrhs_, real);  \
        ZUL_SWEEPS(prefix, _, real);                 \
    }

/// The substitution kernels of a build and value type, for one column or for many.
template <Value T, Index I>
SweepKernels<I> sweeps_of(bool many) {
    constexpr bool single = std::is_same_v<real_t<T>, float>;
    if constexpr (sizeof(I) == 8 && single) {
        ZUL_SWEEPS_OF_BUILD(zul_cksv_sp_)
    } else if constexpr (sizeof(I) == 8) {
        ZUL_SWEEPS_OF_BUILD(zul_cksv_)
    } else if constexpr (single) {
        ZUL_SWEEPS_OF_BUILD(zul_cksv_lp64_sp_)
    } else {
        ZUL_SWEEPS_OF_BUILD(zul_cksv_lp64_)
    }
}
#undef ZUL_SWEEPS_OF_BUILD
#undef ZUL_SWEEPS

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

/// The complete solve of the row road, on every process.
template <Value T, Index I>
I solve_whole(ClusterRecord<I>& r) {
    RowRoad<I>& road = *r.numeric;
    const Communicator<I> comm(r.communicator);
    const int64_t n = r.n, nrhs = road.solve_columns, length = n * nrhs;
    // A factor without a diagonal step hands the vector on as it is.
    if (road.solve_step == step_diagonal && !has_diagonal_step(road.matrix_type) &&
        road.current->schur_mode != 2) {
        if (comm.is_root()) {
            std::copy_n(static_cast<const T*>(road.user_rhs), length,
                        static_cast<T*>(road.user_solution));
        }
        return ksv_success;
    }
    Buffer<T> vector(length, 128), gathered(comm.is_root() ? length : 0, 128);
    if (!comm.all_succeeded(vector && (gathered || !comm.is_root()))) return ksv_no_memory;
    road.solve_vector = vector.data();
    if (comm.is_root()) {
        const T* b = static_cast<const T*>(road.user_rhs);
        for (int64_t c = 0; c < nrhs; ++c) {
            for (int64_t k = 0; k < n; ++k) vector[c * n + k] = b[c * n + r.permutation[k]];
        }
    }
    comm.broadcast(vector.data(), length);

    if (!comm.all_succeeded(SolveKernels<T, I>::provide_work(r, road, nrhs))) {
        SolveKernels<T, I>::release_work(road);
        return ksv_no_memory;
    }
    SolveKernels<T, I> kernels(r, true);
    const SweepKernels<I> sweeps = sweeps_of<T, I>(nrhs > 1);
    const auto sweep = [&](auto* kernel, const typename RowRoad<I>::SupernodeRange& part, int k) {
        I status = 0;
        kernel(&r, 0, 1, nullptr, 0, I(part.first), I(part.last), I(k), &status);
        return int(status);
    };
    I error = ksv_success;
    int64_t failed_at = 0;
    const auto failed = [&](int status, int64_t where) {
        if (status != 0 && !error) {
            error = I(status);
            failed_at = where;
        }
    };
    const int me = comm.rank();
    const auto shared = [&](int k) { return k > 0 && road.group_size[k] > 1; };
    const auto takes_part = [&](int k) { return road.node_first[k] <= road.node_last[k]; };
    const SolvePlan plan = plan_of(road);
    // A right-hand side that is zero before the trailing block is taken as such.
    if (plan.forward_subset == SolveSubset::inside_block && road.current->schur_mode == 0) {
        for (int64_t s = 1; s < road.schur_first; ++s) {
            const Panel<I> panel = structure_of(r).panel(s);
            for (int64_t c = 0; c < nrhs; ++c)
                std::fill_n(&vector[c * n + panel.start], panel.width, T(0));
        }
    }
    road.solve_subset = plan.forward_subset;
    if (plan.forward) {
        kernels.keep_own_rows();
        for (int k = 0; k < road.level_count; ++k) {
            if (!takes_part(k)) continue;
            const auto part = road.part(me, k);
            if (shared(k)) {
                failed(sweep(sweeps.forward_update, part, k), k);
            } else if (!part.empty()) {
                failed(sweep(sweeps.forward_single, part, k), k);
            }
        }
    }
    // Between a step that ran and one that does not, or the other way round, the rows of the
    // step that ran or runs turn to the order that follows.
    const auto turn = [&](bool before, SolveSubset before_set, bool after, SolveSubset after_set) {
        road.solve_subset = before ? before_set : after_set;
        kernels.change_order(before, after);
    };
    turn(plan.forward, plan.forward_subset, plan.diagonal, plan.diagonal_subset);
    road.solve_subset = plan.diagonal_subset;
    if (plan.diagonal) failed(kernels.diagonal(), road.level_count);
    turn(plan.diagonal, plan.diagonal_subset, plan.backward, plan.backward_subset);
    road.solve_subset = plan.backward_subset;
    if (plan.backward) {
        for (int k = road.level_count - 1; k >= 0; --k) {
            if (!takes_part(k)) continue;
            const auto part = road.part(me, k);
            if (shared(k)) {
                failed(sweep(sweeps.backward_update, part, k), k);
            } else if (!part.empty()) {
                failed(sweep(sweeps.backward_single, part, k), k);
            }
        }
    }
    road.solve_subset = SolveSubset::all;
    error = agreed_failure(comm, failed_at, error);
    // A forward step that stops before the trailing block leaves there the contributions of
    // each process, which the gather sums.
    kernels.keep_own_rows(plan.forward && !plan.backward &&
                          plan.forward_subset == SolveSubset::outside_block);
    SolveKernels<T, I>::release_work(road);
    comm.reduce_sum(vector.data(), gathered.data(), length);
    road.solve_vector = nullptr;
    if (comm.is_root() && !error) {
        T* x = static_cast<T*>(road.user_solution);
        for (int64_t c = 0; c < nrhs; ++c) {
            for (int64_t k = 0; k < n; ++k) x[c * n + r.permutation[k]] = gathered[c * n + k];
        }
    }
    return error;
}

/// Calls visit(T{}) with the value type of the road.
template <Index I>
auto with_value_type(const RowRoad<I>& road, auto&& visit) {
    if (is_complex(road.matrix_type)) {
        return road.single ? visit(complex_float{}) : visit(complex_double{});
    }
    return road.single ? visit(float{}) : visit(double{});
}

template <Index I>
I solving(ClusterRecord<I>& r) {
    return with_value_type(*r.numeric, [&]<Value T>(T) { return solve_whole<T>(r); });
}

/// The library's factorization driver of the road's build and value kind.
template <Index I>
int32_t run_driver(const RowRoad<I>& road, ClusterRecord<I>* r) {
    const bool complex = is_complex(road.matrix_type);
    if constexpr (sizeof(I) == 8) {
        if (road.single) {
            return complex ? zul_cksv_sp_fct_omp_driver_cmplx(r)
                           : zul_cksv_sp_fct_omp_driver_real(r);
        }
        return complex ? zul_cksv_fct_omp_driver_cmplx(r) : zul_cksv_fct_omp_driver_real(r);
    } else {
        if (road.single) {
            return complex ? zul_cksv_lp64_sp_fct_omp_driver_cmplx(r)
                           : zul_cksv_lp64_sp_fct_omp_driver_real(r);
        }
        return complex ? zul_cksv_lp64_fct_omp_driver_cmplx(r)
                       : zul_cksv_lp64_fct_omp_driver_real(r);
    }
}

template <Index I>
int32_t run_solving(const RowRoad<I>& road, ClusterRecord<I>* r) {
    if constexpr (sizeof(I) == 8) {
        return road.single ? zul_cksv_sp_solving(r) : zul_cksv_solving(r);
    } else {
        return road.single ? zul_cksv_lp64_sp_solving(r) : zul_cksv_lp64_solving(r);
    }
}

template <Index I>
int32_t staged_allocation(const RowRoad<I>& road, ClusterRecord<I>* r) {
    if constexpr (sizeof(I) == 8) {
        return road.single ? zul_cksv_sp_f_alloc_data(r, stage_factor_values)
                           : zul_cksv_f_alloc_data(r, stage_factor_values);
    } else {
        return road.single ? zul_cksv_lp64_sp_f_alloc_data(r, stage_factor_values)
                           : zul_cksv_lp64_f_alloc_data(r, stage_factor_values);
    }
}

}  // namespace

template <Index I>
I factor_rows(DistributedRecord<I>& record, I number, const CallerMatrix<I>& a, void* schur_output,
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
    factor->kernel_option = kernel_option_of(parameters[entry_pivoting]);
    const bool schur = road.schur_first <= road.supernode_count;
    factor->schur_mode = schur ? parameters[entry_schur_mode] : I(0);
    road.current = factor;
    road.parameters = parameters;
    road.schur_output = schur_output;
    road.schur_collected = factor->schur_mode != 0;
    const bool complete = a.complete() && (factor->schur_mode == 0 || schur_output);
    if (!comm.all_succeeded(!comm.is_root() || complete)) return ksv_bad_input;

    // The threshold comes from rank 0 at every factorization, so that all use the same one.
    double threshold = 0;
    if (comm.is_root()) {
        const double largest =
            with_value_type(road, [&]<Value T>(T) { return largest_magnitude<T, I>(a, r.n); });
        const I digits = parameters[entry_small_pivot];
        const double share = digits > 0 ? std::pow(10.0, -double(digits))
                                        : std::pow(road.single ? 1.19e-7 : 2.22e-16, 0.75);
        threshold = share * (largest > 0 ? largest : 1);
    }
    comm.broadcast(&threshold, 1);
    road.pivot_threshold = threshold;

    if (staged_allocation(road, &r)) return ksv_no_memory;
    const int64_t bytes = road.value_bytes();
    const bool buffers = provide(road.l_contribution, road.largest_l_part * bytes) &&
                         provide(road.u_contribution, road.largest_u_part * bytes) &&
                         provide(road.work, int64_t{road.work_size} * bytes) &&
                         provide(road.index_scratch, 2 * int64_t{r.n});
    const auto release = [&](I error) {
        road.l_contribution = {};
        road.u_contribution = {};
        road.work = {};
        road.index_scratch = {};
        road.current = nullptr;
        road.parameters = nullptr;
        road.schur_output = nullptr;
        road.schur_collected = false;
        return error;
    };
    if (!comm.all_succeeded(buffers)) return release(ksv_no_memory);
    const I placed = with_value_type(road, [&]<Value T>(T) {
        return Placement<T, I>(r, road).run(comm, a, reinterpret_cast<T*>(factor->values.data()));
    });
    if (placed) return release(placed);

    const I error = I(run_driver(road, &r));
    factor->factored = error == ksv_success;
    return release(error);
}

template <Index I>
I solve_rows(DistributedRecord<I>& record, I number, I phase, I nrhs, void* b, void* x,
             const CallerMatrix<I>& a, I* parameters) {
    const Communicator<I>& comm = record.comm;
    ClusterRecord<I>& r = *record.layout;
    RowRoad<I>& road = *record.rows;
    auto* factor = road.factor(number);
    // A trailing block that was only collected leaves the factor incomplete.
    if (!factor || !factor->factored || factor->schur_mode == 1) return ksv_bad_input;
    const bool root = comm.is_root();
    const I refinements =
        phase == phase_solve || phase == phase_factor_solve || phase == phase_analyse_factor_solve
            ? std::max<I>(parameters[entry_refinement_steps], 0)
            : I(0);
    if (!comm.all_succeeded(!root || refinements == 0 || a.complete())) return ksv_bad_input;
    road.current = factor;
    road.solve_columns = nrhs;
    road.transposition = parameters[entry_transposition];
    road.partial_solve = parameters[entry_partial_solve];
    const I step = phase == phase_forward    ? I(step_forward)
                   : phase == phase_diagonal ? I(step_diagonal)
                   : phase == phase_backward ? I(step_backward)
                                             : I(step_all);
    return with_value_type(road, [&]<Value T>(T) -> I {
        const int64_t length = int64_t{r.n} * nrhs;
        Buffer<T> residual, correction;
        if (root && refinements > 0) {
            residual = Buffer<T>(length, 128);
            correction = Buffer<T>(length, 128);
        }
        if (!comm.all_succeeded(!root || refinements == 0 || (residual && correction))) {
            return ksv_no_memory;
        }
        T* solution = static_cast<T*>(x);
        const T* rhs = static_cast<const T*>(b);
        const auto once = [&](I steps, const T* from, T* to) {
            road.solve_step = steps;
            road.user_rhs = from;
            road.user_solution = to;
            const I error = I(run_solving(road, &r));
            road.user_rhs = road.user_solution = nullptr;
            return error;
        };
        I error = once(step, rhs, solution);
        I done = 0;
        for (; !error && done < refinements; ++done) {
            // x -= op(A)^-1 (op(A) x - b)
            if (root)
                caller_residual<T>(a, road.matrix_type, road.transposition, r.n, 1, nrhs, solution,
                                   rhs, residual.data());
            error = once(I(step_all), residual.data(), correction.data());
            if (root && !error) {
                for (int64_t i = 0; i < length; ++i) solution[i] -= correction[i];
            }
        }
        parameters[entry_steps_done] = done;
        // Under entry 5 the solution replaces b, which the refinement has read until now.
        if (root && !error && parameters[entry_solution_over_rhs] != 0) {
            std::copy_n(solution, length, static_cast<T*>(b));
        }
        road.current = nullptr;
        return error;
    });
}

namespace {

template <Index I>
int allocate_factor_values(ClusterRecord<I>* r) {
    RowRoad<I>* road = r ? r->numeric : nullptr;
    const Communicator<I> comm(r ? r->communicator : single_process);
    bool made = road && road->current;
    if (made) {
        auto& factor = *road->current;
        const int me = r->process_rank;
        const int64_t values = road->l_shares[me] + road->u_shares[me];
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
int allocate_row_stage(ClusterRecord<I>* r, int stage) {
    return stage == stage_factor_values ? allocate_factor_values(r) : int(ksv_bad_input);
}

#define ZUL_INSTANTIATE(I)                                                                      \
    template I lay_out_rows(DistributedRecord<I>&, I, bool);                                    \
    template I factor_rows(DistributedRecord<I>&, I, const CallerMatrix<I>&, void*, I*);        \
    template I solve_rows(DistributedRecord<I>&, I, I, I, void*, void*, const CallerMatrix<I>&, \
                          I*);                                                                  \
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
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, fwd_single, true, false, false)                    \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, fwd_update, true, true, false)                     \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, bwd_single, false, false, false)                   \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, bwd_update, false, true, false)                    \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, fwd_single_nrhs, true, false, true)                \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, fwd_update_nrhs, true, true, true)                 \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, bwd_single_nrhs, false, false, true)               \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, bwd_update_nrhs, false, true, true)
#define ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, name, forward, shared, all)                      \
    ZUL_API void prefix##cksv_slv_##name##_##kind(zul::cluster::ClusterRecord<I>* r, I, I, void*, \
                                                  I, I first, I last, I level, I* error) {        \
        zul::cluster::solve_kernel<T>(r, forward, shared, all, first, last, level, error);        \
    }
#define ZUL_ROW_KERNELS(prefix, I, R)                                    \
    ZUL_ROW_KERNELS_OF_KIND(prefix, I, real, R)                          \
    ZUL_ROW_KERNELS_OF_KIND(prefix, I, cmplx, std::complex<R>)           \
    ZUL_API int32_t prefix##solving(zul::cluster::ClusterRecord<I>* r) { \
        if (!r || !r->numeric) return zul::solver::ksv_bad_input;        \
        return zul::cluster::solving(*r);                                \
    }
ZUL_ROW_KERNELS(zul_cksv_, int64_t, double)
ZUL_ROW_KERNELS(zul_cksv_sp_, int64_t, float)
ZUL_ROW_KERNELS(zul_cksv_lp64_, int32_t, double)
ZUL_ROW_KERNELS(zul_cksv_lp64_sp_, int32_t, float)
