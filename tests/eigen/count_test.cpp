// The eigenvalue count of the contour-integral road: the count series against plain sums, the
// stochastic moments against exact ones, inertia counts against known spectra, and the core's
// subspace iteration, on several thread counts and with refused memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <utility>

#include "eigen/frame.h"
#include "platform/feast.h"
#include "tests/support/awkward_spectra.h"
#include "tests/support/dense_spectrum.h"
#include "tests/support/ill_conditioned_mass.h"
#include "tests/support/machine.h"
#include "tests/support/placed_pencil.h"
#include "tests/support/sparse_handle.h"
#include "zul/eigen.h"

extern "C" void dstev_(const char* jobz, const int* n, double* d, double* e, double* z,
                       const int* ldz, double* work, int* info, size_t);

namespace zul::test {
namespace {

// The helpers of each member, by name.
#define ZUL_MEMBER_CALL(name)                                               \
    template <class F, class... A>                                          \
    auto name(A... args) {                                                  \
        using T = typename F::T;                                            \
        using I = typename F::I;                                            \
        if constexpr (std::same_as<T, float> && std::same_as<I, int32_t>) { \
            return zul_sparse_s_##name##_i4(args...);                       \
        } else if constexpr (std::same_as<T, float>) {                      \
            return zul_sparse_s_##name##_i8(args...);                       \
        } else if constexpr (std::same_as<I, int32_t>) {                    \
            return zul_sparse_d_##name##_i4(args...);                       \
        } else {                                                            \
            return zul_sparse_d_##name##_i8(args...);                       \
        }                                                                   \
    }
ZUL_MEMBER_CALL(cheb_exp_coeff)
ZUL_MEMBER_CALL(fft)
ZUL_MEMBER_CALL(bisection)
ZUL_MEMBER_CALL(subdivide)
ZUL_MEMBER_CALL(cheb_pol_ev)
ZUL_MEMBER_CALL(cheb_pol_gv)
ZUL_MEMBER_CALL(cheb_pol_ev_exact)
ZUL_MEMBER_CALL(sylvestr_check_ev)
ZUL_MEMBER_CALL(sylvestr_check_gv)
ZUL_MEMBER_CALL(evcount)
ZUL_MEMBER_CALL(estimate_eig_interval)
ZUL_MEMBER_CALL(interval_partition)
ZUL_MEMBER_CALL(dcreate_identity_matrix)
ZUL_MEMBER_CALL(ev)
ZUL_MEMBER_CALL(feast_polynomial)
#undef ZUL_MEMBER_CALL

/// A symmetric matrix, whole, in zero-based compressed rows.
template <Real T, Index I>
Csr<T, I> tridiagonal(int64_t n, double diagonal, double off) {
    Csr<T, I> a(n);
    for (int64_t i = 0; i < n; ++i) {
        if (i > 0) a.push(i - 1, T(off));
        a.push(i, T(diagonal));
        if (i + 1 < n) a.push(i + 1, T(off));
        a.end_row();
    }
    return a;
}

/// The upper triangle of tridiagonal(n, diagonal, off) in one-based compressed rows, as the
/// core's drivers and the moments take it; an `off` of 0 stores the diagonal alone.
template <Real T, Index I>
struct UpperTriangle {
    std::vector<I> start{1}, column;
    std::vector<T> value;
};
template <Real T, Index I>
UpperTriangle<T, I> upper_tridiagonal(int64_t n, double diagonal, double off) {
    UpperTriangle<T, I> u;
    for (int64_t i = 0; i < n; ++i) {
        u.column.push_back(I(i + 1)), u.value.push_back(T(diagonal));
        if (off != 0 && i + 1 < n) u.column.push_back(I(i + 2)), u.value.push_back(T(off));
        u.start.push_back(I(u.column.size() + 1));
    }
    return u;
}

/// The eigenvalues of tridiagonal(n, 2, -1): 2 - 2 cos(j pi / (n + 1)).
std::vector<double> laplacian_spectrum(int64_t n) {
    std::vector<double> w(n);
    for (int64_t j = 0; j < n; ++j) {
        w[j] = 2 - 2 * std::cos(double(j + 1) * std::numbers::pi / double(n + 1));
    }
    return w;
}

template <Real T, Index I>
Csr<T, I> diagonal(const std::vector<double>& d) {
    Csr<T, I> a(int64_t(d.size()));
    for (size_t i = 0; i < d.size(); ++i) {
        a.push(int64_t(i), T(d[i]));
        a.end_row();
    }
    return a;
}

/// The same matrix with one-based indices.
template <Real T, Index I>
Csr<T, I> one_based(Csr<T, I> a) {
    for (I& s : a.start) ++s;
    for (I& j : a.index) ++j;
    a.base = 1;
    return a;
}

template <Index I>
std::vector<I> parameters() {
    std::vector<I> p(16);
    if constexpr (sizeof(I) == 4) {
        zul_sparse_ee_init_i4(p.data());
    } else {
        zul_sparse_ee_init_i8(p.data());
    }
    return p;
}

constexpr sparse_descriptor general{ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL, ZUL_SPARSE_NON_UNIT};

template <class F>
class Count : public ::testing::Test {};
using RealForms = ::testing::Types<Form<float, int32_t>, Form<double, int32_t>,
                                   Form<float, int64_t>, Form<double, int64_t>>;
TYPED_TEST_SUITE(Count, RealForms);

template <Real T>
constexpr double precision = std::same_as<T, float> ? 1e-4 : 1e-10;

TYPED_TEST(Count, TheGridHoldsTheCountFunctionAtItsAngles) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    const I N = 64;
    std::vector<T> mu(N), gamma(2 * N), grid(8 * N, T(7));
    Random random(5);
    for (T& m : mu) m = T(random.value());
    for (const char* which : {"L", "S"}) {
        SCOPED_TRACE(which);
        ASSERT_EQ(cheb_exp_coeff<TypeParam>(N, mu.data(), gamma.data(), I(0), which), 0);
        EXPECT_EQ(gamma[0], T(0.5 * double(mu[0])));
        EXPECT_EQ(gamma[1], T(0));
        ASSERT_EQ(fft<TypeParam>(gamma.data(), grid.data(), N, which), 0);
        // Entry k is the sum at the angle k pi / (2N), negated for "S".
        for (int64_t k = 0; k <= N; k += 7) {
            const double phi = (*which == 'L' ? 1 : -1) * double(k) * std::numbers::pi / (2.0 * N);
            double sum = 0;
            for (int64_t j = 0; j < N; ++j) {
                sum += gamma[2 * j] * std::cos(j * phi) + gamma[2 * j + 1] * std::sin(j * phi);
            }
            EXPECT_NEAR(grid[2 * k], sum, 1e3 * precision<T>) << k;
        }
    }
    // A single term, a bad letter, damping.
    ASSERT_EQ(cheb_exp_coeff<TypeParam>(I(1), mu.data(), gamma.data(), I(0), "L"), 0);
    EXPECT_EQ(gamma[0], T(0.5 * double(mu[0])));
    std::fill(grid.begin(), grid.end(), T(7));
    EXPECT_EQ(fft<TypeParam>(gamma.data(), grid.data(), N, "X"), -6);
    EXPECT_EQ(grid[0], T(7));
    std::vector<T> damped(2 * N);
    ASSERT_EQ(cheb_exp_coeff<TypeParam>(N, mu.data(), gamma.data(), I(0), "S"), 0);
    ASSERT_EQ(cheb_exp_coeff<TypeParam>(N, mu.data(), damped.data(), I(1), "S"), 0);
    EXPECT_NEAR(damped[0], gamma[0], 1e-6);
    EXPECT_LT(std::abs(damped[2 * (N - 1) + 1]), std::abs(gamma[2 * (N - 1) + 1]));
}

TYPED_TEST(Count, CountsTheEigenvaluesOfADiagonalMatrixFromItsExactMoments) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // Twenty values in [1, 3]: for "L" the expansion interval is [1, 5], for "S" [-1, 3].
    std::vector<double> d(20);
    for (int i = 0; i < 20; ++i) d[i] = 1 + 2 * double(i) / 19;
    const I N = 512;
    for (const char* which : {"L", "S"}) {
        SCOPED_TRACE(which);
        const bool largest = *which == 'L';
        const T c = largest ? T(3) : T(1), h = 2;
        // The exact moments from one-based triangle arrays, against plain sums.
        std::vector<I> rowptr(21), colind(20);
        std::vector<T> values(20), mu(N), gamma(2 * N);
        for (int i = 0; i <= 20; ++i) rowptr[i] = I(i + 1);
        for (int i = 0; i < 20; ++i) colind[i] = I(i + 1), values[i] = T(d[i]);
        ASSERT_EQ(cheb_pol_ev_exact<TypeParam>(I(0), I(20), N, rowptr.data(), colind.data(),
                                               values.data(), mu.data(), c, h),
                  0);
        for (int k : {0, 1, 2, 17}) {
            double sum = 0;
            for (double v : d) sum += std::cos(k * std::acos((v - c) / h));
            EXPECT_NEAR(mu[k], sum, 1e2 * precision<T> * 20) << k;
        }
        ASSERT_EQ(cheb_exp_coeff<TypeParam>(N, mu.data(), gamma.data(), I(0), which), 0);
        // Between the 6th and 7th value from the wanted end, the count is 6.
        const double cut = largest ? (d[13] + d[14]) / 2 : (d[5] + d[6]) / 2;
        const double span = 2.0 / 19;
        T point = 0;
        const T a = T(largest ? cut + 0.4 * span : cut - 0.4 * span);
        const T b = T(largest ? cut - 0.4 * span : cut + 0.4 * span);
        ASSERT_EQ(bisection<TypeParam>(c, h, a, b, N, gamma.data(), I(6), &point), 0);
        EXPECT_GT(double(point), cut - 0.5 * span);
        EXPECT_LT(double(point), cut + 0.5 * span);
        // With the count at b not above the target, b itself.
        T at_b = 0;
        ASSERT_EQ(bisection<TypeParam>(c, h, a, b, N, gamma.data(), I(19), &at_b), 0);
        EXPECT_EQ(at_b, b);
        // Both ends above the target: no point meets it, and the end reached is still written.
        T none = T(-77);
        ASSERT_EQ(bisection<TypeParam>(c, h, a, b, N, gamma.data(), I(1), &none), 0);
        EXPECT_NE(none, T(-77));
        EXPECT_GE(double(none), std::min(double(a), double(b)));
        EXPECT_LE(double(none), std::max(double(a), double(b)));
        // Three parts of 18 from the wanted end: 6 each.
        std::vector<T> left(3), right(3);
        left[0] = largest ? T(d[2] - span / 2) : T(0.95);
        right[2] = largest ? T(3.05) : T(d[17] + span / 2);
        ASSERT_EQ(subdivide<TypeParam>(c, h, which, gamma.data(), I(18), I(3), N, left.data(),
                                       right.data()),
                  0);
        for (int part = 0; part < 2; ++part) {
            const double x = double(right[part]);
            const int64_t beyond = std::count_if(d.begin(), d.end(),
                                                 [&](double v) { return largest ? v > x : v < x; });
            // The smoothed count reaches a whole number within a value's half-way band.
            EXPECT_NEAR(double(beyond), largest ? 12 - 6 * part : 6 + 6 * part, 1.0) << part;
            EXPECT_EQ(right[part], left[part + 1]);
        }
        EXPECT_EQ(subdivide<TypeParam>(c, h, "X", gamma.data(), I(18), I(3), N, left.data(),
                                       right.data()),
                  -1);
    }
}

/// The exact Chebyshev moments of tridiagonal(n, 2, -1), from its upper triangle in one-based
/// compressed rows.
template <class F>
std::vector<typename F::T> laplacian_moments(int64_t n, typename F::I count, typename F::T c,
                                             typename F::T h) {
    using T = typename F::T;
    using I = typename F::I;
    UpperTriangle<T, I> a = upper_tridiagonal<T, I>(n, 2, -1);
    std::vector<T> exact(count);
    EXPECT_EQ(cheb_pol_ev_exact<F>(I(0), I(n), count, a.start.data(), a.column.data(),
                                   a.value.data(), exact.data(), c, h),
              0);
    return exact;
}

TYPED_TEST(Count, StochasticMomentsAgreeWithTheExactOnesAndResume) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    const int64_t n = 80;
    Csr<T, I> a = tridiagonal<T, I>(n, 2, -1);
    OwnedHandle handle = handle_over(a);
    const I K = 32, p = 100;
    const T c = 2, h = T(2.2);
    std::vector<T> one(K), resumed(K), v0(n * p), v1(n * p), w0(n * p), w1(n * p);
    const std::vector<T> exact = laplacian_moments<TypeParam>(n, K, c, h);
    I counter = 0;
    ASSERT_EQ(cheb_pol_ev<TypeParam>(p, I(n), I(n), K, &counter, handle.get(), general, one.data(),
                                     v0.data(), v1.data(), I(0), c, h),
              0);
    EXPECT_EQ(counter, K);
    // Each estimate averages p samples whose variance is at most 2 |T_k(S)|_F^2 <= 2 n.
    const double sampling = 5 * std::sqrt(2.0 * double(n) / double(p));
    for (int k = 0; k < K; ++k) EXPECT_NEAR(one[k], exact[k], sampling) << k;
    EXPECT_EQ(exact[0], T(n));
    // The probe blocks are read by rows whatever the handle's base: a one-based handle of the
    // same matrix sees the same probe vectors, hence the same moments.
    Csr<T, I> shifted = one_based(a);
    OwnedHandle h1 = handle_over(shifted);
    std::vector<T> by_one(K);
    I counter1 = 0;
    ASSERT_EQ(cheb_pol_ev<TypeParam>(p, I(n), I(n), K, &counter1, h1.get(), general, by_one.data(),
                                     w0.data(), w1.data(), I(0), c, h),
              0);
    for (int k = 0; k < K; ++k) EXPECT_NEAR(by_one[k], one[k], precision<T> * n) << k;
    // Sixteen, then thirty-two from the saved state, equal one call of thirty-two.
    I part = 0;
    ASSERT_EQ(cheb_pol_ev<TypeParam>(p, I(n), I(n), I(16), &part, handle.get(), general,
                                     resumed.data(), w0.data(), w1.data(), I(0), c, h),
              0);
    ASSERT_EQ(cheb_pol_ev<TypeParam>(p, I(n), I(n), K, &part, handle.get(), general, resumed.data(),
                                     w0.data(), w1.data(), I(0), c, h),
              0);
    for (int k = 0; k < K; ++k) EXPECT_EQ(resumed[k], one[k]) << k;
    // A counter at or above K is only lowered to K.
    I beyond = K + 5;
    ASSERT_EQ(cheb_pol_ev<TypeParam>(p, I(n), I(n), K, &beyond, handle.get(), general,
                                     resumed.data(), w0.data(), w1.data(), I(0), c, h),
              0);
    EXPECT_EQ(beyond, K);
}

/// The pencil's moments under B = I, factored as the pencil's roads factor B, estimate the exact
/// moments of A as the matrix's own do.
TYPED_TEST(Count, PencilMomentsWithTheIdentityEstimateTheExactOnes) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    const int64_t n = 60;
    Csr<T, I> a = tridiagonal<T, I>(n, 2, -1);
    OwnedHandle handle = handle_over(a);
    eigen::FactorOwner<T, I> owner;
    eigen::Factorization<T, I>& b = owner.get();
    owner.set_order(I(n));
    ASSERT_EQ(dcreate_identity_matrix<TypeParam>(I(n), I(1), I(1), &b.rowptr, &b.colind, &b.values),
              0);
    ASSERT_EQ((eigen::factorize_matrix<T, I>(I(n), b)), 0);
    const I K = 24, p = 100;
    const T c = 2, h = T(2.2);
    std::vector<T> moments(K), v0(n * p), v1(n * p);
    const std::vector<T> exact = laplacian_moments<TypeParam>(n, K, c, h);
    I counter = 0;
    if constexpr (std::same_as<T, float> && std::same_as<I, int64_t>) {
        ASSERT_EQ(
            zul_sparse_s_cheb_pol_gv_i8(p, n, K, &counter, handle.get(), b.rowptr, general,
                                        b.colind, b.values, b.handle, b.permutation, b.parameters,
                                        moments.data(), v0.data(), v1.data(), c, h),
            0);
    } else {
        ASSERT_EQ(cheb_pol_gv<TypeParam>(p, I(n), K, &counter, handle.get(), general, b.rowptr,
                                         b.colind, b.values, b.handle, b.permutation, b.parameters,
                                         moments.data(), v0.data(), v1.data(), c, h),
                  0);
    }
    EXPECT_EQ(counter, K);
    const double sampling = 5 * std::sqrt(2.0 * double(n) / double(p));
    for (int k = 0; k < K; ++k) EXPECT_NEAR(moments[k], exact[k], sampling) << k;
}

TYPED_TEST(Count, SingularMomentsSeeTheSquaresOfTheSingularValues) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // A = [D 0] or [D; 0] with D = diag(1 .. 6): A A^T has the squares and, when tall, zeros.
    for (const auto& [m, nc] : {std::pair<int64_t, int64_t>{6, 9}, {6, 6}, {9, 6}}) {
        SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(nc));
        Csr<T, I> a(nc);
        for (int64_t i = 0; i < m; ++i) {
            if (i < 6) a.push(i, T(i + 1));
            a.end_row();
        }
        OwnedHandle handle = handle_over(a);
        const I K = 8, p = 400;
        const T c = 18, h = 19;
        std::vector<T> mu(K), v0(m * p), v1(m * p);
        I counter = 0;
        ASSERT_EQ(cheb_pol_ev<TypeParam>(p, I(m), I(nc), K, &counter, handle.get(), general,
                                         mu.data(), v0.data(), v1.data(), I(1), c, h),
                  0);
        for (int k = 0; k < K; ++k) {
            double sum = 0;
            for (int64_t i = 0; i < m; ++i) {
                const double s2 = i < 6 ? double((i + 1) * (i + 1)) : 0.0;
                sum += std::cos(k * std::acos((s2 - c) / h));
            }
            EXPECT_NEAR(mu[k], sum, 5 * std::sqrt(2.0 * double(m) / double(p))) << k;
        }
        Csr<T, I> shifted = one_based(a);
        OwnedHandle h1 = handle_over(shifted);
        std::vector<T> by_one(K);
        counter = 0;
        ASSERT_EQ(cheb_pol_ev<TypeParam>(p, I(m), I(nc), K, &counter, h1.get(), general,
                                         by_one.data(), v0.data(), v1.data(), I(1), c, h),
                  0);
        for (int k = 0; k < K; ++k) EXPECT_NEAR(by_one[k], mu[k], precision<T> * 100 * m) << k;
    }
}

TYPED_TEST(Count, InertiaCountsAreExact) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    Csr<T, I> d = diagonal<T, I>({1, 2, 3, 4});
    OwnedHandle a = handle_over(d);
    Csr<T, I> unit = diagonal<T, I>({1, 1, 1, 1});
    OwnedHandle identity = handle_over(unit);
    I count = -1;
    struct Case {
        I target;
        I standard, pencil;
    };
    // Windows: K - K/3 .. K + K/3 for A, K .. K + K/2 - 1 for the pencil.
    for (const Case& c : {Case{2, 1, 1}, Case{3, 1, 0}, Case{4, 0, 0}, Case{1, 0, 0}}) {
        EXPECT_EQ(
            sylvestr_check_ev<TypeParam>(I(4), a.get(), general, c.target, &count, T(1.5), T(3.5)),
            c.standard)
            << c.target;
        EXPECT_EQ(count, I(2));
        EXPECT_EQ(sylvestr_check_gv<TypeParam>(I(4), a.get(), identity.get(), general, c.target,
                                               &count, T(1.5), T(3.5)),
                  c.pencil)
            << c.target;
        EXPECT_EQ(count, I(2));
    }
    // An indefinite chain, by its known spectrum, in (a, b] at several cuts.
    const int64_t n = 300;
    Csr<T, I> chain = tridiagonal<T, I>(n, 2, -1);
    OwnedHandle h = handle_over(chain);
    const std::vector<double> w = laplacian_spectrum(n);
    // A reversed interval is empty.
    for (const auto& [lo, hi] : {std::pair{0.5, 1.7}, {-1.0, 0.3}, {3.1, 9.0}, {3.0, 2.0}}) {
        const auto exact =
            std::count_if(w.begin(), w.end(), [&](double v) { return v > lo && v <= hi; });
        ASSERT_EQ(
            sylvestr_check_ev<TypeParam>(I(n), h.get(), general, I(exact), &count, T(lo), T(hi)),
            1);
        EXPECT_EQ(count, I(exact)) << lo << " " << hi;
    }
    count = -1;
    EXPECT_EQ(sylvestr_check_gv<TypeParam>(I(4), a.get(), identity.get(), general, I(2), &count,
                                           T(3.5), T(1.5)),
              0);
    EXPECT_EQ(count, I(0));
    // The identity's arrays in blocks.
    I *rowptr = nullptr, *colind = nullptr;
    T* values = nullptr;
    ASSERT_EQ(dcreate_identity_matrix<TypeParam>(I(4), I(1), I(2), &rowptr, &colind, &values), 0);
    EXPECT_EQ(rowptr[2], I(3));
    EXPECT_EQ(colind[1], I(2));
    const T block[4] = {1, 0, 0, 1};
    EXPECT_TRUE(std::equal(block, block + 4, values + 4));
    zul_serv_free(rowptr);
    zul_serv_free(colind);
    zul_serv_free(values);
}

/// A - sigma B is the sparse add's sum in the storage of A: blocks, a lower triangle and a unit
/// diagonal must all be read as the matrix they stand for.
TYPED_TEST(Count, InertiaCountsReadBlocksLowerTrianglesAndUnitDiagonals) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    constexpr int64_t n = 8;
    const std::vector<double> w = laplacian_spectrum(n);
    const auto inside = [&](double lo, double hi, double scale) {
        return I(std::count_if(w.begin(), w.end(),
                               [&](double v) { return v * scale > lo && v * scale <= hi; }));
    };
    // tridiagonal(n, 2, -1) in one-based 2 x 2 blocks by columns, and 2 I in the same storage.
    std::vector<I> start, index, identity_start, identity_index;
    std::vector<T> values, twos;
    for (int64_t i = 0; i < n / 2; ++i) {
        start.push_back(I(index.size() + 1));
        identity_start.push_back(I(i + 1));
        identity_index.push_back(I(i + 1));
        twos.insert(twos.end(), {T(2), T(0), T(0), T(2)});
        if (i > 0) {
            index.push_back(I(i));
            values.insert(values.end(), {T(0), T(0), T(-1), T(0)});
        }
        index.push_back(I(i + 1));
        values.insert(values.end(), {T(2), T(-1), T(-1), T(2)});
        if (i + 1 < n / 2) {
            index.push_back(I(i + 2));
            values.insert(values.end(), {T(0), T(-1), T(0), T(0)});
        }
    }
    start.push_back(I(index.size() + 1));
    identity_start.push_back(I(n / 2 + 1));
    const auto bsr = [](std::vector<I>& s, std::vector<I>& j, std::vector<T>& v) {
        sparse_matrix* h = nullptr;
        EXPECT_EQ(
            ZUL_SPARSE_ENTRY(T, I, create_bsr)(&h, 1, ZUL_SPARSE_COLUMN_MAJOR, I(n / 2), I(n / 2),
                                               I(2), s.data(), s.data() + 1, j.data(), v.data()),
            0);
        return OwnedHandle(h);
    };
    OwnedHandle blocks = bsr(start, index, values), two = bsr(identity_start, identity_index, twos);
    // The lower triangle of tridiagonal(n, 1, -1/2) over a stored diagonal of 7s.
    Csr<T, I> lower(n);
    for (int64_t i = 0; i < n; ++i) {
        if (i > 0) lower.push(i - 1, T(-0.5));
        lower.push(i, T(7));
        lower.end_row();
    }
    OwnedHandle triangle = handle_over(lower);
    const sparse_descriptor unit_lower{ZUL_SPARSE_SYMMETRIC, ZUL_SPARSE_LOWER, ZUL_SPARSE_UNIT};

    for (const auto& [lo, hi] : {std::pair{0.5, 2.5}, {-1.0, 0.3}, {1.1, 9.0}}) {
        I count = -1;
        ASSERT_GE(sylvestr_check_ev<TypeParam>(I(n), blocks.get(), general, inside(lo, hi, 1),
                                               &count, T(lo), T(hi)),
                  0);
        EXPECT_EQ(count, inside(lo, hi, 1)) << lo << " " << hi;
        ASSERT_GE(sylvestr_check_gv<TypeParam>(I(n), blocks.get(), two.get(), general,
                                               inside(lo, hi, 0.5), &count, T(lo), T(hi)),
                  0);
        EXPECT_EQ(count, inside(lo, hi, 0.5)) << lo << " " << hi;
        ASSERT_GE(sylvestr_check_ev<TypeParam>(I(n), triangle.get(), unit_lower,
                                               inside(lo, hi, 0.5), &count, T(lo), T(hi)),
                  0);
        EXPECT_EQ(count, inside(lo, hi, 0.5)) << lo << " " << hi;
    }
}

TYPED_TEST(Count, TheCountHoldsTheWantedEndOfAKnownSpectrum) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    const int64_t n = 400;
    Csr<T, I> chain = tridiagonal<T, I>(n, 2, -1);
    OwnedHandle h = handle_over(chain);
    const std::vector<double> w = laplacian_spectrum(n);
    T lo = 0, hi = 0;
    ASSERT_EQ(estimate_eig_interval<TypeParam>(h.get(), general, I(n), I(n), I(0), &lo, &hi), 0);
    EXPECT_NEAR(double(lo), w.front(), 0.05);
    EXPECT_NEAR(double(hi), w.back(), 0.05);
    for (const char* which : {"L", "S"}) {
        SCOPED_TRACE(which);
        I count = 0;
        T emin = 0, emax = 0;
        ASSERT_EQ(evcount<TypeParam>(which, I(n), h.get(), general, I(30), &count, &emin, &emax),
                  0);
        const auto inside = std::count_if(
            w.begin(), w.end(), [&](double v) { return v > double(emin) && v <= double(emax); });
        // The interval reaches the wanted end and holds at least k0, as counted.
        EXPECT_EQ(count, I(inside));
        EXPECT_GE(inside, 30);
        if (*which == 'L') {
            EXPECT_GT(double(emax), w.back());
        } else {
            EXPECT_LT(double(emin), w.front());
        }
    }
    I count = 0;
    T emin = 0, emax = 0;
    EXPECT_EQ(evcount<TypeParam>("X", I(n), h.get(), general, I(30), &count, &emin, &emax), -1);
    // Coinciding bounds cannot be widened into an interval.
    Csr<T, I> twos = diagonal<T, I>(std::vector<double>(40, 2.0));
    OwnedHandle flat = handle_over(twos);
    EXPECT_EQ(evcount<TypeParam>("L", I(40), flat.get(), general, I(3), &count, &emin, &emax), 1);
    // The search interval of the filter: the wanted end and ten per cent more.
    T left = 0, right = 0, lower = 0, upper = 0;
    ASSERT_EQ(interval_partition<TypeParam>("L", h.get(), general, I(n), I(n), I(20), I(1), &left,
                                            &right, &lower, &upper, I(0)),
              0);
    const auto above =
        std::count_if(w.begin(), w.end(), [&](double v) { return v > double(left); });
    EXPECT_GE(above, 18);
    EXPECT_LE(above, 26);
    EXPECT_EQ(right, upper);
    EXPECT_EQ(interval_partition<TypeParam>("X", h.get(), general, I(n), I(n), I(20), I(1), &left,
                                            &right, &lower, &upper, I(0)),
              -1);
}

TYPED_TEST(Count, ACountWhoseCutSplitsAMultipleEigenvalueEnds) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // Six copies at the wanted end: the exact count of any cut is 0 or 6, never within the
    // window 3 .. 5 of the target 4 for k0 = 3. The count must stop doubling its moments and
    // deliver an interval that holds at least k0, as counted.
    for (const char* which : {"L", "S"}) {
        SCOPED_TRACE(which);
        const bool largest = *which == 'L';
        std::vector<double> d(60);
        for (int i = 0; i < 60; ++i) d[i] = i < 6 ? (largest ? 10.0 : 0.0) : 4 + 5 * double(i) / 60;
        Csr<T, I> m = diagonal<T, I>(d);
        OwnedHandle h = handle_over(m);
        I count = -1;
        T emin = 0, emax = 0;
        ASSERT_EQ(evcount<TypeParam>(which, I(60), h.get(), general, I(3), &count, &emin, &emax),
                  0);
        const auto inside = std::count_if(
            d.begin(), d.end(), [&](double v) { return v > double(emin) && v <= double(emax); });
        EXPECT_EQ(count, I(inside));
        EXPECT_GE(inside, 3);
    }
}

TYPED_TEST(Count, RefusesSizesThatDisagreeWithTheHandle) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // Blocks and bounds are sized by the caller's orders: an order that is not the handle's
    // must be refused before anything is written, not multiplied past the caller's arrays.
    const int64_t n = 40;
    Csr<T, I> chain = tridiagonal<T, I>(n, 2, -1);
    OwnedHandle h = handle_over(chain);
    Csr<T, I> unit = diagonal<T, I>(std::vector<double>(n / 2, 1.0));
    OwnedHandle small = handle_over(unit);
    const I p = 10, K = 8, half = I(n / 2);
    std::vector<T> mu(K, T(7)), v0(n * p), v1(n * p);
    struct Moments {
        const char* what;
        I order, other, counter, count, singular;
    };
    for (const Moments& c : {Moments{"short order", half, I(n), 0, K, 0},
                             Moments{"short other side", I(n), half, 0, K, 1},
                             Moments{"negative counter", I(n), I(n), -3, K, 0},
                             Moments{"no moments", I(n), I(n), 0, 0, 0},
                             Moments{"negative count", I(n), I(n), 0, -4, 0}}) {
        SCOPED_TRACE(c.what);
        I counter = c.counter;
        EXPECT_NE(cheb_pol_ev<TypeParam>(p, c.order, c.other, c.count, &counter, h.get(), general,
                                         mu.data(), v0.data(), v1.data(), c.singular, T(2), T(2.2)),
                  0);
        EXPECT_EQ(counter, c.counter);
        EXPECT_EQ(mu[0], T(7));
    }
    T lo = -9, hi = -9;
    EXPECT_NE(estimate_eig_interval<TypeParam>(h.get(), general, half, half, I(0), &lo, &hi), 0);
    EXPECT_NE(estimate_eig_interval<TypeParam>(h.get(), general, I(n), half, I(1), &lo, &hi), 0);
    EXPECT_EQ(lo, T(-9));
    I count = -9;
    T emin = -9, emax = -9;
    EXPECT_NE(evcount<TypeParam>("L", half, h.get(), general, I(3), &count, &emin, &emax), 0);
    EXPECT_NE(evcount<TypeParam>("L", I(n), nullptr, general, I(3), &count, &emin, &emax), 0);
    EXPECT_EQ(count, I(-9));
    EXPECT_EQ(emin, T(-9));
    T left = -9, right = -9, lower = -9, upper = -9;
    EXPECT_NE(interval_partition<TypeParam>("L", h.get(), general, half, I(n), I(3), I(1), &left,
                                            &right, &lower, &upper, I(1)),
              0);
    EXPECT_EQ(interval_partition<TypeParam>("L", h.get(), general, I(n), I(n), I(3), I(0), &left,
                                            &right, &lower, &upper, I(1)),
              -1);
    EXPECT_EQ(right, T(-9));
    // A pencil whose B is of another order is an empty interval, as a sum that fails.
    count = -9;
    EXPECT_EQ(
        sylvestr_check_gv<TypeParam>(I(n), h.get(), small.get(), general, I(2), &count, T(0), T(4)),
        0);
    EXPECT_EQ(count, I(0));
    // The filter: an order that is not the handle's fails, and not as "subspace too small".
    std::vector<I> params = parameters<I>();
    std::vector<T> E(6), X(n * 6), res(6);
    I found = -9;
    I got = 0;
    if constexpr (std::same_as<T, float> && std::same_as<I, int64_t>) {
        got = I(zul_sparse_s_feast_polynomial_i8("L", half, n, 4, h.get(), E.data(), general,
                                                 X.data(), res.data(), &found, 0, 0, params.data(),
                                                 3.0f, 4.0f, 0.0f, 4.0f));
    } else {
        got = feast_polynomial<TypeParam>("L", half, I(n), I(4), h.get(), E.data(), general,
                                          X.data(), res.data(), &found, I(0), params.data(), T(3),
                                          T(4), T(0), T(4));
    }
    EXPECT_EQ(got, -1);
}

TYPED_TEST(Count, ThePolynomialFilterFindsTheValuesOfItsInterval) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // The chain's values in [3.2, 4] by a filter of 300 terms, A itself (singular 0).
    const int64_t n = 120;
    Csr<T, I> chain = tridiagonal<T, I>(n, 2, -1);
    OwnedHandle h = handle_over(chain);
    const std::vector<double> w = laplacian_spectrum(n);
    const auto inside = std::count_if(w.begin(), w.end(), [](double v) { return v >= 3.2; });
    std::vector<I> params = parameters<I>();
    params[1] = std::same_as<T, float> ? 4 : 9;
    params[5] = 300;
    const I k0 = I(inside), m0 = I(inside + inside / 2);
    std::vector<T> E(m0), X(n * m0), res(m0);
    I found = -1;
    const auto filter = [&](T emin, T emax) {
        // The single form with 64-bit indices has an unread word after `found`.
        if constexpr (std::same_as<T, float> && std::same_as<I, int64_t>) {
            return zul_sparse_s_feast_polynomial_i8("L", n, n, k0, h.get(), E.data(), general,
                                                    X.data(), res.data(), &found, 0, 0,
                                                    params.data(), emin, emax, 0.0f, 4.0f);
        } else {
            return feast_polynomial<TypeParam>("L", I(n), I(n), k0, h.get(), E.data(), general,
                                               X.data(), res.data(), &found, I(0), params.data(),
                                               emin, emax, T(0), T(4));
        }
    };
    ASSERT_EQ(filter(T(3.2), T(4.0)), 0);
    ASSERT_EQ(found, k0);
    for (I j = 0; j < found; ++j) EXPECT_NEAR(E[j], w[n - inside + j], 1e3 * precision<T>) << j;
    // An end beyond the filter's interval cannot be mapped.
    EXPECT_EQ(filter(T(3.2), T(40.0)), -6);
}

TYPED_TEST(Count, AValueBesideTheIntervalsEndPassesByTheToleranceUnlessItsResidualStalls) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // Five values well inside [3.2, 4], one 0.003 inside its end and the rest beyond it, the
    // nearest 0.003 below: a filter of 100 terms is about 1/2 at both, so the value beside the end
    // converges the slowest, its residual falling by about ten a loop. On its way it crosses the
    // band between the tolerance and the floor that bounds what rounding can leave (1000 eps
    // sqrt(n): 1e-3 in single precision, 2e-12 in double), where a residual that still falls
    // has not converged: every value is delivered below the tolerance.
    const int64_t n = 100;
    std::vector<double> w = {3.203, 3.3, 3.45, 3.6, 3.75, 3.9};
    const int64_t inside = int64_t(w.size());
    for (int64_t i = 0; i < n - inside; ++i) w.push_back(3.197 - 3.1 * double(i) / double(n));
    std::sort(w.begin(), w.end());
    Csr<T, I> diag = diagonal<T, I>(w);
    OwnedHandle h = handle_over(diag);
    const int64_t exponent = std::same_as<T, float> ? 5 : 13;
    const double tol = std::pow(10.0, -double(exponent));
    std::vector<I> params = parameters<I>();
    params[1] = I(exponent);
    params[5] = 100;
    const I k0 = I(inside), m0 = I(inside + inside / 2);
    // The values found, their residuals and their vectors, each of n entries.
    const auto check = [&](const char* road, int64_t found, const T* e, const T* res, const T* x) {
        SCOPED_TRACE(road);
        ASSERT_EQ(found, inside);
        for (int64_t j = 0; j < found; ++j) {
            const double value = w[n - inside + j];
            EXPECT_NEAR(e[j], value, 10 * tol * value) << j;
            EXPECT_LT(res[j], tol) << j;
            // |A x - e x| / (|x| max(|emin|, |emax|)), as the core measures it.
            double r = 0, norm = 0;
            for (int64_t i = 0; i < n; ++i) {
                const double xi = x[j * n + i], d = (w[i] - double(e[j])) * xi;
                r += d * d, norm += xi * xi;
            }
            EXPECT_LT(std::sqrt(r / norm) / 4, 2 * tol) << j;
        }
    };
    {
        std::vector<T> E(m0), X(n * m0), res(m0);
        I found = -1;
        int status = -1;
        // The single form with 64-bit indices has an unread word after `found`.
        if constexpr (std::same_as<T, float> && std::same_as<I, int64_t>) {
            status = zul_sparse_s_feast_polynomial_i8("L", n, n, k0, h.get(), E.data(), general,
                                                      X.data(), res.data(), &found, 0, 0,
                                                      params.data(), 3.2f, 4.0f, 0.0f, 4.0f);
        } else {
            status = feast_polynomial<TypeParam>("L", I(n), I(n), k0, h.get(), E.data(), general,
                                                 X.data(), res.data(), &found, I(0), params.data(),
                                                 T(3.2), T(4.0), T(0), T(4));
        }
        ASSERT_EQ(status, 0);
        check("polynomial filter", found, E.data(), res.data(), X.data());
    }
    // The quadrature passes the band in double precision; in single, rounding in the complex
    // solves leaves residuals of the order of this tolerance.
    if constexpr (std::same_as<T, double> && std::same_as<I, int64_t>) {
        UpperTriangle<double, int64_t> u;
        for (int64_t i = 0; i < n; ++i) {
            u.column.push_back(i + 1), u.value.push_back(w[i]);
            u.start.push_back(int64_t(u.column.size()) + 1);
        }
        int64_t fpm[ZUL_FEAST_ENTRIES];
        zul_feast_feastinit(fpm);
        fpm[ZUL_FEAST_DOUBLE_EXPONENT] = exponent;
        int64_t size = m0, m = 0, loops = 0, info = -9;
        double eps = 0, lo = 3.2, hi = 4.0;
        std::vector<double> e(size), x(n * size), res(size);
        zul_feast_dfeast_scsrev("U", &n, u.value.data(), u.start.data(), u.column.data(), fpm, &eps,
                                &loops, &lo, &hi, &size, e.data(), x.data(), &m, res.data(), &info);
        ASSERT_EQ(info, 0);
        check("quadrature", m, e.data(), res.data(), x.data());
    }
}

/// ev by the contour road on a handle, with true residuals.
template <Real T, Index I>
struct ContourSolve {
    int status = -1;
    I k = 0;
    std::vector<T> E, X, res;
};

template <Real T, Index I>
ContourSolve<T, I> contour_ev(sparse_matrix* a, int64_t n, const char* which, I k0) {
    std::vector<I> params = parameters<I>();
    params[1] = std::same_as<T, float> ? 5 : 10;
    params[2] = 2;
    ContourSolve<T, I> out;
    out.E.assign(k0, T(0));
    out.res.assign(k0, T(0));
    out.X.assign(n * k0, T(0));
    out.status = ev<Form<T, I>>(which, params.data(), a, general, k0, &out.k, out.E.data(),
                                out.X.data(), out.res.data());
    return out;
}

TYPED_TEST(Count, TheContourRoadReturnsEachCopyOfARepeatedEigenvalue) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // Six copies of 10 on top of a spread of values.
    std::vector<double> d(60);
    for (int i = 0; i < 60; ++i) d[i] = i < 6 ? 10.0 : 1 + 5 * double(i) / 60;
    // A rotation of each pair of coordinates keeps the spectrum and couples the pair:
    // R diag(d_lo, d_hi) R^T with R = [c -s; s c].
    Csr<T, I> rotated(60);
    const double cs = std::cos(0.3), sn = std::sin(0.3);
    for (int64_t i = 0; i < 60; ++i) {
        const int64_t lo = i & ~int64_t{1}, hi = lo + 1;
        const double a_ll = cs * cs * d[lo] + sn * sn * d[hi];
        const double a_hh = sn * sn * d[lo] + cs * cs * d[hi];
        const double a_lh = cs * sn * (d[lo] - d[hi]);
        rotated.push(lo, T(i == lo ? a_ll : a_lh));
        rotated.push(hi, T(i == lo ? a_lh : a_hh));
        rotated.end_row();
    }
    OwnedHandle h = handle_over(rotated);
    const ContourSolve<T, I> got = contour_ev<T, I>(h.get(), 60, "L", I(6));
    ASSERT_EQ(got.status, 0);
    ASSERT_EQ(got.k, I(6));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.E[i], 10.0, 1e3 * precision<T>) << i;
    // Six orthonormal vectors.
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j <= i; ++j) {
            double dot = 0;
            for (int r = 0; r < 60; ++r) dot += double(got.X[i * 60 + r]) * got.X[j * 60 + r];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e3 * precision<T>) << i << " " << j;
        }
    }
}

/// The core's gv driver on A's and B's upper triangles, in T's precision.
template <Real T>
void core_gv(const UpperTriangle<T, int64_t>& a, const UpperTriangle<T, int64_t>& b, int64_t n,
             int64_t* fpm, T* eps, int64_t* loops, T lo, T hi, int64_t* m0, T* e, T* x, int64_t* m,
             T* res, int64_t* info) {
    if constexpr (std::same_as<T, float>) {
        zul_feast_sfeast_scsrgv("U", &n, a.value.data(), a.start.data(), a.column.data(),
                                b.value.data(), b.start.data(), b.column.data(), fpm, eps, loops,
                                &lo, &hi, m0, e, x, m, res, info);
    } else {
        zul_feast_dfeast_scsrgv("U", &n, a.value.data(), a.start.data(), a.column.data(),
                                b.value.data(), b.start.data(), b.column.data(), fpm, eps, loops,
                                &lo, &hi, m0, e, x, m, res, info);
    }
}

/// The one-based upper triangle of a dense column-major matrix, rounded to T, with 64-bit indices
/// as the core's drivers take it.
template <Real T>
UpperTriangle<T, int64_t> upper_of(int64_t n, const std::vector<double>& dense) {
    UpperTriangle<T, int64_t> u;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = i; j < n; ++j) {
            if (dense[i + j * n] == 0 && j != i) continue;
            u.column.push_back(j + 1);
            u.value.push_back(T(dense[i + j * n]));
        }
        u.start.push_back(int64_t(u.column.size()) + 1);
    }
    return u;
}

/// The eigenvalues of the pencil (A, B), dense and column-major, as T stores them, ascending, by
/// the reference LAPACK in double precision.
template <Real T>
std::vector<double> stored_pencil_values(int64_t order, const std::vector<double>& a,
                                         const std::vector<double>& b) {
    std::vector<double> x(a.size()), y(b.size());
    for (size_t i = 0; i < a.size(); ++i) x[i] = double(T(a[i]));
    for (size_t i = 0; i < b.size(); ++i) y[i] = double(T(b[i]));
    int info = 0;
    std::vector<double> w = dense_pencil_eigenvalues(std::move(x), std::move(y), order, info);
    EXPECT_EQ(info, 0);
    return w;
}

TYPED_TEST(Count, TheContourCoreGivesAPencilsValueBesideItsIntervalsEndTheLoopsItNeeds) {
    using T = typename TypeParam::T;
    // B weighs 35 unknowns 1000 times less than the other 5. The values of five of them are
    // `near`, 200, 400, 600 and 800; the rest lie in [0.5, 1.5], which over [10, 1000] is just
    // beyond the interval's end, where the filter is still about 1/4. The value beside that end,
    // where it is about 1/2, converges by about 1/2 a loop, and its residual is still above the
    // root of the tolerance for several loops after the four others passed: it is the pencil's,
    // and is delivered, neither taken for spurious because no more values pass than in the loop
    // before, nor because no residual short of the tolerance is left to stall (in double
    // precision it is above the root for three loops and more). At 10.2 the draw makes its
    // residual fall by a little more or a little less than half a loop; at 10.05 its Ritz value
    // is still below the interval when the others pass, with an error bound that reaches into it.
    const double rows[] = {11, 10.2, 10.05};
    std::vector<double> beyond(30), heavy(5);
    for (size_t i = 0; i < beyond.size(); ++i) beyond[i] = 0.5 + double(i) / double(beyond.size());
    for (size_t i = 0; i < heavy.size(); ++i) heavy[i] = 0.5 + double(i) / double(heavy.size());
    const T lo = 10, hi = 1000;
    for (const double near : rows) {
        SCOPED_TRACE("the value beside the end at " + std::to_string(near));
        const std::vector<double> inside = {near, 200, 400, 600, 800};
        const spectra::PlacedPencil p =
            spectra::placed_pencil({{1e-3, inside}, {1e-3, beyond}, {1, heavy}}, 71);
        const int64_t n = p.n;
        std::vector<double> want = stored_pencil_values<T>(n, p.a, p.b);
        std::erase_if(want, [&](double v) { return v < lo || v > hi; });
        ASSERT_EQ(want.size(), inside.size());
        const UpperTriangle<T, int64_t> a = upper_of<T>(n, p.a), b = upper_of<T>(n, p.b);
        int64_t fpm[ZUL_FEAST_ENTRIES];
        zul_feast_feastinit(fpm);
        // The tolerances and the loop limit of the eigensolver's tests.
        fpm[ZUL_FEAST_DOUBLE_EXPONENT] = 9;
        fpm[ZUL_FEAST_SINGLE_EXPONENT] = 4;
        fpm[ZUL_FEAST_LOOPS] = 60;
        int64_t m0 = 8, m = 0, loops = 0, info = -9;
        T eps = 0;
        std::vector<T> e(m0), x(n * m0), res(m0);
        core_gv(a, b, n, fpm, &eps, &loops, lo, hi, &m0, e.data(), x.data(), &m, res.data(), &info);
        EXPECT_EQ(info, 0) << "after " << loops << " loops";
        ASSERT_EQ(m, int64_t(want.size())) << "after " << loops << " loops";
        for (int64_t j = 0; j < m; ++j) {
            EXPECT_NEAR(e[j], want[j], 10 * precision<T> * want[j]) << j;
        }
    }
}

TYPED_TEST(Count, TheContourCoreRefusesAPencilWhoseBIsIndefiniteAsStored) {
    using T = typename TypeParam::T;
    // B's light direction mixes two unknowns and is lighter than T's rounding, so that B as T
    // stores it is indefinite by a fraction of that rounding: the pencil's smallest value is then
    // a negative one, of the size of A over B's negative eigenvalue, that a factor of B in T
    // need not see. The core's factor of B in double precision sees its sign in single
    // precision, and in double precision a pivot small beside B; either refuses the pencil, in
    // every draw.
    const int64_t n = 40;
    const std::vector<double> dense_a = spectra::tridiagonal_definite(n, 47);
    const UpperTriangle<T, int64_t> a = upper_of<T>(n, dense_a);
    for (uint64_t draw = 0; draw < 8; ++draw) {
        SCOPED_TRACE("draw " + std::to_string(draw));
        double negative = 0;
        const std::vector<double> dense_b =
            spectra::indefinite_as_stored<T>(n, 300 + draw, &negative);
        ASSERT_LT(negative, 0);
        if constexpr (std::same_as<T, float>) {
            // The reference's Cholesky factor of B fails too.
            std::vector<double> stored_a(dense_a.size());
            for (size_t i = 0; i < dense_a.size(); ++i) stored_a[i] = double(T(dense_a[i]));
            int info = 0;
            dense_pencil_eigenvalues(stored_a, dense_b, n, info);
            ASSERT_GT(info, n);
        }
        const UpperTriangle<T, int64_t> b = upper_of<T>(n, dense_b);
        int64_t fpm[ZUL_FEAST_ENTRIES];
        zul_feast_feastinit(fpm);
        int64_t m0 = 8, m = 0, loops = 0, info = 0;
        T eps = 0;
        std::vector<T> e(m0), x(n * m0), res(m0);
        core_gv(a, b, n, fpm, &eps, &loops, T(0.1), T(2), &m0, e.data(), x.data(), &m, res.data(),
                &info);
        EXPECT_EQ(info, ZUL_FEAST_NOT_DEFINITE) << "with " << m << " values";
    }
}

TEST(ContourCore, ASubspaceThatStartsTooSmallIsReported) {
    // Six eigenvalues of the chain lie in [0, 0.1] when n = 60.
    const int64_t n = 60;
    const std::vector<double> w = laplacian_spectrum(n);
    const UpperTriangle<double, int64_t> a = upper_tridiagonal<double, int64_t>(n, 2, -1);
    const double emin = 0, emax = 0.1;
    const auto inside = std::count_if(w.begin(), w.end(), [&](double v) { return v <= emax; });
    ASSERT_EQ(inside, 6);
    int64_t fpm[128];
    zul_feast_feastinit(fpm);
    EXPECT_EQ(fpm[1], 8);
    EXPECT_EQ(fpm[2], 12);
    EXPECT_EQ(fpm[3], 20);
    EXPECT_EQ(fpm[6], 5);
    for (const int64_t start : {int64_t{3}, int64_t{8}}) {
        int64_t m0 = start, m = 0, loops = 0, info = -9;
        double eps = 0;
        std::vector<double> e(m0), x(n * m0), res(m0);
        zul_feast_dfeast_scsrev("U", &n, a.value.data(), a.start.data(), a.column.data(), fpm, &eps,
                                &loops, &emin, &emax, &m0, e.data(), x.data(), &m, res.data(),
                                &info);
        if (start == 3) {
            EXPECT_EQ(info, 3);
            continue;
        }
        ASSERT_EQ(info, 0);
        ASSERT_EQ(m, 6);
        for (int64_t j = 0; j < m; ++j) {
            EXPECT_NEAR(e[j], w[j], 1e-10) << j;
            EXPECT_LT(res[j], 1e-10) << j;
            double norm = 0;
            for (int64_t r = 0; r < n; ++r) norm += x[j * n + r] * x[j * n + r];
            EXPECT_NEAR(norm, 1.0, 1e-10);
        }
    }
    // An interval without eigenvalues, and one turned round.
    for (const auto& [lo, hi, want] : {std::tuple{4.5, 5.0, int64_t{1}}, {0.1, 0.0, int64_t{-3}}}) {
        int64_t m0 = 4, m = 0, loops = 0, info = -9;
        double eps = 0;
        std::vector<double> e(m0), x(n * m0), res(m0);
        zul_feast_dfeast_scsrev("U", &n, a.value.data(), a.start.data(), a.column.data(), fpm, &eps,
                                &loops, &lo, &hi, &m0, e.data(), x.data(), &m, res.data(), &info);
        EXPECT_EQ(info, want) << lo;
    }
}

/// B = -I weighs every direction as less than nothing (a B that is not positive definite, which
/// the library's entries refuse before the core sees it). The pencil's values, those of -A, are
/// not those of a definite pencil: the core refuses it by the inertia of its factor of B, before
/// any filter or projection, and leaves the found count as it was.
template <Real T>
void an_indefinite_b_is_refused() {
    const int64_t n = 40;
    const UpperTriangle<T, int64_t> a = upper_tridiagonal<T, int64_t>(n, 2, -1),
                                    b = upper_tridiagonal<T, int64_t>(n, -1, 0);
    int64_t fpm[128];
    zul_feast_feastinit(fpm);
    const T lo = 0, hi = T(0.1);
    int64_t m0 = 10, m = -7, loops = 0, info = -9;
    T eps = 0;
    std::vector<T> e(m0), x(n * m0), res(m0);
    core_gv(a, b, n, fpm, &eps, &loops, lo, hi, &m0, e.data(), x.data(), &m, res.data(), &info);
    EXPECT_EQ(info, ZUL_FEAST_NOT_DEFINITE);
    EXPECT_EQ(loops, 0);
    EXPECT_EQ(m, -7);
}

TEST(ContourCore, ABThatWeighsEveryDirectionAsLessThanNothingIsRefused) {
    an_indefinite_b_is_refused<double>();
    an_indefinite_b_is_refused<float>();
}

/// A chain with a random potential, whose ends are well apart, and its spectrum by the
/// reference LAPACK.
template <Index I>
Csr<double, I> disordered_chain(int64_t n, std::vector<double>& spectrum) {
    Random random(41);
    Csr<double, I> a(n);
    std::vector<double> d(n), e(n, -1.0), work(1);
    for (int64_t i = 0; i < n; ++i) {
        d[i] = 10 * random.value();
        if (i > 0) a.push(i - 1, -1);
        a.push(i, d[i]);
        if (i + 1 < n) a.push(i + 1, -1);
        a.end_row();
    }
    const int order = int(n);
    int info = 0;
    dstev_("N", &order, d.data(), e.data(), nullptr, &order, work.data(), &info, 1);
    EXPECT_EQ(info, 0);
    spectrum = d;
    return a;
}

TEST(ContourThreads, AgreesOnEveryThreadCountAndOnTwoHandlesAtOnce) {
    const int64_t n = 1500;
    std::vector<double> w;
    Csr<double, int32_t> chain = disordered_chain<int32_t>(n, w);
    OwnedHandle h = handle_over(chain);
    std::vector<ContourSolve<double, int32_t>> runs;
    for_each_thread_count({1, 3, 8}, [&](int threads) {
        SCOPED_TRACE(threads);
        runs.push_back(contour_ev<double, int32_t>(h.get(), n, "S", 8));
        ASSERT_EQ(runs.back().status, 0);
        for (int i = 0; i < 8; ++i) {
            EXPECT_NEAR(runs.back().E[i], w[i], 1e-8) << i;
            EXPECT_NEAR(runs.back().E[i], runs.front().E[i], 1e-9) << i;
        }
    });
    std::vector<double> w2;
    Csr<double, int64_t> other = disordered_chain<int64_t>(n, w2);
    OwnedHandle h2 = handle_over(other);
    ContourSolve<double, int32_t> first;
    ContourSolve<double, int64_t> second;
    std::thread t1([&] { first = contour_ev<double, int32_t>(h.get(), n, "L", 5); });
    std::thread t2([&] { second = contour_ev<double, int64_t>(h2.get(), n, "S", 5); });
    t1.join();
    t2.join();
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(first.E[i], w[n - 5 + i], 1e-8);
        EXPECT_NEAR(second.E[i], w2[i], 1e-8);
    }
}

TEST(ContourMemory, ARefusedAllocationGivesAStatusOrTheRightPairs) {
    // Each run factors eighteen matrices: thousands of refusals, too many for a sanitized build.
    if (sanitized) GTEST_SKIP();
    const int64_t n = 10;
    Csr<double, int32_t> chain = tridiagonal<double, int32_t>(n, 2, -1);
    const std::vector<double> w = laplacian_spectrum(n);
    // The handle is made in each run: the hints that a call leaves on it stay there.
    const int64_t refusals = sweep_allocations([&] {
        sparse_matrix* a = nullptr;
        if (zul_sparse_d_create_csr_i4(&a, 0, int32_t(n), int32_t(n), chain.start.data(),
                                       chain.start.data() + 1, chain.index.data(),
                                       chain.values.data()) != 0) {
            return;
        }
        OwnedHandle h(a);
        const ContourSolve<double, int32_t> got = contour_ev<double, int32_t>(h.get(), n, "L", 2);
        if (got.status != 0) return;
        ASSERT_EQ(got.k, 2);
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(got.E[i], w[n - 2 + i], 1e-8) << i;
    });
    EXPECT_GT(refusals, 10);
}

TEST(ContourMemory, ARefusedAllocationInAPencilOrASingularValueSolveLeaksNothing) {
    if (sanitized) GTEST_SKIP();
    // A = chain(2, -1) and B = chain(4, 1) share the sine vectors: lambda_j = (2 - 2 cos t_j) /
    // (4 + 2 cos t_j), t_j = j pi / (n + 1). A tall [D; 0], D = diag(1 .. 8), has the values 1
    // .. 8.
    const int64_t n = 10, rows = 12, cols = 8;
    Csr<double, int32_t> a = tridiagonal<double, int32_t>(n, 2, -1);
    Csr<double, int32_t> b = tridiagonal<double, int32_t>(n, 4, 1);
    Csr<double, int32_t> tall(cols);
    for (int64_t i = 0; i < rows; ++i) {
        if (i < cols) tall.push(i, double(i + 1));
        tall.end_row();
    }
    std::vector<double> pencil(n);
    for (int64_t j = 0; j < n; ++j) {
        const double t = double(j + 1) * std::numbers::pi / double(n + 1);
        pencil[j] = (2 - 2 * std::cos(t)) / (4 + 2 * std::cos(t));
    }
    std::sort(pencil.begin(), pencil.end());
    const auto handle = [](Csr<double, int32_t>& m, int64_t r, int64_t c) {
        sparse_matrix* h = nullptr;
        if (zul_sparse_d_create_csr_i4(&h, 0, int32_t(r), int32_t(c), m.start.data(),
                                       m.start.data() + 1, m.index.data(), m.values.data()) != 0) {
            return OwnedHandle(nullptr);
        }
        return OwnedHandle(h);
    };
    for (const bool singular : {false, true}) {
        SCOPED_TRACE(singular ? "svd" : "gv");
        const int64_t refusals = sweep_allocations([&] {
            OwnedHandle ha = singular ? handle(tall, rows, cols) : handle(a, n, n);
            OwnedHandle hb = singular ? OwnedHandle(nullptr) : handle(b, n, n);
            if (!ha || (!singular && !hb)) return;
            std::vector<int32_t> params = parameters<int32_t>();
            params[1] = 10;
            params[2] = 2;
            std::vector<double> E(2), X(n * 2), res(2);
            int32_t k = 0;
            const int status =
                singular ? zul_sparse_d_svd_i4("L", "R", params.data(), ha.get(), general, 2, &k,
                                               E.data(), nullptr, X.data(), res.data())
                         : zul_sparse_d_gv_i4("L", params.data(), ha.get(), general, hb.get(),
                                              general, 2, &k, E.data(), X.data(), res.data());
            if (status != 0) {
                EXPECT_TRUE(allocation_was_refused()) << status;
                return;
            }
            ASSERT_EQ(k, 2);
            for (int i = 0; i < 2; ++i) {
                EXPECT_NEAR(E[i], singular ? double(cols - 1 + i) : pencil[n - 2 + i], 1e-6) << i;
            }
        });
        EXPECT_GT(refusals, 10);
    }
}

TEST(ContourMemory, ARefusedAllocationInThePencilCoreEndsItWithAFailure) {
    // A pencil with a value of 0 in the interval, which has no size of its own: its error is
    // judged beside ||A|| / ||B||. Each allocation of one call of the core's pencil driver is
    // refused in turn: the call ends with a negative info (no memory, or the direct solver's
    // failure), or, where the refusal was worked around, with the interval's values. A refused
    // scratch for either norm, read as a norm of 0, judged that error beside nothing: the value
    // never passed, and the call left it out with info 0.
    const spectra::PlacedPencil p =
        spectra::placed_pencil({{1, {0, 1, 2, 6}}, {2, {-3, 4, 5, 7}}}, 23);
    const int64_t n = p.n;
    std::vector<double> want = stored_pencil_values<double>(n, p.a, p.b);
    std::erase_if(want, [](double v) { return v < -0.5 || v > 2.5; });
    ASSERT_EQ(want.size(), 3u);
    const UpperTriangle<double, int64_t> a = upper_of<double>(n, p.a), b = upper_of<double>(n, p.b);
    const auto run = [&](int64_t* info) {
        int64_t fpm[ZUL_FEAST_ENTRIES];
        zul_feast_feastinit(fpm);
        fpm[ZUL_FEAST_DOUBLE_EXPONENT] = 10;
        int64_t m0 = 5, m = 0, loops = 0;
        double eps = 0;
        std::vector<double> e(m0), x(n * m0), res(m0);
        core_gv(a, b, n, fpm, &eps, &loops, -0.5, 2.5, &m0, e.data(), x.data(), &m, res.data(),
                info);
        if (*info != 0) return;
        ASSERT_EQ(m, int64_t(want.size()));
        for (int64_t j = 0; j < m; ++j) EXPECT_NEAR(e[j], want[j], 1e-8) << j;
    };
    // On a machine of one core each call asks for the same allocations in the same order; on
    // more, the direct solver's workers allocate too, and the sweep could step over the norms'.
    const Cores one_core(1);
    int64_t info = -9;
    run(&info);
    ASSERT_EQ(info, 0);
    const int64_t refusals = sweep_armed_allocations([&] {
        int64_t refused_info = -9;
        arm_refusal();
        run(&refused_info);
        if (allocation_was_refused()) {
            EXPECT_LE(refused_info, 0);
        } else {
            EXPECT_EQ(refused_info, 0);
        }
    });
    EXPECT_GT(refusals, 10);
}

}  // namespace
}  // namespace zul::test
