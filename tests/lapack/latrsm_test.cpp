// The scaled solve of shifted triangular systems.
#include "tests/lapack/support.h"

namespace zul::test {
namespace {

template <Complex T>
struct Systems {
    using R = real_t<T>;
    static constexpr int64_t n = 30;

    Random random{};
    Matrix<T> a = Matrix<T>::random(random, n, n, 1);
    Matrix<T> b = Matrix<T>::random(random, n, n + 2, 1);
    std::vector<T> w = random.vector<T>(n + 2);
    R least_pivot = 0, tscal = 1;

    /// Checks op(A - w I) x = scale b for each column, and returns the scale factors.
    std::vector<R> solve(bool transposed) {
        // One array bounds the columns of every trailing block.
        const std::vector<R> cnorm(n, 2 * n * tscal);
        std::vector<R> scale(b.cols);
        Matrix<T> x = b;
        run(LAPACK_COMPLEX(latrsm_uxny), transposed ? "T" : "n", n, b.cols, a.data(), a.ld,
            x.data(), x.ld, scale.data(), cnorm.data(), w.data(), least_pivot, tscal);
        for (int64_t c = 0; c < b.cols; ++c) {
            const Slice rows = transposed ? Slice{c, n} : Slice{0, c - 1};
            for (int64_t i = 0; i < n; ++i) {
                if (i >= rows.begin && i < rows.end) {
                    check_row(transposed,
                              transposed ? Slice{rows.begin, i + 1} : Slice{i, rows.end}, i, c, x,
                              scale[c]);
                } else {
                    EXPECT_EQ(x(i, c), b(i, c));
                }
            }
        }
        return scale;
    }

    void check_row(bool transposed, Slice terms, int64_t i, int64_t c, const Matrix<T>& x,
                   R scale) const {
        using Wide = std::complex<long double>;
        Wide residual = Wide(b(i, c)) * Wide(scale);
        long double size = std::abs(residual);
        for (int64_t j = terms.begin; j < terms.end; ++j) {
            T entry = transposed ? a(j, i) : a(i, j);
            if (i == j) entry = abs1(entry - w[c]) < least_pivot ? least_pivot : entry - w[c];
            const Wide term = Wide(conjugate_if(transposed, entry)) * Wide(x(j, c));
            residual -= term;
            size += std::abs(term);
        }
        ASSERT_TRUE(std::isfinite(size));
        const long double underflow = n * std::numeric_limits<R>::min();
        ASSERT_LE(std::abs(residual), n * epsilon<T> * size + underflow) << i << ", " << c;
    }
};

template <class T>
class ScaledSolve : public ::testing::Test {};
TYPED_TEST_SUITE(ScaledSolve, ComplexTypes);

TYPED_TEST(ScaledSolve, SolvesBothFormsWithAnyTscal) {
    for (bool transposed : {false, true}) {
        for (double tscal : {1.0, 0.25}) {
            Systems<TypeParam> systems;
            systems.tscal = tscal;
            for (double scale : systems.solve(transposed)) EXPECT_EQ(scale, 1 / tscal);
        }
    }
}

TYPED_TEST(ScaledSolve, ScalesWhereTheSolutionWouldOverflow) {
    using T = TypeParam;
    using Limits = std::numeric_limits<real_t<T>>;
    for (bool transposed : {false, true}) {
        const int64_t whole = transposed ? 0 : 31;  // The column whose system has full order.
        Systems<T> small_pivots, large_sides, singular;
        small_pivots.least_pivot = std::sqrt(Limits::min());
        small_pivots.w[whole] = small_pivots.a(5, 5) = small_pivots.a(9, 9) =
            small_pivots.a(20, 20) = 0;
        large_sides.b.for_each([](int64_t, int64_t, T& x) { x *= Limits::max(); });
        for (Systems<T>* systems : {&small_pivots, &large_sides}) {
            const auto scale = systems->solve(transposed)[whole];
            EXPECT_GT(scale, 0);
            EXPECT_LT(scale, 1e-6);
        }
        singular.w[whole] = singular.a(9, 9) = 0;
        EXPECT_EQ(singular.solve(transposed)[whole], 0);
    }
}

}  // namespace
}  // namespace zul::test
