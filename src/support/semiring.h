// The arithmetic of graph products. Each operand is first converted to the output type; integers
// wrap. Nothing here is undefined for any input.
#pragma once

#include <algorithm>
#include <limits>
#include <type_traits>

#include "support/graph_types.h"

namespace zul::graph {

/// Floats are truncated; NaN and floats out of range give the smallest integer. A wider integer
/// keeps its low half. A conversion to float rounds once.
template <class Out, class In>
constexpr Out convert(In x) {
    if constexpr (std::is_integral_v<Out> && std::is_floating_point_v<In>) {
        constexpr Out smallest = std::numeric_limits<Out>::min();
        return x >= In(smallest) && x < -In(smallest) ? static_cast<Out>(x) : smallest;
    } else {
        return static_cast<Out>(x);
    }
}

/// The truth of a mask value: NaN is true, -0.0 is false.
template <class T>
constexpr bool is_true(T x) {
    return x != T(0);
}

/// The type in which T's sums and products wrap instead of overflowing.
template <class T>
using Wrapping = typename std::conditional_t<std::is_integral_v<T>, std::make_unsigned<T>,
                                             std::type_identity<T>>::type;

template <class T>
constexpr T sum(T a, T b) {
    return static_cast<T>(Wrapping<T>(a) + Wrapping<T>(b));
}

template <class T>
constexpr T product(T a, T b) {
    return static_cast<T>(Wrapping<T>(a) * Wrapping<T>(b));
}

/// How a semiring combines the products of one position.
enum class Monoid { plus, any, min };

// The semirings bear the tokens that stand for them in names. add(earlier, later) combines two
// products; `identity` is what an output holds before the first.

template <class T>
struct plus_times {
    using Out = T;
    static constexpr Monoid monoid = Monoid::plus;
    static constexpr T identity = 0;
    static constexpr T multiply(T a, T b) { return product(a, b); }
    static constexpr T add(T a, T b) { return sum(a, b); }
};

template <class T>
struct any_times {
    using Out = T;
    static constexpr Monoid monoid = Monoid::any;
    static constexpr T identity = 0;
    static constexpr T multiply(T a, T b) { return product(a, b); }
    static constexpr T add(T a, T) { return a; }
};

template <class T>
struct min_plus {
    using Out = T;
    static constexpr Monoid monoid = Monoid::min;
    static constexpr T identity = std::numeric_limits<T>::max();
    static constexpr T multiply(T a, T b) { return sum(a, b); }
    static constexpr T add(T a, T b) { return std::min(a, b); }
};

/// In the place of a matrix's value type: the values are not read.
struct Pattern {};

template <class V, bool Unread>
using PatternIf = std::conditional_t<Unread, Pattern, V>;

/// The product of matrix entry k with x. An entry of a pattern contributes x itself.
template <class Ring, class A>
constexpr typename Ring::Out entry_times(const A* values, i64 k, typename Ring::Out x) {
    if constexpr (std::same_as<A, Pattern>) {
        return x;
    } else {
        return Ring::multiply(convert<typename Ring::Out>(values[k]), x);
    }
}

}  // namespace zul::graph
