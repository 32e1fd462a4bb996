// The grouped and strided batches.
#include "tests/blas/fixtures.h"

namespace zul::test {
namespace {

/// The integer arrays of one call, in either width.
class Integers {
public:
    explicit Integers(bool narrow) : narrow_(narrow) {}

    // Copies the values into a vector this object owns, so the returned pointer stays good until
    // the object dies. Later calls may grow the outer vector, but that moves the inner vectors
    // without moving their heap storage, so several pointers can go into one call.
    const void* operator()(const std::vector<int64_t>& values) {
        if (!narrow_) return wide_.emplace_back(values).data();
        return narrowed_.emplace_back(values.begin(), values.end()).data();
    }

private:
    bool narrow_;
    std::vector<std::vector<int64_t>> wide_;
    std::vector<std::vector<int32_t>> narrowed_;
};

/// One value for each element.
template <class E>
auto each(std::vector<E>& elements, auto get) {
    // The subscript stands inside decltype and is not evaluated, so an empty `elements` is allowed
    // and gives an empty result.
    std::vector<std::decay_t<decltype(get(elements[0]))>> values;
    for (E& element : elements) values.push_back(get(element));
    return values;
}
// The result is a temporary, so `.data()` on it holds only until the end of the full expression,
// here the library call it is passed to. `e` is a reference, so an address taken from it points
// into the caller's own element.
#define EACH(elements, expression) each(elements, [](auto& e) { return expression; })

template <class T>
class Batch : public ::testing::Test {};
TYPED_TEST_SUITE(Batch, ValueTypes);

// Expands the groups into one problem per product, calls the batch entry once and compares every
// C. Arrays with one item per group come from `groups`, the pointer arrays from `problems`.
template <Value T>
void check_products(auto entry, std::vector<ProductCase<T>> groups, std::vector<int64_t> sizes) {
    for (int lp64 : {0, 1}) {
        std::vector<ProductCase<T>> problems;
        for (size_t g = 0; g < groups.size(); ++g) {
            // A negative size adds no problem, so it adds no pointers either: sizes 2, -1, 1 give
            // three problems, the last from group 2.
            for (int64_t i = 0; i < sizes[g]; ++i) {
                const auto& e = groups[g];
                problems.push_back(
                    {e.opa, e.opb, e.m, e.n, e.k, e.alpha, e.beta, Random(problems.size())});
            }
        }
        // Must come before the call, which writes its results into the C of these same problems.
        const auto expected = EACH(problems, e.expected());
        Integers in(lp64);
        entry(EACH(groups, char(e.opa)).data(), EACH(groups, char(e.opb)).data(),
              in(EACH(groups, e.m)), in(EACH(groups, e.n)), in(EACH(groups, e.k)),
              EACH(groups, e.alpha).data(), EACH(problems, e.a.data()).data(),
              in(EACH(groups, e.a.ld)), EACH(problems, e.b.data()).data(), in(EACH(groups, e.b.ld)),
              EACH(groups, e.beta).data(), EACH(problems, e.c.data()).data(),
              in(EACH(groups, e.c.ld)), in({std::ssize(groups)}), in(sizes), lp64);
        for (size_t p = 0; p < problems.size(); ++p)
            EXPECT_TRUE(near(problems[p].c, expected[p], 20)) << p;
    }
}

TYPED_TEST(Batch, GroupedProducts) {
    using T = TypeParam;
    using P = ProductCase<T>;
    // Stored A is 3 by 70 and stored B 40 by 3, since both are transposed.
    const P general{Op::conj_trans, Op::trans, 70, 40, 3, 2, 3};
    // With n = 1 and B not transposed, B and C are single contiguous columns, which makes these
    // matrix-vector products. The second stores A as 30 by 230.
    const P column{Op::none, Op::none, 6, 1, 4},
        transposed_column{Op::trans, Op::none, 230, 1, 30, 3};
    // Neither of these two is a matrix-vector product of contiguous vectors.
    const P strided_column{Op::none, Op::trans, 6, 1, 4}, empty_column{Op::none, Op::none, 6, 1, 0};
    // Each pair holds the groups and their sizes. The last has no groups at all, so the group
    // count passed is 0.
    const std::pair<std::vector<P>, std::vector<int64_t>> batches[] = {
        {{general, column, transposed_column}, {2, -1, 1}},
        {{column, transposed_column}, {2, 1}},
        {{column, strided_column}, {1, 1}},
        {{column, empty_column}, {1, 1}},
        {{transposed_column}, {1}},
        {{general}, {1}},
        {{}, {}}};
    for (const auto& [groups, sizes] : batches) {
        check_products<T>(ZUL_ENTRY(T, zul_blas_, gemm_batch), groups, sizes);
        if constexpr (Complex<T>)
            check_products<T>(ZUL_COMPLEX_ENTRY(T, zul_blas_, gemm3m_batch), groups, sizes);
    }
}

TYPED_TEST(Batch, GroupedSolves) {
    using T = TypeParam;
    for (int lp64 : {0, 1}) {
        for (const std::vector<int64_t>& sizes : {std::vector<int64_t>{1}, {2, 1}}) {
            Random random;
            // Group 0 solves from the left and group 1 from the right, with every other option and
            // the shape changed too.
            const auto make = [&](size_t g) {
                return g == 0 ? TriangularCase<T>(random, Side::left, Uplo::upper, Op::conj_trans,
                                                  Diag::unit, 7, 19)
                              : TriangularCase<T>(random, Side::right, Uplo::lower, Op::none,
                                                  Diag::non_unit, 3, 5);
            };
            std::vector<TriangularCase<T>> groups, problems;
            // The case in `groups` only supplies options, sizes and leading dimensions; the
            // matrices solved are those in `problems`.
            for (size_t g = 0; g < sizes.size(); ++g) {
                groups.push_back(make(g));
                for (int64_t i = 0; i < sizes[g]; ++i) problems.push_back(make(g));
            }
            // The solution is compared with x itself, so this reciprocal has to cancel a factor
            // some_alpha in b. Two elements suffice for the at most two groups.
            const std::vector<T> alpha(2, T(1) / some_alpha<T>);
            Integers in(lp64);
            ZUL_ENTRY(T, zul_blas_, trsm_batch)
            (EACH(groups, char(e.side)).data(), EACH(groups, char(e.uplo)).data(),
             EACH(groups, char(e.op)).data(), EACH(groups, char(e.diag)).data(),
             in(EACH(groups, e.b.rows)), in(EACH(groups, e.b.cols)), alpha.data(),
             EACH(problems, e.a.data()).data(), in(EACH(groups, e.a.ld)),
             EACH(problems, e.b.data()).data(), in(EACH(groups, e.b.ld)), in({std::ssize(sizes)}),
             in(sizes), lp64);
            for (const auto& t : problems) EXPECT_TRUE(near(t.b, t.x, 20));
        }
    }
}

TYPED_TEST(Batch, GroupedAxpySkipsNegativeSizes) {
    using T = TypeParam;
    for (int lp64 : {0, 1}) {
        const T x[] = {1, 2, 3, 4}, alpha[] = {10, 99, 99, 100};
        std::vector<T> y(6);
        // Group 0 takes the first two pointers, group 1 with size -2 takes none, group 2 takes the
        // third but has length -1, and group 3 takes the fourth.
        const T* xs[] = {x, x + 1, x, x + 2};
        T* ys[] = {&y[0], &y[1], &y[0], &y[3]};
        Integers in(lp64);
        ZUL_ENTRY(T, zul_blas_, axpy_batch)
        (in({2, 2, -1, 2}), alpha, xs, in({1, 1, 1, -1}), ys, in({1, 1, 1, 2}), in({4}),
         in({2, -2, 1, 1}), lp64);
        // y[1] gets 10 * 2 from both vectors of group 0, hence 40. Group 3 reads {3, 4} backwards,
        // so y[3] gets 400 and y[5] gets 300.
        EXPECT_EQ(y, std::vector<T>({10, 40, 30, 400, 0, 300}));
    }
}

TYPED_TEST(Batch, StridedFormsWithAndWithoutTheirTables) {
    using T = TypeParam;
    for (const int64_t size : {3, 0, -2}) {
        const int64_t zero = 0, one = 1, two = 2;
        const T x[] = {1, 2, 3, 4, 5, 6}, alpha = 2;
        const int64_t axpy_tables = sweep_allocations([&] {
            // Created inside the body, so that each run of it starts from zeros.
            std::vector<T> y(4);
            ZUL_ENTRY(T, zul_blas_, axpy_batch_strided)
            (&two, &alpha, x, &one, &two, y.data(), &one, &one, &size);
            // The x blocks start 2 apart but the y blocks only 1 apart, so neighbours overlap:
            // y[1] = 2 * 2 + 2 * 3 = 10 and y[2] = 2 * 4 + 2 * 5 = 18.
            EXPECT_EQ(y, size > 0 ? std::vector<T>({2, 10, 18, 12}) : std::vector<T>(4));
        });
        EXPECT_EQ(axpy_tables, size > 0 ? 2 : 0);

        // One A times three blocks of columns is one wide product.
        for (const int64_t n : {1, 4}) {
            const ProductCase<T> p{Op::trans, Op::none, 5, 3 * n, 7};
            // Block i starts at column i * n of B and C, so three blocks cover the 3n columns of
            // `p` exactly. A has stride zero and is shared.
            const int64_t strideb = n * p.b.ld, stridec = n * p.c.ld;
            sweep_allocations([&] {
                auto c = p.c;
                ZUL_ENTRY(T, zul_blas_, gemm_batch_strided)
                ("T", "N", &p.m, &n, &p.k, &p.alpha, p.a.data(), &p.a.ld, &zero, p.b.data(),
                 &p.b.ld, &strideb, &p.beta, c.data(), &c.ld, &stridec, &size);
                EXPECT_TRUE(near(c, size > 0 ? p.expected() : p.c, 10));
            });
        }
    }
}

}  // namespace
}  // namespace zul::test
