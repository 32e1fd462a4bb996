// The five families of products that can be packed, and what their operands are made of.
#pragma once

#include "support/name.h"
#include "support/split.h"

namespace zul {

/// The elements of A, B and C, the type of alpha and beta, and the routine's name.
template <class ElementA, class ElementB, class ElementC, class Factor, Name Routine>
struct ProductFamily {
    using A = ElementA;
    using B = ElementB;
    using C = ElementC;
    using Scalar = Factor;
    /// ao and bo are signed, like A.
    using Offset = ElementA;

    static constexpr auto routine = Routine;
    /// The operands are narrower than the result. Such products carry offsets and sums, and apply
    /// alpha when they compute; the others apply it when they pack.
    static constexpr bool narrow = sizeof(A) < sizeof(C);
    static constexpr bool integer = std::is_integral_v<C>;
};

struct F64 : ProductFamily<double, double, double, double, "dgemm"> {};
struct F32 : ProductFamily<float, float, float, float, "sgemm"> {};
struct BF16 : ProductFamily<std::uint16_t, std::uint16_t, float, float, "gemm_bf16bf16f32"> {};
struct S16 : ProductFamily<std::int16_t, std::int16_t, int32_t, float, "gemm_s16s16s32"> {};
struct S8U8 : ProductFamily<std::int8_t, std::uint8_t, int32_t, float, "gemm_s8u8s32"> {};

#define ZUL_FOR_EACH_FAMILY(X) X(F64) X(F32) X(BF16) X(S16) X(S8U8)

}  // namespace zul
