// Type lists and assertions for the typed tests.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/matrix.h"

namespace zul::test {

using RealTypes = ::testing::Types<float, double>;
using ComplexTypes = ::testing::Types<complex_float, complex_double>;
using ValueTypes = ::testing::Types<float, double, complex_float, complex_double>;

/// The exported entry of a family for T: ZUL_ENTRY(T, zul_blas_, gemm) or
/// ZUL_ENTRY(T, zul_sparse_, _mv_i4).
#define ZUL_ENTRY(T, head, tail) \
    ::zul::for_type<T>(head##s##tail, head##d##tail, head##c##tail, head##z##tail)

/// Whether two matrices or vectors lie within `roundings` times epsilon of each other, relative to
/// the largest expected element. A matrix must also have its padding intact.
template <template <class...> class Array, Value T>
::testing::AssertionResult near(const Array<T>& actual, const Array<T>& expected,
                                double roundings) {
    if constexpr (requires { actual.padding_intact(); }) {
        if (!actual.padding_intact()) return ::testing::AssertionFailure() << "padding overwritten";
    }
    const double found = distance(actual, expected) / epsilon<T>;
    if (found <= roundings) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "off by " << found << " epsilons, not " << roundings;
}

}  // namespace zul::test
