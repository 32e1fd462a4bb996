// Rows cut at the diagonal. The kernels that read a triangle take an ascending row up to where it
// crosses the diagonal, and then only test the rest of it for entries that a row out of order
// holds.
#pragma once

#include <emmintrin.h>

#include <algorithm>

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

/// The same for the rest of a lower row, which ends `row`, or of an upper one, which begins it.
/// A rest of up to eight entries in a row of four or more, as most rows of irregular matrices
/// have, is tested in two fours that lie in the row, the lanes outside the rest masked off:
/// rows whose rests differ in length then take the same branches.
template <bool Lower, Index I>
[[gnu::always_inline]] inline bool any_strays_in_rest(const I* index, Slice row, Slice rest,
                                                      I limit) {
    // No rest at all is the common case of a stored triangle: a branch that predicts well.
    if (rest.empty()) return false;
    if constexpr (sizeof(I) == 4) {
        const int64_t n = rest.size();
        if (n <= 8 && row.size() >= 4) {
            // Lane k of the fours is in the rest where in_rest[n + k] is set (lower rows), or
            // in_rest[12 - n + k] (upper rows); n is 1 to 8.
            alignas(16) static constexpr int32_t in_rest[16] = {0,  0,  0,  0,  -1, -1, -1, -1,
                                                                -1, -1, -1, -1, 0,  0,  0,  0};
            const __m128i l = _mm_set1_epi32(limit);
            const auto clear = [&](int64_t k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + k));
                return Lower ? _mm_cmpgt_epi32(v, l) : _mm_cmplt_epi32(v, l);
            };
            // The four at the row's end of the rest and the four at its other end, which are
            // the same four when the rest is shorter.
            const int64_t near = Lower ? rest.end - 4 : rest.begin;
            const int64_t far = Lower ? std::min(rest.begin, near) : std::max(rest.end - 4, near);
            const __m128i in =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_rest + (Lower ? n : 12 - n)));
            const __m128i both = _mm_and_si128(clear(near), clear(far));
            return _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(both, in))) != 0;
        }
    }
    return any_strays_in_long_rest<Lower>(index, rest, limit);
}

}  // namespace zul::sparse
