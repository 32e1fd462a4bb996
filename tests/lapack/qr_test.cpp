// QR on each of its paths, and the Householder panels.
#include <thread>

#include "tests/lapack/support.h"

namespace zul::test {
namespace {

// Checks the QR factorization over shapes, thread counts and workspace sizes, and then the panel
// routines by themselves. best_work_size asks geqrf for its preferred lwork with null arrays,
// which a query must not touch; expect_factored factors a random matrix and verifies it through
// products with a few random columns. Tests steer the library with guards such as Cores and
// BlockSize, which have to be alive before the call. The panel tests instead rebuild the matrix,
// or its triangular factor, from what one panel leaves.
template <Value T>
int64_t best_work_size(int64_t m, int64_t n) {
    T answer = 0;
    EXPECT_EQ(info_of(LAPACK(geqrf), m, n, nullptr, m, nullptr, &answer, -1), 0);
    return static_cast<int64_t>(std::real(answer));
}

// least_work offers n elements instead of the queried size. The seed lets two simultaneous callers
// work on different matrices.
template <Value T>
void expect_factored(Shape shape, bool least_work, int seed = 1) {
    Random random(seed);
    const auto [m, n] = shape;
    const auto a = Matrix<T>::random(random, m, n, 3);
    Matrix<T> factors = a;
    std::vector<T> tau(std::min(m, n)), work(least_work ? n : best_work_size<T>(m, n));
    ASSERT_EQ(
        info_of(LAPACK(geqrf), m, n, factors.data(), a.ld, tau.data(), work.data(), work.size()),
        0);
    EXPECT_TRUE(factors.padding_intact());
    // Q (R X) = A X for a few random columns, which costs much less than the factorization.
    const auto x = Matrix<T>::random(random, n, 3);
    const Matrix<T> rx = product(masked(factors, m, n, std::less_equal<>()), x);
    EXPECT_TRUE(near(times_q(factors, tau, rx), product(a, x), std::max(m, n) + 10))
        << m << " by " << n;
}

template <class T>
class Qr : public ::testing::Test {};
TYPED_TEST_SUITE(Qr, ValueTypes);

TYPED_TEST(Qr, GivesTheSameBitsOnEveryRun) {
    using T = TypeParam;
    Random random;
    const BlockSize nb(32);
    const auto a = Matrix<T>::random(random, 420, 400);
    const auto factor = [&](Matrix<T>& f, std::vector<T>& tau) {
        std::vector<T> work(best_work_size<T>(a.rows, a.cols));
        tau.assign(a.cols, 0);
        return info_of(LAPACK(geqrf), a.rows, a.cols, f.data(), f.ld, tau.data(), work.data(),
                       work.size());
    };
    // Runs are compared with the first one on the same thread count, so the bits may differ
    // between three and eight threads.
    for (int threads : {3, 8}) {
        const Cores cores(threads);
        Matrix<T> first = a;
        std::vector<T> first_tau;
        ASSERT_EQ(factor(first, first_tau), 0);
        for (int run = 1; run < 10; ++run) {
            Matrix<T> again = a;
            std::vector<T> tau;
            ASSERT_EQ(factor(again, tau), 0);
            ASSERT_EQ(tau, first_tau);
            ASSERT_TRUE(same_bits(again, first)) << threads << " threads, run " << run;
        }
    }
}

TYPED_TEST(Qr, FactorsEveryShape) {
    for_each_thread_count({1, 2, 3, 8}, [&](int threads) {
        // The graph: square, tall, wide and very wide; then the crossover, unblocked and tiny
        // paths.
        for (Shape shape : {Shape{121, 121},
                            {400, 50},
                            {70, 190},
                            {50, 500},
                            {70, 50},
                            {50, 70},
                            {150, 30},
                            {3, 2}}) {
            // One and three threads get n elements of workspace, two and eight the queried size.
            expect_factored<TypeParam>(shape, threads % 2);
        }
    });
}

TYPED_TEST(Qr, PanelsOfALargeMatrixHaveGraphsOfTheirOwn) {
    const Cores cores(4);
    expect_factored<TypeParam>({1000, 170}, true);
    // Here the later panels are no longer skinny, and take the table's nested width.
    if (std::same_as<TypeParam, double>) expect_factored<TypeParam>({170, 1000}, false);
}

TEST(QrPaths, WorkSizesFollowTheWidthTables) {
    const Cores cores(4);
    // The answer is a block width times the smaller dimension. The width depends on the shape and
    // the type: 400 x 3000 takes 36 in double and 40 in float.
    EXPECT_EQ(best_work_size<double>(3000, 3000), 32 * 3000);
    EXPECT_EQ(best_work_size<double>(4000, 4000), 48 * 4000);
    EXPECT_EQ(best_work_size<double>(1000, 8000), 48 * 1000);
    EXPECT_EQ(best_work_size<double>(100, 1000), 56 * 100);
    EXPECT_EQ(best_work_size<double>(200, 1000), 24 * 200);
    EXPECT_EQ(best_work_size<double>(400, 3000), 36 * 400);
    EXPECT_EQ(best_work_size<float>(400, 3000), 40 * 400);
    EXPECT_EQ(best_work_size<double>(150, 30), 4 * 30);
    EXPECT_EQ(best_work_size<double>(70, 50), 4 * 50);
    EXPECT_EQ(best_work_size<double>(0, 50), 1);
    // The product is 152000456, halfway between two floats that are 16 apart. Plain conversion
    // would give 152000448, eight elements short, so the answer has to be rounded up.
    EXPECT_GE(best_work_size<float>(1'000'003, 1'000'003), 152 * 1'000'003);
}

TEST(QrPaths, RefusedMemoryStillGivesTheFactors) {
    const Cores cores(2);
    EXPECT_GE(sweep_allocations([] { expect_factored<float>({1000, 166}, true); }), 20);
    // An exact count ties the test to the allocations of this path, so adding or removing one in
    // the library means changing the number here.
    EXPECT_EQ(sweep_allocations([] { expect_factored<double>({70, 50}, true); }), 1);
    // The last panel is wider than the scratch of the updates.
    const BlockSize nb(4);
    EXPECT_EQ(sweep_allocations([] { expect_factored<complex_double>({40, 300}, true); }), 5);
}

TEST(QrPaths, TwoCallersAtOnceWithFewerSlotsThanWorkers) {
    const Cores cores(2);
    // Declared after cores, the thread is joined before cores is destroyed, so both factorizations
    // finish under the same setting.
    const std::jthread other([] { expect_factored<double>({260, 250}, true, 2); });
    expect_factored<double>({250, 260}, false, 3);
}

/// Columns are scaled so that their products underflow or overflow; R then scales with them.
TYPED_TEST(Qr, PanelsSurviveExtremeColumns) {
    using T = TypeParam;
    using R = real_t<T>;
    const R tiny = std::numeric_limits<R>::min() / epsilon<T>,
            huge = std::numeric_limits<R>::max() / 64;
    // Column j takes entry j modulo 7, so the 1 x 4 matrix reaches 1, cbrt(tiny), tiny and huge,
    // while 21 columns go round three times.
    const std::vector<R> plain{1}, extreme{1, std::cbrt(tiny), tiny, huge, 1, 0, std::sqrt(huge)};
    Random random;
    for (const auto [m, n] : {Shape{40, 21}, {19, 19}, {35, 75}, {1, 4}, {5, 1}}) {
        for (const std::vector<R>& scales : {plain, extreme}) {
            const auto scale = [&](int64_t j) { return scales[j % scales.size()]; };
            auto a = Matrix<T>::random(random, m, n, 1);
            // A column that is to be scaled by zero is cleared in the reference as well, because
            // no division can bring it back later.
            a.for_each([&](int64_t, int64_t j, T& x) { x = scale(j) ? x : 0; });
            const int64_t k = std::min(m, n);
            for (bool recursive : {false, true}) {
                Matrix<T> factors = a, t(k, k);
                factors.for_each([&](int64_t, int64_t j, T& x) { x *= scale(j); });
                std::vector<T> tau(k), work(n);
                if (recursive) {
                    call<core::laqrf<T>>(m, n, factors.data(), a.ld, tau.data(), t.data(), k,
                                         nullptr, 0);
                } else {
                    run(LAPACK(geqrf_pfnr), m, n, factors.data(), a.ld, tau.data(), work.data());
                }
                // Scaling column j of A scales column j of R but not the reflector below the
                // diagonal, so the division stops at the diagonal. Column 3, scaled by huge, has
                // rows 0 to 3 divided by huge; a zero scale divides by 1.
                factors.for_each(
                    [&](int64_t i, int64_t j, T& x) { x /= i <= j && scale(j) ? scale(j) : 1; });
                EXPECT_TRUE(near(qr_product(factors, tau), a, 50)) << m << " by " << n << recursive;
            }
        }
    }
}

/// A (I - V^H T V) = L for LQ, and (I - V T V^H) L = A for QL.
TYPED_TEST(Qr, ThinPanelsGiveTheirTriangularFactor) {
    using T = TypeParam;
    const Cores cores(3);
    Random random;
    const int64_t k = 5, length = 12, extra = length - k;
    const auto reflection = [&](const Matrix<T>& v, const Matrix<T>& t) {
        return reference_gemm(Op::none, Op::conj_trans, -1, product(v, t), v, 1,
                              Matrix<T>::identity(length));
    };
    std::vector<T> tau(k), work(k);
    Matrix<T> t(k, k);

    const auto wide = Matrix<T>::random(random, k, length, 1);
    Matrix<T> f = wide;
    const auto lq = [&](int64_t lwork) {
        return info_of(LAPACK(gelqf_pf), k, length, f.data(), f.ld, tau.data(), t.data(), k,
                       work.data(), lwork);
    };
    EXPECT_EQ(lq(-1), 0);
    // The query names 15 elements for real types and 27 for complex ones, but the next call passes
    // k = 5, so the panel must also manage in the smaller space.
    EXPECT_EQ(work[0], T(3 * k + (Complex<T> ? length : 0)));
    EXPECT_EQ(lq(k), 0);
    // LQ keeps v^H in the rows of f, right of the diagonal; the conjugate transpose turns them
    // into the columns that reflection expects.
    Matrix<T> v = test::apply(Op::conj_trans, triangle(Uplo::upper, f, Diag::unit));
    EXPECT_TRUE(near(product(wide, reflection(v, triangle(Uplo::upper, t))),
                     masked(f, k, length, std::greater_equal<>()), 20));

    const auto tall = Matrix<T>::random(random, length, k, 1);
    f = tall;
    const auto ql = [&](int64_t lwork) {
        return info_of(LAPACK(geqlf_pf), length, k, f.data(), f.ld, tau.data(), t.data(), k,
                       work.data(), lwork);
    };
    EXPECT_EQ(ql(-1), 0);
    EXPECT_EQ(work[0], T(3 * k));
    EXPECT_EQ(ql(k), 0);
    // The unit entry of column j belongs on row j + 7, from row 7 for column 0 to row 11 for
    // column 4. In f that place and those below it hold L, so V takes the entries above and gets
    // its ones by hand.
    v = masked(f, length, k, [&](int64_t i, int64_t j) { return i < j + extra; });
    for (int64_t j = 0; j < k; ++j) v(j + extra, j) = 1;
    const Matrix<T> l = masked(f, length, k, [&](int64_t i, int64_t j) { return i >= j + extra; });
    EXPECT_TRUE(near(product(reflection(v, triangle(Uplo::lower, t)), l), tall, 20));
}

}  // namespace
}  // namespace zul::test
