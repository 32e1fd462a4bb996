// Solving with one dense diagonal block.
#pragma once

#include "kernels/spblas/panel.h"

namespace zul::platform::spblas {

/// Solves with the row-major square `d` in rows `top` onwards of C, by elimination with partial
/// pivoting. Spoils `d`.
template <Value T>
void eliminate(T* d, int64_t size, int64_t top, const Operands<T>& c) {
    // Works through `output` alone, so the right-hand sides are overwritten by the solution.
    const auto each_column = [&](auto step) {
        for (int64_t j = c.columns.begin; j < c.columns.end; ++j) step(j);
    };
    const auto subtract = [&](int64_t r, T factor, int64_t s) {
        each_column([&](int64_t j) { c.output(top + r, j) -= factor * c.output(top + s, j); });
    };
    for (int64_t s = 0; s < size; ++s) {
        int64_t best = s;
        for (int64_t r = s + 1; r < size; ++r) {
            // The strict comparison keeps the earliest row on a tie, which avoids a needless swap.
            if (abs1(d[r * size + s]) > abs1(d[best * size + s])) best = r;
        }
        // Swapping rows of `d` together with those of C reorders equations, not unknowns, so
        // nothing has to be undone at the end.
        if (best != s) {
            std::swap_ranges(d + s * size, d + (s + 1) * size, d + best * size);
            each_column(
                [&](int64_t j) { std::swap(c.output(top + s, j), c.output(top + best, j)); });
        }
        for (int64_t r = s + 1; r < size; ++r) {
            const T factor = d[r * size + s] / d[s * size + s];
            // Column s below the pivot is left stale, since no later step reads it.
            for (int64_t t = s + 1; t < size; ++t) d[r * size + t] -= factor * d[s * size + t];
            subtract(r, factor, s);
        }
    }
    // Goes upwards because row r needs the finished unknowns below it. For rows (0 2), (4 4) and
    // right-hand side 2, 8, the swap gives 8, 2; then the second unknown is 2 / 2 = 1 and the
    // first (8 - 4) / 4 = 1.
    for (int64_t r = size - 1; r >= 0; --r) {
        for (int64_t s = r + 1; s < size; ++s) subtract(r, d[r * size + s], s);
        each_column([&](int64_t j) { c.output(top + r, j) /= d[r * size + r]; });
    }
}

}  // namespace zul::platform::spblas
