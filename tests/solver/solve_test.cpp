// Whole and split solves through the entry, in every build and by every driver.
#include "platform/solver/solve_form.h"
#include "tests/solver/solves.h"
#include "tests/support/machine.h"

namespace zul::solver {
namespace {

// The default limit on the backward error of a solve.
constexpr double roundings = 300;

// Each build supplies a value type T and an index type I.
template <class B>
class Solve : public ::testing::Test {};
TYPED_TEST_SUITE(Solve, SolveBuilds);

/// Each transposition in turn, so that a conjugated solve is followed by a plain one.
template <Value T, Index I>
void check_solves(const SparseMatrix<T>& a, const Settings& settings,
                  std::initializer_list<int> column_counts, double bound = roundings) {
    SCOPED_TRACE(describe(a.type, settings));
    Solver<T, I> solver(a, settings);
    Random random;
    // Only the first solve analyses and factors. The exchange below hands over this phase once and
    // leaves phase_solve for the later ones, so all of them share one factor.
    int phase = phase_analyse_factor_solve;
    for (int columns : column_counts) {
        for (int transposition : {solve_conjugate_transposed, solve_transposed, solve_plain}) {
            SCOPED_TRACE(describe(columns, {{entry_transposition, transposition}}));
            solver.parameters[entry_transposition] = transposition;
            // Drawn anew for each solve, so a solver meets changes of this entry between solves on
            // the same factor.
            solver.parameters[entry_solution_over_rhs] = random.below(2);
            // The right-hand side is the product of the matrix, in the same transposition, with a
            // random solution, which keeps the size of the solution known.
            const std::vector<T> b = times(a, transposition, random.vector<T>(a.order() * columns));
            const std::vector<T> x = solved(solver, b, std::exchange(phase, phase_solve));
            ASSERT_LE(backward_error(a, transposition, x, b), bound);
            // The solve in separate steps is repeated only for one and two columns.
            if (columns > 2) continue;
            ASSERT_LE(backward_error(a, transposition, solved_in_steps(solver, b), b), bound);
        }
    }
}

/// Calls visit(matrix, pivoting) for each type and kind of pivots.
template <Value T>
void for_each_factor_kind(Grid grid, auto&& visit) {
    // Types without a diagonal step get a weak diagonal at once. The others are visited twice:
    // with a strong diagonal and default settings, then with a weak one and pivoting set to 1. The
    // grid is a copy, so the caller's stays unchanged.
    for (int type : matrix_types<T>()) {
        grid.weak_diagonal = !has_diagonal_step(type);
        visit(grid_matrix<T>(type, grid), Settings{});
        grid.weak_diagonal = true;
        if (has_diagonal_step(type))
            visit(grid_matrix<T>(type, grid), Settings{{entry_pivoting, 1}});
    }
}

TYPED_TEST(Solve, EveryTypeStorageAndDriver) {
    using T = TypeParam::T;
    const test::Cores cores(3);
    // The value goes to entry_blocks and also picks the grid: 0 takes size 8 and 2 takes size 6,
    // both with blocks of 2, while -100 takes size 5 with the mixed sizes 1, 4 and 2.
    for (int blocks : {0, 2, -100}) {
        const Grid grid = blocks < 0 ? Grid{5, {1, 4, 2}} : Grid{blocks == 0 ? 8 : 6, {2}};
        for_each_factor_kind<T>(grid, [&](const SparseMatrix<T>& a, Settings settings) {
            settings.push_back({entry_blocks, blocks});
            for (const Settings& driver : solve_drivers) {
                // The last driver in the list is not run with blocks of 2.
                if (blocks == 2 && driver == solve_drivers.back()) continue;
                check_solves<T, typename TypeParam::I>(a, settings + driver, {1, 2, 9});
            }
        });
    }
}

TYPED_TEST(Solve, ShuffledAndBadlyScaledRows) {
    using T = TypeParam::T;
    for (int type : matrix_types<T>()) {
        if (is_definite(type)) continue;
        const SparseMatrix<T> even = grid_matrix<T>(type, {6});
        const int64_t n = even.order();
        Random random;
        std::vector<int64_t> target(n);
        std::vector<real_t<T>> scale(n);
        // Powers of two from 1 to 2048, so scaling an entry changes its exponent and adds no
        // rounding.
        for (int64_t i = 0; i < n; ++i) target[i] = i, scale[i] = 1 << random.below(12);
        // Only unsymmetric matrices have their rows moved. The others keep the identity and are
        // scaled by the same factors on both sides, which preserves their symmetry.
        if (is_unsymmetric(type)) random.shuffle(target.data(), n);
        SparseMatrix<T> a(type, n);
        for_each_entry(even, solve_plain, [&](int64_t i, int64_t j, T value) {
            a.rows[target[i]][j] = value * scale[i] * (is_unsymmetric(type) ? 1 : scale[j]);
        });
        // The limit is 2048 * 4 = 8192, the largest scale factor times four, in place of the
        // default 300.
        for (const Settings& driver : solve_drivers) {
            // The right-hand sides come from a solution of even sizes, which the scaling spreads.
            check_solves<T, typename TypeParam::I>(a, driver + Settings{{entry_scaling, 1}}, {1, 2},
                                                   2048 * 4);
        }
    }
}

TEST(Solve, OverATreeOfEightLeaves) {
    // The first argument only selects the value type.
    const auto check = [&]<Value T>(T, int type, const Settings& settings) {
        SCOPED_TRACE(describe(type, settings));
        const SparseMatrix<T> a = grid_matrix<T>(type, {46, {2}, !has_diagonal_step(type)});
        Solver<T> solver(a, settings);
        {
            // Eight cores are in force just for the analysis and factorization, which fixes a tree
            // of eight ranges. The solves below then run on that same tree with fewer threads as
            // well.
            const test::Cores cores(8);
            ASSERT_EQ(solver.run(phase_analyse_factor), 0);
            ASSERT_EQ(solver.record().supernode_range_count, 8);
        }
        test::for_each_thread_count({1, 2, 3, 8}, [&](int threads) {
            // Thread counts 1, 2, 3 and 8 give transpositions 1, 2, 0 and 2, so all three values
            // occur.
            const int transposition = solver.parameters[entry_transposition] = threads % 3;
            for (int columns : {1, 9}) {
                const std::vector<T> b = Random().vector<T>(a.order() * columns);
                EXPECT_LE(backward_error(a, transposition, solved(solver, b), b), 1e5);
            }
            const std::vector<T> b = Random().vector<T>(a.order());
            EXPECT_LE(backward_error(a, transposition, solved_in_steps(solver, b), b), 1e5);
        });
    };
    check(0.0, real_positive_definite, {});
    check(0.0, real_positive_definite, {{entry_road, road_static}});
    check(0.0, real_indefinite, {{entry_road, road_static}, {entry_blocks, 2}});
    check(0.0, real_unsymmetric, {{entry_road, road_static}, {entry_blocks, -100}});
    check(0.0, real_unsymmetric, {{entry_out_of_core, 1}, {entry_memory_limit, 1}});
    check(complex_double(), hermitian_indefinite, {{entry_pivoting, 1}, {entry_test_switch, 3}});
    check(complex_double(), complex_symmetric, {{entry_pivoting, 1}});
}

TEST(Solve, FactorNumbersStayApart) {
    // Both matrices have the same order, so one right-hand side serves both; they differ in the
    // strength of their diagonal.
    const SparseMatrix<double> a[] = {grid_matrix<double>(real_indefinite, {6, {2}, false, 1}),
                                      grid_matrix<double>(real_indefinite, {6, {2}, true, 2})};
    const std::vector<double> b = Random().vector(a[0].order());
    for (const Settings& driver : solve_drivers) {
        Solver<double> solver(a[0], driver);
        // Room for two factors is requested before the first analysis.
        solver.max_factors = 2;
        solved(solver, b, phase_analyse_factor_solve);
        // The second matrix is factored without a new analysis, under number 2 and with pivoting
        // set to 1, while factor 1 stays stored.
        solver.factor = 2;
        solver.matrix = CompressedRows<double, int32_t>(a[1]);
        solver.parameters[entry_pivoting] = 1;
        solved(solver, b, phase_factor_solve);
        // A solve reads neither the values nor entry 20.
        std::ranges::fill(solver.matrix.values, NAN);
        for (int factor : {1, 2}) {
            solver.factor = factor;
            // Set to 1 for factor 1 and to 0 for factor 2, although factor 2 was made with 1: the
            // solve has to go by what the factor was made with.
            solver.parameters[entry_pivoting] = factor == 1;
            EXPECT_LE(backward_error(a[factor - 1], 0, solved(solver, b), b), roundings);
        }
    }
}

// The first pivot has modulus 5e25, whose square of 2.5e51 is far beyond the float range of about
// 3.4e38. A division that forms the squared modulus would overflow, though the solutions are
// small: 0.12 + 0.16i and 0.4 + 0.2i.
TEST(Solve, HugeComplexPivotsDoNotOverflow) {
    SparseMatrix<complex_float> a(complex_symmetric, 2);
    a.set(0, 0, {3e25f, -4e25f});
    a.set(1, 1, {1e25f, 2e25f});
    const std::vector<complex_float> b = {{1e25f, 0}, {0, 1e25f}};
    for (int pivoting : {0, 1}) {
        Solver<complex_float> solver(a, {{entry_pivoting, pivoting}});
        EXPECT_LE(backward_error(a, 0, solved(solver, b, phase_analyse_factor_solve), b), 4);
    }
}

}  // namespace
}  // namespace zul::solver
