// Tall sparse matrices whose rows keep to a band of columns: row i of m lies around column i n / m,
// as in the least-squares problems of fitting and of discretised integral equations.
#pragma once

#include "tests/support/sparse.h"

namespace zul::test {

/// An m x n matrix (m >= n) whose row i holds from `fewest` to `most` distinct random columns
/// within `reach` of column i n / m. The band is wide enough that every column has entries, and
/// random values make such a matrix of full column rank.
template <Value T, Index I = int32_t>
Csr<T, I> column_band(Random& random, int64_t m, int64_t n, int64_t fewest, int64_t most,
                      int64_t reach) {
    Csr<T, I> a(n);
    std::vector<int64_t> columns;
    for (int64_t i = 0; i < m; ++i) {
        const int64_t centre = i * n / m;
        const int64_t first = std::max<int64_t>(centre - reach, 0);
        const int64_t width = std::min<int64_t>(centre + reach + 1, n) - first;
        columns.resize(std::min(fewest + random.below(most - fewest + 1), width));
        for (int64_t& j : columns) j = first + random.below(width);
        // The diagonal of the band, so that no column is left empty.
        columns.push_back(centre);
        std::sort(columns.begin(), columns.end());
        columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
        for (int64_t j : columns) a.push(j, random.value<T>());
        a.end_row();
    }
    return a;
}

}  // namespace zul::test
