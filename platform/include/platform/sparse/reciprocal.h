// Solving by a pivot's reciprocal. The solves multiply by 1 / pivot, worked out ahead of the
// unknown it scales; but a pivot near the underflow threshold, whose own value is finite and whose
// unknown may well be, has an infinite reciprocal, and its product gives infinity or NaN. Such a
// row is divided by its pivot instead. The test reads the reciprocal alone, so it waits on no
// unknown, and on ordinary rows it always goes the same way.
#pragma once

#include <limits>

#include "support/value.h"

namespace zul::sparse {

/// Whether r, the reciprocal of a pivot, may stand for a division by it: not where it overflowed
/// (or is NaN, from a pivot of zero).
template <Value T>
[[gnu::always_inline]] inline bool reciprocal_holds(T r) {
    return abs1(r) <= std::numeric_limits<real_t<T>>::max();
}

/// x / pivot, given r = 1 / pivot: x r where r holds, the product as ever.
template <Value T>
[[gnu::always_inline]] inline T solved_by(T x, T pivot, T r) {
    if (reciprocal_holds(r)) [[likely]]
        return x * r;
    return x / pivot;
}

}  // namespace zul::sparse
