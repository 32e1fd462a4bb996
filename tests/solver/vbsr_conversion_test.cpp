// The conversion to variable blocks: its blocks expand back to the input, in every build.
#include <gtest/gtest.h>

#include "platform/services.h"
#include "platform/solver/builds.h"
#include "tests/solver/problems.h"
#include "tests/support/machine.h"
#include "zul/solver.h"

namespace zul::solver {
namespace {

/// The four outputs and the counts, in the caller's arrays or in the converter's.
template <class R, class I>
struct Blocks {
    // No conversion yields -7, so a field that still holds it shows that the call stored nothing.
    I count = -7, largest = -7, value_count = -7;
    // A null pointer asks the converter to allocate that array; a non-null one is an array to fill
    // in place. An object that has been converted into must therefore not be reused when fresh
    // arrays are wanted.
    R* values = nullptr;
    I *row_pointer = nullptr, *columns = nullptr, *first_row = nullptr;
    bool owned = true;

    ~Blocks() {
        // Arrays lent by a test belong to its vectors, and freeing them here would release them
        // twice.
        if (!owned) return;
        for (void* array : {static_cast<void*>(values), static_cast<void*>(row_pointer),
                            static_cast<void*>(columns), static_cast<void*>(first_row)}) {
            if (array) zul_serv_free(array);
        }
    }
};

/// One-based compressed rows of a matrix, with its values as pairs of reals when complex.
template <Value T, Index I>
struct Rows {
    I n;
    // The leading 1 is the one-based start of row 0. Row i occupies positions pointer[i] - 1 up
    // to, but not including, pointer[i + 1] - 1, so an empty row repeats its pointer.
    std::vector<I> pointer{1}, columns;
    std::vector<real_t<T>> values;

    explicit Rows(const SparseMatrix<T>& a) : n(I(a.order())) {
        for (const auto& row : a.rows) {
            for (const auto& [j, value] : row) {
                columns.push_back(I(j + 1));
                values.push_back(std::real(value));
                if (Complex<T>) values.push_back(std::imag(complex_double(value)));
            }
            pointer.push_back(I(columns.size() + 1));
        }
    }

    void convert(Blocks<real_t<T>, I>& out, I percent) const {
        const I per_entry = Complex<T> ? 2 : 1;
        // The entry point is chosen by the real type and the index width. Complex matrices go
        // through the real entry points too, and only per_entry = 2 tells them apart.
        const auto convert = for_width<I>(
            for_type<real_t<T>>(zul_ksv_sp_convert_to_vbsr, zul_ksv_convert_to_vbsr, 0, 0),
            for_type<real_t<T>>(zul_ksv_lp64_sp_convert_to_vbsr, zul_ksv_lp64_convert_to_vbsr, 0,
                                0));
        convert(&n, values.data(), pointer.data(), columns.data(), &out.count, &out.values,
                &out.row_pointer, &out.columns, &out.first_row, &out.largest, percent,
                &out.value_count, per_entry);
    }
};

/// The matrix that the blocks hold, by plain loops over their layout.
template <Value T, class R, class I>
Matrix<T> expanded(const Blocks<R, I>& b, int64_t n) {
    Matrix<T> a(n, n);
    // Counts matrix entries, not reals, and is never reset: the values of all blocks lie end to
    // end in block-row order.
    int64_t at = 0;
    for (int64_t block = 0; block < b.count; ++block) {
        const int64_t r0 = b.first_row[block] - 1, h = b.first_row[block + 1] - 1 - r0;
        EXPECT_GE(h, 1);
        for (int64_t k = b.row_pointer[block] - 1; k < b.row_pointer[block + 1] - 1; ++k) {
            // Block columns must rise strictly within a block row, which also rules out
            // duplicates.
            if (k > b.row_pointer[block] - 1) {
                EXPECT_LT(b.columns[k - 1], b.columns[k]);
            }
            // columns holds block numbers, not matrix columns, and first_row partitions the
            // columns as well as the rows. With first_row = 1, 4, 5, 7, block column 3 gives j = 2
            // and c0 = 4, so it covers zero-based columns 4 and 5.
            const int64_t j = b.columns[k] - 1, c0 = b.first_row[j] - 1;
            for (int64_t c = c0; c < b.first_row[j + 1] - 1; ++c) {
                // Rows run innermost because each block is stored by columns.
                for (int64_t r = r0; r < r0 + h; ++r, ++at) {
                    if constexpr (Complex<T>) {
                        a(r, c) = T(b.values[2 * at], b.values[2 * at + 1]);
                    } else {
                        a(r, c) = b.values[at];
                    }
                }
            }
        }
    }
    EXPECT_EQ(at, b.value_count);
    return a;
}

template <Value T, Index I>
void check_round_trip(const SparseMatrix<T>& a, I percent) {
    using R = real_t<T>;
    const Rows<T, I> rows(a);
    // The converter receives pointers into these arrays, so a copy is kept to show that it leaves
    // the structure as it was.
    const Rows<T, I> before = rows;
    Blocks<R, I> own;
    rows.convert(own, percent);
    // Stops here on failure, since everything below reads through the allocated arrays.
    ASSERT_NE(own.values, nullptr);
    EXPECT_EQ(rows.pointer, before.pointer);
    EXPECT_EQ(rows.columns, before.columns);
    // Zeros that fill up a block count as entries of the dense matrix, so misplaced values and
    // wrong fill both show.
    EXPECT_EQ(expanded<T>(own, a.order()).values, a.dense().values);
    I largest = 1;
    for (I b = 0; b < own.count; ++b) {
        largest = std::max<I>(largest, own.first_row[b + 1] - own.first_row[b]);
    }
    EXPECT_EQ(own.largest, largest);
    // Without this, a conversion that merged no rows at all would pass.
    EXPECT_GT(largest, 1);

    // Into the caller's arrays, which come back as they went, and for every thread count.
    std::vector<R> values(own.value_count * (Complex<T> ? 2 : 1), R(9));
    // The last one-based row pointer less 1 is the number of blocks, so the first conversion
    // supplies the sizes for the caller's arrays.
    std::vector<I> pointer(own.count + 1), columns(own.row_pointer[own.count] - 1),
        first_row(own.count + 1);
    test::for_each_thread_count({1, 3, 8}, [&](int) {
        Blocks<R, I> given{.values = values.data(),
                           .row_pointer = pointer.data(),
                           .columns = columns.data(),
                           .first_row = first_row.data(),
                           .owned = false};
        rows.convert(given, percent);
        EXPECT_EQ(given.values, values.data());
        EXPECT_EQ(given.count, own.count);
        EXPECT_EQ(std::vector(first_row),
                  std::vector(own.first_row, own.first_row + own.count + 1));
        // The values were filled with 9 beforehand, so a zero inside a block that the converter
        // failed to write would appear here as 9.
        EXPECT_EQ(expanded<T>(given, a.order()).values, a.dense().values);
    });
}

TEST(VbsrConversion, BlocksExpandBackToTheMatrix) {
    for (int type : {real_unsymmetric, real_positive_definite}) {
        const auto a = grid_matrix<double>(type, {9, {1, 4, 2}});
        check_round_trip<double, int64_t>(a, 20);
        check_round_trip<float, int32_t>(grid_matrix<float>(type, {9, {1, 4, 2}}), 20);
    }
    check_round_trip<complex_double, int32_t>(
        grid_matrix<complex_double>(complex_unsymmetric, {7, {3, 1}}), 30);
    check_round_trip<complex_float, int64_t>(
        grid_matrix<complex_float>(hermitian_indefinite, {7, {2}}), 0);
}

TEST(VbsrConversion, SimilarityDecidesTheBlocks) {
    // Dense diagonal blocks of 3, 1 and 2 rows: rows of one block have one pattern.
    SparseMatrix<double> three_blocks(real_unsymmetric, 6);
    for (const auto& [first, end] : {std::pair{0, 3}, {3, 4}, {4, 6}}) {
        for (int i = first; i < end; ++i) {
            for (int j = first; j < end; ++j) three_blocks.set(i, j, 10 * i + j + 1);
        }
    }
    Blocks<double, int64_t> blocks;
    Rows<double, int64_t>(three_blocks).convert(blocks, 10);
    ASSERT_EQ(blocks.count, 3);
    // Sizes 3, 1 and 2 give starts 1, 1 + 3 = 4 and 4 + 1 = 5, closed by the order plus one, 7.
    EXPECT_EQ(std::vector(blocks.first_row, blocks.first_row + 4),
              (std::vector<int64_t>{1, 4, 5, 7}));
    EXPECT_EQ(blocks.largest, 3);
    // Full blocks hold 9 + 1 + 4 = 14 values.
    EXPECT_EQ(blocks.value_count, 14);

    SparseMatrix<double> diagonal(real_unsymmetric, 5), dense(real_unsymmetric, 6);
    for (int i = 0; i < 5; ++i) diagonal.set(i, i, i + 1);
    for (int i = 0; i < 6; ++i) {
        // The half keeps every value away from zero, the diagonal included.
        for (int j = 0; j < 6; ++j) dense.set(i, j, i - j + 0.5);
    }
    // Each case is matrix, percent, block count, largest block. Diagonal rows share no column, so
    // at 50 they stay five blocks of 1, while at 0 even they merge into one block of 5. Dense rows
    // have equal patterns and merge at any percent.
    const std::tuple<const SparseMatrix<double>&, int64_t, int64_t, int64_t> cases[] = {
        {diagonal, 50, 5, 1}, {diagonal, 0, 1, 5}, {dense, 100, 1, 6}, {dense, 0, 1, 6}};
    for (const auto& [a, percent, count, largest] : cases) {
        Blocks<double, int64_t> b;
        Rows<double, int64_t>(a).convert(b, percent);
        EXPECT_EQ(b.count, count) << percent;
        EXPECT_EQ(b.largest, largest) << percent;
        EXPECT_EQ(expanded<double>(b, a.order()).values, a.dense().values);
    }
}

/// Rows of lengths 10 and 11 that share 10 columns differ by exactly 10 percent in length. The
/// single builds form the threshold in single precision, where it lies just above 0.1.
TEST(VbsrConversion, ThresholdIsFormedInTheBuildsPrecision) {
    SparseMatrix<double> a(real_unsymmetric, 11);
    for (int j = 0; j < 10; ++j) a.set(0, j, 1);
    for (int j = 0; j < 11; ++j) a.set(1, j, 1);
    for (int i = 2; i < 11; ++i) a.set(i, i, 1);
    // Row 0 and 1 of A + A^T: the columns 0 to 10 and 0 to 10, less their transposes' extras.
    Blocks<double, int64_t> wide;
    Blocks<float, int64_t> narrow;
    // At 90 percent a difference of a tenth is the limit, and here it is (11 - 10) / 10. Adding
    // the transpose changes neither length, as row 0 gains only columns 0 and 1, which it already
    // has.
    Rows<double, int64_t>(a).convert(wide, 90);
    SparseMatrix<float> b(real_unsymmetric, 11);
    // Same pattern and values as `a`, so precision is the only difference between the two
    // conversions.
    for (int i = 0; i < 11; ++i) {
        for (const auto& [j, value] : a.rows[i]) b.set(i, j, float(value));
    }
    Rows<float, int64_t>(b).convert(narrow, 90);
    // The second block starts at row 2, one-based, so row 0 stands alone; in single precision it
    // starts at row 3, after rows 0 and 1 have merged.
    EXPECT_EQ(wide.first_row[1], 2);
    EXPECT_EQ(narrow.first_row[1], 3);
}

TEST(VbsrConversion, BadColumnsAndRefusedMemoryStoreNothing) {
    const auto a = grid_matrix<double>(real_unsymmetric, {4, {2}});
    Rows<double, int32_t> rows(a);
    // Four ways to break a row: columns out of order, a repeated column, one beyond the order, and
    // one below the one-based range. Each is applied to a fresh copy.
    for (const auto& spoil : std::initializer_list<std::function<void(Rows<double, int32_t>&)>>{
             [](auto& r) { std::swap(r.columns[0], r.columns[1]); },
             [](auto& r) { r.columns[1] = r.columns[0]; },
             [](auto& r) { r.columns.back() = r.n + 1; }, [](auto& r) { r.columns[2] = 0; }}) {
        Rows<double, int32_t> bad = rows;
        spoil(bad);
        Blocks<double, int32_t> b;
        bad.convert(b, 20);
        EXPECT_EQ(b.count, -7);
        EXPECT_EQ(b.values, nullptr);
        EXPECT_EQ(b.first_row, nullptr);
    }
    test::sweep_allocations([&] {
        Blocks<double, int32_t> b;
        rows.convert(b, 20);
        // Comparing the two conditions checks both directions: a refused allocation leaves the
        // outputs untouched, and without a refusal they must be set.
        EXPECT_EQ(b.count == -7, test::allocation_was_refused());
        EXPECT_EQ(b.values == nullptr, test::allocation_was_refused());
    });
}

}  // namespace
}  // namespace zul::solver
