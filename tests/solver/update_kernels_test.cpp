// The update kernels of the out-of-core factorizations, called by name: panel j loses the
// product of the taken rows of panel k, for Cholesky, LDL and LU, at sizes on both sides of the
// kernels' thresholds (plain loops, one-thread product, threaded product, threaded scatter).
#include <chrono>
#include <thread>

#include "platform/solver/codes.h"
#include "platform/solver/out_of_core.h"
#include "tests/solver/solver.h"
#include "tests/support/checks.h"
#include "tests/support/machine.h"

namespace zul::solver {
namespace {

template <class T>
class UpdateKernels : public ::testing::Test {};
using Types = ::testing::Types<float, double, complex_float, complex_double>;
TYPED_TEST_SUITE(UpdateKernels, Types);

template <Value T>
constexpr double roundings = sizeof(real_t<T>) == 4 ? 2000 : 200;

/// m taken rows of k, of which the first q are columns of j, and k's width.
struct Sizes {
    int64_t m, q, width;
};

/// From none of k's rows in j's columns, through the plain loops (up to 4096 multiplications),
/// the product on one thread (to 2^21) and on all, and the scatter on one thread (below 2^16
/// values) and on all.
constexpr Sizes sizes[] = {{3, 0, 2},     {16, 8, 16},   {24, 12, 16},  {257, 255, 8},
                           {256, 256, 8}, {512, 64, 64}, {512, 65, 64}, {600, 200, 40}};

/// Panel j (first column `first`, rows first .. first + height - 1 in order) and, after it in the
/// same window, the taken rows of panel k with a leading dimension longer than them. The first q
/// taken rows are columns of j, the rest every other row below j's block. For LU, the U windows
/// likewise.
template <Value T, Index I>
struct Windows {
    Sizes s;
    I first = 5, width, height, last;
    int64_t k_position, k_ld, k_u_position, k_u_ld;
    std::vector<T> values, u_values;
    std::vector<I> rows;
    std::vector<int64_t> map, places;
    std::vector<T> work;
    I work_length, error = 0;

    explicit Windows(Sizes sizes, int64_t length = 0)
        : s(sizes),
          width(I(sizes.q + 3)),
          height(I(width + 2 * (sizes.m - sizes.q) + 1)),
          last(first + width - 1) {
        Random random(uint64_t(s.m * 7 + s.q));
        const int64_t j_values = int64_t{height} * width,
                      j_u_values = int64_t{height - width} * width;
        k_ld = s.m + 2;
        k_position = j_values + 1;
        values = random.vector<T>(j_values + k_ld * s.width);
        k_u_ld = s.m + 1;
        k_u_position = j_u_values + 1;
        u_values = random.vector<T>(j_u_values + k_u_ld * s.width);
        for (int64_t i = 0; i < s.m; ++i) {
            rows.push_back(i < s.q ? I(first + 1 + i) : I(first + width + 2 * (i - s.q) + 1));
        }
        map.assign(first + height, 0);
        for (I r = 0; r < height; ++r) map[first + r - 1] = r + 1;
        places.assign(map.size(), -7);
        work_length = I(length ? length : std::max<int64_t>(2 * s.m * std::max(s.q, s.width), 1));
        // Beyond its length the work is not the kernel's.
        work.assign(work_length + 16, T(0));
        std::fill(work.begin() + work_length, work.end(), test::nan<T>);
    }

    T l(int64_t i, int64_t t) const { return values[k_position - 1 + i + t * k_ld]; }
    T u(int64_t i, int64_t t) const { return u_values[k_u_position - 1 + i + t * k_u_ld]; }
    /// Where taken row i lies in j's L panel, and in its U panel.
    T& j_l(int64_t i, int64_t c) {
        return values[map[rows[i] - 1] - 1 + (rows[c] - first) * int64_t{height}];
    }
    T& j_u(int64_t i, int64_t c) {
        return u_values[map[rows[i] - 1] - 1 - width + (rows[c] - first) * int64_t{height - width}];
    }

    bool tail_kept() const {
        return std::all_of(work.begin() + work_length, work.end(), [](T x) { return is_nan(x); });
    }
    bool work_zero() const {
        return std::all_of(work.begin(), work.begin() + work_length, [](T x) { return x == T(0); });
    }
};

// The kernel of each family for T: for complex values, Hermitian Cholesky, complex symmetric or
// Hermitian LDL, and LU.
template <Value T, Index I>
constexpr auto cholesky_kernel() {
    if constexpr (Complex<T>)
        return ksv::ch_kmodj<T, I>;
    else
        return ksv::kmodj<T, I>;
}

template <Value T, Index I, bool Hermitian>
constexpr auto ldl_kernel() {
    if constexpr (Real<T>)
        return ksv::kmodjdl<T, I>;
    else if constexpr (Hermitian)
        return ksv::ch_kmodjdl<T, I>;
    else
        return ksv::c_kmodj<T, I>;
}

template <Value T, Index I>
constexpr auto lu_kernel() {
    if constexpr (Complex<T>)
        return ksv::c_kmodju<T, I>;
    else
        return ksv::kmodju<T, I>;
}

/// j less the Cholesky update by k's taken rows.
template <Value T, Index I>
void cholesky_update(Windows<T, I>& w) {
    const int64_t one = 1, k_index = 1;
    const I thread = 1, k_rows = I(w.s.m), k_columns = I(w.s.width), n = I(w.map.size());
    I scratch = 0, scratch_2 = 0;
    constexpr auto kernel = cholesky_kernel<T, I>();
    kernel(&w.height, &w.width, &w.first, &w.last, &one, &one, &one, &k_rows, &k_columns,
           &w.k_position, &k_index, &w.k_ld, &scratch, &thread, &w.first, &thread, &thread, &n,
           w.values.data(), w.rows.data(), nullptr, w.map.data(), w.places.data(), &w.work_length,
           w.work.data(), &scratch_2, &w.error);
}

/// The rows i >= c of columns c < q of j, less sum_t K(i, t) X(c, t), X(c, t) given.
template <Value T, Index I>
std::vector<T> lower_update(Windows<T, I> w, auto&& x) {
    for (int64_t c = 0; c < w.s.q; ++c) {
        for (int64_t i = c; i < w.s.m; ++i) {
            T sum = 0;
            for (int64_t t = 0; t < w.s.width; ++t) sum += w.l(i, t) * x(c, t);
            w.j_l(i, c) -= sum;
        }
    }
    return w.values;
}

template <Value T, Index I>
void expect_cholesky_update(Sizes s) {
    Windows<T, I> w(s);
    const std::vector<T> expected =
        lower_update(w, [&](int64_t c, int64_t t) { return conjugate(w.l(c, t)); });
    cholesky_update(w);
    EXPECT_EQ(w.error, 0);
    EXPECT_TRUE(test::near(w.values, expected, roundings<T>));
    // The next update adds its product into the work.
    EXPECT_TRUE(w.work_zero());
    EXPECT_TRUE(w.tail_kept());
}

/// D of k: one value a column for diagonal pivots; for Bunch-Kaufman two, with a 2 x 2 block on
/// columns 1 and 2.
template <Value T, Index I, bool Hermitian>
void expect_ldl_update(Sizes s, bool bunch_kaufman) {
    Windows<T, I> w(s);
    const int64_t width = s.width;
    Random random(3);
    std::vector<T> d = random.vector<T>(2 * width);
    std::vector<I> pivots(width);
    for (int64_t t = 0; t < width; ++t) pivots[t] = I(t + 1);
    Matrix<T> block(width, width);
    for (int64_t t = 0; t < width; ++t) {
        if (Hermitian) d[bunch_kaufman ? 2 * t : t] = std::real(d[bunch_kaufman ? 2 * t : t]);
        block(t, t) = d[bunch_kaufman ? 2 * t : t];
    }
    if (bunch_kaufman && width >= 3) {
        pivots[1] = pivots[2] = -3;
        block(2, 1) = d[3];
        block(1, 2) = conjugate_if(Hermitian, d[3]);
    }
    const auto cj = [](T x) { return conjugate_if(Hermitian, x); };
    const std::vector<T> expected = lower_update(w, [&](int64_t c, int64_t t) {
        T sum = 0;
        for (int64_t v = 0; v < width; ++v) sum += block(t, v) * cj(w.l(c, v));
        return sum;
    });
    const int64_t one = 1, k_index = 1;
    const I thread = 1, two = 2, k_rows = I(s.m), k_columns = I(width), n = I(w.map.size());
    const I pivoting = bunch_kaufman ? 0 : 1, k_first = 1;
    I scratch = 0;
    constexpr auto kernel = ldl_kernel<T, I, Hermitian>();
    kernel(&w.height, &w.width, &w.first, &w.last, &one, &one, &one, &k_rows, &k_columns,
           &w.k_position, &k_index, &w.k_ld, &pivoting, pivots.data(), &k_first, d.data(), &two,
           &thread, &thread, &n, w.values.data(), w.rows.data(), nullptr, w.map.data(),
           w.places.data(), &w.work_length, w.work.data(), &scratch, &w.error);
    EXPECT_EQ(w.error, 0);
    EXPECT_TRUE(test::near(w.values, expected, roundings<T>)) << bunch_kaufman;
    EXPECT_TRUE(w.tail_kept());
}

/// L(j)(a, b) -= sum_t L(k)(a, t) U(k)(b, t) where b is a column of j; else U(j)(b, a) does.
template <Value T, Index I>
void expect_lu_update(Sizes s) {
    Windows<T, I> w(s);
    Windows<T, I> expected = w;
    for (int64_t c = 0; c < s.q; ++c) {
        for (int64_t i = 0; i < s.m; ++i) {
            T lower = 0, upper = 0;
            for (int64_t t = 0; t < s.width; ++t) {
                lower += w.l(i, t) * w.u(c, t);
                upper += w.u(i, t) * w.l(c, t);
            }
            expected.j_l(i, c) -= lower;
            if (i >= s.q) expected.j_u(i, c) -= upper;
        }
    }
    const int64_t one = 1, k_index = 1, j_u_position = 1;
    const I thread = 1, k_rows = I(s.m), k_columns = I(s.width), n = I(w.map.size());
    I scratch = 0, scratch_2 = 0;
    constexpr auto kernel = lu_kernel<T, I>();
    kernel(&w.height, &w.width, &w.first, &w.last, &one, &one, &one, &k_rows, &k_columns,
           &w.k_position, &k_index, &w.k_ld, &scratch, nullptr, &w.first, &one, &j_u_position,
           &w.k_u_position, nullptr, w.u_values.data(), &w.k_u_ld, &thread, &thread, &n,
           w.values.data(), w.rows.data(), nullptr, w.map.data(), w.places.data(), &w.work_length,
           w.work.data(), &scratch_2, &w.error);
    EXPECT_EQ(w.error, 0);
    EXPECT_TRUE(test::near(w.values, expected.values, roundings<T>));
    EXPECT_TRUE(test::near(w.u_values, expected.u_values, roundings<T>));
    EXPECT_TRUE(w.tail_kept());
}

TYPED_TEST(UpdateKernels, MatchPlainLoops) {
    using T = TypeParam;
    const test::Cores cores(4);
    for (const Sizes& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s.m << " x " << s.q << " x " << s.width);
        expect_cholesky_update<T, int64_t>(s);
        expect_cholesky_update<T, int32_t>(s);
        for (bool bunch_kaufman : {false, true}) {
            expect_ldl_update<T, int64_t, false>(s, bunch_kaufman);
            if constexpr (Complex<T>) expect_ldl_update<T, int32_t, true>(s, bunch_kaufman);
        }
        expect_lu_update<T, int64_t>(s);
        expect_lu_update<T, int32_t>(s);
    }
}

/// Work too short for the product: -2, and neither j nor the work is touched.
TYPED_TEST(UpdateKernels, ShortWorkChangesNothing) {
    using T = TypeParam;
    using I = int64_t;
    const Sizes s{24, 12, 16};
    Windows<T, I> w(s, s.m * s.q - 1);
    const std::vector<T> values = w.values;
    cholesky_update(w);
    EXPECT_EQ(w.error, ksv_no_memory);
    EXPECT_EQ(w.values, values);
    EXPECT_TRUE(w.work_zero());
}

/// A caller that allows the library one thread gets its large scatters on that thread alone.
TEST(UpdateKernelsThreads, KeepToTheCallersThreadCount) {
    using T = double;
    using I = int64_t;
    const Sizes s{256, 256, 8};
    Windows<T, I> w(s);
    const auto update = [&] { cholesky_update(w); };
    update();  // The pool exists, and then sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const test::Cores cores(1);
    const int64_t before = test::other_threads_run_time();
    for (int r = 0; r < 100; ++r) update();
    EXPECT_LT(test::other_threads_run_time() - before, 2'000'000);
    EXPECT_EQ(w.error, 0);
}

}  // namespace
}  // namespace zul::solver
