// The threaded matrix-vector product against plain loops.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "tests/support/checks.h"
#include "tests/support/machine.h"
#include "zul/blas.h"
#include "zul/service.h"

namespace zul::test {
namespace {

/// A column stored with an increment: a matrix with one row, reversed when inc is negative.
template <Value T>
Matrix<T> strided(const Matrix<T>& column, int64_t inc) {
    Matrix<T> stored(1, column.rows, std::abs(inc) - 1);
    stored.for_each(
        [&](int64_t, int64_t j, T& x) { x = column(inc > 0 ? j : column.rows - 1 - j, 0); });
    return stored;
}

template <class T>
class Gemv : public ::testing::Test {};
TYPED_TEST_SUITE(Gemv, ValueTypes);

TYPED_TEST(Gemv, MatchesPlainLoops) {
    using T = TypeParam;
    const struct {
        int64_t outputs, inputs, incx, incy;
        T beta;
        T alpha = scalar<T>(-1.5, 0.5);
    } cases[] = {{37, 50, 1, 1, 0},
                 {301, 110, 1, 1, 0},
                 {301, 110, 2, -3, scalar<T>(0.5, 2)},
                 {200, 1, -1, 2, 1},
                 // A short output of a long product, which is shared along the long side; with
                 // alpha 0 the partial outputs must still come out zero.
                 {37, 40000, 1, 1, 0},
                 {5, 30000, -2, 3, scalar<T>(0.5, 2)},
                 {5, 30000, 1, 1, 1, T(0)}};
    Random random;
    for (const auto& c : cases) {
        for (Op op : {Op::none, Op::trans, Op::conj_trans}) {
            SCOPED_TRACE(::testing::Message() << c.outputs << letter(op) << c.incy);
            const auto a = Matrix<T>::operand(random, op, c.outputs, c.inputs, 2);
            const auto x = Matrix<T>::random(random, c.inputs, 1);
            auto y = Matrix<T>::random(random, c.outputs, 1);
            if (c.beta == T(0)) y.fill(nan<T>);
            const auto expected =
                strided(reference_gemm(op, Op::none, c.alpha, a, x, c.beta, y), c.incy);
            for_each_thread_count([&](int) {
                auto result = strided(y, c.incy);
                ZUL_ENTRY(T, zul_blas_, gemv)
                (letter(op), &a.rows, &a.cols, &c.alpha, a.data(), &a.ld, strided(x, c.incx).data(),
                 &c.incx, &c.beta, result.data(), &c.incy);
                // Rounding in a sum grows with the root of its length.
                EXPECT_TRUE(near(result, expected, std::max(16.0, std::sqrt(double(c.inputs)))));
            });
        }
    }
}

/// A caller that allows the library one thread gets a long output on that thread alone, as a
/// call from inside parallel work must.
TEST(GemvThreads, KeepToTheCallersThreadLimit) {
    const Cores cores(8);
    const int64_t m = 2000, n = 400;
    Random random;
    const auto a = Matrix<double>::random(random, m, n);
    const auto x = Matrix<double>::random(random, n, 1);
    auto y = Matrix<double>::random(random, m, 1);
    const double alpha = 1, beta = 0.5;
    const int64_t one = 1;
    const auto product = [&] {
        zul_blas_dgemv("N", &a.rows, &a.cols, &alpha, a.data(), &a.ld, x.data(), &one, &beta,
                       y.data(), &one);
    };
    product();  // The pool exists, and then sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int previous = zul_serv_set_num_threads_local(1);
    const int64_t before = other_threads_run_time();
    for (int r = 0; r < 40; ++r) product();
    const int64_t others = other_threads_run_time() - before;
    zul_serv_set_num_threads_local(previous);
    EXPECT_LT(others, 2'000'000);
}

}  // namespace
}  // namespace zul::test
