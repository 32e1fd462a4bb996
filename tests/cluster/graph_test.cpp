// The adjacency graph of the distributed analysis against the neighbour sets of the same pattern
// built with plain loops, with the rows spread over the processes.
#include <set>
#include <vector>

#include "platform/cluster/steps.h"
#include "platform/testing.h"
#include "tests/cluster/cluster.h"

namespace zul::test {
namespace {

/// A pattern by rows: ascending columns, the diagonal in every row.
using Pattern = std::vector<std::vector<int64_t>>;

/// A random pattern; `symmetric` mirrors every entry.
Pattern random_pattern(int64_t n, int per_row, bool symmetric, uint64_t seed) {
    Random random(seed);
    std::vector<std::set<int64_t>> rows(n);
    for (int64_t i = 0; i < n; ++i) {
        rows[i].insert(i);
        for (int k = 0; k < per_row; ++k) {
            const int64_t j = random.below(n);
            rows[i].insert(j);
            if (symmetric) rows[j].insert(i);
        }
    }
    Pattern p(n);
    for (int64_t i = 0; i < n; ++i) p[i].assign(rows[i].begin(), rows[i].end());
    return p;
}

/// The upper triangle, as symmetric storage keeps it.
Pattern upper(const Pattern& p) {
    Pattern u(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        for (int64_t c : p[i]) {
            if (c >= int64_t(i)) u[i].push_back(c);
        }
    }
    return u;
}

/// Neighbours in A + A^T without the diagonal, by plain loops over the stored entries.
std::vector<std::vector<int64_t>> neighbours(const Pattern& p) {
    std::vector<std::set<int64_t>> sets(p.size());
    for (size_t g = 0; g < p.size(); ++g) {
        for (int64_t c : p[g]) {
            if (c == int64_t(g)) continue;
            sets[g].insert(c);
            sets[c].insert(int64_t(g));
        }
    }
    std::vector<std::vector<int64_t>> out(p.size());
    for (size_t g = 0; g < p.size(); ++g) out[g].assign(sets[g].begin(), sets[g].end());
    return out;
}

/// Rows of process `rank` out of `size`; a process may hold none.
std::pair<int64_t, int64_t> rows_of(int rank, int size, int64_t n) {
    return {rank * n / size, (rank + 1) * n / size - 1};
}

/// The record as the owner leaves it before the graph is built: 0, or -2 from an allocation.
template <Index I>
int make_record(cluster::ClusterRecord<I>& r, const Group& g, const Pattern& p, bool full) {
    const int64_t n = int64_t(p.size());
    const auto [first, last] = rows_of(g.rank, g.size, n);
    r.communicator = g.handle;
    r.process_rank = g.rank;
    r.process_count = g.size;
    r.n = I(n);
    r.unsymmetric = full;
    r.first_row = I(first);
    r.last_row = I(last);
    r.local_row_count = I(last - first + 1);
    if (!cluster::Communicator<I>(g.handle).all_succeeded(r.make_report_tables())) return -2;
    const int64_t L = r.local_row_count;
    int64_t entries = 0;
    for (int64_t v = first; v <= last; ++v) entries += int64_t(p[v].size());
    r.local_entry_count = I(entries);
    const std::pair<cluster::Accounted<I, I>*, int64_t> arrays[] = {
        {&r.local_row_pointer, L + 1},
        {&r.local_column_indices, entries},
        {&r.process_row_ranges, 2 * g.size},
        {&r.process_row_offsets, g.size + 1},
        {&r.transpose_column_pointer, n + 1},
        {&r.transpose_row_indices, entries},
        {&r.work_array_1, n},
        {&r.received_row_counts, g.size * L},
        {&r.work_array_2, L + 1},
        {&r.graph_row_pointer, L + 1}};
    for (const auto& [array, size] : arrays) {
        if (r.allocate(*array, size)) return -2;
    }
    int64_t at = 0;
    r.local_row_pointer[0] = 0;
    for (int64_t v = first; v <= last; ++v) {
        for (int64_t c : p[v]) r.local_column_indices[at++] = I(c);
        r.local_row_pointer[v - first + 1] = I(at);
    }
    return 0;
}

template <Index I>
int32_t build_graph(cluster::ClusterRecord<I>& r, bool single) {
    if constexpr (sizeof(I) == 8) {
        return single ? zul_cksv_sp_create_pattern_for_metis_omp(&r)
                      : zul_cksv_create_pattern_for_metis_omp(&r);
    } else {
        return single ? zul_cksv_lp64_sp_create_pattern_for_metis_omp(&r)
                      : zul_cksv_lp64_create_pattern_for_metis_omp(&r);
    }
}

/// `matrix` is the whole pattern; symmetric storage is handed its upper triangle.
template <Index I>
void check_graph(const Group& g, const Pattern& matrix, bool full, bool single) {
    const Pattern stored = full ? matrix : upper(matrix);
    const auto expected = neighbours(stored);
    const int64_t n = int64_t(matrix.size());
    cluster::ClusterRecord<I> r;
    ASSERT_EQ(make_record(r, g, stored, full), 0);
    ASSERT_EQ(build_graph(r, single), 0);

    const int64_t first = r.first_row, L = r.local_row_count;
    for (int p = 0; p < g.size; ++p) {
        const auto [f, l] = rows_of(p, g.size, n);
        EXPECT_EQ(r.process_row_ranges[2 * p], f);
        EXPECT_EQ(r.process_row_ranges[2 * p + 1], l);
        EXPECT_EQ(r.process_row_offsets[p + 1], l + 1);
    }
    ASSERT_EQ(r.graph_row_pointer[0], 0);
    for (int64_t i = 0; i < L; ++i) {
        const std::vector<I> row(r.graph_column_indices.data() + r.graph_row_pointer[i],
                                 r.graph_column_indices.data() + r.graph_row_pointer[i + 1]);
        EXPECT_EQ(row, std::vector<I>(expected[first + i].begin(), expected[first + i].end()))
            << "row " << first + i;
    }
    // Full storage counts the entries of the own columns in other rows, before the merge.
    int64_t counted = 0;
    if (full) {
        for (int64_t v = 0; v < n; ++v) {
            for (int64_t c : stored[v]) counted += c != v && c >= first && c < first + L;
        }
    } else {
        for (int64_t i = 0; i < L; ++i) counted += int64_t(expected[first + i].size());
    }
    EXPECT_EQ(r.graph_entry_count, counted);
    int64_t graph_total = 0, full_total = 0;
    for (int64_t j = 0; j < n; ++j) {
        ASSERT_EQ(r.global_graph_row_pointer[j], graph_total) << "row " << j;
        ASSERT_EQ(r.global_full_row_pointer[j], full_total) << "row " << j;
        graph_total += int64_t(expected[j].size());
        full_total += full ? int64_t(stored[j].size()) : int64_t(expected[j].size()) + 1;
    }
    EXPECT_EQ(r.global_graph_row_pointer[n], graph_total);
    EXPECT_EQ(r.global_full_row_pointer[n], full_total);
}

TEST(Graph, EqualsTheNeighbourSetsOfThePattern) {
    for_each_group([](const Group& g) {
        const Pattern symmetric = random_pattern(200, 3, true, 1);
        const Pattern one_sided = random_pattern(150, 2, false, 2);
        Pattern diagonal(7), dense(9);
        for (int64_t i = 0; i < 7; ++i) diagonal[i] = {i};
        for (int64_t i = 0; i < 9; ++i) {
            for (int64_t j = 0; j < 9; ++j) dense[i].push_back(j);
        }
        // The same symmetric matrix stored as its upper triangle and in full gives one graph.
        for (const bool full : {false, true}) {
            check_graph<int64_t>(g, symmetric, full, false);
            check_graph<int32_t>(g, symmetric, full, true);
            check_graph<int32_t>(g, diagonal, full, false);
            check_graph<int64_t>(g, dense, full, true);
            // Fewer rows than processes: some hold none.
            check_graph<int64_t>(g, random_pattern(3, 1, true, 3), full, false);
            check_graph<int32_t>(g, Pattern{{0}}, full, false);
        }
        // (g, c) stored without (c, g): the edge is in both rows.
        check_graph<int64_t>(g, one_sided, true, false);
        check_graph<int32_t>(g, one_sided, true, true);
    });
}

TEST(Graph, TheWorkedExamples) {
    // Symmetric storage on two processes: rows {0, 2}, {1, 3} | {2, 3}, {3}.
    for_each_group(
        [](const Group& g) {
            if (g.size != 2) return;
            cluster::ClusterRecord<int32_t> r;
            ASSERT_EQ(make_record(r, g, Pattern{{0, 2}, {1, 3}, {2, 3}, {3}}, false), 0);
            ASSERT_EQ(zul_cksv_lp64_create_pattern_for_metis_omp(&r), 0);
            const std::vector<int32_t> pointer(r.global_graph_row_pointer.data(),
                                               r.global_graph_row_pointer.data() + 5),
                full(r.global_full_row_pointer.data(), r.global_full_row_pointer.data() + 5);
            EXPECT_EQ(pointer, (std::vector<int32_t>{0, 1, 2, 4, 6}));
            EXPECT_EQ(full, (std::vector<int32_t>{0, 2, 4, 7, 10}));
            const std::vector<int32_t> lists(r.graph_column_indices.data(),
                                             r.graph_column_indices.data() + 2);
            const std::vector<int32_t> expected =
                g.rank == 0 ? std::vector<int32_t>{2, 3} : std::vector<int32_t>{0, 3};
            EXPECT_EQ(lists, expected);
        },
        {2});
    // Full storage on one process: rows {0, 1}, {1}, {0, 2}.
    for_each_group(
        [](const Group& g) {
            if (g.size != 1) return;
            cluster::ClusterRecord<int64_t> r;
            ASSERT_EQ(make_record(r, g, Pattern{{0, 1}, {1}, {0, 2}}, true), 0);
            ASSERT_EQ(zul_cksv_create_pattern_for_metis_omp(&r), 0);
            EXPECT_EQ(r.graph_entry_count, 2);
            const std::vector<int64_t> pointer(r.graph_row_pointer.data(),
                                               r.graph_row_pointer.data() + 4),
                lists(r.graph_column_indices.data(), r.graph_column_indices.data() + 4),
                full(r.global_full_row_pointer.data(), r.global_full_row_pointer.data() + 4);
            EXPECT_EQ(pointer, (std::vector<int64_t>{0, 2, 3, 4}));
            EXPECT_EQ(lists, (std::vector<int64_t>{1, 2, 0, 0}));
            EXPECT_EQ(full, (std::vector<int64_t>{0, 2, 3, 5}));
        },
        {1});
}

TEST(Graph, RefusedMemoryStopsEveryProcess) {
    for_each_group([](const Group& g) {
        const Pattern matrix = random_pattern(40, 2, false, 4);
        for (const bool full : {false, true}) {
            const int victim = g.size - 1;
            for (int64_t nth = 1;; ++nth) {
                const int64_t live = testing::live_allocations();
                int32_t error = 0;
                if (g.rank == victim) testing::refuse_allocation(nth);
                const int64_t refused = testing::refused_allocations();
                {
                    cluster::ClusterRecord<int64_t> r;
                    error = make_record(r, g, full ? matrix : upper(matrix), full);
                    if (!error) error = zul_cksv_create_pattern_for_metis_omp(&r);
                }
                const bool hit = testing::refused_allocations() > refused;
                testing::refuse_allocation(0);
                EXPECT_EQ(testing::live_allocations(), live) << "allocation " << nth;
                if (!group_sum(g, hit)) {
                    EXPECT_EQ(error, 0);
                    break;
                }
                EXPECT_EQ(error, -2) << "allocation " << nth;
            }
        }
    });
}

}  // namespace
}  // namespace zul::test
