// Rotation sequences, the tridiagonal panel and the reduction of a band.
#include <cstring>

#include "tests/lapack/support.h"
#include "zul/orthogonal.h"

// The reference LAPACK's eigenvalues.
extern "C" void zheev_(const char*, const char*, const int*, zul::complex_double*, const int*,
                       double*, zul::complex_double*, const int*, double*, int*, std::size_t,
                       std::size_t);

namespace zul::test {
namespace {

// Checks rotation sequences against plain loops, and two reductions to tridiagonal form against
// the eigenvalues of the matrix they started from. check_rotations applies the same random
// rotations to a copy and, through the library, to the original. For the reductions, eigenvalues
// hands a widened copy to the reference zheev, which is told to read the lower triangle;
// after_panel and Band::reduced therefore fill in just that triangle of what they rebuild. The
// reductions are repeated over thread counts and refused allocations, with NaN in storage that
// must not be read.
template <class T>
class Rotations : public ::testing::Test {};
TYPED_TEST_SUITE(Rotations, RealTypes);

// The loops know 'F' and 'T' as capitals and take other letters for backward order and
// neighbouring pairs, so a small 'f' or 't' would give a wrong reference.
template <Real T>
void check_rotations(char side, char pivot, char direct, int64_t order, int64_t extent, int64_t k) {
    SCOPED_TRACE(::testing::Message() << side << pivot << direct << " order " << order
                                      << ", extent " << extent << ", k " << k);
    Random random;
    const bool left = side == 'l' || side == 'L';
    auto a = Matrix<T>::random(random, left ? order : extent, left ? extent : order, 2);
    // Sequence j keeps its cosines in column 2j and its sines in column 2j + 1, one row per
    // rotation. An order of 1 leaves no rows and nothing to rotate.
    Matrix<T> cs(order - 1, 2 * k, 1);
    auto expected = a;
    for (int64_t j = 0; j < k; ++j) {
        for (int64_t step = 0; step < order - 1; ++step) {
            const int64_t i = direct == 'F' ? step : order - 2 - step;
            // Some angles are exactly zero, giving c = 1 and s = 0, a rotation that changes
            // nothing.
            const double angle = random.below(5) ? 3 * random.value() : 0;
            const T c = cs(i, 2 * j) = std::cos(angle), s = cs(i, 2 * j + 1) = std::sin(angle);
            for (int64_t e = 0; e < extent; ++e) {
                const int64_t first = pivot == 'T' ? 0 : i;
                T& x = left ? expected(first, e) : expected(e, first);
                T& y = left ? expected(i + 1, e) : expected(e, i + 1);
                // The pair is computed in full before either reference is assigned, so the second
                // expression still sees the old x.
                std::tie(x, y) = std::pair(c * x + s * y, c * y - s * x);
            }
        }
    }
    // With k = 4 and extent 200 this is 64 + 800 = 864 elements. NaN reaches the result if scratch
    // is read before it is written.
    std::vector<T> work(4 * k * k + k * extent, nan<T>);
    run(LAPACK_REAL(lasr3), &side, &pivot, &direct, a.rows, a.cols, k, cs.data(), cs.ld, a.data(),
        a.ld, work.data(), nullptr, nullptr);
    EXPECT_TRUE(near(a, expected, 30));
}

TYPED_TEST(Rotations, MatchPlainLoopsOnEveryPath) {
    // The extents take the sequential routine, single rotations (with idle threads) and blocks.
    const Cores cores(12);
    for (int64_t extent : {5, 19, 200, 259}) {
        for (int64_t k : {1, 4}) {
            // For k = 4 the orders are 4, 5, 8, 9, 12, 13 and 22: multiples of k, one beyond each,
            // and a longer one.
            for (int64_t order : {k, k + 1, 2 * k, 2 * k + 1, 3 * k, 3 * k + 1, 5 * k + 2}) {
                for (char side : {'l', 'R'}) {
                    for (char direct : {'F', 'b'})
                        check_rotations<TypeParam>(side, 'v', direct, order, extent, k);
                }
            }
        }
        check_rotations<TypeParam>('L', 'T', 'F', 9, extent, 3);
        check_rotations<TypeParam>('R', 'V', 'F', 9, extent, 0);
    }
    const BlockSize no_crossovers(1);
    check_rotations<TypeParam>('L', 'V', 'b', 14, 5, 3);
}

TYPED_TEST(Rotations, GiveTheDirectPathMoreThreadsThanLines) {
    const Cores cores(12);
    // Every extent above one goes to single rotations.
    zul::testing::override_tuning([](const zul::testing::TuningQuery& q) -> std::optional<int64_t> {
        if (q.what != core::Tuning::crossover) return std::nullopt;
        return q.n1 == 1 ? 1 : 1000;
    });
    // With twelve threads, extents 2 and 5 leave some without a line, and 13 has one line more
    // than there are threads.
    for (int64_t extent : {2, 5, 13}) {
        for (int64_t order : {3, 8, 9}) {
            for (char side : {'L', 'r'}) {
                for (char direct : {'F', 'b'})
                    check_rotations<TypeParam>(side, 'V', direct, order, extent, 4);
            }
        }
    }
    zul::testing::override_tuning(nullptr);
}

template <class T>
class Reduction : public ::testing::Test {};
TYPED_TEST_SUITE(Reduction, ValueTypes);

// Widening to complex double lets one reference routine serve the value types. zheev overwrites
// its matrix, hence the copy, and returns the values in ascending order, so two lists can be
// compared entry by entry.
template <Value T>
std::vector<double> eigenvalues(const Matrix<T>& a) {
    const int n = a.rows, lwork = 2 * n + 1;
    Matrix<complex_double> wide(n, n);
    wide.for_each([&](int64_t i, int64_t j, complex_double& x) { x = a(i, j); });
    std::vector<double> values(n), real_work(3 * n + 1);
    std::vector<complex_double> work(lwork);
    int info = 0;
    zheev_("N", "L", &n, wide.data(), &n, values.data(), work.data(), &lwork, real_work.data(),
           &info, 1, 1);
    return values;
}

/// What is left of A after a panel: tridiagonal in the reduced part, A - V W^H - W V^H in the rest.
template <Value T>
Matrix<T> after_panel(Uplo uplo, const Matrix<T>& a, const std::vector<real_t<T>>& e,
                      const Matrix<T>& w) {
    const bool upper = uplo == Uplo::upper;
    // The upper panel reduces the last columns and the lower one the first: with n = 90 and 11
    // columns, 79 to 89 or 0 to 10.
    const int64_t n = a.rows, first = upper ? n - w.cols : 0;
    const auto reduced = [&](int64_t j) { return first <= j && j < first + w.cols; };
    Matrix<T> result(n, n);
    result.for_each([&](int64_t i, int64_t j, T& x) {
        if (i < j) return;
        if (reduced(i) || reduced(j))
            return void(x = i == j ? std::real(a(i, i)) : i == j + 1 ? e[j] : 0);
        x = upper ? conjugate(a(j, i)) : a(i, j);
        // Column p of V is read straight from a, including the entry beside the diagonal, which
        // must therefore hold the reflector's one; the off-diagonal value itself comes from e.
        for (int64_t p = 0; p < w.cols; ++p)
            x -= a(i, first + p) * conjugate(w(j, p)) + w(i, p) * conjugate(a(j, first + p));
    });
    return result;
}

TYPED_TEST(Reduction, APanelKeepsTheEigenvalues) {
    using T = TypeParam;
    Random random;
    // With nb = 0 nothing is reduced, and the eigenvalues of a itself are compared; nb = n reduces
    // the whole matrix.
    for (const auto [n, nb] : {Shape{1, 1}, Shape{7, 7}, Shape{9, 0}, Shape{90, 11}}) {
        const auto full = hermitian<T>(random, n, 0, 2);
        const auto expected = eigenvalues(full);
        for (Uplo uplo : {Uplo::upper, Uplo::lower}) {
            SCOPED_TRACE(::testing::Message() << n << letter(uplo));
            for_each_thread_count({1, 2, 12}, [&](int threads) {
                const int64_t refusals = sweep_allocations([&] {
                    auto a = full;
                    // The other triangle becomes NaN, so reading it would spoil the eigenvalues.
                    a.for_each([&](int64_t i, int64_t j, T& x) {
                        x = in_triangle(uplo, i, j) ? x : nan<T>;
                    });
                    Matrix<T> w(n, nb, 1);
                    w.fill(T(1000));
                    std::vector<real_t<T>> e(n - 1);
                    std::vector<T> tau(n - 1);
                    run(LAPACK(latrd), letter(uplo), n, nb, a.data(), a.ld, e.data(), tau.data(),
                        w.data(), w.ld);
                    EXPECT_TRUE(a.padding_intact() && w.padding_intact());
                    EXPECT_LT(distance(eigenvalues(after_panel(uplo, a, e, w)), expected),
                              100 * epsilon<T>);
                });
                // One thread has no allocation to refuse and several have one. The checks above
                // must pass in the refused run too.
                EXPECT_EQ(refusals, threads > 1);
            });
        }
    }
}

/// A random band matrix in full, and stored with NaN in the space for its bulge.
template <Value T>
struct Band {
    Uplo uplo;
    int64_t n, kd;
    Matrix<T> full, stored;

    Band(Uplo uplo, int64_t n, int64_t kd)
        : uplo(uplo), n(n), kd(kd), stored(std::max<int64_t>(2 * kd, 1), n, kd % 2) {
        Random random;
        full = masked(hermitian<T>(random, n, 0), n, n,
                      [&](int64_t i, int64_t j) { return std::abs(i - j) <= kd; });
        stored.fill(nan<T>);
        // The diagonal lies on the last row for upper storage and on row 0 for lower. With kd = 2
        // there are four rows: an upper band takes rows 1 to 3 and a lower one rows 0 to 2, which
        // leaves one row of NaN for the bulge.
        const int64_t diagonal = uplo == Uplo::upper ? stored.rows - 1 : 0;
        full.for_each([&](int64_t i, int64_t j, T x) {
            if (in_triangle(uplo, i, j) && std::abs(i - j) <= kd) stored(diagonal + i - j, j) = x;
        });
    }

    /// The tridiagonal form, or an empty matrix if memory was refused.
    Matrix<real_t<T>> reduced(bool with_work) const {
        auto ab = stored;
        std::vector<real_t<T>> d(n), e(n - 1);
        const auto reduce = [&](T* work, int64_t lwork) {
            return info_of(LAPACK_PAIR(sbrdbn, hbrdbn), letter(uplo), n, kd, ab.data(), ab.ld,
                           d.data(), e.data(), work, lwork);
        };
        T answer = 0;
        EXPECT_EQ(reduce(&answer, -1), 0);
        std::vector<T> work(with_work ? std::real(answer) : 1);
        if (const int64_t info = reduce(work.data(), std::ssize(work))) {
            EXPECT_EQ(info, -100);
            // Compared as bytes, because the stored band can contain NaN, which is unequal to
            // itself.
            EXPECT_EQ(std::memcmp(ab.data(), stored.data(), ab.values.size() * sizeof(T)), 0);
            return {};
        }
        EXPECT_TRUE(ab.padding_intact());
        Matrix<real_t<T>> result(n, n);
        result.for_each([&](int64_t i, int64_t j, auto& x) {
            x = i == j ? d[j] : i == j + 1 ? e[j] : 0;
        });
        return result;
    }
};

TYPED_TEST(Reduction, ABandKeepsItsEigenvaluesWithTheSameBitsOnEveryThreadCount) {
    using T = TypeParam;
    for (const auto [n, kd] : {Shape{1, 0}, Shape{1, 3}, Shape{2, 2}, Shape{6, 0}, Shape{6, 1},
                               Shape{3, 5}, Shape{20, 19}, Shape{61, 2}, Shape{100, 7}}) {
        for (Uplo uplo : {Uplo::upper, Uplo::lower}) {
            SCOPED_TRACE(::testing::Message() << n << letter(uplo) << kd);
            const Band<T> band(uplo, n, kd);
            const auto first = band.reduced(true);
            EXPECT_LT(distance(eigenvalues(first), eigenvalues(band.full)), 100 * epsilon<T>);
            for_each_thread_count({1, 2, 12}, [&](int threads) {
                // Two threads run without a prepared workspace, so the same bits are also required
                // when the routine allocates for itself.
                EXPECT_TRUE(near(band.reduced(threads != 2), first, 0));
            });
        }
    }
}

TEST(Reduction, ABandReportsBadArgumentsAndRefusedMemory) {
    const Band<double> band(Uplo::lower, 30, 4);
    EXPECT_EQ(sweep_allocations([&] { EXPECT_EQ(band.reduced(true).rows, 30); }), 0);
    const auto without_work = [&] {
        const int64_t rows = band.reduced(false).rows;
        EXPECT_EQ(rows, allocation_was_refused() ? 0 : 30);
    };
    EXPECT_EQ(sweep_allocations(without_work), 3);

    // The queried size holds every piece wherever the array starts, for any count of workers.
    for (const int threads : {1, 16, 17, 64}) {
        const Cores cores(threads);
        double size = 0;
        auto ab = band.stored;
        std::vector<double> d(30), e(29);
        ASSERT_EQ(info_of(zul_lapack_dsbrdbn, "L", 30, 4, ab.data(), ab.ld, d.data(), e.data(),
                          &size, -1),
                  0);
        const int64_t lwork = int64_t(size);
        // page is the first page boundary past the start of space, at most 4096 bytes in, and
        // offsets go up to 4088. The lwork elements are thus shifted by at most 8184 bytes, within
        // the 8192 added.
        std::vector<double> space(lwork + 8192 / sizeof(double));
        const auto page = reinterpret_cast<uintptr_t>(space.data()) / 4096 * 4096 + 4096;
        for (uintptr_t offset = 0; offset < 4096; offset += sizeof(double)) {
            double* const work = reinterpret_cast<double*>(page + offset);
            ab = band.stored;
            // With allocations refused, a workspace that proves too small at this offset cannot be
            // replaced from elsewhere. The refusal is lifted before the assertion, which may
            // return from the test.
            zul::testing::refuse_all_allocations(true);
            const int64_t info = info_of(zul_lapack_dsbrdbn, "L", 30, 4, ab.data(), ab.ld, d.data(),
                                         e.data(), work, lwork);
            zul::testing::refuse_all_allocations(false);
            ASSERT_EQ(info, 0) << threads << " threads, " << offset << " bytes into a page";
        }
    }

    ErrorLog log;
    double* const none = nullptr;
    const auto reduce = [&](const char* uplo, int64_t n, int64_t kd, int64_t ldab, int64_t lwork) {
        return info_of(zul_lapack_dsbrdbn, uplo, n, kd, none, ldab, none, none, none, lwork);
    };
    EXPECT_EQ(reduce("X", 9, 2, 4, 1), -1);
    EXPECT_EQ(reduce("U", -1, 2, 4, 1), -2);
    EXPECT_EQ(reduce("U", 9, -1, 4, 1), -3);
    // ldab has to be at least 2 kd, here 4, and the next call shows that it may not be 0 even when
    // kd is.
    EXPECT_EQ(reduce("U", 9, 2, 3, 1), -5);
    EXPECT_EQ(reduce("U", 9, 0, 0, 1), -5);
    // An lwork of 1 lets the routine allocate for itself, but 0 is an error in argument 9.
    EXPECT_EQ(reduce("l", 9, 2, 4, 0), -9);
    EXPECT_EQ(log.take(), "");
}

}  // namespace
}  // namespace zul::test
