// Road 1: the factor-and-solve members through the entry, in every build.
#include <regex>

#include "platform/solver/solve_form.h"
#include "tests/solver/solves.h"
#include "tests/support/machine.h"

namespace zul::solver {
namespace {

// Makes right-hand sides by multiplying a generated matrix with random vectors, runs them through
// the solver on road_fused, and bounds the backward error of the answers. The typed tests cover
// the value and index types; the others fix the types and vary threads, stored factors, changed
// rows, printed lines, refused options and failing allocations. A Solver keeps its parameters,
// matrix, row list and factor from one run to the next, so the tests steer it by changing those
// fields between phases, and the order of the phases matters: analyse, then factor, then solve.
constexpr double roundings = 300;
// Joined with + in front of a test's own settings. A solver that is given {} or other settings
// without it does not ask for this road; the inertia and refusal tests rely on that.
const Settings road_one = {{entry_road, road_fused}};

template <class B>
class FactorSolve : public ::testing::Test {};
TYPED_TEST_SUITE(FactorSolve, SolveBuilds);

/// Each kind of factor of the types whose values are T, with the entries that choose it.
template <Value T>
std::vector<std::pair<int, Settings>> factor_kinds() {
    // Kinds with a diagonal step are listed twice, once with default settings and once with
    // entry_pivoting at 1, so a caller's loop meets both factors of the same type.
    std::vector<std::pair<int, Settings>> kinds;
    for (int type : matrix_types<T>()) {
        kinds.push_back({type, {}});
        if (has_diagonal_step(type)) kinds.push_back({type, {{entry_pivoting, 1}}});
    }
    return kinds;
}

/// Large entries beside the diagonal, for interchanges and 2 x 2 pivots, where the factor has
/// them: LU, and LDL with entry 20 = 1.
template <Value T>
SparseMatrix<T> test_matrix(int type, int64_t side, uint64_t seed = 1, bool pivoted = true) {
    // A definite type gets no large entries even when the caller leaves pivoted at true, since
    // they could cost it its definiteness. A side of 24 gives 2 x 24^2 = 1152 unknowns.
    return grid_matrix<T>(type, {side, {2}, pivoted && !is_definite(type), seed});
}

// Tells test_matrix whether the factor can cope with large entries beside the diagonal. Only the
// exact pair (entry_pivoting, 1) counts for a type that is not unsymmetric; the default settings
// answer false and so lead to the milder matrix.
bool pivots_in_pairs(int type, const Settings& settings) {
    return is_unsymmetric(type) || std::ranges::any_of(settings, [](const auto& setting) {
               return setting == std::pair(int(entry_pivoting), 1);
           });
}

/// Phase 23 and then 33, each checked by the matrix, for every marker of the member's name.
template <Value T, Index I>
void check_members(const SparseMatrix<T>& a, const Settings& settings) {
    SCOPED_TRACE(describe(a.type, settings));
    Solver<T, I> solver(a, road_one + settings);
    // One analysis serves all 2 x 2 x 3 combinations below. A failed assertion leaves only this
    // function, so the caller still goes on to its next kind.
    ASSERT_EQ(solver.run(phase_analyse), 0);
    Random random;
    for (int sequential : {0, 1}) {
        for (int columns : {1, 3}) {
            for (int transposition : {solve_plain, solve_conjugate_transposed, solve_transposed}) {
                SCOPED_TRACE(describe(columns, {{entry_test_switch, sequential},
                                                {entry_transposition, transposition}}));
                // Both entries change after the analysis, which therefore must not depend on them.
                solver.parameters[entry_test_switch] = sequential;
                solver.parameters[entry_transposition] = transposition;
                // The order is needed: the first phase makes the factor that the second one
                // reuses, with a fresh right-hand side.
                for (int phase : {phase_factor_solve, phase_solve}) {
                    // The product takes the same transposition as the solve, so the system has a
                    // known origin. The number of columns reaches solved only through the length
                    // of b: 3 columns at order 1152 make 3456 values.
                    const std::vector<T> b =
                        times(a, transposition, random.vector<T>(a.order() * columns));
                    ASSERT_LE(backward_error(a, transposition, solved(solver, b, phase), b),
                              roundings);
                }
            }
        }
    }
}

TYPED_TEST(FactorSolve, EveryMemberSolvesThroughTheEntry) {
    using T = TypeParam::T;
    // The thread count holds as long as this object lives, here for the whole test.
    const test::Cores cores(4);
    for (const auto& [type, settings] : factor_kinds<T>()) {
        check_members<T, typename TypeParam::I>(
            test_matrix<T>(type, 24, 1, pivots_in_pairs(type, settings)), settings);
    }
}

/// Rows shuffled and scaled over many orders of magnitude, which entry 12 must undo.
template <Value T>
SparseMatrix<T> badly_scaled(int type, int64_t side) {
    SparseMatrix<T> a = test_matrix<T>(type, side);
    Random random(7);
    // Whole rows trade places while their column indices stay, so the large entries leave the
    // diagonal and any symmetry is lost. That is why the caller passes an unsymmetric type only.
    for (int64_t i = a.order() - 1; i > 0; --i) std::swap(a.rows[i], a.rows[random.below(i + 1)]);
    for (auto& row : a.rows) {
        // Draws of 0 to 6 give exponents of -3 to 3, hence scales from 0.001 to 1000. The draw
        // becomes real before 3 is subtracted, so a draw of 0 yields -3 whatever integer type it
        // had.
        const real_t<T> scale = std::pow(real_t<T>(10), real_t<T>(random.below(7)) - 3);
        for (auto& entry : row) entry.second *= scale;
    }
    return a;
}

TYPED_TEST(FactorSolve, ScalesAndMatchesShuffledRowsAndSolvesTransposed) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const test::Cores cores(2);
    const int type = Real<T> ? real_unsymmetric : complex_unsymmetric;
    const SparseMatrix<T> a = badly_scaled<T>(type, 24);
    for (int transposition : {solve_transposed, solve_conjugate_transposed}) {
        Solver<T, I> solver(
            a, road_one + Settings{{entry_scaling, 1}, {entry_transposition, transposition}});
        // The product is formed with the shuffled and scaled matrix, and the error is measured
        // against it too. The solver thus has to undo its own scaling and matching in the answer,
        // in the transposed sense.
        const std::vector<T> b = times(a, transposition, Random().vector<T>(a.order()));
        // Unrefined, the componentwise error follows the growth of the factor, which the draw and
        // the kernels' roundings move: past 300 roundings in complex double under the SandyBridge
        // kernels on one draw. Rows left unscaled give all digits wrong, 1e7 roundings in single.
        EXPECT_LE(
            backward_error(a, transposition, solved(solver, b, phase_analyse_factor_solve), b),
            10 * roundings);
    }
}

// The transposed complex LU member named for the sequential refinement is the tree member: the
// same leaves and copies, hence the same bits, through the factorization and the refinement.
TEST(FactorSolve, TransposedComplexSequentialNameWalksTheTree) {
    const test::Cores cores(4);
    const SparseMatrix<complex_double> a = test_matrix<complex_double>(complex_unsymmetric, 24);
    for (int columns : {1, 3}) {
        SCOPED_TRACE(columns);
        const std::vector<complex_double> b =
            times(a, solve_transposed, Random().vector<complex_double>(a.order() * columns));
        std::vector<complex_double> x[2];
        // The switch value doubles as the index into x. Each pass has a solver of its own, so the
        // second result cannot lean on the factor of the first.
        for (int sequential : {0, 1}) {
            Solver<complex_double, int64_t> solver(
                a, road_one + Settings{{entry_transposition, solve_transposed},
                                       {entry_test_switch, sequential},
                                       {entry_refinement_steps, 2}});
            x[sequential] = solved(solver, b, phase_analyse_factor_solve);
            EXPECT_LE(backward_error(a, solve_transposed, x[sequential], b), roundings);
            // Without at least one step done, the comparison of bits below would say nothing about
            // the refinement.
            EXPECT_GT(solver.parameters[entry_steps_done], 0);
        }
        // Compared exactly, with no tolerance, although four threads are at work: a different
        // order of summation would already show here.
        EXPECT_EQ(x[0], x[1]);
    }
}

// Repeats the checks of the typed test at a larger size: side 72 gives 10368 unknowns where side
// 24 gives 1152.
TEST(FactorSolve, EachKindSolvesAboveTheKernelSwitch) {
    const int64_t side = 72;  // 2 x 72^2 unknowns pass 10000
    const test::Cores cores(8);
    // The argument's value is not used; it only lets the call deduce T.
    const auto check = [&]<Value T>(T) {
        for (const auto& [type, settings] : factor_kinds<T>()) {
            check_members<T, int64_t>(
                test_matrix<T>(type, side, 1, pivots_in_pairs(type, settings)), settings);
            // Under a sanitizer only the first kind of each value type runs. The return leaves the
            // lambda, not the test, so the complex call still gets its turn.
            if (test::sanitized) return;
        }
    };
    check(double{});
    check(complex_double{});
}

// The first pass analyses on 8 threads and factors on 1, 2, 3, 6 and 16; the second swaps the
// roles. What the analysis lays out must therefore not be tied to the thread count it saw.
TEST(FactorSolve, AnyThreadCountFactorsWhatAnotherAnalysed) {
    const SparseMatrix<double> a = test_matrix<double>(real_indefinite, 24);
    const std::vector<double> b = times(a, 0, Random().vector<double>(a.order()));
    for (const bool analysed_on_eight : {true, false}) {
        test::for_each_thread_count({1, 2, 3, 6, 16}, [&](int threads) {
            SCOPED_TRACE(threads);
            Solver<double, int64_t> solver(a, road_one + Settings{{entry_pivoting, 1}});
            {
                // The inner block ends this count before the one for the factorization is set.
                const test::Cores analysis(analysed_on_eight ? 8 : threads);
                ASSERT_EQ(solver.run(phase_analyse), 0);
            }
            const test::Cores factorization(analysed_on_eight ? threads : 8);
            EXPECT_LE(backward_error(a, 0, solved(solver, b, phase_factor_solve), b), roundings);
        });
    }
}

TEST(FactorSolve, KeepsRightOverRepeatedSolvesStepsAndTwoFactors) {
    const test::Cores cores(4);
    const SparseMatrix<complex_double> first = test_matrix<complex_double>(complex_symmetric, 24);
    const SparseMatrix<complex_double> second =
        test_matrix<complex_double>(complex_symmetric, 24, 5);
    Solver<complex_double, int32_t> solver(first, road_one + Settings{{entry_pivoting, 1}});
    solver.max_factors = 2;
    ASSERT_EQ(solver.run(phase_analyse), 0);
    // Factor 2 is made before factor 1, both on the analysis of the first matrix. Making factor 1
    // afterwards must leave factor 2 as it was.
    solver.factor = 2;
    solver.matrix = CompressedRows<complex_double, int32_t>(second);
    ASSERT_EQ(solver.run(phase_factor), 0);
    solver.factor = 1;
    solver.matrix = CompressedRows<complex_double, int32_t>(first);
    ASSERT_EQ(solver.run(phase_factor), 0);

    Random random;
    // The width grows to 9 and then falls back to 1, so anything left over from a wider solve
    // would show in the last round.
    for (int columns : {1, 2, 5, 9, 1}) {
        for (int factor : {1, 2}) {
            SCOPED_TRACE(describe(columns, {{-1, factor}}));
            solver.factor = factor;
            // The factor number and the reference matrix have to change together, or the error is
            // measured against a matrix the factor does not belong to.
            const SparseMatrix<complex_double>& a = factor == 1 ? first : second;
            const std::vector<complex_double> b =
                times(a, 0, random.vector<complex_double>(a.order() * columns));
            EXPECT_LE(backward_error(a, 0, solved(solver, b), b), roundings);
            // The same solve again, to show that the first one left the factor intact.
            EXPECT_LE(backward_error(a, 0, solved(solver, b), b), roundings);
            EXPECT_LE(backward_error(a, 0, solved_in_steps(solver, b), b), roundings);
        }
    }
}

TEST(FactorSolve, RefinesThroughTheMembers) {
    const test::Cores cores(3);
    const SparseMatrix<float> a = test_matrix<float>(real_unsymmetric, 24);
    for (int sequential : {0, 1}) {
        Solver<float, int64_t> solver(
            a, road_one + Settings{{entry_refinement_steps, 4}, {entry_test_switch, sequential}});
        const std::vector<float> b = times(a, 0, Random().vector<float>(a.order() * 2));
        // Refinement is held to 20 roundings, fifteen times tighter than the bound for unrefined
        // solves.
        EXPECT_LE(backward_error(a, 0, solved(solver, b, phase_analyse_factor_solve), b), 20);
        EXPECT_GT(solver.parameters[entry_steps_done], 0);
    }
}

// ---- Changed rows ----

/// The flop count of the last factorization, from the line that message level 1 prints.
template <Value T, Index I>
int64_t factor_flops(Solver<T, I>& solver, int phase) {
    // Messages are on for this one run and off again afterwards, so later runs of the caller stay
    // silent.
    solver.message_level = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(solver.run(phase), 0);
    // Kept in a named string because the match refers into it until the number has been read.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    solver.message_level = 0;
    std::smatch match;
    EXPECT_TRUE(std::regex_search(printed, match, std::regex("Quarven FLOPS +: (\\d+)\n")));
    // Without a match the result is -1, which would pass as a smaller count in a comparison; the
    // expectation above has then already failed the test.
    return match.empty() ? -1 : std::stoll(match[1]);
}

/// New values in a few rows of the stored matrix, and the list of those rows.
template <Value T, Index I>
std::vector<I> change_rows(SparseMatrix<T>& a, Solver<T, I>& solver,
                           const std::vector<int64_t>& rows) {
    // The braces make one element holding the count, not that many zeros. Each row then adds
    // itself and a 0: rows 4 and 9 give {2, 4, 0, 9, 0}. Rows count from 0 even where the matrix
    // arrays count from 1.
    std::vector<I> list{I(rows.size())};
    for (int64_t row : rows) {
        for (auto& [j, value] : a.rows[row]) {
            // In a symmetric type an entry left of the diagonal is stored with row j, which the
            // list does not name, so it is left alone. Only values change, never the pattern, so
            // the analysis stays valid; a value of 2 becomes 3.25. Both constants are real, which
            // keeps a Hermitian diagonal real.
            if (j >= row || is_unsymmetric(a.type)) a.set(row, j, value * T(1.5) + T(0.25));
        }
        list.insert(list.end(), {I(row), 0});
    }
    // entry_zero_based at 0 gives base 1, and at 1 gives base 0. The caller's matrix has changed
    // as well, so its later checks are against the new values.
    const I base = 1 - solver.parameters[entry_zero_based];
    solver.matrix = CompressedRows<T, I>(a, base);
    return list;
}

TEST(FactorSolve, RefactorsOnlyWhatChangedRowsReach) {
    const test::Cores cores(4);
    for (const Settings& settings :
         {Settings{{entry_changed_rows, 1}}, Settings{{entry_changed_rows, 1}, {entry_scaling, 1}},
          Settings{{entry_changed_rows, 1}, {entry_zero_based, 1}}}) {
        for (int type : {real_unsymmetric, real_indefinite}) {
            SCOPED_TRACE(describe(type, settings));
            SparseMatrix<double> a = test_matrix<double>(type, 30, 1, is_unsymmetric(type));
            Solver<double, int32_t> solver(a, road_one + settings);
            ASSERT_EQ(solver.run(phase_analyse), 0);
            // No factor exists yet, so this one is whole, and its count is the yardstick for the
            // partial one.
            const int64_t whole = factor_flops(solver, phase_factor);
            const int64_t last = a.order() - 1;
            // For side 30 these are rows 1796 and 1799 of 1800.
            solver.permutation = change_rows(a, solver, {last - 3, last});
            const int64_t partial = factor_flops(solver, phase_factor);
            EXPECT_LT(partial, whole);
            const std::vector<double> b = times(a, 0, Random().vector<double>(a.order()));
            EXPECT_LE(backward_error(a, 0, solved(solver, b), b), roundings);

            // In phase 23 too; and an empty list keeps the factor.
            solver.permutation = change_rows(a, solver, {0, 7});
            EXPECT_LE(backward_error(a, 0, solved(solver, b, phase_factor_solve), b), roundings);
            // A count of zero names no row; the list stays in place for the next two runs.
            solver.permutation = {0};
            EXPECT_EQ(solver.run(phase_factor), 0);
            EXPECT_LE(backward_error(a, 0, solved(solver, b, phase_factor_solve), b), roundings);
        }
    }
}

TEST(FactorSolve, ForgetsItsSavedValuesWhenRoadZeroFactors) {
    SparseMatrix<double> a = test_matrix<double>(real_unsymmetric, 10);
    Solver<double, int64_t> solver(a, road_one + Settings{{entry_changed_rows, 1}});
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    // Keeps the values that road 1 has factored, to be put back after the other road has run.
    const CompressedRows<double, int64_t> first = solver.matrix;
    SparseMatrix<double> changed = a;
    // Works on the copy, so a still describes the first matrix for the check at the end. The
    // solver now holds the changed values.
    const std::vector<int64_t> list = change_rows(changed, solver, {4});
    solver.parameters[entry_road] = road_queue;
    // The entry is refused away from road 1, so it is cleared before the other road factors.
    solver.parameters[entry_changed_rows] = 0;
    ASSERT_EQ(solver.run(phase_factor), 0);
    // Row 4 is as road 1 last saw it, but the factor is that of the changed matrix.
    solver.parameters[entry_road] = road_fused;
    solver.parameters[entry_changed_rows] = 1;
    solver.matrix = first;
    solver.permutation = list;
    // Comparing row 4 with values saved by road 1 would find no difference and keep the factor of
    // the changed matrix; the solve below would then miss its bound.
    ASSERT_EQ(solver.run(phase_factor), 0);
    const std::vector<double> b = times(a, 0, Random().vector<double>(a.order()));
    EXPECT_LE(backward_error(a, 0, solved(solver, b), b), roundings);
}

TEST(FactorSolve, RefusesABadListAndKeepsTheFactor) {
    SparseMatrix<double> a = test_matrix<double>(real_unsymmetric, 10);
    Solver<double, int64_t> solver(a, road_one + Settings{{entry_changed_rows, 1}});
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    const std::vector<double> b = times(a, 0, Random().vector<double>(a.order()));
    // In turn: a negative count, a row one past the last, and a good row followed by a negative
    // one. The third shows that a list is refused even when it starts well.
    for (const std::vector<int64_t>& list :
         {std::vector<int64_t>{-1}, std::vector<int64_t>{1, a.order(), 0},
          std::vector<int64_t>{2, 3, 0, -1, 0}}) {
        solver.permutation = list;
        EXPECT_EQ(solver.run(phase_factor), ksv_bad_input);
        // Solves without factoring again, so the factor from before the refusal must still be
        // usable.
        EXPECT_LE(backward_error(a, 0, solved(solver, b), b), roundings);
    }
}

TEST(FactorSolve, StopsAtANanAndFactorsWholeAfterwards) {
    SparseMatrix<double> a = test_matrix<double>(real_unsymmetric, 10);
    Solver<double, int64_t> solver(
        a, road_one + Settings{{entry_changed_rows, 1}, {entry_check_nan, 1}});
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    // Puts the NaN into the solver's matrix only and hands back the old value. The run below must
    // stop on it although the list names no row.
    const double kept = std::exchange(solver.matrix.values[17], test::nan<double>);
    solver.permutation = {0};
    EXPECT_EQ(solver.run(phase_factor), ksv_stopped);
    // The list is empty, but after the failure the factorization is whole.
    solver.matrix.values[17] = kept * 2;
    // Finds the row that stores value 17. The pointers count from 1, so with 1, 8, 15, 22 the ends
    // are 7, 14 and 21, and the search stops at row 2. The reference matrix then gets the same
    // value.
    int64_t row = 0;
    while (solver.matrix.row_pointer[row + 1] - 1 <= 17) ++row;
    a.rows[row][solver.matrix.columns[17] - 1] = kept * 2;
    EXPECT_EQ(solver.run(phase_factor), 0);
    const std::vector<double> b = times(a, 0, Random().vector<double>(a.order()));
    EXPECT_LE(backward_error(a, 0, solved(solver, b), b), roundings);
}

TEST(FactorSolve, CountsInertiaOfTheWholeFactorAsRoadZero) {
    const test::Cores cores(4);
    for (int type : {real_indefinite, hermitian_indefinite}) {
        SCOPED_TRACE(type);
        // Factors from scratch with the given settings and returns the positive and negative
        // counts as a pair.
        const auto inertia = [&]<Value T>(T, const SparseMatrix<T>& a, const Settings& road) {
            Solver<T, int64_t> solver(a, road + Settings{{entry_pivoting, 1}});
            EXPECT_EQ(solver.run(phase_analyse_factor), 0);
            return std::pair(solver.parameters[entry_positive_eigenvalues],
                             solver.parameters[entry_negative_eigenvalues]);
        };
        const auto check = [&]<Value T>(T) {
            SparseMatrix<T> a = test_matrix<T>(type, 20);
            EXPECT_EQ(inertia(T{}, a, road_one), inertia(T{}, a, {}));
            // After a partial refactorization the counts are still those of the whole.
            Solver<T, int64_t> solver(
                a, road_one + Settings{{entry_pivoting, 1}, {entry_changed_rows, 1}});
            ASSERT_EQ(solver.run(phase_analyse_factor), 0);
            // Changes a as well, so the comparison below is with a whole factorization of the
            // changed matrix on default settings.
            solver.permutation = change_rows(a, solver, {5});
            ASSERT_EQ(solver.run(phase_factor), 0);
            EXPECT_EQ(std::pair(solver.parameters[entry_positive_eigenvalues],
                                solver.parameters[entry_negative_eigenvalues]),
                      inertia(T{}, a, {}));
        };
        if (type == real_indefinite) check(double{});
        if (type == hermitian_indefinite) check(complex_double{});
    }
}

TEST(FactorSolve, AnIndefiniteMatrixOfTypeTwoFailsEachTime) {
    SparseMatrix<double> a = test_matrix<double>(real_positive_definite, 24);
    // A symmetric matrix with a negative diagonal entry cannot be positive definite, whatever its
    // other values are.
    a.set(500, 500, -1e4);
    for (int threads : {1, 4}) {
        const test::Cores cores(threads);
        Solver<double, int32_t> solver(a, road_one + Settings{{entry_changed_rows, 1}});
        EXPECT_EQ(solver.run(phase_analyse_factor), ksv_not_positive_definite);
        // Names no changed row, yet the run must fail again rather than report success: the failed
        // attempt left no factor to keep.
        solver.permutation = {0};
        EXPECT_EQ(solver.run(phase_factor), ksv_not_positive_definite);
        // The vectors are given their full size, so that the refusal below comes from the missing
        // factor and not from them.
        solver.b.assign(a.order(), 1);
        solver.x.assign(a.order(), 0);
        EXPECT_EQ(solver.run(phase_solve), ksv_bad_input);
    }
}

// ---- Lines, input and memory ----

TEST(FactorSolve, PrintsItsLinesAtMessageLevelOne) {
    const SparseMatrix<double> a = test_matrix<double>(real_unsymmetric, 6);
    Solver<double, int64_t> solver(a, road_one);
    ASSERT_EQ(solver.run(phase_analyse), 0);
    solver.b.assign(a.order(), 1);
    solver.x.assign(a.order(), 0);
    // A single digit before the point means that each time must stay under ten seconds to match.
    const std::string factor = "Numerical factorization time           : \\d\\.\\d{7} sec \n";
    const std::string solve = "Forward and Backward substitution time : \\d\\.\\d{7} sec \n";
    const std::string total = "Total time                             : \\d\\.\\d{7} sec \n";
    const std::string flops = "Quarven FLOPS                      : \\d+\n";
    // The factorization comes first, so the solve alone finds a factor. Its lines leave out the
    // flop count, which belongs to phases that factor.
    const struct {
        int phase;
        std::string lines;
    } cases[] = {{phase_factor, factor + total + flops},
                 {phase_factor_solve, factor + solve + total + flops},
                 {phase_solve, solve + total}};
    for (const auto& c : cases) {
        for (int level : {0, 1, 2}) {
            SCOPED_TRACE(describe(c.phase, {{-1, level}}));
            solver.message_level = level;
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(solver.run(c.phase), 0);
            const std::string printed = ::testing::internal::GetCapturedStdout();
            if (level == 1) {
                // The whole output has to match, so an extra or missing line fails as well as a
                // wrong one.
                EXPECT_TRUE(std::regex_match(printed, std::regex(c.lines))) << printed;
            } else {
                EXPECT_EQ(printed, "");
            }
        }
    }
}

TEST(FactorSolve, PrintsANoughtFactorizationWhenNoRowChanged) {
    const SparseMatrix<double> a = test_matrix<double>(real_unsymmetric, 6);
    Solver<double, int64_t> solver(a, road_one + Settings{{entry_changed_rows, 1}});
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    solver.b.assign(a.order(), 1);
    solver.x.assign(a.order(), 0);
    // Set after the first factorization, so that the runs below have a factor to keep.
    solver.permutation = {0};
    solver.message_level = 1;
    // Factoring alone prints nothing when no row changed, while factoring with a solve still
    // prints every line, with a time and a flop count of exactly zero.
    const struct {
        int phase;
        std::string lines;
    } cases[] = {{phase_factor, ""},
                 {phase_factor_solve,
                  "Numerical factorization time           : 0\\.0000000 sec \n"
                  "Forward and Backward substitution time : \\d\\.\\d{7} sec \n"
                  "Total time                             : \\d\\.\\d{7} sec \n"
                  "Quarven FLOPS                      : 0\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        ::testing::internal::CaptureStdout();
        // The result is held until the capture has ended, so that a failure message is not
        // swallowed with the output.
        const int error = solver.run(c.phase);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(std::regex_match(printed, std::regex(c.lines))) << printed;
    }
}

TEST(FactorSolve, RefusesOptionsThatItDoesNotServe) {
    const SparseMatrix<double> a = test_matrix<double>(real_unsymmetric, 6);
    for (int entry : {entry_partial_solve, entry_schur_mode, entry_blocks,
                      entry_invert_diagonal_blocks, entry_out_of_core}) {
        Solver<double, int64_t> solver(a,
                                       road_one + Settings{{entry, entry == entry_blocks ? 2 : 1}});
        // These two entries get a flagged row to work on, so that the request is refused for the
        // option itself.
        if (entry == entry_partial_solve || entry == entry_schur_mode) solver.flag_rows({3});
        EXPECT_EQ(solver.run(phase_analyse_factor), ksv_bad_input) << entry;
    }
    // Entry 38 is for road 1 only.
    Solver<double, int64_t> other(a, {{entry_changed_rows, 1}});
    EXPECT_EQ(other.run(phase_analyse_factor), ksv_bad_input);
}

TEST(FactorSolve, EachRefusedAllocationGivesNoMemory) {
    const test::Cores cores(3);
    // Built without large entries beside the diagonal, as entry_pivoting is not set here.
    const SparseMatrix<double> a = test_matrix<double>(real_indefinite, 23, 1, false);
    const std::vector<double> b = times(a, 0, Random().vector<double>(a.order() * 2));
    // The analysis has its own test; here each allocation of the factor and the solve is refused.
    test::sweep_armed_allocations([&] {
        Solver<double, int64_t> solver(
            a, road_one + Settings{{entry_changed_rows, 1}, {entry_refinement_steps, 2}});
        ASSERT_EQ(solver.run(phase_analyse), 0);
        solver.permutation = {0};
        solver.nrhs = 2;
        solver.b = b;
        solver.x.assign(b.size(), 0);
        // Armed only after the analysis and after the vectors have their size, so a refusal falls
        // within the factorization or the solve.
        test::arm_refusal();
        const int error = solver.run(phase_factor_solve);
        EXPECT_EQ(error, test::allocation_was_refused() ? ksv_no_memory : 0);
        // The right-hand side must come back unchanged whether or not the run succeeded.
        EXPECT_EQ(solver.b, b);
        // The same solver must recover without a new analysis. The empty list is still set, so a
        // factor left half made must not be taken for one to keep.
        if (error) {
            EXPECT_LE(backward_error(a, 0, solved(solver, b, phase_factor_solve), b), roundings);
        }
    });
}

}  // namespace
}  // namespace zul::solver
