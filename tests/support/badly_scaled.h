// Badly scaled sparse matrices: D1 A D2, with A well conditioned and the diagonal scales D1, D2
// powers of ten spread over several decades, deep down the value type's range. Relative to their
// own largest entry their pivots are not small, so a factor is exact and finite; yet A^-1 carries
// the scales' inverses, and the solution from a right-hand side of ordinary size lies far above
// it, up to beyond the value type's range. With the solution, by LAPACK's banded LU in complex
// double, to judge a solver by. Free of GoogleTest, so the benchmarks use it too.
#pragma once

#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <vector>

#include "tests/support/matrix.h"

extern "C" void zgbsv_(const int* n, const int* kl, const int* ku, const int* nrhs,
                       std::complex<double>* ab, const int* ldab, int* pivots,
                       std::complex<double>* b, const int* ldb, int* info);

namespace zul::test {

struct BadScaling {
    /// Each scale is 10^e, e uniform in [lowest, lowest + decades].
    double lowest = -152;
    double decades = 4;
    /// D2 = D1, which keeps a symmetric or Hermitian matrix so. Otherwise each has its own.
    bool symmetric = false;
    std::uint64_t seed = 1;

    /// Scales whose products reach down to about 100 times the smallest normal number of T's
    /// precision. The largest entry over the smallest pivot stays near 10^(2 decades), below the
    /// default relative pivot threshold epsilon^(3/4): about 1e8 in double, 1e2 in single.
    template <Value T>
    static BadScaling deep(bool symmetric, std::uint64_t seed = 1) {
        if (std::is_same_v<real_t<T>, float>) return {-15.5, 1, symmetric, seed};
        return {-152, 4, symmetric, seed};
    }
};

/// D1 A D2 of rows given as maps from column to value, all counted from 0.
template <Value T>
std::vector<std::map<int64_t, T>> badly_scaled(std::vector<std::map<int64_t, T>> rows,
                                               const BadScaling& scaling) {
    const int64_t n = std::ssize(rows);
    Random random(scaling.seed);
    const auto scales = [&] {
        std::vector<double> d(n);
        for (double& s : d) {
            s = std::pow(10.0, scaling.lowest + scaling.decades * (random.value() + 1) / 2);
        }
        return d;
    };
    const std::vector<double> d1 = scales();
    const std::vector<double> d2 = scaling.symmetric ? d1 : scales();
    // The product of the scales in double: in single precision each alone is representable and
    // so is their product, but the value times one scale could lose digits to rounding twice.
    for (int64_t i = 0; i < n; ++i) {
        for (auto& [j, value] : rows[i]) value *= real_t<T>(d1[i] * d2[j]);
    }
    return rows;
}

/// A^-1 B in complex double, for the columns of B that follow one another, by LAPACK's banded LU
/// with partial pivoting (zgbsv) on the band that the rows span; info is LAPACK's.
template <Value T>
std::vector<std::complex<double>> banded_solution(const std::vector<std::map<int64_t, T>>& rows,
                                                  const std::vector<T>& b, int* info) {
    const int n = int(std::ssize(rows)), columns = int(std::ssize(b) / std::max(n, 1));
    int kl = 0, ku = 0;
    for (int i = 0; i < n; ++i) {
        for (const auto& [j, value] : rows[i]) {
            kl = std::max(kl, i - int(j));
            ku = std::max(ku, int(j) - i);
        }
    }
    // The band by columns, with kl rows above it for the fill of the row interchanges.
    const int ld = 2 * kl + ku + 1;
    std::vector<std::complex<double>> band(int64_t{ld} * n), x(b.begin(), b.end());
    for (int i = 0; i < n; ++i) {
        for (const auto& [j, value] : rows[i]) {
            band[int64_t{ld} * j + kl + ku + i - j] = std::complex<double>(value);
        }
    }
    std::vector<int> pivots(n);
    zgbsv_(&n, &kl, &ku, &columns, band.data(), &ld, pivots.data(), x.data(), &n, info);
    return x;
}

/// Right-hand sides at the edges of T's range for a matrix whose solutions lie far from the
/// right-hand side's size: `over` has a solution 1e4 times the largest value of T, `under` one
/// 1e4 times below it, both the same random vector scaled; `solution` is that of `under`.
template <Value T>
struct RangeEdges {
    std::vector<T> over, under;
    std::vector<std::complex<double>> solution;
    int info = 0;  ///< LAPACK's, of the banded solves
};

template <Value T>
RangeEdges<T> range_edges(const std::vector<std::map<int64_t, T>>& rows, std::uint64_t seed = 7) {
    using R = real_t<T>;
    RangeEdges<T> edges;
    const std::vector<T> unit = Random(seed).vector<T>(std::ssize(rows));
    double reach = 0;
    for (std::complex<double> v : banded_solution(rows, unit, &edges.info)) {
        reach = std::max(reach, std::abs(v));
    }
    const double room = double(std::numeric_limits<R>::max()) / reach;
    edges.over = edges.under = unit;
    for (T& v : edges.over) v *= R(room * 1e4);
    for (T& v : edges.under) v *= R(room * 1e-4);
    if (edges.info == 0) edges.solution = banded_solution(rows, edges.under, &edges.info);
    return edges;
}

}  // namespace zul::test
