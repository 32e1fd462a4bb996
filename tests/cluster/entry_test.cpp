// The distributed entry, phases 11 and -1: the order is a permutation that reduces fill, all
// processes get the same error word, and nothing is left after phase -1.
#include <numeric>
#include <set>
#include <vector>

#include "platform/cluster/handle.h"
#include "platform/cluster/mpi.h"
#include "platform/cluster/steps.h"
#include "platform/testing.h"
#include "tests/cluster/cluster.h"
#include "tests/support/machine.h"
#include "zul/cluster.h"

namespace zul::test {
namespace {

template <Index I>
constexpr auto cquarven = for_width<I>(zul_ksv_cquarven, zul_ksv_lp64_cquarven);

/// A matrix of the test: whole, one-based, with its type.
template <Index I>
struct Problem {
    Csr<double, I> a;
    I type;
};

template <Index I>
Problem<I> grid(int64_t side) {
    return {laplacian<double, I>(side, side).upper().with_base(1), 2};
}

template <Index I>
Problem<I> random_pattern(int64_t n, uint64_t seed) {
    Random random(seed);
    Csr<double, I> a = random_rows<double, I>(random, n, n, [&](int64_t) { return 3; });
    // Every row holds its diagonal.
    Csr<double, I> b(n);
    for (int64_t i = 0; i < n; ++i) {
        b.push(i, 4.0);
        for (int64_t k = a.start[i]; k < a.start[i + 1]; ++k) {
            if (a.index[k] != i) b.push(a.index[k], a.values[k]);
        }
        b.end_row();
    }
    return {b.sorted().with_base(1), 11};
}

/// How a call passes the matrix.
struct Input {
    int place = 0;  ///< entry 39
    bool zero_based = false;
    bool skewed = false;  ///< uneven contiguous blocks, which the analysis keeps
    /// Blocks in reverse rank order, each overlapping the one before by a row, rows backwards and
    /// every third one without its diagonal: the analysis assembles and deals them out again.
    bool scrambled = false;
};

template <Index I>
struct Outcome {
    I error;
    std::vector<I> order;  ///< on rank 0, with the test switch
};

template <Index I>
Outcome<I> analyse(const Group& g, const Problem<I>& p, Input input, void** handle,
                   std::vector<I> parameters = std::vector<I>(64, 0),
                   const std::vector<I>& marks = {}) {
    const I n = p.a.rows;
    // Skewed blocks: process p holds rows from n p^2 / P^2 on.
    const auto edge = [&](int64_t p) {
        return input.skewed ? p * p * int64_t{n} / (g.size * g.size) : p * int64_t{n} / g.size;
    };
    const int64_t block = input.scrambled ? g.size - 1 - g.rank : g.rank;
    const int64_t last = edge(block + 1);
    const int64_t first = input.scrambled ? std::max<int64_t>(edge(block), 1) : edge(block) + 1;
    std::vector<I> row_pointer, columns;
    std::vector<double> values;
    const I base = input.zero_based ? 0 : 1;
    if (input.place == 0 && g.root()) {
        for (I v : p.a.start) row_pointer.push_back(v - 1 + base);
        for (I v : p.a.index) columns.push_back(v - 1 + base);
        values = p.a.values;
    } else if (input.place != 0) {
        row_pointer.push_back(base);
        for (int64_t row = first; row <= last; ++row) {
            for (I k = p.a.start[row - 1] - 1; k < p.a.start[row] - 1; ++k) {
                const I at = input.scrambled ? p.a.start[row - 1] + p.a.start[row] - 3 - k : k;
                if (input.scrambled && row % 3 == 0 && p.a.index[at] == row) continue;
                columns.push_back(p.a.index[at] - 1 + base);
                values.push_back(p.a.values[at]);
            }
            row_pointer.push_back(I(columns.size()) + base);
        }
        parameters[40] = I(first);
        parameters[41] = I(last);
    }
    parameters[34] = input.zero_based;
    parameters[39] = input.place;
    parameters[60] = 1;
    const I one = 1, phase = 11;
    Outcome<I> outcome{99, std::vector<I>(n, -1)};
    cquarven<I>(handle, &one, &one, &p.type, &phase, &n, values.data(),
                row_pointer.empty() ? nullptr : row_pointer.data(),
                columns.empty() ? nullptr : columns.data(),
                marks.empty() || !g.root() ? nullptr : marks.data(), nullptr, parameters.data(),
                nullptr, nullptr, outcome.order.data(), &g.handle, &outcome.error);
    return outcome;
}

template <Index I>
I release(const Group& g, void** handle) {
    const I phase = -1;
    I error = 99;
    cquarven<I>(handle, nullptr, nullptr, nullptr, &phase, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &g.handle, &error);
    return error;
}

template <Index I>
bool is_permutation(std::vector<I> order) {
    std::sort(order.begin(), order.end());
    for (size_t k = 0; k < order.size(); ++k) {
        if (order[k] != I(k)) return false;
    }
    return true;
}

/// The elimination tree and the column counts of the symmetric pattern of A in this order, by
/// plain elimination on sets.
struct Elimination {
    std::vector<int64_t> parent, counts;
};

template <Index I>
Elimination eliminate(const Csr<double, I>& a, const std::vector<I>& order) {
    const int64_t n = a.rows;
    std::vector<I> position(n);
    for (int64_t k = 0; k < n; ++k) position[order[k]] = I(k);
    std::vector<std::vector<int64_t>> below(n);
    a.for_each([&](int64_t i, int64_t j, double) {
        const int64_t pi = position[i], pj = position[j];
        if (pi != pj) below[std::min(pi, pj)].push_back(std::max(pi, pj));
    });
    Elimination result{std::vector<int64_t>(n, -1), std::vector<int64_t>(n)};
    for (int64_t k = 0; k < n; ++k) {
        std::sort(below[k].begin(), below[k].end());
        below[k].erase(std::unique(below[k].begin(), below[k].end()), below[k].end());
        result.counts[k] = 1 + int64_t(below[k].size());
        if (below[k].empty()) continue;
        result.parent[k] = below[k][0];
        auto& parent = below[below[k][0]];
        parent.insert(parent.end(), below[k].begin() + 1, below[k].end());
    }
    return result;
}

/// The factor's entries when the symmetric pattern of A is eliminated in this order.
template <Index I>
int64_t fill(const Csr<double, I>& a, const std::vector<I>& order) {
    const Elimination e = eliminate(a, order);
    return std::accumulate(e.counts.begin(), e.counts.end(), int64_t{0});
}

/// The tree parts of a layout on several processes: each process's own subtree and the
/// separators after them cover the order in turn, no edge of A joins two processes' subtrees,
/// no supernode crosses into the next part, and the elimination tree and column counts on
/// every process are those of a plain elimination in the order.
template <Index I>
void check_tree_parts(const Group& g, const Csr<double, I>& a,
                      const cluster::ClusterRecord<I>& layout) {
    const int64_t n = a.rows, P = g.size;
    std::vector<I> order(layout.permutation.data(), layout.permutation.data() + n);
    ASSERT_TRUE(is_permutation(order));
    ASSERT_EQ(layout.subtree_starts.size(), P + 1);
    const I* starts = layout.subtree_starts.data();
    EXPECT_EQ(starts[0], 0);
    EXPECT_TRUE(std::is_sorted(starts, starts + P + 1));
    EXPECT_LE(starts[P], n);
    std::vector<int64_t> part(n);
    for (int64_t k = 0; k < n; ++k) {
        part[k] = std::upper_bound(starts, starts + P + 1, I(k)) - starts - 1;
    }
    std::vector<I> position(n);
    for (int64_t k = 0; k < n; ++k) position[order[k]] = I(k);
    int64_t crossing = 0;
    a.for_each([&](int64_t i, int64_t j, double) {
        const int64_t pi = part[position[i]], pj = part[position[j]];
        crossing += pi != pj && pi < P && pj < P;
    });
    EXPECT_EQ(crossing, 0);
    const int64_t X = layout.ordering_leaf_count;
    EXPECT_GE(X, P);
    EXPECT_LT(X, 2 * P);
    EXPECT_EQ(int64_t{1} << (layout.ordering_level_count - 1), X);
    EXPECT_EQ(layout.tree_ranges[0], starts[g.rank]);
    EXPECT_EQ(layout.tree_ranges[1], starts[g.rank + 1] - 1);
    if (X > 1) {
        EXPECT_EQ(layout.tree_ranges[2 * X], starts[P]);
        EXPECT_EQ(layout.tree_ranges[2 * X + 1], n - 1);
    }
    for (int64_t p = 0; p <= P; ++p) {
        if (starts[p] >= n) continue;
        const I s = layout.column_supernode[starts[p]];
        EXPECT_EQ(layout.supernode_first_column[s - 1], starts[p] + 1) << "part " << p;
    }
    // Each separator of the tree starts a supernode too.
    const I* separators = layout.separator_starts.data();
    const int64_t separator_count = layout.separator_starts.size();
    EXPECT_TRUE(std::is_sorted(separators, separators + separator_count));
    for (int64_t e = 0; e < separator_count; ++e) {
        if (separators[e] >= n) continue;
        EXPECT_GE(separators[e], starts[P]);
        const I s = layout.column_supernode[separators[e]];
        EXPECT_EQ(layout.supernode_first_column[s - 1], separators[e] + 1) << "separator " << e;
    }
    const Elimination plain = eliminate(a, order);
    EXPECT_EQ(std::vector<int64_t>(layout.parent.data(), layout.parent.data() + n), plain.parent);
    EXPECT_EQ(std::vector<int64_t>(layout.column_count.data(), layout.column_count.data() + n),
              plain.counts);
}

template <Index I>
void check_orders(const Problem<I>& p) {
    void* handle[64] = {};
    const Outcome<I> alone = analyse<I>({-1, 0, 1}, p, {}, handle);
    ASSERT_EQ(alone.error, 0);
    ASSERT_TRUE(is_permutation(alone.order));
    std::vector<I> natural(p.a.rows);
    std::iota(natural.begin(), natural.end(), I(0));
    const int64_t entries = fill(p.a, alone.order);
    if (p.a.rows > 100) {
        EXPECT_LT(entries, fill(p.a, natural));
    }
    EXPECT_EQ(release<I>({-1, 0, 1}, handle), 0);

    // The full rows: the row of A + A^T (symmetric types) or of A, with the diagonal, ascending.
    const int64_t n = p.a.rows;
    const bool unsymmetric = solver::is_unsymmetric(p.type);
    std::vector<std::set<I>> full_rows(n);
    for (int64_t i = 0; i < n; ++i) {
        full_rows[i].insert(I(i));
        for (I k = p.a.start[i] - 1; k < p.a.start[i + 1] - 1; ++k) {
            const I j = p.a.index[k] - 1;
            full_rows[i].insert(j);
            if (!unsymmetric) full_rows[j].insert(I(i));
        }
    }
    for_each_group([&](const Group& g) {
        // The maps of the matrix on rank 0, which rows kept where they lie give alike.
        std::vector<std::vector<int64_t>> root_maps;
        const auto maps_of = [&](const cluster::ClusterRecord<I>& layout) {
            std::vector<std::vector<int64_t>> maps;
            const auto take = [&](const auto& array, int64_t size) {
                maps.emplace_back(array.data(), array.data() + size);
            };
            take(layout.factor_map_pointer, n + 1);
            take(layout.factor_map_positions, layout.factor_map_pointer[n]);
            take(layout.factor_map_sources, layout.factor_map_pointer[n]);
            if (unsymmetric) {
                take(layout.upper_factor_map_pointer, n + 1);
                take(layout.upper_factor_map_positions, layout.upper_factor_map_pointer[n]);
                take(layout.upper_factor_map_sources, layout.upper_factor_map_pointer[n]);
            }
            return maps;
        };
        for (Input input : {Input{0, false}, Input{1, false}, Input{2, true}, Input{1, true, true},
                            Input{3, false, false, true}}) {
            const int64_t live = testing::live_allocations();
            const int slot = free_communicator_slot(g);
            void* words[64] = {};
            const Outcome<I> outcome = analyse<I>(g, p, input, words);
            EXPECT_EQ(outcome.error, 0);
            // Every process holds the factor's layout, counted from its own rows.
            auto* kept = static_cast<cluster::DistributedRecord<I>*>(words[0]);
            ASSERT_TRUE(kept && kept->layout);
            const cluster::ClusterRecord<I>& layout = *kept->layout;
            if (input.skewed) {
                const int64_t n = p.a.rows;
                EXPECT_EQ(layout.first_row, g.rank * g.rank * n / (g.size * g.size));
                EXPECT_EQ(layout.last_row, (g.rank + 1) * (g.rank + 1) * n / (g.size * g.size) - 1);
            }
            const std::vector<I> order(layout.permutation.data(),
                                       layout.permutation.data() + p.a.rows);
            const int64_t own_entries = fill(p.a, order);
            if (input.place == 0) root_maps = maps_of(layout);
            if (input.place == 1 && !input.skewed && !input.zero_based) {
                EXPECT_EQ(maps_of(layout), root_maps);
            }
            if (g.size == 1) {
                EXPECT_EQ(order, alone.order);
            } else {
                // Dissected across the groups: a subtree a process, separators after them.
                check_tree_parts(g, p.a, layout);
                EXPECT_LE(double(own_entries), 1.5 * double(entries));
            }
            EXPECT_EQ(std::accumulate(layout.column_count.data(),
                                      layout.column_count.data() + p.a.rows, int64_t{0}),
                      own_entries);
            EXPECT_GE(layout.factor_size - 1, own_entries);
            // Every stored entry has one place in the factor, inside its values.
            const int64_t stored = p.a.start[n] - 1;
            EXPECT_EQ(layout.factor_map_pointer[n] +
                          (unsymmetric ? layout.upper_factor_map_pointer[n] : 0),
                      stored);
            for (I k = 0; k < layout.factor_map_pointer[n]; ++k) {
                ASSERT_GE(layout.factor_map_positions[k], 0);
                ASSERT_LT(layout.factor_map_positions[k], layout.factor_size - 1);
            }
            for (I k = 0; unsymmetric && k < layout.upper_factor_map_pointer[n]; ++k) {
                ASSERT_GE(layout.upper_factor_map_positions[k], 0);
                ASSERT_LT(layout.upper_factor_map_positions[k], layout.upper_factor_size - 1);
            }
            EXPECT_EQ(layout.update_source_total, layout.update_pair_count);
            // The full rows of the own subtree, then (several processes) of the separators.
            std::vector<I> expected;
            const I* starts = layout.subtree_starts.data();
            const auto take_rows = [&](int64_t begin, int64_t end) {
                for (int64_t k = begin; k < end; ++k) {
                    const auto& row = full_rows[layout.permutation[k]];
                    expected.insert(expected.end(), row.begin(), row.end());
                }
            };
            take_rows(starts[g.rank], starts[g.rank + 1]);
            if (g.size > 1) take_rows(starts[g.size], n);
            ASSERT_GE(layout.full_ja.size(), int64_t(expected.size()));
            EXPECT_EQ(
                std::vector<I>(layout.full_ja.data(), layout.full_ja.data() + expected.size()),
                expected);
            if (g.size > 1) {
                // Own parts of their own: consecutive supernode ranges, the last one shared. Each
                // process then gets its range's rows from their holders, and the shared ones.
                cluster::ClusterRecord<I>& parts = *kept->layout;
                const int64_t N = parts.supernode_count, P = g.size;
                const auto bound = [&](int64_t q) { return I(q * N / (P + 1)); };
                for (int64_t q = 0; q < P; ++q) {
                    parts.own_part_table[2 * q] = bound(q);
                    parts.own_part_table[2 * q + 1] = bound(q + 1) - 1;
                }
                parts.shared_part_table[0] = bound(P);
                parts.shared_part_table[1] = I(N - 1);
                std::vector<I> rows;
                int64_t rows_taken = 0, own_entries = 0;
                const std::pair<I, I> ranges[] = {{bound(g.rank), bound(g.rank + 1)},
                                                  {bound(P), I(N)}};
                for (int part = 0; part < 2; ++part) {
                    for (I k = parts.supernode_first_column[ranges[part].first] - 1;
                         k < parts.supernode_first_column[ranges[part].second] - 1; ++k) {
                        const auto& row = full_rows[parts.permutation[k]];
                        rows.insert(rows.end(), row.begin(), row.end());
                        ++rows_taken;
                    }
                    if (part == 0) own_entries = int64_t(rows.size()) - rows_taken;
                }
                parts.parts_entry_count = I(int64_t(rows.size()) - rows_taken);
                parts.shared_part_entry_count = I(parts.parts_entry_count - own_entries);
                ASSERT_EQ(cluster::steps_of<I>(false).full_rows(&parts), 0);
                EXPECT_EQ(std::vector<I>(parts.full_ja.data(), parts.full_ja.data() + rows.size()),
                          rows);
            }
            if (g.root()) {
                EXPECT_EQ(outcome.order, order);
            }
            EXPECT_EQ(release<I>(g, words), 0);
            EXPECT_EQ(testing::live_allocations(), live);
            EXPECT_EQ(free_communicator_slot(g), slot);
        }
    });
}

TEST(Entry, OrdersAGridAndARandomPattern) {
    check_orders(grid<int64_t>(30));
    check_orders(grid<int32_t>(7));
    check_orders(random_pattern<int64_t>(200, 3));
    check_orders(random_pattern<int32_t>(3, 5));
}

/// n / 2 pairs of rows coupled only with each other.
template <Index I>
Problem<I> small_components(int64_t pairs) {
    Csr<double, I> a(2 * pairs);
    for (int64_t i = 0; i < 2 * pairs; ++i) {
        a.push(i, 4.0);
        if (i % 2 == 0) a.push(i + 1, -1.0);
        a.end_row();
    }
    return {a.with_base(1), 2};
}

TEST(Entry, OrdersComponentsBlocksAndATrailingBlock) {
    struct Variant {
        const char* name;
        int entry;
        int64_t value;
    };
    const Problem<int64_t> components = small_components<int64_t>(sanitized ? 20000 : 100000);
    Matrix<double> full(40, 40);
    for (int64_t i = 0; i < 40; ++i) {
        for (int64_t j = 0; j < 40; ++j) full(i, j) = i == j ? 40 : 1;
    }
    const Problem<int64_t> dense = {Csr<double, int64_t>::from_dense(full).upper().with_base(1),
                                    -2};
    for (const Variant& v : {Variant{"plain", 0, 0}, Variant{"variable blocks", 36, -80},
                             Variant{"fixed blocks", 36, 2}, Variant{"single precision", 27, 1}}) {
        SCOPED_TRACE(v.name);
        for (const Problem<int64_t>* p : {&components, &dense}) {
            std::vector<int64_t> parameters(64, 0);
            parameters[v.entry] = v.value;
            void* handle[64] = {};
            const Outcome<int64_t> alone = analyse<int64_t>({-1, 0, 1}, *p, {}, handle, parameters);
            ASSERT_EQ(alone.error, 0);
            EXPECT_EQ(release<int64_t>({-1, 0, 1}, handle), 0);
            EXPECT_TRUE(is_permutation(alone.order));
            for_each_group(
                [&](const Group& g) {
                    void* words[64] = {};
                    const Outcome<int64_t> outcome =
                        analyse<int64_t>(g, *p, {1, true}, words, parameters);
                    EXPECT_EQ(outcome.error, 0);
                    const auto& record =
                        *static_cast<cluster::DistributedRecord<int64_t>*>(words[0]);
                    if (v.entry == 36 && v.value > 1) {
                        // Fixed blocks take the panel road, whose order rank 0 finds, its tree
                        // cut for the processes.
                        EXPECT_TRUE(record.panels && !record.layout);
                        if (g.root()) {
                            EXPECT_TRUE(is_permutation(outcome.order));
                            EXPECT_EQ(fill(p->a, outcome.order), fill(p->a, alone.order));
                        }
                        EXPECT_EQ(release<int64_t>(g, words), 0);
                        return;
                    }
                    const auto& layout = *record.layout;
                    check_tree_parts(g, p->a, layout);
                    // Components and a dense matrix leave no choice of fill.
                    const std::vector<int64_t> order(layout.permutation.data(),
                                                     layout.permutation.data() + p->a.rows);
                    EXPECT_EQ(fill(p->a, order), fill(p->a, alone.order));
                    if (g.root()) {
                        EXPECT_EQ(outcome.order, order);
                    }
                    EXPECT_EQ(release<int64_t>(g, words), 0);
                },
                {2, 4});
        }
    }
    // Rows marked on rank 0 come last, in ascending order.
    const Problem<int64_t> p = grid<int64_t>(12);
    std::vector<int64_t> marks(p.a.rows, 0), parameters(64, 0);
    for (int64_t row : {5, 70, 71, 100}) marks[row] = 1;
    parameters[30] = 1;
    for_each_group([&](const Group& g) {
        void* words[64] = {};
        const Outcome<int64_t> outcome =
            analyse<int64_t>(g, p, {1, false}, words, parameters, marks);
        EXPECT_EQ(outcome.error, 0);
        if (g.root()) {
            const std::vector<int64_t> tail(outcome.order.end() - 4, outcome.order.end());
            EXPECT_EQ(tail, (std::vector<int64_t>{5, 70, 71, 100}));
        }
        // No supernode crosses the start of the trailing block.
        const auto& layout = *static_cast<cluster::DistributedRecord<int64_t>*>(words[0])->layout;
        const int64_t* first = layout.supernode_first_column.data();
        EXPECT_TRUE(std::find(first, first + layout.supernode_count + 1, p.a.rows - 4 + 1) !=
                    first + layout.supernode_count + 1);
        EXPECT_EQ(release<int64_t>(g, words), 0);
    });
}

/// Each vertex of a grid becomes three rows coupled with all rows of the vertex and of its
/// neighbours: three rows with one pattern, a block of three.
template <Index I>
Problem<I> grid_of_triples(int64_t side) {
    const Csr<double, I> g = laplacian<double, I>(side, side);
    const int64_t n = 3 * g.rows;
    Csr<double, I> a(n);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t v = i / 3;
        for (I k = g.start[v]; k < g.start[v + 1]; ++k) {
            for (int64_t m = 0; m < 3; ++m) {
                const int64_t j = 3 * g.index[k] + m;
                if (j >= i) a.push(j, j == i ? 20.0 : -1.0);
            }
        }
        a.end_row();
    }
    return {a.sorted().with_base(1), 2};
}

TEST(Entry, VariableBlocksKeepTheirRowsTogether) {
    const Problem<int64_t> p = grid_of_triples<int64_t>(9);
    const int64_t n = p.a.rows;
    std::vector<int64_t> parameters(64, 0), marks(n, 0);
    parameters[36] = -80;
    for_each_group([&](const Group& g) {
        for (const bool marked : {false, true}) {
            std::vector<int64_t> with = parameters;
            if (marked) with[30] = 1, marks[10] = marks[11] = 1;
            const int64_t live = testing::live_allocations();
            void* words[64] = {};
            const Outcome<int64_t> outcome = analyse<int64_t>(
                g, p, {1, false}, words, with, marked ? marks : std::vector<int64_t>{});
            ASSERT_EQ(outcome.error, 0);
            const auto& layout =
                *static_cast<cluster::DistributedRecord<int64_t>*>(words[0])->layout;
            const std::vector<int64_t> order(layout.permutation.data(),
                                             layout.permutation.data() + n);
            ASSERT_TRUE(is_permutation(order));
            check_tree_parts(g, p.a, layout);
            // The blocks were found: the triples, with the marked rows split off.
            ASSERT_EQ(layout.block_first_row.size() - 2, n / 3 + (marked ? 2 : 0));
            // A block's rows follow one another, ascending; marked rows are blocks of their own
            // and come last.
            const int64_t end = marked ? n - 2 : n;
            for (int64_t k = 0; k < end; ++k) {
                const int64_t v = order[k];
                if (marked && v / 3 == 3) {
                    EXPECT_EQ(v, 9) << "position " << k;
                } else if (v % 3 != 0) {
                    ASSERT_GT(k, 0);
                    EXPECT_EQ(order[k - 1], v - 1) << "position " << k;
                }
            }
            if (marked) {
                EXPECT_EQ(order[n - 2], 10);
                EXPECT_EQ(order[n - 1], 11);
            }
            // The layout is that of the rows in this order.
            EXPECT_EQ(std::accumulate(layout.column_count.data(), layout.column_count.data() + n,
                                      int64_t{0}),
                      fill(p.a, order));
            if (g.root()) {
                EXPECT_EQ(outcome.order, order);
            }
            EXPECT_EQ(release<int64_t>(g, words), 0);
            EXPECT_EQ(testing::live_allocations(), live);
        }
    });
}

/// A grid of triples in which the last row of every fourth triple also meets a row of a far
/// triple: its block's rows are alike but not the same.
template <Index I>
Problem<I> uneven_triples(int64_t side) {
    const Csr<double, I> g = laplacian<double, I>(side, side);
    const int64_t vertices = g.rows, n = 3 * vertices;
    std::vector<std::set<int64_t>> rows(n);
    for (int64_t v = 0; v < vertices; ++v) {
        for (I k = g.start[v]; k < g.start[v + 1]; ++k) {
            for (int64_t m = 0; m < 3; ++m) {
                for (int64_t o = 0; o < 3; ++o) rows[3 * v + m].insert(3 * int64_t{g.index[k]} + o);
            }
        }
    }
    for (int64_t v = 0; v < vertices; v += 4) {
        const int64_t a = 3 * v + 2, b = 3 * ((v + vertices / 2) % vertices) + 1;
        rows[a].insert(b);
        rows[b].insert(a);
    }
    Csr<double, I> a(n);
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j : rows[i]) {
            if (j >= i) a.push(j, j == i ? 20.0 : -1.0);
        }
        a.end_row();
    }
    return {a.with_base(1), 2};
}

TEST(Entry, VariableBlocksBoundTheSupernodes) {
    const Problem<int64_t> p = uneven_triples<int64_t>(8);
    const int64_t n = p.a.rows;
    std::vector<int64_t> parameters(64, 0);
    parameters[36] = -80;
    for_each_group([&](const Group& g) {
        void* words[64] = {};
        const Outcome<int64_t> outcome = analyse<int64_t>(g, p, {1, false}, words, parameters);
        ASSERT_EQ(outcome.error, 0);
        const auto& layout = *static_cast<cluster::DistributedRecord<int64_t>*>(words[0])->layout;
        const std::vector<int64_t> order(layout.permutation.data(), layout.permutation.data() + n);
        ASSERT_TRUE(is_permutation(order));
        // The blocks are the triples, some of them with rows that differ.
        const int64_t* block = layout.block_of_row.data();
        ASSERT_EQ(block[n - 1] + 1, n / 3);
        std::vector<int64_t> position(n);
        for (int64_t k = 0; k < n; ++k) position[order[k]] = k;
        // Each block lies in one supernode.
        for (int64_t v = 1; v < n; ++v) {
            if (block[v] == block[v - 1]) {
                EXPECT_EQ(layout.column_supernode[position[v]],
                          layout.column_supernode[position[v - 1]])
                    << "row " << v;
            }
        }
        // The tree and counts are those of the pattern in which each block's rows meet all rows
        // of their own and of their neighbouring blocks.
        std::vector<std::set<int64_t>> reach(n / 3);
        p.a.for_each([&](int64_t i, int64_t j, double) {
            reach[block[i]].insert(block[j]);
            reach[block[j]].insert(block[i]);
        });
        Csr<double, int64_t> padded(n);
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t b : reach[block[i]]) {
                for (int64_t j = 3 * b; j < 3 * b + 3; ++j) padded.push(j, 1.0);
            }
            padded.end_row();
        }
        check_tree_parts(g, padded, layout);
        EXPECT_GT(fill(padded, order), fill(p.a, order));
        // The same tree and counts as the elimination of the blocks' own graph in the blocks'
        // order, each block then expanded to its rows.
        std::vector<int64_t> block_order, first_position;
        for (int64_t k = 0; k < n; ++k) {
            if (k == 0 || block[order[k]] != block[order[k - 1]]) {
                block_order.push_back(block[order[k]]);
                first_position.push_back(k);
            }
        }
        const int64_t blocks = int64_t(block_order.size());
        std::vector<int64_t> block_rank(blocks), size(blocks);
        for (int64_t b = 0; b < blocks; ++b) {
            block_rank[block_order[b]] = b;
            size[b] =
                layout.block_first_row[block_order[b] + 1] - layout.block_first_row[block_order[b]];
        }
        std::vector<std::set<int64_t>> below(blocks);
        p.a.for_each([&](int64_t i, int64_t j, double) {
            const int64_t bi = block_rank[block[i]], bj = block_rank[block[j]];
            if (bi != bj) below[std::min(bi, bj)].insert(std::max(bi, bj));
        });
        std::vector<int64_t> row_parent(n), row_count(n);
        for (int64_t b = 0; b < blocks; ++b) {
            const std::vector<int64_t> reached(below[b].begin(), below[b].end());
            for (size_t k = 1; k < reached.size(); ++k) below[reached[0]].insert(reached[k]);
            int64_t rest = 0;
            for (int64_t c : reached) rest += size[c];
            for (int64_t t = 0; t < size[b]; ++t) {
                const int64_t k = first_position[b] + t;
                row_count[k] = size[b] - t + rest;
                row_parent[k] = t + 1 < size[b]   ? k + 1
                                : reached.empty() ? -1
                                                  : first_position[reached[0]];
            }
        }
        EXPECT_EQ(std::vector<int64_t>(layout.parent.data(), layout.parent.data() + n), row_parent);
        EXPECT_EQ(std::vector<int64_t>(layout.column_count.data(), layout.column_count.data() + n),
                  row_count);
        // Every stored entry still has its place in the factor.
        const int64_t stored = p.a.start[n] - 1;
        EXPECT_EQ(layout.factor_map_pointer[n], stored);
        for (int64_t k = 0; k < layout.factor_map_pointer[n]; ++k) {
            ASSERT_GE(layout.factor_map_positions[k], 0);
            ASSERT_LT(layout.factor_map_positions[k], layout.factor_size - 1);
        }
        EXPECT_EQ(release<int64_t>(g, words), 0);
    });
}

TEST(Entry, FullRowsOfVariableBlocksFollowTheCompressedLayout) {
    // Symmetric storage, and the same pattern stored whole as an unsymmetric one.
    const Problem<int64_t> upper = uneven_triples<int64_t>(6);
    const int64_t n = upper.a.rows;
    Csr<double, int64_t> whole(n);
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            // The rows of the upper triangle are few; a set lookup keeps this plain.
            const int64_t r = std::min(i, j), c = std::max(i, j);
            for (int64_t k = upper.a.start[r] - 1; k < upper.a.start[r + 1] - 1; ++k) {
                if (upper.a.index[k] - 1 == c) whole.push(j, upper.a.values[k]);
            }
        }
        whole.end_row();
    }
    const Problem<int64_t> problems[] = {upper, {whole.with_base(1), 11}};
    // Each row's full structure: both triangles and the diagonal, ascending.
    std::vector<std::set<int64_t>> full_rows(n);
    upper.a.for_each([&](int64_t i, int64_t j, double) {
        full_rows[i].insert(j);
        full_rows[j].insert(i);
    });
    std::vector<int64_t> parameters(64, 0);
    parameters[36] = -80;
    for_each_group([&](const Group& g) {
        for (const Problem<int64_t>& p : problems) {
            void* words[64] = {};
            ASSERT_EQ(analyse<int64_t>(g, p, {1, false}, words, parameters).error, 0);
            auto& layout = *static_cast<cluster::DistributedRecord<int64_t>*>(words[0])->layout;
            const int64_t* order = layout.permutation.data();
            // The compressed columns by hand: the triples in the order, which keeps each one's
            // rows together.
            std::vector<int64_t> column_start;
            for (int64_t k = 0; k < n; ++k) {
                if (k == 0 || order[k] / 3 != order[k - 1] / 3) column_start.push_back(k);
            }
            ASSERT_EQ(int64_t(column_start.size()), n / 3);
            std::vector<int64_t> column_of(n);
            for (int64_t c = 0, k = 0; k < n; ++k) {
                if (c + 1 < int64_t(column_start.size()) && column_start[c + 1] == k) ++c;
                column_of[k] = c;
            }
            const int64_t N = layout.supernode_count;
            std::vector<int64_t> expected_start, expected_first;
            for (int64_t k : column_start) expected_start.push_back(k + 1);
            expected_start.push_back(n + 1);
            for (int64_t s = 0; s < N; ++s) {
                const int64_t k = layout.supernode_first_column[s] - 1;
                ASSERT_EQ(column_start[column_of[k]], k) << "supernode " << s;
                expected_first.push_back(column_of[k] + 1);
            }
            expected_first.push_back(n / 3 + 1);
            EXPECT_EQ(layout.variable_block_switch, 1);
            EXPECT_EQ(std::vector<int64_t>(layout.variable_block_start.data(),
                                           layout.variable_block_start.data() + n / 3 + 1),
                      expected_start);
            EXPECT_EQ(std::vector<int64_t>(layout.block_supernode_first_column.data(),
                                           layout.block_supernode_first_column.data() + N + 1),
                      expected_first);

            // Dealt again in consecutive supernode ranges, the last one shared, the row partition
            // unreadable: the step finds each part's rows through the compressed columns.
            const int64_t P = g.size;
            const auto bound = [&](int64_t q) { return P == 1 ? q * N : q * N / (P + 1); };
            for (int64_t q = 0; q < P; ++q) {
                layout.own_part_table[2 * q] = bound(q);
                layout.own_part_table[2 * q + 1] = bound(q + 1) - 1;
            }
            layout.shared_part_table[0] = bound(P);
            layout.shared_part_table[1] = N - 1;
            layout.part_table_stride = 1;
            layout.shared_part_index = 0;
            const auto position = [&](int64_t s) {
                return s == N ? n : column_start[expected_first[s] - 1];
            };
            std::vector<int64_t> rows;
            int64_t rows_taken = 0, own_entries = 0;
            const std::pair<int64_t, int64_t> ranges[] = {{bound(g.rank), bound(g.rank + 1)},
                                                          {bound(P), N}};
            for (int part = 0; part < (P > 1 ? 2 : 1); ++part) {
                for (int64_t k = position(ranges[part].first); k < position(ranges[part].second);
                     ++k) {
                    const auto& row = full_rows[order[k]];
                    rows.insert(rows.end(), row.begin(), row.end());
                    ++rows_taken;
                }
                if (part == 0) own_entries = int64_t(rows.size()) - rows_taken;
            }
            layout.parts_entry_count = int64_t(rows.size()) - rows_taken;
            layout.shared_part_entry_count = layout.parts_entry_count - own_entries;
            std::fill_n(layout.supernode_first_column.data(), N + 1, int64_t{0});
            ASSERT_EQ(cluster::steps_of<int64_t>(false).full_rows(&layout), 0);
            ASSERT_GE(layout.full_ja.size(), int64_t(rows.size()));
            EXPECT_EQ(
                std::vector<int64_t>(layout.full_ja.data(), layout.full_ja.data() + rows.size()),
                rows);
            EXPECT_EQ(release<int64_t>(g, words), 0);
        }
    });
}

TEST(Entry, AllProcessesRefuseWhatOneGotWrong) {
    const Problem<int64_t> p = random_pattern<int64_t>(40, 9);
    for_each_group([&](const Group& g) {
        const bool last = g.rank == g.size - 1;
        std::vector<int64_t> parameters(64, 0);
        void* words[64] = {};
        // A type that one process does not share.
        Problem<int64_t> other = p;
        if (last && g.size > 1) other.type = 13;
        EXPECT_EQ(analyse<int64_t>(g, other, {}, words).error, g.size > 1 ? -3 : 0);
        EXPECT_EQ(release<int64_t>(g, words), 0);
        // An entry that is not served.
        parameters[38] = last;
        EXPECT_EQ(analyse<int64_t>(g, p, {}, words, parameters).error, -3);
        parameters[38] = 0;
        // A pattern that the analysis refuses: a column outside 1..n in the first row, held by
        // rank 0, or in the last one, held by the last rank; as rows kept or to be assembled.
        const size_t last_entry = p.a.index.size() - 1;
        for (const auto& [entry, column] : {std::pair{size_t{3}, int64_t{41}},
                                            {last_entry, int64_t{41}},
                                            {last_entry, int64_t{0}}}) {
            for (const Input input : {Input{1, false}, Input{3, false, false, true}}) {
                Problem<int64_t> broken = p;
                broken.a.index[entry] = column;
                EXPECT_EQ(analyse<int64_t>(g, broken, input, words).error, -3)
                    << "entry " << entry << " column " << column << " place " << input.place;
                EXPECT_EQ(words[0], nullptr);
                EXPECT_EQ(release<int64_t>(g, words), 0);
            }
        }
        // A trailing block without the marks of its rows.
        parameters[30] = 1;
        EXPECT_EQ(analyse<int64_t>(g, p, {}, words, parameters).error, -3);
        EXPECT_EQ(words[0], nullptr);
        parameters[30] = 0;
        EXPECT_EQ(release<int64_t>(g, words), 0);
    });
}

TEST(Entry, ARealHandleWithoutMpiIsRefused) {
    if (under_mpi()) GTEST_SKIP() << "MPI is running here";
    const Problem<int64_t> p = grid<int64_t>(4);
    void* words[64] = {};
    // MPI_COMM_WORLD's handle, had MPI been started.
    EXPECT_EQ(analyse<int64_t>({1, 0, 1}, p, {}, words).error, -3);
    EXPECT_EQ(words[0], nullptr);
    const auto* table = zul_serv_get_mpi_wrappers();
    const auto from_handle =
        reinterpret_cast<zul_mpi_comm_from_handle_t*>(table->slot[zul_mpi_comm_from_handle]);
    EXPECT_EQ(from_handle(1), 0);
    EXPECT_EQ(from_handle(-1), -1);
}

TEST(Entry, RefusedMemoryGivesMinusTwoOnAll) {
    // A symmetric grid refused on the last rank, an unsymmetric pattern on rank 0, which orders.
    // With variable blocks, a grid of triples whose blocks are padded.
    const Problem<int64_t> problems[] = {grid<int64_t>(6), random_pattern<int64_t>(20, 8),
                                         uneven_triples<int64_t>(4)};
    for_each_group([&](const Group& g) {
        // Each problem as rows kept, then the grid as rows that the analysis assembles and deals
        // out again first.
        for (int c = 0; c < 4; ++c) {
            const Problem<int64_t>& p = problems[c % 3];
            const Input input = c < 3 ? Input{1, false} : Input{3, false, false, true};
            const int victim = &p == problems ? g.size - 1 : 0;
            std::vector<int64_t> parameters(64, 0);
            if (&p == problems + 2) parameters[36] = -80;
            int64_t failures = 0;
            for (int64_t nth = 1;; ++nth) {
                const int64_t live = testing::live_allocations();
                const int slot = free_communicator_slot(g);
                void* words[64] = {};
                if (g.rank == victim) testing::refuse_allocation(nth);
                const int64_t refused = testing::refused_allocations();
                const Outcome<int64_t> outcome = analyse<int64_t>(g, p, input, words, parameters);
                const bool hit = testing::refused_allocations() > refused;
                testing::refuse_allocation(0);
                const int64_t any = group_sum(g, hit);
                // Some refusals are served another way; any other reaches every process.
                EXPECT_EQ(group_sum(g, outcome.error), g.size * outcome.error);
                EXPECT_TRUE(outcome.error == (any ? -2 : 0) || (any && outcome.error == 0))
                    << "allocation " << nth << " gave " << outcome.error;
                // A refusal served another way still gives a whole order.
                if (outcome.error == 0 && g.root()) {
                    EXPECT_TRUE(is_permutation(outcome.order)) << "allocation " << nth;
                }
                failures += outcome.error == -2;
                EXPECT_EQ(release<int64_t>(g, words), 0);
                EXPECT_EQ(testing::live_allocations(), live) << "allocation " << nth;
                EXPECT_EQ(free_communicator_slot(g), slot) << "allocation " << nth;
                if (!any) break;
            }
            EXPECT_GT(failures, 10);
        }
    });
}

/// Variable blocks on every way in: the matrix on rank 0, rows kept, assembled and dealt out
/// again, with and without a marked row, in both index widths and on matrices smaller than the
/// group. `exact`: the blocks' rows are alike, so the layout is that of the matrix itself.
template <Index I>
void check_blocks_of_each_input(const Problem<I>& p, bool exact) {
    const I n = p.a.rows;
    for_each_group([&](const Group& g) {
        for (Input input : {Input{0, false}, Input{1, false}, Input{2, true}, Input{1, true, true},
                            Input{3, false, false, true}}) {
            for (const bool marked : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "n " << n << ", entry 39 " << input.place
                                                  << (marked ? ", a marked row" : ""));
                std::vector<I> parameters(64, 0), marks;
                parameters[36] = -80;
                if (marked) {
                    parameters[30] = 1;
                    marks.assign(n, 0);
                    marks[n / 2] = 1;
                }
                const int64_t live = testing::live_allocations();
                void* words[64] = {};
                const Outcome<I> outcome = analyse<I>(g, p, input, words, parameters, marks);
                ASSERT_EQ(outcome.error, 0);
                const auto& layout = *static_cast<cluster::DistributedRecord<I>*>(words[0])->layout;
                const std::vector<I> order(layout.permutation.data(),
                                           layout.permutation.data() + n);
                EXPECT_TRUE(is_permutation(order));
                if (g.root()) {
                    EXPECT_EQ(outcome.order, order);
                }
                if (marked) {
                    EXPECT_EQ(order.back(), n / 2);
                }
                if (exact && g.size > 1) check_tree_parts(g, p.a, layout);
                EXPECT_EQ(release<I>(g, words), 0);
                EXPECT_EQ(testing::live_allocations(), live);
            }
        }
    });
}

TEST(Entry, VariableBlocksOnEveryInput) {
    check_blocks_of_each_input(grid_of_triples<int64_t>(5), true);
    check_blocks_of_each_input(grid_of_triples<int64_t>(2), true);
    check_blocks_of_each_input(grid_of_triples<int32_t>(1), true);
    check_blocks_of_each_input(grid_of_triples<int32_t>(4), true);
    check_blocks_of_each_input(small_components<int64_t>(7), true);
    check_blocks_of_each_input(random_pattern<int64_t>(30, 4), false);
    check_blocks_of_each_input(random_pattern<int32_t>(3, 4), false);
    check_blocks_of_each_input(random_pattern<int64_t>(1, 4), false);
}

}  // namespace
}  // namespace zul::test
