// The distributed entry's row road (entry 63 = 0): factorizations and solves across processes on
// the layout of the distributed analysis, checked by residuals formed with plain loops.
#include <cmath>
#include <vector>

#include "platform/cluster/handle.h"
#include "platform/testing.h"
#include "tests/cluster/cluster.h"
#include "tests/solver/problems.h"
#include "zul/cluster.h"
#include "zul/service.h"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* pivots,
                       double* b, const int* ldb, int* info);
extern "C" void zgesv_(const int* n, const int* nrhs, std::complex<double>* a, const int* lda,
                       int* pivots, std::complex<double>* b, const int* ldb, int* info);
extern "C" void dsyev_(const char* job, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info, size_t, size_t);

namespace zul::test {
namespace {

using solver::CompressedRows;
using solver::Grid;
using solver::SparseMatrix;

template <Index I>
constexpr auto cquarven = for_width<I>(zul_ksv_cquarven, zul_ksv_lp64_cquarven);

/// One process's side of the calls on one handle; the matrix, b and x count on rank 0 only.
template <Value T, Index I>
struct Caller {
    const Group& g;
    const CompressedRows<T, I>& a;
    I type;
    std::vector<I> parameters = std::vector<I>(64, 0);
    I max_factors = 1, factor = 1;
    void* handle[64] = {};
    std::vector<I> marks;  ///< The permutation argument, when given.

    Caller(const Group& g, const CompressedRows<T, I>& a, I type) : g(g), a(a), type(type) {
        parameters[27] = std::is_same_v<real_t<T>, float>;
    }

    I call(I phase, std::vector<T>* b = nullptr, std::vector<T>* x = nullptr, I nrhs = 1,
           const std::vector<T>* values = nullptr) {
        const I n = a.n;
        const bool root = g.root();
        const T* v = root ? (values ? values : &a.values)->data() : nullptr;
        I error = 99;
        cquarven<I>(handle, &max_factors, &factor, &type, &phase, &n, v,
                    root ? a.row_pointer.data() : nullptr, root ? a.columns.data() : nullptr,
                    root && !marks.empty() ? marks.data() : nullptr, &nrhs, parameters.data(),
                    nullptr, root && b ? b->data() : nullptr, root && x ? x->data() : nullptr,
                    &g.handle, &error);
        return error;
    }
    I release() { return call(-1); }

    const cluster::RowRoad<I>& road() const {
        return *static_cast<cluster::DistributedRecord<I>*>(handle[0])->rows;
    }
};

/// max |op(A) x - b| / (|A| |x| + |b|) over the columns, by plain loops over both triangles.
template <Value T>
double residual(const SparseMatrix<T>& a, int transposition, const std::vector<T>& x,
                const std::vector<T>& b, int64_t nrhs) {
    const int64_t n = a.order();
    double worst = 0;
    for (int64_t c = 0; c < nrhs; ++c) {
        std::vector<T> r(b.begin() + c * n, b.begin() + (c + 1) * n);
        double norm_a = 0, norm_x = 0, norm_b = 0;
        for (int64_t i = 0; i < n; ++i) {
            norm_x = std::max(norm_x, double(std::abs(x[c * n + i])));
            norm_b = std::max(norm_b, double(std::abs(r[i])));
            double row = 0;
            for (const auto& [j, value] : a.rows[i]) {
                row += std::abs(value);
                if (transposition == 0) {
                    r[i] -= value * x[c * n + j];
                } else {
                    r[j] -= conjugate_if(transposition == 1, value) * x[c * n + i];
                }
            }
            norm_a = std::max(norm_a, row);
        }
        for (int64_t i = 0; i < n; ++i) {
            worst = std::max(worst, double(std::abs(r[i])) / (norm_a * norm_x + norm_b));
        }
    }
    return worst;
}

template <Value T>
double tolerance() {
    return 2000 * std::numeric_limits<real_t<T>>::epsilon();
}

template <Value T>
SparseMatrix<T> times(const SparseMatrix<T>& a, real_t<T> factor) {
    SparseMatrix<T> scaled = a;
    for (auto& row : scaled.rows) {
        for (auto& entry : row) entry.second *= factor;
    }
    return scaled;
}

struct Case {
    int type;
    Grid grid;
    int transposition = 0;
    int pivoting = 0;  ///< entry 20
    int base = 1;
};

template <Value T, Index I>
void check_case(const Case& c) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(c.type, c.grid);
    const CompressedRows<T, I> rows(a, c.base);
    const int64_t n = a.order();
    Random random(11);
    for_each_group([&](const Group& g) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << ", transposition " << c.transposition << ", n " << n
                     << ", group of " << g.size);
        const int64_t live = testing::live_allocations();
        {
            Caller<T, I> call(g, rows, I(c.type));
            call.parameters[11] = c.transposition;
            call.parameters[20] = c.pivoting;
            call.parameters[34] = c.base == 0;
            for (I nrhs : {1, 3}) {
                std::vector<T> b = random.vector<T>(n * nrhs), x(n * nrhs);
                EXPECT_EQ(call.call(nrhs == 1 ? 13 : 33, &b, &x, nrhs), 0);
                if (g.root()) {
                    EXPECT_LT(residual(a, c.transposition, x, b, nrhs), tolerance<T>());
                }
            }
            // The three steps in turn give what the whole solve gives.
            std::vector<T> b = random.vector<T>(n * 2), whole(n * 2), y(n * 2), z(n * 2), x(n * 2);
            EXPECT_EQ(call.call(33, &b, &whole, 2), 0);
            EXPECT_EQ(call.call(331, &b, &y, 2), 0);
            EXPECT_EQ(call.call(332, &y, &z, 2), 0);
            EXPECT_EQ(call.call(333, &z, &x, 2), 0);
            if (g.root()) {
                for (int64_t i = 0; i < 2 * n; ++i) {
                    EXPECT_NEAR(std::abs(x[i] - whole[i]), 0,
                                tolerance<T>() * (1 + std::abs(whole[i])));
                }
            }
            // New values on the same analysis, then refinement from rank 0's matrix.
            std::vector<T> doubled = rows.values;
            for (T& v : doubled) v *= real_t<T>(2);
            std::vector<T> twice(n), refined(n);
            b.resize(n);
            EXPECT_EQ(call.call(23, &b, &twice, 1, &doubled), 0);
            call.parameters[7] = 2;
            EXPECT_EQ(call.call(33, &b, &refined, 1, &doubled), 0);
            EXPECT_EQ(call.parameters[6], 2);
            if (g.root()) {
                const SparseMatrix<T> a2 = times(a, real_t<T>(2));
                EXPECT_LT(residual(a2, c.transposition, twice, b, 1), tolerance<T>());
                EXPECT_LT(residual(a2, c.transposition, refined, b, 1), tolerance<T>());
            }
            EXPECT_EQ(call.release(), 0);
        }
        EXPECT_EQ(testing::live_allocations(), live);
    });
}

template <Value T>
void check_types(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        check_case<T, int64_t>(c);
        check_case<T, int32_t>(c);
    }
}

TEST(Rows, RealTypes) {
    check_types<double>({{2, {30, {1}}},
                         {2, {9, {1, 2}}, 0, 0, 0},
                         {-2, {20, {2}, true}},
                         {-2, {16, {1}}, 0, 1},
                         {-2, {12, {3}, true}, 2, 1},
                         {11, {24, {1, 3}}},
                         {11, {20, {2}}, 2},
                         {11, {12, {2}, true}, 1, 0, 0},
                         {2, {1, {1}}},
                         {11, {1, {2}}}});
    check_types<float>({{2, {12, {1}}}, {-2, {10, {2}, true}, 0, 1}, {11, {10, {2}}, 2}});
}

TEST(Rows, ComplexTypes) {
    check_types<complex_double>({{4, {16, {1}}},
                                 {-4, {14, {2}, true}},
                                 {-4, {12, {1}}, 1, 1},
                                 {6, {14, {2}, true}},
                                 {6, {12, {1}}, 2},
                                 {13, {16, {1, 2}}},
                                 {13, {12, {2}}, 1, 0, 0}});
    check_types<complex_float>({{13, {10, {2}}}, {4, {8, {1}}}, {-4, {8, {2}, true}, 0, 1}});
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

TEST(Rows, InertiaIsTheDenseEigenvalueCount) {
    for (int pivoting : {0, 1}) {
        const SparseMatrix<double> a = solver::grid_matrix<double>(-2, {8, {3, 2}, pivoting == 1});
        Matrix<double> dense = a.dense();
        const int n = int(a.order()), room = 3 * n;
        std::vector<double> eigenvalues(n), work(room);
        int info = 0;
        dsyev_("N", "L", &n, dense.data(), &n, eigenvalues.data(), work.data(), &room, &info, 1, 1);
        ASSERT_EQ(info, 0);
        const int positive =
            int(std::ranges::count_if(eigenvalues, [](double w) { return w > 0; }));
        const CompressedRows<double, int32_t> rows(a);
        for_each_group([&](const Group& g) {
            Caller<double, int32_t> call(g, rows, -2);
            call.parameters[20] = pivoting;
            ASSERT_EQ(call.call(12), 0);
            EXPECT_EQ(call.parameters[21], positive);
            EXPECT_EQ(call.parameters[22], n - positive);
            EXPECT_EQ(call.release(), 0);
        });
    }
}

TEST(Rows, KeepsTheFactorOfEachMatrixNumber) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {10, {2}});
    const CompressedRows<double, int64_t> rows(a);
    std::vector<double> tripled = rows.values;
    for (double& v : tripled) v *= 3.0;
    const int64_t n = a.order();
    for_each_group([&](const Group& g) {
        Caller<double, int64_t> call(g, rows, 11);
        call.max_factors = 2;
        ASSERT_EQ(call.call(11), 0);
        std::vector<double> b(n, 1.0), x(n);
        call.factor = 2;
        EXPECT_EQ(call.call(33, &b, &x), -3);
        EXPECT_EQ(call.call(22, nullptr, nullptr, 1, &tripled), 0);
        call.factor = 1;
        EXPECT_EQ(call.call(22), 0);
        for (int number : {1, 2}) {
            call.factor = number;
            ASSERT_EQ(call.call(33, &b, &x), 0);
            if (g.root()) {
                EXPECT_LT(residual(number == 1 ? a : times(a, 3.0), 0, x, b, 1),
                          tolerance<double>());
            }
        }
        call.factor = 3;
        EXPECT_EQ(call.call(22), -3);
        EXPECT_EQ(call.release(), 0);
    });
}

/// A definite type whose matrix is not: the diagonal of `row` (or of all rows) is negative.
SparseMatrix<double> with_negative_diagonal(int64_t side, int64_t row) {
    SparseMatrix<double> a = solver::grid_matrix<double>(2, {side, {1}});
    for (int64_t i = 0; i < a.order(); ++i) {
        if (row < 0 || i == row) a.set(i, i, -a.rows[i][i]);
    }
    return a;
}

TEST(Rows, ErrorsReachEveryProcess) {
    // A failing pivot in the first supernode, and one in the middle of the grid.
    for (int64_t row : {int64_t{-1}, int64_t{20 * 10 + 10}}) {
        const SparseMatrix<double> a = with_negative_diagonal(20, row);
        const CompressedRows<double, int32_t> rows(a);
        for_each_group([&](const Group& g) {
            const int64_t live = testing::live_allocations();
            {
                Caller<double, int32_t> call(g, rows, 2);
                std::vector<double> b(a.order(), 1.0), x(a.order());
                const int32_t error = call.call(13, &b, &x);
                EXPECT_EQ(error, -4);
                EXPECT_EQ(group_sum(g, error), -4 * g.size);
                EXPECT_EQ(call.call(33, &b, &x), -3);
                EXPECT_EQ(call.release(), 0);
            }
            EXPECT_EQ(testing::live_allocations(), live);
        });
    }
    // Missing arrays on rank 0, and options that the road does not serve yet.
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {6, {1}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        Caller<double, int64_t> call(g, rows, 11);
        std::vector<double> b(a.order(), 1.0), x(a.order());
        EXPECT_EQ(call.call(22), -3);
        EXPECT_EQ(call.call(12), 0);
        EXPECT_EQ(call.call(33, &b, nullptr), -3);
        EXPECT_EQ(call.call(33, &b, &b), -3);
        EXPECT_EQ(call.call(33, &b, &x, 0), -3);
        EXPECT_EQ(call.call(33, &b, &x), 0);
        EXPECT_EQ(call.release(), 0);
    });
}

TEST(Rows, RefinementTakesItsStepsAndLowersTheResidual) {
    // A zero diagonal: the diagonal pivots are perturbed.
    SparseMatrix<double> a = solver::grid_matrix<double>(-2, {12, {2}, true});
    for (int64_t i = 0; i < a.order(); ++i) a.set(i, i, 0.0);
    const CompressedRows<double, int64_t> rows(a);
    const int64_t n = a.order();
    for_each_group([&](const Group& g) {
        Caller<double, int64_t> call(g, rows, -2);
        std::vector<double> b(n, 1.0), plain(n), refined(n);
        ASSERT_EQ(call.call(12), 0);
        EXPECT_GT(call.parameters[13], 0);
        ASSERT_EQ(call.call(33, &b, &plain), 0);
        call.parameters[7] = 4;
        ASSERT_EQ(call.call(33, &b, &refined), 0);
        EXPECT_EQ(call.parameters[6], 4);
        if (g.root()) {
            EXPECT_LT(residual(a, 0, refined, b, 1), 0.01 * residual(a, 0, plain, b, 1));
        }
        // Under entry 5 the refined solution replaces b.
        call.parameters[5] = 1;
        std::vector<double> over = b, work(n);
        ASSERT_EQ(call.call(33, &over, &work), 0);
        if (g.root()) {
            EXPECT_LT(residual(a, 0, over, b, 1), 0.01 * residual(a, 0, plain, b, 1));
        }
        EXPECT_EQ(call.release(), 0);
    });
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

TEST(Rows, ReportsProgressOnRankZeroAndStopsEverywhere) {
    static int reached, stop_at;
    const zul_progress_handler old =
        zul_serv_set_progress([](const int*, const int* percent, const char*, int) -> int {
            EXPECT_GE(*percent, std::exchange(reached, *percent));
            return *percent >= stop_at;
        });
    const SparseMatrix<double> a = solver::grid_matrix<double>(2, {16, {1}});
    const CompressedRows<double, int32_t> rows(a);
    for_each_group([&](const Group& g) {
        const int64_t live = testing::live_allocations();
        {
            Caller<double, int32_t> call(g, rows, 2);
            reached = 0;
            stop_at = 1;
            const int32_t error = call.call(12);
            EXPECT_EQ(error, -13);
            EXPECT_EQ(group_sum(g, error), -13 * g.size);
            reached = 0;
            stop_at = 101;
            EXPECT_EQ(call.call(22), 0);
            if (g.root()) {
                EXPECT_EQ(reached, 100);
            }
            EXPECT_EQ(call.release(), 0);
        }
        EXPECT_EQ(testing::live_allocations(), live);
    });
    zul_serv_set_progress(old);
}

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

TEST(Rows, RefusedAllocationsGiveTheSameErrorEverywhere) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {10, {1, 2}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        const int victim = g.size - 1;
        int64_t failures = 0;
        for (int64_t nth = 1;; ++nth) {
            const int64_t live = testing::live_allocations();
            int64_t error = 0, any = 0;
            {
                Caller<double, int64_t> call(g, rows, 11);
                std::vector<double> b(a.order(), 1.0), x(a.order());
                EXPECT_EQ(call.call(11), 0);
                if (g.rank == victim) testing::refuse_allocation(nth);
                const int64_t refused = testing::refused_allocations();
                error = call.call(23, &b, &x);
                const bool hit = testing::refused_allocations() > refused;
                testing::refuse_allocation(0);
                any = group_sum(g, hit);
                EXPECT_EQ(group_sum(g, error), g.size * error);
                EXPECT_TRUE(error == (any ? -2 : 0) || (any && error == 0))
                    << "allocation " << nth << " gave " << error;
                if (error == 0 && g.root()) {
                    EXPECT_LT(residual(a, 0, x, b, 1), tolerance<double>());
                }
                EXPECT_EQ(call.release(), 0);
            }
            failures += error == -2;
            EXPECT_EQ(testing::live_allocations(), live) << "allocation " << nth;
            if (!any) break;
        }
        EXPECT_GT(failures, 3);
    });
}

}  // namespace
}  // namespace zul::test
