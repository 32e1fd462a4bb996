// The block kernels, called by name: on one diagonal block the Bunch-Kaufman and diagonal-pivoting
// LDL of the out-of-core factorizations, the LU with complete pivoting and the column interchanges
// that carry a block's pivots to the rows below it; and the Cholesky of a whole supernode panel.
#include <limits>

#include "platform/solver/block_kernels.h"
#include "platform/solver/solve_routines.h"
#include "tests/solver/solver.h"
#include "tests/support/backward_error.h"
#include "tests/support/checks.h"

extern "C" void zlaswp_(const int* n, zul_complex_double* a, const int* lda, const int* k1,
                        const int* k2, const int* pivots, const int* step);

namespace zul::solver {
namespace {

template <class T>
class BlockKernels : public ::testing::Test {};
using Types = ::testing::Types<float, double, complex_float, complex_double>;
TYPED_TEST_SUITE(BlockKernels, Types);

template <Value T>
constexpr double roundings = sizeof(real_t<T>) == 4 ? 2000 : 200;

/// Exchanges rows k and pivots[k] of a, and columns k and column_pivots[k], for k = 0, 1, ...
template <Value T, Index I>
Matrix<T> interchanged(Matrix<T> a, const std::vector<I>& pivots,
                       const std::vector<I>& column_pivots) {
    for (size_t k = 0; k < pivots.size(); ++k) {
        for (int64_t j = 0; j < a.cols; ++j) std::swap(a(k, j), a(pivots[k] - 1, j));
        for (int64_t i = 0; i < a.rows; ++i) std::swap(a(i, k), a(i, column_pivots[k] - 1));
    }
    return a;
}

/// L (unit, below the diagonal) times U (on and above it), both read from the first n rows of a.
template <Value T>
Matrix<T> lu_product(const Matrix<T>& a, int64_t n) {
    Matrix<T> l(n, n), u(n, n);
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < n; ++i) (i > j ? l(i, j) : u(i, j)) = a(i, j);
        l(j, j) = 1;
    }
    return product(l, u);
}

template <Value T>
Matrix<T> leading_block(const Matrix<T>& a, int64_t n) {
    Matrix<T> block(n, n);
    block.for_each([&](int64_t i, int64_t j, T& x) { x = a(i, j); });
    return block;
}

/// A = L0 S L0^H with unit lower L0, so that S's signs are A's inertia, or a matrix with a zero
/// diagonal, which takes pivots of two rows.
template <Value T>
Matrix<T> symmetric_matrix(bool zero_diagonal, bool hermitian, int64_t n, int64_t& positive) {
    Random random(n + zero_diagonal);
    Matrix<T> a(n, n, 3);
    positive = 0;
    if (zero_diagonal) {
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t i = j + 1; i < n; ++i) a(i, j) = random.value<T>();
        }
    } else {
        Matrix<T> l = Matrix<T>::identity(n);
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t i = j + 1; i < n; ++i) l(i, j) = random.value<T>() * real_t<T>(0.5);
        }
        Matrix<T> ls = l;
        for (int64_t j = 0; j < n; ++j) {
            const real_t<T> s = j % 3 == 1 ? -2 : 3;
            positive += s > 0;
            for (int64_t i = 0; i < n; ++i) ls(i, j) *= s;
        }
        const Matrix<T> full = test::reference_gemm(
            Op::none, hermitian ? Op::conj_trans : Op::trans, 1, ls, l, 0, Matrix<T>(n, n));
        a.for_each([&](int64_t i, int64_t j, T& x) { x = i >= j ? full(i, j) : T(0); });
    }
    // The upper triangle is neither read nor written.
    a.for_each([&](int64_t i, int64_t j, T& x) { x = i < j ? test::nan<T> : x; });
    return a;
}

template <Value T, Index I>
void check_bunch_kaufman(bool hermitian, bool zero_diagonal) {
    SCOPED_TRACE(::testing::Message() << "hermitian " << hermitian << ", zero diagonal "
                                      << zero_diagonal << ", " << sizeof(I) * 8 << "-bit");
    const I n = 11, lda = n + 3, nrhs = 2;
    int64_t expected_positive = 0;
    Matrix<T> a = symmetric_matrix<T>(zero_diagonal, hermitian, n, expected_positive);
    Matrix<T> full(n, n);
    full.for_each([&](int64_t i, int64_t j, T& x) {
        x = i >= j ? a(i, j) : conjugate_if(hermitian, a(j, i));
    });
    std::vector<I> pivots(n, 0);
    I perturbed = 0, positive = 0, negative = 0, info = 99;
    const real_t<T> threshold = 0;
    (hermitian ? ksv::hetf2<T, I> : ksv::sytf2<T, I>)("L", &n, a.data(), &lda, pivots.data(),
                                                      &perturbed, &positive, &negative, &threshold,
                                                      &info, 1);
    ASSERT_EQ(info, 0);
    EXPECT_TRUE(a.padding_intact());
    for (int64_t j = 1; j < n; ++j) EXPECT_TRUE(std::isnan(std::real(a(0, j))));
    EXPECT_EQ(perturbed, 0);
    if (Real<T> || hermitian) {
        EXPECT_EQ(positive + negative, n);
        if (!zero_diagonal) {
            EXPECT_EQ(positive, expected_positive);
        }
    }
    if (zero_diagonal) {
        EXPECT_TRUE(std::ranges::any_of(pivots, [](I p) { return p < 0; }));
    }

    // D^-1 L^-1 P b, then P^T L^-H of that, solves A x = b.
    Random random(3);
    const Matrix<T> b = Matrix<T>::random(random, n, nrhs);
    Matrix<T> x = b;
    const I ldb = x.ld;
    (hermitian ? ksv::hetrs_forward_scaled<T, I>
               : ksv::sytrs_forward_scaled<T, I>)("L", &n, &nrhs, a.data(), &lda, pivots.data(),
                                                  x.data(), &ldb, &info);
    ASSERT_EQ(info, 0);
    (hermitian ? ksv::hetrs_backward<T, I> : ksv::sytrs_backward<T, I>)("L", &n, &nrhs, a.data(),
                                                                        &lda, pivots.data(),
                                                                        x.data(), &ldb, &info);
    ASSERT_EQ(info, 0);
    // A draw can leave a matrix with a zero diagonal near singular, and x large beside b: the
    // factor is judged by its backward error, which any stable pivoting keeps to a few roundings.
    const double eta = test::normwise_backward_error(full, x.values, b.values);
    EXPECT_LE(eta, roundings<T> * epsilon<T>);
}

TYPED_TEST(BlockKernels, BunchKaufmanBlockSolvesItsSystem) {
    using T = TypeParam;
    for (const bool hermitian : {false, true}) {
        if (Real<T> && hermitian) continue;
        for (const bool zero_diagonal : {false, true}) {
            check_bunch_kaufman<T, int64_t>(hermitian, zero_diagonal);
            check_bunch_kaufman<T, int32_t>(hermitian, zero_diagonal);
        }
    }
}

/// D by hand: [1 2; 2 5] takes 5 first, and 1 - 2 (2 / 5) = 1 / 5 is left.
TYPED_TEST(BlockKernels, DiagonalPivotsFactorTheFullBlock) {
    using T = TypeParam;
    using I = int64_t;
    const real_t<T> threshold = 0;
    {
        T block[] = {1, 2, 2, 5};
        const I n = 2;
        I pivots[2] = {}, perturbed = 0, positive = 0, negative = 0, info = 99, on = 1;
        const T reference[] = {1, 5};
        ksv::getf2<T, I>(&n, &n, block, &n, pivots, &perturbed, &positive, &negative, &threshold,
                         reference, &on, &info);
        ASSERT_EQ(info, 0);
        EXPECT_EQ(pivots[0], 2);
        EXPECT_EQ(pivots[1], 2);
        EXPECT_NEAR(std::real(block[0]), 5, 1e-6);
        EXPECT_NEAR(std::real(block[1]), 0.4, 1e-6);
        EXPECT_NEAR(std::real(block[2]), 2, 1e-6);
        EXPECT_NEAR(std::real(block[3]), 0.2, 1e-6);
        if (Real<T>) {
            EXPECT_EQ(positive, 2);
        }
        EXPECT_EQ(negative, 0);
    }
    // Any full block, symmetric or not: P A P^T = L U, the rows below untouched.
    for (const bool symmetric : {true, false}) {
        const I n = 9, h = 12;
        Random random(symmetric);
        Matrix<T> panel = Matrix<T>::random(random, h, n, 2);
        if (symmetric)
            panel.for_each(
                [&](int64_t i, int64_t j, T& x) { x = i < j && j < n ? panel(j, i) : x; });
        const Matrix<T> before = panel;
        const Matrix<T> a = leading_block(panel, n);
        std::vector<I> pivots(n);
        I perturbed = 0, positive = 0, negative = 0, info = 99, off = 0;
        const I lda = panel.ld;
        ksv::getf2<T, I>(&n, &n, panel.data(), &lda, pivots.data(), &perturbed, &positive,
                         &negative, &threshold, panel.data(), &off, &info);
        ASSERT_EQ(info, 0);
        EXPECT_TRUE(test::near(lu_product(panel, n), interchanged(a, pivots, pivots), roundings<T>))
            << "symmetric " << symmetric;
        for (I j = 0; j < n; ++j) {
            for (I i = n; i < h; ++i) EXPECT_EQ(panel(i, j), before(i, j));
        }
    }
}

/// By hand: [1 2; 3 4] takes 4 first, from row and column 2, and 1 - 3 (2 / 4) = -1 / 2 is left.
TYPED_TEST(BlockKernels, CompletePivotsFactorTheBlockAndKeepItsInputDiagonal) {
    using T = TypeParam;
    const real_t<T> threshold = 0;
    {
        using I = int32_t;
        T block[] = {1, 3, 2, 4};
        const T copy[] = {1, 3, 2, 4};
        T input_diagonal[2] = {};
        const I n = 2, on = 1;
        I rows[2] = {}, columns[2] = {}, counter = 0, status = 99;
        ksv::getc2<T, I>(&n, block, &n, rows, columns, &counter, &threshold, input_diagonal, copy,
                         &on, &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(rows[0], 2);
        EXPECT_EQ(columns[0], 2);
        EXPECT_EQ(rows[1], 2);
        EXPECT_EQ(columns[1], 2);
        EXPECT_NEAR(std::real(block[0]), 4, 1e-6);
        EXPECT_NEAR(std::real(block[1]), 0.5, 1e-6);
        EXPECT_NEAR(std::real(block[2]), 3, 1e-6);
        EXPECT_NEAR(std::real(block[3]), -0.5, 1e-6);
        EXPECT_EQ(input_diagonal[0], T(1));
        EXPECT_EQ(input_diagonal[1], T(4));
        EXPECT_EQ(counter, 0);
    }
    {
        using I = int64_t;
        const I n = 10, h = 14, off = 0;
        Random random(4);
        Matrix<T> panel = Matrix<T>::random(random, h, n, 1);
        const Matrix<T> before = panel;
        const Matrix<T> a = leading_block(panel, n);
        std::vector<I> rows(n), columns(n);
        I counter = 0, status = 99;
        const I lda = panel.ld;
        ksv::getc2<T, I>(&n, panel.data(), &lda, rows.data(), columns.data(), &counter, &threshold,
                         panel.data(), panel.data(), &off, &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(rows.back(), n);
        EXPECT_EQ(columns.back(), n);
        EXPECT_TRUE(test::near(lu_product(panel, n), interchanged(a, rows, columns), roundings<T>));
        for (I j = 0; j < n; ++j) {
            for (I i = n; i < h; ++i) EXPECT_EQ(panel(i, j), before(i, j));
        }
        // Each pivot is the largest entry left by |re| + |im|, so no multiplier exceeds 1 in
        // modulus, or sqrt(2) for a complex one.
        const double most = Complex<T> ? std::sqrt(2.0) : 1.0;
        for (I j = 0; j < n; ++j) {
            for (I i = j + 1; i < n; ++i) EXPECT_LE(std::abs(panel(i, j)), most + 1e-6);
        }
    }
}

/// A block of zeros has no pivot to take.
TYPED_TEST(BlockKernels, ZeroBlockFails) {
    using T = TypeParam;
    using I = int64_t;
    const I n = 3, off = 0;
    const real_t<T> threshold = 0;
    std::vector<T> zeros(n * n, T(0));
    std::vector<I> rows(n), columns(n);
    I counter = 0, status = 0, perturbed = 0, positive = 0, negative = 0;
    ksv::getc2<T, I>(&n, zeros.data(), &n, rows.data(), columns.data(), &counter, &threshold,
                     zeros.data(), zeros.data(), &off, &status);
    EXPECT_EQ(status, -1);
    std::ranges::fill(zeros, T(0));
    ksv::getf2<T, I>(&n, &n, zeros.data(), &n, rows.data(), &perturbed, &positive, &negative,
                     &threshold, zeros.data(), &off, &status);
    EXPECT_EQ(status, -1);
    std::ranges::fill(zeros, T(0));
    status = 0;
    ksv::sytf2<T, I>("L", &n, zeros.data(), &n, rows.data(), &perturbed, &positive, &negative,
                     &threshold, &status, 1);
    EXPECT_EQ(status, -1);
}

/// The first w columns of a positive definite M, all of its rows: the panel's factor L gives
/// L L11^H = M on and below the diagonal, a pivot that is not positive is reported by its column,
/// and one that is not finite as a numerical failure. The upper triangle is neither read nor
/// written.
TYPED_TEST(BlockKernels, CholeskyPanelReproducesItsColumns) {
    using T = TypeParam;
    using I = int64_t;
    const int64_t w = 37, h = 90;
    Random random(5);
    const Matrix<T> g = Matrix<T>::random(random, h, h);
    Matrix<T> m = test::reference_gemm(Op::none, Op::conj_trans, 1, g, g, 0, Matrix<T>(h, h));
    for (int64_t i = 0; i < h; ++i) m(i, i) = std::real(m(i, i)) + real_t<T>(h);
    Matrix<T> panel(h, w), lower(h, w);  // the kernel takes the height as leading dimension
    panel.for_each([&](int64_t i, int64_t j, T& x) { x = i >= j ? m(i, j) : test::nan<T>; });
    lower.for_each([&](int64_t i, int64_t j, T& x) { x = i >= j ? m(i, j) : T(0); });
    const auto factor = [&](Matrix<T>& a) {
        I info = 99, perturbed = 0, positive = 0, negative = 0;
        std::vector<I> pivots(w), aux(w);
        std::vector<T> work(w * w + w);
        ksv::fct_block<T, I>(nullptr, 0, 1, 0, w, h, 0, a.data(), nullptr, work.data(), aux.data(),
                             pivots.data(), &perturbed, &positive, &negative, diagonal_pivots,
                             pivoting_none, 0, 1, &info, 0, nullptr, work.data() + w);
        EXPECT_EQ(perturbed, I(info > 0));
        return info;
    };

    Matrix<T> l = panel;
    ASSERT_EQ(factor(l), 0);
    Matrix<T> l11(w, w);
    l.for_each([&](int64_t i, int64_t j, T& x) {
        if (i < j) {
            EXPECT_TRUE(is_nan(x)) << i << ", " << j;
            x = 0;
        }
        if (i < w) l11(i, j) = x;
    });
    const Matrix<T> rebuilt =
        test::reference_gemm(Op::none, Op::conj_trans, 1, l, l11, 0, Matrix<T>(h, w));
    Matrix<T> rebuilt_lower = rebuilt;
    rebuilt_lower.for_each([&](int64_t i, int64_t j, T& x) { x = i >= j ? x : T(0); });
    EXPECT_TRUE(test::near(rebuilt_lower, lower, roundings<T>));

    for (const auto& [column, pivot, info] :
         {std::tuple<int64_t, real_t<T>, I>{17, -1, 18},
          {0, 0, 1},
          {9, std::numeric_limits<real_t<T>>::infinity(), ksv_numerical_failure},
          {30, test::nan<real_t<T>>, ksv_numerical_failure}}) {
        SCOPED_TRACE(column);
        Matrix<T> bad = panel;
        bad(column, column) = pivot;
        EXPECT_EQ(factor(bad), info);
    }
}

/// A tall Bunch-Kaufman panel with a small diagonal, whose largest entries lie below its block:
/// L D L11^H rebuilds the panel, with the block's interchanges applied to its rows.
TYPED_TEST(BlockKernels, SymmetricPanelPivotsByItsWholeColumns) {
    using T = TypeParam;
    using I = int32_t;
    const int64_t w = 24, h = 80;
    for (const bool hermitian : {false, true}) {
        if (Real<T> && hermitian) continue;
        {
            const I option = bunch_kaufman_pivots;
            SCOPED_TRACE(::testing::Message() << "hermitian " << hermitian);
            Random random(9);
            Matrix<T> m(h, w);
            m.for_each([&](int64_t i, int64_t j, T& x) {
                // Smaller inside the block than below it, and smallest on the diagonal.
                const real_t<T> size = i == j ? 0.1 : i < w ? 0.5 : 1;
                x = i < j ? test::nan<T> : random.value<T>() * size;
                if (i == j && hermitian) x = std::real(x);
            });
            Matrix<T> panel = m;
            std::vector<I> pivots(w), aux(w);
            std::vector<T> work(w * w + w);
            I info = 99, perturbed = 0, positive = 0, negative = 0;
            ksv::fct_block<T, I>(nullptr, 0, 1, 0, w, h, 0, panel.data(), nullptr, work.data(),
                                 aux.data(), pivots.data(), &perturbed, &positive, &negative,
                                 option, pivoting_in_block, 0, hermitian ? -1 : 1, &info, 0,
                                 nullptr, nullptr);
            ASSERT_EQ(info, 0);
            if (Real<T> || hermitian) {
                EXPECT_EQ(positive + negative, w);
            }

            // The full symmetric panel rows, interchanged as the pivots say.
            Matrix<T> full(h, h);
            for (int64_t j = 0; j < w; ++j) {
                for (int64_t i = j; i < h; ++i) {
                    full(i, j) = m(i, j);
                    if (i < w) full(j, i) = conjugate_if(hermitian, m(i, j));
                }
            }
            for (int64_t k = 0; k < w; ++k) {
                const int64_t p = (pivots[k] > 0 ? pivots[k] : -pivots[k]) - 1;
                const int64_t at = pivots[k] > 0 ? k : k + 1;
                if (pivots[k] < 0 && (k + 1 >= w || pivots[k + 1] != pivots[k])) FAIL() << k;
                for (int64_t j = 0; j < h; ++j) std::swap(full(at, j), full(p, j));
                for (int64_t i = 0; i < h; ++i) std::swap(full(i, at), full(i, p));
                if (pivots[k] < 0) ++k;
            }
            // L (h x w, unit) and D (w x w) from the panel.
            Matrix<T> l(h, w), d(w, w);
            for (int64_t j = 0; j < w; ++j) {
                for (int64_t i = j; i < h; ++i) l(i, j) = i == j ? T(1) : panel(i, j);
                d(j, j) = panel(j, j);
            }
            for (int64_t k = 0; k < w; ++k) {
                if (pivots[k] > 0) continue;
                d(k + 1, k) = panel(k + 1, k);
                d(k, k + 1) = conjugate_if(hermitian, panel(k + 1, k));
                l(k + 1, k) = 0;
                ++k;
            }
            const Matrix<T> ld = product(l, d);
            const Matrix<T> rebuilt = test::reference_gemm(
                Op::none, hermitian ? Op::conj_trans : Op::trans, 1, ld, l, 0, Matrix<T>(h, h));
            Matrix<T> expected(h, w), got(h, w);
            expected.for_each([&](int64_t i, int64_t j, T& x) { x = i >= j ? full(i, j) : T(0); });
            got.for_each([&](int64_t i, int64_t j, T& x) { x = i >= j ? rebuilt(i, j) : T(0); });
            EXPECT_TRUE(test::near(got, expected, roundings<T> * 10));
        }
    }
}

/// A well-scaled block but for one column, whose diagonal (10) is the block's largest entry and
/// whose one larger entry, `below`, lies in the first row below the block. Where that entry is far
/// larger, taking the column first would leave its large multiplier on the other columns' rows
/// below; judged by its whole column, it is taken last, and every earlier multiplier stays within
/// the growth bound. Where it is a modest factor larger, as a replaced pivot's update leaves it,
/// the column is taken first, as diagonal pivoting would.
template <Value T, Index I>
void check_rows_below_count(bool hermitian, double below) {
    SCOPED_TRACE(::testing::Message()
                 << "hermitian " << hermitian << ", " << sizeof(I) * 8 << "-bit, below " << below);
    const int64_t w = 5, h = 9, large = 1;
    Random random(4);
    Matrix<T> panel(h, w);
    panel.for_each([&](int64_t i, int64_t j, T& x) {
        if (i < j) {
            x = test::nan<T>;
        } else if (i == j) {
            // In [1, 2), so that the 0.1-sized entries beside it leave small multipliers.
            x = T(j == large ? 10 : 1.5 + 0.5 * random.value());
        } else if (i < w) {
            x = random.value<T>() * real_t<T>(0.1);
        } else {
            x = j == large && i == w ? T(below) : T(0);
        }
    });
    std::vector<I> pivots(w), aux(w);
    std::vector<T> work(w * w + w);
    I info = 99, perturbed = 0, positive = 0, negative = 0;
    ksv::fct_block<T, I>(nullptr, 0, 1, 0, w, h, 0, panel.data(), nullptr, work.data(), aux.data(),
                         pivots.data(), &perturbed, &positive, &negative, bunch_kaufman_pivots,
                         pivoting_in_block, 0, hermitian ? -1 : 1, &info, 0, nullptr, nullptr);
    ASSERT_EQ(info, 0);
    EXPECT_EQ(perturbed, 0);
    if (Real<T> || hermitian) {
        EXPECT_EQ(positive, w);
    }
    if (below < 1e3) {
        // Its multiplier below is the ratio of the two entries.
        EXPECT_EQ(pivots[0], large + 1);
        EXPECT_NEAR(abs1(panel(w, 0)), below / 10, below / 1e4);
        return;
    }
    // Bunch and Kaufman's bound on a 1 x 1 pivot's multipliers, (1 + sqrt(17)) / 8.
    const double bound = 8 / (1 + std::sqrt(17.0));
    for (int64_t j = 0; j + 1 < w; ++j) {
        for (int64_t i = j + 1; i < h; ++i) {
            EXPECT_LE(abs1(panel(i, j)), bound) << i << ", " << j;
        }
    }
    // The large column is eliminated last, where its multiplier cannot be avoided.
    EXPECT_NEAR(abs1(panel(w, w - 1)), below / 10, below / 1e3);
}

TYPED_TEST(BlockKernels, SymmetricPanelWeighsTheRowsBelowItsBlock) {
    using T = TypeParam;
    for (const bool hermitian : {false, true}) {
        if (Real<T> && hermitian) continue;
        for (const double below : {1e6, 1e2}) {
            check_rows_below_count<T, int32_t>(hermitian, below);
            check_rows_below_count<T, int64_t>(hermitian, below);
        }
    }
}

/// Exchanging columns of B is exchanging rows of B^T, as LAPACK's interchanges do.
TYPED_TEST(BlockKernels, ColumnInterchangesMatchLapackOnTheTranspose) {
    using T = TypeParam;
    const int m = 5, n = 7, one = 1;
    const std::vector<int> pivots{3, 7, 3, 5, 5, 7, 7};
    Random random(6);
    const Matrix<T> b = Matrix<T>::random(random, m, n, 3);
    std::vector<complex_double> transposed(n * m);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) transposed[j + i * n] = complex_double(b(i, j));
    }
    zlaswp_(&m, transposed.data(), &n, &one, &n, pivots.data(), &one);
    for (const bool u_panel : {false, true}) {
        Matrix<T> x = b;
        const std::vector<int32_t> narrow(pivots.begin(), pivots.end());
        const int32_t rows = m, columns = n, ld = int32_t(x.ld);
        (u_panel ? ksv::lusp<T, int32_t> : ksv::luspym<T, int32_t>)(&rows, &columns, x.data(), &ld,
                                                                    narrow.data());
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < n; ++j) EXPECT_EQ(complex_double(x(i, j)), transposed[j + i * n]);
        }
        EXPECT_TRUE(x.padding_intact());
    }
}

}  // namespace
}  // namespace zul::solver
