// The adjacency graph of the distributed analysis against the neighbour sets of the same pattern
// built with plain loops, with the rows spread over the processes.
#include <algorithm>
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
    // The generator is seeded here rather than shared, so every process that passes the same seed
    // builds the same whole pattern without any communication.
    Random random(seed);
    std::vector<std::set<int64_t>> rows(n);
    for (int64_t i = 0; i < n; ++i) {
        rows[i].insert(i);
        // The sets drop repeated draws and draws that hit the diagonal, so per_row is an upper
        // limit on what a row draws for itself. Mirrored entries come on top and can make a row
        // longer.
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
            // The diagonal passes the test and the order of the columns is kept, so the result is
            // again a valid Pattern: {0, 1}, {0, 1} becomes {0, 1}, {1}.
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
            // Each entry is entered from both ends, so an edge stored on one side only still
            // reaches both rows, and the sets merge an edge stored on both sides. Rows {0, 1},
            // {1}, {0, 2} give the lists {1, 2}, {0}, {0}.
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
    // The range is inclusive, and an empty one has its last row just before its first. Three rows
    // on four processes give (0, -1), (0, 0), (1, 1), (2, 2), so consecutive ranges always meet
    // without gap or overlap.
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
    // The result is agreed on through the communicator, because the refused-memory tests expect -2
    // on every process even when the allocation failed on one of them.
    if (!cluster::Communicator<I>(g.handle).all_succeeded(r.make_report_tables())) return -2;
    const int64_t L = r.local_row_count;
    int64_t entries = 0;
    for (int64_t v = first; v <= last; ++v) entries += int64_t(p[v].size());
    r.local_entry_count = I(entries);
    // The sizes depend on the local row count L, the local entries, the global n and the group
    // size. Row pointer arrays get one slot more than there are rows, so that slot 0 exists even
    // on a process without rows and can be written below.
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
    // Rows are indexed locally and columns globally, both from zero. For the rows {2, 3}, {3} of a
    // process whose first row is 2, the pointer becomes 0, 2, 3 and the columns 2, 3, 3.
    int64_t at = 0;
    r.local_row_pointer[0] = 0;
    for (int64_t v = first; v <= last; ++v) {
        for (int64_t c : p[v]) r.local_column_indices[at++] = I(c);
        r.local_row_pointer[v - first + 1] = I(at);
    }
    return 0;
}

// Picks the entry point by index width and by `single`. The choice on the width has to be made
// with if constexpr, since each function takes a record of one index type and the other branch
// would not compile.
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
    // The expected lists come from what is stored, not from the matrix. For a symmetric matrix the
    // upper triangle yields the same lists as full storage, because neighbours() adds both
    // directions.
    const auto expected = neighbours(stored);
    const int64_t n = int64_t(matrix.size());
    cluster::ClusterRecord<I> r;
    ASSERT_EQ(make_record(r, g, stored, full), 0);
    ASSERT_EQ(build_graph(r, single), 0);

    const int64_t first = r.first_row, L = r.local_row_count;
    for (int p = 0; p < g.size; ++p) {
        // Every process checks the ranges of the whole group, not just its own. The offset after
        // process p is one past its last row, so a process without rows repeats the offset before
        // it.
        const auto [f, l] = rows_of(p, g.size, n);
        EXPECT_EQ(r.process_row_ranges[2 * p], f);
        EXPECT_EQ(r.process_row_ranges[2 * p + 1], l);
        EXPECT_EQ(r.process_row_offsets[p + 1], l + 1);
    }
    ASSERT_EQ(r.graph_row_pointer[0], 0);
    for (int64_t i = 0; i < L; ++i) {
        // The vectors are compared element by element, so the columns of a graph row must be
        // ascending and free of duplicates, as they come out of the sets. The graph is indexed by
        // local row, the expected lists by global row.
        const std::vector<I> row(r.graph_column_indices.data() + r.graph_row_pointer[i],
                                 r.graph_column_indices.data() + r.graph_row_pointer[i + 1]);
        EXPECT_EQ(row, std::vector<I>(expected[first + i].begin(), expected[first + i].end()))
            << "row " << first + i;
    }
    // Full storage counts the entries of the own columns in other rows, before the merge.
    int64_t counted = 0;
    // The count runs over the rows of all processes and leaves out the diagonal, so it can be
    // smaller than the merged graph. Rows {0, 1}, {1}, {0, 2} on one process count 2, for (0, 1)
    // and (2, 0), while the merged lists hold 4 columns.
    if (full) {
        for (int64_t v = 0; v < n; ++v) {
            for (int64_t c : stored[v]) counted += c != v && c >= first && c < first + L;
        }
    } else {
        // With the upper triangle the count equals the total length of the finished local lists.
        for (int64_t i = 0; i < L; ++i) counted += int64_t(expected[first + i].size());
    }
    EXPECT_EQ(r.graph_entry_count, counted);
    // Both global pointers are checked on every process over all n rows. The graph pointer sums
    // list lengths without the diagonal; the full one sums the stored row lengths, or for
    // symmetric storage the list lengths plus one for the diagonal.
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
        // A purely diagonal pattern has an empty neighbour list in every row, while the dense one
        // connects every pair of rows; they bound the list lengths from both ends.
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
            // The values below hold only for the split of two rows per process.
            if (g.size != 2) return;
            cluster::ClusterRecord<int32_t> r;
            ASSERT_EQ(make_record(r, g, Pattern{{0, 2}, {1, 3}, {2, 3}, {3}}, false), 0);
            ASSERT_EQ(zul_cksv_lp64_create_pattern_for_metis_omp(&r), 0);
            const std::vector<int32_t> pointer(r.global_graph_row_pointer.data(),
                                               r.global_graph_row_pointer.data() + 5),
                full(r.global_full_row_pointer.data(), r.global_full_row_pointer.data() + 5);
            // The neighbour lists are {2}, {3}, {0, 3}, {1, 2}, with lengths 1, 1, 2, 2, which add
            // up to 0, 1, 2, 4, 6. With the diagonal the lengths are 2, 2, 3, 3, hence 0, 2, 4, 7,
            // 10 in the full pointer.
            EXPECT_EQ(pointer, (std::vector<int32_t>{0, 1, 2, 4, 6}));
            EXPECT_EQ(full, (std::vector<int32_t>{0, 2, 4, 7, 10}));
            // Only the first two columns are read. On rank 0 they are the single neighbours of
            // rows 0 and 1; on rank 1 they are the whole list of row 2, and row 3 follows after
            // them.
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
            // Row 0 stores only the edge to 1 and gets 2 from the entry (2, 0), so the lists are
            // {1, 2}, {0}, {0}. The full pointer instead counts the stored entries 2, 1, 2 and is
            // not widened by the merge.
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
            // Each round refuses a later allocation on the last process, until a round finishes
            // without reaching the refused one. This visits every allocation of the run in turn
            // without knowing how many there are.
            for (int64_t nth = 1;; ++nth) {
                const int64_t live = testing::live_allocations();
                int32_t error = 0;
                if (g.rank == victim) testing::refuse_allocation(nth);
                const int64_t refused = testing::refused_allocations();
                {
                    // The record lives in its own scope so that it is destroyed before the live
                    // allocations are compared with the count taken at the start of the round.
                    cluster::ClusterRecord<int64_t> r;
                    error = make_record(r, g, full ? matrix : upper(matrix), full);
                    if (!error) error = zul_cksv_create_pattern_for_metis_omp(&r);
                }
                const bool hit = testing::refused_allocations() > refused;
                // The refusal is withdrawn before the checks, since in the last round it was never
                // reached and must not strike an allocation outside the record.
                testing::refuse_allocation(0);
                EXPECT_EQ(testing::live_allocations(), live) << "allocation " << nth;
                // Only the victim sees the refusal itself, so the flag is summed over the group.
                // All processes then leave the loop in the same round; a local decision would
                // leave the victim calling on its own.
                if (!group_sum(g, hit)) {
                    EXPECT_EQ(error, 0);
                    break;
                }
                // Every process has to report the failure, including those whose own allocations
                // succeeded.
                EXPECT_EQ(error, -2) << "allocation " << nth;
            }
        }
    });
}

// ---- Variable blocks ----

/// Each vertex of a random graph becomes `width` rows coupled with all rows of the vertex and of
/// its neighbours.
Pattern expanded(int64_t vertices, int width, uint64_t seed) {
    const Pattern graph = random_pattern(vertices, 2, true, seed);
    Pattern p(vertices * width);
    for (int64_t v = 0; v < vertices; ++v) {
        for (int k = 0; k < width; ++k) {
            // The vertex itself is in graph[v], so each row contains its diagonal, and the columns
            // stay ascending. With width 3 and graph[1] = {0, 1}, the rows 3, 4 and 5 all become
            // {0, 1, 2, 3, 4, 5}.
            for (int64_t u : graph[v]) {
                for (int m = 0; m < width; ++m) p[v * width + k].push_back(u * width + m);
            }
        }
    }
    return p;
}

/// Each vertex becomes two rows with the same neighbours that are not each other's: they share
/// their whole pattern only when measured as at a process boundary.
Pattern twins(int64_t vertices, uint64_t seed) {
    const Pattern graph = random_pattern(vertices, 3, true, seed);
    Pattern p(vertices * 2);
    for (int64_t v = 0; v < vertices; ++v) {
        for (int k = 0; k < 2; ++k) {
            for (int64_t u : graph[v]) {
                // The vertex's own entry becomes only the row's own diagonal, which keeps the two
                // twins from being neighbours. With one neighbour 0, vertex 1 gives row 2 = {0, 1,
                // 2} and row 3 = {0, 1, 3}.
                if (u == v) {
                    p[2 * v + k].push_back(2 * v + k);
                } else {
                    p[2 * v + k].push_back(2 * u);
                    p[2 * v + k].push_back(2 * u + 1);
                }
            }
        }
    }
    return p;
}

// The reference result for the block tests, computed for the whole matrix. Block k covers rows
// first_row[k] to first_row[k + 1] - 1, and process p owns blocks distribution[p] to
// distribution[p + 1] - 1. Both lists hold block numbers; `pattern` is filled for full storage
// only.
struct Blocks {
    std::vector<int64_t> block_of_row, distribution, first_row;
    std::vector<std::vector<int64_t>> graph, pattern;
};

/// The blocks by their definition, with sets: consecutive rows join when their neighbour lists
/// are about as long and share enough of their patterns, each with its diagonal.
Blocks expected_blocks(const Pattern& stored, bool full, int size, int64_t entry36,
                       const std::vector<int64_t>& marked) {
    const int64_t n = int64_t(stored.size());
    const auto lists = neighbours(stored);
    // The entry is a negative percentage: -80 gives the threshold 0.8 and 0 gives 0. With -101 it
    // is 1.01, which the ratio of the list lengths can never reach, so rows with neighbours stay
    // apart.
    const double t = double(-entry36) / 100.0;
    const auto process = [&](int64_t row) {
        for (int p = 0;; ++p) {
            // The first process whose last row reaches `row` owns it, which passes over processes
            // without rows. The row must be below n, or the search would not end.
            if (row <= rows_of(p, size, n).second) return p;
        }
    };
    const auto is_marked = [&](int64_t row) {
        return std::find(marked.begin(), marked.end(), row) != marked.end();
    };
    Blocks b;
    for (int64_t v = 0; v < n; ++v) {
        bool join = false;
        if (v > 0) {
            const int64_t u = v - 1;
            const double la = double(lists[u].size()), lb = double(lists[v].size());
            // A mark on either row of the pair prevents the join, so a marked row is cut off from
            // both sides and forms a block of its own.
            const bool mark = is_marked(u) || is_marked(v);
            // Two empty lists are handled apart because their length ratio would be 0 / 0. An
            // empty list next to a nonempty one fails both conditions and starts a new block.
            if (la == 0 && lb == 0) {
                join = !mark;
            } else if (la > 0 && lb > 0 && !mark && std::min(la, lb) / std::max(la, lb) >= t) {
                // Each row is compared with the one directly before it, not with the first row of
                // the block. For lists {4, 5} of row 3 and {3, 5} of row 4, the set is {3, 4, 5};
                // 3 and 5 are shared and so is 4 itself, giving 3 / (2 + 1) = 1.
                std::set<int64_t> a(lists[u].begin(), lists[u].end());
                a.insert(u);
                double shared = 0;
                for (int64_t c : lists[v]) shared += a.count(c) ? 1 : 0;
                shared += a.count(v) ? 1 : 0;
                // Inside a process the diagonal lengthens the row by one; across a boundary it is
                // not counted. Twins with four neighbours each share 4 / 5 inside a process but 4
                // / 4 across a boundary.
                const double extra = process(u) == process(v) ? 1 : 0;
                join = shared / (std::max(la, lb) + extra) >= t;
            }
        }
        if (!join) b.first_row.push_back(v);
        // Row 0 never joins, so at least one block exists by now and the number is never negative.
        b.block_of_row.push_back(int64_t(b.first_row.size()) - 1);
    }
    const int64_t nb = int64_t(b.first_row.size());
    b.first_row.push_back(n);
    // A block belongs to the process that holds its last row.
    for (int p = 0; p <= size; ++p) {
        // Counts the blocks owned by processes before p, so the last value is the number of
        // blocks. Nine dense rows on two processes form one block that ends in the second, giving
        // 0, 0, 1.
        int64_t before = 0;
        for (int64_t k = 0; k < nb; ++k) before += process(b.first_row[k + 1] - 1) < p;
        b.distribution.push_back(before);
    }
    b.graph.resize(nb);
    b.pattern.resize(nb);
    for (int64_t k = 0; k < nb; ++k) {
        std::set<int64_t> g, m;
        for (int64_t v = b.first_row[k]; v < b.first_row[k + 1]; ++v) {
            for (int64_t c : lists[v]) {
                // The graph leaves out the block itself, while the pattern below keeps it through
                // the stored diagonals. The sets merge what several rows of the block contribute.
                if (b.block_of_row[c] != k) g.insert(b.block_of_row[c]);
            }
            for (int64_t c : stored[v]) m.insert(b.block_of_row[c]);
        }
        b.graph[k].assign(g.begin(), g.end());
        if (full) b.pattern[k].assign(m.begin(), m.end());
    }
    return b;
}

template <Index I>
int32_t build_blocks(cluster::ClusterRecord<I>& r, bool single) {
    if constexpr (sizeof(I) == 8) {
        return single ? zul_cksv_sp_create_vbsr_omp(&r) : zul_cksv_create_vbsr_omp(&r);
    } else {
        return single ? zul_cksv_lp64_sp_create_vbsr_omp(&r) : zul_cksv_lp64_create_vbsr_omp(&r);
    }
}

/// The record's graph, then its blocks: 0, or the first error.
template <Index I>
int32_t make_blocks(cluster::ClusterRecord<I>& r, const Group& g, const Pattern& stored, bool full,
                    const I* parameters, const std::vector<int64_t>& marked, bool single) {
    if (int error = make_record(r, g, stored, full)) return error;
    // The graph has to be built first, as the blocks are formed from the graph in the record.
    if (int32_t error = build_graph(r, single)) return error;
    // The record is given a pointer to the caller's array, so callers declare the array before the
    // record and it outlives it.
    r.solver_parameters = parameters;
    // The markers cover all n rows on every process and are indexed by global row, so each process
    // sets the same ones.
    if (int error = r.allocate(r.row_markers, int64_t(stored.size()))) return error;
    std::fill_n(r.row_markers.data(), stored.size(), I(0));
    for (int64_t row : marked) r.row_markers[row] = 1;
    return build_blocks(r, single);
}

template <Index I>
void check_blocks(const Group& g, const Pattern& matrix, bool full, int64_t entry36,
                  const std::vector<int64_t>& marked, bool single) {
    const Pattern stored = full ? matrix : upper(matrix);
    const Blocks expected = expected_blocks(stored, full, g.size, entry36, marked);
    const int64_t n = int64_t(matrix.size()), nb = int64_t(expected.graph.size());
    I parameters[64] = {};
    parameters[36] = I(entry36);
    // Entry 30 is 1 only in the cases that mark rows; otherwise the markers are all zero as well.
    parameters[30] = marked.empty() ? 0 : 1;
    cluster::ClusterRecord<I> r;
    ASSERT_EQ(make_blocks(r, g, stored, full, parameters, marked, single), 0);
    const auto [row_first, row_last] = rows_of(g.rank, g.size, n);
    // Building the blocks turns n, the row range, the offsets and the graph of the record into
    // block quantities. The row_level fields must still hold the row values from before.
    EXPECT_EQ(r.row_level_n, n);
    EXPECT_EQ(r.row_level_first_row, row_first);
    EXPECT_EQ(r.row_level_last_row, row_last);
    EXPECT_EQ(r.row_level_local_row_count, row_last - row_first + 1);
    EXPECT_EQ(r.row_level_process_row_offsets[g.size], n);
    ASSERT_EQ(r.n, nb);
    EXPECT_EQ(std::vector<int64_t>(r.block_of_row.data(), r.block_of_row.data() + n),
              expected.block_of_row);
    EXPECT_EQ(std::vector<int64_t>(r.block_first_row.data(), r.block_first_row.data() + nb + 1),
              expected.first_row);
    EXPECT_EQ(std::vector<int64_t>(r.process_row_offsets.data(),
                                   r.process_row_offsets.data() + g.size + 1),
              expected.distribution);
    // Ownership follows the expected distribution, not the row split. A process whose rows all
    // belong to a block ending further on owns nothing, and its last_row is then first - 1.
    const int64_t first = expected.distribution[g.rank];
    const int64_t own = expected.distribution[g.rank + 1] - first;
    ASSERT_EQ(r.first_row, first);
    ASSERT_EQ(r.local_row_count, own);
    EXPECT_EQ(r.last_row, first + own - 1);
    for (int64_t k = 0; k < own; ++k) {
        const I* gc = r.graph_column_indices.data();
        EXPECT_EQ(
            std::vector<int64_t>(gc + r.graph_row_pointer[k], gc + r.graph_row_pointer[k + 1]),
            expected.graph[first + k])
            << "block " << first + k;
        if (full) {
            const I* pc = r.block_pattern_indices.data();
            EXPECT_EQ(std::vector<int64_t>(pc + r.block_pattern_pointer[k],
                                           pc + r.block_pattern_pointer[k + 1]),
                      expected.pattern[first + k])
                << "block " << first + k;
        }
    }
    if (!full) {
        EXPECT_FALSE(r.block_pattern_pointer);
    }
    int64_t graph_total = 0, full_total = 0;
    // The loop includes k = nb so that the final totals are checked too, and leaves before it
    // would read a list past the last block.
    for (int64_t k = 0; k <= nb; ++k) {
        ASSERT_EQ(r.global_graph_row_pointer[k], graph_total) << "block " << k;
        ASSERT_EQ(r.global_full_row_pointer[k], full_total) << "block " << k;
        if (k == nb) break;
        graph_total += int64_t(expected.graph[k].size());
        // Symmetric storage has no pattern lists, so the full length is that of the block graph
        // plus one for the block itself.
        full_total += full ? int64_t(expected.pattern[k].size()) : expected.graph[k].size() + 1;
    }
    int64_t row_total = 0;
    for (const auto& row : neighbours(stored)) row_total += int64_t(row.size());
    EXPECT_EQ(r.row_level_global_graph_row_pointer[n], row_total);
    // None of the four work arrays may still be held once the blocks are built.
    EXPECT_FALSE(r.work_array_1 || r.work_array_2 || r.work_array_3 || r.work_array_4);
}

TEST(Blocks, EqualTheRunsOfAlikeRows) {
    for_each_group([](const Group& g) {
        Pattern diagonal(7), dense(9);
        for (int64_t i = 0; i < 7; ++i) diagonal[i] = {i};
        for (int64_t i = 0; i < 9; ++i) {
            for (int64_t j = 0; j < 9; ++j) dense[i].push_back(j);
        }
        const Pattern triples = expanded(40, 3, 5), pairs = expanded(25, 2, 6);
        const Pattern random = random_pattern(120, 3, true, 7), pairs_apart = twins(25, 11);
        struct Case {
            const Pattern* matrix;
            int64_t entry36;
            std::vector<int64_t> marked;
        };
        // In the triples, row 61 lies between 60 and 62 of the same vertex, so marking it splits
        // three otherwise alike rows. At -80 the twins join inside a process from four neighbours
        // on, as 4 / 5 just reaches 0.8.
        const Case cases[] = {
            {&triples, -80, {}},
            {&triples, -100, {}},
            {&triples, -80, {4, 5, 61}},  // marked rows stand alone
            {&pairs, -95, {}},
            {&pairs_apart, -100, {}},  // join only across a process boundary
            {&pairs_apart, -80, {}},
            {&random, -50, {}},
            {&random, 0, {}},      // every pair of nonempty rows joins
            {&random, -101, {}},   // none does
            {&dense, -80, {}},     // one block, owned by the last process
            {&diagonal, -80, {}},  // empty lists always join
            {&diagonal, -80, {3}},
        };
        for (const Case& c : cases) {
            for (const bool full : {false, true}) {
                check_blocks<int64_t>(g, *c.matrix, full, c.entry36, c.marked, false);
                check_blocks<int32_t>(g, *c.matrix, full, c.entry36, c.marked, true);
            }
        }
        // Fewer rows than processes: some hold none, one of them between two that do.
        for (const int64_t n : {1, 2, 3}) {
            // Two rows on four processes are spread as none, row 0, none, row 1, so the
            // neighbouring rows 0 and 1 have an empty process between them.
            check_blocks<int32_t>(g, expanded(n, 1, 8), false, -80, {}, false);
            check_blocks<int64_t>(g, random_pattern(n, 1, true, 9), true, -50, {}, true);
        }
        check_blocks<int64_t>(g, random_pattern(150, 2, false, 2), true, -60, {}, false);
    });
}

TEST(Blocks, RefusedMemoryStopsEveryProcess) {
    for_each_group([](const Group& g) {
        const Pattern matrix = expanded(12, 2, 10);
        int64_t parameters[64] = {};
        parameters[36] = -80;
        for (const bool full : {false, true}) {
            const int victim = g.size - 1;
            // The same search as for the graph, now through the graph and the blocks together, so
            // the refusal moves on from the record's arrays to those of the later steps.
            for (int64_t nth = 1;; ++nth) {
                const int64_t live = testing::live_allocations();
                int32_t error = 0;
                if (g.rank == victim) testing::refuse_allocation(nth);
                const int64_t refused = testing::refused_allocations();
                {
                    cluster::ClusterRecord<int64_t> r;
                    error = make_blocks(r, g, full ? matrix : upper(matrix), full, parameters, {},
                                        false);
                }
                const bool hit = testing::refused_allocations() > refused;
                testing::refuse_allocation(0);
                EXPECT_EQ(testing::live_allocations(), live) << "allocation " << nth;
                if (!group_sum(g, hit)) {
                    EXPECT_EQ(error, 0);
                    break;
                }
                // The block graph's own failures are reported as -1.
                EXPECT_TRUE(error == -2 || error == -1) << "allocation " << nth;
                // Two error codes are possible here, so agreement is checked as well: the sum
                // equals each process's own code times the group size only if all processes
                // returned the same one.
                EXPECT_EQ(group_sum(g, error), int64_t{error} * g.size) << "allocation " << nth;
            }
        }
    });
}

}  // namespace
}  // namespace zul::test
