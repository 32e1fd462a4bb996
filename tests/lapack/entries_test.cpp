// The entries that the Netlib testers do not reach, and the checks of arguments.
#include "tests/lapack/support.h"

namespace zul::test {
namespace {

// Collects the stored triangle column by column, as LAPACK packs it; for that, for_each has to go
// down the columns. A lower triangle of order 3 gives (0,0), (1,0), (2,0), (1,1), (2,1), (2,2).
template <Value T>
std::vector<T> packed(Uplo uplo, Matrix<T> a) {
    std::vector<T> ap;
    a.for_each([&](int64_t i, int64_t j, T x) {
        if (in_triangle(uplo, i, j)) ap.push_back(x);
    });
    return ap;
}

/// Zero outside the band.
template <Value T>
Matrix<T> banded(const Matrix<T>& a, int64_t kl, int64_t ku) {
    return masked(a, a.rows, a.cols,
                  [&](int64_t i, int64_t j) { return i - j <= kl && j - i <= ku; });
}

/// Q T Q^H for the tridiagonal T of d and e.
template <Value T>
Matrix<T> from_tridiagonal(const Matrix<T>& q, const auto& d, const auto& e) {
    Matrix<T> t(q.rows, q.rows);
    t.for_each([&](int64_t i, int64_t j, T& x) {
        // Both neighbours of the diagonal share one element of e: (2,3) and (3,2) take e[2].
        x = i == j ? d[i] : std::abs(i - j) == 1 ? e[std::min(i, j)] : 0;
    });
    return product(product(q, t), test::apply(Op::conj_trans, q));
}

template <class T>
class Entries : public ::testing::Test {};
TYPED_TEST_SUITE(Entries, ValueTypes);

TYPED_TEST(Entries, PackedBlocksMoveOnlyStoredElements) {
    using T = TypeParam;
    Random random;
    const int64_t n = 90, rows = 60, cols = 53;
    const auto old_values = Matrix<T>::random(random, n, n);
    // The offsets count from zero here and from one in the calls. Each block starts inside the
    // triangle but crosses the diagonal: the first covers rows 4 to 63 and columns 9 to 61, so its
    // corner at (63, 9) is not stored. Such elements must be skipped in both directions.
    for (const auto& [uplo, i0, j0] :
         {std::tuple{Uplo::upper, 4, 9}, {Uplo::lower, 9, 4}, {Uplo::upper, 7, 7}}) {
        for (const char* trans : {"n", "T", "c"}) {
            const Op op = to_op(trans);
            const auto a = Matrix<T>::operand(random, op, rows, cols, 2);
            // back starts out equal to expected_back, so an element that unpacking should skip
            // must keep its first value.
            Matrix<T> expected = old_values, expected_back(a.rows, a.cols, 2), back = expected_back;
            test::apply(op, a).for_each([&](int64_t i, int64_t j, T x) {
                if (!in_triangle(uplo, i0 + i, j0 + j)) return;
                expected(i0 + i, j0 + j) = x;
                // Records the element where `a` stores it. Packing with "c" conjugates and
                // unpacking conjugates again, so `a` itself is expected back and not op(a).
                op == Op::none ? expected_back(i, j) = a(i, j) : expected_back(j, i) = a(j, i);
            });
            // Filled with other values first, so that the comparison also shows whether packing
            // changed anything outside the block.
            std::vector<T> ap = packed(uplo, old_values);
            EXPECT_EQ(info_of(LAPACK(tppack), uplo, trans, n, ap.data(), i0 + 1, j0 + 1, rows, cols,
                              a.data(), a.ld),
                      0);
            EXPECT_TRUE(near(ap, packed(uplo, expected), 0)) << trans;
            EXPECT_EQ(info_of(LAPACK(tpunpack), uplo, trans, n, ap.data(), i0 + 1, j0 + 1, rows,
                              cols, back.data(), a.ld),
                      0);
            EXPECT_TRUE(near(back, expected_back, 0)) << trans;
        }
    }
}

/// With the Schur complement S in place of the rest, [L1 0; L2 I] [U1 U2; 0 S] = A.
TYPED_TEST(Entries, PartialFactorizationsLeaveTheSchurComplement) {
    using T = TypeParam;
    Random random;
    const int64_t n = 30, k = 19;
    Matrix<T> a = Matrix<T>::random(random, n, n, 1);
    // Mirrors the lower triangle into the upper, because the packed routines below need a
    // symmetric matrix. Adding n to the diagonal keeps the pivots usable without row exchanges.
    a.for_each([&](int64_t i, int64_t j, T& x) { x = i == j ? x + T(n) : i < j ? a(j, i) : x; });

    Matrix<T> f = a;
    EXPECT_EQ(info_of(LAPACK(getrfnpi), n, n, k, f.data(), f.ld), 0);
    // Below the diagonal, only the first k columns belong to L; from column k on, the elements are
    // part of S. With k = 19, (25, 10) goes to L and (25, 20) to the right-hand factor, which
    // therefore keeps everything with j >= k.
    Matrix<T> l = masked(f, n, n, [&](int64_t i, int64_t j) { return i > j && j < k; });
    for (int64_t i = 0; i < n; ++i) l(i, i) = 1;
    EXPECT_TRUE(
        near(product(l, masked(f, n, n, [&](int64_t i, int64_t j) { return i <= j || j >= k; })), a,
             20));

    // For a symmetric matrix, the lower triangle of that is L D L^T's.
    for (auto spffrt : {LAPACK(spffrt2), LAPACK(spffrtx)}) {
        // `singular` is the packed 2 by 2 matrix of ones. Its second pivot is 1 - 1 * 1 = 0, so
        // info must be 2.
        std::vector<T> ap = packed(Uplo::lower, a), singular{1, 1, 1};
        EXPECT_EQ(info_of(spffrt, n, k, ap.data()), 0);
        EXPECT_TRUE(near(ap, packed(Uplo::lower, f), 20));
        EXPECT_EQ(info_of(spffrt, 2, 2, singular.data()), 2);
    }
}

TYPED_TEST(Entries, PackedPivotedPanelsMatchTheFullOnes) {
    using T = TypeParam;
    Random random;
    const int64_t n = 14, nb = 5;
    // The second pair is the Hermitian one for complex types.
    for (const auto& [full, in_packed] : {std::pair{LAPACK(lasyf), LAPACK(laspf)},
                                          {LAPACK_PAIR(lasyf, lahef), LAPACK_PAIR(laspf, lahpf)}}) {
        for (Uplo uplo : {Uplo::upper, Uplo::lower}) {
            Matrix<T> a = hermitian<T>(random, n, 0), w(n, nb);
            std::vector<T> ap = packed(uplo, a);
            std::vector<int64_t> ipiv(n), packed_ipiv(n);
            int64_t kb = 0, packed_kb = 0;
            EXPECT_EQ(info_of(full, uplo, n, nb, &kb, a.data(), n, ipiv.data(), w.data(), n), 0);
            // ap is not reset between the runs, so a call that fails for want of memory must leave
            // it as it was. Otherwise the next run would start from spoiled data and differ from
            // the full routine.
            sweep_allocations([&] {
                const int64_t info = info_of(in_packed, uplo, n, nb, &packed_kb, ap.data(),
                                             packed_ipiv.data(), w.data(), n);
                EXPECT_EQ(info, allocation_was_refused() ? ZUL_LAPACK_FAILED : 0);
            });
            // A 2 by 2 pivot that no longer fits leaves the panel one column short, so kb is 4 or
            // 5.
            EXPECT_GE(kb, nb - 1);
            EXPECT_EQ(packed_kb, kb);
            EXPECT_EQ(packed_ipiv, ipiv);
            EXPECT_TRUE(near(ap, packed(uplo, a), 20));
        }
    }
}

TYPED_TEST(Entries, BidiagonalFactorsSolve) {
    using T = TypeParam;
    Random random;
    const int64_t n = 9;
    std::vector<T> dl = random.vector<T>(n), d = random.vector<T>(n), du = random.vector<T>(n);
    Matrix<T> factors(n, n);
    // Shifts d itself, so the routine and the check see the same diagonal. `factors` lays out both
    // bidiagonal factors as an LU result: dl below the unit diagonal of L, d and du in U.
    // lu_product can then multiply them.
    for (int64_t i = 0; i < n; ++i) factors(i, i) = d[i] += 3;
    // Only n - 1 elements of dl and du are used; the last of each belongs to no row.
    for (int64_t i = 0; i + 1 < n; ++i) factors(i + 1, i) = dl[i], factors(i, i + 1) = du[i];
    for (Op op : {Op::none, Op::trans, Op::conj_trans}) {
        const auto b = Matrix<T>::random(random, n, 2, 1);
        Matrix<T> x = b;
        EXPECT_EQ(info_of(LAPACK(dttrsb), op, n, 2, dl.data(), d.data(), du.data(), x.data(), x.ld),
                  0);
        EXPECT_TRUE(near(product(test::apply(op, lu_product(factors)), x), b, 50));
    }
}

TYPED_TEST(Entries, BandReductionsGiveBackTheMatrix) {
    using T = TypeParam;
    Random random;
    for (const auto [m, n] : {Shape{11, 8}, {8, 11}}) {
        // Two diagonals below the main one and three above, matching the 2 and 3 passed to the
        // routine.
        const Matrix<T> a = banded(Matrix<T>::random(random, m, n), 2, 3),
                        old_c = Matrix<T>::random(random, m, 2);
        Matrix<T> b = a, c = old_c, q(m, m), pt(n, n);
        std::vector<T> work(32);
        const auto gbbrdm = [&](int64_t lwork) {
            return info_of(LAPACK(gbbrdm), "B", nullptr, m, n, 2, 2, 3, b.data(), m, q.data(), m,
                           pt.data(), n, c.data(), m, work.data(), lwork);
        };
        EXPECT_EQ(gbbrdm(-1), 0);
        // The query reports more than the 32 elements that `work` holds. The calls below pass 32
        // all the same, so a workspace below the reported size must be accepted, and only a
        // refused allocation may make them fail.
        EXPECT_EQ(work[0], T(Real<T> ? 33 : 44));
        sweep_allocations([&] {
            const int64_t info = gbbrdm(32);
            EXPECT_EQ(info, allocation_was_refused() ? ZUL_LAPACK_FAILED : 0);
        });
        // Tolerance 0: outside the diagonal and the one above it, the result must be exactly zero,
        // not merely small.
        EXPECT_TRUE(near(b, banded(b, 0, 1), 0));
        EXPECT_TRUE(near(product(product(q, b), pt), a, 50));
        // C was overwritten by Q^H C, so multiplying by Q gives back the old one.
        EXPECT_TRUE(near(product(q, c), old_c, 50));
    }

    const int64_t n = 10, kd = 3;
    const Matrix<T> a = banded(hermitian<T>(random, n, 0), kd, kd);
    Matrix<T> band(kd + 1, n), q(n, n);
    // Lower band storage: row i holds the i-th diagonal below the main one, so band(2, 4) is a(6,
    // 4). Places past the end of a diagonal, such as band(2, 8), are set to zero.
    band.for_each([&](int64_t i, int64_t j, T& x) { x = i + j < n ? a(i + j, j) : 0; });
    std::vector<real_t<T>> d(n), e(n);
    std::vector<T> work(n);
    EXPECT_EQ(info_of(LAPACK_PAIR(sbrdbm, hbrdbm), "V", "L", n, kd, band.data(), band.ld, d.data(),
                      e.data(), q.data(), n, work.data(), n),
              0);
    EXPECT_TRUE(near(from_tridiagonal(q, d, e), a, 50));
}

TYPED_TEST(Entries, RotationSequencesMatchPlainLoops) {
    using T = TypeParam;
    Random random;
    // The complex routines take a single column of cosines and one of sines, hence one sweep.
    const int64_t n = 7, k = Real<T> ? 3 : 1;
    // Columns come in pairs, cosines and then sines, one pair for each sweep. The values are plain
    // random numbers and not true rotations; both sides apply the same linear formula, so the
    // comparison still holds.
    const auto cs = Matrix<real_t<T>>::random(random, n - 1, 2 * k, 1);
    const auto a = Matrix<T>::random(random, n, n, 1);
    const auto from_the_right = [&](Matrix<T> x, bool forward) {
        for (int64_t step = 0; step < k * (n - 1); ++step) {
            // A sweep has n - 1 = 6 steps. Going backward, step 8 is the third of the second
            // sweep: j = 5 - 2 = 3, with the cosine from column 2 of cs and the sine from column
            // 3.
            const int64_t j = forward ? step % (n - 1) : n - 2 - step % (n - 1);
            const auto c = cs(j, step / (n - 1) * 2), s = cs(j, step / (n - 1) * 2 + 1);
            for (int64_t i = 0; i < n; ++i) {
                // The pair is computed in full before either element is assigned, so the second
                // formula still sees the old x(i, j).
                std::tie(x(i, j), x(i, j + 1)) =
                    std::pair{c * x(i, j) + s * x(i, j + 1), c * x(i, j + 1) - s * x(i, j)};
            }
        }
        return x;
    };
    Matrix<T> x = a;
    if constexpr (Real<T>) {
        const void* none = nullptr;
        run(LAPACK_REAL(lasinc), "B", none, n, n, k, cs.ld, cs.data(), x.data(), x.ld, none, none,
            none, none, none, none, none, none);
        EXPECT_TRUE(near(x, from_the_right(a, false), 20));
        // This routine works from the left, so it gets the transpose, and its result is transposed
        // back for the comparison.
        x = test::apply(Op::trans, a);
        run(LAPACK_REAL(lasr3_csd), "L", "V", "F", n, n, k, cs.data(), cs.ld, x.data(), x.ld,
            nullptr, none, none);
        EXPECT_TRUE(near(test::apply(Op::trans, x), from_the_right(a, true), 20));
    } else {
        for (auto applycr : {LAPACK_COMPLEX(gghrd_applycr), LAPACK_COMPLEX(hgeqz_applycr)}) {
            x = a;
            run(applycr, n, n, &cs(0, 0), &cs(0, 1), x.data(), x.ld);
            EXPECT_TRUE(near(x, from_the_right(a, true), 20));
        }
    }
}

/// The testers rely on the norms and copies for their own verdicts, so these are checked here.
TYPED_TEST(Entries, SmallHelpers) {
    using T = TypeParam;
    using R = real_t<T>;
    Matrix<T> a(2, 2, 1), b(2, 2);
    run(LAPACK(laset), "A", 2, 2, -3, 4, a.data(), a.ld);
    // Copies only the upper triangle of [4 -3; -3 4], so the element below the diagonal of b
    // remains 0. The norms then tell which triangle is read: taken as symmetric, the lower one
    // gives 4 and the upper one 4 + 3 = 7.
    run(LAPACK(lacpy), "U", 2, 2, a.data(), a.ld, b.data(), b.ld);
    EXPECT_EQ(b.values, (std::vector<T>{4, 0, -3, 4}));
    R work[2];
    EXPECT_EQ(run(LAPACK(lange), "1", 2, 2, b.data(), 2, work), 7);
    EXPECT_EQ(run(LAPACK(lansy), "1", "L", 2, b.data(), 2, work), 4);
    EXPECT_EQ(run(LAPACK_PAIR(lansy, lanhe), "I", "U", 2, b.data(), 2, work), 7);

    for (auto laev2 :
         {LAPACK(laeh2), for_type<T>(zul_lapack_slaeh2, zul_lapack_dlaeh2, zul_lapack_lp64_claev2,
                                     zul_lapack_lp64_zlaev2)}) {
        std::vector<R> found(3);
        T sine;
        run(laev2, 4, -3, 4, &found[0], &found[1], &found[2], &sine);
        // The eigenvalues of [4 -3; -3 4] are 7 and 1. An eigenvector is fixed only up to its sign
        // or phase, so the squares of cosine and sine are compared, each 0.5.
        EXPECT_TRUE(near(std::vector<R>{found[0], found[1], abs2(found[2]), abs2(sine)},
                         {7, 1, 0.5, 0.5}, 4));
    }
    if constexpr (Complex<T>) {
        std::vector<T> x{{1, 2}, {9, 9}, {0, 1}};
        // Two elements with stride 2, so the one in the middle must not be conjugated.
        run(for_type<T>(0, 0, zul_lapack_lp64_clacgv, zul_lapack_lp64_zlacgv), 2, x.data(), 2);
        EXPECT_EQ(x, (std::vector<T>{{1, -2}, {9, 9}, {0, -1}}));
        // Adds 2 x x^T without conjugation: the first element is 4 + 2 (1 - 2i)^2 = -2 - 8i. A
        // Hermitian update would give a real number there. The element below the diagonal stays 0.
        run(for_type<T>(0, 0, zul_lapack_lp64_csyr, zul_lapack_lp64_zsyr), "U", 2, 2, x.data(), 2,
            b.data(), 2);
        EXPECT_EQ(b.values, (std::vector<T>{{-2, -8}, 0, {-7, -2}, 2}));
    }
}

TEST(EntryChecks, BadArgumentsAreReportedOnce) {
    const Cores cores(4);
    ErrorLog log;
    // The pointers are null, so a refusal has to come before any data is touched.
    double* const x = nullptr;
    complex_float* const c = nullptr;
    int64_t* const p = nullptr;
    double work = 0;
    const auto expect = [&](int64_t info, int64_t expected, const char* report = nullptr) {
        EXPECT_EQ(info, expected) << (report ? report : "");
        // The log holds the name and the position of each report, so info -4 must leave exactly
        // "DGETRF 4;". A second report would make the string longer. Without a name, the log must
        // be empty.
        EXPECT_EQ(log.take(), report ? report + (" " + std::to_string(-expected) + ";") : "");
    };
    // Large enough for the threaded roads.
    expect(info_of(zul_lapack_dgetrf, 900, 900, x, 899, p), -4, "DGETRF");
    // m = 0 does not hide the negative n: the sizes are checked before an empty problem returns.
    expect(info_of(zul_lapack_cgetrf, 0, -5, c, 1, p), -2, "CGETRF");
    expect(info_of(zul_lapack_dgeqrf, 900, 900, x, 899, x, x, 900), -4, "DGEQRF");
    expect(info_of(zul_lapack_dgeqrf, 900, 900, x, 900, x, x, 899), -7, "DGEQRF");
    expect(info_of(zul_lapack_dpotrf, "X", 900, x, 900), -1, "DPOTRF");
    expect(info_of(zul_lapack_dpotrf, "L", 900, x, 899), -4, "DPOTRF");
    // With nothing to do, these succeed even though the leading dimension is 0.
    expect(info_of(zul_lapack_dgetrf, 5, 0, x, 0, p), 0);
    expect(info_of(zul_lapack_dgeqrf, 0, 5, x, 0, x, &work, 0), 0);
    expect(info_of(zul_lapack_dpotrf, "U", 0, x, 0), 0);
    int32_t narrow = 0;
    run(zul_lapack_lp64_dgetrf, 3, 3, x, 2, nullptr, &narrow);
    expect(narrow, -4, "DGETRF");

    // This entry refuses a leading dimension of 0 although m is 0, and reports under the name of
    // the plain routine.
    expect(info_of(zul_lapack_dgetrf_ib, 0, 3, x, 0, p), -4, "DGETRF");
    expect(info_of(zul_lapack_dgetrfnpi, 3, 3, -1, x, 3), -3, "DGETRFNPI");
    expect(info_of(zul_lapack_cdttrsb, "X", 3, 1, c, c, c, c, 3), -1, "CDTTRSB");
    expect(info_of(zul_lapack_cdttrsb, "t", 3, 1, c, c, c, c, 2), -8, "CDTTRSB");
    expect(info_of(zul_lapack_cdttrsb, "c", 0, 1, c, c, c, c, 0), 0);
    expect(info_of(zul_lapack_dlaed0, 3, 5, 5, x, x, x, 5, x, 5, x, p), -1, "DLAED0");
    expect(info_of(zul_lapack_dlaed0, 1, 4, 5, x, x, x, 5, x, 5, x, p), -2, "DLAED0");
    // With 0 as the first argument the second is not looked at, so -7 passes, and the complaint is
    // about the ninth, 4 where 5 is needed. With 1, as in the call before, a second argument below
    // n is refused.
    expect(info_of(zul_lapack_dlaed0, 0, -7, 5, x, x, x, 5, x, 4, x, p), -9, "DLAED0");
    // The second argument does not count in the reported position: lda is passed ninth and
    // reported as 8. lda must be at least 1 + 2 + 1 = 4 here. The dimensions of Q, P and C matter
    // only if that matrix is asked for, so their 1 passes under "N" with ncc = 0.
    const auto gbbrdm = [&](const char* vect, int ncc, int lda, int ldc, int lwork) {
        return info_of(zul_lapack_dgbbrdm, vect, p, 4, 6, ncc, 1, 2, x, lda, x, 1, x, 1, x, ldc, x,
                       lwork);
    };
    expect(gbbrdm("N", 0, 3, 1, 18), -8, "DGBBRDM");
    expect(gbbrdm("q", 0, 4, 1, 18), -10, "DGBBRDM");
    expect(gbbrdm("P", 0, 4, 1, 18), -12, "DGBBRDM");
    expect(gbbrdm("N", 1, 4, 3, 18), -14, "DGBBRDM");
    expect(gbbrdm("N", 0, 4, 1, 17), -16, "DGBBRDM");

    const double d[] = {1, 2}, falling[] = {2, 1};
    const int64_t same_block[] = {1, 1}, reversed[] = {2, 1};
    // Filled with 7 to show that the routine clears ifail even when it refuses its arguments.
    int64_t ifail[2] = {7, 7};
    expect(info_of(zul_lapack_dstein, 2, d, d, 2, falling, same_block, p, x, 2, x, p, ifail), -5,
           "DSTEIN");
    expect(info_of(zul_lapack_dstein, 2, d, d, 2, d, reversed, p, x, 2, x, p, ifail), -6, "DSTEIN");
    EXPECT_EQ(ifail[1], 0);

    // These tell no handler.
    expect(info_of(zul_lapack_dgelqf_pf, 0, 3, x, 0, x, x, 1, x, 1), -4);
    expect(info_of(zul_lapack_dtppack, "x", "x", 6, x, 1, 1, 1, 1, x, 1), -1);
    expect(info_of(zul_lapack_dtppack, "U", "N", 0, x, 1, 1, 0, 0, x, 1), -5);
    // Row 3 and column 2 lie below the diagonal, so an upper triangle has no such starting
    // element.
    expect(info_of(zul_lapack_dtppack, "U", "N", 6, x, 3, 2, 1, 1, x, 1), -6);
    // Five rows from row 3 would end at row 7 of 6. In the next call four rows fit, but six
    // columns from column 2 do not.
    expect(info_of(zul_lapack_dtpunpack, "L", "N", 6, x, 3, 2, 5, 1, x, 5), -7);
    expect(info_of(zul_lapack_dtpunpack, "L", "N", 6, x, 3, 2, 4, 6, x, 5), -8);
    // The transposed block is stored as 4 by 2, so its leading dimension must be at least 4 and
    // not 2.
    expect(info_of(zul_lapack_dtpunpack, "L", "T", 6, x, 3, 2, 2, 4, x, 3), -10);
    expect(info_of(zul_lapack_claspf, "t", 4, 2, p, c, p, c, 4), 1);
    expect(info_of(zul_lapack_clasyf, "U", 4, 1, p, c, 4, p, c, 4), 0);
    expect(info_of(zul_lapack_clahef, "U", 4, 1, p, c, 4, p, c, 4), 12345);
}

}  // namespace
}  // namespace zul::test
