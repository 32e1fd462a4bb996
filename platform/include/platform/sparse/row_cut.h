// Rows cut at the diagonal. The kernels that read a triangle take an ascending row up to where it
// crosses the diagonal, and then only test the rest of it for entries that a row out of order
// holds.
#pragma once

#include <emmintrin.h>

#include "support/split.h"
#include "support/value.h"

namespace zul::sparse {

/// Whether any index of `rest` lies at or below `limit` (at or above it, if not Lower).
template <bool Lower, Index I>
[[gnu::always_inline]] inline bool any_strays(const I* index, Slice rest, I limit) {
    // The rest of a row is short: a vector loop would not pay for setting it up.
    for (int64_t k = rest.begin; k < rest.end; ++k) {
        if (Lower ? index[k] <= limit : index[k] >= limit) return true;
    }
    return false;
}

/// The same for the rest of a row that holds several entries, such as the far side of a whole
/// stored matrix: with 32-bit indices, four are compared at a time.
template <bool Lower, Index I>
[[gnu::always_inline]] inline bool any_strays_in_long_rest(const I* index, Slice rest, I limit) {
    if constexpr (sizeof(I) == 4) {
        if (rest.size() >= 4) {
            const __m128i l = _mm_set1_epi32(limit);
            // All ones in each lane whose index is no stray.
            const auto clear = [&](int64_t k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + k));
                return Lower ? _mm_cmpgt_epi32(v, l) : _mm_cmplt_epi32(v, l);
            };
            // The last four overlap the ones before when the rest is not a multiple of four.
            __m128i all = clear(rest.end - 4);
            for (int64_t k = rest.begin; k < rest.end - 4; k += 4)
                all = _mm_and_si128(all, clear(k));
            return _mm_movemask_ps(_mm_castsi128_ps(all)) != 0xF;
        }
    }
    return any_strays<Lower>(index, rest, limit);
}

}  // namespace zul::sparse
