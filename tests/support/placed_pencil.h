// A pencil A x = λ B x whose eigenvalues are placed where a test chooses, as a B that weighs some
// unknowns little places them: B is diagonal, and each group of unknowns that it weighs alike
// holds the values given for it. Column-major, n by n, made from a seed; free of GoogleTest.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/matrix.h"

namespace zul::test::spectra {

struct PlacedPencil {
    int64_t n = 0;
    std::vector<double> a, b;
};

/// The values of the unknowns that B weighs alike.
struct WeighedPart {
    double weight;
    std::vector<double> values;
};

/// B diagonal, each part's weight on as many unknowns as it has values, in turn, and
/// A = B^1/2 Q diag(values) Q^T B^1/2 with Q a random rotation within each part: the pencil's
/// values are exactly the parts' values, their vectors B^-1/2 Q, B-orthonormal.
inline PlacedPencil placed_pencil(const std::vector<WeighedPart>& parts, uint64_t seed) {
    Random random(seed);
    int64_t n = 0;
    for (const WeighedPart& part : parts) n += int64_t(part.values.size());
    PlacedPencil p{n, std::vector<double>(n * n, 0.0), std::vector<double>(n * n, 0.0)};
    int64_t first = 0;
    for (const auto& [weight, values] : parts) {
        // Q is a product of as many reflections as the part has unknowns, each by a random vector.
        const int64_t m = int64_t(values.size());
        std::vector<double> q(m * m, 0.0);
        for (int64_t i = 0; i < m; ++i) q[i + i * m] = 1;
        for (int64_t r = 0; r < m; ++r) {
            const std::vector<double> v = random.vector(m);
            double vv = 0;
            for (const double x : v) vv += x * x;
            // Q = (I - 2 v v^T / v^T v) Q
            for (int64_t j = 0; j < m; ++j) {
                double dot = 0;
                for (int64_t i = 0; i < m; ++i) dot += v[i] * q[i + j * m];
                for (int64_t i = 0; i < m; ++i) q[i + j * m] -= 2 * dot / vv * v[i];
            }
        }
        for (int64_t i = 0; i < m; ++i) {
            p.b[(first + i) * (n + 1)] = weight;
            for (int64_t j = 0; j < m; ++j) {
                double sum = 0;
                for (int64_t c = 0; c < m; ++c) sum += q[i + c * m] * values[c] * q[j + c * m];
                p.a[(first + i) + (first + j) * n] = weight * sum;
            }
        }
        first += m;
    }
    return p;
}

}  // namespace zul::test::spectra
