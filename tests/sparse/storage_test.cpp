// Conversions, transposes, ordering and sums, against dense references.
#include "sparse/convert.h"
#include "sparse/sort.h"
#include "tests/support/machine.h"
#include "tests/support/sparse_handle.h"

// Runs the conversion, transpose, ordering and addition entry points on generated sparse matrices
// and checks the results against dense matrices or arrays written out by hand. The tests over a
// Storage follow one path: Stored builds arrays and a handle from it, a library call gives a new
// form, and to_dense turns that form into a matrix that near compares with the reference. The
// plain array converters are instead called in stages over shared buffers, so each stage relies on
// what the earlier ones left there. Later tests repeat the work on several thread counts, or check
// the code the inspector picks for a pattern.
ZUL_API int zul_sparse_transposeMatrix_i4(sparse_matrix* a, int operation);
ZUL_API int zul_sparse_transposeMatrix_i8(sparse_matrix* a, int operation);

namespace zul::test {
namespace {

using enum sparse_format;

template <class F>
class SparseStorage : public ::testing::Test {};
TYPED_TEST_SUITE(SparseStorage, SparseForms);

// Besides the 6 by 9 shape, a matrix with no rows and one with no columns go through each storage,
// so the callers also meet empty index and value arrays.
std::vector<Storage> shapes() {
    std::vector<Storage> all;
    for (auto [rows, cols] : {std::pair{6, 9}, {0, 3}, {3, 0}}) {
        for (const Storage& s : all_storages(rows, cols)) all.push_back(s);
    }
    return all;
}

// The order is not strict: std::is_sorted accepts equal neighbours, so a row with repeated columns
// still passes. Empty rows, and a matrix with no rows, pass as well.
template <Value T, Index I>
bool ascends(const sparse::Compressed<T, I>& a) {
    for (int64_t i = 0; i < a.rows; ++i) {
        if (!std::is_sorted(a.index + a.row(i).begin, a.index + a.row(i).end)) return false;
    }
    return true;
}

TYPED_TEST(SparseStorage, ExportsAndConvertsEveryFormat) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    for (const Storage& s : shapes()) {
        SCOPED_TRACE(s.name());
        Stored<T, I> a(s);
        // 12 before 11, so that a complex transposed form is completed.
        for (int operation : {10, 12, 11, 12}) {
            // Each round starts from a null result but keeps the same source handle, so whatever
            // an earlier operation stored on it is there for the next one.
            sparse_matrix* converted = nullptr;
            ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, convert_csr)(a, operation, &converted), 0);
            const OwnedHandle owner(converted);
            EXPECT_TRUE(near(to_dense<T, I>(converted), a.means(operation), 4));

            // The -1 values are impossible answers, so an output that the export forgets to set
            // shows up in the checks below.
            I rows = -1, cols = -1, owned = -1, *start = nullptr, *index = nullptr;
            T* values = nullptr;
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, export_csr_data)(a, operation, &rows, &cols, &start,
                                                              &index, &values, &owned),
                      0);
            // The flag is set for CSR and CSC, where the exported arrays stay with the handle. For
            // the other formats the caller receives arrays of its own.
            EXPECT_EQ(owned, s.format == csr || s.format == csc);
            // Passing start + 1 as the row ends states that the rows lie without gaps, each ending
            // where the next begins, even if the source rows were scattered. The base must be the
            // source's.
            EXPECT_TRUE(near(to_dense<T, I>({rows, cols, start, start + 1, index, values, s.base}),
                             a.means(operation), 4));
            // Arrays that came to the caller are adopted by a temporary, which ends with this
            // statement. Adopting arrays that still belong to the handle would give them two
            // owners.
            if (!owned) sparse::CompressedArrays<T, I>::adopt(start, index, values);
        }
        if (s.format != coo && s.format != bsr) continue;
        I *start = nullptr, *index = nullptr;
        T* values = nullptr;
        // A second, untouched handle is used because the loop above has already converted and
        // exported through the first one.
        const Stored<T, I> fresh(s);
        const auto convert = s.format == coo ? ZUL_SPARSE_ENTRY(T, I, convert_coo_to_csr)
                                             : ZUL_SPARSE_ENTRY(T, I, convert_bsr_to_csr);
        ASSERT_EQ(convert(fresh, &start, &index, &values), 0);
        const auto arrays = sparse::CompressedArrays<T, I>::adopt(start, index, values);
        // The converter returns only three arrays, so the shape has to come from the dense
        // reference and the base from the source. For BSR the shape is in scalar rows and columns,
        // not blocks.
        const auto view =
            arrays.view({.rows = I(a.dense.rows), .cols = I(a.dense.cols), .base = s.base});
        EXPECT_TRUE(near(to_dense(view), a.dense, 4));
        // Ascending columns are required of the COO conversion only. Rows that come from BSR may
        // keep the order of their blocks.
        EXPECT_TRUE(s.format == bsr || ascends(view));
    }
}

TYPED_TEST(SparseStorage, CopiesOrdersAndTransposes) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    for (const Storage& s : shapes()) {
        if (s.format == coo) continue;
        SCOPED_TRACE(s.name());
        Stored<T, I> a(s);
        auto& form = *a.handle().primary;
        // A CSC handle's primary form, read as compressed rows, is the transpose of the matrix,
        // hence 11. Every other format here reads as the matrix itself, hence 10.
        const int as_stored = s.format == csc ? 11 : 10;
        ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, transposeMatrix)(a, 11), 0);
        // The transposed form means the opposite of the primary one, and 21 - as_stored swaps the
        // two codes: 21 - 10 = 11 and 21 - 11 = 10.
        EXPECT_TRUE(near(to_dense(a.handle().transposed->view(11)), a.means(21 - as_stored), 4));
        EXPECT_TRUE(ascends(a.handle().transposed->view()));

        // This sort must not reorder the caller's index array, so the form has to end up with
        // sorted arrays of its own whenever the rows were out of order.
        const std::vector<I> unsorted = a.index;
        ASSERT_EQ(sparse::sortMatrixIfRequired(form), 0);
        EXPECT_EQ(a.index, unsorted) << "the caller's arrays";
        EXPECT_TRUE(form.sorted && ascends(form.view()));
        EXPECT_TRUE(near(to_dense(form.view()), a.means(as_stored), 4));

        Stored<T, I> b(s);
        ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, order)(b), 0);
        EXPECT_TRUE(ascends(b.handle().primary->view()));
        // Unlike sortMatrixIfRequired above, the public order call sorts in place: the form must
        // still point at the caller's index array afterwards.
        EXPECT_EQ(b.handle().primary->col_indx, b.index.data());
        ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, copy_sparse_matrix)(b), 0);
        // Once the handle has its own copy, the caller's values no longer matter. Overwriting them
        // with NaN makes any remaining read of them spoil the dense comparison below.
        std::fill(b.values.begin(), b.values.end(), nan<T>);
        // These run on a handle that is already copied and sorted, and must succeed there without
        // changing what the matrix means.
        for (const char* name : {"copy_sparse_matrix", "convert_4arrays_format", "do_order"}) {
            EXPECT_EQ((call_export<T, I>(name, b.owner.get())), 0);
        }
        EXPECT_TRUE(near(to_dense<T, I>(b), b.means(as_stored), 4));
    }
}

TYPED_TEST(SparseStorage, AddsInEveryPairingOfBasesAndLayouts) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const T alpha = scalar<T>(0.5, -2);
    for (Storage s : shapes()) {
        if (s.format != csr && s.format != bsr) continue;
        // The six variants mix the settings instead of nesting loops. Variant 4, for example,
        // gives operation 11, sorted operands, base 0 on the left and, for BSR, left block layout
        // 1.
        for (int variant = 0; variant < 6; ++variant) {
            SCOPED_TRACE(s.name() + ", variant " + std::to_string(variant));
            const int operation = 10 + variant % 3;
            const bool sorted = variant >= 3;
            Storage left = s;
            // The sum needs op(A) in the shape of B, so a transposed left operand is stored with
            // its sides swapped: 9 by 6 where B is 6 by 9.
            if (operation != 10) std::swap(left.rows, left.cols);
            left.base = variant % 2;
            left.block_layout = s.format == bsr && variant % 4 < 2;
            Stored<T, I> a(left, 2), b(s, 3);
            for (sparse_matrix* operand : {a.owner.get(), b.owner.get()}) {
                if (sorted) ZUL_SPARSE_FRONT_END(I, order)(operand);
            }
            sparse_matrix* c = nullptr;
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, add)(operation, a, alpha, b, &c), 0);
            const OwnedHandle owner(c);
            Matrix<T> expected = a.means(operation);
            // The reference is alpha * op(A) + B, built in place: x holds the entry of op(A) until
            // it is replaced.
            expected.for_each([&](int64_t i, int64_t j, T& x) { x = alpha * x + b.dense(i, j); });
            EXPECT_TRUE(near(to_dense<T, I>(c), expected, 8));
            const auto& form = *sparse::handle_of<T, I>(c).primary;
            // The sum is one-based only if both operands are, since 1 & 0 is 0. The block layout
            // in the next check follows the same rule.
            EXPECT_EQ(c->indexing, left.base & s.base);
            EXPECT_EQ(form.block_layout, left.block_layout & s.block_layout);
            // Sorted operands must give a sorted sum that is flagged so. With unsorted operands
            // the flag must stay clear, except on a sum without entries, where it may be set.
            EXPECT_TRUE(sorted ? form.sorted && ascends(form.view())
                               : !form.sorted || form.nnz == 0);
        }
    }
}

TYPED_TEST(SparseStorage, ChangesBlocks) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    for (int variant = 0; variant < 8; ++variant) {
        // Bit 0 of the variant picks the base, bit 1 the block layout, and the upper half scatters
        // the rows. Variant 6 is thus zero-based, scattered and of layout 1.
        const Storage s{bsr,
                        4,
                        6,
                        variant % 2,
                        variant < 4 ? Rows::packed : Rows::scattered,
                        4,
                        variant / 2 % 2,
                        false,
                        false};
        SCOPED_TRACE(s.name());
        const Stored<T, I> a(s);
        // The source has 4 by 6 blocks of size 4, which is 16 by 24 scalars. Each size listed
        // divides both sides, so blocks are split or merged without padding; size 8 gives 2 by 3
        // blocks.
        for (auto [size, layout] :
             {std::pair{1, 101}, {2, 102}, {2, 101}, {4, 102}, {8, 101}, {8, 102}}) {
            sparse_matrix* b = nullptr;
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, bsrbsr)(a, size, layout, 0, &b), 0);
            const OwnedHandle owner(b);
            const auto view = sparse::handle_of<T, I>(b).primary->view();
            // The calls take layouts as 101 and 102 while the form stores 0 and 1, hence the
            // subtraction.
            EXPECT_TRUE(view.block_size == size && view.block_layout == layout - 101 &&
                        ascends(view));
            // Changing the block size only moves values and does no arithmetic, so the tolerance
            // is zero.
            EXPECT_TRUE(near(to_dense(view), a.dense, 0));
        }
        // Operation 10 gives the plain transpose too: only 12 conjugates.
        for (int operation : {10, 11, 12}) {
            sparse_matrix* b = nullptr;
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, convert_bsr_transpose)(a, 0, 0, operation, &b), 0);
            const OwnedHandle owner(b);
            EXPECT_TRUE(near(to_dense<T, I>(b), a.means(operation == 10 ? 11 : operation), 0));
        }
    }
    // The 2 by 2 block goes into a 4 by 4 array starting at offset 8, so its last value lands at 8
    // + 4 + 1 = 13. The second call swaps both the coordinates and the final flag, which addresses
    // the same slots and brings the block back.
    std::vector<T> huge(16), block{1, 2, 3, 4}, back(4);
    call_export<T, I>("put_block_in_bsr_lower2huge", huge.data(), I(1), I(0), block.data(), I(2),
                      I(4), I(1));
    call_export<T, I>("put_block_in_bsr_huge2lower", back.data(), I(0), I(1), huge.data(), I(4),
                      I(2), I(0));
    EXPECT_TRUE(huge[8] == T(1) && huge[13] == T(4) && back == block);
}

TYPED_TEST(SparseStorage, ConvertsPlainArrays) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    using Indices = std::vector<I>;
    using Values = std::vector<T>;
    // A 2 by 2 block needs four values, so a stride of 5 leaves one spare slot after each block.
    // Three rows round up to two block rows.
    I rows = 3, size = 2, stride = 5;
    // Row 0 is unsorted and holds column 2 twice, first as 9 and then as 5, to show which entry a
    // block keeps.
    Indices start{0, 3, 4, 6}, index{2, 0, 2, 1, 2, 0};
    Values values{9, 1, 5, 2, 3, 4};

    Indices block_start(3), block_index(4);
    Values blocks(20, 7);
    // The last option picks the stage: -1 counts the blocks, 0 fills the block columns, and 1
    // fills the values too. The stages below run in that order.
    I options[] = {0, 0, 0, 1, 0, -1};
    const auto csrbsr = [&] {
        return ZUL_SPARSE_ENTRY(T, I, csrbsr)(options, &rows, &size, &stride, values.data(),
                                              index.data(), start.data(), blocks.data(),
                                              block_index.data(), block_start.data());
    };
    ASSERT_EQ(csrbsr(), 0);
    // After counting, slot 0 holds the total of 4 blocks instead of a start. The other slots
    // already hold the ends of the block rows, 2 and 4.
    EXPECT_EQ(block_start, (Indices{4, 2, 4}));
    options[5] = 0;
    ASSERT_EQ(csrbsr(), 0);
    // The structure stage must leave the values alone, so the buffer still holds its initial 7s.
    EXPECT_TRUE(block_index == (Indices{0, 1, 0, 1}) && blocks == Values(20, 7));
    options[5] = 1;
    ASSERT_EQ(csrbsr(), 0);
    // Each group of five is one block and its untouched spare slot. Row 0 gives 1 to the first
    // block and 5 to the second, where the earlier 9 is lost.
    EXPECT_TRUE(blocks == (Values{1, 0, 0, 2, 7, 5, 0, 0, 0, 7, 4, 0, 0, 0, 7, 3, 0, 0, 0, 7}))
        << "the later entry wins";
    // Three slots cannot hold the four values of a block, so this stride is refused with status 3.
    stride = 3;
    EXPECT_EQ(csrbsr(), 3);
    // Setting the first option turns the conversion round, and rows now counts block rows. Two
    // block rows give four scalar rows, so start needs five slots.
    stride = 5, rows = 2, options[0] = 1;
    start.resize(5), index.resize(5), values.resize(5);
    ASSERT_EQ(csrbsr(), 0);
    // Zeros inside the blocks are dropped, leaving 5 entries of the 16 block values. The padding
    // row 3 comes out empty, which is why the last two starts are equal.
    EXPECT_TRUE(start == (Indices{0, 2, 3, 5, 5}) && index == (Indices{0, 2, 1, 0, 2}) &&
                values == (Values{1, 5, 2, 4, 3}));

    rows = 4;
    // Slot 4 of job is the room in the COO arrays and slot 5 picks how much is filled. Room for 4
    // is one short of the 5 entries, so the first call answers 1.
    I count = -1, code = -7, job[] = {0, 0, 1, 0, 4, 4};
    Indices coo_rows(5), coo_columns(5);
    Values coo_values(5);
    const auto csrcoo = [&] {
        ZUL_SPARSE_ENTRY(T, I, csrcoo)
        (job, &rows, values.data(), index.data(), start.data(), &count, coo_values.data(),
         coo_rows.data(), coo_columns.data(), &code);
        return code;
    };
    EXPECT_EQ(csrcoo(), 1);
    job[4] = 5;
    // With enough room, the remaining error is the fill choice: 4 is not accepted and gives code
    // 2.
    EXPECT_EQ(csrcoo(), 2);
    // Choice 1 fills the row indices only, so the column array must still be all zeros. Choice 3,
    // further down, fills rows, columns and values.
    job[5] = 1;
    EXPECT_TRUE(csrcoo() == 0 && count == 5 && coo_rows == (Indices{1, 1, 2, 3, 3}) &&
                coo_columns == Indices(5));
    job[5] = 3;
    EXPECT_TRUE(csrcoo() == 0 && coo_columns == (Indices{1, 3, 2, 1, 3}) && coo_values == values);

    // Only the input's order of addition gives 0, and the largest 32-bit index is a column too.
    const I far = std::numeric_limits<int32_t>::max();
    // Row 2 holds column far three times. In input order, 1 + 1e30 rounds to 1e30 and the last
    // term brings it to 0; adding the large pair first would give 1.
    coo_rows = {2, 1, 2, 2, 2}, coo_columns = {far, 1, 2, far, far},
    coo_values = {1, 2, 3, T(1e30), T(-1e30)};
    job[0] = 2, job[1] = 1;
    // The five entries shrink to three, as the repeats merge into one. The merged entry stays
    // stored although its value is 0.
    EXPECT_TRUE(csrcoo() == 0 && start == (Indices{1, 2, 4, 4, 4}) && index[1] == 2 &&
                index[2] == far && values[2] == T(0));
    // Called directly, this routine neither sorts nor merges: row 2 keeps its four entries in
    // input order, moved to base 0. The status must keep the 5 it was given. The unary plus passes
    // job as a pointer.
    job[0] = 0, job[1] = 0, code = 5;
    call_export<T, I>("coo_csr_new_omp", +job, &rows, values.data(), index.data(), start.data(),
                      &count, coo_values.data(), coo_rows.data(), coo_columns.data(), &code);
    EXPECT_TRUE(code == 5 && start == (Indices{0, 1, 5, 5, 5}) &&
                index == (Indices{0, far - 1, 1, far - 1, far - 1}));
}

// The matrix is square in blocks, so the columns must lie within the block rows' rows: a wider
// matrix, or one with an index below the base, is refused before anything is written, and a
// narrower one fills the rest of its last block column, or of all its block columns, with zeros.
// The value and structure fills give the same block columns, sorted in each block row.
TYPED_TEST(SparseStorage, BlocksOnlyMatricesWhoseColumnsLieWithinTheBlockRows) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    // Widths just above 7 rows probe the rounding: block sizes 1, 3, 4 and 5 cover 7, 9, 8 and 10
    // columns, so a column index of 8 fits only sizes 3 and 5.
    for (auto [rows, cols, below] : {std::tuple{118, 254, false},
                                     {224, 472, false},
                                     {254, 118, false},
                                     {150, 150, false},
                                     {7, 8, false},
                                     {7, 9, false},
                                     {7, 10, false},
                                     {40, 40, true}}) {
        for (auto [size, layout, base] : {std::tuple{1, 0, 0}, {3, 1, 1}, {4, 0, 1}, {5, 1, 0}}) {
            SCOPED_TRACE(::testing::Message() << rows << " x " << cols << ", blocks of " << size
                                              << (below ? ", an index below the base" : ""));
            auto a = random_csr<T, I>(random, rows, cols, 6).with_base(I(base));
            // The bad index sits in the middle of the array, so checking only the first or last
            // entry would miss it.
            if (below) a.index[a.index.size() / 2] = I(base - 1);
            const I n = rows, b = size, stride = size * size + 1,
                    block_rows = (rows + size - 1) / size;
            int64_t widest = 0;
            // The call receives no column count, so acceptance depends on the largest column
            // actually stored, not on cols. The reference finds that column in the same entries.
            a.for_each([&](int64_t, int64_t j, T) { widest = std::max(widest, j + 1); });
            const bool refused = below || widest > int64_t{block_rows} * size;
            std::vector<I> start(block_rows + 1, -7);
            std::vector<I> options{0, I(base), I(layout), 0, 0, -1};
            const auto csrbsr = [&](T* values, I* index) {
                return ZUL_SPARSE_ENTRY(T, I, csrbsr)(
                    options.data(), &n, &b, &stride, const_cast<T*>(a.values.data()),
                    const_cast<I*>(a.index.data()), const_cast<I*>(a.start.data()), values, index,
                    start.data());
            };
            // Counting writes only the start array, so null value and index pointers are valid in
            // this stage.
            ASSERT_EQ(csrbsr(nullptr, nullptr), refused ? 3 : 0);
            if (refused) {
                EXPECT_EQ(start, std::vector<I>(block_rows + 1, -7)) << "nothing written";
                // A matrix square in blocks has at most block_rows blocks in each block row, so
                // these buffers would be large enough if the call did write.
                std::vector<I> index(block_rows * block_rows, -7);
                std::vector<T> values(index.size() * stride, T(-7));
                // The fill stage must refuse the input by itself, not only after a count that
                // succeeded.
                options[5] = 1;
                EXPECT_EQ(csrbsr(values.data(), index.data()), 3);
                EXPECT_TRUE(index == std::vector<I>(index.size(), -7) &&
                            values == std::vector<T>(values.size(), T(-7)));
                continue;
            }
            // The total must be read before the fill, which turns slot 0 into an ordinary start.
            const int64_t blocks = start[0];
            std::vector<I> index(blocks, -7);
            std::vector<T> values(blocks * stride, T(-7));
            options[5] = 1;
            ASSERT_EQ(csrbsr(values.data(), index.data()), 0);
            ASSERT_EQ(start[block_rows] - base, blocks);
            // The structure fills, of either word, give the same columns and leave the values.
            for (I word : {0, -2}) {
                std::vector<I> pattern(blocks, -7);
                std::vector<T> untouched(values.size(), T(-7));
                options[5] = word;
                ASSERT_EQ(csrbsr(untouched.data(), pattern.data()), 0);
                EXPECT_TRUE(pattern == index && untouched == std::vector<T>(values.size(), T(-7)));
            }
            // The blocks by plain loops, into a square dense matrix cut to the CSR's shape.
            Matrix<T> dense(int64_t{block_rows} * size, int64_t{block_rows} * size);
            for (int64_t i = 0; i < block_rows; ++i) {
                for (int64_t p = start[i] - base; p < start[i + 1] - base; ++p) {
                    ASSERT_TRUE(index[p] - base >= 0 && index[p] - base < block_rows);
                    // The comparison is strict, so a block column that appears twice in a block
                    // row fails too.
                    ASSERT_TRUE(p == start[i] - base || index[p - 1] < index[p]) << "sorted";
                    for (int64_t r = 0; r < size; ++r) {
                        for (int64_t c = 0; c < size; ++c) {
                            dense(i * size + r, (index[p] - base) * size + c) =
                                values[p * stride + (layout == 0 ? r * size + c : c * size + r)];
                        }
                    }
                }
            }
            const Matrix<T> expected = a.dense();
            for (int64_t i = 0; i < dense.rows; ++i) {
                for (int64_t j = 0; j < dense.cols; ++j) {
                    // Cells past the CSR's last row or column exist only because sizes were
                    // rounded up to whole blocks, and must hold zero.
                    const T want = i < expected.rows && j < expected.cols ? expected(i, j) : T(0);
                    ASSERT_EQ(dense(i, j), want) << i << ", " << j;
                }
            }
        }
    }
}

TYPED_TEST(SparseStorage, TransposesAndSumsDoNotDependOnTheThreads) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    auto a = uneven_csr<T, I>(random, 3000, 3).with_base(1).shuffled(random);
    const auto expected = a.transposed(true);
    std::vector<T> first_sum;
    for_each_thread_count({1, 2, 3, 8}, [&](int threads) {
        auto t = expected;
        // The copy gives the arrays their right sizes. Clearing indices and values means that a
        // match can only come from the call.
        std::fill(t.index.begin(), t.index.end(), 0);
        std::fill(t.values.begin(), t.values.end(), T(0));
        // The work array has a.cols slots for each thread. Filling it with -9 shows that the
        // routine does not need it zeroed.
        std::vector<I> cursors(threads * a.cols, -9);
        ASSERT_EQ(
            (call_export<T, I>("transpose_matrix", a.cols, a.rows, a.nnz(), 12, I(1), I(1),
                               a.start.data(), a.start.data() + 1, a.index.data(), a.values.data(),
                               t.start.data(), t.index.data(), t.values.data(), cursors.data())),
            0);
        EXPECT_TRUE(t.start == expected.start && t.index == expected.index &&
                    t.values == expected.values);

        // The conversion and the export of a fresh handle each make the first transposition.
        const auto same_as_expected = [&](I rows, const I* start, const I* index, const T* values) {
            return rows == expected.rows &&
                   std::equal(expected.start.begin(), expected.start.end(), start) &&
                   std::equal(expected.index.begin(), expected.index.end(), index) &&
                   std::equal(expected.values.begin(), expected.values.end(), values);
        };
        sparse_matrix* converted = nullptr;
        // The source handle is a temporary that is gone once this statement ends, so the converted
        // handle must not depend on it.
        ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, convert_csr)(handle_over(a).get(), 12, &converted), 0);
        const OwnedHandle conversion(converted);
        const auto& csr = *sparse::handle_of<T, I>(converted).primary;
        EXPECT_TRUE(same_as_expected(csr.rows, csr.row_start, csr.col_indx, csr.values));
        I rows, cols, owned, *start, *index;
        T* values;
        // This handle is named because the exported arrays belong to it and must outlive the
        // comparison below.
        const OwnedHandle exported = handle_over(a);
        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, export_csr_data)(exported.get(), 12, &rows, &cols, &start,
                                                          &index, &values, &owned),
                  0);
        EXPECT_TRUE(owned && same_as_expected(rows, start, index, values));

        const OwnedHandle handle = handle_over(a);
        // The plain transposed form is built first, so the sum with operation 12 starts from a
        // handle that already carries one.
        ASSERT_EQ((call_export<T, I>("transposeMatrix", handle.get(), 11)), 0);
        sparse_matrix* c = nullptr;
        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, add)(12, handle.get(), 3, handle.get(), &c), 0);
        const OwnedHandle owner(c);
        const auto& form = *sparse::handle_of<T, I>(c).primary;
        const std::vector<T> sum(form.values, form.values + form.nnz);
        // The thread counts begin with 1, so the reference is set before any other count is
        // compared with it. The comparison is exact, with no tolerance for a different order of
        // additions.
        if (threads == 1) first_sum = sum;
        EXPECT_TRUE(sum == first_sum);
    });
}

TEST(SparseOrder, SortsAVeryLongRowBesideManyShortOnesWithBothValueArrays) {
    constexpr int length = 900'001;
    Csr<complex_float> a(length);
    for (int i = 0; i < 12'000; ++i) {
        // Columns come in equal pairs, 0, 0, 2, 2 and so on, and both entries of a pair have the
        // same value. The sorted result is therefore unique even if the sort swaps equal columns.
        for (int k = 0; k < (i == 7 ? length : i % 9); ++k)
            a.push(k - k % 2, {float(k - k % 2), float(i)});
        a.end_row();
    }
    const auto expected = a;
    Random random;
    a = a.shuffled(random);
    // As CSC, whose export for operation 12 leaves a second value array on the form.
    sparse_matrix* handle = nullptr;
    // The rows of a are passed as the columns of a CSC matrix, hence a.cols before a.rows.
    ASSERT_EQ(zul_sparse_c_create_csc_i4(&handle, 0, a.cols, a.rows, a.start.data(),
                                         a.start.data() + 1, a.index.data(), a.values.data()),
              0);
    const OwnedHandle owner(handle);
    int rows, cols, owned, *start, *index;
    complex_float* conjugated;
    ASSERT_EQ(zul_sparse_c_export_csr_data_i4(handle, 12, &rows, &cols, &start, &index, &conjugated,
                                              &owned),
              0);
    ASSERT_EQ(zul_sparse_order_i4(handle), 0);
    EXPECT_TRUE(a.index == expected.index && a.values == expected.values);
    // The conjugated array exported before the sort must have been permuted together with the
    // caller's values, or the pairs no longer match.
    EXPECT_TRUE(std::equal(a.values.begin(), a.values.end(), conjugated,
                           [](auto x, auto y) { return x == std::conj(y); }));
}

TEST(SparseInspector, PicksTheStorageThatSuitsThePattern) {
    Random random;
    const auto spread = [&](auto length) {
        Csr<double> a(4000);
        for (int i = 0; i < 800; ++i) {
            // Entry k falls in its own band of 40 columns, so a row is ascending without repeats.
            // The longest row used, 100 entries, spans exactly the 4000 columns.
            for (int k = 0; k < length(i); ++k) a.push(k * 40 + random.below(40), 1);
            a.end_row();
        }
        return a;
    };
    // Both density and evenness count. Rows of 9 or 10 average about 9.1 entries and get 1, while
    // rows of 1 or 100 average about 13.4 and still get 0.
    std::pair<Csr<double>, int> cases[] = {
        {laplacian<double>(800).filtered(std::equal_to<>()), 2},
        {laplacian<double>(803).with_base(1), 2},
        {spread([](int) { return 16; }), 1},
        {spread([](int i) { return i % 8 ? 9 : 10; }), 1},
        {spread([](int i) { return i % 8 ? 5 : 6; }), 0},
        {spread([](int i) { return i % 8 ? 1 : 100; }), 0},
    };
    for_each_thread_count({1, 3, 200}, [&](int) {
        for (auto& [a, code] : cases) {
            // A new handle for each case and thread count keeps an earlier choice from being
            // reused.
            const OwnedHandle handle = handle_over(a);
            EXPECT_EQ((call_export<double, int32_t>("inspector_gen_mv", handle.get(), 10)), code);
            EXPECT_EQ((call_export<double, int32_t>("inspector_gen_mv", handle.get(), 11)), 0)
                << "no transposed form";
        }
    });
}

}  // namespace
}  // namespace zul::test
