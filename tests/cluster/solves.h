// What the tests of the distributed factorizations and solves share: one process's side of the
// calls on a handle, and residuals formed with plain loops.
#pragma once

#include <cmath>
#include <vector>

#include "platform/cluster/handle.h"
#include "platform/testing.h"
#include "tests/cluster/cluster.h"
#include "tests/solver/problems.h"
#include "tests/support/backward_error.h"
#include "tests/support/indefinite.h"
#include "tests/support/replaced_pivots.h"
#include "zul/cluster.h"
#include "zul/service.h"

extern "C" void dsyev_(const char* job, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info, size_t, size_t);
extern "C" void zheev_(const char* job, const char* uplo, const int* n, std::complex<double>* a,
                       const int* lda, double* w, std::complex<double>* work, const int* lwork,
                       double* rwork, int* info, size_t, size_t);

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

/// The calls on one road: 1 the panels, 0 the rows.
template <Value T, Index I, int road>
struct OnRoad : Caller<T, I> {
    OnRoad(const Group& g, const CompressedRows<T, I>& a, I type)
        : Caller<T, I>(g, a, type, road) {}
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

/// op(A) x - b with op(A) = A, in T from sums in long double: the right-hand side of a correction.
template <Value T>
std::vector<T> residual_vector(const SparseMatrix<T>& a, const std::vector<T>& x,
                               const std::vector<T>& b) {
    using Long = std::complex<long double>;
    std::vector<Long> r(b.size());
    a.for_each([&](int64_t i, int64_t j, T value) {
        r[i] += Long(std::complex<double>(value)) * Long(std::complex<double>(x[j]));
    });
    std::vector<T> out(b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        const std::complex<double> v(r[i] - Long(std::complex<double>(b[i])));
        if constexpr (Real<T>) {
            out[i] = T(v.real());
        } else {
            out[i] = T(v);
        }
    }
    return out;
}

/// What refinement from the factor of a nearby matrix (entry 13 above 0) keeps where it misses
/// the roundings, against the solve without refinement, x0, and the test's own correction of it,
/// x1 = x0 - A~^-1 (A x0 - b). A step is kept only where the Euclidean norm of the residual, formed
/// in T, stays no larger, so x's residual is no larger than x0's but by those roundings and by how
/// far the roundings of a factor far off move x0 between the two solves (a factor of two); and
/// where x1 cuts x0's residual to a quarter, refinement keeps a step and at least halves it. The
/// normwise backward error is no measure of this: of a factor far off, x and x0 are both far off,
/// and it gives them alike.
template <Value T>
::testing::AssertionResult kept_refinement(const SparseMatrix<T>& a, const std::vector<T>& b,
                                           const std::vector<T>& x, int64_t kept,
                                           const std::vector<T>& x0, const std::vector<T>& x1) {
    const ResidualNorm r = residual_norm(a, x, b), r0 = residual_norm(a, x0, b),
                       r1 = residual_norm(a, x1, b);
    const double roundings = 64 * std::numeric_limits<real_t<T>>::epsilon() * (r.size + r0.size);
    auto failure = [&] {
        return ::testing::AssertionFailure()
               << "residual " << r.norm << " after " << kept << " kept steps, " << r0.norm
               << " unrefined, " << r1.norm << " after one correction: ";
    };
    if (!(r.norm <= 2 * r0.norm + roundings)) return failure() << "worse than unrefined";
    if (r1.norm <= r0.norm / 4) {
        if (kept < 1) return failure() << "no step kept";
        if (!(r.norm <= r0.norm / 2 + roundings)) return failure() << "not halved";
    }
    return ::testing::AssertionSuccess();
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

/// Pivots on the diagonal only of a weak diagonal grow the factor by the large entry beside a
/// pivot over the pivot, without bound as the draw makes a diagonal entry small. Diagonal entries
/// of at least 4 in magnitude, against large entries of 32 to 48 beside them, bound that growth by
/// construction, and the updates from the couplings of about 1, divided by those large entries,
/// leave them well away from 0.
template <Value T>
SparseMatrix<T> bounded_growth(SparseMatrix<T> a) {
    for (int64_t i = 0; i < a.order(); ++i) {
        T& d = a.rows[i][i];
        const real_t<T> size = std::abs(d);
        if (size < 4) d = size > 0 ? d * (real_t<T>(4) / size) : T(4);
    }
    return a;
}

template <Value T>
SparseMatrix<T> bounded_growth(SparseMatrix<T> a, const Case& c) {
    if (!c.grid.weak_diagonal || solver::is_definite(c.type) || solver::is_unsymmetric(c.type) ||
        (c.pivoting != 0 && c.pivoting != 2)) {
        return a;
    }
    return bounded_growth(std::move(a));
}

/// The solves of one case on a road: whole with one and several columns, by steps, on new values
/// and with refinement, each against rank 0's matrix.
template <Value T, Index I>
inline void check_case(int road, const Case& c) {
    const SparseMatrix<T> a = bounded_growth(solver::grid_matrix<T>(c.type, c.grid), c);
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
            // A step that leaves the residual larger, as one at its roundings may, is dropped:
            // from an exact solve of a small system, even the first.
            EXPECT_LE(call.parameters[6], 2);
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

/// A failing pivot of a definite type gives -4 everywhere, one that is not finite a numerical
/// failure, and the factor solves nothing. `options` are (entry, value) pairs of the parameters.
inline void failing_pivots_agree(int road,
                                 std::initializer_list<std::pair<int, int>> options = {}) {
    // Failing pivots everywhere; in one corner, inside one process's subtree, while the other
    // subtrees and the separators above factor; and in the middle of the grid, where the top
    // separator lies.
    for (int64_t row : {int64_t{-1}, int64_t{0}, int64_t{30 * 30 - 1}, int64_t{30 * 15 + 15}}) {
        for (const bool nan : {false, true}) {
            SparseMatrix<double> a =
                nan ? solver::grid_matrix<double>(2, {30, {1}}) : with_negative_diagonal(30, row);
            const int64_t at = std::max<int64_t>(row, 0);
            if (nan) a.set(at, at, NAN);
            const CompressedRows<double, int32_t> rows(a);
            for_each_group([&](const Group& g) {
                const int64_t live = testing::live_allocations();
                {
                    Caller<double, int32_t> call(g, rows, 2, road);
                    for (const auto& [entry, value] : options) call.parameters[entry] = value;
                    std::vector<double> b(a.order(), 1.0), x(a.order());
                    const int32_t error = call.call(13, &b, &x);
                    // The panel solver agrees on -2 for any failure but a failing pivot.
                    const int32_t expected = !nan ? -4 : road == 1 ? -2 : -1;
                    EXPECT_EQ(error, expected) << "row " << row;
                    EXPECT_EQ(group_sum(g, error), expected * g.size);
                    // The failed factor solves nothing.
                    EXPECT_EQ(call.call(33, &b, &x), -3);
                    EXPECT_EQ(call.release(), 0);
                }
                EXPECT_EQ(testing::live_allocations(), live);
            });
        }
    }
}

/// Each allocation of a factorization and solve refused in turn on the last rank: the same error
/// on every process, and nothing left behind. `options` are (entry, value) pairs of the
/// parameters.
inline void refused_allocations_agree(int road, int type = 11,
                                      std::initializer_list<std::pair<int, int>> options = {}) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(type, {12, {1, 2}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        const int victim = g.size - 1;
        int64_t failures = 0;
        for (int64_t nth = 1;; ++nth) {
            const int64_t live = testing::live_allocations();
            int64_t error = 0, any = 0;
            {
                Caller<double, int64_t> call(g, rows, type, road);
                for (const auto& [entry, value] : options) call.parameters[entry] = value;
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

inline void refinement_lowers_the_residual(
    int road, std::initializer_list<std::pair<int, int>> options = {}) {
    // A zero diagonal: the diagonal pivots are perturbed.
    SparseMatrix<double> a = solver::grid_matrix<double>(-2, {14, {2}, true});
    for (int64_t i = 0; i < a.order(); ++i) a.set(i, i, 0.0);
    const CompressedRows<double, int64_t> rows(a);
    const int64_t n = a.order();
    for_each_group([&](const Group& g) {
        Caller<double, int64_t> call(g, rows, -2, road);
        for (const auto& [entry, value] : options) call.parameters[entry] = value;
        std::vector<double> b(n, 1.0), plain(n), refined(n);
        ASSERT_EQ(call.call(12), 0);
        EXPECT_GT(call.parameters[13], 0);
        ASSERT_EQ(call.call(33, &b, &plain), 0);
        EXPECT_EQ(call.parameters[6], 0);
        call.parameters[7] = 4;
        ASSERT_EQ(call.call(33, &b, &refined), 0);
        EXPECT_GE(call.parameters[6], 1);
        EXPECT_LE(call.parameters[6], 4);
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

/// |A x - b| / |b| of each column in the Euclidean norm; infinite for one that is not finite.
template <Value T>
std::vector<double> relative_residuals(const SparseMatrix<T>& a, const std::vector<T>& x,
                                       const std::vector<T>& b) {
    const int64_t n = a.order();
    std::vector<double> result;
    for (size_t at = 0; at < b.size(); at += n) {
        double residual = 0, size = 0;
        for (int64_t i = 0; i < n; ++i) {
            test::wide_t<T> r = b[at + i];
            for (const auto& [j, value] : a.rows[i])
                r -= test::wide_t<T>(value) * test::wide_t<T>(x[at + j]);
            residual += abs2(r);
            size += abs2(test::wide_t<T>(b[at + i]));
        }
        result.push_back(std::isfinite(residual) ? std::sqrt(residual / size) : INFINITY);
    }
    return result;
}

/// Refinement from a factor whose steps diverge by construction (tests/support/replaced_pivots.h):
/// a few rows' residuals halve and a few double at each step, and the right-hand side of column j
/// puts its least residual after 1, 2 or 0 corrections. Each column keeps its corrections up to
/// there and no more: its residual is that least one, no larger than the plain solve's; entry 6,
/// alike on every process, is the most that a column kept, and refining with that many steps gives
/// the same x. In the fourth case a row's residual overflows at the step after the least
/// (OverflowingPivots): x stays finite, and it puts the least after 1, 0 or 1 corrections.
template <Value T, Index I>
inline void refinement_keeps_the_best(int road) {
    constexpr int steps = 8;
    const ReplacingPivots replacing(OverflowingPivots<T>::exponent);
    for (uint64_t seed : {1, 2, 3, 4}) {
        const ReplacedPivots shape{.overflowing = seed == 4, .seed = seed};
        const ReplacedPivotSystem<T> system = replaced_pivot_system<T>(shape);
        SparseMatrix<T> a(Real<T> ? solver::real_unsymmetric : solver::complex_unsymmetric,
                          system.size());
        a.rows = system.rows;
        const int64_t n = a.order();
        // The spectral radius of the iteration is 2, by LAPACK on the factor that the proof gives
        // (with an overflowing row 2^e - 1, beyond this check's absolute tolerance).
        const std::vector<double> moduli = iteration_moduli(system, shape.threshold());
        ASSERT_EQ(std::ssize(moduli), n);
        for (int64_t i = 0; i < (shape.overflowing ? 0 : n); ++i) {
            EXPECT_NEAR(moduli[i], system.moduli()[i], 1e-9) << i;
        }
        const CompressedRows<T, I> rows(a);
        for_each_group([&](const Group& g) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed);
            Caller<T, I> call(g, rows, I(a.type), road);
            call.parameters[9] = shape.digits;
            ASSERT_EQ(call.call(12), 0);
            EXPECT_EQ(call.parameters[13], shape.loose());
            for (I columns : {1, 3}) {
                std::vector<int> best =
                    shape.overflowing ? std::vector{1, 0, 1} : std::vector{1, 2, 0};
                best.resize(columns);
                std::vector<T> b = right_hand_sides(system, best, seed);
                std::vector<T> plain(b.size()), x(b.size()), again(b.size());
                ASSERT_EQ(call.call(33, &b, &plain, columns), 0);
                call.parameters[7] = steps;
                ASSERT_EQ(call.call(33, &b, &x, columns), 0);
                const I kept = call.parameters[6];
                EXPECT_TRUE(std::ranges::all_of(x, [](T v) { return std::isfinite(abs1(v)); }));
                EXPECT_EQ(kept, std::ranges::max(best));
                EXPECT_EQ(group_sum(g, kept), g.size * kept);
                call.parameters[7] = kept;
                ASSERT_EQ(call.call(33, &b, &again, columns), 0);
                EXPECT_EQ(call.parameters[6], kept);
                call.parameters[7] = 0;
                if (!g.root()) continue;
                const std::vector<complex_double> exact = reference_solution(system, b);
                ASSERT_EQ(exact.size(), b.size());
                const std::vector<double> before = relative_residuals(a, plain, b);
                const std::vector<double> after = relative_residuals(a, x, b);
                for (I j = 0; j < columns; ++j) {
                    EXPECT_NEAR(before[j], predicted_residual(system, exact, b, j, 0),
                                0.02 * before[j]);
                    EXPECT_NEAR(after[j], predicted_residual(system, exact, b, j, best[j]),
                                0.02 * after[j])
                        << j;
                    EXPECT_LE(after[j], before[j]) << j;
                }
                EXPECT_EQ(again, x) << kept << " steps kept";
            }
            EXPECT_EQ(call.release(), 0);
        });
    }
}

template <Value T>
inline void refinement_keeps_the_best_in_both_widths(int road) {
    refinement_keeps_the_best<T, int32_t>(road);
    refinement_keeps_the_best<T, int64_t>(road);
}

/// The eigenvalues of the Hermitian n x n matrix `a` (by columns), by Netlib's dsyev or zheev.
template <Value T>
inline std::vector<double> eigenvalues_of(Matrix<T> a) {
    const int n = int(a.rows), room = 3 * n;
    std::vector<double> eigenvalues(n), real_work(std::max(3 * n, 1));
    std::vector<T> work(room);
    int info = 0;
    if constexpr (std::is_same_v<T, double>) {
        dsyev_("N", "L", &n, a.data(), &n, eigenvalues.data(), work.data(), &room, &info, 1, 1);
    } else {
        zheev_("N", "L", &n, a.data(), &n, eigenvalues.data(), work.data(), &room, real_work.data(),
               &info, 1, 1);
    }
    EXPECT_EQ(info, 0);
    return eigenvalues;
}

/// Entries 21 and 22 of a symmetric (double) or Hermitian (complex) indefinite factor. Entry 36
/// gives the storage: plain, or variable blocks below 0.
template <Value T = double>
inline void inertia_is_the_dense_count(int road, int blocks = 1) {
    const int type = std::is_same_v<T, double> ? -2 : -4;
    for (int pivoting : {0, 1}) {
        const SparseMatrix<T> a = solver::grid_matrix<T>(type, {9, {3, 2}, pivoting == 1});
        const int n = int(a.order());
        const std::vector<double> eigenvalues = eigenvalues_of(a.dense());
        const int positive =
            int(std::ranges::count_if(eigenvalues, [](double w) { return w > 0; }));
        const CompressedRows<T, int32_t> rows(a);
        for_each_group([&](const Group& g) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", pivoting " << pivoting);
            Caller<T, int32_t> call(g, rows, type, road);
            call.parameters[20] = pivoting;
            call.parameters[36] = blocks;
            ASSERT_EQ(call.call(12), 0);
            EXPECT_EQ(call.parameters[21], positive);
            EXPECT_EQ(call.parameters[22], n - positive);
            EXPECT_EQ(call.release(), 0);
        });
    }
}

/// Saddle-point and zero-diagonal band systems with Bunch-Kaufman pivots and the matching of
/// entry 12, refined: each solved to its roundings, with the inertia it was built to have and
/// hardly a perturbed pivot, as on the shared-memory roads.
template <Value T = double>
inline void indefinite_systems_are_solved(int road) {
    const int type = Real<T> ? -2 : -4;
    for (const auto& made : {test::kkt_matrix<T>({300, 100, 4, 2, 2}, Complex<T>),
                             test::zero_diagonal_band<T>({400, 100, 5, 32, 3}, Complex<T>)}) {
        SparseMatrix<T> a(type, made.matrix.rows);
        made.matrix.for_each([&](int64_t i, int64_t j, T value) { a.rows[i][j] = value; });
        const CompressedRows<T, int32_t> rows(a);
        const int64_t n = a.order();
        for_each_group([&](const Group& g) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", n " << n);
            Caller<T, int32_t> call(g, rows, type, road);
            call.parameters[20] = 1;
            call.parameters[12] = 1;
            call.parameters[7] = 3;
            std::vector<T> b = Random(5).vector<T>(n), x(n);
            ASSERT_EQ(call.call(13, &b, &x), 0);
            if (g.root()) {
                EXPECT_LT(residual(a, 0, x, b, 1), 1e-14);
            }
            EXPECT_EQ(call.parameters[21], made.positive);
            EXPECT_EQ(call.parameters[22], made.negative);
            EXPECT_LT(call.parameters[13] * 100, n);
            EXPECT_EQ(call.release(), 0);
        });
    }
}

/// Unscaled, the row solver factors a zero-diagonal band with Bunch-Kaufman pivots in supernodes
/// of its own (scaling would select the panel solver): both solvers reach the same x and the
/// inertia the band was built with, in both index widths.
template <Value T, Index I>
inline void indefinite_solvers_agree() {
    const int type = Real<T> ? -2 : -4;
    const auto made = test::zero_diagonal_band<T, I>({400, 100, 5, 32, 3}, Complex<T>);
    SparseMatrix<T> a(type, made.matrix.rows);
    made.matrix.for_each([&](int64_t i, int64_t j, T value) { a.rows[i][j] = value; });
    const CompressedRows<T, I> rows(a);
    const int64_t n = a.order();
    for_each_group([&](const Group& g) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << type << ", " << sizeof(I) << "-byte indices");
        std::vector<T> x[2];
        double eta[2] = {};
        const std::vector<T> b = Random(5).vector<T>(n);
        for (int road : {0, 1}) {
            Caller<T, I> call(g, rows, type, road);
            call.parameters[20] = 1;
            call.parameters[7] = 3;
            std::vector<T> b_road = b;
            x[road].resize(n);
            ASSERT_EQ(call.call(13, &b_road, &x[road]), 0) << "road " << road;
            // Pivots perturbed in the supernodes factor a nearby matrix, around which refinement
            // may diverge and keep its best step (kept_refinement), where it misses the
            // roundings. Entry 13 is the same on every process.
            const int64_t kept = call.parameters[6];
            std::vector<T> unrefined, corrected;
            if (call.parameters[13] > 0) {
                call.parameters[7] = 0;
                b_road = b;
                unrefined.resize(n);
                EXPECT_EQ(call.call(33, &b_road, &unrefined), 0) << "road " << road;
                // One correction of it; rank 0 alone gives b.
                std::vector<T> r = residual_vector(a, unrefined, b), d(n);
                EXPECT_EQ(call.call(33, &r, &d), 0) << "road " << road;
                corrected = unrefined;
                for (int64_t i = 0; i < n; ++i) corrected[i] -= d[i];
            }
            if (g.root()) {
                eta[road] = residual(a, 0, x[road], b, 1);
                if (unrefined.empty() || eta[road] >= 1e-14) {
                    if (unrefined.empty()) {
                        EXPECT_LT(eta[road], 1e-14) << "road " << road;
                    } else {
                        EXPECT_TRUE(kept_refinement(a, b, x[road], kept, unrefined, corrected))
                            << "road " << road;
                    }
                }
            }
            EXPECT_EQ(call.parameters[21], made.positive) << "road " << road;
            EXPECT_EQ(call.parameters[22], made.negative) << "road " << road;
            EXPECT_EQ(call.release(), 0);
        }
        if (!g.root()) return;
        double difference = 0, size = 0;
        for (int64_t i = 0; i < n; ++i) {
            difference = std::max(difference, double(std::abs(x[0][i] - x[1][i])));
            size = std::max({size, double(std::abs(x[0][i])), double(std::abs(x[1][i]))});
        }
        // Two solutions differ by A^-1 times the difference of their residuals: by at most
        // 2 kappa (eta_0 + eta_1) relative to the larger, each eta being relative to its own x,
        // with kappa at most 100 x 1.25 / 0.75 by the band's making.
        EXPECT_LT(difference, std::max(1e-11, 2 * 170 * (eta[0] + eta[1])) * size);
    });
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

/// `options` are (entry, value) pairs of the parameters.
inline void progress_and_stop(int road, int stop_code,
                              std::initializer_list<std::pair<int, int>> options = {}) {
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
            for (const auto& [entry, value] : options) call.parameters[entry] = value;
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
    calls::failing_pivots_agree(road);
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

/// A scalar or parameter entry that one process passes unlike the others, `nrhs` among them,
/// gives -3 on every process of a solve, and the handle still serves.
inline void differing_scalars_agree(int road) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {6, {1}});
    const CompressedRows<double, int64_t> rows(a);
    const int64_t n = a.order();
    for_each_group([&](const Group& g) {
        if (g.size < 2) return;
        Caller<double, int64_t> call(g, rows, 11, road);
        call.max_factors = 2;
        ASSERT_EQ(call.call(12), 0);
        std::vector<double> b(2 * n, 1.0), x(2 * n);
        // max_factors, factor, type, phase, n, nrhs and the message level, as all pass them.
        const std::array<int64_t, 7> alike = {2, 1, 11, 33, n, 1, 0};
        const auto solve = [&](const std::array<int64_t, 7>& scalars) {
            int64_t error = 99;
            zul_ksv_cquarven(call.handle, &scalars[0], &scalars[1], &scalars[2], &scalars[3],
                             &scalars[4], g.root() ? rows.values.data() : nullptr,
                             g.root() ? rows.row_pointer.data() : nullptr,
                             g.root() ? rows.columns.data() : nullptr, nullptr, &scalars[5],
                             call.parameters.data(), &scalars[6], b.data(), x.data(), &g.handle,
                             &error);
            EXPECT_EQ(group_sum(g, error), g.size * error);
            return error;
        };
        for (const int odd : {g.size - 1, 0}) {
            const bool me = g.rank == odd;
            for (size_t k = 0; k < alike.size(); ++k) {
                std::array<int64_t, 7> scalars = alike;
                // Another phase that solves: the forward step.
                if (me) scalars[k] = k == 3 ? 331 : scalars[k] + 1;
                EXPECT_EQ(solve(scalars), -3) << "scalar " << k << " on rank " << odd;
            }
            for (int entry = 0; entry < 64; ++entry) {
                // The rows of a distributed matrix are each process's own.
                if (entry == 40 || entry == 41) continue;
                if (me) ++call.parameters[entry];
                EXPECT_EQ(solve(alike), -3) << "entry " << entry << " on rank " << odd;
                if (me) --call.parameters[entry];
            }
            EXPECT_EQ(solve(alike), 0);
        }
        EXPECT_EQ(call.release(), 0);
    });
}

/// A process's own block rows first..last (from 1) of a whole matrix, one-based.
template <Value T, Index I>
inline CompressedRows<T, I> own_rows(const CompressedRows<T, I>& whole, int64_t first, int64_t last,
                                     int64_t block) {
    CompressedRows<T, I> own = whole;
    const int64_t begin = whole.row_pointer[first - 1] - 1, end = whole.row_pointer[last] - 1;
    own.n = I(std::max<int64_t>(last - first + 1, 0));
    own.row_pointer.assign(whole.row_pointer.begin() + (first - 1),
                           whole.row_pointer.begin() + std::max(first, last + 1));
    for (I& v : own.row_pointer) v -= I(begin);
    own.columns.assign(whole.columns.begin() + begin, whole.columns.begin() + end);
    own.values.assign(whole.values.begin() + begin * block * block,
                      whole.values.begin() + end * block * block);
    return own;
}

/// The rows of each column of a whole vector block that lie in first..last (block rows from 1).
template <Value T>
inline std::vector<T> rows_of(const std::vector<T>& whole, int64_t n, int64_t nrhs, int64_t first,
                              int64_t last, int64_t block) {
    std::vector<T> own;
    for (int64_t c = 0; c < nrhs; ++c) {
        for (int64_t i = (first - 1) * block; i < last * block; ++i)
            own.push_back(whole[c * n + i]);
    }
    return own;
}

struct DistributedCase {
    int type;
    Grid grid;
    int block = 1;
    /// Each process passes the rows of the rank mirrored to it, so that the rows of the ranks
    /// do not follow their order.
    bool mirrored = false;
    int out_of_core = 0;  ///< entry 59
};

/// Each process passes its own rows of the matrix and of b (entry 39 from 1 to 3), on the road of
/// entry 63; x comes back whole on rank 0 (1), by own rows (2) or whole everywhere (3), and
/// refinement works on the matrix that rank 0 assembled.
template <Value T, Index I>
inline void check_distributed(int road, const DistributedCase& c) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(c.type, c.grid);
    // Variable blocks (entry 36 below 0) are found in a matrix of scalar rows.
    const int64_t bs = std::max(c.block, 1);
    const CompressedRows<T, I> whole(a, 1, bs);
    const int64_t n = a.order(), nb = whole.n, nrhs = 2;
    Random random(11);
    const std::vector<T> b = random.vector<T>(n * nrhs);
    for_each_group([&](const Group& g) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", block " << c.block
                                          << (c.mirrored ? ", mirrored rows" : ""));
        const int64_t live = testing::live_allocations();
        {
            const int64_t slice = c.mirrored ? g.size - 1 - g.rank : g.rank;
            const int64_t first = slice * nb / g.size + 1, last = (slice + 1) * nb / g.size;
            const CompressedRows<T, I> own = own_rows(whole, first, last, bs);
            std::vector<I> parameters(64, 0);
            parameters[27] = std::is_same_v<real_t<T>, float>;
            parameters[63] = road;
            parameters[36] = c.block;
            parameters[59] = c.out_of_core;
            parameters[40] = I(first);
            parameters[41] = I(last);
            void* handle[64] = {};
            I max_factors = 1, factor = 1, type = I(c.type), order = I(nb);
            std::vector<T> own_b = rows_of(b, n, nrhs, first, last, bs);
            const auto call = [&](I phase, I format, T* rhs, T* x, const T* values = nullptr) {
                I count = I(nrhs);
                parameters[39] = format;
                I error = 99;
                calls::cquarven<I>(handle, &max_factors, &factor, &type, &phase, &order,
                                   values ? values : own.values.data(), own.row_pointer.data(),
                                   own.columns.data(), nullptr, &count, parameters.data(), nullptr,
                                   rhs, x, &g.handle, &error);
                return error;
            };
            // Whole on rank 0, after one refinement step.
            parameters[7] = 1;
            std::vector<T> x(n * nrhs);
            EXPECT_EQ(call(13, 1, own_b.data(), g.root() ? x.data() : nullptr), 0);
            EXPECT_EQ(parameters[6], 1);
            // Rows in rank order stay where they are, others are assembled; an unsymmetric
            // type's rows need no completion.
            const auto& record = *static_cast<cluster::DistributedRecord<I>*>(handle[0]);
            if (c.mirrored && g.size > 1) {
                EXPECT_FALSE(record.rows_kept);
            } else if (road == 0 && solver::is_unsymmetric(c.type)) {
                EXPECT_TRUE(record.rows_kept);
            }
            if (g.root()) {
                EXPECT_LT(residual(a, 0, x, b, nrhs), tolerance<T>());
            }
            // Whole on every process.
            parameters[7] = 0;
            std::vector<T> everywhere(n * nrhs);
            EXPECT_EQ(call(33, 3, own_b.data(), everywhere.data()), 0);
            EXPECT_LT(residual(a, 0, everywhere, b, nrhs), tolerance<T>());
            // By own rows; under entry 5 they replace b's, and x is scratch.
            std::vector<T> own_x(own_b.size()), rhs = own_b;
            EXPECT_EQ(call(33, 2, rhs.data(), own_x.data()), 0);
            EXPECT_EQ(own_x, rows_of(everywhere, n, nrhs, first, last, bs));
            EXPECT_EQ(rhs, own_b);
            parameters[5] = 1;
            EXPECT_EQ(call(33, 2, rhs.data(), own_x.data()), 0);
            EXPECT_EQ(rhs, rows_of(everywhere, n, nrhs, first, last, bs));
            parameters[5] = 0;
            // A process with rows must pass its b: here the last rank, when it has rows.
            const int64_t last_slice = c.mirrored ? 0 : g.size - 1;
            const bool last_has_rows = (last_slice + 1) * nb / g.size > last_slice * nb / g.size;
            const I missing = call(
                33, 2, last_has_rows && g.rank == g.size - 1 ? nullptr : rhs.data(), own_x.data());
            EXPECT_EQ(missing, last_has_rows ? -3 : 0);
            // New values on the same analysis, taken where the caller passes them.
            std::vector<T> doubled = own.values;
            for (T& v : doubled) v *= real_t<T>(2);
            EXPECT_EQ(call(23, 3, own_b.data(), everywhere.data(), doubled.data()), 0);
            SparseMatrix<T> twice = a;
            for (auto& row : twice.rows) {
                for (auto& entry : row) entry.second *= real_t<T>(2);
            }
            EXPECT_LT(residual(twice, 0, everywhere, b, nrhs), tolerance<T>());
            I release = -1, error = 99;
            calls::cquarven<I>(handle, nullptr, nullptr, nullptr, &release, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &g.handle, &error);
            EXPECT_EQ(error, 0);
        }
        EXPECT_EQ(testing::live_allocations(), live);
    });
}

/// Whether every value is finite.
template <Value T>
inline bool all_finite(std::span<const T> values) {
    return std::ranges::all_of(
        values, [](T v) { return std::isfinite(std::real(v)) && std::isfinite(std::imag(v)); });
}

/// A system scaled deep into its value type's range (tests/support/badly_scaled.h) has an exact
/// factor, no pivot perturbed on any process, but from a right-hand side of ordinary size its
/// solution lies beyond that range. Such a solve is a numerical failure on every process, refined
/// or not, in a block whose last column alone overflows, and with b and x by each process's rows;
/// rank 0's x stays as the solve left it, the columns before the last solved. From a smaller
/// right-hand side the same factor gives LAPACK's solution. In memory, or out of core (entry 59).
template <Value T, Index I>
inline void overflowing_solve_fails(int road, int out_of_core) {
    using R = real_t<T>;
    for (int type : solver::matrix_types<T>()) {
        const SparseMatrix<T> a = solver::badly_scaled_matrix<T>(type, {12, {1}});
        const CompressedRows<T, I> rows(a);
        const int64_t n = a.order();
        // Right-hand sides whose solutions lie 1e4 times above the largest value, and below it.
        const RangeEdges<T> edges = range_edges(a.rows);
        ASSERT_EQ(edges.info, 0);
        const std::vector<T>& over = edges.over;
        const std::vector<T>& under = edges.under;
        std::vector<T> block = under;
        block.insert(block.end(), over.begin(), over.end());
        // Over the draws of the matrix and its scaling the solutions lie up to 170 epsilon from
        // LAPACK's, relative to the largest entry; a column left unsolved or solved wrongly lies
        // at 1.
        const double near = 1000 * epsilon<R>;
        const auto solves = [&](const std::vector<T>& x, int64_t column) {
            const auto first = x.begin() + column * n;
            return distance(std::vector<std::complex<double>>(first, first + n), edges.solution) <
                   near;
        };
        for_each_group([&](const Group& g) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", entry 59 = " << out_of_core);
            Caller<T, I> call(g, rows, I(type), road);
            call.parameters[59] = out_of_core;
            ASSERT_EQ(call.call(12), 0);
            EXPECT_EQ(call.parameters[13], 0);
            for (I steps : {0, 2}) {
                call.parameters[7] = steps;
                std::vector<T> b = under, x(n);
                EXPECT_EQ(call.call(33, &b, &x), 0);
                if (g.root()) {
                    EXPECT_TRUE(solves(x, 0)) << steps << " steps";
                }
                for (const std::vector<T>* rhs : {&over, &std::as_const(block)}) {
                    const I nrhs = I(rhs->size() / n);
                    SCOPED_TRACE(::testing::Message() << steps << " steps, " << nrhs << " columns");
                    b = *rhs;
                    x.assign(b.size(), T(0));
                    const I error = call.call(33, &b, &x, nrhs);
                    EXPECT_EQ(error, -1);
                    EXPECT_EQ(group_sum(g, error), -g.size);
                    if (!g.root()) continue;
                    EXPECT_FALSE(all_finite<T>(std::span(x).subspan((nrhs - 1) * n, n)));
                    if (nrhs > 1) {
                        EXPECT_TRUE(solves(x, 0));
                    }
                }
                // Under entry 5 the solution replaces b, and b is judged; x is not written.
                call.parameters[5] = 1;
                b = over;
                x.assign(n, T(0));
                EXPECT_EQ(group_sum(g, call.call(33, &b, &x)), -g.size) << "entry 5";
                if (g.root()) {
                    EXPECT_FALSE(all_finite<T>(b)) << "entry 5";
                }
                call.parameters[5] = 0;
            }
            EXPECT_EQ(call.release(), 0);

            // Each process passes its own rows of the matrix and of b, and takes its rows of x or
            // the whole.
            const int64_t first = g.rank * n / g.size + 1, last = (g.rank + 1) * n / g.size;
            const CompressedRows<T, I> own = own_rows(rows, first, last, 1);
            call.parameters[7] = 0;
            call.parameters[39] = 2;
            call.parameters[40] = I(first);
            call.parameters[41] = I(last);
            void* handle[64] = {};
            I max_factors = 1, factor = 1, kind = I(type), order = I(n), columns = 1;
            const auto by_rows = [&](I phase, std::vector<T>& rhs, std::vector<T>& x) {
                I error = 99;
                cquarven<I>(handle, &max_factors, &factor, &kind, &phase, &order, own.values.data(),
                            own.row_pointer.data(), own.columns.data(), nullptr, &columns,
                            call.parameters.data(), nullptr, rhs.data(), x.data(), &g.handle,
                            &error);
                return error;
            };
            std::vector<T> own_b = rows_of(under, n, 1, first, last, 1), own_x(own_b.size());
            EXPECT_EQ(by_rows(13, own_b, own_x), 0);
            // Within the roundings of the whole solution, whose largest rows may be another's.
            const std::vector<std::complex<double>> own_solution =
                rows_of(edges.solution, n, 1, first, last, 1);
            double largest = 0, worst = 0;
            for (std::complex<double> v : edges.solution) largest = std::max(largest, std::abs(v));
            for (size_t i = 0; i < own_x.size(); ++i) {
                worst = std::max(worst, std::abs(std::complex<double>(own_x[i]) - own_solution[i]));
            }
            EXPECT_LT(worst, near * largest);
            // x whole on every process, as the solve left it.
            call.parameters[39] = 3;
            own_b = rows_of(over, n, 1, first, last, 1);
            std::vector<T> whole_x(n);
            const I error = by_rows(33, own_b, whole_x);
            EXPECT_EQ(error, -1);
            EXPECT_EQ(group_sum(g, error), -g.size);
            EXPECT_FALSE(all_finite<T>(whole_x));
            I release = -1, released = 99;
            cquarven<I>(handle, nullptr, nullptr, nullptr, &release, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &g.handle,
                        &released);
            EXPECT_EQ(released, 0);
        });
    }
}

template <Value T>
inline void overflowing_solve_fails_in_both_widths(int road, int out_of_core = 0) {
    overflowing_solve_fails<T, int32_t>(road, out_of_core);
    overflowing_solve_fails<T, int64_t>(road, out_of_core);
}

}  // namespace zul::test::calls
