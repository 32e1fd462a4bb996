// The distributed entry's row road (entry 63 = 0): factorizations and solves across processes on
// the layout of the distributed analysis, checked by residuals formed with plain loops.
#include <cmath>
#include <filesystem>
#include <regex>
#include <vector>

#include "platform/cluster/handle.h"
#include "platform/testing.h"
#include "platform/testing/cluster.h"
#include "platform/testing/solver.h"
#include "tests/cluster/solves.h"
#include "tests/solver/problems.h"
#include "zul/cluster.h"
#include "zul/service.h"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* pivots,
                       double* b, const int* ldb, int* info);
extern "C" void zgesv_(const int* n, const int* nrhs, std::complex<double>* a, const int* lda,
                       int* pivots, std::complex<double>* b, const int* ldb, int* info);

namespace zul::test {
namespace {

using solver::CompressedRows;
using solver::Grid;
using solver::SparseMatrix;

/// The calls on the row road.
template <Value T, Index I>
struct Caller : calls::OnRoad<T, I, 0> {
    using calls::OnRoad<T, I, 0>::OnRoad;

    const cluster::RowRoad<I>& road() const { return *this->record().rows; }
};
using calls::residual;
using calls::tolerance;
using calls::with_negative_diagonal;

template <Value T>
SparseMatrix<T> times(const SparseMatrix<T>& a, real_t<T> factor) {
    SparseMatrix<T> scaled = a;
    for (auto& row : scaled.rows) {
        for (auto& entry : row) entry.second *= factor;
    }
    return scaled;
}

TEST(Rows, RealTypes) {
    calls::check_types<double>(0, {{2, {30, {1}}},
                                   {2, {9, {1, 2}}, 0, 0, 1, 0, 0},
                                   {-2, {20, {2}, true}},
                                   {-2, {16, {1}}, 0, 1},
                                   {-2, {12, {3}, true}, 2, 1},
                                   {11, {24, {1, 3}}},
                                   {11, {20, {2}}, 2},
                                   {11, {12, {2}, true}, 1, 0, 1, 0, 0},
                                   {2, {1, {1}}},
                                   {11, {1, {2}}}});
    calls::check_types<float>(0, {{2, {12, {1}}}, {-2, {10, {2}, true}, 0, 1}, {11, {10, {2}}, 2}});
}

TEST(Rows, ComplexTypes) {
    calls::check_types<complex_double>(0, {{4, {16, {1}}},
                                           {-4, {10, {2}, true}, 0, 1},
                                           {-4, {12, {1}}, 1},
                                           {6, {14, {2}, true}},
                                           {6, {12, {1}}, 2},
                                           {6, {12, {2}, true}, 1, 1},
                                           {-4, {10, {2}, true}, 2, 1},
                                           {13, {16, {1, 2}}},
                                           {13, {12, {2}}, 1, 0, 1, 0, 0}});
    calls::check_types<complex_float>(
        0, {{13, {10, {2}}}, {4, {8, {1}}}, {-4, {8, {2}, true}, 0, 1}, {6, {8, {2}, true}, 1, 1}});
}

/// Entry 36 below 0: the analysis finds variable blocks, and the factor holds them whole.
TEST(Rows, VariableBlocks) {
    calls::check_types<double>(0, {{2, {12, {2}}, 0, 0, -80},
                                   {-2, {10, {3}, true}, 0, 1, -80},
                                   {-2, {8, {1, 2}}, 0, 0, -60},
                                   {11, {10, {2}}, 2, 0, -80},
                                   {11, {8, {3}}, 1, 0, -80, 0, 0}});
    calls::check_types<float>(0, {{2, {8, {2}}, 0, 0, -80}, {11, {8, {3}}, 1, 0, -80}});
    calls::check_types<complex_double>(0, {{4, {8, {2}}, 0, 0, -80},
                                           {-4, {8, {2}, true}, 0, 1, -80},
                                           {6, {8, {3}, true}, 1, 0, -80},
                                           {13, {8, {2}}, 2, 0, -80}});
    calls::check_types<complex_float>(0, {{13, {8, {3}}, 0, 0, -80}, {4, {8, {2}}, 0, 0, -80}});
    // The blocks are there: fewer than the rows.
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {8, {3}});
    const CompressedRows<double, int32_t> rows(a);
    for_each_group([&](const Group& g) {
        Caller<double, int32_t> call(g, rows, 11);
        call.parameters[36] = -80;
        ASSERT_EQ(call.call(12), 0);
        const auto& layout = *call.record().layout;
        EXPECT_EQ(layout.variable_block_switch, 1);
        EXPECT_LE(layout.variable_block_start.size(), a.order() / 3 + 1);
        // Out of core the row road keeps them too.
        call.parameters[59] = 1;
        EXPECT_EQ(call.call(22), 0);
        EXPECT_EQ(layout.variable_block_switch, 1);
        EXPECT_EQ(call.release(), 0);
    });
}

/// Entry 39 from 1 to 3: the rows as each process passes them, kept when they follow the ranks
/// and assembled on rank 0 when they do not.
TEST(Rows, DistributedInputInEachFormat) {
    for (const calls::DistributedCase& c :
         std::vector<calls::DistributedCase>{{2, {12, {2}}},
                                             {11, {10, {2}}},
                                             {-2, {8, {1, 2}}},
                                             {11, {8, {2}}, 1, true},
                                             {-2, {8, {2}, true}, -80},
                                             {2, {8, {3}}, -80, true},
                                             // More processes than rows: empty ranges.
                                             {2, {1, {1}}},
                                             {11, {1, {2}}, 1, true},
                                             // Out of core the entries come from the same rows.
                                             {11, {8, {2}}, 1, false, 1},
                                             {-2, {8, {2}, true}, 1, true, 1},
                                             {2, {8, {3}}, -80, true, 1}}) {
        calls::check_distributed<double, int64_t>(0, c);
        calls::check_distributed<double, int32_t>(0, c);
    }
    for (const calls::DistributedCase& c : std::vector<calls::DistributedCase>{
             {4, {8, {2}}}, {-4, {8, {2}}, 1, true}, {6, {8, {2}}}, {13, {8, {2}}, 1, true}}) {
        calls::check_distributed<complex_double, int64_t>(0, c);
        calls::check_distributed<complex_float, int32_t>(0, c);
    }
    calls::check_distributed<float, int64_t>(0, {2, {8, {2}}});
    calls::check_distributed<float, int32_t>(0, {11, {8, {2}}, 1, true});
}

TEST(Rows, EachProcessHoldsItsShareOfTheFactor) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {30, {1}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        Caller<double, int64_t> call(g, rows, 11);
        ASSERT_EQ(call.call(12), 0);
        const auto& road = call.road();
        const int64_t mine = road.l_shares[g.rank] + road.u_shares[g.rank];
        int64_t total = 0;
        for (int p = 0; p < g.size; ++p) total += road.l_shares[p] + road.u_shares[p];
        EXPECT_EQ(group_sum(g, mine), total);
        EXPECT_GT(mine, 0);
        if (g.size > 1) {
            EXPECT_LT(mine, total);
        }
        // Each process factors a subtree of its own, below the separators that it shares.
        EXPECT_FALSE(road.part(g.rank, 0).empty());
        int levels = 1;
        while ((1 << (levels - 1)) < g.size) ++levels;
        EXPECT_EQ(road.level_count, levels);
        EXPECT_EQ(call.release(), 0);
    });
}

/// The seven-point Laplacian of a cube, a type 2 matrix.
SparseMatrix<double> cube(int64_t side) {
    SparseMatrix<double> a(2, side * side * side);
    for (int64_t i = 0; i < a.order(); ++i) {
        a.set(i, i, 6);
        for (const int64_t step : {int64_t{1}, side, side * side}) {
            if ((i / step) % side != side - 1) a.set(i, i + step, -1);
        }
    }
    return a;
}

// The nested dissection of this cube leaves a stray piece of a few nodes beside a large subtree
// below a pair's chain: the piece is no process's share of the work, and the chain's panels
// that the pair then holds still solve.
TEST(Rows, EveryProcessFactorsAFairShareOfACube) {
    const SparseMatrix<double> a = cube(30);
    const CompressedRows<double, int64_t> rows(a);
    for_each_group(
        [&](const Group& g) {
            Caller<double, int64_t> call(g, rows, 2);
            ASSERT_EQ(call.call(12), 0);
            const auto& road = call.road();
            int64_t total = 0, least = road.l_shares[0];
            for (int p = 0; p < g.size; ++p) {
                total += road.l_shares[p];
                least = std::min(least, road.l_shares[p]);
            }
            // More than half of an even share each.
            EXPECT_GT(least * g.size * 2, total);
            std::vector<double> b = Random(5).vector<double>(a.order()), x(a.order());
            ASSERT_EQ(call.call(33, &b, &x), 0);
            if (g.root()) {
                EXPECT_LT(residual(a, 0, x, b, 1), tolerance<double>());
            }
            EXPECT_EQ(call.release(), 0);
        },
        {4});
}

TEST(Rows, InertiaIsTheDenseEigenvalueCount) {
    calls::inertia_is_the_dense_count(0);
    calls::inertia_is_the_dense_count(0, -80);
    calls::inertia_is_the_dense_count<complex_double>(0);
    calls::inertia_is_the_dense_count<complex_double>(0, -80);
}

TEST(Rows, IndefiniteSystemsAreSolved) {
    calls::indefinite_systems_are_solved(0);
    calls::indefinite_systems_are_solved<complex_double>(0);
}

TEST(Rows, IndefiniteSystemsGiveThePanelSolversAnswers) {
    calls::indefinite_solvers_agree<double, int32_t>();
    calls::indefinite_solvers_agree<complex_double, int64_t>();
    calls::indefinite_solvers_agree<double, int64_t>();
    calls::indefinite_solvers_agree<complex_double, int32_t>();
}

TEST(Rows, KeepsTheFactorOfEachMatrixNumber) { calls::keeps_each_factor(0); }

TEST(Rows, ScalarsThatProcessesPassDifferentlyGiveMinusThreeOnAll) {
    calls::differing_scalars_agree(0);
}

TEST(Rows, ErrorsReachEveryProcess) {
    calls::errors_agree(0, {{60, 1}});
    // Out of core the kernels' failures are kept through the chunks and agreed alike.
    calls::failing_pivots_agree(0, {{59, 1}});
}

TEST(Rows, RefinementKeepsTheBestSolutionWhenItDiverges) {
    calls::refinement_keeps_the_best_in_both_widths<float>(0);
    calls::refinement_keeps_the_best_in_both_widths<double>(0);
    calls::refinement_keeps_the_best_in_both_widths<complex_float>(0);
    calls::refinement_keeps_the_best_in_both_widths<complex_double>(0);
}

TEST(Rows, ASolutionBeyondTheRangeOfTheValuesFailsOnEveryProcess) {
    for (int out_of_core : {0, 1}) {
        calls::overflowing_solve_fails_in_both_widths<float>(0, out_of_core);
        calls::overflowing_solve_fails_in_both_widths<double>(0, out_of_core);
        calls::overflowing_solve_fails_in_both_widths<complex_float>(0, out_of_core);
        calls::overflowing_solve_fails_in_both_widths<complex_double>(0, out_of_core);
    }
}

TEST(Rows, RefinementTakesItsStepsAndLowersTheResidual) {
    calls::refinement_lowers_the_residual(0);
    // Out of core each step's solve reads the factor from the store again.
    calls::refinement_lowers_the_residual(0, {{59, 1}});
    calls::refinement_lowers_the_residual(0, {{59, 2}, {36, -80}});
}

/// Solves the m x m system a x = b of k columns in place by Netlib's dense LU.
template <Value T>
void dense_solve(std::vector<T>& a, std::vector<T>& b, int m, int k) {
    std::vector<int> pivots(m);
    int info = 0;
    if constexpr (std::is_same_v<T, double>) {
        dgesv_(&m, &k, a.data(), &m, pivots.data(), b.data(), &m, &info);
    } else {
        zgesv_(&m, &k, a.data(), &m, pivots.data(), b.data(), &m, &info);
    }
    EXPECT_EQ(info, 0);
}

/// The Schur complement of the rows `schur` (ascending) by Netlib's dense LU, row by row, and
/// b2 - A21 A11^-1 b1 for the vector b.
template <Value T>
std::vector<T> dense_schur(const SparseMatrix<T>& a, const std::vector<int64_t>& schur,
                           const std::vector<T>& b, std::vector<T>& reduced) {
    const Matrix<T> dense = a.dense();
    std::vector<int64_t> others;
    for (int64_t i = 0; i < a.order(); ++i) {
        if (!std::ranges::binary_search(schur, i)) others.push_back(i);
    }
    const int m = int(others.size()), k = int(schur.size());
    // A11^-1 [A12 b1].
    std::vector<T> a11(int64_t{m} * m), a12(int64_t{m} * (k + 1));
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < m; ++i) a11[int64_t{j} * m + i] = dense(others[i], others[j]);
    }
    for (int j = 0; j < k; ++j) {
        for (int i = 0; i < m; ++i) a12[int64_t{j} * m + i] = dense(others[i], schur[j]);
    }
    for (int i = 0; i < m; ++i) a12[int64_t{k} * m + i] = b[others[i]];
    dense_solve(a11, a12, m, k + 1);
    reduced.assign(k, T(0));
    for (int r = 0; r < k; ++r) {
        reduced[r] = b[schur[r]];
        for (int i = 0; i < m; ++i)
            reduced[r] -= dense(schur[r], others[i]) * a12[int64_t{k} * m + i];
    }
    std::vector<T> s(int64_t{k} * k);
    for (int r = 0; r < k; ++r) {
        for (int c = 0; c < k; ++c) {
            T v = dense(schur[r], schur[c]);
            for (int i = 0; i < m; ++i) v -= dense(schur[r], others[i]) * a12[int64_t{c} * m + i];
            s[int64_t{r} * k + c] = v;
        }
    }
    return s;
}

/// The positive eigenvalues of the symmetric m x m matrix `a` (by columns), by Netlib's dsyev.
int positive_eigenvalues(std::vector<double> a, int m) {
    std::vector<double> eigenvalues(m), work(3 * int64_t{m});
    int room = 3 * m, info = 0;
    dsyev_("N", "L", &m, a.data(), &m, eigenvalues.data(), work.data(), &room, &info, 1, 1);
    EXPECT_EQ(info, 0);
    return int(std::ranges::count_if(eigenvalues, [](double w) { return w > 0; }));
}

template <Value T, Index I>
void check_schur(int type, const Grid& grid, int blocks = 1, bool out_of_core = false) {
    // Pivots on the diagonal only, and the weak diagonal's rows whose large entry lies in the
    // block pivot on their own diagonal entry: one that the draw makes small grows the factor and
    // its roundings without bound, unless bounded by construction.
    const bool diagonal_pivots =
        grid.weak_diagonal && !solver::is_definite(type) && !solver::is_unsymmetric(type);
    const SparseMatrix<T> a = diagonal_pivots
                                  ? calls::bounded_growth(solver::grid_matrix<T>(type, grid))
                                  : solver::grid_matrix<T>(type, grid);
    const CompressedRows<T, I> rows(a);
    const int64_t n = a.order();
    const std::vector<int64_t> schur = {3, n / 3, n / 2, n / 2 + 1, n - 2};
    const int64_t k = int64_t(schur.size());
    const std::vector<T> rhs = Random(3).vector<T>(n);
    std::vector<T> reduced;
    const std::vector<T> expected = dense_schur(a, schur, rhs, reduced);
    // A real symmetric type's inertia: that of the whole matrix once the block is factored, and
    // without the block's, which Sylvester's law takes from the whole, when it is only collected.
    int positive = 0, block_positive = 0;
    if constexpr (std::is_same_v<T, double>) {
        if (type == -2) {
            const Matrix<double> dense = a.dense();
            positive = positive_eigenvalues({dense.values.begin(), dense.values.end()}, int(n));
            block_positive = positive_eigenvalues(expected, int(k));
        }
    }
    for (int mode : {1, 2}) {
        for_each_group([&](const Group& g) {
            SCOPED_TRACE(::testing::Message()
                         << "type " << type << ", mode " << mode << ", entry 36 = " << blocks);
            const int64_t live = testing::live_allocations();
            {
                Caller<T, I> call(g, rows, I(type));
                call.parameters[35] = mode;
                call.parameters[36] = blocks;
                call.parameters[59] = out_of_core;
                call.marks.assign(n, 0);
                for (int64_t i : schur) call.marks[i] = 1;
                std::vector<T> b = rhs, block(k * k), x(n), y(n), z(n), w(n);
                // The complement goes to x, which a solve in the same call would take as well.
                EXPECT_EQ(call.call(13, &b, &block), -3);
                ASSERT_EQ(call.call(12, nullptr, &block), 0);
                EXPECT_EQ(call.call(23, &b, &block), -3);
                if (blocks < 0) {
                    const auto& layout = *call.record().layout;
                    EXPECT_EQ(layout.variable_block_switch, 1);
                    // A marked row leaves its node's block; the others stay whole.
                    EXPECT_LT(layout.variable_block_start.size(), n * 3 / 4);
                }
                if (g.root()) {
                    double worst = 0, scale = 0;
                    for (int64_t e = 0; e < k * k; ++e) {
                        worst = std::max(worst, double(std::abs(block[e] - expected[e])));
                        scale = std::max(scale, double(std::abs(expected[e])));
                    }
                    EXPECT_LT(worst, tolerance<T>() * scale);
                }
                if (type == -2) {
                    const int64_t order = mode == 2 ? n : n - k;
                    const int64_t counted = mode == 2 ? positive : positive - block_positive;
                    EXPECT_EQ(call.parameters[21], counted);
                    EXPECT_EQ(call.parameters[22], order - counted);
                }
                // Only a factored trailing block solves; it then solves the whole matrix.
                if (mode == 1) {
                    EXPECT_EQ(call.call(33, &b, &x), -3);
                } else {
                    ASSERT_EQ(call.call(33, &b, &x), 0);
                    // The steps split at the block: 331 leaves b2 - A21 A11^-1 b1 there.
                    ASSERT_EQ(call.call(331, &b, &y), 0);
                    ASSERT_EQ(call.call(332, &y, &z), 0);
                    ASSERT_EQ(call.call(333, &z, &w), 0);
                    if (g.root()) {
                        EXPECT_LT(residual(a, 0, x, rhs, 1), tolerance<T>());
                        EXPECT_LT(residual(a, 0, w, rhs, 1), tolerance<T>());
                        for (int64_t r = 0; r < k; ++r) {
                            EXPECT_NEAR(std::abs(y[schur[r]] - reduced[r]), 0,
                                        tolerance<T>() * (1 + std::abs(reduced[r])));
                        }
                    }
                }
                // The block goes to rank 0's x, which it must give.
                EXPECT_EQ(call.call(22, nullptr, nullptr), -3);
                EXPECT_EQ(call.release(), 0);
            }
            EXPECT_EQ(testing::live_allocations(), live);
        });
    }
}

TEST(Rows, SchurBlockIsTheDenseComplement) {
    check_schur<double, int64_t>(2, {12, {1}});
    check_schur<double, int32_t>(-2, {10, {2}, true});
    check_schur<double, int64_t>(11, {10, {1, 2}});
    check_schur<complex_double, int32_t>(4, {8, {1}});
    check_schur<complex_double, int64_t>(-4, {8, {2}});
    check_schur<complex_double, int64_t>(6, {8, {2}});
    check_schur<complex_double, int32_t>(13, {8, {2}});
    // Out of core the block's panels come from the store, and mode 2 factors them from there.
    check_schur<double, int32_t>(-2, {10, {2}, true}, 1, true);
    check_schur<complex_double, int64_t>(13, {8, {2}}, 1, true);
    // Variable blocks: the block is still given in scalar rows.
    check_schur<double, int64_t>(-2, {8, {3}, true}, -80);
    check_schur<double, int32_t>(11, {8, {2}}, -80);
    check_schur<complex_double, int64_t>(4, {8, {2}}, -80);
    check_schur<complex_double, int32_t>(13, {8, {3}}, -80);
    check_schur<double, int64_t>(-2, {8, {3}, true}, -80, true);
    check_schur<complex_double, int32_t>(13, {8, {2}}, -80, true);
    // No row marked: there is no block, x is left alone and the factor solves.
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {8, {2}});
    const CompressedRows<double, int64_t> rows(a);
    const int64_t n = a.order();
    for_each_group([&](const Group& g) {
        Caller<double, int64_t> call(g, rows, 11);
        call.parameters[35] = 1;
        call.marks.assign(n, 0);
        std::vector<double> untouched(n, 7.0), b = Random(4).vector<double>(n), x(n);
        ASSERT_EQ(call.call(12, nullptr, &untouched), 0);
        EXPECT_EQ(untouched, std::vector<double>(n, 7.0));
        ASSERT_EQ(call.call(33, &b, &x), 0);
        if (g.root()) {
            EXPECT_LT(residual(a, 0, x, b, 1), tolerance<double>());
        }
        EXPECT_EQ(call.release(), 0);
    });
}

TEST(Rows, ReportsProgressOnRankZeroAndStopsEverywhere) {
    calls::progress_and_stop(0, -13);
    calls::progress_and_stop(0, -13, {{59, 1}});
}

/// Entry 30: b zero before the trailing block, or only its rows of x wanted, or both; in every
/// column of b. In memory or out of core (entry 59), in plain or variable-block storage (36).
template <Value T, Index I>
void check_partial_solves(int type, const Grid& grid, I nrhs, I out_of_core = 0, I blocks = 0) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(type, grid);
    const CompressedRows<T, I> rows(a);
    const int64_t n = a.order();
    const std::vector<int64_t> flagged = {3, 17, 40, 41, n / 2, n - 3, n - 1};
    std::vector<T> full = Random(5).vector<T>(n * nrhs), trailing(n * nrhs, T(0));
    for (int64_t c = 0; c < nrhs; ++c) {
        for (int64_t i : flagged) trailing[c * n + i] = full[c * n + i];
    }
    const auto lapack = [&](const std::vector<T>& b) {
        const Matrix<T> dense = a.dense();
        std::vector<T> values(dense.values.begin(), dense.values.end()), x = b;
        dense_solve(values, x, int(n), int(nrhs));
        return x;
    };
    for (int mode : {1, 2, 3}) {
        // Modes 1 and 2 take b as zero outside the block, whatever it holds there.
        const std::vector<T>& b = full;
        const std::vector<T> expected = lapack(mode != 3 ? trailing : full);
        for_each_group([&](const Group& g) {
            SCOPED_TRACE(::testing::Message()
                         << "type " << type << ", entry 30 = " << mode
                         << ", entry 59 = " << out_of_core << ", entry 36 = " << blocks);
            Caller<T, I> call(g, rows, I(type));
            call.parameters[30] = mode;
            call.parameters[59] = out_of_core;
            call.parameters[36] = blocks;
            // Refinement follows whole solves only, as in the shared-memory solver.
            call.parameters[7] = 2;
            call.marks.assign(n, 0);
            for (int64_t i : flagged) call.marks[i] = 1;
            // Rows of x outside the block keep what they held when only the block is asked for:
            // a NaN, which does not make the solve a failure.
            std::vector<T> bb = b, x(n * nrhs, test::nan<T>);
            ASSERT_EQ(call.call(13, &bb, &x, nrhs), 0);
            EXPECT_EQ(call.parameters[6], 0);
            EXPECT_EQ(call.record().layout->variable_block_switch, blocks < 0 ? 1 : 0);
            if (out_of_core) {
                EXPECT_TRUE(call.road().factor(1)->out_of_core);
            }
            if (g.root()) {
                for (int64_t e = 0; e < n * nrhs; ++e) {
                    if (mode != 2 && !std::ranges::binary_search(flagged, e % n)) {
                        EXPECT_TRUE(is_nan(x[e])) << e;
                        continue;
                    }
                    EXPECT_NEAR(std::abs(x[e] - expected[e]), 0,
                                1e-10 * (1 + std::abs(expected[e])))
                        << e;
                }
            }
            EXPECT_EQ(call.release(), 0);
        });
    }
}

TEST(Rows, PartialSolvesMatchLapack) {
    check_partial_solves<double, int32_t>(-2, {9, {2}, true}, 1);
    check_partial_solves<double, int64_t>(11, {8, {1, 2}}, 3);
    check_partial_solves<complex_double, int32_t>(6, {8, {2}, true}, 2);
    check_partial_solves<complex_double, int64_t>(13, {7, {2}}, 1);
    // Out of core the solves read the factor back from the store.
    check_partial_solves<double, int64_t>(-2, {9, {2}, true}, 3, 1);
    check_partial_solves<double, int32_t>(11, {8, {1, 2}}, 1, 2);
    check_partial_solves<complex_double, int32_t>(4, {8, {2}}, 2, 1);
    check_partial_solves<complex_double, int64_t>(13, {7, {2}}, 1, 1);
    // Variable blocks, in memory and out of core.
    check_partial_solves<double, int32_t>(2, {10, {2}}, 2, 0, -80);
    check_partial_solves<double, int64_t>(11, {8, {3}}, 1, 1, -80);
    check_partial_solves<complex_double, int64_t>(-4, {8, {2}, true}, 3, 1, -80);
    check_partial_solves<complex_double, int32_t>(13, {8, {2}}, 1, 0, -80);
}

/// At message level 1 rank 0 lists the bytes that each process holds, once a factorization.
TEST(Rows, PrintsTheMemoryOfEachProcessAtMessageLevelOne) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {12, {1}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        Caller<double, int64_t> call(g, rows, 11);
        ASSERT_EQ(call.call(11), 0);
        for (int64_t level : {1, 2}) {
            call.message_level = level;
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(call.call(22), 0);
            const std::string printed = ::testing::internal::GetCapturedStdout();
            const std::regex line(
                "Memory allocated on phase  22 on Rank # (\\d+)\t\\d+\\.\\d{4} MB\n");
            std::vector<int> ranks;
            for (std::sregex_iterator it(printed.begin(), printed.end(), line);
                 it != std::sregex_iterator(); ++it) {
                ranks.push_back(std::stoi((*it)[1]));
            }
            std::vector<int> expected;
            if (g.root() && level == 1) {
                for (int p = 0; p < g.size; ++p) expected.push_back(p);
            }
            EXPECT_EQ(ranks, expected) << printed;
        }
        EXPECT_EQ(call.release(), 0);
    });
}

/// A refused allocation of the numeric phase: rank 0 names the process that it was refused, once.
TEST(Rows, NamesTheProcessWhoseAllocationFailed) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(-2, {10, {2}});
    const CompressedRows<double, int32_t> rows(a);
    for_each_group([&](const Group& g) {
        const int victim = g.size - 1;
        bool named = false;
        for (int64_t nth = 1; nth < 200 && !named; ++nth) {
            Caller<double, int32_t> call(g, rows, -2);
            ASSERT_EQ(call.call(11), 0);
            call.message_level = 2;
            if (g.rank == victim) testing::refuse_allocation(nth);
            ::testing::internal::CaptureStdout();
            const int32_t error = call.call(22);
            const std::string printed = ::testing::internal::GetCapturedStdout();
            testing::refuse_allocation(0);
            EXPECT_EQ(group_sum(g, error), int64_t{g.size} * error);
            const std::regex line(
                "RANK # *(\\d+) failed to allocate \\d+\\.\\d{4} Gb \\(\\d+\\)\\. "
                "Memory already allocated \\d+\\.\\d{4} Gb\n");
            std::vector<int> ranks;
            for (std::sregex_iterator it(printed.begin(), printed.end(), line);
                 it != std::sregex_iterator(); ++it) {
                ranks.push_back(std::stoi((*it)[1]));
            }
            if (!g.root()) {
                EXPECT_TRUE(ranks.empty());
            }
            if (g.root() && !ranks.empty()) {
                EXPECT_EQ(error, -2);
                EXPECT_EQ(ranks, std::vector<int>{victim});
            }
            named = group_sum(g, !ranks.empty()) > 0;
            EXPECT_EQ(call.release(), 0);
        }
        EXPECT_TRUE(named);
    });
}

TEST(Rows, RefusedAllocationsGiveTheSameErrorEverywhere) {
    calls::refused_allocations_agree(0);
    calls::refused_allocations_agree(0, 11, {{59, 1}});
    // Symmetric storage completes its rows first; variable blocks rearrange them in core, and
    // out of core each process keeps its panels' entries.
    calls::refused_allocations_agree(0, -2, {{36, -80}});
    calls::refused_allocations_agree(0, -2, {{36, -80}, {59, 1}});
}

// ---- Out of core (entry 59) ----

int64_t open_files() {
    const std::filesystem::directory_iterator files("/proc/self/fd");
    return std::distance(begin(files), end(files));
}

/// The L values of this process's level-0 panels, and the largest panel.
template <Index I>
std::pair<int64_t, int64_t> level_0_panels(const cluster::DistributedRecord<I>& record, int rank) {
    const cluster::RowRoad<I>& road = *record.rows;
    const solver::Structure<I> structure = cluster::structure_of(*record.layout);
    int64_t total = 0, largest = 0;
    for (int64_t s = 1; s <= road.supernode_count; ++s) {
        if (!road.in_part(s, rank, 0)) continue;
        total += structure.panel(s).l_size();
        largest = std::max(largest, structure.panel(s).l_size());
    }
    return {total, largest};
}

/// A chunk budget of a quarter of this process's level-0 panels, and at least its largest one, so
/// that a level takes several chunks; and whether the quarter rules.
template <Index I>
std::pair<int64_t, bool> quarter_budget(const cluster::DistributedRecord<I>& record, int rank) {
    const auto [total, largest] = level_0_panels(record, rank);
    return {std::max(largest, total / 4), largest > 0 && total / 4 >= largest};
}

/// This process's share of factor `number`, L then U: in memory as it lies, out of core read back
/// from its files.
template <Value T, Index I>
std::vector<T> share_of(cluster::RowRoad<I>& road, int rank, I number) {
    typename cluster::RowRoad<I>::Factor& factor = *road.factor(number);
    const int64_t l = road.l_shares[rank], u = road.u_shares[rank];
    std::vector<T> share(l + u);
    if (!factor.out_of_core) {
        std::copy_n(reinterpret_cast<const T*>(factor.values.data()), l + u, share.data());
        return share;
    }
    road.store->use_value_files(factor.files);
    if (l > 0) road.store->read_at(solver::stream_l_values, 0, l, share.data());
    if (u > 0) road.store->read_at(solver::stream_u_values, 0, u, share.data() + l);
    EXPECT_EQ(road.store->status(), 0);
    return share;
}

struct StoredCase {
    int type;
    Grid grid;
    int transposition = 0;
    int pivoting = 0;
    int blocks = 0;  ///< entry 36: variable blocks below 0
};

/// The factor through the store, in several chunks a level, is the one in memory, in the same
/// storage: the same values and pivots, kept as matrix 2 beside matrix 1 in memory, and the same
/// solutions, whole with one and three columns, and by steps. Afterwards nothing is left.
template <Value T, Index I>
void check_out_of_core(const StoredCase& c, std::initializer_list<int> sizes = {}) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(c.type, c.grid);
    const CompressedRows<T, I> rows(a);
    const int64_t n = a.order();
    const std::vector<T> b = Random(11).vector<T>(3 * n);
    for_each_group(
        [&](const Group& g) {
            SCOPED_TRACE(::testing::Message() << "type " << c.type << ", transposition "
                                              << c.transposition << ", entry 36 = " << c.blocks
                                              << ", n " << n << ", " << sizeof(I) * 8 << " bits");
            const int64_t live = testing::live_allocations();
            const int64_t files = open_files();
            const int slot = free_communicator_slot(g);
            {
                Caller<T, I> call(g, rows, I(c.type));
                call.max_factors = 2;
                call.parameters[11] = c.transposition;
                call.parameters[20] = c.pivoting;
                call.parameters[36] = c.blocks;
                std::vector<T> rhs = b, in_core(3 * n), stored(3 * n);
                ASSERT_EQ(call.call(13, &rhs, &in_core, 3), 0);
                if (c.blocks < 0) {
                    EXPECT_EQ(call.record().layout->variable_block_switch, 1);
                }
                const std::vector<I> counts = {call.parameters[13], call.parameters[21],
                                               call.parameters[22]};
                const auto [budget, quartered] = quarter_budget(call.record(), g.rank);
                testing::set_row_chunk_budget(budget);
                call.parameters[59] = 1;
                call.factor = 2;
                const I error = call.call(23, &rhs, &stored, 3);
                testing::set_row_chunk_budget(0);
                ASSERT_EQ(error, 0);
                EXPECT_EQ(counts, (std::vector<I>{call.parameters[13], call.parameters[21],
                                                  call.parameters[22]}));
                const solver::PanelStoreCounters& traffic = call.road().store->counters;
                if (quartered) {
                    EXPECT_GE(traffic.writes, 4);
                }
                // A process without panels reads and writes nothing.
                const auto& road = call.road();
                if (road.l_shares[g.rank] == 0) {
                    EXPECT_EQ(traffic.bytes_read + traffic.bytes_written, 0);
                } else {
                    EXPECT_GT(traffic.bytes_read, 0);
                }
                auto& writable = *call.record().rows;
                const std::vector<T> memory = share_of<T>(writable, g.rank, I(1));
                const std::vector<T> share = share_of<T>(writable, g.rank, I(2));
                double worst = 0, scale = 0;
                for (size_t i = 0; i < memory.size(); ++i) {
                    worst = std::max(worst, double(std::abs(share[i] - memory[i])));
                    scale = std::max(scale, double(std::abs(memory[i])));
                }
                EXPECT_LE(worst, tolerance<T>() * scale);
                EXPECT_TRUE(std::ranges::equal(writable.factor(1)->pivots, road.factor(2)->pivots));
                if (g.root()) {
                    EXPECT_LT(residual(a, c.transposition, stored, b, 3), tolerance<T>());
                    for (int64_t i = 0; i < 3 * n; ++i) {
                        EXPECT_NEAR(std::abs(stored[i] - in_core[i]), 0,
                                    tolerance<T>() * (1 + std::abs(in_core[i])));
                    }
                }
                // The solves read the factor where it was made, whatever entry 59 says now.
                call.parameters[59] = 0;
                std::vector<T> one(n), y(n), z(n), w(n);
                rhs.resize(n);
                ASSERT_EQ(call.call(33, &rhs, &one), 0);
                ASSERT_EQ(call.call(331, &rhs, &y), 0);
                ASSERT_EQ(call.call(332, &y, &z), 0);
                ASSERT_EQ(call.call(333, &z, &w), 0);
                if (g.root()) {
                    EXPECT_LT(residual(a, c.transposition, one, rhs, 1), tolerance<T>());
                    for (int64_t i = 0; i < n; ++i) {
                        EXPECT_NEAR(std::abs(w[i] - one[i]), 0,
                                    tolerance<T>() * (1 + std::abs(one[i])));
                    }
                }
                EXPECT_EQ(call.release(), 0);
            }
            EXPECT_EQ(testing::live_allocations(), live);
            EXPECT_EQ(open_files(), files);
            EXPECT_EQ(free_communicator_slot(g), slot);
        },
        sizes);
}

TEST(Rows, OutOfCoreEqualsInCore) {
    const std::vector<StoredCase> real = {{2, {14, {1}}},
                                          {11, {12, {1, 2}}},
                                          {11, {10, {2}}, 2},
                                          {-2, {12, {2}, true}, 0, 1},
                                          {-2, {10, {1}}, 0, 0}};
    for (const StoredCase& c : real) {
        check_out_of_core<double, int64_t>(c);
        check_out_of_core<double, int32_t>(c);
    }
    check_out_of_core<float, int64_t>({2, {10, {1}}});
    check_out_of_core<float, int32_t>({11, {10, {2}}, 1});
    const std::vector<StoredCase> complex = {
        {13, {10, {2}}}, {4, {10, {1}}}, {-4, {10, {2}, true}, 0, 1}, {6, {9, {1}}, 2}};
    for (const StoredCase& c : complex) {
        check_out_of_core<complex_double, int64_t>(c);
        check_out_of_core<complex_double, int32_t>(c);
    }
    check_out_of_core<complex_float, int32_t>({13, {8, {2}}});
    check_out_of_core<complex_float, int64_t>({4, {8, {1}}});
}

/// Variable blocks (entry 36 below 0) out of core: the walk takes the same panels, whose entries
/// the kernels bring in as the copy places them in memory.
TEST(Rows, OutOfCoreWithVariableBlocksEqualsInCore) {
    const std::vector<StoredCase> real = {{2, {12, {2}}, 0, 0, -80},
                                          {-2, {10, {3}, true}, 0, 1, -80},
                                          {-2, {8, {1, 2}}, 0, 0, -60},
                                          {11, {10, {2}}, 2, 0, -80},
                                          {11, {8, {3}}, 1, 0, -80}};
    for (const StoredCase& c : real) {
        check_out_of_core<double, int64_t>(c);
        check_out_of_core<double, int32_t>(c);
    }
    check_out_of_core<float, int64_t>({2, {8, {2}}, 0, 0, -80});
    check_out_of_core<float, int32_t>({11, {8, {3}}, 1, 0, -80});
    const std::vector<StoredCase> complex = {{4, {8, {2}}, 0, 0, -80},
                                             {-4, {8, {2}, true}, 0, 1, -80},
                                             {6, {8, {3}, true}, 1, 0, -80},
                                             {13, {8, {2}}, 2, 0, -80}};
    for (const StoredCase& c : complex) {
        check_out_of_core<complex_double, int64_t>(c);
        check_out_of_core<complex_double, int32_t>(c);
    }
    check_out_of_core<complex_float, int32_t>({13, {8, {3}}, 0, 0, -80});
    check_out_of_core<complex_float, int64_t>({4, {8, {2}}, 0, 0, -80});
}

/// Entry 61 of one megabyte, below each process's share: the buffers that it gives take each level
/// in several chunks.
TEST(Rows, OutOfCoreKeepsToEntry61) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {80, {2}});
    const CompressedRows<double, int64_t> rows(a);
    const int64_t n = a.order();
    const std::vector<double> b = Random(13).vector<double>(n);
    for_each_group([&](const Group& g) {
        Caller<double, int64_t> call(g, rows, 11);
        std::vector<double> rhs = b, in_core(n), stored(n);
        ASSERT_EQ(call.call(13, &rhs, &in_core), 0);
        call.parameters[59] = 1;
        call.parameters[61] = 1;
        ASSERT_EQ(call.call(23, &rhs, &stored), 0);
        // A chunk holds three quarters of the megabyte's L and U values, half each.
        const auto& road = call.road();
        const int64_t share = road.l_shares[g.rank] + road.u_shares[g.rank];
        const int64_t budget = (1 << 20) / int64_t{sizeof(double)} / 2 / 4 * 3;
        if (level_0_panels(call.record(), g.rank).first > 3 * budget) {
            EXPECT_GE(road.store->counters.writes, 8);
        }
        EXPECT_GE(road.store->counters.bytes_written, share * int64_t{sizeof(double)});
        if (g.root()) {
            EXPECT_LT(residual(a, 0, stored, b, 1), tolerance<double>());
            for (int64_t i = 0; i < n; ++i) {
                EXPECT_NEAR(stored[i], in_core[i],
                            tolerance<double>() * (1 + std::abs(in_core[i])));
            }
        }
        EXPECT_EQ(call.release(), 0);
    });
}

/// Without entry 61 the limit is far above each process's share. Out of core the window then holds
/// no more than that share, which is all that the walk could bring in at once, and the factor
/// solves as the one in memory does. The window is seen from the progress handler, which the walk
/// calls on rank 0 while it runs.
TEST(Rows, OutOfCoreWindowStaysWithinTheShare) {
    static const cluster::OocBuffers<int64_t>* buffers = nullptr;
    static int64_t window = 0;
    const zul_progress_handler old =
        zul_serv_set_progress([](const int*, const int*, const char*, int) -> int {
            if (buffers) {
                window = std::max<int64_t>(
                    window, int64_t(buffers->l_buffer.size() + buffers->u_buffer.size()));
            }
            return 0;
        });
    struct Case {
        int type;
        Grid grid;
    };
    for (const Case& c : {Case{2, {14, {1}}}, Case{11, {12, {1, 2}}}, Case{-2, {12, {2}, true}}}) {
        const SparseMatrix<double> a = solver::grid_matrix<double>(c.type, c.grid);
        const CompressedRows<double, int64_t> rows(a);
        const int64_t n = a.order();
        const std::vector<double> b = Random(17).vector<double>(n);
        for_each_group([&](const Group& g) {
            SCOPED_TRACE(::testing::Message() << "type " << c.type << ", n " << n);
            Caller<double, int64_t> call(g, rows, c.type);
            call.max_factors = 2;
            std::vector<double> rhs = b, in_core(n), stored(n);
            ASSERT_EQ(call.call(13, &rhs, &in_core), 0);
            call.parameters[59] = 1;
            call.factor = 2;
            buffers = &call.road().ooc;
            window = 0;
            const int64_t error = call.call(23, &rhs, &stored);
            buffers = nullptr;
            ASSERT_EQ(error, 0);
            const auto& road = call.road();
            if (g.root()) {
                const int64_t share = road.l_shares[0] + road.u_shares[0];
                EXPECT_GT(window, 0);
                EXPECT_LE(window, share * int64_t{sizeof(double)});
                EXPECT_LT(residual(a, 0, stored, b, 1), tolerance<double>());
                for (int64_t i = 0; i < n; ++i) {
                    EXPECT_NEAR(stored[i], in_core[i],
                                tolerance<double>() * (1 + std::abs(in_core[i])));
                }
            }
            EXPECT_EQ(call.release(), 0);
        });
    }
    zul_serv_set_progress(old);
}

/// A write refused on the last rank, the first, one midway or the last of a factorization, fails
/// it everywhere, and a read refused there fails the solve everywhere; the next calls succeed.
/// Phase -1 right after a failed write leaves no memory, file or communicator behind. In plain
/// storage and with variable blocks.
TEST(Rows, FailedTransfersGiveTheSameErrorEverywhere) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {12, {1, 2}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        for (int blocks : {0, -80}) {
            SCOPED_TRACE(::testing::Message() << "entry 36 = " << blocks);
            const int64_t live = testing::live_allocations();
            const int64_t files = open_files();
            const int slot = free_communicator_slot(g);
            const bool victim = g.rank == g.size - 1;
            int64_t writes = 0;
            {
                Caller<double, int64_t> call(g, rows, 11);
                call.parameters[36] = blocks;
                call.parameters[59] = 2;
                std::vector<double> b(a.order(), 1.0), x(a.order());
                ASSERT_EQ(call.call(12), 0);
                writes = call.road().store->counters.writes;
                ASSERT_GE(writes, 1);
                for (int64_t nth : {int64_t{1}, writes / 2 + 1, writes}) {
                    if (victim) testing::fail_panel_transfer(0, nth);
                    const int64_t error = call.call(22);
                    testing::fail_panel_transfer(0, 0);
                    EXPECT_EQ(error, -11) << "write " << nth << " of " << writes;
                    EXPECT_EQ(group_sum(g, error), -11 * g.size);
                    // The failed factor solves nothing.
                    EXPECT_EQ(call.call(33, &b, &x), -3);
                }
                ASSERT_EQ(call.call(22), 0);
                if (victim) testing::fail_panel_transfer(1, 0);
                const int64_t error = call.call(33, &b, &x);
                testing::fail_panel_transfer(0, 0);
                EXPECT_EQ(error, -11);
                EXPECT_EQ(group_sum(g, error), -11 * g.size);
                ASSERT_EQ(call.call(33, &b, &x), 0);
                if (g.root()) {
                    EXPECT_LT(residual(a, 0, x, b, 1), tolerance<double>());
                }
                EXPECT_EQ(call.release(), 0);
            }
            for (int64_t nth : {int64_t{1}, writes}) {
                {
                    Caller<double, int64_t> call(g, rows, 11);
                    call.parameters[36] = blocks;
                    call.parameters[59] = 1;
                    std::vector<double> b(a.order(), 1.0), x(a.order());
                    if (victim) testing::fail_panel_transfer(0, nth);
                    const int64_t error = call.call(13, &b, &x);
                    testing::fail_panel_transfer(0, 0);
                    EXPECT_EQ(error, -11) << "write " << nth << " of " << writes;
                    EXPECT_EQ(group_sum(g, error), -11 * g.size);
                    EXPECT_EQ(call.release(), 0);
                }
                EXPECT_EQ(testing::live_allocations(), live);
                EXPECT_EQ(open_files(), files);
                EXPECT_EQ(free_communicator_slot(g), slot);
            }
        }
    });
}

/// A panel above the chunk budget on one rank: every rank refuses before the walk.
TEST(Rows, APanelAboveTheChunkBudgetIsRefusedEverywhere) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(2, {12, {2}});
    const CompressedRows<double, int32_t> rows(a);
    for_each_group([&](const Group& g) {
        Caller<double, int32_t> call(g, rows, 2);
        call.parameters[59] = 1;
        std::vector<double> b(a.order(), 1.0), x(a.order());
        if (g.rank == g.size - 1) testing::set_row_chunk_budget(1);
        const int32_t error = call.call(13, &b, &x);
        testing::set_row_chunk_budget(0);
        EXPECT_EQ(error, -2);
        EXPECT_EQ(group_sum(g, error), -2 * g.size);
        ASSERT_EQ(call.call(23, &b, &x), 0);
        if (g.root()) {
            EXPECT_LT(residual(a, 0, x, b, 1), tolerance<double>());
        }
        EXPECT_EQ(call.release(), 0);
    });
}

/// A^H of a complex symmetric matrix and A^T of a Hermitian one, with Bunch-Kaufman pivots: the
/// many-column solve conjugates the diagonal blocks in place for its kernels, and puts them back.
TEST(Rows, ManyColumnSolvesLeaveTheFactorBitForBit) {
    for (const auto& [type, transposition] : {std::pair{6, 1}, std::pair{-4, 2}}) {
        const SparseMatrix<complex_double> a =
            solver::grid_matrix<complex_double>(type, {10, {2}, true});
        const CompressedRows<complex_double, int64_t> rows(a);
        const int64_t n = a.order();
        for_each_group([&](const Group& g) {
            SCOPED_TRACE(::testing::Message() << "type " << type);
            Caller<complex_double, int64_t> call(g, rows, type);
            call.parameters[20] = 1;
            call.parameters[11] = transposition;
            ASSERT_EQ(call.call(12), 0);
            const auto& values = call.road().factors->values;
            const std::vector<std::byte> before(values.begin(), values.end());
            std::vector<complex_double> b = Random(11).vector<complex_double>(3 * n), x(3 * n);
            ASSERT_EQ(call.call(33, &b, &x, 3), 0);
            if (g.root()) {
                EXPECT_LT(residual(a, transposition, x, b, 3), tolerance<complex_double>());
            }
            EXPECT_TRUE(std::equal(before.begin(), before.end(), values.begin(), values.end()));
            // A factor kept out of core, solved with entry 59 off: its blocks come from the
            // store as they were written.
            call.parameters[59] = 1;
            ASSERT_EQ(call.call(22), 0);
            call.parameters[59] = 0;
            ASSERT_EQ(call.call(33, &b, &x, 3), 0);
            if (g.root()) {
                EXPECT_LT(residual(a, transposition, x, b, 3), tolerance<complex_double>());
            }
            EXPECT_EQ(call.release(), 0);
        });
    }
}

/// Pivots whose squared magnitude exceeds the largest double: the quotients of the diagonal step
/// are scaled, so neither 0 nor infinity comes out.
TEST(Rows, DiagonalStepDividesByHugeComplexPivots) {
    for (const int type : {6, -4}) {
        const SparseMatrix<complex_double> a =
            times(solver::grid_matrix<complex_double>(type, {8, {2}}), 1e170);
        const CompressedRows<complex_double, int32_t> rows(a);
        const int64_t n = a.order();
        for (const int transposition : {0, 1}) {
            for_each_group([&](const Group& g) {
                SCOPED_TRACE(::testing::Message()
                             << "type " << type << ", entry 11 " << transposition);
                Caller<complex_double, int32_t> call(g, rows, type);
                call.parameters[11] = transposition;
                for (const int32_t nrhs : {1, 2}) {
                    std::vector<complex_double> b = Random(5).vector<complex_double>(nrhs * n),
                                                x(nrhs * n);
                    ASSERT_EQ(call.call(13, &b, &x, nrhs), 0);
                    if (g.root()) {
                        EXPECT_LT(residual(a, transposition, x, b, nrhs),
                                  tolerance<complex_double>());
                    }
                }
                EXPECT_EQ(call.release(), 0);
            });
        }
    }
}

/// Each allocation of a many-column solve with refinement refused in turn on the last rank:
/// every process gives the same answer, and nothing is left behind.
TEST(Rows, RefusedSolveAllocationsGiveTheSameErrorEverywhere) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(-2, {10, {2}, true});
    const CompressedRows<double, int32_t> rows(a);
    const int64_t n = a.order();
    for_each_group([&](const Group& g) {
        int64_t failures = 0;
        for (int64_t nth = 1;; ++nth) {
            const int64_t live = testing::live_allocations();
            int64_t any = 0;
            {
                Caller<double, int32_t> call(g, rows, -2);
                call.parameters[7] = 1;
                ASSERT_EQ(call.call(12), 0);
                std::vector<double> b = Random(3).vector<double>(2 * n), x(2 * n);
                if (g.rank == g.size - 1) testing::refuse_allocation(nth);
                const int64_t refused = testing::refused_allocations();
                const int32_t error = call.call(33, &b, &x, 2);
                const bool hit = testing::refused_allocations() > refused;
                testing::refuse_allocation(0);
                any = group_sum(g, hit);
                EXPECT_EQ(group_sum(g, error), g.size * error) << "allocation " << nth;
                EXPECT_TRUE(error == (any ? -2 : 0) || (any && error == 0))
                    << "allocation " << nth << " gave " << error;
                if (error == 0 && g.root()) {
                    EXPECT_LT(residual(a, 0, x, b, 2), tolerance<double>());
                }
                failures += error == -2;
                EXPECT_EQ(call.release(), 0);
            }
            EXPECT_EQ(testing::live_allocations(), live) << "allocation " << nth;
            if (!any) break;
        }
        EXPECT_GT(failures, 3);
    });
}

/// The refinement called on its own, each process holding a contiguous block of the caller's
/// rows: the products of all processes meet, and from a random start one step gives the solution.
template <Value T, Index I>
void check_spread_refinement(int type, int transposition) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(type, {9, {2}});
    const CompressedRows<T, I> rows(a);
    const int64_t n = a.order();
    constexpr auto refinement = for_width<I>(
        for_type<T>(zul_cksv_sp_refinement_real, zul_cksv_refinement_real,
                    zul_cksv_sp_refinement_cmplx, zul_cksv_refinement_cmplx),
        for_type<T>(zul_cksv_lp64_sp_refinement_real, zul_cksv_lp64_refinement_real,
                    zul_cksv_lp64_sp_refinement_cmplx, zul_cksv_lp64_refinement_cmplx));
    for_each_group([&](const Group& g) {
        SCOPED_TRACE(::testing::Message() << "type " << type << ", entry 11 " << transposition);
        const int64_t live = testing::live_allocations();
        {
            Caller<T, I> call(g, rows, I(type));
            call.parameters[11] = transposition;
            ASSERT_EQ(call.call(12), 0);
            const I nrhs = 2;
            std::vector<T> b = Random(9).vector<T>(nrhs * n), x = Random(4).vector<T>(nrhs * n),
                           vector(nrhs * n), spare(nrhs * n);
            // The rows of this process, with their own starts from the caller's base.
            std::vector<I> bounds(g.size + 1);
            for (int p = 0; p <= g.size; ++p) bounds[p] = I(n * p / g.size);
            const int64_t first = bounds[g.rank], count = bounds[g.rank + 1] - first;
            const I base = rows.row_pointer[0], skip = rows.row_pointer[first] - base;
            std::vector<I> starts(count + 1);
            for (int64_t t = 0; t <= count; ++t) starts[t] = rows.row_pointer[first + t] - skip;
            cluster::RowRoad<I>& road = *call.record().rows;
            road.current = road.factor(1);
            road.parameters = call.parameters.data();
            road.solve_columns = nrhs;
            road.solve_step = 0;
            road.transposition_mode = I(transposition);
            road.solve_vector = vector.data();
            road.reduce_buffer = spare.data();
            road.user_rhs = b.data();
            road.user_solution = x.data();
            road.matrix_rows = {
                starts.data(), rows.columns.data() + skip,  rows.values.data() + skip, first, count,
                bounds.data(), solver::is_unsymmetric(type)};
            call.parameters[7] = 1;
            EXPECT_EQ(refinement(&*call.record().layout), 0);
            EXPECT_EQ(call.parameters[6], 1);
            EXPECT_EQ(road.user_rhs, b.data());
            EXPECT_EQ(road.user_solution, x.data());
            if (g.root()) {
                EXPECT_LT(residual(a, transposition, x, b, nrhs), tolerance<T>());
            }
            // b by each process's rows, and x whole on every process (entry 39 = 3) or by each
            // process's rows (2), from the same start: the same solution.
            std::vector<T> own_b, everywhere = Random(4).vector<T>(nrhs * n), own_x;
            for (I j = 0; j < nrhs; ++j) {
                for (int64_t i = first; i < first + count; ++i) {
                    own_b.push_back(b[j * n + i]);
                    own_x.push_back(everywhere[j * n + i]);
                }
            }
            road.user_rhs = own_b.data();
            for (const I format : {3, 2}) {
                call.parameters[39] = format;
                road.user_solution = format == 3 ? everywhere.data() : own_x.data();
                EXPECT_EQ(refinement(&*call.record().layout), 0);
                EXPECT_EQ(call.parameters[39], format);
                EXPECT_EQ(call.parameters[6], 1);
            }
            EXPECT_LT(residual(a, transposition, everywhere, b, nrhs), tolerance<T>());
            for (I j = 0; j < nrhs; ++j) {
                for (int64_t i = 0; i < count; ++i) {
                    EXPECT_EQ(own_x[j * count + i], everywhere[j * n + first + i]) << i;
                }
            }
            call.parameters[39] = 0;
            road.current = nullptr;
            road.parameters = nullptr;
            road.solve_vector = road.reduce_buffer = nullptr;
            road.user_rhs = road.user_solution = nullptr;
            road.matrix_rows = {};
            EXPECT_EQ(call.release(), 0);
        }
        EXPECT_EQ(testing::live_allocations(), live);
    });
}

/// The complete solve called on its own in the vector formats of entry 39: b from rank 0's second
/// vector, x into rank 0's array (1), into that vector (2), or into every process's array (3).
TEST(Rows, PermutationsServeEachVectorFormat) {
    const SparseMatrix<complex_double> a = solver::grid_matrix<complex_double>(13, {9, {2}});
    const CompressedRows<complex_double, int64_t> rows(a);
    const int64_t n = a.order(), nrhs = 2;
    const std::vector<complex_double> b = Random(6).vector<complex_double>(nrhs * n);
    for_each_group([&](const Group& g) {
        Caller<complex_double, int64_t> call(g, rows, 13);
        ASSERT_EQ(call.call(12), 0);
        for (const int64_t format : {1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << "entry 39 = " << format);
            std::vector<complex_double> x(nrhs * n), vector(nrhs * n), spare(nrhs * n);
            if (g.root()) spare = b;
            cluster::RowRoad<int64_t>& road = *call.record().rows;
            call.parameters[39] = format;
            road.current = road.factor(1);
            road.parameters = call.parameters.data();
            road.solve_columns = nrhs;
            road.solve_step = 0;
            road.solve_vector = vector.data();
            road.reduce_buffer = spare.data();
            road.user_solution = x.data();
            EXPECT_EQ(zul_cksv_solving(&*call.record().layout), 0);
            const std::vector<complex_double>& solution = format == 2 ? spare : x;
            if (g.root() || format == 3) {
                EXPECT_LT(residual(a, 0, solution, b, nrhs), tolerance<complex_double>());
            } else {
                EXPECT_TRUE(std::ranges::all_of(x, [](complex_double v) { return v == 0.0; }));
            }
            road.current = nullptr;
            road.parameters = nullptr;
            road.solve_vector = road.reduce_buffer = nullptr;
            road.user_solution = nullptr;
        }
        call.parameters[39] = 0;
        EXPECT_EQ(call.release(), 0);
    });
}

/// Rows need not be sorted: with each row reversed, the diagonal last, the residuals of the
/// refinement count the diagonal once.
template <Value T>
void check_unsorted_refinement(int type, int transposition) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(type, {9, {2}});
    CompressedRows<T, int64_t> rows(a);
    for (int64_t i = 0; i < rows.n; ++i) {
        const int64_t begin = rows.row_pointer[i] - 1, end = rows.row_pointer[i + 1] - 1;
        std::reverse(rows.columns.begin() + begin, rows.columns.begin() + end);
        std::reverse(rows.values.begin() + begin, rows.values.begin() + end);
    }
    const int64_t n = a.order();
    for_each_group([&](const Group& g) {
        SCOPED_TRACE(::testing::Message() << "type " << type << ", entry 11 " << transposition);
        Caller<T, int64_t> call(g, rows, type);
        call.parameters[11] = transposition;
        call.parameters[7] = 2;
        std::vector<T> b = Random(8).vector<T>(n), x(n);
        ASSERT_EQ(call.call(13, &b, &x), 0);
        EXPECT_LE(call.parameters[6], 2);
        if (g.root()) {
            EXPECT_LT(residual(a, transposition, x, b, 1), tolerance<T>());
        }
        EXPECT_EQ(call.release(), 0);
    });
}

TEST(Rows, RefinementTakesUnsortedRows) {
    check_unsorted_refinement<double>(-2, 0);
    check_unsorted_refinement<complex_double>(-4, 2);
    check_unsorted_refinement<complex_double>(6, 1);
}

TEST(Rows, RefinementSumsTheProductsOfEveryProcessRows) {
    check_spread_refinement<double, int64_t>(-2, 1);  // one triangle
    check_spread_refinement<double, int32_t>(11, 0);  // the general product
    check_spread_refinement<float, int32_t>(11, 2);   // the transposed scatter
    check_spread_refinement<complex_double, int64_t>(13, 1);
    check_spread_refinement<complex_double, int32_t>(6, 1);  // conj(A) from one triangle
    check_spread_refinement<complex_double, int64_t>(6, 2);
    check_spread_refinement<complex_double, int64_t>(-4, 2);  // A^T of a Hermitian triangle
    check_spread_refinement<complex_float, int64_t>(4, 1);
}

/// Groups of 5 to 8 processes: trees with absent nodes, lone processes above the leaves and
/// shared levels of three or more members, whose right-hand sides are summed member by member;
/// the smallest matrix has fewer rows than processes.
template <Value T, Index I>
void check_uneven_groups(int type, const Grid& grid, int transposition, int pivoting) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(type, grid);
    const CompressedRows<T, I> rows(a);
    const int64_t n = a.order();
    for_each_group(
        [&](const Group& g) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", n " << n);
            Caller<T, I> call(g, rows, I(type));
            call.parameters[11] = transposition;
            call.parameters[20] = pivoting;
            ASSERT_EQ(call.call(12), 0);
            std::vector<T> b;
            for (const I nrhs : {1, 3}) {
                b = Random(2).vector<T>(n * nrhs);
                std::vector<T> x(n * nrhs), y(n * nrhs), z(n * nrhs), w(n * nrhs);
                ASSERT_EQ(call.call(33, &b, &x, nrhs), 0);
                ASSERT_EQ(call.call(331, &b, &y, nrhs), 0);
                ASSERT_EQ(call.call(332, &y, &z, nrhs), 0);
                ASSERT_EQ(call.call(333, &z, &w, nrhs), 0);
                if (g.root()) {
                    EXPECT_LT(residual(a, transposition, x, b, nrhs), tolerance<T>());
                    EXPECT_LT(residual(a, transposition, w, b, nrhs), tolerance<T>());
                }
            }
            // A refined solution over b leaves x as it was.
            call.parameters[5] = 1;
            call.parameters[7] = 1;
            std::vector<T> over = b, x(b.size());
            ASSERT_EQ(call.call(33, &over, &x, 3), 0);
            EXPECT_EQ(call.parameters[6], 1);
            if (g.root()) {
                EXPECT_LT(residual(a, transposition, over, b, 3), tolerance<T>());
                EXPECT_TRUE(std::ranges::all_of(x, [](T v) { return v == T(0); }));
            }
            EXPECT_EQ(call.release(), 0);
        },
        {5, 6, 7, 8});
}

/// Out of core on the same trees. With fewer rows than processes some hold no panel at all, and
/// others none at a shared level. On 5 to 7 processes the grids of 96 and 363 rows put panels of
/// a subtree below a shared node after the first supernode of a member's part there.
TEST(RowGroups, OutOfCoreOnUnevenTrees) {
    check_out_of_core<double, int64_t>({11, {12, {1, 2}}}, {5, 6, 7, 8});
    check_out_of_core<double, int32_t>({11, {8, {1, 2}}}, {6});
    check_out_of_core<double, int64_t>({2, {11, {3}}}, {5, 6, 7});
    check_out_of_core<double, int32_t>({-2, {14, {2}, true}, 0, 1}, {5, 6, 7, 8});
    check_out_of_core<double, int64_t>({2, {2, {1}}}, {5, 6, 7, 8});
    check_out_of_core<complex_double, int32_t>({13, {3, {1}}, 1}, {5, 6, 7, 8});
    check_out_of_core<double, int32_t>({-2, {10, {3}, true}, 0, 1, -80}, {5, 6, 7, 8});
    check_out_of_core<complex_double, int64_t>({13, {3, {2}}, 1, 0, -80}, {5, 6, 7, 8});
}

TEST(RowGroups, SolveOnUnevenTrees) {
    check_uneven_groups<double, int64_t>(-2, {14, {2}, true}, 0, 1);
    check_uneven_groups<double, int32_t>(11, {12, {1, 2}}, 2, 0);
    check_uneven_groups<double, int64_t>(2, {2, {1}}, 0, 0);
    check_uneven_groups<complex_double, int64_t>(6, {10, {2}, true}, 1, 1);
    check_uneven_groups<complex_float, int32_t>(-4, {10, {2}}, 2, 0);
    check_uneven_groups<complex_double, int32_t>(13, {3, {1}}, 1, 0);
    check_uneven_groups<float, int64_t>(11, {10, {1, 2}}, 1, 0);
    check_uneven_groups<complex_double, int64_t>(4, {11, {3}}, 0, 0);
}

}  // namespace
}  // namespace zul::test
