// Every type, storage, build and driver: the factors must multiply back to the matrix.
#include "tests/solver/stored_factor.h"
#include "tests/support/machine.h"

namespace zul::solver {
namespace {

// Factors generated matrices through Solver and checks that the stored factors reproduce the
// input. Two typed tests run for four value types in two index widths and draw their settings from
// the shared tables storages and drivers: one walks through their combinations on grids and
// refactors with changed values, the other picks at random from a seed. Two further tests use
// double alone, one for large grids on different core counts and one for the peak memory of the
// numeric phase. Analysis has to come before a separate factor phase, which reuses what the
// solver's record holds.
template <class B>
class Factorization : public ::testing::Test {};
using Builds = ::testing::Types<Build<double, int32_t>, Build<double, int64_t>,
                                Build<float, int32_t>, Build<float, int64_t>,
                                Build<complex_double, int32_t>, Build<complex_double, int64_t>,
                                Build<complex_float, int32_t>, Build<complex_float, int64_t>>;
TYPED_TEST_SUITE(Factorization, Builds);

// One row of the tables below. Only storages fill in `unknowns`, which shapes the grid; the
// drivers leave it empty and factor_twice ignores theirs.
struct Variant {
    const char* name;
    Settings settings;
    std::vector<int64_t> unknowns = {};
};

// Where a fixed block size is given, the unknowns agree with it: size 3 goes with {3} and size 2
// with {2}. No entry here is also set by a driver, so joining the two lists never sets one entry
// twice.
const Variant storages[] = {
    {"plain", {}, {2, 1, 2}},
    {"scaled", {{entry_scaling, 1}, {entry_zero_based, 1}}, {2}},
    {"blocks by columns", {{entry_blocks, 3}}, {3}},
    {"blocks by rows", {{entry_blocks, 2}, {entry_zero_based, 1}}, {2}},
    {"variable blocks", {{entry_blocks, -70}}, {2, 4, 1, 3}},
};
const Variant drivers[] = {
    {"queue", {}},
    {"static", {{entry_road, road_static}}},
    {"sequential", {{entry_test_switch, test_sequential_drivers}}},
    {"out of core", {{entry_out_of_core, 2}}},
};

/// Out of core, small chunks stand in for a large matrix.
template <Value T, Index I>
void factor_twice(int type, const Variant& storage, const Variant& driver, bool bunch_kaufman) {
    Settings settings = storage.settings;
    settings.insert(settings.end(), driver.settings.begin(), driver.settings.end());
    settings.push_back({entry_pivoting, bunch_kaufman});
    Grid grid{test::sanitized ? 6 : 9, storage.unknowns, bunch_kaufman || is_unsymmetric(type)};
    SparseMatrix<T> a = grid_matrix<T>(type, grid);
    Solver<T, I> solver(a, settings);
    // Fixed blocks are not combined with the out-of-core driver. The variable blocks, set as -70,
    // pass this test and do run out of core.
    if (solver.parameters[entry_blocks] >= 2 && solver.parameters[entry_out_of_core]) return;
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    EXPECT_TRUE(multiplies_back(solver, a));

    // The reference matrix and the solver's own values are scaled alike, so the second run must
    // give a factor of 3A. A factor left over from the first run would multiply back to A and
    // fail.
    for (auto& row : a.rows) {
        for (auto& entry : row) entry.second *= 3;
    }
    for (T& value : solver.matrix.values) value *= 3;
    // The limit is one element short of the largest panel, so that panel cannot fit within it. It
    // is set after the first run because largest_panel is read from the record that run filled.
    solver.record().ooc_chunk_state.panel_element_limit = solver.record().largest_panel - 1;
    ASSERT_EQ(solver.run(phase_factor), 0);
    EXPECT_EQ(solver.parameters[entry_perturbed_pivots], 0);
    const DenseFactor factor = dense_factor(solver.record(), a);
    EXPECT_TRUE(factor.multiplies_back(epsilon<T>));

    // The pivot counts below are checked only for types that are not definite, and only without
    // scaling.
    if (is_definite(type) || solver.parameters[entry_scaling]) return;
    // With Bunch-Kaufman the 2x2 pivots alone can satisfy this. Without it the last check requires
    // that there are none, so the rows themselves must have been interchanged, for symmetric types
    // as well; column interchanges are expected of unsymmetric types only.
    EXPECT_GT(factor.interchanges(&DensePanel::row_pivots) + factor.two_by_two_rows(), 0);
    EXPECT_EQ(factor.interchanges(&DensePanel::column_pivots) > 0, is_unsymmetric(type));
    EXPECT_EQ(factor.two_by_two_rows() > 0, bunch_kaufman);
}

TYPED_TEST(Factorization, MultipliesBack) {
    using T = typename TypeParam::T;
    for (int type : matrix_types<T>()) {
        for (const Variant& storage : storages) {
            for (const Variant& driver : drivers) {
                for (bool bunch_kaufman : {false, true}) {
                    // Bunch-Kaufman is tried only on types that are neither definite nor
                    // unsymmetric; the others run once per storage and driver.
                    if (bunch_kaufman && (is_definite(type) || is_unsymmetric(type))) continue;
                    SCOPED_TRACE(::testing::Message()
                                 << "type " << type << ", " << storage.name << ", " << driver.name
                                 << ", pivoting " << bunch_kaufman);
                    // A failed ASSERT returns from factor_twice only, so the remaining
                    // combinations still run.
                    factor_twice<T, typename TypeParam::I>(type, storage, driver, bunch_kaufman);
                }
            }
        }
    }
}

/// A pattern with no structure: an uneven tree, rows with one entry, and now and then a static
/// tree. The diagonal is large enough that no pivot grows.
template <Value T>
SparseMatrix<T> random_pattern(int type, int64_t n, int64_t per_thousand, Random& random) {
    SparseMatrix<T> a(type, n);
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < i; ++j) {
            // Keeps a position with a chance of per_thousand in 1000. At n = 1500 and 4 per
            // thousand that is about 4500 of the 1124250 positions below the diagonal, or three a
            // row.
            if (random.below(1000) >= per_thousand) continue;
            a.set(i, j, random.value<T>());
            // The mirrored entry is set two times out of three, so the pattern itself becomes
            // unsymmetric and not just the values.
            if (is_unsymmetric(type) && random.below(3) != 0) a.set(j, i, random.value<T>());
        }
    }
    // A separate loop, because row j can still gain entries from later rows i > j; its length is
    // final only now. A row with three entries off the diagonal gets 8 in size, an empty one 2, so
    // no diagonal is zero.
    for (int64_t i = 0; i < n; ++i) {
        const double size = 2.0 * std::ssize(a.rows[i]) + 2;
        // Definite types need a positive diagonal; for the others the sign is drawn.
        a.set(i, i, is_definite(type) || random.below(2) ? size : -size);
    }
    return a;
}

template <Value T, Index I>
void factor_random_pattern(uint64_t seed) {
    // Everything below follows from the seed, so the traced seed repeats a failure. Adding or
    // reordering a draw changes the cases that come after it. The index type takes no part, so
    // both widths see the same matrices.
    Random random(seed);
    const std::vector<int> types = matrix_types<T>();
    const int type = types[random.below(types.size())];
    // One matrix in four may reach order 1500, the others stop at 150. Orders above 150 get at
    // most 4 entries per thousand instead of 40, which keeps large patterns sparse.
    const int64_t n = 1 + random.below(random.below(4) == 0 ? 1500 : 150);
    const SparseMatrix<T> a =
        random_pattern<T>(type, n, 1 + random.below(n > 150 ? 4 : 40), random);
    Settings settings;
    for (const auto& entry : storages[random.below(std::size(storages))].settings) {
        // Drops the fixed block sizes 2 and 3, since a random order such as 7 is a multiple of
        // neither. Variable blocks and the other settings of the row stay.
        if (entry.first != entry_blocks || entry.second < 0) settings.push_back(entry);
    }
    for (const auto& entry : drivers[random.below(std::size(drivers))].settings)
        settings.push_back(entry);
    settings.push_back({entry_pivoting, int(random.below(2))});
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", type " << type << ", n " << n);
    const test::Cores cores(1 + random.below(8));
    Solver<T, I> solver(a, settings);
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    EXPECT_TRUE(multiplies_back(solver, a));
}

TYPED_TEST(Factorization, MultipliesBackOnRandomPatterns) {
    for (uint64_t seed = 1; seed <= (test::sanitized ? 6 : 20); ++seed) {
        factor_random_pattern<typename TypeParam::T, typename TypeParam::I>(seed);
    }
}

/// Large enough for a static tree, and for separators that are cut into several panels and tiles.
TEST(LargeFactorization, IsRightOnAnyNumberOfThreads) {
    const struct {
        int type, threads;
        Settings settings;
    } cases[] = {
        {real_positive_definite, 8, {}},
        {real_indefinite, 3, {{entry_pivoting, 1}, {entry_blocks, -80}}},
        {real_unsymmetric, 2, {{entry_blocks, 24}}},
        {real_unsymmetric, 8, {{entry_road, road_static}}},
        {real_indefinite, 2, {{entry_pivoting, 1}, {entry_road, road_static}}},
        {real_positive_definite, 1, {{entry_road, road_static}}},
        {real_positive_definite, 8, {{entry_test_switch, test_team_ordering}}},
        {real_unsymmetric, 3, {{entry_out_of_core, 1}, {entry_memory_limit, 1}}},
    };
    for (const auto& c : cases) {
        // The cases have no names, so the trace gives the index. This needs `c` to be a reference
        // into the array, not a copy.
        SCOPED_TRACE(&c - cases);
        const test::Cores cores(c.threads);
        const auto a = grid_matrix<double>(c.type, {test::sanitized ? 7 : 9, {24}, true});
        Solver<double> solver(a, c.settings);
        ASSERT_EQ(solver.run(phase_analyse_factor), 0);
        EXPECT_TRUE(multiplies_back(solver, a));
    }
}

/// Each further task of the queue costs its work array, its row map of the order and room for the
/// relative rows of the longest row list, not a second array of the order.
TEST(LargeFactorization, EachFurtherCoreCostsOneMapOfTheOrder) {
    // A chain: its panels are small, so a second array of the order would stand out.
    const int64_t n = test::sanitized ? 5000 : 20000;
    SparseMatrix<double> a(real_positive_definite, n);
    for (int64_t i = 0; i < n; ++i) {
        a.set(i, i, 4);
        // Off-diagonals of -1 beside a diagonal of 4 keep the matrix diagonally dominant, and so
        // positive definite.
        if (i + 1 < n) a.set(i, i + 1, -1);
    }
    int64_t peak[2] = {};
    for (int k : {0, 1}) {
        const test::Cores cores(k == 0 ? 1 : 8);
        Solver<double> solver(a);
        ASSERT_EQ(solver.run(phase_analyse), 0);
        // Taken after the analysis, so the matrix and the analysed structure do not count. What
        // the factor phase needs on any number of cores appears in both peaks and cancels in their
        // difference.
        const int64_t live = testing::live_bytes();
        testing::reset_peak_bytes();
        ASSERT_EQ(solver.run(phase_factor), 0);
        peak[k] = testing::peak_bytes() - live;
        const Record<int32_t>& r = solver.record();
        if (k == 0) continue;
        int64_t longest = 0;
        for (int32_t s = 0; s < r.supernode_count; ++s) {
            longest =
                std::max(longest, r.supernode_row_pointer[s + 1] - r.supernode_row_pointer[s]);
        }
        // Keeps the bound sharp: at order 20000 the longest list must stay below 2500 rows, so its
        // allowance is under 20000 bytes and cannot hide a second 8-byte array of the order, which
        // takes 160000.
        ASSERT_LT(8 * longest, r.graph_order);
        const int64_t per_task = int64_t{sizeof(int64_t)} * (r.graph_order + longest) +
                                 int64_t{sizeof(double)} * r.work_size + 1024;
        // Eight cores against one make seven further tasks.
        EXPECT_LE(peak[1] - peak[0], 7 * per_task);
    }
}

}  // namespace
}  // namespace zul::solver
