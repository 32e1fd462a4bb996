// The factorizations in compact storage.
#include "support/compact.h"

#include "tests/lapack/support.h"

namespace zul::test {
namespace {

// 19 is 3 more than a multiple of 4, 8 and 16, and odd, so packs of 2 are covered too.
constexpr int64_t count = 19;  // Leaves a partly filled pack in every format.

/// `count` matrices in packs. Unused lanes are zero, and must not show in info.
template <Value T>
struct Batch {
    // The order of the members matters: ld, width, where and values are each computed from members
    // declared before them. Callers give the first four and may set the padding.
    int layout, format;
    int64_t rows, cols, padding = 1;
    int64_t ld = (layout == compact::col_major ? rows : cols) + padding;
    int64_t width = compact::pack_width<T>(format);
    compact::Layout where{layout, rows, cols, ld};
    // count + width is at least the number of lanes in whole packs: with 16 lanes, 19 matrices
    // take 32, and 35 are allowed for. The factor 2 is kept for real values because get() reads
    // the place of the imaginary part for them too.
    std::vector<real_t<T>> values = std::vector<real_t<T>>(2 * where.pack_step * (count + width));

    // Matrices are interleaved: lane `matrix % width` of pack `matrix / width`. With width 4,
    // matrix 6 is lane 2 of pack 1. A complex element takes two vectors, real parts first, so its
    // imaginary part lies `width` values further on.
    real_t<T>* real_part(int64_t matrix, int64_t i, int64_t j) {
        return &values[where.element(matrix / width, i, j) * (Complex<T> ? 2 : 1) * width +
                       matrix % width];
    }
    void set(int64_t matrix, Matrix<T> a) {
        a.for_each([&](int64_t i, int64_t j, T x) {
            *real_part(matrix, i, j) = std::real(x);
            if (Complex<T>) real_part(matrix, i, j)[width] = std::imag(x);
        });
    }
    Matrix<T> get(int64_t matrix) {
        Matrix<T> a(rows, cols);
        a.for_each([&](int64_t i, int64_t j, T& x) {
            x = scalar<T>(*real_part(matrix, i, j), real_part(matrix, i, j)[width]);
        });
        return a;
    }
    // Calls make in the order of the matrices, and the Cholesky test relies on that when it
    // indexes what it has just appended. The originals are returned for comparison.
    std::vector<Matrix<T>> fill(auto make) {
        std::vector<Matrix<T>> matrices;
        for (int64_t p = 0; p < count; ++p) set(p, matrices.emplace_back(make(p)));
        return matrices;
    }
};

void for_each_storage(const std::function<void(int layout, int format)>& body) {
    for_each_level([&](int) {
        for (int layout : {compact::row_major, compact::col_major}) {
            // Needs the constants of the formats to be consecutive.
            for (int format = compact::format_16_bytes; format <= compact::format_64_bytes;
                 ++format)
                body(layout, format);
        }
    });
}

template <class T>
class Compact : public ::testing::Test {};
TYPED_TEST_SUITE(Compact, ValueTypes);

TYPED_TEST(Compact, LuAndItsInverse) {
    using T = TypeParam;
    Random random;
    for_each_storage([&](int layout, int format) {
        for (const auto [m, n] : {Shape{5, 5}, {6, 3}, {3, 6}}) {
            Batch<T> batch{layout, format, m, n};
            const auto a = batch.fill([&](int64_t) {
                auto matrix = Matrix<T>::random(random, m, n);
                // These routines do not pivot, so the diagonal is made large enough to divide by.
                for (int64_t i = 0; i < std::min(m, n); ++i) matrix(i, i) += 8;
                return matrix;
            });
            int64_t info = 1;
            LAPACK(getrfnp_compact)
            (layout, m, n, batch.values.data(), batch.ld, &info, format, count);
            EXPECT_EQ(info, 0);
            for (int64_t p = 0; p < count; ++p)
                ASSERT_TRUE(near(lu_product(batch.get(p)), a[p], 20));
            if (m != n) continue;

            real_t<T> work = 0;
            // -1 only asks for the workspace size and must leave the factors alone; the second
            // call then inverts them. Had the query inverted as well, the product below would not
            // be the identity.
            for (int64_t lwork : {-1, 1}) {
                LAPACK(getrinp_compact)
                (layout, n, batch.values.data(), batch.ld, &work, lwork, &info, format, count);
            }
            EXPECT_EQ(work, 1);
            EXPECT_EQ(info, 0);
            for (int64_t p = 0; p < count; ++p)
                ASSERT_TRUE(near(product(batch.get(p), a[p]), Matrix<T>::identity(n), 20));
        }
    });
}

TYPED_TEST(Compact, Cholesky) {
    using T = TypeParam;
    Random random;
    for_each_storage([&](int layout, int format) {
        for (int uplo : {compact::upper, compact::lower}) {
            Batch<T> batch{layout, format, 5, 5};
            const Uplo part = compact::to_uplo(uplo);
            std::vector<Matrix<T>> a;
            // The batch gets one triangle, while `a` keeps the full matrices that the product is
            // compared with.
            batch.fill([&](int64_t p) {
                a.push_back(hermitian<T>(random, 5, 10));
                // Spoils the fourth pivot of the last matrix, which sits in the partly filled
                // pack. info must become 4, and the other matrices, even those in the same pack,
                // must still be factored correctly.
                if (p == count - 1) a[p](3, 3) = -1;
                return triangle(part, a[p]);
            });
            int64_t info = 0;
            LAPACK(potrf_compact)
            (layout, uplo, 5, batch.values.data(), batch.ld, &info, format, count);
            EXPECT_EQ(info, 4);
            for (int64_t p = 0; p < count - 1; ++p)
                ASSERT_TRUE(near(cholesky_product(part, batch.get(p)), a[p], 20));
        }
    });
}

TYPED_TEST(Compact, Qr) {
    using T = TypeParam;
    Random random;
    for_each_storage([&](int layout, int format) {
        for (const auto [m, n] : {Shape{6, 4}, {4, 6}}) {
            // Both shapes have min(m, n) = 4 reflectors, stored as a 4 by 1 matrix without
            // padding.
            Batch<T> batch{layout, format, m, n}, tau{compact::col_major, format, 4, 1, 0};
            const auto a = batch.fill([&](int64_t p) {
                auto matrix = Matrix<T>::random(random, m, n);
                // The zero matrix has columns of norm zero, which must not be divided by. In the
                // second matrix the squares of typical elements overflow, so a norm taken as a
                // plain sum of squares would be infinite.
                const real_t<T> scale = p == 0   ? 0
                                        : p == 1 ? std::numeric_limits<real_t<T>>::max() / 64
                                                 : 1;
                matrix.for_each([&](int64_t, int64_t, T& x) { x *= scale; });
                return matrix;
            });
            int64_t info = 1;
            LAPACK(geqrf_compact)
            (layout, m, n, batch.values.data(), batch.ld, tau.values.data(), nullptr, 0, &info,
             format, count);
            EXPECT_EQ(info, 0);
            for (int64_t p = 0; p < count; ++p)
                ASSERT_TRUE(near(qr_product(batch.get(p), tau.get(p).values), a[p], 20)) << p;
        }
    });
}

}  // namespace
}  // namespace zul::test
