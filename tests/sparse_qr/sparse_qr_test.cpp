// The sparse QR solver against dense least squares.
#include "zul/sparse_qr.h"

#include <chrono>
#include <cstring>
#include <ranges>
#include <set>
#include <thread>

#include "dispatch/call.h"
#include "platform/sparse/forms.h"
#include "sparse_qr/panels.h"
#include "tests/sparse_qr/problems.h"
#include "tests/support/checks.h"
#include "tests/support/column_band.h"
#include "tests/support/constraint_transpose.h"
#include "tests/support/machine.h"
#include "tests/support/polynomial_multiples.h"
#include "zul/service.h"

extern "C" void dgelsy_(const int* m, const int* n, const int* nrhs, double* a, const int* lda,
                        double* b, const int* ldb, int* pivots, const double* rcond, int* rank,
                        double* work, const int* lwork, int* info);
extern "C" void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau,
                        double* work, const int* lwork, int* info);
extern "C" void dlarf_(const char* side, const int* m, const int* n, const double* v,
                       const int* incv, const double* tau, double* c, const int* ldc, double* work);
extern "C" void slarf_(const char* side, const int* m, const int* n, const float* v,
                       const int* incv, const float* tau, float* c, const int* ldc, float* work);
extern "C" void dlarfg_(const int* n, double* alpha, double* x, const int* incx, double* tau);
extern "C" void slarfg_(const int* n, float* alpha, float* x, const int* incx, float* tau);
extern "C" void dlarft_(const char* direct, const char* storev, const int* n, const int* k,
                        const double* v, const int* ldv, const double* tau, double* t,
                        const int* ldt);
extern "C" void slarft_(const char* direct, const char* storev, const int* n, const int* k,
                        const float* v, const int* ldv, const float* tau, float* t, const int* ldt);
extern "C" void dormqr_(const char* side, const char* trans, const int* m, const int* n,
                        const int* k, const double* a, const int* lda, const double* tau, double* c,
                        const int* ldc, double* work, const int* lwork, int* info);

// The solver's steps under their exported names, which take the record.
#define ZUL_STEPS(t, T, w, I)                                                         \
    extern "C" int zul_sparse_##t##_find_epsilon_##w(zul::sparse_qr::Context<I>* qr); \
    extern "C" int zul_sparse_##t##_alloc_data_##w(zul::sparse_qr::Context<I>* qr);   \
    extern "C" int zul_sparse_##t##_num_fct_##w(zul::sparse_qr::Context<I>* qr);      \
    extern "C" int zul_sparse_##t##_solve_##w(zul::sparse_qr::Context<I>* qr);        \
    extern "C" int zul_sparse_##t##_init_struct_##w(zul::sparse_qr::Context<I>* qr);
ZUL_FOR_EACH_REAL_WITH(ZUL_STEPS, i4, int32_t)
ZUL_FOR_EACH_REAL_WITH(ZUL_STEPS, i8, int64_t)
#undef ZUL_STEPS

// The steps of one front, which take the pool of contribution rows that all fronts share.
#define ZUL_FRONT_VARIANT(t, T, w, I, variant)                                           \
    extern "C" void zul_sparse_##t##_prepare_front##variant##_##w(                       \
        const zul::sparse_qr::Context<I>* qr, I f, I* row_key_work, I* col_map_work, I*, \
        I* done_mark, I*, const T* cb_pool, T* front_work);                              \
    extern "C" void zul_sparse_##t##_front_factorization_seq##variant##_##w(             \
        zul::sparse_qr::Front<I>* front, T* cb_pool, T* front_work, T* panel_work,       \
        const int64_t* cb_row_offset, T max_col_norm, T eps);
#define ZUL_FRONT_STEPS(t, T, w, I)                                                         \
    ZUL_FRONT_VARIANT(t, T, w, I, )                                                         \
    ZUL_FRONT_VARIANT(t, T, w, I, _piv)                                                     \
    extern "C" void zul_sparse_##t##_compress_CB_##w(const zul::sparse_qr::Front<I>* front, \
                                                     T* cb_pool, const T* front_work,       \
                                                     const int64_t* cb_row_offset);         \
    extern "C" void zul_sparse_##t##_compress_QR_##w(                                       \
        const zul::sparse_qr::Front<I>* front, const T* front_work, I* row_map, I first_col);
ZUL_FOR_EACH_REAL_WITH(ZUL_FRONT_STEPS, i4, int32_t)
ZUL_FOR_EACH_REAL_WITH(ZUL_FRONT_STEPS, i8, int64_t)
#undef ZUL_FRONT_STEPS
#undef ZUL_FRONT_VARIANT

namespace zul::test {
namespace {

constexpr sparse_descriptor general{ZUL_SPARSE_GENERAL, 0, 0};
constexpr int plain = ZUL_SPARSE_NO_TRANSPOSE, by_columns = ZUL_SPARSE_COLUMN_MAJOR;

#define QR(name)                                                                                \
    sparse::for_width<I>(for_type<T>(zul_sparse_s_##name##_i4, zul_sparse_d_##name##_i4, 0, 0), \
                         for_type<T>(zul_sparse_s_##name##_i8, zul_sparse_d_##name##_i8, 0, 0))

/// A handle whose rows lie backwards in their arrays, with gaps between them.
template <Real T, Index I>
struct Problem {
    using value = T;
    using index = I;

    Csr<T, I> a;
    std::vector<I> start, end, columns;
    std::vector<T> values, b;
    sparse_matrix* handle = nullptr;

    explicit Problem(const Csr<T, I>& matrix, I base = 0)
        : a(matrix), start(a.rows), end(a.rows), b(Random(7).vector<T>(a.rows)) {
        for (I i = a.rows - 1; i >= 0; --i) {
            columns.push_back(-5);
            values.push_back(nan<T>);
            start[i] = columns.size() + base;
            for (I k = a.start[i]; k < a.start[i + 1]; ++k) {
                columns.push_back(a.index[k] + base);
                values.push_back(a.values[k]);
            }
            end[i] = columns.size() + base;
        }
        EXPECT_EQ(QR(create_csr)(&handle, base, a.rows, a.cols, start.data(), end.data(),
                                 columns.data(), values.data()),
                  0);
    }
    Problem(const Problem&) = delete;
    ~Problem() { ZUL_SPARSE_FRONT_END(I, destroy)(handle); }

    int reorder() { return ZUL_SPARSE_FRONT_END(I, qr_reorder)(handle, general); }
    int hint(int which = ZUL_SPARSE_QR_WITH_PIVOTS) {
        return ZUL_SPARSE_FRONT_END(I, set_qr_hint)(handle, which);
    }
    int factorize(const T* other = nullptr) { return QR(qr_factorize)(handle, other); }
    int solve(std::vector<T>& x) {
        return QR(qr_solve)(plain, handle, nullptr, by_columns, 1, x.data(), 0, b.data(), 0);
    }

    std::vector<T> solution() {
        std::vector<T> x(a.cols);
        EXPECT_EQ(solve(x), 0);
        return x;
    }
    std::vector<T> solution_at_once() {
        std::vector<T> x(a.cols);
        EXPECT_EQ(QR(qr)(plain, handle, general, by_columns, 1, x.data(), a.cols, b.data(), a.rows),
                  0);
        return x;
    }

    /// The shortest least-squares solution, and the rank, by the reference LAPACK.
    std::pair<std::vector<T>, int> reference() const {
        const Matrix<T> dense = a.dense();
        std::vector<double> wide(dense.values.begin(), dense.values.end()), x(b.begin(), b.end()),
            work(100'000);
        std::vector<int> pivots(a.cols);
        const int m = a.rows, n = a.cols, one = 1, lwork = work.size();
        const double rcond = 100 * epsilon<T>;
        int rank = 0, info = 0;
        dgelsy_(&m, &n, &one, wide.data(), &m, x.data(), &m, pivots.data(), &rcond, &rank,
                work.data(), &lwork, &info);
        return {{x.begin(), x.begin() + n}, rank};
    }

    const sparse_qr::Context<I>& record() const {
        return *handle->qr_context.get<sparse_qr::Context<I>>();
    }

    /// Factors with the hint, and checks that x leaves the residual of the shortest solution, with
    /// a zero for each column set aside.
    void expect_least_residual_with_the_hint() {
        const auto [shortest, rank] = reference();
        ASSERT_EQ(reorder(), 0);
        ASSERT_EQ(hint(), 0);
        ASSERT_EQ(factorize(), 0);
        const auto x = solution();
        EXPECT_TRUE(near(a.times(x), a.times(shortest), 5000));
        EXPECT_EQ(std::ranges::count(x, T(0)), a.cols - rank);
    }
};

/// A dominant square matrix, and as many random rows below it.
template <Real T, Index I>
Csr<T, I> tall(Random& random, int64_t n, int64_t extra, int64_t mean) {
    Csr<T, I> a = dominant_csr<T, I>(random, n, mean);
    for (int64_t i = 0; i < extra; ++i) {
        for (int64_t k = random.below(2 * mean + 1); k > 0; --k)
            a.push(random.below(n), random.value<T>());
        a.end_row();
    }
    return a.shuffled(random);
}

template <Real T, Index I>
Csr<T, I> changed(const Csr<T, I>& a, auto change) {
    Matrix<T> dense = a.dense();
    dense.for_each(change);
    return Csr<T, I>::from_dense(dense);
}

/// Tall shapes of least squares and linear programming, drawn from `random` in this order: a band
/// whose fronts chain with one pivot each, then the transpose of a constraint matrix for each
/// count of dense columns in `dense`.
template <Real T, Index I>
std::vector<Csr<T, I>> band_and_constraints(Random& random, std::initializer_list<int64_t> dense) {
    std::vector<Csr<T, I>> matrices{column_band<T, I>(random, 400, 120, 3, 16, 10)};
    for (const int64_t d : dense) {
        matrices.push_back(constraint_transpose<T, I>(random, 160, 80, 2, 10, d));
    }
    return matrices;
}

template <class P>
class SparseQr : public ::testing::Test {};
using Builds = ::testing::Types<Problem<double, int32_t>, Problem<double, int64_t>,
                                Problem<float, int32_t>, Problem<float, int64_t>>;
TYPED_TEST_SUITE(SparseQr, Builds);

TYPED_TEST(SparseQr, MatchesDenseLeastSquares) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    Random random;
    const auto base = tall<T, I>(random, 60, 50, 2);
    const Csr<T, I> matrices[] = {
        base,                             // unsorted rows, repeated entries and empty rows
        tall<T, I>(random, 150, 0, 4),    // square, so the large fronts are wide
        tall<T, I>(random, 150, 400, 2),  // and here they are tall
        tall<T, I>(random, 40, 0, 0),     // a forest of single columns
        tall<T, I>(random, 1, 3, 1),
        changed(base, [&](int64_t i, int64_t, T& x) { x += i == 70; }),           // a dense row
        changed(base, [&](int64_t, int64_t j, T& x) { x += j == 7; }),            // a dense column
        changed(base, [&](int64_t, int64_t j, T& x) { x *= j % 9 != 4; }),        // empty columns
        changed(base, [&](int64_t i, int64_t j, T& x) { x *= i % 3 == j % 3; }),  // three trees
        gradient_on_identity<T, I>(7, 7, 6),
        column_band<T, I>(random, 400, 120, 3, 16, 10),  // chains of fronts with one pivot
        constraint_transpose<T, I>(random, 160, 80, 2, 10, 2),
        polynomial_multiples<T, I>(random, 4, 3, 5, 5, 6),
        random_csr<T, I>(random, 300, 230, 60),  // a front with room of its own
    };
    for (const auto& a : matrices) {
        SCOPED_TRACE(&a - matrices);
        TypeParam p(a, (&a - matrices) % 2);
        const auto expected = p.reference().first;
        EXPECT_TRUE(near(p.solution_at_once(), expected, 200));
        ASSERT_EQ(p.hint(), 0);
        ASSERT_EQ(p.factorize(), 0);
        EXPECT_TRUE(near(p.solution(), expected, 200));
    }
}

/// Scaling A and b by a power of two leaves x as it is, also where the squares of the values, or
/// the reflectors' lengths, would leave the range of the type.
TYPED_TEST(SparseQr, AMatrixScaledToTheEdgesOfTheRangeGivesTheSameSolution) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    Random random;
    const auto matrices = band_and_constraints<T, I>(random, {2});
    constexpr int reach = std::numeric_limits<T>::max_exponent - std::numeric_limits<T>::digits;
    for (const auto& a : matrices) {
        TypeParam p(a);
        ASSERT_EQ(p.reorder(), 0);
        ASSERT_EQ(p.factorize(), 0);
        const auto x = p.solution();
        for (const int exponent : {-reach, reach}) {
            SCOPED_TRACE(exponent);
            const T scale = std::ldexp(T(1), exponent);
            auto values = p.values;
            for (T& v : values) v *= scale;
            const auto b = p.b;
            for (T& v : p.b) v *= scale;
            ASSERT_EQ(p.factorize(values.data()), 0);
            EXPECT_TRUE(near(p.solution(), x, 20));
            p.b = b;
        }
    }
}

/// A NaN below a column's first entry, with only zeros beside it, is not taken for a zero: R, and
/// not only Q, holds it.
TYPED_TEST(SparseQr, ANaNInAReachesR) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    for (const int64_t place : {0, 1}) {
        SCOPED_TRACE(place);
        Csr<T, I> a(1);
        for (int64_t i = 0; i < 2; ++i) a.push(0, i == place ? nan<T> : T(2)), a.end_row();
        TypeParam p(a);
        ASSERT_EQ(p.reorder() + p.factorize(), 0);
        const std::vector<T> y{1, 1};
        std::vector<T> x{0};
        ASSERT_EQ(QR(qr_rsolve)(plain, p.handle, by_columns, 1, x.data(), 0, y.data(), 0), 0);
        EXPECT_TRUE(std::isnan(x[0])) << x[0];
    }
}

TYPED_TEST(SparseQr, LargeFrontsGiveTheSameBitsOnEveryThreadCount) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    for (const bool square : {true, false}) {
        TypeParam p(square ? laplacian<T, I>(9, 9, 9) : gradient_on_identity<T, I>(11, 11, 11));
        const auto x = Random().vector<T>(p.a.cols);
        p.b = p.a.times(x);
        const auto first = p.solution_at_once();
        EXPECT_TRUE(near(first, x, 200));
        const auto has_several_panels = [&](const auto& front) {
            return front.npiv > 24 && front.ncols - front.npiv > 32 &&
                   sparse_qr::contribution_of(front).triangular != square;
        };
        EXPECT_TRUE(std::ranges::any_of(p.record().fronts, has_several_panels));
        int64_t area = 0;
        for (const auto& front : p.record().fronts) area += int64_t{front.nrows} * front.ncols;
        EXPECT_GE(area, sparse_qr::shared_front_area) << "so that the workers share the fronts";
        for_each_thread_count({1, 3, 8, 20}, [&](int threads) {
            EXPECT_EQ(p.solution_at_once(), first);
            EXPECT_EQ(zul_serv_get_max_threads(), threads);
        });
        // With the hint, the rooms are sized by the bound on each front's rows.
        ASSERT_EQ(p.hint(), 0);
        std::vector<T> hinted;
        for_each_thread_count({1, 3, 8}, [&](int threads) {
            ASSERT_EQ(p.factorize(), 0);
            if (threads == 1) hinted = p.solution();
            EXPECT_EQ(p.solution(), hinted);
        });
        EXPECT_TRUE(near(hinted, x, 200));
    }
}

/// Workers share the fronts only where other work than the heaviest path's can run beside it: the
/// grids branch, as do two bands that share no column, each of which is a tree of its own and half
/// the work; polynomial multiples give a chain of large dense fronts, and so does an LP transpose
/// with several variables to a constraint, whose links across its staircase leave no small
/// separator. The share itself is checked on trees built to have it: a path holds the work of
/// every front on it, and a branch only the heaviest of its children's paths.
TYPED_TEST(SparseQr, WorkersShareOnlyTreesWithWorkOffTheHeaviestPath) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    Random random, chain;
    const auto two_bands = [&] {
        const Csr<T, I> bands[] = {column_band<T, I>(random, 1000, 300, 10, 40, 30),
                                   column_band<T, I>(random, 1000, 300, 10, 40, 30)};
        Csr<T, I> a(600);
        for (int64_t b = 0; b < 2; ++b) {
            for (int64_t i = 0; i < bands[b].rows; ++i) {
                for (int64_t k = bands[b].start[i]; k < bands[b].start[i + 1]; ++k)
                    a.push(300 * b + bands[b].index[k], bands[b].values[k]);
                a.end_row();
            }
        }
        return a.shuffled(random);
    };
    const struct {
        Csr<T, I> a;
        bool shared;
    } cases[] = {{laplacian<T, I>(9, 9, 9), true},
                 {gradient_on_identity<T, I>(11, 11, 11), true},
                 {two_bands(), true},
                 {polynomial_multiples<T, I>(random, 7, 4, 6, 20, 10), false},
                 {constraint_transpose<T, I>(chain, 2000, 300, 2, 10, 0), false}};
    for (const auto& c : cases) {
        TypeParam p(c.a);
        ASSERT_EQ(p.reorder(), 0);
        const double share = sparse_qr::work_off_heaviest_path(p.record());
        EXPECT_EQ(share >= sparse_qr::least_work_off_path, c.shared) << share;
    }
    // Trees whose shares are known: a front's parent comes after it, and its work is its rows.
    const auto share_of = [](const std::vector<std::pair<int64_t, I>>& fronts) {
        sparse_qr::Context<I> qr;
        qr.nfronts = std::ssize(fronts);
        qr.fronts = Buffer<sparse_qr::Front<I>>(qr.nfronts);
        qr.child_list = Buffer<I>(qr.nfronts);
        qr.front_order = Buffer<I>(qr.nfronts);
        for (I f = 0; f < qr.nfronts; ++f) {
            qr.fronts[f] = {};
            qr.fronts[f].nrows = I(fronts[f].second);
            qr.fronts[f].ncols = qr.fronts[f].npiv = 1;
            qr.front_order[f] = f;
        }
        I* next = qr.child_list.data();
        for (I f = 0; f < qr.nfronts; ++f) {
            qr.fronts[f].children = next;
            for (I c = 0; c < f; ++c) {
                if (fronts[c].first == f) next[qr.fronts[f].nchildren++] = c;
            }
            next += qr.fronts[f].nchildren;
        }
        return sparse_qr::work_off_heaviest_path(qr);
    };
    // Fifty fronts of 100 in a chain, each with a leaf of 1 beside it: 49 of 5050 lie off the
    // heaviest path, though no front holds more than a fiftieth.
    std::vector<std::pair<int64_t, I>> comb;
    for (int64_t k = 0; k < 50; ++k)
        comb.insert(comb.end(), {{2 * k + 1, 1}, {k < 49 ? 2 * k + 3 : -1, 100}});
    EXPECT_NEAR(share_of(comb), 49.0 / 5050, 1e-12);
    // Two such chains of 25 without the leaves under a root of 100: 2500 of 5100.
    std::vector<std::pair<int64_t, I>> fork;
    for (int64_t side = 0; side < 2; ++side) {
        for (int64_t k = 0; k < 25; ++k) fork.push_back({k < 24 ? std::ssize(fork) + 1 : 50, 100});
    }
    fork.push_back({-1, 100});
    EXPECT_NEAR(share_of(fork), 2500.0 / 5100, 1e-12);
}

/// Where the fronts' work lies almost all on one path up the tree, the factorization keeps to the
/// calling thread however many it may use, though the problem is too large to count as small.
TYPED_TEST(SparseQr, AChainOfLargeFrontsKeepsToTheCallingThread) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    Random random;
    TypeParam p(polynomial_multiples<T, I>(random, 7, 4, 6, 20, 10));
    ASSERT_EQ(p.reorder(), 0);
    int64_t area = 0;
    for (const auto& front : p.record().fronts) area += int64_t{front.nrows} * front.ncols;
    ASSERT_GE(area, sparse_qr::shared_front_area);
    ASSERT_LT(sparse_qr::work_off_heaviest_path(p.record()), sparse_qr::least_work_off_path);
    const auto expected = p.solution_at_once();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // The workers go to sleep.
    const Cores cores(8);
    const int64_t before = other_threads_run_time();
    for (int k = 0; k < 3; ++k) ASSERT_EQ(p.factorize(), 0);
    EXPECT_LT(other_threads_run_time() - before, 2'000'000);
    EXPECT_EQ(p.solution(), expected);
}

/// R and Q^T b, through the product by Q^T alone, against a dense Householder QR of A in the
/// solver's column order: they agree up to the sign of each row of R, with the hint or without.
TYPED_TEST(SparseQr, RAndQtbMatchADenseQrInTheSameColumnOrder) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    Random random;
    auto matrices = band_and_constraints<T, I>(random, {0, 2});
    matrices.push_back(polynomial_multiples<T, I>(random, 4, 3, 5, 5, 6));
    matrices.push_back(gradient_on_identity<T, I>(12, 12));
    // A band wider than a panel: some wide fronts take up triangles of rows that start further
    // right than a panel reaches, and pass those rows on whole.
    matrices.push_back(column_band<T, I>(random, 300, 100, 20, 60, 40));
    for (const auto& a : matrices) {
        SCOPED_TRACE(&a - matrices.data());
        TypeParam p(a);
        ASSERT_EQ(p.reorder(), 0);
        const auto& qr = p.record();
        const int m = a.rows, n = a.cols;
        ASSERT_EQ(qr.positions(), n);
        const Matrix<T> dense = a.dense();
        const auto column = [&](int64_t j) {
            std::vector<T> values(m);
            for (int i = 0; i < m; ++i) values[i] = dense(i, qr.col_perm[j]);
            return values;
        };

        // R of A P in the upper triangle of ap, and Q^T b.
        std::vector<double> ap, tau(n), qtb(p.b.begin(), p.b.end()), work(1 << 16);
        for (int j = 0; j < n; ++j) std::ranges::copy(column(j), std::back_inserter(ap));
        const int one = 1, lwork = work.size();
        int info = 0;
        dgeqrf_(&m, &n, ap.data(), &m, tau.data(), work.data(), &lwork, &info);
        ASSERT_EQ(info, 0);
        dormqr_("L", "T", &m, &one, &n, ap.data(), &m, tau.data(), qtb.data(), &m, work.data(),
                &lwork, &info);
        ASSERT_EQ(info, 0);
        const auto r = [&](int64_t i, int64_t j) { return i <= j ? ap[i + j * m] : 0.0; };
        double largest = 0;
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i <= j; ++i) largest = std::max(largest, std::abs(r(i, j)));
        }

        // Q^T times column j of A P is column j of R, on the rows of A that became rows of R.
        const auto times_qt = [&](const std::vector<T>& b) {
            std::vector<T> y(m, nan<T>);
            EXPECT_EQ(QR(qr_qmult)(plain, p.handle, by_columns, 1, y.data(), 0, b.data(), 0), 0);
            std::vector<double> by_position(n, nan<double>);
            for (int i = 0; i < m; ++i) {
                if (qr.row_map[i] < n) by_position[qr.row_map[i]] = y[i];
            }
            return by_position;
        };
        for (const bool hinted : {false, true}) {
            SCOPED_TRACE(hinted);
            if (hinted) {
                ASSERT_EQ(p.hint(), 0);
            }
            ASSERT_EQ(p.factorize(), 0);
            std::vector<std::vector<double>> columns(n);
            for (int j = 0; j < n; ++j) columns[j] = times_qt(column(j));
            const auto found_qtb = times_qt(p.b);
            double r_error = 0, qtb_error = 0;
            for (int i = 0; i < n; ++i) {
                const double sign = (columns[i][i] < 0) == (r(i, i) < 0) ? 1 : -1;
                for (int j = 0; j < n; ++j)
                    r_error = std::max(r_error, std::abs(sign * columns[j][i] - r(i, j)));
                qtb_error = std::max(qtb_error, std::abs(sign * found_qtb[i] - qtb[i]));
            }
            EXPECT_LT(r_error, 100 * epsilon<T> * largest);
            EXPECT_LT(qtb_error, 100 * epsilon<T> * largest);
        }
    }
}

TYPED_TEST(SparseQr, TheStepsComposeAndNewValuesNeedNoNewAnalysis) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    Random random;
    TypeParam p(tall<T, I>(random, 90, 120, 3), 1);
    const auto x = random.vector<T>(90);
    p.b = p.a.times(x);
    ASSERT_EQ(QR(do_qr_reorder)(p.handle, general), 0);

    auto doubled = p.values;
    for (T& v : doubled) v *= 2;
    ASSERT_EQ(p.factorize(doubled.data()), 0);
    auto halved = p.solution();
    for (T& v : halved) v *= 2;
    EXPECT_TRUE(near(halved, x, 100));

    ASSERT_EQ(p.factorize(), 0);
    std::vector<T> qtb(p.a.rows, nan<T>), in_steps(90);
    ASSERT_EQ(QR(qr_qmult)(plain, p.handle, ZUL_SPARSE_ROW_MAJOR, 1, qtb.data(), 1, p.b.data(), 1),
              0);
    ASSERT_EQ(QR(qr_rsolve)(plain, p.handle, by_columns, 1, in_steps.data(), 0, qtb.data(), 0), 0);
    const auto square = [](const std::vector<T>& v) {
        return std::inner_product(v.begin(), v.end(), v.begin(), 0.0);
    };
    EXPECT_NEAR(square(qtb) / square(p.b), 1, 50 * epsilon<T>);
    EXPECT_EQ(in_steps, p.solution());
    EXPECT_TRUE(near(in_steps, x, 100));
}

/// After the analysis, the exported steps called in the entries' order factor and solve.
TYPED_TEST(SparseQr, TheExportedStepsFactorAndSolveInTurn) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    Random random;
    TypeParam p(tall<T, I>(random, 80, 40, 3));
    const auto expected = p.reference().first;
    ASSERT_EQ(p.reorder(), 0);
    auto& qr = const_cast<sparse_qr::Context<I>&>(p.record());
    qr.values = p.values.data();
    ASSERT_EQ(QR(find_epsilon)(&qr), 0);
    qr.alloc_stage = sparse_qr::Stage::factor;
    ASSERT_EQ(QR(alloc_data)(&qr), 0);
    ASSERT_EQ(QR(num_fct)(&qr), 0);
    std::vector<T> x(p.a.cols, nan<T>);
    qr.x = x.data();
    qr.b = p.b.data();
    qr.alloc_stage = sparse_qr::Stage::solve_vectors;
    ASSERT_EQ(QR(alloc_data)(&qr), 0);
    ASSERT_EQ(QR(solve)(&qr), 0);
    EXPECT_TRUE(near(x, expected, 200));
    // The record lets go of its arrays, which the handle's destruction would otherwise release.
    const int64_t live = zul::testing::live_allocations();
    ASSERT_EQ(QR(init_struct)(&qr), 0);
    EXPECT_LT(zul::testing::live_allocations(), live);
    EXPECT_EQ(qr.fronts.size(), 0);
}

/// The numeric phase gives each front's contribution rows a block of their own; the exported steps
/// of one front, which take them in the analysis's shared pool, give the same factor to the bit,
/// with the hint or without.
TYPED_TEST(SparseQr, TheFrontStepsOverTheSharedPoolGiveTheSameFactor) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    Random random;
    // Tall fronts pass triangles, and the LP-like chains reuse many pool slots. Copied columns,
    // which only the hint factors, die in their fronts, whose rows then start where they may.
    Matrix<T> copies = tall<T, I>(random, 70, 60, 2).dense();
    copies.for_each([&](int64_t i, int64_t j, T& x) { x = j % 5 == 2 ? copies(i, j - 1) : x; });
    const Csr<T, I> matrices[] = {tall<T, I>(random, 80, 40, 3),
                                  constraint_transpose<T, I>(random, 120, 60, 2, 8, 0),
                                  Csr<T, I>::from_dense(copies)};
    for (const auto& a : matrices) {
        TypeParam p(a);
        ASSERT_EQ(p.reorder(), 0);
        for (const bool hinted : {false, true}) {
            if (!hinted && &a == &matrices[2]) continue;
            if (hinted) {
                ASSERT_EQ(p.hint(), 0);
            }
            ASSERT_EQ(p.factorize(), 0);
            const auto expected = p.solution();
            auto& qr = const_cast<sparse_qr::Context<I>&>(p.record());
            EXPECT_EQ(qr.total_front_rank < a.cols, &a == &matrices[2]);
            std::vector<T> pool(qr.cb_pool_size), front_work(qr.max_front_area),
                panel_work(qr.max_panel_work);
            std::vector<I> row_keys(qr.max_front_cols + 1), local(qr.positions());
            std::fill_n(qr.work.data(), qr.nfronts, 0);
            std::ranges::fill(qr.row_map, -1);
            const auto prepare = hinted ? QR(prepare_front_piv) : QR(prepare_front);
            const auto factor =
                hinted ? QR(front_factorization_seq_piv) : QR(front_factorization_seq);
            for (const I f : qr.front_order) {
                sparse_qr::Front<I>* const front = &qr.fronts[f];
                prepare(&qr, f, row_keys.data(), local.data(), nullptr, qr.work.data(), nullptr,
                        pool.data(), front_work.data());
                factor(front, pool.data(), front_work.data(), panel_work.data(),
                       qr.cb_row_offset.data(), T(qr.max_col_norm), T(qr.eps));
                QR(compress_CB)(front, pool.data(), front_work.data(), qr.cb_row_offset.data());
                qr.work[f] = 1;
                QR(compress_QR)(front, front_work.data(), qr.row_map.data(), qr.front_first_col[f]);
            }
            I next = qr.positions();
            for (I& number : qr.row_map) number = number < 0 ? next++ : number;
            EXPECT_EQ(p.solution(), expected);
        }
    }
}

/// The rows on their way up the tree are held only until their parent has taken them in, so that
/// the numeric phase needs no more for them than the analysis's pool, in which each row has a slot
/// for as long as it lives, however much more all the fronts pass up.
TYPED_TEST(SparseQr, TheNumericPhaseHoldsNoMoreRowsThanThePool) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    Random random;
    const Csr<T, I> matrices[] = {tall<T, I>(random, 1200, 300, 3),
                                  constraint_transpose<T, I>(random, 1200, 600, 2, 10, 0)};
    const Cores cores(1);
    for (const auto& a : matrices) {
        TypeParam p(a);
        ASSERT_EQ(p.reorder(), 0);
        for (const bool hinted : {false, true}) {
            if (hinted) {
                ASSERT_EQ(p.hint(), 0);
            }
            ASSERT_EQ(p.factorize(), 0);
            auto& qr = const_cast<sparse_qr::Context<I>&>(p.record());
            // A worker keeps room for the largest front and the widest front's panel work, which
            // need not be one front, and each front gets its own block for the rows it passes up.
            int64_t passed = 0, contribution = 0;
            for (const auto& front : qr.fronts) {
                const auto block = sparse_qr::contribution_of(front);
                passed += block.row_start(block.rows);
                contribution =
                    std::max(contribution, sparse_qr::contribution_values(front, hinted));
            }
            const int64_t room = qr.max_front_area + sparse_qr::array_alignment / sizeof(T) +
                                 sparse_qr::contribution_panel_width * qr.max_front_cols +
                                 contribution;
            // Besides the rows: the fronts' rooms, a worker's maps of rows and columns, and a
            // pointer for each front.
            const int64_t others = (room + sparse_qr::alone_kept_front_room) * sizeof(T) +
                                   (qr.max_front_cols + qr.positions() + 256) * sizeof(I) +
                                   qr.nfronts * sizeof(T*);
            const int64_t bound = qr.cb_pool_size * int64_t{sizeof(T)} + others;
            ASSERT_GT(passed * int64_t{sizeof(T)}, bound)
                << "so that all the rows would not fit " << &a - matrices << hinted;
            const int64_t live = zul::testing::live_bytes();
            zul::testing::reset_peak_bytes();
            ASSERT_EQ(QR(num_fct)(&qr), 0);
            EXPECT_LE(zul::testing::peak_bytes() - live, bound);
            EXPECT_EQ(zul::testing::live_bytes(), live);
        }
        EXPECT_TRUE(near(p.solution(), p.reference().first, 100));
    }
}

TYPED_TEST(SparseQr, WithTheHintDependentColumnsAreSetAside) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    Random random;
    // Copies of other columns, stored zeros and missing rows, in sparse fronts and in one dense
    // front, where each of the 24 places of a panel is dead in turn. A dominant column whose
    // diagonal row is missing goes too, or what is left of it would be only nearly dependent on
    // the others, by the luck of the draw; what stays of a dominant matrix is dominant.
    std::set<int64_t> places_in_panel;
    for (int trial = 0; trial < 36; ++trial) {
        SCOPED_TRACE(trial);
        const int64_t n = 70, m = trial % 2 ? 75 : 200;
        Matrix<T> dense =
            trial < 24 ? Matrix<T>::random(random, m, n) : tall<T, I>(random, n, m - n, 2).dense();
        dense.for_each([&](int64_t i, int64_t j, T& x) {
            if (j == trial + 1 || (trial >= 24 && j % (trial - 21) == 2)) x = dense(i, j - 1);
            if (trial >= 30 && (i % 3 == 0 || j % 3 == 0)) x = 0;
        });
        Csr<T, I> a = Csr<T, I>::from_dense(dense);
        for (std::size_t k = 0; k < a.values.size(); ++k)
            a.values[k] *= a.index[k] != 2 * trial - 1;

        TypeParam p(a);
        ASSERT_NO_FATAL_FAILURE(p.expect_least_residual_with_the_hint());

        // A panel ends at a dead column, and the next one starts after it.
        for (const auto& front : p.record().fronts) {
            for (int64_t j = 0, first = 0; j < front.npiv; ++j) {
                first = j - first == sparse_qr::pivot_panel_width ? j : first;
                if (front.pivot_cols[j]) places_in_panel.insert(j - std::exchange(first, j + 1));
            }
        }
    }
    EXPECT_TRUE(places_in_panel.contains(0));
    EXPECT_TRUE(places_in_panel.contains(sparse_qr::pivot_panel_width - 1));
    EXPECT_GT(places_in_panel.size(), 2u);
}

/// A front of no more rows than columns factors its contribution columns too once enough of its
/// pivot columns are dead, so that with the hint its staircase must reach past its pivots. The
/// copied columns of LP-like and square matrices make such fronts, with children whose rows the
/// analysis could only bound.
TYPED_TEST(SparseQr, WithTheHintAWideFrontWithDeadColumnsReducesItsContribution) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    const struct {
        uint64_t seed;
        bool lp;
        int64_t copy_every;
    } cases[] = {{2, true, 4}, {3, true, 5}, {4, true, 3}, {1, false, 3}, {3, false, 5}};
    // Such fronts are common but not certain in one draw: further rounds of draws follow until
    // enough have come.
    int64_t shaped = 0;
    for (int round = 0; round < 10 && shaped < 5; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "round " << round << ", case " << &c - cases);
            Random random(c.seed + 100 * round);
            Matrix<T> dense = c.lp ? constraint_transpose<T, I>(random, 120, 60, 2, 8, 0).dense()
                                   : tall<T, I>(random, 40, 0, 2).dense();
            dense.for_each([&](int64_t i, int64_t j, T& x) {
                x = j % c.copy_every == 2 ? dense(i, j - 1) : x;
            });
            const Csr<T, I> a = Csr<T, I>::from_dense(dense);
            TypeParam p(a);
            ASSERT_NO_FATAL_FAILURE(p.expect_least_residual_with_the_hint());
            for (const auto& front : p.record().fronts) {
                const int64_t dead = std::count(front.pivot_cols, front.pivot_cols + front.npiv, 1);
                shaped += front.npiv < front.ncols && front.nrows <= front.ncols &&
                          front.nrows + dead > front.ncols;
            }
        }
    }
    EXPECT_GE(shaped, 5);
}

TYPED_TEST(SparseQr, EachRefusedAllocationLeavesTheHandleUsable) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    Random random;
    // The second has a front larger than the room that each of several workers keeps.
    const Csr<T, I> matrices[] = {gradient_on_identity<T, I>(6, 5),
                                  random_csr<T, I>(random, 300, 230, 60)};
    for (const auto& a : matrices) {
        const auto expected = TypeParam(a).reference().first;
        const Cores cores(2);
        {
            TypeParam p(a);
            ASSERT_EQ(p.reorder(), 0);
            const auto largest =
                std::ranges::max(p.record().fronts | std::views::transform([](auto& f) {
                                     return int64_t{f.nrows} * f.ncols;
                                 }));
            EXPECT_EQ(largest > sparse_qr::kept_front_room, &a != &matrices[0]);
        }
        const int64_t refusals = sweep_armed_allocations([&] {
            TypeParam p(a);
            std::vector<T> x(a.cols);
            arm_refusal();
            int status = p.reorder();
            const bool analysed = status == 0;
            status = status ? status : p.factorize();
            status = status ? status : p.hint() + p.factorize();
            if (status && p.handle->qr_context) {
                EXPECT_EQ(analysed ? p.solve(x) : p.factorize(), 5);
            }
            status = status ? status : p.solve(x);
            EXPECT_TRUE(allocation_was_refused() ? status == 2 || status == 5 : status == 0)
                << status;
            EXPECT_TRUE(near(status ? p.solution_at_once() : x, expected, 100));
        });
        EXPECT_GT(refusals, 40);
    }
}

TYPED_TEST(SparseQr, ARefusedRoomStopsEveryWorkerAndTheNextFactorizationHolds) {
    using T = typename TypeParam::value;
    using I = typename TypeParam::index;
    TypeParam p(laplacian<T, I>(9, 9, 9));
    const auto first = p.solution_at_once();
    int64_t area = 0, apart = 0;
    for (const auto& front : p.record().fronts) {
        area += int64_t{front.nrows} * front.ncols;
        apart += int64_t{front.nrows} * front.ncols > sparse_qr::kept_front_room;
    }
    ASSERT_GE(area, sparse_qr::shared_front_area) << "so that the workers share the fronts";
    const Cores cores(4);
    const int64_t refusals = sweep_armed_allocations([&] {
        arm_refusal();
        // Without the hint the columns are not measured, so every refusal is the numeric phase's.
        const int status = p.factorize();
        EXPECT_EQ(status, allocation_was_refused() ? 2 : 0);
        std::vector<T> x(p.a.cols);
        if (status) {
            EXPECT_EQ(p.solve(x), 5);
        }
    });
    // Beyond the phase's own arrays, each large front's room is refused in one run.
    EXPECT_GT(refusals, apart);
    ASSERT_EQ(p.factorize(), 0);
    EXPECT_EQ(p.solution(), first);
}

template <class T>
class SparseQrReflectors : public ::testing::Test {};
TYPED_TEST_SUITE(SparseQrReflectors, RealTypes);

/// gamma_n = n u / (1 - n u), with u half of epsilon: what n roundings in a row can cost
/// relatively, which bounds a sum of n products in any order, fused or not.
template <Real T>
double roundings(int64_t n) {
    const double u = epsilon<T> / 2;
    return n * u / (1 - n * u);
}

/// A reflector I - tau v v^T on rows first .. first + length - 1.
template <Real T>
struct Reflector {
    int64_t first, length;
    const T* v;
    T tau;
};

/// How far each column of C may be, in 2-norm, from its exact image under the reflectors in turn,
/// for any order of the sums. One reflection of c takes v^T c in length roundings, tau times it
/// and each update in two more, so it adds an error of at most gamma_{length+3} (|c| +
/// |tau| |v| |v|^T |c|), whose norm is at most gamma_{length+3} (1 + |tau| ||v||^2) ||c||; and it
/// stretches the errors before it by ||I - tau v v^T||_2 = max(1, |1 - tau ||v||^2|). To first
/// order, from the exact columns in long double.
template <Real T>
std::vector<double> reflection_bounds(const std::vector<Reflector<T>>& reflectors,
                                      const Matrix<T>& c) {
    std::vector<double> bounds(c.cols);
    for (int64_t j = 0; j < c.cols; ++j) {
        std::vector<long double> column(c.rows);
        for (int64_t i = 0; i < c.rows; ++i) column[i] = c(i, j);
        long double error = 0;
        for (const auto& [first, length, v, tau] : reflectors) {
            if (tau == T(0)) continue;
            long double squares = 0, product = 0, norm = 0;
            for (int64_t r = 0; r < length; ++r) {
                squares += (long double)v[r] * v[r];
                product += v[r] * column[first + r];
                norm += column[first + r] * column[first + r];
            }
            for (int64_t r = 0; r < length; ++r) column[first + r] -= tau * product * v[r];
            error = std::max(1.0L, std::abs(1 - tau * squares)) * error +
                    roundings<T>(length + 3) * (1 + std::abs(tau) * squares) * std::sqrt(norm);
        }
        bounds[j] = double(error);
    }
    return bounds;
}

/// Whether each column of `found` and of `expected`, each of which may lie its bound from the exact
/// one, lie within twice it of each other in 2-norm, with the padding intact.
template <Real T>
::testing::AssertionResult columns_within(const Matrix<T>& found, const Matrix<T>& expected,
                                          const std::vector<double>& bounds) {
    if (!found.padding_intact()) return ::testing::AssertionFailure() << "padding overwritten";
    double worst = 0;
    for (int64_t j = 0; j < expected.cols; ++j) {
        double squares = 0;
        for (int64_t i = 0; i < expected.rows; ++i)
            squares += std::pow(double(found(i, j)) - expected(i, j), 2);
        const double off = std::sqrt(squares), bound = 2 * bounds[j];
        if (!(off <= bound))
            return ::testing::AssertionFailure()
                   << "column " << j << " off by " << off << ", not " << bound;
        worst = std::max(worst, bound ? off / bound : 0);
    }
    return ::testing::AssertionSuccess() << "at most " << worst << " of the bound";
}

/// How far each entry of the triangular factor of k reflectors may be from the exact one, for
/// reflectors whose unit heads lie down the diagonal of V (m by k, read below it) and a factor `t`
/// of them. T is the inverse of S = diag(1 / tau) + the strict upper part of V^T V, which larft
/// forms as a triangular inverse by columns: column i above the diagonal is -tau_i T(0:i, 0:i)
/// S(0:i, i), with S's entries rounded in at most m + 1 steps and the product in i more. So
/// T^ S - I is at most gamma_{m+k+1} |T^| W, where W is the strict upper part of |V|^T |V|, and
/// T^ - T = (T^ S - I) T at most gamma_{m+k+1} |T^| W |T|. A reflector that is the identity gives
/// a row and a column of zeros. To first order, with T^ and T both taken as `t`.
template <Real T>
Matrix<double> factor_bounds(const Matrix<T>& v, const Matrix<T>& t) {
    const int64_t m = v.rows, k = v.cols;
    const auto entry = [&](int64_t r, int64_t i) {
        return r < i ? 0.0 : r == i ? 1.0 : std::abs(double(v(r, i)));
    };
    Matrix<double> w(k, k), tw(k, k), bounds(k, k);
    for (int64_t i = 0; i < k; ++i) {
        for (int64_t l = 0; l < i; ++l) {
            for (int64_t r = i; r < m; ++r) w(l, i) += entry(r, l) * entry(r, i);
        }
    }
    for (int64_t i = 0; i < k; ++i) {
        for (int64_t l = 0; l < k; ++l) {
            for (int64_t p = 0; p < k; ++p) tw(i, l) += std::abs(double(t(i, p))) * w(p, l);
        }
    }
    const double gamma = roundings<T>(m + k + 1);
    bounds.for_each([&](int64_t i, int64_t j, double& x) {
        for (int64_t l = 0; l < k; ++l) x += tw(i, l) * std::abs(double(t(l, j)));
        x *= gamma;
    });
    return bounds;
}

/// Whether each entry of `found` and of `expected`, each of which may lie its bound from the exact
/// one, lie within twice it of each other, with the padding intact.
template <Real T>
::testing::AssertionResult entries_within(const Matrix<T>& found, const Matrix<T>& expected,
                                          const Matrix<double>& bounds) {
    if (!found.padding_intact()) return ::testing::AssertionFailure() << "padding overwritten";
    double worst = 0;
    for (int64_t j = 0; j < expected.cols; ++j) {
        for (int64_t i = 0; i < expected.rows; ++i) {
            const double off = std::abs(double(found(i, j)) - expected(i, j)),
                         bound = 2 * bounds(i, j);
            if (!(off <= bound))
                return ::testing::AssertionFailure()
                       << "entry (" << i << ", " << j << ") off by " << off << ", not " << bound;
            worst = std::max(worst, bound ? off / bound : 0);
        }
    }
    return ::testing::AssertionSuccess() << "at most " << worst << " of the bound";
}

/// The kernels that apply a front's reflectors and form a panel's triangular factor, against the
/// reference LAPACK on every processor level: lengths around each vector width's tail, groups of
/// columns and their remainder, vectors that end early down a staircase, reflectors that are the
/// identity, and places of R and of the factor that hold other values. Each road may differ from
/// the exact result by what the analysis of its roundings allows for these sizes and this data,
/// whatever the order of its sums; a wrong value, row or column lies far beyond that.
TYPED_TEST(SparseQrReflectors, MatchTheReferenceOnEveryLevel) {
    using T = TypeParam;
    const auto reference_larf = for_type<T>(slarf_, dlarf_, 0, 0);
    const auto reference_larft = for_type<T>(slarft_, dlarft_, 0, 0);
    Random random;
    const auto scalar = [&] { return T(1) + std::abs(random.value<T>()); };
    // The tau that makes I - tau v v^T orthogonal, as a front's reflectors are, for v a unit head
    // over these values: a product of others stretches what it reflects, and the roundings with it.
    const auto orthogonal = [](const T* below, int64_t count) {
        T squares = 1;
        for (int64_t r = 0; r < count; ++r) squares += below[r] * below[r];
        return 2 / squares;
    };
    for_each_level([&](int) {
        for (int m = 1; m <= 40; ++m) {
            for (const int n : {1, 4, 5, 11}) {
                SCOPED_TRACE(::testing::Message() << m << " by " << n);
                const auto v = random.vector<T>(m);
                const T tau = n == 5 ? T(0) : scalar();
                const Matrix<T> c = Matrix<T>::random(random, m, n, 3);
                Matrix<T> expected = c, by_larf = c, by_larfx = c;
                std::vector<T> work(n);
                const int ld = c.ld, one = 1;
                reference_larf("L", &m, &n, v.data(), &one, &tau, expected.data(), &ld,
                               work.data());
                call<sparse_qr::larf<T>>("L", m, n, v.data(), 1, tau, by_larf.data(), ld,
                                         work.data());
                const auto bounds = reflection_bounds<T>({{0, m, v.data(), tau}}, c);
                EXPECT_TRUE(columns_within(by_larf, expected, bounds));
                if (m <= 10) {
                    call<sparse_qr::larfx<T>>("L", m, n, v.data(), tau, by_larfx.data(), ld,
                                              work.data());
                    EXPECT_TRUE(columns_within(by_larfx, expected, bounds));
                }
            }
        }
        for (const int k : {1, 2, 3, 5, 8, 13, 24, 32}) {
            for (const int m : {k, k + 1, k + 7, k + 33}) {
                SCOPED_TRACE(::testing::Message() << k << " reflectors of order " << m);
                Matrix<T> v(m, k, 2);
                std::vector<T> tau(k);
                for (int i = 0; i < k; ++i) {
                    // Some end early; one in five is the identity, as for a column of zeros.
                    const bool identity = i % 5 == 3;
                    const int64_t length = identity ? 1 : 1 + random.below(m - i);
                    for (int64_t r = 0; r < m; ++r)
                        v(r, i) = r <= i ? nan<T> : r < i + length ? random.value<T>() : T(0);
                    tau[i] = identity ? T(0) : orthogonal(&v(i + 1, i), length - 1);
                }
                Matrix<T> expected(k, k, 1), found(k, k, 1);
                expected.fill(nan<T>);
                found.fill(nan<T>);
                const int ldv = v.ld, ldt = found.ld;
                reference_larft("F", "C", &m, &k, v.data(), &ldv, tau.data(), expected.data(),
                                &ldt);
                stub<sparse_qr::larft<T>>(m, k, v.data(), ldv, tau.data(), found.data(), ldt);
                for (const auto t : {&expected, &found})
                    t->for_each([](int64_t i, int64_t j, T& x) { x = i > j ? T(0) : x; });
                EXPECT_TRUE(entries_within(found, expected, factor_bounds(v, expected)));
            }
        }
        // A panel's reflectors down a staircase, on groups of columns, a remainder and more than
        // one turn of columns: as the reference in turn, and bit for bit as larf in turn.
        for (const int k : {1, 3, 8, 32}) {
            for (const int n : {1, 3, 4, 7, 16, 37}) {
                SCOPED_TRACE(::testing::Message() << k << " reflectors on " << n << " columns");
                const int m = k + 1 + random.below(40);
                Matrix<T> v(m, k, 2);
                std::vector<T> tau(k);
                std::vector<int64_t> lengths(k);
                for (int u = 0; u < k; ++u) {
                    lengths[u] = u % 5 == 3 ? 1 : 1 + random.below(m - u);
                    for (int64_t r = 0; r < m; ++r)
                        v(r, u) = r < u                ? nan<T>
                                  : r == u             ? T(1)
                                  : r < u + lengths[u] ? random.value<T>()
                                                       : T(0);
                    tau[u] = u % 7 == 2 ? T(0) : orthogonal(&v(u + 1, u), lengths[u] - 1);
                }
                const Matrix<T> c = Matrix<T>::random(random, m, n, 3);
                Matrix<T> expected = c, in_turn = c, found = c;
                std::vector<T> work(n);
                const int ld = c.ld, one = 1;
                for (int u = 0; u < k; ++u) {
                    const int length = int(lengths[u]);
                    reference_larf("L", &length, &n, &v(u, u), &one, &tau[u], &expected(u, 0), &ld,
                                   work.data());
                    call<sparse_qr::larf<T>>("L", length, n, &v(u, u), 1, tau[u], &in_turn(u, 0),
                                             ld, work.data());
                }
                stub<sparse_qr::reflect_panel<T>>(k, v.data(), v.ld, lengths.data(), tau.data(), n,
                                                  found.data(), found.ld);
                std::vector<Reflector<T>> reflectors;
                for (int u = 0; u < k; ++u) reflectors.push_back({u, lengths[u], &v(u, u), tau[u]});
                EXPECT_TRUE(columns_within(found, expected, reflection_bounds(reflectors, c)));
                EXPECT_EQ(
                    std::memcmp(found.data(), in_turn.data(), found.values.size() * sizeof(T)), 0);
            }
        }
    });
}

/// The kernel that generates a front's reflectors, against the reference LAPACK on every level:
/// orders around each vector width's tail, columns of zeros below the head, values whose squares
/// or whose length leave the range, down to subnormal ones, and a NaN with only zeros beside it.
TYPED_TEST(SparseQrReflectors, GenerateAsTheReferenceOnEveryLevel) {
    using T = TypeParam;
    using Limits = std::numeric_limits<T>;
    const auto reference = for_type<T>(slarfg_, dlarfg_, 0, 0);
    enum class Below { random, zeros, nan_and_zeros };
    Random random;
    // Subnormal, scaled up before the division, squares that underflow, plain, squares that
    // overflow, and a length near the largest value.
    const int exponents[] = {Limits::min_exponent - Limits::digits + 8,
                             Limits::min_exponent + 1,
                             Limits::min_exponent / 2,
                             0,
                             Limits::max_exponent / 2 + 2,
                             Limits::max_exponent - 6};
    for_each_level([&](int) {
        for (int n = 1; n <= 40; ++n) {
            for (const int exponent : exponents) {
                for (const Below below : {Below::random, Below::zeros, Below::nan_and_zeros}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "order " << n << ", 2^" << exponent << ", kind " << int(below));
                    const T scale = std::ldexp(T(1), exponent);
                    std::vector<T> x = random.vector<T>(n - 1);
                    for (T& value : x) value = below == Below::random ? value * scale : T(0);
                    if (below == Below::nan_and_zeros && n > 1) x[random.below(n - 1)] = nan<T>;
                    T alpha = random.value<T>() * scale, tau = nan<T>;
                    auto expected_x = x;
                    T expected_alpha = alpha, expected_tau = nan<T>;
                    const int one = 1;
                    reference(&n, &expected_alpha, expected_x.data(), &one, &expected_tau);
                    stub<sparse_qr::larfg<T>>(n, &alpha, x.data(), &tau);
                    if (std::isnan(expected_alpha) || std::isnan(expected_tau)) {
                        EXPECT_TRUE(std::isnan(alpha) || std::isnan(tau));
                        continue;
                    }
                    EXPECT_TRUE(near(std::vector{alpha / scale, tau},
                                     std::vector{expected_alpha / scale, expected_tau}, 20))
                        << alpha << " " << tau << " " << expected_alpha << " " << expected_tau;
                    EXPECT_TRUE(near(x, expected_x, 20));
                }
            }
        }
    });
}

using T = double;
using I = int32_t;
using Doubles = Problem<T, I>;

TEST(SparseQr, SolvesWhatTheNormalEquationsCannot) {
    // A row of ones over 1e-9 times the identity: A^T A rounds to a singular matrix.
    Csr<T, I> a(12);
    for (int j = 0; j < 12; ++j) a.push(j, 1);
    a.end_row();
    for (int j = 0; j < 12; ++j) a.push(j, 3e-9), a.end_row();
    Doubles p(a);
    const auto x = Random().vector(12);
    p.b = a.times(x);
    EXPECT_LT(distance(p.solution_at_once(), x), 1e-6);
}

TEST(SparseQr, TwoThreadsFactorTheirOwnHandles) {
    const auto a = gradient_on_identity<T, I>(30, 30);
    const auto expected = Doubles(a).solution_at_once();
    const auto run = [&] { EXPECT_EQ(Doubles(a).solution_at_once(), expected); };
    const std::jthread other(run);
    run();
}

TEST(SparseQr, SingularMatricesFailWithoutTheHint) {
    const auto from_rows = [](std::vector<std::vector<std::pair<int, T>>> rows) {
        Csr<T, I> a(2);
        for (const auto& row : rows) {
            for (const auto& [j, value] : row) a.push(j, value);
            a.end_row();
        }
        return a;
    };
    std::vector<T> x{7, 7};
    Doubles too_few_rows(from_rows({{{0, 1}, {1, 2}}, {}}));
    EXPECT_EQ(too_few_rows.reorder(), 0);
    EXPECT_EQ(too_few_rows.factorize(), 5);

    Doubles zeros(from_rows({{{0, 0}}, {{1, 0}}}));
    EXPECT_EQ(zeros.reorder() + zeros.factorize(), 0);
    EXPECT_EQ(zeros.solve(x), 5);
    EXPECT_EQ(x, (std::vector<T>{7, 7}));
    EXPECT_EQ(zeros.hint() + zeros.factorize(), 0);
    EXPECT_EQ(zeros.solution(), (std::vector<T>{0, 0}));
    EXPECT_EQ(zeros.reorder() + zeros.factorize(), 0);
    EXPECT_EQ(zeros.solve(x), 5) << "the hint lasts until the next analysis";

    Doubles no_entries(from_rows({{}, {}}));
    EXPECT_EQ(no_entries.reorder() + no_entries.factorize() + no_entries.solve(x), 0);
    EXPECT_EQ(x, (std::vector<T>{7, 7}));
}

TEST(SparseQr, BadInputAndCallsOutOfOrderGetTheirStatuses) {
    Random random;
    Doubles p(tall<T, I>(random, 5, 2, 1));
    std::vector<T> x(7);
    const auto solve = [&](int operation, int layout, I columns, I ldx) {
        return QR(qr_solve)(operation, p.handle, nullptr, layout, columns, x.data(), ldx,
                            p.b.data(), 1);
    };
    EXPECT_EQ(p.factorize(), 1);
    EXPECT_EQ(p.solve(x), 1);
    EXPECT_EQ(p.hint(), 1);
    EXPECT_EQ(zul_sparse_qr_reorder_i4(nullptr, general), 1);
    EXPECT_EQ(zul_sparse_qr_reorder_i4(p.handle, {ZUL_SPARSE_SYMMETRIC, 0, 0}), 6);
    EXPECT_EQ(zul_sparse_qr_reorder_i8(p.handle, general), 6);
    ASSERT_EQ(p.reorder(), 0);
    EXPECT_EQ(p.hint(2), 3);
    EXPECT_EQ(p.solve(x), 5);
    EXPECT_EQ(zul_sparse_s_qr_factorize_i4(p.handle, nullptr), 6);
    ASSERT_EQ(p.factorize(), 0);
    EXPECT_EQ(QR(qr_qmult)(plain, p.handle, by_columns, 1, nullptr, 0, p.b.data(), 0), 1);
    EXPECT_EQ(solve(plain, by_columns, 0, 1), 3);
    EXPECT_EQ(solve(plain, by_columns, 1, -1), 3);
    EXPECT_EQ(solve(ZUL_SPARSE_TRANSPOSE, by_columns, 1, 1), 6);
    EXPECT_EQ(solve(plain, ZUL_SPARSE_ROW_MAJOR, 1, 2), 6);
    for (int layout : {101, 102, 0}) {
        EXPECT_EQ(solve(plain, layout, 2, 1), 6);
        EXPECT_EQ(solve(plain, layout, 1, 1), 0);
    }

    p.columns[p.start[0]] = 5;
    EXPECT_EQ(p.reorder(), 3);
    EXPECT_EQ(p.factorize(), 5);
    EXPECT_EQ(Doubles(random_csr<T, I>(random, 3, 4, 2)).reorder(), 3);
    EXPECT_EQ(Doubles(Csr<T, I>::from_dense(Matrix<T>(3, 0))).reorder(), 3);

    I pointers[] = {0, 1}, index[] = {0};
    complex_double value[] = {1};
    const auto reorder_once = [](auto create) {
        sparse_matrix* a = nullptr;
        EXPECT_EQ(create(&a), 0);
        const int status = zul_sparse_qr_reorder_i4(a, general);
        zul_sparse_destroy_i4(a);
        return status;
    };
    EXPECT_EQ(reorder_once([&](auto a) {
                  return zul_sparse_z_create_csr_i4(a, 0, 1, 1, pointers, pointers + 1, index,
                                                    value);
              }),
              5);
    EXPECT_EQ(reorder_once([&](auto a) {
                  return zul_sparse_d_create_csr_i4(a, 0, 1, 1, pointers, pointers + 1, index,
                                                    nullptr);
              }),
              5);
    EXPECT_EQ(reorder_once([&](auto a) {
                  return zul_sparse_d_create_csc_i4(a, 0, 1, 1, pointers, pointers + 1, index,
                                                    x.data());
              }),
              6);
}

}  // namespace
}  // namespace zul::test
