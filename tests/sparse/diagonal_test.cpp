// The diagonal record of a form: scalar and block diagonals, their factors, and completion on
// demand.
#include "sparse/diagonal.h"
#include "tests/support/machine.h"
#include "tests/support/sparse_handle.h"

namespace zul::test {
namespace {

template <class F>
class SparseDiagonal : public ::testing::Test {};
TYPED_TEST_SUITE(SparseDiagonal, SparseForms);

/// A block bidiagonal matrix of 3-by-3 blocks over `rows` block rows, stored in either layout.
template <Value T, Index I>
struct BlockRows {
    static constexpr int bs = 3;
    std::vector<I> start, index;
    std::vector<T> values;
    OwnedHandle handle;

    BlockRows(int64_t rows, int layout, auto block) {
        start = {0};
        for (int64_t i = 0; i < rows; ++i) {
            for (int64_t j : {i - 1, i}) {
                if (j < 0) continue;
                index.push_back(static_cast<I>(j));
                for (int r = 0; r < bs; ++r)
                    for (int c = 0; c < bs; ++c) {
                        const int64_t e = layout == 101 ? r * bs + c : c * bs + r;
                        values.resize(index.size() * bs * bs);
                        values[(index.size() - 1) * bs * bs + e] = block(i, j, r, c);
                    }
            }
            start.push_back(static_cast<I>(index.size()));
        }
        sparse_matrix* a = nullptr;
        EXPECT_EQ(
            ZUL_SPARSE_ENTRY(T, I, create_bsr)(&a, 0, layout, I(rows), I(rows), I(bs), start.data(),
                                               start.data() + 1, index.data(), values.data()),
            0);
        handle.reset(a);
    }
    sparse::sparse_format_data<T, I>& form() const {
        return *sparse::handle_of<T, I>(handle.get()).primary;
    }
};

TYPED_TEST(SparseDiagonal, BlocksAreCopiedInvertedAndFactoredInEitherLayout) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const int64_t rows = 7000;  // two pieces of rows
    const auto block = [](int64_t i, int64_t j, int r, int c) {
        if (i != j) return T(1);
        if (i == rows - 1) return T(0);  // a singular block, whose diagonal is zero
        // A block that needs pivoting: its first diagonal entry is small.
        return r == c ? scalar<T>(r == 0 ? 0.5 : 4 + r, 0.25) : scalar<T>(2 + r - c, -1);
    };
    for (int layout : {101, 102}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        const BlockRows<T, I> a(rows, layout, block);
        auto& form = a.form();
        auto& d = form.diagonal;
        ASSERT_EQ(sparse::prepare_diagonal(d, form), 0);
        EXPECT_TRUE(sparse::diagonal_complete(d));
        EXPECT_FALSE(sparse::diagonal_factored(d));
        EXPECT_EQ(d.zero_diag_count, 3);
        EXPECT_EQ(d.missing_diag_count, 0);
        // A later need adds the factors and keeps what readers hold.
        const I* positions = d.diag_pos.data();
        const T* inverses = d.inv_diag;
        ASSERT_EQ(sparse::prepare_diagonal(d, form, true), 0);
        EXPECT_TRUE(sparse::diagonal_factored(d));
        EXPECT_EQ(d.diag_pos.data(), positions);
        EXPECT_EQ(d.inv_diag, inverses);
        EXPECT_EQ(d.lu_failure_count, 1);
        constexpr int bs = 3;
        for (int64_t i : {int64_t{0}, int64_t{4321}}) {
            EXPECT_EQ(d.diag_pos[i], i == 0 ? 0 : 2 * i);
            for (int r = 0; r < bs; ++r) {
                const int64_t e = r * (bs + 1);
                EXPECT_EQ(d.diag_values[i * bs * bs + e], block(i, i, r, r));
                EXPECT_TRUE(near(std::vector<T>{d.inv_diag[i * bs + r]},
                                 std::vector<T>{T(1) / block(i, i, r, r)}, 4));
            }
            // P L U, from the column-major factors and pivots, gives the block back.
            const T* f = d.diag_lu + i * bs * bs;
            Matrix<T> lu(bs, bs);
            for (int r = 0; r < bs; ++r)
                for (int c = 0; c < bs; ++c)
                    for (int k = 0; k <= std::min(r, c); ++k)
                        lu(r, c) += (k == r ? T(1) : f[k * bs + r]) * f[c * bs + k];
            for (int k = bs - 1; k >= 0; --k) {
                const int64_t p = d.diag_pivots[i * bs + k] - 1;
                for (int c = 0; c < bs; ++c) std::swap(lu(k, c), lu(p, c));
            }
            Matrix<T> expected(bs, bs);
            for (int r = 0; r < bs; ++r)
                for (int c = 0; c < bs; ++c) expected(r, c) = block(i, i, r, c);
            EXPECT_TRUE(near(lu, expected, 16));
            // The pivoting moved a larger entry up.
            EXPECT_NE(d.diag_pivots[i * bs], 1);
        }
    }
}

TYPED_TEST(SparseDiagonal, ScalarDiagonalsAndTheirDefects) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Rows: 1e20 on the diagonal; a stored zero; no diagonal; 1e-25 after a lower entry.
    const T big = scalar<T>(1e20, 1e20), tiny = scalar<T>(1e-25, -1e-25);
    std::vector<I> start{0, 1, 2, 3, 5}, index{0, 1, 0, 0, 3};
    std::vector<T> values{big, T(0), T(2), T(3), tiny};
    sparse_matrix* handle = nullptr;
    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, create_csr)(&handle, 0, I(4), I(4), start.data(),
                                                 start.data() + 1, index.data(), values.data()),
              0);
    const OwnedHandle a(handle);
    auto& form = *sparse::handle_of<T, I>(handle).primary;
    auto& d = form.diagonal;
    ASSERT_EQ(sparse::prepare_diagonal(d, form, true), 0);
    EXPECT_EQ(d.missing_diag_count, 1);
    EXPECT_EQ(d.zero_diag_count, 1);
    // Scalar diagonals have no block factors.
    EXPECT_FALSE(d.diag_lu);
    EXPECT_EQ((std::vector<I>(d.diag_pos.data(), d.diag_pos.data() + 4)),
              (std::vector<I>{0, 1, 3, 4}));
    EXPECT_EQ((std::vector<I>(d.upper_start.data(), d.upper_start.data() + 4)),
              (std::vector<I>{1, 2, 3, 5}));
    EXPECT_TRUE(near(std::vector<T>{d.inv_diag[0], d.inv_diag[1], d.inv_diag[2], d.inv_diag[3]},
                     std::vector<T>{T(1) / big, T(0), T(0), T(1) / tiny}, 4));
    // Neither reciprocal underflows or overflows, in single precision too.
    EXPECT_NE(d.inv_diag[0], T(0));
    EXPECT_TRUE(std::isfinite(std::abs(d.inv_diag[3])));
}

}  // namespace
}  // namespace zul::test
