// The diagonal record of a form: scalar and block diagonals, their factors, and completion on
// demand; and the level-structure and diagonal solves that read it.
#include "sparse/diagonal.h"

#include <atomic>

#include "platform/sparse/optimizers.h"
#include "platform/testing/lapack.h"
#include "sparse/levels.h"
#include "tests/support/machine.h"
#include "tests/support/sparse_handle.h"

namespace zul::test {
namespace {

// Builds small sparse matrices through the library's own entry points and compares the diagonal
// record kept in their stored form with values worked out by plain loops. The first tests fill
// that record with prepare_diagonal or prepare_diagonal_positions and check its positions,
// inverses, block factors and defect counts. The later ones also place a level structure from
// levels_of in the form's slot, run the exported triangular and diagonal solves, and hold them
// against dense_solve or solve_dense. Preparation has to come before a solve, since the solves
// read the record and report missing data where something they need is absent.
template <class F>
class SparseDiagonal : public ::testing::Test {};
TYPED_TEST_SUITE(SparseDiagonal, SparseForms);

/// A block bidiagonal matrix of bs-by-bs blocks over `rows` block rows, stored in either layout,
/// with or without its diagonal blocks.
template <Value T, Index I>
struct BlockRows {
    // The handle is created over the vectors' data, and it is declared after them, so it is
    // destroyed before they are. Keep that order when adding fields.
    int bs = 3;
    std::vector<I> start, index;
    std::vector<T> values;
    OwnedHandle handle;

    /// Blocks on the diagonal and next to it: left of it, or right of it for `upper`.
    BlockRows(int64_t rows, int layout, auto block, bool diagonal = true, int block_size = 3,
              bool upper = false)
        : bs(block_size) {
        // Row i ends up with at most two blocks. For three rows of the lower shape, start becomes
        // 0, 1, 3, 5: row 0 has only its diagonal block, and a later row i starts at 2i - 1 with
        // its left neighbour and has its diagonal block at 2i.
        start = {0};
        for (int64_t i = 0; i < rows; ++i) {
            // The two candidate columns are listed in ascending order, so the columns within a row
            // come out sorted. The test below drops neighbours that fall outside the matrix and,
            // on request, the diagonal block.
            for (int64_t j : {upper ? i : i - 1, upper ? i + 1 : i}) {
                if (j < 0 || j >= rows || (j == i && !diagonal)) continue;
                index.push_back(static_cast<I>(j));
                for (int r = 0; r < bs; ++r)
                    for (int c = 0; c < bs; ++c) {
                        // Layout 101 stores a block by rows and 102 by columns: with bs = 3, entry
                        // (0, 1) lands at offset 1 or at offset 3.
                        const int64_t e = layout == 101 ? r * bs + c : c * bs + r;
                        // The new block is already counted in index, so its values begin at
                        // (index.size() - 1) * bs * bs. The resize grows the vector on the block's
                        // first entry and changes nothing for the others.
                        values.resize(index.size() * bs * bs);
                        values[(index.size() - 1) * bs * bs + e] = block(i, j, r, c);
                    }
            }
            start.push_back(static_cast<I>(index.size()));
        }
        sparse_matrix* a = nullptr;
        // One array serves as both row starts and row ends, the ends being the same data shifted
        // by one. The check is an EXPECT because a fatal ASSERT returns from the function and
        // cannot be used in a constructor.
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

// The record is prepared twice on the same form, first without factors and then with them, so the
// second call has to extend what the first one built.
TYPED_TEST(SparseDiagonal, BlocksAreCopiedInvertedAndFactoredInEitherLayout) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // A const integer with a constant initializer can be read inside the lambda below without
    // being captured.
    const int64_t rows = 7000;  // two pieces of rows
    // The real parts of column 0 of a regular block are 0.5, 3 and 4, so partial pivoting brings
    // up another row in the first step. The last diagonal block is zero throughout: it adds three
    // zero diagonal entries but only one failed factorization.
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
        // The raw addresses are kept to show that the second call leaves these arrays in place. A
        // rebuilt array with equal contents would break readers that still hold the old pointer.
        const T* inverses = d.inv_diag;
        ASSERT_EQ(sparse::prepare_diagonal(d, form, true), 0);
        EXPECT_TRUE(sparse::diagonal_factored(d));
        EXPECT_EQ(d.diag_pos.data(), positions);
        EXPECT_EQ(d.inv_diag, inverses);
        // The singular last block is only counted: the call still returns 0 and the record still
        // reports itself as factored.
        EXPECT_EQ(d.lu_failure_count, 1);
        constexpr int bs = 3;
        for (int64_t i : {int64_t{0}, int64_t{4321}}) {
            // Row 0 has no left neighbour, so its diagonal block is the first one stored. Row 4321
            // starts at block 8641 with its neighbour, which puts the diagonal block at 8642.
            EXPECT_EQ(d.diag_pos[i], i == 0 ? 0 : 2 * i);
            for (int r = 0; r < bs; ++r) {
                // Diagonal entries sit at offsets 0, 4 and 8 of a 3 by 3 block in both layouts, so
                // this check needs no case for the layout. diag_values holds whole blocks of bs *
                // bs entries, while inv_diag holds only bs entries per block row.
                const int64_t e = r * (bs + 1);
                EXPECT_EQ(d.diag_values[i * bs * bs + e], block(i, i, r, r));
                EXPECT_TRUE(near(std::vector<T>{d.inv_diag[i * bs + r]},
                                 std::vector<T>{T(1) / block(i, i, r, r)}, 4));
            }
            // P L U, from the column-major factors and pivots, gives the block back.
            const T* f = d.diag_lu + i * bs * bs;
            // L and U share one block: L lies below the diagonal with its ones left out, and U on
            // and above it. The k == r case supplies the missing one, so lu(1, 1) is f[1] * f[3] +
            // f[4].
            Matrix<T> lu(bs, bs);
            for (int r = 0; r < bs; ++r)
                for (int c = 0; c < bs; ++c)
                    for (int k = 0; k <= std::min(r, c); ++k)
                        lu(r, c) += (k == r ? T(1) : f[k * bs + r]) * f[c * bs + k];
            // Factoring swapped row k with its pivot row for k going up, so the swaps are undone
            // from the last to the first. Pivots count rows from 1, hence the subtraction.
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

// The blocks are factored by the library's LU, whose failure counts like a singular block.
TYPED_TEST(SparseDiagonal, AFailedBlockFactorizationIsCounted) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // The diagonal entry of each row outweighs the other two together, 4 against 2 in real types,
    // so these blocks are regular. The one failure counted below therefore comes from the injected
    // fault and not from the data.
    const auto block = [](int64_t i, int64_t j, int r, int c) {
        return i != j ? T(1) : r == c ? scalar<T>(4 + r, 0.5) : scalar<T>(1, -1);
    };
    const BlockRows<T, I> a(10, 102, block);
    auto& form = a.form();
    auto& d = form.diagonal;
    testing::fail_local_factorization(3);
    ASSERT_EQ(sparse::prepare_diagonal(d, form, true), 0);
    EXPECT_EQ(testing::fail_local_factorization(0), 0);
    EXPECT_TRUE(sparse::diagonal_factored(d));
    EXPECT_EQ(d.lu_failure_count, 1);
}

// The rows are already spread over the workers, so no block's LU starts workers of its own, even
// where the LU would be worth threads.
TYPED_TEST(SparseDiagonal, EachBlockIsFactoredOnOneThread) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Static storage lets the lambda below count without a capture, and the atomic type allows
    // calls from several threads. A static keeps its value when the test is run again in the same
    // process, so it is cleared explicitly.
    static std::atomic<int> threaded_lu;
    threaded_lu = 0;
    testing::override_tuning([](const testing::TuningQuery& q) -> std::optional<int64_t> {
        if (q.routine != "GETRF") return std::nullopt;
        // A crossover of 0 makes even these 20 by 20 blocks count as large enough for threads. The
        // LU then stays on one thread only because of where it is called from.
        if (q.what == core::Tuning::crossover) return 0;
        ++threaded_lu;  // only a threaded LU asks for its block sizes
        return std::nullopt;
    });
    const auto block = [](int64_t i, int64_t j, int r, int c) {
        return i != j ? T(1) : r == c ? scalar<T>(4 + r, 0.5) : scalar<T>(1, -1);
    };
    {
        const Cores cores(8);
        const BlockRows<T, I> a(6, 101, block, true, 20);
        auto& d = a.form().diagonal;
        // The checks in this scope are EXPECTs, since a failed ASSERT would return at once and
        // leave the tuning override in place for the tests that follow.
        EXPECT_EQ(sparse::prepare_diagonal(d, a.form(), true), 0);
        EXPECT_TRUE(sparse::diagonal_factored(d));
        EXPECT_EQ(d.lu_failure_count, 0);
    }
    testing::override_tuning(nullptr);
    EXPECT_EQ(threaded_lu, 0);
}

TYPED_TEST(SparseDiagonal, ScalarDiagonalsAndTheirDefects) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Rows: 1e20 on the diagonal; a stored zero; no diagonal; 1e-25 after a lower entry.
    const T big = scalar<T>(1e20, 1e20), tiny = scalar<T>(1e-25, -1e-25);
    // Row 2 holds only column 0, so it is the row with the missing diagonal. Row 3 holds columns 0
    // and 3, at positions 3 and 4.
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
    // Row 2 has no diagonal, so it gets position 3, just past its only entry. Its upper part
    // starts at that same position, while a row with a stored diagonal starts its upper part one
    // further on: 4 and then 5 in row 3.
    EXPECT_EQ((std::vector<I>(d.diag_pos.data(), d.diag_pos.data() + 4)),
              (std::vector<I>{0, 1, 3, 4}));
    EXPECT_EQ((std::vector<I>(d.upper_start.data(), d.upper_start.data() + 4)),
              (std::vector<I>{1, 2, 3, 5}));
    // The inverse of a stored zero and of a missing diagonal is kept as 0, so neither puts an
    // infinity into the array.
    EXPECT_TRUE(near(std::vector<T>{d.inv_diag[0], d.inv_diag[1], d.inv_diag[2], d.inv_diag[3]},
                     std::vector<T>{T(1) / big, T(0), T(0), T(1) / tiny}, 4));
    // Neither reciprocal underflows or overflows, in single precision too.
    EXPECT_NE(d.inv_diag[0], T(0));
    EXPECT_TRUE(std::isfinite(std::abs(d.inv_diag[3])));
}

TYPED_TEST(SparseDiagonal, PositionsOfMissingDiagonalsFollowTheFillMode) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Rows: all right of the diagonal, from position 0; stored diagonal at 3; both sides; all
    // right, from position 7; all left; empty.
    const std::vector<std::vector<int>> rows{{1, 3}, {0, 1, 4}, {0, 3}, {4}, {1, 2}, {}};
    // The ten entries take positions 0-1, 2-4, 5-6, 7 and 8-9 for rows 0 to 4, and the empty row 5
    // starts and ends at 10. The expected positions below are read off this numbering.
    Csr<T, I> stored(6);
    for (const auto& row : rows) {
        for (int c : row) stored.push(c, scalar<T>(2 + c, 1));
        stored.end_row();
    }
    struct Case {
        int fill;
        std::vector<I> expected;
    };
    // For 40, a missing diagonal gets the position of the first entry to its right, or the row's
    // end: 6 in row 2, 10 in row 4. For 41, it gets the position before that entry, 5 in row 2 and
    // 6 in row 3, except that row 0 stays at 0 instead of falling to -1; rows with nothing to the
    // right still get their end. For 42, it is marked -1.
    const std::vector<Case> cases{
        {40, {0, 3, 6, 7, 10, 10}}, {41, {0, 3, 5, 6, 10, 10}}, {42, {-1, 3, -1, -1, -1, -1}}};
    // The same expected positions serve both bases, so diag_pos counts from 0 even when the stored
    // indices count from 1.
    for (int base : {0, 1}) {
        Csr<T, I> b = stored.with_base(base);
        for (const Case& c : cases) {
            for (bool values : {false, true}) {
                SCOPED_TRACE("base " + std::to_string(base) + ", fill mode " +
                             std::to_string(c.fill) + (values ? ", values" : ", positions only"));
                const OwnedHandle a = handle_over(b);
                auto& form = *sparse::handle_of<T, I>(a.get()).primary;
                auto& d = form.diagonal;
                ASSERT_EQ(values ? sparse::prepare_diagonal(d, form, false, c.fill)
                                 : sparse::prepare_diagonal_positions(d, form, c.fill),
                          0);
                EXPECT_EQ(std::vector<I>(d.diag_pos.data(), d.diag_pos.data() + 6), c.expected);
                EXPECT_EQ(d.missing_diag_count, 5);
                // An absent diagonal counts as missing and not also as zero, although its value is
                // reported as 0 further down.
                EXPECT_EQ(d.zero_diag_count, 0);
                if (!values) {
                    // Nothing but the positions; a later need completes the record around them.
                    EXPECT_TRUE(d.lower_end && d.upper_start);
                    EXPECT_FALSE(d.diag_values || d.inv_diag);
                    // Completing the record has to keep the positions array itself, not just its
                    // contents, so the address is compared as well.
                    const I* positions = d.diag_pos.data();
                    ASSERT_EQ(sparse::prepare_diagonal(d, form, false, c.fill), 0);
                    EXPECT_EQ(d.diag_pos.data(), positions);
                    EXPECT_EQ(std::vector<I>(positions, positions + 6), c.expected);
                }
                ASSERT_TRUE(sparse::diagonal_complete(d));
                for (int64_t i = 0; i < 6; ++i) {
                    const T diagonal = i == 1 ? scalar<T>(3, 1) : T(0);
                    EXPECT_EQ(d.diag_values[i], diagonal) << i;
                    EXPECT_EQ(d.inv_diag[i], i == 1 ? T(1) / diagonal : T(0)) << i;
                }
            }
        }
    }
    // Of two entries on the diagonal, positions alone take the first; values cannot tell them
    // apart from their sum.
    Csr<T, I> twice(2);
    // Row 0 stores column 0 twice, at positions 0 and 1, and column 1 at position 2, so the
    // diagonal of row 1 is at position 3. Asking for values on the same record afterwards is
    // refused with a status and does not pick one of the duplicates.
    for (int c : {0, 0, 1}) twice.push(c, T(1));
    twice.end_row();
    twice.push(1, T(1));
    twice.end_row();
    const OwnedHandle a = handle_over(twice);
    auto& form = *sparse::handle_of<T, I>(a.get()).primary;
    ASSERT_EQ(sparse::prepare_diagonal_positions(form.diagonal, form), 0);
    EXPECT_EQ((std::vector<I>(form.diagonal.diag_pos.data(), form.diagonal.diag_pos.data() + 2)),
              (std::vector<I>{0, 3}));
    EXPECT_EQ(form.diagonal.missing_diag_count, 0);
    EXPECT_EQ(sparse::prepare_diagonal(form.diagonal, form), ZUL_SPARSE_NOT_SUPPORTED);
}

/// Levels of the rows of a form for a forward (or backward) solve: a row comes one level after the
/// latest of the rows that its other entries name.
template <Value T, Index I>
Owned<sparse::trsv_level_structure<I>> levels_of(const sparse::sparse_format_data<T, I>& f,
                                                 bool forward) {
    const int64_t n = f.rows;
    std::vector<int64_t> level(n, 0);
    int64_t count = 0;
    // Rows are visited in solve order, so the levels of the rows they depend on are already final.
    // This holds only if the form's entries lie on the solved side of the diagonal: an entry on
    // the other side would name a row whose level is still 0.
    for (int64_t step = 0; step < n; ++step) {
        const int64_t r = forward ? step : n - 1 - step;
        for (I k = f.row_start[r] - f.index_base; k < f.row_end[r] - f.index_base; ++k) {
            const int64_t c = f.col_indx[k] - f.index_base;
            // The diagonal entry is skipped, since otherwise a row would have to come after
            // itself. In a lower bidiagonal form of three rows the levels are 0, 1 and 2.
            if (c != r) level[r] = std::max(level[r], level[c] + 1);
        }
        count = std::max(count, level[r] + 1);
    }
    auto s = make_owned<sparse::trsv_level_structure<I>>();
    s->level_count = static_cast<I>(count);
    s->level_pointer = Buffer<I>::zeroed(count + 1);
    s->row_order = Buffer<I>(n);
    // A counting sort by level: the counts go one slot to the right, so the running sum turns them
    // into the start of each level. Levels 0, 1, 1, 0 give pointers 0, 2, 4 and the row order 0,
    // 3, 1, 2.
    for (int64_t r = 0; r < n; ++r) ++s->level_pointer[level[r] + 1];
    for (int64_t l = 0; l < count; ++l) s->level_pointer[l + 1] += s->level_pointer[l];
    // The insertion points move forward as rows are placed, so they are a copy and level_pointer
    // keeps the starts. Within a level the rows stay in ascending order.
    std::vector<I> next(s->level_pointer.begin(), s->level_pointer.end());
    for (int64_t r = 0; r < n; ++r) s->row_order[next[level[r]]++] = static_cast<I>(r);
    return s;
}

/// op(A) y = alpha x for the dense triangle that `a` stands for, with plain loops.
template <Value T>
std::vector<T> dense_solve(const Matrix<T>& a, bool lower, T alpha, const std::vector<T>& x) {
    const int64_t n = a.rows;
    std::vector<T> y(n);
    for (int64_t step = 0; step < n; ++step) {
        const int64_t i = lower ? step : n - 1 - step;
        T sum = alpha * x[i];
        // Only the strict triangle on the solved side is read, and only entries of y that are
        // already computed. The diagonal is always divided by, so for a unit solve the caller must
        // first write ones into the matrix.
        for (int64_t j = lower ? 0 : i + 1; j < (lower ? i : n); ++j) sum -= a(i, j) * y[j];
        y[i] = sum / a(i, i);
    }
    return y;
}

/// a z = b by elimination with partial pivoting, with plain loops.
template <Value T>
std::vector<T> solve_dense(Matrix<T> a, std::vector<T> b) {
    // The matrix and the right-hand side are taken by value because elimination overwrites both.
    // The right-hand side turns into the solution in place. The matrix must be regular, as a zero
    // pivot would be divided by.
    const int64_t n = a.rows;
    for (int64_t k = 0; k < n; ++k) {
        int64_t p = k;
        for (int64_t i = k + 1; i < n; ++i)
            if (std::abs(a(i, k)) > std::abs(a(p, k))) p = i;
        for (int64_t j = 0; j < n; ++j) std::swap(a(k, j), a(p, j));
        // The right-hand side follows each row swap, so the solution comes out in the original
        // column order and needs no permutation afterwards.
        std::swap(b[k], b[p]);
        for (int64_t i = k + 1; i < n; ++i) {
            const T factor = a(i, k) / a(k, k);
            for (int64_t j = k; j < n; ++j) a(i, j) -= factor * a(k, j);
            b[i] -= factor * b[k];
        }
    }
    for (int64_t i = n - 1; i >= 0; --i) {
        for (int64_t j = i + 1; j < n; ++j) b[i] -= a(i, j) * b[j];
        b[i] /= a(i, i);
    }
    return b;
}

TYPED_TEST(SparseDiagonal, LevelSolvesOnEitherFormAndTriangle) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    const T alpha = scalar<T>(1.5, -0.5);
    const Csr<T, I> grid = laplacian<T, I>(5, 4, 3);
    std::vector<T> x(grid.rows);
    for (T& v : x) v = random.value<T>();
    for (bool lower : {true, false}) {
        Csr<T, I> t = (lower ? grid.lower() : grid.upper()).with_base(1);
        // The factors 1, 1.1 and 1.2 repeat along the stored entries so that values differ between
        // neighbours, and the imaginary part makes the conjugated operation differ from the plain
        // one in complex types. Base 1 makes the solves subtract the index base.
        for (int64_t k = 0; k < t.nnz(); ++k) t.values[k] *= scalar<T>(1 + 0.1 * (k % 3), 0.1);
        const OwnedHandle a = handle_over(t);
        auto& h = sparse::handle_of<T, I>(a.get());
        const auto transpose = sparse::for_width<I>(sparse::zul_sparse_transposeMatrix_i4,
                                                    sparse::zul_sparse_transposeMatrix_i8);
        // The transpose with its values and their conjugates.
        ASSERT_EQ(transpose(a.get(), 11), 0);
        ASSERT_EQ(transpose(a.get(), 12), 0);
        for (auto [transposed, operation] :
             {std::pair{false, 10}, std::pair{true, 11}, std::pair{true, 12}}) {
            auto& f = transposed ? *h.transposed : *h.primary;
            ASSERT_EQ(sparse::prepare_diagonal(f.diagonal, f), 0);
            // The slot follows the fill mode of the matrix, on either form.
            const bool forward = lower != transposed;
            auto& slot = lower ? f.optimized.lower_levels : f.optimized.upper_levels;
            sparse::hint_node node;
            for (int diag : {50, 51}) {
                const sparse_descriptor d{23, lower ? 40 : 41, diag};
                const std::string name =
                    std::string(transposed ? "t" : "n") + "t" + (lower ? "l" : "u");
                SCOPED_TRACE(name + ", operation " + std::to_string(operation) +
                             (diag == 51 ? ", unit" : ""));
                // An entry that the solve fails to write stays NaN and cannot pass for a result.
                std::vector<T> y(t.rows, nan<T>);
                // The slot may still hold levels from the previous pass, because operations 11 and
                // 12 share one transposed form and both diagonal modes share each form.
                slot.reset();
                // Without a level structure nothing is solved.
                EXPECT_EQ(
                    (call_export<T, I>("optimized_csr_trsv_" + name, &node, operation, alpha,
                                       a.get(), d, static_cast<const T*>(x.data()), y.data())),
                    ZUL_SPARSE_MISSING_DATA);
                slot = sparse::RecordSlot(levels_of(f, forward));
                ASSERT_EQ(
                    (call_export<T, I>("optimized_csr_trsv_" + name, &node, operation, alpha,
                                       a.get(), d, static_cast<const T*>(x.data()), y.data())),
                    0);
                // The reference applies the operation in steps: transpose, conjugate for 12, then
                // ones on the diagonal for 51. It goes through dense_solve, so it shares neither
                // the level order nor the stored inverses with the code under test.
                Matrix<T> m = (transposed ? t.transposed() : t).dense();
                if (operation == 12)
                    for (int64_t i = 0; i < m.rows; ++i)
                        for (int64_t j = 0; j < m.cols; ++j) m(i, j) = conjugate(m(i, j));
                if (diag == 51)
                    for (int64_t i = 0; i < m.rows; ++i) m(i, i) = T(1);
                EXPECT_TRUE(near(y, dense_solve(m, forward, alpha, x), 64));
                // The row kernel under its exported name, as the executor calls it.
                const T* values = transposed ? f.view(operation).values : f.values;
                std::vector<T> z(t.rows, nan<T>);
                ASSERT_EQ((call_export<T, I>(
                              std::string("csr_") + (forward ? "ntl" : "ntu") + "_sv", I(f.lines()),
                              values, static_cast<const I*>(f.col_indx),
                              static_cast<const I*>(f.row_start), static_cast<const I*>(f.row_end),
                              static_cast<const T*>(x.data()), z.data(), diag, I(f.index_base),
                              static_cast<const sparse::trsv_level_structure<I>*>(
                                  slot.template get<sparse::trsv_level_structure<I>>()),
                              static_cast<const sparse::diagonal_data<T, I>*>(&f.diagonal), alpha)),
                          0);
                // Equality is exact here: the exported kernel and the solve above it must give the
                // same numbers, not just close ones.
                EXPECT_EQ(z, y);
                if (transposed) continue;
                // The diagonal kernels read only the diagonal, plain or conjugated.
                for (bool conjugated : {false, true}) {
                    std::vector<T> w(t.rows, nan<T>), expected(t.rows);
                    for (int64_t i = 0; i < t.rows; ++i) {
                        expected[i] = alpha * x[i] / (conjugated ? conjugate(m(i, i)) : m(i, i));
                    }
                    ASSERT_EQ(
                        (call_export<T, I>(
                            conjugated ? "csr_ctd_sv" : "csr_ntd_sv", I(f.rows),
                            static_cast<const T*>(f.values), static_cast<const I*>(f.col_indx),
                            static_cast<const I*>(f.row_start), static_cast<const I*>(f.row_end),
                            static_cast<const T*>(x.data()), w.data(), diag, I(f.index_base),
                            static_cast<const sparse::diagonal_data<T, I>*>(&f.diagonal), alpha)),
                        0);
                    EXPECT_TRUE(near(w, expected, 4)) << conjugated;
                }
            }
        }
    }
}

TYPED_TEST(SparseDiagonal, BlockLevelAndBlockDiagonalSolves) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    constexpr int bs = 3;
    const int64_t rows = 6;
    const T alpha = scalar<T>(-0.5, 2);
    // Column 0 of a diagonal block has real parts 0.25, 2 and 3, so solving with whole blocks
    // needs row swaps. Entries differ between (r, c) and (c, r), which makes a mixed-up layout or
    // a forgotten transpose show in the result.
    const auto value = [](int64_t i, int64_t j, int r, int c) {
        if (i != j) return scalar<T>(0.5 + 0.1 * r, 0.1 * c);
        return r == c ? scalar<T>(0.25 + r, 0.5) : scalar<T>(1 + r - 0.5 * c, -0.25);
    };
    std::vector<T> x(rows * bs);
    for (T& v : x) v = random.value<T>();
    for (int layout : {101, 102}) {
        const BlockRows<T, I> a(rows, layout, value);
        auto& f = a.form();
        ASSERT_EQ(sparse::prepare_diagonal(f.diagonal, f, true), 0);
        // Levels are built over block rows. Each row depends on the one before it, so the six rows
        // form six levels of one row each.
        f.optimized.lower_levels = sparse::RecordSlot(levels_of(f, true));
        const Matrix<T> dense = to_dense<T, I>(a.handle.get());
        for (int type : {23, 25}) {
            for (int diag : {50, 51}) {
                SCOPED_TRACE("layout " + std::to_string(layout) + ", type " + std::to_string(type) +
                             (diag == 51 ? ", unit" : ""));
                // Type 23: the scalar lower triangle; 25: whole diagonal blocks.
                Matrix<T> m = dense;
                // For type 23 a unit diagonal replaces only the scalar diagonal, and for type 25
                // it replaces the whole diagonal block by the identity. Entry (4, 3) lies inside
                // block 1, so with a unit diagonal it survives under 23 and becomes 0 under 25.
                for (int64_t i = 0; i < m.rows; ++i) {
                    for (int64_t j = 0; j < m.cols; ++j) {
                        const bool in_block = i / bs == j / bs;
                        if (type == 23 && j > i) m(i, j) = 0;
                        if (diag == 51 && (type == 23 ? i == j : in_block))
                            m(i, j) = i == j ? T(1) : T(0);
                    }
                }
                // Whole blocks need a general solve: the matrix is block lower, solved as dense.
                std::vector<T> b(m.rows);
                for (int64_t i = 0; i < m.rows; ++i) b[i] = alpha * x[i];
                const std::vector<T> expected = solve_dense(m, b);
                sparse::hint_node node;
                std::vector<T> y(rows * bs, nan<T>);
                ASSERT_EQ((call_export<T, I>("optimized_bsr_trsv_ntl", &node, 10, alpha,
                                             a.handle.get(), sparse_descriptor{type, 40, diag},
                                             static_cast<const T*>(x.data()), y.data())),
                          0);
                EXPECT_TRUE(near(y, expected, 64));
                // The block kernel under its exported name.
                std::vector<T> z(rows * bs, nan<T>);
                ASSERT_EQ((call_export<T, I>(
                              "bsr_ntl_sv", I(f.rows), I(f.block_size), I(f.block_layout),
                              static_cast<const T*>(f.values), static_cast<const I*>(f.col_indx),
                              static_cast<const I*>(f.row_start), static_cast<const I*>(f.row_end),
                              static_cast<const T*>(x.data()), z.data(), diag, I(f.index_base),
                              static_cast<const sparse::trsv_level_structure<I>*>(
                                  f.optimized.lower_levels
                                      .template get<sparse::trsv_level_structure<I>>()),
                              static_cast<const sparse::diagonal_data<T, I>*>(&f.diagonal), type,
                              I(0), alpha)),
                          0);
                EXPECT_EQ(z, y);
            }
        }
    }
    // The upper solve, and both solves on the transpose, which holds transposed blocks.
    const auto transpose = sparse::for_width<I>(sparse::zul_sparse_transposeMatrix_i4,
                                                sparse::zul_sparse_transposeMatrix_i8);
    for (int layout : {101, 102}) {
        for (bool upper : {false, true}) {
            const BlockRows<T, I> a(rows, layout, value, true, bs, upper);
            auto& h = sparse::handle_of<T, I>(a.handle.get());
            ASSERT_EQ(transpose(a.handle.get(), 11), 0);
            const Matrix<T> dense = to_dense<T, I>(a.handle.get());
            for (bool transposed : {false, true}) {
                if (!transposed && !upper) continue;  // the lower solve is above
                auto& f = transposed ? *h.transposed : *h.primary;
                ASSERT_EQ(sparse::prepare_diagonal(f.diagonal, f, true), 0);
                // Forward holds for the lower matrix as stored and for the transpose of the upper
                // one. The slot is again chosen by the matrix's own triangle and not by the
                // direction.
                const bool forward = upper == transposed;
                (upper ? f.optimized.upper_levels : f.optimized.lower_levels) =
                    sparse::RecordSlot(levels_of(f, forward));
                const std::string name =
                    std::string(transposed ? "t" : "n") + "t" + (upper ? "u" : "l");
                for (int diag : {50, 51}) {
                    SCOPED_TRACE("layout " + std::to_string(layout) + ", " + name +
                                 (diag == 51 ? ", unit" : ""));
                    // The scalar triangle of the matrix's fill mode, then transposed.
                    Matrix<T> m = dense;
                    for (int64_t i = 0; i < m.rows; ++i) {
                        for (int64_t j = 0; j < m.cols; ++j) {
                            if (upper ? j < i : j > i) m(i, j) = 0;
                            if (diag == 51 && i == j) m(i, j) = T(1);
                        }
                    }
                    // The cut to a triangle is made before transposing because the fill mode
                    // describes the original matrix. The copy n is needed since writing m in place
                    // would overwrite entries that are still to be read.
                    if (transposed) {
                        const Matrix<T> n = m;
                        for (int64_t i = 0; i < m.rows; ++i)
                            for (int64_t j = 0; j < m.cols; ++j) m(i, j) = n(j, i);
                    }
                    std::vector<T> b(m.rows);
                    for (int64_t i = 0; i < m.rows; ++i) b[i] = alpha * x[i];
                    sparse::hint_node node;
                    std::vector<T> y(rows * bs, nan<T>);
                    ASSERT_EQ((call_export<T, I>("optimized_bsr_trsv_" + name, &node,
                                                 transposed ? 11 : 10, alpha, a.handle.get(),
                                                 sparse_descriptor{23, upper ? 41 : 40, diag},
                                                 static_cast<const T*>(x.data()), y.data())),
                              0);
                    EXPECT_TRUE(near(y, solve_dense(m, b), 64));
                    // Forward cases are left out because bsr_ntl_sv was called directly above.
                    // What remains is the upper matrix as stored and the transpose of the lower
                    // one.
                    if (forward) continue;
                    // The backward block kernel under its exported name, as the executor calls it.
                    std::vector<T> z(rows * bs, nan<T>);
                    ASSERT_EQ(
                        (call_export<T, I>(
                            "bsr_ntu_sv", I(f.rows), I(f.block_size), I(f.block_layout),
                            static_cast<const T*>(f.values), static_cast<const I*>(f.col_indx),
                            static_cast<const I*>(f.row_start), static_cast<const I*>(f.row_end),
                            static_cast<const T*>(x.data()), z.data(), diag, I(f.index_base),
                            static_cast<const sparse::trsv_level_structure<I>*>(
                                (upper ? f.optimized.upper_levels : f.optimized.lower_levels)
                                    .template get<sparse::trsv_level_structure<I>>()),
                            static_cast<const sparse::diagonal_data<T, I>*>(&f.diagonal), 23, I(0),
                            alpha)),
                        0);
                    EXPECT_EQ(z, y);
                }
            }
        }
    }
    // Whole blocks are solved with their factors: without them there is nothing to solve with.
    // Blocks of one entry are scalars, which have none.
    for (int block_size : {3, 1}) {
        SCOPED_TRACE("block size " + std::to_string(block_size));
        const BlockRows<T, I> a(rows, 101, value, true, block_size);
        auto& f = a.form();
        f.optimized.lower_levels = sparse::RecordSlot(levels_of(f, true));
        const auto diagonal_only = [&](int64_t i, int64_t j, int r, int c) {
            return i == j ? value(i, j, r, c) : T(0);
        };
        // The neighbouring blocks are still stored here, filled with zeros, so the block-diagonal
        // solve meets rows with more than one block and has to find the diagonal one by its
        // position.
        const BlockRows<T, I> blocks(rows, 101, diagonal_only, true, block_size);
        auto& g = blocks.form();
        // The pass without factors comes first, because a later need adds to the record and the
        // factors would then already be there.
        for (bool factored : {false, true}) {
            ASSERT_EQ(sparse::prepare_diagonal(f.diagonal, f, factored), 0);
            ASSERT_EQ(sparse::prepare_diagonal(g.diagonal, g, factored), 0);
            const bool ready = factored || block_size == 1;
            // Only the form of a was given a level structure. The block-diagonal solve is expected
            // to succeed without one, since its block rows do not depend on each other.
            for (auto [form, name, type] : {std::tuple{&a, "optimized_bsr_trsv_ntl", 25},
                                            std::tuple{&blocks, "optimized_bsr_trsv__bld", 26}}) {
                Matrix<T> m = to_dense<T, I>(form->handle.get());
                std::vector<T> b(m.rows);
                for (int64_t i = 0; i < m.rows; ++i) b[i] = alpha * x[i];
                sparse::hint_node node;
                std::vector<T> y(rows * block_size, nan<T>);
                ASSERT_EQ((call_export<T, I>(name, &node, 10, alpha, form->handle.get(),
                                             sparse_descriptor{type, 40, 50},
                                             static_cast<const T*>(x.data()), y.data())),
                          ready ? 0 : ZUL_SPARSE_MISSING_DATA)
                    << name;
                if (ready) {
                    EXPECT_TRUE(near(y, solve_dense(m, b), 64)) << name;
                }
                if (!ready || form != &blocks) continue;
                // The block-diagonal kernel under its exported name, as the executor calls it.
                std::vector<T> z(y.size(), nan<T>);
                ASSERT_EQ((call_export<T, I>(
                              "bsr_ntd_sv", I(g.rows), I(g.block_size), I(g.block_layout),
                              static_cast<const T*>(g.values), static_cast<const I*>(g.col_indx),
                              static_cast<const I*>(g.row_start), static_cast<const I*>(g.row_end),
                              static_cast<const T*>(x.data()), z.data(), 50, I(g.index_base),
                              static_cast<const sparse::diagonal_data<T, I>*>(&g.diagonal), alpha)),
                          0);
                EXPECT_EQ(z, y);
            }
        }
    }
    // A unit triangle need not store its diagonal blocks: a row without one does not borrow the
    // next row's first block.
    {
        // Row 0 is empty here, and each later row i holds only block i - 1. The position where row
        // 0 would have its diagonal therefore belongs to row 1.
        const BlockRows<T, I> a(rows, 101, value, false);
        auto& f = a.form();
        // Asking for factors still succeeds when there is no diagonal block to factor.
        ASSERT_EQ(sparse::prepare_diagonal(f.diagonal, f, true), 0);
        f.optimized.lower_levels = sparse::RecordSlot(levels_of(f, true));
        Matrix<T> m = to_dense<T, I>(a.handle.get());
        // The stored blocks lie strictly below the diagonal blocks, so adding ones gives the
        // complete unit triangle and nothing has to be cut off above it.
        for (int64_t i = 0; i < m.rows; ++i) m(i, i) = T(1);
        std::vector<T> b(m.rows);
        for (int64_t i = 0; i < m.rows; ++i) b[i] = alpha * x[i];
        sparse::hint_node node;
        std::vector<T> y(rows * bs, nan<T>);
        ASSERT_EQ((call_export<T, I>("optimized_bsr_trsv_ntl", &node, 10, alpha, a.handle.get(),
                                     sparse_descriptor{23, 40, 51}, static_cast<const T*>(x.data()),
                                     y.data())),
                  0);
        EXPECT_TRUE(near(y, solve_dense(m, b), 64));
    }
    // Block diagonal: the factors, or alpha x for a unit diagonal.
    const auto diagonal_only = [&](int64_t i, int64_t j, int r, int c) {
        return i == j ? value(i, j, r, c) : T(0);
    };
    // This form starts with no diagonal prepared at all, unlike the loop above, where the record
    // was complete but lacked factors. Both cases report missing data.
    const BlockRows<T, I> a(rows, 101, diagonal_only);
    sparse::hint_node node;
    std::vector<T> y(rows * bs, nan<T>);
    // Without factors there is nothing to solve with.
    EXPECT_EQ((call_export<T, I>("optimized_bsr_trsv__bld", &node, 10, alpha, a.handle.get(),
                                 sparse_descriptor{26, 40, 50}, static_cast<const T*>(x.data()),
                                 y.data())),
              ZUL_SPARSE_MISSING_DATA);
    ASSERT_EQ(sparse::prepare_diagonal(a.form().diagonal, a.form(), true), 0);
    ASSERT_EQ((call_export<T, I>("optimized_bsr_trsv__bld", &node, 10, alpha, a.handle.get(),
                                 sparse_descriptor{26, 40, 50}, static_cast<const T*>(x.data()),
                                 y.data())),
              0);
    Matrix<T> m = to_dense<T, I>(a.handle.get());
    std::vector<T> b(m.rows);
    for (int64_t i = 0; i < m.rows; ++i) b[i] = alpha * x[i];
    EXPECT_TRUE(near(y, solve_dense(m, b), 64));
    ASSERT_EQ((call_export<T, I>("optimized_bsr_trsv__bld", &node, 10, alpha, a.handle.get(),
                                 sparse_descriptor{26, 40, 51}, static_cast<const T*>(x.data()),
                                 y.data())),
              0);
    // With a unit diagonal the stored blocks play no part in the answer, so the result is compared
    // with alpha x directly and with a tighter tolerance than the factored solve.
    EXPECT_TRUE(near(y, b, 4));
}

}  // namespace
}  // namespace zul::test
