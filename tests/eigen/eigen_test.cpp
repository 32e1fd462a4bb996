// The eigensolver's ev entry against the reference LAPACK's dense eigenvalues and the known
// spectra of grid Laplacians, in each storage, with its statuses on bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/testing.h"
#include "tests/support/sparse_handle.h"
#include "zul/eigen.h"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info, size_t, size_t);

namespace zul::test {
namespace {

/// A symmetric matrix, dense, column-major.
struct Symmetric {
    int64_t n = 0;
    std::vector<double> a;
    double& at(int64_t i, int64_t j) { return a[i + j * n]; }
    double at(int64_t i, int64_t j) const { return a[i + j * n]; }
};

/// A sparse pattern with a few random couplings per row and a varied diagonal.
Symmetric random_symmetric(int64_t n, uint64_t seed) {
    Random random(seed);
    Symmetric s{n, std::vector<double>(n * n, 0.0)};
    for (int64_t i = 0; i < n; ++i) {
        s.at(i, i) = 4 * random.value();
        for (int c = 0; c < 3; ++c) {
            const int64_t j = random.below(n);
            const double v = random.value();
            s.at(i, j) += v;
            if (i != j) s.at(j, i) += v;
        }
    }
    return s;
}

/// All eigenvalues, ascending, by the reference LAPACK.
std::vector<double> dense_eigenvalues(const Symmetric& s) {
    std::vector<double> a = s.a, w(s.n), work(1);
    const int n = int(s.n);
    int lwork = -1, info = 0;
    dsyev_("N", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    lwork = int(work[0]);
    work.resize(lwork);
    dsyev_("N", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    return w;
}

/// How the matrix is stored in the handle.
struct Layout {
    const char* name;
    int base;
    bool upper_only;  ///< only the upper triangle, with a symmetric descriptor
    int block;        ///< 1 for CSR, else BSR with blocks of this size, by rows when zero-based
};

constexpr Layout layouts[] = {
    {"CSR, zero-based, full", 0, false, 1},
    {"CSR, one-based, upper", 1, true, 1},
    {"BSR 2, zero-based, full", 0, false, 2},
    {"BSR 3, one-based, upper", 1, true, 3},
};

/// A handle over arrays it borrows.
template <Real T, Index I>
struct Held {
    std::vector<I> start, index;
    std::vector<T> values;
    OwnedHandle handle;
    sparse_descriptor descr{ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL, ZUL_SPARSE_NON_UNIT};

    Held(const Symmetric& s, const Layout& layout) {
        const int64_t b = layout.block, blocks = s.n / b;
        if (layout.upper_only)
            descr = {ZUL_SPARSE_SYMMETRIC, ZUL_SPARSE_UPPER, ZUL_SPARSE_NON_UNIT};
        start.push_back(I(layout.base));
        for (int64_t bi = 0; bi < blocks; ++bi) {
            for (int64_t bj = layout.upper_only ? bi : 0; bj < blocks; ++bj) {
                bool any = false;
                for (int64_t r = 0; r < b * b; ++r)
                    any |= s.at(bi * b + r / b, bj * b + r % b) != 0;
                if (!any) continue;
                index.push_back(I(bj + layout.base));
                for (int64_t r = 0; r < b * b; ++r) {
                    const int64_t major = r / b, minor = r % b;
                    values.push_back(T(layout.base == 0 ? s.at(bi * b + major, bj * b + minor)
                                                        : s.at(bi * b + minor, bj * b + major)));
                }
            }
            start.push_back(I(index.size() + layout.base));
        }
        sparse_matrix* a = nullptr;
        const I rows = I(blocks);
        const int status =
            b == 1
                ? call_export<T, I>("create_csr", &a, layout.base, rows, rows, start.data(),
                                    start.data() + 1, index.data(), values.data())
                : call_export<T, I>(
                      "create_bsr", &a, layout.base,
                      int(layout.base == 0 ? ZUL_SPARSE_ROW_MAJOR : ZUL_SPARSE_COLUMN_MAJOR), rows,
                      rows, I(b), start.data(), start.data() + 1, index.data(), values.data());
        EXPECT_EQ(status, 0);
        handle.reset(a);
    }
};

template <Real T, Index I>
int ev(const char* which, I* params, sparse_matrix* a, sparse_descriptor descr, I k0, I* k, T* E,
       T* X, T* res) {
    if constexpr (std::same_as<T, float> && std::same_as<I, int32_t>) {
        return zul_sparse_s_ev_i4(which, params, a, descr, k0, k, E, X, res);
    } else if constexpr (std::same_as<T, float>) {
        return zul_sparse_s_ev_i8(which, params, a, descr, k0, k, E, X, res);
    } else if constexpr (std::same_as<I, int32_t>) {
        return zul_sparse_d_ev_i4(which, params, a, descr, k0, k, E, X, res);
    } else {
        return zul_sparse_d_ev_i8(which, params, a, descr, k0, k, E, X, res);
    }
}

template <Index I>
std::vector<I> default_params() {
    std::vector<I> params(16, I(-7));
    if constexpr (sizeof(I) == 4) {
        EXPECT_EQ(zul_sparse_ee_init_i4(params.data()), 0);
    } else {
        EXPECT_EQ(zul_sparse_ee_init_i8(params.data()), 0);
    }
    return params;
}

/// One solve and its results.
template <Real T, Index I>
struct Solve {
    int status = -1;
    I k = -1;
    std::vector<T> E, X, res;
};

template <Real T, Index I>
Solve<T, I> solve(const Held<T, I>& held, int64_t n, const char* which, I k0,
                  std::vector<I> params) {
    Solve<T, I> out;
    out.E.assign(k0, T(0));
    out.res.assign(k0, T(0));
    out.X.assign(n * k0, T(0));
    out.status = ev<T, I>(which, params.data(), held.handle.get(), held.descr, k0, &out.k,
                          out.E.data(), out.X.data(), out.res.data());
    return out;
}

template <class F>
class Eigen : public ::testing::Test {};
using RealForms = ::testing::Types<Form<float, int32_t>, Form<double, int32_t>,
                                   Form<float, int64_t>, Form<double, int64_t>>;
TYPED_TEST_SUITE(Eigen, RealForms);

template <Real T>
constexpr double tolerance_exponent = std::same_as<T, float> ? 4 : 9;

/// Checks values against the reference, and recomputes each residual |A x - λ x| / |λ|.
template <Real T, Index I>
void check(const Solve<T, I>& got, const Symmetric& s, const std::vector<double>& expected,
           bool largest, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(got.status, 0);
    const int64_t k0 = int64_t(got.E.size()), n = s.n;
    ASSERT_EQ(got.k, I(k0));
    const double spread = std::max(std::abs(expected.front()), std::abs(expected.back()));
    const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10;
    for (int64_t i = 0; i < k0; ++i) {
        const double want = largest ? expected[n - k0 + i] : expected[i];
        EXPECT_NEAR(got.E[i], want, tol * spread) << "value " << i;
        // A x - λ x with the dense matrix
        const T* x = got.X.data() + i * n;
        double norm = 0, largest_entry = 0;
        for (int64_t r = 0; r < n; ++r) norm += double(x[r]) * x[r];
        for (int64_t r = 0; r < n; ++r) {
            double y = -double(got.E[i]) * x[r];
            for (int64_t c = 0; c < n; ++c) y += s.at(r, c) * x[c];
            largest_entry = std::max(largest_entry, std::abs(y));
        }
        EXPECT_NEAR(norm, 1.0, 1e-3) << "vector " << i;
        EXPECT_LE(largest_entry, tol * spread) << "residual " << i;
        EXPECT_LE(double(got.res[i]), std::pow(10.0, 1 - tolerance_exponent<T>) * 10);
    }
}

TYPED_TEST(Eigen, MatchesTheDenseEigenvaluesInEachStorageAtBothEnds) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    [[maybe_unused]] constexpr auto call_ev = ev<T, I>;
    const Symmetric s = random_symmetric(240, 3);
    const std::vector<double> expected = dense_eigenvalues(s);
    for (const Layout& layout : layouts) {
        Held<T, I> held(s, layout);
        for (const char* which : {"L", "S"}) {
            std::vector<I> params = default_params<I>();
            params[1] = I(tolerance_exponent<T>);
            params[8] = 1;  // true residuals
            const Solve<T, I> got = solve(held, s.n, which, I(6), params);
            check(got, s, expected, *which == 'L', std::string(layout.name) + ", " + which);
        }
    }
}

TYPED_TEST(Eigen, FindsTheKnownSpectrumOfAGridLaplacian) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    [[maybe_unused]] constexpr auto call_ev = ev<T, I>;
    // A 1-D grid of 150 points: eigenvalues 2 - 2 cos(j pi / 151).
    const int64_t n = 150;
    Symmetric s{n, std::vector<double>(n * n, 0.0)};
    std::vector<double> expected(n);
    for (int64_t i = 0; i < n; ++i) {
        s.at(i, i) = 2;
        if (i + 1 < n) s.at(i, i + 1) = s.at(i + 1, i) = -1;
        expected[i] = 2 - 2 * std::cos(double(i + 1) * std::numbers::pi / double(n + 1));
    }
    Held<T, I> held(s, layouts[0]);
    std::vector<I> params = default_params<I>();
    params[1] = I(tolerance_exponent<T>);
    params[8] = 1;
    check(solve(held, n, "L", I(4), params), s, expected, true, "largest");
}

TYPED_TEST(Eigen, ReturnsEveryCopyOfARepeatedEigenvalue) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    [[maybe_unused]] constexpr auto call_ev = ev<T, I>;
    // The identity breaks the Lanczos process down after one step, and a rank-two matrix after
    // three: the basis must go on from fresh vectors.
    const int64_t n = 60;
    Symmetric identity{n, std::vector<double>(n * n, 0.0)};
    for (int64_t i = 0; i < n; ++i) identity.at(i, i) = 1;
    Symmetric low_rank{n, std::vector<double>(n * n, 0.0)};
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) low_rank.at(i, j) = 1.0 + (i % 2 == j % 2 ? 1.0 : 0.0);
    }
    for (const Symmetric* s : {&identity, &low_rank}) {
        const std::vector<double> expected = dense_eigenvalues(*s);
        Held<T, I> held(*s, layouts[0]);
        std::vector<I> params = default_params<I>();
        params[1] = I(tolerance_exponent<T>);
        params[7] = 1;  // absolute residuals: most eigenvalues of the second are 0
        params[8] = 1;
        check(solve(held, n, "L", I(5), params), *s, expected, true, "largest five");
    }
}

TYPED_TEST(Eigen, ScalesTheBreakdownTestToAMatrixOfTinyEntries) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    [[maybe_unused]] constexpr auto call_ev = ev<T, I>;
    Symmetric s = random_symmetric(80, 5);
    for (double& v : s.a) v *= 1e-12;
    const std::vector<double> expected = dense_eigenvalues(s);
    Held<T, I> held(s, layouts[0]);
    std::vector<I> params = default_params<I>();
    params[1] = I(tolerance_exponent<T>);
    params[8] = 1;
    check(solve(held, s.n, "S", I(3), params), s, expected, false, "smallest three");
}

TYPED_TEST(Eigen, DeliversTheCurrentPairsWhenTheLimitComesFirst) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    [[maybe_unused]] constexpr auto call_ev = ev<T, I>;
    const Symmetric s = random_symmetric(400, 7);
    Held<T, I> held(s, layouts[0]);
    std::vector<I> params = default_params<I>();
    params[1] = 12;  // beyond reach in one restart
    params[3] = 12;
    params[4] = 1;
    const Solve<T, I> got = solve(held, s.n, "L", I(4), params);
    EXPECT_EQ(got.status, ZUL_SPARSE_MISSING_DATA);
    EXPECT_EQ(got.k, I(4));
    EXPECT_TRUE(std::is_sorted(got.E.begin(), got.E.end()));
    // Each value is a Ritz value of its vector, and res[i] belongs to it.
    for (int64_t i = 0; i < 4; ++i) {
        const T* x = got.X.data() + i * s.n;
        double quotient = 0, residual = 0;
        for (int64_t r = 0; r < s.n; ++r) {
            double y = 0;
            for (int64_t c = 0; c < s.n; ++c) y += s.at(r, c) * x[c];
            quotient += x[r] * y;
        }
        EXPECT_NEAR(quotient, got.E[i], 1e-3 * std::abs(quotient)) << i;
        for (int64_t r = 0; r < s.n; ++r) {
            double y = -quotient * x[r];
            for (int64_t c = 0; c < s.n; ++c) y += s.at(r, c) * x[c];
            residual += y * y;
        }
        residual = std::sqrt(residual);  // the estimate measures the 2-norm
        EXPECT_GT(double(got.res[i]), 0.0);
        EXPECT_NEAR(double(got.res[i]) * std::abs(quotient), residual, 0.05 * residual + 1e-4) << i;
    }
}

TYPED_TEST(Eigen, StopsOnEstimatesWithoutTouchingTheVectors) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    [[maybe_unused]] constexpr auto call_ev = ev<T, I>;
    const Symmetric s = random_symmetric(120, 11);
    const std::vector<double> expected = dense_eigenvalues(s);
    Held<T, I> held(s, layouts[0]);
    std::vector<I> params = default_params<I>();
    params[1] = I(tolerance_exponent<T>);
    params[4] = 0;
    params[6] = 0;
    std::vector<T> E(3), res(3);
    I k = 0;
    ASSERT_EQ(call_ev("S", params.data(), held.handle.get(), held.descr, I(3), &k, E.data(),
                      nullptr, res.data()),
              0);
    EXPECT_EQ(params[4], I(10000));  // the default is written back
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(E[i], expected[i], 1e-3 * std::abs(expected[0]));
    // With word 6 = 1 a null X is skipped, not written.
    params[6] = 1;
    EXPECT_EQ(call_ev("L", params.data(), held.handle.get(), held.descr, I(3), &k, E.data(),
                      nullptr, res.data()),
              0);
}

TYPED_TEST(Eigen, RefusesBadInput) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    [[maybe_unused]] constexpr auto call_ev = ev<T, I>;
    const Symmetric s = random_symmetric(40, 13);
    Held<T, I> held(s, layouts[0]);
    std::vector<T> E(40), X(40 * 40), res(40);
    I k = -1;
    struct Case {
        const char* which;
        I k0;
        int word;  ///< the word to set, or -1
        I value;
        int status;
    };
    const Case cases[] = {
        {"l", 3, -1, 0, ZUL_SPARSE_INVALID_VALUE}, {"X", 3, -1, 0, ZUL_SPARSE_INVALID_VALUE},
        {"L", 0, -1, 0, ZUL_SPARSE_INVALID_VALUE}, {"L", 41, -1, 0, ZUL_SPARSE_INVALID_VALUE},
        {"L", 3, 3, -1, ZUL_SPARSE_INVALID_VALUE}, {"L", 3, 4, -1, ZUL_SPARSE_INVALID_VALUE},
        {"L", 8, 3, 8, ZUL_SPARSE_INVALID_VALUE},  {"L", 3, 2, 2, ZUL_SPARSE_NOT_SUPPORTED},
        {"S", 40, 3, 0, ZUL_SPARSE_SUCCESS},       {"L", 3, 3, 100, ZUL_SPARSE_SUCCESS},
    };
    for (const Case& c : cases) {
        std::vector<I> params = default_params<I>();
        params[1] = I(tolerance_exponent<T>);
        if (c.word >= 0) params[c.word] = c.value;
        EXPECT_EQ(call_ev(c.which, params.data(), held.handle.get(), held.descr, c.k0, &k, E.data(),
                          X.data(), res.data()),
                  c.status)
            << c.which << " " << c.k0 << " word " << c.word << " = " << c.value;
    }
    std::vector<I> params = default_params<I>();
    EXPECT_EQ(
        call_ev("L", params.data(), nullptr, held.descr, I(3), &k, E.data(), X.data(), res.data()),
        ZUL_SPARSE_NULL_ARGUMENT);
    EXPECT_EQ(call_ev(nullptr, params.data(), held.handle.get(), held.descr, I(3), &k, E.data(),
                      X.data(), res.data()),
              ZUL_SPARSE_NULL_ARGUMENT);
    EXPECT_EQ(call_ev("L", params.data(), held.handle.get(), held.descr, I(3), &k, nullptr,
                      X.data(), res.data()),
              ZUL_SPARSE_NULL_ARGUMENT);
    EXPECT_EQ(call_ev("L", static_cast<I*>(nullptr), held.handle.get(), held.descr, I(3), &k,
                      E.data(), X.data(), res.data()),
              ZUL_SPARSE_NULL_ARGUMENT);
    if constexpr (sizeof(I) == 4) {
        EXPECT_EQ(zul_sparse_ee_init_i4(nullptr), ZUL_SPARSE_NULL_ARGUMENT);
    } else {
        EXPECT_EQ(zul_sparse_ee_init_i8(nullptr), ZUL_SPARSE_NULL_ARGUMENT);
    }
    const std::vector<I> defaults = default_params<I>();
    for (int w = 0; w < 16; ++w) EXPECT_EQ(defaults[w], I(w == 1 ? 6 : w == 6 ? 1 : 0)) << w;
}

TEST(EigenMemory, ARefusedAllocationGivesAStatusAndLeaksNothing) {
    const Symmetric s = random_symmetric(60, 19);
    const std::vector<double> expected = dense_eigenvalues(s);
    Held<double, int32_t> held(s, layouts[0]);
    std::vector<int32_t> params = default_params<int32_t>();
    params[1] = int32_t(tolerance_exponent<double>);
    params[8] = 1;
    // The hints and optimized data stay on the handle: a first call leaves them there.
    check(solve(held, s.n, "L", 3, params), s, expected, true, "first call");
    // Each allocation of the call in turn, until the call makes no more.
    for (int64_t nth = 1;; ++nth) {
        const int64_t live = zul::testing::live_allocations();
        const int64_t refused = zul::testing::refused_allocations();
        zul::testing::refuse_allocation(nth);
        const Solve<double, int32_t> got = solve(held, s.n, "L", 3, params);
        zul::testing::refuse_allocation(0);
        EXPECT_EQ(zul::testing::live_allocations(), live) << nth;
        if (zul::testing::refused_allocations() == refused) {
            check(got, s, expected, true, "nothing refused");
            EXPECT_GT(nth, 1);
            break;
        }
        EXPECT_TRUE(got.status == ZUL_SPARSE_NO_MEMORY || got.status == 0) << nth;
        if (got.status == 0) check(got, s, expected, true, "refused inside a product");
    }
}

TEST(EigenThreaded, FindsTheLargestModesOfALargeGrid) {
    // T + T on a 300 x 300 grid, where T is a chain with a random potential: each eigenvalue is
    // a sum of two of T's, which the reference LAPACK gives. Large enough for threaded products.
    const int64_t side = 300, n = side * side;
    Symmetric t{side, std::vector<double>(side * side, 0.0)};
    Random random(17);
    for (int64_t i = 0; i < side; ++i) {
        t.at(i, i) = 10 * random.value();
        if (i + 1 < side) t.at(i, i + 1) = t.at(i + 1, i) = -1;
    }
    const std::vector<double> chain = dense_eigenvalues(t);
    std::vector<int32_t> start{0}, index;
    std::vector<double> values;
    for (int64_t j = 0; j < side; ++j) {
        for (int64_t i = 0; i < side; ++i) {
            const auto push = [&](int64_t column, double v) {
                index.push_back(int32_t(column));
                values.push_back(v);
            };
            if (j > 0) push(i + (j - 1) * side, -1);
            if (i > 0) push(i - 1 + j * side, -1);
            push(i + j * side, t.at(i, i) + t.at(j, j));
            if (i + 1 < side) push(i + 1 + j * side, -1);
            if (j + 1 < side) push(i + (j + 1) * side, -1);
            start.push_back(int32_t(index.size()));
        }
    }
    sparse_matrix* handle = nullptr;
    ASSERT_EQ(zul_sparse_d_create_csr_i4(&handle, 0, int32_t(n), int32_t(n), start.data(),
                                         start.data() + 1, index.data(), values.data()),
              0);
    OwnedHandle owner(handle);
    const double top[] = {chain[side - 1] + chain[side - 2], 2 * chain[side - 1]};
    std::vector<int32_t> params(16);
    ASSERT_EQ(zul_sparse_ee_init_i4(params.data()), 0);
    params[1] = 9;
    params[6] = 0;
    const int32_t k0 = 2;
    std::vector<double> E(k0), res(k0);
    int32_t k = 0;
    const sparse_descriptor general{ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL, ZUL_SPARSE_NON_UNIT};
    ASSERT_EQ(zul_sparse_d_ev_i4("L", params.data(), handle, general, k0, &k, E.data(), nullptr,
                                 res.data()),
              0);
    ASSERT_EQ(k, k0);
    for (int i = 0; i < k0; ++i) EXPECT_NEAR(E[i], top[i], 1e-7 * std::abs(top[i])) << i;
}

}  // namespace
}  // namespace zul::test
