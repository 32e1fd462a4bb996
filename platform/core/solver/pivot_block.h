// A 2 x 2 block of D, in a symmetric or Hermitian factor.
#pragma once

#include <algorithm>

#include "support/value.h"
#include "support/views.h"

namespace zul::solver {

/// The matrix [first, upper; lower, second].
template <Value T>
struct PivotBlock {
    T first, lower, upper, second;

    /// The block at (k, k) of a diagonal block, which holds its lower triangle.
    static PivotBlock at(MatrixIn<T> a, int64_t k, bool hermitian) {
        return {a(k, k), a(k + 1, k), conjugate_if(hermitian, a(k + 1, k)), a(k + 1, k + 1)};
    }

    /// Scaled by the block's largest entry, so that no product overflows.
    PivotBlock inverse() const {
        const real_t<T> scale = 1 / std::max({abs1(first), abs1(lower), abs1(second)});
        const T a = first * scale, b = lower * scale, c = upper * scale, d = second * scale;
        const T factor = scale / (a * d - b * c);
        return {d * factor, -b * factor, -c * factor, a * factor};
    }

    /// [x, y] = [x, y] times the block.
    void multiply_row(T& x, T& y) const {
        const T old_x = x;
        x = old_x * first + y * lower;
        y = old_x * upper + y * second;
    }
};

}  // namespace zul::solver
