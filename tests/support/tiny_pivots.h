// Triangular and diagonal matrices whose pivots lie near the ends of the value type's range: rows
// scaled down to subnormal numbers or to just below the smallest normal one, scaled up near the
// largest, and complex rows whose squared modulus underflows. Each row's entries are its scale
// times small integers, the solution is small integers, and so the right-hand side is exact and
// the solution moderate: a solve that divides gets it, while one that multiplies by a reciprocal
// meets infinity where the reciprocal overflows. Free of GoogleTest, so the benchmarks use it too.
#pragma once

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/support/matrix.h"

namespace zul::test {

/// How a row is scaled.
enum class RowScale {
    ordinary,   ///< 1
    subnormal,  ///< 16 times the smallest subnormal number: its reciprocal overflows
    tiny,       ///< half the smallest normal number: its reciprocal is finite, about the largest
    huge,       ///< near the largest number: its reciprocal is tiny, yet normal
    /// Complex: a scale whose square underflows, and a pivot with one part far below the other.
    /// Real: as `tiny`.
    complex_part,
};

inline std::string name(RowScale scale) {
    constexpr const char* names[] = {"ordinary", "subnormal", "tiny", "huge", "complex part"};
    return names[int(scale)];
}

/// The power of two that scales a row.
template <Value T>
real_t<T> row_scale(RowScale scale) {
    using R = real_t<T>;
    using limits = std::numeric_limits<R>;
    switch (scale) {
        case RowScale::ordinary:
            return 1;
        case RowScale::subnormal:
            return 16 * limits::denorm_min();
        case RowScale::tiny:
            return limits::min() / 2;
        // Room for sums of up to 2^7 times the scale.
        case RowScale::huge:
            return std::ldexp(R(1), limits::max_exponent - 8);
        case RowScale::complex_part:
            return Complex<T> ? std::ldexp(R(1), limits::min_exponent / 2 - 30) : limits::min() / 2;
    }
    return 1;
}

/// A lower triangular system L y = b, or a diagonal one, by rows of maps from column to value.
template <Value T>
struct ScaledTriangle {
    std::vector<std::map<int64_t, T>> rows;
    std::vector<T> solution;  ///< small integers
    std::vector<T> rhs;       ///< L solution, exact
    std::vector<RowScale> scales;

    int64_t size() const { return std::ssize(rows); }
    /// The entries of L^T, by rows.
    std::vector<std::map<int64_t, T>> transposed() const {
        std::vector<std::map<int64_t, T>> t(rows.size());
        for (int64_t i = 0; i < size(); ++i)
            for (const auto& [j, value] : rows[i]) t[j][i] = value;
        return t;
    }
};

struct TriangleShape {
    int64_t size = 12;
    /// Each row has up to `entries` entries left of the diagonal, in columns
    /// [i - 2 reach, i - reach), so the solve's levels hold about `reach` rows; 0 gives a diagonal.
    int entries = 2;
    int64_t reach = 1;
    /// Nonzero: in place of those entries, the lower triangle of a 3-D grid of this side, whose
    /// planes the scheduled solves share out, of the side cubed rows; `size` is not read.
    int64_t grid = 0;
    /// Every `every`-th row, counting from 1, takes `scale`; the others are ordinary.
    RowScale scale = RowScale::subnormal;
    int every = 2;
    std::uint64_t seed = 1;
};

/// A value whose parts are integers in [-bound, bound]: a real part only for a real type.
template <Value T>
T small_integer(Random& random, int64_t bound) {
    const double re = double(random.below(2 * bound + 1) - bound);
    return scalar<T>(re, double(random.below(2 * bound + 1) - bound));
}

template <Value T>
ScaledTriangle<T> scaled_triangle(const TriangleShape& shape) {
    using R = real_t<T>;
    Random random(shape.seed);
    ScaledTriangle<T> l;
    const int64_t side = shape.grid, n = side ? side * side * side : shape.size;
    l.rows.resize(n);
    l.scales.resize(n);
    for (int64_t i = 0; i < n; ++i) l.solution.push_back(small_integer<T>(random, 2));
    for (int64_t i = 0; i < n; ++i) {
        const RowScale kind = (i + 1) % shape.every == 0 ? shape.scale : RowScale::ordinary;
        const R s = row_scale<T>(kind);
        l.scales[i] = kind;
        // Pivots of 6 or 7 against a few entries of 1 or so keep the rows dominant: L^-1 is
        // small, and a rounding in one unknown does not grow as it passes down the rows. Only an
        // ordinary row's pivot has both parts: a complex quotient rounds along the way, which at
        // the scale of a subnormal row loses most of its digits. A scaled row's pivot may be
        // imaginary, whose quotients are exact, so that a conjugated solve shows a conjugate
        // missed.
        const double imaginary = double(random.below(3) - 1);
        const double size = double(6 + random.below(2));
        T pivot = scalar<T>(size, kind == RowScale::ordinary ? imaginary : 0);
        const bool scaled = kind != RowScale::ordinary && kind != RowScale::complex_part;
        if (Complex<T> && scaled && random.below(2)) pivot = scalar<T>(0, size);
        if (Complex<T> && kind == RowScale::complex_part) {
            // The imaginary part far below the real one, yet within the precision, so the sums
            // stay exact: the reciprocal is finite, but the modulus squared underflows to zero.
            const int below = std::is_same_v<R, float> ? -6 : -20;
            pivot = scalar<T>(std::real(pivot), std::ldexp(R(1), below));
        }
        l.rows[i][i] = pivot;
        if (side) {
            // The neighbours before i along each axis of the grid.
            for (int64_t step : {int64_t{1}, side, side * side}) {
                if ((i / step) % side) l.rows[i][i - step] = small_integer<T>(random, 1);
            }
        }
        for (int e = 0; e < (side ? 0 : shape.entries); ++e) {
            const int64_t j = i - shape.reach - random.below(shape.reach);
            if (j >= 0) l.rows[i][j] += small_integer<T>(random, 1);
        }
        // Sum in integers, then scale once: every step is exact.
        T sum = 0;
        for (auto& [j, value] : l.rows[i]) {
            sum += value * l.solution[j];
            value *= s;
        }
        l.rhs.push_back(sum * s);
    }
    return l;
}

}  // namespace zul::test
