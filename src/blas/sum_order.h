// The fixed orders in which workers' partial results are added. The order decides the rounding, so
// a result depends on the number of workers but never on their timing.
#pragma once

#include "support/value.h"
#include "support/views.h"

namespace zul::blas {

/// ((p0 + p1) + p2) + ...
template <Value T>
T ascending_sum(VectorView<const T> p) {
    T sum = p[0];
    for (int64_t i = 1; i < p.size; ++i) sum += p[i];
    return sum;
}

/// Whole groups of eight after p0 go through eight lanes, which are folded as 16-byte vectors
/// would be. The rest follow one by one.
template <Value T>
T lane_sum(VectorView<const T> p) {
    constexpr int64_t lanes = 8;
    if (p.size <= lanes) return ascending_sum(p);
    T l[lanes] = {p[0]};
    int64_t next = 1;
    for (; next + lanes <= p.size; next += lanes) {
        for (int64_t j = 0; j < lanes; ++j) l[j] += p[next + j];
    }
    T sum = sizeof(real_t<T>) == sizeof(double)
                ? ((l[0] + l[2]) + (l[4] + l[6])) + ((l[1] + l[3]) + (l[5] + l[7]))
                : ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7]));
    for (; next < p.size; ++next) sum += p[next];
    return sum;
}

}  // namespace zul::blas
