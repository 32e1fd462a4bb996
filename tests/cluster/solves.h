// What the tests of the distributed factorizations and solves share: one process's side of the
// calls on a handle, and residuals formed with plain loops.
#pragma once

#include <cmath>
#include <vector>

#include "platform/cluster/handle.h"
#include "platform/testing.h"
#include "tests/cluster/cluster.h"
#include "tests/solver/problems.h"
#include "zul/cluster.h"
#include "zul/service.h"

extern "C" void dsyev_(const char* job, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info, size_t, size_t);

namespace zul::test::calls {

using solver::CompressedRows;
using solver::SparseMatrix;

template <Index I>
constexpr auto cquarven = for_width<I>(zul_ksv_cquarven, zul_ksv_lp64_cquarven);

/// One process's side of the calls on one handle, on a road (entry 63); the matrix, b and x
/// count on rank 0 only.
template <Value T, Index I>
struct Caller {
    const Group& g;
    const CompressedRows<T, I>& a;
    I type;
    std::vector<I> parameters = std::vector<I>(64, 0);
    I max_factors = 1, factor = 1, message_level = 0;
    void* handle[64] = {};
    std::vector<I> marks;  ///< The permutation argument, when given.

    Caller(const Group& g, const CompressedRows<T, I>& a, I type, I road) : g(g), a(a), type(type) {
        parameters[27] = std::is_same_v<real_t<T>, float>;
        parameters[63] = road;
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
                    &message_level, root && b ? b->data() : nullptr,
                    root && x ? x->data() : nullptr, &g.handle, &error);
        return error;
    }
    I release() { return call(-1); }

    cluster::DistributedRecord<I>& record() const {
        return *static_cast<cluster::DistributedRecord<I>*>(handle[0]);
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

/// A definite type whose matrix is not: the diagonal of `row` (or of all rows) is negative.
inline SparseMatrix<double> with_negative_diagonal(int64_t side, int64_t row) {
    SparseMatrix<double> a = solver::grid_matrix<double>(2, {side, {1}});
    for (int64_t i = 0; i < a.order(); ++i) {
        if (row < 0 || i == row) a.set(i, i, -a.rows[i][i]);
    }
    return a;
}

// The checks that both roads pass alike, on the road of entry 63.

using solver::Grid;

/// A matrix of a grid and the options of its factor and solves.
struct Case {
    int type;
    Grid grid;
    int transposition = 0;
    int pivoting = 0;  ///< entry 20
    int block = 1;     ///< entry 36: fixed blocks of this many rows, or variable blocks below 0
    int scaling = 0;   ///< entry 12
    int base = 1;      ///< 0: zero-based arrays (entry 34)
};

/// The solves of one case on a road: whole with one and several columns, by steps, on new values
/// and with refinement, each against rank 0's matrix.
template <Value T, Index I>
inline void check_case(int road, const Case& c) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(c.type, c.grid);
    // Variable blocks (entry 36 below 0) are found in a matrix of scalar rows.
    const CompressedRows<T, I> rows(a, I(c.base), std::max(c.block, 1));
    const int64_t n = a.order();
    Random random(7);
    for_each_group([&](const Group& g) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << ", transposition " << c.transposition << ", n " << n);
        const int64_t live = testing::live_allocations();
        {
            Caller<T, I> call(g, rows, I(c.type), road);
            call.parameters[34] = c.base == 0;
            call.parameters[11] = c.transposition;
            call.parameters[20] = c.pivoting;
            call.parameters[36] = c.block;
            call.parameters[12] = c.scaling;
            for (I nrhs : {1, 3}) {
                std::vector<T> b = random.vector<T>(n * nrhs), x(n * nrhs);
                // Every process draws the same b; only rank 0's counts.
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
            // New values on the same analysis.
            std::vector<T> doubled = rows.values;
            for (T& v : doubled) v *= real_t<T>(2);
            std::vector<T> twice(n);
            b.resize(n);
            EXPECT_EQ(call.call(23, &b, &twice, 1, &doubled), 0);
            if (g.root()) {
                SparseMatrix<T> scaled = a;
                for (auto& row : scaled.rows) {
                    for (auto& entry : row) entry.second *= real_t<T>(2);
                }
                EXPECT_LT(residual(scaled, c.transposition, twice, b, 1), tolerance<T>());
            }
            // Refinement forms its residuals from rank 0's matrix, in any storage and
            // transposition.
            call.parameters[7] = 2;
            std::vector<T> refined(n);
            EXPECT_EQ(call.call(33, &b, &refined, 1, &doubled), 0);
            EXPECT_EQ(call.parameters[6], 2);
            if (g.root()) {
                SparseMatrix<T> scaled = a;
                for (auto& row : scaled.rows) {
                    for (auto& entry : row) entry.second *= real_t<T>(2);
                }
                EXPECT_LT(residual(scaled, c.transposition, refined, b, 1), tolerance<T>());
            }
            EXPECT_EQ(call.release(), 0);
        }
        EXPECT_EQ(testing::live_allocations(), live);
    });
}

template <Value T>
inline void check_types(int road, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        check_case<T, int64_t>(road, c);
        check_case<T, int32_t>(road, c);
    }
}

/// A failing pivot of a definite type gives -4 everywhere, and the factor solves nothing.
inline void failing_pivots_agree(int road) {
    // Failing pivots in the subtrees, and in the middle of the grid, where the top separator lies.
    for (int64_t row : {int64_t{-1}, int64_t{30 * 15 + 15}}) {
        const SparseMatrix<double> a = with_negative_diagonal(30, row);
        const CompressedRows<double, int32_t> rows(a);
        for_each_group([&](const Group& g) {
            const int64_t live = testing::live_allocations();
            {
                Caller<double, int32_t> call(g, rows, 2, road);
                std::vector<double> b(a.order(), 1.0), x(a.order());
                const int32_t error = call.call(13, &b, &x);
                EXPECT_EQ(error, -4);
                EXPECT_EQ(group_sum(g, error), -4 * g.size);
                // The failed factor solves nothing.
                EXPECT_EQ(call.call(33, &b, &x), -3);
                EXPECT_EQ(call.release(), 0);
            }
            EXPECT_EQ(testing::live_allocations(), live);
        });
    }
}

inline void refused_allocations_agree(int road) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {12, {1, 2}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        const int victim = g.size - 1;
        int64_t failures = 0;
        for (int64_t nth = 1;; ++nth) {
            const int64_t live = testing::live_allocations();
            int64_t error = 0, any = 0;
            {
                Caller<double, int64_t> call(g, rows, 11, road);
                std::vector<double> b(a.order(), 1.0), x(a.order());
                EXPECT_EQ(call.call(11), 0);
                if (g.rank == victim) testing::refuse_allocation(nth);
                const int64_t refused = testing::refused_allocations();
                error = call.call(23, &b, &x);
                const bool hit = testing::refused_allocations() > refused;
                testing::refuse_allocation(0);
                any = group_sum(g, hit);
                EXPECT_EQ(group_sum(g, error), g.size * error);
                // Some refusals are served another way, and then the answer must still hold.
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

inline void refinement_lowers_the_residual(int road) {
    // A zero diagonal: the diagonal pivots are perturbed.
    SparseMatrix<double> a = solver::grid_matrix<double>(-2, {14, {2}, true});
    for (int64_t i = 0; i < a.order(); ++i) a.set(i, i, 0.0);
    const CompressedRows<double, int64_t> rows(a);
    const int64_t n = a.order();
    for_each_group([&](const Group& g) {
        Caller<double, int64_t> call(g, rows, -2, road);
        std::vector<double> b(n, 1.0), plain(n), refined(n);
        ASSERT_EQ(call.call(12), 0);
        EXPECT_GT(call.parameters[13], 0);
        ASSERT_EQ(call.call(33, &b, &plain), 0);
        EXPECT_EQ(call.parameters[6], 0);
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

inline void inertia_is_the_dense_count(int road) {
    for (int pivoting : {0, 1}) {
        const SparseMatrix<double> a = solver::grid_matrix<double>(-2, {9, {3, 2}, pivoting == 1});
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
            Caller<double, int32_t> call(g, rows, -2, road);
            call.parameters[20] = pivoting;
            ASSERT_EQ(call.call(12), 0);
            EXPECT_EQ(call.parameters[21], positive);
            EXPECT_EQ(call.parameters[22], n - positive);
            EXPECT_EQ(call.release(), 0);
        });
    }
}

inline void keeps_each_factor(int road) {
    const SparseMatrix<complex_double> a = solver::grid_matrix<complex_double>(13, {10, {2}});
    const CompressedRows<complex_double, int64_t> rows(a);
    std::vector<complex_double> tripled = rows.values;
    for (complex_double& v : tripled) v *= 3.0;
    SparseMatrix<complex_double> a3 = a;
    for (auto& row : a3.rows) {
        for (auto& entry : row) entry.second *= 3.0;
    }
    const int64_t n = a.order();
    for_each_group([&](const Group& g) {
        Caller<complex_double, int64_t> call(g, rows, 13, road);
        call.max_factors = 2;
        ASSERT_EQ(call.call(11), 0);
        std::vector<complex_double> b(n, 1.0), x(n);
        // The second number has no factor yet.
        call.factor = 2;
        EXPECT_EQ(call.call(33, &b, &x), -3);
        EXPECT_EQ(call.call(22, nullptr, nullptr, 1, &tripled), 0);
        call.factor = 1;
        EXPECT_EQ(call.call(22), 0);
        for (int number : {1, 2}) {
            call.factor = number;
            ASSERT_EQ(call.call(33, &b, &x), 0);
            if (g.root()) {
                EXPECT_LT(residual(number == 1 ? a : a3, 0, x, b, 1), tolerance<complex_double>());
            }
        }
        call.factor = 3;
        EXPECT_EQ(call.call(22), -3);
        EXPECT_EQ(call.release(), 0);
    });
}

inline void progress_and_stop(int road, int stop_code) {
    static int reached, stop_at;
    const zul_progress_handler old =
        zul_serv_set_progress([](const int*, const int* percent, const char*, int) -> int {
            EXPECT_GE(*percent, std::exchange(reached, *percent));
            return *percent >= stop_at;
        });
    const SparseMatrix<double> a = solver::grid_matrix<double>(2, {20, {1}});
    const CompressedRows<double, int32_t> rows(a);
    for_each_group([&](const Group& g) {
        const int64_t live = testing::live_allocations();
        {
            Caller<double, int32_t> call(g, rows, 2, road);
            reached = 0;
            stop_at = 1;
            const int32_t error = call.call(12);
            EXPECT_EQ(error, stop_code);
            EXPECT_EQ(group_sum(g, error), stop_code * g.size);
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

/// Failing pivots, missing arrays on rank 0, and options that the road does not serve: each
/// (entry, value) of `unserved` gives -3 at the analysis.
inline void errors_agree(int road, std::initializer_list<std::pair<int, int>> unserved) {
    calls::failing_pivots_agree(1);
    // Missing arrays on rank 0, and options not served.
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {6, {1}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        Caller<double, int64_t> call(g, rows, 11, road);
        std::vector<double> b(a.order(), 1.0), x(a.order());
        EXPECT_EQ(call.call(22), -3);
        EXPECT_EQ(call.call(12), 0);
        EXPECT_EQ(call.call(33, &b, nullptr), -3);
        EXPECT_EQ(call.call(33, &b, &b), -3);
        EXPECT_EQ(call.call(33, &b, &x, 0), -3);
        EXPECT_EQ(call.call(33, &b, &x), 0);
        EXPECT_EQ(call.release(), 0);
        for (const auto& [entry, value] : unserved) {
            Caller<double, int64_t> other(g, rows, 11, road);
            other.parameters[entry] = value;
            EXPECT_EQ(other.call(12), -3) << "entry " << entry;
            EXPECT_EQ(other.release(), 0);
        }
    });
}

}  // namespace zul::test::calls
