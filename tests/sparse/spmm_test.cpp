// Products of two sparse handles: sp2m in each stage, and sp2md, against dense products by plain
// loops and the pattern found from the operands' stored positions.
#include <cstring>
#include <set>

#include "platform/sparse/products.h"
#include "tests/support/machine.h"
#include "tests/support/sparse_handle.h"

namespace zul::test {
namespace {

using Pattern = std::vector<std::set<int64_t>>;

/// The block positions of op(A) as stored, repeats merged.
template <Value T, Index I>
Pattern stored_pattern(const Stored<T, I>& a, int operation) {
    // Operation 10 is the untransposed one, so 11 and 12 both take the branch that swaps the roles
    // of row and column. Conjugation moves no entry, which is why the two need no separate case
    // here.
    const Storage& s = a.storage;
    // One set per row of op(A). A transposed 4 x 7 operand therefore gives 7 sets, and rows that
    // receive nothing stay as empty sets rather than being left out.
    Pattern rows(operation == 10 ? s.rows : s.cols);
    for (int64_t i = 0; i < s.rows; ++i) {
        // Rows are read through separate start and end arrays, because rows may have gaps between
        // them or lie out of order. Both the positions and the column indices count from the base:
        // with base 1, k = 1 reads index[0], and a 3 found there means column 2.
        for (I k = a.start[i]; k < a.end[i]; ++k) {
            const int64_t j = a.index[k - s.base] - s.base;
            (operation == 10 ? rows[i] : rows[j]).insert(operation == 10 ? j : i);
        }
    }
    return rows;
}

// Row i of the product is the union of the rows of `b` that row i of `a` names. With a[0] = {0,
// 2}, b[0] = {1} and b[2] = {1, 3}, c[0] becomes {1, 3}. This is purely structural: a position
// stays even where the values cancel to zero. `b` needs one row for each column of `a`.
Pattern pattern_product(const Pattern& a, const Pattern& b) {
    Pattern c(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        for (int64_t l : a[i]) c[i].insert(b[l].begin(), b[l].end());
    }
    return c;
}

// Compares a result's structure with the expected sets. The order of the columns within a row is
// not judged, since the found ones go into a set too, but a column stored twice in one row is a
// failure.
template <Value T, Index I>
::testing::AssertionResult has_pattern(sparse_matrix* c, const Pattern& expected) {
    const auto& form = *sparse::handle_of<T, I>(c).primary;
    // Checked first, because the loop below indexes `expected` by the result's own row count.
    if (std::ssize(expected) != form.rows) return ::testing::AssertionFailure() << "rows";
    for (int64_t i = 0; i < form.rows; ++i) {
        std::set<int64_t> found;
        for (I k = form.row_start[i]; k < form.row_end[i]; ++k) {
            // insert() reports false in `second` when the column is already there. Without this
            // test a repeat would vanish in the set and the row would compare as equal.
            if (!found.insert(form.col_indx[k - form.index_base] - form.index_base).second)
                return ::testing::AssertionFailure() << "row " << i << " repeats a column";
        }
        if (found != expected[i]) return ::testing::AssertionFailure() << "row " << i;
    }
    return ::testing::AssertionSuccess();
}

/// Whether two results hold the same arrays, bit for bit.
template <Value T, Index I>
::testing::AssertionResult same_arrays(sparse_matrix* got_handle, sparse_matrix* want_handle) {
    const auto& got = *sparse::handle_of<T, I>(got_handle).primary;
    const auto& want = *sparse::handle_of<T, I>(want_handle).primary;
    if (got.nnz != want.nnz) return ::testing::AssertionFailure() << "entries";
    // nnz counts blocks, while the values hold block_size squared numbers for each of them: 10
    // blocks of size 2 are 40 values. For CSR the block size is 1 and the two counts agree.
    const int64_t entries = want.nnz * want.block_size * want.block_size;
    // A row pointer has one more element than there are rows, the last being the end of the final
    // row.
    if (!std::equal(got.row_start, got.row_start + got.rows + 1, want.row_start))
        return ::testing::AssertionFailure() << "row pointer";
    // Compared in stored order, so two results with the same columns in a different order within a
    // row do not match.
    if (!std::equal(got.col_indx, got.col_indx + got.nnz, want.col_indx))
        return ::testing::AssertionFailure() << "column indices";
    // memcmp compares the bytes, so 0.0 and -0.0 count as different, which == would let pass. The
    // test on `entries` keeps memcmp away from the arrays of a result that has no values to
    // compare.
    if (entries && std::memcmp(got.values, want.values, entries * sizeof(T)) != 0)
        return ::testing::AssertionFailure() << "values";
    return ::testing::AssertionSuccess();
}

/// Runs each staged sequence (91 then 92, 93 then 92, 91, 94, 92) through `run` and checks that
/// it ends with the arrays of the one-call result `full`; `check_pattern` reads what 93 and 94
/// leave.
template <Value T, Index I, class Run, class Check>
void expect_stages_match(sparse_matrix* full, Run run, Check check_pattern) {
    // Only the first element names its type; the braced ones after it are converted to the same
    // vector type, so {93, 92} is a list of two requests and not 93 copies of 92.
    for (std::vector<int> stages : {std::vector{91, 92}, {93, 92}, {91, 94, 92}}) {
        // Starts as null so that the first request of a sequence makes the handle. The later
        // requests get the same pointer and complete what is there.
        sparse_matrix* c = nullptr;
        for (int request : stages) {
            // A failed ASSERT leaves this function only, not the test that called it, so callers
            // look at HasFailure() afterwards.
            ASSERT_EQ(run(request, &c), 0) << request;
            // The pattern is read between the stages, while the result still has no values. In 91,
            // 94, 92 this happens after the second request, and the last one then fills the values
            // in.
            if (request == 93 || request == 94) check_pattern(c);
        }
        OwnedHandle staged(c);
        EXPECT_TRUE((same_arrays<T, I>(c, full)));
    }
}

// Fixture for one pair of value type and index type out of SparseForms. The later fixtures derive
// from it to share the operand pairs and the sp2m wrapper. Tests reach the members through
// `this->`, because the base class depends on the type parameter.
template <class F>
class SparseSparse : public ::testing::Test {
protected:
    using T = F::T;
    using I = F::I;

    // The entry is picked by the index type alone. The value type is not part of the choice, so it
    // has to come from the handles.
    static int sp2m(int request, int op_a, sparse_matrix* a, int op_b, sparse_matrix* b,
                    sparse_matrix** c) {
        return ZUL_SPARSE_FRONT_END(I, sp2m)(request, op_a, a, op_b, b, c);
    }

    /// Storage of a `rows` x `cols` matrix (in blocks) whose op is the operand wanted.
    static Storage sized(Storage s, int operation, int rows, int cols) {
        // For a transposed operation the stored matrix has the dimensions swapped: asking for a 6
        // x 7 operand under operation 11 stores a 7 x 6 matrix. Everything else in `s`, such as
        // format, base and row arrangement, passes through unchanged.
        s.rows = operation == 10 ? rows : cols;
        s.cols = operation == 10 ? cols : rows;
        return s;
    }

    /// Pairs of operand storages: both CSR or both BSR of one block size, mixed bases, every
    /// arrangement and every pair of block layouts.
    static std::vector<std::pair<Storage, Storage>> pairs() {
        // The dimensions 1, 1 written below are placeholders. Each test replaces them, through
        // sized() or by assignment, before it builds a matrix. The list has 6 CSR pairs, 4 pairs
        // with blocks of 2 and one with blocks of 3, 11 in all.
        std::vector<std::pair<Storage, Storage>> all;
        for (Rows how : {Rows::packed, Rows::offset, Rows::scattered}) {
            for (int base : {0, 1}) {
                // The right operand has the opposite base of the left one, so a product that
                // applied one operand's base to both would read the wrong columns.
                all.push_back({{sparse_format::csr, 1, 1, base, how},
                               {sparse_format::csr, 1, 1, 1 - base, Rows::scattered}});
            }
        }
        for (int la : {0, 1}) {
            for (int lb : {0, 1}) {
                // The left operand's base equals its block layout, and the right base is the
                // opposite of the left. The right layout varies on its own, which gives both equal
                // and mixed layouts.
                all.push_back({{sparse_format::bsr, 1, 1, la, Rows::scattered, 2, la},
                               {sparse_format::bsr, 1, 1, 1 - la, Rows::packed, 2, lb}});
            }
        }
        // An odd block size with both operands zero-based and in layout 1, so that nothing rests
        // on blocks being 2 x 2.
        all.push_back({{sparse_format::bsr, 1, 1, 0, Rows::offset, 3, 1},
                       {sparse_format::bsr, 1, 1, 0, Rows::scattered, 3, 1}});
        return all;
    }

    /// Checks *c = op(A) op(B) in value and in pattern.
    static void check_result(sparse_matrix* c, const Stored<T, I>& a, int op_a,
                             const Stored<T, I>& b, int op_b, bool values = true) {
        // The handle is dereferenced below, so a null one has to end the check here.
        ASSERT_NE(c, nullptr);
        // The expected structure comes from stored positions and not from nonzero values, so an
        // entry that happens to come out as zero is still required in the result.
        const Pattern expected = pattern_product(stored_pattern(a, op_a), stored_pattern(b, op_b));
        EXPECT_TRUE((has_pattern<T, I>(c, expected)));
        const auto& form = *sparse::handle_of<T, I>(c).primary;
        // The result counts from A's base, whatever B's base is.
        EXPECT_EQ(form.index_base, a.storage.base);
        // The result has layout 1 only when both operands have it. Layouts 1 and 0 together give
        // 0.
        EXPECT_EQ(form.block_layout, a.storage.block_layout && b.storage.block_layout);
        if (values) {
            // to_dense reads the result through its own base and block layout, so this comparison
            // would also catch values stored in a layout other than the one the form declares.
            EXPECT_TRUE(near(to_dense<T, I>(c), product(a.means(op_a), b.means(op_b)), 100));
        } else {
            // After a stage that makes only the structure, the value array has to be null, not
            // merely unfilled.
            EXPECT_EQ(form.values, nullptr);
        }
    }
};
TYPED_TEST_SUITE(SparseSparse, SparseForms);

TYPED_TEST(SparseSparse, EveryStageMatchesTheDenseProduct) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    for (const auto& [left, right] : this->pairs()) {
        for (int op_a : all_operations) {
            for (int op_b : all_operations) {
                // The shapes are m x k times k x n, in blocks for BSR. The second has a single row
                // in the result. The third has an inner dimension of 1, so each row of C is either
                // empty or a copy of the structure of B's only row.
                for (auto [m, k, n] : {std::tuple{6, 7, 5}, {1, 9, 8}, {7, 1, 6}}) {
                    const Stored<T, I> a(this->sized(left, op_a, m, k), m);
                    const Stored<T, I> b(this->sized(right, op_b, k, n), n);
                    SCOPED_TRACE(a.storage.name() + "; " + b.storage.name() + "; operations " +
                                 std::to_string(op_a) + " " + std::to_string(op_b));
                    sparse_matrix* full = nullptr;
                    // Request 90 does the whole product in one call. Its result is checked against
                    // the dense product first and then serves as the reference for the staged
                    // sequences.
                    ASSERT_EQ(this->sp2m(90, op_a, a, op_b, b, &full), 0);
                    OwnedHandle keep(full);
                    this->check_result(full, a, op_a, b, op_b);

                    expect_stages_match<T, I>(
                        full,
                        [&](int request, sparse_matrix** c) {
                            return this->sp2m(request, op_a, a, op_b, b, c);
                        },
                        [&](sparse_matrix* c) { this->check_result(c, a, op_a, b, op_b, false); });
                    // A failed ASSERT inside check_result or expect_stages_match returns only from
                    // that helper. This ends the test at the first failing combination, while its
                    // trace is still the one reported.
                    if (this->HasFailure()) return;
                }
            }
        }
    }
}

TYPED_TEST(SparseSparse, EmptyOperandsAndResultsWithoutRows) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // The zeros stand in turn for no rows, no inner dimension and no columns. The last shape has
    // no zero dimension and gets an empty left operand instead.
    for (auto [m, k, n] : {std::tuple{0, 4, 3}, {3, 0, 4}, {4, 3, 0}, {5, 5, 5}}) {
        Storage left{sparse_format::csr, m, k, 1}, right{sparse_format::csr, k, n, 0};
        // True for the 5, 5, 5 shape alone, the only one here with m equal to 5.
        left.empty = m == 5;
        const Stored<T, I> a(left), b(right);
        // Both the full product and the pattern-only one have to give a proper handle with zero
        // entries; an empty result is no reason to return null or an error.
        for (int request : {90, 93}) {
            sparse_matrix* c = nullptr;
            ASSERT_EQ(this->sp2m(request, 10, a, 10, b, &c), 0);
            OwnedHandle keep(c);
            this->check_result(c, a, 10, b, 10, request == 90);
            EXPECT_EQ((sparse::handle_of<T, I>(c).primary->nnz), 0);
        }
    }
}

/// A refill after the operands' values change gives the new product in the same arrays.
TYPED_TEST(SparseSparse, FinalizeAgainAfterNewValues) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // A is one-based with scattered rows and B zero-based and packed, so the refill also has to
    // handle two different bases.
    Stored<T, I> a(Storage{sparse_format::csr, 9, 8, 1, Rows::scattered});
    Stored<T, I> b(Storage{sparse_format::csr, 8, 7, 0});
    sparse_matrix* c = nullptr;
    ASSERT_EQ(this->sp2m(90, 10, a, 10, b, &c), 0);
    OwnedHandle keep(c);
    const auto& form = *sparse::handle_of<T, I>(c).primary;
    // The addresses are kept to show later that the refill writes into the existing arrays. A
    // caller that exported these pointers earlier goes on seeing the current product.
    const T* values = form.values;
    const I* index = form.col_indx;
    // Changes the numbers in the arrays behind B's handle directly. The handle itself is not
    // rebuilt, so the second call has to read them afresh and not use anything computed before.
    for (T& x : b.values) x *= scalar<T>(-2, 1);
    // The dense copy is scaled by the same factor, because means() below takes the expected
    // product from it. The factor is not zero, so the pattern does not change.
    b.dense.for_each([](int64_t, int64_t, T& x) { x *= scalar<T>(-2, 1); });
    // The handle passed in is already complete, with values, and request 92 accepts it all the
    // same.
    ASSERT_EQ(this->sp2m(92, 10, a, 10, b, &c), 0);
    EXPECT_EQ(form.values, values);
    EXPECT_EQ(form.col_indx, index);
    EXPECT_TRUE(near(to_dense<T, I>(c), product(a.means(10), b.means(10)), 100));
}

/// Long rows go by the partition of output work, short ones by rows; either way the result is the
/// same bit for bit on any number of threads.
TYPED_TEST(SparseSparse, SameBitsOnAnyThreadCount) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // With 3 entries a row, one output row takes about 3 * 3 = 9 products. With 40 it takes about
    // 1600, spread over only 240 columns, so those output rows are long.
    for (auto [rows, per_row] : {std::pair{400, 3}, {240, 40}}) {
        Random random(11);
        Csr<T, I> a = random_csr<T, I>(random, rows, rows, per_row);
        // Done before the handle is made and before a.dense() is read, so the product and its
        // reference both see the repeat.
        a.index[3] = a.index[4];  // a repeated column
        const auto handle = handle_over(a);
        std::vector<I> index;
        std::vector<T> values;
        for_each_thread_count({1, 2, 3, 8}, [&](int) {
            sparse_matrix* c = nullptr;
            ASSERT_EQ(this->sp2m(90, 10, handle.get(), 10, handle.get(), &c), 0);
            OwnedHandle keep(c);
            const auto& form = *sparse::handle_of<T, I>(c).primary;
            // True only in the first run, the one with a single thread. Its arrays become the
            // reference for the other thread counts, and it alone is compared with the dense
            // product.
            if (index.empty()) {
                index.assign(form.col_indx, form.col_indx + form.nnz);
                values.assign(form.values, form.values + form.nnz);
                // Confirms that the two matrices really fall on different sides: the average
                // output row is longer than 150 for 40 entries a row and not for 3. If the random
                // matrices changed, the test could otherwise exercise one way of splitting twice.
                EXPECT_EQ((form.nnz / rows > 150), (per_row == 40));
                EXPECT_TRUE(near(to_dense<T, I>(c), product(a.dense(), a.dense()), 200));
            }
            // The column order within the rows has to agree as well, not only the set of columns.
            EXPECT_TRUE(std::equal(index.begin(), index.end(), form.col_indx));
            EXPECT_TRUE(std::equal(values.begin(), values.end(), form.values));
        });
    }
}

TYPED_TEST(SparseSparse, RefusedOperandsAndRequests) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // A is 4 x 5 and B is 5 x 3, so the plain product is 4 x 3. The refused cases below depart
    // from this pair.
    const Stored<T, I> a(Storage{sparse_format::csr, 4, 5, 0});
    const Stored<T, I> b(Storage{sparse_format::csr, 5, 3, 0});
    const Stored<T, I> csc(Storage{sparse_format::csc, 5, 3, 0});
    const Stored<T, I> blocks(Storage{sparse_format::bsr, 5, 3, 0, Rows::packed, 2});
    sparse_matrix* pattern = nullptr;
    // A result without values, to be offered as an operand further down.
    ASSERT_EQ(this->sp2m(93, 10, a, 10, b, &pattern), 0);
    OwnedHandle keep_pattern(pattern);

    // A marker address that is not null and is never dereferenced here. A refused call has to
    // leave the output pointer alone, so setting it to null would also be seen.
    sparse_matrix* const untouched = reinterpret_cast<sparse_matrix*>(0x10);
    // Status 1 goes with a null handle, 3 with an unknown request or operation or with shapes that
    // do not fit, and 6 with operands whose storage does not go together. Under operation 11 A is
    // 5 x 4, which cannot multiply a 5 x 3 B. The pattern handle is 4 x 3 and fits A no better,
    // yet it gives 6: its kind is reported ahead of its shape.
    const struct {
        int request, op_a;
        sparse_matrix *a, *b;
        int status;
    } cases[] = {
        {90, 10, nullptr, b, 1}, {89, 10, a, b, 3},   {95, 10, a, b, 3},
        {90, 13, a, b, 3},       {90, 10, a, csc, 6}, {90, 10, a, blocks, 6},
        {90, 10, a, pattern, 6}, {90, 11, a, b, 3},   {90, 10, b, b, 3},
    };
    for (const auto& c : cases) {
        // Reset for each case, so one case that writes the pointer does not make the next one fail
        // too.
        sparse_matrix* out = untouched;
        EXPECT_EQ(this->sp2m(c.request, c.op_a, c.a, 10, c.b, &out), c.status) << c.request;
        EXPECT_EQ(out, untouched);
    }
    // Here the place for the result is missing, as opposed to a place that holds null.
    EXPECT_EQ(this->sp2m(90, 10, a, 10, b, nullptr), 1);

    // A finalize needs a handle of the product's shape, which it then completes.
    sparse_matrix* none = nullptr;
    EXPECT_EQ(this->sp2m(92, 10, a, 10, b, &none), 1);
    // A itself is 4 x 5 while the product is 4 x 3, so it cannot be the handle to complete. It has
    // to come back as the same pointer.
    sparse_matrix* other = a;
    EXPECT_EQ(this->sp2m(92, 10, a, 10, b, &other), 3);
    EXPECT_EQ(other, static_cast<sparse_matrix*>(a));

    // A row pointer counted from the other base would place the rows outside their arrays.
    const Stored<T, I> a1(Storage{sparse_format::csr, 4, 5, 1});
    // The same shapes as A and B but one-based. A count made from the zero-based operands starts
    // at 0, while these would need a row pointer that starts at 1.
    const Stored<T, I> b1(Storage{sparse_format::csr, 5, 3, 1});
    for (int request : {92, 94}) {
        sparse_matrix* counted = nullptr;
        ASSERT_EQ(this->sp2m(91, 10, a, 10, b, &counted), 0);
        OwnedHandle keep(counted);
        sparse_matrix* const before = counted;
        EXPECT_EQ(this->sp2m(request, 10, a1, 10, b1, &counted), 3) << request;
        EXPECT_EQ(counted, before);
        // The refused call must not have damaged the handle: the same request with the operands
        // that made the count still completes it.
        EXPECT_EQ(this->sp2m(request, 10, a, 10, b, &counted), 0) << request;
    }
}

/// After a count, the export shows the row pointer, and the other entries refuse the handle.
TYPED_TEST(SparseSparse, CountedHandleServesOnlyTheExport) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Operation 11 on the left makes the product of a 5 x 6 by a 6 x 5 matrix, hence the 5 x 5
    // result expected below.
    const Stored<T, I> a(Storage{sparse_format::csr, 6, 5, 1});
    sparse_matrix* c = nullptr;
    ASSERT_EQ(this->sp2m(91, 11, a, 10, a, &c), 0);
    OwnedHandle keep(c);
    I rows = 0, cols = 0, owned = 0;
    I* start = nullptr;
    // Index and values start as non-null addresses, so finding null after the call proves that the
    // export wrote them.
    I* index = reinterpret_cast<I*>(8);
    T* values = reinterpret_cast<T*>(8);
    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, export_csr_data)(c, 10, &rows, &cols, &start, &index, &values,
                                                      &owned),
              0);
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(cols, 5);
    EXPECT_EQ(index, nullptr);
    EXPECT_EQ(values, nullptr);
    // The row pointer counts from A's base, 1. An end of more than 1 in start[5] shows that the
    // count found entries, although there are no arrays for them yet.
    EXPECT_EQ(start[0], 1);
    EXPECT_GT(start[5], 1);
    std::vector<T> x(5, T(1)), y(5);
    // Only the refusal matters here, whereas the conversions and sp2m below are held to status 5.
    EXPECT_NE(ZUL_SPARSE_ENTRY(T, I, mv)(10, T(1), c, sparse::general, x.data(), T(0), y.data()),
              0);
    sparse_matrix* converted = nullptr;
    EXPECT_EQ(ZUL_SPARSE_FRONT_END(I, convert_csr)(c, 10, &converted), 5);
    EXPECT_EQ(ZUL_SPARSE_FRONT_END(I, order)(c), 5);
    sparse_matrix* product = nullptr;
    // The counted handle is offered as both operands. Its shape, 5 x 5, would fit, so it is the
    // missing arrays that cause the refusal.
    EXPECT_EQ(this->sp2m(90, 10, c, 10, c, &product), 5);
}

/// Each refusal gives status 2 and leaves *c as it was: a new handle is not made, and a handle to
/// complete keeps its arrays. The same stage then succeeds.
TYPED_TEST(SparseSparse, RefusedMemoryLeavesTheResultAlone) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const Stored<T, I> a(Storage{sparse_format::bsr, 5, 6, 1, Rows::scattered, 2, 1});
    const Stored<T, I> b(Storage{sparse_format::bsr, 5, 6, 0, Rows::packed, 2, 1});
    sparse_matrix* warm = nullptr;  // builds B's transposed form, which stays
    // Needed before the sweep: otherwise the first swept calls would also build the transposed
    // form of B, and the set of allocations under test would differ from one call to the next.
    ASSERT_EQ(this->sp2m(90, 10, a, 11, b, &warm), 0);
    OwnedHandle keep_warm(warm);
    for (int request : {90, 91, 93}) {
        // The body runs repeatedly with a refusal at different allocations, so it must start from
        // the same state each time. For that reason the handle is created and released inside it.
        sweep_allocations([&] {
            sparse_matrix* c = nullptr;
            const int status = this->sp2m(request, 10, a, 11, b, &c);
            OwnedHandle keep(c);
            EXPECT_EQ(status, allocation_was_refused() ? 2 : 0);
            // Null exactly when the call failed: neither a half-made handle after a refusal nor a
            // success without a result.
            EXPECT_EQ(c == nullptr, status != 0);
        });
    }
    // Each way to start, a count or a full pattern, is followed by each request that completes it,
    // four combinations in all.
    for (int first : {91, 93}) {
        for (int request : {92, 94}) {
            sweep_allocations([&] {
                sparse_matrix* c = nullptr;
                // The refusal may fall in the first stage. There is then no handle to complete,
                // and only the status can be checked.
                if (const int status = this->sp2m(first, 10, a, 11, b, &c)) {
                    EXPECT_EQ(status, 2);
                    return;
                }
                OwnedHandle keep(c);
                const auto& form = *sparse::handle_of<T, I>(c).primary;
                // After a count there is no index array and after request 93 there is one. Keeping
                // the pointer covers both: a failed second stage has to leave exactly what was
                // there.
                const I* start = form.row_start;
                const I* index = form.col_indx;
                sparse_matrix* same = c;
                const int status = this->sp2m(request, 10, a, 11, b, &same);
                EXPECT_EQ(same, c);
                // The row pointer stays in place on success as well, since the second stage works
                // from it.
                EXPECT_EQ(form.row_start, start);
                if (status != 0) {
                    EXPECT_EQ(status, 2);
                    // Guards against an index array attached before a later allocation failed,
                    // which would leave the handle between two stages.
                    EXPECT_EQ(form.col_indx, index);
                } else {
                    // Only request 92 fills in values. After 94 the check asks for a null value
                    // array.
                    this->check_result(c, a, 10, b, 11, request == 92);
                }
            });
        }
    }
}

// The balance routine cuts the rows into contiguous parts by output entries. `partition` has one
// more element than there are parts, and part p holds the rows from partition[p] up to partition[p
// + 1].
TEST(SparseSparseBalance, SplitsOutputWork) {
    // In the first case row 3 holds 50 of the 80 entries, so the first part takes rows 0 to 3 with
    // 60, and the others still get rows: 5 entries and 15. Six rows of one entry in four parts
    // split into 3, 2, 1 and 0 rows. With all 100 entries in row 0, each part gets one row. With
    // no entries at all, the first part takes every row.
    const struct {
        std::vector<int32_t> row_pointer;
        int32_t parts;
        std::vector<int32_t> partition;
    } cases[] = {
        {{0, 10, 10, 10, 60, 65, 70, 75, 80}, 3, {0, 4, 5, 8}},
        {{0, 1, 2, 3, 4, 5, 6}, 4, {0, 3, 5, 6, 6}},
        {{0, 100, 100, 100, 100}, 4, {0, 1, 2, 3, 4}},
        {{1, 1, 1, 1}, 3, {0, 3, 3, 3}},
        {{0, 5, 9}, 1, {0, 2}},
    };
    // The split reads only the row pointer, so every value type gives the same one.
    const auto check = [&]<class I>(auto balance) {
        for (const auto& c : cases) {
            // The cases are written with 32-bit numbers and copied to the index type under test.
            const std::vector<I> row_pointer(c.row_pointer.begin(), c.row_pointer.end());
            // Filled with 99, which appears in none of the expected partitions, so an element the
            // routine fails to write shows up.
            std::vector<I> partition(c.parts + 1, 99);
            // The number of rows is one less than the length of the row pointer.
            balance(I(std::ssize(row_pointer) - 1), row_pointer.data(), I(c.parts),
                    partition.data());
            EXPECT_TRUE(std::ranges::equal(partition, c.partition));
        }
    };
    // The lambda's index type does not appear in its parameter list, so it cannot be deduced and
    // is named explicitly in each call.
    for (auto balance :
         {zul_sparse_s_spmultspeqsp_balance_i4, zul_sparse_d_spmultspeqsp_balance_i4,
          zul_sparse_c_spmultspeqsp_balance_i4, zul_sparse_z_spmultspeqsp_balance_i4})
        check.template operator()<int32_t>(balance);
    for (auto balance :
         {zul_sparse_s_spmultspeqsp_balance_i8, zul_sparse_d_spmultspeqsp_balance_i8,
          zul_sparse_c_spmultspeqsp_balance_i8, zul_sparse_z_spmultspeqsp_balance_i8})
        check.template operator()<int64_t>(balance);
}

/// The drivers on bare arrays: counts that do not fit 32 bits are refused, and a failure frees
/// none of the caller's arrays.
TEST(SparseSparseDriver, CountsBeyondTheIndexWidth) {
    if (sanitized) GTEST_SKIP() << "2^31 products to count";
    // 46341 * 46341 = 2147488281, just above the largest 32-bit value 2147483647. With 46340 the
    // square would still fit.
    const int32_t n = 46341;  // n^2 > 2^31
    std::vector<int32_t> start(n + 1), index(n, 0), row_index(n);
    // Counts 0, 1, 2 up to n, so the one array gives both the row starts and, read from its second
    // element, the row ends of a matrix with one entry a row.
    std::iota(start.begin(), start.end(), 0);
    std::iota(row_index.begin(), row_index.end(), 0);
    std::vector<double> ones(n, 1.0);
    // A's only row covers all n entries, in columns 0 to n - 1.
    const int32_t a_start[] = {0}, a_end[] = {n};
    // A = 1 x n, B = n x n with one entry a row: A B is a row of n entries, which fits.
    double* values = nullptr;
    int32_t *c_index = nullptr, *c_start = nullptr;
    ASSERT_EQ(zul_sparse_d_csr__g_n_spmm_i4(1, n, 0, ones.data(), row_index.data(), a_start, a_end,
                                            0, ones.data(), row_index.data(), start.data(),
                                            start.data() + 1, 0, &values, &c_index, &c_start, 90),
              0);
    // The result has one row, so its second pointer element is the total count.
    EXPECT_EQ(c_start[1], n);
    // The driver allocated these arrays, so they go back through the library's own free.
    for (void* p : {(void*)values, (void*)c_index, (void*)c_start}) zul_serv_free(p);

    // n x 1 times 1 x n: n^2 entries, which do not.
    std::vector<int32_t> column_start(n), column_end(n), column_index(n, 0), b_start{0}, b_end{n};
    // Row i of the n x 1 matrix is the single entry at position i, in column 0, while the other
    // operand is one row with n entries. Each of the n result rows therefore has n columns,
    // although the operands themselves are small.
    std::iota(column_start.begin(), column_start.end(), 0);
    std::iota(column_end.begin(), column_end.end(), 1);
    // Stays null when the count is refused, so the caller is not handed a row pointer whose last
    // element could not be represented.
    int32_t* caller_start = nullptr;
    EXPECT_EQ(zul_sparse_d_csr__g_n_spmm_i4(n, n, 0, ones.data(), column_index.data(),
                                            column_start.data(), column_end.data(), 0, ones.data(),
                                            row_index.data(), b_start.data(), b_end.data(), 0,
                                            &values, &c_index, &caller_start, 91),
              2);
    EXPECT_EQ(caller_start, nullptr);
}

TEST(SparseSparseDriver, RequestsAndRowPointers) {
    // The smallest product, [1] times [1]. The start array supplies the row end too, as its second
    // element.
    const int32_t start[] = {0, 1}, index[] = {0};
    const double one[] = {1};
    double* values = nullptr;
    int32_t *c_index = nullptr, *c_start = nullptr;
    const auto run = [&](int request) {
        return zul_sparse_d_csr__g_n_spmm_i4(1, 1, 0, one, index, start, start + 1, 0, one, index,
                                             start, start + 1, 0, &values, &c_index, &c_start,
                                             request);
    };
    // 89 and 95 lie just outside the range of requests, 90 to 94.
    EXPECT_EQ(run(89), 3);
    EXPECT_EQ(run(95), 3);
    // Requests 92 and 94 continue from a row pointer, and here there is none yet. They report
    // status 1 and allocate nothing.
    EXPECT_EQ(run(92), 1);
    EXPECT_EQ(run(94), 1);
    EXPECT_EQ(c_start, nullptr);
    // The count makes only the row pointer. The index and value arrays appear with the request
    // that completes it.
    ASSERT_EQ(run(91), 0);
    EXPECT_EQ(c_index, nullptr);
    EXPECT_EQ(values, nullptr);
    // The row pointer from the count goes in again through c_start, which is the whole link
    // between the two calls: the bare driver has no handle to keep state in.
    ASSERT_EQ(run(92), 0);
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(c_index[0], 0);
    for (void* p : {(void*)values, (void*)c_index, (void*)c_start}) zul_serv_free(p);
}

// ---- Upper triangles of X X^H ------------------------------------------------------------------

/// Keeps the entries of C at or right of the diagonal, in blocks of `size`.
template <Value T>
Matrix<T> upper(Matrix<T> c, int64_t size) {
    // The test is on block coordinates, so diagonal blocks stay whole. With size 2, element (1, 0)
    // is in block (0, 0) and is kept, while (2, 1) is in block (1, 0) and becomes zero.
    c.for_each([&](int64_t i, int64_t j, T& x) {
        if (j / size < i / size) x = T(0);
    });
    return c;
}

// Patterns already count in blocks, so no block size is needed here.
Pattern upper(Pattern c) {
    for (size_t i = 0; i < c.size(); ++i)
        std::erase_if(c[i], [&](int64_t j) { return j < int64_t(i); });
    return c;
}

// Adds the product of a matrix with its own conjugated transpose to the shared fixture, with the
// upper triangle as the only part of the result that is stored.
template <class F>
class SparseSyrk : public SparseSparse<F> {
protected:
    using T = F::T;
    using I = F::I;

    // Unlike sp2m there is a single operand, so the shape and the base of the result follow from
    // it alone.
    static int syrk(int request, int op, sparse_matrix* a, sparse_matrix** c) {
        return ZUL_SPARSE_FRONT_END(I, syrk)(request, op, a, c);
    }

    static void check_upper(sparse_matrix* c, const Stored<T, I>& a, int op, bool values = true) {
        ASSERT_NE(c, nullptr);
        // Operation 10 means A A^H, and 11 and 12 both mean A^H A. So the plain transpose, too, is
        // expected with conjugation when the type is complex.
        const int x = op == 10 ? 10 : 12, xh = op == 10 ? 12 : 10;
        EXPECT_TRUE((has_pattern<T, I>(
            c, upper(pattern_product(stored_pattern(a, x), stored_pattern(a, xh))))));
        const auto& form = *sparse::handle_of<T, I>(c).primary;
        EXPECT_EQ(form.index_base, a.storage.base);
        EXPECT_EQ(form.block_layout, a.storage.block_layout);
        if (values) {
            // The dense product is formed in full and then cut to the block upper triangle, so a
            // stored block below the diagonal would count as an error unless it were zero, and the
            // pattern check catches that one.
            EXPECT_TRUE(near(to_dense<T, I>(c),
                             upper(product(a.means(x), a.means(xh)), a.storage.block_size), 100));
        }
    }
};
TYPED_TEST_SUITE(SparseSyrk, SparseForms);

TYPED_TEST(SparseSyrk, EveryStageMatchesTheDenseProduct) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Only the left storage of each pair is used, since this product has one operand.
    for (const auto& [storage, unused] : this->pairs()) {
        for (int op : all_operations) {
            // The shape with 0 rows gives an empty 0 x 0 result under operation 10, and under the
            // others a 3 x 3 result without entries.
            for (auto [rows, cols] : {std::pair{6, 8}, {9, 4}, {1, 5}, {0, 3}}) {
                Storage s = storage;
                s.rows = rows;
                s.cols = cols;
                const Stored<T, I> a(s, rows + cols);
                SCOPED_TRACE(s.name() + "; operation " + std::to_string(op));
                // The check runs after the last stage of each sequence. The reference is the dense
                // product every time, not the result of the first sequence.
                for (std::vector<int> stages : {std::vector{90}, {93}, {91, 92}, {91, 94}}) {
                    sparse_matrix* c = nullptr;
                    for (int request : stages)
                        ASSERT_EQ(this->syrk(request, op, a, &c), 0) << request;
                    OwnedHandle keep(c);
                    // Without values is still with them: the requests differ only in stages.
                    this->check_upper(c, a, op);
                }
                if (this->HasFailure()) return;
            }
        }
    }
}

/// Rows of more than 1000 products on average go by work: on any thread count, the same bits.
TYPED_TEST(SparseSyrk, SameBitsOnAnyThreadCount) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // For A^H A, 3 entries a row mean about 3 * 3 = 9 products for a row of the whole product, and
    // 40 mean about 1600, before the lower triangle is left out.
    for (auto [rows, per_row] : {std::pair{300, 3}, {200, 40}}) {
        Random random(7);
        Csr<T, I> a = random_csr<T, I>(random, rows, rows, per_row);
        const auto handle = handle_over(a);
        std::vector<I> index;
        std::vector<T> values;
        for_each_thread_count({1, 2, 3, 8}, [&](int) {
            sparse_matrix* c = nullptr;
            ASSERT_EQ(this->syrk(90, 11, handle.get(), &c), 0);
            OwnedHandle keep(c);
            const auto& form = *sparse::handle_of<T, I>(c).primary;
            // As in the sp2m test, the run on one thread sets the reference and is itself compared
            // with the dense product.
            if (index.empty()) {
                index.assign(form.col_indx, form.col_indx + form.nnz);
                values.assign(form.values, form.values + form.nnz);
                EXPECT_TRUE(near(
                    to_dense<T, I>(c),
                    upper(product(test::apply(Op::conj_trans, a.dense()), a.dense()), 1), 200));
            }
            EXPECT_TRUE(std::equal(index.begin(), index.end(), form.col_indx));
            EXPECT_TRUE(std::equal(values.begin(), values.end(), form.values));
        });
    }
}

/// Heavy first rows of C pull the fill's split by work ahead of the count's even split: a part
/// that starts earlier in the fill must not skip what the count's part at that index skipped.
TYPED_TEST(SparseSyrk, FillPartsStartWhereTheirOwnRowsDo) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Every row of A holds columns 0 to 15 and two more, so rows 0 to 15 of A^H A take most work.
    Random random(11);
    // 64 columns, so the product A^H A has 64 rows.
    Csr<T, I> a(64);
    // Each row of A has 18 entries. Columns 0 to 15 occur in all 512 rows, so each of the first 16
    // rows of the product takes 512 * 18 = 9216 products. The other 48 columns share 1024 entries,
    // about 21 each, which makes about 384 products a row.
    for (int r = 0; r < 512; ++r) {
        for (int j = 0; j < 16; ++j) a.push(j, scalar<T>(1 + (r + j) % 5, j % 3));
        // Columns 16 to 63. The two draws can hit the same column, in which case the row holds a
        // repeat that has to be added up.
        for (int e = 0; e < 2; ++e) a.push(16 + random.below(48), scalar<T>(2, 1));
        a.end_row();
    }
    const auto handle = handle_over(a);
    const Matrix<T> expected = upper(product(test::apply(Op::conj_trans, a.dense()), a.dense()), 1);
    // One thread has no split and serves as the control; 8 threads bring in the two different
    // splits.
    for_each_thread_count({1, 8}, [&](int threads) {
        sparse_matrix* c = nullptr;
        ASSERT_EQ(this->syrk(90, 11, handle.get(), &c), 0);
        OwnedHandle keep(c);
        EXPECT_TRUE(near(to_dense<T, I>(c), expected, 200)) << threads << " threads";
    });
}

TYPED_TEST(SparseSyrk, RefusedOperandsAndMemory) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const Stored<T, I> a(Storage{sparse_format::bsr, 5, 4, 1, Rows::scattered, 2, 0});
    const Stored<T, I> csc(Storage{sparse_format::csc, 5, 4, 0});
    sparse_matrix* pattern = nullptr;
    // Made with sp2m on purpose: its request 93 leaves the values out, while syrk's own 93 would
    // give a handle with values and so an acceptable operand.
    ASSERT_EQ(this->sp2m(93, 10, a, 11, a, &pattern), 0);
    OwnedHandle keep_pattern(pattern);
    sparse_matrix* const untouched = reinterpret_cast<sparse_matrix*>(0x10);
    // Two of these share status 6: a CSC operand, and one that has a pattern but no values.
    const struct {
        int request, op;
        sparse_matrix* a;
        int status;
    } cases[] = {{90, 10, nullptr, 1},
                 {95, 10, a, 3},
                 {90, 9, a, 3},
                 {90, 10, csc, 6},
                 {90, 10, pattern, 6}};
    for (const auto& c : cases) {
        sparse_matrix* out = untouched;
        EXPECT_EQ(this->syrk(c.request, c.op, c.a, &out), c.status);
        EXPECT_EQ(out, untouched);
    }
    // A is 5 x 4 in blocks and the product is 5 x 5, so A cannot be the handle to complete.
    sparse_matrix* other = a;
    EXPECT_EQ(this->syrk(92, 10, a, &other), 3);

    sparse_matrix* warm = nullptr;  // builds A's transposed form, which stays
    ASSERT_EQ(this->syrk(90, 10, a, &warm), 0);
    OwnedHandle keep_warm(warm);
    sweep_allocations([&] {
        sparse_matrix* c = nullptr;
        const int status = this->syrk(90, 12, a, &c);
        OwnedHandle keep(c);
        EXPECT_EQ(status, allocation_was_refused() ? 2 : 0);
    });
    // One refusal over two stages: it can hit the count, in which case there is nothing more to
    // check, or the finalize, which then has to leave the counted handle and its row pointer as
    // they were.
    sweep_allocations([&] {
        sparse_matrix* c = nullptr;
        if (const int status = this->syrk(91, 10, a, &c)) {
            EXPECT_EQ(status, 2);
            return;
        }
        OwnedHandle keep(c);
        const I* start = sparse::handle_of<T, I>(c).primary->row_start;
        sparse_matrix* same = c;
        const int status = this->syrk(92, 10, a, &same);
        EXPECT_EQ(same, c);
        // Read again through the handle and not through a saved reference, so a replaced form
        // would be noticed as well.
        EXPECT_EQ((sparse::handle_of<T, I>(c).primary->row_start), start);
        if (status == 0) {
            this->check_upper(c, a, 10);
        } else {
            EXPECT_EQ(status, 2);
        }
    });
}

// ---- Upper triangles of X B X^H ----------------------------------------------------------------

/// The whole matrix that one triangle of `stored` stands for, the mirror conjugated whatever the
/// type: element by element, so diagonal blocks are made whole from their kept triangle too.
template <Value T>
Matrix<T> whole_from_triangle(const Matrix<T>& stored, sparse_descriptor d) {
    // `stored` has to be square, since elements are read at mirrored positions.
    Matrix<T> b(stored.rows, stored.cols);
    b.for_each([&](int64_t i, int64_t j, T& x) {
        if (i == j) {
            // With a unit diagonal (51) the stored diagonal is ignored, whatever it holds.
            x = d.diag_type == 51 ? T(1) : stored(i, i);
        } else {
            // True when (i, j) lies in the kept triangle: 40 keeps the lower one, 41 the upper.
            // With 40, element (2, 0) is taken as stored and (0, 2) is the conjugate of stored (2,
            // 0). What is stored in the other triangle is never read.
            x = (j < i) == (d.fill_mode == 40) ? stored(i, j) : conjugate(stored(j, i));
        }
    });
    return b;
}

/// The block pattern of that matrix.
template <Value T, Index I>
Pattern whole_pattern(const Stored<T, I>& b, sparse_descriptor d) {
    const Pattern stored = stored_pattern(b, 10);
    Pattern whole(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        for (int64_t j : stored[i]) {
            // A position in the kept triangle stands for itself and its mirror, so it enters two
            // rows. Positions stored in the other triangle fall through both branches and leave no
            // trace.
            if (j != int64_t(i) && (j < int64_t(i)) == (d.fill_mode == 40)) {
                whole[i].insert(j);
                whole[j].insert(i);
            } else if (j == int64_t(i) && d.diag_type != 51) {
                whole[i].insert(j);
            }
        }
        // A unit diagonal is there even where nothing is stored, so each row gets its diagonal
        // block without regard to the loop above.
        if (d.diag_type == 51) whole[i].insert(i);
    }
    return whole;
}

// Derives from the syrk fixture and adds the triple product, with a middle operand B that is read
// from one triangle as the descriptor says.
template <class F>
class SparseSypr : public SparseSyrk<F> {
protected:
    using T = F::T;
    using I = F::I;

    static int sypr(int request, int op, sparse_matrix* a, sparse_matrix* b, sparse_descriptor d,
                    sparse_matrix** c) {
        return ZUL_SPARSE_FRONT_END(I, sypr)(request, op, a, b, d, c);
    }

    static void check_triple(sparse_matrix* c, const Stored<T, I>& a, int op, const Stored<T, I>& b,
                             sparse_descriptor d, bool values = true) {
        ASSERT_NE(c, nullptr);
        // The operation applies to A only, with the same meaning as in syrk: 10 gives A B A^H, the
        // others A^H B A.
        const int x = op == 10 ? 10 : 12, xh = op == 10 ? 12 : 10;
        // The pattern is built in two steps, X B first and then times X^H, with B already
        // completed from its triangle.
        const Pattern middle = pattern_product(stored_pattern(a, x), whole_pattern(b, d));
        EXPECT_TRUE((has_pattern<T, I>(c, upper(pattern_product(middle, stored_pattern(a, xh))))));
        const auto& form = *sparse::handle_of<T, I>(c).primary;
        EXPECT_EQ(form.index_base, a.storage.base);
        // Here A alone decides the block layout. In sp2m B's layout has a say as well.
        EXPECT_EQ(form.block_layout, a.storage.block_layout);
        if (values) {
            const Matrix<T> expected =
                product(product(a.means(x), whole_from_triangle(b.dense, d)), a.means(xh));
            // The cut is made on the finished product. Cutting X B first would lose terms that the
            // upper triangle needs.
            EXPECT_TRUE(near(to_dense<T, I>(c), upper(expected, a.storage.block_size), 200));
        } else {
            // Unlike syrk, the pattern stages of this product really leave the values out.
            EXPECT_EQ(form.values, nullptr);
        }
    }

    /// Each stored triangle with each diagonal kind, symmetric and (Hermitian, real diagonal).
    static std::vector<sparse_descriptor> descriptors() {
        // Two types, two triangles and two diagonal kinds make 8 descriptors, given in the order
        // matrix type, fill mode, diagonal.
        std::vector<sparse_descriptor> all;
        for (int type : {21, 22})
            for (int fill : {40, 41})
                for (int diag : {50, 51}) all.push_back({type, fill, diag});
        return all;
    }
};
TYPED_TEST_SUITE(SparseSypr, SparseForms);

TYPED_TEST(SparseSypr, EveryStageMatchesTheDenseProduct) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    for (const auto& [left, right] : this->pairs()) {
        for (int op : all_operations) {
            // The last shape has an inner dimension of 0: B is then 0 x 0, and C is 4 x 4 without
            // entries.
            for (auto [rows, inner] : {std::pair{6, 8}, {9, 4}, {1, 5}, {0, 3}, {4, 0}}) {
                for (sparse_descriptor d : this->descriptors()) {
                    const Stored<T, I> a(this->sized(left, op, rows, inner), rows + inner);
                    Storage sb = right;
                    // B is square with the order of A's inner dimension, since it stands for a
                    // whole symmetric or Hermitian matrix.
                    sb.rows = sb.cols = inner;
                    // A Hermitian matrix equals its own conjugated transpose, so its diagonal has
                    // to be real. The flag is set before the matrix is built from the storage.
                    sb.real_diagonal = d.matrix_type == 22;
                    const Stored<T, I> b(sb, 3 * inner + 1);
                    SCOPED_TRACE(a.storage.name() + "; " + sb.name() + "; operation " +
                                 std::to_string(op) + ", descriptor " +
                                 std::to_string(d.matrix_type) + " " + std::to_string(d.fill_mode) +
                                 " " + std::to_string(d.diag_type));
                    sparse_matrix* full = nullptr;
                    ASSERT_EQ(this->sypr(90, op, a, b, d, &full), 0);
                    OwnedHandle keep(full);
                    this->check_triple(full, a, op, b, d);

                    expect_stages_match<T, I>(
                        full,
                        [&](int request, sparse_matrix** c) {
                            return this->sypr(request, op, a, b, d, c);
                        },
                        [&](sparse_matrix* c) { this->check_triple(c, a, op, b, d, false); });
                    if (this->HasFailure()) return;
                }
            }
        }
    }
}

/// One B read by every triangle and diagonal kind in turn, twice: each call gets its own meaning.
TYPED_TEST(SparseSypr, EachMeaningOfOneHandle) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    for (Storage s : {Storage{sparse_format::csr, 6, 6, 1, Rows::scattered},
                      Storage{sparse_format::bsr, 6, 6, 0, Rows::offset, 2, 1}}) {
        // A is built before the flag changes, so only B gets the real diagonal. That lets B be
        // read as type 21 and as type 22.
        const Stored<T, I> a(s, 5);
        s.real_diagonal = true;
        const Stored<T, I> b(s, 6);
        // In the second round each meaning comes after all the others have been used, so a
        // completed copy of B kept for one descriptor and reused for another would give a wrong
        // product.
        for (int round = 0; round < 2; ++round) {
            for (sparse_descriptor d : this->descriptors()) {
                sparse_matrix* c = nullptr;
                ASSERT_EQ(this->sypr(90, 11, a, b, d, &c), 0);
                OwnedHandle keep(c);
                this->check_triple(c, a, 11, b, d);
            }
        }
    }
}

/// The bare BSR driver names B's block layout: a whole copy kept from a call with the other
/// layout is not reused for it. Layout flags are read as format data hold them, any value but 0
/// meaning column-major blocks.
TYPED_TEST(SparseSypr, BareDriverFollowsTheLayoutItIsGiven) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const Storage s{sparse_format::bsr, 4, 4, 0, Rows::packed, 2, 0};
    // `b` and `fresh` are built from the same arguments, and the last comparison in this test
    // counts on their being equal. The call through the handles uses `fresh`, so it leaves `b` for
    // the bare driver.
    const Stored<T, I> a(s, 5), b(s, 6), fresh(s, 6);
    const sparse_descriptor d{21, 40, 50};
    sparse_matrix* want = nullptr;
    ASSERT_EQ(this->sypr(90, 10, a, fresh, d, &want), 0);
    OwnedHandle keep(want);
    const auto& expected = *sparse::handle_of<T, I>(want).primary;

    // The product above left A's conjugated transpose in its handle.
    auto& left = sparse::handle_of<T, I>(a);
    // The views below point into the transposed form, so the test stops here if it was not kept.
    ASSERT_TRUE(left.transposed);
    const auto x = left.primary->view();
    // The second operand of the bare driver is passed ready-made as the conjugated transpose, with
    // its own base and arrays.
    const auto xt = left.transposed->view(12);
    const auto product = [&](I a_layout, I b_layout) {
        T* values = nullptr;
        I *index = nullptr, *start = nullptr;
        EXPECT_EQ(ZUL_SPARSE_ENTRY(T, I, bsr__g_n_sypr)(
                      90, 10, x.rows, x.cols, x.base, x.values, x.index, x.start, x.end, xt.base,
                      xt.values, xt.index, xt.start, xt.end, d, b, x.base, &values, &index, &start,
                      a_layout, b_layout, I(2)),
                  0);
        std::vector<T> got;
        // The number of blocks is the last pointer less the first, which takes the base out, and
        // each 2 x 2 block has 4 values. The test on `start` covers a failed call, which leaves it
        // null.
        if (start) got.assign(values, values + (start[x.rows] - start[0]) * 4);
        // The values have been copied to `got` by now, so the arrays can go back to the library on
        // each call.
        zul_serv_free(values);
        zul_serv_free(index);
        zul_serv_free(start);
        return got;
    };
    // Each row pairs a set of flags with the 0 or 1 flags that have to give the same values: 7 and
    // -1 for B stand for 1, and so do 5 and -3 for A.
    const struct {
        I a_layout, b_layout, same_a, same_b;
    } flags[] = {{0, 7, 0, 1}, {0, -1, 0, 1}, {5, 0, 1, 0}, {-3, 9, 1, 1}};
    for (const auto& f : flags) {
        SCOPED_TRACE(std::to_string(f.a_layout) + " " + std::to_string(f.b_layout));
        const std::vector<T> got = product(f.a_layout, f.b_layout);
        // Without this, two failed calls would both return an empty vector and compare as equal.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got, product(f.same_a, f.same_b));
    }
    // Comes after calls that used B in the other layout. Matching the product made from `fresh`
    // shows that no copy of B from those calls slipped in.
    const std::vector<T> rows = product(0, 0);
    // nnz counts blocks, with 4 values in each.
    ASSERT_EQ(int64_t(rows.size()), int64_t{expected.nnz} * 4);
    EXPECT_EQ(std::memcmp(rows.data(), expected.values, rows.size() * sizeof(T)), 0);
}

/// Rows of more than 1000 products on average go by work: on any thread count, the same bits.
TYPED_TEST(SparseSypr, SameBitsOnAnyThreadCount) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // An output row follows entries through A, then B, then A^H: about 3 * 3 * 3 = 27 products a
    // row in the first case and 12 * 12 * 12 = 1728 in the second.
    for (auto [rows, per_row] : {std::pair{300, 3}, {150, 12}}) {
        Random random(11);
        Csr<T, I> a = random_csr<T, I>(random, rows, rows, per_row);
        Csr<T, I> b = random_csr<T, I>(random, rows, rows, per_row);
        const auto ha = handle_over(a), hb = handle_over(b);
        // Symmetric type, upper triangle, stored diagonal. B is random and not symmetric, so the
        // result is right only if its lower triangle is ignored.
        const sparse_descriptor d{21, 41, 50};
        std::vector<I> index;
        std::vector<T> values;
        for_each_thread_count({1, 2, 3, 8}, [&](int) {
            sparse_matrix* c = nullptr;
            ASSERT_EQ(this->sypr(90, 10, ha.get(), hb.get(), d, &c), 0);
            OwnedHandle keep(c);
            const auto& form = *sparse::handle_of<T, I>(c).primary;
            if (index.empty()) {
                index.assign(form.col_indx, form.col_indx + form.nnz);
                values.assign(form.values, form.values + form.nnz);
                const Matrix<T> expected =
                    product(product(a.dense(), whole_from_triangle(b.dense(), d)),
                            test::apply(Op::conj_trans, a.dense()));
                EXPECT_TRUE(near(to_dense<T, I>(c), upper(expected, 1), 400));
            }
            EXPECT_TRUE(std::equal(index.begin(), index.end(), form.col_indx));
            EXPECT_TRUE(std::equal(values.begin(), values.end(), form.values));
        });
    }
}

TYPED_TEST(SparseSypr, RefusedOperandsAndMemory) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const Stored<T, I> a(Storage{sparse_format::bsr, 5, 4, 1, Rows::scattered, 2, 0});
    const Stored<T, I> b(Storage{sparse_format::bsr, 4, 4, 0, Rows::packed, 2, 1});
    const Stored<T, I> b3(Storage{sparse_format::bsr, 4, 4, 0, Rows::packed, 3, 1});
    // A is 5 x 4 in blocks, so the middle operand has to be of order 4; this one is of order 5.
    const Stored<T, I> wide(Storage{sparse_format::bsr, 5, 5, 0, Rows::packed, 2, 1});
    const Stored<T, I> csr(Storage{sparse_format::csr, 4, 4, 0});
    const sparse_descriptor d{21, 40, 50};
    sparse_matrix* const untouched = reinterpret_cast<sparse_matrix*>(0x10);
    // The operand cases separate format (CSR against BSR) and block size (3 against 2), both
    // status 6, from a wrong order, status 3. Under operation 11 B would need order 5. In the
    // descriptors, type 20 gives 6 and the fill mode 42 gives 5.
    const struct {
        int request, op;
        sparse_matrix *a, *b;
        sparse_descriptor d;
        int status;
    } cases[] = {{90, 10, nullptr, b, d, 1},
                 {90, 10, a, nullptr, d, 1},
                 {89, 10, a, b, d, 3},
                 {95, 10, a, b, d, 3},
                 {90, 9, a, b, d, 3},
                 {90, 10, a, csr, d, 6},
                 {90, 10, a, b3, d, 6},
                 {90, 10, a, wide, d, 3},
                 {90, 11, a, b, d, 3},
                 {90, 10, a, b, {20, 40, 50}, 6},
                 {90, 10, a, b, {21, 42, 50}, 5}};
    for (const auto& c : cases) {
        sparse_matrix* out = untouched;
        EXPECT_EQ(this->sypr(c.request, c.op, c.a, c.b, c.d, &out), c.status)
            << c.request << " " << c.op << " " << c.status;
        EXPECT_EQ(out, untouched);
    }
    EXPECT_EQ(this->sypr(90, 10, a, b, d, nullptr), 1);

    // Each allocation refused in turn fails, leaks nothing, and leaves *c alone: first
    // while B's whole matrix is being made, then with it kept.
    sweep_armed_allocations([&] {
        // Made anew in each run, so B has no completed copy yet and the call has to build one
        // under the refusal.
        const Stored<T, I> fresh(Storage{sparse_format::bsr, 4, 4, 1, Rows::scattered, 2, 0});
        // The refusals start only here, after the operand has been built; otherwise they would hit
        // the test's own setup.
        arm_refusal();
        sparse_matrix* c = nullptr;
        const int status = this->sypr(90, 10, a, fresh, d, &c);
        OwnedHandle keep(c);
        // A transpose that could not be built gives 5, as everywhere.
        if (allocation_was_refused()) {
            EXPECT_TRUE(status == 2 || status == 5) << status;
        } else {
            EXPECT_EQ(status, 0);
        }
        EXPECT_EQ(c == nullptr, status != 0);
        // A run in which nothing was refused has to give the full and correct product, also after
        // the runs before it failed with the same A.
        if (status == 0) this->check_triple(c, a, 10, fresh, d);
    });
    sparse_matrix* warm = nullptr;  // builds A's transposed form, which stays
    ASSERT_EQ(this->sypr(90, 10, a, b, d, &warm), 0);
    OwnedHandle keep_warm(warm);
    for (int request : {90, 91, 93}) {
        sweep_allocations([&] {
            sparse_matrix* c = nullptr;
            const int status = this->sypr(request, 10, a, b, d, &c);
            OwnedHandle keep(c);
            EXPECT_EQ(status, allocation_was_refused() ? 2 : 0);
            EXPECT_EQ(c == nullptr, status != 0);
        });
    }
    // Both requests that can follow a count are tried, one with values and one without.
    for (int request : {92, 94}) {
        sweep_allocations([&] {
            sparse_matrix* c = nullptr;
            if (const int status = this->sypr(91, 10, a, b, d, &c)) {
                EXPECT_EQ(status, 2);
                return;
            }
            OwnedHandle keep(c);
            const I* start = sparse::handle_of<T, I>(c).primary->row_start;
            sparse_matrix* same = c;
            const int status = this->sypr(request, 10, a, b, d, &same);
            // The handle stays the same object with the same row pointer whether the second stage
            // succeeds or not.
            EXPECT_EQ(same, c);
            EXPECT_EQ((sparse::handle_of<T, I>(c).primary->row_start), start);
            if (status == 0) {
                this->check_triple(c, a, 10, b, d, request == 92);
            } else {
                EXPECT_EQ(status, 2);
            }
        });
    }
}

// ---- Dense results -----------------------------------------------------------------------------

template <class F>
class SparseSparseDense : public SparseSparse<F> {};
TYPED_TEST_SUITE(SparseSparseDense, SparseForms);

TYPED_TEST(SparseSparseDense, MatchesTheDenseProduct) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    std::vector<std::pair<Storage, Storage>> pairs = this->pairs();
    for (Rows how : {Rows::packed, Rows::scattered}) {
        // sp2md takes CSC operands, which sp2m refuses.
        pairs.push_back({{sparse_format::csc, 1, 1, 1, how}, {sparse_format::csc, 1, 1, 0}});
    }
    // Blocks whose layout is their base.
    std::erase_if(pairs, [](const auto& p) {
        return p.first.format == sparse_format::bsr &&
               (p.first.base != p.first.block_layout || p.second.base != p.second.block_layout);
    });
    // Among the block pairs of pairs(), those left are the two whose operands have opposite
    // layouts: left 0 with right 1, and left 1 with right 0. These add the pairs in which both
    // layouts agree.
    for (int base : {0, 1}) {
        pairs.push_back({{sparse_format::bsr, 1, 1, base, Rows::scattered, 2, base},
                         {sparse_format::bsr, 1, 1, base, Rows::offset, 2, base}});
    }
    Random random(5);
    for (const auto& [left, right] : pairs) {
        for (int op_a : all_operations) {
            for (int op_b : all_operations) {
                const Stored<T, I> a(this->sized(left, op_a, 5, 6), 3);
                const Stored<T, I> b(this->sized(right, op_b, 6, 4), 4);
                // The operations are applied here, so the reference product below runs with no
                // operation on either side.
                const Matrix<T> x = a.means(op_a), y = b.means(op_b);
                for (int layout : {101, 102}) {
                    for (T alpha : {T(1), scalar<T>(0.5, -2)}) {
                        SCOPED_TRACE(a.storage.name() + "; " + b.storage.name() + "; " +
                                     std::to_string(op_a) + " " + std::to_string(op_b) + " " +
                                     std::to_string(layout));
                        const T beta = random.below(2) ? T(0) : scalar<T>(-0.5, 1);
                        Matrix<T> c = Matrix<T>::random(random, x.rows, y.cols);
                        // With beta 0 the old C must not be read at all: NaN times 0 is NaN, so a
                        // routine that scaled C and did not overwrite it would leave NaN in the
                        // result.
                        if (beta == T(0)) c.fill(nan<T>);
                        DenseOperand<T> out(c, layout, 3);
                        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, sp2md)(op_a, sparse::general, a, op_b,
                                                                sparse::general, b, alpha, beta,
                                                                out.data(), layout, out.ld()),
                                  0);
                        EXPECT_TRUE(
                            out.is(reference_gemm(Op::none, Op::none, alpha, x, y, beta, c), 100));
                    }
                }
            }
        }
    }
}

TYPED_TEST(SparseSparseDense, RefusedArguments) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const Stored<T, I> a(Storage{sparse_format::csr, 4, 5, 0});
    const Stored<T, I> b(Storage{sparse_format::csr, 5, 3, 0});
    const Stored<T, I> csc(Storage{sparse_format::csc, 5, 3, 0});
    const Stored<T, I> b0(Storage{sparse_format::bsr, 2, 2, 0, Rows::packed, 2, 0});
    const Stored<T, I> b1(Storage{sparse_format::bsr, 2, 2, 0, Rows::packed, 2, 1});
    const Stored<T, I> b3(Storage{sparse_format::bsr, 2, 2, 1, Rows::packed, 3, 1});
    // Filled with 7 so that the last check can tell that no refused call wrote into it.
    std::vector<T> c(40, T(7));
    // `symmetric` and `unit` stand for descriptors other than the general one, which this product
    // refuses for either operand.
    const sparse_descriptor g = sparse::general, symmetric{21, 40, 50}, unit{20, 0, 51};
    // The product is 4 x 3. By rows (101) the leading dimension has to be at least 3, so 2 is
    // refused; by columns (102) it has to be at least 4, so 3 is refused. The first case has both
    // a null C and an unknown layout and gives 1, so the null pointer is reported first.
    const struct {
        int op_a;
        sparse_descriptor da, db;
        sparse_matrix *a, *b;
        T* c;
        int layout, ldc, status;
    } cases[] = {
        {10, g, g, a, b, nullptr, 0, 3, 1},
        {10, g, g, a, b, c.data(), 0, 3, 3},
        {13, g, g, a, b, c.data(), 101, 3, 3},
        {10, g, g, a, b, c.data(), 101, -1, 3},
        {10, g, g, a, b, c.data(), 101, 2, 3},
        {10, g, g, a, b, c.data(), 102, 3, 3},
        {10, symmetric, g, a, b, c.data(), 101, 3, 6},
        {10, g, unit, a, b, c.data(), 101, 3, 6},
        {10, g, g, a, csc, c.data(), 101, 3, 6},
        {11, g, g, a, b, c.data(), 101, 3, 3},
        {10, g, g, b0, b1, c.data(), 101, 4, 6},
        {10, g, g, b0, b3, c.data(), 101, 6, 6},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(ZUL_SPARSE_ENTRY(T, I, sp2md)(k.op_a, k.da, k.a, 10, k.db, k.b, T(1), T(0), k.c,
                                                k.layout, k.ldc),
                  k.status);
    }
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](T x) { return x == T(7); }));
}

// ---- Dense upper triangles ---------------------------------------------------------------------

template <class F>
class SparseDenseTriangles : public SparseSparse<F> {
protected:
    using T = F::T;
    using I = F::I;

    /// A C whose upper triangle is NaN when beta is 0, and the expected C: alpha P + beta C above
    /// and on the diagonal, C itself below.
    static std::pair<Matrix<T>, Matrix<T>> before_and_after(Random& random, const Matrix<T>& p,
                                                            T alpha, T beta) {
        Matrix<T> c = Matrix<T>::random(random, p.rows, p.cols);
        // The NaN goes only where the result is written. Below the diagonal C has to keep its
        // values, so those stay ordinary numbers that can be compared.
        if (beta == T(0)) c.for_each([](int64_t i, int64_t j, T& x) { x = i <= j ? nan<T> : x; });
        // Multiplying P by the identity turns the general reference product into alpha P + beta C.
        Matrix<T> want =
            reference_gemm(Op::none, Op::none, alpha, p, Matrix<T>::identity(p.cols), beta, c);
        // Puts the old lower triangle back, since the reference product has updated the whole
        // matrix.
        want.for_each([&](int64_t i, int64_t j, T& x) { x = i <= j ? x : c(i, j); });
        return {c, want};
    }

    /// The strictly lower triangle, bit for bit.
    static bool lower_kept(const DenseOperand<T>& out, const Matrix<T>& c) {
        for (int64_t j = 0; j < c.cols; ++j) {
            for (int64_t i = j + 1; i < c.rows; ++i) {
                // Stored by rows (101), element (i, j) of C sits at (j, i) of the stored array,
                // whose first index runs along contiguous memory.
                const T& x = out.layout == 101 ? out.stored(j, i) : out.stored(i, j);
                // A comparison of bytes, because the lower triangle has to be left alone and not
                // merely rewritten with nearly the same numbers.
                if (std::memcmp(&x, &c(i, j), sizeof(T)) != 0) return false;
            }
        }
        return true;
    }

    /// X for the operation: A, or A^H (A^T when real), which both 11 and 12 mean here.
    static Matrix<T> x_of(const Stored<T, I>& a, int op) { return a.means(op == 10 ? 10 : 12); }
};
TYPED_TEST_SUITE(SparseDenseTriangles, SparseForms);

TYPED_TEST(SparseDenseTriangles, MatchTheDenseProducts) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random(9);
    for (Rows how : {Rows::packed, Rows::offset, Rows::scattered}) {
        for (int base : {0, 1}) {
            const Stored<T, I> a(Storage{sparse_format::csr, 7, 5, base, how}, 3 + base);
            for (int op : all_operations) {
                const Matrix<T> x = this->x_of(a, op);
                // B is dense and has no symmetry. The upper triangle of X B X^H is still well
                // defined, and the routine has to use all of B.
                const Matrix<T> b = Matrix<T>::random(random, x.cols, x.cols);
                const Matrix<T> xh = test::apply(Op::conj_trans, x);
                for (int layout : {101, 102}) {
                    for (T alpha : {T(1), scalar<T>(0.5, -2)}) {
                        // Drawn at random, so both the overwriting and the adding way are met over
                        // the many combinations without another loop.
                        const T beta = random.below(2) ? T(0) : scalar<T>(-0.5, 1);
                        SCOPED_TRACE(a.storage.name() + "; " + std::to_string(op) + " " +
                                     std::to_string(layout));
                        for (int threads : {1, 3}) {
                            Cores cores(threads);
                            // A new C for each thread count, since the call before has overwritten
                            // the last one.
                            auto [c, want] =
                                this->before_and_after(random, product(x, xh), alpha, beta);
                            DenseOperand<T> out(c, layout, 2);
                            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, syrkd)(op, a, alpha, beta, out.data(),
                                                                    layout, out.ld()),
                                      0);
                            EXPECT_TRUE(out.is(want, 100)) << "syrkd on " << threads;
                            EXPECT_TRUE(this->lower_kept(out, c));
                        }
                        // P is the full triple product; before_and_after takes only its upper
                        // triangle into the expected matrix.
                        auto [c, want] =
                            this->before_and_after(random, product(product(x, b), xh), alpha, beta);
                        // B and C are given in the same layout, because syprd refuses a mixed
                        // pair.
                        DenseOperand<T> in(b, layout, 1), out(c, layout, 2);
                        ASSERT_EQ(
                            ZUL_SPARSE_ENTRY(T, I, syprd)(op, a, in.data(), layout, in.ld(), alpha,
                                                          beta, out.data(), layout, out.ld()),
                            0);
                        EXPECT_TRUE(out.is(want, 200)) << "syprd";
                        EXPECT_TRUE(this->lower_kept(out, c));
                    }
                }
            }
        }
    }
}

/// The transposed syrkd adds into C from all threads at once; it agrees with one thread to
/// rounding.
TYPED_TEST(SparseDenseTriangles, TransposedSyrkdOnManyThreads) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random(4);
    Csr<T, I> a = random_csr<T, I>(random, 300, 60, 6);
    const auto handle = handle_over(a);
    const Matrix<T> dense = a.dense();
    // The reference is formed once. Only C and its expected update are drawn again for each thread
    // count.
    const Matrix<T> p = product(test::apply(Op::conj_trans, dense), dense);
    for (int threads : {1, 2, 8}) {
        Cores cores(threads);
        // beta is neither 0 nor 1, so the old C has to be scaled exactly once, however many
        // threads add into it afterwards.
        auto [c, want] = this->before_and_after(random, p, scalar<T>(2, 1), T(0.5));
        DenseOperand<T> out(c, 102, 1);
        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, syrkd)(11, handle.get(), scalar<T>(2, 1), T(0.5),
                                                out.data(), 102, out.ld()),
                  0);
        EXPECT_TRUE(out.is(want, 300)) << threads;
    }
}

/// The drivers under their exported names, given the arrays that the entries give them, write
/// what the entries write.
TYPED_TEST(SparseDenseTriangles, BareDriversGiveWhatTheEntriesGive) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random(6);
    // Neither factor is 0 or 1, so both the product and the old C contribute to what is compared.
    const T alpha = scalar<T>(0.5, -2), beta = scalar<T>(-0.5, 1);
    const Stored<T, I> a(Storage{sparse_format::csr, 9, 6, 1, Rows::offset}, 3);
    const Stored<T, I> b(Storage{sparse_format::csr, 6, 5, 1}, 4);
    const Matrix<T> dense_b = Matrix<T>::random(random, 6, 6);
    for (int layout : {101, 102}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        // Both calls start from the same C.
        const auto run_both = [&](int64_t rows, int64_t cols, auto entry, auto bare) {
            const Matrix<T> c = Matrix<T>::random(random, rows, cols);
            DenseOperand<T> by_entry(c, layout, 1), by_name(c, layout, 1);
            ASSERT_EQ(entry(by_entry), 0);
            ASSERT_EQ(bare(by_name), 0);
            // Compares the stored arrays directly. Both have the same layout and started from the
            // same numbers, so no conversion is needed.
            EXPECT_TRUE(near(by_name.stored, by_entry.stored, 4));
        };
        // The entries leave A's conjugated transpose in its handle.
        const auto x = a.handle().primary->view();
        run_both(
            9, 9,
            [&](DenseOperand<T>& c) {
                return ZUL_SPARSE_ENTRY(T, I, syrkd)(10, a, alpha, beta, c.data(), layout, c.ld());
            },
            [&](DenseOperand<T>& c) {
                // Looked up inside the lambda and not beforehand, since the form may not exist
                // until the entry has run. The view is asked for as 12 for complex types and as 11
                // for real ones.
                const auto xh = a.handle().transposed->view(Complex<T> ? 12 : 11);
                return call_export<T, I>("csr__g_n_syrkd", x.rows, x.cols, x.base, x.values,
                                         x.index, x.start, x.end, xh.base, xh.values, xh.index,
                                         xh.start, xh.end, c.data(), layout, I(c.ld()), alpha,
                                         beta);
            });
        run_both(
            6, 6,
            [&](DenseOperand<T>& c) {
                return ZUL_SPARSE_ENTRY(T, I, syrkd)(11, a, alpha, beta, c.data(), layout, c.ld());
            },
            [&](DenseOperand<T>& c) {
                // The transposed product A^H A works from A's own rows alone, so no second set of
                // arrays is passed.
                return call_export<T, I>("csr__g_t_syrkd", x.rows, x.cols, x.base, x.values,
                                         x.index, x.start, x.end, c.data(), layout, I(c.ld()),
                                         alpha, beta);
            });
        DenseOperand<T> in(dense_b, layout, 1);
        run_both(
            9, 9,
            [&](DenseOperand<T>& c) {
                return ZUL_SPARSE_ENTRY(T, I, syprd)(10, a, in.data(), layout, I(in.ld()), alpha,
                                                     beta, c.data(), layout, c.ld());
            },
            [&](DenseOperand<T>& c) {
                return call_export<T, I>("csr__g_n_syprd", x.rows, x.cols, x.base, x.values,
                                         x.index, x.start, x.end, in.data(), layout, I(in.ld()),
                                         c.data(), layout, I(c.ld()), alpha, beta);
            });
        const auto y = b.handle().primary->view();
        run_both(
            9, 5,
            [&](DenseOperand<T>& c) {
                return ZUL_SPARSE_ENTRY(T, I, sp2md)(10, sparse::general, a, 10, sparse::general, b,
                                                     alpha, beta, c.data(), layout, c.ld());
            },
            [&](DenseOperand<T>& c) {
                return call_export<T, I>("csr_ng_n_spmmd", x.rows, y.cols, x.base, x.values,
                                         x.index, x.start, x.end, y.base, y.values, y.index,
                                         y.start, y.end, c.data(), layout, I(c.ld()), alpha, beta);
            });
    }
    // Blocks of two, stored by rows, with zero-based indices as their layout asks.
    const Stored<T, I> p(Storage{sparse_format::bsr, 4, 3, 0, Rows::packed, 2, 0}, 5);
    const Stored<T, I> q(Storage{sparse_format::bsr, 3, 4, 0, Rows::packed, 2, 0}, 6);
    const auto u = p.handle().primary->view(), v = q.handle().primary->view();
    // 4 block rows and 4 block columns of size 2 make an 8 x 8 result.
    const Matrix<T> c = Matrix<T>::random(random, 8, 8);
    DenseOperand<T> by_entry(c, 101, 1), by_name(c, 101, 1);
    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, sp2md)(10, sparse::general, p, 10, sparse::general, q, alpha,
                                            beta, by_entry.data(), 101, by_entry.ld()),
              0);
    ASSERT_EQ(
        (call_export<T, I>("bsr_ng_n_spmmd", u.rows, v.cols, u.base, u.values, u.index, u.start,
                           u.end, v.base, v.values, v.index, v.start, v.end, by_name.data(), 101,
                           I(by_name.ld()), I(0), I(0), I(2), alpha, beta)),
        0);
    EXPECT_TRUE(near(by_name.stored, by_entry.stored, 4));
}

TYPED_TEST(SparseDenseTriangles, RefusedArguments) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const Stored<T, I> a(Storage{sparse_format::csr, 4, 3, 0});
    const Stored<T, I> csc(Storage{sparse_format::csc, 4, 3, 0});
    std::vector<T> b(16, T(1)), c(32, T(7));
    // A is 4 x 3, so C is 4 x 4 under operation 10 and 3 x 3 under 11. Leading dimensions of 3 and
    // 2 are each one short of that.
    const struct {
        int op;
        sparse_matrix* a;
        T* c;
        int layout, ldc, status;
    } syrkd[] = {{10, a, nullptr, 101, 4, 1},   {10, nullptr, c.data(), 101, 4, 1},
                 {13, a, c.data(), 101, 4, 3},  {10, a, c.data(), 101, -1, 3},
                 {10, a, c.data(), 101, 3, 3},  {11, a, c.data(), 102, 2, 3},
                 {10, csc, c.data(), 101, 4, 6}};
    for (const auto& k : syrkd) {
        EXPECT_EQ(ZUL_SPARSE_ENTRY(T, I, syrkd)(k.op, k.a, T(1), T(0), k.c, k.layout, k.ldc),
                  k.status);
    }
    // The leading dimensions of B and C are checked separately. B by rows with C by columns gives
    // 6, as a CSC operand does, and not 3.
    const struct {
        int op;
        sparse_matrix* a;
        int b_layout, ldb, c_layout, ldc, status;
    } syprd[] = {{13, a, 101, 4, 101, 4, 3},   {10, a, 101, -1, 101, 4, 3},
                 {10, a, 101, 4, 101, -2, 3},  {10, a, 101, 4, 102, 4, 6},
                 {10, csc, 101, 4, 101, 4, 6}, {10, a, 101, 4, 101, 3, 3},
                 {11, a, 102, 4, 102, 2, 3}};
    for (const auto& k : syprd) {
        EXPECT_EQ(ZUL_SPARSE_ENTRY(T, I, syprd)(k.op, k.a, b.data(), k.b_layout, k.ldb, T(1), T(0),
                                                c.data(), k.c_layout, k.ldc),
                  k.status);
    }
    // A null B is refused with status 1, the same as a null C or a null handle.
    EXPECT_EQ(ZUL_SPARSE_ENTRY(T, I, syprd)(10, a, nullptr, 101, 4, T(1), T(0), c.data(), 101, 4),
              1);
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](T x) { return x == T(7); }));

    // A refused work array leaves C alone. The transposed form, which stays, is built first.
    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, syrkd)(10, a, T(1), T(1), c.data(), 101, 4), 0);
    sweep_allocations([&] {
        // Filled anew in each run, because a run that succeeds overwrites it.
        std::vector<T> out(16, T(3));
        const auto untouched = [&] {
            return std::all_of(out.begin(), out.end(), [](T x) { return x == T(3); });
        };
        int status = ZUL_SPARSE_ENTRY(T, I, syrkd)(10, a, T(1), T(0), out.data(), 101, 4);
        if (status == 0) {
            // The first call succeeded and changed `out`. It is reset so that untouched() can also
            // judge the second call, should the refusal fall there.
            out.assign(16, T(3));
            // A is 4 x 3, so B is 3 x 3 and a leading dimension of 3 is enough.
            status = ZUL_SPARSE_ENTRY(T, I, syprd)(10, a, b.data(), 101, 3, T(1), T(0), out.data(),
                                                   101, 4);
        }
        EXPECT_EQ(status, allocation_was_refused() ? 2 : 0);
        // Only a failed call has to leave the array alone, and `status` is that of the last call
        // made.
        EXPECT_TRUE(status == 0 || untouched());
    });
}

}  // namespace
}  // namespace zul::test
