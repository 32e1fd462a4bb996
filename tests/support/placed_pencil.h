// Pencils A x = λ B x whose eigenvalues are placed where a test chooses: as a B that weighs some
// unknowns little places them (B diagonal, and each group of unknowns that it weighs alike holds
// the values given for it), and as one light unknown of B that holds the largest value and that A
// couples to all the others, and as a few light unknowns that every vector reaches, with or
// without a close pair at one end. Column-major, n by n, made from a seed; free of GoogleTest.
#pragma once

#include <algorithm>
#include <cmath>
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
        const int64_t m = int64_t(values.size());
        const std::vector<double> q = random_rotation(m, random);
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

/// B = diag(root)² and A = diag(root) Q diag(values) Q^T diag(root), Q orthogonal of order n
/// (column-major): the pencil's values are exactly `values`, their vectors diag(root)⁻¹ Q.
inline PlacedPencil diagonal_congruence(const std::vector<double>& root,
                                        const std::vector<double>& q,
                                        const std::vector<double>& values) {
    const int64_t n = int64_t(values.size());
    PlacedPencil p{n, std::vector<double>(n * n, 0.0), std::vector<double>(n * n, 0.0)};
    for (int64_t i = 0; i < n; ++i) {
        p.b[i * (n + 1)] = root[i] * root[i];
        for (int64_t j = 0; j < n; ++j) {
            double sum = 0;
            for (int64_t c = 0; c < n; ++c) sum += q[i + c * n] * values[c] * q[j + c * n];
            p.a[i + j * n] = root[i] * sum * root[j];
        }
    }
    return p;
}

/// B = I with 1/condition on one unknown p drawn from the seed, and A = B^1/2 Q diag(values) Q^T
/// B^1/2 with Q orthogonal: the pencil's values are exactly `values`, their vectors B^-1/2 Q. The
/// largest value's column of Q is cos φ e_p + sin φ g, g a random unit vector orthogonal to e_p and
/// sin φ = coupling / √condition, so that its vector lies along the light unknown, with
/// √condition beside the others' unit size, and A's row p is about `coupling` times the largest
/// value over the condition (a largest value of about the condition keeps A's entries of the
/// other values' size). B⁻¹A then takes a vector that A couples to p into one about the largest
/// value times longer, almost all along p. The other columns of Q are a random rotation of the
/// rest. As B is diagonal, its rounding moves no value by more than its own rounding: every value
/// is the precision's to find.
inline PlacedPencil light_coupled_pencil(std::vector<double> values, double condition,
                                         double coupling, uint64_t seed) {
    Random random(seed);
    const int64_t n = int64_t(values.size());
    std::sort(values.begin(), values.end());
    const int64_t light = random.below(n);
    const auto unit = [&](std::vector<double> v) {
        double vv = 0;
        for (const double x : v) vv += x * x;
        for (double& x : v) x /= std::sqrt(vv);
        return v;
    };
    // g: random, orthogonal to e_p, of unit length.
    std::vector<double> g = random.vector(n);
    g[light] = 0;
    g = unit(g);
    const double sine = std::min(coupling / std::sqrt(condition), 1.0),
                 cosine = std::sqrt(1 - sine * sine);
    std::vector<double> top(n);
    for (int64_t i = 0; i < n; ++i) top[i] = sine * g[i] + (i == light ? cosine : 0);
    // Q = H diag(1, R): H the reflection that takes e_0 to `top`, R a product of reflections.
    std::vector<double> q(n * n, 0.0);
    for (int64_t i = 0; i < n; ++i) q[i + i * n] = 1;
    for (int64_t r = 1; r < n; ++r) {
        std::vector<double> v = random.vector(n);
        v[0] = 0;
        v = unit(v);
        for (int64_t j = 1; j < n; ++j) {
            double dot = 0;
            for (int64_t i = 1; i < n; ++i) dot += v[i] * q[i + j * n];
            for (int64_t i = 1; i < n; ++i) q[i + j * n] -= 2 * dot * v[i];
        }
    }
    std::vector<double> h(n);  // H = I - 2 h h^T, h = (e_0 - top) / |e_0 - top|
    for (int64_t i = 0; i < n; ++i) h[i] = (i == 0 ? 1 : 0) - top[i];
    h = unit(h);
    for (int64_t j = 0; j < n; ++j) {
        double dot = 0;
        for (int64_t i = 0; i < n; ++i) dot += h[i] * q[i + j * n];
        for (int64_t i = 0; i < n; ++i) q[i + j * n] -= 2 * dot * h[i];
    }
    // Column 0 holds the largest value, the others the rest in turn.
    std::vector<double> placed(n), root(n, 1.0);
    placed[0] = values[n - 1];
    for (int64_t c = 1; c < n; ++c) placed[c] = values[c - 1];
    root[light] = 1 / std::sqrt(condition);
    return diagonal_congruence(root, q, placed);
}

/// B = I with 1/condition on `lights` unknowns drawn from the seed (fewer where two draws meet),
/// and A = B^1/2 Q diag(values) Q^T B^1/2 with Q a random rotation of all n unknowns: the pencil's
/// values are exactly `values`, and every vector reaches the light unknowns. As B is diagonal, its
/// rounding moves no value by more than its own rounding; B⁻¹A is about the condition times the
/// largest value long, so that the steps' rounding lies far above the values' tolerance.
inline PlacedPencil spread_light_pencil(const std::vector<double>& values, double condition,
                                        int lights, uint64_t seed) {
    Random random(seed);
    const int64_t n = int64_t(values.size());
    std::vector<double> root(n, 1.0);
    for (int l = 0; l < lights; ++l) root[random.below(n)] = 1 / std::sqrt(condition);
    const std::vector<double> q = random_rotation(n, random);
    return diagonal_congruence(root, q, values);
}

/// spread_light_pencil's pencil of order n whose values are 1 + i/n, in [1, 2), but for a pair
/// `separation` apart at the smallest end (at the largest when `smallest` is false): a value
/// beside the wanted one that a Krylov basis finds late, while the other values lie a whole
/// step of 1/n away.
inline PlacedPencil close_pair_light_pencil(int64_t n, double separation, bool smallest,
                                            double condition, int lights, uint64_t seed) {
    std::vector<double> values(n);
    for (int64_t i = 0; i < n; ++i) values[i] = 1 + double(i) / double(n);
    if (smallest) {
        values[1] = values[0] + separation;
    } else {
        values[n - 2] = values[n - 1] - separation;
    }
    return spread_light_pencil(values, condition, lights, seed);
}

/// A pencil whose values are `simple` single ones at the largest end, 0.25 apart from 10 downward,
/// and one of multiplicity `cluster` at 1, far below them and the smallest (mirrored with
/// `smallest`: the simple ones from -10 upward, the cluster at -1). A count of the values beyond a
/// point that a series of Chebyshev terms smooths over the spectrum rises by the cluster's whole
/// weight within a few of its terms' widths of the cluster, and, for a target of a few more than
/// `simple` and a cluster many times that few, falls below the target first (coming from the
/// cluster's side) just beyond the cluster: a cut there holds the simple values alone.
/// The values are dealt at random to parts of four unknowns (the last may hold fewer), which B
/// weighs by 1 and by `weight` in turn, and rotated within each part as placed_pencil does.
inline PlacedPencil simple_values_beyond_a_cluster(int64_t simple, int64_t cluster, bool smallest,
                                                   double weight, uint64_t seed) {
    const double sign = smallest ? -1 : 1;
    std::vector<double> values(cluster, sign);
    for (int64_t i = 0; i < simple; ++i) values.push_back(sign * (10 - 0.25 * double(i)));
    Random random(seed);
    random.shuffle(values.data(), int64_t(values.size()));
    std::vector<WeighedPart> parts;
    for (size_t first = 0; first < values.size(); first += 4) {
        const size_t last = std::min(values.size(), first + 4);
        parts.push_back({parts.size() % 2 ? weight : 1.0,
                         std::vector<double>(values.begin() + first, values.begin() + last)});
    }
    return placed_pencil(parts, random.bits());
}

}  // namespace zul::test::spectra
