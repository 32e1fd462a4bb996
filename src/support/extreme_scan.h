// The rule by which i?amax and i?amin choose, whatever the length.
#pragma once

#include "support/value.h"
#include "support/views.h"

namespace zul {

enum class Extreme { largest, smallest };

/// The index in a non-empty x of the first NaN, or else of the first extreme of abs1.
template <Extreme Wanted, Value T>
int64_t scan_for_extreme(VectorView<const T> x) {
    int64_t position = 0;
    real_t<T> best = abs1(x[0]);
    for (int64_t i = 1; i < x.size && !std::isnan(best); ++i) {
        const real_t<T> next = abs1(x[i]);
        if (Wanted == Extreme::largest ? best >= next : next >= best) continue;
        position = i;
        best = next;
    }
    return position;
}

}  // namespace zul
