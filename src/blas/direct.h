// When the entries that choose between kernels take which.
#pragma once

#include "support/value.h"

namespace zul::blas {

/// Whether a product is small enough for a generated kernel.
template <Value T>
constexpr bool suits_generated_kernel(int64_t m, int64_t n, int64_t k) {
    constexpr int64_t most_matrix_elements = (32 << 10) / sizeof(T);
    constexpr int64_t most_products = (1 << 20) / sizeof(T);
    constexpr int64_t longest_complex_vector = 32;
    if (Complex<T> && m == 1 && n > longest_complex_vector) return false;
    if (Complex<T> && (m == 1 || n == 1) && k > longest_complex_vector) return false;
    return m * std::max(n, k) <= most_matrix_elements && m * n * k <= most_products;
}

/// Whether C = alpha A B + beta C leaves C as it is.
template <Value T>
constexpr bool changes_nothing(int64_t n, int64_t k, T alpha, T beta) {
    return n <= 0 || (beta == T(1) && (alpha == T(0) || k <= 0));
}

}  // namespace zul::blas
