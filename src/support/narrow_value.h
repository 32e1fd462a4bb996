// Conversions of the reduced-precision and integer products.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace zul {

/// A bfloat16 is the upper half of a float.
constexpr float bf16_to_float(std::uint16_t bits) {
    return std::bit_cast<float>(std::uint32_t{bits} << 16);
}

/// Halves go away from zero, and values beyond the range saturate. A NaN gives the lowest value.
inline std::int32_t round_to_int32(double x) {
    if (x >= 0) return static_cast<std::int32_t>(std::min<double>(x + 0.5, INT32_MAX));
    return static_cast<std::int32_t>(std::max<double>(INT32_MIN, x - 0.5));
}

}  // namespace zul
