// The rank-k and rank-2k updates on each of their paths, and the rules that choose among them.
#include <numeric>

#include "blas/rankk/blocks.h"
#include "blas/rankk/plan.h"
#include "dispatch/stub.h"
#include "platform/testing/blas.h"
#include "platform/tkr.h"
#include "support/triangle.h"
#include "tests/blas/fixtures.h"

// The reference BLAS, with 32-bit integers.
#define ZUL_REFERENCE_RANKK(t, T)                                                                  \
    extern "C" void t##syrk_(const char*, const char*, const int*, const int*, const T*, const T*, \
                             const int*, const T*, T*, const int*, size_t, size_t);                \
    extern "C" void t##syr2k_(const char*, const char*, const int*, const int*, const T*,          \
                              const T*, const int*, const T*, const int*, const T*, T*,            \
                              const int*, size_t, size_t);
// The two size_t at the end are the hidden lengths of the two character arguments, which Fortran
// compilers pass by value after the others. Each call below therefore ends in 1, 1.
ZUL_FOR_EACH_VALUE(ZUL_REFERENCE_RANKK)
#define ZUL_REFERENCE_HERK(t, T)                                                                 \
    extern "C" void t##herk_(const char*, const char*, const int*, const int*,                   \
                             const zul::real_t<T>*, const T*, const int*, const zul::real_t<T>*, \
                             T*, const int*, size_t, size_t);                                    \
    extern "C" void t##her2k_(const char*, const char*, const int*, const int*, const T*,        \
                              const T*, const int*, const T*, const int*, const zul::real_t<T>*, \
                              T*, const int*, size_t, size_t);
ZUL_FOR_EACH_COMPLEX(ZUL_REFERENCE_HERK)

namespace zul::test {
namespace {

using namespace blas::rankk;
using enum RoutineKind;

/// Every routine takes the k-split path at this size.
constexpr int64_t small_n = 21, long_k = 2101;

// One random update together with several ways to work it out: expected() by plain matrix
// products, reference() by the reference BLAS, and computed() by the routine under test. All start
// from the same A, B and C, and the comparison looks at one triangle.
template <Value T>
struct UpdateCase {
    // Later initialisers use the earlier fields, so the order matters. A test may still change
    // alpha or beta after construction, because the matrices do not depend on them, but changing
    // n, k or the transposition would leave matrices of the wrong shape.
    RoutineKind kind;
    Uplo uplo;
    bool transposed;
    int64_t n, k;
    // The Hermitian routines take beta as a real number, and herk takes alpha so as well. Values
    // with an imaginary part would make expected() differ from what the routine is given.
    T beta = is_hermitian(kind) ? T(-1.25) : some_beta<T>;
    T alpha = kind == herk ? T(0.75) : some_alpha<T>;
    // The second factor is the transpose of the first, or its conjugate transpose for a Hermitian
    // update. Without transposition the product is A times mirror(B), otherwise mirror(A) times B.
    Op mirror = is_hermitian(kind) ? Op::conj_trans : Op::trans;
    Op op = transposed ? mirror : Op::none;
    Op other_op = transposed ? Op::none : mirror;
    Random random{};
    Matrix<T> a = Matrix<T>::operand(random, op, n, k, 3);
    // An update with one term uses a copy of A as its second factor, so the same formulas serve
    // all four kinds.
    Matrix<T> b = has_two_terms(kind) ? Matrix<T>::operand(random, op, n, k, 2) : a;
    Matrix<T> c = Matrix<T>::random(random, n, n, 1);

    Matrix<T> expected() const {
        auto sum = reference_gemm(op, other_op, alpha, a, b, beta, c);
        if (has_two_terms(kind)) {
            // The second term swaps A and B, and for her2k it also conjugates alpha, which makes
            // the sum of the two terms Hermitian. Its beta is 1 because the first call has already
            // scaled C.
            sum = reference_gemm(op, other_op, conjugate_if(kind == her2k, alpha), b, a, 1,
                                 std::move(sum));
        }
        // The random C has a complex diagonal, but a Hermitian update treats the diagonal as real,
        // so the imaginary parts are dropped here. For the other kinds the condition ends the loop
        // at once.
        for (int64_t j = 0; j < n && is_hermitian(kind); ++j) sum(j, j) = std::real(sum(j, j));
        return sum;
    }

    /// C as a routine gets it, with NaN in all that it must not read.
    Matrix<T> input() const {
        auto start = only_triangle(uplo, c);
        // With beta = 0 the routine must not read C even inside its triangle, so NaN goes there as
        // well.
        if (beta == T(0)) start.fill(nan<T>);
        return start;
    }

    /// C as the reference BLAS leaves it.
    Matrix<T> reference() const {
        auto r = input();
        const int n32 = static_cast<int>(n), k32 = static_cast<int>(k);
        const int lda = static_cast<int>(a.ld), ldb = static_cast<int>(b.ld);
        const int ldc = static_cast<int>(r.ld);
        // herk is passed both of these, while her2k takes a complex alpha and a real beta.
        const real_t<T> real_alpha = std::real(alpha), real_beta = std::real(beta);
        const char* u = letter(uplo);
        const char* t = letter(op);
        if (kind == syrk) {
            ZUL_ENTRY(T, , syrk_)
            (u, t, &n32, &k32, &alpha, a.data(), &lda, &beta, r.data(), &ldc, 1, 1);
        }
        if (kind == syr2k) {
            ZUL_ENTRY(T, , syr2k_)
            (u, t, &n32, &k32, &alpha, a.data(), &lda, b.data(), &ldb, &beta, r.data(), &ldc, 1, 1);
        }
        // The Hermitian routines are declared for complex types alone, so a real T must not even
        // compile these calls.
        if constexpr (Complex<T>) {
            if (kind == herk) {
                ZUL_COMPLEX_ENTRY(T, , herk_)
                (u, t, &n32, &k32, &real_alpha, a.data(), &lda, &real_beta, r.data(), &ldc, 1, 1);
            }
            if (kind == her2k) {
                ZUL_COMPLEX_ENTRY(T, , her2k_)
                (u, t, &n32, &k32, &alpha, a.data(), &lda, b.data(), &ldb, &real_beta, r.data(),
                 &ldc, 1, 1);
            }
        }
        // Finite beyond the triangle, so that near_in_triangle compares the triangle alone.
        r.for_each([&](int64_t i, int64_t j, T& x) { x = in_triangle(uplo, i, j) ? x : T(0); });
        return r;
    }

    /// The largest entry, in the triangle, of |alpha| |op(A)| |op(B)| (for each term) plus |beta|
    /// |C|: what the rounding of a sum of k products scales with, however much the products cancel.
    double magnitude() const {
        // These are the explicit factors of both terms. When there is one term, b equals a and the
        // second pair goes unused.
        const Matrix<T> left = apply(op, a), right = apply(other_op, b);
        const Matrix<T> left_b = apply(op, b), right_a = apply(other_op, a);
        const int terms = has_two_terms(kind) ? 2 : 1;
        double largest = 0;
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t i = 0; i < n; ++i) {
                if (!in_triangle(uplo, i, j)) continue;
                double sum = beta == T(0) ? 0.0 : abs1(beta) * abs1(c(i, j));
                for (int64_t p = 0; p < k; ++p) {
                    const double first = abs1(left(i, p)) * abs1(right(p, j));
                    // The same |alpha| serves both terms, as conjugation does not change it.
                    // Absolute values are summed, so terms that cancel in the real product still
                    // count in full.
                    sum += abs1(alpha) *
                           (terms == 2 ? first + abs1(left_b(i, p)) * abs1(right_a(p, j)) : first);
                }
                largest = std::max(largest, sum);
            }
        }
        return largest;
    }

    // The letter is passed apart from uplo, which decides how the input is laid out. A test can
    // thus hand over a letter that names neither triangle and see which one the routine worked on.
    Matrix<T> computed(const char* uplo_letter) const {
        auto r = input();
        const real_t<T> real_alpha = std::real(alpha), real_beta = std::real(beta);
        // The scalars come as pointers of their own type, since syrk wants T and herk wants the
        // real type. These parameters hide the members of the same name.
        const auto one_term = [&](auto entry, auto* alpha, auto* beta) {
            entry(uplo_letter, letter(op), &n, &k, alpha, a.data(), &a.ld, beta, r.data(), &r.ld);
        };
        const auto two_terms = [&](auto entry, auto* beta) {
            entry(uplo_letter, letter(op), &n, &k, &alpha, a.data(), &a.ld, b.data(), &b.ld, beta,
                  r.data(), &r.ld);
        };
        if (kind == syrk) one_term(ZUL_ENTRY(T, zul_blas_, syrk), &alpha, &beta);
        if (kind == syr2k) two_terms(ZUL_ENTRY(T, zul_blas_, syr2k), &beta);
        if constexpr (Complex<T>) {
            if (kind == herk)
                one_term(ZUL_COMPLEX_ENTRY(T, zul_blas_, herk), &real_alpha, &real_beta);
            if (kind == her2k) two_terms(ZUL_COMPLEX_ENTRY(T, zul_blas_, her2k), &real_beta);
        }
        return r;
    }

    /// 40 roundings of the magnitude of the terms, in the units of near(), which measures against
    /// the largest entry of the result: a sum of products may cancel down to a fraction of them.
    double product_roundings(const Matrix<T>& wanted) const {
        // Starting at 1 keeps the division harmless when the result is tiny or empty. For example,
        // a magnitude of 500 with a largest entry of 20 allows 40 * 500 / 20 = 1000 units, while a
        // magnitude of 0.5 with a largest entry below 1 allows 40.
        double largest = 1;
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t i = 0; i < n; ++i) largest = std::max<double>(largest, abs1(wanted(i, j)));
        }
        return 40 * std::max(1.0, magnitude()) / largest;
    }

    void check(const Matrix<T>& result, const Matrix<T>& wanted) const {
        EXPECT_TRUE(near_in_triangle(uplo, result, wanted, product_roundings(wanted)))
            << "kind " << int(kind) << letter(uplo) << letter(op) << " n=" << n << " beta=" << beta;
        // The imaginary part of a Hermitian diagonal must be exactly zero, not merely small.
        for (int64_t j = 0; j < n && is_hermitian(kind); ++j) ASSERT_EQ(std::imag(result(j, j)), 0);
    }
    void check(const Matrix<T>& wanted) const { check(computed(letter(uplo)), wanted); }
};

template <class T>
class RankK : public ::testing::Test {
protected:
    // Real types have no Hermitian kinds, so body runs 8 times for them and 16 times for complex
    // ones.
    static void for_each_routine(const std::function<void(RoutineKind, Uplo, bool)>& body) {
        for (RoutineKind kind : {syrk, syr2k, herk, her2k}) {
            if (Real<T> && is_hermitian(kind)) continue;
            for (Uplo uplo : both_triangles) {
                for (bool transposed : {false, true}) body(kind, uplo, transposed);
            }
        }
    }
};
TYPED_TEST_SUITE(RankK, ValueTypes);

TYPED_TEST(RankK, ByColumnsAndBySlicesOfK) {
    using T = TypeParam;
    this->for_each_routine([](RoutineKind kind, Uplo uplo, bool transposed) {
        // The first size takes the split of k, and the last has k = 0, where only beta C is left.
        for (auto [n, k] : {std::pair{small_n, long_k}, {77, 13}, {9, 0}}) {
            UpdateCase<T> update{kind, uplo, transposed, n, k};
            // Beta becomes 0 for the upper triangle when transposed and for the lower one when
            // not, so both triangles and both transpositions see a zero and a nonzero beta. It has
            // to be set before expected() is worked out.
            if (transposed == (uplo == Uplo::upper)) update.beta = 0;
            const auto expected = update.expected();
            on_many_threads([&](int) { update.check(expected); });
        }
    });
}

// With alpha = 0 or k = 0 the reference reads neither A nor B, and leaves C alone when beta = 1:
// the imaginary parts of a Hermitian diagonal stay, which they do not when there is a product.
TYPED_TEST(RankK, EveryPathMeetsTheReferenceAtZeroAlphaZeroKAndUnitBeta) {
    using T = TypeParam;
    const auto corners = [](RoutineKind kind, Uplo uplo, bool transposed, int threads, int64_t n,
                            int64_t path_k) {
        // The thread count holds until the lambda returns.
        const Cores cores(threads);
        for (const int64_t k : {path_k, int64_t{0}}) {
            for (const bool no_alpha : {false, true}) {
                for (const double beta : {0.0, 1.0, -1.25}) {
                    UpdateCase<T> u{kind, uplo, transposed, n, k};
                    u.beta = T(beta);
                    if (no_alpha) {
                        u.alpha = 0;
                        // With alpha = 0 neither operand may be read, and NaN in them would show
                        // up in the result if one were.
                        u.a.fill(nan<T>);
                        u.b.fill(nan<T>);
                    }
                    const bool scaled_only = no_alpha || k == 0;
                    // The reference is used here instead of expected(), which clears the imaginary
                    // parts of the diagonal in all cases. For the same reason check() would not
                    // do, as it insists that they are zero.
                    const auto wanted = u.reference();
                    // Scaling C rounds far less than adding up k products, so one unit must be
                    // enough when there is no product.
                    const double roundings = scaled_only ? 1 : u.product_roundings(wanted);
                    EXPECT_TRUE(near_in_triangle(uplo, u.computed(letter(uplo)), wanted, roundings))
                        << "kind " << int(kind) << letter(uplo) << letter(u.op) << " n=" << n
                        << " k=" << k << " threads=" << threads << " alpha=" << u.alpha
                        << " beta=" << beta;
                }
            }
        }
    };
    const struct {
        int threads;
        int64_t n, k;
    } paths[] = {{12, small_n, long_k}, {12, 77, 13}, {1, small_n, long_k}, {12, 1, 64}};
    this->for_each_routine([&](RoutineKind kind, Uplo uplo, bool transposed) {
        for (const auto& path : paths) {
            if (path.n == small_n) {
                // This makes sure that the size still reaches the intended path. Otherwise a
                // change to the selection rule would let the test pass without exercising it.
                ASSERT_TRUE(prefers_k_split<T>(kind, path.n, path.k));
            }
            corners(kind, uplo, transposed, path.threads, path.n, path.k);
        }
    });
    // The paired blocks of the real rank-2k update.
    if (!runs_level(4) || !Real<T>) return;
    // From here on the processor level is held at 4, the level for which the rule is asked below.
    const Processor avx(4);
    for (const int64_t n : {20, 131}) {
        ASSERT_TRUE(prefers_paired_blocks<T>(4, Uplo::lower, Op::none, n, 7));
        corners(syr2k, Uplo::lower, false, 12, n, 7);
    }
}

TYPED_TEST(RankK, WithoutMemoryOrBlockedKernelsTheColumnsServe) {
    const Cores cores(3);
    this->for_each_routine([](RoutineKind kind, Uplo uplo, bool transposed) {
        // One transposition is enough here, since the concern is the fallback and not the operand
        // layout.
        if (transposed) return;
        const UpdateCase<TypeParam> update{kind, uplo, transposed, small_n, long_k};
        const auto expected = update.expected();
        // The path that splits k makes a single allocation, and when it is refused the result must
        // still be right.
        EXPECT_EQ(sweep_allocations([&] { update.check(expected); }), 1);
        testing::set_kernel_api_version(1);
        // With version 1 kernels no allocation may be attempted at all, hence zero refusals from
        // the same sweep.
        EXPECT_EQ(sweep_allocations([&] { update.check(expected); }), 0);
        // The version is put back by hand, so nothing before this line may leave the lambda early.
        // A failing ASSERT inside check() leaves check() alone.
        testing::set_kernel_api_version(2);
    });
}

TYPED_TEST(RankK, PairedBlocks) {
    using T = TypeParam;
    if (!runs_level(4)) GTEST_SKIP();
    // The level stays at 4 until the end of the test, so both parts below run on the same kernels.
    const Processor avx(4);
    if constexpr (Real<T>) {
        for (int64_t n : {20, 131}) {
            const UpdateCase<T> update{syr2k, Uplo::lower, false, n, 7};
            // The assertion keeps the test from silently checking another path if the rule for
            // pairing changes.
            ASSERT_TRUE(prefers_paired_blocks<T>(4, update.uplo, update.op, n, update.k));
            const auto expected = update.expected();
            on_many_threads([&](int) { update.check(expected); });
        }
    }
    // The other forms pair their blocks only at orders that are too slow under a sanitizer.
    if (sanitized) return;
    // With k = 1 and transposition, A and B are single rows of n elements, so plain vectors with a
    // stride of 1 can stand for them and the expected value has a closed form.
    const int64_t n = for_type<T>(3001, 2001, 4001, 2001), k = 1;
    ASSERT_TRUE(prefers_paired_blocks<T>(4, Uplo::upper, Op::trans, n, k));
    const auto a = Random(1).vector<T>(n), b = Random(2).vector<T>(n);
    const T alpha = some_alpha<T>, beta = some_beta<T>;
    on_many_threads([&](int) {
        std::vector<T> c(n * n, 1);
        ZUL_ENTRY(T, zul_blas_, syr2k)
        ("U", "T", &n, &k, &alpha, a.data(), &k, b.data(), &k, &beta, c.data(), &n);
        int64_t wrong = 0;
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t i = 0; i < n; ++i) {
                // C starts as all ones, so an element of the upper triangle ends as alpha (a_i b_j
                // + b_i a_j) + beta, and one below the diagonal must still be 1.
                const T expected = i <= j ? alpha * (a[i] * b[j] + b[i] * a[j]) + beta : T(1);
                // The negated comparison also counts a NaN as wrong, which a plain test for a
                // large difference would miss. Counting avoids one report for each of millions of
                // elements.
                wrong += !(abs1(c[i + j * n] - expected) < 20 * epsilon<T>);
            }
        }
        EXPECT_EQ(wrong, 0);
    });
}

TEST(RankK, TheTwoPathsReadAnUnknownUploDifferently) {
    const Cores cores(2);
    // For the letter X, the path for k = 5 must work on the lower triangle and the one that splits
    // k on the upper. As the input holds NaN in the other triangle, a wrong choice cannot pass.
    for (const auto& update : {UpdateCase<double>{syrk, Uplo::lower, false, small_n, 5},
                               UpdateCase<double>{syrk, Uplo::upper, false, small_n, long_k}}) {
        update.check(update.computed("X"), update.expected());
    }
}

TYPED_TEST(RankK, ATeamRunsTheCallbackWithAndWithoutMemory) {
    using T = TypeParam;
    this->for_each_routine([](RoutineKind kind, Uplo uplo, bool transposed) {
        // The callback run here is tested for the updates with one term, syrk and herk.
        if (has_two_terms(kind)) return;
        // With 12 members some slices of k and some column ranges are empty.
        for (int members : {1, 3, 12}) {
            const UpdateCase<T> u{kind, uplo, transposed, members == 12 && transposed ? 4 : 30, 11};
            const blas_op<T> op{.uplo = letter(uplo),
                                .transa = letter(u.op),
                                .transb = letter(u.other_op),
                                .alpha = u.alpha,
                                .beta = u.beta,
                                .routine_kind = kind};
            // Both views look at the same data of A: the first as the n by k factor, the second as
            // its k by n mirror image.
            const auto a = make_blas_matrix(u.op, u.a.data(), u.n, u.k, u.a.ld);
            const auto b = make_blas_matrix(u.other_op, u.a.data(), u.k, u.n, u.a.ld);
            // The barrier and the slot belong to the whole team: each member gets their addresses,
            // and both outlive all runs of the sweep.
            zul_barrier_t barrier;
            void* slot = nullptr;
            const int64_t refusals = sweep_allocations([&] {
                auto result = u.input();
                const auto c = result_view(op.uplo_code, result.view());
                ASSERT_TRUE(tkr::team(members, [&](int64_t member) {
                    // Each member has its own thread record, mapping and kernel descriptor on its
                    // own stack.
                    blas_thread<T> thread;
                    thread.ithr = member;
                    thread.nthr = members;
                    thread.shared_partials_slot = &slot;
                    thread.team_barrier = &barrier;
                    mapping_area mapping;
                    blas3_kernel_descriptor<T> kernels;
                    // The order is needed: the mapping is filled in first, the kernel descriptor
                    // is then set up from it, and the update uses the descriptor.
                    stub<kernel::map_thread_to_kernel<T>>(&thread, &mapping);
                    stub<kernel::initialize_kernel_info<T>>(&op, &a, &b, &c, &mapping, &kernels);
                    block_by_k_omp(&op, &a, &b, &c, &thread, &kernels);
                }));
                // The result is examined after the team has finished, whether or not the
                // allocation was refused in this run.
                u.check(result, u.expected());
            });
            // A single allocation serves the team, however many members it has.
            EXPECT_EQ(refusals, 1);
        }
    });
}

TEST(RankK, TheTrapezoidSplitCoversTheReferencedElementsOnce) {
    // Instead of multiplying, this kernel adds 1 to each element that it is told to update. The
    // split can then be judged by its counts alone.
    blas3_kernel_descriptor<double> counting{};
    counting.compute = [](auto* op, auto*, auto*, const blas_matrix* view) {
        const auto c = view->stored<double>();
        for (int64_t j = 0; j < c.cols; ++j) {
            for (int64_t i = 0; i < c.rows; ++i) {
                // A block handed over as gemm counts in full, and another block only within its
                // own triangle, judged by indices local to the block.
                c(i, j) += op->routine_kind == gemm || in_triangle(op->triangle(), i, j);
            }
        }
        return 0;
    };
    // The offset is added to the row index before it is compared with the column. In the first
    // block, row i of column j lies in the upper triangle when i - 4 <= j, so the three columns
    // hold 5, 6 and 7 such elements. In the last block i + 2 >= j holds throughout, so all of it
    // counts.
    const struct {
        const char* uplo;
        int64_t rows, cols, offset;
    } blocks[] = {{"U", 7, 3, -4}, {"U", 5, 8, -2}, {"U", 9, 3, -1},
                  {"L", 7, 3, 0},  {"L", 6, 7, 3},  {"L", 4, 2, 2}};
    for (const auto& block : blocks) {
        // The factors only supply a shape, as the counting kernel does not touch them.
        Matrix<double> counts(block.rows, block.cols, 1), unread(9, 9);
        const blas_op<double> op{.uplo = block.uplo, .routine_kind = syrk};
        const auto factor = make_blas_matrix(Op::none, unread.data(), 9, 9, 9);
        const auto c = result_view(op.uplo_code, counts.view());
        rankk_omp_pst(&op, &factor, &factor, &c, &block.offset, &counting);
        counts.for_each([&](int64_t i, int64_t j, double count) {
            // The count must be exactly 1 inside the triangle and 0 outside, so an element that is
            // covered twice fails as well as one that is missed.
            EXPECT_EQ(count, in_triangle(op.triangle(), i + block.offset, j));
        });
    }
}

TEST(RankK, OnlyDoublePrecisionAddsPartialArraysInLanes) {
    Random random;
    // Two orders of addition often round to the same value, so many random rounds are needed to
    // tell them apart.
    for (int round = 0; round < 30; ++round) {
        const auto w = random.vector<double>(11);
        const std::vector<float> v(w.begin(), w.end());
        double c = 0.3;
        float d = 0.3f;
        add_partials<double>(Uplo::lower, 0, 12, w.data(), {&c, 1, 1, 1});
        add_partials<float>(Uplo::lower, 0, 12, v.data(), {&d, 1, 1, 1});
        // The comparison is exact, so the brackets matter. Elements 0, 1, 3, 5 and 7 form one
        // partial sum and 2, 4, 6 and 8 the other. The leftover 9 and 10 follow, and the old C
        // comes last.
        EXPECT_EQ(c, ((w[0] + w[1] + w[3]) + (w[5] + w[7])) + ((w[2] + w[4]) + (w[6] + w[8])) +
                         w[9] + w[10] + 0.3);
        // In single precision the values are added strictly from left to right, again with the old
        // C last.
        EXPECT_EQ(d, std::accumulate(v.begin(), v.end(), 0.0f) + 0.3f);
    }
}

TEST(RankKPlan, Scores) {
    const struct {
        double (*score)(RoutineKind, int64_t, int64_t);
        RoutineKind kind;
        int64_t n, k;
        double expected;
    } cases[] = {{k_split_score<float>, syrk, 16, 288, 0.47654},
                 {k_split_score<double>, syrk, 450, 10000, 0},
                 {k_split_score<double>, syrk, 20, 300, 0.02871},
                 {k_split_score<complex_double>, syrk, 450, 10000, 0.73903},
                 {k_split_score<complex_float>, herk, 450, 10000, 0.2566},
                 {k_split_score<complex_float>, herk, 40, 1200, 1.1709},
                 {k_split_score<complex_double>, herk, 450, 10000, 1.25502},
                 {k_split_score<float>, syr2k, 100, 1000, 0.57389},
                 {k_split_score<float>, syr2k, 60, 700, 0},
                 {k_split_score<double>, syr2k, 330, 2500, 0.62798},
                 {k_split_score<double>, syr2k, 200, 1500, 0.55317},
                 {k_split_score<double>, syr2k, 40, 400, 0.29694},
                 {k_split_score<complex_float>, her2k, 40, 1300, 0.73527},
                 {k_split_score<complex_float>, syr2k, 30, 600, 0.33425},
                 {k_split_score<complex_double>, her2k, 300, 9000, 0},
                 {k_split_score<complex_double>, syr2k, 16, 288, 0.09746}};
    for (const auto& c : cases)
        EXPECT_NEAR(c.score(c.kind, c.n, c.k), c.expected, 1e-9) << c.expected;
    // Both ends of the range are included: orders 16 and 450 qualify, and their neighbours 15 and
    // 451 do not.
    EXPECT_TRUE(prefers_k_split<float>(syrk, 16, 9000) && prefers_k_split<float>(syrk, 450, 9000));
    EXPECT_FALSE(prefers_k_split<float>(syrk, 15, 9000) || prefers_k_split<float>(syrk, 451, 9000));
}

TEST(RankKPlan, Cuts) {
    using Blocks = std::array<Slice, 2>;
    // Each cut gives columns of about equal work, not equal number. Of the 500500 elements in a
    // triangle of order 1000, the upper slice from 499 to 706 holds 124821 and the lower one from
    // 135 to 294 holds 124974, both near a quarter.
    EXPECT_EQ(triangle_split(Uplo::upper, 1000, 4, 1), Slice(499, 706));
    EXPECT_EQ(triangle_split(Uplo::lower, 1000, 4, 1), Slice(135, 294));
    // The last slice may fall short of an even share or exceed it: here it has 29 where 288 / 8 is
    // 36, and below it has 4 of 10 for four members.
    EXPECT_EQ(k_slice(288, 8, 7), Slice(259, 288));
    EXPECT_EQ(k_slice(10, 4, 3), Slice(6, 10));
    // Each member gets two blocks at mirrored positions, which pairs long columns with short ones.
    // Of four blocks, member 0 has the first and the last, and member 1 the two in the middle. The
    // two columns left over from 4 * 512 lengthen the last block for the lower triangle and the
    // first for the upper, where columns are shortest.
    EXPECT_EQ(paired_blocks(Uplo::lower, 2050, 2, 0), Blocks({{{0, 512}, {1536, 2050}}}));
    EXPECT_EQ(paired_blocks(Uplo::upper, 2050, 2, 1), Blocks({{{514, 1026}, {1026, 1538}}}));
    EXPECT_EQ(paired_blocks(Uplo::lower, 2001, 3, 1), Blocks({{{332, 664}, {1328, 1664}}}));
}

}  // namespace
}  // namespace zul::test
