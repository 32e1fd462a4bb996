// Positive definite matrices B of a chosen condition, for pencils A x = λ B x whose spectrum spans
// as many decades: one light unknown, a mass matrix on a graded mesh, and a light direction that
// couples two unknowns; and one that is positive definite only until its entries are rounded.
// Each is column-major, n by n, made from a seed; free of GoogleTest.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/support/matrix.h"

namespace zul::test::spectra {

enum class MassShape {
    light_entry,  ///< diag(1, ..., 1, 1/condition)
    graded,       ///< D M D: M the tridiagonal mass matrix of linear elements, D graded
    light_pair,   ///< the identity with 1/condition along a direction that mixes two unknowns
};

inline const char* shape_name(MassShape shape) {
    return shape == MassShape::light_entry ? "one light entry"
           : shape == MassShape::graded    ? "graded mesh"
                                           : "light coupled pair";
}

/// A symmetric positive definite B with condition about `condition` (within a factor of 3).
inline std::vector<double> ill_conditioned_mass(int64_t n, MassShape shape, double condition,
                                                uint64_t seed) {
    Random random(seed);
    std::vector<double> b(n * n, 0.0);
    const auto at = [&](int64_t i, int64_t j) -> double& { return b[i + j * n]; };
    switch (shape) {
        case MassShape::light_entry:
            for (int64_t i = 0; i < n; ++i) at(i, i) = 1;
            at(n - 1, n - 1) = 1 / condition;
            break;
        case MassShape::graded: {
            // Element sizes fall geometrically from 1 to 1/condition along the mesh; M's
            // eigenvalues lie in [1/3, 1].
            std::vector<double> d(n);
            for (int64_t i = 0; i < n; ++i) {
                d[i] = std::pow(condition, -0.5 * double(i) / double(n - 1));
            }
            for (int64_t i = 0; i < n; ++i) {
                at(i, i) = 4.0 / 6 * d[i] * d[i];
                if (i + 1 < n) at(i, i + 1) = at(i + 1, i) = 1.0 / 6 * d[i] * d[i + 1];
            }
            break;
        }
        case MassShape::light_pair: {
            // R diag(1, 1/condition) Rᵀ on rows p and q, R a rotation by an angle in (0.3, 1.3).
            const int64_t p = random.below(n / 2), q = n / 2 + random.below(n - n / 2);
            const double angle = 0.8 + 0.5 * random.value(), c = std::cos(angle),
                         s = std::sin(angle), light = 1 / condition;
            for (int64_t i = 0; i < n; ++i) at(i, i) = 1;
            at(p, p) = c * c + s * s * light;
            at(q, q) = s * s + c * c * light;
            at(p, q) = at(q, p) = c * s * (1 - light);
            break;
        }
    }
    return b;
}

/// The identity with 1/condition along (e_p - e_q) / √2, p and q drawn from the seed: a light
/// direction that B's entries make by cancellation, with |x|ᵀ|B||x| / xᵀBx equal to the
/// condition for its x, so that rounding B may move its value by u times the
/// condition, whatever the draw.
inline std::vector<double> even_light_pair(int64_t n, double condition, uint64_t seed) {
    Random random(seed);
    std::vector<double> b(n * n, 0.0);
    const auto at = [&](int64_t i, int64_t j) -> double& { return b[i + j * n]; };
    const int64_t p = random.below(n / 2), q = n / 2 + random.below(n - n / 2);
    const double light = 1 / condition;
    for (int64_t i = 0; i < n; ++i) at(i, i) = 1;
    at(p, p) = at(q, q) = (1 + light) / 2;
    at(p, q) = at(q, p) = (1 - light) / 2;
    return b;
}

/// The identity with a light direction that mixes two unknowns p and q, as T stores it: the
/// rotation of diag(1, u / 16) to an angle drawn in (0.3, 1.3), u T's rounding unit, is positive
/// definite, but its entries are rounded to T, and the angle drawn again until their block
/// [[a, c], [c, d]] on rows p and q has (a d - c²) / (a + d), about its small eigenvalue, between
/// -u / 4 and -u / 64. So B is indefinite as stored, by a fraction of the rounding of its largest
/// eigenvalue, whatever a factor in T makes of it; in single precision a factor in double sees the
/// sign. `negative` receives that small eigenvalue, from the block's exact determinant.
template <class T>
std::vector<double> indefinite_as_stored(int64_t n, uint64_t seed, double* negative = nullptr) {
    Random random(seed);
    std::vector<double> b(n * n, 0.0);
    const auto at = [&](int64_t i, int64_t j) -> double& { return b[i + j * n]; };
    const int64_t p = random.below(n / 2), q = n / 2 + random.below(n - n / 2);
    const double u = std::numeric_limits<T>::epsilon() / 2, light = u / 16;
    for (int64_t i = 0; i < n; ++i) at(i, i) = 1;
    for (;;) {
        const double angle = 0.8 + 0.5 * random.value(), co = std::cos(angle), si = std::sin(angle);
        const T a = T(co * co + si * si * light), d = T(si * si + co * co * light),
                c = T(co * si * (1 - light));
        // Products of T values are exact in quadruple precision, and so is the sign of their
        // difference.
        const __float128 det = __float128(a) * __float128(d) - __float128(c) * __float128(c);
        const double scaled = double(det) / (double(a) + double(d));
        if (!(scaled < -u / 64 && scaled > -u / 4)) continue;
        at(p, p) = double(a);
        at(q, q) = double(d);
        at(p, q) = at(q, p) = double(c);
        if (negative) *negative = scaled;
        return b;
    }
}

}  // namespace zul::test::spectra
