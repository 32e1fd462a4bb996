// The three-term Chebyshev recurrence over blocks of vectors, which the moments and the
// polynomial filter share.
#pragma once

#include <cstdint>

#include "support/value.h"

namespace zul::eigen {

/// Advances the recurrence to degree k >= 1 of S = (Op - c) / h on blocks of `size` values:
/// `even` holds T_j(S) R for the latest even j and `odd` for the latest odd one, and the block of
/// k's parity receives T_k(S) R, overwriting T_(k-2)(S) R. For k = 1, even holds R. apply(x, y)
/// writes y = Op x and gives a status, which is passed on.
///
/// The bracket (Op x - c x) / h is formed in the value type and the step 2 t - older in double,
/// so that single blocks lose no more than one rounding a term.
template <Real T, class Apply>
int chebyshev_step(int64_t size, int64_t k, T c, T h, T* even, T* odd, T* product, Apply&& apply) {
    T* newer = k % 2 == 0 ? even : odd;
    const T* latest = k % 2 == 0 ? odd : even;
    if (const int status = apply(latest, product)) return status;
    const T inverse = T(1) / h;
    if (k == 1) {
        for (int64_t i = 0; i < size; ++i) newer[i] = (product[i] - c * latest[i]) * inverse;
        return 0;
    }
    for (int64_t i = 0; i < size; ++i) {
        const T t = (product[i] - c * latest[i]) * inverse;
        newer[i] = T(2.0 * double(t) - double(newer[i]));
    }
    return 0;
}

}  // namespace zul::eigen
