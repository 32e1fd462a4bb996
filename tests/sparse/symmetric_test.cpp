// The whole matrix of one stored triangle, and the split points of a diagonal record that it may
// be cut at: against the stored matrix read element by element.
#include <cstring>

#include "sparse/diagonal.h"
#include "sparse/optimizers.h"
#include "sparse/sort.h"
#include "tests/support/machine.h"
#include "tests/support/sparse_handle.h"

namespace zul::test {
namespace {

template <class F>
class SparseWidening : public ::testing::Test {
protected:
    using T = F::T;
    using I = F::I;
    using Form = sparse::sparse_format_data<T, I>;

    /// The full structure of one triangle of `stored`, element by element, so a diagonal block is
    /// made whole from its kept triangle too. The diagonal is the stored one for either kind: a
    /// unit copy serves the products of the stored matrix as well.
    static Matrix<T> whole(const Matrix<T>& stored, sparse_descriptor d, bool conjugated) {
        Matrix<T> b(stored.rows, stored.cols);
        b.for_each([&](int64_t i, int64_t j, T& x) {
            if (i == j) {
                x = stored(i, i);
            } else if ((j < i) == (d.fill_mode == 40)) {
                x = stored(i, j);
            } else {
                x = conjugated ? conjugate(stored(j, i)) : stored(j, i);
            }
        });
        return b;
    }

    /// Rows ascend, and a row's recorded diagonal position holds its diagonal or, without one,
    /// ends its strictly lower part.
    static void expect_sorted_with_diagonals(const Form& view) {
        const auto a = view.view();
        for (int64_t i = 0; i < a.rows; ++i) {
            const auto [first, end] = a.row(i);
            for (int64_t k = first + 1; k < end; ++k) ASSERT_LT(a.column(k - 1), a.column(k));
            const int64_t p = view.diagonal.diag_pos[i];
            ASSERT_TRUE(p >= first && p <= end) << "row " << i;
            EXPECT_TRUE(p == first || a.column(p - 1) < i) << "row " << i;
            EXPECT_TRUE(p == end || a.column(p) >= i) << "row " << i;
        }
    }

    static std::vector<sparse_descriptor> descriptors() {
        std::vector<sparse_descriptor> all;
        for (int fill : {40, 41})
            for (int diag : {50, 51}) all.push_back({21, fill, diag});
        return all;
    }
};
TYPED_TEST_SUITE(SparseWidening, SparseForms);

/// Unsorted rows, repeats, gaps between rows, both bases and block layouts: every entry mirrored
/// once, the diagonal once, the other triangle ignored; the same bits on any thread count.
TYPED_TEST(SparseWidening, WholeMatrixOfEachTriangle) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    using Form = TestFixture::Form;
    const Storage storages[] = {{sparse_format::csr, 9, 9, 0},
                                {sparse_format::csr, 9, 9, 1, Rows::scattered},
                                {sparse_format::bsr, 6, 6, 0, Rows::packed, 2, 0},
                                {sparse_format::bsr, 5, 5, 1, Rows::scattered, 3, 1}};
    for (const Storage& s : storages) {
        const Stored<T, I> b(s);
        auto& primary = *b.handle().primary;
        ASSERT_EQ(sparse::prepare_diagonal_positions(primary.diagonal, primary), 0);
        for (sparse_descriptor d : this->descriptors()) {
            for (bool conjugated : {false, true}) {
                SCOPED_TRACE(s.name() + "; fill " + std::to_string(d.fill_mode) + ", diagonal " +
                             std::to_string(d.diag_type) + (conjugated ? ", conjugated" : ""));
                Form one, many;
                {
                    const Cores single(1);
                    ASSERT_EQ(sparse::prepare_sym_to_gen_data(b.handle().primary.get(), &one, d,
                                                              conjugated),
                              0);
                }
                {
                    const Cores wide(16);
                    ASSERT_EQ(sparse::prepare_sym_to_gen_data(b.handle().primary.get(), &many, d,
                                                              conjugated),
                              0);
                }
                EXPECT_EQ(one.index_base, 0);
                EXPECT_TRUE(one.three_array && one.owns_arrays);
                EXPECT_EQ(one.block_layout, s.block_layout);
                EXPECT_TRUE(near(to_dense(one.view()), this->whole(b.dense, d, conjugated), 0));
                // Each part fills the slots its counting reserved: no order depends on the parts.
                ASSERT_EQ(one.nnz, many.nnz);
                const int64_t square = int64_t{s.block_size} * s.block_size;
                EXPECT_TRUE(
                    std::equal(one.row_start, one.row_start + one.rows + 1, many.row_start));
                EXPECT_TRUE(std::equal(one.col_indx, one.col_indx + one.nnz, many.col_indx));
                EXPECT_EQ(std::memcmp(one.values, many.values, one.nnz * square * sizeof(T)), 0);
            }
        }
    }
}

/// Rows without a stored diagonal, one whose first entry right of the diagonal is the very first
/// entry of the matrix, and entries of the other triangle, sorted and not: each row splits at its
/// true boundary, whether it is found at the diagonal record's split points or column by column.
TYPED_TEST(SparseWidening, RowsSplitAtTheirTrueBoundary) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    using Form = TestFixture::Form;
    // Row 0: no diagonal, only (0, 2). Row 1: (1, 0) below, (1, 1), (1, 3). Row 2: (2, 0), (2, 3),
    // no diagonal. Row 3: (3, 1), (3, 3).
    const std::vector<std::vector<std::pair<int, double>>> rows = {
        {{2, 3}}, {{0, 4}, {1, 5}, {3, 6}}, {{0, 7}, {3, 8}}, {{1, 9}, {3, 10}}};
    for (bool sorted : {true, false}) {
        Csr<T, I> csr(4);
        for (const auto& row : rows) {
            for (size_t e = 0; e < row.size(); ++e) {
                const auto& [column, value] = row[sorted ? e : row.size() - 1 - e];
                csr.push(column, scalar<T>(value, value / 4));
            }
            csr.end_row();
        }
        const OwnedHandle handle = handle_over(csr);
        auto& primary = *sparse::handle_of<T, I>(handle.get()).primary;
        Matrix<T> stored(4, 4);
        for (size_t i = 0; i < rows.size(); ++i)
            for (const auto& [column, value] : rows[i])
                stored(i, column) = scalar<T>(value, value / 4);
        for (sparse_descriptor d : this->descriptors()) {
            SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") + "; fill " +
                         std::to_string(d.fill_mode) + ", diagonal " + std::to_string(d.diag_type));
            // Unsorted rows are split column by column, whatever the record holds.
            ASSERT_EQ(
                sparse::zul_sparse_prepare_diagonal_data(&primary.diagonal, &primary, d, true), 0);
            if (sorted) {
                ASSERT_TRUE(sparse::diagonal_positions(primary.diagonal));
                EXPECT_EQ(primary.diagonal.missing_diag_count, 2);
            }
            Form view;
            ASSERT_EQ(sparse::prepare_sym_to_gen_data(&primary, &view, d, Complex<T>), 0);
            EXPECT_TRUE(near(to_dense(view.view()), this->whole(stored, d, Complex<T>), 0));
            if (sorted) {
                EXPECT_TRUE(view.sorted);
                this->expect_sorted_with_diagonals(view);
            }
            if (this->HasFailure()) return;
        }
    }
}

TYPED_TEST(SparseWidening, RefusedRequestsAndMemory) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    using Form = TestFixture::Form;
    const Stored<T, I> b(Storage{sparse_format::csr, 8, 8, 1, Rows::scattered});
    const Stored<T, I> wide(Storage{sparse_format::csr, 8, 9, 0});
    auto* source = b.handle().primary.get();
    Form view;
    // A source whose diagonal record is not built has nothing for the view to borrow.
    EXPECT_EQ(sparse::prepare_sym_to_gen_data(source, &view, {21, 41, 51}), 1);
    ASSERT_EQ(sparse::prepare_diagonal_positions(source->diagonal, *source), 0);
    EXPECT_EQ(sparse::prepare_sym_to_gen_data(source, &view, {21, 42, 50}), 1);
    const sparse_descriptor lower{21, 40, 50};
    EXPECT_EQ((sparse::prepare_sym_to_gen_data<T, I>(nullptr, &view, lower)), 1);
    EXPECT_EQ((sparse::prepare_sym_to_gen_data<T, I>(source, nullptr, lower)), 1);
    EXPECT_EQ(sparse::prepare_sym_to_gen_data(wide.handle().primary.get(), &view, {21, 40, 50}), 1);
    EXPECT_EQ(view.row_start, nullptr);
    sweep_allocations([&] {
        Form refused;
        const int status = sparse::prepare_sym_to_gen_data(source, &refused, {21, 41, 51});
        EXPECT_EQ(status, allocation_was_refused() ? 1 : 0);
        EXPECT_EQ(refused.row_start == nullptr, status != 0);
        if (status == 0) {
            EXPECT_TRUE(
                near(to_dense(refused.view()), this->whole(b.dense, {21, 41, 51}, false), 0));
        }
    });
}

/// The split points serve every meaning: a repeated diagonal is a run between them, which only
/// the solves refuse; a later request for the solves adds to the record and keeps its positions.
TYPED_TEST(SparseWidening, DiagonalPositionsServeEveryMeaning) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Csr<T, I> csr(3);
    for (int i = 0; i < 3; ++i) {
        if (i > 0) csr.push(i - 1, T(1));
        for (int repeat = 0; repeat < (i == 1 ? 2 : 1); ++repeat) csr.push(i, T(4));
        if (i < 2) csr.push(i + 1, T(2));
        csr.end_row();
    }
    const OwnedHandle handle = handle_over(csr);
    auto& form = *sparse::handle_of<T, I>(handle.get()).primary;
    ASSERT_EQ(sparse::sortMatrixIfRequired(form), 0);
    auto& d = form.diagonal;
    EXPECT_EQ(sparse::zul_sparse_prepare_diagonal_data(&d, &form, {20, 40, 50}, true), 6);
    EXPECT_FALSE(d.built);
    ASSERT_EQ(sparse::zul_sparse_prepare_diagonal_data(&d, &form, {22, 41, 51}, true), 0);
    ASSERT_TRUE(sparse::diagonal_positions(d));
    EXPECT_EQ(d.diag_values, nullptr);
    const I lower_end[] = {0, 3, 7}, upper_start[] = {1, 5, 8};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.lower_end[i], lower_end[i]);
        EXPECT_EQ(d.upper_start[i], upper_start[i]);
        EXPECT_EQ(d.diag_pos[i], lower_end[i]);
    }
    const I* positions = d.diag_pos.data();
    EXPECT_EQ(sparse::zul_sparse_prepare_diagonal_data(&d, &form, {23, 40, 50}), 6);
    EXPECT_EQ(d.diag_pos.data(), positions);
    EXPECT_EQ(d.diag_values, nullptr);
}

}  // namespace
}  // namespace zul::test
