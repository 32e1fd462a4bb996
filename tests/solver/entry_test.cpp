// The entry: what it accepts, what it refuses, and how it fails.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/solver/solve_form.h"
#include "platform/testing/tkr.h"
#include "tests/solver/solves.h"
#include "tests/solver/stored_factor.h"
#include "tests/support/machine.h"
#include "zul/service.h"

namespace zul::solver {
namespace {

using RealSolver = Solver<double>;
// Each element is a single setting; a test wraps it in braces to make the whole list for one
// solver.
const Settings drivers = {
    {entry_road, road_queue}, {entry_road, road_static}, {entry_out_of_core, 1}};

/// Of an order that gets a static tree.
SparseMatrix<double> tree_sized(int type) { return grid_matrix<double>(type, {16, {4}}); }

TEST(Entry, TakesUnsortedRowsWithoutDiagonalEntries) {
    auto a = grid_matrix<double>(real_indefinite, {8, {2}, true});
    // The erased diagonal entries are absent from the structure, not stored as zeros, so the
    // solver has to supply those places itself.
    for (int64_t i = 0; i < a.order(); i += 3) a.rows[i].erase(i);
    RealSolver solver(a, {{entry_pivoting, 1}, {entry_zero_based, 1}});
    auto& m = solver.matrix;
    // Columns and values are reversed together, which keeps each value with its column. The row
    // pointers serve directly as offsets because this matrix counts from zero.
    for (int32_t i = 0; i < m.n; ++i) {
        std::reverse(m.columns.data() + m.row_pointer[i], m.columns.data() + m.row_pointer[i + 1]);
        std::reverse(m.values.data() + m.row_pointer[i], m.values.data() + m.row_pointer[i + 1]);
    }
    ASSERT_EQ(solver.run(phase_analyse), 0);
    // The factor phase must find its way by what the analysis kept: the column list is emptied,
    // while the values stay in the reversed order that the analysis saw.
    m.columns.clear();
    ASSERT_EQ(solver.run(phase_factor), 0);
    EXPECT_TRUE(multiplies_back(solver, a));
}

TEST(Entry, KeepsFactorNumbersApart) {
    for (const auto& driver : drivers) {
        const SparseMatrix<double> a[] = {
            grid_matrix<double>(real_indefinite, {6}),
            grid_matrix<double>(real_indefinite, {.side = 6, .seed = 2})};
        RealSolver solver(a[0], {driver});
        solver.max_factors = 2;
        ASSERT_EQ(solver.run(phase_analyse_factor), 0);
        // The second matrix is factored without a new analysis, so it relies on the structure
        // analysed for the first.
        solver.factor = 2;
        solver.matrix = CompressedRows<double, int32_t>(a[1]);
        ASSERT_EQ(solver.run(phase_factor), 0);
        for (int number : {0, 1}) {
            // Selects, counting from zero, the factor that the check reads. Checking number 0
            // after both are in place shows that the second did not overwrite the first.
            solver.record().matrix_number = number;
            EXPECT_TRUE(multiplies_back(solver, a[number]));
        }
    }
}

TEST(Entry, RefusesBadInput) {
    const auto a = grid_matrix<double>(real_indefinite, {3});
    // One fault each, in the type, the order, the factor number, the row pointers and the columns:
    // out of range, at the lowest integer, repeated or out of order. Values are replaced by a new
    // vector because clear() would keep the old storage. The last one asks for a Schur complement
    // with no row flagged.
    const std::function<void(RealSolver&)> faults[] = {
        [](auto& s) { s.type = 1; },
        [](auto& s) { s.matrix.n = 0; },
        [](auto& s) { s.factor = 0; },
        [](auto& s) { s.factor = 2; },
        [](auto& s) { s.matrix.row_pointer[0] = 0; },
        [](auto& s) { s.matrix.row_pointer[2] = 1; },
        [](auto& s) { s.matrix.columns[1] = s.matrix.n + 1; },
        [](auto& s) { s.matrix.columns[1] = INT32_MIN; },
        [](auto& s) { s.matrix.columns[1] = s.matrix.columns[2]; },
        [](auto& s) { s.matrix.columns.back() = 1; },
        [](auto& s) { s.matrix.values = std::vector<double>(); },
        [](auto& s) { s.parameters[entry_schur_mode] = 1; },
    };
    for (const auto& fault : faults) {
        RealSolver solver(a);
        fault(solver);
        // The pointer difference prints the index of the fault that was let through.
        EXPECT_EQ(solver.run(phase_analyse_factor), ksv_bad_input) << &fault - faults;
    }

    // Settings and combinations that the entry does not serve. They must be refused by the
    // analysis already, before any numerical work.
    const Settings unserved[] = {{{entry_road, 4}},
                                 {{entry_schur_mode, 3}},
                                 {{entry_partial_solve, 4}},
                                 {{entry_scaling, 1}, {entry_schur_mode, 1}},
                                 {{entry_scaling, 1}, {entry_blocks, -80}},
                                 {{entry_blocks, 2}, {entry_partial_solve, 1}},
                                 {{entry_blocks, 2}, {entry_out_of_core, 1}},
                                 {{entry_road, road_static}, {entry_invert_diagonal_blocks, 1}}};
    for (const Settings& settings : unserved) {
        RealSolver solver(a, settings);
        // With a row flagged, the Schur and partial solve cases cannot be refused merely for lack
        // of one.
        solver.flag_rows({1});
        EXPECT_EQ(solver.run(phase_analyse), ksv_bad_input) << &settings - unserved;
    }

    RealSolver solver(a);
    // Nothing has been analysed yet, so a factor phase has no structure to work with.
    EXPECT_EQ(solver.run(phase_factor), ksv_bad_input);
    ASSERT_EQ(solver.run(phase_analyse), 0);
    EXPECT_EQ(solver.run(21), ksv_bad_input);
    // Each of these was fixed by the analysis, so a factor phase that finds it changed must
    // refuse. The value is put back after each try, and the successful factor below shows that a
    // refusal leaves the handle usable.
    for (int32_t* changed :
         {&solver.matrix.n, &solver.parameters[entry_single_precision],
          &solver.parameters[entry_schur_mode], &solver.parameters[entry_out_of_core]}) {
        ++*changed;
        EXPECT_EQ(solver.run(phase_factor), ksv_bad_input);
        --*changed;
    }
    EXPECT_EQ(solver.run(phase_factor), 0);
    EXPECT_EQ(solver.run(phase_release), 0);
    // Release must leave the caller's handle as it was before the first call, with 64 null slots.
    EXPECT_EQ(std::ranges::count(solver.handle, nullptr), 64);
}

TEST(Entry, ReportsAMatrixThatCannotBeFactored) {
    // One handle goes through all the failures in turn. Every run after the first is a factor
    // phase alone, so each also shows that the previous failure left the analysis intact.
    test::for_each_thread_count({1, 2, 8}, [](int) {
        for (const auto& driver : drivers) {
            for (int type : matrix_types<double>()) {
                RealSolver solver(tree_sized(type), {driver});
                double& entry = solver.matrix.values[0];
                const double good = std::exchange(entry, test::nan<double>);
                EXPECT_EQ(solver.run(phase_analyse_factor), ksv_numerical_failure);
                // Once the check is on, the same NaN is found in the input and reported as a stop,
                // not as a numerical failure. The check stays on for the remaining runs.
                solver.parameters[entry_check_nan] = 1;
                EXPECT_EQ(solver.run(phase_factor), ksv_stopped);
                entry = -good;
                // A negated first entry rules out a definite factor, while the other types can
                // still use it as a pivot.
                EXPECT_EQ(solver.run(phase_factor),
                          is_definite(type) ? ksv_not_positive_definite : 0);
                // The slot reads 1 after the failed definite factor and 0 for the other types.
                EXPECT_EQ(solver.parameters[entry_perturbed_pivots], is_definite(type));
                entry = good;
                EXPECT_EQ(solver.run(phase_factor), 0);
            }
        }
    });
}

template <class B>
class DefiniteEntry : public ::testing::Test {};
TYPED_TEST_SUITE(DefiniteEntry, SolveBuilds);

/// A pivot that is not finite is a numerical failure, of a definite type too, on every road: a
/// NaN says nothing of definiteness. A negative pivot is still one.
TYPED_TEST(DefiniteEntry, APivotThatIsNotFiniteIsANumericalFailure) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const int type = Real<T> ? real_positive_definite : hermitian_positive_definite;
    // Every way to reach a definite factor, starting with the default road, since each has to make
    // the distinction between a negative pivot and one that is not finite.
    const Settings roads[] = {{},
                              {{entry_road, road_fused}},
                              {{entry_road, road_static}},
                              {{entry_road, road_out_of_core}},
                              {{entry_out_of_core, 1}}};
    for (const Settings& road : roads) {
        // On the diagonal and beside it, in the first and in the last supernode.
        for (const auto& [i, j] : {std::pair{0, 0}, {0, 1}, {99, 99}, {98, 99}}) {
            SCOPED_TRACE(describe(type, road) + " at " + std::to_string(i) + ", " +
                         std::to_string(j));
            SparseMatrix<T> a = grid_matrix<T>(type, {10, {1}});
            // On the diagonal the sign is turned. Beside it the entry is set to its own value, so
            // that run is a control that must succeed.
            a.set(i, j, i == j ? T(-std::real(a.rows[i][i])) : a.rows[i][j]);
            Solver<T, I> negative(a, road);
            EXPECT_EQ(negative.run(phase_analyse_factor), i == j ? ksv_not_positive_definite : 0);
            // An infinity beside the diagonal of a real matrix is squared and subtracted from a
            // later pivot, giving minus infinity. A plain test for a negative pivot would call
            // that indefinite, so finiteness has to be judged first.
            for (T value : {test::nan<T>, T(INFINITY)}) {
                a.set(i, j, value);
                Solver<T, I> solver(a, road);
                EXPECT_EQ(solver.run(phase_analyse_factor), ksv_numerical_failure);
                EXPECT_EQ(solver.parameters[entry_perturbed_pivots], 0);
            }
        }
    }
}

template <class B>
class SolvingEntry : public ::testing::Test {};
TYPED_TEST_SUITE(SolvingEntry, SolveBuilds);

template <Value T>
bool all_finite(std::span<const T> values) {
    // The imaginary part of a real value is zero, so one test serves real and complex types. An
    // empty span counts as finite.
    return std::ranges::all_of(
        values, [](T v) { return std::isfinite(std::real(v)) && std::isfinite(std::imag(v)); });
}

/// A system scaled deep into its value type's range (tests/support/badly_scaled.h) has an exact
/// factor, no pivot perturbed, but from a right-hand side of ordinary size its solution lies
/// beyond that range. Such a solve is a numerical failure on every road, refined or not, and in a
/// block whose last column alone overflows; x stays as the solve left it, the columns before the
/// last solved. From a smaller right-hand side the same factor gives LAPACK's solution.
TYPED_TEST(SolvingEntry, ASolutionBeyondTheRangeOfTheValuesIsANumericalFailure) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    using R = real_t<T>;
    const test::Cores cores(3);
    // The two test switches force the parallel and the sequential solve, and the last setting puts
    // the solution in b, so the failure has to be noticed in each of these paths.
    const Settings roads[] = {{},
                              {{entry_road, road_fused}},
                              {{entry_road, road_static}},
                              {{entry_road, road_out_of_core}},
                              {{entry_out_of_core, 1}},
                              {{entry_test_switch, test_parallel_solve_only}},
                              {{entry_test_switch, test_sequential_solve_only}},
                              {{entry_solution_over_rhs, 1}}};
    for (int type : matrix_types<T>()) {
        // Of an order that gets a static tree, so that road 0 solves on several threads.
        const SparseMatrix<T> a = badly_scaled_matrix<T>(type, {32, {1}});
        const int64_t n = a.order();
        // Right-hand sides whose solutions lie 1e4 times above the largest value, and below it.
        const test::RangeEdges<T> edges = test::range_edges(a.rows);
        ASSERT_EQ(edges.info, 0);
        const std::vector<T>& over = edges.over;
        const std::vector<T>& under = edges.under;
        // Three columns, two in range and then one beyond it. A check that looked at the first
        // column alone would miss the failure.
        std::vector<T> block = under;
        block.insert(block.end(), under.begin(), under.end());
        block.insert(block.end(), over.begin(), over.end());
        // Within the rounding that the draws give, up to about 200 eps over the seeds, where a
        // column that the solve did not leave solved is off by its own size.
        const auto solves = [&](const std::vector<T>& x, int64_t column) {
            const auto first = x.begin() + column * n;
            return test::distance(std::vector<complex_double>(first, first + n), edges.solution) <
                   2000 * epsilon<R>;
        };

        for (const Settings& road : roads) {
            SCOPED_TRACE(describe(type, road));
            Solver<T, I> solver(a, road);
            ASSERT_EQ(solver.run(phase_analyse_factor), 0);
            EXPECT_EQ(solver.parameters[entry_perturbed_pivots], 0);
            if (road.empty()) {
                // More than one supernode range shows that the static tree was built; without it
                // the default road would not test the threaded solve.
                EXPECT_GT(solver.record().supernode_range_count, 1);
            }
            const bool over_rhs = solver.parameters[entry_solution_over_rhs] != 0;
            for (int steps : {0, 3}) {
                solver.parameters[entry_refinement_steps] = steps;
                // A good solve from the same factor comes first, so the failures below can be put
                // down to the right-hand side.
                EXPECT_TRUE(solves(solved(solver, under), 0)) << steps << " steps";
                // Phase 23 too, which on road 1 factors and solves in one pass.
                for (int phase : {phase_solve, phase_factor_solve}) {
                    // as_const gives both pointers the same type, which the braced list needs to
                    // be deduced.
                    for (const std::vector<T>* b : {&over, &std::as_const(block)}) {
                        SCOPED_TRACE(::testing::Message()
                                     << "phase " << phase << ", " << steps << " steps, "
                                     << b->size() / n << " columns");
                        solver.nrhs = I(b->size() / n);
                        // Set anew for each run, because a solver that writes the solution over b
                        // has destroyed the previous right-hand side.
                        solver.b = *b;
                        solver.x.assign(b->size(), T(0));
                        EXPECT_EQ(solver.run(phase), ksv_numerical_failure);
                        const std::vector<T>& x = over_rhs ? solver.b : solver.x;
                        const int64_t last = solver.nrhs - 1;
                        // The failed column must show its overflow to the caller. For a single
                        // right-hand side the loop after this has nothing to check.
                        EXPECT_FALSE(all_finite<T>(std::span(x).subspan(last * n, n)));
                        for (int64_t j = 0; j < last; ++j) EXPECT_TRUE(solves(x, j)) << j;
                    }
                }
            }
        }
    }
}

/// A partial solve (entry 30 = 3) writes x on the trailing block alone, and only those rows
/// judge it: a block holding rows whose solution lies beyond the range fails, and a block within
/// the range succeeds although the rows left to the caller (NaN here) would have overflowed.
TYPED_TEST(SolvingEntry, APartialSolveIsJudgedOnItsTrailingBlock) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    using R = real_t<T>;
    for (int type : matrix_types<T>()) {
        const SparseMatrix<T> a = badly_scaled_matrix<T>(type, {12, {1}});
        const int64_t n = a.order();
        const test::RangeEdges<T> edges = test::range_edges(a.rows);
        ASSERT_EQ(edges.info, 0);
        // b = `under` times `grow`, whose solution's largest row is 4 times the largest value:
        // rows beyond the range and rows well within it.
        double largest = 0;
        for (complex_double v : edges.solution) largest = std::max(largest, std::abs(v));
        // The division comes first because 4 * top would overflow when the values are double
        // precision.
        const double top = double(std::numeric_limits<R>::max()), grow = 4 * (top / largest);
        std::vector<int64_t> beyond, within;
        for (int64_t i = 0; i < n; ++i) {
            // After scaling, a row has 4 * ratio times the largest value. A ratio above 0.5 is
            // therefore more than twice too large, and one below 1/16 stays under a quarter of the
            // limit. Rows between the two are left out, so rounding cannot decide a case.
            const double ratio = std::abs(edges.solution[i]) / largest;
            if (ratio > 0.5) beyond.push_back(i);
            if (ratio < 1.0 / 16) within.push_back(i);
        }
        // Both groups must have rows for the cases below to mean anything; the second case takes
        // three.
        ASSERT_FALSE(beyond.empty());
        ASSERT_GE(within.size(), 3u);
        std::vector<T> b = edges.under;
        for (T& v : b) v *= R(grow);
        for (const auto& [rows, fails] :
             {std::pair{beyond, true}, {std::vector(within.begin(), within.begin() + 3), false}}) {
            SCOPED_TRACE(describe(type, {}) + (fails ? ", beyond" : ", within"));
            Solver<T, I> solver(a, {{entry_partial_solve, partial_solution}});
            // The rows are flagged before the analysis, which has to order them into the trailing
            // block.
            solver.flag_rows(rows);
            ASSERT_EQ(solver.run(phase_analyse_factor), 0);
            solver.b = b;
            // Rows that the solve does not write stay NaN, so a check over the whole of x would
            // fail the case that must succeed.
            solver.x.assign(n, test::nan<T>);
            EXPECT_EQ(solver.run(phase_solve), fails ? ksv_numerical_failure : 0);
            std::vector<T> block;
            // Gathers the flagged rows alone, in the caller's numbering.
            for (int64_t i : rows) block.push_back(solver.x[i]);
            EXPECT_EQ(all_finite<T>(block), !fails);
        }
    }
}

TEST(Entry, SmallPivotsGoToTheHandler) {
    SparseMatrix<complex_double> a(complex_symmetric, 3);
    a.set(0, 0, 100);
    a.set(1, 1, {0, -1e-3});
    a.set(2, 2, 1);
    // With setting 4 and a largest entry of 100, the limit is 1e-4 * 100 = 1e-2. The pivot of size
    // 1e-3 falls below it and is raised to that size.
    Solver<complex_double> solver(a, {{entry_small_pivot, 4}});
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    EXPECT_EQ(solver.parameters[entry_perturbed_pivots], 1);
    // The raised pivot keeps its direction: -0.001i becomes -0.01i. The solver has its own copy of
    // the matrix, so this changes just what the factor is compared with.
    a.set(1, 1, {0, -1e-2});
    EXPECT_TRUE(multiplies_back(solver, a));

    // A handler that answers with a zero pivot leaves nothing to divide by, and the factor has to
    // fail, not carry on.
    zul_serv_set_quarven_pivot([](const void*, double* pivot, const double*) {
        *pivot = 0;
        return 1;
    });
    EXPECT_EQ(solver.run(phase_factor), ksv_numerical_failure);
    // The handler is set for the process, so later tests would meet it if it stayed.
    zul_serv_set_quarven_pivot(nullptr);
}

TEST(Entry, StaticRoadReportsProgressAndCanBeStopped) {
    // Static, because the handler is passed as a plain function pointer and its lambda cannot
    // capture.
    static int reached, stop_at;
    zul_serv_set_progress([](const int*, const int* percent, const char* stage, int length) -> int {
        // The 28 letters and the terminator make 29: the length handed to the handler includes the
        // terminator.
        EXPECT_EQ(std::string(stage, length), std::string("Quarven: factorization phase\0", 29));
        // Stores the new percentage and compares it with the old one, so progress may stand still
        // but not go back.
        EXPECT_GE(*percent, std::exchange(reached, *percent));
        // A nonzero answer stops the factor. With stop_at at 0 the first report stops it, and with
        // 101 no report up to 100 does.
        return *percent >= stop_at;
    });
    const test::Cores cores(4);
    const auto a = tree_sized(real_unsymmetric);
    RealSolver solver(a, {{entry_road, road_static}});
    // The second round refuses thread teams, so both reporting and stopping must also work without
    // them.
    for (bool refuse_teams : {false, true}) {
        tkr::testing::refuse_teams(refuse_teams);
        reached = stop_at = 0;
        EXPECT_EQ(solver.run(phase_analyse_factor), ksv_stopped);
        EXPECT_LT(reached, 100);
        // Cleared because the next run reports from the beginning, which the handler would
        // otherwise take for a step back.
        reached = 0;
        stop_at = 101;
        EXPECT_EQ(solver.run(phase_factor), 0);
        EXPECT_EQ(reached, 100);
    }
    tkr::testing::refuse_teams(false);
    zul_serv_set_progress(nullptr);
    EXPECT_TRUE(multiplies_back(solver, a));
}

TEST(Entry, PrintsAtMessageLevelOne) {
    // The solver is built before the capture begins, so the returned text holds what the run alone
    // printed.
    const auto printed = [](const Settings& settings, int level) {
        RealSolver solver(grid_matrix<double>(real_indefinite, {3}), settings);
        solver.message_level = level;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(solver.run(phase_analyse_factor), 0);
        return ::testing::internal::GetCapturedStdout();
    };
    EXPECT_TRUE(
        printed({{entry_test_switch, 1}}, 1).starts_with("Memory allocated on phase  22 \t0."));
    EXPECT_TRUE(printed({{entry_test_switch, 1}}, 2).starts_with("Progress"));
    EXPECT_TRUE(printed({{entry_road, road_static}}, 1).ends_with("100 %\n"));
    EXPECT_EQ(printed({{entry_road, road_static}}, 0), "");
}

TEST(Entry, ReportsAFullDiskAndAMissingFolder) {
    RealSolver solver(tree_sized(real_unsymmetric), {{entry_out_of_core, 1}});
    ASSERT_EQ(solver.run(phase_analyse), 0);
    const char* folder = std::getenv("TMPDIR");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string saved = folder ? folder : "";
    setenv("TMPDIR", "/no/such/folder", 1);
    EXPECT_EQ(solver.run(phase_factor), ksv_file_error);
    setenv("TMPDIR", saved.c_str(), 1);

    rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    // Lowers the soft limit and keeps the hard one, since an ordinary process may raise the soft
    // limit again up to the hard one.
    const rlimit small{50'000, before.rlim_max};
    // By default this signal ends the process. Ignored, it lets the write fail with an error that
    // the solver can report.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    // The result is held back until the limit and the signal handler are restored, so that nothing
    // the test prints falls under the limit.
    const int error = solver.run(phase_factor);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);
    EXPECT_EQ(error, ksv_file_error);
    // The same handle factors once there is room, so neither file error has damaged the analysis.
    EXPECT_EQ(solver.run(phase_factor), 0);
}

TEST(Entry, ReleaseClosesTheFiles) {
    // Listing the directory opens a descriptor of its own, but each count includes it, so the
    // counts remain comparable.
    const auto open_files = [] {
        const std::filesystem::directory_iterator files("/proc/self/fd");
        return std::distance(begin(files), end(files));
    };
    const auto before = open_files();
    RealSolver solver(tree_sized(real_unsymmetric), {{entry_out_of_core, 1}});
    solver.max_factors = 2;
    for (int32_t factor : {1, 2}) {
        solver.factor = factor;
        ASSERT_EQ(solver.run(factor == 1 ? phase_analyse_factor : phase_factor), 0);
    }
    EXPECT_GT(open_files(), before);
    // A new analysis must drop the files of both factors, not just those of the factor number in
    // use.
    ASSERT_EQ(solver.run(phase_analyse), 0);
    EXPECT_EQ(open_files(), before);
    ASSERT_EQ(solver.run(phase_factor), 0);
    EXPECT_EQ(solver.run(phase_release), 0);
    EXPECT_EQ(open_files(), before);
}

TEST(Entry, EachRefusedAllocationGivesNoMemory) {
    const test::Cores cores(3);
    const struct {
        int type;
        Settings settings;
        // The static case overrides this with 16, the side that gives a tree.
        int64_t side = 4;
    } cases[] = {
        {real_indefinite, {{entry_scaling, 1}, {entry_test_switch, 1}}},
        {real_unsymmetric,
         {{entry_scaling, 1}, {entry_out_of_core, 1}, {entry_invert_diagonal_blocks, 1}}},
        {real_unsymmetric, {{entry_blocks, -80}, {entry_schur_mode, 2}}},
        {real_indefinite, {{entry_blocks, -80}, {entry_test_switch, 2}}},
        {real_positive_definite, {{entry_road, road_static}}, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        RealSolver solver(grid_matrix<double>(c.type, {c.side, {4}}), c.settings);
        solver.flag_rows({2, 30});
        // The solver lives outside the sweep, so each round ends with a release to let the next
        // one start from an empty handle.
        test::sweep_allocations([&] {
            const int error = solver.run(phase_analyse_factor);
            EXPECT_EQ(error, test::allocation_was_refused() ? ksv_no_memory : 0);
            // A set first slot after a refusal means that the analysis survived. The factor phase
            // must then succeed on its own, now that memory is granted.
            if (error && solver.handle[0]) {
                EXPECT_EQ(solver.run(phase_factor), 0);
            }
            solver.run(phase_release);
        });
    }
}

TEST(Entry, ARefusalInsideAThreadedFactorOrSolveGivesNoMemory) {
    // At a tree size the workers allocate their fronts and solve buffers themselves.
    const test::Cores cores(4);
    for (int type : {real_positive_definite, real_indefinite, real_unsymmetric}) {
        const auto a = tree_sized(type);
        // The right-hand side is the product with a random vector, so a successful round has a
        // known system to be measured against.
        const std::vector<double> b = times(a, 0, Random(type).vector<double>(a.order()));
        for (int road : {road_queue, road_static}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", road " << road);
            const int64_t refusals = test::sweep_armed_allocations([&] {
                RealSolver solver(a, {{entry_road, road}});
                ASSERT_EQ(solver.run(phase_analyse), 0);
                solver.nrhs = 1;
                solver.b = b;
                solver.x.assign(b.size(), 0);
                // Armed after the analysis, so the refusals fall in the factor and the solve,
                // among them those in worker threads, which must carry the error back to the
                // caller.
                test::arm_refusal();
                const int error = solver.run(phase_factor_solve);
                EXPECT_EQ(error, test::allocation_was_refused() ? ksv_no_memory : 0);
                // The right-hand side must survive, also when the run fails partway.
                EXPECT_EQ(solver.b, b);
                if (error == 0) {
                    EXPECT_LE(backward_error(a, 0, solver.x, b), 100);
                }
                solver.run(phase_release);
            });
            // Guards the test itself: with few refusals the sweep would not have reached the
            // workers' own allocations.
            EXPECT_GT(refusals, 10);
        }
    }
}

TEST(Entry, GivesTheSameBitsOnAnyThreadsAndBesideAnotherHandle) {
    const auto a = tree_sized(real_unsymmetric);
    // Copies the bytes, so the result does not depend on the storage that the next factor
    // overwrites. Comparing bytes also tells zero from negative zero, which a comparison of
    // numbers would not.
    const auto values_of = [](const RealSolver& solver) {
        const ValueArray& l = solver.record().factor()->factor_l_values;
        return std::vector<std::byte>(l.begin(), l.end());
    };
    const test::Cores cores(4);
    RealSolver first(a), second(a);
    // Two handles are factored at the same time, one on each thread, so any state they shared
    // could disturb the result.
    std::thread other([&] { EXPECT_EQ(second.run(phase_analyse_factor), 0); });
    EXPECT_EQ(first.run(phase_analyse_factor), 0);
    // The join must come before the second solver is read, or the check would race with its
    // factor.
    other.join();
    // Equal bits alone would also be met by two equally wrong factors, so one of them is checked
    // against the matrix.
    ASSERT_TRUE(multiplies_back(second, a));
    // The second factor stays fixed as the reference while the first is computed again at each
    // thread count.
    test::for_each_thread_count({1, 2, 3, 8}, [&](int) {
        ASSERT_EQ(first.run(phase_factor), 0);
        EXPECT_TRUE(values_of(first) == values_of(second));
    });
}

}  // namespace
}  // namespace zul::solver
