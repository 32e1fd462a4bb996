// Dense symmetric matrices whose spectra trouble a partial eigensolver: Krylov spaces that close
// after a step or two, an indefinite spectrum that thins out at its ends, network-like definite
// matrices and tridiagonal definite ones for pencils, and graph Laplacians with their zero
// eigenvalue. Each is column-major, n by n, made from a seed; free of GoogleTest.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/matrix.h"

namespace zul::test::spectra {

/// An n by n column-major matrix.
using Dense = std::vector<double>;

inline void couple(Dense& a, int64_t n, int64_t i, int64_t j, double v) {
    a[i + j * n] += v;
    if (i != j) a[j + i * n] += v;
}

/// shift·I + weight·u uᵀ with u the vector of ones: the identity for weight 0, the matrix of ones
/// for shift 0. Its eigenvalues are shift (n − 1 times) and shift + n·weight, and a Krylov space
/// closes after two steps, or after one for the identity.
inline Dense rank_one_plus_identity(int64_t n, double shift, double weight) {
    Dense a(n * n, weight);
    for (int64_t i = 0; i < n; ++i) a[i + i * n] += shift;
    return a;
}

/// The Laplacian of a connected graph: a random spanning tree, then `extra` random edges, each
/// of weight 1. It is positive semidefinite with one zero eigenvalue, for the constants.
inline Dense graph_laplacian(int64_t n, int64_t extra, uint64_t seed) {
    Random random(seed);
    Dense a(n * n, 0.0);
    const auto edge = [&](int64_t i, int64_t j) {
        if (i == j || a[i + j * n] != 0) return;
        couple(a, n, i, j, -1);
        a[i + i * n] += 1;
        a[j + j * n] += 1;
    };
    for (int64_t i = 1; i < n; ++i) edge(i, random.below(i));
    for (int64_t e = 0; e < extra; ++e) edge(random.below(n), random.below(n));
    return a;
}

/// A power network's admittance-like matrix: a tree of buses with a few loops, line weights
/// within `decades` decades either side of 1, and a connection to ground of about `ground` at
/// every tenth bus. Positive definite and sparse; wide weights and a weak ground make it badly
/// conditioned.
inline Dense power_network(int64_t n, uint64_t seed, double decades = 2, double ground = 0.01) {
    Random random(seed);
    Dense a(n * n, 0.0);
    const auto line = [&](int64_t i, int64_t j) {
        if (i == j || a[i + j * n] != 0) return;
        const double w = std::pow(10.0, decades * random.value());
        couple(a, n, i, j, -w);
        a[i + i * n] += w;
        a[j + j * n] += w;
    };
    for (int64_t i = 1; i < n; ++i) line(i, i - 1 - random.below(std::min<int64_t>(i, 4)));
    for (int64_t e = 0; e < n / 8; ++e) line(random.below(n), random.below(n));
    for (int64_t i = 0; i < n; i += 10) a[i + i * n] += ground * (1.5 + random.value());
    return a;
}

/// A symmetric tridiagonal matrix with diagonal in [2.5, 3.5] and off-diagonal in [−1.5, −0.5]:
/// diagonally dominant, so positive definite.
inline Dense tridiagonal_definite(int64_t n, uint64_t seed) {
    Random random(seed);
    Dense a(n * n, 0.0);
    for (int64_t i = 0; i < n; ++i) {
        a[i + i * n] = 3 + 0.5 * random.value();
        if (i + 1 < n) couple(a, n, i, i + 1, -1 + 0.5 * random.value());
    }
    return a;
}

/// diag(1, ..., 1, −1, ..., −1) with `negative` entries −1 at the end: symmetric, indefinite.
inline Dense signature(int64_t n, int64_t negative) {
    Dense a(n * n, 0.0);
    for (int64_t i = 0; i < n; ++i) a[i + i * n] = i < n - negative ? 1 : -1;
    return a;
}

/// A sparse symmetric indefinite matrix whose spectrum thins out towards both ends, as that of a
/// random sparse matrix does: a diagonal in [−d, d] and `couplings` random entries in [−1, 1]
/// a row.
inline Dense sparse_indefinite(int64_t n, int64_t couplings, double d, uint64_t seed) {
    Random random(seed);
    Dense a(n * n, 0.0);
    for (int64_t i = 0; i < n; ++i) {
        a[i + i * n] += d * random.value();
        for (int64_t c = 0; c < couplings; ++c) couple(a, n, i, random.below(n), random.value());
    }
    return a;
}

/// A sparse indefinite matrix of known spectrum, symmetric about 0: at each end `simple` single
/// eigenvalues 0.3 apart from ±10 inward, then one of multiplicity `cluster` 0.6 further in, and
/// the rest spread evenly over [−6, 6]. A count that is smoothed over the end sees the cluster
/// early, so a cut placed where it counts a few more than `simple` holds only `simple`. Pairs of
/// neighbouring rows are mixed by random rotations, so the matrix is not diagonal; `values`
/// receives the spectrum, ascending.
inline Dense thin_end_before_cluster(int64_t n, int64_t simple, int64_t cluster, uint64_t seed,
                                     std::vector<double>* values = nullptr) {
    std::vector<double> d;
    for (int64_t i = 0; i < simple; ++i) d.push_back(-10 + 0.3 * double(i));
    const double inner = -10 + 0.3 * double(simple - 1) + 0.6;
    for (int64_t i = 0; i < cluster; ++i) d.push_back(inner);
    const int64_t bulk = n - 2 * int64_t(d.size());
    for (int64_t i = 0; i < bulk; ++i) d.push_back(-6 + 12 * (double(i) + 0.5) / double(bulk));
    for (int64_t i = 0; i < simple + cluster; ++i) d.push_back(-d[simple + cluster - 1 - i]);
    if (values) *values = d;
    // Shuffle the values over the diagonal, then rotate pairs (2i, 2i + 1).
    Random random(seed);
    std::vector<double> order = d;
    for (int64_t i = n - 1; i > 0; --i) std::swap(order[i], order[random.below(i + 1)]);
    Dense a(n * n, 0.0);
    for (int64_t i = 0; i < n; ++i) a[i + i * n] = order[i];
    for (int64_t i = 0; i + 1 < n; i += 2) {
        const double angle = 1.5 * random.value(), c = std::cos(angle), s = std::sin(angle);
        const double p = order[i], q = order[i + 1];
        a[i + i * n] = c * c * p + s * s * q;
        a[(i + 1) + (i + 1) * n] = s * s * p + c * c * q;
        a[i + (i + 1) * n] = a[(i + 1) + i * n] = c * s * (p - q);
    }
    return a;
}

}  // namespace zul::test::spectra
