// Matrices of networks, as met outside grids: a power network's weighted Laplacian and a circuit's
// unsymmetric nodal matrix. Both are very sparse, with a few dense rows, and numbered at random
// as such data usually is. Free of GoogleTest, so the benchmarks use them too.
#pragma once

#include <map>
#include <vector>

#include "tests/support/sparse.h"

namespace zul::test {

/// The edges of a network of n nodes: mostly short links between nearby nodes, a few long ones,
/// and `hubs` nodes tied to about one node in `hub_reach` each. Node numbers are shuffled.
/// Each edge (i, j) appears once, with i < j.
inline std::vector<std::pair<int64_t, int64_t>> network_edges(Random& random, int64_t n,
                                                              int64_t hubs, int64_t hub_reach) {
    std::vector<int64_t> name(n);
    std::iota(name.begin(), name.end(), 0);
    random.shuffle(name.data(), n);
    std::vector<std::pair<int64_t, int64_t>> edges;
    const auto link = [&](int64_t p, int64_t q) {
        if (p == q) return;
        edges.emplace_back(std::min(name[p], name[q]), std::max(name[p], name[q]));
    };
    for (int64_t p = 1; p < n; ++p) {
        // A spanning chain with local branches keeps the network connected and tree-like.
        link(p, p - 1 - random.below(std::min<int64_t>(p, 8)));
        if (random.below(3) == 0) link(p, p - 1 - random.below(std::min<int64_t>(p, 40)));
        if (random.below(50) == 0) link(p, random.below(n));
    }
    for (int64_t h = 0; h < hubs; ++h) {
        const int64_t hub = random.below(n);
        for (int64_t p = 0; p < n; ++p) {
            if (random.below(hub_reach) == 0) link(hub, p);
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

/// A power network's Laplacian with positive line weights, each node also tied to the ground a
/// little, so that it is positive definite; both triangles, sorted rows.
template <Value T, Index I = int32_t>
Csr<T, I> power_network(Random& random, int64_t n) {
    std::vector<std::map<int64_t, T>> rows(n);
    for (const auto& [i, j] : network_edges(random, n, 4, 200)) {
        const T weight = T(1.5 + random.value());
        rows[i][j] -= weight;
        rows[j][i] -= weight;
        rows[i][i] += weight;
        rows[j][j] += weight;
    }
    for (int64_t i = 0; i < n; ++i) rows[i][i] += T(0.01 * (2 + random.value()));
    Csr<T, I> a(n);
    for (const auto& row : rows) {
        for (const auto& [j, value] : row) a.push(j, value);
        a.end_row();
    }
    return a;
}

/// A circuit's nodal matrix: an unsymmetric pattern (a device may drive a node without being
/// driven by it), a few dense rows and columns for the supply nets, and a weak diagonal. The
/// matrix is one with a dominant diagonal whose rows are exchanged along edges in pairs for about
/// one node in three, so it is well conditioned but asks for a matching before the factorization.
template <Value T, Index I = int32_t>
Csr<T, I> circuit(Random& random, int64_t n) {
    std::vector<std::map<int64_t, T>> rows(n);
    const auto edges = network_edges(random, n, 3, 20);
    std::vector<double> weight(n, 1);
    for (const auto& [i, j] : edges) {
        const int64_t one_way = random.below(4);
        if (one_way != 1) rows[i][j] = random.value<T>();
        if (one_way != 2) rows[j][i] = random.value<T>();
    }
    for (int64_t i = 0; i < n; ++i) {
        for (const auto& [j, value] : rows[i]) {
            weight[i] += abs1(value);
            weight[j] += abs1(value);
        }
    }
    for (int64_t i = 0; i < n; ++i) rows[i][i] = scalar<T>(weight[i], 0.25 * weight[i]);
    std::vector<bool> moved(n);
    for (const auto& [i, j] : edges) {
        if (moved[i] || moved[j] || random.below(3) != 0) continue;
        std::swap(rows[i], rows[j]);
        moved[i] = moved[j] = true;
    }
    Csr<T, I> a(n);
    for (const auto& row : rows) {
        for (const auto& [j, value] : row) a.push(j, value);
        a.end_row();
    }
    return a;
}

}  // namespace zul::test
