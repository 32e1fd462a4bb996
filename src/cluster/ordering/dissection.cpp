// The fill-reducing order of the distributed solver by nested dissection: runs of alike
// consecutive rows are grouped, the group graph is split by vertex separators down to small
// parts, which a greedy degree elimination numbers. On several processes each dissection step
// of a process group searches its separator on the group's rank 0 and hands one part to each
// half of the group, down to the processes left alone, which order their parts themselves.
#include <algorithm>

#include "cluster/ordering/groups.h"
#include "cluster/ordering/separator.h"
#include "platform/cluster/steps.h"
#include "support/export.h"

namespace zul::cluster {
namespace {

constexpr int64_t leaf_size = 25;
constexpr double group_similarity = 0.99;

/// The weight entry of node j of dissection level `level` (the root's level is 1) in a tree of
/// X leaves: the levels lie from the deepest up, each node at its place in its level.
template <Index I>
int64_t tree_entry(I leaves, I level, I node) {
    return 2 * int64_t{leaves} - zul_ksv_power(2, level) + node;
}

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

/// Labels the graph's vertices into two parts and a separator: along its components when it
/// has several, otherwise by the multilevel search. 0, -4 (no weights) or -2.
template <Index I>
int32_t search_separator(DissectionGraph<I>& g) {
    g.coarsening_level = 1;
    g.coarse_vertex_weight = Buffer<I>::filled(g.vertex_count, 1, 128);
    g.edge_weight = Buffer<I>::filled(int64_t{g.local_edge_count} + 1, 1, 128);
    if (!g.coarse_vertex_weight || !g.edge_weight) return -4;
    bool refused = false;
    const bool split = split_components(g, refused);
    const int32_t searched = refused ? -2 : split ? 0 : coarse_graph(g, g);
    g.coarse_vertex_weight = Buffer<I>();
    g.edge_weight = Buffer<I>();
    return searched ? -2 : 0;
}

/// One dissection step on a graph held whole; the children go on at the nodes below this one.
template <Index I>
int32_t nested_dissection(DissectionGraph<I>& g, I* tree_weights) {
    g.status = 0;
    const I n = g.vertex_count, level = g.dissection_level, L = g.tree_level_count, e = g.order_end;
    if (const int32_t searched = search_separator(g)) return searched;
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
        if (level <= L) tree_weights[tree_entry(g.tree_leaf_count, level, g.tree_node)] = I(whole);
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
    for (auto [child, place] : {std::pair{child0.get(), 0}, {child2.get(), 1}}) {
        child->tree_leaf_count = g.tree_leaf_count;
        child->tree_node = 2 * g.tree_node + place;
    }
    is_separator = Buffer<I>();
    class_position = Buffer<I>();
    for (auto& list : members) list = Buffer<I>();

    if (level <= L) {
        tree_weights[tree_entry(g.tree_leaf_count, level, g.tree_node)] =
            level < L ? I(weights[part_separator])
                      : I(weights[part_separator] + weights[part_first] + weights[part_second]);
    }
    int32_t result = 0;
    const auto order_part = [&](Owned<DissectionGraph<I>>& child, int64_t weight) {
        DissectionGraph<I>& c = *child;
        if (c.vertex_count <= leaf_size) {
            if (level < L)
                tree_weights[tree_entry(g.tree_leaf_count, I(level + 1), c.tree_node)] = I(weight);
            mmd_order(c, c.order_end - c.vertex_count, c.order_end - 1);
        } else if (result == 0) {
            result = nested_dissection(c, tree_weights);
        }
        child.reset();
    };
    order_part(child0, weights[part_first]);
    order_part(child2, weights[part_second]);
    return result;
}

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
    Owned<DissectionGraph<I>> owned = make_owned<DissectionGraph<I>>();
    if (!map || !weight || !order || !keys || !owned) return -2;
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
    g.tree_leaf_count = leaves;
    std::fill_n(tree_weights, 2 * int64_t{leaves}, I(0));
    if (nested_dissection(g, tree_weights)) return -2;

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

/// Gathers a group's graph on the group's rank 0, with its row starts there (n + 1) and its
/// neighbours (returned; empty elsewhere). Collective over the group; empty on a failure.
template <Index I>
bool gather_graph(const SpreadGraph<I>& g, Buffer<I>& pointer, Buffer<I>& adjacency) {
    const Communicator<I>& comm = g.comm;
    const int size = comm.size();
    const int64_t n = g.vertex_count, own = g.local_vertex_count();
    Buffer<I> counts(size, 128), displacements(size, 128), lengths(std::max<int64_t>(own, 1), 128);
    pointer = Buffer<I>(comm.is_root() ? n + 1 : 0, 128);
    if (!comm.all_succeeded(counts && displacements && lengths && (pointer || !comm.is_root()))) {
        return false;
    }
    for (int p = 0; p < size; ++p) {
        displacements[p] = g.vertex_distribution[p];
        counts[p] = g.vertex_distribution[p + 1] - displacements[p];
    }
    for (int64_t i = 0; i < own; ++i) lengths[i] = g.row_pointer[i + 1] - g.row_pointer[i];
    comm.gatherv(lengths.data(), own, comm.is_root() ? pointer.data() + 1 : nullptr, counts.data(),
                 displacements.data());
    I entries = 0;
    if (comm.is_root()) {
        pointer[0] = 0;
        for (int64_t i = 0; i < n; ++i) pointer[i + 1] += pointer[i];
        entries = pointer[n];
        for (int p = 0; p < size; ++p) {
            displacements[p] = pointer[g.vertex_distribution[p]];
            counts[p] = pointer[g.vertex_distribution[p + 1]] - displacements[p];
        }
    }
    adjacency = Buffer<I>(comm.is_root() ? int64_t{entries} + 1 : 0, 128);
    if (!comm.all_succeeded(adjacency || !comm.is_root())) return false;
    comm.gatherv(g.adjacency.data(), own > 0 ? g.row_pointer[own] : I(0), adjacency.data(),
                 counts.data(), displacements.data());
    return true;
}

/// What the dissection over the processes leaves on each process: the positions it numbered
/// (0 elsewhere), the tree weights it recorded, the positions of its own subtree, and the
/// positions of the separators its group steps numbered, by tree entry.
template <Index I>
struct GroupOrder {
    I* position;        ///< by vertex of the whole graph
    I* tree_weights;    ///< 2X
    I own[2] = {0, 0};  ///< begin, end
    I* node_range;      ///< begin and end at 2 * entry
    const I* weight;    ///< vertex weights, by vertex of the whole graph
    I leaves, levels;   ///< of the tree whose weights are asked for
    I range_leaves;     ///< of the tree of `node_range`, with a leaf for each process at least
};

/// A process left alone orders its graph, whole on it, as a subtree of its own.
template <Index I>
int32_t order_alone(SpreadGraph<I>& s, Buffer<I> roots, I e, I level, I node, GroupOrder<I>& out) {
    const I n = s.vertex_count;
    out.own[0] = e - n;
    out.own[1] = e;
    if (n == 0) return 0;
    Owned<DissectionGraph<I>> owned = make_owned<DissectionGraph<I>>();
    if (!owned) return -2;
    DissectionGraph<I>& g = *owned;
    g.vertex_count = n;
    g.order_end = e;
    g.local_edge_count = s.row_pointer[n];
    g.row_pointer = std::move(s.row_pointer);
    g.adjacency = std::move(s.adjacency);
    g.vertex_position = out.position;
    g.vertex_weight = out.weight;
    g.root_vertex = std::move(roots);
    g.dissection_level = level;
    g.tree_level_count = out.levels;
    g.tree_leaf_count = out.leaves;
    g.tree_node = node;
    if (!g.make_scratch()) return -2;
    if (n > leaf_size) return nested_dissection(g, out.tree_weights) ? -2 : 0;
    if (level <= out.levels) {
        int64_t whole = 0;
        for (I k = 0; k < n; ++k) whole += out.weight[g.root_vertex[k]];
        out.tree_weights[tree_entry(out.leaves, level, node)] = I(whole);
    }
    mmd_order(g, e - n, e - 1);
    return 0;
}

/// One dissection step of a graph spread over a group: the group's rank 0 gathers it, searches
/// the separator on it whole and hands out the labels; the group cleans them up, numbers the
/// separator (its rank 0) and gives part one to the first half of the group and part two to
/// the rest, and each process goes on with the part of its half. The graph owns positions
/// e - n .. e - 1; it is node `node` of dissection level `level`. 0, or -2 on the whole group.
template <Index I>
int32_t dissect_group(SpreadGraph<I>& g, Buffer<I> roots, I e, I level, I node,
                      GroupOrder<I>& out) {
    const Communicator<I>& comm = g.comm;
    const int S = comm.size(), q = comm.rank();
    if (S == 1) return order_alone(g, std::move(roots), e, level, node, out);
    const I n = g.vertex_count;
    if (n == 0) return 0;
    const int64_t entry = tree_entry(out.range_leaves, level, node);
    const int64_t weight_entry = level <= out.levels ? tree_entry(out.leaves, level, node) : -1;

    Buffer<I> labels(n, 128), scratch(n, 128);
    if (!comm.all_succeeded(labels && scratch)) return -2;
    {
        Buffer<I> pointer, adjacency;
        if (!gather_graph(g, pointer, adjacency)) return -2;
        int32_t searched = 0;
        if (comm.is_root()) {
            Owned<DissectionGraph<I>> owned = make_owned<DissectionGraph<I>>();
            searched = -2;
            if (owned) {
                DissectionGraph<I>& whole = *owned;
                whole.vertex_count = n;
                whole.local_edge_count = pointer[n];
                whole.row_pointer = std::move(pointer);
                whole.adjacency = std::move(adjacency);
                whole.vertex_weight = out.weight;
                whole.root_vertex = Buffer<I>(n, 128);
                if (whole.root_vertex && whole.make_scratch()) {
                    std::copy_n(roots.data(), n, whole.root_vertex.data());
                    searched = search_separator(whole);
                    if (!searched) std::copy_n(whole.part_labels.data(), n, labels.data());
                }
            }
        }
        if (!comm.all_succeeded(searched == 0)) return -2;
    }
    comm.broadcast(labels.data(), n);
    I sizes[3];
    refine_spread(g, labels.data(), scratch.data(), &sizes[part_separator], &sizes[part_second],
                  &sizes[part_first]);
    const I s = sizes[part_separator], p2 = sizes[part_second], p0 = sizes[part_first];
    if (p0 == 0 || p2 == 0) {
        // A graph that does not split is one node of its whole weight, numbered as it stands.
        if (comm.is_root()) {
            int64_t whole = 0;
            for (I k = 0; k < n; ++k) {
                out.position[roots[k]] = e - n + k;
                whole += out.weight[roots[k]];
            }
            if (weight_entry >= 0) out.tree_weights[weight_entry] = I(whole);
            out.node_range[2 * entry] = e - n;
            out.node_range[2 * entry + 1] = e;
        }
        return 0;
    }

    // The split: each vertex's class and its place there, the members of the two parts and
    // their numbers in the whole graph.
    Buffer<I> is_separator(n, 128), class_position(n, 128);
    Buffer<I> members[3], part_roots[3];
    bool made = is_separator && class_position;
    for (int c : {part_first, part_second}) {
        members[c] = Buffer<I>(int64_t{sizes[c]} + 1, 128);
        part_roots[c] = Buffer<I>(int64_t{sizes[c]} + 1, 128);
        made = made && members[c] && part_roots[c];
    }
    if (!comm.all_succeeded(made)) return -2;
    I filled[3] = {0, 0, 0};
    int64_t separator_weight = 0, whole_weight = 0;
    for (I k = 0; k < n; ++k) {
        whole_weight += out.weight[roots[k]];
        const I c = labels[k];
        is_separator[k] = c == part_separator;
        class_position[k] = filled[c];
        if (c == part_separator) {
            separator_weight += out.weight[roots[k]];
            if (comm.is_root()) out.position[roots[k]] = e - s + filled[c];
        } else {
            members[c][filled[c]] = k;
            part_roots[c][filled[c]] = roots[k];
        }
        ++filled[c];
    }
    if (comm.is_root()) {
        // The last level's node weighs its whole subtree.
        if (weight_entry >= 0) {
            out.tree_weights[weight_entry] =
                I(level < out.levels ? separator_weight : whole_weight);
        }
        out.node_range[2 * entry] = e - s;
        out.node_range[2 * entry + 1] = e;
    }
    roots = Buffer<I>();
    labels = Buffer<I>();
    scratch = Buffer<I>();

    const int half = S / 2;
    SpreadGraph<I> child0, child2;
    if (extract_spread(g, child2, p2, is_separator.data(), class_position.data(),
                       members[part_second].data(), half, S - half) ||
        extract_spread(g, child0, p0, is_separator.data(), class_position.data(),
                       members[part_first].data(), 0, half)) {
        return -2;
    }
    g.row_pointer = Buffer<I>();
    g.adjacency = Buffer<I>();
    if (q < half) {
        return dissect_group(child0, std::move(part_roots[part_first]), I(e - s - p2), I(level + 1),
                             I(2 * node), out);
    }
    return dissect_group(child2, std::move(part_roots[part_second]), I(e - s), I(level + 1),
                         I(2 * node + 1), out);
}

/// Several processes: the dissection over the process groups, from the rows each holds. The
/// order is then renumbered so that the processes' own subtrees come first, in rank order, and
/// the separators after them, from the deepest level up; `subtree_starts` (when the owner gave
/// it) receives the first position of each process's subtree, then that of the separators, and
/// `separator_starts` (likewise) the first position of each separator.
template <Index I>
int32_t order_spread(ClusterRecord<I>& r, I* tree_weights, I leaves, I levels) {
    const Communicator<I> comm(r.communicator);
    const int P = comm.size(), rank = comm.rank();
    const int64_t n = r.n, L = r.local_row_count, X = leaves;
    SpreadGraph<I> top;
    top.comm = Communicator<I>(r.communicator);
    top.vertex_count = I(n);
    top.first_vertex = r.first_row;
    top.last_vertex = r.last_row;
    top.vertex_distribution = Buffer<I>(int64_t{P} + 1, 128);
    top.row_pointer = Buffer<I>(L + 1, 128);
    top.adjacency = Buffer<I>(int64_t{r.graph_row_pointer[L]} + 1, 128);
    Buffer<I> roots(n, 128), weight = Buffer<I>::filled(n, 1, 128);
    Buffer<I> position = Buffer<I>::filled(n, 0, 128), summed(n, 128);
    I range_leaves = 1;
    while (range_leaves < P) range_leaves *= 2;
    const int64_t R = std::max<int64_t>(range_leaves, X), table = 4 * R + 2 * int64_t{P};
    Buffer<I> weights = Buffer<I>::filled(2 * X, 0, 128);
    Buffer<I> ranges = Buffer<I>::filled(table, 0, 128);
    Buffer<I> all_ranges(table, 128), renumbered(std::max<int64_t>(n, 1), 128);
    if (!comm.all_succeeded(top.vertex_distribution && top.row_pointer && top.adjacency && roots &&
                            weight && position && summed && weights && ranges && all_ranges &&
                            renumbered)) {
        return -2;
    }
    std::copy_n(r.process_row_offsets.data(), P + 1, top.vertex_distribution.data());
    std::copy_n(r.graph_row_pointer.data(), L + 1, top.row_pointer.data());
    std::copy_n(r.graph_column_indices.data(), r.graph_row_pointer[L], top.adjacency.data());
    for (int64_t v = 0; v < n; ++v) roots[v] = I(v);

    GroupOrder<I> out{position.data(), weights.data(), {0, 0}, ranges.data(),
                      weight.data(),   leaves,         levels, I(R)};
    const int32_t error = dissect_group(top, std::move(roots), I(n), I(1), I(0), out);
    if (!comm.all_succeeded(error == 0)) return -2;
    ranges[4 * R + 2 * rank] = out.own[0];
    ranges[4 * R + 2 * rank + 1] = out.own[1];
    comm.allreduce_sum(position.data(), summed.data(), n);
    comm.allreduce_sum(weights.data(), tree_weights, 2 * X);
    comm.allreduce_sum(ranges.data(), all_ranges.data(), table);

    // The new position of each old one: the own subtrees in rank order, then the separators
    // by tree entry, which lists the levels from the deepest up.
    I at = 0;
    I* starts = r.subtree_starts ? r.subtree_starts.data() : nullptr;
    const auto take = [&](I begin, I end) {
        for (I k = begin; k < end; ++k) renumbered[k] = at++;
    };
    for (int p = 0; p < P; ++p) {
        if (starts) starts[p] = at;
        take(all_ranges[4 * R + 2 * p], all_ranges[4 * R + 2 * p + 1]);
    }
    if (starts) starts[P] = at;
    // Each separator's first position, when the owner asked for them.
    I* nodes = r.separator_starts && r.separator_starts.size() >= 2 * R ? r.separator_starts.data()
                                                                        : nullptr;
    int64_t node_count = 0;
    for (int64_t entry = 0; entry < 2 * R; ++entry) {
        const I begin = all_ranges[2 * entry], end = all_ranges[2 * entry + 1];
        if (nodes && begin < end) nodes[node_count++] = at;
        take(begin, end);
    }
    if (nodes) std::fill(nodes + node_count, nodes + r.separator_starts.size(), I(n));
    for (int64_t v = 0; v < n; ++v) r.permutation[v] = renumbered[summed[v]];
    return 0;
}

/// The order of the graph: held whole by one process, or across the process groups. Every
/// process gets the position of each row in `permutation` and the tree weights. All processes
/// agree on a failure, which leaves `permutation` as it was.
template <Index I>
int32_t ordering_step(ClusterRecord<I>& r, I* tree_weights) {
    const Communicator<I> comm(r.communicator);
    const int64_t n = r.n;
    const I leaves = std::max<I>(r.ordering_leaf_count, 1);
    const I levels = std::max<I>(r.ordering_level_count, 1);
    if (comm.size() > 1) return order_spread(r, tree_weights, leaves, levels);
    Buffer<I> position(n, 128), weights(2 * int64_t{leaves}, 128);
    if (!position || !weights) return -2;
    if (n > 0 && order_whole<I>(I(n), r.graph_row_pointer.data(), r.graph_column_indices.data(),
                                position.data(), weights.data(), leaves, levels)) {
        return -2;
    }
    std::copy_n(position.data(), n, r.permutation.data());
    std::copy_n(weights.data(), 2 * int64_t{leaves}, tree_weights);
    if (r.separator_starts) {
        std::fill_n(r.separator_starts.data(), r.separator_starts.size(), I(n));
    }
    if (r.subtree_starts) {
        r.subtree_starts[0] = 0;
        r.subtree_starts[1] = I(n);
    }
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
