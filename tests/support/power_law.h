// Matrices whose row lengths follow a power law, as those of networks and of some meshes do: most
// rows are short, and a few are very long.
#pragma once

#include <cmath>

#include "tests/support/sparse.h"

namespace zul::test {

/// A square matrix with sorted rows and a dominant diagonal (see dominant_csr), whose rows have
/// P(length >= l) = (shortest / l)^(exponent - 1) off the diagonal, below n / 8. The mean length is
/// near shortest (exponent - 1) / (exponent - 2) for an exponent above 2.
template <Value T, Index I = int32_t>
Csr<T, I> power_law_csr(Random& random, int64_t n, int64_t shortest = 4, double exponent = 2.5) {
    const double longest = std::max<double>(shortest, n / 8.0);
    const Csr<T, I> rest = random_rows<T, I>(random, n, n, [&](int64_t) {
        const double u = ((random.bits() >> 11) + 1) * 0x1p-53;  // in (0, 1]
        return int64_t(std::min(longest, shortest * std::pow(u, -1 / (exponent - 1))));
    });
    return with_dominant_diagonal(rest.filtered(std::not_equal_to<>()));
}

}  // namespace zul::test
