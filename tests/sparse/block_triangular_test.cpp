// The BSR triangular optimizers: sorting for trsv, and for trsm the diagonal blocks and the
// block-diagonal solve of many right-hand sides, against products with plain loops.
#include "sparse/block_triangular.h"

#include <cstring>

#include "sparse/sort.h"
#include "tests/support/machine.h"
#include "tests/support/sparse_handle.h"

namespace zul::test {
namespace {

template <class F>
class SparseBlockTriangular : public ::testing::Test {};
TYPED_TEST_SUITE(SparseBlockTriangular, SparseForms);

template <Index I>
int hint_trsm(sparse_matrix* a, int operation, sparse_descriptor d, int layout) {
    return ZUL_SPARSE_FRONT_END(I, set_trsm_hint)(a, operation, d, layout, I(3), I(10));
}

/// The diagonal blocks of `a` alone.
template <Value T>
Matrix<T> block_diagonal(const Matrix<T>& a, int64_t size) {
    Matrix<T> d(a.rows, a.cols);
    d.for_each([&](int64_t i, int64_t j, T& x) {
        if (i / size == j / size) x = a(i, j);
    });
    return d;
}

/// A copy of the leading rows and columns of an operand.
template <Value T>
Matrix<T> leading(const Matrix<T>& a, int64_t rows, int64_t cols) {
    Matrix<T> b(rows, cols);
    b.for_each([&](int64_t i, int64_t j, T& x) { x = a(i, j); });
    return b;
}

template <Value T, Index I>
sparse::hint_executor block_diagonal_solve() {
    using namespace sparse;
    return ZUL_SPARSE_ENTRY(T, I, optimized_bsr_trsm_bld);
}

TYPED_TEST(SparseBlockTriangular, BlockDiagonalSolvesMatchTheirProducts) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    const T alpha = scalar<T>(0.75, -0.5);
    const int columns = 3;
    for (int size : {1, 2, 3}) {
        // The entry serves the block layout that goes with the base.
        for (int base : {0, 1}) {
            {
                Storage s{sparse_format::bsr, 6, 6, base, Rows::scattered, size, base};
                s.repeats = false;
                for (int operation : {10, 11}) {
                    for (int64_t padding : {0, 2}) {
                        SCOPED_TRACE(s.name() + ", operation " + std::to_string(operation) +
                                     ", padding " + std::to_string(padding));
                        const Stored<T, I> a(s);
                        const sparse_descriptor d{26, 40, 50};
                        ASSERT_EQ((hint_trsm<I>(a, operation, d, 102)), 0);
                        ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a), 0);
                        ASSERT_TRUE(a.handle().trsm_hints.head->executor ==
                                    (block_diagonal_solve<T, I>()));
                        const int64_t n = 6 * size;
                        const Matrix<T> x = Matrix<T>::random(random, n, columns, padding);
                        Matrix<T> y(n, columns, padding);
                        y.fill(nan<T>);
                        ASSERT_EQ(
                            ZUL_SPARSE_ENTRY(T, I, trsm)(operation, alpha, a, d, 102, x.data(),
                                                         I(columns), I(x.ld), y.data(), I(y.ld)),
                            0);
                        // D y = alpha x, D the block diagonal of op(A).
                        const Matrix<T> solved = leading(y, n, columns);
                        const Matrix<T> dx =
                            product(block_diagonal(a.means(operation), size), solved);
                        Matrix<T> expected = leading(x, n, columns);
                        expected.for_each([&](int64_t, int64_t, T& v) { v *= alpha; });
                        EXPECT_TRUE(near(dx, expected, 200 * size));
                        EXPECT_TRUE(y.padding_intact());
                        // A unit diagonal is the identity.
                        y.fill(nan<T>);
                        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsm)(operation, alpha, a, {26, 40, 51},
                                                               102, x.data(), I(columns), I(x.ld),
                                                               y.data(), I(y.ld)),
                                  0);
                        EXPECT_TRUE(near(leading(y, n, columns), expected, 2));
                    }
                }
            }
        }
    }
}

TYPED_TEST(SparseBlockTriangular, TrsmHintsInstallOnlyTheBlockDiagonalSolve) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Storage s{sparse_format::bsr, 5, 5, 0, Rows::packed, 2, 0};
    s.repeats = false;
    // Row-major operands, other types and the conjugate transpose keep the default procedure.
    // These diagonal blocks hold a zero on their diagonal, so type 23 is hinted with a unit one.
    struct Case {
        int operation, type, diag, layout;
        bool installed;
    };
    for (const Case c :
         {Case{10, 26, 50, 101, false}, Case{10, 25, 50, 102, false}, Case{10, 23, 51, 102, false},
          Case{12, 26, 50, 102, false}, Case{11, 26, 50, 102, true}}) {
        const Stored<T, I> a(s);
        ASSERT_EQ((hint_trsm<I>(a, c.operation, {c.type, 40, c.diag}, c.layout)), 0);
        EXPECT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a), 0);
        EXPECT_EQ(bool(a.handle().trsm_hints.head->executor), c.installed)
            << c.operation << " " << c.type << " " << c.layout;
        // The rows are sorted whatever the node, and a transposed form made only when solved with.
        EXPECT_TRUE(a.handle().primary->sorted);
        EXPECT_EQ(bool(a.handle().transposed), c.operation == 11);
    }
}

/// A 3-by-3 block matrix in base 0 with blocks of 2, row-major, given by its block rows.
template <Value T, Index I>
struct Blocks {
    std::vector<I> start, index;
    std::vector<T> values;
    OwnedHandle handle;

    Blocks(std::vector<I> s, std::vector<I> i, std::vector<T> v, I cols = 3)
        : start(std::move(s)), index(std::move(i)), values(std::move(v)) {
        sparse_matrix* a = nullptr;
        EXPECT_EQ(ZUL_SPARSE_ENTRY(T, I, create_bsr)(&a, 0, 101, I(3), cols, I(2), start.data(),
                                                     start.data() + 1, index.data(), values.data()),
                  0);
        handle.reset(a);
    }
    operator sparse_matrix*() const { return handle.get(); }
    sparse::hint_node* node(int k) const {
        sparse::hint_node* n = handle->trsm_hints.head.get();
        while (k--) n = n->next.get();
        return n;
    }
};

/// Blocks of 2: identity, identity, and the third as given.
template <Value T>
std::vector<T> diagonal_values(std::vector<T> third) {
    std::vector<T> v{T(1), T(0), T(0), T(1), T(1), T(0), T(0), T(1)};
    v.insert(v.end(), third.begin(), third.end());
    return v;
}

TYPED_TEST(SparseBlockTriangular, DefectiveDiagonalsAreRefused) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const auto optimize = [](sparse_matrix* a, sparse::hint_node* node) {
        using namespace sparse;
        return ZUL_SPARSE_ENTRY(T, I, optimize_bsr_trsm)(a, node);
    };
    // A singular third block: 3 for the block types; the other types look only at its diagonal
    // entries, which are not zero.
    {
        Blocks<T, I> a({0, 1, 2, 3}, {0, 1, 2}, diagonal_values<T>({T(1), T(2), T(2), T(4)}));
        for (int type : {26, 25, 23}) ASSERT_EQ((hint_trsm<I>(a, 10, {type, 40, 50}, 102)), 0);
        EXPECT_EQ(optimize(a, a.node(0)), 3);
        EXPECT_EQ(optimize(a, a.node(1)), 3);
        EXPECT_EQ(optimize(a, a.node(2)), 0);
        EXPECT_FALSE(a.node(0)->executor);
    }
    // A zero on the diagonal of a regular block: 0 for the block types, 3 for the others.
    {
        Blocks<T, I> a({0, 1, 2, 3}, {0, 1, 2}, diagonal_values<T>({T(0), T(1), T(1), T(0)}));
        for (int type : {26, 23}) ASSERT_EQ((hint_trsm<I>(a, 10, {type, 40, 50}, 102)), 0);
        EXPECT_EQ(optimize(a, a.node(0)), 0);
        EXPECT_EQ(optimize(a, a.node(1)), 3);
        EXPECT_TRUE(a.node(0)->executor);
    }
    // Block row 1 has no diagonal block: a non-unit hint is refused, and a unit one prepared
    // before it still solves.
    {
        std::vector<T> v = diagonal_values<T>({T(2), T(0), T(0), T(2)});
        v.erase(v.begin() + 4, v.begin() + 8);
        v.insert(v.begin() + 4, {T(5), T(6), T(7), T(8)});
        Blocks<T, I> a({0, 1, 2, 3}, {0, 0, 2}, v);
        ASSERT_EQ((hint_trsm<I>(a, 10, {26, 40, 51}, 102)), 0);
        ASSERT_EQ((hint_trsm<I>(a, 10, {26, 40, 50}, 102)), 0);
        EXPECT_EQ(optimize(a, a.node(0)), 0);
        EXPECT_EQ(optimize(a, a.node(1)), 3);
        EXPECT_TRUE(a.node(0)->executor);
        const std::vector<T> x{T(1), T(2), T(3), T(4), T(5), T(6)};
        std::vector<T> y(6, nan<T>);
        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsm)(10, T(2), a, {26, 40, 51}, 102, x.data(), I(1), I(6),
                                               y.data(), I(6)),
                  0);
        EXPECT_TRUE(near(y, std::vector<T>{T(2), T(4), T(6), T(8), T(10), T(12)}, 1));
    }
    // Not square, not BSR, a general or unknown type.
    {
        Blocks<T, I> a({0, 1, 2, 3}, {0, 1, 2}, diagonal_values<T>({T(1), T(0), T(0), T(1)}), 4);
        ASSERT_EQ((hint_trsm<I>(a, 10, {26, 40, 50}, 102)), 0);
        EXPECT_EQ(optimize(a, a.node(0)), 3);
        Blocks<T, I> b({0, 1, 2, 3}, {0, 1, 2}, diagonal_values<T>({T(1), T(0), T(0), T(1)}));
        sparse::hint_node node;
        node.descr = {20, 40, 50};
        EXPECT_EQ(optimize(b, &node), 6);
        Storage s{sparse_format::csr, 4, 4};
        const Stored<T, I> c(s);
        node.descr = {26, 40, 50};
        EXPECT_EQ(optimize(c, &node), 6);
    }
}

TYPED_TEST(SparseBlockTriangular, AUnitHintFirstStillGivesFactorsToTheNonUnitSolve) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // An inverse that needs a row exchange: [[0 1] [2 3]].
    Blocks<T, I> a({0, 1, 2, 3}, {0, 1, 2}, diagonal_values<T>({T(0), T(1), T(2), T(3)}));
    ASSERT_EQ((hint_trsm<I>(a, 10, {26, 40, 51}, 102)), 0);
    ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a), 0);
    ASSERT_EQ((hint_trsm<I>(a, 10, {26, 40, 50}, 102)), 0);
    ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a), 0);
    const std::vector<T> x{T(1), T(2), T(3), T(4), T(5), T(6)};
    std::vector<T> y(6, nan<T>);
    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsm)(10, T(1), a, {26, 40, 50}, 102, x.data(), I(1), I(6),
                                           y.data(), I(6)),
              0);
    // [[0 1] [2 3]] z = (5, 6): z1 = 5 and 2 z0 + 3 z1 = 6, so z0 = -4.5.
    EXPECT_TRUE(near(y, std::vector<T>{T(1), T(2), T(3), T(4), T(-4.5), T(5)}, 4));
}

enum class Defect { none, missing, singular };

/// Four block rows in the block layout that goes with the base, each with its diagonal block,
/// which needs a row exchange, and the block right of it (the last row's wraps round to the
/// first column). Block row 2's diagonal block is as the others, left out, or singular.
template <Value T, Index I>
struct BlockRows {
    static constexpr int rows = 4;
    int size, base;
    std::vector<I> start, index;
    std::vector<T> values;
    Matrix<T> dense;

    BlockRows(int size, int base, Defect defect)
        : size(size), base(base), dense(rows * size, rows * size) {
        Random random;
        start.push_back(I(base));
        for (int i = 0; i < rows; ++i) {
            const int right = (i + 1) % rows;
            for (int j : {std::min(i, right), std::max(i, right)}) {
                const bool defective = i == 2 && j == i;
                if (defective && defect == Defect::missing) continue;
                add(random, i, j, defective && defect == Defect::singular);
            }
            start.push_back(I(index.size() + base));
        }
    }

    OwnedHandle handle() {
        sparse_matrix* a = nullptr;
        EXPECT_EQ(ZUL_SPARSE_ENTRY(T, I, create_bsr)(&a, base, 101 + base, I(rows), I(rows),
                                                     I(size), start.data(), start.data() + 1,
                                                     index.data(), values.data()),
                  0);
        return OwnedHandle(a);
    }

private:
    /// A singular block is all ones, or a zero for blocks of one.
    void add(Random& random, int i, int j, bool singular) {
        index.push_back(I(j + base));
        for (int e = 0; e < size * size; ++e) {
            const int r = base ? e % size : e / size, c = base ? e / size : e % size;
            T value = random.value<T>() / T(2 * size);
            if (i == j && c == (r + 1) % size) value += T(4);
            if (i == j && r == c && size > 1) value = 0;
            if (singular) value = T(size > 1);
            values.push_back(value);
            dense(i * size + r, j * size + c) = value;
        }
    }
};

/// A unit hint on `m`, then solves of either diagonal kind in either layout: where a diagonal
/// block is missing or singular, a non-unit call gives what it gives on a handle without hints,
/// which refuses it, while a unit call still gives alpha x.
template <Value T, Index I>
void check_unit_hint(BlockRows<T, I>& m, Defect defect, int operation) {
    Random random;
    const T alpha = scalar<T>(0.75, -0.5);
    const int64_t n = int64_t{BlockRows<T, I>::rows} * m.size, columns = 2;
    const OwnedHandle hinted = m.handle(), fresh = m.handle();
    ASSERT_EQ((hint_trsm<I>(hinted.get(), operation, {26, 40, 51}, 102)), 0);
    ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(hinted.get()), 0);
    ASSERT_TRUE(hinted->trsm_hints.head->executor);
    const Matrix<T> x = Matrix<T>::random(random, n, columns);
    Matrix<T> expected = x, unset(n, columns);
    expected.for_each([&](int64_t, int64_t, T& v) { v *= alpha; });
    unset.fill(nan<T>);
    for (int layout : {101, 102}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        const auto solve = [&](sparse_matrix* a, int diag, DenseOperand<T>& y) {
            DenseOperand<T> in(x, layout);
            return ZUL_SPARSE_ENTRY(T, I, trsm)(operation, alpha, a, {26, 40, diag}, layout,
                                                in.data(), I(columns), I(in.ld()), y.data(),
                                                I(y.ld()));
        };
        DenseOperand<T> y(unset, layout), unhinted(unset, layout);
        const int status = solve(hinted.get(), 50, y);
        const int refused = solve(fresh.get(), 50, unhinted);
        if (layout == 102 && defect == Defect::none) {
            // D y = alpha x, D the block diagonal of op(A).
            ASSERT_EQ(status, 0);
            const Matrix<T> d = block_diagonal(test::apply(to_op(operation), m.dense), m.size);
            EXPECT_TRUE(near(product(d, leading(y.stored, n, columns)), expected, 200 * m.size));
        } else {
            EXPECT_EQ(status, refused);
            if (refused == 0) {
                EXPECT_TRUE(near(y.stored, unhinted.stored, 0));
            }
        }
        if (layout == 101) continue;
        DenseOperand<T> identity(unset, layout);
        ASSERT_EQ(solve(hinted.get(), 51, identity), 0);
        EXPECT_TRUE(identity.is(expected, 2));
    }
}

TYPED_TEST(SparseBlockTriangular, AUnitHintServesNonUnitSolvesOnlyWithSoundFactors) {
    for (int size : {1, 2, 3}) {
        for (int base : {0, 1}) {
            for (Defect defect : {Defect::none, Defect::missing, Defect::singular}) {
                for (int operation : {10, 11}) {
                    SCOPED_TRACE("size " + std::to_string(size) + ", base " + std::to_string(base) +
                                 ", defect " + std::to_string(int(defect)) + ", operation " +
                                 std::to_string(operation));
                    BlockRows<typename TypeParam::T, typename TypeParam::I> m(size, base, defect);
                    check_unit_hint(m, defect, operation);
                }
            }
        }
    }
}

TYPED_TEST(SparseBlockTriangular, BlocksOfOneAreDividedByWhereTheirReciprocalOverflows) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Diagonal values of 2 and of one so small that its reciprocal is infinite: a product with
    // the reciprocal would give infinity for 4 and NaN for 0.
    const real_t<T> tiny = 16 * std::numeric_limits<real_t<T>>::denorm_min();
    std::vector<I> start{0, 1, 2}, index{0, 1};
    std::vector<T> values{T(2), T(tiny)};
    sparse_matrix* m = nullptr;
    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, create_bsr)(&m, 0, 101, I(2), I(2), I(1), start.data(),
                                                 start.data() + 1, index.data(), values.data()),
              0);
    const OwnedHandle a(m);
    ASSERT_EQ((hint_trsm<I>(a.get(), 10, {26, 40, 50}, 102)), 0);
    ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a.get()), 0);
    // Two columns: (3, 4 tiny) and zeros.
    const std::vector<T> x{T(3), T(4 * tiny), T(0), T(0)};
    std::vector<T> y(4, nan<T>);
    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsm)(10, T(1), a.get(), {26, 40, 50}, 102, x.data(), I(2),
                                           I(2), y.data(), I(2)),
              0);
    EXPECT_EQ(y, (std::vector<T>{T(1.5), T(4), T(0), T(0)}));
}

TYPED_TEST(SparseBlockTriangular, TheExportedBlockDiagonalSolveTakesEitherLayoutInPlace) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    // Blocks [[1 0] [0 1]], [[1 0] [0 1]] and [[0 1] [2 3]], which needs a row exchange.
    Blocks<T, I> a({0, 1, 2, 3}, {0, 1, 2}, diagonal_values<T>({T(0), T(1), T(2), T(3)}));
    ASSERT_EQ((hint_trsm<I>(a, 10, {26, 40, 50}, 102)), 0);
    ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a), 0);
    const auto* d = static_cast<const sparse::diagonal_data<T, I>*>(
        &sparse::handle_of<T, I>(a).primary->diagonal);
    const T alpha = scalar<T>(2, -1);
    // Two right-hand sides: column 0 is (1, 2, 3, 4, 5, 6), column 1 twice that.
    const auto solved = [&](int layout, int diagonal) {
        std::vector<T> y(12);
        for (int64_t r = 0; r < 6; ++r) {
            for (int64_t c = 0; c < 2; ++c)
                y[layout == 101 ? r * 2 + c : c * 6 + r] = T(double((r + 1) * (c + 1)));
        }
        const T* x = y.data();
        EXPECT_EQ(
            (call_export<T, I>(
                "bsr_ntd_sm", I(3), I(2), I(101), layout, I(2), a.values.data(),
                static_cast<const I*>(a.index.data()), static_cast<const I*>(a.start.data()),
                static_cast<const I*>(a.start.data() + 1), x, y.data(), diagonal, I(0), d, alpha)),
            0);
        return y;
    };
    for (int layout : {101, 102}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        std::vector<T> expected(12), identity(12);
        for (int64_t r = 0; r < 6; ++r) {
            // [[0 1] [2 3]] z = (5, 6) gives z = (-4.5, 5).
            const T z = r < 4 ? T(double(r + 1)) : r == 4 ? T(-4.5) : T(5);
            for (int64_t c = 0; c < 2; ++c) {
                const int64_t e = layout == 101 ? r * 2 + c : c * 6 + r;
                expected[e] = alpha * z * T(double(c + 1));
                identity[e] = alpha * T(double((r + 1) * (c + 1)));
            }
        }
        EXPECT_TRUE(near(solved(layout, 50), expected, 8));
        EXPECT_TRUE(near(solved(layout, 51), identity, 2));
    }
}

TYPED_TEST(SparseBlockTriangular, RefusedAllocationsGiveAStatusAndLeaveSolvesRight) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Storage s{sparse_format::bsr, 5, 5, 1, Rows::scattered, 3, 1};
    s.repeats = false;
    sweep_armed_allocations([&] {
        const Stored<T, I> a(s);
        ASSERT_EQ((hint_trsm<I>(a, 11, {26, 40, 50}, 102)), 0);
        arm_refusal();
        const int status = ZUL_SPARSE_FRONT_END(I, optimize)(a);
        EXPECT_TRUE(status == 0 || status == 2 || status == 5) << status;
        EXPECT_TRUE(status == 0 || allocation_was_refused());
        // A second optimize, with memory to spare, installs the solve.
        ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a), 0);
        ASSERT_TRUE(a.handle().trsm_hints.head->executor);
        const int64_t n = 15;
        Random random;
        const Matrix<T> x = Matrix<T>::random(random, n, 2);
        Matrix<T> y(n, 2);
        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsm)(11, T(1), a, {26, 40, 50}, 102, x.data(), I(2), I(n),
                                               y.data(), I(n)),
                  0);
        EXPECT_TRUE(near(product(block_diagonal(a.means(11), 3), y), x, 600));
    });
}

TYPED_TEST(SparseBlockTriangular, TrsvSortsWithoutTouchingTheCallersArrays) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    for (sparse_format format : {sparse_format::bsr, sparse_format::csc}) {
        Storage s{format, 6, 6, 1, Rows::scattered, format == sparse_format::bsr ? 2 : 1, 0};
        sweep_armed_allocations([&] {
            const Stored<T, I> a(s);
            const std::vector<I> index = a.index;
            const std::vector<T> values = a.values;
            ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, set_trsv_hint)(a, 10, {23, 40, 50}, I(5)), 0);
            arm_refusal();
            const int status = ZUL_SPARSE_FRONT_END(I, optimize)(a);
            // A refused copy is reported, and the caller's arrays are never sorted in place.
            EXPECT_EQ(status, allocation_was_refused() ? 2 : 0);
            EXPECT_EQ(a.index, index);
            EXPECT_EQ(std::memcmp(a.values.data(), values.data(), values.size() * sizeof(T)), 0);
            const auto& form = *a.handle().primary;
            EXPECT_EQ(form.sorted, status == 0);
            if (status == 0) {
                EXPECT_TRUE(form.owns_arrays);
                EXPECT_TRUE(sparse::isStructureSorted(form.view()));
                const bool csc = format == sparse_format::csc;
                EXPECT_TRUE(near(to_dense<T, I>(a), csc ? apply(Op::trans, a.dense) : a.dense, 0));
            }
        });
    }
    // The typed entry of the optimizer sorts the same way.
    const Stored<T, I> a({sparse_format::bsr, 6, 6, 1, Rows::scattered, 2, 0});
    sparse_matrix* handle = a;
    ASSERT_EQ((call_export<T, I>("optimize_bsr_trsv", handle)), 0);
    const auto& form = *a.handle().primary;
    EXPECT_TRUE(form.sorted && form.owns_arrays && sparse::isStructureSorted(form.view()));
    EXPECT_TRUE(near(to_dense<T, I>(a), a.dense, 0));
}

}  // namespace
}  // namespace zul::test
