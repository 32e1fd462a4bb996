// Refinement from a factor with replaced pivots whose refinement diverges: it keeps the best x,
// and says how many corrections it kept; and CGS on unsymmetric matrices with a weak diagonal.
#include "tests/solver/solves.h"
#include "tests/support/machine.h"
#include "tests/support/replaced_pivots.h"

namespace zul::solver {
namespace {

template <class B>
class Refinement : public ::testing::Test {};
TYPED_TEST_SUITE(Refinement, SolveBuilds);

/// |A x - b| / |b| of each column, in the Euclidean norm; infinite for one that is not finite.
template <Value T>
std::vector<double> residuals(const SparseMatrix<T>& a, const std::vector<T>& x,
                              const std::vector<T>& b) {
    const int64_t n = a.order();
    const std::vector<T> ax = times(a, solve_plain, x);
    std::vector<double> result;
    for (size_t at = 0; at < b.size(); at += n) {
        double residual = 0, size = 0;
        for (size_t i = at; i < at + n; ++i) {
            residual += abs2(test::wide_t<T>(ax[i]) - test::wide_t<T>(b[i]));
            size += abs2(test::wide_t<T>(b[i]));
        }
        result.push_back(std::isfinite(residual) ? std::sqrt(residual / size) : INFINITY);
    }
    return result;
}

/// The distance of x from A^-1 b by LAPACK, relative to the largest entry of that.
template <Value T>
double forward_error(const SparseMatrix<T>& a, const std::vector<T>& x, const std::vector<T>& b) {
    Matrix<complex_double> dense(a.order(), a.order());
    for_each_entry(a, solve_plain, [&](int64_t i, int64_t j, T value) { dense(i, j) = value; });
    return test::distance(std::vector<complex_double>(x.begin(), x.end()),
                          lapack_solution(std::move(dense), b));
}

/// The roads, with the refinements they take: on the solver's record (road 0, out of core, and the
/// static tree), and on the data record with its stopping rule (road 1 and the solve-only drivers).
const std::vector<Settings> roads = {{},
                                     {{entry_road, road_fused}},
                                     {{entry_road, road_static}},
                                     {{entry_road, road_out_of_core}},
                                     {{entry_out_of_core, 1}},
                                     {{entry_test_switch, test_parallel_solve_only}},
                                     {{entry_test_switch, test_sequential_solve_only}}};

/// A system whose refinement diverges by construction (tests/support/replaced_pivots.h): a few
/// rows' residuals halve and a few double at each step, and the right-hand side of column j puts
/// its least residual after 1, 2 or 0 corrections. Each column keeps its corrections up to there
/// and no more: its residual is that least one, no larger than the plain solve's; entry 6 is the
/// most that a column kept, and refining with that many steps gives the same x. With entry 12 the
/// system solves outright. In the fourth case a row's residual overflows at the step after the
/// least (OverflowingPivots): x stays finite, and it puts the least after 1, 0 or 1 corrections.
TYPED_TEST(Refinement, KeepsTheBestSolutionWhenItDiverges) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const test::Cores cores(3);
    const test::ReplacingPivots replacing(test::OverflowingPivots<T>::exponent);
    constexpr int steps = 8;
    for (uint64_t seed : {1, 2, 3, 4}) {
        const test::ReplacedPivots shape{.overflowing = seed == 4, .seed = seed};
        const test::ReplacedPivotSystem<T> system = test::replaced_pivot_system<T>(shape);
        SparseMatrix<T> a(Real<T> ? real_unsymmetric : complex_unsymmetric, system.size());
        a.rows = system.rows;
        // The spectral radius of the iteration is 2, by LAPACK on the factor that the proof gives
        // (with an overflowing row 2^e - 1, beyond this check's absolute tolerance).
        const std::vector<double> moduli = test::iteration_moduli(system, shape.threshold());
        ASSERT_EQ(moduli.size(), a.order());
        for (int64_t i = 0; i < (shape.overflowing ? 0 : a.order()); ++i) {
            EXPECT_NEAR(moduli[i], system.moduli()[i], 1e-9) << i;
        }
        for (const Settings& road : roads) {
            SCOPED_TRACE(describe(0, road) + ", seed " + std::to_string(seed));
            Solver<T, I> solver(a, road + Settings{{entry_small_pivot, shape.digits}});
            ASSERT_EQ(solver.run(phase_analyse_factor), 0);
            EXPECT_EQ(solver.parameters[entry_perturbed_pivots], shape.loose());
            for (int columns : {1, 3}) {
                std::vector<int> best =
                    shape.overflowing ? std::vector{1, 0, 1} : std::vector{1, 2, 0};
                best.resize(columns);
                const std::vector<T> b = test::right_hand_sides(system, best, seed);
                const std::vector<complex_double> exact = test::reference_solution(system, b);
                ASSERT_EQ(exact.size(), b.size());
                const std::vector<T> x0 = solved(solver, b);
                solver.parameters[entry_refinement_steps] = steps;
                const std::vector<T> x = solved(solver, b);
                const I kept = solver.parameters[entry_steps_done];
                EXPECT_TRUE(std::ranges::all_of(x, [](T v) { return std::isfinite(abs1(v)); }));
                EXPECT_EQ(kept, std::ranges::max(best));
                const std::vector<double> plain = residuals(a, x0, b), refined = residuals(a, x, b);
                for (int j = 0; j < columns; ++j) {
                    EXPECT_NEAR(plain[j], test::predicted_residual(system, exact, b, j, 0),
                                0.02 * plain[j]);
                    EXPECT_NEAR(refined[j], test::predicted_residual(system, exact, b, j, best[j]),
                                0.02 * refined[j])
                        << j;
                    EXPECT_LE(refined[j], plain[j]) << j;
                }
                solver.parameters[entry_refinement_steps] = kept;
                EXPECT_EQ(solved(solver, b), x) << kept << " corrections kept";
                EXPECT_EQ(solver.parameters[entry_steps_done], kept);
                solver.parameters[entry_refinement_steps] = 0;
            }
            if (road.empty()) {
                Solver<T, I> scaled(a, {{entry_scaling, 1}, {entry_small_pivot, shape.digits}});
                ASSERT_EQ(scaled.run(phase_analyse_factor), 0);
                EXPECT_EQ(scaled.parameters[entry_perturbed_pivots], 0);
                const std::vector<T> b = Random(seed).vector<T>(a.order());
                EXPECT_LE(forward_error(a, solved(scaled, b), b), 100 * epsilon<T>);
            }
        }
    }
}

/// CGS measures the size of its last correction, which can fall below the tolerance while x is far
/// off. A run that reports convergence has an x whose residual is finite and smaller than b's,
/// and is close to LAPACK's solution; the others say they failed. The weak-diagonal matrices
/// replace tiny pivots, so that CGS starts from a poor factor and often fails; a grid matrix
/// whose diagonal dominates its rows is factored with no pivot replaced, so that CGS converges on
/// it whatever the draw.
TYPED_TEST(Refinement, CgsSucceedsOnlyWithAResidualSmallerThanTheStart) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const test::Cores cores(3);
    std::vector<test::WeakDiagonal> shapes = {
        {.units = 16, .size = 2, .diagonal = 1e-3, .seed = 7},
        {.units = 16, .size = 3, .diagonal = 1e-3, .seed = 5},
        {.units = 32, .size = 2, .diagonal = 1e-12, .seed = 4}};
    for (int64_t units : {16, 32, 64}) {
        for (uint64_t seed : {1, 2, 3}) shapes.push_back({.units = units, .seed = seed});
    }
    struct Case {
        SparseMatrix<T> a;
        uint64_t seed;
        bool dominant;
        std::string name;
    };
    std::vector<Case> cases;
    for (const test::WeakDiagonal& shape : shapes) {
        cases.push_back({solver::weak_diagonal_matrix<T>(shape), shape.seed, false,
                         "units " + std::to_string(shape.units) + " of " +
                             std::to_string(shape.size) + ", diagonal " +
                             std::to_string(shape.diagonal) + ", seed " +
                             std::to_string(shape.seed)});
    }
    for (uint64_t seed : {1, 2}) {
        cases.push_back({grid_matrix<T>(Real<T> ? real_unsymmetric : complex_unsymmetric,
                                        {.side = 8, .seed = seed}),
                         seed, true, "dominant grid, seed " + std::to_string(seed)});
    }
    int failed = 0, converged = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SparseMatrix<T>& a = c.a;
        Solver<T, I> solver(a);
        const int analysed = solver.run(phase_analyse_factor);
        if (c.dominant) {
            ASSERT_EQ(analysed, 0);
            ASSERT_EQ(solver.parameters[entry_perturbed_pivots], 0);
        }
        if (analysed != 0) continue;
        for (int columns : {1, 3}) {
            const std::vector<T> b = Random(c.seed).vector<T>(a.order() * columns);
            solver.parameters[entry_cgs] = std::same_as<real_t<T>, float> ? 5 : 12;
            solver.nrhs = columns;
            solver.b = b;
            solver.x.assign(b.size(), T(0));
            const int error = solver.run(phase_solve);
            const std::vector<double> left = residuals(a, solver.x, b);
            if (c.dominant) {
                EXPECT_EQ(error, 0) << columns << " columns";
            }
            if (error != 0) {
                EXPECT_EQ(error, ksv_numerical_failure);
                ++failed;
                continue;
            }
            ++converged;
            for (int j = 0; j < columns; ++j) EXPECT_LT(left[j], 1) << j;
            EXPECT_LT(forward_error(a, solver.x, b), 1);
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(converged, 0);
}

}  // namespace
}  // namespace zul::solver
