// The distributed ordering: the separator search leaves a true separator, the order is a
// permutation whose fill is near that of minimum degree (AMD), alike rows stay together, and
// every process gets the same order.
#include <suitesparse/amd.h>

#include <map>
#include <numeric>
#include <set>
#include <vector>

#include "cluster/ordering/groups.h"
#include "cluster/ordering/separator.h"
#include "platform/cluster/steps.h"
#include "platform/testing.h"
#include "tests/cluster/cluster.h"
#include "tests/support/machine.h"

namespace zul::test {
namespace {

using Graph = std::vector<std::vector<int64_t>>;

Graph grid_graph(int64_t nx, int64_t ny, int64_t nz = 1) {
    Graph g(nx * ny * nz);
    const auto at = [&](int64_t x, int64_t y, int64_t z) { return (z * ny + y) * nx + x; };
    for (int64_t z = 0; z < nz; ++z) {
        for (int64_t y = 0; y < ny; ++y) {
            for (int64_t x = 0; x < nx; ++x) {
                const int64_t v = at(x, y, z);
                if (x) g[v].push_back(at(x - 1, y, z)), g[at(x - 1, y, z)].push_back(v);
                if (y) g[v].push_back(at(x, y - 1, z)), g[at(x, y - 1, z)].push_back(v);
                if (z) g[v].push_back(at(x, y, z - 1)), g[at(x, y, z - 1)].push_back(v);
            }
        }
    }
    for (auto& row : g) std::sort(row.begin(), row.end());
    return g;
}

Graph random_graph(int64_t n, int per_row, uint64_t seed) {
    Random random(seed);
    std::vector<std::set<int64_t>> sets(n);
    for (int64_t i = 0; i < n; ++i) {
        for (int k = 0; k < per_row; ++k) {
            const int64_t j = int64_t(random.below(uint64_t(n)));
            if (j != i) sets[i].insert(j), sets[j].insert(i);
        }
    }
    Graph g(n);
    for (int64_t i = 0; i < n; ++i) g[i].assign(sets[i].begin(), sets[i].end());
    return g;
}

/// Entries of the Cholesky factor for the order (position -> vertex), by plain elimination.
int64_t fill(const Graph& g, const std::vector<int64_t>& order) {
    const int64_t n = int64_t(g.size());
    std::vector<int64_t> position(n);
    for (int64_t k = 0; k < n; ++k) position[order[k]] = k;
    std::vector<std::vector<int64_t>> below(n);
    for (int64_t v = 0; v < n; ++v) {
        for (int64_t u : g[v]) {
            if (position[u] > position[v]) below[position[v]].push_back(position[u]);
        }
    }
    int64_t total = 0;
    for (int64_t k = 0; k < n; ++k) {
        auto& column = below[k];
        std::sort(column.begin(), column.end());
        column.erase(std::unique(column.begin(), column.end()), column.end());
        total += 1 + int64_t(column.size());
        if (column.empty()) continue;
        auto& parent = below[column[0]];
        parent.insert(parent.end(), column.begin() + 1, column.end());
        std::vector<int64_t>().swap(column);
    }
    return total;
}

std::vector<int64_t> amd_order(const Graph& g) {
    const int64_t n = int64_t(g.size());
    std::vector<int64_t> pointer{0}, indices, order(n);
    for (const auto& row : g) {
        indices.insert(indices.end(), row.begin(), row.end());
        pointer.push_back(int64_t(indices.size()));
    }
    indices.push_back(0);  // AMD refuses a null index array
    std::vector<long> p(pointer.begin(), pointer.end()), i(indices.begin(), indices.end()), o(n);
    EXPECT_EQ(amd_l_order(long(n), p.data(), i.data(), o.data(), nullptr, nullptr), AMD_OK);
    std::copy(o.begin(), o.end(), order.begin());
    return order;
}

/// Orders the graph with its rows spread over the group; the order as position -> vertex, or
/// empty on a failure, whose code goes to `error`.
template <Index I>
std::vector<int64_t> order_of(const Group& grp, const Graph& graph, int32_t* error = nullptr,
                              int64_t refuse = 0, int64_t leaves = 1) {
    const int64_t n = int64_t(graph.size());
    cluster::ClusterRecord<I> r;
    r.communicator = grp.handle;
    r.process_rank = grp.rank;
    r.process_count = grp.size;
    r.n = I(n);
    r.first_row = I(grp.rank * n / grp.size);
    r.last_row = I((grp.rank + 1) * n / grp.size - 1);
    r.local_row_count = r.last_row - r.first_row + 1;
    r.ordering_leaf_count = I(leaves);
    r.ordering_level_count = 1;
    while ((int64_t{1} << (r.ordering_level_count - 1)) < leaves) ++r.ordering_level_count;
    int64_t own = 0;
    for (int64_t v = r.first_row; v <= r.last_row; ++v) own += int64_t(graph[v].size());
    const bool made = r.make_report_tables() && !r.allocate(r.permutation, n) &&
                      !r.allocate(r.graph_row_pointer, r.local_row_count + 1) &&
                      !r.allocate(r.graph_column_indices, own) &&
                      !r.allocate(r.process_row_offsets, grp.size + 1);
    EXPECT_TRUE(made);
    if (!made) return {};
    for (int p = 0; p <= grp.size; ++p) r.process_row_offsets[p] = I(p * n / grp.size);
    int64_t at = 0;
    r.graph_row_pointer[0] = 0;
    for (int64_t v = r.first_row; v <= r.last_row; ++v) {
        for (int64_t u : graph[v]) r.graph_column_indices[at++] = I(u);
        r.graph_row_pointer[v - r.first_row + 1] = I(at);
    }
    std::vector<I> weights(2 * leaves, -1);
    std::fill_n(r.permutation.data(), n, I(-7));
    // Rank 0 orders the gathered graph: refusals there reach every step of the ordering.
    if (refuse && grp.rank == 0) testing::refuse_allocation(refuse);
    const int32_t result = cluster::steps_of<I>(sizeof(I) == 4).order(&r, weights.data());
    testing::refuse_allocation(0);
    if (error) *error = result;
    if (result) {
        // A failed order leaves the record's array as it was.
        for (int64_t v = 0; v < n; ++v) EXPECT_EQ(r.permutation[v], -7);
        return {};
    }
    // One leaf: the root holds the whole weight. More: each vertex is counted once, in the
    // separator that numbers it or in the subtree of the last level that holds it; the root's
    // entry comes last and the unused one after it stays 0.
    if (leaves == 1) {
        EXPECT_EQ(weights[0], I(n));
    } else {
        EXPECT_EQ(std::accumulate(weights.begin(), weights.end(), int64_t{0}), n);
        EXPECT_EQ(weights[2 * leaves - 1], 0);
        for (I w : weights) EXPECT_GE(w, 0);
    }
    std::vector<int64_t> order(n, -1);
    for (int64_t v = 0; v < n; ++v) {
        const int64_t k = r.permutation[v];
        EXPECT_TRUE(k >= 0 && k < n && order[k] < 0) << "not a permutation at " << v;
        if (k >= 0 && k < n) order[k] = v;
    }
    // Every process holds the same order.
    uint64_t hash = 0;
    for (int64_t k = 0; k < n; ++k) hash = hash * 31 + uint64_t(order[k]);
    const int64_t digest = int64_t(hash & 0x7fffffff);
    EXPECT_EQ(group_sum(grp, digest), digest * grp.size);
    return order;
}

TEST(Ordering, TheKeySortPlacesEqualKeysAsDocumented) {
    int64_t keys[10], companions[10];
    std::fill_n(keys, 10, 4);
    std::iota(companions, companions + 10, 0);
    cluster::quick_sort2(companions, keys, 10);
    EXPECT_EQ(std::vector<int64_t>(companions, companions + 10),
              (std::vector<int64_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    int32_t small[] = {3, 1, 2}, with[] = {10, 11, 12};
    cluster::quick_sort2(with, small, 3);
    EXPECT_EQ(std::vector<int32_t>(with, with + 3), (std::vector<int32_t>{11, 12, 10}));
    Random random(5);
    std::vector<int64_t> k(1000), c(1000);
    for (auto& key : k) key = int64_t(random.below(50));
    std::iota(c.begin(), c.end(), 0);
    std::vector<int64_t> original = k;
    cluster::quick_sort2(c.data(), k.data(), 1000);
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    for (int64_t i = 0; i < 1000; ++i) EXPECT_EQ(original[c[i]], k[i]);
}

/// A graph of the separator search with unit weights.
cluster::DissectionGraph<int64_t> dissection_graph(const Graph& graph) {
    const int64_t n = int64_t(graph.size());
    cluster::DissectionGraph<int64_t> g;
    g.vertex_count = n;
    g.row_pointer = Buffer<int64_t>(n + 1);
    int64_t edges = 0;
    for (const auto& row : graph) edges += int64_t(row.size());
    g.adjacency = Buffer<int64_t>(edges + 1);
    g.row_pointer[0] = 0;
    for (int64_t v = 0, at = 0; v < n; ++v) {
        for (int64_t u : graph[v]) g.adjacency[at++] = u;
        g.row_pointer[v + 1] = at;
    }
    g.local_edge_count = edges;
    EXPECT_TRUE(g.make_scratch());
    g.coarse_vertex_weight = Buffer<int64_t>::filled(n, 1);
    g.edge_weight = Buffer<int64_t>::filled(edges + 1, 1);
    return g;
}

TEST(Ordering, StartVertexLevelSplitAndCoverKeepTheirTieBreaks) {
    using namespace cluster::separator;
    // Start vertex: the first of least degree, kept when no deeper or lighter structure exists;
    // two equal components stop the search at once.
    Graph triangles(6);
    for (int64_t t : {0, 3}) {
        for (int64_t a = t; a < t + 3; ++a) {
            for (int64_t b = t; b < t + 3; ++b) {
                if (a != b) triangles[a].push_back(b);
            }
        }
    }
    for (const auto& [graph, start] : {std::pair{grid_graph(5, 1), int64_t{0}},
                                       {triangles, int64_t{0}},
                                       {Graph(1), int64_t{0}},
                                       {grid_graph(3, 3), int64_t{0}}}) {
        auto g = dissection_graph(graph);
        EXPECT_EQ(pseudo_peripheral(g), start);
    }
    // The level split of the path 0-1-2-3-4 from 0: vertex 2 separates, weight 1.
    auto path = dissection_graph(grid_graph(5, 1));
    path.eccentricity = sweep(path, int64_t{0}).second;
    int64_t middle = 0, weight = 0;
    find_separator(path, &middle, &weight);
    EXPECT_EQ(middle, 2);
    EXPECT_EQ(weight, 1);
    EXPECT_EQ(path.part_labels[2], 2);
    EXPECT_LT(path.part_labels[1], 2);
    EXPECT_GT(path.part_labels[3], 2);

    // Covers: a star gives its centre; a single edge its higher end; lone edges left after the
    // greedy phase alternate between the parts.
    struct Cover {
        Graph graph;
        std::vector<int64_t> labels, cover;
    };
    Graph star(5), one(8), two(4);
    for (int64_t leaf = 1; leaf < 5; ++leaf) star[0].push_back(leaf), star[leaf].push_back(0);
    one[3] = {7};
    one[7] = {3};
    two[0] = {1}, two[1] = {0}, two[2] = {3}, two[3] = {2};
    const Cover covers[] = {{star, {0, 2, 2, 2, 2}, {1, 0, 0, 0, 0}},
                            {one, {0, 0, 0, 0, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 1}},
                            {two, {0, 2, 0, 2}, {1, 0, 0, 1}},
                            {two, {0, 0, 2, 2}, {0, 0, 0, 0}}};
    for (const Cover& c : covers) {
        auto g = dissection_graph(c.graph);
        std::vector<int64_t> cover(c.graph.size());
        min_cover(g, cover.data(), c.labels.data());
        EXPECT_EQ(cover, c.cover);
    }
}

TEST(Ordering, TheSeparatorSearchSeparatesBalancedParts) {
    for (const Graph& graph :
         {grid_graph(40, 40), grid_graph(12, 12, 12), random_graph(3000, 2, 9), grid_graph(7, 3)}) {
        const int64_t n = int64_t(graph.size());
        cluster::DissectionGraph<int64_t> g = dissection_graph(graph);
        if (this->HasFailure()) return;
        ASSERT_EQ(cluster::coarse_graph(g, g), 0);
        int64_t sizes[3] = {0, 0, 0};
        for (int64_t v = 0; v < n; ++v) {
            ASSERT_TRUE(g.part_labels[v] >= 0 && g.part_labels[v] <= 2);
            ++sizes[g.part_labels[v]];
            for (int64_t u : graph[v]) {
                ASSERT_FALSE(g.part_labels[v] != 1 && g.part_labels[u] != 1 &&
                             g.part_labels[u] != g.part_labels[v])
                    << "edge " << v << "-" << u << " joins the parts";
            }
        }
        EXPECT_GT(sizes[0], n / 5);
        EXPECT_GT(sizes[2], n / 5);
        EXPECT_LT(sizes[1], n / 4);
    }
}

TEST(Ordering, FillIsNearMinimumDegreeOnEveryGroup) {
    struct Case {
        const char* name;
        std::vector<Graph> graphs;
        double ratio;  ///< our fill over AMD's, summed over the graphs, at most
    };
    Graph dense(30);
    for (int64_t i = 0; i < 30; ++i) {
        for (int64_t j = 0; j < 30; ++j) {
            if (i != j) dense[i].push_back(j);
        }
    }
    // On one random graph of average degree 4 the ratio ranges over 1.39-1.61 from draw to draw
    // (mean 1.48); with the separator left unrefined it ranges over 1.67-1.86. Their sum over
    // four draws keeps the two apart with a wide margin.
    std::vector<Graph> random;
    for (uint64_t seed = 3; seed < 7; ++seed) random.push_back(random_graph(2000, 2, seed));
    const Case cases[] = {{"grid", {grid_graph(60, 60)}, 1.3},
                          {"cube", {grid_graph(14, 14, 14)}, 1.3},
                          {"random", random, 1.6},
                          {"dense", {dense}, 1.0},
                          {"diagonal", {Graph(100)}, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t reference = 0;
        for (const Graph& graph : c.graphs) reference += fill(graph, amd_order(graph));
        for_each_group([&](const Group& g) {
            int64_t ours = 0;
            for (const Graph& graph : c.graphs) {
                const auto wide = order_of<int64_t>(g, graph);
                ASSERT_EQ(wide.size(), graph.size());
                // Both index widths order alike: once a case is enough to show it.
                if (&graph == &c.graphs[0]) {
                    EXPECT_EQ(wide, order_of<int32_t>(g, graph));
                }
                ours += fill(graph, wide);
            }
            EXPECT_LE(double(ours), c.ratio * double(reference));
        });
    }
}

TEST(Ordering, WeighsTheNodesOfATreeWithALeafForEachProcess) {
    for_each_group([](const Group& g) {
        int64_t leaves = 1;
        while (leaves < g.size) leaves *= 2;
        for (int64_t wanted : {leaves, 2 * leaves}) {
            const Graph graph = grid_graph(40, 40);
            const auto order = order_of<int64_t>(g, graph, nullptr, 0, wanted);
            ASSERT_EQ(order.size(), graph.size());
            // A graph too small to split on each process: the groups number it as it stands.
            EXPECT_EQ(order_of<int32_t>(g, grid_graph(3, 1), nullptr, 0, wanted).size(), 3u);
        }
    });
}

TEST(Ordering, SmallAndSplitGraphs) {
    for_each_group([](const Group& g) {
        EXPECT_EQ(order_of<int64_t>(g, Graph(1)), (std::vector<int64_t>{0}));
        // The path 0-1-2-3-4-5 groups {1, 2} and {3, 4}: each pair takes consecutive positions.
        // Rows are grouped only where one process holds them all.
        const auto path = order_of<int32_t>(g, grid_graph(6, 1));
        std::vector<int64_t> position(6);
        for (int64_t k = 0; k < 6; ++k) position[path[k]] = k;
        if (g.size == 1) {
            EXPECT_EQ(position[2], position[1] + 1);
            EXPECT_EQ(position[4], position[3] + 1);
        }
        // Many small components: no separator is needed, and no fill appears.
        const int64_t pairs = test::sanitized ? 20000 : 100000;
        Graph components(2 * pairs);
        for (int64_t i = 0; i < pairs; ++i) {
            components[2 * i].push_back(2 * i + 1);
            components[2 * i + 1].push_back(2 * i);
        }
        const auto order = order_of<int64_t>(g, components);
        ASSERT_EQ(int64_t(order.size()), 2 * pairs);
        EXPECT_EQ(fill(components, order), 3 * pairs);
        // Two grids side by side split along the components first.
        Graph two = grid_graph(30, 30);
        const int64_t half = int64_t(two.size());
        for (int64_t v = 0; v < half; ++v) {
            two.push_back({});
            for (int64_t u : two[v]) two.back().push_back(u + half);
        }
        const auto split = order_of<int32_t>(g, two);
        EXPECT_LE(double(fill(two, split)), 1.3 * double(fill(two, amd_order(two))));
    });
}

TEST(Ordering, RefusedMemoryGivesMinusTwoOnAll) {
    // Every allocation of a small graph's order, and the first ones of a graph large enough to
    // be coarsened, which come before its parts are ordered.
    const Graph small = random_graph(150, 2, 4), large = grid_graph(33, 33);
    for_each_group(
        [&](const Group& g) {
            for (const auto& [graph, sweep] :
                 {std::pair{&small, int64_t{1} << 40}, {&large, 120}}) {
                for (int64_t k = 1; k <= sweep; ++k) {
                    const int64_t live = testing::live_allocations(),
                                  before = testing::refused_allocations();
                    const int slot = free_communicator_slot(g);
                    int32_t error = 0;
                    order_of<int64_t>(g, *graph, &error, k);
                    EXPECT_EQ(testing::live_allocations(), live);
                    EXPECT_EQ(free_communicator_slot(g), slot) << "allocation " << k;
                    // A refused scratch array may only cost quality; any other refusal is -2 on
                    // all.
                    EXPECT_TRUE(error == 0 || error == -2);
                    EXPECT_EQ(group_sum(g, error), int64_t{error} * g.size);
                    if (group_sum(g, testing::refused_allocations() > before) == 0) {
                        EXPECT_EQ(error, 0);
                        break;
                    }
                }
            }
        },
        {2});
}

// ---- A dissection step spread over a group ----

/// The group's share of a whole graph: consecutive vertex ranges in rank order.
using I64 = int64_t;

template <Index I>
cluster::SpreadGraph<I> spread(const Group& g, const Graph& whole) {
    cluster::SpreadGraph<I> s;
    s.comm = cluster::Communicator<I>(g.handle);
    const I n = I(whole.size());
    s.vertex_count = n;
    s.first_vertex = cluster::spread_start<I>(g.rank, n, g.size);
    s.last_vertex = cluster::spread_start<I>(g.rank + 1, n, g.size) - 1;
    s.row_pointer = Buffer<I>(int64_t{s.local_vertex_count()} + 1);
    std::vector<I> lists;
    s.row_pointer[0] = 0;
    for (I v = s.first_vertex; v <= s.last_vertex; ++v) {
        for (int64_t u : whole[v]) lists.push_back(I(u));
        s.row_pointer[v - s.first_vertex + 1] = I(lists.size());
    }
    s.adjacency = Buffer<I>(int64_t(lists.size()) + 1);
    std::copy(lists.begin(), lists.end(), s.adjacency.data());
    return s;
}

template <Index I>
void check_spread_step(const Group& g) {
    const int64_t side = 12;
    const Graph whole = grid_graph(side, side);
    const int64_t n = int64_t(whole.size());
    const cluster::SpreadGraph<I> parent = spread<I>(g, whole);
    // Column 5 separates; one of its vertices is put in part one, which leaves an edge across,
    // and a vertex of the last column is put in the separator, though it touches part two alone.
    std::vector<I> labels(n), scratch(n);
    for (int64_t v = 0; v < n; ++v) {
        const int64_t x = v % side;
        labels[v] = x < 5 ? 0 : x == 5 ? 1 : 2;
    }
    labels[3 * side + 5] = 0;
    labels[11] = 1;
    I sizes[3];
    cluster::refine_spread(parent, labels.data(), scratch.data(), &sizes[1], &sizes[2], &sizes[0]);
    EXPECT_EQ(labels[11], 2);
    if (g.size > 1) {
        // The edge across is closed at its lower end, whichever process holds the other.
        EXPECT_EQ(labels[3 * side + 5], 1);
        for (int64_t v = 0; v < n; ++v) {
            for (int64_t u : whole[v])
                ASSERT_FALSE(labels[v] == 0 && labels[u] == 2) << v << " " << u;
        }
        EXPECT_EQ(sizes[1], side);
        EXPECT_EQ(sizes[0], 5 * side);
        EXPECT_EQ(sizes[2], 6 * side);
    }
    for (int label = 0; label < 3; ++label) {
        EXPECT_EQ(sizes[label], std::count(labels.begin(), labels.end(), I(label)));
    }

    // Each part to one half of the group, against the same extraction with plain loops.
    std::vector<I> is_separator(n), class_position(n), members[3];
    for (int64_t v = 0; v < n; ++v) {
        is_separator[v] = labels[v] == 1;
        class_position[v] = I(members[labels[v]].size());
        members[labels[v]].push_back(I(v));
    }
    const int low = g.size / 2, high = g.size - g.size / 2;
    for (const int part : {2, 0}) {
        const int first_rank = part == 2 ? low : 0, half = part == 2 ? high : std::max(low, 1);
        const I p = I(members[part].size());
        cluster::SpreadGraph<I> child;
        ASSERT_EQ(
            cluster::extract_spread(parent, child, p, is_separator.data(), class_position.data(),
                                    members[part].data(), g.size == 1 ? 0 : first_rank, half),
            0);
        const int c = g.rank - (g.size == 1 ? 0 : first_rank);
        if (c < 0 || c >= half) {
            EXPECT_FALSE(child.row_pointer);
            continue;
        }
        EXPECT_EQ(child.comm.size(), half);
        EXPECT_EQ(child.comm.rank(), c);
        EXPECT_EQ(child.vertex_count, p);
        EXPECT_EQ(child.first_vertex, c * int64_t{p} / half);
        EXPECT_EQ(child.last_vertex, (c + 1) * int64_t{p} / half - 1);
        for (I i = child.first_vertex; i <= child.last_vertex; ++i) {
            std::vector<I> expected;
            for (int64_t u : whole[members[part][i]]) {
                if (!is_separator[u]) expected.push_back(class_position[u]);
            }
            const I* at = child.adjacency.data();
            const I local = i - child.first_vertex;
            EXPECT_EQ(
                std::vector<I>(at + child.row_pointer[local], at + child.row_pointer[local + 1]),
                expected)
                << "part " << part << " vertex " << i;
        }
    }
}

TEST(GroupStep, CleansUpAndHandsEachPartToItsHalf) {
    for_each_group([](const Group& g) {
        check_spread_step<int64_t>(g);
        check_spread_step<int32_t>(g);
    });
    // A refusal on the last process stops the whole group, and nothing is left.
    for_each_group([](const Group& g) {
        const Graph whole = grid_graph(6, 6);
        const int64_t n = int64_t(whole.size());
        std::vector<I64> is_separator(n, 0), class_position(n), members(n);
        std::iota(class_position.begin(), class_position.end(), I64(0));
        std::iota(members.begin(), members.end(), I64(0));
        for (int64_t nth = 1;; ++nth) {
            int32_t error = 0;
            bool hit = false;
            const int64_t live = testing::live_allocations();
            const int slot = free_communicator_slot(g);
            {
                const cluster::SpreadGraph<I64> parent = spread<I64>(g, whole);
                cluster::SpreadGraph<I64> child;
                const int64_t refused = testing::refused_allocations();
                if (g.rank == g.size - 1) testing::refuse_allocation(nth);
                error = cluster::extract_spread(parent, child, I64(n), is_separator.data(),
                                                class_position.data(), members.data(), 0, g.size);
                hit = testing::refused_allocations() > refused;
                testing::refuse_allocation(0);
            }
            EXPECT_EQ(testing::live_allocations(), live);
            EXPECT_EQ(free_communicator_slot(g), slot) << "allocation " << nth;
            if (!group_sum(g, hit)) {
                EXPECT_EQ(error, 0);
                break;
            }
            EXPECT_EQ(error, -2) << "allocation " << nth;
        }
    });
    // The shares of a large part are formed in 64 bits, also where indices have 32.
    EXPECT_EQ(cluster::spread_start<int32_t>(3, 2'000'000'000, 4), 1'500'000'000);
}

TEST(GroupStep, CoversTheCrossingEdgesOverTheGroup) {
    for_each_group([](const Group& g) {
        // The star's centre wins everywhere. A lone edge: its higher end on one process; on two
        // the lower end, which rank 0 holds, wins the tie; on more rank 0 has no candidate, so
        // the greedy phase stops at once and the part-two end is taken.
        Graph star(5), one(8);
        for (int64_t leaf = 1; leaf < 5; ++leaf) star[0].push_back(leaf), star[leaf].push_back(0);
        one[3] = {7};
        one[7] = {3};
        const std::vector<I64> star_labels{0, 2, 2, 2, 2}, one_labels{0, 0, 0, 0, 2, 2, 2, 2};
        std::vector<I64> cover(8, -1);
        ASSERT_EQ(cluster::min_cover_spread(spread<I64>(g, star), cover.data(), star_labels.data()),
                  0);
        EXPECT_EQ(std::vector<I64>(cover.begin(), cover.begin() + 5),
                  (std::vector<I64>{1, 0, 0, 0, 0}));
        ASSERT_EQ(cluster::min_cover_spread(spread<I64>(g, one), cover.data(), one_labels.data()),
                  0);
        std::vector<I64> expected(8, 0);
        expected[g.size == 2 ? 3 : 7] = 1;
        EXPECT_EQ(cover, expected);

        // A random split of a random graph: every crossing edge is covered, only parts' vertices
        // are taken, and every process holds the same cover; on one process it is the cover of
        // the graph held whole.
        const Graph graph = random_graph(600, 3, 17);
        const int64_t n = int64_t(graph.size());
        std::vector<I64> labels(n);
        for (int64_t v = 0; v < n; ++v) labels[v] = (v * 7919 % 13) < 6 ? 0 : v % 11 == 0 ? 1 : 2;
        std::vector<int32_t> narrow_labels(labels.begin(), labels.end()), narrow(n, -1);
        std::vector<I64> wide(n, -1);
        ASSERT_EQ(cluster::min_cover_spread(spread<I64>(g, graph), wide.data(), labels.data()), 0);
        ASSERT_EQ(cluster::min_cover_spread(spread<int32_t>(g, graph), narrow.data(),
                                            narrow_labels.data()),
                  0);
        EXPECT_EQ(std::vector<I64>(narrow.begin(), narrow.end()), wide);
        int64_t uncovered = 0, taken = 0, digest = 0;
        for (int64_t v = 0; v < n; ++v) {
            taken += wide[v];
            digest = (digest * 31 + wide[v] * (v + 1)) % 1000003;
            EXPECT_TRUE(wide[v] == 0 || labels[v] != 1) << v;
            for (int64_t u : graph[v]) {
                uncovered += labels[v] == 0 && labels[u] == 2 && !wide[v] && !wide[u];
            }
        }
        EXPECT_EQ(uncovered, 0);
        EXPECT_GT(taken, 0);
        EXPECT_EQ(group_sum(g, digest), digest * g.size);
        if (g.size == 1) {
            auto whole = dissection_graph(graph);
            std::vector<I64> reference(n);
            cluster::separator::min_cover(whole, reference.data(), labels.data());
            EXPECT_EQ(wide, reference);
        }
    });
}

template <Index I>
void check_spread_coarsening(const Group& g, const Graph& graph) {
    const int64_t n = int64_t(graph.size());
    const cluster::SpreadGraph<I> fine = spread<I>(g, graph);
    const auto edge_weight = [](int64_t u, int64_t v) { return I((u + v) % 5 + 1); };
    std::vector<I> weight(n), own_edge_weight;
    for (int64_t v = 0; v < n; ++v) weight[v] = I(v % 3 + 1);
    for (int64_t v = fine.first_vertex; v <= fine.last_vertex; ++v) {
        for (int64_t u : graph[v]) own_edge_weight.push_back(edge_weight(u, v));
    }
    own_edge_weight.push_back(0);
    cluster::SpreadCoarsening<I> c;
    ASSERT_EQ(cluster::coarsen_spread(fine, weight.data(), own_edge_weight.data(), c), 0);
    const int64_t m = c.vertex_count;
    ASSERT_EQ(c.distribution[0], 0);
    ASSERT_EQ(c.distribution[g.size], m);
    EXPECT_EQ(c.first_vertex, c.distribution[g.rank]);
    EXPECT_EQ(c.last_vertex, c.distribution[g.rank + 1] - 1);
    EXPECT_LT(m, n);

    // Each coarse vertex is one vertex or two neighbours of one process, held by it, and
    // weighs its members.
    const auto holder = [&](int64_t v) {
        int p = 0;
        while (cluster::spread_start<I>(p + 1, I(n), g.size) <= v) ++p;
        return p;
    };
    std::vector<std::vector<int64_t>> members(m);
    int64_t digest = 0;
    for (int64_t v = 0; v < n; ++v) {
        ASSERT_TRUE(c.map[v] >= 0 && c.map[v] < m) << v;
        members[c.map[v]].push_back(v);
        digest = (digest * 31 + c.map[v]) % 1000003;
    }
    EXPECT_EQ(group_sum(g, digest), digest * g.size);
    for (int64_t k = 0; k < m; ++k) {
        const auto& list = members[k];
        ASSERT_TRUE(list.size() == 1 || list.size() == 2) << k;
        const int p = holder(list[0]);
        EXPECT_TRUE(k >= c.distribution[p] && k < c.distribution[p + 1]) << k;
        int64_t sum = 0;
        for (int64_t v : list) sum += weight[v];
        EXPECT_EQ(c.vertex_weight[k], sum) << k;
        if (list.size() == 2) {
            EXPECT_EQ(holder(list[1]), p);
            EXPECT_TRUE(std::count(graph[list[0]].begin(), graph[list[0]].end(), list[1]));
        }
    }
    // The own coarse rows: the contracted neighbours, with the fine edges' weights summed.
    for (int64_t k = c.first_vertex; k <= c.last_vertex; ++k) {
        std::map<int64_t, int64_t> expected, found;
        for (int64_t v : members[k]) {
            for (int64_t u : graph[v]) {
                if (c.map[u] != k) expected[c.map[u]] += edge_weight(u, v);
            }
        }
        const int64_t local = k - c.first_vertex;
        for (I e = c.row_pointer[local]; e < c.row_pointer[local + 1]; ++e) {
            EXPECT_EQ(found.count(c.adjacency[e]), 0u) << "a repeated neighbour of " << k;
            found[c.adjacency[e]] = c.edge_weight[e];
        }
        EXPECT_EQ(found, expected) << "coarse vertex " << k;
    }
    // One process matches as the graph held whole does.
    if (g.size == 1) {
        auto whole = dissection_graph(graph);
        for (int64_t v = 0; v < n; ++v) whole.coarse_vertex_weight[v] = weight[v];
        for (int64_t v = 0, at = 0; v < n; ++v) {
            for (int64_t u : graph[v]) whole.edge_weight[at++] = edge_weight(u, v);
        }
        std::vector<int64_t> map(n), distribution(2);
        cluster::separator::hem_matching(whole, map.data(), distribution.data());
        EXPECT_EQ(distribution[1], m);
        EXPECT_EQ(std::vector<int64_t>(c.map.data(), c.map.data() + n), map);
    }
}

TEST(GroupStep, CoarsensAGraphSpreadOverTheGroup) {
    for_each_group([](const Group& g) {
        check_spread_coarsening<I64>(g, grid_graph(40, 40));
        check_spread_coarsening<int32_t>(g, random_graph(1500, 3, 5));
    });
}

TEST(GroupStep, RefusedMemoryStopsTheCoverAndTheCoarseningOnAll) {
    for_each_group([](const Group& g) {
        const Graph graph = grid_graph(8, 8);
        const int64_t n = int64_t(graph.size());
        std::vector<I64> labels(n), cover(n), weight(n, 1), edge_weight(8 * n, 1);
        for (int64_t v = 0; v < n; ++v) labels[v] = v < n / 2 ? 0 : 2;
        for (int step = 0; step < 2; ++step) {
            for (int64_t nth = 1;; ++nth) {
                const int64_t live = testing::live_allocations();
                int32_t error = 0;
                bool hit = false;
                {
                    const cluster::SpreadGraph<I64> s = spread<I64>(g, graph);
                    cluster::SpreadCoarsening<I64> c;
                    const int64_t refused = testing::refused_allocations();
                    if (g.rank == g.size - 1) testing::refuse_allocation(nth);
                    error = step == 0
                                ? cluster::min_cover_spread(s, cover.data(), labels.data())
                                : cluster::coarsen_spread(s, weight.data(), edge_weight.data(), c);
                    hit = testing::refused_allocations() > refused;
                    testing::refuse_allocation(0);
                }
                EXPECT_EQ(testing::live_allocations(), live);
                if (!group_sum(g, hit)) {
                    EXPECT_EQ(error, 0);
                    break;
                }
                EXPECT_EQ(error, -2) << (step ? "coarsening" : "cover") << ", allocation " << nth;
            }
        }
    });
}

}  // namespace
}  // namespace zul::test
