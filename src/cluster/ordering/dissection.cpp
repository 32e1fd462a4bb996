// The fill-reducing order of the distributed solver by nested dissection: runs of alike
// consecutive rows are grouped, the group graph is split by vertex separators down to small
// parts, which a greedy degree elimination numbers. The graph is gathered whole on rank 0,
// which orders it; every process receives the order.
#include <algorithm>

#include "cluster/ordering/separator.h"
#include "platform/cluster/steps.h"
#include "support/export.h"

namespace zul::cluster {
namespace {

constexpr int64_t leaf_size = 25;
constexpr double group_similarity = 0.99;

/// Returns to a part each separator vertex that does not touch both parts, in vertex order.
template <Index I>
void refine_separator(DissectionGraph<I>& g, I* separator, I* second, I* first) {
    I counts[3] = {0, 0, 0};
    I* label = g.part_labels.data();
    for (I k = 0; k < g.vertex_count; ++k) {
        if (label[k] == part_first || label[k] == part_second) {
            ++counts[label[k]];
            continue;
        }
        bool has_first = false, has_second = false;
        for (I e = g.row_pointer[k]; e < g.row_pointer[k + 1]; ++e) {
            has_first |= label[g.adjacency[e]] == part_first;
            has_second |= label[g.adjacency[e]] == part_second;
        }
        label[k] = !has_first ? I(part_second) : has_second ? I(part_separator) : I(part_first);
        ++counts[label[k]];
    }
    *separator = counts[part_separator];
    *second = counts[part_second];
    *first = counts[part_first];
}

/// A disconnected graph is split along its components into two halves of about equal weight,
/// with no separator: the heaviest components first, each to the lighter half. Gives false for
/// a connected graph, whose labels are then left alone.
template <Index I>
bool split_components(DissectionGraph<I>& g, bool& refused) {
    const int64_t n = g.vertex_count;
    Buffer<I> component = Buffer<I>::filled(n, -1, 128), queue(n, 128);
    if (!component || !queue) return refused = true;
    I count = 0;
    for (int64_t s = 0; s < n; ++s) {
        if (component[s] >= 0) continue;
        int64_t head = 0, tail = 0;
        queue[tail++] = I(s);
        component[s] = count;
        while (head < tail) {
            const I v = queue[head++];
            for (I e = g.row_pointer[v]; e < g.row_pointer[v + 1]; ++e) {
                const I u = g.adjacency[e];
                if (component[u] < 0) {
                    component[u] = count;
                    queue[tail++] = u;
                }
            }
        }
        ++count;
    }
    if (count < 2) return false;
    Buffer<I> weight = Buffer<I>::filled(count, 0, 128), rank(count, 128), side(count, 128);
    if (!weight || !rank || !side) return refused = true;
    for (int64_t v = 0; v < n; ++v) weight[component[v]] += g.vertex_weight[g.root_vertex[v]];
    for (I c = 0; c < count; ++c) rank[c] = c;
    std::sort(rank.begin(), rank.end(),
              [&](I a, I b) { return weight[a] != weight[b] ? weight[a] > weight[b] : a < b; });
    int64_t halves[2] = {0, 0};
    for (I c : rank) {
        const int h = halves[1] < halves[0];
        side[c] = h ? I(part_second) : I(part_first);
        halves[h] += weight[c];
    }
    for (int64_t v = 0; v < n; ++v) g.part_labels[v] = side[component[v]];
    return true;
}

/// The part's own graph: its vertices in ascending order, the edges between them.
template <Index I>
int32_t prepare_graph(const DissectionGraph<I>& parent, DissectionGraph<I>& child,
                      Buffer<I> part_vertices, I p, const I* is_separator, const I* class_position,
                      const I* members) {
    child.row_pointer = Buffer<I>::filled(int64_t{p} + 1, 0, 128);
    if (!child.row_pointer) return -2;
    for (I i = 0; i < p; ++i) {
        const I v = members[i];
        I kept = 0;
        for (I e = parent.row_pointer[v]; e < parent.row_pointer[v + 1]; ++e) {
            kept += !is_separator[parent.adjacency[e]];
        }
        child.row_pointer[i + 1] = child.row_pointer[i] + kept;
    }
    const I m = child.row_pointer[p];
    child.adjacency = Buffer<I>(int64_t{m} + 1, 128);
    if (!child.adjacency) return -2;
    I at = 0;
    for (I i = 0; i < p; ++i) {
        const I v = members[i];
        for (I e = parent.row_pointer[v]; e < parent.row_pointer[v + 1]; ++e) {
            const I u = parent.adjacency[e];
            if (!is_separator[u]) child.adjacency[at++] = class_position[u];
        }
    }
    child.vertex_count = p;
    child.local_edge_count = m;
    child.vertex_position = parent.vertex_position;
    child.vertex_weight = parent.vertex_weight;
    child.root_vertex = std::move(part_vertices);
    child.dissection_level = parent.dissection_level + 1;
    child.tree_level_count = parent.tree_level_count;
    return child.make_scratch() ? 0 : -2;
}

/// Numbers a small part by greedy elimination: each time the vertex of least initial degree
/// plus eliminated vertices it reaches through eliminated ones, the lowest among equals.
template <Index I>
void mmd_order(DissectionGraph<I>& g, I first, I last) {
    const int64_t n = g.vertex_count;
    Buffer<I> eliminated = Buffer<I>::filled(n, 0, 128);
    const auto place = [&](int64_t v, I position) {
        g.vertex_position[g.root_vertex[v]] = position;
    };
    if (!eliminated) {
        for (int64_t k = 0; k < n; ++k) place(k, I(first + k));
        return;
    }
    const int64_t bound = int64_t{g.local_edge_count} + 1;
    for (I s = 0; s <= last - first; ++s) {
        int64_t best = bound;
        I chosen = -1;
        for (int64_t v = 0; v < n; ++v) {
            if (eliminated[v]) continue;
            int64_t score = g.degree(I(v));
            if (s > 0) {
                separator::walk(
                    g, I(v), [&](I u) { return eliminated[u] != 0; }, [&](I, I) { ++score; });
            }
            if (score < best) {
                best = score;
                chosen = I(v);
            }
        }
        if (chosen < 0) break;
        eliminated[chosen] = 1;
        place(chosen, first + s);
    }
}

template <Index I>
I power(I base, I exponent) {
    I result = 1;
    for (I k = 0; k < exponent; ++k) result *= base;
    return result;
}

}  // namespace

template <Index I>
int32_t nested_dissection(DissectionGraph<I>& g, I* tree_weights, I* level_cursor) {
    g.status = 0;
    const I n = g.vertex_count, level = g.dissection_level, L = g.tree_level_count, e = g.order_end;
    g.coarsening_level = 1;
    g.coarse_vertex_weight = Buffer<I>::filled(n, 1, 128);
    g.edge_weight = Buffer<I>::filled(int64_t{g.local_edge_count} + 1, 1, 128);
    if (!g.coarse_vertex_weight || !g.edge_weight) return -4;
    bool refused = false;
    const bool split = split_components(g, refused);
    const int32_t searched = refused ? -2 : split ? 0 : coarse_graph(g, g);
    g.coarse_vertex_weight = Buffer<I>();
    g.edge_weight = Buffer<I>();
    if (searched) return -2;
    I sizes[3];
    refine_separator(g, &sizes[part_separator], &sizes[part_second], &sizes[part_first]);
    const I s = sizes[part_separator], p2 = sizes[part_second], p0 = sizes[part_first];
    if (p0 == 0 || p2 == 0) {
        // A graph that does not split is one node of its whole weight.
        int64_t whole = 0;
        for (I k = 0; k < n; ++k) {
            g.vertex_position[g.root_vertex[k]] = e - n + k;
            whole += g.vertex_weight[g.root_vertex[k]];
        }
        if (level <= L) tree_weights[level_cursor[level - 1]++] = I(whole);
        return 0;
    }

    // The split: members and their driver numbers for each class, and each vertex's place.
    Buffer<I> is_separator = Buffer<I>::filled(n, 0, 128), class_position(n, 128);
    Buffer<I> members[3], roots[3];
    bool made = is_separator && class_position;
    for (int c = 0; c < 3; ++c) {
        members[c] = Buffer<I>(int64_t{sizes[c]} + 1, 128);
        roots[c] = Buffer<I>(int64_t{sizes[c]} + 1, 128);
        made = made && members[c] && roots[c];
    }
    Owned<DissectionGraph<I>> child0 = make_owned<DissectionGraph<I>>();
    Owned<DissectionGraph<I>> child2 = make_owned<DissectionGraph<I>>();
    if (!made || !child0 || !child2) {
        g.status = -2;
        return -5;
    }
    I filled[3] = {0, 0, 0};
    int64_t weights[3] = {0, 0, 0};
    for (I k = 0; k < n; ++k) {
        const I c = g.part_labels[k];
        is_separator[k] = c == part_separator;
        class_position[k] = filled[c];
        members[c][filled[c]] = k;
        roots[c][filled[c]] = g.root_vertex[k];
        weights[c] += g.vertex_weight[g.root_vertex[k]];
        if (c == part_separator) g.vertex_position[g.root_vertex[k]] = e - s + filled[c];
        ++filled[c];
    }
    int32_t extracted =
        prepare_graph(g, *child2, std::move(roots[part_second]), p2, is_separator.data(),
                      class_position.data(), members[part_second].data());
    if (!extracted) {
        extracted = prepare_graph(g, *child0, std::move(roots[part_first]), p0, is_separator.data(),
                                  class_position.data(), members[part_first].data());
    }
    if (extracted) {
        g.status = extracted;
        return -5;
    }
    child2->order_end = e - s;
    child0->order_end = e - s - p2;
    is_separator = Buffer<I>();
    class_position = Buffer<I>();
    for (auto& list : members) list = Buffer<I>();

    if (level <= L) {
        const I node = level_cursor[level - 1]++;
        tree_weights[node] =
            level < L ? I(weights[part_separator])
                      : I(weights[part_separator] + weights[part_first] + weights[part_second]);
    }
    int32_t result = 0;
    const auto order_part = [&](Owned<DissectionGraph<I>>& child, int64_t weight) {
        DissectionGraph<I>& c = *child;
        if (c.vertex_count <= leaf_size) {
            if (level < L) tree_weights[level_cursor[level]++] = I(weight);
            mmd_order(c, c.order_end - c.vertex_count, c.order_end - 1);
        } else if (result == 0) {
            result = nested_dissection(c, tree_weights, level_cursor);
        }
        child.reset();
    };
    order_part(child0, weights[part_first]);
    order_part(child2, weights[part_second]);
    return result;
}

namespace {

/// Whether rows i and j have nearly the same neighbours, each counting the other as a match.
template <Index I>
bool alike(const I* a, int64_t la, const I* b, int64_t lb, I i, I j) {
    if (la == 0 || lb == 0) return la == lb;
    const int64_t longer = std::max(la, lb);
    if (double(std::min(la, lb)) / double(longer) < group_similarity) return false;
    int64_t x = 0, y = 0;
    int64_t matches = shared_positions(i, a, la, j, b, lb, x, y);
    for (; x < la; ++x) matches += a[x] == j;
    for (; y < lb; ++y) matches += b[y] == i;
    return double(matches) / double(longer) >= group_similarity;
}

/// The order of a graph held whole: n vertices, row starts and neighbours. Writes the position
/// of each vertex and the weights of the X-leaf tree's upper L levels; 0 or -2.
template <Index I>
int32_t order_whole(I n, const I* pointer, const I* adjacency, I* position, I* tree_weights,
                    I leaves, I levels) {
    Buffer<I> map(n, 128), weight = Buffer<I>::filled(n, 0, 128), order(n, 128), keys(n, 128);
    Buffer<I> cursor(std::max<I>(levels, 1), 128);
    Owned<DissectionGraph<I>> owned = make_owned<DissectionGraph<I>>();
    if (!map || !weight || !order || !keys || !cursor || !owned) return -2;
    DissectionGraph<I>& g = *owned;

    // Groups of alike consecutive rows; a candidate is compared with the group's first row,
    // and the last row always stands alone.
    for (I v = 0; v < n; ++v) map[v] = v;
    const I last = n - 1;
    I groups = 0;
    for (I i = 0; i < last;) {
        if (i + 1 == last) {
            map[i] = groups;
            map[last] = groups + 1;
            groups += 2;
            break;
        }
        I j = i + 1;
        for (; j < last; ++j) {
            if (!alike(adjacency + pointer[i], pointer[i + 1] - pointer[i], adjacency + pointer[j],
                       pointer[j + 1] - pointer[j], i, j)) {
                break;
            }
            map[j] = groups;
        }
        map[i] = groups++;
        if (j == last) {
            map[last] = groups++;
            break;
        }
        i = j;
    }
    const I G = map[n - 1] + 1;

    // The group graph: each group's distinct neighbouring groups, in the order first met.
    g.vertex_count = G;
    g.order_end = G;
    g.row_pointer = Buffer<I>::filled(int64_t{G} + 1, 0, 128);
    Buffer<I> marker = Buffer<I>::filled(std::max<I>(G, 1), 0, 128);
    if (!g.row_pointer || !marker) return -2;
    for (I u = 0; u < n; ++u) {
        order[u] = u;
        keys[u] = map[u];
    }
    quick_sort2(order.data(), keys.data(), n);
    for (I k = 0; k < n; ++k) {
        const I c = keys[k], r = order[k];
        I count = 0;
        for (I e = pointer[r]; e < pointer[r + 1]; ++e) {
            const I cw = map[adjacency[e]];
            if (cw != map[r] && marker[cw] <= c) {
                marker[cw] = c + 1;
                ++count;
            }
        }
        g.row_pointer[c + 1] += count;
    }
    for (I c = 0; c < G; ++c) g.row_pointer[c + 1] += g.row_pointer[c];
    g.local_edge_count = g.row_pointer[G];
    g.adjacency = Buffer<I>(int64_t{g.local_edge_count} + 1, 128);
    if (!g.adjacency) return -2;
    std::fill_n(marker.data(), G, I(0));
    I p = 0, previous = -1;
    for (I k = 0; k < n; ++k) {
        const I c = keys[k], r = order[k];
        if (c != previous) p = 0;
        previous = c;
        const I base = g.row_pointer[c];
        for (I e = pointer[r]; e < pointer[r + 1]; ++e) {
            const I cw = map[adjacency[e]];
            if (cw != map[r] && marker[cw] <= base) {
                g.adjacency[base + p] = cw;
                marker[cw] = base + p + 1;
                ++p;
            }
        }
    }
    marker = Buffer<I>();
    keys = Buffer<I>();

    Buffer<I> start = Buffer<I>::filled(int64_t{G} + 1, 0, 128);
    Buffer<I> positions = Buffer<I>::filled(G, 0, 128);
    g.root_vertex = Buffer<I>(G, 128);
    if (!start || !positions || !g.root_vertex || !g.make_scratch()) return -2;
    for (I c = 0; c < G; ++c) g.root_vertex[c] = c;
    for (I v = 0; v < n; ++v) {
        ++start[map[v] + 1];
        ++weight[map[v]];
    }
    for (I c = 0; c < G; ++c) start[c + 1] += start[c];
    g.vertex_position = positions.data();
    g.vertex_weight = weight.data();
    g.tree_level_count = levels;
    for (I l = 0; l < levels; ++l) cursor[l] = 2 * leaves - power<I>(2, l + 1);
    std::fill_n(tree_weights, 2 * int64_t{leaves}, I(0));
    if (nested_dissection(g, tree_weights, cursor.data())) return -2;

    // The groups in their order, each expanded into its rows, ascending.
    I* by_position = g.vertex_scratch.data();
    for (I c = 0; c < G; ++c) by_position[positions[c]] = c;
    I at = 0;
    for (I q = 0; q < G; ++q) {
        const I c = by_position[q];
        for (I v = start[c]; v < start[c + 1]; ++v) order[at++] = v;
    }
    for (I i = 0; i < n; ++i) position[order[i]] = i;
    return 0;
}

/// Gathers the graph on rank 0, which orders it; every process gets the position of each row
/// in `permutation` and the tree weights. All processes agree on a failure.
template <Index I>
int32_t ordering_step(ClusterRecord<I>& r, I* tree_weights) {
    const Communicator<I> comm(r.communicator);
    const int size = comm.size();
    const int64_t n = r.n, L = r.local_row_count;
    const I leaves = std::max<I>(r.ordering_leaf_count, 1);
    const I levels = std::max<I>(r.ordering_level_count, 1);
    Buffer<I> counts(size, 128), displacements(size, 128), lengths(L, 128);
    Buffer<I> pointer(comm.is_root() ? n + 1 : 0, 128);
    if (!comm.all_succeeded(counts && displacements && lengths && pointer)) return -2;
    for (int p = 0; p < size; ++p) {
        displacements[p] = r.process_row_offsets[p];
        counts[p] = r.process_row_offsets[p + 1] - displacements[p];
    }
    for (int64_t i = 0; i < L; ++i)
        lengths[i] = r.graph_row_pointer[i + 1] - r.graph_row_pointer[i];
    comm.gatherv(lengths.data(), L, comm.is_root() ? pointer.data() + 1 : nullptr, counts.data(),
                 displacements.data());
    I entries = 0;
    if (comm.is_root()) {
        pointer[0] = 0;
        for (int64_t i = 0; i < n; ++i) pointer[i + 1] += pointer[i];
        entries = pointer[n];
    }
    Buffer<I> adjacency(comm.is_root() ? int64_t{entries} + 1 : 0, 128);
    Buffer<I> position(n, 128), weights(2 * int64_t{leaves}, 128);
    if (!comm.all_succeeded(adjacency && position && weights)) return -2;
    if (comm.is_root()) {
        for (int p = 0; p < size; ++p) {
            displacements[p] = pointer[r.process_row_offsets[p]];
            counts[p] = pointer[r.process_row_offsets[p + 1]] - displacements[p];
        }
    }
    comm.gatherv(r.graph_column_indices.data(), r.graph_row_pointer[L], adjacency.data(),
                 counts.data(), displacements.data());
    const int32_t error = comm.is_root() && n > 0
                              ? order_whole<I>(I(n), pointer.data(), adjacency.data(),
                                               position.data(), weights.data(), leaves, levels)
                              : 0;
    if (!comm.all_succeeded(error == 0)) return -2;
    comm.broadcast(position.data(), n);
    comm.broadcast(weights.data(), 2 * int64_t{leaves});
    std::copy_n(position.data(), n, r.permutation.data());
    std::copy_n(weights.data(), 2 * int64_t{leaves}, tree_weights);
    return 0;
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_][sp_]my_metis_omp
#define ZUL_ORDERING_STEP(prefix, I)                                                \
    ZUL_EXPORT int32_t prefix##my_metis_omp(zul::cluster::ClusterRecord<I>* record, \
                                            I* tree_weights) {                      \
        return zul::cluster::ordering_step(*record, tree_weights);                  \
    }
ZUL_ORDERING_STEP(zul_cksv_, int64_t)
ZUL_ORDERING_STEP(zul_cksv_sp_, int64_t)
ZUL_ORDERING_STEP(zul_cksv_lp64_, int32_t)
ZUL_ORDERING_STEP(zul_cksv_lp64_sp_, int32_t)

ZUL_EXPORT int64_t zul_ksv_power(int64_t base, int64_t exponent) {
    return zul::cluster::power(base, exponent);
}
ZUL_EXPORT int32_t zul_ksv_lp64_power(int32_t base, int32_t exponent) {
    return zul::cluster::power(base, exponent);
}
