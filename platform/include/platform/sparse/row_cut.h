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

/// Whether any index of `inside` lies at or past `limit` (at or before it, if not Lower), for the
/// inside of a row that ends at its diagonal. With 32-bit indices and at most eight entries, it
/// reads the eight indices that end where `inside` does, keeps the lanes of `inside` and tests
/// them with no branch on the row's length; so the positions from inside.end - 8 on must be
/// readable, which holds once inside.end is 8 or more. A longer inside is compared four at a time.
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
        return any_strays_in_long_rest<!Lower>(index, inside, limit);
    }
    bool any = false;
    for (int64_t k = inside.begin; k < inside.end; ++k)
        any |= Lower ? index[k] >= limit : index[k] <= limit;
    return any;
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
