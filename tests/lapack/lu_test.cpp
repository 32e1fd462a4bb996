// LU on each of its roads, and the row interchanges.
#include "lapack/lu.h"

#include <thread>

#include "platform/testing/tkr.h"
#include "tests/lapack/support.h"

namespace zul::test {
namespace {

using Pivots = std::vector<int64_t>;

/// The grid's roads are entered directly, which lets them run at a small size.
enum class Road { entry, grid, packed_grid };
constexpr Road all_roads[] = {Road::entry, Road::grid, Road::packed_grid};

template <Value T>
int64_t factor(Road road, Matrix<T>& a, Pivots& ipiv) {
    ipiv.assign(std::min(a.rows, a.cols), 0);
    if (road == Road::entry)
        return info_of(LAPACK(getrf), a.rows, a.cols, a.data(), a.ld, ipiv.data());
    const auto thresholds =
        road == Road::grid ? lapack::GridThresholds{} : lapack::GridThresholds{0, 100};
    return lapack::lu_by_grid(a.view(), ipiv.data(), zul_serv_get_max_threads(), thresholds);
}

/// Whether P A = L U, with the bounded multipliers of partial pivoting.
template <Value T>
::testing::AssertionResult is_lu_of(Matrix<T> a, const Matrix<T>& factors, const auto& ipiv) {
    if (!factors.padding_intact()) return ::testing::AssertionFailure() << "padding overwritten";
    for (int64_t p = 0; p < std::ssize(ipiv); ++p) {
        if (ipiv[p] <= p || ipiv[p] > a.rows) return ::testing::AssertionFailure() << "pivot " << p;
        for (int64_t j = 0; j < a.cols; ++j) std::swap(a(p, j), a(ipiv[p] - 1, j));
        for (int64_t i = p + 1; i < a.rows; ++i) {
            if (abs2(factors(i, p)) > 2.01) return ::testing::AssertionFailure() << "column " << p;
        }
    }
    return near(lu_product(factors), a, 2 * std::max(a.rows, a.cols));
}

template <Value T>
void expect_factored(Road road, const Matrix<T>& a, int64_t info = 0) {
    Matrix<T> factors = a;
    Pivots ipiv;
    ASSERT_EQ(factor(road, factors, ipiv), info) << "road " << int(road);
    EXPECT_TRUE(is_lu_of(a, factors, ipiv))
        << "road " << int(road) << ", " << a.rows << " by " << a.cols;
}

template <class T>
class Lu : public ::testing::Test {};
TYPED_TEST_SUITE(Lu, ValueTypes);

TYPED_TEST(Lu, FactorsEveryShapeOnEveryRoad) {
    Random random;
    const BlockSize nb(20);
    for_each_thread_count({1, 2, 3, 8}, [&](int) {
        for (const auto [m, n] :
             {Shape{101, 101}, {150, 60}, {67, 170}, {21, 21}, {20, 33}, {1, 5}}) {
            const auto a = Matrix<TypeParam>::random(random, m, n, 3);
            for (Road road : all_roads) expect_factored(road, a);
        }
    });
}

// The scheduler merges neighbouring block columns into one product as they happen to be ready, and
// a product's bits may depend on its width.
TYPED_TEST(Lu, GivesTheSameBitsOnEveryRun) {
    using T = TypeParam;
    Random random;
    const BlockSize nb(32);
    const auto a = Matrix<T>::random(random, 420, 400);
    for (int threads : {3, 8}) {
        const Cores cores(threads);
        for (Road road : all_roads) {
            Matrix<T> first = a;
            Pivots first_pivots;
            ASSERT_EQ(factor(road, first, first_pivots), 0);
            for (int run = 1; run < 10; ++run) {
                Matrix<T> again = a;
                Pivots pivots;
                ASSERT_EQ(factor(road, again, pivots), 0);
                ASSERT_EQ(pivots, first_pivots) << "road " << int(road) << ", run " << run;
                ASSERT_TRUE(same_bits(again, first))
                    << "road " << int(road) << ", " << threads << " threads, run " << run;
            }
        }
    }
}

TYPED_TEST(Lu, NamesTheFirstZeroPivotAndGoesOn) {
    Random random;
    const BlockSize nb(20);
    for_each_thread_count({1, 3}, [&](int) {
        for (int64_t column : {0, 13, 51, 83}) {
            auto a = Matrix<TypeParam>::random(random, 95, 90);
            for (int64_t i = 0; i < a.rows; ++i) a(i, column) = a(i, 88) = 0;
            for (Road road : all_roads) expect_factored(road, a, column + 1);
        }
    });
}

TYPED_TEST(Lu, NarrowIntegersAndTheCheckedEntry) {
    using T = TypeParam;
    Random random;
    const Cores cores(3);
    const auto a = Matrix<T>::random(random, 170, 150, 1);
    Matrix<T> factors = a;
    std::vector<int32_t> narrow(150);
    int32_t info = 1;
    const auto getrf = ZUL_ENTRY(T, zul_lapack_lp64_, getrf);

    zul::testing::refuse_allocation(1);
    run(getrf, 170, 150, factors.data(), a.ld, narrow.data(), &info);
    EXPECT_EQ(info, ZUL_LAPACK_FAILED);
    EXPECT_TRUE(near(factors, a, 0));
    run(getrf, 170, 150, factors.data(), a.ld, narrow.data(), &info);
    EXPECT_EQ(info, 0);
    EXPECT_TRUE(is_lu_of(a, factors, narrow));

    factors = a;
    Pivots ipiv(150);
    EXPECT_EQ(info_of(LAPACK(getrf_ib), 170, 150, factors.data(), a.ld, ipiv.data()), 0);
    EXPECT_TRUE(is_lu_of(a, factors, ipiv));
}

TYPED_TEST(Lu, InterchangesFollowAnyIncrement) {
    using T = TypeParam;
    Random random;
    const int64_t m = 1300, k1 = 3, k2 = 1200;  // More than two of the 32-bit entry's pieces.
    const auto a = Matrix<T>::random(random, m, 3, 1);
    for (int64_t increment : {1, -1, 3, -2, 0}) {
        Pivots wide(k1 + (k2 - k1) * std::abs(increment));
        for (int64_t& row : wide) row = 1 + random.below(m);
        const std::vector<int32_t> narrow(wide.begin(), wide.end());
        Matrix<T> expected = a, by_wide = a, by_narrow = a;
        for (int64_t step = 0; step <= k2 - k1 && increment; ++step) {
            const int64_t i = increment > 0 ? step : k2 - k1 - step;
            const int64_t other = wide[k1 - 1 + i * std::abs(increment)] - 1;
            for (int64_t j = 0; j < 3; ++j) std::swap(expected(k1 - 1 + i, j), expected(other, j));
        }
        zul::testing::refuse_all_allocations(true);
        run(LAPACK(laswp), 3, by_wide.data(), a.ld, k1, k2, wide.data(), increment);
        run(ZUL_ENTRY(T, zul_lapack_lp64_, laswp), 3, by_narrow.data(), a.ld, k1, k2, narrow.data(),
            increment);
        zul::testing::refuse_all_allocations(false);
        EXPECT_TRUE(near(by_wide, expected, 0)) << increment;
        EXPECT_TRUE(near(by_narrow, expected, 0)) << increment;
        Matrix<T> by_core = a;
        run(ZUL_ENTRY(T, zul_lapack_x, laswp), 3, by_core.data(), a.ld, k1, k2, wide.data(),
            increment);
        EXPECT_TRUE(near(by_core, expected, 0)) << increment;
    }
}

TEST(LuRoads, SubnormalPivotsDoNotOverflow) {
    Matrix<double> a(2, 1);
    a(0, 0) = 0x1p-1060;
    a(1, 0) = 0x1p-1061;
    Pivots ipiv;
    EXPECT_EQ(factor(Road::entry, a, ipiv), 0);
    EXPECT_EQ(a(1, 0), 0.5);
}

TEST(LuRoads, AFailedPanelIsReported) {
    Random random;
    const BlockSize nb(20);
    const auto a = Matrix<double>::random(random, 110, 70);
    const auto panels = [&](Road road, int threads) {
        const Cores cores(threads);
        return sweep_panel_failures([&] {
            Matrix<double> factors = a;
            Pivots ipiv;
            return factor(road, factors, ipiv);
        });
    };
    EXPECT_EQ(panels(Road::entry, 1), 1);
    EXPECT_EQ(panels(Road::entry, 4), 4);
    // Three panels, in blocks of 8 or of 16, and the final block.
    EXPECT_EQ(panels(Road::grid, 4), 10);
    EXPECT_EQ(panels(Road::packed_grid, 4), 7);
}

TEST(LuRoads, RefusedMemoryStillGivesTheFactors) {
    Random random;
    const Cores cores(4);
    const BlockSize nb(20);
    const auto a = Matrix<double>::random(random, 110, 90);
    for (Road road : all_roads) {
        EXPECT_GT(sweep_allocations([&] { expect_factored(road, a); }),
                  road == Road::packed_grid ? 10 : 0);
        tkr::testing::refuse_task_memory(true);
        expect_factored(road, a);
        tkr::testing::refuse_task_memory(false);
    }
}

TEST(LuRoads, TwoCallersAtOnce) {
    const Cores cores(4);
    const BlockSize nb(24);
    const auto caller = [](int seed) {
        Random random(seed);
        for (Road road : all_roads) expect_factored(road, Matrix<double>::random(random, 200, 200));
    };
    const std::jthread other(caller, 2);
    caller(3);
}

/// The tuned block sizes at the real thresholds, checked by L (U x) = P A x for a random x.
class LuAtFullSize : public ::testing::TestWithParam<Shape> {};
INSTANTIATE_TEST_SUITE_P(, LuAtFullSize,
                         ::testing::Values(Shape{2000, 2100}, Shape{5000, 5100}, Shape{8000, 8000},
                                           Shape{12001, 5000}));

TEST_P(LuAtFullSize, HasASmallResidual) {
    if (sanitized) GTEST_SKIP();
    const auto [m, n] = GetParam();
    const Cores cores(8);
    Random random;
    auto a = Matrix<float>::random(random, m, n);
    const std::vector<double> x = random.vector(n);
    std::vector<double> ax(m), ux(m), lux(m);
    a.for_each([&](int64_t i, int64_t j, float value) { ax[i] += value * x[j]; });

    Pivots ipiv;
    zul::testing::reset_peak_bytes();
    ASSERT_EQ(factor(Road::entry, a, ipiv), 0);
    const int64_t extra_bytes = zul::testing::peak_bytes() - zul::testing::live_bytes();
    EXPECT_EQ(extra_bytes > m * n / 100, n >= 8000) << "only packed products copy panels";

    a.for_each([&](int64_t i, int64_t j, float value) {
        if (i <= j) ux[i] += value * x[j];
    });
    a.for_each([&](int64_t i, int64_t j, float value) {
        if (i >= j) lux[i] += (i == j ? 1 : value) * ux[j];
    });
    for (int64_t p = 0; p < std::ssize(ipiv); ++p) std::swap(ax[p], ax[ipiv[p] - 1]);
    EXPECT_LT(distance(lux, ax), n * epsilon<float>);
}

}  // namespace
}  // namespace zul::test
