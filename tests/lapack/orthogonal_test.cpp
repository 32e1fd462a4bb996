// Applying and forming Q, the LQ factorization and the threaded QR panel.
#include "zul/orthogonal.h"
#include "tests/lapack/support.h"

namespace zul::test {
namespace {

// Checks the routines that apply or form Q against a reference Q, or against the matrix that was
// factored. StoredQ builds random reflectors together with their explicit product, and appliers
// pairs the multiplying routines with the storage StoredQ must produce for them.
// with_each_work_size drives a call through a size query, the queried size and the least size,
// usually inside a loop over thread counts. The tall-skinny tests go through TallFactors, whose
// constructor queries and factors, and whose t array has to carry what a later multiplication
// needs.
template <class T>
class Orthogonal : public ::testing::Test {};
TYPED_TEST_SUITE(Orthogonal, ValueTypes);

// The real routines take 'T' and reject 'C', as the dormql case further down shows with -2, so the
// adjoint has to be named by scalar type.
template <Value T>
constexpr Op adjoint = Real<T> ? Op::trans : Op::conj_trans;

/// k random unitary reflectors as one of the four factorizations stores them, and their product.
template <Value T>
struct StoredQ {
    Matrix<T> a, q;
    std::vector<T> tau;

    StoredQ(int64_t order, int64_t k, bool forward, bool rowwise)
        : a(order, k), q(Matrix<T>::identity(order)) {
        Random random;
        // Entries that belong to no reflector, the unit position included, stay NaN, so a routine
        // that reads one spoils its result.
        a.fill(nan<T>);
        for (int64_t p = 0; p < k; ++p) {
            // Forward storage puts the implicit one of reflector p on row p, with the free entries
            // below it; backward storage puts it on row order - k + p, with the free entries
            // above. With order 41 and k 29 the backward ones start on row 12.
            const int64_t unit = forward ? p : order - k + p;
            Matrix<T> v(order, 1);
            v(unit, 0) = 1;
            double square = 1;
            for (int64_t i = forward ? unit + 1 : 0; i < (forward ? order : unit); ++i) {
                square += abs2(a(i, p) = v(i, 0) = random.value<T>());
            }
            // H = I - tau v v^H is unitary when 2 Re(tau) = |tau|^2 |v|^2. With s for the squared
            // norm, 2 / s satisfies this for real types and (1.6 + 0.8i) / s for complex ones, as
            // 3.2 / s = (2.56 + 0.64) / s. The imaginary part makes a missing conjugation of tau
            // show.
            tau.push_back(Real<T> ? T(2 / square) : scalar<T>(1.6 / square, 0.8 / square));
            // QR: H(1) ... H(k); LQ: H(k)^H ... H(1)^H; RQ: H(1)^H ... H(k)^H; QL: H(k) ... H(1)
            const T factor = -conjugate_if(rowwise, tau[p]);
            q = forward != rowwise
                    ? reference_gemm(Op::none, Op::conj_trans, factor, product(q, v), v, 1, q)
                    : reference_gemm(Op::none, Op::none, factor, v,
                                     product(test::apply(Op::conj_trans, v), q), 1, q);
        }
        // Row storage keeps v^H, so the columns gathered above become conjugated rows at the end.
        if (rowwise) a = test::apply(Op::conj_trans, a);
    }
};

template <Value T>
auto appliers() {
    struct Row {
        decltype(LAPACK_PAIR(ormqr, unmqr)) entry;
        bool forward, rowwise;
    };
    return std::array{
        Row{LAPACK_PAIR(ormqr, unmqr), true, false}, Row{LAPACK_PAIR(ormlq, unmlq), true, true},
        Row{LAPACK_PAIR(ormrq, unmrq), false, true}, Row{LAPACK_PAIR(ormql, unmql), false, false}};
}

/// Calls attempt(work, lwork) with the size that it answers, and with the least one under every
/// refusal of memory.
template <Value T>
void with_each_work_size(int64_t least, auto attempt) {
    T answer = 0;
    // The query gets room for a single element. attempt has to cope with an lwork of -1 and start
    // from fresh operands, since it is run several times.
    attempt(&answer, -1);
    ASSERT_GE(std::real(answer), least);
    std::vector<T> work(std::real(answer));
    attempt(work.data(), std::ssize(work));
    work = std::vector<T>(least);
    sweep_allocations([&] { attempt(work.data(), least); });
}

TYPED_TEST(Orthogonal, EverySideAndOperationMatchesTheExplicitQ) {
    using T = TypeParam;
    // extent is the side of C that Q does not act on, and also the least lwork: C is 41 x 35 from
    // the left and 35 x 41 from the right.
    const int64_t order = 41, k = 29, extent = 35;
    Random random;
    for (const auto& [entry, forward, rowwise] : appliers<T>()) {
        StoredQ<T> stored(order, k, forward, rowwise);
        for (Side side : {Side::left, Side::right}) {
            for (Op op : {Op::none, adjoint<T>}) {
                SCOPED_TRACE(::testing::Message()
                             << forward << rowwise << letter(side) << letter(op));
                const bool left = side == Side::left;
                const auto c =
                    Matrix<T>::random(random, left ? order : extent, left ? extent : order, 2);
                const auto expected = left ? product(test::apply(op, stored.q), c)
                                           : product(c, test::apply(op, stored.q));
                for_each_thread_count({1, 2, 3, 8}, [&](int) {
                    with_each_work_size<T>(extent, [&](T* work, int64_t lwork) {
                        auto result = c;
                        EXPECT_EQ(info_of(entry, letter(side), letter(op), c.rows, c.cols, k,
                                          stored.a.data(), stored.a.ld, stored.tau.data(),
                                          result.data(), c.ld, work, lwork),
                                  0);
                        EXPECT_TRUE(near(result, lwork == -1 ? c : expected, 60));
                    });
                });
            }
        }
    }
}

TYPED_TEST(Orthogonal, FormsTheLeadingColumnsOfQ) {
    using T = TypeParam;
    const struct {
        int64_t m, n, k;
    } shapes[] = {{20, 9, 5}, {60, 60, 60}, {70, 64, 64}, {70, 55, 0}, {190, 150, 75}};
    for (const auto [m, n, k] : shapes) {
        SCOPED_TRACE(::testing::Message() << m << 'x' << n << ", k = " << k);
        const StoredQ<T> stored(m, k, true, false);
        Matrix<T> a(m, n, 1);
        // Columns from k on hold no reflectors and must be generated, so they start as NaN. With k
        // = 0 that is the whole matrix, and the leading part of the identity is expected.
        a.for_each([&](int64_t i, int64_t j, T& x) { x = j < k ? stored.a(i, j) : nan<T>; });
        const auto expected = masked(stored.q, m, n, [](int64_t, int64_t) { return true; });
        const auto attempt = [&](T* work, int64_t lwork) {
            auto result = a;
            EXPECT_EQ(info_of(LAPACK_PAIR(orgqr, ungqr), m, n, k, result.data(), a.ld,
                              stored.tau.data(), work, lwork),
                      0);
            if (lwork != -1) {
                EXPECT_TRUE(near(result, expected, 60));
            }
        };
        for_each_thread_count({1, 3, 8}, [&](int threads) {
            with_each_work_size<T>(n, attempt);
            // Without memory, these leave room for a block of one and of three reflectors.
            for (int64_t columns : {1, 3}) {
                std::vector<T> work(columns * (m + n + k));
                if (threads == 3)
                    sweep_allocations([&] { attempt(work.data(), std::ssize(work)); });
            }
        });
    }
}

TYPED_TEST(Orthogonal, LqGivesBackItsMatrix) {
    using T = TypeParam;
    Random random;
    for (const auto [m, n] : {Shape{20, 90}, Shape{70, 131}, Shape{140, 65}}) {
        const auto a = Matrix<T>::random(random, m, n, 3);
        for_each_thread_count({1, 3}, [&](int) {
            with_each_work_size<T>(m, [&](T* work, int64_t lwork) {
                auto factors = a;
                std::vector<T> tau(std::min(m, n));
                EXPECT_EQ(
                    info_of(LAPACK(gelqf), m, n, factors.data(), a.ld, tau.data(), work, lwork), 0);
                if (lwork == -1) return;
                EXPECT_TRUE(factors.padding_intact());
                // A = L Q gives A^H = Q^H L^H, so the conjugate transpose of the factors reads as
                // a QR factorization of A^H with the same tau, and the QR helper can rebuild it.
                EXPECT_TRUE(near(qr_product(test::apply(Op::conj_trans, factors), tau),
                                 test::apply(Op::conj_trans, a), 60));
            });
        });
    }
}

TYPED_TEST(Orthogonal, ThePanelsFactorStandsForItsReflectors) {
    using T = TypeParam;
    using R = real_t<T>;
    const R tiny = std::numeric_limits<R>::min() / epsilon<T>;
    const struct {
        int64_t m, n, info;
        int threads;
    } cases[] = {
        {5003, 11, 0, 8}, {5003, 11, 0, 1}, {403, 201, 0, 3}, {300, 11, 12345, 8}, {9, 14, 0, 8}};
    Random random;
    for (const auto [m, n, info, threads] : cases) {
        SCOPED_TRACE(::testing::Message() << m << 'x' << n << " on " << threads);
        const Cores cores(threads);
        const int64_t k = std::min(m, n);
        auto a = Matrix<T>::random(random, m, n, 1);
        // Column 3 becomes zero and column 5 so small that the squares of its entries underflow,
        // so the panel cannot rely on plain sums of squares.
        a.for_each([&](int64_t, int64_t j, T& x) { x *= j == 3 ? 0 : j == 5 ? tiny : 1; });
        auto factors = a;
        Matrix<T> t(n, k, 2);
        // One thread leaves this workspace empty, and eight with n = 11 give it 77 elements; NaN
        // exposes a read before the first write.
        std::vector<T> tau(k), work((threads - 1) * n, nan<T>);
        EXPECT_EQ(info_of(LAPACK(geqrf_pf), m, n, factors.data(), a.ld, tau.data(), t.data(), t.ld,
                          work.data(), tiny),
                  info);

        // A = (I - V T V^H) R, with the tiny column brought back to size.
        auto r = masked(factors, m, n, std::less_equal<>());
        // Scaling a column of A scales the same column of R and leaves Q alone, so both may be
        // divided by tiny. Left small, the column's errors could go unnoticed beside the others.
        for (Matrix<T>* x : {&a, &r})
            x->for_each([&](int64_t, int64_t j, T& e) { e /= j == 5 ? tiny : 1; });
        const auto v = triangle(Uplo::lower, factors, Diag::unit);
        const auto w =
            product(triangle(Uplo::upper, t), product(test::apply(Op::conj_trans, v), r));
        EXPECT_TRUE(near(reference_gemm(Op::none, Op::none, -1, v, w, 1, r), a, 400));
        // This applies the reflectors through tau instead of T, so the two have to describe the
        // same Q.
        EXPECT_TRUE(near(times_q(factors, tau, r), a, 400));
    }
}

TEST(Orthogonal, BadArgumentsAreReportedOnEveryThreadCount) {
    for_each_thread_count({1, 3}, [](int) {
        ErrorLog log;
        // The matrix pointers are null, so a bad argument has to be caught before an array is
        // touched.
        double* const none = nullptr;
        double work[1];
        EXPECT_EQ(
            info_of(zul_lapack_dormqr, "L", "N", 90, 80, 91, none, 90, none, none, 90, work, 80),
            -5);
        // From the right Q has order 80, and its 70 reflectors lie in rows, so lda must be at
        // least 70.
        EXPECT_EQ(
            info_of(zul_lapack_dormlq, "R", "T", 90, 80, 70, none, 69, none, none, 90, work, 90),
            -7);
        EXPECT_EQ(
            info_of(zul_lapack_dormql, "L", "C", 90, 80, 70, none, 90, none, none, 90, work, 90),
            -2);
        EXPECT_EQ(
            info_of(zul_lapack_dormrq, "L", "N", 90, 80, 70, none, 70, none, none, 90, work, 79),
            -12);
        EXPECT_EQ(info_of(zul_lapack_dorgqr, 90, 80, 70, none, 90, none, work, 79), -8);
        EXPECT_EQ(info_of(zul_lapack_dgelqf, 90, 80, none, 89, none, work, 90), -4);
        // The handler hears of each bad call once, in order, with the argument's position as a
        // positive number.
        EXPECT_EQ(log.take(), "DORMQR 5;DORMLQ 7;DORMQL 2;DORMRQ 12;DORGQR 8;DGELQF 4;");
    });
}

TEST(Orthogonal, ASinglePrecisionSizeIsRoundedUp) {
    const Cores cores(2);
    const BlockSize block(3);
    const int64_t n = 30'000'003;
    float* const none = nullptr;
    float answer = 0;
    EXPECT_EQ(info_of(zul_lapack_sormqr, "L", "N", 9, n, 8, none, 9, none, none, 9, &answer, -1),
              0);
    // The count is (30000003 + 8) * 3 = 90000033. Floats of that size are 8 apart, and the nearest
    // one, 90000032, is too small, so the answer has to be 90000040.
    EXPECT_GE(int64_t(answer), (n + 8) * 3);
    EXPECT_LT(int64_t(answer), (n + 8) * 3 + 8);

    // One thread takes the sequential routines, whose counts the double type holds exactly.
    const Cores one(1);
    const int64_t m = 40'000'001;
    double* const no_double = nullptr;
    double exact = 0;
    const auto compare = [&](const char* routine, auto single, auto twin) {
        SCOPED_TRACE(routine);
        EXPECT_EQ(info_of(single, "R", "N", m, 9, 8, none, 9, none, none, m, &answer, -1), 0);
        EXPECT_EQ(
            info_of(twin, "R", "N", m, 9, 8, no_double, 9, no_double, no_double, m, &exact, -1), 0);
        // m = 40000001 lies between floats that are 4 apart, so a size built from it can come out
        // short if it is merely converted. The double answer is the count to reach.
        EXPECT_GE(double(answer), exact);
    };
    compare("ormqr", zul_lapack_sormqr, zul_lapack_dormqr);
    compare("ormlq", zul_lapack_sormlq, zul_lapack_dormlq);
}

// ---- Tall-skinny QR -----------------------------------------------------------------------------

/// For a scope, the row blocks are three times as high as the matrix is wide.
struct LowBlocks {
    LowBlocks() {
        // A query from GETSQR with n4 equal to 1 is answered with 3 * n2, say 15 when n2 is 5;
        // others get nullopt.
        zul::testing::override_tuning([](const zul::testing::TuningQuery& q) {
            return q.routine == "GETSQR" && q.n4 == 1 ? std::optional(3 * q.n2) : std::nullopt;
        });
    }
    // This clears the override rather than bringing back an earlier one, so these scopes must not
    // be nested.
    ~LowBlocks() { zul::testing::override_tuning(nullptr); }
};

// Factors a copy of a matrix with getsqr and keeps what gemtsqr needs to apply Q. The outcome is
// left in info, unchecked, so that callers can examine a refusal.
template <Value T>
struct TallFactors {
    Matrix<T> a;
    std::vector<T> t = std::vector<T>(5);
    int64_t info = 0;

    explicit TallFactors(const Matrix<T>& matrix, bool with_work = true) : a(matrix) {
        T answer = 0;
        // A tsize of -1 makes this a query although lwork is 0; t[0] then holds the size of t, and
        // answer that of the workspace.
        EXPECT_EQ(info_of(LAPACK(getsqr), a.rows, a.cols, a.data(), a.ld, t.data(), -1, &answer, 0),
                  0);
        t.assign(std::real(t[0]), nan<T>);
        std::vector<T> work(with_work ? std::real(answer) : 1);
        info = info_of(LAPACK(getsqr), a.rows, a.cols, a.data(), a.ld, t.data(), std::ssize(t),
                       work.data(), std::ssize(work));
    }

    int64_t multiply(Side side, Op op, Matrix<T>& c, T* work, int64_t lwork) const {
        // The size of t is given as 0 and the tests still expect success, so the routine has to go
        // by the contents of t.
        return info_of(LAPACK(gemtsqr), letter(side), letter(op), c.rows, c.cols, a.cols, a.data(),
                       a.ld, t.data(), 0, c.data(), c.ld, work, lwork);
    }

    Matrix<T> times(Side side, Op op, Matrix<T> c) const {
        T answer = 0;
        EXPECT_EQ(multiply(side, op, c, &answer, -1), 0);
        std::vector<T> work(std::real(answer));
        EXPECT_EQ(multiply(side, op, c, work.data(), std::ssize(work)), 0);
        return c;
    }

    Matrix<T> r() const { return masked(a, a.rows, a.cols, std::less_equal<>()); }
};

TYPED_TEST(Orthogonal, TallSkinnyQrGivesAnOrthonormalQUnderAnyOtherThreadCount) {
    using T = TypeParam;
    const LowBlocks low;
    Random random;
    for (const auto [m, n] :
         {Shape{131, 5}, Shape{107, 20}, Shape{23, 21}, Shape{6, 6}, Shape{40, 1}}) {
        const auto a = Matrix<T>::random(random, m, n, 2);
        for_each_thread_count({1, 3, 8}, [&](int threads) {
            SCOPED_TRACE(::testing::Message() << m << 'x' << n);
            const TallFactors<T> f(a);
            ASSERT_EQ(f.info, 0);
            // For 107 x 20 on eight threads the height holds the width five times, so the last
            // entry is min(8, 5) = 5, and the entry before it is 60.
            EXPECT_EQ(std::vector(&f.t[1], &f.t[5]),
                      (std::vector<T>{2, T(n), T(3 * n), T(std::min<int64_t>(threads, m / n))}));

            // Q is applied with another thread count than it was made with: 3 after 1 or 8, and 1
            // after 3. How the rows were split must therefore come from t.
            const Cores other(threads == 3 ? 1 : 3);
            const auto identity = Matrix<T>::identity(m);
            const auto q = f.times(Side::left, Op::none, identity);
            EXPECT_TRUE(near(product(q, f.r()), a, 60));
            EXPECT_TRUE(near(product(test::apply(Op::conj_trans, q), q), identity, 60));
            const auto tall = Matrix<T>::random(random, m, 19, 1);
            const auto wide = Matrix<T>::random(random, 19, m, 1);
            for (Op op : {Op::none, adjoint<T>}) {
                EXPECT_TRUE(
                    near(f.times(Side::left, op, tall), product(test::apply(op, q), tall), 60));
                EXPECT_TRUE(
                    near(f.times(Side::right, op, wide), product(wide, test::apply(op, q)), 60));
            }
        });
    }
}

TEST(Orthogonal, TallSkinnyQrLeavesItsOperandsWhenItsWorkspaceIsRefused) {
    const Cores cores(3);
    Random random;
    const auto a = Matrix<double>::random(random, 9000, 40);
    const int64_t refusals = sweep_allocations([&] {
        const TallFactors<double> f(a, false);
        // A refusal is reported as too small an lwork, argument 8, and A must come back unchanged.
        if (f.info != 0) {
            EXPECT_EQ(f.info, -8);
            EXPECT_TRUE(near(f.a, a, 0));
            return;
        }
        auto c = f.r();
        double work[1];
        const int64_t info = f.multiply(Side::left, Op::none, c, work, 1);
        EXPECT_TRUE(info == 0 || (info == -13 && allocation_was_refused()));
        // Multiplying R by Q in place gives A back. After a refusal C must still be R, which the
        // zero tolerance checks.
        EXPECT_TRUE(info == 0 ? near(c, a, 400) : near(c, f.r(), 0));
    });
    EXPECT_GE(refusals, 2);

    // An empty product takes its workspace all the same.
    const TallFactors<double> f(a);
    EXPECT_EQ(sweep_allocations([&] {
                  Matrix<double> c(9000, 0);
                  double work[1];
                  const int64_t info = f.multiply(Side::left, Op::none, c, work, 1);
                  EXPECT_EQ(info, allocation_was_refused() ? -13 : 0);
              }),
              1);
}

TEST(Orthogonal, TallSkinnyQrChecksItsArgumentsWithoutTheErrorHandler) {
    const Cores cores(2);
    ErrorLog log;
    double* const none = nullptr;
    double work[1], t[5];
    const auto factor = [&](int64_t m, int64_t n, int64_t lda, int64_t tsize) {
        return info_of(zul_lapack_dgetsqr, m, n, none, lda, t, tsize, work, 1);
    };
    EXPECT_EQ(factor(-1, 3, 1, 99), -1);
    EXPECT_EQ(factor(2, 3, 2, 99), -2);
    EXPECT_EQ(factor(20, 3, 19, 99), -4);
    EXPECT_EQ(factor(0, 3, 0, 99), -4);
    EXPECT_EQ(factor(0, 3, 1, 99), 0);
    EXPECT_EQ(factor(20, 0, 20, 5), 0);
    EXPECT_EQ(factor(20, 3, 20, 5), -6);

    const auto multiply = [&](const char* side, const char* trans, int64_t m, int64_t n, int64_t k,
                              int64_t lda, int64_t ldc) {
        return info_of(zul_lapack_dgemtsqr, side, trans, m, n, k, none, lda, t, 0, none, ldc, work,
                       1);
    };
    EXPECT_EQ(multiply("X", "N", 20, 4, 3, 20, 20), -1);
    EXPECT_EQ(multiply("L", "C", 20, 4, 3, 20, 20), -2);
    EXPECT_EQ(multiply("L", "N", -1, 4, 3, 20, 20), -3);
    EXPECT_EQ(multiply("L", "N", 20, -1, 3, 20, 20), -4);
    EXPECT_EQ(multiply("L", "N", 20, 4, 4, 20, 20), -5);
    // Small letters are accepted. From the right Q has order n = 20, so an lda of 19 is too small.
    EXPECT_EQ(multiply("r", "t", 4, 20, 3, 19, 4), -7);
    EXPECT_EQ(multiply("L", "N", 5, 4, 3, 20, 20), -8);
    EXPECT_EQ(multiply("L", "N", 20, 4, 3, 20, 19), -11);
    EXPECT_EQ(multiply("L", "N", 20, 0, 3, 20, 20), 0);
    // Leading dimensions are checked even when the product is empty.
    EXPECT_EQ(multiply("L", "N", 0, 4, 0, 0, 1), -7);
    EXPECT_EQ(multiply("R", "N", 4, 0, 0, 1, 0), -11);
    // This spoils the shared t, so it comes last. The NaN must be reported as a bad argument 8.
    t[3] = NAN;
    EXPECT_EQ(multiply("L", "N", 20, 4, 3, 20, 20), -8);
    EXPECT_EQ(log.take(), "");
}

}  // namespace
}  // namespace zul::test
