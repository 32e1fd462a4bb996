// The rows of the tridiagonal systems, and how each kind is eliminated.
//
// A kind has interior(k, previous, f), and for Neumann ends low_end(f) and high_end(previous, f).
// A pivot is tested for an exact zero; the row then takes fixed values and `failed` is set.
#pragma once

#include "support/value.h"

namespace zul::poisson {

/// An eliminated row: u(k) = a u(k + 1) + b.
template <Real T>
struct Step {
    T a = 0;
    T b = 0;
};

/// -u(k - 1) + d u(k) - u(k + 1) = f, and (d / 2) u - u(next) = f at a Neumann end.
template <Real T>
struct UniformRows {
    using Running = T;
    static constexpr T sign = 1;

    /// When a singular Neumann end may take the value 0.
    enum class FreeEnd { never, always, if_consistent };

    T d;
    FreeEnd free_end;
    bool failed = false;

    Step<T> low_end(T f) {
        failed |= d == 0;
        const T a = d == 0 ? 1 : 2 / d;
        return {a, f * a};
    }

    Step<T> interior(int64_t, Step<T> previous, T f) {
        T a = 1;
        if (d != previous.a) [[likely]] {
            a = 1 / (d - previous.a);
        } else {
            failed = true;
        }
        return {a, (previous.b + f) * a};
    }

    T high_end(Step<T> previous, T f) {
        const T numerator = previous.b + f;
        const double pivot = 0.5 * d - previous.a;
        if (pivot != 0) return numerator / pivot;
        if (free_end == FreeEnd::always) return 0;
        if (free_end == FreeEnd::if_consistent && numerator == 0) return 0;
        failed = true;
        return d;
    }
};

/// -m(k - 1) u(k - 1) + (q w(k) + m(k - 1) + m(k) + d / w(k)) u(k) - m(k) u(k + 1) = f, where m(k)
/// is the mean of the weights w(k) and w(k + 1).
template <Real T>
struct SphericalRows {
    using Running = T;
    static constexpr T sign = 1;

    const T* w;
    T q;
    T d;
    bool failed = false;

    T mean(int64_t k) const { return (w[k] + w[k + 1]) / 2; }

    double pivot_without_d(int64_t k, Step<T> previous) const {
        return (1.0 - previous.a) * mean(k - 1) + (q * w[k] + mean(k));
    }

    Step<T> interior(int64_t k, Step<T> previous, T f) {
        const T pivot = w[k] * pivot_without_d(k, previous) + d;
        failed |= pivot == 0;
        const T t = pivot == 0 ? 1 : w[k] / pivot;
        return {mean(k) * t, (previous.b * mean(k - 1) + f) * t};
    }
};

/// The sphere's zero mode: d is 0, and the poles have the rows (q + 4) u - 4 u(next) = f. An
/// unknown whose pivot vanishes becomes 0.
template <Real T>
struct PolarRows : SphericalRows<T> {
    /// Divides, where a reciprocal would do, so that q = 0 gives exactly a = 1 and a last pivot
    /// of exactly 0.
    Step<T> divide(T upper, T numerator, double pivot) {
        if (pivot != 0) return {T(upper / pivot), T(numerator / pivot)};
        this->failed = true;
        return {};
    }

    Step<T> low_end(T f) { return divide(4, f, 4.0 + this->q); }

    Step<T> interior(int64_t k, Step<T> previous, T f) {
        return divide(this->mean(k), previous.b * this->mean(k - 1) + f,
                      this->pivot_without_d(k, previous));
    }

    T high_end(Step<T> previous, T f) {
        return divide(0, previous.b + f / 4, (1 + this->q / 4) - previous.a).b;
    }
};

/// The weights of a point's two neighbours on a nonuniform mesh.
struct Coupling {
    double lower;
    double upper;

    /// From the mesh values (reciprocal spacings) on the point's two sides.
    template <Real T>
    Coupling(T low, T high) {
        const double c = 2 * low * high / (low + high);
        lower = low * c;
        upper = high * c;
    }
};

/// -lower u(k - 1) + (shift + lower + upper) u(k) - upper u(k + 1) = f, and at a Neumann end with
/// mesh value h, (shift / 2 + h^2) u - h^2 u(next) = f. Elimination runs in double precision.
template <Real T>
struct NonuniformRows {
    using Running = double;

    const T* mesh;  ///< Point k lies between mesh[k - 1] and mesh[k].
    int64_t n;
    double shift;
    double sign;  ///< The grid receives sign * u.
    bool keeps_singular_end;
    bool failed = false;

    Step<double> divide(double upper, double numerator, double pivot) {
        if (pivot != 0) return {upper / pivot, numerator / pivot};
        failed = true;
        return {1, 1};
    }

    Step<double> low_end(T f) {
        const double square = mesh[0] * mesh[0];
        return divide(square, f, 0.5 * shift + square);
    }

    Step<double> interior(int64_t k, Step<double> previous, T f) {
        const auto [lower, upper] = Coupling(mesh[k - 1], mesh[k]);
        return divide(upper, lower * previous.b + f, shift + lower + upper - previous.a * lower);
    }

    double high_end(Step<double> previous, T f) {
        const double square = mesh[n - 1] * mesh[n - 1];
        const double pivot = 0.5 * shift + square - previous.a * square;
        const double numerator = f + previous.b * square;
        if (pivot != 0) return numerator / pivot;
        if (numerator == 0) return 0;
        failed = true;
        return keeps_singular_end ? f * sign : 0;
    }
};

}  // namespace zul::poisson
