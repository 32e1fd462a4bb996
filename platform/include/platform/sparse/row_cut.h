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

/// Whether any index of `inside` lies at or past `limit` (at or before it, if not Lower), for the
/// inside of a row that ends at its diagonal. With 32-bit indices and at most eight entries, it
/// reads the eight indices that end where `inside` does, keeps the lanes of `inside` and tests
/// them with no branch on the row's length; so the positions from inside.end - 8 on must be
/// readable, which holds once inside.end is 8 or more.
template <bool Lower, Index I>
[[gnu::always_inline]] inline bool any_past(const I* index, Slice inside, I limit) {
    if constexpr (sizeof(I) == 4) {
        const int64_t size = inside.size();
        if (size <= 8 && inside.end >= 8) {
            const __m128i lanes = _mm_set_epi32(3, 2, 1, 0);
            // All ones in each lane that holds a stray: index >= limit (index <= limit).
            const __m128i bound = _mm_set1_epi32(Lower ? limit - 1 : limit + 1);
            const auto strays = [&](int64_t from, int first_kept) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + from));
                const __m128i kept = _mm_cmpgt_epi32(lanes, _mm_set1_epi32(first_kept - 1));
                return _mm_and_si128(kept,
                                     Lower ? _mm_cmpgt_epi32(v, bound) : _mm_cmplt_epi32(v, bound));
            };
            const __m128i any = _mm_or_si128(strays(inside.end - 4, int(4 - size)),
                                             strays(inside.end - 8, int(8 - size)));
            return _mm_movemask_epi8(any) != 0;
        }
    }
    bool any = false;
    for (int64_t k = inside.begin; k < inside.end; ++k)
        any |= Lower ? index[k] >= limit : index[k] <= limit;
    return any;
}

}  // namespace zul::sparse
