// The direct entries and the products that the standard BLAS lacks.
#include "blas/direct.h"
#include "blas/sequential.h"
#include "tests/blas/fixtures.h"

namespace zul::test {
namespace {

// Checks matrix products outside the standard BLAS set, and two internal kernels, against
// reference results. The typed tests build a ProductCase and compare within a tolerance; they
// either pass the routine a copy of C or compute the expected result before C is overwritten.
// for_each_product feeds the gemm-shaped tests with a fresh case for each pair of transpositions,
// so a callback may change its case freely. The bf16 and byte tests at the end compute their own
// plain loops and demand exact equality.
template <class T>
class Variants : public ::testing::Test {};
TYPED_TEST_SUITE(Variants, ValueTypes);

/// Calls body(product) for all transpositions. Half of them have beta = 0 and NaN in C.
template <Value T>
void for_each_product(int64_t m, int64_t n, int64_t k,
                      const std::function<void(ProductCase<T>&)>& body) {
    int turn = 0;
    for (Op opa : all_ops) {
        for (Op opb : all_ops) {
            SCOPED_TRACE(::testing::Message()
                         << letter(opa) << letter(opb) << m << 'x' << n << 'x' << k);
            ProductCase<T> product{opa, opb, m, n, k};
            // The parity of turn selects the overwriting cases. Since 0 * NaN is NaN, a routine
            // that scales C by a beta of 0, instead of storing over it, fails the comparison.
            if (turn++ % 2) {
                product.beta = 0;
                product.c.fill(nan<T>);
            }
            body(product);
        }
    }
}

TYPED_TEST(Variants, FormsOfGemm) {
    using T = TypeParam;
    // With k = 0 the product has no terms, so the 4 x 4 result is beta * C alone, or zeros where
    // beta is 0.
    for (auto [m, n, k] : {std::tuple{5, 7, 3}, {101, 37, 99}, {4, 4, 0}}) {
        for_each_product<T>(m, n, k, [](ProductCase<T>& p) {
            const auto expected = p.expected();
            EXPECT_TRUE(near(p.computed_by(ZUL_ENTRY(T, zul_blas_, gemm_direct)), expected, 30));
            EXPECT_TRUE(
                near(p.computed_by(ZUL_ENTRY(T, zul_blas_zul_, gemm_direct_jit)), expected, 30));
            if constexpr (Complex<T>) {
                EXPECT_TRUE(
                    near(p.computed_by(ZUL_COMPLEX_ENTRY(T, zul_blas_, gemm3m)), expected, 30));
                EXPECT_TRUE(near(p.computed_by(ZUL_COMPLEX_ENTRY(T, zul_blas_, gemm3m_direct)),
                                 expected, 30));

                // The mixed entries take a real A and a complex B. The chained assignment stores
                // each real part in both matrices, so p.a loses its imaginary parts and the
                // complex reference describes the same product.
                Matrix<real_t<T>> real(p.a.rows, p.a.cols, 1);
                p.a.for_each([&](int64_t i, int64_t j, T& x) { x = real(i, j) = x.real(); });
                auto c = p.c;
                // The two zeros fill the places of the real types, which do not reach this branch.
                for_type<T>(0, 0, zul_blas_scgemm, zul_blas_dzgemm)(
                    letter(p.opa), letter(p.opb), &p.m, &p.n, &p.k, &p.alpha, real.data(), &real.ld,
                    p.b.data(), &p.b.ld, &p.beta, c.data(), &c.ld);
                // The reference is computed anew because p.a has changed since `expected` was
                // taken. The call wrote to the copy c, so p.c still holds the input that the
                // reference needs.
                EXPECT_TRUE(near(c, p.expected(), 30));
            }
        });
    }
}

TEST(Variants, TheLimitsOfTheGeneratedKernel) {
    using blas::suits_generated_kernel;
    // Checked at compile time: 50 * 50 * 50 = 125000 is accepted, 51 * 51 * 51 = 132651 is not.
    static_assert(suits_generated_kernel<double>(50, 50, 50) &&
                  !suits_generated_kernel<double>(51, 51, 51));
    // One long dimension is enough for a refusal: the volume 2 * 4097 * 1 = 8194 is far below what
    // double accepts above.
    static_assert(suits_generated_kernel<float>(2, 4096, 1) &&
                  !suits_generated_kernel<float>(2, 4097, 1));
    // The volume 1 * 32 * 32 = 1024 is accepted while the smaller volumes 66 and 200 are refused,
    // so single dimensions count here, not just their product.
    static_assert(suits_generated_kernel<complex_float>(1, 32, 32) &&
                  !suits_generated_kernel<complex_float>(1, 33, 2) &&
                  !suits_generated_kernel<complex_float>(5, 1, 40));
}

TYPED_TEST(Variants, GemmtAndDirectSyrkTouchOneTriangle) {
    using T = TypeParam;
    for (Uplo uplo : both_triangles) {
        for (auto [n, k] : {std::pair{7, 4}, {101, 9}, {33, 0}}) {
            for_each_product<T>(n, n, k, [&](ProductCase<T>& p) {
                auto c = only_triangle(uplo, p.c);
                ZUL_ENTRY(T, zul_blas_, gemmt)
                (letter(uplo), letter(p.opa), letter(p.opb), &p.n, &p.k, &p.alpha, p.a.data(),
                 &p.a.ld, p.b.data(), &p.b.ld, &p.beta, c.data(), &c.ld);
                EXPECT_TRUE(near_in_triangle(uplo, c, p.expected(), 30));

                // The "N" form reads A as n by k, which is its shape only when opa is none. The
                // return leaves this callback, not the loops around it.
                if (p.opa != Op::none) return;
                c = only_triangle(uplo, p.c);
                ZUL_ENTRY(T, zul_blas_, syrk_direct)
                (letter(uplo), "N", &p.n, &p.k, &p.alpha, p.a.data(), &p.a.ld, &p.beta, c.data(),
                 &c.ld);
                // The second factor is transposed without conjugation for complex types too. p.c
                // is still the input, as both calls wrote to c.
                EXPECT_TRUE(near_in_triangle(
                    uplo, c, reference_gemm(Op::none, Op::trans, p.alpha, p.a, p.a, p.beta, p.c),
                    30));
            });
        }
    }
}

TYPED_TEST(Variants, Gemmger) {
    using T = TypeParam;
    for_each_product<T>(37, 5, 1, [](ProductCase<T>& p) {
        // gemmger takes no transposition letters, so a conjugated operand cannot be expressed.
        if (p.opa == Op::conj_trans || p.opb == Op::conj_trans) return;
        // With k = 1 both operands are vectors. A plain A is a 37 x 1 column with step 1; a
        // transposed one is a 1 x 37 row whose elements lie ld apart. For B it is the other way
        // round, and its column form is used to try a negative step.
        const int64_t incx = p.opa == Op::none ? 1 : p.a.ld;
        const int64_t incy = p.opb == Op::none ? p.b.ld : -1;
        const auto expected = p.expected();
        // BLAS starts at the far end for a negative step, so element 0 is read from position 4 of
        // 5. Reversing the data cancels this. It must follow expected(), which reads B in its
        // normal order.
        if (incy < 0) std::reverse(p.b.data(), p.b.data() + p.n);
        ZUL_ENTRY(T, zul_blas_, gemmger)
        (&p.m, &p.n, &p.alpha, p.a.data(), &incx, p.b.data(), &incy, &p.beta, p.c.data(), &p.c.ld);
        EXPECT_TRUE(near(p.c, expected, 4));
    });
}

// No entry leads to these two kernels for complex types; the tridiagonal reduction calls them.
TYPED_TEST(Variants, HemvAndHer2Kernels) {
    using T = TypeParam;
    for (Uplo uplo : both_triangles) {
        ProductCase<T> p{Op::none, Op::none, 19, 1, 19};
        // The sizes make p.a 19 x 19 and p.b and p.c columns of 19. The two reference products add
        // up to alpha * b * c^H + conj(alpha) * c * b^H; the factor 0 in the first drops the old
        // p.a.
        const auto half = reference_gemm(Op::none, Op::conj_trans, p.alpha, p.b, p.c, 0, p.a);
        const auto full =
            reference_gemm(Op::none, Op::conj_trans, conjugate(p.alpha), p.c, p.b, 1, half);
        auto a = only_triangle(uplo, Matrix<T>(19, 19, 2));
        blas::seq::her2(uplo, p.alpha, p.b.view().col(0), p.c.view().col(0), a.view());
        EXPECT_TRUE(near_in_triangle(uplo, a, full, 8));

        // The reference multiplies by the full Hermitian matrix, while hemv gets only the triangle
        // that her2 produced. The expected result has to come first because hemv writes to p.c.
        p.a = full;
        const auto expected = p.expected();
        blas::seq::hemv(uplo, p.alpha, a.view(), p.b.view().col(0), p.beta, p.c.view().col(0));
        EXPECT_TRUE(near(p.c, expected, 30));
    }
}

template <Real T>
void check_packed_product(auto entry) {
    Random random;
    for_each_triangular_form([&](Side side, Uplo uplo, Op op, Diag diag) {
        TriangularCase<T> t(random, side, uplo, op, diag, 13, 9);
        std::vector<T> packed;
        // BLAS packs a triangle column by column without gaps, so this depends on for_each
        // visiting the elements in that order. A triangle of order 13 packs into 91 values.
        t.a.for_each([&](int64_t i, int64_t j, T x) {
            if (in_triangle(uplo, i, j)) packed.push_back(x);
        });
        sweep_allocations([&] {
            // Copied inside the body because the entry overwrites b, and each repetition must
            // start from the same input.
            auto b = t.x;
            entry(letter(side), letter(uplo), letter(op), letter(diag), &b.rows, &b.cols,
                  &some_alpha<T>, packed.data(), b.data(), &b.ld);
            EXPECT_TRUE(near(b, t.b, 10));
        });
    });
}

TEST(Variants, PackedTrmm) {
    check_packed_product<float>(zul_blas_sptrmm);
    check_packed_product<double>(zul_blas_dptrmm);
}

TEST(NarrowGemv, Bf16MatchesPlainLoopsExactly) {
    Random random;
    // Whole numbers from -4 to 4 need so few significant bits that dropping the low 16 bits of the
    // float loses nothing.
    const auto small_whole = [&](size_t size) {
        std::vector<uint16_t> values(size);
        for (auto& v : values) v = std::bit_cast<uint32_t>(float(random.below(9) - 4)) >> 16;
        return values;
    };
    const auto value = [](uint16_t bits) { return std::bit_cast<float>(uint32_t{bits} << 16); };
    for (const char* trans : {"n", "T"}) {
        // The longest sum is at most 8200 * 16 = 131200 in size, below 2^24, so float adds it
        // exactly in whatever order and the results can be compared for equality.
        for (const auto& shape : {std::pair<int64_t, int64_t>{601, 37}, {20, 8200}}) {
            const int64_t outputs = shape.first, depth = shape.second, incx = 2, incy = 3;
            const bool plain = *trans == 'n';
            const int64_t m = plain ? outputs : depth, n = plain ? depth : outputs, lda = m + 1;
            const auto a = small_whole(lda * n), x = small_whole(depth * incx);
            const float alpha = 0.5, beta = plain ? 0 : 2;
            // The plain form has beta = 0 over infinities, which would turn into NaN if y were
            // read. The elements between the steps of incy keep this value in `expected` too, so a
            // stray write shows up.
            const std::vector<float> start(outputs * incy, plain ? INFINITY : 7);
            auto expected = start;
            for (int64_t i = 0; i < outputs; ++i) {
                float sum = 0;
                for (int64_t p = 0; p < depth; ++p)
                    sum += value(a[plain ? i + p * lda : p + i * lda]) * value(x[p * incx]);
                // The literal 7 stands in for the old y: in the plain form beta * 7 is 0, whereas
                // 0 * INFINITY would spoil the reference.
                expected[i * incy] = alpha * sum + beta * 7;
            }
            const auto check = [&](int) {
                auto y = start;
                zul_blas_gemv_bf16bf16f32(trans, &m, &n, &alpha, a.data(), &lda, x.data(), &incx,
                                          &beta, y.data(), &incy);
                EXPECT_EQ(y, expected);
            };
            on_many_threads(check);
            for_each_level(check);
        }
    }
}

TEST(NarrowGemv, BytesRoundAndSaturate) {
    const struct Case {
        const char *trans, *offsetc, *signs;
        int64_t m, k, incx;
        float alpha, beta;
        // m and k are the shape of op(A), so m counts the outputs in both forms; the bf16 entry
        // above takes the shape of A itself. An alpha of 1e5 saturates once a sum passes 21474,
        // and k = 0 leaves only beta * y plus the offset.
        int8_t ao, xo;
    } cases[] = {{"N", "C", "S", 530, 41, 1, 0.5, 1.5, 3, -7},
                 {"T", "F", "U", 17, 300, 3, -0.5, 0, -128, 127},
                 {"N", "R", "U", 40, 9, 2, 1e5, 1, 0, 0},
                 {"T", "C", "S", 5, 0, 2, 1, 2, 1, 1},
                 // The sum itself passes 2^31.
                 {"T", "F", "S", 2, 90'000, 1, 0x1p-10, 0, -128, 127}};
    Random random;
    for (const Case& c : cases) {
        // "S" means a signed matrix with an unsigned vector, "U" the reverse.
        const bool plain = *c.trans == 'N', a_signed = *c.signs == 'S';
        const int64_t lda = (plain ? c.m : c.k) + 2, incy = 2;
        std::vector<uint8_t> a(lda * (plain ? c.k : c.m)), x(c.k * c.incx);
        std::vector<int32_t> start(c.m * incy), co(c.m);
        for (auto* bytes : {&a, &x}) std::ranges::generate(*bytes, [&] { return random.bits(); });
        for (auto* words : {&start, &co})
            std::ranges::generate(*words, [&] { return random.below(999) - 500; });

        auto expected = start;
        for (int64_t i = 0; i < c.m; ++i) {
            int64_t sum = 0;
            for (int64_t p = 0; p < c.k; ++p) {
                const uint8_t u = a[plain ? i + p * lda : p + i * lda], v = x[p * c.incx];
                sum += ((a_signed ? int8_t(u) : u) + c.ao) * ((a_signed ? v : int8_t(v)) + c.xo);
            }
            // Everything is added before the single rounding, which takes halves away from zero:
            // 0.5 * 3 = 1.5 becomes 2. Double is needed because float cannot hold sums beyond 2^24
            // exactly.
            const double exact =
                double{c.alpha} * sum + c.beta * start[i * incy] + co[*c.offsetc == 'C' ? i : 0];
            expected[i * incy] = std::clamp<double>(std::round(exact), INT32_MIN, INT32_MAX);
        }
        for_each_level([&](int) {
            const int64_t copies = sweep_allocations([&] {
                auto y = start;
                zul_blas_gemv_s8u8s32(c.trans, c.offsetc, &c.m, &c.k, &c.alpha, a.data(), &lda,
                                      &c.ao, x.data(), &c.incx, &c.xo, &c.beta, y.data(), &incy,
                                      co.data(), c.signs);
                EXPECT_EQ(y, expected) << "k=" << c.k;
            });
            // A vector with gaps costs exactly one allocation, even when k is 0, and a contiguous
            // one costs none.
            EXPECT_EQ(copies, c.incx != 1);
        });
    }
}

}  // namespace
}  // namespace zul::test
