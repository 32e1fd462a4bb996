// The CSR trsv optimizer and the sequential solves it installs, against plain substitution.
#include "sparse/triangular.h"
#include "tests/support/machine.h"
#include "tests/support/sparse_handle.h"

namespace zul::test {
namespace {

template <class F>
class SparseTriangular : public ::testing::Test {};
TYPED_TEST_SUITE(SparseTriangular, SparseForms);

/// Solves op(A) y = alpha x, op(A) triangular, by substitution with plain loops.
template <Value T>
std::vector<T> substitute(const Matrix<T>& a, bool lower, T alpha, const std::vector<T>& x) {
    const int64_t n = a.rows;
    std::vector<T> y(n);
    for (int64_t step = 0; step < n; ++step) {
        const int64_t i = lower ? step : n - 1 - step;
        T sum = alpha * x[i];
        for (int64_t j = 0; j < n; ++j) {
            if (j != i && (lower ? j < i : j > i)) sum -= a(i, j) * y[j];
        }
        y[i] = sum / a(i, i);
    }
    return y;
}

template <Value T, Index I>
int hint_and_optimize(sparse_matrix* a, int operation, sparse_descriptor d, int64_t calls = 10) {
    EXPECT_EQ(ZUL_SPARSE_FRONT_END(I, set_trsv_hint)(a, operation, d, I(calls)), 0);
    return ZUL_SPARSE_FRONT_END(I, optimize)(a);
}

sparse::hint_node* node_of(sparse_matrix* a) { return a->trsv_hints.head.get(); }

TYPED_TEST(SparseTriangular, HintedSolvesMatchSubstitution) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    const T alpha = scalar<T>(0.75, -0.5);
    // Fewer than four expected calls install the sequential solves, more the scheduled ones.
    for (int64_t calls : {3, 10}) {
        for (int n : {1, 40}) {
            for (int base : {0, 1}) {
                for (Rows how : {Rows::packed, Rows::scattered}) {
                    Storage s{sparse_format::csr, n, n, base, how};
                    s.repeats = false;
                    for (int type : {21, 23}) {
                        for (int fill : {40, 41}) {
                            for (int diag : {50, 51}) {
                                for (int operation : all_operations) {
                                    const sparse_descriptor d{type, fill, diag};
                                    SCOPED_TRACE(s.name() + ", descriptor " + std::to_string(type) +
                                                 " " + std::to_string(fill) + " " +
                                                 std::to_string(diag) + ", operation " +
                                                 std::to_string(operation) + ", " +
                                                 std::to_string(calls) + " calls");
                                    const Stored<T, I> a(s);
                                    ASSERT_EQ((hint_and_optimize<T, I>(a, operation, d, calls)), 0);
                                    // The conjugate transpose is left to the default procedure.
                                    EXPECT_EQ(bool(node_of(a)->executor), operation != 12);
                                    const Matrix<T> meant = a.means(operation, {23, fill, diag});
                                    const bool lower = (fill == 40) == (operation == 10);
                                    std::vector<T> x(n);
                                    for (T& v : x) v = random.value<T>();
                                    const std::vector<T> expected =
                                        substitute(meant, lower, alpha, x);
                                    std::vector<T> y(n, nan<T>);
                                    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsv)(operation, alpha, a, d,
                                                                           x.data(), y.data()),
                                              0);
                                    EXPECT_TRUE(near(y, expected, 40 * n));
                                    // y one entry before x: the arrays overlap without being
                                    // the same, so x is taken whole, and scaled once, before
                                    // the rows are solved.
                                    std::vector<T> both(n + 1, nan<T>);
                                    std::copy(x.begin(), x.end(), both.begin() + 1);
                                    ASSERT_EQ(
                                        ZUL_SPARSE_ENTRY(T, I, trsv)(operation, alpha, a, d,
                                                                     both.data() + 1, both.data()),
                                        0);
                                    both.pop_back();
                                    EXPECT_TRUE(near(both, expected, 40 * n));
                                    // y one entry after x: a copy from x's front would
                                    // overwrite its entries before they are read.
                                    std::fill(both.begin(), both.end(), nan<T>);
                                    both.push_back(nan<T>);
                                    std::copy(x.begin(), x.end(), both.begin());
                                    ASSERT_EQ(
                                        ZUL_SPARSE_ENTRY(T, I, trsv)(operation, alpha, a, d,
                                                                     both.data(), both.data() + 1),
                                        0);
                                    both.erase(both.begin());
                                    EXPECT_TRUE(near(both, expected, 40 * n));
                                    // In place: x and y the same array.
                                    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsv)(operation, alpha, a, d,
                                                                           x.data(), x.data()),
                                              0);
                                    EXPECT_TRUE(near(x, expected, 40 * n));
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

/// A 3-by-3 lower triangle given by its rows, in base 0.
template <Value T, Index I>
struct Small {
    std::vector<I> start, index;
    std::vector<T> values;
    OwnedHandle handle;

    Small(std::vector<I> s, std::vector<I> i, std::vector<T> v)
        : start(std::move(s)), index(std::move(i)), values(std::move(v)) {
        sparse_matrix* a = nullptr;
        EXPECT_EQ(ZUL_SPARSE_ENTRY(T, I, create_csr)(&a, 0, I(3), I(3), start.data(),
                                                     start.data() + 1, index.data(), values.data()),
                  0);
        handle.reset(a);
    }
    operator sparse_matrix*() const { return handle.get(); }
};

TYPED_TEST(SparseTriangular, DefectiveDiagonalsAreRefusedOrLeftToTheDefault) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const std::vector<T> x{T(1), T(2), T(3)};
    // Row 1 stores no diagonal: a non-unit hint is refused with 3, and the unit hint prepared
    // before it still solves.
    {
        Small<T, I> a({0, 1, 2, 4}, {0, 0, 1, 2}, {T(2), T(5), T(7), T(4)});
        ASSERT_EQ((hint_and_optimize<T, I>(a, 10, {23, 40, 51})), 0);
        EXPECT_EQ((hint_and_optimize<T, I>(a, 10, {23, 40, 50})), 3);
        EXPECT_TRUE(node_of(a)->executor);
        EXPECT_FALSE(node_of(a)->next->executor);
        std::vector<T> y(3);
        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsv)(10, T(1), a, {23, 40, 51}, x.data(), y.data()), 0);
        // y0 = 1, y1 = 2 - 5 y0, y2 = 3 - 7 y1.
        EXPECT_TRUE(near(y, std::vector<T>{T(1), T(-3), T(24)}, 4));
    }
    // A diagonal entry stored twice: no executor, and the default procedure gives the answer.
    {
        Small<T, I> a({0, 1, 3, 5}, {0, 1, 1, 1, 2}, {T(2), T(1), T(3), T(6), T(4)});
        // optimize passes over the nodes that an optimizer does not serve.
        EXPECT_EQ((hint_and_optimize<T, I>(a, 10, {23, 40, 50})), 0);
        EXPECT_FALSE(node_of(a)->executor);
        std::vector<T> y(3);
        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsv)(10, T(1), a, {23, 40, 50}, x.data(), y.data()), 0);
        EXPECT_TRUE(near(y, std::vector<T>{T(0.5), T(0.5), T(0)}, 4))
            << std::real(y[0]) << " " << std::real(y[1]) << " " << std::real(y[2]);
    }
}

TYPED_TEST(SparseTriangular, DiagonalMatricesAndRefusedNodes) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const T alpha = scalar<T>(2, 1);
    const std::vector<T> x{T(1), T(2), T(3)};
    const std::vector<T> diagonal{scalar<T>(2, 1), T(4), scalar<T>(1e-20, 1e-20)};
    for (int operation : all_operations) {
        for (int diag : {50, 51}) {
            Small<T, I> a({0, 1, 2, 3}, {0, 1, 2}, diagonal);
            ASSERT_EQ((hint_and_optimize<T, I>(a, operation, {24, 0, diag})), 0);
            // Only complex types have a conjugated diagonal executor.
            EXPECT_EQ(bool(node_of(a)->executor), operation != 12 || Complex<T>);
            std::vector<T> y(3), expected(3);
            for (int i = 0; i < 3; ++i) {
                const T d = operation == 12 ? conjugate(diagonal[i]) : diagonal[i];
                expected[i] = diag == 51 ? alpha * x[i] : alpha * x[i] / d;
            }
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsv)(operation, alpha, a, {24, 0, diag}, x.data(),
                                                   y.data()),
                      0);
            EXPECT_TRUE(near(y, expected, 8));
        }
    }
    Small<T, I> a({0, 1, 2, 3}, {0, 1, 2}, diagonal);
    EXPECT_EQ((hint_and_optimize<T, I>(a, 10, {23, 42, 50})), 0);
    EXPECT_EQ((hint_and_optimize<T, I>(a, 10, {24, 42, 50})), 0);
    EXPECT_EQ((hint_and_optimize<T, I>(a, 10, {25, 40, 50})), 0);
    for (sparse::hint_node* node = node_of(a); node; node = node->next.get()) {
        EXPECT_EQ((call_export<T, I>("optimize_csr_trsv", static_cast<sparse_matrix*>(a), node,
                                     static_cast<void*>(nullptr))),
                  ZUL_SPARSE_NOT_SUPPORTED);
        EXPECT_FALSE(node->executor);
    }
}

TYPED_TEST(SparseTriangular, SequentialSolvesUnderTheirOwnNames) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Lower triangle [[2], [1, 4], [0, 3, 5]] and its transpose in one form.
    Small<T, I> a({0, 1, 3, 5}, {0, 0, 1, 1, 2}, {T(2), T(1), T(4), T(3), T(5)});
    ASSERT_EQ((hint_and_optimize<T, I>(a, 11, {23, 40, 50})), 0);
    const auto& view = *sparse::handle_of<T, I>(a).lower_view;
    const std::vector<T> x{T(2), T(9), T(26)};
    std::vector<T> y(3);
    EXPECT_EQ(
        (call_export<T, I>("sv_seq_csr_nln", &view, &view.diagonal, x.data(), y.data(), T(1))), 0);
    EXPECT_TRUE(near(y, std::vector<T>{T(1), T(2), T(4)}, 4));
    EXPECT_EQ(
        (call_export<T, I>("sv_seq_csr_nlu", &view, &view.diagonal, x.data(), y.data(), T(1))), 0);
    EXPECT_TRUE(near(y, std::vector<T>{T(2), T(7), T(5)}, 4));
    // L^T y = x, with L^T = [[2, 1, 0], [0, 4, 3], [0, 0, 5]].
    const std::vector<T> b{T(4), T(20), T(20)};
    EXPECT_EQ(
        (call_export<T, I>("sv_seq_csr_tln", &view, &view.diagonal, b.data(), y.data(), T(1))), 0);
    EXPECT_TRUE(near(y, std::vector<T>{T(1), T(2), T(4)}, 4));
    EXPECT_EQ(
        (call_export<T, I>("sv_seq_csr_tlu", &view, &view.diagonal, b.data(), y.data(), T(1))), 0);
    EXPECT_TRUE(near(y, std::vector<T>{T(44), T(-40), T(20)}, 4));
    // y an entry to either side of x, forward and backward: each reads x whole before y is
    // written over it, scaled or not.
    for (const char* name : {"sv_seq_csr_nln", "sv_seq_csr_tln"}) {
        const std::vector<T>& right = name[11] == 'n' ? x : b;
        for (const int64_t at : {1, -1}) {
            for (const T alpha : {T(1), T(2)}) {
                SCOPED_TRACE(::testing::Message()
                             << name << ", y at " << at << ", alpha " << alpha);
                const int64_t front = at < 0;
                std::vector<T> both(4, nan<T>);
                std::copy(right.begin(), right.end(), both.begin() + front);
                ASSERT_EQ((call_export<T, I>(name, &view, &view.diagonal,
                                             static_cast<const T*>(both.data() + front),
                                             both.data() + front + at, alpha)),
                          0);
                const std::vector<T> got(both.begin() + front + at, both.begin() + front + at + 3);
                EXPECT_TRUE(near(got, std::vector<T>{alpha, T(2) * alpha, T(4) * alpha}, 4));
            }
        }
    }
    // alpha = 1 copies x, so that an infinite part survives where a product by 1 + 0i gives a NaN;
    // alpha = 0 still multiplies, so that a NaN in x reaches y. Both apart and in place, forward
    // and backward: the first row solved is alpha x alone, the next reads the NaN.
    const T infinite = T(std::numeric_limits<real_t<T>>::infinity());
    for (const char* name : {"sv_seq_csr_nlu", "sv_seq_csr_tlu"}) {
        const bool forward = name[11] == 'n';
        const int64_t first = forward ? 0 : 2, next = 1;
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(name) + (in_place ? ", in place" : ", apart"));
            for (const T alpha : {T(1), T(0)}) {
                std::vector<T> in{T(3), nan<T>, T(3)}, out_apart(3, T(7));
                in[first] = alpha == T(1) ? infinite : T(2);
                T* out = in_place ? in.data() : out_apart.data();
                ASSERT_EQ((call_export<T, I>(name, &view, &view.diagonal,
                                             static_cast<const T*>(in.data()), out, alpha)),
                          0);
                if (alpha == T(1)) {
                    EXPECT_EQ(std::real(out[first]), std::real(infinite));
                    EXPECT_EQ(std::imag(out[first]), real_t<T>(0));
                } else {
                    EXPECT_EQ(out[first], T(0));
                }
                EXPECT_TRUE(std::isnan(std::real(out[next])));
            }
        }
    }
}

/// The lower triangle of a 3-D grid's stencil, diagonal included, in base 1.
template <Value T, Index I>
Csr<T, I> grid_triangle(int side) {
    const Csr<T, I> m = laplacian<T, I>(side, side, side);
    Csr<T, I> lower(m.cols);
    lower.base = 1;
    lower.start = {1};
    m.for_each([&](int64_t i, int64_t j, T value) {
        while (lower.rows < i) lower.end_row();
        if (j <= i) lower.push(j, value + (i == j ? scalar<T>(0, 1) : T(0)));
    });
    while (lower.rows < m.rows) lower.end_row();
    return lower;
}

TYPED_TEST(SparseTriangular, ManyRowsAreSearchedOnAllWorkers) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    Csr<T, I> l = grid_triangle<T, I>(24);
    const int64_t n = l.rows;
    std::vector<T> x(n);
    for (T& v : x) v = random.value<T>();
    const T alpha = scalar<T>(1.5, 0.25);
    {
        const OwnedHandle a = handle_over(l);
        ASSERT_EQ((hint_and_optimize<T, I>(a.get(), 10, {23, 40, 50})), 0);
        EXPECT_TRUE(node_of(a.get())->executor);
        std::vector<T> y(n);
        ASSERT_EQ(
            ZUL_SPARSE_ENTRY(T, I, trsv)(10, alpha, a.get(), {23, 40, 50}, x.data(), y.data()), 0);
        EXPECT_TRUE(near(y, triangle_solve(l, true, Op::none, false, alpha, x), 200));
    }
    // A zero diagonal far from the first rows is counted, whichever worker finds it.
    const I last = l.start[n] - l.base - 1;
    const T kept = l.values[last];
    l.values[last] = 0;
    {
        const OwnedHandle a = handle_over(l);
        EXPECT_EQ((hint_and_optimize<T, I>(a.get(), 10, {23, 40, 50})), 3);
        EXPECT_FALSE(node_of(a.get())->executor);
    }
    // So is a diagonal entry stored twice: the hint is left to the default procedure.
    l.values[last] = kept;
    l.index[last - 1] = l.index[last];
    l.values[last - 1] = kept / T(2);
    l.values[last] = kept / T(2);
    {
        const OwnedHandle a = handle_over(l);
        EXPECT_EQ((hint_and_optimize<T, I>(a.get(), 10, {23, 40, 50})), 0);
        EXPECT_FALSE(node_of(a.get())->executor);
    }
}

/// A solve into a Y that overlaps X reads a copy of X; where no memory is had for it, the call
/// gives 2 and writes nothing, and nothing leaks.
TEST(SparseTriangularFailures, RefusedCopyOfAnOverlappingXGivesNoMemory) {
    using T = double;
    using I = int32_t;
    Storage s{sparse_format::csr, 30, 30, 1, Rows::packed};
    s.repeats = false;
    // trsv into y an entry past x; trsm of two right-hand sides into Y one past X.
    for (bool trsm : {false, true}) {
        SCOPED_TRACE(trsm ? "trsm" : "trsv");
        const int64_t refusals = sweep_armed_allocations([&] {
            const Stored<T, I> a(s);
            std::vector<T> both(90, 1.5);
            arm_refusal();
            const int status =
                trsm ? zul_sparse_d_trsm_i4(10, 1.0, a, {23, 40, 50}, 102, both.data(), 2, 30,
                                            &both[30], 30)
                     : zul_sparse_d_trsv_i4(10, 1.0, a, {23, 40, 50}, both.data(), &both[1]);
            ASSERT_EQ(status, allocation_was_refused() ? 2 : 0);
            if (status) {
                EXPECT_EQ(both, std::vector<T>(90, 1.5));
            }
        });
        EXPECT_GE(refusals, 1);
    }
    // A call that is refused with 6, here for a layout that the base of a CSC handle does not
    // give, asks for no memory first.
    Storage by_columns{sparse_format::csc, 30, 30, 0, Rows::packed};
    by_columns.repeats = false;
    EXPECT_EQ(sweep_armed_allocations([&] {
                  const Stored<T, I> a(by_columns);
                  std::vector<T> both(90, 1.5);
                  arm_refusal();
                  EXPECT_EQ(zul_sparse_d_trsm_i4(10, 1.0, a, {23, 40, 50}, 102, both.data(), 2, 30,
                                                 &both[30], 30),
                            6);
                  EXPECT_EQ(both, std::vector<T>(90, 1.5));
              }),
              0);
}

/// X and Y interleaved in one array, a run of each in turn, share no entry: trsm solves them as
/// they stand, without memory of its own. One entry closer, and each run of Y starts on X's last;
/// and Y's first entry on X's last, or its last on X's first, is one entry in common too.
TEST(SparseTriangularFailures, InterleavedOperandsAreCopiedOnlyWhereTheyShareAnEntry) {
    using T = double;
    using I = int32_t;
    Storage s{sparse_format::csr, 30, 30, 1, Rows::packed};
    s.repeats = false;
    constexpr int64_t n = 30, columns = 3;
    Random random;
    for (int layout : {101, 102}) {
        const int64_t length = layout == 101 ? columns : n, count = n * columns / length,
                      ld = 2 * length, at = count * ld, size = 3 * count * ld;
        // X starts far enough into the array that Y may end on its first entry.
        std::vector<T> x(size, nan<T>), solved(size, nan<T>);
        for (int64_t r = 0; r < count; ++r) {
            for (int64_t k = 0; k < length; ++k) x[at + r * ld + k] = random.value<T>();
        }
        const Stored<T, I> a(s);
        ASSERT_EQ(zul_sparse_d_trsm_i4(10, 1.5, a, {23, 40, 50}, layout, &x[at], I(columns), I(ld),
                                       solved.data(), I(ld)),
                  0);
        const int64_t far = (count - 1) * ld + length - 1;
        for (int64_t shift : {length, -length, length - 1, far, -far}) {
            SCOPED_TRACE(::testing::Message() << "layout " << layout << ", Y at X + " << shift);
            const int64_t refusals = sweep_armed_allocations([&] {
                std::vector<T> both = x;
                T* const y = &both[at + shift];
                arm_refusal();
                const int status = zul_sparse_d_trsm_i4(10, 1.5, a, {23, 40, 50}, layout, &both[at],
                                                        I(columns), I(ld), y, I(ld));
                ASSERT_EQ(status, allocation_was_refused() ? 2 : 0);
                for (int64_t r = 0; !status && r < count; ++r) {
                    const T* const got = y + r * ld;
                    EXPECT_TRUE(std::equal(got, got + length, solved.data() + r * ld)) << r;
                }
            });
            EXPECT_EQ(refusals, shift == length || shift == -length ? 0 : 1);
        }
    }
}

TEST(SparseTriangularFailures, RefusedMemoryLeavesSolvesRight) {
    using T = complex_double;
    using I = int64_t;
    Random random;
    for (int operation : {10, 11}) {
        for (Rows how : {Rows::packed, Rows::scattered}) {
            Storage s{sparse_format::csr, 30, 30, 1, how};
            s.repeats = false;
            const sparse_descriptor d{23, 41, 50};
            SCOPED_TRACE(s.name() + ", operation " + std::to_string(operation));
            std::vector<T> x(30);
            for (T& v : x) v = random.value<T>();
            const int64_t refusals = sweep_armed_allocations([&] {
                const Stored<T, I> a(s);
                const std::vector<T> expected =
                    substitute(a.means(operation, d), operation != 10, T(1), x);
                EXPECT_EQ(zul_sparse_set_trsv_hint_i8(a, operation, d, 10), 0);
                arm_refusal();
                const int status = zul_sparse_optimize_i8(a);
                ASSERT_EQ(status != 0, allocation_was_refused());
                EXPECT_TRUE(status == 0 || status == 2 || status == 5) << status;
                std::vector<T> y(30);
                ASSERT_EQ(zul_sparse_z_trsv_i8(operation, T(1), a, d, x.data(), y.data()), 0);
                EXPECT_TRUE(near(y, expected, 1000));
                if (status == 0) return;
                EXPECT_FALSE(node_of(a)->executor);
                ASSERT_EQ(zul_sparse_optimize_i8(a), 0);
                EXPECT_TRUE(node_of(a)->executor);
                ASSERT_EQ(zul_sparse_z_trsv_i8(operation, T(1), a, d, x.data(), y.data()), 0);
                EXPECT_TRUE(near(y, expected, 1000));
            });
            EXPECT_GT(refusals, 0);
        }
    }
}

}  // namespace
}  // namespace zul::test
