// The contour-integral road of the entries: count, interval, and the core's subspace iteration.
#pragma once

#include <cstdint>

#include "eigen/series.h"

namespace zul::eigen {

/// The counts' constants, one row per problem and member.
inline constexpr CountRule standard_count{3, 1.1, 1024, 4096, false};
inline constexpr CountRule pencil_count{5, 1.05, 128, 512, true};
/// The single member with 64-bit indices aims a little lower for the pencil.
inline constexpr CountRule pencil_count_s_i8{10, 1.05, 128, 512, true};

template <Real T, Index I>
constexpr const CountRule& pencil_rule() {
    return std::same_as<T, float> && std::same_as<I, int64_t> ? pencil_count_s_i8 : pencil_count;
}

/// ev and gv by contour integration over the interval that the count found: B (with its handle
/// and factor) is absent for ev. k, E, X, res are written only on success.
template <Real T, Index I>
int contour(const char* which, I* params, sparse_matrix* a, sparse_descriptor descr,
            sparse_matrix* b, const Factor<T, I>& factor, int64_t n, I k0, I* k, T* E, T* X,
            T* res);

/// svd by the polynomial filter on A A^T ("L") or A^T A ("R"). The values are square roots.
template <Real T, Index I>
int polynomial_svd(const char* which_e, const char* which_v, I* params, sparse_matrix* a,
                   sparse_descriptor descr, int64_t rows, int64_t cols, I k0, I* k, T* E, T* U,
                   T* V, T* res);

}  // namespace zul::eigen
