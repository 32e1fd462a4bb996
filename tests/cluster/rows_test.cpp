// The distributed entry's row road (entry 63 = 0): factorizations and solves across processes on
// the layout of the distributed analysis, checked by residuals formed with plain loops.
#include <cmath>
#include <vector>

#include "platform/cluster/handle.h"
#include "platform/testing.h"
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
struct Caller : calls::Caller<T, I> {
    Caller(const Group& g, const CompressedRows<T, I>& a, I type)
        : calls::Caller<T, I>(g, a, type, 0) {}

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
                                           {13, {16, {1, 2}}},
                                           {13, {12, {2}}, 1, 0, 1, 0, 0}});
    calls::check_types<complex_float>(0,
                                      {{13, {10, {2}}}, {4, {8, {1}}}, {-4, {8, {2}, true}, 0, 1}});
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

TEST(Rows, InertiaIsTheDenseEigenvalueCount) { calls::inertia_is_the_dense_count(0); }

TEST(Rows, KeepsTheFactorOfEachMatrixNumber) { calls::keeps_each_factor(0); }

TEST(Rows, ErrorsReachEveryProcess) { calls::errors_agree(0, {{59, 1}}); }

TEST(Rows, RefinementTakesItsStepsAndLowersTheResidual) {
    calls::refinement_lowers_the_residual(0);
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

template <Value T, Index I>
void check_schur(int type, const Grid& grid) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(type, grid);
    const CompressedRows<T, I> rows(a);
    const int64_t n = a.order();
    const std::vector<int64_t> schur = {3, n / 3, n / 2, n / 2 + 1, n - 2};
    const int64_t k = int64_t(schur.size());
    const std::vector<T> rhs = Random(3).vector<T>(n);
    std::vector<T> reduced;
    const std::vector<T> expected = dense_schur(a, schur, rhs, reduced);
    for (int mode : {1, 2}) {
        for_each_group([&](const Group& g) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", mode " << mode);
            const int64_t live = testing::live_allocations();
            {
                Caller<T, I> call(g, rows, I(type));
                call.parameters[35] = mode;
                call.marks.assign(n, 0);
                for (int64_t i : schur) call.marks[i] = 1;
                std::vector<T> b = rhs, block(k * k), x(n), y(n), z(n), w(n);
                ASSERT_EQ(call.call(12, nullptr, &block), 0);
                if (g.root()) {
                    double worst = 0, scale = 0;
                    for (int64_t e = 0; e < k * k; ++e) {
                        worst = std::max(worst, double(std::abs(block[e] - expected[e])));
                        scale = std::max(scale, double(std::abs(expected[e])));
                    }
                    EXPECT_LT(worst, tolerance<T>() * scale);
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
}

TEST(Rows, ReportsProgressOnRankZeroAndStopsEverywhere) { calls::progress_and_stop(0, -13); }

/// Entry 30: b zero before the trailing block, or only its rows of x wanted, or both.
TEST(Rows, PartialSolvesMatchLapack) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(-2, {9, {2}, true});
    const CompressedRows<double, int32_t> rows(a);
    const int64_t n = a.order();
    const std::vector<int64_t> flagged = {3, 17, 40, 41, 90, 97, n - 1};
    std::vector<double> full = Random(5).vector<double>(n), trailing(n, 0.0);
    for (int64_t i : flagged) trailing[i] = full[i];
    const auto lapack = [&](const std::vector<double>& b) {
        const Matrix<double> dense = a.dense();
        std::vector<double> values(dense.values.begin(), dense.values.end()), x = b;
        dense_solve(values, x, int(n), 1);
        return x;
    };
    for (int mode : {1, 2, 3}) {
        const std::vector<double>& b = mode != 3 ? trailing : full;
        const std::vector<double> expected = lapack(b);
        for_each_group([&](const Group& g) {
            SCOPED_TRACE(::testing::Message() << "entry 30 = " << mode);
            Caller<double, int32_t> call(g, rows, -2);
            call.parameters[30] = mode;
            call.marks.assign(n, 0);
            for (int64_t i : flagged) call.marks[i] = 1;
            std::vector<double> bb = b, x(n);
            ASSERT_EQ(call.call(13, &bb, &x), 0);
            if (g.root()) {
                for (int64_t i = 0; i < n; ++i) {
                    if (mode != 2 && !std::ranges::binary_search(flagged, i)) continue;
                    EXPECT_NEAR(x[i], expected[i], 1e-10 * (1 + std::abs(expected[i]))) << i;
                }
            }
            EXPECT_EQ(call.release(), 0);
        });
    }
}

TEST(Rows, RefusedAllocationsGiveTheSameErrorEverywhere) { calls::refused_allocations_agree(0); }

}  // namespace
}  // namespace zul::test
