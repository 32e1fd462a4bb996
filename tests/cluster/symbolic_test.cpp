// The elimination tree, column counts, row lists and update counts of the distributed analysis
// against a plain symbolic elimination on sets, with the rows spread over the processes.
#include <numeric>
#include <set>
#include <vector>

#include "platform/cluster/steps.h"
#include "platform/testing.h"
#include "tests/cluster/cluster.h"

namespace zul::test {
namespace {

/// A symmetric pattern without the diagonal, as neighbour lists.
using Graph = std::vector<std::vector<int64_t>>;

Graph grid_graph(int64_t side) {
    Graph g(side * side);
    for (int64_t i = 0; i < side * side; ++i) {
        if (i % side) g[i].push_back(i - 1), g[i - 1].push_back(i);
        if (i >= side) g[i].push_back(i - side), g[i - side].push_back(i);
    }
    for (auto& row : g) std::sort(row.begin(), row.end());
    return g;
}

Graph random_graph(int64_t n, uint64_t seed) {
    Random random(seed);
    std::vector<std::set<int64_t>> sets(n);
    for (int64_t i = 0; i < n; ++i) {
        for (int k = 0; k < 2; ++k) {
            const int64_t j = random.below(n);
            if (j != i) sets[i].insert(j), sets[j].insert(i);
        }
    }
    Graph g(n);
    for (int64_t i = 0; i < n; ++i) g[i].assign(sets[i].begin(), sets[i].end());
    return g;
}

/// The structure of each factor column (positions below the diagonal) by plain elimination.
std::vector<std::vector<int64_t>> eliminate(const Graph& g, const std::vector<int64_t>& position) {
    const int64_t n = int64_t(g.size());
    std::vector<std::set<int64_t>> below(n);
    for (int64_t v = 0; v < n; ++v) {
        for (int64_t u : g[v]) {
            if (position[u] > position[v]) below[position[v]].insert(position[u]);
        }
    }
    std::vector<std::vector<int64_t>> columns(n);
    for (int64_t j = 0; j < n; ++j) {
        columns[j].assign(below[j].begin(), below[j].end());
        if (columns[j].empty()) continue;
        for (size_t k = 1; k < columns[j].size(); ++k) below[columns[j][0]].insert(columns[j][k]);
    }
    return columns;
}

template <Index I>
void check_symbolic(const Group& g, const Graph& graph, uint64_t seed) {
    const int64_t n = int64_t(graph.size());
    Random random(seed);
    std::vector<int64_t> order(n), position(n);
    std::iota(order.begin(), order.end(), 0);
    for (int64_t k = n - 1; k > 0; --k) std::swap(order[k], order[random.below(k + 1)]);
    for (int64_t k = 0; k < n; ++k) position[order[k]] = k;
    const auto columns = eliminate(graph, position);

    cluster::ClusterRecord<I> r;
    r.communicator = g.handle;
    r.process_rank = g.rank;
    r.process_count = g.size;
    r.n = I(n);
    r.first_row = I(g.rank * n / g.size);
    r.last_row = I((g.rank + 1) * n / g.size - 1);
    r.local_row_count = r.last_row - r.first_row + 1;
    ASSERT_TRUE(r.make_report_tables());
    int64_t own_entries = 0, all_entries = 0;
    for (int64_t v = 0; v < n; ++v) {
        all_entries += int64_t(graph[v].size());
        if (v >= r.first_row && v <= r.last_row) own_entries += int64_t(graph[v].size());
    }
    const auto get = [&](auto& array, int64_t size) { ASSERT_EQ(r.allocate(array, size), 0); };
    get(r.graph_row_pointer, r.local_row_count + 1);
    get(r.graph_column_indices, own_entries);
    get(r.permutation, n);
    get(r.inverse_permutation, n);
    get(r.ordered_pattern_pointer, n + 1);
    get(r.ordered_pattern_indices, all_entries);
    get(r.tree_ranges, 2);
    get(r.parent, n);
    get(r.column_count, n);
    for (auto* work : {&r.work_array_1, &r.work_array_2, &r.work_array_4}) get(*work, n + 1);
    int64_t at = 0;
    r.graph_row_pointer[0] = 0;
    for (I v = r.first_row; v <= r.last_row; ++v) {
        for (int64_t u : graph[v]) r.graph_column_indices[at++] = I(u);
        r.graph_row_pointer[v - r.first_row + 1] = I(at);
    }
    at = 0;
    r.ordered_pattern_pointer[0] = 0;
    for (int64_t k = 0; k < n; ++k) {
        r.permutation[k] = I(order[k]);
        r.inverse_permutation[order[k]] = I(k);
        for (int64_t u : graph[order[k]]) r.ordered_pattern_indices[at++] = I(u);
        r.ordered_pattern_pointer[k + 1] = I(at);
    }
    r.tree_ranges[0] = 0;
    r.tree_ranges[1] = I(n - 1);

    const cluster::Steps<I> step = cluster::steps_of<I>(sizeof(I) == 4);
    EXPECT_EQ(step.parent(&r), 0);
    for (int64_t j = 0; j < n; ++j) {
        ASSERT_EQ(r.parent[j], columns[j].empty() ? -1 : columns[j][0]) << "column " << j;
    }
    EXPECT_EQ(step.counts(&r), 0);
    for (int64_t j = 0; j < n; ++j) ASSERT_EQ(r.column_count[j], I(columns[j].size() + 1));

    ASSERT_EQ(r.find_supernodes(), 0);
    const int64_t N = r.supernode_count;
    get(r.factor_column_pointer, n + 1);
    get(r.supernode_row_pointer, N + 1);
    get(r.supernode_update_count, N);
    get(r.work_array_3, N);
    ASSERT_EQ(step.symbolic(&r), 0);
    EXPECT_EQ(step.updates(&r), 0);
    std::vector<int32_t> updates(N, 0);
    int64_t stored = 1;
    for (int64_t s = 0; s < N; ++s) {
        const int64_t f = r.supernode_first_column[s] - 1,
                      width = r.supernode_first_column[s + 1] - 1 - f;
        // The supernode's rows: its own columns, then the first column's structure beyond them.
        std::vector<I> expected;
        for (int64_t j = f; j < f + width; ++j) expected.push_back(I(j + 1));
        for (int64_t i : columns[f]) {
            if (i >= f + width) expected.push_back(I(i + 1));
        }
        const int64_t begin = r.supernode_row_pointer[s] - 1;
        ASSERT_EQ(r.supernode_row_pointer[s + 1] - 1 - begin, int64_t(expected.size()));
        EXPECT_EQ(std::vector<I>(r.supernode_row_indices.data() + begin,
                                 r.supernode_row_indices.data() + begin + expected.size()),
                  expected)
            << "supernode " << s;
        std::set<int64_t> reached;
        for (size_t k = width; k < expected.size(); ++k) {
            reached.insert(r.column_supernode[expected[k] - 1] - 1);
        }
        for (int64_t t : reached) ++updates[t];
        EXPECT_EQ(r.factor_column_pointer[f], stored);
        stored += width * int64_t(expected.size());
    }
    EXPECT_EQ(r.factor_size, stored);
    EXPECT_EQ(
        std::vector<int32_t>(r.supernode_update_count.data(), r.supernode_update_count.data() + N),
        updates);
}

TEST(Symbolic, EqualsAPlainEliminationOnSets) {
    for_each_group([](const Group& g) {
        check_symbolic<int64_t>(g, grid_graph(9), 1);
        check_symbolic<int32_t>(g, random_graph(300, 2), 3);
        check_symbolic<int64_t>(g, Graph(50), 4);  // diagonal: all roots
        check_symbolic<int32_t>(g, Graph(1), 5);
        Graph dense(12);
        for (int64_t i = 0; i < 12; ++i) {
            for (int64_t j = 0; j < 12; ++j) {
                if (i != j) dense[i].push_back(j);
            }
        }
        check_symbolic<int64_t>(g, dense, 6);
    });
}

TEST(Symbolic, ACollectiveAllocationFailsOnEveryProcess) {
    for_each_group([](const Group& g) {
        cluster::ClusterRecord<int64_t> r;
        r.communicator = g.handle;
        r.process_rank = g.rank;
        r.process_count = g.size;
        ASSERT_TRUE(r.make_report_tables());
        cluster::Accounted<int64_t, int64_t> array;
        if (g.rank == g.size - 1) testing::refuse_allocation(1);
        EXPECT_EQ(r.allocate(array, 1000), -2);
        testing::refuse_allocation(0);
        EXPECT_FALSE(array);
        EXPECT_EQ(r.current_bytes, 0);
        EXPECT_EQ(r.allocate(array, 1000), 0);
        EXPECT_EQ(r.current_bytes, 8000);
        array = {};
        EXPECT_EQ(r.current_bytes, 0);
        EXPECT_EQ(r.peak_bytes, 8000);
    });
}

}  // namespace
}  // namespace zul::test
