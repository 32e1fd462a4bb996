// The symmetric Gauss-Seidel optimizer and its scheduled sweeps, against a plain sweep.
#include "sparse/gauss_seidel.h"

#include <cstring>

#include "platform/tkr.h"
#include "sparse/optimizers.h"
#include "sparse/triangular.h"
#include "tests/support/machine.h"
#include "tests/support/sparse_handle.h"

namespace zul::test {
namespace {

template <class F>
class SparseGaussSeidel : public ::testing::Test {};
TYPED_TEST_SUITE(SparseGaussSeidel, SparseForms);

/// A symmetric, diagonally dominant matrix on a grid: the Laplacian with complex parts that
/// depend on the pair of points only.
template <Value T, Index I>
Csr<T, I> grid(int64_t nx, int64_t ny, int64_t nz, Stencil stencil = Stencil::star) {
    Csr<T, I> a = laplacian<T, I>(nx, ny, nz, stencil);
    int64_t k = 0;
    a.for_each([&](int64_t i, int64_t j, T) {
        // Using only the smaller index and the sum gives (i, j) and (j, i) the same factor. For
        // the pair 1 and 2 it is 1 + 0.125 * 1 = 1.125 with imaginary part 0.25 * 3 = 0.75.
        // Complex matrices come out symmetric, not Hermitian.
        const int64_t low = std::min(i, j), high = std::max(i, j);
        a.values[k++] *= scalar<T>(1 + 0.125 * (low % 3), 0.25 * ((low + high) % 4));
    });
    return a;
}

/// x = alpha x, then one forward and one backward sweep with plain loops over the whole matrix.
template <Value T, Index I>
std::vector<T> plain_sweep(const Csr<T, I>& a, T alpha, const std::vector<T>& b, std::vector<T> x) {
    for (T& v : x) v *= alpha;
    // Solves row i for x[i] with the newest values of the other unknowns. The sweep works in
    // place, so the order in which the rows are visited decides the result.
    const auto row = [&](int64_t i) {
        T rest = b[i], diagonal = 0;
        for (int64_t k = a.start[i] - a.base; k < a.start[i + 1] - a.base; ++k) {
            const int64_t j = a.index[k] - a.base;
            if (j == i) {
                // Adding up instead of assigning lets a diagonal entry stored in several parts
                // count as their sum.
                diagonal += a.values[k];
            } else {
                rest -= a.values[k] * x[j];
            }
        }
        x[i] = rest / diagonal;
    };
    for (int64_t i = 0; i < a.rows; ++i) row(i);
    // The backward sweep starts again at the last row. Its inputs have not changed since the
    // forward sweep, so that row gets the same value twice.
    for (int64_t i = a.rows - 1; i >= 0; --i) row(i);
    return x;
}

// The reference for products: y starts at zero and gathers the stored entries one by one. The
// matrix is taken as stored, so callers pass the full matrix or a filtered one, not a triangle
// that stands for a symmetric matrix.
template <Value T, Index I>
std::vector<T> plain_product(const Csr<T, I>& a, const std::vector<T>& x) {
    std::vector<T> y(a.rows);
    a.for_each([&](int64_t i, int64_t j, T v) { y[i] += v * x[j]; });
    return y;
}

/// y = T^-1 x by substitution with plain loops, T the lower or upper triangle of `a`.
template <Value T, Index I>
std::vector<T> plain_solve(const Csr<T, I>& a, bool lower, const std::vector<T>& x) {
    std::vector<T> y(a.rows);
    for (int64_t step = 0; step < a.rows; ++step) {
        // The lower triangle is solved from the first row down and the upper one from the last row
        // up, so each y[j] that a row reads is already final.
        const int64_t i = lower ? step : a.rows - 1 - step;
        T rest = x[i], diagonal = 0;
        for (int64_t k = a.start[i] - a.base; k < a.start[i + 1] - a.base; ++k) {
            const int64_t j = a.index[k] - a.base;
            if (j == i) diagonal += a.values[k];
            // Entries of the other triangle are skipped, so callers can pass the full matrix for
            // either solve.
            if (lower ? j < i : j > i) rest -= a.values[k] * y[j];
        }
        y[i] = rest / diagonal;
    }
    return y;
}

// Records a hint for operation 10 and then optimizes. A failure to set the hint is reported here,
// while the status of the optimizer goes back to the caller to judge.
template <Value T, Index I>
int hint_symgs(sparse_matrix* a, sparse_descriptor d) {
    EXPECT_EQ(ZUL_SPARSE_FRONT_END(I, set_symgs_hint)(a, 10, d, I(10)), 0);
    return ZUL_SPARSE_FRONT_END(I, optimize)(a);
}

/// The stored triangle of a fill mode, or the whole matrix.
template <Value T, Index I>
Csr<T, I> stored_part(const Csr<T, I>& full, int fill) {
    // Fill mode 40 is the lower triangle, 41 the upper one, and any other value the full matrix.
    return fill == 40 ? full.lower() : fill == 41 ? full.upper() : full;
}

// Looks up the form that the sweeps of this fill mode read, and the schedule kept with it. The
// result belongs to the handle, and it is null when no such form has been made.
template <Value T, Index I>
const sparse::symgs_optimal_data<T, I>* schedule_for(sparse_matrix* a, int fill) {
    auto* form = sparse::sweep_form(sparse::handle_of<T, I>(a), fill);
    return form ? sparse::schedule_of(*form) : nullptr;
}

/// Whether the first symgs node holds the scheduled sweeps.
template <Value T, Index I>
bool installed(sparse_matrix* a) {
    using namespace sparse;
    // The head is read without a test, so a symgs hint must have been set on the handle before.
    const hint_node& node = *a->symgs_hints.head;
    // Both the plain sweep and the one with a product must point to the scheduled routines; a node
    // with only one of them does not count.
    return node.executor == hint_executor(ZUL_SPARSE_ENTRY(T, I, optimized_csr_symgs_ng)) &&
           node.mv_executor == hint_executor(ZUL_SPARSE_ENTRY(T, I, optimized_csr_symgs_mv_ng));
}

/// Sweeps and products of every fill mode, base and alpha, on a grid that gives a colour a plane.
template <Value T, Index I>
void check_sweeps(const Csr<T, I>& full, int64_t roundings) {
    Random random;
    const int64_t n = full.rows;
    // Holds eight threads for the whole function, so that the schedules are built and run with the
    // same number.
    const Cores cores(8);
    for (int base : {0, 1}) {
        for (int fill : {40, 41, 42}) {
            // The handle reads these arrays in place, so they have to live at least as long as it
            // does.
            Csr<T, I> stored = stored_part(full, fill).with_base(base);
            OwnedHandle a = handle_over(stored);
            const sparse_descriptor d{21, fill, 50};
            ASSERT_EQ((hint_symgs<T, I>(a.get(), d)), 0);
            ASSERT_TRUE((installed<T, I>(a.get())));
            const auto* s = schedule_for<T, I>(a.get(), fill);
            ASSERT_NE(s, nullptr);
            // With two colours or fewer there would be little order between the supernodes to get
            // wrong.
            EXPECT_GT(s->color_count, 2) << "fill " << fill << " rows " << n;
            // Alpha 0 discards the start vector, 1 leaves it as it is, and the third value has an
            // imaginary part for the complex types.
            for (T alpha : {T(0), T(1), scalar<T>(0.75, -0.5)}) {
                SCOPED_TRACE("base " + std::to_string(base) + ", fill mode " +
                             std::to_string(fill) + ", alpha " + std::to_string(std::real(alpha)));
                // y starts as NaN, so an element that the product leaves out cannot pass the
                // comparison.
                std::vector<T> b(n), start(n), y(n, nan<T>);
                for (T& v : b) v = random.value<T>();
                for (T& v : start) v = random.value<T>();
                // The expected sweep runs on the full matrix even when the handle holds one
                // triangle: type 21 means that the other triangle is implied.
                const std::vector<T> expected = plain_sweep(full, alpha, b, start);
                std::vector<T> x = start;
                ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, symgs)(10, a.get(), d, alpha, b.data(), x.data()),
                          0);
                EXPECT_TRUE(near(x, expected, roundings));
                // The first call overwrote x, and the second one has to start from the same
                // vector.
                x = start;
                ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, symgs_mv)(10, a.get(), d, alpha, b.data(),
                                                           x.data(), y.data()),
                          0);
                EXPECT_TRUE(near(x, expected, roundings));
                // The product belongs to the swept x, so it is compared with a product of the x
                // that the call returned.
                EXPECT_TRUE(near(y, plain_product(full, x), roundings));
            }
        }
    }
}

TYPED_TEST(SparseGaussSeidel, HintedSweepsMatchAPlainSweep) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Lines of 7 or more points end their supernodes.
    check_sweeps(grid<T, I>(8, 4, 5), 100);
    // The box stencil couples each point to its diagonal neighbours as well, which gives fuller
    // rows than the star. The 384 rows are allowed twice the rounding.
    check_sweeps(grid<T, I>(8, 8, 6, Stencil::box), 200);
}

TYPED_TEST(SparseGaussSeidel, ThreadedSweepsAreRightAndRepeatBitForBit) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Above 10000 rows the element-wise steps run on all workers too.
    const Csr<T, I> full = sanitized ? grid<T, I>(12, 12, 10) : grid<T, I>(24, 24, 20);
    const int64_t n = full.rows;
    Random random;
    std::vector<T> b(n), start(n);
    for (T& v : b) v = random.value<T>();
    for (T& v : start) v = random.value<T>();
    const T alpha = scalar<T>(0.5, 0.25);
    const std::vector<T> expected = plain_sweep(full, alpha, b, start);
    Csr<T, I> stored = full.lower();
    OwnedHandle a = handle_over(stored);
    const sparse_descriptor d{21, 40, 50};
    {
        // The schedule is made once with eight threads, and this setting ends with the block. The
        // sweeps below then replay the same schedule with 1, 2, 8 and 30 threads.
        const Cores prepared(8);
        ASSERT_EQ((hint_symgs<T, I>(a.get(), d)), 0);
    }
    std::vector<T> first;
    for_each_thread_count({1, 2, 8, 30}, [&](int) {
        std::vector<T> x = start, y(n);
        ASSERT_EQ(
            ZUL_SPARSE_ENTRY(T, I, symgs_mv)(10, a.get(), d, alpha, b.data(), x.data(), y.data()),
            0);
        EXPECT_TRUE(near(x, expected, 100));
        // The first thread count supplies the reference for all later ones. Being near the plain
        // sweep is not enough: the bytes have to agree, so no order of rounding may depend on the
        // threads.
        if (first.empty()) first = x;
        EXPECT_EQ(std::memcmp(first.data(), x.data(), n * sizeof(T)), 0);
    });
    // And on every processor: the kernels' wider copies round each product as the portable one.
    for_each_level([&](int) {
        const Cores cores(8);
        std::vector<T> x = start, y(n);
        ASSERT_EQ(
            ZUL_SPARSE_ENTRY(T, I, symgs_mv)(10, a.get(), d, alpha, b.data(), x.data(), y.data()),
            0);
        // Compared with the result of the thread counts above, which ties the processor levels to
        // them as well as to one another.
        EXPECT_EQ(std::memcmp(first.data(), x.data(), n * sizeof(T)), 0);
    });
    // Called from inside a parallel region, each task on a handle of its own.
    Csr<T, I> other_stored = full.lower();
    // A schedule carries dependency counters that a running sweep changes, so two sweeps at the
    // same time need two handles, each with its own schedule.
    OwnedHandle other = handle_over(other_stored);
    ASSERT_EQ((hint_symgs<T, I>(other.get(), d)), 0);
    std::vector<T> results[2] = {start, start};
    const Cores cores(8);
    // Two steps of one index each. Each task writes only its own result vector, while b is shared
    // and only read.
    tkr::parallel_for(tkr::Range{0, 2, 1}, [&](tkr::Range r) {
        for (int64_t k = r.begin; k < r.end; ++k) {
            ZUL_SPARSE_ENTRY(T, I, symgs)
            (10, k ? other.get() : a.get(), d, alpha, b.data(), results[k].data());
        }
    });
    for (const auto& x : results) EXPECT_TRUE(near(x, expected, 100));
}

TYPED_TEST(SparseGaussSeidel, NodesThatCannotBeServedKeepTheDefault) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Calls the optimizer directly on a node of its own instead of going through the hint list.
    // The executor must be set exactly when the status is 0, so a refused node still leads to the
    // default procedure.
    const auto optimize = [](sparse_matrix* a, sparse_descriptor d, int operation = 10) {
        using namespace sparse;
        hint_node node;
        node.operation = operation;
        node.descr = d;
        const int status = ZUL_SPARSE_ENTRY(T, I, optimize_csr_symgs)(a, &node);
        EXPECT_EQ(bool(node.executor), status == 0);
        return status;
    };
    const Csr<T, I> full = grid<T, I>(3, 3, 2);
    Csr<T, I> lower = full.lower();
    OwnedHandle a = handle_over(lower);
    EXPECT_EQ(optimize(a.get(), {22, 40, 50}), 6);
    EXPECT_EQ(optimize(a.get(), {21, 40, 51}), 6);
    EXPECT_EQ(optimize(a.get(), {21, 40, 50}, 11), 6);
    // The same handle that was refused three times is now accepted, so a refusal leaves nothing
    // behind that blocks a later attempt.
    EXPECT_EQ(optimize(a.get(), {21, 40, 50}), 0);
    // A zero or missing diagonal entry.
    Csr<T, I> zero = lower;
    // In a sorted lower triangle the diagonal closes its row. The entry before the start of row 3
    // is therefore the diagonal of row 2.
    zero.values[zero.start[3] - 1] = 0;
    EXPECT_EQ(optimize(handle_over(zero).get(), {21, 40, 50}), 3);
    // Drops only the entry (4, 4), so the pattern stays symmetric and the missing diagonal is the
    // one thing wrong.
    Csr<T, I> missing = full.filtered([](int64_t i, int64_t j) { return i != j || i != 4; });
    EXPECT_EQ(optimize(handle_over(missing).get(), {21, 42, 50}), 3);
    // The full fill mode reads the stored pattern as it is: it must be symmetric.
    Csr<T, I> unsymmetric = full.filtered([](int64_t i, int64_t j) { return i != 0 || j != 1; });
    EXPECT_EQ(optimize(handle_over(unsymmetric).get(), {21, 42, 50}), 6);
    Csr<T, I> whole = full;
    EXPECT_EQ(optimize(handle_over(whole).get(), {21, 42, 50}), 0);
    // Not square.
    Csr<T, I> wide = full;
    // Only the column count grows, to 19 against 18 rows; the entries themselves stay valid.
    wide.cols += 1;
    EXPECT_EQ(optimize(handle_over(wide).get(), {21, 40, 50}), 3);
    // A diagonal entry stored twice.
    Csr<T, I> twice(full.cols);
    for (int64_t i = 0; i < full.rows; ++i) {
        for (I k = full.start[i]; k < full.start[i + 1]; ++k) {
            // The diagonal of row 2 goes in as two halves, which add up to the same matrix. It is
            // refused all the same, in the full fill mode and for a triangle.
            const bool split = full.index[k] == i && i == 2;
            twice.push(full.index[k], split ? full.values[k] / T(2) : full.values[k]);
            if (split) twice.push(full.index[k], full.values[k] / T(2));
        }
        twice.end_row();
    }
    EXPECT_EQ(optimize(handle_over(twice).get(), {21, 42, 50}), 6);
    EXPECT_EQ(optimize(handle_over(twice).get(), {21, 40, 50}), 6);
    // Rows given by starts and ends: the full fill mode reads the stored rows in place.
    {
        Csr<T, I> rows = full;
        // The ends hold the same numbers as the starts moved by one, but in an array of their own.
        // The full fill mode refuses that, while a triangle is accepted because its view is a
        // copy.
        std::vector<I> ends(rows.start.begin() + 1, rows.start.end());
        sparse_matrix* h = nullptr;
        ASSERT_EQ(
            ZUL_SPARSE_ENTRY(T, I, create_csr)(&h, 0, rows.rows, rows.cols, rows.start.data(),
                                               ends.data(), rows.index.data(), rows.values.data()),
            0);
        const OwnedHandle owner(h);
        EXPECT_EQ(optimize(h, {21, 42, 50}), 6);
        EXPECT_EQ(optimize(h, {21, 41, 50}), 0);
    }
    // Rows with gaps between them, holding entries that belong to no row: a triangle's view and
    // sweeps read each row only up to its end.
    for (int fill : {40, 41}) {
        const Csr<T, I> part = stored_part(full, fill);
        std::vector<I> starts, ends, index;
        std::vector<T> values;
        for (int64_t i = 0; i < part.rows; ++i) {
            // Each row is followed by one stray entry. In the lower triangle row 0 is entry 0,
            // entry 1 is the stray one, and row 1 starts at 2, so ends[0] = 1 differs from
            // starts[1] = 2.
            starts.push_back(I(index.size()));
            for (I k = part.start[i]; k < part.start[i + 1]; ++k) {
                index.push_back(part.index[k]);
                values.push_back(part.values[k]);
            }
            ends.push_back(I(index.size()));
            // A column that the triangle keeps, were it read.
            index.push_back(I(fill == 40 ? 0 : part.rows - 1));
            // The value is large beside the matrix entries, so reading a stray entry even once
            // would push the result far outside the tolerance.
            values.push_back(T(1000));
        }
        sparse_matrix* h = nullptr;
        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, create_csr)(&h, 0, part.rows, part.cols, starts.data(),
                                                     ends.data(), index.data(), values.data()),
                  0);
        const OwnedHandle owner(h);
        ASSERT_EQ((hint_symgs<T, I>(h, {21, fill, 50})), 0);
        ASSERT_TRUE((installed<T, I>(h)));
        const int64_t n = full.rows;
        std::vector<T> b(n, T(1)), x(n, T(0.5)), y(n);
        // The full matrix without the stray entries gives the reference, so the gaps must make no
        // difference.
        const std::vector<T> expected = plain_sweep(full, T(1), b, x);
        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, symgs_mv)(10, h, {21, fill, 50}, T(1), b.data(), x.data(),
                                                   y.data()),
                  0);
        EXPECT_TRUE(near(x, expected, 100)) << fill;
        EXPECT_TRUE(near(y, plain_product(full, x), 100)) << fill;
    }
}

TYPED_TEST(SparseGaussSeidel, EdgesOfTheSchedule) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // No rows, and one row on one thread.
    for (int n : {0, 1}) {
        const Cores cores(1);
        Csr<T, I> a(n);
        for (int i = 0; i < n; ++i) {
            a.push(i, T(4));
            a.end_row();
        }
        OwnedHandle h = handle_over(a);
        ASSERT_EQ((hint_symgs<T, I>(h.get(), {21, 40, 50})), 0);
        // The vectors hold one element even for a matrix without rows, so that a write past the
        // empty range can be seen.
        std::vector<T> b{T(2)}, x{T(7)}, y{T(0)};
        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, symgs_mv)(10, h.get(), {21, 40, 50}, T(3), b.data(),
                                                   x.data(), y.data()),
                  0);
        // Without rows x keeps its 7, not even scaled by alpha. With one row the start 3 * 7 = 21
        // has no part in the result, as there is no other entry to carry it, and x becomes 2 / 4 =
        // 0.5.
        EXPECT_TRUE(n == 0 ? x[0] == T(7) : near(x, std::vector<T>{T(0.5)}, 1));
    }
    // The wide layout, which the optimizer chooses for double values on the levels with wide
    // registers, and which the other types can be given directly.
    for (int32_t path : {0, 3, 4}) {
        const Csr<T, I> full = grid<T, I>(8, 4, 5);
        Csr<T, I> stored = full.lower();
        OwnedHandle h = handle_over(stored);
        // The processor path has to be set before optimizing, because the layout is chosen while
        // the schedule is built.
        h->cpu_path = path;
        const Cores cores(8);
        ASSERT_EQ((hint_symgs<T, I>(h.get(), {21, 40, 50})), 0);
        // Path 0 keeps the narrow layout for all types, and the other two paths change it for
        // double only.
        const bool wide = path != 0 && std::is_same_v<T, double>;
        EXPECT_EQ((schedule_for<T, I>(h.get(), 40))->avx512_flag, wide);
        const int64_t n = full.rows;
        std::vector<T> b(n, T(1)), x(n, T(0.5));
        const std::vector<T> expected = plain_sweep(full, T(2), b, x);
        ASSERT_EQ(
            ZUL_SPARSE_ENTRY(T, I, symgs)(10, h.get(), {21, 40, 50}, T(2), b.data(), x.data()), 0);
        EXPECT_TRUE(near(x, expected, 100)) << path;
    }
    // Fillers have column 0 and value 0: a NaN in x[0], which the sweep overwrites before any
    // row reads it, must not spread.
    const Csr<T, I> full = grid<T, I>(8, 4, 5);
    const int64_t n = full.rows;
    std::vector<T> b(n, T(1)), start(n, T(0.25));
    // Row 0 leaves out its own unknown when it is solved, so the plain sweep replaces the NaN at
    // the first step.
    start[0] = nan<T>;
    const std::vector<T> expected = plain_sweep(full, T(1), b, start);
    // Makes sure that the reference itself is free of the NaN; otherwise the comparisons below
    // would say nothing about the fillers.
    ASSERT_FALSE(is_nan(expected[n - 1]));
    const Cores cores(8);
    for (int fill : {40, 41, 42}) {
        Csr<T, I> stored = stored_part(full, fill);
        OwnedHandle h = handle_over(stored);
        ASSERT_EQ((hint_symgs<T, I>(h.get(), {21, fill, 50})), 0);
        std::vector<T> x = start, y(n);
        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, symgs_mv)(10, h.get(), {21, fill, 50}, T(1), b.data(),
                                                   x.data(), y.data()),
                  0);
        EXPECT_TRUE(near(x, expected, 100)) << fill;
        EXPECT_TRUE(near(y, plain_product(full, x), 100)) << fill;
    }
}

TYPED_TEST(SparseGaussSeidel, AViewThatAProductLeftServesTheSweeps) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const Cores cores(8);
    const Csr<T, I> full = grid<T, I>(8, 4, 5);
    Random random;
    // The entries are stored out of order, so the view that the product leaves cannot be relied on
    // to be sorted.
    Csr<T, I> stored = full.lower().shuffled(random);
    OwnedHandle a = handle_over(stored);
    // The product's view comes first; the sweep must sort it and give it a diagonal record.
    ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, set_mv_hint)(a.get(), 10, {21, 40, 50}, I(10)), 0);
    // Optimizing here, before the sweep is hinted, makes the product's view exist first. With both
    // hints set before one call, this order would not be tested.
    ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a.get()), 0);
    ASSERT_EQ((hint_symgs<T, I>(a.get(), {21, 40, 50})), 0);
    ASSERT_TRUE(a->symgs_hints.head->executor);
    const int64_t n = full.rows;
    std::vector<T> b(n), start(n), y(n);
    for (T& v : b) v = random.value<T>();
    for (T& v : start) v = random.value<T>();
    std::vector<T> x = start;
    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, symgs)(10, a.get(), {21, 40, 50}, T(1), b.data(), x.data()),
              0);
    EXPECT_TRUE(near(x, plain_sweep(full, T(1), b, start), 100));
    // The product has to stay right after the sweep has rearranged the view that they share.
    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, mv)(10, T(1), a.get(), {21, 40, 50}, x.data(), T(0), y.data()),
              0);
    EXPECT_TRUE(near(y, plain_product(full, x), 100));
}

TYPED_TEST(SparseGaussSeidel, TheViewsKeepTheStoredDiagonalBitForBit) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    using R = real_t<T>;
    // The least subnormal, an odd multiple of it and the least normal number with an odd last
    // bit, which halving and doubling would change; then ordinary rows.
    const R least = std::numeric_limits<R>::denorm_min();
    const R odd_normal = std::nextafter(std::numeric_limits<R>::min(), R(1));
    const std::vector<T> diagonal{scalar<T>(least, least), scalar<T>(3 * least, 0),
                                  scalar<T>(odd_normal, -odd_normal), T(4), T(5)};
    for (int fill : {40, 41}) {
        SCOPED_TRACE("fill mode " + std::to_string(fill));
        Csr<T, I> stored(5);
        for (int64_t i = 0; i < 5; ++i) {
            // The neighbour on the left goes in before the diagonal and the one on the right after
            // it, so the columns of each row ascend.
            if (fill == 40 && i > 0) stored.push(i - 1, T(-1));
            stored.push(i, diagonal[i]);
            if (fill == 41 && i < 4) stored.push(i + 1, T(-1));
            stored.end_row();
        }
        OwnedHandle a = handle_over(stored);
        // The primary form holds no zero diagonal, and neither may the view.
        ASSERT_EQ((hint_symgs<T, I>(a.get(), {21, fill, 50})), 0);
        ASSERT_TRUE(a->symgs_hints.head->executor);
        const auto* view = sparse::sweep_form(sparse::handle_of<T, I>(a.get()), fill);
        ASSERT_NE(view, nullptr);
        const auto dense = to_dense(view->view());
        for (int64_t i = 0; i < 5; ++i) {
            for (int64_t j = 0; j < 5; ++j) {
                // The view must show both triangles: the stored -1 and its mirror image, and zero
                // outside the three middle diagonals.
                const T expected = i == j ? diagonal[i] : std::abs(i - j) == 1 ? T(-1) : T(0);
                // Bytes are compared rather than values, so the check does not depend on how
                // floating-point comparison treats subnormal numbers or the sign of a zero.
                EXPECT_EQ(std::memcmp(&dense(i, j), &expected, sizeof(T)), 0) << i << ", " << j;
            }
        }
    }
}

TYPED_TEST(SparseGaussSeidel, TheFullStructureCopyOfATriangle) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    using Form = sparse::sparse_format_data<T, I>;
    // The lower triangle a; b c; d e f of a symmetric 3 x 3 matrix, complex values unconjugated.
    const std::vector<T> v{scalar<T>(1, 1), scalar<T>(2, -1), scalar<T>(3, 2),
                           scalar<T>(4, 0), scalar<T>(5, 3),  scalar<T>(6, -2)};
    const T a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5];
    // Stands in the triangle that must not be read; if it turned up among the copied values, the
    // comparison would fail.
    const T z = 0, junk = scalar<T>(99, 99);
    struct Case {
        std::string name;
        std::vector<std::vector<std::pair<int, T>>> rows;
        sparse_descriptor descr;
        std::vector<T> values;  // row by row, columns 0, 1, 2
    };
    // The first three cases store one symmetric matrix in different ways, so the copies have the
    // same nine values. In the last case the stored diagonal c of row 1 is kept although the
    // descriptor says unit; only the rows without a diagonal entry get a 0.
    const std::vector<Case> cases{
        {"lower",
         {{{0, a}}, {{0, b}, {1, c}}, {{0, d}, {1, e}, {2, f}}},
         {21, 40, 50},
         {a, b, d, b, c, e, d, e, f}},
        {"upper",
         {{{0, a}, {1, b}, {2, d}}, {{1, c}, {2, e}}, {{2, f}}},
         {21, 41, 50},
         {a, b, d, b, c, e, d, e, f}},
        // The other triangle of a full matrix is not read.
        {"full as lower",
         {{{0, a}, {1, junk}}, {{0, b}, {1, c}, {2, junk}}, {{0, d}, {1, e}, {2, f}}},
         {21, 40, 50},
         {a, b, d, b, c, e, d, e, f}},
        // A unit triangle stored without its diagonal: each row gets a diagonal entry, 0.
        {"unit lower", {{}, {{0, b}}, {{0, d}, {1, e}}}, {23, 40, 51}, {z, b, d, b, z, e, d, e, z}},
        {"unit upper",
         {{{1, b}, {2, d}}, {{1, c}, {2, e}}, {}},
         {23, 41, 51},
         {z, b, d, b, c, e, d, e, z}},
    };
    for (int base : {0, 1}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name + ", base " + std::to_string(base));
            Csr<T, I> stored(3);
            for (const auto& row : k.rows) {
                for (auto [column, value] : row) stored.push(column, value);
                stored.end_row();
            }
            stored = stored.with_base(base);
            const OwnedHandle h = handle_over(stored);
            Form& source = *sparse::handle_of<T, I>(h.get()).primary;
            Form view;
            // Without the source's diagonal record, or for the full fill mode, nothing is made.
            EXPECT_EQ(sparse::prepare_sym_to_gen_data(&source, &view, k.descr), 1);
            // The view borrows its diagonal values from the source, so the source's record must be
            // built first. The same call answered 1 just before for lack of it.
            ASSERT_EQ(sparse::prepare_diagonal(source.diagonal, source), 0);
            EXPECT_EQ(sparse::prepare_sym_to_gen_data(&source, &view, {21, 42, 50}), 1);
            // Neither of the two refused calls may have put anything into the view.
            EXPECT_EQ(view.row_start, nullptr);
            ASSERT_EQ(sparse::prepare_sym_to_gen_data(&source, &view, k.descr), 0);
            EXPECT_EQ(view.index_base, 0);
            EXPECT_TRUE(view.sorted && view.three_array && view.owns_arrays);
            // All nine positions are filled, so each row takes three entries, counted from zero
            // even when the source has base 1.
            EXPECT_EQ(std::vector<I>(view.row_start, view.row_start + 4),
                      (std::vector<I>{0, 3, 6, 9}));
            EXPECT_EQ(std::vector<I>(view.col_indx, view.col_indx + 9),
                      (std::vector<I>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
            EXPECT_EQ(std::vector<T>(view.values, view.values + 9), k.values);
            const auto& r = view.diagonal;
            // Positions in the arrays of the whole matrix, not within a row: the diagonals of
            // three full rows of three sit at 0, 4 and 8.
            EXPECT_EQ(std::vector<I>(r.diag_pos.data(), r.diag_pos.data() + 3),
                      (std::vector<I>{0, 4, 8}));
            // The values of the diagonal are the source's own arrays.
            EXPECT_TRUE(r.built && !r.owns_values);
            // The pointers are the same, so the source has to outlive the view, and the view must
            // not free these arrays.
            EXPECT_EQ(r.diag_values, source.diagonal.diag_values);
            EXPECT_EQ(r.inv_diag, source.diagonal.inv_diag);
        }
    }

    // A grid's triangle, copied on one thread and on sixteen, against the mirrored triangle.
    const Csr<T, I> full = grid<T, I>(7, 5, 3);
    for (int fill : {40, 41}) {
        // Base 1 on the source also tests the shift of the indices, since the copy is zero-based.
        Csr<T, I> stored = stored_part(full, fill).with_base(1);
        const OwnedHandle h = handle_over(stored);
        Form& source = *sparse::handle_of<T, I>(h.get()).primary;
        ASSERT_EQ(sparse::prepare_diagonal(source.diagonal, source), 0);
        // Two separate copies of the same source, one for each thread count, so that their arrays
        // can be compared directly.
        Form one, sixteen;
        {
            const Cores cores(1);
            ASSERT_EQ(sparse::prepare_sym_to_gen_data(&source, &one, {21, fill, 50}), 0);
        }
        {
            const Cores cores(16);
            ASSERT_EQ(sparse::prepare_sym_to_gen_data(&source, &sixteen, {21, fill, 50}), 0);
        }
        const int64_t n = full.rows, nnz = full.nnz();
        ASSERT_EQ(one.nnz, nnz);
        ASSERT_EQ(sixteen.nnz, nnz);
        EXPECT_TRUE(std::equal(one.row_start, one.row_start + n + 1, sixteen.row_start));
        EXPECT_TRUE(std::equal(one.col_indx, one.col_indx + nnz, sixteen.col_indx));
        // The structure and the bytes of the values must not depend on how the rows were divided
        // among the threads.
        EXPECT_EQ(std::memcmp(one.values, sixteen.values, nnz * sizeof(T)), 0);
        const Matrix<T> expected = full.dense(), copied = to_dense(sixteen.view());
        for (int64_t i = 0; i < n; ++i) {
            EXPECT_TRUE(std::is_sorted(sixteen.col_indx + sixteen.row_start[i],
                                       sixteen.col_indx + sixteen.row_start[i + 1]));
            // The recorded position must lead to the entry whose column is the row's own number.
            EXPECT_EQ(sixteen.col_indx[sixteen.diagonal.diag_pos[i]], i);
            for (int64_t j = 0; j < n; ++j)
                EXPECT_EQ(copied(i, j), expected(i, j)) << i << ", " << j;
        }
    }
}

TYPED_TEST(SparseGaussSeidel, ViewsOfTheSweepsAndSolvesServeLaterProducts) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    const Csr<T, I> full = grid<T, I>(8, 4, 5);
    std::vector<T> x(full.rows);
    for (T& v : x) v = random.value<T>();
    const int64_t n = full.rows;
    const Cores cores(8);
    for (int fill : {40, 41}) {
        // The same view can be made by a sweep or by a solve, so both ways are tried before the
        // product asks for it.
        for (bool sweeps : {true, false}) {
            SCOPED_TRACE("fill mode " + std::to_string(fill) + (sweeps ? ", symgs" : ", trsv"));
            Csr<T, I> stored = stored_part(full, fill).with_base(1);
            OwnedHandle a = handle_over(stored);
            auto& h = sparse::handle_of<T, I>(a.get());
            if (sweeps) {
                ASSERT_EQ((hint_symgs<T, I>(a.get(), {21, fill, 50})), 0);
            } else {
                // The solve is hinted as type 23 with the transposed operation, yet the view it
                // leaves has to serve a symmetric product of type 21 later.
                ASSERT_EQ(
                    ZUL_SPARSE_FRONT_END(I, set_trsv_hint)(a.get(), 11, {23, fill, 50}, I(10)), 0);
                ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a.get()), 0);
            }
            // The view is the full structure, zero-based, and its diagonal values are the
            // primary form's.
            const auto* view = (fill == 40 ? h.lower_view : h.upper_view).get();
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->index_base, 0);
            EXPECT_FALSE(view->diagonal.owns_values);
            // The inverse diagonal is shared with the primary form, so there is one array and the
            // primary form keeps it.
            EXPECT_EQ(view->diagonal.inv_diag, h.primary->diagonal.inv_diag);
            ASSERT_TRUE(sparse::diagonal_complete(view->diagonal));
            // A symmetric product hinted afterwards reads the same view.
            ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, set_mv_hint)(a.get(), 10, {21, fill, 50}, I(10)), 0);
            ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a.get()), 0);
            // The same address shows that the view was reused and not built again.
            EXPECT_EQ((fill == 40 ? h.lower_view : h.upper_view).get(), view);
            // Beta is 0, so y may not be read: a NaN multiplied by 0 would still be a NaN.
            std::vector<T> y(n, nan<T>);
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, mv)(10, T(1), a.get(), {21, fill, 50}, x.data(), T(0),
                                                 y.data()),
                      0);
            EXPECT_TRUE(near(y, plain_product(full, x), 50));
        }
    }
}

TYPED_TEST(SparseGaussSeidel, DriversOnEveryLayoutAndSliceHeight) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    const Cores cores(8);
    // Lines of 16 rows cut into whole slices of 8 or 16; lines of 12 leave short ones.
    int high_opt = 0;
    for (int side : {12, 16}) {
        const Csr<T, I> full = grid<T, I>(side, 5, 4);
        const OwnedHandle a = handle_over(const_cast<Csr<T, I>&>(full));
        auto& h = sparse::handle_of<T, I>(a.get());
        // The exported sweeps are called below without the optimizer, so the diagonal record that
        // they take as an argument must be prepared by hand.
        ASSERT_EQ(sparse::prepare_triangular_diagonal(h.primary->diagonal, *h.primary), 0);
        const int64_t n = full.rows;
        std::vector<T> b(n), start(n);
        for (T& v : b) v = random.value<T>();
        for (T& v : start) v = random.value<T>();
        const T alpha = scalar<T>(-1.25, 0.5);
        const std::vector<T> expected = plain_sweep(full, alpha, b, start);
        // Height 0 and 1, heights that do not divide a line, and 33, which is longer than a line,
        // stand beside the 8 and 16 that fit.
        for (int64_t height : {0, 1, 5, 8, 16, 33}) {
            for (bool wide : {false, true}) {
                Owned<sparse::symgs_optimal_data<T, I>> s;
                ASSERT_EQ(sparse::build_schedule(*h.primary, height, wide, false, s),
                          sparse::ScheduleResult::built);
                const auto* d =
                    static_cast<const sparse::diagonal_data<T, I>*>(&h.primary->diagonal);
                for (std::string flavour : {"", "_avx512", "_avx512_high_opt"}) {
                    // The plain kernel runs on the narrow layout only, and the two wide ones on
                    // the wide layout only.
                    if (wide == flavour.empty()) continue;
                    SCOPED_TRACE("side " + std::to_string(side) + ", height " +
                                 std::to_string(height) + flavour);
                    std::vector<T> x = start, y(n, nan<T>);
                    ASSERT_EQ((call_export<T, I>("csr__g_n_symgs" + flavour, I(n),
                                                 static_cast<const T*>(b.data()), x.data(), d,
                                                 s.get(), alpha)),
                              0);
                    EXPECT_TRUE(near(x, expected, 200));
                    x = start;
                    ASSERT_EQ((call_export<T, I>("csr__g_n_symgs_mv" + flavour, I(n),
                                                 static_cast<const T*>(b.data()), x.data(),
                                                 y.data(), d, s.get(), alpha)),
                              0);
                    EXPECT_TRUE(near(x, expected, 200));
                    EXPECT_TRUE(near(y, plain_product(full, x), 200));
                }
                // The solves on the data of the full fill mode read either layout, also with
                // the high-optimization kernels.
                high_opt += wide && s->high_opt_flag;
                // The solves look for the schedule on the handle and not in an argument, so
                // ownership passes to the primary form here.
                h.primary->optimized.symgs = std::move(s);
                for (int fill : {40, 41}) {
                    for (std::string flavour : {"", "_avx512", "_avx512_high_opt"}) {
                        SCOPED_TRACE("side " + std::to_string(side) + ", height " +
                                     std::to_string(height) + ", fill mode " +
                                     std::to_string(fill) + ", solve" + flavour);
                        std::vector<T> y(n, nan<T>);
                        ASSERT_EQ((call_export<T, I>("sv_with_symgs_data" + flavour, 10, a.get(),
                                                     sparse_descriptor{21, fill, 50},
                                                     static_cast<const T*>(b.data()), y.data())),
                                  0);
                        EXPECT_TRUE(near(y, plain_solve(full, fill == 40, b), 200));
                    }
                }
                // Takes the schedule off again, so that the next height and layout are built on a
                // form without one.
                h.primary->optimized.symgs.reset();
            }
        }
    }
    // At least one wide schedule must have qualified for the high-optimization kernels; otherwise
    // their runs above would not have tested them on data made for them.
    EXPECT_GT(high_opt, 0);
}

TYPED_TEST(SparseGaussSeidel, RefusedAllocationsGiveAStatusAndLeaveSweepsRight) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const Csr<T, I> full = grid<T, I>(4, 3, 3);
    const int64_t n = full.rows;
    std::vector<T> b(n, T(1)), start(n, T(0.5));
    const std::vector<T> expected = plain_sweep(full, T(1), b, start);
    for (int fill : {40, 42}) {
        sweep_armed_allocations([&] {
            Csr<T, I> stored = stored_part(full, fill);
            OwnedHandle a = handle_over(stored);
            const sparse_descriptor d{21, fill, 50};
            // The hint is set before the refusal is armed, so only the optimizer can meet it.
            ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, set_symgs_hint)(a.get(), 10, d, I(10)), 0);
            arm_refusal();
            const int status = ZUL_SPARSE_FRONT_END(I, optimize)(a.get());
            EXPECT_TRUE(status == 0 || status == 2 || status == 5) << status;
            EXPECT_TRUE(status == 0 || allocation_was_refused());
            std::vector<T> x = start;
            // Whatever the optimizer managed to do, the sweep has to succeed and be right: by the
            // schedule if it was installed, else by the default procedure.
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, symgs)(10, a.get(), d, T(1), b.data(), x.data()), 0);
            EXPECT_TRUE(near(x, expected, 100));
            // A second attempt with memory available must complete the work on the same handle,
            // which it could not do if the first had left broken pieces.
            ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a.get()), 0);
            ASSERT_TRUE(a->symgs_hints.head->executor);
            x = start;
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, symgs)(10, a.get(), d, T(1), b.data(), x.data()), 0);
            EXPECT_TRUE(near(x, expected, 100));
        });
    }
}

TYPED_TEST(SparseGaussSeidel, ProductsAndSolvesOnTheDataOfTheFullFillMode) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const Cores cores(8);
    const Csr<T, I> full = grid<T, I>(8, 4, 5);
    const int64_t n = full.rows;
    Random random;
    std::vector<T> x(n), y0(n);
    for (T& v : x) v = random.value<T>();
    for (T& v : y0) v = random.value<T>();
    // The product of a part of the matrix, chosen by a condition on the row and column.
    const auto part = [&](auto keep) { return plain_product(full.filtered(keep), x); };
    const std::vector<T> lower_product = part([](int64_t i, int64_t j) { return j <= i; });
    const std::vector<T> upper_product = part([](int64_t i, int64_t j) { return j >= i; });
    for (int fill : {42, 40}) {
        SCOPED_TRACE("symgs fill mode " + std::to_string(fill));
        Csr<T, I> stored = stored_part(full, fill);
        OwnedHandle a = handle_over(stored);
        ASSERT_EQ((hint_symgs<T, I>(a.get(), {21, fill, 50})), 0);
        // Through the prepared data of the full fill mode, or else the default procedure: the
        // views of the other fill modes serve the sweeps only.
        struct Product {
            sparse_descriptor d;
            T beta;
            std::vector<T> expected;
        };
        // The expected result for beta 1: the old y plus the product of the lower triangle.
        std::vector<T> added = y0;
        for (int64_t i = 0; i < n; ++i) added[i] += lower_product[i];
        for (const Product& c :
             {Product{{21, fill, 50}, T(0), plain_product(full, x)},
              Product{{23, 40, 50}, T(1), added}, Product{{23, 41, 50}, T(0), upper_product}}) {
            // With only the lower triangle stored, the triangular products are left out and just
            // the symmetric one is tried.
            if (fill == 40 && c.d.matrix_type == 23) continue;
            std::vector<T> y = y0;
            ASSERT_EQ(
                ZUL_SPARSE_ENTRY(T, I, mv)(10, T(1), a.get(), c.d, x.data(), c.beta, y.data()), 0);
            EXPECT_TRUE(near(y, c.expected, 50)) << c.d.matrix_type << " " << c.d.fill_mode;
            y = y0;
            // NaN shows a dot product that was never written.
            T dot = nan<T>;
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, dotmv)(10, T(1), a.get(), c.d, x.data(), c.beta,
                                                    y.data(), &dot),
                      0);
            EXPECT_TRUE(near(y, c.expected, 50));
            T sum = 0;
            // The dot product conjugates x and takes y as it is after the update, so with beta 1
            // it includes the old y as well.
            for (int64_t i = 0; i < n; ++i) sum += conjugate_if(true, x[i]) * c.expected[i];
            EXPECT_TRUE(near(std::vector<T>{dot}, std::vector<T>{sum}, 50 * n));
        }
        // Solves with either triangle; the full fill mode names the upper one.
        for (int solve_fill : {40, 41, 42}) {
            // A handle that stores the lower triangle can answer only the solve that names it.
            if (fill == 40 && solve_fill != 40) continue;
            std::vector<T> y(n, nan<T>);
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsv)(10, T(1), a.get(), {21, solve_fill, 50},
                                                   x.data(), y.data()),
                      0);
            EXPECT_TRUE(near(y, plain_solve(full, solve_fill == 40, x), 50)) << solve_fill;
        }
    }
}

TYPED_TEST(SparseGaussSeidel, EveryRoutineOnTheDataOfTheFullFillMode) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    using sparse::SweepCall;
    const Cores cores(8);
    const Csr<T, I> full = grid<T, I>(8, 4, 5);
    const int64_t n = full.rows;
    Random random;
    std::vector<T> x(n), y0(n);
    for (T& v : x) v = random.value<T>();
    for (T& v : y0) v = random.value<T>();
    Csr<T, I> stored = full;
    OwnedHandle a = handle_over(stored);
    ASSERT_EQ((hint_symgs<T, I>(a.get(), {21, 42, 50})), 0);
    // Asks how an entry would route a call, without running it. A null beta stands for a solve,
    // which has none, and a pointer to beta for a product.
    const auto routed = [&](sparse_descriptor d, T alpha, const T* beta) {
        return sparse::sweep_data_for<T, I>(a.get(), 10, d, alpha, beta);
    };
    const T zero = 0, one = 1;
    // The entries take the prepared data only for the calls it serves.
    EXPECT_EQ(routed({21, 42, 50}, one, &zero), SweepCall::product);
    // Alpha must be 1 and each product has its own beta: the lower triangle is served only when
    // adding to y, the upper one and the whole matrix when replacing it. Solves are served for
    // type 21 with the stored diagonal, not for type 23 or a unit diagonal.
    EXPECT_EQ(routed({23, 40, 50}, one, &one), SweepCall::product);
    EXPECT_EQ(routed({23, 41, 50}, one, &zero), SweepCall::product);
    EXPECT_EQ(routed({23, 40, 50}, one, &zero), SweepCall::none);
    EXPECT_EQ(routed({23, 41, 51}, one, &zero), SweepCall::none);
    EXPECT_EQ(routed({21, 42, 50}, T(2), &zero), SweepCall::none);
    EXPECT_EQ(routed({21, 40, 50}, one, nullptr), SweepCall::solve);
    EXPECT_EQ(routed({21, 41, 51}, one, nullptr), SweepCall::none);
    EXPECT_EQ(routed({23, 41, 50}, one, nullptr), SweepCall::none);
    EXPECT_EQ(routed({21, 41, 50}, T(2), nullptr), SweepCall::none);
    EXPECT_EQ((sparse::sweep_data_for<T, I>(a.get(), 11, {21, 42, 50}, one, &zero)),
              SweepCall::none);

    // The exported products and solves themselves, against plain loops.
    const auto part = [&](auto keep) { return plain_product(full.filtered(keep), x); };
    std::vector<T> added = y0;
    const std::vector<T> lower_product = part([](int64_t i, int64_t j) { return j <= i; });
    for (int64_t i = 0; i < n; ++i) added[i] += lower_product[i];
    struct Product {
        sparse_descriptor d;
        std::vector<T> expected;
    };
    for (const Product& c :
         {Product{{21, 42, 50}, plain_product(full, x)}, Product{{23, 40, 50}, added},
          Product{{23, 41, 50}, part([](int64_t i, int64_t j) { return j >= i; })}}) {
        for (std::string suffix : {"", "_1thr"}) {
            SCOPED_TRACE("fill mode " + std::to_string(c.d.fill_mode) + suffix);
            std::vector<T> y = y0;
            ASSERT_EQ((call_export<T, I>("mv_with_symgs_data" + suffix, 10, a.get(), c.d,
                                         static_cast<const T*>(x.data()), y.data())),
                      0);
            EXPECT_TRUE(near(y, c.expected, 50));
            y = y0;
            T dot = nan<T>;
            ASSERT_EQ((call_export<T, I>("dotmv_with_symgs_data" + suffix, 10, a.get(), c.d,
                                         static_cast<const T*>(x.data()), y.data(), &dot)),
                      0);
            EXPECT_TRUE(near(y, c.expected, 50));
            T sum = 0;
            for (int64_t i = 0; i < n; ++i) sum += conjugate_if(true, x[i]) * c.expected[i];
            EXPECT_TRUE(near(std::vector<T>{dot}, std::vector<T>{sum}, 50 * n));
            // Without memory the threaded form answers 2 and touches nothing; the one-thread
            // form needs none.
            y = y0;
            dot = nan<T>;
            // Refusal is on for this one call only and is lifted before the checks, which may need
            // memory themselves.
            testing::refuse_all_allocations(true);
            const int status = call_export<T, I>("dotmv_with_symgs_data" + suffix, 10, a.get(), c.d,
                                                 static_cast<const T*>(x.data()), y.data(), &dot);
            testing::refuse_all_allocations(false);
            // The form without a suffix must leave y and the dot product as they were, while the
            // one-thread form has to give the full result under the same refusal.
            if (suffix.empty()) {
                EXPECT_EQ(status, ZUL_SPARSE_NO_MEMORY);
                EXPECT_EQ(y, y0);
                EXPECT_TRUE(std::isnan(std::real(dot)));
            } else {
                EXPECT_EQ(status, 0);
                EXPECT_TRUE(near(y, c.expected, 50));
            }
        }
    }
    // The solves walk the schedule on the calling thread, with counters of their own: those of
    // the parallel sweeps keep what they hold.
    auto* s = sparse::schedule_of(*sparse::handle_of<T, I>(a.get()).primary);
    ASSERT_NE(s, nullptr);
    ASSERT_GT(s->color_count, 2);
    const int64_t nodes = s->supernode_count;
    I* parallel_counters = s->node_dependency_counters.data();
    for (int fill : {40, 41}) {
        const std::vector<T> expected = plain_solve(full, fill == 40, x);
        for (std::string suffix : {"", "_avx512", "_avx512_high_opt", "_avx512_1thr"}) {
            SCOPED_TRACE("fill mode " + std::to_string(fill) + suffix);
            // The 7 is a mark that a solve would disturb if it used the counters of the parallel
            // sweeps instead of its own.
            std::fill_n(parallel_counters, nodes, I(7));
            std::vector<T> y(n, nan<T>);
            ASSERT_EQ((call_export<T, I>("sv_with_symgs_data" + suffix, 10, a.get(),
                                         sparse_descriptor{21, fill, 50},
                                         static_cast<const T*>(x.data()), y.data())),
                      0);
            EXPECT_TRUE(near(y, expected, 50));
            EXPECT_EQ(std::count(parallel_counters, parallel_counters + nodes, I(7)), nodes);
            const I* own = s->sequential_counters.data();
            // The solve's own counters must be back at 0 when it returns, because the next solve
            // starts from them.
            EXPECT_EQ(std::count(own, own + nodes, I(0)), nodes);
        }
        // Takes the marks out again, so the counters of the parallel sweeps are at zero before the
        // entry is called.
        std::fill_n(parallel_counters, nodes, I(0));
        // The entry with the right-hand side and the solution in one array, and in arrays an
        // entry apart, where it solves from a copy.
        std::vector<T> y = x;
        // With one array for both, the right-hand side is overwritten by the solution as it is
        // solved.
        ASSERT_EQ(
            ZUL_SPARSE_ENTRY(T, I, trsv)(10, T(1), a.get(), {21, fill, 50}, y.data(), y.data()), 0);
        EXPECT_TRUE(near(y, expected, 50)) << fill;
        for (int64_t shift : {-1, 1}) {
            std::vector<T> both(n + 1, nan<T>);
            // The array has one entry more than the vectors. For shift -1 the input starts at 1
            // and the output at 0, for shift 1 the other way round, so both stay inside it.
            T* const from = both.data() + (shift < 0);
            std::copy(x.begin(), x.end(), from);
            ASSERT_EQ(
                ZUL_SPARSE_ENTRY(T, I, trsv)(10, T(1), a.get(), {21, fill, 50}, from, from + shift),
                0);
            EXPECT_TRUE(near(std::vector<T>(from + shift, from + shift + n), expected, 50))
                << fill << ", y at x + " << shift;
        }
    }
}

}  // namespace
}  // namespace zul::test
