// Names put together at compile time, for tables of kernels and for error reports.
#pragma once

#include <algorithm>
#include <cstddef>

#include "support/value.h"

namespace zul {

/// A string that can be a template argument. N counts the closing zero.
template <std::size_t N>
struct Name {
    char text[N] = {};

    constexpr Name() = default;
    constexpr Name(const char (&literal)[N]) { std::copy_n(literal, N, text); }

    constexpr Name with(char placeholder, char replacement) const {
        Name name = *this;
        for (char& c : name.text) c = c == placeholder ? replacement : c;
        return name;
    }

    template <std::size_t M>
    constexpr Name<N + M - 1> operator+(const Name<M>& tail) const {
        Name<N + M - 1> name;
        std::copy_n(tail.text, M, std::copy_n(text, N - 1, name.text));
        return name;
    }
};

/// The pattern with T's letter for each `?` and the bytes of I for each `#`:
/// typed<double, int32_t>("zul_sparse_?_mv_i#") is "zul_sparse_d_mv_i4".
template <Value T, Index I = int64_t, std::size_t N>
constexpr Name<N> typed(const char (&pattern)[N]) {
    return Name(pattern).with('?', type_letter<T>).with('#', '0' + sizeof(I));
}

/// "lp64_" for 32-bit integers, and nothing for 64-bit ones.
template <Index I>
constexpr auto width_tag() {
    if constexpr (sizeof(I) == 4) {
        return Name("lp64_");
    } else {
        return Name("");
    }
}

}  // namespace zul
