// mv, dotmv, mm, trsv and trsm over one table of storages, descriptors and operations; the drivers
// by their exported names; and the executors through nodes hung by hand.
#include <thread>

#include "sparse/convert.h"
#include "sparse/executors.h"
#include "tests/support/machine.h"
#include "tests/support/power_law.h"
#include "tests/support/sparse_handle.h"

namespace zul::test {
namespace {

using enum sparse_format;
using sparse::general;

std::string describe(int operation, sparse_descriptor d) {
    std::string text = "operation and descriptor:";
    for (int n : {operation, d.matrix_type, d.fill_mode, d.diag_type})
        text += " " + std::to_string(n);
    return text;
}

template <class F>
class SparseProducts : public ::testing::Test {
protected:
    using T = F::T;
    using I = F::I;
    using Case = std::function<void(const Stored<T, I>&, int operation, sparse_descriptor,
                                    const Matrix<T>& meant)>;
    static constexpr T alpha = scalar<T>(1.5, -0.5);

    /// Every other product has beta = 0, over an output of NaN.
    T next_beta() { return random.below(2) ? T(0) : scalar<T>(-0.5, 2); }

    void for_each_case(int rows, int cols, bool empty, const Case& check) {
        auto descriptors = all_descriptors();
        descriptors.insert(descriptors.end(), {{21, 42, 50}, {23, 42, 50}});
        for (Storage s : all_storages(rows, cols)) {
            s.empty = empty;
            // The diagonal is not real, so a Hermitian matrix that is read otherwise than as its
            // own conjugate transpose shows.
            const Stored<T, I> a(s);
            for (const sparse_descriptor& d : descriptors) {
                if (sparse::is_mirrored(d) && rows != cols) continue;
                for (int operation : all_operations) {
                    SCOPED_TRACE(s.name() + "; " + describe(operation, d));
                    check(a, operation, d, a.means(operation, d));
                    if (this->HasFailure()) return;
                }
            }
        }
    }

    /// Checks that run(B, beta, C) gives `status`, and C = alpha op(A) B + beta C unless it fails.
    using Product = std::function<int(DenseOperand<T>&, T, DenseOperand<T>&)>;
    void check_product(const Matrix<T>& a, Op op, int layout, int columns, int status,
                       const Product& run) {
        const T beta = next_beta();
        const MatrixView<const T> meant = a.view();
        const Matrix<T> b = Matrix<T>::random(random, meant.op_cols(op), columns);
        Matrix<T> c = Matrix<T>::random(random, meant.op_rows(op), columns);
        if (beta == T(0) && status == 0) c.fill(nan<T>);
        DenseOperand<T> in(b, layout, 1), out(c, layout);
        ASSERT_EQ(run(in, beta, out), status);
        EXPECT_TRUE(out.is(status ? c : reference_gemm(op, Op::none, alpha, a, b, beta, c)));
    }
    void check_product(const Matrix<T>& a, int layout, int columns, int status,
                       const Product& run) {
        check_product(a, Op::none, layout, columns, status, run);
    }

    void check_mv(const Matrix<T>& a, const std::function<int(const T*, T, T*)>& run) {
        check_product(a, 102, 1, 0,
                      [&](auto& x, T beta, auto& y) { return run(x.data(), beta, y.data()); });
    }

    void check_dotmv(const Matrix<T>& a, int status,
                     const std::function<int(const T*, T, T*, T*)>& run) {
        check_product(a, 102, 1, status, [&](auto& x, T beta, auto& y) {
            std::vector<T> d{7}, expected{T(status ? 7 : 0)};
            const int result = run(x.data(), beta, y.data(), d.data());
            for (int64_t i = 0; !status && i < a.rows; ++i)
                expected[0] += conjugate(x.data()[i]) * y.data()[i];
            EXPECT_TRUE(near(d, expected, 500));
            return result;
        });
    }

    void check_entries(const Stored<T, I>& a, int operation, sparse_descriptor d,
                       const Matrix<T>& meant) {
        const Storage& s = a.storage;
        const bool unpaired = s.format == bsr && s.block_layout != s.base;
        check_mv(meant, [&](const T* x, T beta, T* y) {
            return ZUL_SPARSE_ENTRY(T, I, mv)(operation, alpha, a, d, x, beta, y);
        });
        check_dotmv(meant,
                    unpaired                  ? 6
                    : meant.rows > meant.cols ? 3
                                              : 0,
                    [&](const T* x, T beta, T* y, T* dot) {
                        return ZUL_SPARSE_ENTRY(T, I, dotmv)(operation, alpha, a, d, x, beta, y,
                                                             dot);
                    });
        for (int layout : {101, 102}) {
            const bool parallel =
                d.matrix_type == 20 && operation == 10 && s.arrangement != Rows::scattered;
            const bool any_layout = s.format == csr || (s.format == bsr && parallel);
            const bool refused =
                unpaired || (!any_layout && layout != 101 + s.base) ||
                (Complex<T> && s.format == bsr && d.matrix_type == 23 && operation == 12);
            const int columns = parallel ? 22 : 5;
            check_product(meant, layout, columns, refused ? 6 : 0, [&](auto& b, T beta, auto& c) {
                return ZUL_SPARSE_ENTRY(T, I, mm)(operation, alpha, a, d, layout, b.data(), columns,
                                                  b.ld(), beta, c.data(), c.ld());
            });
        }
    }

    /// Calls check(a, dense, d, operation) for a CSR and a CSC handle over m's arrays from either
    /// base, dense the matrix that the handle holds, under each of `descriptors` and every
    /// operation, with the case in the trace; it stops at the first failure.
    void for_each_reading(Csr<T, I> m, const std::vector<sparse_descriptor>& descriptors,
                          auto check) {
        for (I base : {0, 1}) {
            m = m.with_base(base);
            for (bool by_columns : {false, true}) {
                const auto create = by_columns ? ZUL_SPARSE_ENTRY(T, I, create_csc)
                                               : ZUL_SPARSE_ENTRY(T, I, create_csr);
                sparse_matrix* handle = nullptr;
                // By columns, m's rows are the handle's columns.
                ASSERT_EQ(create(&handle, base, by_columns ? m.cols : m.rows,
                                 by_columns ? m.rows : m.cols, m.start.data(), m.start.data() + 1,
                                 m.index.data(), m.values.data()),
                          0);
                const OwnedHandle a(handle);
                const Matrix<T> dense = by_columns ? m.transposed().dense() : m.dense();
                for (const sparse_descriptor& d : descriptors) {
                    for (int operation : all_operations) {
                        SCOPED_TRACE(describe(operation, d) + (by_columns ? ", CSC" : ", CSR"));
                        check(a.get(), dense, d, operation);
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }

    /// Checks mv on handle a, which holds `dense`, under d and operation.
    void check_reading(sparse_matrix* a, const Matrix<T>& dense, sparse_descriptor d,
                       int operation) {
        // A Hermitian matrix is its own conjugate transpose.
        const bool same = d.matrix_type == 22 && operation == 12;
        // The dense matrices are large here: op(A) is not copied, nor A when it is the general.
        const Matrix<T> meant = d.matrix_type == 20 ? Matrix<T>() : meaning(dense, d);
        check_product(d.matrix_type == 20 ? dense : meant, to_op(same ? 10 : operation), 102, 1, 0,
                      [&](auto& x, T beta, auto& y) {
                          return ZUL_SPARSE_ENTRY(T, I, mv)(operation, alpha, a, d, x.data(), beta,
                                                            y.data());
                      });
    }

    /// Checks that run(X, Y) gives `status`, and Y = alpha A^-1 X unless it fails.
    void check_solve(const Matrix<T>& a, int layout, int columns, int status,
                     const std::function<int(DenseOperand<T>&, DenseOperand<T>&)>& run) {
        const Matrix<T> solution = Matrix<T>::random(random, a.rows, columns),
                        before = Matrix<T>::random(random, a.rows, columns);
        DenseOperand<T> x(
            reference_gemm(Op::none, Op::none, T(1) / alpha, a, solution, 0, solution), layout, 1),
            y(before, layout);
        ASSERT_EQ(run(x, y), status);
        EXPECT_TRUE(y.is(status ? before : solution));
    }

    Random random;
};
TYPED_TEST_SUITE(SparseProducts, SparseForms);

TYPED_TEST(SparseProducts, MatchTheDenseMatrixThatIsMeant) {
    for (auto [rows, cols] : {std::pair{6, 6}, {3, 6}, {6, 3}, {0, 2}, {2, 0}, {0, 0}, {2, 2}}) {
        this->for_each_case(rows, cols, rows == 2,
                            [&](auto&&... args) { this->check_entries(args...); });
    }
}

/// Long rows, in order and out of order, some with a repeated diagonal entry, under every
/// descriptor, as CSR and as CSC. Products also meet rows without a diagonal entry; solves have a
/// dominant one, and small entries beside it for a unit diagonal, which also meets rows without.
/// Some rows repeat each entry, so that they run past 64 entries, and some are out of order only
/// at their end. Stored triangles, with and without their diagonal, have rows that end just before
/// the diagonal or start just after it, and rows that hold only the diagonal.
TYPED_TEST(SparseProducts, LongRowsInAndOutOfOrderMatchTheDenseMatrix) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    constexpr int n = 40;
    Random& random = this->random;
    const T alpha = this->alpha;
    auto descriptors = all_descriptors();
    descriptors.insert(descriptors.end(), {{21, 42, 50}, {23, 42, 50}});
    enum Kind { products, solves, unit_solves };
    for (Kind kind : {products, solves, unit_solves}) {
        const bool solvable = kind != products;
        Csr<T, I> in_order(n);
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t j = 0; j < n; ++j) {
                if (j == i ? kind != solves && i % 7 == 6 : random.below(4) == 0) continue;
                const int copies = j == i ? (i % 3 == 0 ? 2 : 1) : (i % 5 == 2 ? 3 : 1);
                for (int copy = 0; copy < copies; ++copy)
                    in_order.push(j, !solvable ? random.value<T>()
                                     : j == i  ? random.value<T>() + T(20)
                                               : random.value<T>() / T(n));
            }
            in_order.end_row();
        }
        // Whether the matrix lacks its whole diagonal, and so is solved only as a unit triangle.
        const std::pair<Csr<T, I>, bool> stored[] = {{in_order, false},
                                                     {in_order.shuffled(random), false},
                                                     {in_order.rotated(), false},
                                                     {in_order.lower(), false},
                                                     {in_order.upper(), false},
                                                     {in_order.filtered(std::greater<>()), true},
                                                     {in_order.filtered(std::less<>()), true}};
        for (auto [m, strict] : stored) {
            this->for_each_reading(
                m, descriptors,
                [&](sparse_matrix* a, const Matrix<T>& dense, sparse_descriptor d, int operation) {
                    this->check_reading(a, dense, d, operation);
                    // A mirror is solved as the triangle that it stores.
                    const sparse_descriptor t{sparse::is_mirrored(d) ? 23 : d.matrix_type,
                                              d.fill_mode, d.diag_type};
                    if (solvable && !sparse::is_general(d) &&
                        ((kind == solves && !strict) || d.diag_type == 51)) {
                        this->check_solve(test::apply(to_op(operation), meaning(dense, t)), 102, 1,
                                          0, [&](auto& x, auto& y) {
                                              return ZUL_SPARSE_ENTRY(T, I, trsv)(
                                                  operation, alpha, a, d, x.data(), y.data());
                                          });
                    }
                });
            if (this->HasFailure()) return;
        }
    }
}

/// Rows of irregular lengths, as a power law gives them, whose far sides hold 0 to 8 entries and
/// more, and rows whose lengths repeat, as a stencil's do, whose far sides hold 1 to 4 or 13, in
/// order and with one entry out of place at every distance from either end: a triangle or a
/// mirror must find the entry wherever it lies. The same for stored triangles in which two rows of
/// every three hold, in place of one of their entries, the one next to the diagonal on the far
/// side: both keep their length; the first still ends at its diagonal (starts at it), as its
/// neighbours do, and the second holds that entry at its far end, past the diagonal (before it).
/// And for strict triangles in which two rows of every three hold their diagonal in place of an
/// entry, which a unit diagonal must pass over although the first row still ends before it (starts
/// after it). These triangles' entries have imaginary parts where the type has them, to tell a
/// conjugate apart. The longest grid's middle rows, whose triangles hold 8 to 14 entries, repeat
/// their lengths, and so do two bands' rows, whose triangles hold 9 and 17 entries: an odd length,
/// whose last entry is read apart, and one more than 16, the length from which a stored triangle's
/// rows take the road of four sums.
TYPED_TEST(SparseProducts, ShortRestsWithAnEntryOutOfPlaceMatchTheDenseMatrix) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    auto descriptors = all_descriptors();
    descriptors.insert(descriptors.end(), {{21, 42, 50}, {23, 42, 50}});
    const auto band = [](int64_t n, int64_t half) {
        Csr<T, I> b(n);
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t j = std::max<int64_t>(0, i - half); j <= std::min(n - 1, i + half); ++j)
                b.push(j, j == i ? T(2 * half + 1) : T(-1));
            b.end_row();
        }
        return b;
    };
    for (const Csr<T, I>& in_order :
         {power_law_csr<T, I>(this->random, 200, 3), laplacian<T, I>(40, 4, 1, Stencil::box),
          laplacian<T, I>(20, 3, 3, Stencil::box), laplacian<T, I>(40, 3, 3, Stencil::box),
          band(90, 8), band(120, 16)}) {
        const auto triangle_with_stray = [&](bool lower, bool strict) {
            Csr<T, I> t(in_order.cols);
            for (int64_t i = 0; i < in_order.rows; ++i) {
                std::vector<std::pair<int64_t, T>> row;
                in_order.for_each([&](int64_t r, int64_t j, T v) {
                    if (r == i && (j == i ? !strict : (j < i) == lower)) row.emplace_back(j, v);
                });
                const int64_t far = strict ? i : lower ? i + 1 : i - 1, n = std::ssize(row);
                if (i % 3 != 0 && n >= 2 && far >= 0 && far < in_order.cols) {
                    const int64_t at = (lower ? 0 : 1) + i / 3 % (n - 1);
                    row[at].first = far;
                    if (i % 3 == 2 && lower) {
                        std::rotate(row.begin() + at, row.begin() + at + 1, row.end());
                    } else if (i % 3 == 2) {
                        std::rotate(row.begin(), row.begin() + at, row.begin() + at + 1);
                    }
                }
                // A stencil's values are real, and so the same as their conjugates.
                for (auto [j, v] : row) t.push(j, v + this->random.template value<T>());
                t.end_row();
            }
            return t;
        };
        for (const Csr<T, I>& m :
             {in_order, in_order.displaced(), triangle_with_stray(true, false),
              triangle_with_stray(false, false), triangle_with_stray(true, true),
              triangle_with_stray(false, true)}) {
            this->for_each_reading(m, descriptors,
                                   [&](auto... reading) { this->check_reading(reading...); });
            if (this->HasFailure()) return;
        }
    }
    // A tall strict lower triangle whose rows of 8 entries repeat their length and lie wholly in
    // the side, also below its square: under a unit diagonal these rows are read apart from the
    // ones above them, and neither part may touch the other's rows.
    Csr<T, I> tall(80);
    for (int64_t i = 0; i < 120; ++i) {
        for (int64_t j = std::max<int64_t>(0, std::min<int64_t>(i, 80) - 8);
             j < std::min<int64_t>(i, 80); ++j)
            tall.push(j, T(-1) + this->random.template value<T>());
        tall.end_row();
    }
    std::erase_if(descriptors, [](sparse_descriptor d) { return sparse::is_mirrored(d); });
    // Beta is drawn, and only one that is not 0 shows a row written twice.
    for (int pass = 0; pass < 6 && !this->HasFailure(); ++pass)
        this->for_each_reading(tall, descriptors,
                               [&](auto... reading) { this->check_reading(reading...); });
}

/// The same for blocks of sizes that have kernels of their own and others that have not, in both
/// layouts and from either base: rows of blocks in order and out of order, some with a repeated
/// diagonal block, some without one, and an empty row; and stored triangles of blocks, with and
/// without their diagonal.
TYPED_TEST(SparseProducts, LongBlockRowsInAndOutOfOrderMatchTheDenseMatrix) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    constexpr int n = 12;
    Random& random = this->random;
    Csr<T, I> pattern(n);
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            if (i == n - 2 || (j == i ? i % 5 == 4 : random.below(3) == 0)) continue;
            for (int copy = 0; copy < (j == i && i % 3 == 0 ? 2 : 1); ++copy) pattern.push(j, 0);
        }
        pattern.end_row();
    }
    auto descriptors = all_descriptors();
    descriptors.insert(descriptors.end(), {{21, 42, 50}, {23, 42, 50}});
    bool first_shape = true;
    for (Csr<T, I> m :
         {pattern, pattern.shuffled(random), pattern.rotated(), pattern.lower(), pattern.upper(),
          pattern.filtered(std::greater<>()), pattern.filtered(std::less<>())}) {
        // Blocks of 17 are more than the block rows' kernels hold, and take the general row code;
        // one shape of them is enough.
        for (auto [size, layout, base] : {std::tuple<I, I, I>{1, 0, 1},
                                          {2, 0, 0},
                                          {2, 1, 1},
                                          {3, 0, 1},
                                          {3, 1, 0},
                                          {4, 0, 0},
                                          {5, 1, 1},
                                          {5, 0, 0},
                                          {17, 1, 0}}) {
            if (size == 17 && !first_shape) continue;
            m = m.with_base(base);
            m.values = random.vector<T>(int64_t{m.nnz()} * size * size);
            sparse_matrix* handle = nullptr;
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, create_bsr)(&handle, base, 101 + layout, n, n, size,
                                                         m.start.data(), m.start.data() + 1,
                                                         m.index.data(), m.values.data()),
                      0);
            const OwnedHandle a(handle);
            const Matrix<T> dense =
                to_dense<T, I>({n, n, m.start.data(), m.start.data() + 1, m.index.data(),
                                m.values.data(), base, size, layout});
            for (const sparse_descriptor& d : descriptors) {
                for (int operation : all_operations) {
                    SCOPED_TRACE(describe(operation, d) + ", block size " + std::to_string(size) +
                                 ", layout " + std::to_string(layout) + ", base " +
                                 std::to_string(base));
                    const bool same = d.matrix_type == 22 && operation == 12;
                    const Matrix<T> meant =
                        test::apply(to_op(same ? 10 : operation), meaning(dense, d, size));
                    this->check_mv(meant, [&](const T* x, T beta, T* y) {
                        return ZUL_SPARSE_ENTRY(T, I, mv)(operation, this->alpha, a.get(), d, x,
                                                          beta, y);
                    });
                    if (this->HasFailure()) return;
                }
            }
        }
        first_shape = false;
    }
}

TYPED_TEST(SparseProducts, SolvesUndoThem) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const T alpha = this->alpha;
    for (int n : {6, 0}) {
        this->for_each_case(
            n, n, false,
            [&](const Stored<T, I>& a, int operation, sparse_descriptor d, const Matrix<T>&) {
                const Storage& s = a.storage;
                const Matrix<T> meant = a.means(
                    operation,
                    {sparse::is_mirrored(d) ? 23 : d.matrix_type, d.fill_mode, d.diag_type});
                const bool refused =
                    d.matrix_type == 20 || (s.format == bsr && s.block_layout != s.base);
                this->check_solve(meant, 102, 1, refused ? 6 : 0, [&](auto& x, auto& y) {
                    return ZUL_SPARSE_ENTRY(T, I, trsv)(operation, alpha, a, d, x.data(), y.data());
                });
                const bool unserved = s.format == bsr && (d.matrix_type == 26 ||
                                                          (operation == 12 && d.matrix_type != 24));
                for (int layout : {101, 102}) {
                    const bool mismatch = s.format != csr && layout != 101 + s.base;
                    this->check_solve(meant, layout, 5, refused || unserved || mismatch ? 6 : 0,
                                      [&](auto& x, auto& y) {
                                          return ZUL_SPARSE_ENTRY(T, I, trsm)(
                                              operation, alpha, a, d, layout, x.data(), 5, x.ld(),
                                              y.data(), y.ld());
                                      });
                }
            });
    }
}

/// X and Y may share memory without being one array: Y an entry to either side of X, or a
/// right-hand side or an entry away from it, Y's first entry X's last or Y's last X's first, X
/// itself under a longer leading dimension, runs of each in turn, with entries in common and
/// without, or Y's first run in X's first gap under an ldy that brings its second onto X's third.
/// A solve is then that of X read whole before Y is written, without hints and with them, in every
/// format and layout.
TYPED_TEST(SparseProducts, SolvesIntoAYThatOverlapsX) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random& random = this->random;
    constexpr int64_t columns = 3;
    const auto same = [](const T* got, const T* expected, int64_t n) {
        return std::equal(got, got + n, expected,
                          [](T p, T q) { return p == q || (p != p && q != q); });
    };
    this->for_each_case(
        12, 12, false, [&](const Stored<T, I>& a, int operation, sparse_descriptor d, auto&) {
            const int64_t n = int64_t{a.storage.rows} * a.storage.block_size;
            // The default procedures, then the entries without hints and with them.
            for (const std::string road : {"default_", "", "hinted "}) {
                SCOPED_TRACE(road);
                if (road == "hinted ") {
                    ZUL_SPARSE_FRONT_END(I, set_trsv_hint)(a, operation, d, I(10));
                    for (int layout : {101, 102}) {
                        ZUL_SPARSE_FRONT_END(I, set_trsm_hint)
                        (a, operation, d, layout, I(columns), I(10));
                    }
                    ZUL_SPARSE_FRONT_END(I, optimize)(a);
                }
                const std::string prefix = road == "default_" ? "default_" : "";
                const std::string suffix = road == "default_" ? "_procedure" : "";
                std::vector<T> x(n), apart(n, nan<T>);
                for (T& v : x) v = random.value<T>();
                const auto trsv = [&](const T* from, T* to) {
                    return call_export<T, I>(prefix + "trsv" + suffix, operation, this->alpha,
                                             static_cast<sparse_matrix*>(a), d, from, to);
                };
                if (trsv(x.data(), apart.data()) == 0) {
                    for (int64_t shift : {-1, 1}) {
                        SCOPED_TRACE(::testing::Message() << "y at x + " << shift);
                        std::vector<T> both(n + 1, nan<T>);
                        T* const from = both.data() + (shift < 0);
                        std::copy(x.begin(), x.end(), from);
                        ASSERT_EQ(trsv(from, from + shift), 0);
                        EXPECT_TRUE(same(from + shift, apart.data(), n));
                    }
                }
                for (int layout : {101, 102}) {
                    // Several runs with a gap between them that a run of Y fits in.
                    const int64_t length = layout == 102 ? n : columns,
                                  count = n * columns / length;
                    const int64_t ld = 2 * length + 1, at_b = (count + 1) * (ld + 1),
                                  size = at_b + 3 * (count + 1) * (ld + 1);
                    // Where Y starts from X, in leading dimensions and entries, and how much
                    // longer ldy is.
                    const struct {
                        int64_t lds, entries, wider;
                    } places[] = {{1, 0, 0},
                                  {-1, 0, 0},
                                  {2, 0, 0},
                                  {0, 1, 1},
                                  {0, -1, 1},
                                  {count - 1, length - 1, 0},
                                  {1 - count, 1 - length, 0},
                                  {0, 0, 1},
                                  {0, length - 1, 0},
                                  {0, length, 0},
                                  {0, length + 2, 0},
                                  {0, length, length + 1}};
                    const auto trsm = [&](const T* from, T* to, int64_t ldy) {
                        return call_export<T, I>(prefix + "trsm" + suffix, operation, this->alpha,
                                                 static_cast<sparse_matrix*>(a), d, layout, from,
                                                 I(columns), I(ld), to, I(ldy));
                    };
                    std::vector<T> b(count * ld, nan<T>), solved(count * ld, nan<T>);
                    for (int64_t r = 0; r < count; ++r) {
                        for (int64_t k = 0; k < length; ++k) b[r * ld + k] = random.value<T>();
                    }
                    if (trsm(b.data(), solved.data(), ld) != 0) continue;
                    for (const auto& place : places) {
                        SCOPED_TRACE(::testing::Message()
                                     << "layout " << layout << ", Y at " << place.lds << " ld and "
                                     << place.entries);
                        const int64_t ldy = ld + place.wider;
                        std::vector<T> both(size, nan<T>);
                        std::copy(b.begin(), b.end(), both.begin() + at_b);
                        T* const y = both.data() + at_b + place.lds * ld + place.entries;
                        ASSERT_EQ(trsm(both.data() + at_b, y, ldy), 0);
                        for (int64_t r = 0; r < count; ++r)
                            EXPECT_TRUE(same(y + r * ldy, solved.data() + r * ld, length)) << r;
                    }
                }
            }
        });
}

/// A row of a triangle that holds no entries has a diagonal of zero: a transposed solve gives no
/// finite unknown for it and the others right, also where the row stored just before it (just
/// after it, for an upper triangle) ends (begins) at its column, outside the triangle.
TYPED_TEST(SparseProducts, AnEmptyRowIsAZeroDiagonalInATransposedSolve) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    constexpr int64_t n = 40, empty = 30;
    Random& random = this->random;
    const T alpha = this->alpha;
    for (int fill : {40, 41}) {
        const bool lower = fill == 40;
        const int64_t neighbour = lower ? empty - 1 : empty + 1;
        Csr<T, I> m(n);
        for (int64_t i = 0; i < n; ++i) {
            if (i == neighbour && !lower) m.push(empty, random.value<T>());
            for (int64_t j = lower ? 0 : i; i != empty && j <= (lower ? i : n - 1); ++j) {
                if (j == i) {
                    m.push(j, random.value<T>() + T(20));
                } else if (random.below(3) == 0) {
                    m.push(j, random.value<T>() / T(n));
                }
            }
            if (i == neighbour && lower) m.push(empty, random.value<T>());
            m.end_row();
        }
        const sparse_descriptor d{23, fill, 50};
        for (I base : {0, 1}) {
            Csr<T, I> b = m.with_base(base);
            sparse_matrix* handle = nullptr;
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, create_csr)(&handle, base, I(n), I(n), b.start.data(),
                                                         b.start.data() + 1, b.index.data(),
                                                         b.values.data()),
                      0);
            const OwnedHandle a(handle);
            for (int operation : {11, 12}) {
                SCOPED_TRACE(describe(operation, d) + ", base " + std::to_string(base));
                // With a diagonal of one in its place, the other unknowns are the same.
                Matrix<T> meant = test::apply(to_op(operation), meaning(m.dense(), d));
                meant(empty, empty) = T(1);
                const Matrix<T> solution = Matrix<T>::random(random, n, 1);
                const Matrix<T> x =
                    reference_gemm(Op::none, Op::none, T(1) / alpha, meant, solution, 0, solution);
                Matrix<T> y(n, 1);
                ASSERT_EQ(
                    ZUL_SPARSE_ENTRY(T, I, trsv)(operation, alpha, a.get(), d, x.data(), y.data()),
                    0);
                EXPECT_FALSE(std::isfinite(std::abs(y(empty, 0))));
                y(empty, 0) = solution(empty, 0);
                EXPECT_TRUE(near(y, solution, 20 * n));
            }
        }
    }
}

TYPED_TEST(SparseProducts, DriversAndProceduresComputeUnderTheirOwnNames) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const T alpha = this->alpha;
    const I* no_table = nullptr;
    const sparse_descriptor lower{25, 40, 51};
    for (sparse_format format : {csr, csc, bsr}) {
        const Stored<T, I> a({format, 5, 5, 1, Rows::offset, format == bsr ? 3 : 1, format == bsr});
        const auto m = a.handle().primary->view();
        sparse_matrix* const handle = a;
        const auto call = [](const std::string& name, auto... args) {
            return call_export<T, I>(name, args...);
        };
        for (int operation : {10, 12}) {
            const std::string kind =
                (operation == 10) == (format != csc) ? "_mv_n_def" : "_mv_t_def";
            this->check_mv(a.means(operation, lower), [&](const T* x, T beta, T* y) {
                if (format == bsr)
                    return call("xbsr" + kind, operation, m.rows, m.cols, lower, m.block_layout,
                                m.block_size, m.base, m.values, m.index, m.start, m.end, x, y,
                                alpha, beta);
                return call((format == csr ? "xcsr" : "xcsc") + kind, operation, m.rows, m.cols,
                            lower, m.base, m.values, m.index, m.start, m.end, x, y, alpha, beta);
            });
        }
        const Matrix<T> triangle = a.means(10, lower);
        this->check_mv(triangle, [&](const T* x, T beta, T* y) {
            return call("default_mv_procedure", 10, alpha, handle, lower, x, beta, y);
        });
        this->check_product(triangle, 102, 2, 0, [&](auto& b, T beta, auto& c) {
            return call("default_mm_procedure", 10, alpha, handle, lower, 102, b.data(), I(2),
                        I(b.ld()), beta, c.data(), I(c.ld()));
        });
        this->check_solve(triangle, 102, 1, 0, [&](auto& x, auto& y) {
            return call("default_trsv_procedure", 10, alpha, handle, lower, x.data(), y.data());
        });
        this->check_solve(triangle, 102, 2, 0, [&](auto& x, auto& y) {
            return call("default_trsm_procedure", 10, alpha, handle, lower, 102, x.data(), I(2),
                        I(x.ld()), y.data(), I(y.ld()));
        });
        if (format == csc) continue;

        for (int layout : {101, 102}) {
            this->check_product(a.dense, layout, 3, 0, [&](auto& b, T beta, auto& c) {
                const I ldb = b.ld(), ldc = c.ld();
                if (format == bsr)
                    return call("bsr_ng_n_mm", m.rows, m.cols, I(3), m.block_size, m.block_layout,
                                m.start, m.index, m.values, I(layout - 101), b.data(), ldb,
                                c.data(), ldc, no_table, m.base, alpha, beta);
                return call(layout == 101 ? "csr_ng_n_mm_c" : "csr_ng_n_mm_f", m.rows, m.cols, I(3),
                            m.values, m.index, m.start, m.end, b.data(), ldb, c.data(), ldc, m.base,
                            no_table, alpha, beta);
            });
        }
        if (format == csr) {
            for (int operation : {10, 11}) {
                this->check_mv(a.means(operation), [&](const T* x, T beta, T* y) {
                    return call(operation == 10 ? "xcsr_ng_n_mv" : "xcsr_ng_t_mv", m.rows, m.cols,
                                m.start, m.index, m.values, x, y, no_table, m.base, alpha, beta);
                });
            }
            this->check_dotmv(a.dense, 0, [&](const T* x, T beta, T* y, T* d) {
                return call("xcsr_ng_n_dotmv", m.rows, m.cols, m.start, m.index, m.values, x, y, d,
                            no_table, m.base, alpha, beta);
            });
            continue;
        }
        this->check_dotmv(a.dense, 0, [&](const T* x, T beta, T* y, T* d) {
            const int status = call("xbsr_ng_n_mv", m.rows, m.cols, m.block_size, m.start, m.index,
                                    m.values, x, y, no_table, m.base, m.block_layout, alpha, beta);
            call("dot", I(15), x, y, d);
            return status;
        });
        std::vector<I> table{0, 2, 5};
        table.resize(1024, 2);
        for (auto [name, parts] : {std::pair{"xbsr_nblt_n_mv", no_table},
                                   {"xbsr_nblt_n_mv", table.data()},
                                   {"bsr_nt_n_mv", no_table}}) {
            this->check_mv(triangle, [&](const T* x, T beta, T* y) {
                return call(name, m.rows, m.cols, m.block_size, m.start, m.index, m.values, x, y,
                            parts, m.base, m.block_layout, lower, alpha, beta);
            });
        }
    }
}

// The handle's forms hold four unrelated matrices, so a result shows which one was used.
TYPED_TEST(SparseProducts, ExecutorsUseTheirForms) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    enum Entry { mv, dotmv, mm };
    enum Source { primary, transposed, lower, upper };
    struct Row {
        Entry entry;
        sparse_format format;
        sparse::hint_executor executor;
        Source source;
        sparse_descriptor descr = general;
    };
#define ROW(entry, format, name, ...) \
    { entry, format, ZUL_SPARSE_ENTRY(T, I, name), __VA_ARGS__ }
    using namespace sparse;
    const Row rows[] = {
        ROW(mv, csr, optimized_csr_mv_ng, primary),
        ROW(mv, csr, optimized_csr_mv_tg, transposed),
        ROW(mv, csr, optimized_csr_mv_nsln, lower, {21, 40, 50}),
        ROW(mv, csr, optimized_csr_mv_nsun, upper, {21, 41, 50}),
        ROW(mv, csr, default_csr_mv, primary, {21, 41, 51}),
        ROW(mv, bsr, optimized_bsr_mv_ng, primary),
        ROW(mv, bsr, optimized_bsr_mv_tg, transposed),
        ROW(mv, bsr, optimized_bsr_mv_sym, lower, {21, 40, 50}),
        ROW(mv, bsr, optimized_bsr_mv_sym, upper, {21, 42, 50}),
        ROW(mv, bsr, optimized_bsr_mv_nt_n, primary, {23, 41, 50}),
        ROW(mv, bsr, optimized_bsr_mv_tt_n, transposed, {23, 41, 50}),
        ROW(mv, bsr, optimized_bsr_mv_ntblt_, primary, {25, 40, 51}),
        ROW(mv, bsr, optimized_bsr_mv_tblt_, transposed, {25, 40, 50}),
        ROW(dotmv, csr, optimized_csr_dotmv_ng, primary),
        ROW(dotmv, csr, optimized_csr_dotmv_tg, transposed),
        ROW(dotmv, csr, optimized_csr_dotmv_nsln, lower, {21, 40, 50}),
        ROW(dotmv, csr, optimized_csr_dotmv_nsun, upper, {21, 41, 50}),
        ROW(dotmv, csr, default_csr_dotmv, primary, {23, 40, 50}),
        ROW(mm, csr, optimized_csr_mm_ng, primary),
        ROW(mm, csr, optimized_csr_mm_tg, transposed),
        ROW(mm, csr, optimized_csr_mm_sym, lower, {21, 40, 50}),
        ROW(mm, csr, default_csr_mm, primary, {25, 40, 50}),
        ROW(mm, bsr, optimized_bsr_mm_ng, primary),
        ROW(mm, bsr, optimized_bsr_mm_tg, transposed),
        ROW(mm, bsr, optimized_bsr_mm_sym, upper, {21, 41, 50}),
    };
#undef ROW
    const T alpha = this->alpha;
    for (const Row& row : rows) {
        for (int variant : {0, 1}) {
            SCOPED_TRACE("row " + std::to_string(&row - rows));
            const int operation = row.source == transposed ? 11 + variant : 10,
                      layout = row.entry == mm ? 101 + variant : 0;
            const test::Storage s{row.format,
                                  5,
                                  5,
                                  variant,
                                  Rows::packed,
                                  row.format == bsr ? 2 : 1,
                                  row.format == bsr && variant};
            const Stored<T, I> m[] = {Stored<T, I>(s, 1), Stored<T, I>(s, 2), Stored<T, I>(s, 3),
                                      Stored<T, I>(s, 4)};
            auto& a = m[primary].handle();
            ASSERT_EQ(transposeMatrix(m[transposed].handle(), operation), 0);
            a.transposed = std::move(m[transposed].handle().transposed);
            a.lower_view = std::move(m[lower].handle().primary);
            a.upper_view = std::move(m[upper].handle().primary);
            HintList& list = row.entry == mv      ? a.mv_hints
                             : row.entry == dotmv ? a.dotmv_hints
                                                  : a.mm_hints;
            list.append(operation, row.descr, layout);
            list.append(operation, row.descr, layout)->executor = row.executor;

            const Matrix<T> meant = row.source >= lower ? m[row.source].dense
                                                        : m[row.source].means(operation, row.descr);
            if (row.entry == mv) {
                this->check_mv(meant, [&](const T* x, T beta, T* y) {
                    return ZUL_SPARSE_ENTRY(T, I, mv)(operation, alpha, &a, row.descr, x, beta, y);
                });
            } else if (row.entry == dotmv) {
                this->check_dotmv(meant, 0, [&](const T* x, T beta, T* y, T* d) {
                    return ZUL_SPARSE_ENTRY(T, I, dotmv)(operation, alpha, &a, row.descr, x, beta,
                                                         y, d);
                });
            } else {
                this->check_product(meant, layout, 3, 0, [&](auto& b, T beta, auto& c) {
                    return ZUL_SPARSE_ENTRY(T, I, mm)(operation, alpha, &a, row.descr, layout,
                                                      b.data(), 3, b.ld(), beta, c.data(), c.ld());
                });
            }
        }
    }
}

using SparseProductsOfDoubles = SparseProducts<Form<double, int32_t>>;

TEST_F(SparseProductsOfDoubles, TheDefaultMmExecutorCallsItsWrapperOnShiftedArrays) {
    const Stored<T, I> a({csr, 4, 6, 1, Rows::scattered});
    sparse::hint_node* node = a.handle().mm_hints.append(10, general, 101);
    node->executor = sparse::zul_sparse_d_default_csr_mm_i4;
    node->mm_kernel_row_major = reinterpret_cast<sparse::MmWrapper<T, I>*>(
        dlsym(RTLD_DEFAULT, "zul_spblas_lp64_dcsr1ntunc__mmout_omp"));
    check_product(a.means(10, {23, 41, 50}), 101, 3, 0, [&](auto& b, T beta, auto& c) {
        return zul_sparse_d_mm_i4(10, alpha, a, general, 101, b.data(), 3, b.ld(), beta, c.data(),
                                  c.ld());
    });
}

TEST_F(SparseProductsOfDoubles, AFullBlockTriangleIsSolvedAsLowerOnlyWithOnePointerArray) {
    for (auto [how, fill] : {std::pair{Rows::packed, 40}, {Rows::scattered, 41}}) {
        const Stored<T, I> a({bsr, 4, 4, 0, how, 2});
        for (int operation : {10, 11}) {
            check_solve(a.means(operation, {25, fill, 50}), 102, 1, 0, [&](auto& x, auto& y) {
                return zul_sparse_d_trsv_i4(operation, alpha, a, {25, 42, 50}, x.data(), y.data());
            });
        }
    }
}

TEST_F(SparseProductsOfDoubles, BlockRowsOfNegativeZeroProductsGivePositiveZeros) {
    // Every product below is -0, and a sum from 0 of them is +0, as a CSR row's is.
    constexpr int n = 6;
    Csr<T, I> pattern(n);
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            if (j == i || (i + j) % 3 == 0) pattern.push(j, 0);
        }
        pattern.end_row();
    }
    for (auto [size, layout, base] :
         {std::tuple<I, I, I>{2, 0, 0}, {2, 1, 1}, {3, 0, 1}, {3, 1, 0}, {4, 0, 0}}) {
        Csr<T, I> m = pattern.with_base(base);
        std::vector<T> values(int64_t{m.nnz()} * size * size, -0.0);
        sparse_matrix* handle = nullptr;
        ASSERT_EQ(
            zul_sparse_d_create_bsr_i4(&handle, base, 101 + layout, n, n, size, m.start.data(),
                                       m.start.data() + 1, m.index.data(), values.data()),
            0);
        const OwnedHandle a(handle);
        const std::vector<T> x(int64_t{n} * size, 2.0);
        for (sparse_descriptor d :
             {sparse_descriptor{23, 40, 50}, {23, 41, 50}, {25, 40, 50}, {21, 40, 50}}) {
            SCOPED_TRACE(describe(10, d) + ", block size " + std::to_string(size));
            std::vector<T> y(x.size(), 1.0);
            ASSERT_EQ(zul_sparse_d_mv_i4(10, 1, a.get(), d, x.data(), 0, y.data()), 0);
            for (T value : y) EXPECT_TRUE(value == 0 && !std::signbit(value)) << value;
        }
    }
}

TEST_F(SparseProductsOfDoubles, WideKernelsAgreeAndLongRangesAreCovered) {
    auto m = random_csr<T>(random, 40'000, 30, 2);
    const OwnedHandle a = handle_over(m);
    const Matrix<T> dense = m.dense();
    for_each_level([&](int code) {
        const int layout = code == 3 ? 102 : 101;
        check_product(dense, layout, 21, 0, [&](auto& b, T beta, auto& c) {
            return zul_sparse_d_mm_i4(10, alpha, a.get(), general, layout, b.data(), 21, b.ld(),
                                      beta, c.data(), c.ld());
        });
    });
}

TEST_F(SparseProductsOfDoubles, EightThreadsShareAHandleAndGeneralProductsNeedNoMemory) {
    auto m = uneven_csr<T>(random, 5000);
    const OwnedHandle a = handle_over(m);
    const std::vector<T> x = random.vector(m.cols);
    testing::refuse_all_allocations(true);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, operation = 10 + t % 2] {
            std::vector<T> y(m.rows);
            for (int round = 0; round < 5; ++round)
                EXPECT_EQ(zul_sparse_d_mv_i4(operation, 1, a.get(), general, x.data(), 0, y.data()),
                          0);
            EXPECT_TRUE(near(y, m.times(x, to_op(operation)), 100));
        });
    }
    threads.clear();
    testing::refuse_all_allocations(false);
}

}  // namespace
}  // namespace zul::test
