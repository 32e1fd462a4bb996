// The eigensolver's ev entry against the reference LAPACK's dense eigenvalues and the known
// spectra of grid Laplacians, in each storage, with its statuses on bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <thread>
#include <tuple>

#include "eigen/frame.h"
#include "platform/testing.h"
#include "tests/support/awkward_spectra.h"
#include "tests/support/dense_spectrum.h"
#include "tests/support/ill_conditioned_mass.h"
#include "tests/support/machine.h"
#include "tests/support/placed_pencil.h"
#include "tests/support/placed_singular.h"
#include "tests/support/sparse.h"
#include "tests/support/sparse_handle.h"
#include "zul/eigen.h"
#include "zul/service.h"
#include "zul/solver.h"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info, size_t, size_t);
extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
                        const int* lda, double* s, double* u, const int* ldu, double* vt,
                        const int* ldvt, double* work, const int* lwork, int* info, size_t, size_t);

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
    bool lower_only = false;  ///< only the lower triangle, with a symmetric descriptor
};

constexpr Layout layouts[] = {
    {"CSR, zero-based, full", 0, false, 1},
    {"CSR, one-based, upper", 1, true, 1},
    {"BSR 2, zero-based, full", 0, false, 2},
    {"BSR 3, one-based, upper", 1, true, 3},
};

/// A handle over arrays it borrows, of a dense column-major rows-by-cols matrix.
template <Real T, Index I>
struct Held {
    std::vector<I> start, index;
    std::vector<T> values;
    OwnedHandle handle;
    sparse_descriptor descr{ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL, ZUL_SPARSE_NON_UNIT};

    Held(const Symmetric& s, const Layout& layout) : Held(s.a.data(), s.n, s.n, layout) {}
    Held(const double* dense, int64_t m, int64_t n, const Layout& layout) {
        const auto at = [&](int64_t i, int64_t j) { return dense[i + j * m]; };
        const int64_t b = layout.block, block_rows = m / b, block_cols = n / b;
        if (layout.upper_only)
            descr = {ZUL_SPARSE_SYMMETRIC, ZUL_SPARSE_UPPER, ZUL_SPARSE_NON_UNIT};
        if (layout.lower_only)
            descr = {ZUL_SPARSE_SYMMETRIC, ZUL_SPARSE_LOWER, ZUL_SPARSE_NON_UNIT};
        start.push_back(I(layout.base));
        for (int64_t bi = 0; bi < block_rows; ++bi) {
            const int64_t first = layout.upper_only ? bi : 0;
            const int64_t last = layout.lower_only ? bi + 1 : block_cols;
            for (int64_t bj = first; bj < last; ++bj) {
                bool any = false;
                for (int64_t r = 0; r < b * b; ++r) any |= at(bi * b + r / b, bj * b + r % b) != 0;
                if (!any) continue;
                index.push_back(I(bj + layout.base));
                for (int64_t r = 0; r < b * b; ++r) {
                    const int64_t major = r / b, minor = r % b;
                    values.push_back(T(layout.base == 0 ? at(bi * b + major, bj * b + minor)
                                                        : at(bi * b + minor, bj * b + major)));
                }
            }
            start.push_back(I(index.size() + layout.base));
        }
        sparse_matrix* a = nullptr;
        const int status =
            b == 1 ? call_export<T, I>("create_csr", &a, layout.base, I(block_rows), I(block_cols),
                                       start.data(), start.data() + 1, index.data(), values.data())
                   : call_export<T, I>(
                         "create_bsr", &a, layout.base,
                         int(layout.base == 0 ? ZUL_SPARSE_ROW_MAJOR : ZUL_SPARSE_COLUMN_MAJOR),
                         I(block_rows), I(block_cols), I(b), start.data(), start.data() + 1,
                         index.data(), values.data());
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

/// The gv and svd entries of the member.
template <Real T, Index I, class... Args>
int gv(Args... args) {
    return call_export<T, I>("gv", args...);
}
template <Real T, Index I, class... Args>
int svd(Args... args) {
    return call_export<T, I>("svd", args...);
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

/// Both ends by Krylov-Schur (word 2 = 1) and by the contour-integral road (word 2 = 2).
struct MethodAndEnd {
    const char* which;
    int method;
};
constexpr MethodAndEnd methods_and_ends[] = {{"L", 1}, {"S", 1}, {"L", 2}, {"S", 2}};

template <class F>
class Eigen : public ::testing::Test {};
using RealForms = ::testing::Types<Form<float, int32_t>, Form<double, int32_t>,
                                   Form<float, int64_t>, Form<double, int64_t>>;
TYPED_TEST_SUITE(Eigen, RealForms);

template <Real T>
constexpr double tolerance_exponent = std::same_as<T, float> ? 4 : 9;

/// The k0 values E at the wanted end. The contour road counts the eigenvalues and returns the k0
/// nearest the end (`counted`); Krylov-Schur returns eigenvalues, each once, but at an end with
/// close values can pass over one that its basis has not yet resolved for the next one in. From
/// the end inward, each of its values takes the first of the k0 + 1 eigenvalues at the end that is
/// within reach and not yet taken, and the one at the end, which converges first, must be taken.
template <Real T>
void expect_values_at_the_end(std::span<const T> E, const std::vector<double>& expected,
                              bool largest, bool counted, double within) {
    const int64_t n = int64_t(expected.size()), k0 = int64_t(E.size());
    const int64_t reach = std::min(n, k0 + 1);
    std::vector<bool> taken(reach, false);
    const auto at = [&](int64_t from_end) {
        return largest ? expected[n - 1 - from_end] : expected[from_end];
    };
    for (int64_t step = 0; step < k0; ++step) {
        // E ascends, so the largest end's values come from its top.
        const int64_t i = largest ? k0 - 1 - step : step;
        int64_t j = step;
        if (!counted) {
            j = -1;
            for (int64_t c = 0; c < reach && j < 0; ++c) {
                if (!taken[c] && std::abs(E[i] - at(c)) <= within) j = c;
            }
            if (j < 0) {
                ADD_FAILURE() << "value " << i << ", " << E[i] << ", is none of the eigenvalues "
                              << "near the end";
                continue;
            }
            taken[j] = true;
        }
        EXPECT_NEAR(E[i], at(j), within) << "value " << i;
    }
    if (!counted && k0 > 0) {
        EXPECT_TRUE(taken[0]) << "the eigenvalue at the end is missing";
    }
}

/// Checks values against the reference, and recomputes each residual |A x - λ x| / |λ|.
template <Real T, Index I>
void check(const Solve<T, I>& got, const Symmetric& s, const std::vector<double>& expected,
           bool largest, const std::string& what, bool counted = false) {
    SCOPED_TRACE(what);
    ASSERT_EQ(got.status, 0);
    const int64_t k0 = int64_t(got.E.size()), n = s.n;
    ASSERT_EQ(got.k, I(k0));
    const double spread = std::max(std::abs(expected.front()), std::abs(expected.back()));
    const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10;
    expect_values_at_the_end<T>(got.E, expected, largest, counted, tol * spread);
    for (int64_t i = 0; i < k0; ++i) {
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
    const Layout lower{"CSR, zero-based, lower", 0, false, 1, true};
    for (const Layout& layout : {layouts[0], layouts[1], layouts[2], layouts[3], lower}) {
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
    check(solve(held, n, "S", I(4), params), s, expected, false, "smallest");

    // The mass-matrix pencil (T, I + T/6) has the eigenvalues λ / (1 + λ/6), and T's singular
    // values are its eigenvalues.
    Symmetric mass = s;
    for (int64_t i = 0; i < n * n; ++i) mass.a[i] = (i % (n + 1) == 0 ? 1.0 : 0.0) + s.a[i] / 6;
    Held<T, I> held_mass(mass, layouts[0]);
    const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10;
    constexpr auto call_gv = gv<T, I, const char*, I*, sparse_matrix*, sparse_descriptor,
                                sparse_matrix*, sparse_descriptor, I, I*, T*, T*, T*>;
    constexpr auto call_svd = svd<T, I, const char*, const char*, I*, sparse_matrix*,
                                  sparse_descriptor, I, I*, T*, T*, T*, T*>;
    // Residuals beside the largest values: the smallest squares of T lie near its rounding.
    params[7] = 1;
    for (const char* end : {"L", "S"}) {
        SCOPED_TRACE(end);
        const bool largest = *end == 'L';
        std::vector<T> E(4), X(n * 4), res(4);
        I k = 0;
        ASSERT_EQ(call_gv(end, params.data(), held.handle.get(), held.descr, held_mass.handle.get(),
                          held_mass.descr, I(4), &k, E.data(), X.data(), res.data()),
                  0);
        for (int64_t i = 0; i < 4; ++i) {
            const double lambda = expected[largest ? n - 4 + i : i];
            EXPECT_NEAR(E[i], lambda / (1 + lambda / 6), tol * 4) << i;
        }
        ASSERT_EQ(call_svd(end, "R", params.data(), held.handle.get(), held.descr, I(4), &k,
                           E.data(), static_cast<T*>(nullptr), X.data(), res.data()),
                  0);
        for (int64_t i = 0; i < 4; ++i) {
            const double lambda = expected[largest ? n - 4 + i : i];
            EXPECT_NEAR(double(E[i]) * E[i], lambda * lambda, tol * 16) << i;
        }
    }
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
        {"L", 8, 3, 8, ZUL_SPARSE_INVALID_VALUE},  {"L", 3, 2, 2, ZUL_SPARSE_SUCCESS},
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

TYPED_TEST(Eigen, TheContourRoadMatchesTheDenseEigenvaluesInEachStorageAtBothEnds) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    const Symmetric s = random_symmetric(240, 3);
    const std::vector<double> expected = dense_eigenvalues(s);
    for (const Layout& layout : layouts) {
        Held<T, I> held(s, layout);
        for (const char* which : {"L", "S"}) {
            std::vector<I> params = default_params<I>();
            params[1] = I(tolerance_exponent<T>);
            params[2] = 2;
            const Solve<T, I> got = solve(held, s.n, which, I(6), params);
            check(got, s, expected, *which == 'L', std::string(layout.name) + ", " + which, true);
        }
    }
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
    const int64_t refusals = sweep_allocations([&] {
        const Solve<double, int32_t> got = solve(held, s.n, "L", 3, params);
        if (!allocation_was_refused()) return check(got, s, expected, true, "nothing refused");
        EXPECT_TRUE(got.status == ZUL_SPARSE_NO_MEMORY || got.status == 0) << got.status;
        if (got.status == 0) check(got, s, expected, true, "refused inside a product");
    });
    EXPECT_GT(refusals, 0);
}

/// T ⊕ T on a side-by-side grid, where T is a chain with a random potential: each eigenvalue
/// is a sum of two of T's, which the reference LAPACK gives.
struct Grid {
    int64_t side, n;
    std::vector<double> chain;  ///< T's eigenvalues, ascending
    std::vector<int32_t> start, index;
    std::vector<double> values;
    OwnedHandle handle;

    Grid(int64_t side_length, uint64_t seed) : side(side_length), n(side_length * side_length) {
        Symmetric t{side, std::vector<double>(side * side, 0.0)};
        Random random(seed);
        for (int64_t i = 0; i < side; ++i) {
            t.at(i, i) = 10 * random.value();
            if (i + 1 < side) t.at(i, i + 1) = t.at(i + 1, i) = -1;
        }
        chain = dense_eigenvalues(t);
        start.push_back(0);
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
        sparse_matrix* a = nullptr;
        EXPECT_EQ(zul_sparse_d_create_csr_i4(&a, 0, int32_t(n), int32_t(n), start.data(),
                                             start.data() + 1, index.data(), values.data()),
                  0);
        handle.reset(a);
    }

    /// The two largest eigenvalues, ascending.
    std::vector<double> top() const {
        return {chain[side - 1] + chain[side - 2], 2 * chain[side - 1]};
    }

    /// The two largest by ev, with eigenvectors; the status goes to *status.
    std::vector<double> solve(int* status) const {
        std::vector<int32_t> params(16);
        zul_sparse_ee_init_i4(params.data());
        params[1] = 9;
        const int32_t k0 = 2;
        std::vector<double> E(k0), X(n * k0), res(k0);
        int32_t k = 0;
        const sparse_descriptor general{ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL, ZUL_SPARSE_NON_UNIT};
        *status = zul_sparse_d_ev_i4("L", params.data(), handle.get(), general, k0, &k, E.data(),
                                     X.data(), res.data());
        return E;
    }
};

TEST(EigenThreaded, FindsTheLargestModesOfALargeGrid) {
    // Large enough for threaded products.
    const Grid grid(300, 17);
    std::vector<int32_t> params(16);
    ASSERT_EQ(zul_sparse_ee_init_i4(params.data()), 0);
    params[1] = 9;
    params[6] = 0;
    const int32_t k0 = 2;
    std::vector<double> E(k0), res(k0);
    int32_t k = 0;
    const sparse_descriptor general{ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL, ZUL_SPARSE_NON_UNIT};
    ASSERT_EQ(zul_sparse_d_ev_i4("L", params.data(), grid.handle.get(), general, k0, &k, E.data(),
                                 nullptr, res.data()),
              0);
    ASSERT_EQ(k, k0);
    const std::vector<double> top = grid.top();
    for (int i = 0; i < k0; ++i) EXPECT_NEAR(E[i], top[i], 1e-7 * std::abs(top[i])) << i;
}

TEST(EigenThreaded, AgreesOnOneThreeAndEightThreads) {
    const Grid grid(250, 29);
    const std::vector<double> top = grid.top();
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        zul_serv_set_num_threads_local(threads);
        ASSERT_EQ(zul_serv_get_max_threads(), threads);
        int status = -1;
        const std::vector<double> E = grid.solve(&status);
        ASSERT_EQ(status, 0);
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(E[i], top[i], 1e-7 * std::abs(top[i])) << i;
    }
    zul_serv_set_num_threads_local(0);
}

TEST(EigenThreaded, TwoThreadsSolveOnTwoHandlesAtOnce) {
    const Grid first(200, 31), second(220, 37);
    int first_status = -1, second_status = -1;
    std::vector<double> first_values, second_values;
    std::thread other([&] { second_values = second.solve(&second_status); });
    first_values = first.solve(&first_status);
    other.join();
    ASSERT_EQ(first_status, 0);
    ASSERT_EQ(second_status, 0);
    for (const auto& [grid, values] :
         {std::pair{&first, &first_values}, {&second, &second_values}}) {
        const std::vector<double> top = grid->top();
        for (int i = 0; i < 2; ++i) EXPECT_NEAR((*values)[i], top[i], 1e-7 * std::abs(top[i]));
    }
}

// ---- The pencil ------------------------------------------------------------------------------

/// A positive definite B with couplings that do not commute with a random A.
Symmetric positive_definite(int64_t n, uint64_t seed) {
    Random random(seed);
    Symmetric b{n, std::vector<double>(n * n, 0.0)};
    for (int64_t i = 0; i < n; ++i) {
        b.at(i, i) = 4 + random.value();
        if (i + 1 < n) b.at(i, i + 1) = b.at(i + 1, i) = -1 + 0.3 * random.value();
        if (i + 7 < n) b.at(i, i + 7) = b.at(i + 7, i) = 0.5 * random.value();
    }
    return b;
}

/// The largest row sum of |M|.
double row_norm(const Symmetric& m) {
    double largest = 0;
    for (int64_t r = 0; r < m.n; ++r) {
        double row = 0;
        for (int64_t c = 0; c < m.n; ++c) row += std::abs(m.at(r, c));
        largest = std::max(largest, row);
    }
    return largest;
}

/// The eigenvalues of A x = λ B x, ascending, by the reference LAPACK. Without `failed`, B must
/// be positive definite; with it, `failed` receives LAPACK's info.
std::vector<double> pencil_eigenvalues(const Symmetric& a, const Symmetric& b,
                                       int* failed = nullptr) {
    int info = 0;
    std::vector<double> w = dense_pencil_eigenvalues(a.a, b.a, a.n, info);
    if (failed) {
        *failed = info;
    } else {
        EXPECT_EQ(info, 0);
    }
    return w;
}

/// One gv solve with room for k0 pairs.
template <Real T, Index I>
Solve<T, I> solve_pencil(const Held<T, I>& a, const Held<T, I>& b, int64_t n, const char* which,
                         I k0, std::vector<I> params) {
    Solve<T, I> out;
    out.E.assign(k0, T(0));
    out.res.assign(k0, T(0));
    out.X.assign(n * k0, T(0));
    out.status = gv<T, I>(which, params.data(), a.handle.get(), a.descr, b.handle.get(), b.descr,
                          k0, &out.k, out.E.data(), out.X.data(), out.res.data());
    return out;
}

TYPED_TEST(Eigen, SolvesAPencilInEachStorageAtBothEnds) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    const Symmetric a = random_symmetric(120, 21), b = positive_definite(120, 22);
    const std::vector<double> expected = pencil_eigenvalues(a, b);
    const int64_t n = a.n, k0 = 5;
    const double spread = std::max(std::abs(expected.front()), std::abs(expected.back()));
    const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10;
    const double b_norm = row_norm(b);
    const Layout pencil_layouts[] = {layouts[0],
                                     layouts[1],
                                     layouts[2],
                                     layouts[3],
                                     {"CSR, zero-based, lower", 0, false, 1, true}};
    for (const Layout& layout : pencil_layouts) {
        Held<T, I> ha(a, layout), hb(b, layout);
        for (const auto& [which, method] : methods_and_ends) {
            SCOPED_TRACE(std::string(layout.name) + ", " + which + ", method " +
                         std::to_string(method));
            std::vector<I> params = default_params<I>();
            params[1] = I(tolerance_exponent<T>);
            params[2] = I(method);
            params[8] = 1;
            const Solve<T, I> got = solve_pencil(ha, hb, n, which, I(k0), params);
            ASSERT_EQ(got.status, 0);
            ASSERT_EQ(got.k, I(k0));
            const std::vector<T>& E = got.E;
            expect_values_at_the_end<T>(E, expected, *which == 'L', method == 2, tol * spread);
            for (int64_t i = 0; i < k0; ++i) {
                // Krylov-Schur's residual is ‖A x − λ B x‖∞ beside |λ| ‖B‖∞ for x as returned,
                // below the tolerance but for the rounding of this check. The contour road's
                // vectors are B-orthonormal and its residuals of another measure, below the
                // tolerance or at the rounding that its filter leaves: far below ten times it
                // beside its B-length here.
                const T* x = got.X.data() + i * n;
                double largest = 0, length = 0;
                for (int64_t r = 0; r < n; ++r) {
                    double y = 0, bx = 0;
                    for (int64_t c = 0; c < n; ++c) {
                        y += (a.at(r, c) - E[i] * b.at(r, c)) * x[c];
                        bx += b.at(r, c) * x[c];
                    }
                    largest = std::max(largest, std::abs(y));
                    length += x[r] * bx;
                }
                EXPECT_GT(length, 0.0);
                const double promised =
                    std::pow(10.0, 1 - tolerance_exponent<T>) * std::abs(double(E[i])) * b_norm;
                EXPECT_LE(largest,
                          method == 1 ? 1.05 * promised : 10 * promised * std::sqrt(length))
                    << "residual " << i;
            }
        }
    }
}

TYPED_TEST(Eigen, RefusesABadPencil) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    constexpr auto call_gv = gv<T, I, const char*, I*, sparse_matrix*, sparse_descriptor,
                                sparse_matrix*, sparse_descriptor, I, I*, T*, T*, T*>;
    const Symmetric a = random_symmetric(30, 23), b = positive_definite(30, 24);
    Held<T, I> ha(a, layouts[0]), hb(b, layouts[0]), upper(b, layouts[1]), bsr(b, layouts[2]);
    const Symmetric small = random_symmetric(20, 25);
    Held<T, I> other_order(small, layouts[0]);
    std::vector<T> E(30), X(900), res(30);
    struct Case {
        const char* what;
        sparse_matrix* b;
        sparse_descriptor db;
        int status;
    };
    const sparse_descriptor general = ha.descr;
    const sparse_descriptor triangular{ZUL_SPARSE_TRIANGULAR, ZUL_SPARSE_UPPER,
                                       ZUL_SPARSE_NON_UNIT};
    const Case cases[] = {
        {"another order", other_order.handle.get(), general, ZUL_SPARSE_INVALID_VALUE},
        {"another base", upper.handle.get(), general, ZUL_SPARSE_NOT_SUPPORTED},
        {"another format", bsr.handle.get(), general, ZUL_SPARSE_NOT_SUPPORTED},
        {"another descriptor type", hb.handle.get(), triangular, ZUL_SPARSE_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        std::vector<I> params = default_params<I>();
        I k = -1;
        const sparse_descriptor da = c.db.matrix_type == ZUL_SPARSE_TRIANGULAR ? c.db : general;
        EXPECT_EQ(call_gv("L", params.data(), ha.handle.get(), da, c.b, c.db, I(3), &k, E.data(),
                          X.data(), res.data()),
                  c.status)
            << c.what;
        EXPECT_EQ(k, I(-1)) << c.what;
    }
}

TYPED_TEST(Eigen, LeavesKUnwrittenWhenTheIterationFails) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    constexpr auto call_gv = gv<T, I, const char*, I*, sparse_matrix*, sparse_descriptor,
                                sparse_matrix*, sparse_descriptor, I, I*, T*, T*, T*>;
    // Blocks [[a, 1], [1, a]] against [[1, 0], [0, -1]]: B⁻¹A has the eigenvalues ±i√(1 − a²).
    const int64_t n = 60;
    Symmetric a{n, std::vector<double>(n * n, 0.0)}, b{n, std::vector<double>(n * n, 0.0)};
    for (int64_t j = 0; j < n; j += 2) {
        const double diagonal = 0.8 * double(j) / double(n);
        a.at(j, j) = a.at(j + 1, j + 1) = diagonal;
        a.at(j, j + 1) = a.at(j + 1, j) = 1;
        b.at(j, j) = 1;
        b.at(j + 1, j + 1) = -1;
    }
    Held<T, I> ha(a, layouts[0]), hb(b, layouts[0]);
    std::vector<I> params = default_params<I>();
    std::vector<T> E(3, T(-3)), X(n * 3), res(3);
    I k = -1;
    // Such a B is refused before any iteration, as a factorization that failed.
    EXPECT_EQ(call_gv("L", params.data(), ha.handle.get(), ha.descr, hb.handle.get(), hb.descr,
                      I(3), &k, E.data(), X.data(), res.data()),
              ZUL_SPARSE_NOT_SUPPORTED);
    // Nothing was delivered, so k says none.
    EXPECT_EQ(k, I(-1));

    // A matrix holding a value that is not a number, under each test.
    Symmetric s = random_symmetric(n, 31);
    s.at(7, 7) = std::numeric_limits<double>::quiet_NaN();
    Held<T, I> held(s, layouts[0]);
    for (const I test : {I(0), I(1)}) {
        params = default_params<I>();
        params[8] = test;
        EXPECT_EQ((ev<T, I>("S", params.data(), held.handle.get(), held.descr, I(3), &k, E.data(),
                            X.data(), res.data())),
                  ZUL_SPARSE_MISSING_DATA)
            << "word 8 = " << test;
        EXPECT_EQ(k, I(-1));
    }
}

TYPED_TEST(Eigen, RestartsAWholeSpaceBasisFromAUnitVector) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    [[maybe_unused]] constexpr auto call_ev = ev<T, I>;
    // The default basis of 28 is capped at n = 20, so the Lanczos process closes the space at
    // its last step; word 6 = 2 restarts every iteration up to the limit.
    const int64_t n = 20;
    Symmetric s{n, std::vector<double>(n * n, 0.0)};
    for (int64_t i = 0; i < n; ++i) s.at(i, i) = double(i + 1);
    for (int64_t i = 0; i + 1 < n; ++i) s.at(i, i + 1) = s.at(i + 1, i) = 0.25;
    const std::vector<double> expected = dense_eigenvalues(s);
    Held<T, I> held(s, layouts[0]);
    for (const char* which : {"S", "L"}) {
        SCOPED_TRACE(which);
        std::vector<I> params = default_params<I>();
        params[1] = I(tolerance_exponent<T>);
        params[4] = 6;
        params[6] = 2;
        const Solve<T, I> got = solve(held, n, which, I(3), params);
        EXPECT_EQ(got.status, 0);
        for (int64_t i = 0; i < 3; ++i) {
            const double want = *which == 'L' ? expected[n - 3 + i] : expected[i];
            EXPECT_NEAR(got.E[i], want, 1e-3 * want) << i;
        }
    }
}

// ---- Singular values -------------------------------------------------------------------------

/// A sparse rows-by-cols matrix, dense and column-major.
std::vector<double> random_rectangle(int64_t m, int64_t n, uint64_t seed) {
    Random random(seed);
    std::vector<double> a(m * n, 0.0);
    for (int64_t i = 0; i < m; ++i) {
        a[i + (i % n) * m] = 1 + 3 * random.value();
        for (int c = 0; c < 3; ++c) a[i + random.below(n) * m] += random.value() - 0.5;
    }
    return a;
}

/// The singular values, ascending, by the reference LAPACK.
std::vector<double> dense_singular_values(std::vector<double> a, int64_t m, int64_t n) {
    const int rows = int(m), cols = int(n), one = 1;
    std::vector<double> s(std::min(m, n)), work(1);
    double dummy = 0;
    int lwork = -1, info = 0;
    dgesvd_("N", "N", &rows, &cols, a.data(), &rows, s.data(), &dummy, &one, &dummy, &one,
            work.data(), &lwork, &info, 1, 1);
    lwork = int(work[0]);
    work.resize(lwork);
    dgesvd_("N", "N", &rows, &cols, a.data(), &rows, s.data(), &dummy, &one, &dummy, &one,
            work.data(), &lwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    std::reverse(s.begin(), s.end());
    return s;
}

TYPED_TEST(Eigen, FindsSingularTripletsOfTallAndWideMatricesOnBothSides) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    constexpr auto call_svd = svd<T, I, const char*, const char*, I*, sparse_matrix*,
                                  sparse_descriptor, I, I*, T*, T*, T*, T*>;
    const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10;
    const int64_t k0 = 4;
    const Layout csr = layouts[0], one_based{"CSR, one-based", 1, false, 1},
                 bsr{"BSR 3, one-based", 1, false, 3};
    // One more row or column than the other gives one zero on the longer side: a single start
    // vector finds one copy of a repeated value, and the BSR shapes have thirty.
    struct Shape {
        int64_t m, n;
        const Layout* layout;
    };
    const Shape shapes[] = {{61, 60, &csr}, {60, 61, &one_based}, {90, 60, &bsr}, {60, 90, &bsr}};
    for (const auto& [m, n, layout] : shapes) {
        const std::vector<double> a = random_rectangle(m, n, uint64_t(m + n));
        const std::vector<double> sigma = dense_singular_values(a, m, n);
        const double top = sigma.back();
        {
            Held<T, I> held(a.data(), m, n, *layout);
            for (const char* side : {"L", "R"}) {
                for (const auto& [end, method] : methods_and_ends) {
                    SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(n) + ", " +
                                 layout->name + ", side " + side + ", end " + end + ", method " +
                                 std::to_string(method));
                    const bool left = *side == 'L';
                    const int64_t dim = left ? m : n, extra = dim - std::min(m, n);
                    const bool zeros = *end == 'S' && extra > 0;
                    if (extra > 1 && zeros) continue;
                    std::vector<I> params = default_params<I>();
                    params[1] = I(tolerance_exponent<T>);
                    // The smallest squares sit near the rounding of the largest.
                    params[7] = *end == 'S' ? 1 : 0;
                    params[2] = I(method);
                    params[8] = 1;
                    // The contour road's inner end is placed by the count, and a draw may crowd
                    // its squares there beside the width of the spectrum (0.7129² and 0.7350²
                    // below 4.88² in one), which 60 loops do not always resolve.
                    params[4] = I(method == 2 ? 400 : 0);
                    std::vector<T> E(k0), vectors(dim * k0), res(k0);
                    I k = -1;
                    T* none = nullptr;
                    ASSERT_EQ(call_svd(end, side, params.data(), held.handle.get(), held.descr,
                                       I(k0), &k, E.data(), left ? vectors.data() : none,
                                       left ? none : vectors.data(), res.data()),
                              0);
                    // The contour road's interval comes from an estimated count, with no margin
                    // for k0 below 10: a value beside its inner end can lie outside, and then
                    // fewer are returned, still those nearest the end without a gap.
                    if (method == 2) {
                        ASSERT_GE(k, I(1));
                        ASSERT_LE(k, I(k0));
                    } else {
                        ASSERT_EQ(k, I(k0));
                    }
                    for (int64_t i = 0; i < int64_t(k); ++i) {
                        const double want = *end == 'L' ? sigma[sigma.size() - int64_t(k) + i]
                                            : zeros     ? (i == 0 ? 0.0 : sigma[i - 1])
                                                        : sigma[i];
                        // The iteration measures squares.
                        EXPECT_NEAR(double(E[i]) * E[i], want * want, tol * top * top) << i;
                        // |op(A) x| = σ |x| for the other factor, and |x| = 1
                        const T* x = vectors.data() + i * dim;
                        double norm = 0, image = 0;
                        for (int64_t r = 0; r < dim; ++r) norm += double(x[r]) * x[r];
                        const int64_t other = left ? n : m;
                        for (int64_t o = 0; o < other; ++o) {
                            double y = 0;
                            for (int64_t r = 0; r < dim; ++r) {
                                y += (left ? a[r + o * m] : a[o + r * m]) * x[r];
                            }
                            image += y * y;
                        }
                        EXPECT_NEAR(norm, 1.0, 1e-3) << i;
                        EXPECT_NEAR(image, double(E[i]) * E[i], tol * top * top) << i;
                    }
                }
            }
        }
    }
}

TYPED_TEST(Eigen, FindsTheSmallestSingularValuesBeneathAWideSpectrum) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    constexpr auto call_svd = svd<T, I, const char*, const char*, I*, sparse_matrix*,
                                  sparse_descriptor, I, I*, T*, T*, T*, T*>;
    // Ten blocks, each with one value of about 30 and five small ones: seven squares from 0.2 to
    // 0.8, a gap, and the rest from 3 to 24.5. The contour road filters toward the seven, and its
    // filtered block no longer sees the large values, while rounding in the filter and the
    // products leaves the residuals a size that follows ||A^T A||, 900: the level at which they
    // stall must be judged beside that norm, not beside the interval's end.
    struct Case {
        int64_t rows, cols;
        const char* side;
        int absolute;
    };
    // The wide rows stall without that judgement at most draws; the tall ones, the shape where it
    // was first seen, only at a few.
    const Case cases[] = {{9, 6, "R", 1}, {6, 9, "L", 1}, {9, 6, "R", 0}, {6, 9, "L", 0}};
    const int64_t k0 = 4;
    for (const auto& [rows, cols, side, absolute] : cases) {
        for (const uint64_t draw : {0, 1}) {
            std::vector<spectra::SingularBlock> blocks;
            for (int64_t b = 0; b < 10; ++b) {
                std::vector<double> values{30 - 0.5 * double(b)};
                for (int64_t i = 0; i < 5; ++i) {
                    const int64_t t = b + 10 * i;
                    values.push_back(
                        std::sqrt(t < 7 ? 0.2 + 0.1 * double(t) : 3 + 0.5 * double(t - 7)));
                }
                blocks.push_back({rows, cols, values});
            }
            const spectra::PlacedSingular p =
                spectra::placed_singular(blocks, 0x5e7 + 2 * uint64_t(rows) + draw);
            const int64_t m = p.m, n = p.n, dim = *side == 'L' ? m : n;
            const std::vector<double> sigma = dense_singular_values(p.a, m, n);
            SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(n) + ", side " + side +
                         (absolute ? ", absolute" : ", relative") + ", draw " +
                         std::to_string(draw));
            Held<T, I> held(p.a.data(), m, n, layouts[0]);
            std::vector<I> params = default_params<I>();
            params[1] = I(tolerance_exponent<T>);
            params[2] = 2;
            params[7] = I(absolute);
            params[8] = 1;
            std::vector<T> E(k0), vectors(dim * k0), res(k0);
            I k = -1;
            T* none = nullptr;
            const bool left = *side == 'L';
            ASSERT_EQ(call_svd("S", side, params.data(), held.handle.get(), held.descr, I(k0), &k,
                               E.data(), left ? vectors.data() : none, left ? none : vectors.data(),
                               res.data()),
                      0);
            // The interval may leave one beside its inner end outside; those returned are the
            // smallest, each within a fifth of the squares' spacing: a value left out or taken
            // for another moves the list by a whole spacing.
            ASSERT_GE(k, I(1));
            ASSERT_LE(k, I(k0));
            for (int64_t i = 0; i < int64_t(k); ++i) {
                EXPECT_NEAR(double(E[i]) * E[i], sigma[i] * sigma[i], 0.02) << i;
            }
        }
    }
}

TYPED_TEST(Eigen, RefusesBadSingularValueInput) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    constexpr auto call_svd = svd<T, I, const char*, const char*, I*, sparse_matrix*,
                                  sparse_descriptor, I, I*, T*, T*, T*, T*>;
    const std::vector<double> a = random_rectangle(12, 8, 31);
    Held<T, I> held(a.data(), 12, 8, layouts[0]);
    std::vector<T> E(12), U(12 * 12), V(8 * 12), res(12);
    struct Case {
        const char* end;
        const char* side;
        I k0;
        int status;
    };
    const Case cases[] = {
        {"L", "X", 2, ZUL_SPARSE_INVALID_VALUE}, {"l", "L", 2, ZUL_SPARSE_INVALID_VALUE},
        {"X", "R", 2, ZUL_SPARSE_INVALID_VALUE}, {"L", "R", 9, ZUL_SPARSE_INVALID_VALUE},
        {"L", "L", 0, ZUL_SPARSE_INVALID_VALUE}, {"L", "L", 9, 0},
    };
    for (const Case& c : cases) {
        std::vector<I> params = default_params<I>();
        // The default τ = 6 asks for absolute residuals below 1e-5 beside an A·Aᵀ of norm about
        // 30, a few units of single precision's rounding there, which only some draws reach.
        params[1] = I(tolerance_exponent<T>);
        params[3] = 12;
        params[7] = 1;  // the zeros beyond the rank converge only absolutely
        I k = -1;
        EXPECT_EQ(call_svd(c.end, c.side, params.data(), held.handle.get(), held.descr, c.k0, &k,
                           E.data(), U.data(), V.data(), res.data()),
                  c.status)
            << c.end << c.side << c.k0;
    }
}

TYPED_TEST(Eigen, ReturnsAtOnceWhenABasisOfEveryDirectionMissesTheTolerance) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    constexpr auto call_svd = svd<T, I, const char*, const char*, I*, sparse_matrix*,
                                  sparse_descriptor, I, I*, T*, T*, T*, T*>;
    // A basis as long as the side holds every direction, so its Ritz pairs are as good as the
    // rounding makes them at the first iteration, and a restart can only rotate them. A
    // tolerance some decades below the rounding of A·Aᵀ cannot be met: the call ends with
    // status 5 and the pairs of that first iteration, as a limit of one restart gives them, not
    // after the 10000 restarts of the default limit, each of which adds its rounding to them.
    const int64_t m = 12, n = 8;
    const std::vector<double> a = random_rectangle(m, n, 37);
    const std::vector<double> sigma = dense_singular_values(a, m, n);
    const double top = sigma.back(), u = std::numeric_limits<T>::epsilon();
    Held<T, I> held(a.data(), m, n, layouts[0]);
    // The left side holds the four zeros beyond the rank, of which one is asked for.
    for (const auto& [side, k0] : {std::pair{"L", int64_t(9)}, std::pair{"R", int64_t(5)}}) {
        SCOPED_TRACE(side);
        const bool left = *side == 'L';
        const int64_t dim = left ? m : n;
        struct Got {
            std::vector<T> E, vectors, res;
        };
        const auto run = [&, side = side, k0 = k0](I limit) {
            std::vector<I> params = default_params<I>();
            params[1] = I(std::same_as<T, float> ? 9 : 18);
            params[3] = I(dim);
            params[4] = limit;
            params[7] = 1;
            Got got{std::vector<T>(k0), std::vector<T>(dim * k0), std::vector<T>(k0)};
            I k = -1;
            T* none = nullptr;
            EXPECT_EQ(call_svd("L", side, params.data(), held.handle.get(), held.descr, I(k0), &k,
                               got.E.data(), left ? got.vectors.data() : none,
                               left ? none : got.vectors.data(), got.res.data()),
                      ZUL_SPARSE_MISSING_DATA);
            EXPECT_EQ(k, I(k0));
            return got;
        };
        const Got got = run(0), once = run(1);
        EXPECT_EQ(got.E, once.E);
        EXPECT_EQ(got.res, once.res);
        EXPECT_EQ(got.vectors, once.vectors);
        // Each pair is one of A·Aᵀ or Aᵀ·A to a hundred units of rounding beside ‖A‖².
        const int64_t other = left ? n : m;
        const auto at = [&](int64_t r, int64_t o) { return left ? a[r + o * m] : a[o + r * m]; };
        for (int64_t i = 0; i < k0; ++i) {
            const double want = i == 0 && left ? 0.0 : sigma[sigma.size() - k0 + i];
            const double square = double(got.E[i]) * got.E[i];
            EXPECT_NEAR(square, want * want, 100 * u * top * top) << i;
            EXPECT_LE(double(got.res[i]), 100 * u * top * top) << i;
            const T* x = got.vectors.data() + i * dim;
            std::vector<double> image(other, 0.0);
            double norm = 0, largest = 0;
            for (int64_t r = 0; r < dim; ++r) {
                norm += double(x[r]) * x[r];
                for (int64_t o = 0; o < other; ++o) image[o] += at(r, o) * x[r];
            }
            for (int64_t r = 0; r < dim; ++r) {
                double y = -square * x[r];
                for (int64_t o = 0; o < other; ++o) y += at(r, o) * image[o];
                largest = std::max(largest, std::abs(y));
            }
            EXPECT_NEAR(norm, 1.0, 100 * u) << i;
            EXPECT_LE(largest, 100 * u * top * top) << i;
        }
    }
}

/// B's upper triangle and factor, made by the exported blocks; released when it goes.
template <Real T, Index I>
struct TriangleFactor {
    I *rowptr = nullptr, *colind = nullptr, *permutation = nullptr, *parameters = nullptr;
    T* values = nullptr;
    void** handle = nullptr;
    I n = 0;

    int extract(const Held<T, I>& held) {
        return call_export<T, I>("convert_to_upper_tr", held.handle.get(), held.descr, &rowptr,
                                 &colind, &values);
    }
    int factor(int64_t order) {
        n = I(order);
        return call_export<T, I>("factorize_matrix", n, &rowptr, &colind, &values, &handle,
                                 &permutation, &parameters);
    }
    /// One phase of the direct solver on the factor; its error word.
    I phase(I which, T* b, T* x) {
        const I one = 1, type = -2, zero = 0;
        I error = -1;
        if constexpr (sizeof(I) == 4) {
            zul_ksv_lp64_quarven(handle, &one, &one, &type, &which, &n, values, rowptr, colind,
                                 permutation, &one, parameters, &zero, b, x, &error);
        } else {
            zul_ksv_quarven(handle, &one, &one, &type, &which, &n, values, rowptr, colind,
                            permutation, &one, parameters, &zero, b, x, &error);
        }
        return error;
    }
    ~TriangleFactor() {
        T scratch = 0;
        if (handle) phase(I(-1), &scratch, &scratch);
        for (void* array : {(void*)rowptr, (void*)colind, (void*)values, (void*)handle,
                            (void*)permutation, (void*)parameters}) {
            zul_serv_free(array);
        }
    }
};

TYPED_TEST(Eigen, FactorsTheUpperTriangleOfB) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    const Symmetric b = positive_definite(40, 41);
    for (const Layout& layout : {layouts[0], Layout{"CSR, zero-based, lower", 0, false, 1, true},
                                 Layout{"CSR, one-based, upper", 1, true, 1}}) {
        SCOPED_TRACE(layout.name);
        Held<T, I> held(b, layout);
        TriangleFactor<T, I> f;
        ASSERT_EQ(f.extract(held), 0);
        // One-based, and only entries on or above the diagonal.
        ASSERT_EQ(f.rowptr[0], I(1));
        int64_t count = 0;
        for (int64_t i = 0; i < b.n; ++i) {
            for (int64_t j = i; j < b.n; ++j) count += b.at(i, j) != 0;
            for (I p = f.rowptr[i] - 1; p < f.rowptr[i + 1] - 1; ++p) {
                EXPECT_GE(f.colind[p] - 1, I(i));
                EXPECT_EQ(f.values[p], T(b.at(i, f.colind[p] - 1)));
            }
        }
        EXPECT_EQ(int64_t(f.rowptr[b.n] - 1), count);
        ASSERT_EQ(f.factor(b.n), 0);
        // B x = r with the factor, which writes x over r
        std::vector<T> x(b.n), r(b.n);
        for (int64_t i = 0; i < b.n; ++i) x[i] = T(1 + i % 3);
        EXPECT_EQ(f.phase(I(33), x.data(), r.data()), I(0));
        for (int64_t i = 0; i < b.n; ++i) {
            double y = 0;
            for (int64_t j = 0; j < b.n; ++j) y += b.at(i, j) * x[j];
            EXPECT_NEAR(y, 1 + i % 3, 1e-4) << i;
        }
    }
}

TYPED_TEST(Eigen, StepsKeepTheKrylovRelation) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    const double tol = std::same_as<T, float> ? 1e-3 : 1e-9;
    const Symmetric a = random_symmetric(40, 51), b = positive_definite(40, 52);
    const int64_t n = a.n, m = 12;
    Held<T, I> ha(a, layouts[0]), hb(b, layouts[0]);
    std::vector<T> start(n);
    for (int64_t i = 0; i < n; ++i) start[i] = T(1.0 / std::sqrt(double(n)));

    // Lanczos: A V = V T + beta_m v e_m^T with T tridiagonal plus what was added into H.
    {
        std::vector<T> V(n * m), v = start, alpha(m), beta(m), H(m * m, T(0));
        I size = I(m);
        ASSERT_EQ((call_export<T, I>("m_step_lanczos", 'F', "L", I(0), I(n), I(n), I(0),
                                     ha.handle.get(), ha.descr, &size, V.data(), v.data(),
                                     alpha.data(), beta.data(), I(12), H.data())),
                  0);
        ASSERT_EQ(size, I(m));
        for (int64_t j = 0; j < m; ++j) {
            H[j + j * m] += alpha[j];
            if (j + 1 < m) H[j + 1 + j * m] += beta[j], H[j + (j + 1) * m] += beta[j];
        }
        for (int64_t j = 0; j < m; ++j) {
            for (int64_t r = 0; r < n; ++r) {
                double y = 0;
                for (int64_t c = 0; c < n; ++c) y += a.at(r, c) * V[c + j * n];
                for (int64_t i = 0; i < m; ++i) y -= V[r + i * n] * H[i + j * m];
                if (j == m - 1) y -= beta[m - 1] * v[r];
                EXPECT_NEAR(y, 0.0, tol * 10) << r << ", " << j;
            }
        }
        // The identity breaks down after one step.
        Symmetric identity{n, std::vector<double>(n * n, 0.0)};
        for (int64_t i = 0; i < n; ++i) identity.at(i, i) = 1;
        Held<T, I> held(identity, layouts[0]);
        v = start;
        size = I(m);
        ASSERT_EQ((call_export<T, I>("m_step_lanczos", 'F', "L", I(0), I(n), I(n), I(0),
                                     held.handle.get(), held.descr, &size, V.data(), v.data(),
                                     alpha.data(), beta.data(), I(6), H.data())),
                  0);
        EXPECT_EQ(size, I(1));
        EXPECT_NEAR(alpha[0], 1.0, tol);
        EXPECT_EQ((call_export<T, I>("m_step_lanczos", 'F', "X", I(0), I(n), I(n), I(1),
                                     held.handle.get(), held.descr, &size, V.data(), v.data(),
                                     alpha.data(), beta.data(), I(6), H.data())),
                  ZUL_SPARSE_NOT_SUPPORTED);
        // A wider matrix as the plain operator is refused, not read past v.
        const std::vector<double> wide = random_rectangle(n, n + 10, 54);
        Held<T, I> hw(wide.data(), n, n + 10, layouts[0]);
        v = start;
        size = I(m);
        EXPECT_EQ((call_export<T, I>("m_step_lanczos", 'F', "L", I(0), I(n), I(n), I(0),
                                     hw.handle.get(), hw.descr, &size, V.data(), v.data(),
                                     alpha.data(), beta.data(), I(6), H.data())),
                  ZUL_SPARSE_INVALID_VALUE);
    }

    // Arnoldi on B⁻¹A: A V = B (V H + r v e_m^T).
    {
        TriangleFactor<T, I> f;
        ASSERT_EQ(f.extract(hb), 0);
        ASSERT_EQ(f.factor(n), 0);
        std::vector<T> V(n * m), v = start, H(m * m, T(0));
        T residual = 0;
        I size = I(m);
        ASSERT_EQ((call_export<T, I>("m_step_arnoldi", I(0), I(n), ha.handle.get(), ha.descr, &size,
                                     f.rowptr, f.colind, f.values, f.handle, f.permutation,
                                     f.parameters, V.data(), v.data(), I(12), H.data(), &residual)),
                  0);
        ASSERT_EQ(size, I(m));
        for (int64_t j = 0; j < m; ++j) {
            std::vector<double> z(n, 0.0);  // V H e_j + r v [j = m - 1]
            for (int64_t r = 0; r < n; ++r) {
                for (int64_t i = 0; i < m; ++i) z[r] += V[r + i * n] * H[i + j * m];
                if (j == m - 1) z[r] += residual * v[r];
            }
            for (int64_t r = 0; r < n; ++r) {
                double y = 0;
                for (int64_t c = 0; c < n; ++c) y += a.at(r, c) * V[c + j * n] - b.at(r, c) * z[c];
                EXPECT_NEAR(y, 0.0, tol * 100) << r << ", " << j;
            }
        }
        // A matrix with more columns than B's order is refused, not read past v.
        const std::vector<double> wide = random_rectangle(n, n + 10, 53);
        Held<T, I> hw(wide.data(), n, n + 10, layouts[0]);
        v = start;
        size = I(m);
        EXPECT_EQ((call_export<T, I>("m_step_arnoldi", I(0), I(n), hw.handle.get(), hw.descr, &size,
                                     f.rowptr, f.colind, f.values, f.handle, f.permutation,
                                     f.parameters, V.data(), v.data(), I(12), H.data(), &residual)),
                  ZUL_SPARSE_INVALID_VALUE);
    }
}

TEST(EigenPreparation, ChecksHandlesAndExtractsTheUpperTriangle) {
    // The lower triangle of a 4 x 4 matrix with entries (0,0), (1,0), (1,1), (3,2).
    std::vector<int32_t> start{0, 1, 3, 3, 4}, index{0, 0, 1, 2};
    std::vector<double> values{1, 2, 3, 4};
    sparse_matrix* raw = nullptr;
    ASSERT_EQ(zul_sparse_d_create_csr_i4(&raw, 0, 4, 4, start.data(), start.data() + 1,
                                         index.data(), values.data()),
              0);
    OwnedHandle lower(raw);
    const auto triangle = [&](sparse_descriptor descr) {
        int32_t *rowptr = nullptr, *colind = nullptr;
        double* v = nullptr;
        const int status =
            zul_sparse_d_convert_to_upper_tr_i4(lower.get(), descr, &rowptr, &colind, &v);
        std::vector<int32_t> r(rowptr, rowptr ? rowptr + 5 : rowptr);
        const int64_t nnz = rowptr ? rowptr[4] - 1 : 0;
        std::vector<int32_t> c(colind, colind + (colind ? nnz : 0));
        std::vector<double> x(v, v + (v ? nnz : 0));
        for (void* array : {(void*)rowptr, (void*)colind, (void*)v}) zul_serv_free(array);
        return std::tuple{status, r, c, x};
    };
    {
        const auto [status, r, c, x] = triangle({21, 40, 50});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(r, (std::vector<int32_t>{1, 3, 4, 5, 5}));
        EXPECT_EQ(c, (std::vector<int32_t>{1, 2, 2, 4}));
        EXPECT_EQ(x, (std::vector<double>{1, 2, 3, 4}));
    }
    {
        // A unit diagonal stands in for the stored one, here of the upper half of a general
        // pattern read as a full symmetric one.
        const auto [status, r, c, x] = triangle({21, 42, 51});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(r, (std::vector<int32_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(c, (std::vector<int32_t>{1, 2, 3, 4}));
        EXPECT_EQ(x, (std::vector<double>{1, 1, 1, 1}));
    }
    EXPECT_EQ(std::get<0>(triangle({23, 41, 50})), ZUL_SPARSE_NOT_SUPPORTED);

    std::vector<int64_t> wide(2);
    const int32_t narrow[] = {-1, 7};
    zul_sparse_d_convert_to_long_i4(2, narrow, wide.data());
    EXPECT_EQ(wide, (std::vector<int64_t>{-1, 7}));

    // Handle checks.
    const Symmetric five = random_symmetric(5, 61), six = random_symmetric(6, 62);
    const std::vector<double> rectangle = random_rectangle(5, 7, 63);
    Held<double, int32_t> h5(five, layouts[0]), h6(six, layouts[0]), hb(six, layouts[2]),
        h57(rectangle.data(), 5, 7, layouts[0]);
    const sparse_descriptor general{20, 42, 50}, other_fill{20, 40, 50}, lower_fill{21, 40, 50},
        upper_fill{21, 41, 50};
    struct Check {
        const char* what;
        const Held<double, int32_t>& a;
        sparse_descriptor da;
        const Held<double, int32_t>& b;
        sparse_descriptor db;
        int32_t svd;
        int status;
    };
    const Check checks[] = {
        {"orders 5 and 6", h5, general, h6, general, 0, ZUL_SPARSE_INVALID_VALUE},
        {"5 x 7 for svd", h57, general, h57, general, 1, 0},
        {"5 x 7", h57, general, h57, general, 0, ZUL_SPARSE_INVALID_VALUE},
        {"CSR and BSR", h6, general, hb, general, 0, ZUL_SPARSE_NOT_SUPPORTED},
        {"lower and upper", h6, lower_fill, h6, upper_fill, 0, ZUL_SPARSE_NOT_SUPPORTED},
        {"general, two fills", h6, general, h6, other_fill, 0, 0},
    };
    for (const Check& c : checks) {
        EXPECT_EQ(
            zul_sparse_d_check_input_data_i4(c.a.handle.get(), c.da, c.b.handle.get(), c.db, c.svd),
            c.status)
            << c.what;
    }
    // A handle of the other width or value type is not one of this member's.
    EXPECT_EQ(
        zul_sparse_s_check_input_data_i4(h6.handle.get(), general, h6.handle.get(), general, 0),
        ZUL_SPARSE_NOT_SUPPORTED);
    EXPECT_EQ(zul_sparse_d_optimize_krylov_i4(h6.handle.get(), general, 1), 0);
    EXPECT_EQ(zul_sparse_d_optimize_subiter_i4(h6.handle.get(), general, 1), 0);
}

TEST(EigenMemory, ARefusedAllocationInAPencilOrASingularValueSolveLeaksNothing) {
    const Symmetric a = random_symmetric(40, 71), b = positive_definite(40, 72);
    const std::vector<double> rectangle = random_rectangle(50, 30, 73);
    Held<double, int32_t> ha(a, layouts[1]), hb(b, layouts[1]),
        hr(rectangle.data(), 50, 30, layouts[0]);
    const std::vector<double> pencil = pencil_eigenvalues(a, b);
    const std::vector<double> sigma = dense_singular_values(rectangle, 50, 30);
    std::vector<int32_t> params = default_params<int32_t>();
    params[1] = 9;
    params[8] = 1;
    std::vector<double> E(3), X(50 * 3), res(3);
    int32_t k = 0;
    const auto run_gv = [&] {
        return zul_sparse_d_gv_i4("L", params.data(), ha.handle.get(), ha.descr, hb.handle.get(),
                                  hb.descr, 3, &k, E.data(), X.data(), res.data());
    };
    const auto run_svd = [&] {
        return zul_sparse_d_svd_i4("L", "L", params.data(), hr.handle.get(), hr.descr, 3, &k,
                                   E.data(), X.data(), nullptr, res.data());
    };
    const auto right = [&](const std::vector<double>& expected) {
        for (int i = 0; i < 3; ++i) {
            if (!(std::abs(E[i] - expected[expected.size() - 3 + i]) < 1e-6)) return false;
        }
        return true;
    };
    for (const bool pencil_case : {true, false}) {
        SCOPED_TRACE(pencil_case ? "gv" : "svd");
        const auto run = [&] { return pencil_case ? run_gv() : run_svd(); };
        const std::vector<double>& expected = pencil_case ? pencil : sigma;
        ASSERT_EQ(run(), 0);  // leaves the hints on the handle
        ASSERT_TRUE(right(expected));
        const int64_t refusals = sweep_armed_allocations([&] {
            std::fill(E.begin(), E.end(), 0.0);
            arm_refusal();
            const int status = run();
            if (allocation_was_refused()) {
                EXPECT_TRUE(status != 0 || right(expected)) << status;
                return;
            }
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(right(expected));
        });
        EXPECT_GT(refusals, 0);
    }
}

TEST(EigenSmall, SolvesOrdersOneToThree) {
    for (const int64_t n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        const Symmetric a = random_symmetric(n, 80 + n), b = positive_definite(n, 90 + n);
        const std::vector<double> values = dense_eigenvalues(a), pencil = pencil_eigenvalues(a, b);
        const std::vector<double> sigma = dense_singular_values(a.a, n, n);
        Held<double, int32_t> ha(a, layouts[0]), hb(b, layouts[0]);
        for (const int32_t k0 : {int32_t(1), int32_t(n)}) {
            std::vector<int32_t> params = default_params<int32_t>();
            params[1] = 10;
            params[7] = 1;
            params[8] = 1;
            std::vector<double> E(n), X(n * n), res(n);
            int32_t k = 0;
            ASSERT_EQ(zul_sparse_d_ev_i4("L", params.data(), ha.handle.get(), ha.descr, k0, &k,
                                         E.data(), X.data(), res.data()),
                      0);
            for (int32_t i = 0; i < k0; ++i) EXPECT_NEAR(E[i], values[n - k0 + i], 1e-8);
            ASSERT_EQ(
                zul_sparse_d_gv_i4("S", params.data(), ha.handle.get(), ha.descr, hb.handle.get(),
                                   hb.descr, k0, &k, E.data(), X.data(), res.data()),
                0);
            for (int32_t i = 0; i < k0; ++i) EXPECT_NEAR(E[i], pencil[i], 1e-8);
            ASSERT_EQ(zul_sparse_d_svd_i4("L", "R", params.data(), ha.handle.get(), ha.descr, k0,
                                          &k, E.data(), nullptr, X.data(), res.data()),
                      0);
            for (int32_t i = 0; i < k0; ++i) EXPECT_NEAR(E[i], sigma[n - k0 + i], 1e-6);
        }
    }
}

TEST(EigenBlocks, TakesRootsOfSquaredSingularValues) {
    struct Case {
        double squared, root;
        bool accepted;
    };
    // Rounding below zero becomes 0 down to −0.001 inclusive; below that the values are refused.
    const Case cases[] = {{0.04, 0.2, true},  {-0.0005, 0, true}, {-0.001, 0, true},
                          {-0.002, 0, false}, {0, 0, true},       {2.25, 1.5, true}};
    for (const Case& c : cases) {
        double value = c.squared;
        EXPECT_EQ(zul::eigen::singular_values<double>(1, &value), c.accepted) << c.squared;
        if (c.accepted) {
            EXPECT_NEAR(value, c.root, 1e-15) << c.squared;
        }
        float single = float(c.squared);
        if (c.squared == -0.001) continue;  // its nearest single value lies just below −0.001
        EXPECT_EQ(zul::eigen::singular_values<float>(1, &single), c.accepted) << c.squared;
        if (c.accepted) {
            EXPECT_NEAR(single, c.root, 1e-7) << c.squared;
        }
    }
    // A refusal anywhere refuses the set.
    double values[] = {4, 1, -0.5};
    EXPECT_FALSE(zul::eigen::singular_values<double>(3, values));
}

TEST(EigenBlocks, TheIterationItselfSolvesEachForm) {
    const Symmetric a = random_symmetric(50, 101), b = positive_definite(50, 102);
    const std::vector<double> values = dense_eigenvalues(a), pencil = pencil_eigenvalues(a, b);
    const std::vector<double> rectangle = random_rectangle(50, 40, 103);
    const std::vector<double> sigma = dense_singular_values(rectangle, 50, 40);
    Held<double, int32_t> ha(a, layouts[0]), hb(b, layouts[0]),
        hr(rectangle.data(), 50, 40, layouts[0]);
    TriangleFactor<double, int32_t> f;
    ASSERT_EQ(f.extract(hb), 0);
    ASSERT_EQ(f.factor(50), 0);
    std::vector<int32_t> params = default_params<int32_t>();
    params[1] = 10;
    params[8] = 1;
    std::vector<double> E(3), X(50 * 3), res(3);
    int32_t k = 0;
    sparse_matrix *A = ha.handle.get(), *B = hb.handle.get(), *R = hr.handle.get();
    const sparse_descriptor d = ha.descr;
    ASSERT_EQ(zul_sparse_d_krylovshur_i4("L", "L", 50, 50, A, A, d, d, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, 3, &k, E.data(), X.data(),
                                         res.data(), params.data(), 0, 0),
              0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(E[i], values[47 + i], 1e-8);
    EXPECT_EQ(params[4], 0);  // read only
    ASSERT_EQ(zul_sparse_d_krylovshur_i4("S", "S", 50, 50, A, B, d, d, f.rowptr, f.colind, f.values,
                                         f.handle, f.permutation, f.parameters, 3, &k, E.data(),
                                         X.data(), res.data(), params.data(), 1, 0),
              0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(E[i], pencil[i], 1e-8);
    // Squares of the singular values: the entry takes the roots.
    ASSERT_EQ(zul_sparse_d_krylovshur_i4("L", "R", 50, 40, R, R, d, d, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, 3, &k, E.data(), X.data(),
                                         res.data(), params.data(), 0, 1),
              0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::sqrt(E[i]), sigma[37 + i], 1e-8);
    k = -1;
    EXPECT_EQ(zul_sparse_d_krylovshur_i4("L", "X", 50, 40, R, R, d, d, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, 3, &k, E.data(), X.data(),
                                         res.data(), params.data(), 0, 1),
              ZUL_SPARSE_INVALID_VALUE);
    EXPECT_EQ(k, -1);
    // The pencil without B's handle, or without its factor.
    EXPECT_EQ(zul_sparse_d_krylovshur_i4("S", "S", 50, 50, A, nullptr, d, d, f.rowptr, f.colind,
                                         f.values, f.handle, f.permutation, f.parameters, 3, &k,
                                         E.data(), X.data(), res.data(), params.data(), 1, 0),
              ZUL_SPARSE_NULL_ARGUMENT);
    EXPECT_EQ(zul_sparse_d_krylovshur_i4("S", "S", 50, 50, A, B, d, d, f.rowptr, f.colind, f.values,
                                         nullptr, f.permutation, f.parameters, 3, &k, E.data(),
                                         X.data(), res.data(), params.data(), 1, 0),
              ZUL_SPARSE_NULL_ARGUMENT);
    EXPECT_EQ(k, -1);
}

// ---- Awkward spectra -------------------------------------------------------------------------

TYPED_TEST(Eigen, SolvesMatricesWhoseKrylovSpaceCloses) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    [[maybe_unused]] constexpr auto call_ev = ev<T, I>;
    // The identity closes the space after one step, I + w u uᵀ and the matrix of ones after two,
    // and with the default basis capped at n each fresh vector is drawn near the order. A graph
    // Laplacian's zero eigenvalue converges under absolute residuals (word 7).
    struct Case {
        const char* what;
        int64_t n;
        spectra::Dense a;
        const char* which;
        I k0;
        I absolute;
    };
    const Case cases[] = {
        {"identity", 20, spectra::rank_one_plus_identity(20, 1, 0), "L", 3, 0},
        {"identity", 20, spectra::rank_one_plus_identity(20, 1, 0), "S", 6, 0},
        {"ones", 25, spectra::rank_one_plus_identity(25, 0, 1), "L", 8, 1},
        {"ones", 25, spectra::rank_one_plus_identity(25, 0, 1), "S", 8, 1},
        {"identity plus rank one", 30, spectra::rank_one_plus_identity(30, 1, 0.5), "L", 4, 0},
        {"identity plus rank one", 30, spectra::rank_one_plus_identity(30, 2, -0.1), "S", 5, 0},
        {"graph Laplacian", 200, spectra::graph_laplacian(200, 60, 41), "S", 4, 1},
    };
    for (const Case& c : cases) {
        const Symmetric s{c.n, c.a};
        const std::vector<double> expected = dense_eigenvalues(s);
        Held<T, I> held(s, layouts[0]);
        std::vector<I> params = default_params<I>();
        params[1] = I(tolerance_exponent<T>);
        params[7] = c.absolute;
        check(solve(held, c.n, c.which, c.k0, params), s, expected, *c.which == 'L',
              std::string(c.what) + ", " + c.which);
    }
}

TYPED_TEST(Eigen, TheContourRoadWidensACutThatHoldsFewerThanWanted) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    [[maybe_unused]] constexpr auto call_ev = ev<T, I>;
    // Seven single values at each end and then twenty equal ones: the count, smoothed over the
    // end, reaches k0 + k0/3 = 10 before the cluster, and the inertia finds 7 there, within the
    // window of a third.
    const int64_t n = 677;
    const Symmetric s{n, spectra::thin_end_before_cluster(n, 7, 20, 43)};
    const std::vector<double> expected = dense_eigenvalues(s);
    Held<T, I> held(s, layouts[0]);
    for (const char* which : {"S", "L"}) {
        std::vector<I> params = default_params<I>();
        // The core's iteration takes the twenty-fold value to about 1e-8 and no further.
        params[1] = I(std::min(7.0, tolerance_exponent<T>));
        params[2] = 2;
        check(solve(held, n, which, I(8), params), s, expected, *which == 'L', which, true);
    }
}

TYPED_TEST(Eigen, SolvesADefinitePencilWithATridiagonalB) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // The smallest values of B⁻¹A lie five decades below its largest, and the Arnoldi steps meet
    // complex pairs of Ritz values on the way to them.
    // Single precision cannot resolve them beside the largest: there the lines span half a
    // decade, and a ground of a tenth still brings complex pairs in on the way to the smallest.
    const int64_t n = 160, k0 = 6;
    const bool single = std::same_as<T, float>;
    const Symmetric a{n, spectra::power_network(n, 45, single ? 0.5 : 2, single ? 0.1 : 0.01)},
        b{n, spectra::tridiagonal_definite(n, 46)};
    const std::vector<double> expected = pencil_eigenvalues(a, b);
    Held<T, I> ha(a, layouts[0]), hb(b, layouts[0]);
    for (const char* which : {"S", "L"}) {
        SCOPED_TRACE(which);
        std::vector<I> params = default_params<I>();
        params[1] = I(tolerance_exponent<T>);
        const Solve<T, I> got = solve_pencil(ha, hb, n, which, I(k0), params);
        ASSERT_EQ(got.status, 0);
        ASSERT_EQ(got.k, I(k0));
        const std::vector<T>& E = got.E;
        const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10;
        for (int64_t i = 0; i < k0; ++i) {
            const double want = *which == 'L' ? expected[n - k0 + i] : expected[i];
            EXPECT_NEAR(E[i], want, tol * std::abs(want)) << "value " << i;
            // |A x − λ B x| beside |A x|
            const T* x = got.X.data() + i * n;
            double residual = 0, size = 0;
            for (int64_t r = 0; r < n; ++r) {
                double y = 0, ax = 0;
                for (int64_t c = 0; c < n; ++c) {
                    y += (a.at(r, c) - E[i] * b.at(r, c)) * x[c];
                    ax += a.at(r, c) * x[c];
                }
                residual = std::max(residual, std::abs(y));
                size = std::max(size, std::abs(ax));
            }
            EXPECT_LE(residual, 10 * tol * size) << "residual " << i;
        }
    }
}

TYPED_TEST(Eigen, RefusesAnIndefiniteB) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    const int64_t n = 40;
    const Symmetric a{n, spectra::tridiagonal_definite(n, 47)};
    Held<T, I> ha(a, layouts[0]);
    for (const int64_t negative : {1, 20}) {
        const Symmetric b{n, spectra::signature(n, negative)};
        Held<T, I> hb(b, layouts[0]);
        for (const auto& [which, method] : methods_and_ends) {
            std::vector<I> params = default_params<I>();
            params[2] = I(method);
            const Solve<T, I> got = solve_pencil(ha, hb, n, which, I(3), params);
            EXPECT_EQ(got.status, ZUL_SPARSE_NOT_SUPPORTED)
                << negative << " negative, " << which << ", method " << method;
            EXPECT_EQ(got.k, I(-1));
        }
    }
}

/// A symmetric matrix as the member of value type T stores it, so that a reference solves the
/// same pencil.
template <Real T>
Symmetric stored(int64_t n, std::vector<double> m) {
    for (double& v : m) v = double(T(v));
    return Symmetric{n, std::move(m)};
}

/// The light coupled pencil (spectra::light_coupled_pencil) of order n as the member of value type
/// T stores it: the rest of the spectrum 1 + i/n, in [1, 2), and the largest value `largest`
/// times the condition.
template <Real T>
std::pair<Symmetric, Symmetric> light_coupled(int64_t n, double condition, double coupling,
                                              double largest, uint64_t seed) {
    std::vector<double> values(n);
    for (int64_t i = 0; i + 1 < n; ++i) values[i] = 1 + double(i) / double(n);
    values[n - 1] = largest * condition;
    const spectra::PlacedPencil placed =
        spectra::light_coupled_pencil(values, condition, coupling, seed);
    return {stored<T>(n, placed.a), stored<T>(n, placed.b)};
}

TYPED_TEST(Eigen, RefusesABThatItsPrecisionLeavesIndefinite) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // B's light direction mixes two unknowns and is lighter than T's rounding, so that B as T
    // stores it is indefinite by a fraction of that rounding (the reference's Cholesky factor of
    // it fails in single precision), and the pencil's smallest value is a negative one, of the
    // size of A over B's negative eigenvalue. A factor of B in single precision sees the sign in
    // most draws; in about one in thirty it finds n positive pivots, and the contour road's count
    // and iteration then delivered other values than the pencil's with status 0. Every draw is
    // refused: with 6 where a factor of B sees it (in double precision B's light eigenvalue is
    // below the rounding, and its pivot is small beside B). Where the single-precision factor
    // does not, the contour road's own factor of B in double precision still refuses it with 6,
    // while Krylov-Schur, which has no such check, ends unconverged with 5. In single precision
    // the draws are many, so that some defeat its factor.
    const int64_t n = 40;
    const Symmetric a = stored<T>(n, spectra::tridiagonal_definite(n, 47));
    Held<T, I> ha(a, layouts[0]);
    const uint64_t draws = std::same_as<T, float> ? 256 : 8;
    int64_t past_the_factor = 0, contour_refusals = 0;
    for (uint64_t draw = 0; draw < draws; ++draw) {
        double negative = 0;
        const Symmetric b{n, spectra::indefinite_as_stored<T>(n, 300 + draw, &negative)};
        ASSERT_LT(negative, 0);
        if constexpr (std::same_as<T, float>) {
            int info = 0;
            pencil_eigenvalues(a, b, &info);
            ASSERT_GT(info, n) << "draw " << draw;
        }
        Held<T, I> hb(b, layouts[0]);
        bool factor_missed = false;
        int64_t refusals = 0;
        for (const auto& [which, method] : methods_and_ends) {
            std::vector<I> params = default_params<I>();
            params[1] = I(tolerance_exponent<T>);
            params[2] = I(method);
            params[4] = I(method == 1 ? 200 : 0);  // a failing Krylov-Schur run ends sooner
            const Solve<T, I> got = solve_pencil(ha, hb, n, which, I(3), params);
            if (std::same_as<T, double>) {
                EXPECT_EQ(got.status, ZUL_SPARSE_NOT_SUPPORTED)
                    << "draw " << draw << ", " << which << ", method " << method;
            } else {
                EXPECT_TRUE(got.status == ZUL_SPARSE_NOT_SUPPORTED ||
                            got.status == ZUL_SPARSE_MISSING_DATA)
                    << "draw " << draw << ", " << which << ", method " << method << ": status "
                    << got.status;
            }
            // A refusal returns no pairs; Krylov-Schur's status 5 may return those it holds.
            if (got.status == ZUL_SPARSE_NOT_SUPPORTED || method != 1) {
                EXPECT_EQ(got.k, I(-1))
                    << "draw " << draw << ", " << which << ", method " << method;
            }
            // Krylov-Schur ends with 6 exactly where the factor of B in T refuses.
            if (method == 1) factor_missed |= got.status != ZUL_SPARSE_NOT_SUPPORTED;
            if (method == 2) refusals += got.status == ZUL_SPARSE_NOT_SUPPORTED;
        }
        if (factor_missed) {
            ++past_the_factor;
            contour_refusals += refusals;
        }
    }
    // The draws that pass the factor in T are those that only the contour road's check of B can
    // refuse with 6.
    if (past_the_factor > 0) {
        EXPECT_GT(contour_refusals, 0) << past_the_factor << " draws passed the factor of B";
    }
}

/// The values of an ill-conditioned pencil, ascending. The reference's error is rounding beside its
/// largest value: that of (A, B) is accurate at the top of the spectrum, that of (B, A), whose
/// values are 1/λ, at the bottom, so each value comes from the one that resolves it better.
/// `info` receives the reference's info for (A, B).
std::vector<double> resolved_pencil_values(const Symmetric& a, const Symmetric& b, int* info) {
    const int64_t n = a.n;
    std::vector<double> w = pencil_eigenvalues(a, b, info);
    if (*info != 0) return w;
    const std::vector<double> inverse = pencil_eigenvalues(b, a);
    for (int64_t i = 0; i < n; ++i) {
        const double from_inverse = 1 / inverse[n - 1 - i];
        if (from_inverse * from_inverse < w[0] * w[n - 1]) w[i] = from_inverse;
    }
    return w;
}

/// Checks the k0 pairs of a solve that returned 0 against the pencil's values w: each value to
/// tol relative, and |A x − λ B x| beside (|A| + |λ| |B|) |x|, recomputed in double.
template <Real T, Index I>
void check_pencil_pairs(const Solve<T, I>& got, const Symmetric& a, const Symmetric& b,
                        const std::vector<double>& w, const char* which, int64_t k0, double tol) {
    const int64_t n = a.n;
    ASSERT_EQ(got.k, I(k0));
    const double a_norm = row_norm(a), b_norm = row_norm(b);
    for (int64_t i = 0; i < k0; ++i) {
        const double want = *which == 'L' ? w[n - k0 + i] : w[i];
        const double value = got.E[i];
        EXPECT_NEAR(value, want, tol * std::abs(want)) << "value " << i;
        const T* v = got.X.data() + i * n;
        double residual = 0, size = 0;
        for (int64_t r = 0; r < n; ++r) {
            double e = 0;
            for (int64_t c = 0; c < n; ++c) e += (a.at(r, c) - value * b.at(r, c)) * double(v[c]);
            residual = std::max(residual, std::abs(e));
            size = std::max(size, std::abs(double(v[r])));
        }
        EXPECT_GT(size, 0.0) << "vector " << i;
        EXPECT_LE(residual, tol * (a_norm + std::abs(value) * b_norm) * size) << "residual " << i;
    }
}

TYPED_TEST(Eigen, AnIllConditionedBGivesThePencilsValuesOrAStatus) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // B's condition spreads the spectrum over as many decades, so that the interval of the contour
    // road spans them too and the values at its inner end are crowded beside its width. A call
    // either returns the pencil's values or says that it could not: never other values with 0.
    const int64_t n = 40, k0 = 3;
    const Symmetric a = stored<T>(n, spectra::tridiagonal_definite(n, 47));
    Held<T, I> ha(a, layouts[0]);
    const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10;
    for (const auto shape : {spectra::MassShape::light_entry, spectra::MassShape::graded,
                             spectra::MassShape::light_pair}) {
        for (const double condition : {1e4, 1e8, 1e14}) {
            const Symmetric b =
                stored<T>(n, spectra::ill_conditioned_mass(n, shape, condition, 48));
            int info = 0;
            const std::vector<double> w = resolved_pencil_values(a, b, &info);
            Held<T, I> hb(b, layouts[0]);
            for (const auto& [which, method] : methods_and_ends) {
                const std::string what = std::string(spectra::shape_name(shape)) + ", condition " +
                                         std::to_string(condition) + ", " + which + ", method " +
                                         std::to_string(method);
                SCOPED_TRACE(what);
                std::vector<I> params = default_params<I>();
                params[1] = I(tolerance_exponent<T>);
                params[2] = I(method);
                params[4] = I(method == 1 ? 200 : 0);  // a failing Krylov-Schur run ends sooner
                const Solve<T, I> got = solve_pencil(ha, hb, n, which, I(k0), params);
                // Rounding to single precision may leave B singular or indefinite, by about its
                // rounding: the factor of B may see it and refuse the call (6), or not, and the
                // values that the precision cannot resolve then end it with 5.
                if (info != 0) {
                    EXPECT_TRUE(got.status == ZUL_SPARSE_NOT_SUPPORTED ||
                                got.status == ZUL_SPARSE_MISSING_DATA)
                        << got.status;
                    continue;
                }
                // A mild condition leaves double precision room enough on either road.
                if (std::same_as<T, double> && condition <= 1e4) {
                    ASSERT_EQ(got.status, 0);
                }
                if (got.status != 0) {
                    EXPECT_TRUE(got.status == ZUL_SPARSE_MISSING_DATA ||
                                got.status == ZUL_SPARSE_NOT_SUPPORTED)
                        << got.status;
                    continue;
                }
                check_pencil_pairs(got, a, b, w, which, k0, tol);
            }
        }
    }
}

/// The largest value of the pencil (A, B) in quadruple precision, by a few steps of B⁻¹A and then
/// of Rayleigh quotient iteration. Where a light direction of B is made by cancellation among its
/// entries, double precision (dsygv among it) resolves that value only to about B's condition
/// times the rounding unit.
double largest_pencil_value_wide(const Symmetric& a, const Symmetric& b) {
    using Wide = __float128;
    const int64_t n = a.n;
    const auto magnitude = [](Wide v) { return v < 0 ? -v : v; };
    // M⁻¹ y by elimination with partial pivoting.
    const auto solve = [&](std::vector<Wide> m, std::vector<Wide> y) {
        for (int64_t k = 0; k < n; ++k) {
            int64_t p = k;
            for (int64_t i = k + 1; i < n; ++i) {
                if (magnitude(m[i + k * n]) > magnitude(m[p + k * n])) p = i;
            }
            for (int64_t j = 0; j < n; ++j) std::swap(m[k + j * n], m[p + j * n]);
            std::swap(y[k], y[p]);
            for (int64_t i = k + 1; i < n; ++i) {
                const Wide f = m[i + k * n] / m[k + k * n];
                for (int64_t j = k; j < n; ++j) m[i + j * n] -= f * m[k + j * n];
                y[i] -= f * y[k];
            }
        }
        for (int64_t k = n - 1; k >= 0; --k) {
            for (int64_t j = k + 1; j < n; ++j) y[k] -= m[k + j * n] * y[j];
            y[k] /= m[k + k * n];
        }
        Wide largest = 0;
        for (const Wide v : y) largest = std::max(largest, magnitude(v));
        for (Wide& v : y) v /= largest;
        return y;
    };
    const std::vector<Wide> wa(a.a.begin(), a.a.end()), wb(b.a.begin(), b.a.end());
    const auto times = [&](const std::vector<Wide>& m, const std::vector<Wide>& v) {
        std::vector<Wide> r(n, 0);
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t i = 0; i < n; ++i) r[i] += m[i + j * n] * v[j];
        }
        return r;
    };
    std::vector<Wide> x(n, 1);
    for (int step = 0; step < 20; ++step) x = solve(wb, times(wa, x));
    Wide theta = 0;
    for (int step = 0; step < 4; ++step) {
        const std::vector<Wide> ax = times(wa, x), bx = times(wb, x);
        Wide xax = 0, xbx = 0;
        for (int64_t i = 0; i < n; ++i) xax += x[i] * ax[i], xbx += x[i] * bx[i];
        theta = xax / xbx;
        std::vector<Wide> shifted(n * n);
        for (int64_t i = 0; i < n * n; ++i) shifted[i] = wa[i] - theta * wb[i];
        x = solve(std::move(shifted), bx);
    }
    return double(theta);
}

/// A pencil whose B is ill-conditioned, A tridiagonal and definite, both as T stores them, and
/// their values by resolved_pencil_values (`info` is its reference's).
struct IllConditionedPencil {
    Symmetric a, b;
    std::vector<double> w;
    int info = 0;
};

/// A row of a table of such pencils: the precision it runs in, B's shape and condition, the end
/// of the spectrum, k0, A's seed, and whether status 0 is expected.
struct PencilCase {
    bool single;
    spectra::MassShape shape;
    double condition;
    const char* which;
    int64_t k0;
    uint64_t seed;
    bool solvable;
};

/// Calls check(c, p) for each case of the table that runs in T's precision, with p its pencil of
/// order n whose B is drawn from mass_seed(c), under a trace that names the case. A fatal failure
/// ends the table.
template <Real T>
void for_each_pencil(std::span<const PencilCase> cases, int64_t n, auto mass_seed, auto check) {
    for (const PencilCase& c : cases) {
        if (c.single != std::same_as<T, float>) continue;
        SCOPED_TRACE(std::string(spectra::shape_name(c.shape)) + ", condition " +
                     std::to_string(c.condition) + ", " + c.which);
        IllConditionedPencil p{
            stored<T>(n, spectra::tridiagonal_definite(n, c.seed)),
            stored<T>(n, spectra::ill_conditioned_mass(n, c.shape, c.condition, mass_seed(c))),
            {}};
        p.w = resolved_pencil_values(p.a, p.b, &p.info);
        ASSERT_EQ(p.info, 0);
        check(c, p);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

/// Whether a pencil's solve gave pairs to check: status 0, which `required` demands; any other
/// status must be 5, the values short of the tolerance.
template <Real T, Index I>
bool gave_pairs(const Solve<T, I>& got, bool required) {
    if (required) {
        EXPECT_EQ(got.status, 0);
    }
    if (got.status != 0) {
        EXPECT_EQ(got.status, ZUL_SPARSE_MISSING_DATA);
        return false;
    }
    return true;
}

TYPED_TEST(Eigen, TheContourRoadJudgesAPencilsPairsBesideItsMatrices) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // Below a light direction of B the count's interval reaches many decades past the wanted
    // values, often on both sides of 0, and the subspace is the whole space: a pair is good only
    // beside A and B, never beside the interval's ends. Where the pairs in the interval are all
    // poor, none of them may pass as the best that rounding allows. Below the largest values the
    // small ones are found again on their own, where rounding beside the largest does not reach
    // them. The largest values lie along B's light direction, where the residual that shows a
    // value's error is A x - value B x of the stored matrices, by the norm that B⁻¹ gives, and
    // a value is right to the last digit long before its vector's other components are: such
    // pairs are found, and where B's entries make that direction by cancellation the reference
    // is taken in quadruple precision. A value beside the interval's end, where the filter is
    // weak, may still be converging when the others pass; it is not dropped for spurious while
    // its residual falls steadily (the count's tests build this for the core's iteration), but
    // how near that end the count's interval puts a value, and so how slowly it converges, is
    // the draw's: the graded 1e6 "L" case with k0 = 8 meets such a value in some draws, and asks
    // for the pencil's values or status 5. In single
    // precision no draw-free bound holds for the graded "L" cases nor for the light pair: the
    // inertia of A - σB in single precision, whose small pivots the solver replaces beside its
    // largest entries, can count a value several percent from the interval's end on the wrong
    // side, and rounding in the filter along B's light direction can hold the largest value's
    // vector short of the tolerance for more than the loop limit; they ask for the pencil's
    // values or status 5.
    constexpr PencilCase cases[] = {
        {false, spectra::MassShape::light_entry, 1e12, "S", 2, 11, true},
        {false, spectra::MassShape::graded, 1e8, "S", 2, 47, true},
        {false, spectra::MassShape::graded, 1e11, "L", 2, 47, false},
        {false, spectra::MassShape::light_entry, 1e11, "L", 1, 47, true},
        {false, spectra::MassShape::light_pair, 1e9, "L", 1, 47, true},
        {false, spectra::MassShape::light_pair, 1e10, "L", 1, 11, true},
        {false, spectra::MassShape::graded, 1e10, "S", 1, 12, true},
        {false, spectra::MassShape::graded, 1e6, "L", 8, 5, false},
        {true, spectra::MassShape::light_entry, 1e6, "S", 2, 12, false},
        {true, spectra::MassShape::graded, 1e6, "L", 1, 47, false},
        {true, spectra::MassShape::light_entry, 1e4, "L", 1, 47, true},
        {true, spectra::MassShape::light_pair, 1e5, "L", 1, 47, false},
        {true, spectra::MassShape::graded, 1e5, "L", 4, 501, false},
        {true, spectra::MassShape::graded, 1e6, "L", 7, 501, false},
    };
    const int64_t n = 40;
    const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10;
    const auto mass_seed = [](const PencilCase&) { return uint64_t{48}; };
    for_each_pencil<T>(cases, n, mass_seed, [&](const PencilCase& c, IllConditionedPencil& p) {
        if (c.shape == spectra::MassShape::light_pair) {
            p.w[n - 1] = largest_pencil_value_wide(p.a, p.b);
        }
        Held<T, I> ha(p.a, layouts[0]), hb(p.b, layouts[0]);
        std::vector<I> params = default_params<I>();
        params[1] = I(tolerance_exponent<T>);
        params[2] = 2;
        const Solve<T, I> got = solve_pencil(ha, hb, n, c.which, I(c.k0), params);
        if (!gave_pairs(got, c.solvable)) return;
        check_pencil_pairs(got, p.a, p.b, p.w, c.which, c.k0, tol);
    });
}

/// One Krylov-Schur solve of the pencil (a, b), held in full CSR, at tolerance word `tolerance`
/// with word 6 = `vectors`, in at most 200 restarts: a run that fails ends sooner.
template <Real T, Index I>
Solve<T, I> krylov_schur_pencil(const Symmetric& a, const Symmetric& b, const char* which,
                                int64_t k0, int tolerance, int vectors) {
    Held<T, I> ha(a, layouts[0]), hb(b, layouts[0]);
    std::vector<I> params = default_params<I>();
    params[1] = I(tolerance);
    params[2] = 1;
    params[4] = 200;
    params[6] = I(vectors);
    return solve_pencil(ha, hb, a.n, which, I(k0), params);
}

/// The value of w nearest `value`.
double nearest(const std::vector<double>& w, double value) {
    double best = w.front();
    for (const double v : w) {
        if (std::abs(v - value) < std::abs(best - value)) best = v;
    }
    return best;
}

TYPED_TEST(Eigen, KrylovSchurSaysWhenBsRoundingLeavesAValueShortOfTheTolerance) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // B's light direction mixes two unknowns, so that its entries make it by cancellation:
    // rounding them, and any factor of B, moves the largest value by about B's condition times
    // the rounding unit, while its residuals pass all the same. Such a value comes with status 0
    // only when it is as good as asked; otherwise the status says that it is not. Where that
    // worst case lies above the tolerance the value's actual error, well below it, is what
    // counts: an even pair makes the worst case u times the condition whatever the draw, 6 (in
    // double precision 11) times the tolerance's bound, and leaves the value right to far
    // better than it. A pair at a drawn angle may or may not pass. With the vectors not asked
    // the estimates that pass are confirmed the same way.
    struct Case {
        bool single;
        double condition;
        int vectors;
        bool resolvable;  ///< status 0 is expected
        int tolerance = tolerance_exponent<T>;
        bool even = false;  ///< B from even_light_pair, else a light pair at a drawn angle
    };
    const Case cases[] = {
        {false, 1e6, 1, true},
        {false, 1e8, 1, true},
        {false, 1e8, 0, true},
        {false, 1e13, 1, true, 5, true},
        {false, 1e13, 0, true, 5, true},
        {false, 1e13, 1, false, 5},
        {false, 1e12, 1, false},
        {false, 1e13, 0, false},
        {true, 1e2, 1, true},
        {true, 1e5, 1, true, 4, true},
        {true, 1e5, 0, true, 4, true},
        {true, 1e5, 1, false},
        {true, 3e6, 1, false},
        {true, 1e7, 0, false},
    };
    const int64_t n = 40;
    for (const Case& c : cases) {
        if (c.single != std::same_as<T, float>) continue;
        const double tol = std::pow(10.0, 1 - c.tolerance) * 10;
        for (const uint64_t seed : {47, 11}) {
            SCOPED_TRACE("condition " + std::to_string(c.condition) + ", vectors " +
                         std::to_string(c.vectors) + ", tolerance " + std::to_string(c.tolerance) +
                         (c.even ? ", even pair" : "") + ", seed " + std::to_string(seed));
            const Symmetric a = stored<T>(n, spectra::tridiagonal_definite(n, seed)),
                            b = stored<T>(n, c.even ? spectra::even_light_pair(n, c.condition, 48)
                                                    : spectra::ill_conditioned_mass(
                                                          n, spectra::MassShape::light_pair,
                                                          c.condition, 48));
            int info = 0;
            std::vector<double> w = resolved_pencil_values(a, b, &info);
            ASSERT_EQ(info, 0);
            w[n - 1] = largest_pencil_value_wide(a, b);
            const Solve<T, I> got = krylov_schur_pencil<T, I>(a, b, "L", 1, c.tolerance, c.vectors);
            if (c.resolvable) {
                ASSERT_EQ(got.status, 0);
            }
            if (got.status != 0) {
                EXPECT_EQ(got.status, ZUL_SPARSE_MISSING_DATA);
                continue;
            }
            if (c.vectors == 1) {
                check_pencil_pairs(got, a, b, w, "L", 1, tol);
            } else {
                EXPECT_NEAR(got.E[0], w[n - 1], tol * std::abs(w[n - 1]));
            }
        }
    }
}

TYPED_TEST(Eigen, KrylovSchurKeepsItsBasisOrthogonalWhereBLengthensTheStepsByItsCondition) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // B weighs one unknown by 1/condition, that unknown's vector holds the largest value, and A
    // couples it to all the others: each step of B⁻¹A from a vector that A couples to it comes
    // out about the condition times the coupling longer than what is left of it beside the
    // basis. In single precision from about 1e7 on two orthogonalization passes let the basis
    // lose its orthogonality, until it repeated a direction; a combination of the repeated
    // columns, of almost no length, then passed the residual test with a value twenty or more
    // times the largest; in double precision so did a step a thousand times longer still. B is
    // diagonal, so its rounding moves no value by more than its own: the largest value is the
    // precision's to find, and those rows ask for status 0 with it. The rest of the spectrum lies
    // in [1, 2). At the smallest end the steps round the Krylov relation by u times their length,
    // far above those values, and their residuals beside |λ| ‖B‖ passed while the values were
    // short of the tolerance, with status 0: there a call returns the pencil's values to the
    // tolerance or says with status 5 that it could not, and where that rounding lies far beyond
    // the tolerance it must say so.
    struct Case {
        bool single;
        double condition;
        double coupling;  ///< A's couplings of the light unknown, beside the largest value
        int vectors;
        const char* which = "L";
        int tolerance = tolerance_exponent<T>;
        double largest = 1;     ///< the largest value, in units of the condition
        bool short_of = false;  ///< the smallest end: status 5 is expected
    };
    const Case cases[] = {
        {true, 1e4, 1, 1},
        {true, 1e7, 1, 1},
        {true, 1e7, 3, 0},
        {true, 1e8, 1, 1},
        {true, 1e10, 1, 0},
        {true, 1e10, 3, 1},
        {true, 1e12, 0.3, 1},
        {true, 1e12, 3, 0},
        {true, 1e6, 1000, 1, "S", 4, 1, true},
        {true, 1e8, 1000, 0, "S", 4, 1, true},
        {false, 1e7, 1, 1},
        {false, 1e10, 3, 0},
        {false, 1e12, 1, 1},
        {false, 1e12, 1000, 1, "L", 9, 1000},
        {false, 1e6, 1000, 1, "S"},
        {false, 1e7, 1000, 1, "S"},
        {false, 1e7, 1000, 0, "S", 8},
        {false, 1e8, 1000, 1, "S", 8},
        {false, 1e8, 1000, 0, "S"},
    };
    const int64_t n = 40;
    for (const Case& c : cases) {
        if (c.single != std::same_as<T, float>) continue;
        const bool largest = *c.which == 'L';
        // The largest end with the tests' usual margin; the smallest end to the tolerance itself,
        // which is what its values are judged by (the reference resolves them to about u).
        const double tol = std::pow(10.0, 1 - c.tolerance) * (largest ? 10 : 1.01);
        for (const uint64_t seed :
             largest ? std::vector<uint64_t>{5} : std::vector<uint64_t>{1, 2, 3}) {
            SCOPED_TRACE("condition " + std::to_string(c.condition) + ", coupling " +
                         std::to_string(c.coupling) + ", vectors " + std::to_string(c.vectors) +
                         ", " + c.which + ", tolerance " + std::to_string(c.tolerance) + ", seed " +
                         std::to_string(seed));
            const auto [a, b] = light_coupled<T>(n, c.condition, c.coupling, c.largest, seed);
            int info = 0;
            const std::vector<double> w = largest ? dense_pencil_eigenvalues(a.a, b.a, n, info)
                                                  : resolved_pencil_values(a, b, &info);
            EXPECT_EQ(info, 0);
            if (info != 0) continue;
            const int64_t k0 = largest ? 1 : 3;
            const Solve<T, I> got =
                krylov_schur_pencil<T, I>(a, b, c.which, k0, c.tolerance, c.vectors);
            if (largest || c.short_of) {
                EXPECT_EQ(got.status, largest ? 0 : ZUL_SPARSE_MISSING_DATA);
            }
            if (got.status != 0) {
                EXPECT_EQ(got.status, ZUL_SPARSE_MISSING_DATA);
                continue;
            }
            if (!largest) {
                expect_values_at_the_end<T>(got.E, w, false, false, tol * w[k0]);
            } else if (c.vectors == 1) {
                check_pencil_pairs(got, a, b, w, "L", 1, tol);
            } else {
                EXPECT_NEAR(got.E[0], w[n - 1], tol * w[n - 1]);
            }
        }
    }
}

TYPED_TEST(Eigen, KrylovSchurTakesAValueAtItsRoundingFloorOnlyWhereItsBoundIsThere) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // A few light unknowns of B that every vector reaches: B⁻¹A is about B's condition long, and
    // the bound that the residual in B⁻¹'s norm puts on a value can lie far above its tolerance
    // while the vector's own rounding, a floor that no bound from it can pass, sits above the
    // tolerance too. Such a value was taken whatever its bound, with status 0 in single
    // precision up to ten percent from the pencil's. It is taken only where its bound is at that
    // floor: a call gives the pencil's values to the tolerance, or to a few times the floor of
    // the vector it returns where that is larger, or status 5. A pair 1e-3 apart sits at each
    // end, the rest in [1, 2).
    struct Case {
        double condition;
        int lights;
        const char* which;
    };
    constexpr Case cases[] = {{1e9, 1, "S"}, {1e9, 1, "L"}, {1e9, 2, "S"},
                              {1e9, 2, "L"}, {1e9, 5, "S"}, {1e9, 5, "L"}};
    const int64_t n = 40, k0 = 3;
    const int tolerance = std::same_as<T, float> ? 6 : 12;
    const double tol = std::pow(10.0, 1 - tolerance) * 1.01;
    for (const Case& c : cases) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE("condition " + std::to_string(c.condition) + ", lights " +
                         std::to_string(c.lights) + ", " + c.which + ", seed " +
                         std::to_string(seed));
            std::vector<double> values(n);
            for (int64_t i = 0; i < n; ++i) values[i] = 1 + double(i) / double(n);
            values[1] = values[0] + 1e-3;
            values[n - 2] = values[n - 1] - 1e-3;
            const spectra::PlacedPencil placed =
                spectra::spread_light_pencil(values, c.condition, c.lights, seed);
            const Symmetric a = stored<T>(n, placed.a), b = stored<T>(n, placed.b);
            int info = 0;
            const std::vector<double> w = resolved_pencil_values(a, b, &info);
            EXPECT_EQ(info, 0);
            if (info != 0) continue;
            const Solve<T, I> got = krylov_schur_pencil<T, I>(a, b, c.which, k0, tolerance, 1);
            if (got.status != 0) {
                EXPECT_EQ(got.status, ZUL_SPARSE_MISSING_DATA);
                continue;
            }
            for (int64_t i = 0; i < k0; ++i) {
                // The floor of the returned vector x: u √(n ‖B‖∞) ‖x‖₂ / √(xᵀBx), ‖B‖∞ = 1.
                const T* x = got.X.data() + i * n;
                double xx = 0, xbx = 0;
                for (int64_t r = 0; r < n; ++r) {
                    xx += double(x[r]) * double(x[r]);
                    xbx += double(x[r]) * b.a[r * (n + 1)] * double(x[r]);
                }
                const double floor =
                    double(std::numeric_limits<T>::epsilon()) / 2 * std::sqrt(double(n) * xx / xbx);
                // Beside the pair 1e-3 apart a call may return the next value in for one of the
                // pair (see the eigensolver page): each value is judged by the nearest.
                const double want = nearest(w, got.E[i]);
                EXPECT_NEAR(got.E[i], want, std::max(tol, 3 * floor) * std::abs(want)) << i;
            }
        }
    }
}

TYPED_TEST(Eigen, KrylovSchurBoundsAValueByItsGapOnlyWhereNoValueOfThePencilLiesNearer) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // A pair of values `separation` apart at the wanted end, beside light unknowns of B that
    // every vector reaches, so that the residual in B⁻¹'s norm stays far above the tolerance. A
    // value was taken by the smaller bound beside its Rayleigh quotient, over the gap to the other
    // Ritz values, while the basis had not yet found the other of the pair: the gap was a whole
    // step of the spectrum in place of the pair's, the bound far too small, and in double
    // precision the value came with status 0 up to twelve times the tolerance from the pencil's.
    // The gap bound is taken only where the inertia of A − σB shows that no other value lies
    // as near; a call then runs on until the basis holds both. Every value returned with status
    // 0 is within the tolerance of a value of the pencil, and in most rows the call gets there;
    // where the tolerance nears what the light unknowns let the residual reach it may say with
    // status 5 that it could not. Only the double rows have been seen to fail without the count;
    // the single ones hold the same promise where the residual in B⁻¹'s norm decides.
    struct Case {
        bool single;
        double separation;
        double condition;
        int lights;
        const char* which;
        int64_t k0;
        int tolerance;
        bool solvable = true;  ///< status 0 is expected
    };
    constexpr Case cases[] = {
        {false, 1e-7, 1e7, 1, "S", 1, 10},        {false, 1e-7, 1e9, 1, "S", 1, 10},
        {false, 1e-7, 1e9, 1, "L", 1, 10},        {false, 1e-7, 1e9, 1, "S", 3, 10},
        {false, 1e-5, 1e9, 5, "S", 1, 12, false}, {false, 1e-7, 1e7, 5, "L", 3, 12, false},
        {true, 1e-7, 1e2, 1, "S", 1, 5},          {true, 1e-7, 1e3, 5, "L", 1, 4},
        {true, 1e-5, 1e3, 1, "S", 3, 5},
    };
    const int64_t n = 40;
    for (const Case& c : cases) {
        if (c.single != std::same_as<T, float>) continue;
        const double tol = std::pow(10.0, 1 - c.tolerance) * 1.01;
        for (uint64_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE("separation 1e" + std::to_string(std::lround(std::log10(c.separation))) +
                         ", condition " + std::to_string(c.condition) + ", lights " +
                         std::to_string(c.lights) + ", " + c.which + ", k0 " +
                         std::to_string(c.k0) + ", tolerance " + std::to_string(c.tolerance) +
                         ", seed " + std::to_string(seed));
            const spectra::PlacedPencil placed = spectra::close_pair_light_pencil(
                n, c.separation, *c.which == 'S', c.condition, c.lights, seed);
            const Symmetric a = stored<T>(n, placed.a), b = stored<T>(n, placed.b);
            int info = 0;
            const std::vector<double> w = resolved_pencil_values(a, b, &info);
            ASSERT_EQ(info, 0);
            const Solve<T, I> got = krylov_schur_pencil<T, I>(a, b, c.which, c.k0, c.tolerance, 1);
            if (!gave_pairs(got, c.solvable)) continue;
            ASSERT_EQ(got.k, I(c.k0));
            for (int64_t i = 0; i < c.k0; ++i) {
                const double want = nearest(w, got.E[i]);
                EXPECT_NEAR(got.E[i], want, tol * std::abs(want)) << "value " << i;
            }
        }
    }
}

TEST(EigenMemory, AValueWhoseBoundCannotBeFormedIsNotTaken) {
    // On the light coupled pencil's smallest end the residuals pass within a few iterations
    // while the steps' rounding keeps the values short of the tolerance, and the call ends with
    // status 5. Judging a value needs ||B|| and the bound that its residual in B⁻¹'s norm puts on
    // it: a refusal that leaves either out must not let a value through, so no refusal turns the
    // call into status 0. A refusal inside A's optimization can leave its product on CSR, whose
    // prepared table then stays on the handle as its other prepared storage does: the handles
    // are made and destroyed within each attempt. The residuals do not pass within the limit in
    // every draw: the sweep runs on the first two draws of up to eight whose residuals do.
    const int64_t n = 40;
    std::vector<int32_t> params = default_params<int32_t>();
    params[1] = 9;
    params[2] = 1;
    params[4] = 4;
    params[6] = 1;
    int judged = 0;  // draws whose unrefused call passed its residuals and still ended with 5
    for (uint64_t seed = 1; seed <= 8 && judged < 2; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto [a, b] = light_coupled<double>(n, 1e7, 1000, 1, seed);
        {
            Held<double, int32_t> ha(a, layouts[0]), hb(b, layouts[0]);
            const Solve<double, int32_t> got = solve_pencil(ha, hb, n, "S", 3, params);
            ASSERT_EQ(got.status, ZUL_SPARSE_MISSING_DATA);
            if (!std::all_of(got.res.begin(), got.res.begin() + 3,
                             [](double r) { return std::log10(r) < -8; })) {
                continue;
            }
            ++judged;
        }
        const int64_t refusals = sweep_armed_allocations([&] {
            Held<double, int32_t> ha(a, layouts[0]), hb(b, layouts[0]);
            arm_refusal();
            EXPECT_NE(solve_pencil(ha, hb, n, "S", 3, params).status, 0);
        });
        EXPECT_GT(refusals, 0);
    }
    // Without such a draw the sweep never reaches the values' bounds.
    EXPECT_GT(judged, 0);
}

TEST(EigenMemory, ARefusalInAValuesBoundEndsTheCallAsARefusal) {
    // Every value of a pencil whose residual passes is judged by the bound that its residual in
    // B⁻¹'s norm puts on it, whose scratch is allocated at each value. A refusal there ended the
    // call with status 5, the pairs delivered as if B's rounding held them short, where a refused
    // allocation is status 2. On a pencil whose values pass their bounds, a refused call returns
    // 2; 5 or 6 with k unwritten where the refusal fails a solve or the factor of B; or status 0
    // with the pencil's values, where the call goes round the refusal.
    const int64_t n = 40, k0 = 3;
    const Symmetric a = random_symmetric(n, 81), b = positive_definite(n, 82);
    const std::vector<double> w = pencil_eigenvalues(a, b);
    std::vector<int32_t> params = default_params<int32_t>();
    params[1] = 9;
    params[2] = 1;
    params[4] = 200;
    const auto right = [&](const Solve<double, int32_t>& got) {
        for (int64_t i = 0; i < k0; ++i) {
            if (!(std::abs(got.E[i] - w[i]) <= 1e-7 * std::abs(w[i]))) return false;
        }
        return true;
    };
    {
        Held<double, int32_t> ha(a, layouts[0]), hb(b, layouts[0]);
        const Solve<double, int32_t> got = solve_pencil(ha, hb, n, "S", int32_t(k0), params);
        ASSERT_EQ(got.status, 0);
        ASSERT_TRUE(right(got));
    }
    // As on one core, so that the direct solver's workers do not move the sweep's refusals.
    const Cores one_core(1);
    const int64_t refusals = sweep_armed_allocations([&] {
        // A refusal inside A's optimization can leave its table on the handle.
        Held<double, int32_t> ha(a, layouts[0]), hb(b, layouts[0]);
        arm_refusal();
        const Solve<double, int32_t> got = solve_pencil(ha, hb, n, "S", int32_t(k0), params);
        if (got.status == ZUL_SPARSE_NO_MEMORY) return;
        if (got.status == ZUL_SPARSE_MISSING_DATA || got.status == ZUL_SPARSE_NOT_SUPPORTED) {
            EXPECT_EQ(got.k, -1) << "status " << got.status;
            return;
        }
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(right(got));
    });
    EXPECT_GT(refusals, 0);
}

TEST(EigenBlocks, TheIterationRefusesAFactorOfBOnAnotherBase) {
    // The direct solver factors a zero-based triangle of B as well, but the iteration reads B's
    // triangle by one-based rows, for ||B|| and the bounds on the values, and read before and
    // beyond a zero-based one's arrays. It refuses one before it reads it.
    const int64_t n = 30;
    const Symmetric a = random_symmetric(n, 111), b = positive_definite(n, 112);
    Held<double, int32_t> ha(a, layouts[0]), hb(b, layouts[0]);
    TriangleFactor<double, int32_t> f;
    ASSERT_EQ(f.extract(hb), 0);
    const int32_t entries = f.rowptr[n] - 1;
    for (int64_t i = 0; i <= n; ++i) --f.rowptr[i];
    for (int32_t q = 0; q < entries; ++q) --f.colind[q];
    ASSERT_EQ(f.factor(n), 0);
    std::vector<int32_t> params = default_params<int32_t>();
    params[1] = 9;
    std::vector<double> E(3, -1.0), X(n * 3), res(3, -1.0);
    int32_t k = -1;
    EXPECT_EQ(zul_sparse_d_krylovshur_i4("S", "S", int32_t(n), int32_t(n), ha.handle.get(),
                                         hb.handle.get(), ha.descr, hb.descr, f.rowptr, f.colind,
                                         f.values, f.handle, f.permutation, f.parameters, 3, &k,
                                         E.data(), X.data(), res.data(), params.data(), 1, 0),
              ZUL_SPARSE_NOT_SUPPORTED);
    EXPECT_EQ(k, -1);
    EXPECT_EQ(E, std::vector<double>(3, -1.0));
}

TEST(EigenMemory, ARefusalInTheContourRoadsCountIsNotASmallerAnswer) {
    // On the light coupled pencil the contour road's estimated cut at the largest end can hold
    // one value where three are asked for, and the count moves it outward, counting each move by
    // the inertia of two shifted factorizations. A refused allocation in such a count left the
    // last cut's count of one beside the moved interval, and the call returned one value with
    // status 0 where the unrefused call returns three. Not every allocation of the solve is
    // tried (there are thousands, and in a draw whose cut moves about a third fall in these
    // counts): one in 97 is. Not every draw moves its cut, hence two.
    const int64_t n = 40;
    std::vector<int32_t> params = default_params<int32_t>();
    params[1] = 9;
    params[2] = 2;
    for (const uint64_t seed : {2, 3}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto [a, b] = light_coupled<double>(n, 1e7, 1000, 1, seed);
        int info = 0;
        std::vector<double> w = resolved_pencil_values(a, b, &info);
        ASSERT_EQ(info, 0);
        w[n - 1] = largest_pencil_value_wide(a, b);
        const auto check = [&](const Solve<double, int32_t>& got) {
            if (got.status != 0) return;
            ASSERT_EQ(got.k, 3);
            std::vector<double> e(got.E.begin(), got.E.begin() + 3);
            std::sort(e.begin(), e.end(), std::greater<>());
            for (int64_t i = 0; i < 3; ++i) {
                EXPECT_NEAR(e[i], w[n - 1 - i], 1e-7 * std::abs(w[n - 1 - i])) << "value " << i;
            }
        };
        {
            Held<double, int32_t> ha(a, layouts[0]), hb(b, layouts[0]);
            const Solve<double, int32_t> got = solve_pencil(ha, hb, n, "L", 3, params);
            ASSERT_EQ(got.status, 0);
            check(got);
        }
        int64_t refused = 0;
        const bool failed_before = ::testing::Test::HasFailure();
        for (int64_t nth = 7;; nth += 97) {
            SCOPED_TRACE("refusing allocation " + std::to_string(nth));
            const int64_t live = zul::testing::live_allocations(),
                          before = zul::testing::refused_allocations();
            {
                Held<double, int32_t> ha(a, layouts[0]), hb(b, layouts[0]);
                zul::testing::refuse_allocation(nth);
                const Solve<double, int32_t> got = solve_pencil(ha, hb, n, "L", 3, params);
                zul::testing::refuse_allocation(0);
                check(got);
            }
            EXPECT_EQ(zul::testing::live_allocations(), live) << "blocks leaked";
            if (zul::testing::refused_allocations() == before ||
                ::testing::Test::HasFailure() != failed_before) {
                break;
            }
            ++refused;
        }
        if (::testing::Test::HasFailure() == failed_before) {
            EXPECT_GT(refused, 5);
        }
    }
}

TEST(EigenMemory, ARefusalInTheCountOfACutThatMustMoveFailsTheCount) {
    // Seven simple values at the wanted end and, far inward, one of multiplicity 40: the count,
    // smoothed over the spectrum, first falls below its target of k0 + k0/3 = 10 (k0 + k0/5 = 9
    // for the pencil) a little beyond the cluster, so that the estimated cut holds the seven
    // alone, fewer than k0 = 8, and not the target. The inertia of two shifted factorizations
    // checks each cut, and the count then moves the cut outward, to the widened bound, counting
    // the moved interval by two more; these counts take almost all of the count's allocations.
    // A count that succeeds gives an interval that reaches the wanted end and holds as many
    // values as it says, at least k0, by the reference LAPACK; any other fails. Each call takes
    // tens of milliseconds and asks for hundreds of allocations (thousands for the pencil), so
    // that refusing each would take minutes: the refusals are spread evenly over the last check
    // and the move's count, which are the count's last allocations, as many as two checks make.
    using T = double;
    using I = int32_t;
    const int64_t simple = 7, n = simple + 40, spread = 12;
    const I k0 = 8;
    // On a machine of one core each call asks for the same allocations; on more, the direct
    // solver's workers allocate too, and their share moves from call to call.
    const Cores one_core(1);
    for (const bool pencil : {false, true}) {
        for (const char* which : {"L", "S"}) {
            SCOPED_TRACE(std::string(pencil ? "pencil, " : "matrix, ") + which);
            const bool largest = *which == 'L';
            const spectra::PlacedPencil p =
                spectra::simple_values_beyond_a_cluster(simple, 40, !largest, pencil ? 4 : 1, 5);
            int info = 0;
            const std::vector<double> w = dense_pencil_eigenvalues(p.a, p.b, n, info);
            ASSERT_EQ(info, 0);
            const Symmetric a{n, p.a}, b{n, p.b};
            Held<T, I> ha(a, layouts[0]), hb(b, layouts[0]);
            TriangleFactor<T, I> f;
            if (pencil) {
                ASSERT_EQ(f.extract(hb), 0);
                ASSERT_EQ(f.factor(n), 0);
            }
            const auto count_of = [&](I* count, T* emin, T* emax) {
                return pencil ? zul_sparse_d_gvcount_i4(which, I(n), ha.handle.get(), ha.descr,
                                                        hb.handle.get(), f.rowptr, f.colind,
                                                        f.values, f.handle, f.permutation,
                                                        f.parameters, k0, count, emin, emax)
                              : zul_sparse_d_evcount_i4(which, I(n), ha.handle.get(), ha.descr, k0,
                                                        count, emin, emax);
            };
            const auto holds = [&](I count, T emin, T emax) {
                const auto inside = std::count_if(w.begin(), w.end(),
                                                  [&](double v) { return v > emin && v <= emax; });
                EXPECT_EQ(int64_t{count}, inside);
                EXPECT_GE(count, k0);
                EXPECT_TRUE(largest ? emax > w.back() : emin < w.front());
            };
            I count = 0;
            T emin = 0, emax = 0;
            ASSERT_EQ(count_of(&count, &emin, &emax), 0);
            holds(count, emin, emax);
            const int64_t before = zul::testing::allocations_asked();
            ASSERT_EQ(count_of(&count, &emin, &emax), 0);
            const int64_t asked = zul::testing::allocations_asked() - before;
            // One check's allocations, on the interval that the count ended with.
            I checked = 0;
            const int64_t at_check = zul::testing::allocations_asked();
            if (pencil) {
                zul_sparse_d_sylvestr_check_gv_i4(I(n), ha.handle.get(), hb.handle.get(), ha.descr,
                                                  k0, &checked, emin, emax);
            } else {
                zul_sparse_d_sylvestr_check_ev_i4(I(n), ha.handle.get(), ha.descr, k0, &checked,
                                                  emin, emax);
            }
            const int64_t check = zul::testing::allocations_asked() - at_check;
            ASSERT_GT(asked, 2 * check);
            const bool failed_before = ::testing::Test::HasFailure();
            int64_t reached = 0;
            for (int64_t s = 0; s < 2 * spread; ++s) {
                const int64_t nth =
                    asked - 2 * check + 1 + (s % spread) * check / spread + (s / spread) * check;
                SCOPED_TRACE("refusing allocation " + std::to_string(nth) + " of " +
                             std::to_string(asked));
                const int64_t live = zul::testing::live_allocations(),
                              refused = zul::testing::refused_allocations();
                I c = -1;
                T lo = 0, hi = 0;
                zul::testing::refuse_allocation(nth);
                const int status = count_of(&c, &lo, &hi);
                zul::testing::refuse_allocation(0);
                reached += zul::testing::refused_allocations() > refused;
                EXPECT_EQ(zul::testing::live_allocations(), live) << "blocks leaked";
                if (status == 0) holds(c, lo, hi);
                if (::testing::Test::HasFailure() != failed_before) break;
            }
            if (::testing::Test::HasFailure() == failed_before) {
                EXPECT_EQ(reached, 2 * spread);
            }
        }
    }
}

TYPED_TEST(Eigen, TheExportedArnoldiStepsKeepTheirBasisOrthogonalWhereBLengthensThem) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // On the light coupled pencil (see KrylovSchurKeepsItsBasisOrthogonal...) a step of B⁻¹A
    // comes out about B's condition times A's coupling of the light unknown longer than what it
    // adds, and two orthogonalization passes left the basis of the exported steps, and of the
    // interval estimate's steps, as far from orthogonal as it can be: the estimate's largest
    // value came out up to ten thousand times the pencil's. A full basis of orthogonal steps
    // holds the largest value, which is the precision's to find, to its rounding.
    struct Case {
        bool single;
        double condition;
        double coupling;
        double largest;  ///< in units of the condition
    };
    constexpr Case cases[] = {
        {true, 1e7, 1, 1},
        {true, 1e10, 3, 1},
        {true, 1e12, 1000, 1},
        {false, 1e12, 1000, 1000},
    };
    const int64_t n = 40, m = n - 1;
    const double eps = std::numeric_limits<T>::epsilon();
    for (const Case& c : cases) {
        if (c.single != std::same_as<T, float>) continue;
        SCOPED_TRACE("condition " + std::to_string(c.condition) + ", coupling " +
                     std::to_string(c.coupling));
        const auto [a, b] = light_coupled<T>(n, c.condition, c.coupling, c.largest, 5);
        int info = 0;
        const std::vector<double> w = dense_pencil_eigenvalues(a.a, b.a, n, info);
        EXPECT_EQ(info, 0);
        Held<T, I> ha(a, layouts[0]), hb(b, layouts[0]);
        TriangleFactor<T, I> f;
        ASSERT_EQ(f.extract(hb), 0);
        ASSERT_EQ(f.factor(n), 0);
        std::vector<T> V(n * m), v(n), H(m * m, T(0));
        Random random(31);
        const std::vector<double> start = random.vector(n);
        double length = 0;
        for (const double x : start) length += x * x;
        for (int64_t i = 0; i < n; ++i) v[i] = T(start[i] / std::sqrt(length));
        T residual = 0;
        I size = I(m);
        ASSERT_EQ(
            (call_export<T, I>("m_step_arnoldi", I(0), I(n), ha.handle.get(), ha.descr, &size,
                               f.rowptr, f.colind, f.values, f.handle, f.permutation, f.parameters,
                               V.data(), v.data(), I(tolerance_exponent<T>), H.data(), &residual)),
            0);
        double worst = 0;
        for (int64_t i = 0; i < int64_t(size); ++i) {
            for (int64_t j = 0; j <= i; ++j) {
                double dot = 0;
                for (int64_t r = 0; r < n; ++r) dot += double(V[r + i * n]) * double(V[r + j * n]);
                worst = std::max(worst, std::abs(dot - (i == j ? 1 : 0)));
            }
        }
        EXPECT_LE(worst, double(n) * eps) << size << " steps";
        T lower = 0, upper = 0;
        ASSERT_EQ((call_export<T, I>("estimate_eig_interval_gv", ha.handle.get(), ha.descr, I(n),
                                     &lower, &upper, f.rowptr, f.colind, f.values, f.handle,
                                     f.permutation, f.parameters)),
                  0);
        EXPECT_NEAR(double(upper), w[n - 1], 1e-3 * w[n - 1]);
    }
}

TYPED_TEST(Eigen, KrylovSchurConfirmsAPencilsPassingEstimatesWithoutVectors) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // On B⁻¹A the residual estimates judge the Krylov relation as B's factor rounds it, which
    // along a light direction of B errs by about u times B's condition beside the largest
    // values: values well below them, and the smallest most, pass their estimates far from the
    // pencil's. With no vectors asked the estimates that pass must still be confirmed, so that a
    // value short of the tolerance comes with status 5, never with 0. A word 6 other than 0 and 1
    // asks for no vectors either.
    constexpr PencilCase cases[] = {
        {false, spectra::MassShape::light_pair, 1e6, "S", 3, 501, true},
        {false, spectra::MassShape::light_pair, 1e13, "S", 3, 501, false},
        {false, spectra::MassShape::light_entry, 1e12, "S", 3, 617, false},
        {false, spectra::MassShape::light_entry, 1e13, "L", 3, 501, false},
        {true, spectra::MassShape::light_pair, 1e3, "S", 3, 501, true},
        {true, spectra::MassShape::light_pair, 1e6, "S", 3, 501, false},
        {true, spectra::MassShape::graded, 1e6, "S", 3, 617, false},
    };
    const int64_t n = 40;
    const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10;
    const auto mass_seed = [](const PencilCase& c) { return c.seed + 7; };
    for_each_pencil<T>(cases, n, mass_seed, [&](const PencilCase& c, IllConditionedPencil& p) {
        for (const int vectors : {0, 2}) {
            SCOPED_TRACE("word 6 = " + std::to_string(vectors));
            const Solve<T, I> got =
                krylov_schur_pencil<T, I>(p.a, p.b, c.which, c.k0, tolerance_exponent<T>, vectors);
            if (!gave_pairs(got, c.solvable)) continue;
            ASSERT_EQ(got.k, I(c.k0));
            for (int64_t i = 0; i < c.k0; ++i) {
                const double want = *c.which == 'L' ? p.w[n - c.k0 + i] : p.w[i];
                EXPECT_NEAR(got.E[i], want, tol * std::abs(want)) << "value " << i;
            }
        }
    });
}

TYPED_TEST(Eigen, KrylovSchurSaysWhenAStiffnessBLeavesAValueShortOfTheTolerance) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // B is a 1-D grid Laplacian, a stiffness matrix: its light direction, the smoothest mode, is
    // made by cancellation among all its entries, about 0.4 n² times lighter than their size.
    // The largest values of (I, B) are 1 / (4 sin²(jπ / (2n + 2))), and B's factor moves them by
    // a few hundredths of u times that ratio while the residuals pass: in single precision at the
    // default tolerance from an order of about 100 up, in double only at tolerances near its
    // rounding. Below that the worst case, u times the ratio, may still miss the tolerance. A
    // status 0 answer is as good as asked; a status 5 one still holds the k0 pairs, as good as B's
    // rounding leaves them.
    struct Case {
        bool single;
        int64_t n;
        int tolerance;
        bool resolvable;  ///< status 0 is expected
    };
    constexpr Case cases[] = {
        {true, 60, 4, true},    {true, 60, 6, true},    {true, 400, 6, false},
        {false, 300, 12, true}, {false, 100, 14, true}, {false, 1000, 14, false},
    };
    const int64_t k0 = 3;
    for (const Case& c : cases) {
        if (c.single != std::same_as<T, float>) continue;
        const int64_t n = c.n;
        Symmetric a{n, std::vector<double>(n * n, 0.0)}, b = a;
        laplacian<double, int64_t>(n).for_each(
            [&](int64_t i, int64_t j, double v) { b.at(i, j) = v; });
        std::vector<double> w(n);
        for (int64_t i = 0; i < n; ++i) {
            a.at(i, i) = 1;
            const double s = std::sin(double(n - i) * std::numbers::pi / double(2 * n + 2));
            w[i] = 1 / (4 * s * s);
        }
        Held<T, I> ha(a, layouts[0]), hb(b, layouts[0]);
        const double tol = std::pow(10.0, 1 - c.tolerance) * 10;
        for (const int vectors : {1, 0}) {
            SCOPED_TRACE(::testing::Message() << "order " << n << ", tolerance " << c.tolerance
                                              << ", vectors " << vectors);
            std::vector<I> params = default_params<I>();
            params[1] = I(c.tolerance);
            params[2] = 1;
            params[4] = 300;
            params[6] = I(vectors);
            const Solve<T, I> got = solve_pencil(ha, hb, n, "L", I(k0), params);
            if (c.resolvable) {
                ASSERT_EQ(got.status, 0);
            }
            if (got.status != 0) {
                ASSERT_EQ(got.status, ZUL_SPARSE_MISSING_DATA);
                ASSERT_EQ(got.k, I(k0));
            }
            // A status 5 answer is still the pencil's to about u n², the bound that B's rounding
            // sets.
            const double bound =
                got.status == 0 ? tol : 0.5 * double(std::numeric_limits<T>::epsilon()) * n * n;
            if (vectors == 1) {
                check_pencil_pairs(got, a, b, w, "L", k0, bound);
            } else {
                for (int64_t i = 0; i < k0; ++i) {
                    EXPECT_NEAR(got.E[i], w[n - k0 + i], bound * w[n - k0 + i]) << "value " << i;
                }
            }
        }
    }
}

TYPED_TEST(Eigen, TheContourRoadGivesSmallValuesBesideALightDirectionOfB) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // With many values wanted the subspace is the whole space, and the projected problem holds
    // the value that B's light direction makes, 1e11 (in single precision 1e5) times those wanted:
    // its rounding must not reach them. The reference takes them from (B, A), whose values are
    // 1/λ.
    const int64_t n = 40, k0 = 8;
    const double condition = std::same_as<T, float> ? 1e5 : 1e11;
    const Symmetric a{n, spectra::tridiagonal_definite(n, 47)},
        b{n, spectra::ill_conditioned_mass(n, spectra::MassShape::light_entry, condition, 48)};
    const std::vector<double> inverse = pencil_eigenvalues(b, a);
    Held<T, I> ha(a, layouts[0]), hb(b, layouts[0]);
    std::vector<I> params = default_params<I>();
    params[1] = I(tolerance_exponent<T>);
    params[2] = 2;
    const Solve<T, I> got = solve_pencil(ha, hb, n, "S", I(k0), params);
    if (got.status != 0) {
        EXPECT_EQ(got.status, ZUL_SPARSE_MISSING_DATA);
        return;
    }
    ASSERT_EQ(got.k, I(k0));
    const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10;
    for (int64_t i = 0; i < k0; ++i) {
        const double want = 1 / inverse[n - 1 - i];
        EXPECT_NEAR(got.E[i], want, tol * want) << "value " << i;
    }
}

TYPED_TEST(Eigen, KrylovSchurJudgesAPencilsLargestValuesBesideB) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // The largest values of an ill-conditioned pencil lie where B weighs a vector little. There
    // θ B x is of the pencil's full size while A x − θ B x is what rounding leaves of it, so that
    // beside |θ B x| itself a converged pair never passes; beside |θ| ||B|| it does. Only the
    // values beside B's light directions are asked: one light entry makes one, and the next
    // ones lie in the bulk, which the Krylov relation resolves only to about u times the largest
    // value over their gaps, short of the tolerance or not as the draw has it.
    const int64_t n = 40;
    const double condition = std::same_as<T, float> ? 1e5 : 1e10;
    const Symmetric a = stored<T>(n, spectra::tridiagonal_definite(n, 47));
    Held<T, I> ha(a, layouts[0]);
    const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10;
    for (const auto shape : {spectra::MassShape::light_entry, spectra::MassShape::graded}) {
        SCOPED_TRACE(spectra::shape_name(shape));
        const int64_t k0 = shape == spectra::MassShape::light_entry ? 1 : 3;
        const Symmetric b = stored<T>(n, spectra::ill_conditioned_mass(n, shape, condition, 48));
        int info = 0;
        const std::vector<double> w = resolved_pencil_values(a, b, &info);
        ASSERT_EQ(info, 0);
        Held<T, I> hb(b, layouts[0]);
        std::vector<I> params = default_params<I>();
        params[1] = I(tolerance_exponent<T>);
        params[2] = 1;
        params[4] = 200;  // a failing run ends sooner
        const Solve<T, I> got = solve_pencil(ha, hb, n, "L", I(k0), params);
        ASSERT_EQ(got.status, 0);
        check_pencil_pairs(got, a, b, w, "L", k0, tol);
    }
}

TYPED_TEST(Eigen, AScaledBIsNoIllConditionedOne) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // B = s B0 keeps B0's condition, though every pivot of its factor is small or large beside 1:
    // the values are B0's pencil's over s, the vectors B0's, and whether they are found does not
    // depend on s. B is not refused for small pivots, a residual of A's size is not judged beside
    // the value alone, and the filtered block does not square beyond single precision's range.
    const int64_t n = 40, k0 = 3;
    const Symmetric a{n, spectra::tridiagonal_definite(n, 47)},
        unscaled{n, spectra::tridiagonal_definite(n, 48)};
    const std::vector<double> expected = pencil_eigenvalues(a, unscaled);
    Held<T, I> ha(a, layouts[0]);
    const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10;
    for (const double scale : {1e-20, 1e8, 1e20}) {
        Symmetric b = unscaled;
        for (double& v : b.a) v *= scale;
        Held<T, I> hb(b, layouts[0]);
        std::vector<double> w = expected;
        for (double& v : w) v /= scale;
        for (const auto& [which, method] : methods_and_ends) {
            SCOPED_TRACE(::testing::Message()
                         << "B scaled by " << scale << ", " << which << ", method " << method);
            std::vector<I> params = default_params<I>();
            params[1] = I(tolerance_exponent<T>);
            params[2] = I(method);
            params[4] = I(method == 1 ? 200 : 0);  // a failing Krylov-Schur run ends sooner
            const Solve<T, I> got = solve_pencil(ha, hb, n, which, I(k0), params);
            ASSERT_EQ(got.status, 0);
            check_pencil_pairs(got, a, b, w, which, k0, tol);
        }
    }
}

TYPED_TEST(Eigen, TheContourRoadFindsAPencilsZeroEigenvalue) {
    using T = typename TypeParam::T;
    using I = typename TypeParam::I;
    // A graph Laplacian against a definite B has 0 at its smallest end, which has no size of its
    // own to judge a relative residual by.
    const int64_t n = 200, k0 = 4;
    const Symmetric a{n, spectra::graph_laplacian(n, 60, 41)},
        b{n, spectra::tridiagonal_definite(n, 5)};
    const std::vector<double> expected = pencil_eigenvalues(a, b);
    Held<T, I> ha(a, layouts[0]), hb(b, layouts[0]);
    std::vector<I> params = default_params<I>();
    params[1] = I(tolerance_exponent<T>);
    params[2] = 2;
    const Solve<T, I> got = solve_pencil(ha, hb, n, "S", I(k0), params);
    ASSERT_EQ(got.status, 0);
    ASSERT_EQ(got.k, I(k0));
    const double tol = std::pow(10.0, 1 - tolerance_exponent<T>) * 10 * expected.back();
    for (int64_t i = 0; i < k0; ++i) EXPECT_NEAR(got.E[i], expected[i], tol) << "value " << i;
}

}  // namespace
}  // namespace zul::test
