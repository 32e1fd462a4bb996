// Cholesky by tiles, and the triangular inverse.
#include <thread>

#include "platform/lapack.h"
#include "platform/testing/tkr.h"
#include "tests/lapack/support.h"

namespace zul::test {
namespace {

constexpr Uplo both_triangles[] = {Uplo::upper, Uplo::lower};

/// NaN in the other triangle, which must be neither read nor written.
template <Value T>
Matrix<T> only(Uplo uplo, Matrix<T> a) {
    // Works on its own copy, so the caller's matrix remains whole for the comparison.
    a.for_each([&](int64_t i, int64_t j, T& x) { x = in_triangle(uplo, i, j) ? x : nan<T>; });
    return a;
}

// The counterpart of only(): NaN that is still in place shows that the other triangle was not
// written. That it was not read shows elsewhere, as NaN would spread into the result.
template <Value T>
bool keeps_to(Uplo uplo, Matrix<T> a) {
    bool kept = a.padding_intact();
    a.for_each([&](int64_t i, int64_t j, T x) { kept &= in_triangle(uplo, i, j) || is_nan(x); });
    return kept;
}

template <Value T>
int64_t potrf(Uplo uplo, Matrix<T>& a) {
    // info_of supplies the trailing info argument and returns its value.
    return info_of(LAPACK(potrf), uplo, a.rows, a.data(), a.ld);
}

// Other entries can be passed in as `routine` and then meet the same checks. T has to be given
// explicitly, because it cannot be deduced from a lambda.
template <Value T>
void expect_factored(int64_t n, int seed = 1,
                     std::function<int64_t(Uplo, Matrix<T>&)> routine = potrf<T>) {
    Random random(seed);
    const Matrix<T> a = hermitian<T>(random, n, 2 * n, 2);
    for (Uplo uplo : both_triangles) {
        Matrix<T> factor = only(uplo, a);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(routine(uplo, factor), 0);
        EXPECT_TRUE(keeps_to(uplo, factor));
        EXPECT_TRUE(near(cholesky_product(uplo, factor), a, 20)) << letter(uplo) << n;
    }
}

template <class T>
class Cholesky : public ::testing::Test {};
TYPED_TEST_SUITE(Cholesky, ValueTypes);

TYPED_TEST(Cholesky, FactorsBothForms) {
    for_each_thread_count([&](int) {
        for (int64_t n : {1, 64, 65}) expect_factored<TypeParam>(n);
        // Declared after the loop, so that the sizes above run with the default blocks. 120 in
        // blocks of 11 leaves a last block of 10.
        const BlockSize nb(11);
        expect_factored<TypeParam>(120);
    });
}

TYPED_TEST(Cholesky, GivesTheSameBitsOnEveryRun) {
    using T = TypeParam;
    Random random;
    const BlockSize nb(32);
    const Matrix<T> a = hermitian<T>(random, 400, 800);
    for (int threads : {3, 8}) {
        const Cores cores(threads);
        // Computed anew for each thread count, so runs are compared only with runs on as many
        // threads. Order 400 in blocks of 32 makes 13 block columns, the last of 16, which leaves
        // the tasks much room to run in another order.
        Matrix<T> first = a;
        ASSERT_EQ(potrf(Uplo::lower, first), 0);
        for (int run = 1; run < 10; ++run) {
            Matrix<T> again = a;
            ASSERT_EQ(potrf(Uplo::lower, again), 0);
            ASSERT_TRUE(same_bits(again, first)) << threads << " threads, run " << run;
        }
    }
}

TYPED_TEST(Cholesky, NamesTheFirstBadMinor) {
    using T = TypeParam;
    Random random;
    const BlockSize nb(16);
    const Matrix<T> good = hermitian<T>(random, 100, 200);
    for_each_thread_count({1, 4}, [&](int) {
        for (Uplo uplo : both_triangles) {
            // In blocks of 16, index 47 ends the third block and 48 begins the fourth. Zero and
            // NaN must be refused like a negative pivot; NaN would slip through a plain test for x
            // <= 0.
            for (const auto& [i, pivot] :
                 {std::pair{0, T(0)}, {47, T(-1)}, {48, nan<T>}, {99, T(-1)}}) {
                Matrix<T> a = good;
                // A second bad pivot at the very end. If the factorization went on past the first
                // failure, or let a later one replace it, info would be 100 instead of i + 1.
                a(99, 99) = -1;
                a(i, i) = pivot;
                EXPECT_EQ(potrf(uplo, a), i + 1);
            }
        }
    });
}

TYPED_TEST(Cholesky, NarrowIntegers) {
    using T = TypeParam;
    const Cores cores(3);
    for (auto entry : {for_type<T>(zul_lapack_lp64_spotrf, zul_lapack_lp64_dpotrf,
                                   zul_lapack_lp64_cpotf2, zul_lapack_lp64_zpotf2),
                       for_type<T>(zul_lapack_lp64_xspotrf, zul_lapack_lp64_xdpotrf,
                                   zul_lapack_lp64_cpotf2, zul_lapack_lp64_zpotf2)}) {
        const auto routine = [&](Uplo uplo, Matrix<T>& a) {
            // Starts nonzero, so an entry that leaves info unwritten does not pass for a success.
            int32_t info = 1;
            run(entry, uplo, a.rows, a.data(), a.ld, &info);
            return info;
        };
        expect_factored<T>(70, 1, routine);
        Matrix<T> singular = Matrix<T>::identity(3);
        singular(1, 1) = 0;
        EXPECT_EQ(routine(Uplo::lower, singular), 2);
    }
}

/// The core's sequential entries by their own names: blocked for real values, unblocked for
/// complex.
TYPED_TEST(Cholesky, SequentialCoreEntries) {
    using T = TypeParam;
    const auto entry =
        for_type<T>(zul_lapack_xspotrf, zul_lapack_xdpotrf, zul_lapack_cpotf2, zul_lapack_zpotf2);
    // These entries work with info_of, so no 32-bit info has to be passed by hand as in the test
    // above.
    const auto routine = [&](Uplo uplo, Matrix<T>& a) {
        return info_of(entry, uplo, a.rows, a.data(), a.ld);
    };
    expect_factored<T>(70, 1, routine);
    Matrix<T> singular = Matrix<T>::identity(3);
    singular(1, 1) = 0;
    EXPECT_EQ(routine(Uplo::lower, singular), 2);
}

TEST(CholeskyTiles, FailuresAndRefusedMemory) {
    const Cores cores(4);
    const BlockSize nb(16);
    // expect_factored demands info 0, so a refused allocation may cost speed but must not make the
    // call fail.
    EXPECT_EQ(sweep_allocations([] { expect_factored<double>(100); }), 2);
    // The refusal lasts until it is switched off again, and later tests depend on that. A failed
    // ASSERT inside expect_factored does not skip the second switch.
    tkr::testing::refuse_task_memory(true);
    expect_factored<double>(100);
    tkr::testing::refuse_task_memory(false);
    // Order 100 in blocks of 16 has seven diagonal blocks, six of 16 and one of 4, which is the
    // count expected.
    EXPECT_EQ(sweep_panel_failures([] {
                  auto a = Matrix<double>::identity(100);
                  return potrf(Uplo::lower, a);
              }),
              7);
}

TEST(CholeskyTiles, TwoCallersAtOnce) {
    const Cores cores(4);
    const BlockSize nb(8);
    // Declared last, so it is destroyed first: the thread is joined before the core count and
    // block size go out of scope. The seeds differ, so work mixed up between the two callers would
    // give a wrong product.
    const std::jthread other([] { expect_factored<double>(200, 2); });
    expect_factored<double>(200, 3);
}

template <Value T>
void expect_inverted(int64_t n, double first_diagonal = 1) {
    Random random;
    Matrix<T> a = Matrix<T>::random(random, n, n, 2);
    // Divides the elements off the diagonal by more as n grows, by 3 for n = 10 and by 19 for n =
    // 75, which keeps the inverse from growing so much that the tolerance is useless.
    a.for_each([&](int64_t i, int64_t j, T& x) { x = i == j ? x + T(2) : x / T(n / 4 + 1); });
    a(0, 0) *= first_diagonal;
    for (Uplo uplo : both_triangles) {
        for (Diag diag : {Diag::non_unit, Diag::unit}) {
            Matrix<T> inverse = only(uplo, a);
            // A unit diagonal is implied and must not be read; NaN there would reach the inverse.
            // The loop does nothing for Diag::non_unit.
            for (int64_t i = 0; i < n && diag == Diag::unit; ++i) inverse(i, i) = nan<T>;
            ASSERT_EQ(info_of(LAPACK(trtri), uplo, diag, n, inverse.data(), a.ld), 0);
            EXPECT_TRUE(keeps_to(uplo, inverse));
            EXPECT_TRUE(near(product(triangle(uplo, inverse, diag), triangle(uplo, a, diag)),
                             Matrix<T>::identity(n), 20))
                << letter(uplo) << letter(diag) << n;
        }
    }
}

template <class T>
class TriangularInverse : public ::testing::Test {};
TYPED_TEST_SUITE(TriangularInverse, ValueTypes);

TYPED_TEST(TriangularInverse, InvertsOnEveryPath) {
    const BlockSize nb(16);
    for_each_thread_count({1, 3}, [&](int) {
        // Less than one block, exactly four blocks, and four blocks with 11 left over.
        for (int64_t n : {10, 64, 75}) expect_inverted<TypeParam>(n);
        expect_inverted<TypeParam>(40, 1e9);
    });
    // This setting outlives the call, so it is put back below for the tests that follow.
    zul::testing::set_tolan_cpu(false);
    expect_inverted<TypeParam>(40);
    zul::testing::set_tolan_cpu(true);
}

TYPED_TEST(TriangularInverse, InvertsInTheBlocksOfItsOwnTable) {
    // Past the smallest block of the table, on several threads.
    for_each_thread_count({3}, [&](int) { expect_inverted<TypeParam>(100); });
}

TYPED_TEST(TriangularInverse, LeavesASingularMatrixAlone) {
    using T = TypeParam;
    Random random;
    auto a = Matrix<T>::random(random, 70, 70);
    // Two zeros, of which the first must be reported, as 3 counting from one. The comparison with
    // tolerance 0 shows that the diagonal is checked before anything is written.
    a(2, 2) = a(50, 50) = 0;
    Matrix<T> copy = a;
    EXPECT_EQ(info_of(LAPACK(trtri), "u", "n", 70, copy.data(), 70), 3);
    EXPECT_TRUE(near(copy, a, 0));
}

}  // namespace
}  // namespace zul::test
