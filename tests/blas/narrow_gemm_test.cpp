// The threaded products of unpacked integer and bf16 matrices.
#include "tests/blas/narrow_cases.h"

namespace zul::test {
namespace {

// This tuple starts at bf16, whose family number is 2, hence the subtraction.
template <class F>
constexpr auto gemm = std::get<family_number<F> - 2>(std::make_tuple(zul_blas_gemm_bf16bf16f32,
                                                                     zul_blas_gemm_s16s16s32,
                                                                     zul_blas_gemm_s8u8s32));

/// Checks the product by the integer kernels, in double precision, and with all memory refused.
template <class F>
void check_every_road(const NarrowCase<F>& product) {
    const auto expected = product.expected();
    for (int version : {2, 1, 3}) {
        SCOPED_TRACE(version);
        // A block size of 40 lies well below sizes such as 131 rows or 530, so that products this
        // small can span several blocks.
        const KernelSettings settings(version, 40);
        for_each_thread_count(
            {1, 3, 8}, [&](int) { EXPECT_TRUE(same_values(product.call(gemm<F>), expected)); });
        // The product has to come out right without any memory. Only an EXPECT belongs between
        // these two calls, as a failing ASSERT would return with the refusal still switched on.
        testing::refuse_all_allocations(true);
        EXPECT_TRUE(same_values(product.call(gemm<F>), expected));
        testing::refuse_all_allocations(false);
    }
}

template <class F>
class NarrowGemm : public ::testing::Test {};
using NarrowFamilies = ::testing::Types<BF16, S16, S8U8>;
TYPED_TEST_SUITE(NarrowGemm, NarrowFamilies);

TYPED_TEST(NarrowGemm, MatchesPlainLoopsOnEveryRoad) {
    using Case = NarrowCase<TypeParam>;
    // A floating family keeps 'F', because its co holds one value and 'C' or 'R' would make
    // expected() index past it.
    const auto offset = [](char letter) { return TypeParam::integer ? letter : 'F'; };
    check_every_road(Case{'N', 'N', 131, 107, 103, 0.5, 0, offset('C')});
    check_every_road(Case{'T', 'N', 70, 270, 11, -1, 2.5, offset('R')});
    check_every_road(Case{'N', 'C', 530, 9, 45, 1, 1, offset('?')});
    // With k = 0 the sum is empty, and what remains is beta C, plus co for the integer families.
    check_every_road(Case{'T', 'T', 5, 3, 0, 1, -0.5, offset('R')});
    for (char transa : {'N', 'T'}) {
        for (char transb : {'N', 'T'}) {
            check_every_road(Case{transa, transb, 210, 1, 30, 2, 0});
            check_every_road(Case{transa, transb, 1, 210, 30, 2, 3});
        }
    }
}

TYPED_TEST(NarrowGemm, HoldsAtEveryLevelWithTheTunedBlocks) {
    const NarrowCase<TypeParam> product{'N', 'T', 67, 21, 1101, 1, -1};
    const auto expected = product.expected();
    for_each_level([&](int) { EXPECT_TRUE(same_values(product.call(gemm<TypeParam>), expected)); });
}

TYPED_TEST(NarrowGemm, SurvivesEachRefusedAllocation) {
    const NarrowCase<TypeParam> product{'N', 'N', 20, 10, 30, 1.5, 1};
    for (int version : {1, 2}) {
        const KernelSettings settings(version, 0);
        // The result must be right whichever allocation is refused, and the count shows that
        // refusals did take place.
        EXPECT_GT(sweep_allocations([&] {
                      EXPECT_TRUE(same_values(product.call(gemm<TypeParam>), product.expected()));
                  }),
                  1);
    }
}

/// Sums far beyond 32 bits, which a small alpha brings back and a large one saturates.
template <class F>
void check_extremes(int64_t k, typename F::B largest_b) {
    using Limits = std::numeric_limits<typename F::A>;
    for (float alpha : {0x1p-20f, 1.0f, -1.0f}) {
        // For S8U8 each term is (-128 - 128)(255 + 127) = -97792, and 70000 of them make about
        // -6.8e9. An alpha of 2^-20 brings this to about -6528, while 1 and -1 must end at the two
        // limits of int32.
        NarrowCase<F> product{'N', 'N', 3, 2, k, alpha, 0, 'F', Limits::min(), Limits::max()};
        std::ranges::fill(product.a, Limits::min());
        std::ranges::fill(product.b, largest_b);
        check_every_road(product);
    }
}

TEST(IntegerGemm, NothingWrapsOrSaturatesBeforeTheEnd) {
    check_extremes<S8U8>(70'000, 255);
    check_extremes<S16>(100, 32767);
}

TEST(IntegerGemm, HalvesGoAwayFromZero) {
    NarrowCase<S16> product{'N', 'N', 2, 1, 1, 0.5, 0, 'F', 0, 0};
    // The products are 2.5 and -2.5, which rounding to even would take to 2 and -2. The offsets
    // are zero and co is cleared below, because draw() filled it at random.
    product.a[0] = 5;
    product.a[1] = -5;
    product.b[0] = 1;
    product.co[0] = 0;
    const auto result = product.call(gemm<S16>);
    EXPECT_EQ(result[0], 3);
    EXPECT_EQ(result[1], -3);
}

}  // namespace
}  // namespace zul::test
