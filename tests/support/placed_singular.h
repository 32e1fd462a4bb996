// A rectangular matrix whose singular values are placed where a test chooses. It is made of
// blocks, each U diag(σ) Vᵀ with U and V random and orthonormal, so that the products with Aᵀ·A
// and A·Aᵀ mix each block's large and small values as a general matrix does, and its rows and
// columns are shuffled. Column-major, made from a seed; free of GoogleTest.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/matrix.h"

namespace zul::test::spectra {

struct PlacedSingular {
    int64_t m = 0, n = 0;
    std::vector<double> a;
};

/// A block of `rows` by `cols` whose singular values are `values`, min(rows, cols) of them.
struct SingularBlock {
    int64_t rows, cols;
    std::vector<double> values;
};

/// The blocks down the diagonal, then the rows and the columns shuffled: A's singular values are
/// the blocks' values, and those that a side longer than the other adds are zeros.
inline PlacedSingular placed_singular(const std::vector<SingularBlock>& blocks, uint64_t seed) {
    Random random(seed);
    PlacedSingular p;
    for (const SingularBlock& b : blocks) {
        p.m += b.rows;
        p.n += b.cols;
    }
    const int64_t m = p.m, n = p.n;
    std::vector<int64_t> row(m), col(n);
    for (int64_t i = 0; i < m; ++i) row[i] = i;
    for (int64_t j = 0; j < n; ++j) col[j] = j;
    for (int64_t i = m - 1; i > 0; --i) std::swap(row[i], row[random.below(i + 1)]);
    for (int64_t j = n - 1; j > 0; --j) std::swap(col[j], col[random.below(j + 1)]);
    p.a.assign(m * n, 0.0);
    int64_t r0 = 0, c0 = 0;
    for (const auto& [rows, cols, values] : blocks) {
        const std::vector<double> u = random_rotation(rows, random),
                                  v = random_rotation(cols, random);
        const int64_t k = std::min<int64_t>({rows, cols, int64_t(values.size())});
        for (int64_t i = 0; i < rows; ++i) {
            for (int64_t j = 0; j < cols; ++j) {
                double sum = 0;
                for (int64_t c = 0; c < k; ++c)
                    sum += u[i + c * rows] * values[c] * v[j + c * cols];
                p.a[row[r0 + i] + col[c0 + j] * m] = sum;
            }
        }
        r0 += rows;
        c0 += cols;
    }
    return p;
}

}  // namespace zul::test::spectra
