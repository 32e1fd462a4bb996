// symgs and the LU smoother, against plain dense loops.
#include "sparse/executors.h"
#include "tests/support/sparse_handle.h"

namespace zul::test {
namespace {

// Checks the symmetric Gauss-Seidel and LU smoother entry points against a dense loop that updates
// one block at a time. inverted_diagonal_blocks supplies the inverses and reference_sweeps uses
// them for a forward and a backward pass; the smoother receives the same inverses, while symgs
// takes only the matrix. Each result is then fed back with a right-hand side it solves exactly,
// and must stay put. The remaining tests cover executors attached to hints and diagonals that
// cannot be divided by.
template <class F>
class SparseSweeps : public ::testing::Test {};
TYPED_TEST_SUITE(SparseSweeps, SparseForms);

/// A forward and a backward sweep over blocks, whose inverses lie row by row in `inverses`.
template <Value T>
void reference_sweeps(const Matrix<T>& a, int size, const std::vector<T>& inverses,
                      const Matrix<T>& b, Matrix<T>& x) {
    const int64_t blocks = a.rows / size;
    for (int64_t step = 0; step < 2 * blocks; ++step) {
        // The backward pass repeats the last block first: three blocks are visited as 0, 1, 2, 2,
        // 1, 0.
        const int64_t i = step < blocks ? step : 2 * blocks - 1 - step;
        // The residual b - A x is recomputed before each block, so a block sees the updates of
        // those before it. It is a separate matrix, so changing x below does not disturb it.
        const Matrix<T> residual = reference_gemm(Op::none, Op::none, -1, a, x, 1, b);
        for (int64_t e = 0; e < size * size; ++e) {
            x(i * size + e / size, 0) +=
                inverses[i * size * size + e] * residual(i * size + e % size, 0);
        }
    }
}

/// The diagonal blocks are close to multiples of permutations, so X <- X (2 I - D X) converges.
template <Value T>
std::vector<T> inverted_diagonal_blocks(const Matrix<T>& a, int size) {
    std::vector<T> inverses;
    for (int64_t first = 0; first < a.rows; first += size) {
        Matrix<T> d(size, size);
        d.for_each([&](int64_t r, int64_t c, T& x) { x = a(first + r, first + c); });
        // For a block near c times a permutation, D^H / 200 has the right pattern and only the
        // wrong scale, and the iteration converges if c * c is below 400. With D = 10, X goes from
        // 0.05 to 0.075 and on towards 0.1.
        Matrix<T> inverse = test::apply(Op::conj_trans, d);
        inverse.for_each([](int64_t, int64_t, T& x) { x /= T(200); });
        for (int round = 0; round < 20; ++round) {
            inverse =
                reference_gemm(Op::none, Op::none, -1, inverse, product(d, inverse), 2, inverse);
        }
        for (int e = 0; e < size * size; ++e) inverses.push_back(inverse(e / size, e % size));
    }
    return inverses;
}

TYPED_TEST(SparseSweeps, SymgsMatchesPlainSweeps) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    auto descriptors = all_descriptors();
    descriptors.push_back({21, 42, 50});
    for (Storage s : all_storages(9, 9)) {
        if (s.format != sparse_format::csr) continue;
        s.real_diagonal = true;
        const Stored<T, I> a(s);
        for (const sparse_descriptor& d : descriptors) {
            SCOPED_TRACE(s.name() + ", type " + std::to_string(d.matrix_type) + " " +
                         std::to_string(d.fill_mode));
            // Fill 42 takes the stored matrix whole; the other descriptors go through means, which
            // applies them.
            const Matrix<T> m = d.fill_mode == 42 ? a.dense : a.means(10, d),
                            start = Matrix<T>::random(random, 9, 1),
                            b = Matrix<T>::random(random, 9, 1);
            const T alpha = scalar<T>(0.5, 1);
            Matrix<T> expected = start, x = start, y(9, 1);
            // Alpha scales the starting x, not the right-hand side, so the reference is scaled
            // before its sweeps.
            expected.for_each([&](int64_t, int64_t, T& value) { value *= alpha; });
            reference_sweeps(m, 1, inverted_diagonal_blocks(m, 1), b, expected);
            // NaN in y shows that the product overwrites it instead of adding to it.
            y.fill(nan<T>);
            ASSERT_EQ(
                ZUL_SPARSE_ENTRY(T, I, symgs_mv)(10, a, d, alpha, b.data(), x.data(), y.data()), 0);
            EXPECT_TRUE(near(x, expected, 200) && near(y, product(m, expected), 200));
            x = start;
            ASSERT_EQ((call_export<T, I>("default_symgs_mv_procedure", 10, a.owner.get(), d, alpha,
                                         b.data(), x.data(), y.data())),
                      0);
            // y now holds the matrix times x, so x solves this system and further sweeps with
            // factor 1 may change it only by rounding.
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, symgs)(10, a, d, 1, y.data(), x.data()), 0);
            ASSERT_EQ((call_export<T, I>("default_symgs_procedure", 10, a.owner.get(), d, T(1),
                                         y.data(), x.data())),
                      0);
            EXPECT_TRUE(near(x, expected, 400)) << "an exact solution stays";
        }
    }
}

TYPED_TEST(SparseSweeps, SmootherMatchesPlainBlockSweeps) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    for (Rows how : {Rows::packed, Rows::offset, Rows::scattered}) {
        for (int size : {1, 3, 4}) {
            const Stored<T, I> a({sparse_format::bsr, 6, 6, 0, how, size});
            SCOPED_TRACE(a.storage.name());
            // The diagonal blocks are passed as NaN, so any use of them would spread into x. Only
            // the inverses may be read.
            const std::vector<T> inverses = inverted_diagonal_blocks(a.dense, size),
                                 unread(inverses.size(), nan<T>);
            Matrix<T> x = Matrix<T>::random(random, 6 * size, 1),
                      b = Matrix<T>::random(random, 6 * size, 1), expected = x;
            reference_sweeps(a.dense, size, inverses, b, expected);
            // The public call serves real types only. For complex ones it answers 6 and must leave
            // x as it was, because the default procedure then starts from it.
            ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, lu_smoother)(10, a, sparse::general, unread.data(),
                                                          inverses.data(), x.data(), b.data()),
                      Real<T> ? 0 : 6);
            if (Complex<T>)
                call_export<T, I>("default_lu_smoother_procedure", 10, a.owner.get(),
                                  sparse::general, unread.data(), inverses.data(), x.data(),
                                  b.data());
            EXPECT_TRUE(near(x, expected, 200));
            b = product(a.dense, x);
            ASSERT_EQ((call_export<T, I>("bsr__g_n_lu_smoother_def", a.handle().primary.get(),
                                         unread.data(), inverses.data(), x.data(), b.data())),
                      0);
            EXPECT_TRUE(near(x, expected, 400)) << "an exact solution stays";
        }
    }
}

// Stands in for an executor of whatever signature the cast asks for, and returns a number that
// shows it was the one called.
template <int Status, class... Args>
int answer(Args...) {
    return Status;
}

TEST(SparseSweeps, NodesWithExecutorsServeTheirCalls) {
    std::vector<double> b(28), x(28), blocks(7 * 16);
    Stored<double, int32_t> a({});
    const sparse_descriptor d{21, 40, 50};
    // A hint without an executor must not block the ordinary path, so the first call still returns
    // 0.
    a.handle().symgs_hints.append(10, d);
    EXPECT_EQ(zul_sparse_d_symgs_i4(10, a, d, 1, b.data(), x.data()), 0);
    sparse::hint_node* node = a.handle().symgs_hints.append(10, d);
    node->executor = static_cast<sparse::SymgsExecutor<double>*>(answer<71>);
    node->mv_executor = static_cast<sparse::SymgsMvExecutor<double>*>(answer<72>);
    EXPECT_EQ(zul_sparse_d_symgs_i4(10, a, d, 1, b.data(), x.data()), 71);
    EXPECT_EQ(zul_sparse_d_symgs_mv_i4(10, a, d, 1, b.data(), x.data(), b.data()), 72);
    // Fill 41 does not match the hint stored for fill 40, so the executors are passed over.
    EXPECT_EQ(zul_sparse_d_symgs_i4(10, a, {21, 41, 50}, 1, b.data(), x.data()), 0);

    // The attached executor is used for blocks of size 4 only; size 3 takes the ordinary path and
    // returns 0.
    for (int size : {3, 4}) {
        Stored<double, int32_t> m({sparse_format::bsr, 7, 7, 0, Rows::packed, size});
        m.handle().lu_smoother_hints.append(10, sparse::general)->executor =
            static_cast<sparse::SmootherExecutor<double>*>(answer<73>);
        EXPECT_EQ(zul_sparse_d_lu_smoother_i4(10, m, {20, 0, 0}, blocks.data(), blocks.data(),
                                              x.data(), b.data()),
                  size == 4 ? 73 : 0);
    }
}

TEST(SparseSweeps, SymgsLeavesXAloneOverAMissingOrZeroDiagonal) {
    // The fault is in the last row, so sweeping before checking the whole diagonal would already
    // have changed the rows above.
    auto missing =
        laplacian<double>(4).filtered([](int64_t i, int64_t j) { return i != 3 || j != 3; });
    auto zero = laplacian<double>(4);
    // The last stored entry of the Laplacian is the diagonal of its last row.
    zero.values.back() = 0;
    for (auto* a : {&missing, &zero}) {
        std::vector<double> b(4, 1), x(4, 5);
        EXPECT_EQ(zul_sparse_d_symgs_i4(10, handle_over(*a).get(), sparse::general, 2, b.data(),
                                        x.data()),
                  3);
        // Even the scaling by 2 must wait for the check, or x would hold 10 here instead of 5.
        EXPECT_EQ(x, std::vector<double>(4, 5));
    }
}

}  // namespace
}  // namespace zul::test
