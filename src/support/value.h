// The four value types and the two index widths, and arithmetic that reads the same for all.
#pragma once

#include <cmath>
#include <complex>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace zul {

using std::int32_t;
using std::int64_t;
using complex_float = std::complex<float>;
using complex_double = std::complex<double>;

template <class T>
concept Real = std::same_as<T, float> || std::same_as<T, double>;
template <class T>
concept Complex = std::same_as<T, complex_float> || std::same_as<T, complex_double>;
template <class T>
concept Value = Real<T> || Complex<T>;
template <class I>
concept Index = std::same_as<I, int32_t> || std::same_as<I, int64_t>;

template <Value T>
using real_t = decltype(std::real(T{}));

/// A parameter of type T that takes no part in deducing T, so that a call may pass `1` for a
/// scalar and a writable view for a read-only one.
template <class T>
using same = std::type_identity_t<T>;

/// A real type of wider range than T's, in which the square of any of T's values neither overflows
/// nor vanishes.
template <Value T>
using wide_real_t = std::conditional_t<std::same_as<real_t<T>, float>, double, long double>;

template <Value T>
inline constexpr real_t<T> epsilon = std::numeric_limits<real_t<T>>::epsilon();

/// Picks the one of four alternatives that belongs to T.
template <Value T>
constexpr auto for_type(auto s, auto d, auto c, auto z) {
    if constexpr (std::same_as<T, float>) {
        return s;
    } else if constexpr (std::same_as<T, double>) {
        return d;
    } else if constexpr (std::same_as<T, complex_float>) {
        return c;
    } else {
        return z;
    }
}

template <Value T>
inline constexpr char type_letter = for_type<T>('s', 'd', 'c', 'z');

/// Unlike std::conj, keeps a real value real.
template <Value T>
constexpr T conjugate(T x) {
    if constexpr (Complex<T>) return {x.real(), -x.imag()};
    return x;
}

template <Value T>
constexpr T conjugate_if(bool wanted, T x) {
    return wanted ? conjugate(x) : x;
}

/// |re| + |im|: the cheap magnitude by which pivots are chosen.
template <Value T>
real_t<T> abs1(T x) {
    if constexpr (Complex<T>) return std::abs(x.real()) + std::abs(x.imag());
    return std::abs(x);
}

/// The squared modulus.
template <Value T>
constexpr real_t<T> abs2(T x) {
    if constexpr (Complex<T>) {
        return x.real() * x.real() + x.imag() * x.imag();
    } else {
        return x * x;
    }
}

template <Value T>
bool is_nan(T x) {
    return std::isnan(std::real(x)) || std::isnan(std::imag(x));
}

}  // namespace zul
