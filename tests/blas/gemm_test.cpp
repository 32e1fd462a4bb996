// The threaded general matrix product against plain loops.
#include "dispatch/stub.h"
#include "platform/kernels/blas.h"
#include "support/gemm_grid.h"
#include "tests/blas/fixtures.h"
#include "zul/service.h"

namespace zul::test {
namespace {

// Compares the threaded product with reference loops for several shapes, both operations and a
// range of thread counts. Where a scalar is zero, NaN goes into the operand it excludes, so a
// stray read shows up in the result. The kernels are then called directly at each dispatch level
// with degenerate sizes, while Reports counts argument errors through the global handler. The grid
// tests run no product: they check only the row and column slices that gemm_grid gives each
// worker.
struct Shape {
    int64_t m, n, k;
};
// split_by_k pairs a small 65 x 67 result with k = 1030; the allocation test below depends on
// sweep_allocations returning 1 for it on three cores.
constexpr Shape grid_by_columns{150, 390, 9}, grid_by_rows{800, 20, 7}, grid_by_tiles{100, 64, 5},
    split_by_k{65, 67, 1030}, one_column{300, 1, 90};

template <class T>
class Gemm : public ::testing::Test {};
TYPED_TEST_SUITE(Gemm, ValueTypes);

TYPED_TEST(Gemm, MatchesPlainLoopsOnEveryPath) {
    // With k = 0 the result is beta * C, while m = 0 or n = 0 leaves no element to compute.
    for (auto [m, n, k] : {grid_by_columns, grid_by_rows, grid_by_tiles, split_by_k, one_column,
                           Shape{70, 1, 0}, Shape{0, 5, 3}, Shape{5, 0, 3}}) {
        for (Op opa : {Op::none, Op::trans, Op::conj_trans}) {
            for (Op opb : {Op::none, Op::trans, Op::conj_trans}) {
                SCOPED_TRACE(::testing::Message()
                             << m << 'x' << n << 'x' << k << letter(opa) << letter(opb));
                const ProductCase<TypeParam> product{opa, opb, m, n, k};
                const auto expected = product.expected();
                // computed() works on a copy of C, so each thread count starts from the same
                // operands.
                for_each_thread_count(
                    [&](int) { EXPECT_TRUE(near(product.computed(), expected, 30)); });
            }
        }
    }
}

TYPED_TEST(Gemm, ZeroScalarsLeaveTheirOperandsUnread) {
    const Cores cores(3);
    for (auto [m, n, k] : {grid_by_columns, split_by_k, one_column}) {
        ProductCase<TypeParam> no_c{
            .opa = Op::none, .opb = Op::trans, .m = m, .n = n, .k = k, .beta = 0};
        // C is NaN for the reference as well, so both sides must skip C when beta is 0; 0 * NaN
        // would stay NaN.
        no_c.c.fill(nan<TypeParam>);
        EXPECT_TRUE(near(no_c.computed(), no_c.expected(), 30));

        ProductCase<TypeParam> only_c{
            .opa = Op::trans, .opb = Op::none, .m = m, .n = n, .k = k, .alpha = 0};
        // Taken while A and B still hold numbers, so only the tested routine has to ignore them.
        const auto expected = only_c.expected();
        only_c.a.fill(nan<TypeParam>);
        only_c.b.fill(nan<TypeParam>);
        EXPECT_TRUE(near(only_c.computed(), expected, 4));
    }
}

TYPED_TEST(Gemm, OnlyTheSplitAlongKNeedsMemoryAndCanDoWithout) {
    const Cores cores(3);
    const ProductCase<TypeParam> product{Op::trans, Op::none, split_by_k.m, split_by_k.n,
                                         split_by_k.k};
    const auto expected = product.expected();
    // The comparison sits inside the callable, so a run made by the sweep must also give a correct
    // product.
    const auto attempt = [&] { EXPECT_TRUE(near(product.computed(), expected, 30)); };
    EXPECT_EQ(sweep_allocations(attempt), 1);

    // The setting is global. EXPECT carries on after a failure, so the reset below is still
    // reached.
    testing::set_strict_reproducibility(true);
    EXPECT_EQ(sweep_allocations(attempt), 0);
    testing::set_strict_reproducibility(false);
}

/// Counts the argument errors reported while it lives.
class Reports {
public:
    // Installing a handler returns the one before it, which the destructor puts back.
    Reports() : previous_(zul_serv_set_xerbla([](const char*, const int64_t*, int) { ++count; })) {
        count = 0;
    }
    ~Reports() { zul_serv_set_xerbla(previous_); }
    // Static because the handler captures nothing and has no object to count in.
    static inline int count = 0;

private:
    zul_xerbla_handler previous_;
};

// Drivers hand the kernels blocks with no rows, and products that vanish. OpenBLAS would check the
// leading dimensions of such a block and complain, and would read A and B.
TYPED_TEST(Gemm, KernelsReturnAtOnceOnEmptyBlocksAndScaleWhenTheProductVanishes) {
    using T = TypeParam;
    const Reports reports;
    for_each_level([](int) {
        const T alpha = some_alpha<T>, beta = some_beta<T>, zero = 0, none = nan<T>;
        Random random;
        const auto c = Matrix<T>::random(random, 4, 3);
        const int64_t rows = 4, cols = 3, no_rows = 0, ld_zero = 0, ld = 4;
        // One buffer serves as both A (4 x k) and B (k x 3); with k = 2 and a leading dimension of
        // 4, both fit in the 4 x 4 NaN matrix.
        const auto scaled = [&](T by, T alpha_used, int64_t k, const T* operand) {
            Matrix<T> result = c;
            stub<kernel::xgemm<T>>("N", "N", &rows, &cols, &k, &alpha_used, operand, &ld, operand,
                                   &ld, &by, result.data(), &ld);
            return result;
        };
        Matrix<T> expected = c, nans(4, 4);
        expected.for_each([&](int64_t, int64_t, T& x) { x *= beta; });
        nans.fill(none);
        EXPECT_TRUE(near(scaled(beta, alpha, 0, nullptr), expected, 1));
        EXPECT_TRUE(near(scaled(beta, zero, 2, nans.data()), expected, 1));
        EXPECT_TRUE(near(scaled(zero, zero, 2, nans.data()), Matrix<T>(4, 3), 0));

        // Blocks with no rows, and a product without inputs, whose leading dimensions are 0.
        Matrix<T> untouched = c;
        stub<kernel::xgemm<T>>("N", "T", &no_rows, &cols, &rows, &alpha, nullptr, &ld_zero,
                               nans.data(), &ld, &beta, untouched.data(), &ld_zero);
        stub<kernel::xgemv<T>>("N", &no_rows, &cols, &alpha, nullptr, &ld_zero, nans.data(), &ld,
                               &beta, untouched.data(), &ld);
        // Here y has four elements and beta is not 1, yet y must stay as it is, unlike C in the k
        // = 0 product above, which is scaled.
        stub<kernel::xgemv<T>>("N", &rows, &no_rows, &alpha, nullptr, &ld_zero, nans.data(), &ld,
                               &beta, untouched.data(), &ld);
        EXPECT_TRUE(near(untouched, c, 0));
    });
    EXPECT_EQ(Reports::count, 0);
}

TEST(GemmGrid, CutsKnownShapes) {
    // 1000 columns on 8 workers give 125 each, so worker 7 gets 875 to 1000. Rows can be cut in
    // steps of 256, which leaves worker 3 the 232 rows from 768. A worker may also get an empty
    // slice, such as {100, 100}.
    const struct {
        int64_t m, n, workers, worker;
        Slice rows, cols;
    } cases[] = {
        {1000, 1000, 8, 7, {0, 1000}, {875, 1000}}, {1000, 40, 4, 3, {768, 1000}, {0, 40}},
        {1000, 2000, 4, 1, {256, 512}, {0, 2000}},  {100, 64, 3, 2, {100, 100}, {0, 64}},
        {100, 40, 4, 3, {64, 100}, {20, 40}},
    };
    for (const auto& c : cases) {
        const GemmGrid grid = gemm_grid(c.m, c.n, c.workers);
        EXPECT_EQ(grid.rows(c.worker), c.rows) << c.m << 'x' << c.n;
        EXPECT_EQ(grid.cols(c.worker), c.cols) << c.m << 'x' << c.n;
    }
}

TEST(GemmGrid, CoversEveryResultExactly) {
    Random random;
    for (int trial = 0; trial < 5000; ++trial) {
        const int64_t m = 1 + random.below(1500);
        const int64_t n = 1 + random.below(3000);
        // The grid is asked for no more workers than the result has tiles.
        const int64_t workers = std::min(1 + random.below(64), GemmGrid::tiles(m, n));
        const GemmGrid grid = gemm_grid(m, n, workers);
        int64_t area = 0;
        for (int64_t i = 0; i < workers; ++i) area += grid.rows(i).size() * grid.cols(i).size();
        ASSERT_EQ(area, m * n) << m << 'x' << n << " on " << workers;
    }
}

}  // namespace
}  // namespace zul::test
