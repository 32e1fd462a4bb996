// A dissection step's graph spread over a group of processes: each process holds a consecutive
// range of its vertices with their neighbour lists. The step's labels are merged over the group
// and cleaned up there, and each part is handed to one half of the group, with a communicator
// of its own.
#pragma once

#include <algorithm>
#include <cstdint>

#include "cluster/ordering/dissection.h"
#include "cluster/ordering/separator.h"
#include "platform/cluster/communicator.h"

namespace zul::cluster {

template <Index I>
struct SpreadGraph {
    Communicator<I> comm{single_process};
    I vertex_count = 0;
    I first_vertex = 0, last_vertex = -1;  ///< this process's vertices
    /// Group size + 1 starts: process c holds vertices distribution[c] .. distribution[c + 1] - 1.
    Buffer<I> vertex_distribution;
    Buffer<I> row_pointer, adjacency;  ///< own vertices, from 0; global neighbours

    I local_vertex_count() const { return last_vertex - first_vertex + 1; }
};

/// The first vertex of process c out of `count` for p vertices, formed in 64 bits.
template <Index I>
I spread_start(int64_t c, I p, int64_t count) {
    return I(c * int64_t{p} / count);
}

/// Cleans up the labels (0 part one, 1 separator, 2 part two; one per vertex of the whole
/// graph) across the group: each process returns its own stray separator vertices to a part,
/// the group merges what each holder decided, closes every edge that still joins the two parts
/// by moving its lower end into the separator, and merges again. `scratch` holds n words.
/// Gives the sizes of the separator, of part two and of part one.
template <Index I>
void refine_spread(const SpreadGraph<I>& g, I* labels, I* scratch, I* separator, I* second,
                   I* first) {
    const int64_t n = g.vertex_count, f = g.first_vertex;
    for (int64_t k = f; k <= g.last_vertex; ++k) {
        if (labels[k] == part_first || labels[k] == part_second) continue;
        bool has_first = false, has_second = false;
        for (I e = g.row_pointer[k - f]; e < g.row_pointer[k - f + 1]; ++e) {
            has_first |= labels[g.adjacency[e]] == part_first;
            has_second |= labels[g.adjacency[e]] == part_second;
        }
        labels[k] = !has_first ? I(part_second) : has_second ? I(part_separator) : I(part_first);
    }
    const auto merge = [&] {
        std::fill_n(scratch, n, I(0));
        for (int64_t k = f; k <= g.last_vertex; ++k) scratch[k] = labels[k];
        std::fill_n(labels, n, I(0));
        g.comm.allreduce_sum(scratch, labels, n);
    };
    if (g.comm.size() > 1) {
        merge();
        for (int64_t k = f; k <= g.last_vertex; ++k) {
            if (labels[k] == part_separator) continue;
            const I opposite = labels[k] == part_first ? I(part_second) : I(part_first);
            for (I e = g.row_pointer[k - f]; e < g.row_pointer[k - f + 1]; ++e) {
                const I u = g.adjacency[e];
                const int64_t lower = std::min<int64_t>(k, u);
                if (labels[u] == opposite && lower >= f && lower <= g.last_vertex)
                    labels[lower] = part_separator;
            }
        }
        merge();
    }
    I counts[3] = {0, 0, 0};
    for (int64_t k = 0; k < n; ++k) ++counts[labels[k]];
    *separator = counts[part_separator];
    *second = counts[part_second];
    *first = counts[part_first];
}

/// A vertex cover of the crossing edges of a two-way split (labels 0 and 2, n words on every
/// process) of a graph spread over the group: greedily the vertex of most uncovered crossing
/// edges over the whole group (the highest vertex among equals on a process, the lowest rank
/// among equal processes), then, process by process, one end of each edge left, from the part
/// that gave up fewer so far. `cover` receives 1 for a vertex of the cover and 0 otherwise, the
/// same on every process. 0, or -2 on every process of the group.
template <Index I>
int32_t min_cover_spread(const SpreadGraph<I>& g, I* cover, const I* labels) {
    const Communicator<I>& comm = g.comm;
    const int size = comm.size(), rank = comm.rank();
    const int64_t n = g.vertex_count, f = g.first_vertex;
    const int64_t own = std::max<int64_t>(g.local_vertex_count(), 0);
    Buffer<I> counts(size, 128), displacements(size, 128), gathered(size, 128);
    Buffer<I> exchange = Buffer<I>::filled(std::max<int64_t>(n, 1), 0, 128);
    Buffer<I> list(std::max<int64_t>(own, 1), 128);
    if (!comm.all_succeeded(counts && displacements && gathered && exchange && list)) return -2;
    for (int p = 0; p < size; ++p) counts[p] = 1, displacements[p] = I(p), gathered[p] = 0;
    const auto opposite = [&](I v) {
        return labels[v] == part_first ? I(part_second) : I(part_first);
    };
    const auto neighbours = [&](int64_t v) {
        return std::pair{g.adjacency.data() + g.row_pointer[v - f],
                         g.adjacency.data() + g.row_pointer[v - f + 1]};
    };

    // The crossing degrees of the own vertices, then of all.
    int64_t listed = 0;
    for (int64_t v = f; v < f + own; ++v) {
        if (labels[v] != part_first && labels[v] != part_second) continue;
        const auto [begin, end] = neighbours(v);
        const I count =
            I(std::count_if(begin, end, [&](I u) { return labels[u] == opposite(I(v)); }));
        exchange[v] = count;
        if (count > 0) list[listed++] = I(v);
    }
    comm.allreduce_sum(exchange.data(), cover, n);

    // The greedy phase: one vertex a step, chosen over the group.
    I tally[3] = {0, 0, 0};
    for (;;) {
        I candidate = -1, degree = 1;
        for (int64_t k = 0; k < listed; ++k) {
            if (cover[list[k]] >= 1 && cover[list[k]] >= degree) {
                candidate = list[k];
                degree = cover[list[k]];
            }
        }
        comm.gatherv(&degree, 1, gathered.data(), counts.data(), displacements.data());
        int32_t chosen_rank = 0;
        if (comm.is_root()) {
            for (int p = 1; p < size; ++p) {
                if (gathered[p] > gathered[chosen_rank]) chosen_rank = p;
            }
        }
        comm.barrier();
        comm.broadcast(&chosen_rank, 1);
        comm.broadcast(&candidate, 1, chosen_rank);
        comm.broadcast(&degree, 1, chosen_rank);
        if (candidate < 0) break;
        cover[candidate] = -2;
        ++tally[labels[candidate]];
        // The chosen vertex's neighbours, from its holder.
        I length = 0;
        const I* at = exchange.data();
        if (rank == chosen_rank) {
            const auto [begin, end] = neighbours(candidate);
            length = I(end - begin);
            std::copy(begin, end, exchange.data());
        }
        comm.broadcast(&length, 1, chosen_rank);
        comm.broadcast(exchange.data(), length, chosen_rank);
        const I other = opposite(candidate);
        for (I e = 0; e < length; ++e) {
            if (labels[at[e]] == other && cover[at[e]] != -2) --cover[at[e]];
        }
        if (degree == 1) break;
    }

    // The edges left form a matching: one end of each, process by process.
    for (int p = 0; p < size; ++p) {
        if (rank == p) {
            for (int64_t k = 0; k < listed; ++k) {
                const I v = list[k];
                if (cover[v] != 1) continue;
                const auto [begin, end] = neighbours(v);
                for (const I* e = begin; e < end; ++e) {
                    const I u = *e;
                    if (cover[u] != 1 || labels[u] == labels[v]) continue;
                    const I a = labels[v] == part_first ? v : u;
                    const I b = labels[v] == part_first ? u : v;
                    const bool first = tally[part_first] < tally[part_second];
                    cover[first ? a : b] = -2;
                    cover[first ? b : a] = 0;
                    ++tally[first ? part_first : part_second];
                    break;
                }
            }
        }
        if (size > 1) {
            comm.broadcast(cover, n, p);
            comm.broadcast(&tally[part_first], 1, p);
            comm.broadcast(&tally[part_second], 1, p);
        }
    }

    // The flags of the own crossing vertices, from all.
    std::fill_n(exchange.data(), n, I(0));
    for (int64_t k = 0; k < listed; ++k) exchange[list[k]] = cover[list[k]] == -2;
    comm.allreduce_sum(exchange.data(), cover, n);
    return 0;
}

/// A coarser level of a spread graph, spread over the same group: each coarse vertex is one
/// own vertex of a process or two matched ones, and is held by that process.
template <Index I>
struct SpreadCoarsening {
    I vertex_count = 0;  ///< m
    I first_vertex = 0, last_vertex = -1;
    Buffer<I> distribution;            ///< group size + 1 starts of the coarse vertices
    Buffer<I> row_pointer, adjacency;  ///< own coarse vertices from 0; global coarse neighbours
    Buffer<I> edge_weight;             ///< summed over the merged edges, one an entry
    Buffer<I> vertex_weight;           ///< m: summed over the members, on every process
    Buffer<I> map;                     ///< n: the coarse vertex of every fine vertex
};

/// Heavy-edge matching of each process's own vertices among themselves (the strided visit
/// order and the pair weight limit of the graph held whole), then the contraction: the group
/// numbers the coarse vertices in rank order, learns the coarse vertex of every fine one, sums
/// the coarse vertex weights over the processes, and each process merges the rows of its own
/// coarse vertices. `vertex_weight` holds n words, `edge_weight` one an own entry. 0, or -2
/// on every process of the group.
template <Index I>
int32_t coarsen_spread(const SpreadGraph<I>& g, const I* vertex_weight, const I* edge_weight,
                       SpreadCoarsening<I>& c) {
    const Communicator<I>& comm = g.comm;
    const int size = comm.size(), rank = comm.rank();
    const int64_t n = g.vertex_count, f = g.first_vertex;
    const int64_t own = std::max<int64_t>(g.local_vertex_count(), 0);
    Buffer<I> visit(std::max<int64_t>(own, 1), 128);
    Buffer<I> local = Buffer<I>::filled(std::max<int64_t>(own, 1), -1, 128);
    Buffer<I> part = Buffer<I>::filled(std::max<int64_t>(n, 1), 0, 128), counts(size, 128);
    c.distribution = Buffer<I>(int64_t{size} + 1, 128);
    c.map = Buffer<I>(std::max<int64_t>(n, 1), 128);
    if (!comm.all_succeeded(visit && local && part && counts && c.distribution && c.map)) {
        return -2;
    }
    int64_t at = 0;
    for (int64_t r = 0; r < 10; ++r) {
        for (int64_t v = r; v < own; v += 10) visit[at++] = I(v);
    }
    I found = 0;
    for (int64_t k = 0; k < own; ++k) {
        const I v = visit[k];
        if (local[v] != -1) continue;
        I best = -1, best_weight = 0;
        for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
            const int64_t j = int64_t{g.adjacency[e]} - f;
            if (j < 0 || j >= own || local[j] != -1 || edge_weight[e] <= best_weight) continue;
            if (int64_t{vertex_weight[f + v]} + vertex_weight[f + j] <
                separator::pair_weight_limit) {
                best = I(j);
                best_weight = edge_weight[e];
            }
        }
        if (best >= 0) local[best] = found;
        local[v] = found++;
    }

    // The coarse numbers over the group, and the coarse vertex of every fine one.
    comm.allgather(&found, counts.data(), 1);
    c.distribution[0] = 0;
    for (int p = 0; p < size; ++p) c.distribution[p + 1] = c.distribution[p] + counts[p];
    const I m = c.distribution[size], base = c.distribution[rank];
    for (int64_t v = 0; v < own; ++v) part[f + v] = base + local[v];
    comm.allreduce_sum(part.data(), c.map.data(), n);

    // The coarse vertex weights, summed from each holder's share.
    Buffer<I> share = Buffer<I>::filled(std::max<I>(m, 1), 0, 128);
    c.vertex_weight = Buffer<I>(std::max<I>(m, 1), 128);
    Buffer<I> start = Buffer<I>::filled(int64_t{found} + 2, 0, 128);
    Buffer<I> members(std::max<int64_t>(own, 1), 128);
    Buffer<I> marker = Buffer<I>::filled(std::max<I>(m, 1), 0, 128);
    c.row_pointer = Buffer<I>::filled(int64_t{found} + 1, 0, 128);
    if (!comm.all_succeeded(share && c.vertex_weight && start && members && marker &&
                            c.row_pointer)) {
        return -2;
    }
    for (int64_t v = 0; v < own; ++v) share[c.map[f + v]] += vertex_weight[f + v];
    comm.allreduce_sum(share.data(), c.vertex_weight.data(), m);

    // The members of each own coarse vertex, ascending; then its merged row.
    for (int64_t v = 0; v < own; ++v) ++start[local[v] + 2];
    for (I k = 0; k < found; ++k) start[k + 2] += start[k + 1];
    for (int64_t v = 0; v < own; ++v) members[start[local[v] + 1]++] = I(v);
    const auto merge = [&](auto&& emit) {
        for (I k = 0; k < found; ++k) {
            const I self = base + k;
            for (I i = start[k]; i < start[k + 1]; ++i) {
                const I v = members[i];
                for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
                    const I cu = c.map[g.adjacency[e]];
                    if (cu != self) emit(k, cu, edge_weight[e]);
                }
            }
        }
    };
    merge([&](I k, I cu, I) {
        if (marker[cu] <= k) {
            marker[cu] = k + 1;
            ++c.row_pointer[k + 1];
        }
    });
    for (I k = 0; k < found; ++k) c.row_pointer[k + 1] += c.row_pointer[k];
    const int64_t edges = c.row_pointer[found];
    c.adjacency = Buffer<I>(edges + 1, 128);
    c.edge_weight = Buffer<I>(edges + 1, 128);
    Buffer<I> fill_at(int64_t{found} + 1, 128);  ///< the next free entry of each own row
    if (!comm.all_succeeded(c.adjacency && c.edge_weight && fill_at)) return -2;
    std::fill_n(marker.data(), m, I(0));
    for (I k = 0; k < found; ++k) fill_at[k] = c.row_pointer[k];
    merge([&](I k, I cu, I w) {
        if (marker[cu] > c.row_pointer[k]) {
            c.edge_weight[marker[cu] - 1] += w;
        } else {
            c.adjacency[fill_at[k]] = cu;
            c.edge_weight[fill_at[k]] = w;
            marker[cu] = ++fill_at[k];
        }
    });
    c.vertex_count = m;
    c.first_vertex = base;
    c.last_vertex = c.distribution[rank + 1] - 1;
    return 0;
}

/// Hands a part of p vertices to the `half` processes from `first_rank` on: vertex i of the
/// child is members[i] (ascending parent vertices), its neighbours those of the parent outside
/// the separator, numbered by class_position. Collective over the parent's group; the other
/// processes' child holds nothing. 0, or -2 on every process of the group.
template <Index I>
int32_t extract_spread(const SpreadGraph<I>& parent, SpreadGraph<I>& child, I p,
                       const I* is_separator, const I* class_position, const I* members,
                       int first_rank, int half) {
    enum { tag_lists = 14 };
    const Communicator<I>& comm = parent.comm;
    const int q = comm.rank(), S = comm.size();
    const int c = q - first_rank;
    const bool inside = c >= 0 && c < half;
    const int64_t pf = parent.first_vertex, pl = parent.last_vertex;

    Buffer<I> degree = Buffer<I>::filled(int64_t{p} + 1, 0, 128);
    Buffer<I> global(int64_t{p} + 1, 128), count = Buffer<I>::filled(half, 0, 128);
    Buffer<I> table(int64_t{S} * half, 128), dist(int64_t{half} + 1, 128);
    Buffer<I> sizes(S, 128), displacements(S, 128);
    Buffer<I> sending(int64_t{parent.row_pointer ? parent.row_pointer[pl - pf + 1] : 0} + 1, 128);
    if (!comm.all_succeeded(degree && global && count && table && dist && sizes && displacements &&
                            sending)) {
        return -2;
    }
    for (int j = 0; j <= half; ++j) dist[j] = spread_start(j, p, half);
    comm.barrier();

    // The degrees of the part's vertices that this process holds, then everyone's.
    const auto held = [&](I i) { return members[i] >= pf && members[i] <= pl; };
    I sent = 0;
    for (I i = 0; i < p; ++i) {
        if (!held(i)) continue;
        const int64_t v = members[i] - pf;
        for (I e = parent.row_pointer[v]; e < parent.row_pointer[v + 1]; ++e) {
            const I u = parent.adjacency[e];
            if (!is_separator[u]) sending[sent++] = class_position[u], ++degree[i + 1];
        }
    }
    comm.barrier();
    comm.allreduce_sum(degree.data(), global.data(), int64_t{p} + 1);
    for (I i = 0; i < p; ++i) global[i + 1] += global[i];
    for (int j = 0; j < half; ++j) {
        for (I i = dist[j]; i < dist[j + 1]; ++i) count[j] += degree[i + 1];
    }
    for (int k = 0; k < S; ++k) sizes[k] = I(half), displacements[k] = I(int64_t{k} * half);
    comm.gatherv(count.data(), half, table.data(), sizes.data(), displacements.data());
    comm.broadcast(table.data(), int64_t{S} * half);

    I edges = 0;
    if (inside) {
        child.first_vertex = dist[c];
        child.last_vertex = dist[c + 1] - 1;
        const int64_t own = child.local_vertex_count();
        child.row_pointer = Buffer<I>(own + 1, 128);
        if (child.row_pointer) {
            for (int64_t k = 0; k <= own; ++k)
                child.row_pointer[k] = global[child.first_vertex + k] - global[child.first_vertex];
            edges = child.row_pointer[own];
            child.adjacency = Buffer<I>(int64_t{edges} + 1, 128);
        }
    }
    const bool made = !inside || (child.row_pointer && child.adjacency);
    if (!comm.all_succeeded(made)) {
        child.row_pointer = Buffer<I>();
        child.adjacency = Buffer<I>();
        return -2;
    }

    // One message at a time: destination j from every source in rank order.
    I offset = 0;
    for (int j = 0; j < half; ++j) {
        const int d = first_rank + j;
        I received = 0;
        for (int k = 0; k < S; ++k) {
            comm.barrier();
            if (q == d && k == d) {
                std::copy_n(sending.data() + offset, count[j], child.adjacency.data() + received);
                received += count[j];
            } else if (q == d) {
                const I m = table[int64_t{k} * half + j];
                comm.receive(child.adjacency.data() + received, m, k, tag_lists);
                received += m;
            } else if (q == k) {
                comm.send(sending.data() + offset, count[j], d, tag_lists);
            }
        }
        offset += count[j];
    }

    Communicator<I> part = comm.split(inside ? 1 : 0, q);
    if (!inside) return 0;
    child.comm = std::move(part);
    child.vertex_count = p;
    child.vertex_distribution = std::move(dist);
    return 0;
}

}  // namespace zul::cluster
