// Road 3: the factor in temporary files, through the entry.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>
#include <array>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/solver/out_of_core.h"
#include "platform/solver/panel_store.h"
#include "platform/testing.h"
#include "platform/testing/solver.h"
#include "tests/solver/solves.h"
#include "tests/support/checks.h"
#include "tests/support/machine.h"
#include "zul/service.h"

namespace zul::solver {
namespace {

constexpr double roundings = 300;
const Settings out_of_core = {{entry_road, road_out_of_core}};

template <class B>
class OutOfCore : public ::testing::Test {};
TYPED_TEST_SUITE(OutOfCore, SolveBuilds);

template <Value T>
constexpr int definite_type = Real<T> ? real_positive_definite : hermitian_positive_definite;

/// For a scope, road 3 may keep this many bytes of panels in memory.
class Limit {
public:
    explicit Limit(int64_t bytes) { testing::set_out_of_core_limit_bytes(bytes); }
    ~Limit() { testing::set_out_of_core_limit_bytes(0); }
    Limit(const Limit&) = delete;
};

template <Index I>
testing::PanelStoreTraffic traffic(const Solver<auto, I>& solver) {
    return testing::panel_store_traffic<I>(solver.handle);
}

/// The smallest of a few limits under which the windowed schedule walks a tree of two levels or
/// more: shares of the factor, beside the store's write buffer and the update's work array.
template <Value T, Index I>
int64_t tree_limit(const SparseMatrix<T>& a, const Settings& settings = {}) {
    Solver<T, I> probe(a, out_of_core + settings);
    if (probe.run(phase_analyse) != 0) return 0;
    const Record<I>& r = probe.record();
    int64_t bytes = (r.factor_column_pointer[r.graph_order] - 1) * int64_t{sizeof(T)};
    if (r.unsymmetric_structure) {
        bytes += (r.factor_u_column_pointer[r.graph_order] - 1) * int64_t{sizeof(T)};
    }
    const int64_t fixed =
        (int64_t{1} << 20) + std::max<int64_t>(r.work_size, 1) * int64_t{sizeof(T)};
    for (int64_t quarters = 1; quarters <= 4; ++quarters) {
        const int64_t limit = fixed + bytes * quarters / 4;
        const Limit scope(limit);
        Solver<T, I> tried(a, out_of_core + settings);
        if (tried.run(phase_analyse) == 0 && tried.record().ooc_tree_levels >= 2) return limit;
    }
    ADD_FAILURE() << "no limit gives a tree of two levels";
    return 0;
}

/// Factors: each panel is written once, and the peak beside what was live stays within the
/// windows and arrays of the matrix's size.
template <Value T, Index I>
testing::PanelStoreTraffic factor_within_windows(Solver<T, I>& solver) {
    const int64_t live = testing::live_bytes();
    testing::reset_peak_bytes();
    EXPECT_EQ(solver.run(phase_factor), 0);
    const testing::PanelStoreTraffic t = traffic(solver);
    EXPECT_EQ(t.panel_writes, solver.record().supernode_count);
    const int64_t n = solver.record().graph_order;
    EXPECT_LE(testing::peak_bytes() - live, t.window_bytes + 8 * n * int64_t{sizeof(T)});
    return t;
}

int open_descriptors() {
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder)) ++count;
        closedir(folder);
    }
    return count;
}

/// Solves with A and its transposes, with 1 and 3 columns, whole and in three steps; the first
/// follows the factorization in one call.
template <Value T, Index I>
void check_transposed_solves(Solver<T, I>& solver, const SparseMatrix<T>& a) {
    Random random;
    int phase = phase_analyse_factor_solve;
    for (int columns : {1, 3}) {
        for (int transposition : {solve_transposed, solve_conjugate_transposed, solve_plain}) {
            SCOPED_TRACE(describe(columns, {{entry_transposition, transposition}}));
            solver.parameters[entry_transposition] = transposition;
            const std::vector<T> b = times(a, transposition, random.vector<T>(a.order() * columns));
            const std::vector<T> x = solved(solver, b, std::exchange(phase, phase_solve));
            ASSERT_LE(backward_error(a, transposition, x, b), roundings);
            ASSERT_LE(backward_error(a, transposition, solved_in_steps(solver, b), b), roundings);
        }
    }
}

template <Value T>
std::vector<int> indefinite_types() {
    if constexpr (Real<T>) return {real_indefinite};
    return {complex_symmetric, hermitian_indefinite};
}

/// Symmetric and Hermitian indefinite matrices whose diagonal is weak, so that Bunch-Kaufman takes
/// interchanges and 2 x 2 pivots, and diagonal pivoting on a strong diagonal: solves with A and its
/// transposes, whole and in three steps, and the counts of road 0.
TYPED_TEST(OutOfCore, IndefiniteLikeRoadZero) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    for (int type : indefinite_types<T>()) {
        for (bool weak : {true, false}) {
            const SparseMatrix<T> a =
                grid_matrix<T>(type, Grid{8, {1, 3, 2}, weak, uint64_t(3 + weak)});
            // Diagonal pivots on a weak diagonal are perturbed, and solve a nearby matrix. Entry
            // 12 scales and matches the rows.
            const std::vector<Settings> choices =
                weak ? std::vector<Settings>{{{entry_pivoting, 1}},
                                             {{entry_pivoting, 1}, {entry_scaling, 1}}}
                     : std::vector<Settings>{{{entry_pivoting, 1}}, {{entry_pivoting, 0}}};
            for (const Settings& settings : choices) {
                for (int64_t limit : {int64_t{0}, int64_t{1}, tree_limit<T, I>(a, settings)}) {
                    SCOPED_TRACE(describe(a.type, settings + Settings{{-1, int(limit)}}));
                    const Limit scope(limit);
                    Solver<T, I> solver(a, out_of_core + settings), memory(a, settings);
                    check_transposed_solves(solver, a);
                    ASSERT_EQ(memory.run(phase_analyse_factor), 0);
                    for (int entry : {entry_positive_eigenvalues, entry_negative_eigenvalues,
                                      entry_perturbed_pivots}) {
                        EXPECT_EQ(solver.parameters[entry], memory.parameters[entry]) << entry;
                    }
                }
            }
        }
    }
}

/// A step run alone leaves each of several right-hand sides as it leaves that one solved alone:
/// the interchanges between the steps reach every column, for real and complex values, with
/// Bunch-Kaufman and with diagonal pivots.
TYPED_TEST(OutOfCore, StepsAloneTreatEveryColumnAlike) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    for (int type : indefinite_types<T>()) {
        const SparseMatrix<T> a = grid_matrix<T>(type, Grid{8, {1, 3, 2}, true, 4});
        for (int pivoting : {0, 1}) {
            SCOPED_TRACE(describe(a.type, {{entry_pivoting, pivoting}}));
            Solver<T, I> solver(a, out_of_core + Settings{{entry_pivoting, pivoting}});
            ASSERT_EQ(solver.run(phase_analyse_factor), 0);
            const int64_t n = a.order();
            const std::vector<T> b = Random(5).vector<T>(3 * n);
            for (int phase : {phase_forward, phase_diagonal, phase_backward}) {
                const std::vector<T> together = solved(solver, b, phase);
                for (int64_t c = 0; c < 3; ++c) {
                    const std::vector<T> alone = solved(
                        solver, std::vector<T>(b.begin() + c * n, b.begin() + (c + 1) * n), phase);
                    const std::vector<T> column(together.begin() + c * n,
                                                together.begin() + (c + 1) * n);
                    EXPECT_TRUE(test::near(column, alone, 50)) << "phase " << phase << ", " << c;
                }
            }
        }
    }
}

/// Unsymmetric matrices, with interchanges inside the diagonal blocks where the diagonal is weak:
/// solves with A and its transposes, whole and in three steps, and the perturbed pivots of road 0.
TYPED_TEST(OutOfCore, UnsymmetricLikeRoadZero) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const int type = Real<T> ? real_unsymmetric : complex_unsymmetric;
    for (bool weak : {true, false}) {
        const SparseMatrix<T> a =
            grid_matrix<T>(type, Grid{8, {1, 3, 2}, weak, uint64_t(5 + weak)});
        // Entry 60 = 2: interchanges of rows alone. Entry 12 scales and matches the rows.
        for (const auto& [rows_only, scaling] : {std::pair{0, 0}, {2, 0}, {0, 1}}) {
            const Settings scaled = {{entry_scaling, scaling}};
            const Settings settings = scaled + Settings{{entry_test_switch, rows_only}};
            for (int64_t limit : {int64_t{0}, int64_t{1}, tree_limit<T, I>(a, settings)}) {
                SCOPED_TRACE(describe(a.type, settings + Settings{{-1, int(limit)}, {-2, weak}}));
                const Limit scope(limit);
                Solver<T, I> solver(a, out_of_core + settings);
                Solver<T, I> memory(a, scaled);
                check_transposed_solves(solver, a);
                ASSERT_EQ(memory.run(phase_analyse_factor), 0);
                if (rows_only == 0) {
                    EXPECT_EQ(solver.parameters[entry_perturbed_pivots],
                              memory.parameters[entry_perturbed_pivots]);
                }
            }
        }
    }
}

/// Two factor numbers of one analysis keep their own panels: each solves its own matrix.
TEST(OutOfCoreEntry, SeveralFactors) {
    using T = double;
    using I = int64_t;
    Random random;
    // LDL^T keeps each number's D in memory. Bunch-Kaufman, as the diagonal is weak.
    for (const auto& [type, choice] : {std::pair{real_unsymmetric, 0},
                                       {real_unsymmetric, 1},
                                       {real_unsymmetric, 2},
                                       {real_indefinite, 0},
                                       {real_indefinite, 1},
                                       {real_indefinite, 2}}) {
        const SparseMatrix<T> first = grid_matrix<T>(type, Grid{8, {1, 3, 2}, true, 5});
        SparseMatrix<T> second = first;
        for (size_t row = 0; row < second.rows.size(); ++row) {
            for (auto& [column, value] : second.rows[row]) {
                value *= T(1 + 0.25 * double((int64_t(row) + column) % 3));
            }
        }
        // All in memory, one panel, or a tree of two levels or more.
        const int64_t limit = choice == 2 ? tree_limit<T, I>(first, {{entry_pivoting, 1}}) : choice;
        SCOPED_TRACE(describe(type, {{-1, int(limit)}}));
        const Limit scope(limit);
        Solver<T, I> solver(first, out_of_core + Settings{{entry_pivoting, 1}});
        solver.max_factors = 2;
        ASSERT_EQ(solver.run(phase_analyse), 0);
        solver.factor = 2;
        solver.matrix = CompressedRows<T, I>(second);
        ASSERT_EQ(solver.run(phase_factor), 0);
        solver.factor = 1;
        solver.matrix = CompressedRows<T, I>(first);
        ASSERT_EQ(solver.run(phase_factor), 0);
        for (int columns : {1, 3}) {
            for (int factor : {1, 2, 1}) {
                solver.factor = factor;
                const SparseMatrix<T>& a = factor == 1 ? first : second;
                const std::vector<T> b =
                    times(a, solve_plain, random.vector<T>(a.order() * columns));
                EXPECT_LE(backward_error(a, solve_plain, solved(solver, b), b), roundings)
                    << factor;
                EXPECT_LE(backward_error(a, solve_plain, solved_in_steps(solver, b), b), roundings)
                    << factor;
            }
        }
        // A failed factorization of one number leaves the other's as it was.
        solver.factor = 2;
        solver.matrix = CompressedRows<T, I>(second);
        testing::fail_panel_transfer(0, 1);
        EXPECT_EQ(solver.run(phase_factor), ksv_file_error);
        testing::fail_panel_transfer(0, 0);
        const std::vector<T> b = times(first, solve_plain, random.vector<T>(first.order()));
        solver.b = b;
        solver.x.assign(b.size(), 0);
        EXPECT_EQ(solver.run(phase_solve), ksv_bad_input);
        solver.factor = 1;
        EXPECT_LE(backward_error(first, solve_plain, solved(solver, b), b), roundings);
    }
}

/// Options that road 3 does not serve, and a road that differs from the analysis's.
TEST(OutOfCoreEntry, RefusedOptions) {
    using T = double;
    using I = int64_t;
    const SparseMatrix<T> a = grid_matrix<T>(real_positive_definite, Grid{5, {2}});
    for (const Settings& settings : std::vector<Settings>{{{entry_partial_solve, 1}},
                                                          {{entry_schur_mode, 1}},
                                                          {{entry_blocks, 2}},
                                                          {{entry_changed_rows, 1}},
                                                          {{entry_invert_diagonal_blocks, 1}}}) {
        SCOPED_TRACE(describe(a.type, settings));
        Solver<T, I> solver(a, out_of_core + settings);
        solver.flag_rows({0, 1});
        EXPECT_EQ(solver.run(phase_analyse), ksv_bad_input);
    }
    // The LU with row interchanges only does not scale.
    Solver<T, I> rows_only(grid_matrix<T>(real_unsymmetric, Grid{5, {2}}),
                           out_of_core + Settings{{entry_scaling, 1}, {entry_test_switch, 2}});
    EXPECT_EQ(rows_only.run(phase_analyse), ksv_bad_input);
    Solver<T, I> solver(a, out_of_core);
    ASSERT_EQ(solver.run(phase_analyse), 0);
    solver.parameters[entry_road] = road_queue;
    EXPECT_EQ(solver.run(phase_factor), ksv_bad_input);
    solver.parameters[entry_road] = road_out_of_core;
    EXPECT_EQ(solver.run(phase_factor), 0);
    // Entry 59 does not matter on road 3.
    solver.parameters[entry_out_of_core] = 1;
    EXPECT_EQ(solver.run(phase_factor), 0);

    Solver<T, I> in_memory(a);
    ASSERT_EQ(in_memory.run(phase_analyse), 0);
    in_memory.parameters[entry_road] = road_out_of_core;
    EXPECT_EQ(in_memory.run(phase_factor), ksv_bad_input);
}

/// Grids with wide supernodes and with one-column ones, at limits that hold everything, or one
/// or two panels, solved with A and with its transposes.
TYPED_TEST(OutOfCore, SolvesLikeTheFactorInMemory) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    for (const Grid& grid : {Grid{9, {3}}, Grid{14, {1}}, Grid{6, {1, 4, 2}}}) {
        const SparseMatrix<T> a = grid_matrix<T>(definite_type<T>, grid);
        for (int64_t limit : {int64_t{0}, int64_t{1}, tree_limit<T, I>(a)}) {
            SCOPED_TRACE(describe(a.type, {{-1, int(limit)}, {-2, int(grid.side)}}));
            const Limit scope(limit);
            Solver<T, I> solver(a, out_of_core);
            Random random;
            int phase = phase_analyse_factor_solve;
            for (int columns : {1, 2, 9}) {
                for (int transposition :
                     {solve_transposed, solve_conjugate_transposed, solve_plain}) {
                    solver.parameters[entry_transposition] = transposition;
                    const std::vector<T> b =
                        times(a, transposition, random.vector<T>(a.order() * columns));
                    const std::vector<T> x = solved(solver, b, std::exchange(phase, phase_solve));
                    ASSERT_LE(backward_error(a, transposition, x, b), roundings);
                    ASSERT_LE(backward_error(a, transposition, solved_in_steps(solver, b), b),
                              roundings);
                }
            }
            const testing::PanelStoreTraffic moved = traffic(solver);
            EXPECT_EQ(moved.panel_writes, solver.record().supernode_count);
            if (limit == 1) {
                EXPECT_LE(moved.window_bytes,
                          (solver.record().largest_panel + 2) * int64_t(sizeof(T) + sizeof(I)));
            }
        }
    }
}

/// Each panel is written once; a solve reads it at most twice, and one that follows a fused
/// factorization once. What the factorization holds beside the arrays of the matrix's size stays
/// within its windows.
TEST(OutOfCoreTraffic, TransfersAndPeakMemory) {
    using T = double;
    using I = int64_t;
    const SparseMatrix<T> a = grid_matrix<T>(real_positive_definite, Grid{16, {2}});
    const Limit scope(1);
    Solver<T, I> solver(a, out_of_core);
    Random random;
    ASSERT_EQ(solver.run(phase_analyse), 0);
    const Record<I>& record = solver.record();
    const int64_t l_bytes = (record.factor_column_pointer[record.graph_order] - 1) * sizeof(T);
    const int64_t row_bytes =
        (record.supernode_row_pointer[record.supernode_count] - 1) * int64_t{sizeof(I)};

    factor_within_windows(solver);

    for (int columns : {1, 16}) {
        const testing::PanelStoreTraffic before = traffic(solver);
        const std::vector<T> b = times(a, solve_plain, random.vector<T>(a.order() * columns));
        ASSERT_LE(backward_error(a, solve_plain, solved(solver, b), b), roundings);
        const int64_t read = traffic(solver).bytes_read - before.bytes_read;
        EXPECT_GE(read, 2 * l_bytes);
        EXPECT_LE(read, 2 * (l_bytes + row_bytes));
    }
    const std::vector<T> b = times(a, solve_plain, random.vector<T>(a.order()));
    const int64_t start = traffic(solver).bytes_read;
    ASSERT_LE(backward_error(a, solve_plain, solved(solver, b, phase_factor_solve), b), roundings);
    const int64_t fused = traffic(solver).bytes_read - start;
    ASSERT_EQ(solver.run(phase_factor), 0);
    const int64_t factor_only = traffic(solver).bytes_read - start - fused;
    EXPECT_LE(fused - factor_only, l_bytes + row_bytes);
}

/// The windows for L, U and the rows share the limit with the work blocks and the write buffer.
TEST(OutOfCoreTraffic, SolveWindowsWithinTheLimit) {
    using T = double;
    using I = int32_t;
    Random random;
    for (int type : {real_positive_definite, real_unsymmetric}) {
        const SparseMatrix<T> a = grid_matrix<T>(type, Grid{16, {2}});
        Solver<T, I> probe(a, out_of_core);
        ASSERT_EQ(probe.run(phase_analyse), 0);
        const Record<I>& r = probe.record();
        int64_t bytes = (r.factor_column_pointer[r.graph_order] - 1) * int64_t{sizeof(T)} +
                        (r.supernode_row_pointer[r.supernode_count] - 1) * int64_t{sizeof(I)};
        if (r.unsymmetric_structure) {
            bytes += (r.factor_u_column_pointer[r.graph_order] - 1) * int64_t{sizeof(T)};
        }
        for (int64_t buffer : {int64_t{0}, int64_t{1} << 20}) {
            // The factorization's windows and work block sit beside the store's write buffer.
            const int64_t limit = buffer + bytes / 2;
            const Limit scope(limit);
            Solver<T, I> solver(a, out_of_core);
            SCOPED_TRACE(describe(type, {{-1, int(limit)}}));
            ASSERT_EQ(solver.run(phase_analyse_factor), 0);
            if (buffer) {
                EXPECT_LE(traffic(solver).window_bytes + buffer, limit);
            }
            const std::vector<T> b = times(a, solve_plain, random.vector<T>(a.order() * 2));
            ASSERT_LE(backward_error(a, solve_plain, solved(solver, b), b), roundings);
            EXPECT_LE(traffic(solver).window_bytes, limit);
        }
    }
}

/// A limit far below the factor: a tree of four levels or more in several groups, branches of
/// several parts and several runs a branch. Every panel is written once, the peak stays within
/// the windows and arrays of the matrix's size, and the solution is right. Entry 60 = 1 keeps to
/// the single-panel schedule.
TEST(OutOfCoreTraffic, WindowOverBranches) {
    using T = double;
    using I = int32_t;
    const SparseMatrix<T> a = grid_matrix<T>(real_positive_definite, Grid{32, {2}});
    Random random;
    const std::vector<T> b = times(a, solve_plain, random.vector<T>(a.order()));
    const Limit scope((int64_t{1} << 18) + (int64_t{1} << 20));
    for (int single_panel : {0, 1}) {
        Solver<T, I> solver(a, out_of_core + Settings{{entry_test_switch, single_panel}});
        ASSERT_EQ(solver.run(phase_analyse), 0);
        const testing::PanelStoreTraffic t = factor_within_windows(solver);
        ASSERT_LE(backward_error(a, solve_plain, solved(solver, b), b), roundings);
        if (single_panel) {
            EXPECT_EQ(t.tree_levels, 0);
            EXPECT_EQ(t.branches, 0);
            continue;
        }
        EXPECT_GE(t.tree_levels, 4);
        EXPECT_GE(t.level_groups, 2);
        EXPECT_GE(t.longest_branch, 2);
        EXPECT_GE(t.most_runs, 2);
    }
}

/// D stays in memory beside the LDL^T factor, so that the diagonal step alone reads no panel; the
/// three steps together still solve. Bunch-Kaufman on a weak diagonal, diagonal pivots on a strong
/// one.
TEST(OutOfCoreTraffic, DiagonalStepReadsNoPanel) {
    using T = double;
    using I = int64_t;
    Random random;
    const Limit scope(1);
    for (const int pivoting : {1, 0}) {
        SCOPED_TRACE(pivoting);
        const SparseMatrix<T> a =
            grid_matrix<T>(real_indefinite, Grid{8, {1, 3, 2}, pivoting == 1, 3});
        Solver<T, I> solver(a, out_of_core + Settings{{entry_pivoting, pivoting}});
        ASSERT_EQ(solver.run(phase_analyse_factor), 0);
        const std::vector<T> b = times(a, solve_plain, random.vector<T>(a.order() * 2));
        std::vector<T> x = solved(solver, b, phase_forward);
        const int64_t before = traffic(solver).bytes_read;
        x = solved(solver, x, phase_diagonal);
        EXPECT_EQ(traffic(solver).bytes_read, before);
        x = solved(solver, x, phase_backward);
        EXPECT_LE(backward_error(a, solve_plain, x, b), roundings);
    }
}

/// The panels written last stay in memory as far as the limit allows, and their descendants'
/// updates are read from there.
TEST(OutOfCoreTraffic, RecentPanelsInMemory) {
    using T = double;
    using I = int32_t;
    const SparseMatrix<T> a = grid_matrix<T>(real_positive_definite, Grid{16, {2}});
    Random random;
    const std::vector<T> b = times(a, solve_plain, random.vector<T>(a.order()));
    std::vector<int64_t> reads;
    for (int64_t limit : {int64_t{1}, (int64_t{1} << 20) + 150000, int64_t{64} << 20}) {
        const Limit scope(limit);
        Solver<T, I> solver(a, out_of_core);
        ASSERT_EQ(solver.run(phase_analyse), 0);
        const int64_t before = traffic(solver).bytes_read;
        ASSERT_EQ(solver.run(phase_factor), 0);
        reads.push_back(traffic(solver).bytes_read - before);
        ASSERT_LE(backward_error(a, solve_plain, solved(solver, b), b), roundings);
    }
    EXPECT_LT(reads[1], reads[0]);
    EXPECT_LT(reads[2], reads[1]);
}

/// The n-th read or write fails, for each n in turn, wherever it falls: in the analysis, the
/// factorization or the solve. Each gives -11 and leaves b alone; a solve after a failed
/// factorization gives -3, and once the store works again the handle factors and solves. Beside
/// Cholesky, the scaled LDL^T and LU read the scale streams, and the LU its U panels.
TEST(OutOfCoreFailures, EachFailedTransfer) {
    using T = double;
    using I = int64_t;
    const int descriptors = open_descriptors();
    const int64_t live = testing::live_allocations();
    const std::pair<int, Settings> cases[] = {
        {real_positive_definite, {}},
        {real_indefinite, {{entry_scaling, 1}, {entry_pivoting, 1}}},
        {real_unsymmetric, {{entry_scaling, 1}}},
        {real_unsymmetric, {{entry_test_switch, 2}}},
    };
    for (const auto& [type, settings] : cases) {
        const SparseMatrix<T> a =
            grid_matrix<T>(type, Grid{6, {1, 3}, type != real_positive_definite, 3});
        for (const int64_t limit : {int64_t{1}, tree_limit<T, I>(a, settings)}) {
            const Limit scope(limit);
            for (const bool reading : {false, true}) {
                for (int64_t nth = 1;; ++nth) {
                    SCOPED_TRACE(describe(type, settings) + (reading ? " read " : " write ") +
                                 std::to_string(nth) + " of " + std::to_string(limit));
                    Solver<T, I> solver(a, out_of_core + settings);
                    Random random;
                    const std::vector<T> b = times(a, solve_plain, random.vector<T>(a.order()));
                    solver.b = b;
                    solver.x.assign(b.size(), 0);
                    testing::fail_panel_transfer(reading ? nth : 0, reading ? 0 : nth);
                    const I error = solver.run(phase_analyse_factor_solve);
                    testing::fail_panel_transfer(0, 0);
                    if (error == 0) {
                        ASSERT_GT(nth, 1);
                        break;
                    }
                    ASSERT_EQ(error, ksv_file_error);
                    ASSERT_EQ(solver.b, b);
                    if (!solver.handle[0]) continue;  // The analysis failed.
                    if (!solver.record().factor()->good) {
                        ASSERT_EQ(solver.run(phase_solve), ksv_bad_input);
                    }
                    ASSERT_LE(
                        backward_error(a, solve_plain, solved(solver, b, phase_factor_solve), b),
                        roundings);
                }
            }
        }
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(testing::live_allocations(), live);
}

/// Files that cannot be made or grown, and a file that has lost its end.
TEST(OutOfCoreFailures, FullDiskMissingFolderAndTruncatedFile) {
    using T = double;
    using I = int32_t;
    const SparseMatrix<T> a = grid_matrix<T>(real_positive_definite, Grid{8, {2}});
    Random random;
    const std::vector<T> b = times(a, solve_plain, random.vector<T>(a.order()));
    {
        const char* kept = std::getenv("TMPDIR");
        const std::string old = kept ? kept : "";
        setenv("TMPDIR", "/nonexistent/zul-test", 1);
        Solver<T, I> solver(a, out_of_core);
        EXPECT_EQ(solver.run(phase_analyse), ksv_file_error);
        EXPECT_EQ(solver.handle[0], nullptr);
        kept ? setenv("TMPDIR", old.c_str(), 1) : unsetenv("TMPDIR");
    }
    {
        // The structure fits, the factor does not.
        Solver<T, I> solver(a, out_of_core);
        ASSERT_EQ(solver.run(phase_analyse), 0);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        const I error = solver.run(phase_factor);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, handler);
        EXPECT_EQ(error, ksv_file_error);
        EXPECT_LE(backward_error(a, solve_plain, solved(solver, b, phase_factor_solve), b),
                  roundings);
    }
    {
        Solver<T, I> solver(a, out_of_core);
        ASSERT_EQ(solver.run(phase_analyse_factor), 0);
        const StoredFactor<I>& factor = *solver.record().factor();
        ASSERT_TRUE(factor.files[part_l].truncate(64));
        solver.b = b;
        solver.x.assign(b.size(), 0);
        EXPECT_EQ(solver.run(phase_solve), ksv_file_error);
        EXPECT_EQ(solver.b, b);
    }
}

/// A matrix that is not positive definite, refused allocations, and a stop by the handler.
TEST(OutOfCoreFailures, PivotsAllocationsAndStops) {
    using T = double;
    using I = int64_t;
    SparseMatrix<T> a = grid_matrix<T>(real_positive_definite, Grid{7, {2}});
    {
        SparseMatrix<T> indefinite = a;
        indefinite.set(40, 40, -1e3);
        Solver<T, I> solver(indefinite, out_of_core);
        EXPECT_EQ(solver.run(phase_analyse_factor), ksv_not_positive_definite);
    }
    {
        const auto stop_at_once = [](const int*, const int*, const char*, int) { return 1; };
        const zul_progress_handler old = zul_serv_set_progress(stop_at_once);
        Solver<T, I> solver(a, out_of_core);
        EXPECT_EQ(solver.run(phase_analyse_factor), ksv_numerical_failure);
        zul_serv_set_progress(old);
    }
    // Only the windowed schedule reports the end; a stop there is a failure.
    for (const int64_t limit : {int64_t{0}, int64_t{1}}) {
        const Limit scope(limit);
        const auto stop_at_end = [](const int*, const int* percent, const char* stage, int length) {
            const std::string_view factorization = "Quarven: factorization phase";
            return int(*percent == 100 && std::string_view(stage, length) == factorization);
        };
        const zul_progress_handler old = zul_serv_set_progress(stop_at_end);
        Solver<T, I> solver(a, out_of_core);
        EXPECT_EQ(solver.run(phase_analyse_factor), limit == 0 ? ksv_numerical_failure : 0);
        EXPECT_EQ(traffic(solver).tree_levels > 0, limit == 0);
        zul_serv_set_progress(old);
    }
    {
        const Limit scope(1);
        static int calls;
        calls = 0;
        const auto stop = [](const int*, const int*, const char*, int) { return int(++calls > 3); };
        const zul_progress_handler old = zul_serv_set_progress(stop);
        Solver<T, I> solver(a, out_of_core);
        EXPECT_EQ(solver.run(phase_analyse_factor), ksv_stopped);
        zul_serv_set_progress(old);
    }
    Random random;
    const std::vector<T> b = times(a, solve_plain, random.vector<T>(a.order()));
    test::sweep_allocations([&] {
        Solver<T, I> solver(a, out_of_core);
        solver.b = b;
        solver.x.assign(b.size(), 0);
        const I error = solver.run(phase_analyse_factor_solve);
        EXPECT_EQ(error, test::allocation_was_refused() ? ksv_no_memory : ksv_success);
    });
    // The LDL^T and LU steps and the windowed schedule allocate their own scratch.
    const std::pair<int, Settings> others[] = {
        {real_indefinite, {{entry_scaling, 1}, {entry_pivoting, 1}}},
        {real_unsymmetric, {{entry_scaling, 1}}},
        {real_unsymmetric, {{entry_test_switch, 2}}},
    };
    for (const auto& [type, settings] : others) {
        const SparseMatrix<T> m = grid_matrix<T>(type, Grid{5, {1, 3}, true, 3});
        const std::vector<T> c = times(m, solve_plain, random.vector<T>(m.order()));
        for (const int64_t limit : {int64_t{1}, tree_limit<T, I>(m, settings)}) {
            SCOPED_TRACE(describe(type, settings) + " limit " + std::to_string(limit));
            const Limit scope(limit);
            test::sweep_allocations([&] {
                Solver<T, I> solver(m, out_of_core + settings);
                solver.b = c;
                solver.x.assign(c.size(), 0);
                const I error = solver.run(phase_analyse_factor_solve);
                EXPECT_EQ(error, test::allocation_was_refused() ? ksv_no_memory : ksv_success);
                if (error != 0) {
                    EXPECT_EQ(solver.b, c);
                }
            });
        }
    }
}

/// The store's files are made in the TMPDIR of the analysis and unlinked there at once, and are
/// closed on exec.
TEST(OutOfCoreFailures, FilesLeaveNoName) {
    using T = double;
    using I = int32_t;
    char folder[] = "/tmp/zul-store-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const char* kept = std::getenv("TMPDIR");
    const std::string old = kept ? kept : "";
    setenv("TMPDIR", folder, 1);
    const int first_free = open_descriptors();
    {
        const SparseMatrix<T> a = grid_matrix<T>(real_unsymmetric, Grid{8, {2}});
        Solver<T, I> solver(a, out_of_core);
        ASSERT_EQ(solver.run(phase_analyse), 0);
        // The folder is the analysis's.
        kept ? setenv("TMPDIR", old.c_str(), 1) : unsetenv("TMPDIR");
        ASSERT_EQ(solver.run(phase_factor), 0);
        DIR* listing = opendir(folder);
        ASSERT_NE(listing, nullptr);
        int names = 0;
        while (const dirent* e = readdir(listing)) names += e->d_name[0] != '.';
        closedir(listing);
        EXPECT_EQ(names, 0);
        int store_files = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            char link[64], target[PATH_MAX] = {};
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            if (readlink(link, target, sizeof target - 1) <= 0) continue;
            if (std::string_view(target).starts_with(folder)) {
                ++store_files;
                EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
            }
        }
        EXPECT_EQ(store_files, 3);  // The structure, L and U.
        EXPECT_GT(open_descriptors(), first_free);
    }
    EXPECT_EQ(rmdir(folder), 0);
}

/// The streams that the analysis writes, for a store of direct calls: by supernode from 0 the
/// starts of its rows, of its matrix entries and of its targets, and the data of each.
template <Index I>
struct StructureStreams {
    const int64_t *row_starts, *entry_starts, *target_starts;
    const I* rows;
    const int64_t* positions;
    const I *sources, *target_rows, *target_counts;
};

/// Opens `store` for `supernodes` panels of L with these starts, and writes the structure.
template <Value T, Index I>
void open_direct_store(PanelStore& store, TemporaryFile (&files)[2], int64_t supernodes,
                       const int64_t* value_starts, const StructureStreams<I>& s) {
    ASSERT_EQ(store.open(P_tmpdir, supernodes), ksv_success);
    ASSERT_TRUE(store.describe(stream_rows, sizeof(I), s.row_starts));
    ASSERT_TRUE(store.describe(stream_l_values, sizeof(T), value_starts));
    ASSERT_TRUE(store.describe(stream_positions, sizeof(int64_t), s.entry_starts));
    ASSERT_TRUE(store.describe(stream_value_indices, sizeof(I), s.entry_starts));
    ASSERT_TRUE(store.describe(stream_target_rows, sizeof(I), s.target_starts));
    ASSERT_TRUE(store.describe(stream_target_counts, sizeof(I), s.target_starts));
    store.write_stream(stream_rows, s.rows);
    store.write_stream(stream_positions, s.positions);
    store.write_stream(stream_value_indices, s.sources);
    store.write_stream(stream_target_rows, s.target_rows);
    store.write_stream(stream_target_counts, s.target_counts);
    for (TemporaryFile& file : files) ASSERT_TRUE(file.open(P_tmpdir));
    store.use_value_files(files);
}

/// One supernode of three columns, A = [4 2 0; 2 5 1; 0 1 3] with its lower triangle in the store,
/// factored by a direct call with the diagonal outputs on: the input diagonal, and the factor's
/// diagonal, squared for matrix types 2 and 4: L's (Cholesky), D (LDL^T, both pivotings) or U's
/// (LU). Each call gives its error word.
class DiagonalOutputs : public ::testing::Test {
protected:
    using T = double;
    using I = int64_t;

    void SetUp() override {
        const int64_t rows[] = {0, 3}, values[] = {0, 9}, entries[] = {0, 6}, none[] = {0, 0};
        const I row_list[] = {1, 2, 3}, sources[] = {1, 2, 3, 4, 5, 6};
        const int64_t positions[] = {1, 2, 3, 5, 6, 9};
        open_direct_store<T, I>(
            store, files, 1, values,
            {rows, entries, none, row_list, positions, sources, sources, sources});
        ASSERT_TRUE(store.describe(stream_u_positions, sizeof(int64_t), none));
        ASSERT_TRUE(store.describe(stream_u_value_indices, sizeof(I), none));
        ASSERT_TRUE(store.describe(stream_u_values, sizeof(T), none));
        items.column_pivot_values = pivot_values;
        record.source_panel_offset = 9;
        record.source_index_offset = 3;
        record.panel_state.store = &store;
        record.core_structure = &items;
    }

    I cholesky(I& error) {
        return ksv::blkl_ooc_omp_quarven<T, I>(
            nullptr, nullptr, values, &count, &zero, &n, &total, nullptr, row_pointer, row_buffer,
            column_pointer, panel, &zero, relative, index_work, &work_length, work, update_count,
            fill, column_supernode, first_column, &zero, entry_pointer, entry_positions,
            value_indices, reported, nullptr, nullptr, nullptr, &zero, &error, nullptr,
            input_diagonal, factor_diagonal, &on, &type, nullptr, list_start, nullptr, nullptr,
            target_pointer, target_columns, target_rows, sources_column, sources_rows, &record,
            nullptr, &zero, nullptr, &value_size);
    }

    /// counts: perturbed, positive and negative pivots.
    I ldl(I pivoting, I* counts, I& error) {
        return ksv::blkldl_ooc_omp_quarven<T, I>(
            nullptr, nullptr, values, &count, &zero, &n, &total, nullptr, row_pointer, row_buffer,
            column_pointer, panel, &zero, relative, index_work, &work_length, work, update_count,
            fill, column_supernode, first_column, pivots, entry_pointer, entry_positions,
            value_indices, nullptr, nullptr, nullptr, nullptr, &zero, &error, nullptr,
            input_diagonal, factor_diagonal, &on, &type, &counts[0], &threshold, nullptr, &pivoting,
            &zero, &counts[2], &counts[1], nullptr, list_start, nullptr, nullptr, target_pointer,
            target_columns, target_rows, sources_column, sources_rows, &record, nullptr, &zero,
            nullptr, &value_size);
    }

    /// With complete pivoting or with rows alone; the panel has no U12.
    I lu(bool complete, I* column_pivots, I* counter, I& error) {
        static constexpr int64_t u_column_pointer[4] = {1, 1, 1, 1};
        static constexpr I u_entry_pointer[4] = {1, 1, 1, 1};
        T u_panel[1] = {};
        if (!complete) {
            return ksv::blklu_ooc_omp_quarven<T, I>(
                nullptr, nullptr, values, &count, &zero, &n, &total, nullptr, row_pointer,
                row_buffer, column_pointer, panel, &zero, relative, index_work, &work_length, work,
                update_count, fill, column_supernode, first_column, pivots, entry_pointer,
                entry_positions, value_indices, nullptr, nullptr, nullptr, nullptr, &zero, &error,
                nullptr, nullptr, factor_diagonal, &on, &type, nullptr, u_column_pointer, u_panel,
                u_entry_pointer, nullptr, nullptr, list_start, nullptr, nullptr, target_pointer,
                target_columns, target_rows, sources_column, sources_rows, &record, column_pivots,
                &zero, nullptr, &value_size);
        }
        return ksv::blklu_unsym_ooc_omp_quarven<T, I>(
            nullptr, nullptr, values, &count, &zero, &n, &total, nullptr, row_pointer, row_buffer,
            column_pointer, panel, &zero, relative, index_work, &work_length, work, update_count,
            fill, column_supernode, first_column, pivots, entry_pointer, entry_positions,
            value_indices, nullptr, nullptr, nullptr, nullptr, &zero, &error, nullptr,
            input_diagonal, factor_diagonal, &on, &type, nullptr, u_column_pointer, u_panel,
            u_entry_pointer, nullptr, column_pivots, counter, lu_threshold, nullptr, &zero, nullptr,
            list_start, nullptr, nullptr, target_pointer, target_columns, target_rows,
            sources_column, sources_rows, &record, nullptr, &zero, nullptr, &value_size);
    }

    /// Diagonal pivoting takes the largest diagonal entry first: D = 5, 3.2, 2.75; so does
    /// Bunch-Kaufman, for which 5 is a safe pivot.
    void expect_diagonals(std::array<T, 3> factored = {4, 4, 2.75}, bool squared = false) const {
        const T input[] = {4, 5, 3};
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(input_diagonal[c], input[c]) << c;
            const T expected = squared ? factored[c] * factored[c] : factored[c];
            EXPECT_NEAR(factor_diagonal[c], expected, 1e-13) << c;
        }
    }

    PanelStore store;
    TemporaryFile files[2];
    OocCoreItems items;
    ooc_solver_record record;
    T pivot_values[6] = {};
    const T matrix[6] = {4, 2, 0, 5, 1, 3};
    const T* values = matrix;
    I type = real_positive_definite;
    double threshold = 1e-13;              ///< LDL^T perturbs pivots below it.
    const double* lu_threshold = nullptr;  ///< Complete pivoting's own, when given.
    const I count = 1, n = 3, zero = 0, on = 1, work_length = 64, value_size = sizeof(T);
    const int64_t total = 9, row_pointer[2] = {1, 4}, column_pointer[4] = {1, 4, 7, 10};
    const int64_t list_start[2] = {1, 1}, target_pointer[2] = {1, 1};
    const I column_supernode[3] = {1, 1, 1}, first_column[2] = {1, 4};
    const I entry_pointer[4] = {1, 4, 6, 7}, reported[3] = {1, 2, 3};
    I update_count[1] = {0};
    I row_buffer[6] = {}, value_indices[6] = {}, target_columns[1] = {}, target_rows[1] = {};
    I sources_column[1] = {}, sources_rows[1] = {}, pivots[3] = {};
    int64_t relative[3] = {}, index_work[3] = {}, fill[1] = {}, entry_positions[6] = {};
    T panel[18] = {}, work[64] = {}, input_diagonal[3] = {}, factor_diagonal[3] = {};
};

TEST_F(DiagonalOutputs, CholeskyGivesSquares) {
    I error = -99;
    const I returned = cholesky(error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(returned, error);
    expect_diagonals();
    EXPECT_EQ(store.counters.panel_writes, 1);
}

TEST_F(DiagonalOutputs, LdlGivesD) {
    for (const auto& [pivoting, kind] : {std::pair<I, I>{0, real_indefinite},
                                         {1, real_indefinite},
                                         {0, real_positive_definite},
                                         {1, real_positive_definite}}) {
        SCOPED_TRACE(std::string(pivoting == 0 ? "Bunch-Kaufman" : "diagonal") + " type " +
                     std::to_string(kind));
        I error = -99, counts[3] = {-1, -1, -1};
        type = kind;
        std::fill_n(input_diagonal, 3, T(0));
        std::fill_n(factor_diagonal, 3, T(0));
        const I returned = ldl(pivoting, counts, error);
        ASSERT_EQ(error, 0);
        EXPECT_EQ(returned, error);
        expect_diagonals({5, 3.2, 2.75}, kind == real_positive_definite);
        EXPECT_EQ(counts[1], 3);  // Positive pivots.
        EXPECT_EQ(counts[2], 0);
    }
}

/// The same store read as the lower triangular [4 0 0; 2 5 0; 0 1 3] by both LUs. With complete
/// pivoting 5 is taken first, from row and column 2; then 4, and 3 is left: U11's diagonal is
/// 5, 4, 3, and the input diagonal comes from the block as assembled. With rows alone the pivots
/// stay in place, U11's diagonal is 4, 5, 3 and there is no input diagonal. Both keep the block
/// as assembled at the end of the update work, and write no U12 for a panel without rows below.
TEST_F(DiagonalOutputs, LuGivesU) {
    const T assembled[9] = {4, 2, 0, 0, 5, 1, 0, 0, 3};
    for (const bool complete : {true, false}) {
        for (const I kind : {I(real_unsymmetric), I(real_positive_definite)}) {
            SCOPED_TRACE(std::string(complete ? "complete" : "rows only") + " type " +
                         std::to_string(kind));
            I error = -99, counter = -1, column_pivots[3] = {};
            type = kind;
            std::fill_n(input_diagonal, 3, T(-7));
            std::fill_n(work, 64, T(0));
            store.counters = {};
            const I returned = lu(complete, column_pivots, &counter, error);
            ASSERT_EQ(error, 0);
            EXPECT_EQ(returned, error);
            const bool squared = kind == real_positive_definite;
            if (complete) {
                expect_diagonals({5, 4, 3}, squared);
                EXPECT_EQ(pivots[0], 2);
                EXPECT_EQ(column_pivots[0], 2);
                EXPECT_EQ(counter, 0);
            } else {
                for (int c = 0; c < 3; ++c) {
                    const T u = std::array<T, 3>{4, 5, 3}[c];
                    EXPECT_EQ(factor_diagonal[c], squared ? u * u : u) << c;
                    EXPECT_EQ(input_diagonal[c], -7) << c;
                    EXPECT_EQ(pivots[c], c + 1) << c;
                }
            }
            for (int i = 0; i < 9; ++i) EXPECT_EQ(work[64 - 9 + i], assembled[i]) << i;
            EXPECT_EQ(store.counters.panel_writes, 1);  // L alone.
        }
    }
}

/// With complete pivoting a block of zeros under a threshold has each of its three pivots
/// replaced: the caller's counter and the core's statistics both receive the count. The
/// threshold is the core's, or the caller's own when it hands one over; without either the
/// zero pivot is a failure.
TEST_F(DiagonalOutputs, CompletePivotingCountsIntoTheCallersCell) {
    static constexpr T zeros[6] = {};
    values = zeros;
    static constexpr double own = 1e-8;
    for (const auto& [core, given, expected] : {std::tuple{1e-8, false, ksv_success},
                                                {0.0, true, ksv_success},
                                                {0.0, false, ksv_numerical_failure}}) {
        SCOPED_TRACE(std::to_string(core) + (given ? " with the caller's" : ""));
        int64_t statistics = 0;
        items.pivot_threshold = core;
        items.perturbed = &statistics;
        lu_threshold = given ? &own : nullptr;
        store.counters = {};
        I error = -99, counter = -1, column_pivots[3] = {};
        ASSERT_EQ(lu(true, column_pivots, &counter, error), expected);
        const I replaced = expected == ksv_success ? 3 : 1;
        EXPECT_EQ(counter, replaced);
        EXPECT_EQ(statistics, replaced);
        EXPECT_EQ(store.counters.panel_writes, expected == ksv_success);
    }
}

/// A block that cannot be factored, with no perturbation of small pivots, gives -1 (Cholesky: the
/// column's reported number), a queue
/// that misses an entry gives -1 at once, and a mode that is none of the schedules does nothing
/// but clear the words; none of them writes a panel or asks the handler.
TEST_F(DiagonalOutputs, WhatTheWordCarries) {
    static int calls;
    calls = 0;
    const auto count_calls = [](const int*, const int*, const char*, int) { return ++calls, 0; };
    const zul_progress_handler old = zul_serv_set_progress(count_calls);
    const T zeros[6] = {};
    threshold = 0;
    struct Case {
        const char* what;
        const T* values;
        I expected_updates, mode, expected;
    };
    for (const Case& c : {Case{"zero block", zeros, 0, ooc_single_panel, ksv_numerical_failure},
                          Case{"missing entry", matrix, 1, ooc_single_panel, ksv_numerical_failure},
                          Case{"no schedule", matrix, 0, 1, ksv_success}}) {
        values = c.values;
        update_count[0] = c.expected_updates;
        record.panel_state.ooc_mode = c.mode;
        for (int routine = 0; routine < 5; ++routine) {
            SCOPED_TRACE(std::string(c.what) + " routine " + std::to_string(routine));
            store.counters = {};
            I error = -99, counts[3] = {-1, -1, -1}, counter = -1, column_pivots[3] = {};
            const I returned = routine == 0   ? cholesky(error)
                               : routine <= 2 ? ldl(routine - 1, counts, error)
                                              : lu(routine == 4, column_pivots, &counter, error);
            // Cholesky reports the failing column's number.
            const bool column = routine == 0 && c.values == zeros;
            EXPECT_EQ(error, column ? reported[0] : c.expected);
            EXPECT_EQ(returned, error);
            EXPECT_EQ(store.counters.panel_writes, 0);
            if (routine == 1 || routine == 2) {
                EXPECT_EQ(counts[0] | counts[1] | counts[2], 0);
            }
            if (routine == 4) {
                // The caller's cell holds what the block factorization counted: the zero pivot
                // it could not replace.
                EXPECT_EQ(counter, c.values == zeros ? 1 : 0);
            }
        }
    }
    // The schedule asks the handler at 0 % only before it fails.
    EXPECT_EQ(calls, 10);
    zul_serv_set_progress(old);
}

/// Two supernodes, columns 1-2 over rows 1-3 and column 3, of A = [4 2 1; 2 5 1; 1 1 3], by the
/// LDL^T with Bunch-Kaufman blocks, which takes 5 first: D = 5, 3.2, 2.6875 (1 x 1 pivots),
/// L21 = [0.2 0.1875], and the value after each column's diagonal in item 58 is the panel's next
/// entry: L(2, 1) = 0.4, then L21's first entry 0.1875 for the last column of the first panel,
/// and 0 for the second panel, which has no rows below.
TEST(OutOfCoreDirect, LdlKeepsDWithTheEntriesBelow) {
    using T = double;
    using I = int64_t;
    PanelStore store;
    TemporaryFile files[2];
    const int64_t row_starts[] = {0, 3, 4}, value_starts[] = {0, 6, 7}, entry_starts[] = {0, 5, 6};
    const int64_t target_starts[] = {0, 1, 1}, positions[] = {1, 2, 3, 5, 6, 7};
    const I row_list[] = {1, 2, 3, 3}, sources[] = {1, 2, 3, 4, 5, 6}, target_row[] = {3};
    const I target_count[] = {1};
    open_direct_store<T, I>(store, files, 2, value_starts,
                            {row_starts, entry_starts, target_starts, row_list, positions, sources,
                             target_row, target_count});
    T pivot_values[6] = {-1, -1, -1, -1, -1, -1};
    OocCoreItems items;
    items.column_pivot_values = pivot_values;
    ooc_solver_record record;
    record.source_panel_offset = 6;
    record.source_index_offset = 3;
    record.panel_state.store = &store;
    record.core_structure = &items;

    const T matrix[] = {4, 2, 1, 5, 1, 3};
    const I count = 2, n = 3, zero = 0, work_length = 64, value_size = sizeof(T);
    const I type = real_indefinite;
    const int64_t total = 7, row_pointer[] = {1, 4, 5}, column_pointer[] = {1, 4, 7, 8};
    const int64_t list_start[] = {1, 1}, target_pointer[] = {1, 2, 2};
    const I update_count[] = {0, 1}, column_supernode[] = {1, 1, 2}, first_column[] = {1, 3, 4};
    const I entry_pointer[] = {1, 4, 6, 7};
    const double threshold = 1e-13;
    I row_buffer[8] = {}, value_indices[6] = {}, target_columns[1] = {}, target_rows[1] = {};
    I sources_column[1] = {}, sources_rows[1] = {}, pivots[3] = {}, counts[3] = {};
    int64_t relative[3] = {}, index_work[3] = {}, fill[2] = {}, entry_positions[6] = {};
    T panel[16] = {}, work[64] = {};
    I error = -99;
    const I returned = ksv::blkldl_ooc_omp_quarven<T, I>(
        nullptr, nullptr, matrix, &count, &zero, &n, &total, nullptr, row_pointer, row_buffer,
        column_pointer, panel, &zero, relative, index_work, &work_length, work, update_count, fill,
        column_supernode, first_column, pivots, entry_pointer, entry_positions, value_indices,
        nullptr, nullptr, nullptr, nullptr, &zero, &error, nullptr, nullptr, nullptr, &zero, &type,
        &counts[0], &threshold, nullptr, &zero, &zero, &counts[2], &counts[1], nullptr, list_start,
        nullptr, nullptr, target_pointer, target_columns, target_rows, sources_column, sources_rows,
        &record, nullptr, &zero, nullptr, &value_size);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(returned, 0);
    const T expected[] = {5, 0.4, 3.2, 0.1875, 2.6875, 0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(pivot_values[i], expected[i], 1e-15) << i;
    EXPECT_EQ(counts[1], 3);  // Positive pivots.
    EXPECT_EQ(store.counters.panel_writes, 2);
}

/// The complex LDL^T routines by direct calls on A = [4 conj(z); z 5], z = 2 + i, one supernode:
/// the Hermitian routine factors L D L^H, whose pivots multiply to det A = 15, and the symmetric
/// one L D L^T, whose pivots give 20 - z^2 = 17 - 4i, both with Bunch-Kaufman and with diagonal
/// pivots. The routine decides; the matrix-type word only chooses whether diagonals are squared.
TEST(OutOfCoreDirect, ComplexLdlFollowsTheRoutine) {
    using T = std::complex<double>;
    using I = int64_t;
    PanelStore store;
    TemporaryFile files[2];
    const int64_t row_starts[] = {0, 2}, value_starts[] = {0, 4}, entry_starts[] = {0, 3};
    const int64_t none[] = {0, 0}, positions[] = {1, 2, 4};
    const I row_list[] = {1, 2}, sources[] = {1, 2, 3};
    open_direct_store<T, I>(
        store, files, 1, value_starts,
        {row_starts, entry_starts, none, row_list, positions, sources, sources, sources});
    const T z(2, 1), matrix[] = {4, z, 5};
    const I count = 1, n = 2, zero = 0, work_length = 64, value_size = sizeof(T);
    const int64_t total = 4, row_pointer[] = {1, 3}, column_pointer[] = {1, 3, 5};
    const int64_t list_start[] = {1}, target_pointer[] = {1, 1};
    const I update_count[] = {0}, column_supernode[] = {1, 1}, first_column[] = {1, 3};
    const I entry_pointer[] = {1, 3, 4};
    const double threshold = 1e-13;
    struct Case {
        bool hermitian;
        I type, pivoting;
    };
    for (const Case& c :
         {Case{true, hermitian_indefinite, 0}, Case{true, 1, 0},
          Case{true, hermitian_indefinite, 1}, Case{true, 1, 1}, Case{false, complex_symmetric, 0},
          Case{false, 4, 0}, Case{false, complex_symmetric, 1}, Case{false, 4, 1}}) {
        SCOPED_TRACE(std::string(c.hermitian ? "Hermitian" : "symmetric") + " type " +
                     std::to_string(c.type) + " pivoting " + std::to_string(c.pivoting));
        T pivot_values[4] = {}, panel[8] = {}, work[64] = {};
        OocCoreItems items;
        items.column_pivot_values = pivot_values;
        ooc_solver_record record;
        record.source_panel_offset = 4;
        record.source_index_offset = 2;
        record.panel_state.store = &store;
        record.core_structure = &items;
        I row_buffer[4] = {}, value_indices[3] = {}, target_columns[1] = {}, target_rows[1] = {};
        I sources_column[1] = {}, sources_rows[1] = {}, pivots[2] = {}, counts[3] = {};
        int64_t relative[2] = {}, index_work[2] = {}, fill[1] = {}, entry_positions[3] = {};
        I error = -99;
        const auto routine =
            c.hermitian ? ksv::ch_blkldl_ooc_omp_quarven<T, I> : ksv::c_blkl_ooc_omp_quarven<T, I>;
        const I returned =
            routine(nullptr, nullptr, matrix, &count, &zero, &n, &total, nullptr, row_pointer,
                    row_buffer, column_pointer, panel, &zero, relative, index_work, &work_length,
                    work, update_count, fill, column_supernode, first_column, pivots, entry_pointer,
                    entry_positions, value_indices, nullptr, nullptr, nullptr, nullptr, &zero,
                    &error, nullptr, nullptr, nullptr, &zero, &c.type, &counts[0], &threshold,
                    nullptr, &c.pivoting, &zero, &counts[2], &counts[1], nullptr, list_start,
                    nullptr, nullptr, target_pointer, target_columns, target_rows, sources_column,
                    sources_rows, &record, nullptr, &zero, nullptr, &value_size);
        ASSERT_EQ(error, 0);
        EXPECT_EQ(returned, 0);
        // One value per column with diagonal pivots, two (D's, then the one below) otherwise.
        const T product =
            c.pivoting != 0 ? pivot_values[0] * pivot_values[1] : pivot_values[0] * pivot_values[2];
        const T expected = c.hermitian ? T(15) : T(17, -4);
        EXPECT_NEAR(std::abs(product - expected), 0, 1e-12) << product;
        EXPECT_EQ(store.counters.panel_writes, 1);
        store.counters = {};
    }
}

/// The windowed schedule by a direct call, on A = [4 0 1; 0 5 1; 1 1 3] with one column a
/// supernode: the leaves 1 and 2 of a tree of two levels, and its root 3, in two groups. The root's
/// branch streams the leaves' panels past in runs. A window of four entries takes them one a run;
/// one of two, which holds the root's panel and no leaf beside it, places an empty run: -44, with
/// -11 in the record.
TEST(OutOfCoreDirect, WindowedRunsAndAnEmptyOne) {
    using T = double;
    using I = int64_t;
    for (const int64_t capacity : {4, 2}) {
        SCOPED_TRACE(capacity);
        PanelStore store;
        TemporaryFile files[2];
        const int64_t starts[] = {0, 2, 4, 5}, target_starts[] = {0, 1, 2, 2};
        const int64_t heights[] = {2, 2, 1}, positions[] = {1, 2, 3, 4, 5};
        const I row_list[] = {1, 3, 2, 3, 3}, sources[] = {1, 2, 3, 4, 5}, target_row[] = {3, 3};
        const I target_count[] = {1, 1};
        open_direct_store<T, I>(store, files, 3, starts,
                                {starts, starts, target_starts, row_list, positions, sources,
                                 target_row, target_count});
        ASSERT_TRUE(store.describe_heights(heights));
        store.windows[stream_rows].capacity = capacity;
        store.windows[stream_l_values].capacity = capacity;

        // Items 50 to 54: the groups' levels; by leaf column the part at each level, and whether
        // that branch finishes it; by part its first leaf and its height.
        const I bounds[] = {1, 2, 3}, parts[] = {1, 3, 2, 3}, marks[] = {1, 0, 1, 1};
        const I first_leaf[] = {0, 0, 1}, height[] = {1, 1, 2}, ranges[] = {1, 1, 2, 2, 3, 3};
        T pivot_values[3] = {};
        OocCoreItems items;
        items.column_pivot_values = pivot_values;
        items.tree_tables[0] = bounds;
        items.tree_tables[1] = parts;
        items.tree_tables[2] = marks;
        items.tree_tables[3] = first_leaf;
        items.tree_tables[4] = height;
        ooc_solver_record record;
        record.tree_levels = 2;
        record.panel_state.ooc_mode = ooc_windowed;
        record.panel_state.level_group_count = 2;
        record.panel_state.store = &store;
        record.core_structure = &items;

        const T matrix[] = {4, 1, 5, 1, 3};
        const I count = 3, n = 3, zero = 0, work_length = 64, value_size = sizeof(T);
        const I type = real_positive_definite, reported[] = {1, 2, 3};
        const int64_t total = 5, row_pointer[] = {1, 3, 5, 6}, column_pointer[] = {1, 3, 5, 6};
        const int64_t list_start[] = {1, 1, 1}, target_pointer[] = {1, 2, 3, 3};
        const I update_count[] = {0, 0, 2}, column_supernode[] = {1, 2, 3};
        const I first_column[] = {1, 2, 3, 4}, entry_pointer[] = {1, 3, 5, 6};
        I row_window[4] = {}, value_indices[5] = {}, target_columns[1] = {}, target_rows[1] = {};
        I sources_column[2] = {}, sources_rows[2] = {};
        int64_t relative[3] = {}, index_work[3] = {}, fill[3] = {}, entry_positions[5] = {};
        T value_window[4] = {}, work[64] = {};
        I error = -99;
        const I returned = ksv::blkl_ooc_omp_quarven<T, I>(
            nullptr, nullptr, matrix, &count, &zero, &n, &total, nullptr, row_pointer, row_window,
            column_pointer, value_window, &zero, relative, index_work, &work_length, work,
            update_count, fill, column_supernode, first_column, &zero, entry_pointer,
            entry_positions, value_indices, reported, nullptr, ranges, nullptr, &zero, &error,
            nullptr, nullptr, nullptr, &zero, &type, nullptr, list_start, nullptr, nullptr,
            target_pointer, target_columns, target_rows, sources_column, sources_rows, &record,
            nullptr, &zero, nullptr, &value_size);
        EXPECT_EQ(returned, error);
        if (capacity == 2) {
            EXPECT_EQ(error, ksv_window_empty_run);
            EXPECT_EQ(record.error_word, ksv_file_error);
            EXPECT_EQ(store.counters.panel_writes, 2);  // The leaves.
            continue;
        }
        ASSERT_EQ(error, 0);
        EXPECT_EQ(record.error_word, 0);
        EXPECT_EQ(store.counters.panel_writes, 3);
        EXPECT_EQ(store.counters.runs, 2);
        // Item 58: L's diagonal squared, 3 - 1/4 - 1/5 in the root.
        const T squares[] = {4, 5, 2.55};
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(pivot_values[c], squares[c], 1e-14) << c;
    }
}

/// A mode that is none of the schedules touches nothing, b included, also where the Hermitian
/// Cholesky with its forward step would solve with A^T on conj(b).
TEST(OutOfCoreDirect, NoScheduleLeavesTheRightHandSide) {
    using T = complex_double;
    using I = int64_t;
    ooc_solver_record record;
    record.phase = phase_analyse_factor_solve;
    record.fused_forward_off = 0;
    record.panel_state.ooc_mode = 1;
    record.panel_state.rhs_scratch_rows = 1;
    const I one = 1, zero = 0, value_size = sizeof(T), type = hermitian_positive_definite;
    const int64_t total = 1;
    T rhs[1] = {T(1, 2)};
    I error = -99;
    const I returned = ksv::ch_blkl_ooc_omp_quarven<T, I>(
        nullptr, nullptr, nullptr, &one, &zero, &one, &total, nullptr, nullptr, nullptr, nullptr,
        nullptr, &one, nullptr, nullptr, &zero, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &zero, &error,
        nullptr, nullptr, nullptr, &zero, &type, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, &record, nullptr, &one, rhs, &value_size);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(rhs[0], T(1, 2));
}

/// Updates large enough to be formed and scattered on all cores, for the three kinds of update
/// kernel (the schedules share them).
TEST(OutOfCoreEntry, LargeUpdatesOnAllCores) {
    using T = double;
    using I = int64_t;
    const test::Cores cores(8);
    for (int type : {real_positive_definite, real_indefinite, real_unsymmetric}) {
        const SparseMatrix<T> a = grid_matrix<T>(type, Grid{44, {8}});
        SCOPED_TRACE(describe(a.type, {}));
        Solver<T, I> solver(a, out_of_core);
        Random random(static_cast<uint64_t>(type));
        const std::vector<T> b = times(a, solve_plain, random.vector<T>(a.order() * 2));
        EXPECT_LE(backward_error(a, solve_plain, solved(solver, b, phase_analyse_factor_solve), b),
                  roundings);
    }
}

/// Two handles on two threads, with one and eight threads each; then phase -1 leaves nothing.
TEST(OutOfCoreFailures, TwoHandlesAtOnce) {
    using T = double;
    using I = int32_t;
    const int descriptors = open_descriptors();
    const int64_t live = testing::live_allocations();
    const SparseMatrix<T> a = grid_matrix<T>(real_positive_definite, Grid{12, {2}});
    for (int threads : {1, 8}) {
        const test::Cores cores(threads);
        const auto solve_one = [&](uint64_t seed) {
            Solver<T, I> solver(a, out_of_core);
            Random random(seed);
            const std::vector<T> b = times(a, solve_plain, random.vector<T>(a.order() * 3));
            EXPECT_LE(
                backward_error(a, solve_plain, solved(solver, b, phase_analyse_factor_solve), b),
                roundings);
        };
        std::thread other(solve_one, 7);
        solve_one(8);
        other.join();
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(testing::live_allocations(), live);
}

}  // namespace
}  // namespace zul::solver
