// The threaded symmetric and triangular products and the solve, against plain loops.
#include "tests/blas/fixtures.h"

namespace zul::test {
namespace {

// Runs the symmetric, Hermitian and triangular routines on several thread counts and compares them
// with plain loops. The operands hold NaN in the triangle a routine must not read, so a wrong
// access spoils the result. Triangular cases start from a known X: the product must give B, and
// the solve must lead from B back to X.
template <class T>
class Level3 : public ::testing::Test {
protected:
    Random random;
};
TYPED_TEST_SUITE(Level3, ValueTypes);

template <Value T>
void check_symmetric_product(auto entry, Op mirror, Side side, Uplo uplo, int64_t m, int64_t n) {
    Random random;
    const bool left = side == Side::left;
    auto full = Matrix<T>::random(random, left ? m : n, left ? m : n, 3);
    const auto mirrored = test::apply(mirror, full);
    // Adding the transpose makes the matrix symmetric; the conjugate transpose makes it Hermitian
    // with a real diagonal. The mirrored copy is taken first, since this loop changes full in
    // place.
    full.for_each([&](int64_t i, int64_t j, T& x) { x += mirrored(i, j); });
    const auto a = only_triangle(uplo, full);
    const auto b = Matrix<T>::random(random, m, n, 2);

    for (const T beta : {some_beta<T>, T(0)}) {
        auto c = Matrix<T>::random(random, m, n, 1);
        // A zero beta must overwrite C without reading it.
        if (beta == T(0)) c.fill(nan<T>);
        const auto expected = reference_gemm(Op::none, Op::none, some_alpha<T>, left ? full : b,
                                             left ? b : full, beta, c);
        on_many_threads([&](int) {
            // Strict mode comes first so that the loop ends with the global setting switched off
            // again.
            for (bool strict : {true, false}) {
                testing::set_strict_reproducibility(strict);
                auto result = c;
                entry(letter(side), letter(uplo), &m, &n, &some_alpha<T>, a.data(), &a.ld, b.data(),
                      &b.ld, &beta, result.data(), &result.ld);
                EXPECT_TRUE(near(result, expected, 30))
                    << letter(side) << letter(uplo) << m << strict;
            }
        });
    }
}

TYPED_TEST(Level3, SymmAndHemmOnBothSplits) {
    using T = TypeParam;
    for (Side side : {Side::left, Side::right}) {
        for (Uplo uplo : both_triangles) {
            // Each side meets both splits, and a free dimension shorter than the team.
            for (auto [m, n] : {std::pair{53, 5}, {5, 53}, {50, 50}}) {
                check_symmetric_product<T>(ZUL_ENTRY(T, zul_blas_, symm), Op::trans, side, uplo, m,
                                           n);
                if constexpr (Complex<T>) {
                    check_symmetric_product<T>(ZUL_COMPLEX_ENTRY(T, zul_blas_, hemm),
                                               Op::conj_trans, side, uplo, m, n);
                }
            }
        }
    }
}

TYPED_TEST(Level3, TrmmAndTrsmSplitTheVectors) {
    using T = TypeParam;
    for_each_triangular_form([&](Side side, Uplo uplo, Op op, Diag diag) {
        const TriangularCase<T> t(this->random, side, uplo, op, diag, 51, 58);
        on_many_threads([&](int) {
            EXPECT_TRUE(near(t.call(ZUL_ENTRY(T, zul_blas_, trmm), some_alpha<T>, t.x), t.b, 30));
            // b already contains the factor alpha, so solved_by passes 1 / alpha and the solution
            // is x itself.
            EXPECT_TRUE(near(t.solved_by(ZUL_ENTRY(T, zul_blas_, trsm)), t.x, 30));
        });
        EXPECT_TRUE(near(t.solved_by(ZUL_ENTRY(T, zul_blas_, trsm_direct)), t.x, 30));
    });
}

TYPED_TEST(Level3, TrsmHalvesALargeTriangle) {
    using T = TypeParam;
    for_each_triangular_form([&](Side side, Uplo uplo, Op op, Diag diag) {
        // 1030 is cut twice.
        const int64_t order = std::same_as<T, float> && !sanitized ? 1030 : 515;
        const bool left = side == Side::left;
        // Only the triangle is large: X is order x 9 on the left and 9 x order on the right.
        const TriangularCase<T> t(this->random, side, uplo, op, diag, left ? order : 9,
                                  left ? 9 : order);
        on_many_threads(
            [&](int) { EXPECT_TRUE(near(t.solved_by(ZUL_ENTRY(T, zul_blas_, trsm)), t.x, 60)); });
    });
}

TYPED_TEST(Level3, TrsmWithZeroAlphaDoesNotReadA) {
    using T = TypeParam;
    for (int64_t order : {30, 512}) {
        TriangularCase<T> t(this->random, Side::left, Uplo::lower, Op::none, Diag::non_unit, order,
                            2);
        t.a.fill(nan<T>);
        t.b.fill(nan<T>);
        // Goes through call because solved_by fixes alpha at 1 / some_alpha. With alpha 0 the
        // result must be exactly zero, although both A and B hold NaN.
        EXPECT_TRUE(near(t.call(ZUL_ENTRY(T, zul_blas_, trsm), 0, t.b), Matrix<T>(order, 2), 0));
    }
}

}  // namespace
}  // namespace zul::test
