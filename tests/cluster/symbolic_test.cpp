// The elimination tree, column counts, row lists and update counts of the distributed analysis
// against a plain symbolic elimination on sets, with the rows spread over the processes.
#include <cstdio>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "platform/cluster/steps.h"
#include "platform/testing.h"
#include "tests/cluster/cluster.h"

namespace zul::test {
namespace {

/// A symmetric pattern without the diagonal, as neighbour lists.
using Graph = std::vector<std::vector<int64_t>>;

// Vertices are numbered row by row, and an edge is added when its higher end is visited, to both
// lists at once. The first vertex of a grid row has no left neighbour, and the first row has none
// above. With side 3, vertex 4 collects 3, 1, 5, 7 in that order.
Graph grid_graph(int64_t side) {
    Graph g(side * side);
    for (int64_t i = 0; i < side * side; ++i) {
        if (i % side) g[i].push_back(i - 1), g[i - 1].push_back(i);
        if (i >= side) g[i].push_back(i - side), g[i - side].push_back(i);
    }
    // The pushes arrive out of order, so the lists are sorted to hold ascending neighbours as the
    // set-based generators do.
    for (auto& row : g) std::sort(row.begin(), row.end());
    return g;
}

// Each vertex draws two partners, and an edge goes into both sets, which keeps the graph symmetric
// and drops repeated draws. A vertex that draws only itself, and that no other vertex draws, stays
// isolated and becomes a root with an empty column.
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
            // An edge appears in both neighbour lists but is stored once, in the column of
            // whichever end is eliminated first.
            if (position[u] > position[v]) below[position[v]].insert(position[u]);
        }
    }
    std::vector<std::vector<int64_t>> columns(n);
    // Ascending order matters: a column receives fill only from smaller columns, so its set is
    // complete by the time it is copied out.
    for (int64_t j = 0; j < n; ++j) {
        columns[j].assign(below[j].begin(), below[j].end());
        if (columns[j].empty()) continue;
        // The smallest row is the column's parent in the elimination tree, and the remaining rows
        // become fill there. Passing them to the parent alone is enough, because the parent hands
        // them on in its turn. A column 0 with rows {2, 5, 7} adds 5 and 7 to column 2.
        for (size_t k = 1; k < columns[j].size(); ++k) below[columns[j][0]].insert(columns[j][k]);
    }
    return columns;
}

/// A pattern's rows: the stored columns, ascending, the diagonal included.
using Pattern = std::vector<std::vector<int64_t>>;

/// The neighbours in A + A^T without the diagonal.
Graph symmetrized(const Pattern& p) {
    std::vector<std::set<int64_t>> sets(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        for (int64_t j : p[i]) {
            if (j != int64_t(i)) sets[i].insert(j), sets[j].insert(int64_t(i));
        }
    }
    Graph g(p.size());
    for (size_t i = 0; i < p.size(); ++i) g[i].assign(sets[i].begin(), sets[i].end());
    return g;
}

// The diagonal is always stored. The three further draws may repeat or hit the diagonal, so a row
// ends up with one to four entries.
Pattern random_unsymmetric(int64_t n, uint64_t seed) {
    Random random(seed);
    std::vector<std::set<int64_t>> sets(n);
    for (int64_t i = 0; i < n; ++i) {
        sets[i].insert(i);
        for (int k = 0; k < 3; ++k) sets[i].insert(int64_t(random.below(n)));
    }
    Pattern p(n);
    for (int64_t i = 0; i < n; ++i) p[i].assign(sets[i].begin(), sets[i].end());
    return p;
}

/// The maps and update lists against their definitions, from the structure the test derived
/// itself: `lists[s]` the rows of supernode s (zero-based positions), `start[j]` the zero-based
/// start of column j in the factor values, `upper_start[j]` in the upper ones.
template <Index I>
void check_factor_data(cluster::ClusterRecord<I>& r, const Graph& graph, const Pattern* unsym,
                       const std::vector<int64_t>& order, const std::vector<int64_t>& position,
                       const std::vector<std::vector<int64_t>>& lists,
                       const std::vector<int64_t>& start, const std::vector<int64_t>& upper_start) {
    const int64_t n = r.n, N = r.supernode_count;
    std::vector<int64_t> node(n), first(N + 1);
    for (int64_t s = 0; s < N; ++s) {
        // The record numbers supernode columns from one, while everything the test derives counts
        // from zero, hence the subtraction.
        first[s] = r.supernode_first_column[s] - 1;
        for (int64_t j = first[s]; j < r.supernode_first_column[s + 1] - 1; ++j) node[j] = s;
    }
    // The closing entry lets the width of the last supernode be taken as first[s + 1] - first[s],
    // like the others.
    first[N] = n;
    // Index of `row` in the supernode's list, counted after the first `skip` entries, or -1 when
    // it is absent. In the list {4, 5, 9, 12}, row 12 gives 3 with skip 0 and 1 with skip 2.
    const auto offset = [&](int64_t s, int64_t row, size_t skip) -> int64_t {
        const auto at = std::find(lists[s].begin() + skip, lists[s].end(), row);
        return at == lists[s].end() ? -1 : int64_t(at - lists[s].begin() - skip);
    };
    const cluster::Steps<I> step = cluster::steps_of<I>(sizeof(I) == 4);
    const auto get = [&](auto& array, int64_t size) { ASSERT_EQ(r.allocate(array, size), 0); };
    if (!unsym) {
        int64_t entries = 0;
        // The lists hold both directions of every edge but no diagonal, so n is added to the sizes
        // below.
        for (const auto& row : graph) entries += int64_t(row.size());
        get(r.factor_map_pointer, n + 1);
        get(r.factor_map_positions, n + entries);
        get(r.factor_map_sources, n + entries);
        EXPECT_EQ(step.map(&r), 0);
        int64_t place = 0;  // the start of row i's values: its entries and one diagonal
        for (int64_t i = 0; i < n; ++i) {
            const int64_t v = order[i];
            // Row v's values are taken in ascending original column order with the diagonal in its
            // place, whatever the elimination order is. The rows themselves follow one another in
            // elimination order, which is why `place` advances with i.
            std::vector<int64_t> values(graph[v]);
            values.push_back(v);
            std::sort(values.begin(), values.end());
            std::vector<std::pair<int64_t, int64_t>> expected;  // (position, source)
            // The sign tells on which side of the diagonal the value lies in the original
            // numbering. With place 10, v = 4 and values {1, 4, 6}, the sources are 10, 11 and
            // -12. A negated index is never zero, since the diagonal comes before it in the row.
            const auto source = [&](int64_t u) {
                const int64_t k =
                    place + (std::find(values.begin(), values.end(), u) - values.begin());
                return u > v ? -k : k;
            };
            // The diagonal comes first in the expected order. A supernode's row list starts with
            // its own columns, so column i finds its diagonal i - first places after its start.
            expected.push_back({start[i] + (i - first[node[i]]), source(v)});
            for (int64_t u : graph[v]) {
                // Only the end with the later position is kept, so each edge maps to one slot in
                // the lower triangle. The neighbours follow in the order of the graph's list, and
                // the comparison below depends on that order.
                if (position[u] >= i) {
                    expected.push_back({start[i] + offset(node[i], position[u], 0), source(u)});
                }
            }
            place += int64_t(values.size());
            ASSERT_EQ(r.factor_map_pointer[i + 1] - r.factor_map_pointer[i], I(expected.size()));
            for (size_t k = 0; k < expected.size(); ++k) {
                const int64_t slot = r.factor_map_pointer[i] + int64_t(k);
                EXPECT_EQ(r.factor_map_positions[slot], expected[k].first) << i << " " << k;
                EXPECT_EQ(r.factor_map_sources[slot], expected[k].second) << i << " " << k;
            }
        }
    } else {
        int64_t entries = 0;
        for (const auto& row : *unsym) entries += int64_t(row.size());
        get(r.ordered_unsym_pattern_pointer, n + 1);
        get(r.ordered_unsym_pattern_indices, entries);
        for (auto* map : {&r.factor_map_pointer, &r.upper_factor_map_pointer}) get(*map, n + 1);
        for (auto* map : {&r.factor_map_positions, &r.upper_factor_map_positions}) {
            get(*map, entries);
        }
        for (auto* map : {&r.factor_map_sources, &r.upper_factor_map_sources}) get(*map, entries);
        int64_t at = 0;
        r.ordered_unsym_pattern_pointer[0] = 0;
        for (int64_t i = 0; i < n; ++i) {
            // The rows are put in elimination order, but their column indices stay in the original
            // numbering, so the expected values translate them through `position`.
            for (int64_t c : (*unsym)[order[i]]) r.ordered_unsym_pattern_indices[at++] = I(c);
            r.ordered_unsym_pattern_pointer[i + 1] = I(at);
        }
        EXPECT_EQ(step.unsymmetric_map(&r), 0);
        // (position, source) by factor column of the lower part and by row of the upper part.
        std::vector<std::vector<std::pair<int64_t, int64_t>>> lower(n), upper(n);
        // The source of an entry is its running index in the pattern just stored. Unlike in the
        // symmetric case it carries no sign.
        int64_t k = 0;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t s = node[i], width = first[s + 1] - first[s];
            for (int64_t c : (*unsym)[order[i]]) {
                const int64_t q = position[c];
                // The split is at the end of the supernode's columns, not at the diagonal: the
                // whole diagonal block belongs to the lower part. For a supernode over columns 4
                // to 6, row 5 sends column 6 to the lower part and column 7 to the upper part. The
                // upper values leave out the supernode's own columns, so the offset skips `width`
                // rows.
                if (q >= first[s + 1]) {
                    upper[i].push_back({upper_start[i] + offset(s, q, size_t(width)), k++});
                } else {
                    // Lower entries are filed by column q while the rows are walked upwards, so
                    // within a column they are expected in ascending row order.
                    lower[q].push_back({start[q] + offset(node[q], i, 0), k++});
                }
            }
        }
        // Compares one map with its expected lists, including the order of the entries inside each
        // list. The pointers count from zero here.
        const auto check = [&](const auto& expected, const cluster::Accounted<I, I>& pointer,
                               const cluster::Accounted<int64_t, I>& positions,
                               const cluster::Accounted<I, I>& sources) {
            ASSERT_EQ(pointer[0], 0);
            for (int64_t j = 0; j < n; ++j) {
                ASSERT_EQ(pointer[j + 1] - pointer[j], I(expected[j].size())) << j;
                for (size_t e = 0; e < expected[j].size(); ++e) {
                    EXPECT_EQ(positions[pointer[j] + int64_t(e)], expected[j][e].first);
                    EXPECT_EQ(sources[pointer[j] + int64_t(e)], expected[j][e].second);
                }
            }
        };
        check(lower, r.factor_map_pointer, r.factor_map_positions, r.factor_map_sources);
        check(upper, r.upper_factor_map_pointer, r.upper_factor_map_positions,
              r.upper_factor_map_sources);
    }

    // The update lists: each supernode's targets in list order, and their transpose.
    get(r.update_target_pointer, N + 1);
    get(r.update_source_pointer, N + 1);
    EXPECT_EQ(step.update_lists(&r), 0);
    std::vector<std::vector<std::pair<int64_t, int64_t>>> sources(N);
    int64_t pairs = 0;
    for (int64_t s = 0; s < N; ++s) {
        std::vector<std::pair<int64_t, int64_t>> targets;  // (first column, rows)
        const int64_t h = int64_t(lists[s].size());
        // Row 0 of the list is the supernode's own first column and can never be a target.
        for (int64_t j = 1; j < h; ++j) {
            const int64_t t = node[lists[s][j]];
            // The list ascends, so rows of the same target are adjacent and comparing with the
            // last one found removes repeats. The row count runs from the first row in the target
            // to the end of the list. With rows {4, 5, 9, 10, 12}, own columns 4 and 5, and
            // targets starting at 9 and 11, the result is (10, 3) and (12, 1).
            if (t == s || (!targets.empty() && targets.back().first == first[t] + 1)) continue;
            targets.push_back({first[t] + 1, h - j});
            sources[t].push_back({s + 1, h - j});
        }
        // The target pointer counts from one, whereas the source pointer checked further down
        // counts from zero.
        ASSERT_EQ(r.update_target_pointer[s], pairs + 1);
        for (const auto& [column, rows] : targets) {
            EXPECT_EQ(r.update_targets[pairs], column);
            EXPECT_EQ(r.update_target_rows[pairs], rows);
            ++pairs;
        }
    }
    EXPECT_EQ(r.update_pair_count, pairs);
    int64_t total = 0;
    // The transpose was filled while s went up, so the sources of a target are expected in
    // ascending order, numbered from one.
    for (int64_t t = 0; t < N; ++t) {
        ASSERT_EQ(r.update_source_pointer[t], total);
        for (const auto& [source, rows] : sources[t]) {
            EXPECT_EQ(r.update_sources[total], source);
            EXPECT_EQ(r.update_source_rows[total], rows);
            ++total;
        }
    }
    EXPECT_EQ(r.update_source_total, total);
}

// Builds the record as it stands after ordering, runs the analysis steps one after another and
// compares each result with `eliminate`. `graph` is always the symmetric pattern; `unsym`, when
// given, is the pattern it came from and selects the unsymmetric maps. `min_merged` is the least
// number of supernodes that must have been merged, and `parts` adds column boundaries that
// supernodes have to respect.
template <Index I>
void check_symbolic(const Group& g, const Graph& graph, uint64_t seed,
                    const Pattern* unsym = nullptr, int64_t min_merged = 0, bool parts = true) {
    const int64_t n = int64_t(graph.size());
    Random random(seed);
    std::vector<int64_t> order(n), position(n);
    std::iota(order.begin(), order.end(), 0);
    // Seed 0 keeps the graph's own order.
    for (int64_t k = n - 1; seed && k > 0; --k) std::swap(order[k], order[random.below(k + 1)]);
    // `order` gives the vertex at a position and `position` is its inverse; `eliminate` and the
    // record need both to agree.
    for (int64_t k = 0; k < n; ++k) position[order[k]] = k;
    const auto columns = eliminate(graph, position);

    cluster::ClusterRecord<I> r;
    r.communicator = g.handle;
    r.process_rank = g.rank;
    r.process_count = g.size;
    r.n = I(n);
    r.unsymmetric = unsym != nullptr;
    // The ranges are contiguous, inclusive and cover each row once. With 50 rows on 4 processes
    // they are 0-11, 12-24, 25-36 and 37-49. With fewer rows than processes some ranges are empty:
    // last_row is then first_row - 1 and the local count is 0.
    r.first_row = I(g.rank * n / g.size);
    r.last_row = I((g.rank + 1) * n / g.size - 1);
    r.local_row_count = r.last_row - r.first_row + 1;
    ASSERT_TRUE(r.make_report_tables());
    // The graph is spread over the processes by rows, while the ordered pattern is filled in full
    // on each of them, so the two arrays need different sizes.
    int64_t own_entries = 0, all_entries = 0;
    for (int64_t v = 0; v < n; ++v) {
        all_entries += int64_t(graph[v].size());
        if (v >= r.first_row && v <= r.last_row) own_entries += int64_t(graph[v].size());
    }
    // An allocation returns the same status on all processes, even if only one of them fails, so
    // they have to make these calls together and in the same order.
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
    // Column indices stay global, but the row pointer is local and starts at zero on each process.
    // An empty range leaves only that leading zero.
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
    // A single range with both ends included takes in all positions.
    r.tree_ranges[0] = 0;
    r.tree_ranges[1] = I(n - 1);

    const cluster::Steps<I> step = cluster::steps_of<I>(sizeof(I) == 4);
    EXPECT_EQ(step.parent(&r), 0);
    for (int64_t j = 0; j < n; ++j) {
        // The parent is the first row below the diagonal; a column without one is a root, marked
        // -1.
        ASSERT_EQ(r.parent[j], columns[j].empty() ? -1 : columns[j][0]) << "column " << j;
    }
    EXPECT_EQ(step.counts(&r), 0);
    // The record's count includes the diagonal, which `eliminate` leaves out.
    for (int64_t j = 0; j < n; ++j) ASSERT_EQ(r.column_count[j], I(columns[j].size() + 1));

    // Parts of the separator tree that no supernode may cross.
    const std::vector<int64_t> boundaries =
        parts ? std::vector<int64_t>{n / 3, n / 2, 2 * n / 3} : std::vector<int64_t>{0, n, n};
    get(r.subtree_starts, 3);
    get(r.separator_starts, 2);
    // With n = 12 the boundaries are 4, 6 and 8, which gives subtree starts 0, 4, 8 and separator
    // starts 6, 12. Without parts the values are 0, 0, n and n, n, so no boundary falls inside the
    // matrix.
    for (int64_t k : {0, 1, 2}) r.subtree_starts[k] = I(k == 0 ? 0 : boundaries[2 * k - 2]);
    r.separator_starts[0] = I(boundaries[1]);
    r.separator_starts[1] = I(n);

    ASSERT_EQ(r.find_supernodes(), 0);
    const int64_t N = r.supernode_count;
    get(r.factor_column_pointer, n + 1);
    get(r.supernode_row_pointer, N + 1);
    get(r.supernode_update_count, N);
    if (unsym) get(r.upper_column_pointer, n + 1);
    get(r.work_array_3, N);
    // The symbolic and update steps run between the two swaps. After the second one, column_count
    // must again hold the counts of the plain elimination, not those of merged supernodes, as the
    // loop below checks.
    r.swap_merged_structure();
    ASSERT_EQ(step.symbolic(&r), 0);
    EXPECT_EQ(step.updates(&r), 0);
    r.swap_merged_structure();
    for (int64_t j = 0; j < n; ++j) ASSERT_EQ(r.column_count[j], I(columns[j].size() + 1));
    for (int64_t b : boundaries) {
        // A boundary inside the matrix must be the first column of its supernode; a boundary equal
        // to n has no column to look up.
        if (b < n) {
            EXPECT_EQ(r.supernode_first_column[r.column_supernode[b] - 1], b + 1) << b;
        }
    }
    std::vector<int32_t> updates(N, 0);
    std::vector<std::vector<int64_t>> lists(N);
    std::vector<int64_t> start(n), upper_start(n);
    // `stored` starts at one because factor_column_pointer does, so at the end it is one more than
    // the number of factor values, and factor_size is compared with that. `upper_stored` counts
    // from zero.
    int64_t stored = 1, upper_stored = 0, merged = 0, widest = 0;
    for (int64_t s = 0; s < N; ++s) {
        const int64_t f = r.supernode_first_column[s] - 1,
                      width = r.supernode_first_column[s + 1] - 1 - f;
        widest = std::max(widest, width);
        // The supernode's rows: its own columns, then every real entry of its columns beyond
        // them, and nothing else. Only a merged supernode's rows go beyond its first column's.
        std::set<int64_t> rows;
        for (int64_t j = f; j < f + width; ++j) {
            rows.insert(j);
            for (int64_t i : columns[j]) rows.insert(i);
        }
        std::vector<I> expected;
        for (int64_t i : rows) expected.push_back(I(i + 1));
        // Without merging, the first column already holds all the rows: width 3 and 5 entries
        // below the first diagonal give 3 + 5 - 2 = 6. A different size means that a later column
        // brought in rows the first one lacks, and the supernode counts as merged.
        merged += int64_t(rows.size()) != width + int64_t(columns[f].size()) - (width - 1);
        const int64_t begin = r.supernode_row_pointer[s] - 1;
        ASSERT_EQ(r.supernode_row_pointer[s + 1] - 1 - begin, int64_t(expected.size()));
        EXPECT_EQ(std::vector<I>(r.supernode_row_indices.data() + begin,
                                 r.supernode_row_indices.data() + begin + expected.size()),
                  expected)
            << "supernode " << s;
        std::set<int64_t> reached;
        // The set makes a supernode count once for each target it reaches, however many of its
        // rows fall there.
        for (size_t k = width; k < expected.size(); ++k) {
            reached.insert(r.column_supernode[expected[k] - 1] - 1);
        }
        for (int64_t t : reached) ++updates[t];
        EXPECT_EQ(r.factor_column_pointer[f], stored);
        for (int64_t j = f; j < f + width; ++j) {
            // The columns of a supernode lie one after another, each with room for the full row
            // list, so the stride is the number of rows. The upper part leaves out the own columns
            // and has a shorter stride. With width 3 and 5 rows, the second column starts 5 places
            // on in the factor and 2 in the upper values.
            start[j] = stored - 1 + (j - f) * int64_t(expected.size());
            upper_start[j] = upper_stored + (j - f) * (int64_t(expected.size()) - width);
        }
        stored += width * int64_t(expected.size());
        upper_stored += width * (int64_t(expected.size()) - width);
        for (I row : expected) lists[s].push_back(row - 1);
    }
    EXPECT_EQ(r.factor_size, stored);
    // No supernode may be wider than 160 columns, whether or not it was merged.
    EXPECT_LE(widest, 160);
    // Graphs with small supernodes merge some.
    if (min_merged > 0) {
        EXPECT_GE(merged, min_merged);
    }
    EXPECT_EQ(
        std::vector<int32_t>(r.supernode_update_count.data(), r.supernode_update_count.data() + N),
        updates);
    // The maps are checked last, since they build on the supernodes and row lists verified above.
    check_factor_data(r, graph, unsym, order, position, lists, start, upper_start);
}

// Runs the comparison on graphs that stress different shapes: moderate fill, no edges at all, one
// column, a full chain and unsymmetric patterns. Both index widths are used, and the fixed seeds
// choose the elimination orders.
TEST(Symbolic, EqualsAPlainEliminationOnSets) {
    for_each_group([](const Group& g) {
        check_symbolic<int64_t>(g, grid_graph(9), 1, nullptr, 1);
        check_symbolic<int32_t>(g, random_graph(300, 2), 3, nullptr, 1);
        check_symbolic<int64_t>(g, Graph(50), 4);  // diagonal: all roots
        check_symbolic<int32_t>(g, Graph(1), 5);
        // Dense: one chain, cut into panels at the parts and where it is too wide.
        for (int64_t n : {12, 330}) {
            Graph dense(n);
            for (int64_t i = 0; i < n; ++i) {
                for (int64_t j = 0; j < n; ++j) {
                    if (i != j) dense[i].push_back(j);
                }
            }
            // The chain of 12 is cut at the parts. The chain of 330 runs without them, so only the
            // width limit cuts it, into at least three supernodes.
            check_symbolic<int64_t>(g, dense, 6, nullptr, 0, n < 100);
        }
        // Leaves below a clique of 200: the clique's chain takes some in and is cut past its
        // first column.
        Graph leaves(230);
        // Vertices 30 to 229 form the clique, and the 30 leaves below touch only vertex 30. Seed 0
        // keeps this order, so the leaves are eliminated first and all have column 30 as their
        // parent.
        for (int64_t i = 30; i < 230; ++i) {
            for (int64_t j = 30; j < 230; ++j) {
                if (i != j) leaves[i].push_back(j);
            }
        }
        for (int64_t i = 0; i < 30; ++i) leaves[i].push_back(30), leaves[30].push_back(i);
        // Vertex 30 received its leaves after its clique neighbours, so its list has to be sorted
        // again.
        for (auto& row : leaves) std::sort(row.begin(), row.end());
        check_symbolic<int32_t>(g, leaves, 0, nullptr, 1, false);
        for (int64_t n : {1, 40, 300}) {
            const Pattern p = random_unsymmetric(n, uint64_t(n));
            check_symbolic<int32_t>(g, symmetrized(p), 7, &p);
            check_symbolic<int64_t>(g, symmetrized(p), 8, &p);
        }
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
        // Only the last process is made to fail, yet all of them must return -2, keep an empty
        // array and count no bytes.
        if (g.rank == g.size - 1) testing::refuse_allocation(1);
        EXPECT_EQ(r.allocate(array, 1000), -2);
        testing::refuse_allocation(0);
        EXPECT_FALSE(array);
        EXPECT_EQ(r.current_bytes, 0);
        EXPECT_EQ(r.allocate(array, 1000), 0);
        EXPECT_EQ(r.current_bytes, 8000);
        // Assigning an empty array releases the memory and lowers the current count by 1000 * 8
        // bytes, while the peak keeps its value.
        array = {};
        EXPECT_EQ(r.current_bytes, 0);
        EXPECT_EQ(r.peak_bytes, 8000);

        // Rank 0 reports the failing process once, and only when asked to.
        const int victim = g.size - 1;
        for (const int64_t level : {1, 0}) {
            r.message_level = level;
            ASSERT_EQ(r.allocate(array, 1000), 0);
            ::testing::internal::CaptureStdout();
            cluster::Accounted<int64_t, int64_t> refused;
            if (g.rank == victim) testing::refuse_allocation(1);
            // 8500 entries of 8 bytes are the 68000 in the message, which rounds to 0.0001 Gb; the
            // 8000 bytes already held round to 0.0000.
            EXPECT_EQ(r.allocate(refused, 8500), -2);
            testing::refuse_allocation(0);
            const std::string printed = ::testing::internal::GetCapturedStdout();
            char expected[128];
            std::snprintf(expected, sizeof expected,
                          "RANK #%3d failed to allocate 0.0001 Gb (68000). Memory already "
                          "allocated 0.0000 Gb\n",
                          victim);
            // Output is captured on each process separately, so all but the root must have printed
            // nothing, and at level 0 the root as well.
            EXPECT_EQ(printed, g.root() && level ? std::string(expected) : std::string());
            EXPECT_EQ(r.current_bytes, 8000);
            // Releasing the array brings the count back to zero, so the second round starts from
            // the same state.
            array = {};
        }
    });
}

// The tree's node counts and barrier offsets are powers of two of the level distance.
TEST(Symbolic, PowerOfBothBuilds) {
    // The exponent stops at 30 because 2^31 does not fit the signed 32-bit result.
    for (int32_t e = 0; e <= 30; ++e) {
        EXPECT_EQ(zul_ksv_lp64_power(2, e), int32_t{1} << e);
        EXPECT_EQ(zul_ksv_power(2, e), int64_t{1} << e);
    }
    // 2^62 is the largest power of two that a signed 64-bit integer holds.
    EXPECT_EQ(zul_ksv_power(2, 62), int64_t{1} << 62);
    EXPECT_EQ(zul_ksv_power(3, 4), 81);
    EXPECT_EQ(zul_ksv_lp64_power(7, 0), 1);
    // A base of one must stay one even for an exponent far beyond the bit width.
    EXPECT_EQ(zul_ksv_power(1, 1000), 1);
}

}  // namespace
}  // namespace zul::test
