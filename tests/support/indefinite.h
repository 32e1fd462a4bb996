// Symmetric and Hermitian indefinite test matrices whose inertia is known: saddle-point (KKT)
// systems, banded matrices with a zero diagonal, and shifted grid operators. Each comes with both
// its triangles. Free of GoogleTest, so the benchmarks use them too.
#pragma once

#include <cmath>
#include <numbers>

#include "tests/support/sparse.h"

namespace zul::test {

/// A matrix of one of the three symmetric kinds, with the inertia it was built to have. Complex
/// symmetric matrices have no inertia; theirs is left at -1.
template <Value T, Index I = int32_t>
struct Indefinite {
    Csr<T, I> matrix;
    int64_t positive = -1;
    int64_t negative = -1;
    /// Diagonal pivoting is safe at every step of any elimination order.
    bool diagonal_safe = false;
};

/// Gathers the entries of the upper triangle and mirrors them, conjugated when Hermitian.
template <Value T, Index I>
class SymmetricEntries {
public:
    SymmetricEntries(int64_t n, bool hermitian) : n_(n), hermitian_(hermitian) {}

    /// Adds `value` at (i, j) and its mirror at (j, i); added twice, entries add up.
    void add(int64_t i, int64_t j, T value) {
        if (i > j) {
            std::swap(i, j);
            value = conjugate_if(hermitian_, value);
        }
        if (i == j && hermitian_) value = std::real(value);
        entries_.push_back({i, j, value});
    }

    Csr<T, I> csr() {
        std::ranges::sort(entries_, [](const Entry& x, const Entry& y) {
            return std::pair(x.i, x.j) < std::pair(y.i, y.j);
        });
        std::vector<std::vector<std::pair<int64_t, T>>> rows(n_);
        for (size_t k = 0; k < entries_.size(); ++k) {
            const Entry& e = entries_[k];
            if (k > 0 && entries_[k - 1].i == e.i && entries_[k - 1].j == e.j) {
                rows[e.i].back().second += e.value;
                if (e.i != e.j) rows[e.j].back().second += conjugate_if(hermitian_, e.value);
                continue;
            }
            rows[e.i].push_back({e.j, e.value});
            if (e.i != e.j) rows[e.j].push_back({e.i, conjugate_if(hermitian_, e.value)});
        }
        Csr<T, I> a(n_);
        for (auto& row : rows) {
            std::ranges::sort(row, {}, &std::pair<int64_t, T>::first);
            for (const auto& [j, value] : row) a.push(j, value);
            a.end_row();
        }
        return a;
    }

private:
    struct Entry {
        int64_t i, j;
        T value;
    };
    int64_t n_;
    bool hermitian_;
    std::vector<Entry> entries_;
};

/// A value of modulus `size`, real or with a random phase.
template <Value T>
T sized(Random& random, double size, bool real) {
    if (real || Real<T>) return T(size);
    const double angle = std::numbers::pi * random.value();
    return scalar<T>(size * std::cos(angle), size * std::sin(angle));
}

/// Couples each of the first `points` unknowns of a grid `side` wide, row by row, to its right and
/// lower neighbours by random values, and adds their moduli to both rows' weights.
template <Value T, Index I>
void couple_grid(int64_t side, int64_t points, Random& random, SymmetricEntries<T, I>& a,
                 std::vector<double>& weight) {
    for (int64_t i = 0; i < points; ++i) {
        for (const int64_t j : {i % side + 1 < side ? i + 1 : points, i + side}) {
            if (j >= points) continue;
            const T value = random.value<T>();
            a.add(i, j, value);
            weight[i] += abs1(value);
            weight[j] += abs1(value);
        }
    }
}

struct Kkt {
    int64_t primal = 600;       ///< the order of H
    int64_t constraints = 200;  ///< the rows of B
    int64_t coupling = 4;       ///< entries of a row of B besides its own
    /// H's diagonal spreads over this many decades, as an interior-point step's barrier terms do.
    double decades = 0;
    uint64_t seed = 1;
};

/// [[H, B^H], [B, 0]] with H positive definite and B of full row rank: inertia (primal,
/// constraints). The unknowns lie on a square grid, row by row; H couples each to its four
/// neighbours, and each constraint couples a point of its own, strongly, and a few points near it,
/// as a discretized optimal-control or contact problem does.
template <Value T, Index I = int32_t>
Indefinite<T, I> kkt_matrix(const Kkt& kkt, bool hermitian) {
    const int64_t n1 = kkt.primal, n = n1 + kkt.constraints;
    const int64_t side = std::max<int64_t>(int64_t(std::ceil(std::sqrt(double(n1)))), 1);
    Random random(kkt.seed);
    SymmetricEntries<T, I> a(n, hermitian);
    std::vector<double> weight(n1, 1);
    couple_grid(side, n1, random, a, weight);
    for (int64_t i = 0; i < n1; ++i) {
        const double spread = std::pow(10.0, kkt.decades * (random.value() + 1) / 2);
        // Diagonally dominant before the spread, so H stays positive definite after it.
        a.add(i, i, sized<T>(random, weight[i] * spread, hermitian));
    }
    std::vector<int64_t> own(n1);
    std::iota(own.begin(), own.end(), 0);
    random.shuffle(own.data(), n1);
    for (int64_t r = 0; r < kkt.constraints; ++r) {
        const int64_t home = own[r];
        a.add(n1 + r, home, sized<T>(random, 2 + random.value(), false));
        for (int64_t k = 0; k < kkt.coupling; ++k) {
            const int64_t near = home + (random.below(5) - 2) + (random.below(5) - 2) * side;
            if (near >= 0 && near < n1) a.add(n1 + r, near, random.value<T>());
        }
    }
    return {a.csr(), hermitian || Real<T> ? n1 : -1, hermitian || Real<T> ? kkt.constraints : -1};
}

struct ZeroDiagonalBand {
    int64_t order = 100;     ///< even
    double condition = 100;  ///< the ratio of the largest to the smallest singular value
    int64_t bandwidth = 5;
    /// Rows are shuffled within runs of this many, so that a pair of rows that makes a good 2 x 2
    /// pivot need not be neighbours.
    int64_t window = 8;
    uint64_t seed = 1;
};

/// A banded matrix with a zero diagonal: the rows of [[0, C], [C^H, 0]] interleaved, and then
/// shuffled a little, for C banded with a graded diagonal from 1 to the condition number and small
/// entries beside it. Its
/// eigenvalues are plus and minus the singular values of C, which lie within 25 per cent of the
/// diagonal's, so it has inertia (order / 2, order / 2) and nearly the condition number asked.
template <Value T, Index I = int32_t>
Indefinite<T, I> zero_diagonal_band(const ZeroDiagonalBand& band, bool hermitian) {
    const int64_t m = band.order / 2;
    Random random(band.seed);
    std::vector<double> d(m);
    std::vector<int64_t> place(m);
    std::iota(place.begin(), place.end(), 0);
    random.shuffle(place.data(), m);
    for (int64_t i = 0; i < m; ++i) {
        d[place[i]] = m > 1 ? std::pow(band.condition, double(i) / (m - 1)) : 1;
    }
    std::vector<int64_t> at(2 * m);
    std::iota(at.begin(), at.end(), 0);
    for (int64_t first = 0; first < 2 * m; first += std::max<int64_t>(band.window, 1)) {
        random.shuffle(at.data() + first, std::min(band.window, 2 * m - first));
    }
    // C's row i lies at at[2 i] and its column j at at[2 j + 1].
    SymmetricEntries<T, I> a(2 * m, hermitian);
    const auto add = [&](int64_t i, int64_t j, T value) { a.add(at[i], at[j], value); };
    const int64_t reach = std::max<int64_t>(band.bandwidth / 2, 1);
    for (int64_t i = 0; i < m; ++i) {
        add(2 * i, 2 * i + 1, sized<T>(random, random.below(2) ? d[i] : -d[i], false));
        for (int64_t k = 1; k <= reach && i + k < m; ++k) {
            // Relative to D, C = D (1 + F) with ||F|| at most 1/4 (by its row and column sums),
            // which keeps every singular value within a quarter of its diagonal entry.
            const real_t<T> size = std::min(d[i], d[i + k]) / (8.0 * reach);
            add(2 * i, 2 * (i + k) + 1, size * random.value<T>());
            add(2 * i + 1, 2 * (i + k), size * random.value<T>());
        }
    }
    const bool inertia = hermitian || Real<T>;
    return {a.csr(), inertia ? m : -1, inertia ? m : -1};
}

struct DominantGrid {
    int64_t side = 20;  ///< points along each of the two axes
    uint64_t seed = 1;
};

/// A 5-point grid operator whose diagonal, of random sign and spread over two decades, is at
/// least twice the sum of its row's other entries. Every Schur complement of such a matrix keeps
/// that margin, so at each step of any elimination order its largest diagonal entry is a pivot
/// that no choice beats: diagonal pivoting is safe, and Bunch-Kaufman must take the same pivots.
/// Its inertia is the signs of the diagonal.
template <Value T, Index I = int32_t>
Indefinite<T, I> dominant_grid(const DominantGrid& grid, bool hermitian) {
    const int64_t s = grid.side, n = s * s;
    Random random(grid.seed);
    SymmetricEntries<T, I> a(n, hermitian);
    std::vector<double> weight(n, 0);
    couple_grid(s, n, random, a, weight);
    int64_t positive = 0;
    for (int64_t i = 0; i < n; ++i) {
        const bool up = random.below(2);
        positive += up;
        // Spread, so that the largest diagonal entry of a supernode is seldom its first.
        const double size = (2 * weight[i] + 1) * std::pow(10.0, random.value() + 1);
        a.add(i, i, sized<T>(random, up ? size : -size, hermitian));
    }
    const bool inertia = hermitian || Real<T>;
    return {a.csr(), inertia ? positive : -1, inertia ? n - positive : -1, true};
}

struct ShiftedGrid {
    int64_t side = 12;  ///< points along each of the three axes
    /// The shift lies halfway between the eigenvalues of these ranks (from 0) of the grid operator.
    int64_t below = 100;
};

/// K - sigma I, for K the 7-point Laplacian of a cube of side^3 points, as in a vibration or
/// buckling analysis near an eigenvalue. K's eigenvalues are known in closed form, so the shift is
/// placed between two distinct ones and the inertia follows. A complex symmetric form gets the
/// shift a small imaginary part, a damping.
template <Value T, Index I = int32_t>
Indefinite<T, I> shifted_grid(const ShiftedGrid& grid, bool hermitian) {
    const int64_t s = grid.side, n = s * s * s;
    std::vector<double> mode(s), eigenvalues;
    for (int64_t k = 0; k < s; ++k) {
        mode[k] = 4 * std::pow(std::sin(std::numbers::pi * (k + 1) / (2.0 * (s + 1))), 2);
    }
    for (double x : mode) {
        for (double y : mode) {
            for (double z : mode) eigenvalues.push_back(x + y + z);
        }
    }
    std::ranges::sort(eigenvalues);
    int64_t rank = std::clamp<int64_t>(grid.below, 0, n - 2);
    while (rank + 1 < n - 1 && eigenvalues[rank + 1] - eigenvalues[rank] < 1e-8) ++rank;
    const double shift = (eigenvalues[rank] + eigenvalues[rank + 1]) / 2;
    const T diagonal = scalar<T>(6 - shift, hermitian ? 0 : 1e-3);
    SymmetricEntries<T, I> a(n, hermitian);
    for (int64_t z = 0; z < s; ++z) {
        for (int64_t y = 0; y < s; ++y) {
            for (int64_t x = 0; x < s; ++x) {
                const int64_t i = (z * s + y) * s + x;
                a.add(i, i, diagonal);
                if (x + 1 < s) a.add(i, i + 1, T(-1));
                if (y + 1 < s) a.add(i, i + s, T(-1));
                if (z + 1 < s) a.add(i, i + s * s, T(-1));
            }
        }
    }
    const bool inertia = hermitian || Real<T>;
    return {a.csr(), inertia ? n - rank - 1 : -1, inertia ? rank + 1 : -1};
}

}  // namespace zul::test
