// Compact storage, and the product and the solve across its lanes.
#include "tests/blas/fixtures.h"

namespace zul::test {
namespace {

/// Leaves the last pack partly filled in every format.
constexpr int64_t count = 19;

// `bytes` is the size of one pack's vector of reals; 0 stands for a single lane.
struct Storage {
    int layout, format, bytes;
    bool by_rows() const { return layout == ZUL_COMPACT_ROW_MAJOR; }
};

// Runs the body for each of the eight pairs of layout and format.
void for_each_storage(const std::function<void(Storage)>& body) {
    for (int layout : {ZUL_COMPACT_COL_MAJOR, ZUL_COMPACT_ROW_MAJOR}) {
        for (auto [format, bytes] : {std::pair{180, 0}, {181, 16}, {182, 32}, {183, 64}}) {
            SCOPED_TRACE(::testing::Message() << layout << ' ' << format);
            body({layout, format, bytes});
        }
    }
}

/// Matrices packed by the library.
template <Value T>
struct Packed {
    using R = real_t<T>;
    // The members below are initialized in the order declared, and each may use those above it, so
    // the order must stay: `data` needs width, ld and lines.
    Storage storage;
    int64_t rows, cols;
    // The number of matrices interleaved in a pack: 32 bytes hold 8 floats or 4 doubles, for
    // complex types too, as real and imaginary parts lie in separate vectors.
    int64_t width = std::max<int64_t>(storage.bytes / sizeof(R), 1);
    // One more than a line needs, so that code confusing ld with the line length fails.
    int64_t ld = (storage.by_rows() ? cols : rows) + 1;
    int64_t lines = storage.by_rows() ? rows : cols;
    // Room for whole packs: 19 matrices in 8 lanes take 24. The NaN fill makes a read of padding
    // show up in the results.
    std::vector<R> data =
        std::vector<R>(round_up(count, width) * lines * ld * sizeof(T) / sizeof(R), nan<R>);

    /// Packs get(case) of every case.
    template <class Case>
    Packed(Storage s, const std::vector<Case>& cases, Matrix<T> Case::*member)
        : storage(s), rows((cases[0].*member).rows), cols((cases[0].*member).cols) {
        // Keeps the matrices alive until the packing call. The addresses taken below also need a
        // matrix to keep its storage when this vector grows.
        std::vector<Matrix<T>> stored;
        std::vector<const T*> addresses;
        for (const Case& c : cases)
            addresses.push_back(stored.emplace_back(flipped(c.*member)).data());
        ZUL_ENTRY(T, zul_blas_, gepack_compact)
        (s.layout, rows, cols, addresses.data(), stored[0].ld, data.data(), ld, s.format, count);
    }

    // Each matrix is received as columns of length ld - 1, which are the rows of a row-major one,
    // and then turned back.
    std::vector<Matrix<T>> unpacked() const {
        std::vector<Matrix<T>> matrices(count, Matrix<T>(ld - 1, lines, 2));
        std::vector<T*> addresses;
        for (auto& a : matrices) addresses.push_back(a.data());
        ZUL_ENTRY(T, zul_blas_, geunpack_compact)
        (storage.layout, rows, cols, addresses.data(), matrices[0].ld, data.data(), ld,
         storage.format, count);
        for (auto& a : matrices) a = flipped(a);
        return matrices;
    }

    // Transposing a column-major matrix lays its elements out by rows. The step is its own
    // inverse, so it serves both packing and unpacking.
    Matrix<T> flipped(const Matrix<T>& a) const {
        return storage.by_rows() ? test::apply(Op::trans, a) : a;
    }
};

/// Real scalars go by value, and complex ones by address.
template <Value T>
auto pass(const T& x) {
    if constexpr (Real<T>) {
        return x;
    } else {
        // The address of the caller's object, which must live through the call.
        return &x;
    }
}

constexpr int code(Op op) { return op == Op::none ? 111 : op == Op::trans ? 112 : 113; }

struct Order {
    int64_t m, n, k;
    bool alpha_zero = false;
};

/// 4 by 4 by 4 has a kernel of its own. With alpha = 0, A and B are not read.
constexpr Order orders[] = {{5, 3, 4}, {4, 4, 4}, {4, 4, 4, true}};

template <Value T>
std::vector<ProductCase<T>> products(Op opa, Op opb, T beta, Order order = orders[0]) {
    std::vector<ProductCase<T>> cases;
    for (int64_t p = 0; p < count; ++p) {
        auto& c =
            cases.emplace_back(opa, opb, order.m, order.n, order.k, some_alpha<T>, beta, Random(p));
        // Zero times NaN is NaN, so a kernel that scales C by beta = 0 instead of overwriting it
        // fails.
        if (beta == T(0)) c.c.fill(nan<T>);
        if (order.alpha_zero) {
            c.alpha = 0;
            c.a.fill(nan<T>);
            c.b.fill(nan<T>);
        }
    }
    return cases;
}

/// beta C, without a product when alpha = 0.
template <Value T>
Matrix<T> expected_product(const ProductCase<T>& c) {
    // With alpha = 0, A and B are full of NaN, so the expected result is formed from C alone.
    if (c.alpha != T(0)) return c.expected();
    Matrix<T> scaled = c.c;
    // C is NaN when beta is 0, hence the explicit zero rather than a multiplication.
    scaled.for_each([&](int64_t, int64_t, T& x) { x = c.beta == T(0) ? T(0) : c.beta * x; });
    return scaled;
}

template <class T>
class Compact : public ::testing::Test {};
TYPED_TEST_SUITE(Compact, ValueTypes);

TYPED_TEST(Compact, PackingFollowsTheDocumentedLayout) {
    using T = TypeParam;
    const auto cases = products<T>(Op::none, Op::none, 1);
    for_each_storage([&](Storage s) {
        const Packed<T> packed(s, cases, &ProductCase<T>::a);
        const int64_t w = packed.width;
        // Goes past `count` to the end of the last pack, to check the unused lanes as well.
        for (int64_t p = 0; p < round_up(count, w); ++p) {
            Matrix<T>(5, 4).for_each([&](int64_t i, int64_t j, T) {
                // Whole packs come first, then lines, then the place in the line. By columns with
                // w = 4, matrix 6 has its (2, 1) at element (1 * 4 + 1) * 6 + 2 = 32, lane 2: real
                // number 130, or 258 for a complex type with its imaginary part w further on.
                const int64_t element = (p / w * packed.lines + (s.by_rows() ? i : j)) * packed.ld +
                                        (s.by_rows() ? j : i);
                const auto* lane = &packed.data[element * w * (Complex<T> ? 2 : 1) + p % w];
                // Unused lanes must hold ones on the diagonal and zeros elsewhere.
                ASSERT_EQ(scalar<T>(lane[0], Complex<T> ? lane[w] : 0),
                          p < count ? cases[p].a(i, j) : T(i == j));
            });
        }
    });
}

/// Each order, form and storage, on every processor level.
template <Value T>
void check_products(const Order& order, Op opa, Op opb) {
    using Case = ProductCase<T>;
    // Equal forms of A and B get beta = 0 and the others some_beta, which covers both without
    // another loop.
    const auto cases = products<T>(opa, opb, opa == opb ? T(0) : some_beta<T>, order);
    std::vector<Matrix<T>> expected;
    for (const Case& c : cases) expected.push_back(expected_product(c));
    for_each_storage([&](Storage s) {
        // Packed once per storage. The product overwrites C, so each processor level works on a
        // fresh copy of `start`.
        const Packed<T> a(s, cases, &Case::a), b(s, cases, &Case::b), start(s, cases, &Case::c);
        for_each_level([&](int) {
            Packed<T> c = start;
            // The counts that do nothing would apply the product twice.
            for (int64_t how_many : {int64_t{-3}, int64_t{0}, count}) {
                ZUL_ENTRY(T, zul_blas_, gemm_compact)
                (s.layout, code(opa), code(opb), order.m, order.n, order.k, pass(cases[0].alpha),
                 a.data.data(), a.ld, b.data.data(), b.ld, pass(cases[0].beta), c.data.data(), c.ld,
                 s.format, how_many);
            }
            const auto results = c.unpacked();
            for (int64_t p = 0; p < count; ++p) ASSERT_TRUE(near(results[p], expected[p], 10));
        });
    });
}

TYPED_TEST(Compact, Product) {
    for (const Order& order : orders) {
        for (Op opa : all_ops) {
            for (Op opb : all_ops) check_products<TypeParam>(order, opa, opb);
        }
    }
}

TYPED_TEST(Compact, Solve) {
    using T = TypeParam;
    using Case = TriangularCase<T>;
    const T alpha = T(1) / some_alpha<T>;
    Random random;
    for_each_triangular_form([&](Side side, Uplo uplo, Op op, Diag diag) {
        std::vector<Case> cases;
        // All cases draw from one generator and share options and shape, as a compact call takes
        // one set of these for all its matrices.
        for (int64_t p = 0; p < count; ++p) cases.emplace_back(random, side, uplo, op, diag, 5, 3);
        for_each_storage([&](Storage s) {
            const Packed<T> a(s, cases, &Case::a), start(s, cases, &Case::b);
            for_each_level([&](int) {
                Packed<T> b = start;
                // The negative count must leave b alone: if it solved, the second call would solve
                // again and miss x.
                for (int64_t how_many : {int64_t{-3}, count}) {
                    ZUL_ENTRY(T, zul_blas_, trsm_compact)
                    (s.layout, side == Side::left ? 141 : 142, uplo == Uplo::upper ? 121 : 122,
                     code(op), diag == Diag::unit ? 132 : 131, 5, 3, pass(alpha), a.data.data(),
                     a.ld, b.data.data(), b.ld, s.format, how_many);
                }
                const auto results = b.unpacked();
                for (int64_t p = 0; p < count; ++p) ASSERT_TRUE(near(results[p], cases[p].x, 10));
            });
        });
    });
}

}  // namespace
}  // namespace zul::test
