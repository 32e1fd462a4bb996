// The largest row sum of a symmetric matrix that one triangle gives in one-based compressed rows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "support/buffer.h"

namespace zul {

/// The largest row sum of |M|, M symmetric of order n and given by one triangle: row i's entries
/// lie at the one-based positions start[i] to start[i + 1] - 1 of `column` (one-based too) and
/// `value`. 0 for an order of 0; nothing when the scratch cannot be had.
template <class T, class I>
std::optional<double> largest_row_sum(int64_t n, const I* start, const I* column, const T* value) {
    if (n <= 0) return 0.0;
    Buffer<double> rows = Buffer<double>::filled(n, 0.0, 128);
    if (!rows) return std::nullopt;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t q = int64_t(start[i]) - 1; q < int64_t(start[i + 1]) - 1; ++q) {
            const int64_t j = int64_t(column[q]) - 1;
            rows[i] += std::abs(double(value[q]));
            if (j != i) rows[j] += std::abs(double(value[q]));
        }
    }
    return *std::max_element(rows.data(), rows.data() + n);
}

/// The same, 0 when the scratch cannot be had.
template <class T, class I>
double symmetric_norm(int64_t n, const I* start, const I* column, const T* value) {
    return largest_row_sum(n, start, column, value).value_or(0.0);
}

}  // namespace zul
