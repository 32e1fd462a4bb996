// Unsymmetric sparse matrices whose large entries lie off the diagonal, as in the flowsheets of
// chemical processes and the bases of linear programs: each equation is dominated by a variable
// of another unit, and the diagonal is small or missing. Pivots taken on the diagonal, or inside a
// small block of it, are then tiny, while a row order that moves the large entries onto the
// diagonal leaves a well-conditioned matrix. Free of GoogleTest, so the benchmarks use it too.
#pragma once

#include <map>
#include <vector>

#include "tests/support/matrix.h"

namespace zul::test {

struct WeakDiagonal {
    int64_t units = 64;  ///< units of the process, or blocks of the basis
    int64_t size = 4;    ///< equations of a unit
    /// The diagonal's entries, relative to the dominant ones; some rows have none at all.
    double diagonal = 1e-9;
    int64_t missing = 4;  ///< One row in this many lacks its diagonal entry.
    /// One unit in this many feeds a unit far down the flowsheet (a recycle), not the next.
    int64_t recycle = 5;
    std::uint64_t seed = 1;

    int64_t order() const { return units * size; }
};

/// The rows, each a map from column to value, all counted from 0. Row i of unit u is dominated by
/// one variable of the unit that feeds u, so the dominant entries form a permutation without
/// fixed points. Around them lie the unit's own couplings (each below 1.5 / size) and the weak
/// diagonal, so that a row order that puts the dominant entries on the diagonal gives a matrix
/// that is diagonally dominant by rows: 4 or more against less than 1.5.
template <Value T>
std::vector<std::map<int64_t, T>> weak_diagonal_matrix(const WeakDiagonal& shape) {
    const int64_t n = shape.order(), s = shape.size;
    std::vector<std::map<int64_t, T>> rows(n);
    Random random(shape.seed);
    // feeder[u]: the unit whose variables dominate u's equations. The flowsheet's chain, in which
    // some pairs of units trade feeders (recycles); a permutation, and no unit feeds itself.
    std::vector<int64_t> feeder(shape.units);
    for (int64_t u = 0; u < shape.units; ++u) feeder[u] = (u + 1) % shape.units;
    for (int64_t u = 0; shape.units > 2 && u < shape.units; ++u) {
        const int64_t v = random.below(shape.units);
        if (random.below(shape.recycle) == 0 && feeder[v] != u && feeder[u] != v) {
            std::swap(feeder[u], feeder[v]);
        }
    }
    const auto magnitude = [&](double size) {
        return scalar<T>(size * (random.below(2) ? 1 : -1), Complex<T> ? size * random.value() : 0);
    };
    for (int64_t u = 0; u < shape.units; ++u) {
        // Equation k of the unit leans on a rotated variable of its feeder.
        const int64_t rotation = random.below(s);
        for (int64_t k = 0; k < s; ++k) {
            const int64_t i = u * s + k;
            for (int64_t m = 0; m < s; ++m) {
                if (m != k && random.below(3) != 0) rows[i][u * s + m] = random.value<T>() / T(s);
            }
            if (random.below(shape.missing) != 0) {
                rows[i][i] = T(shape.diagonal) * random.value<T>();
            }
            rows[i][feeder[u] * s + (k + rotation) % s] =
                magnitude(4 + 4 * std::abs(random.value()));
        }
    }
    return rows;
}

}  // namespace zul::test
