// The loop threaders, the Jacobian and the hooks.
#include <atomic>

#include "dispatch/stub.h"
#include "platform/kernels/transpose.h"
#include "platform/testing.h"
#include "platform/tkr.h"
#include "tests/support/checks.h"
#include "tests/support/machine.h"
#include "zul/domains.h"

namespace zul::test {
namespace {

using Numbers = std::vector<int64_t>;

/// The thread number that each item got.
struct Log {
    // -1 marks an item that has not run.
    Numbers threads;
    int64_t expected_count;
    // Built from `expected_count`, so it must be declared after it. It gets its full size at once
    // because atomics cannot be moved.
    std::vector<std::atomic<bool>> busy = std::vector<std::atomic<bool>>(expected_count);

    Log(int64_t items, int64_t count) : threads(items, -1), expected_count(count) {}

    // Checks each call as it happens: no two calls may hold the same thread number at once, and no
    // item may run twice. A number outside the expected count makes at() throw.
    static int64_t callback(int64_t item, int64_t thread, int64_t count, void* context) {
        Log& log = *static_cast<Log*>(context);
        EXPECT_EQ(count, log.expected_count);
        EXPECT_FALSE(log.busy.at(thread).exchange(true));
        EXPECT_EQ(std::exchange(log.threads.at(item), thread), -1);
        log.busy[thread] = false;
        // A value to recognise when a threader passes the callback's result on.
        return 17;
    }
};

TEST(LoopThreaders, LimitedLoopsNumberTheirThreads) {
    if (tkr::default_thread_count() < 4) GTEST_SKIP() << "a limit of 3 limits nothing";
    const auto vsl = zul_vsl_serv_threader_for, df = zul_df_serv_threader_for;
    // Items are cut into blocks of the rounded-up quotient: 10 on 3 threads make 4, 4 and 2. Two
    // items use only two of three threads. The df loop does not keep to the limit of 3, and the
    // ordered loops use one thread.
    for (const auto& [loop, count, threads] :
         {std::tuple(vsl, 3, Numbers{0, 0, 0, 0, 1, 1, 1, 1, 2, 2}),
          {vsl, 2, {0, 0, 0, 1, 1, 1}},
          {vsl, 3, {0, 1, 2}},
          {vsl, 2, {0, 1}},
          {df, 5, {0, 1, 2, 3, 4}},
          {zul_vsl_serv_threader_for_ordered, 1, {0, 0, 0}},
          {zul_df_serv_threader_for_ordered, 1, {0, 0, 0}}}) {
        Log log(threads.size(), count);
        loop(threads.size(), 3, &log, Log::callback);
        // A negative count must call nothing; a repeated item would fail in the callback.
        loop(-3, 3, &log, Log::callback);
        EXPECT_EQ(log.threads, threads);
    }
}

TEST(LoopThreaders, FullLoopsStayBelowTheThreadCount) {
    const int64_t all = zul_df_serv_threader_get_num_threads_limit();
    // The loops also run inside a team, of twice as many members as there are threads, each with
    // its own log.
    for (int64_t team_size : {int64_t{1}, 2 * all}) {
        EXPECT_TRUE(tkr::team(team_size, [&](int64_t member) {
            Log log(2000, all);
            const auto loop = member % 2 ? zul_df_serv_threader_for : zul_vsl_serv_threader_for;
            // Neither a limit of 0 nor one above the thread count changes the count that the
            // callback is told.
            loop(2000, member % 3 ? all + 4 : 0, &log, Log::callback);
            EXPECT_EQ(std::ranges::count(log.threads, -1), 0);
        }));
    }
}

TEST(LoopThreaders, SectionsAreCutToTheThreadCount) {
    const int64_t all = zul_vsl_serv_threader_get_num_threads_limit();
    for (auto sections : {zul_vsl_serv_threader_sections, zul_df_serv_threader_sections}) {
        // Asking for 0 gives all the threads, and asking for more than there are is cut down.
        // Section i runs as thread i.
        for (auto [asked, count] : {std::pair<int64_t, int64_t>(0, all), {1, 1}, {all + 5, all}}) {
            Log log(count, count);
            sections(asked, &log, Log::callback);
            for (int64_t i = 0; i < count; ++i) EXPECT_EQ(log.threads[i], i);
        }
    }
    Log log(2, 4);
    // Runs item 1 alone, as thread 3 of 4, on the caller's behalf and hands back the callback's
    // 17; item 0 stays at -1.
    EXPECT_EQ(zul_df_serv_threader_ordered(1, 3, 4, &log, Log::callback), 17);
    EXPECT_EQ(log.threads, (Numbers{-1, 3}));
}

template <class T>
struct Jacobian : ::testing::Test {};
TYPED_TEST_SUITE(Jacobian, RealTypes);

TYPED_TEST(Jacobian, MatchesTheDerivativesAndRestoresX) {
    using T = TypeParam;
    const auto plain = for_type<T>(zul_trs_sjacobi, zul_trs_djacobi, 0, 0);
    const auto with_data = for_type<T>(zul_trs_sjacobix, zul_trs_djacobix, 0, 0);
    // The trailing pack lets one lambda serve both forms: with user data it notes x[0] + x[1] at
    // each evaluation, without it the pack is empty.
    const auto function = [](const int64_t* m, const int64_t* n, T* x, T* f, auto... seen) {
        EXPECT_EQ(std::pair(*m, *n), std::pair(int64_t{3}, int64_t{2}));
        (static_cast<std::vector<T>*>(seen)->push_back(x[0] + x[1]), ...);
        f[0] = x[0] * x[1];
        f[1] = x[0] * x[0];
        f[2] = x[0] - 2 * x[1];
    };
    const int64_t n = 2, m = 3, none = 0;
    const T eps = 0.125, zero = 0;
    // The matrix is stored by columns, one for each variable. At (-3, 0) the first is (x1, 2 * x0,
    // 1) = (0, -6, 1) and the second (x0, 0, -2) = (-3, 0, -2).
    const std::vector<T> start{-3, 0}, derivatives{0, -6, 1, -3, 0, -2};
    std::vector<T> x = start, fjac(6), seen;

    EXPECT_EQ(with_data(function, &n, &m, fjac.data(), x.data(), &eps, &seen), 1501);
    // The step is eps * x, or eps itself where x is zero, first added and then subtracted. For x0
    // = -3 it is -0.375, giving -3.375 and -2.625; for x1 = 0 it is 0.125, giving -2.875 and
    // -3.125.
    EXPECT_EQ(seen, (std::vector<T>{-3.375, -2.625, -2.875, -3.125}));
    EXPECT_TRUE(near(fjac, derivatives, 4));
    sweep_allocations([&] {
        // Cleared in each round, so that an earlier result cannot pass for a new one.
        fjac.assign(6, 0);
        const int status = plain(function, &n, &m, fjac.data(), x.data(), &eps);
        EXPECT_EQ(status, allocation_was_refused() ? 1503 : 1501);
    });
    EXPECT_TRUE(near(fjac, derivatives, 4));
    // Exact equality: x must be put back, not stepped back with a rounding error, also after a
    // refused allocation.
    EXPECT_EQ(x, start);

    EXPECT_EQ(with_data(function, &n, &m, fjac.data(), x.data(), &eps, nullptr), 1502);
    EXPECT_EQ(plain(nullptr, &n, &m, fjac.data(), x.data(), &eps), 1502);
    EXPECT_EQ(plain(function, &none, &m, fjac.data(), x.data(), &eps), 1502);
    EXPECT_EQ(plain(function, &n, &m, fjac.data(), x.data(), &zero), 1502);
}

template <class T>
struct StridedCopy : ::testing::Test {};
TYPED_TEST_SUITE(StridedCopy, ValueTypes);

TYPED_TEST(StridedCopy, ComputesAlphaOpA) {
    using T = TypeParam;
    const auto copy = ZUL_ENTRY(T, zul_trans_zul_, omatcopy2_par);
    // The leading dimensions hold the longest line at the widest stride: 2 * 70 = 140 fits in 150,
    // and 3 * 70 = 210 in 220.
    constexpr int64_t rows = 70, cols = 19, lda = 150, ldb = 220;
    const std::vector<T> a = Random().vector<T>(lda * rows);
    for (char ordering : {'C', 'r'}) {
        for (char trans : {'N', 't', 'C', 'R'}) {
            for (auto [alpha, sa, sb] : {std::tuple(T(1), 1, 1), {scalar<T>(2, -1), 2, 3}}) {
                // Both start equal, so the comparison of whole arrays also shows a write into the
                // gaps between strided elements.
                std::vector<T> b(ldb * rows), expected = b;
                const bool row_major = ordering == 'r';
                // Transposing swaps the role of rows and columns in b: with ordering 'r', 'N'
                // keeps element (i, j) in line i, while 't' puts it in line j. 'R' conjugates
                // without transposing.
                const bool b_by_rows = row_major != (trans == 't' || trans == 'C');
                for (int64_t p = 0; p < rows * cols; ++p) {
                    const int64_t i = p % rows, j = p / rows;
                    const T value = a[row_major ? i * lda + j * sa : j * lda + i * sa];
                    expected[b_by_rows ? i * ldb + j * sb : j * ldb + i * sb] =
                        alpha * conjugate_if(trans == 'C' || trans == 'R', value);
                }
                EXPECT_EQ(
                    copy(ordering, trans, rows, cols, alpha, a.data(), lda, sa, b.data(), ldb, sb),
                    0);
                EXPECT_TRUE(near(b, expected, 2)) << ordering << trans << sa;
            }
        }
    }
    // A wrong ordering or operation gives 3, even with null arrays.
    EXPECT_EQ(copy('X', 'N', 1, 1, 1, nullptr, 1, 1, nullptr, 1, 1), 3);
    EXPECT_EQ(copy('C', 'X', 1, 1, 1, nullptr, 1, 1, nullptr, 1, 1), 3);
    EXPECT_EQ(ZUL_ENTRY(T, zul_trans_zul_, imatcopy_square_t_par)(4, 1, nullptr, 4), 0);
}

template <class T>
struct InPlaceTranspose : ::testing::Test {};
TYPED_TEST_SUITE(InPlaceTranspose, ComplexTypes);

// From 2^16 elements a square's tile columns are shared among the threads, and another shape goes
// through a copy, or round its cycles when the copy is refused.
TYPED_TEST(InPlaceTranspose, MovesEveryElementOnceOnAnyThreadCount) {
    using T = TypeParam;
    // 45 * 45 and 30 * 70 lie below 2^16 = 65,536 elements; 700 * 700 and 300 * 500 lie above.
    for (const auto& [rows, cols] :
         {std::pair<int64_t, int64_t>{45, 45}, {700, 700}, {30, 70}, {300, 500}}) {
        const std::vector<T> a = Random().vector<T>(rows * cols);
        std::vector<T> expected(rows * cols);
        // Element p is in row p % rows and column p / rows. For 30 by 70, p = 31 is (1, 1) and
        // goes to 1 * 70 + 1 = 71.
        for (int64_t p = 0; p < rows * cols; ++p) expected[p % rows * cols + p / rows] = a[p];
        for_each_thread_count({1, 3, 8}, [&](int threads) {
            for (const bool refused : {false, true}) {
                std::vector<T> b = a;
                // Refused only around the call, after the copy b has been made.
                zul::testing::refuse_all_allocations(refused);
                EXPECT_EQ(
                    stub<kernel::imatcopy<T>>('C', 'T', rows, cols, T(1), b.data(), rows, cols), 0);
                zul::testing::refuse_all_allocations(false);
                EXPECT_TRUE(b == expected) << rows << " by " << cols << " on " << threads
                                           << " threads" << (refused ? ", refused" : "");
            }
        });
    }
}

TEST(Hooks, RunOnTheCallingThread) {
    // The answer 10 means index 0 in a team of one.
    const ttl_team_body task = [](int64_t index, int64_t size, void*) { return 10 * size + index; };
    EXPECT_EQ(zul_conv_do_parallel(task, nullptr), 10);
    EXPECT_EQ(zul_cfft_do_parallel(task, nullptr), 10);

    zul_cfft_fn table[5] = {};
    // The function sits in slot 4 of the table that the descriptor points to. It answers 6 only if
    // the descriptor arrives as both the first and second argument, with the null and the table in
    // their places.
    table[4] = [](void* self, void* a, void* b, void* c) { return self == a && !b && c ? 6 : 0; };
    zul_cfft_fn* descriptor = table;
    EXPECT_EQ(zul_cfft_compute_1d_c2c_9step_single(&descriptor, &descriptor, nullptr, table), 6);
    EXPECT_EQ(zul_cfft_compute_1d_c2c_9step_double(&descriptor, &descriptor, nullptr, table), 6);
}

}  // namespace
}  // namespace zul::test
