// Partial and Schur solves against dense LAPACK, refinement and CGS from the factor of a nearby
// matrix, and solves that are refused memory.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <numeric>

#include "platform/solver/solve_form.h"
#include "tests/solver/solves.h"
#include "tests/solver/stored_factor.h"
#include "tests/support/machine.h"

namespace zul::solver {
namespace {

using Rows = std::vector<int64_t>;
using Wide = std::vector<complex_double>;

/// op(A)^-1 B by LAPACK, for columns that follow one another; `edit` may change op(A) first.
template <Value T>
Wide lapack_solve(const SparseMatrix<T>& a, int transposition, const std::vector<T>& b,
                  auto&& edit) {
    Matrix<complex_double> m(a.order(), a.order());
    for_each_entry(a, transposition, [&](int64_t i, int64_t j, T value) { m(i, j) = value; });
    edit(m);
    return lapack_solution(std::move(m), b);
}

template <Value T>
Wide lapack_solve(const SparseMatrix<T>& a, int transposition, const std::vector<T>& b) {
    return lapack_solve(a, transposition, b, [](Matrix<complex_double>&) {});
}

/// The largest difference on some rows of every column, relative to the largest entry there.
template <Value T>
double distance_on(const std::vector<T>& x, const Wide& expected, int64_t n, const Rows& rows) {
    Wide found, wanted;
    for (size_t at = 0; at < expected.size(); at += n) {
        for (int64_t row : rows) {
            found.push_back(x[at + row]);
            wanted.push_back(expected[at + row]);
        }
    }
    return test::distance(found, wanted);
}

/// b with every row but the flagged ones cleared.
template <Value T>
std::vector<T> on_rows(std::vector<T> b, int64_t n, const Rows& flagged) {
    for (size_t at = 0; at < b.size(); at += n) {
        for (int64_t i = 0; i < n; ++i) {
            if (!std::ranges::binary_search(flagged, i)) b[at + i] = T(0);
        }
    }
    return b;
}

Rows all_rows(int64_t n) {
    Rows rows(n);
    std::iota(rows.begin(), rows.end(), 0);
    return rows;
}

const Rows flagged = {3, 17, 40, 41, 90, 97};

/// The drivers of road 0 that take partial and Schur solves.
const std::vector<Settings> narrowed_drivers = {{},
                                                {{entry_test_switch, test_sequential_drivers}},
                                                {{entry_test_switch, test_team_ordering}},
                                                {{entry_out_of_core, 1}},
                                                {{entry_blocks, -80}}};

template <class B>
class ImprovedSolve : public ::testing::Test {};
// Every value type in both index widths: each build has drivers of its own.
using Builds = ::testing::Types<Build<float, int32_t>, Build<float, int64_t>,
                                Build<double, int32_t>, Build<double, int64_t>,
                                Build<complex_float, int32_t>, Build<complex_float, int64_t>,
                                Build<complex_double, int32_t>, Build<complex_double, int64_t>>;
TYPED_TEST_SUITE(ImprovedSolve, Builds);

TYPED_TEST(ImprovedSolve, PartialSolvesMatchLapack) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const test::Cores cores(3);
    for (int type : matrix_types<T>()) {
        const SparseMatrix<T> a = grid_matrix<T>(type, {7, {2}, !is_definite(type)});
        const int64_t n = a.order();
        const std::vector<T> full = Random().vector<T>(n * 3);
        const std::vector<T> trailing = on_rows(full, n, flagged);
        for (const Settings& driver : narrowed_drivers) {
            for (int mode : {partial_both, partial_rhs, partial_solution}) {
                SCOPED_TRACE(describe(type, driver + Settings{{entry_partial_solve, mode}}));
                Solver<T, I> solver(a, driver + Settings{{entry_partial_solve, mode}});
                solver.flag_rows(flagged);
                ASSERT_EQ(solver.run(phase_analyse_factor), 0);
                for (int transposition : {solve_plain, solve_transposed}) {
                    solver.parameters[entry_transposition] = transposition;
                    const std::vector<T>& b = has_partial_rhs(mode) ? trailing : full;
                    const std::vector<T> x = solved(solver, b);
                    const Rows rows = has_partial_solution(mode) ? flagged : all_rows(n);
                    EXPECT_LE(distance_on(x, lapack_solve(a, transposition, b), n, rows),
                              1e3 * epsilon<T>)
                        << "transposition " << transposition;
                }
            }
        }
    }
}

/// After phase 331 the flagged rows hold b2 - A21 A11^-1 b1, after 332 the solution there, and
/// after 333 the whole solution.
TYPED_TEST(ImprovedSolve, SchurStepsMatchLapack) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const test::Cores cores(3);
    for (int type : matrix_types<T>()) {
        const SparseMatrix<T> a = grid_matrix<T>(type, {7, {2}, !is_definite(type)});
        const int64_t n = a.order();
        for (const Settings& driver : narrowed_drivers) {
            SCOPED_TRACE(describe(type, driver));
            Solver<T, I> solver(a, driver + Settings{{entry_schur_mode, schur_and_factor}});
            solver.flag_rows(flagged);
            ASSERT_EQ(solver.run(phase_analyse_factor), 0);
            // Rows 2, 16, 91 and 96 keep out of the trailing block while the other unknown of
            // their node, which holds the large entry of their row, goes into it; so they pivot
            // on small entries, and the leading block may be far worse conditioned than the
            // matrix (up to 6e3 against 4 over the draws). Diagonal pivoting, one by one, grows
            // the factor on the weak-diagonal grids too. The roundings follow the growth, which
            // reaches 1e5 on some draws.
            const double bound =
                std::max(1e3, 10 * dense_factor(solver.record(), a).growth()) * epsilon<T>;
            for (int transposition : {solve_plain, solve_transposed}) {
                SCOPED_TRACE(::testing::Message() << "transposition " << transposition);
                solver.parameters[entry_transposition] = transposition;
                const std::vector<T> b = Random(transposition + 3).vector<T>(n * 2);
                const Wide expected = lapack_solve(a, transposition, b);
                // With A12 = 0 and A22 = I, the flagged rows of op(A)^-1 b are b2 - A21 A11^-1 b1.
                const Wide reduced = lapack_solve(a, transposition, b, [&](auto& m) {
                    for (int64_t j : flagged) {
                        for (int64_t i = 0; i < n; ++i) m(i, j) = 0;
                        m(j, j) = 1;
                    }
                });
                std::vector<T> x = solved(solver, b, phase_forward);
                EXPECT_LE(distance_on(x, reduced, n, flagged), bound);
                x = solved(solver, x, phase_diagonal);
                EXPECT_LE(distance_on(x, expected, n, flagged), bound);
                x = solved(solver, x, phase_backward);
                EXPECT_LE(distance_on(x, expected, n, all_rows(n)), bound);
                EXPECT_LE(distance_on(solved(solver, b), expected, n, all_rows(n)), bound);
            }
            EXPECT_EQ(solver.run(phase_factor_solve), ksv_bad_input);
        }
    }
}

/// Changes every value by up to `size` of itself.
template <Value T, Index I>
SparseMatrix<T> nearby(const SparseMatrix<T>& a, Solver<T, I>& solver, double size) {
    SparseMatrix<T> near(a.type, a.order());
    Random random(7);
    for (int64_t i = 0; i < a.order(); ++i) {
        for (const auto& [j, value] : a.rows[i]) {
            if (j < i && !is_unsymmetric(a.type)) continue;
            const real_t<T> change(1 + size * random.value());
            near.set(
                i, j,
                j == i && is_hermitian(a.type) ? T(std::real(value) * change) : T(value * change));
        }
    }
    solver.matrix = CompressedRows<T, I>(near, 1 - solver.parameters[entry_zero_based]);
    return near;
}

/// |op(A) X - B| / |B| in the Euclidean norm, over all columns.
template <Value T>
double relative_residual(const SparseMatrix<T>& a, const std::vector<T>& x,
                         const std::vector<T>& b) {
    const std::vector<T> ax = times(a, solve_plain, x);
    double residual = 0, size = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        residual += abs2(test::wide_t<T>(ax[i]) - test::wide_t<T>(b[i]));
        size += abs2(test::wide_t<T>(b[i]));
    }
    return std::sqrt(residual / size);
}

/// Refinement and CGS read the values of this call, so the factor of a nearby matrix serves.
TYPED_TEST(ImprovedSolve, RefinementAndCgsReachTheSolutionOfANearbyMatrix) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const test::Cores cores(3);
    const Settings drivers[] = {
        {},
        {{entry_test_switch, test_sequential_drivers}},
        {{entry_test_switch, test_parallel_solve_only}},
        {{entry_test_switch, test_sequential_solve_only}},
        {{entry_road, road_static}},
        {{entry_road, road_out_of_core}},
        {{entry_road, road_out_of_core}, {entry_scaling, 1}},
        {{entry_scaling, 1}},
        {{entry_zero_based, 1}},
        {{entry_zero_based, 1}, {entry_test_switch, test_parallel_solve_only}}};
    const int digits = std::same_as<real_t<T>, float> ? 5 : 12;
    for (int type : matrix_types<T>()) {
        const SparseMatrix<T> a = grid_matrix<T>(type, {6, {2}, !is_definite(type)});
        for (const Settings& driver : drivers) {
            for (const Settings& way :
                 {Settings{{entry_refinement_steps, 30}}, Settings{{entry_cgs, digits}}}) {
                SCOPED_TRACE(describe(type, driver + way));
                Solver<T, I> solver(a, driver);
                ASSERT_EQ(solver.run(phase_analyse_factor), 0);
                const SparseMatrix<T> near = nearby(a, solver, 1e-3);
                for (const auto& [entry, value] : way) solver.parameters[entry] = value;
                for (int columns : {1, 3}) {
                    solver.parameters[entry_solution_over_rhs] = columns == 3;
                    const std::vector<T> b = Random(columns).vector<T>(a.order() * columns);
                    const std::vector<T> x = solved(solver, b);
                    // CGS stops at its tolerance, and so does refinement around the solve-only
                    // drivers, at 1e-9; the other refinement makes all the steps asked for.
                    if (way[0].first == entry_cgs) {
                        EXPECT_LE(relative_residual(near, x, b), std::pow(10.0, 1 - digits));
                    } else if (std::ranges::any_of(driver,
                                                   [](auto setting) {
                                                       return setting.first == entry_test_switch &&
                                                              setting.second >=
                                                                  test_parallel_solve_only;
                                                   }) &&
                               std::same_as<real_t<T>, double>) {
                        EXPECT_LE(relative_residual(near, x, b), 1e-9);
                    } else {
                        EXPECT_LE(backward_error(near, solve_plain, x, b), 64) << columns;
                    }
                    EXPECT_GT(solver.parameters[entry_steps_done], 0);
                    EXPECT_LE(solver.parameters[entry_steps_done],
                              way[0].first == entry_cgs ? 100 : 30);
                    // A plain solve gives the nearby factor's answer, which refinement improved on.
                    solver.parameters[way[0].first] = 0;
                    EXPECT_GT(backward_error(near, solve_plain, solved(solver, b), b), 1e3);
                    EXPECT_EQ(solver.parameters[entry_steps_done], 0);
                    solver.parameters[way[0].first] = way[0].second;
                }
            }
        }
    }
}

TEST(ImprovedSolve, CgsReportsNoConvergence) {
    const SparseMatrix<double> a = grid_matrix<double>(real_unsymmetric, {24, {2}});
    Solver<double> solver(a);
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    // The measure is that of the last update, which falls below the roundings, but not so far.
    nearby(a, solver, 0.9);
    solver.parameters[entry_cgs] = 200;
    solver.b = Random().vector(a.order());
    solver.x.assign(a.order(), 0);
    const std::vector<double> b = solver.b;
    EXPECT_EQ(solver.run(phase_solve), ksv_numerical_failure);
    EXPECT_EQ(solver.b, b);
    solver.parameters[entry_cgs] = 0;
    EXPECT_EQ(solver.run(phase_solve), 0);
}

/// From the factor of another matrix CGS fails; it gives back the x whose preconditioned residual
/// M^-1 (b - A x) was the smallest it saw, starting from x = 0, not its last one.
TYPED_TEST(ImprovedSolve, FailedCgsGivesBackTheBestSolutionItSaw) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const test::Cores cores(3);
    const int type = Real<T> ? real_unsymmetric : complex_unsymmetric;
    int failed = 0;
    for (int64_t side : {12, 24}) {
        SCOPED_TRACE(side);
        const SparseMatrix<T> a = grid_matrix<T>(type, {side, {2}, true});
        Solver<T, I> solver(a);
        ASSERT_EQ(solver.run(phase_analyse_factor), 0);
        const SparseMatrix<T> other = nearby(a, solver, 3);
        const std::vector<T> b = Random().vector<T>(a.order());
        // By the plain solve with the factor.
        const auto preconditioned = [&](const std::vector<T>& x) {
            std::vector<T> r = times(other, solve_plain, x);
            for (size_t i = 0; i < r.size(); ++i) r[i] = b[i] - r[i];
            double size = 0;
            for (T v : solved(solver, r)) size += abs2(test::wide_t<T>(v));
            return std::sqrt(size);
        };
        solver.parameters[entry_cgs] = std::same_as<real_t<T>, float> ? 7 : 14;
        solver.b = b;
        solver.x.assign(b.size(), T(0));
        const int error = solver.run(phase_solve);
        const std::vector<T> x = solver.x;
        solver.parameters[entry_cgs] = 0;
        if (error == 0) continue;
        ++failed;
        EXPECT_EQ(error, ksv_numerical_failure);
        EXPECT_LE(preconditioned(x), preconditioned(std::vector<T>(b.size())));
    }
    EXPECT_GT(failed, 0);
}

/// A column of zeros is solved at once, and a column solved exactly by the factor is no breakdown.
TEST(ImprovedSolve, CgsFinishesZeroAndExactColumns) {
    const SparseMatrix<complex_double> a = grid_matrix<complex_double>(complex_unsymmetric, {5});
    const int64_t n = a.order();
    Solver<complex_double> solver(a, {{entry_cgs, 10}});
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    std::vector<complex_double> b = Random().vector<complex_double>(3 * n);
    std::fill_n(b.begin(), n, 0);
    const std::vector<complex_double> x = solved(solver, b);
    EXPECT_TRUE(std::all_of(x.begin(), x.begin() + n, [](auto v) { return v == 0.0; }));
    EXPECT_LE(relative_residual(a, x, b), 1e-9);
}

TEST(ImprovedSolve, RefusesBadSolves) {
    const SparseMatrix<double> a = grid_matrix<double>(real_indefinite, {4});
    const std::vector<double> b = Random().vector(a.order());
    Solver<double> solver(a);
    solver.b = b;
    solver.x.assign(b.size(), 0);
    ASSERT_EQ(solver.run(phase_analyse), 0);
    EXPECT_EQ(solver.run(phase_solve), ksv_bad_input) << "without a factor";
    ASSERT_EQ(solver.run(phase_factor), 0);
    const std::function<void(Solver<double>&)> faults[] = {
        [](auto& s) { s.parameters[entry_transposition] = 3; },
        [](auto& s) { s.parameters[entry_transposition] = -1; },
        [](auto& s) { s.nrhs = 0; },
        [](auto& s) { s.parameters[entry_cgs] = -1; },
    };
    for (const auto& fault : faults) {
        Solver<double> copy(a);
        copy.b = b;
        copy.x.assign(b.size(), 0);
        ASSERT_EQ(copy.run(phase_analyse_factor), 0);
        fault(copy);
        for (int phase : {phase_solve, phase_forward, phase_backward}) {
            EXPECT_EQ(copy.run(phase), ksv_bad_input) << &fault - faults;
        }
        EXPECT_EQ(copy.b, b);
    }
    EXPECT_LE(backward_error(a, solve_plain, solved(solver, b), b), 300);

    // The trailing block alone cannot be solved with.
    Solver<double> schur(a, {{entry_schur_mode, schur_only}});
    schur.flag_rows({2, 5});
    ASSERT_EQ(schur.run(phase_analyse_factor), 0);
    schur.b = b;
    schur.x.assign(b.size(), 0);
    EXPECT_EQ(schur.run(phase_solve), ksv_bad_input);
    EXPECT_EQ(schur.b, b);
}

TEST(ImprovedSolve, RefinementRepairsAPerturbedPivot) {
    // The middle pivot lies below 1e-4 times the largest and is raised to that.
    SparseMatrix<complex_double> a(complex_symmetric, 3);
    a.set(0, 0, 100);
    a.set(0, 2, {1, 1});
    a.set(1, 1, {0, -7e-3});
    a.set(2, 2, 1);
    Solver<complex_double> solver(a, {{entry_small_pivot, 4}});
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    ASSERT_EQ(solver.parameters[entry_perturbed_pivots], 1);
    const std::vector<complex_double> b = Random().vector<complex_double>(a.order());
    EXPECT_GT(backward_error(a, solve_plain, solved(solver, b), b), 1e6);
    // Each step multiplies the error by 0.3, the distance from 1 of the pivot over its raised
    // value, and is kept while it leaves the residual smaller: at least the 10 that take the
    // backward error from above 1e6 to 16. Once the rounding is reached, the first step that
    // does not ends the refinement, after a count that the rounding decides.
    solver.parameters[entry_refinement_steps] = 40;
    EXPECT_LE(backward_error(a, solve_plain, solved(solver, b), b), 16);
    EXPECT_GE(solver.parameters[entry_steps_done], 10);
    EXPECT_LE(solver.parameters[entry_steps_done], 40);
}

/// Empties every open file that lies in `folder`.
void truncate_files_in(const std::filesystem::path& folder) {
    for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(link.path(), error);
        if (error || target.parent_path() != folder) continue;
        EXPECT_EQ(ftruncate(std::stoi(link.path().filename()), 0), 0);
    }
}

TEST(ImprovedSolve, AFailedReadOfTheFactorGivesAFileError) {
    const SparseMatrix<double> a = grid_matrix<double>(real_indefinite, {8, {2}});
    char folder[] = "/tmp/solve-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const char* saved = std::getenv("TMPDIR");
    const std::string outer = saved ? saved : "";
    setenv("TMPDIR", folder, 1);
    {
        Solver<double> solver(a, {{entry_out_of_core, 1}});
        ASSERT_EQ(solver.run(phase_analyse_factor), 0);
        const std::vector<double> b = Random().vector(a.order() * 2);
        truncate_files_in(folder);
        for (int phase : {phase_solve, phase_forward, phase_backward}) {
            solver.nrhs = 2;
            solver.b = b;
            solver.x.assign(b.size(), 0);
            EXPECT_EQ(solver.run(phase), ksv_file_error) << phase;
            EXPECT_EQ(solver.b, b);
        }
        ASSERT_EQ(solver.run(phase_factor), 0);
        EXPECT_LE(backward_error(a, solve_plain, solved(solver, b), b), 300);
    }
    saved ? setenv("TMPDIR", outer.c_str(), 1) : unsetenv("TMPDIR");
    EXPECT_EQ(rmdir(folder), 0);
}

TEST(ImprovedSolve, EachRefusedAllocationLeavesBAndTheFactor) {
    const test::Cores cores(3);
    const struct {
        int type;
        Settings settings;
        int phase = phase_solve;
    } cases[] = {
        {real_indefinite, {{entry_pivoting, 1}}},
        {real_indefinite, {{entry_scaling, 1}, {entry_refinement_steps, 3}}},
        {real_unsymmetric, {{entry_cgs, 8}}},
        {real_unsymmetric, {{entry_transposition, solve_transposed}, {entry_test_switch, 1}}},
        {real_unsymmetric, {{entry_test_switch, test_team_ordering}}},
        {real_positive_definite, {{entry_test_switch, test_parallel_solve_only}}},
        {real_unsymmetric, {{entry_test_switch, test_sequential_solve_only}, {entry_cgs, 8}}},
        {real_indefinite,
         {{entry_test_switch, test_parallel_solve_only}, {entry_refinement_steps, 3}}},
        {real_indefinite, {{entry_blocks, -80}}},
        {real_unsymmetric, {{entry_out_of_core, 1}}},
        {real_unsymmetric, {{entry_road, road_static}, {entry_refinement_steps, 2}}},
        {real_indefinite, {{entry_partial_solve, partial_both}}},
        {real_unsymmetric, {{entry_schur_mode, schur_and_factor}}, phase_forward},
        {real_unsymmetric, {{entry_schur_mode, schur_and_factor}}, phase_diagonal},
        {real_indefinite, {{entry_scaling, 1}}, phase_backward},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.type, c.settings + Settings{{-1, c.phase}}));
        const SparseMatrix<double> a = grid_matrix<double>(c.type, {4, {2}});
        const std::vector<double> b = Random().vector(a.order() * 2);
        const int64_t refusals = test::sweep_armed_allocations([&] {
            Solver<double> solver(a, c.settings);
            solver.flag_rows({2, 9, 30});
            ASSERT_EQ(solver.run(phase_analyse_factor), 0);
            solver.nrhs = 2;
            solver.b = b;
            solver.x.assign(b.size(), 0);
            test::arm_refusal();
            const int error = solver.run(c.phase);
            testing::refuse_allocation(0);
            EXPECT_EQ(error, test::allocation_was_refused() ? ksv_no_memory : 0);
            EXPECT_EQ(solver.b, b);
            if (c.phase == phase_solve && !solver.parameters[entry_partial_solve]) {
                EXPECT_LE(
                    backward_error(a, solver.parameters[entry_transposition], solved(solver, b), b),
                    300);
            } else {
                EXPECT_EQ(solver.run(c.phase), 0);
            }
        });
        EXPECT_GT(refusals, 0);
    }
}

}  // namespace
}  // namespace zul::solver
