// Row interchanges with 32-bit pivots through a routine that takes 64-bit ones. The C entries
// with 32-bit integers and the direct solver's substitution steps share it.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "support/split.h"

namespace zul::core {

/// laswp(n, a, lda, k1, k2, ipiv, incx) with 32-bit pivots, the other arguments by value. `wide` is
/// a laswp of 64-bit integers, every argument by address. The pivots are widened in pieces on the
/// stack, so that nothing is allocated and nothing can fail; each piece sees the matrix from its
/// own first row.
template <class T, class Wide>
void laswp_narrow_pivots(const Wide& wide, int64_t n, T* a, int64_t lda, int64_t k1, int64_t k2,
                         const int32_t* ipiv, int64_t incx) {
    constexpr int64_t piece = 512;
    if (incx == 0) return;
    const int64_t first = k1 - 1, count = k2 - first, pieces = ceil_div(count, piece);
    const int64_t stride = std::abs(incx), direction = incx > 0 ? 1 : -1, one = 1;
    int64_t pivots[piece];
    for (int64_t p = 0; p < pieces; ++p) {
        const Slice part = chunk_split(count, piece, pieces, direction > 0 ? p : pieces - 1 - p);
        const int64_t top = first + part.begin, size = part.size();
        for (int64_t i = part.begin; i < part.end; ++i) {
            pivots[i - part.begin] = ipiv[first + i * stride] - top;
        }
        wide(&n, a + top, &lda, &one, &size, pivots, &direction);
    }
}

}  // namespace zul::core
