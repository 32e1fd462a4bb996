// Whether the values that a solve wrote are finite. The substitutions overflow where the solution
// lies beyond the range of the values (a matrix scaled far down that range, a factor far from its
// matrix): that is a numerical failure, not a solution.
#pragma once

#include <cmath>

#include "support/value.h"

namespace zul::solver {

/// Whether `columns` columns of n values each, from x on, are finite in rows first to n - 1. Of a
/// partial solve that gives x on the trailing block only, those rows are the block's positions in
/// the factor's order, and `order` gives the row of x at each; otherwise `order` is null.
template <Value T, Index I>
bool solution_is_finite(const T* x, int64_t n, int64_t columns, int64_t first, const I* order) {
    for (int64_t j = 0; j < columns; ++j, x += n) {
        for (int64_t i = first; i < n; ++i) {
            const T v = x[order ? int64_t{order[i]} : i];
            if (!std::isfinite(std::real(v)) || !std::isfinite(std::imag(v))) return false;
        }
    }
    return true;
}

}  // namespace zul::solver
