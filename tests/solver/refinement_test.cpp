// Refinement from a factor with many perturbed pivots, on unsymmetric matrices with a weak
// diagonal, whose refinement diverges: it keeps the best x, and says how many corrections it kept.
#include "tests/solver/solves.h"
#include "tests/support/machine.h"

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

/// Each correction that raised a column's residual is dropped: the refined x is finite, its
/// residual no larger than that of the plain solve in every column, nor its distance from LAPACK's
/// solution, and it is the x that refining with only the kept corrections gives (entry 6). With
/// entry 12 the matrices solve outright.
TYPED_TEST(Refinement, KeepsTheBestSolutionWhenItDiverges) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const test::Cores cores(3);
    constexpr int steps = 8;
    for (const Settings& road : roads) {
        int stopped = 0;
        for (int64_t units : {16, 32, 64}) {
            for (uint64_t seed : {1, 2, 3}) {
                SCOPED_TRACE(describe(0, road) + ", units " + std::to_string(units) + ", seed " +
                             std::to_string(seed));
                const SparseMatrix<T> a = weak_diagonal_matrix<T>({.units = units, .seed = seed});
                Solver<T, I> solver(a, road);
                // Some factors are so far off that their solve overflows already.
                if (solver.run(phase_analyse_factor) != 0) continue;
                EXPECT_GT(solver.parameters[entry_perturbed_pivots], 0);
                for (int columns : {1, 3}) {
                    const std::vector<T> b = Random(seed).vector<T>(a.order() * columns);
                    const std::vector<T> x0 = solved(solver, b);
                    const std::vector<double> plain = residuals(a, x0, b);
                    solver.parameters[entry_refinement_steps] = steps;
                    const std::vector<T> x = solved(solver, b);
                    const I kept = solver.parameters[entry_steps_done];
                    const std::vector<double> refined = residuals(a, x, b);
                    for (int j = 0; j < columns; ++j) {
                        EXPECT_TRUE(std::isfinite(refined[j])) << j;
                        EXPECT_LE(refined[j], plain[j]) << j;
                    }
                    EXPECT_LE(kept, steps);
                    EXPECT_LE(forward_error(a, x, b), forward_error(a, x0, b));
                    stopped += kept < steps && refined[0] > 1e-3;
                    solver.parameters[entry_refinement_steps] = kept;
                    EXPECT_EQ(solved(solver, b), x) << kept << " corrections kept";
                    EXPECT_EQ(solver.parameters[entry_steps_done], kept);
                    solver.parameters[entry_refinement_steps] = 0;
                }
                if (road.empty()) {
                    Solver<T, I> scaled(a, {{entry_scaling, 1}});
                    ASSERT_EQ(scaled.run(phase_analyse_factor), 0);
                    EXPECT_EQ(scaled.parameters[entry_perturbed_pivots], 0);
                    const std::vector<T> b = Random(seed).vector<T>(a.order());
                    EXPECT_LE(forward_error(a, solved(scaled, b), b), 100 * epsilon<T>);
                }
            }
        }
        // Where refinement would have diverged, it stopped.
        EXPECT_GT(stopped, 0) << describe(0, road);
    }
}

/// CGS measures the size of its last correction, which can fall below the tolerance while x is far
/// off. A run that reports convergence has an x whose residual is finite and smaller than b's,
/// and is close to LAPACK's solution; the others say they failed.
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
    int failed = 0, converged = 0;
    for (const test::WeakDiagonal& shape : shapes) {
        SCOPED_TRACE("units " + std::to_string(shape.units) + " of " + std::to_string(shape.size) +
                     ", diagonal " + std::to_string(shape.diagonal) + ", seed " +
                     std::to_string(shape.seed));
        const SparseMatrix<T> a = solver::weak_diagonal_matrix<T>(shape);
        Solver<T, I> solver(a);
        if (solver.run(phase_analyse_factor) != 0) continue;
        for (int columns : {1, 3}) {
            const std::vector<T> b = Random(shape.seed).vector<T>(a.order() * columns);
            solver.parameters[entry_cgs] = std::same_as<real_t<T>, float> ? 5 : 12;
            solver.nrhs = columns;
            solver.b = b;
            solver.x.assign(b.size(), T(0));
            const int error = solver.run(phase_solve);
            const std::vector<double> left = residuals(a, solver.x, b);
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
