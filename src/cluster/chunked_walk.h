// The row road's level walk out of core. Each process's panels live in its panel store; the walk
// brings them in by chunks:
//
// - a level that a process holds alone is factored chunk by chunk: fct_right_single fills the
//   chunk and applies the panels before it, fct_single factors it, and the chunk is written;
// - for each member's part of a shared level, every member of the group reads its panels below
//   the level that update the part, as many at a time as the window holds, and fct_update adds
//   their contributions; the sums reach the part's owner panel by panel, and it writes them;
// - then each member reads its own part of the level, the group factors the level with
//   fct_right, and each member writes its part back.
//
// A process's part of a level need not be a contiguous run of supernodes: the walk, its sums and
// its counts take only the supernodes of the part, which its store keeps one after another.
#pragma once

#include <algorithm>

#include "platform/cluster/rows.h"

namespace zul::cluster {

template <Index I>
using FactorKernel = void(ClusterRecord<I>*, I, I, void*, void*, I, I, I, I*, I*);

template <Index I>
struct Kernels {
    FactorKernel<I>*single, *update, *right, *right_single;
    int32_t (*read)(ClusterRecord<I>*, I, void*, int64_t, int64_t, I);
    int32_t (*write)(ClusterRecord<I>*, I, const void*, int64_t, int64_t, I);
};

/// `call(kernel, first, last, level)` calls one of the kernels with the driver's arguments.
template <Value T, Index I, class Call>
class ChunkedWalk {
public:
    ChunkedWalk(ClusterRecord<I>& r, const Kernels<I>& kernels, Call call)
        : r_(r),
          road_(*r.numeric),
          ooc_(road_.ooc),
          me_(r.process_rank),
          kernels_(kernels),
          call_(call),
          structure_(structure_of(r)),
          unsymmetric_(road_.unsymmetric()),
          threads_(std::max<I>(r.thread_count, 1)),
          window_(ooc_.window(threads_)) {}

    /// Whether the buffers hold what the walk brings in: each of this process's panels at a level
    /// that it holds alone within the chunk budget, each of its panels within the window, each
    /// panel of its groups' shared nodes within the update buffer, and each member's part of them
    /// within the contribution buffers. A walk that did not fit would find no chunk to take.
    bool fits() const {
        const int64_t l_room = road_.l_contribution.size() / int64_t{sizeof(T)};
        const int64_t u_room = road_.u_contribution.size() / int64_t{sizeof(T)};
        for (int k = 1; k < road_.level_count; ++k) {
            if (!is_shared(k) || road_.node_first[k] > road_.node_last[k]) continue;
            const int g0 = road_.owner[road_.node_first[k]], m = road_.group_size[k];
            for (int64_t s = road_.node_first[k]; s <= road_.node_last[k]; ++s) {
                if (!road_.in_node(s, k, g0, m)) continue;
                if (std::max(l_size(s), u_size(s)) > ooc_.update_buffer_length) return false;
            }
            for (int p = g0; p < g0 + m; ++p) {
                const auto part = road_.part(p, k);
                if (part.empty()) continue;
                if (l_end(part.last) - road_.l_place[part.first] > l_room ||
                    u_end(part.last) - road_.u_place[part.first] > u_room) {
                    return false;
                }
            }
        }
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            if (road_.owner[s] != me_) continue;
            if (l_size(s) > window_) return false;
            if (!is_shared(road_.level[s]) && l_size(s) > ooc_.chunk_budget) return false;
        }
        return true;
    }

    /// Level k as the in-core walk takes it; `factor_only` factors the trailing block again after
    /// its collection.
    void walk_level(int k, bool factor_only) {
        const auto own = road_.part(me_, k);
        const int64_t s1 = k == 0 ? own.first : road_.node_first[k];
        const int64_t s2 = k == 0 ? own.last : road_.node_last[k];
        if (s1 > s2) return;
        if (!is_shared(k)) {
            return alone(k, factor_only ? std::max<int64_t>(s1, road_.schur_first) : s1, s2);
        }
        if (!factor_only) {
            const Communicator<I>& group = *road_.groups[k];
            const int g0 = road_.owner[s1];
            for (int p = g0; p < g0 + road_.group_size[k]; ++p) update_part(group, g0, p, k);
        }
        factor_share(s1, s2, k);
    }

    /// Reads the panels of one of this process's supernodes.
    void read_panel(int64_t s, T* l, T* u) {
        transfer_in({road_.l_place[s], l_size(s), road_.u_place[s], u_size(s)}, l, u);
    }

private:
    /// Consecutive values of this process's store.
    struct Run {
        int64_t l_position = 0, l_count = 0, u_position = 0, u_count = 0;
    };

    bool is_shared(int k) const { return k > 0 && road_.group_size[k] != 1; }
    int64_t l_size(int64_t s) const { return structure_.panel(s).l_size(); }
    int64_t u_size(int64_t s) const { return unsymmetric_ ? structure_.panel(s).u_size() : 0; }
    int64_t l_end(int64_t s) const { return road_.l_place[s] + l_size(s); }
    int64_t u_end(int64_t s) const { return road_.u_place[s] + u_size(s); }
    T* l_window() const { return reinterpret_cast<T*>(ooc_.l_buffer.data()); }
    T* u_window() const { return reinterpret_cast<T*>(ooc_.u_buffer.data()); }
    T* l_area() const { return reinterpret_cast<T*>(road_.l_contribution.data()); }
    T* u_area() const { return reinterpret_cast<T*>(road_.u_contribution.data()); }

    /// The first failure of this process stays, and all processes agree on it at the end.
    void keep(int32_t status) {
        if (status != 0 && !road_.error) {
            road_.error = I(status);
            road_.failed_at = 0;
        }
    }
    void transfer_in(const Run& run, T* l, T* u) {
        keep(kernels_.read(&r_, solver::part_l, l, run.l_position, run.l_count, sizeof(T)));
        if (unsymmetric_) {
            keep(kernels_.read(&r_, solver::part_u, u, run.u_position, run.u_count, sizeof(T)));
        }
    }
    void transfer_out(const Run& run, const T* l, const T* u) {
        keep(kernels_.write(&r_, solver::part_l, l, run.l_position, run.l_count, sizeof(T)));
        if (unsymmetric_) {
            keep(kernels_.write(&r_, solver::part_u, u, run.u_position, run.u_count, sizeof(T)));
        }
    }

    /// The values of process p's supernodes first..last at level k; none when it has none.
    Run run_of(int p, int64_t first, int64_t last, int k) const {
        int64_t a = 0, b = -1;
        for (int64_t s = first; s <= last; ++s) {
            if (!road_.in_part(s, p, k)) continue;
            if (b < a) a = s;
            b = s;
        }
        if (b < a) return {};
        return {road_.l_place[a], l_end(b) - road_.l_place[a], road_.u_place[a],
                u_end(b) - road_.u_place[a]};
    }

    /// The next chunk from `first`: this process's supernodes of level k whose L values sum to
    /// at most the budget. An empty chunk (cl < cf) means that the first panel is too large.
    void single_chunk(int k, int64_t first, int64_t last, int64_t& cf, int64_t& cl) const {
        if (first > last) return;
        int64_t sum = 0;
        cf = first;
        for (int64_t s = first; s <= last; ++s) {
            if (!road_.in_part(s, me_, k)) continue;
            sum += l_size(s);
            if (sum > ooc_.chunk_budget) {
                cl = s - 1;
                return;
            }
        }
        cl = last;
    }

    void alone(int k, int64_t from, int64_t to) {
        for (int64_t start = from; start <= to;) {
            int64_t cf = start, cl = start - 1;
            single_chunk(k, start, to, cf, cl);
            if (cl < cf) return keep(solver::ksv_no_memory);
            start = cl + 1;
            const Run run = run_of(me_, cf, cl, k);
            if (run.l_count == 0) continue;
            // The trailing block is factored again from what its collection left.
            if (road_.schur_switch) transfer_in(run, l_window(), u_window());
            call_(kernels_.right_single, cf, cl, k);
            call_(kernels_.single, cf, cl, k);
            transfer_out(run, l_window(), u_window());
            std::fill_n(ooc_.l_resident_offset.data() + cf - 1, cl - cf + 1, -1);
            std::fill_n(ooc_.u_resident_offset.data() + cf - 1, cl - cf + 1, -1);
        }
    }

    /// Marks this process's supernodes below `level` that update member p's part first..last.
    void kpanel_upd(int64_t first, int64_t last, int level, int p) {
        std::fill_n(ooc_.update_marks.data(), road_.supernode_count, I(0));
        for (int64_t s = first; s <= last; ++s) {
            if (!road_.in_part(s, p, level)) continue;
            for (int64_t q = r_.update_source_pointer[s - 1]; q < r_.update_source_pointer[s];
                 ++q) {
                const int64_t t = r_.update_sources[q];
                if (t != 0 && road_.owner[t] == me_ && road_.level[t] < level) {
                    ooc_.update_marks[t - 1] = 1;
                }
            }
        }
    }

    /// Reads the marked panels from `cursor` up to `last` that fit the window together; `done`
    /// once none is left. Gives whether it read any.
    bool upd_chunk(int64_t last, int64_t& cursor, bool& done) {
        if (cursor > last) {
            cursor = last;
            done = true;
            return false;
        }
        int64_t used = 0, used_u = 0;
        bool moved = false;
        for (int64_t t = cursor; t <= last; ++t) {
            if (ooc_.update_marks[t - 1] != 1) continue;
            if (used + l_size(t) > window_) {
                cursor = t;
                return moved;
            }
            ooc_.l_resident_offset[t - 1] = used;
            ooc_.u_resident_offset[t - 1] = used_u;
            transfer_in({road_.l_place[t], l_size(t), road_.u_place[t], u_size(t)},
                        l_window() + used, u_window() + used_u);
            ooc_.update_marks[t - 1] = 2;
            used += l_size(t);
            used_u += u_size(t);
            moved = true;
            cursor = t;
        }
        cursor = last;
        done = true;
        return moved;
    }

    /// The contributions of every member's panels below level k to member p's part, summed at p.
    void update_part(const Communicator<I>& group, int g0, int p, int k) {
        const auto part = road_.part(p, k);
        if (part.empty()) return;
        const int64_t a = part.first, b = part.last;
        const Run run = run_of(p, a, b, k);
        std::fill_n(l_area(), run.l_count, T(0));
        if (unsymmetric_) std::fill_n(u_area(), run.u_count, T(0));
        kpanel_upd(a, b, k, p);
        int64_t cursor = 1;
        bool done = false;
        // The panels that update the part lie before its last supernode, though not all before
        // its first: a subtree below the node may be numbered among the part's supernodes.
        do {
            const int64_t previous = cursor;
            const bool moved = upd_chunk(b - 1, cursor, done);
            call_(kernels_.update, a, b, k);
            for (int64_t s = previous; s <= cursor; ++s) {
                ooc_.l_resident_offset[s - 1] = ooc_.u_resident_offset[s - 1] = -1;
            }
            // Excluded before the walk: a panel larger than the window.
            if (!moved && !done) {
                keep(solver::ksv_no_memory);
                break;
            }
        } while (!done);
        // One panel at a time to its owner, who writes the sum: L, then U.
        T* const sum = reinterpret_cast<T*>(ooc_.update_buffer.data());
        const int root = p - g0;
        for (int64_t q = a; q <= b; ++q) {
            if (!road_.in_part(q, p, k)) continue;
            const int64_t n = l_size(q), nu = u_size(q);
            group.reduce_sum(l_area() + (road_.l_place[q] - run.l_position), sum, n, root);
            if (p == me_) {
                keep(kernels_.write(&r_, solver::part_l, sum, road_.l_place[q], n, sizeof(T)));
            }
            if (unsymmetric_) {
                group.reduce_sum(u_area() + (road_.u_place[q] - run.u_position), sum, nu, root);
                if (p == me_) {
                    keep(kernels_.write(&r_, solver::part_u, sum, road_.u_place[q], nu, sizeof(T)));
                }
            }
            if (p == me_) std::fill_n(sum, n, T(0));
        }
    }

    /// This process's part of the shared level k in, the level factored by its group, and the
    /// part out again. An empty part reads and writes nothing.
    void factor_share(int64_t s1, int64_t s2, int k) {
        const auto own = road_.part(me_, k);
        const Run run = own.empty() ? Run{} : run_of(me_, own.first, own.last, k);
        if (run.l_count > 0) transfer_in(run, l_area(), u_area());
        call_(kernels_.right, s1, s2, k);
        if (run.l_count > 0) transfer_out(run, l_area(), u_area());
    }

    ClusterRecord<I>& r_;
    RowRoad<I>& road_;
    OocBuffers<I>& ooc_;
    const int me_;
    const Kernels<I> kernels_;
    Call call_;
    const solver::Structure<I> structure_;
    const bool unsymmetric_;
    const int64_t threads_;
    const int64_t window_;
};

}  // namespace zul::cluster
