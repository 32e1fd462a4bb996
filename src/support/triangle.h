// The shape of one triangle of a square matrix, and its division among workers.
#pragma once

#include <cmath>

#include "support/options.h"
#include "support/split.h"

namespace zul {

/// The rows of column j that lie in the triangle, the diagonal included.
constexpr Slice triangle_rows(Uplo uplo, std::int64_t n, std::int64_t j) {
    return uplo == Uplo::upper ? Slice{0, j + 1} : Slice{j, n};
}

/// The rows of the triangle that lie above or below the diagonal block of `cols`.
constexpr Slice rows_beside(Uplo uplo, std::int64_t n, Slice cols) {
    return uplo == Uplo::upper ? Slice{0, cols.begin} : Slice{cols.end, n};
}

/// Part `part` of the triangle's columns, cut so that all parts hold about as many elements.
inline Slice triangle_split(Uplo uplo, std::int64_t n, std::int64_t parts, std::int64_t part) {
    const double share = static_cast<double>(n * (n + 1) / 2 / parts);
    // How many of the shortest columns hold j shares.
    const auto columns = [&](std::int64_t j) {
        return j == parts ? n : static_cast<std::int64_t>((std::sqrt(j * 8.0 * share + 1) - 1) / 2);
    };
    if (uplo == Uplo::upper) return {columns(part), columns(part + 1)};
    return {n - columns(parts - part), n - columns(parts - part - 1)};
}

}  // namespace zul
