// Packing an operand, and products with packed operands.
#include <thread>

#include "blas/packed/packed.h"
#include "blas/packed/thread_grid.h"
#include "tests/blas/narrow_cases.h"
#include "zul/service.h"

namespace zul::test {
namespace {

// The form a test asks for: blocked goes through _pack and plain through _pack_v1. What _pack
// really produced is read back with blocked(), since it may settle on the plain form.
enum class Form { unpacked, blocked, plain };

/// A buffer of exactly the queried size, at an address aligned for nothing but the element.
template <class F>
class Packed {
public:
    using Element = typename F::A;

    // Packs one operand of p. Any letter other than 'A' takes B's matrix, transposition and
    // stride. For Form::unpacked a buffer is packed all the same, and the caller passes the matrix
    // itself instead. The alpha reaches the packing entry of the wide families alone.
    Packed(const NarrowCase<F>& p, char which, Form form, typename F::Scalar alpha = 1)
        : size_(ZUL_FAMILY_ENTRY(F, _pack_get_size)(&which, &p.m, &p.n, &p.k)),
          storage_(new char[sizeof(Element) + size_ + sizeof guard]) {
        // The start of the buffer is filled with rubbish, so that packing cannot lean on zeroed
        // memory. This writes 512 bytes whatever size was queried, so the queried size has to
        // cover them, and it comes before the guard is laid down.
        std::memset(data(), 0x55, 512);
        std::memcpy(end(), guard, sizeof guard);
        // The source dies with this call.
        const bool left = which == 'A';
        // The packing entries take one element type for both operands, that of A. For S8U8 the
        // copy turns the unsigned bytes of B into signed ones with the same bits, so 255 is passed
        // as -1.
        const std::vector<Element> source =
            left ? p.a : std::vector<Element>(p.b.begin(), p.b.end());
        const auto pack =
            form == Form::plain ? ZUL_FAMILY_ENTRY(F, _pack_v1) : ZUL_FAMILY_ENTRY(F, _pack);
        const char* trans = left ? &p.transa : &p.transb;
        // The narrow packing entries have no alpha; their compute entries take it instead.
        if constexpr (F::narrow) {
            pack(&which, trans, &p.m, &p.n, &p.k, source.data(), left ? &p.lda : &p.ldb, data());
        } else {
            pack(&which, trans, &p.m, &p.n, &p.k, &alpha, source.data(), left ? &p.lda : &p.ldb,
                 data());
        }
        // A write just past the queried size would change the guard text, or its terminating zero.
        EXPECT_STREQ(end(), guard);
    }

    // Skipping one element from the start of the allocation takes away the wider alignment that
    // new gives.
    Element* data() const { return reinterpret_cast<Element*>(storage_.get()) + 1; }
    bool blocked() const { return PackedHeader::of(data()).form == PackedHeader::Form::blocked; }

private:
    static constexpr char guard[] = "past the end";
    char* end() const { return reinterpret_cast<char*>(data()) + size_; }

    std::size_t size_;
    std::unique_ptr<char[]> storage_;
};

/// Multiplies with the operands in every pair of forms, through both compute entries.
template <class F>
void check_every_form(const NarrowCase<F>& p, bool blocked_available = true) {
    const auto exact = p.expected();
    // The order of rounding is changed only when there is a product: with k = 0 both expectations
    // round last.
    const auto rounded_first = p.expected(p.k > 0);
    for (Form form_a : {Form::unpacked, Form::blocked, Form::plain}) {
        for (Form form_b : {Form::unpacked, Form::blocked, Form::plain}) {
            SCOPED_TRACE(::testing::Message()
                         << "forms " << int(form_a) << int(form_b) << ", m = " << p.m);
            const bool has_a = form_a != Form::unpacked;
            const bool has_b = form_b != Form::unpacked;
            // The wide compute entries take no alpha, so with neither operand packed there is
            // nowhere to put one other than 1.
            if (!F::narrow && !has_a && !has_b && p.alpha != 1) continue;
            const Packed<F> a(p, 'A', form_a, p.alpha);
            // Alpha must be applied once. If both buffers carried 0.5, the product would be scaled
            // by 0.25, so B gets alpha only when A is passed unpacked.
            const Packed<F> b(p, 'b', form_b, has_a ? 1 : p.alpha);
            const bool blocked = (has_a && a.blocked()) || (has_b && b.blocked());
            if (p.k > 0) {
                // One blocked operand is enough to make the product a blocked one. A shape given
                // to this check with k > 0 must therefore be one for which _pack picks the blocked
                // form whenever it is available.
                EXPECT_EQ(blocked, blocked_available &&
                                       (form_a == Form::blocked || form_b == Form::blocked));
            }
            // Both compute entries must accept both packed forms, whichever packing entry made the
            // buffer.
            for (auto compute : {ZUL_FAMILY_ENTRY(F, _compute), ZUL_FAMILY_ENTRY(F, _compute_v1)}) {
                // Upper case 'P' marks a packed A and lower case 'p' a packed B, so both spellings
                // are covered.
                const auto result = p.call(compute, has_a ? 'P' : p.transa,
                                           has_a ? a.data() : p.a.data(), has_b ? 'p' : p.transb,
                                           has_b ? static_cast<const void*>(b.data()) : p.b.data());
                EXPECT_TRUE(same_values(result, blocked ? rounded_first : exact));
            }
        }
    }
}

template <class F>
class PackedGemm : public ::testing::Test {};
using Families = ::testing::Types<F64, F32, BF16, S16, S8U8>;
TYPED_TEST_SUITE(PackedGemm, Families);

TYPED_TEST(PackedGemm, MatchesPlainLoopsInEveryFormAtEveryLevel) {
    using Case = NarrowCase<TypeParam>;
    const auto offset = [](char letter) { return TypeParam::integer ? letter : 'F'; };
    // With blocks of 24 even 53 columns do not fit into one or two blocks.
    const KernelSettings small_blocks(2, 24);
    for_each_level([&](int) {
        check_every_form(Case{'N', 'N', 131, 53, 61, 1, 0, offset('C')});
        check_every_form(Case{'T', 'N', 131, 29, 50, 1, 1, offset('R')});
        check_every_form(Case{'N', 'T', 133, 27, 49, 0.5, -1.5, offset('C')});
        check_every_form(Case{'C', 'T', 9, 130, 27, -1, 0, offset('?')});
    });
}

TYPED_TEST(PackedGemm, HoldsWithTheTunedBlocksWithEmptySizesAndWithOldKernels) {
    using Case = NarrowCase<TypeParam>;
    // No KernelSettings is in scope yet, so this runs with the kernels' own block size.
    check_every_form(Case{'N', 'T', 203, 13, 1030, 2, 1});
    check_every_form(Case{'N', 'N', 130, 9, 0, 1, 0});
    check_every_form(Case{'N', 'N', 130, 9, 0, 2, 0.5});
    // With alpha and beta both 0, the floating results must be plain zeros although C starts as
    // NaN.
    check_every_form(Case{'N', 'N', 130, 9, 5, 0, 0});
    // Nothing is multiplied here: the check is the guard in the constructor, for shapes with no
    // rows and no columns.
    for (char which : {'A', 'B'})
        Packed<TypeParam>(Case{'N', 'N', 0, 0, 400}, which, Form::blocked);

    // Kernels of version 1 offer no blocked form, so a request for it must yield a plain buffer
    // that still multiplies correctly.
    const KernelSettings old_kernels(1, 0);
    check_every_form(Case{'T', 'N', 131, 29, 50, 1, 2}, false);
}

TYPED_TEST(PackedGemm, OneBufferServesOtherWidthsOnSeveralThreads) {
    // The buffer is packed for n = 8 and then used for other widths. This works because A is drawn
    // first from a Random in the same starting state, and its size does not depend on n, so each
    // case below holds the same A.
    const Packed<TypeParam> a(NarrowCase<TypeParam>{'N', 'N', 140, 8, 70}, 'A', Form::blocked);
    ASSERT_TRUE(a.blocked());
    // The threads are declared after the buffer, so they are joined before it is destroyed.
    std::vector<std::jthread> callers;
    for (int64_t n : {1, 8, 33, 90}) {
        callers.emplace_back([&a, n] {
            const NarrowCase<TypeParam> p{'N', 'N', 140, n, 70};
            EXPECT_TRUE(same_values(
                p.call(ZUL_FAMILY_ENTRY(TypeParam, _compute), 'P', a.data(), 'N', p.b.data()),
                p.expected()));
        });
    }
}

// This is a global because the error handler is a lambda without captures and has no other way to
// hand its text to the test.
std::string last_report;

TYPED_TEST(PackedGemm, RefusedMemoryIsReportedAndLeavesCUntouched) {
    const NarrowCase<TypeParam> p{'N', 'N', 140, 10, 20, 1, 2};
    zul_serv_set_xerbla([](const char* name, const int64_t* code, int length) {
        last_report = std::string(name, length) + ' ' + std::to_string(*code);
    });
    const int64_t refusals = sweep_allocations([&] {
        last_report.clear();
        const Packed<TypeParam> a(p, 'A', Form::blocked);
        // After a refused packing the buffer holds no usable operand, so the run ends before the
        // product.
        if (allocation_was_refused()) {
            EXPECT_EQ(last_report, "GEMM_PACK 1089");
            return;
        }
        const auto result =
            p.call(ZUL_FAMILY_ENTRY(TypeParam, _compute), 'P', a.data(), 'N', p.b.data());
        // A refusal inside the product must be reported and leave C as it was; without one there
        // must be no report.
        EXPECT_EQ(last_report, allocation_was_refused() ? "GEMM_COMPUTE 1089" : "");
        EXPECT_TRUE(same_values(result, allocation_was_refused() ? p.c : p.expected()));
    });
    zul_serv_set_xerbla(zul_serv_default_xerbla);
    // One refusal is expected for each family, one more for a narrow one and one more for an
    // integer one.
    EXPECT_EQ(refusals, 1 + TypeParam::narrow + TypeParam::integer);
}

TEST(PackedGemm, TheBlockedIntegerProductSaturatesAndThenAddsItsOffsetWithWrapAround) {
    NarrowCase<S16> p{'N', 'N', 1, 1, 1, 2, 0, 'F', 0, 0};
    // 2 * (-32768)(-32768) = 2^31, one more than int32 holds, so it saturates at 2147483647.
    // Adding co = 1 afterwards wraps to INT32_MIN, whereas saturating last would have stayed at
    // the maximum.
    p.a[0] = p.b[0] = -32768;
    p.co[0] = 1;
    const Packed<S16> a(p, 'A', Form::blocked);
    EXPECT_EQ(p.call(zul_blas_gemm_s16s16s32_compute, 'P', a.data(), 'N', p.b.data())[0],
              INT32_MIN);
}

TEST(PackedGemm, TheDirectIntegerProductWrapsAt32BitsInEveryPackedPair) {
    // Each term is (-32769)(32768), so the sums pass 2^32 several times.
    NarrowCase<S16> p{'N', 'T', 5, 3, 7, 1, 1, 'R', -1, 1};
    std::ranges::fill(p.a, -32768);
    std::ranges::fill(p.b, 32767);
    std::vector<int32_t> expected = p.c;
    for (int64_t j = 0; j < p.n; ++j) {
        for (int64_t i = 0; i < p.m; ++i) {
            const int64_t sum = p.k * (-32768 + p.ao) * int64_t(32767 + p.bo);
            int32_t& c = expected[i + j * p.ldc];
            // Unsigned addition wraps modulo 2^32, where the signed sum would be undefined on
            // overflow. Only the low 32 bits of the 64-bit sum matter.
            c = int32_t(uint32_t(sum) + uint32_t(c) + uint32_t(p.co[j]));
        }
    }
    const Packed<S16> a(p, 'A', Form::blocked);
    const Packed<S16> b(p, 'B', Form::blocked);
    for (const auto& [letter_a, left, letter_b, right] :
         {std::tuple<char, const void*, char, const void*>{'P', a.data(), 'T', p.b.data()},
          {'N', p.a.data(), 'P', b.data()},
          {'P', a.data(), 'P', b.data()}}) {
        EXPECT_TRUE(same_values(
            p.call(zul_blas_gemm_s16s16s32_compute, letter_a, left, letter_b, right), expected))
            << letter_a << letter_b;
    }
}

TEST(PackedGemm, TheShapeChoosesTheFormOnWideProcessorsOnly) {
    // Some rows stand on the two sides of a boundary: at 50 by 50 with one thread, k = 377 gives
    // the plain form and k = 378 does not. Others differ only in which operand is packed.
    const struct {
        bool left;
        int64_t m, n, k, threads;
        bool plain;
    } cases[] = {{false, 4, 2000, 2000, 1, false}, {true, 4, 2000, 2000, 1, false},
                 {true, 4, 1000, 2000, 1, true},   {false, 4, 1000, 2000, 1, false},
                 {true, 2000, 3, 900, 1, true},    {true, 50, 50, 378, 1, false},
                 {true, 50, 50, 377, 1, true},     {true, 96, 96, 96, 1, false},
                 {true, 300, 4, 300, 4, true},     {true, 300, 300, 4, 4, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(blas::prefers_plain_form(c.left, c.m, c.n, c.k, c.threads, 1024), c.plain)
            << &c - cases;
    }
    for_each_level([](int code) {
        // B for a single row of C stays blocked only at level codes below 5.
        EXPECT_EQ(Packed<F64>({'N', 'N', 1, 500, 500}, 'B', Form::blocked).blocked(), code < 5);
        EXPECT_EQ(zul_blas_get_format_compact(), code == 3 ? 181 : code == 7 ? 183 : 182);
    });
    // An operand letter that is neither A nor B must not produce the blocked form.
    EXPECT_FALSE(Packed<F32>({'N', 'N', 200, 200, 200}, 'X', Form::blocked).blocked());
}

TEST(PackedGrid, CutsKnownShapes) {
    mapping_area units{};
    units.m_granule = units.m_unit = 16;
    units.n_unit = 8;
    units.k_unroll = 1;
    const auto grid = [&](BlockSizes sizes, int64_t threads, bool narrow, int code = 5) {
        return blas::set_thread_opts_avx2({sizes, {384, 384, 256}, threads, code, narrow}, units);
    };
    const blas::PackedGrid alone = grid({1000, 10, 301}, 1, false);
    // Each span is a whole number of blocks and covers the size asked for: 1000 rows become 3 *
    // 336 = 1008, 10 columns become one block of 16, and 301 becomes 2 * 152 = 304.
    EXPECT_EQ(alone.blocks, (BlockSizes{336, 16, 152}));
    EXPECT_EQ(alone.spans, (BlockSizes{1008, 16, 304}));

    // The parts need not use up the threads: the second row cuts into 2 * 1 * 2 = 4 for six
    // threads. The last row shows that empty sizes and zero threads still give one part each way.
    const struct {
        BlockSizes sizes;
        int64_t threads;
        bool narrow;
        int code;
        BlockSizes parts;
    } cases[] = {
        {{50, 50, 100000}, 6, true, 5, {1, 1, 6}},  // k alone is split
        {{50, 50, 300}, 6, false, 5, {2, 1, 2}},    // a short k only for wide elements
        {{50, 50, 300}, 6, true, 5, {4, 1, 1}},
        {{50, 500, 100}, 8, false, 7, {1, 8, 1}},  // one granule of 32 rows
        {{4000, 4000, 100}, 8, false, 5, {2, 4, 1}},
        {{4000, 4000, 100}, 31, false, 5, {3, 10, 1}},  // a large prime is retried as 30
        {{0, 0, 0}, 0, true, 5, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        const BlockSizes parts = grid(c.sizes, c.threads, c.narrow, c.code).parts;
        EXPECT_EQ(parts, c.parts) << &c - cases << ": " << parts.m << 'x' << parts.n << 'x'
                                  << parts.k;
    }
}

}  // namespace
}  // namespace zul::test
