// Rows cut at the diagonal. The kernels that read a triangle take an ascending row up to where it
// crosses the diagonal, and then only test the rest of it for entries that a row out of order
// holds.
#pragma once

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

}  // namespace zul::sparse
