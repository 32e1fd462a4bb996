// The analysis against a plain symbolic elimination, and the rules of the static tree.
#include <bit>
#include <set>

#include "platform/solver/drivers.h"
#include "tests/solver/stored_factor.h"
#include "tests/support/machine.h"

namespace zul::solver {
namespace {

using Pattern = SparseMatrix<double>;
using Ints = std::vector<int32_t>;

// Copies the leading entries of a solver array into a vector, so that EXPECT_EQ can compare and
// print them. The array must hold at least count entries.
Ints first(const Counted<int32_t>& array, int64_t count) {
    return {array.begin(), array.begin() + count};
}

/// A positive definite matrix with the entries (i, j), j < i, that `has` picks.
Pattern pattern_of(int64_t n, auto has) {
    Pattern a(real_positive_definite, n);
    for (int64_t i = 0; i < n; ++i) {
        // A row has at most n - 1 other entries, each -1, so a diagonal of n + 1 outweighs their
        // sum whatever `has` picks. For n = 3 that is 4 against at most 2, which makes the matrix
        // positive definite.
        a.set(i, i, n + 1);
        for (int64_t j = 0; j < i; ++j) {
            if (has(i, j)) a.set(i, j, -1);
        }
    }
    return a;
}

// Extreme shapes for the analysis: a single row, no coupling at all, a full matrix, one row
// coupled to all others, eleven separate chains of 100 rows, about 700 random entries, and two
// grids.
std::vector<Pattern> awkward_patterns() {
    Random random;
    return {pattern_of(1, [](auto, auto) { return false; }),
            pattern_of(1000, [](auto, auto) { return false; }),
            pattern_of(330, [](auto, auto) { return true; }),
            pattern_of(1100, [](auto, auto j) { return j == 0; }),
            pattern_of(1100, [](auto i, auto j) { return i == j + 1 && i % 100 != 0; }),
            pattern_of(1000, [&](auto, auto) { return random.below(700) == 0; }),
            grid_matrix<double>(real_positive_definite, {32, {1}}),
            // Enough rows that the counts are split among tasks.
            grid_matrix<double>(real_positive_definite, {100, {1}})};
}

// Repeats the elimination with plain sets. The rows below the diagonal of column j are those of
// the permuted matrix together with those its children in the elimination tree pass up. Column
// counts, parents and supernode row lists are all held against these sets.
TEST(Analysis, CountsAndRowListsMatchPlainElimination) {
    const test::Cores cores(4);
    for (const Pattern& a : awkward_patterns()) {
        for (int test_switch : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message()
                         << "order " << a.order() << ", switch " << test_switch);
            Solver<double> solver(a, {{entry_test_switch, test_switch}});
            ASSERT_EQ(solver.run(phase_analyse_factor), 0);
            // The dense check holds the factor as a square of the order: only small patterns.
            if (test_switch == 0 && a.order() <= 2000) {
                EXPECT_TRUE(multiplies_back(solver, a));
            }
            const Record<int32_t>& record = solver.record();
            std::vector<std::set<int32_t>> below(a.order());
            for (int32_t j = 0; j < a.order(); ++j) {
                for (const auto& entry : a.rows[record.permutation[j]]) {
                    // Row j of the permuted matrix is the original row permutation[j], and the
                    // inverse permutation renumbers its columns. The sets hold rows counted from
                    // one, like the row lists of the panels.
                    below[j].insert(record.inverse_permutation[entry.first] + 1);
                }
                // Column j is row j + 1 when counted from one, so this drops the diagonal and all
                // before it. What is left is the structure strictly below the diagonal.
                below[j].erase(below[j].begin(), below[j].upper_bound(j + 1));
                const int32_t parent = below[j].empty() ? -1 : *below[j].begin() - 1;
                // Handing the rows to the parent alone is enough, as the parent passes them on in
                // its turn. If column 0 has rows {2, 4}, column 1 is its parent and gets both,
                // then drops 2 as its own diagonal. A parent always comes later, so its set is
                // complete when the loop gets there.
                if (parent >= 0) below[parent].insert(below[j].begin(), below[j].end());
                ASSERT_EQ(record.column_counts[j], std::ssize(below[j]) + 1);
                ASSERT_EQ(record.etree_parent[j], parent);
                // A panel has one row list for all the columns of its supernode, so it may hold
                // more rows than a single column needs. Hence the test asks for inclusion, not
                // equality, and it needs the list in ascending order.
                const auto panel = record.structure().panel(record.column_supernode[j]);
                ASSERT_TRUE(
                    std::ranges::includes(std::span(panel.rows, panel.row_count), below[j]));
            }
        }
    }
}

/// Gives the number of empty leaves.
int check_static_tree(const Record<int32_t>& record, int32_t leaves) {
    // The number of leaves must be a power of two. Eight leaves give 4 levels, the leaves
    // themselves and three rounds of merging; a single leaf gives 1.
    const int32_t levels = std::bit_width<uint32_t>(leaves);
    EXPECT_EQ(record.supernode_range_count, leaves);
    EXPECT_EQ(record.tree_level_count, levels);
    const int32_t* table = record.tree_distribution.data();
    using Range = SupernodeRange<int32_t>;
    // Reads the range of the node above a leaf at a level from the table and also asks
    // get_ddist_bounds for it; both must agree. With 4 levels, leaf 2 at level 1 is entry 2 * 4 +
    // 1 = 9. Any leaf below a node can name it.
    const auto node = [&](int32_t leaf, int32_t level) {
        const Range listed = Range::at(table + tree_level_table_start, leaf * levels + level);
        Range asked;
        EXPECT_EQ(ksv::get_ddist_bounds<int32_t>(&asked.first, &asked.last, table, &leaf, &leaves,
                                                 &level, &levels),
                  0);
        EXPECT_TRUE(asked.first == listed.first && asked.last == listed.last);
        // An empty node must be stored as exactly 2 to 1, not as just any pair whose first exceeds
        // its last.
        EXPECT_TRUE(!listed.empty() || (listed.first == 2 && listed.last == 1));
        return listed;
    };

    // The ranges follow one another level by level, and update only their ancestors.
    int32_t next = 1, empty_leaves = 0;
    for (int32_t level = 0; level < levels; ++level) {
        // A node at a level covers 1 << level leaves and is visited once, through its first leaf.
        // With 8 leaves, level 1 visits leaves 0, 2, 4 and 6.
        for (int32_t leaf = 0; leaf < leaves; leaf += 1 << level) {
            const Range range = node(leaf, level);
            empty_leaves += level == 0 && range.empty();
            std::set<int32_t> allowed;
            // The node itself and the nodes on its way to the root are allowed. A row in any other
            // node would make two subtrees depend on each other, although the tree treats them as
            // independent.
            for (int32_t above = level; above < levels; ++above) {
                const Range ancestor = node(leaf, above);
                for (int32_t s = ancestor.first; s <= ancestor.last; ++s) allowed.insert(s);
            }
            for (int32_t s = range.first; s <= range.last; ++s) {
                // The counter runs on across nodes and levels, so a gap, an overlap or a wrong
                // order between two ranges fails here. Empty nodes leave it unchanged.
                EXPECT_EQ(s, next++);
                const auto panel = record.structure().panel(s);
                EXPECT_TRUE(std::all_of(panel.rows, panel.rows + panel.row_count, [&](int32_t row) {
                    return allowed.contains(record.column_supernode[row - 1]);
                }));
            }
        }
        // The entry after the leaves covers everything above them as a single range. Once level 0
        // is done, next is the first supernode above the leaves, so the range must start there and
        // end at the last one. If nothing lies above, it is not checked.
        const Range top = Range::at(table, leaves);
        if (level == 0 && next <= record.supernode_count) {
            EXPECT_TRUE(top.first == next && top.last == record.supernode_count);
        }
    }
    EXPECT_EQ(next, record.supernode_count + 1);
    // An empty root counts as starting just past the last supernode. The trailing supernodes may
    // not begin before the root does.
    EXPECT_LE(node(0, levels - 1).empty() ? record.supernode_count + 1 : node(0, levels - 1).first,
              record.first_trailing_supernode());

    int32_t pair = leaves;
    const std::function<void(int32_t, int32_t)> pre_order = [&](int32_t leaf, int32_t level) {
        // The front of the table holds the leaves, then the combined range, then the inner nodes
        // in pre-order. With 4 leaves the root is entry 5, its left child 6 and its right child 7.
        const Range listed = Range::at(table, level == 0 ? leaf : ++pair);
        EXPECT_EQ(listed.first, node(leaf, level).first);
        if (level == 0) return;
        pre_order(leaf, level - 1);
        pre_order(leaf + (1 << (level - 1)), level - 1);
    };
    pre_order(0, levels - 1);
    return empty_leaves;
}

TEST(Analysis, StaticTreeKeepsItsRules) {
    const Pattern grid =
        grid_matrix<double>(real_positive_definite, {test::sanitized ? 40 : 70, {1}});
    for (int threads : {1, 2, 7, 8, 16, 32, 64, 200}) {
        SCOPED_TRACE(threads);
        const test::Cores cores(threads);
        Solver<double> solver(grid, {{entry_partial_solve, threads % 8 == 0}});
        solver.flag_rows({5, 700, 1200});
        ASSERT_EQ(solver.run(phase_analyse), 0);
        const int empty =
            check_static_tree(solver.record(), std::bit_floor<uint32_t>(std::min(threads, 64)));
        EXPECT_TRUE(empty == 0 || threads > 16);
    }
    const test::Cores cores(8);
    for (const Pattern& a : awkward_patterns()) {
        Solver<double> solver(a);
        ASSERT_EQ(solver.run(phase_analyse), 0);
        // A matrix of order below 1000, such as the full one of order 330, must get a single leaf
        // even with eight cores.
        check_static_tree(solver.record(), a.order() < 1000 ? 1 : 8);
    }
}

TEST(Analysis, GroupsRowsIntoVariableBlocks) {
    // Rows 0 and 1 touch columns 0 to 3, rows 2 and 3 touch 0 to 4, row 4 touches 2 to 5, and row
    // 5 touches 4 and 5. At -80 only equal rows share a block; at -70 the first four rows become
    // one.
    const Pattern six =
        pattern_of(6, [](auto i, auto j) { return i < 4 || (i == 4 && j >= 2) || j == 4; });
    // The four rows have no column in common and still form one block. Flagging row 2 cuts the
    // block there, leaving rows 0 and 1 together and rows 2 and 3 alone.
    const Pattern diagonal = pattern_of(4, [](auto, auto) { return false; });
    const Pattern apart = pattern_of(6, [](auto i, auto j) { return i >= 2 && j < 2; });
    const struct {
        const Pattern& a;
        int percent;
        std::vector<int64_t> flagged;
        // The first row of each block, closed by the order of the matrix, so there is one entry
        // more than there are blocks.
        Ints first_rows;
    } cases[] = {{six, -80, {}, {0, 2, 4, 5, 6}},      {six, -70, {}, {0, 4, 5, 6}},
                 {diagonal, -80, {}, {0, 4}},          {diagonal, -80, {2}, {0, 2, 3, 4}},
                 {apart, -80, {}, {0, 2, 3, 4, 5, 6}}, {apart, -81, {}, {0, 1, 2, 3, 4, 5, 6}}};
    for (const auto& c : cases) {
        Solver<double> solver(
            c.a, {{entry_blocks, c.percent}, {entry_partial_solve, !c.flagged.empty()}});
        solver.flag_rows(c.flagged);
        ASSERT_EQ(solver.run(phase_analyse_factor), 0);
        EXPECT_EQ(first(solver.record().block_first_row, solver.record().graph_order + 1),
                  c.first_rows);
        EXPECT_TRUE(multiplies_back(solver, c.a));
    }
}

TEST(Analysis, BuildsTheAdjacencyAndTheFullRows) {
    const struct {
        int32_t unsymmetric;
        Ints pointer, columns, adjacency_pointer, adjacency, full_pointer, reversed_rows;
    } cases[] = {{0,
                  {0, 2, 4, 5},
                  {0, 1, 1, 2, 2},
                  {0, 1, 3, 4},
                  {1, 0, 2, 1},
                  {0, 2, 5, 7},
                  {1, 2, 0, 1, 2, 0, 1}},
                 {1,
                  {0, 2, 4, 5},
                  {0, 2, 0, 1, 2},
                  {0, 2, 3, 4},
                  {1, 2, 0, 0},
                  {0, 2, 4, 5},
                  {2, 0, 1, 0, 2}}};
    // The first case is the upper triangle of a tridiagonal matrix. Its adjacency has both
    // triangles without the diagonal, and its full rows have both with it. In the second case the
    // adjacency joins the pattern with its transpose, while the full rows stay as they were given.
    for (const auto& c : cases) {
        Record<int32_t> r;
        r.unsymmetric_structure = c.unsymmetric;
        r.graph_order = r.local_row_count = r.point_order = r.point_local_row_count = 3;
        // The last local row is counted from zero and included, so a single process holds all
        // three rows.
        r.last_local_row = 2;
        for (auto* array :
             {&r.input_row_pointer, &r.input_column_index, &r.transposed_pointer,
              &r.transposed_index, &r.process_row_ranges, &r.process_row_offsets, &r.process_work,
              &r.work_array_0, &r.adjacency_pointer, &r.full_row_order}) {
            ASSERT_TRUE(r.allocate(*array, 5));
        }
        std::ranges::copy(c.pointer, r.input_row_pointer.data());
        std::ranges::copy(c.columns, r.input_column_index.data());
        // The full rows are to be written last row first. In the first case the list therefore
        // starts with row 2, columns 1 and 2, and ends with row 0, columns 0 and 1.
        std::ranges::copy(Ints{2, 1, 0}, r.full_row_order.data());
        ASSERT_EQ(ksv::zul_ksv_lp64_sp_ksv_create_pattern_for_metis_omp(&r), 0);
        EXPECT_EQ(first(r.adjacency_pointer, 4), c.adjacency_pointer);
        EXPECT_EQ(first(r.adjacency_index, 4), c.adjacency);
        EXPECT_EQ(first(r.full_pattern_pointer, 4), c.full_pointer);

        const int64_t before = r.current_bytes;
        ASSERT_EQ(ksv::zul_ksv_lp64_ksv_create_full_ja_omp(&r), 0);
        EXPECT_EQ(first(r.full_column_index, c.reversed_rows.size()), c.reversed_rows);
        // The byte count may grow only by the new array, so anything else the routine allocates
        // must be given back before it returns.
        EXPECT_EQ(r.current_bytes - before, r.full_column_index.bytes());
    }
}

TEST(Analysis, ExpandsATriangleOrDropsADiagonal) {
    Pattern a = grid_matrix<double>(real_indefinite, {5, {1, 2}});
    const CompressedRows<double, int64_t> upper(a);
    // Only the type changes, not the entries: as a symmetric matrix it was stored by its upper
    // triangle, and as an unsymmetric one the same rows are stored whole.
    a.type = real_unsymmetric;
    const CompressedRows<double, int64_t> whole(a);
    for (int64_t i = 0; i < a.order(); ++i) a.rows[i].erase(i);
    const CompressedRows<double, int64_t> expected(a);

    // Mode 1 gets the upper triangle and must add the other half; mode 0 gets the whole matrix and
    // only has to leave out the diagonal. Both must arrive at the same lists.
    for (const auto& [mode, one_pass] : {std::pair<int64_t, int64_t>{1, 0}, {1, 1}, {0, 0}}) {
        const auto& input = mode == 1 ? upper : whole;
        std::vector<int64_t> pointer(input.n + 1), lists(expected.columns.size()),
            scratch(2 * input.n + 2);
        ksv::zul_ksv_ladj_mod_quarven(&input.n, nullptr, nullptr, nullptr, &one_pass,
                                      input.row_pointer.data(), input.columns.data(), nullptr,
                                      pointer.data(), lists.data(), scratch.data(), &mode);
        EXPECT_EQ(pointer, expected.row_pointer);
        EXPECT_EQ(lists, expected.columns);
    }
}

TEST(Analysis, MatchingPutsTheLargestProductOnTheDiagonal) {
    const auto original = grid_matrix<double>(real_unsymmetric, {12, {1}});
    Pattern a = original;
    Random random;
    // Shuffling the rows moves the large diagonal entries away, so the matching has to find them
    // again. The first half of the exponents then scales the rows and the second half the columns.
    random.shuffle(a.rows.data(), a.order());
    const std::vector<double> exponent = random.vector(2 * a.order());
    for (int64_t i = 0; i < a.order(); ++i) {
        for (auto& [j, value] : a.rows[i])
            value *= std::pow(1e8, exponent[i] + exponent[a.order() + j]);
    }
    Solver<double> solver(a, {{entry_scaling, 1}});
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    EXPECT_EQ(solver.parameters[entry_perturbed_pivots], 0);
    // A scaling with ones on the diagonal and nothing larger proves that no matching is better.
    DenseFactor factor = dense_factor(solver.record(), a);
    factor.matrix.for_each([](int64_t i, int64_t j, complex_double x) {
        // Scaling rows and columns multiplies the product along every permutation by the same
        // factor, so it does not change which one is largest. Here the diagonal gives about 1 and
        // no other choice can give more.
        ASSERT_TRUE(std::abs(x) < 1 + 1e-10 && (i != j || std::abs(x) > 1 - 1e-10));
    });
    EXPECT_TRUE(factor.multiplies_back(epsilon<double>));

    // An empty row makes the matrix singular, and no matching can cover it. The run must still
    // finish without an error and report at least one replaced pivot.
    a.rows[3].clear();
    Solver<double> singular(a, {{entry_scaling, 1}});
    ASSERT_EQ(singular.run(phase_analyse_factor), 0);
    EXPECT_GE(singular.parameters[entry_perturbed_pivots], 1);
}

TEST(Analysis, EquilibrationEvensOutTheRows) {
    Pattern a = grid_matrix<double>(real_indefinite, {8});
    const std::vector<double> exponent = Random().vector(a.order());
    for (int64_t i = 0; i < a.order(); ++i) {
        // Row i and column i share one exponent, so the badly scaled matrix stays symmetric.
        for (auto& [j, value] : a.rows[i]) value *= std::pow(1e8, exponent[i] + exponent[j]);
    }
    Solver<double> solver(a, {{entry_scaling, 1}});
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    std::vector<double> largest(a.order());
    dense_factor(solver.record(), a).matrix.for_each([&](int64_t i, int64_t, complex_double x) {
        largest[i] = std::max(largest[i], std::abs(x));
    });
    for (double size : largest) EXPECT_NEAR(size, 1, 0.1);
}

}  // namespace
}  // namespace zul::solver
