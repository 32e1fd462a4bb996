// The normwise and componentwise backward errors of a computed solution. Free of GoogleTest, so the
// benchmarks use them too.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "support/options.h"
#include "support/value.h"
#include "tests/support/matrix.h"

namespace zul::test {

/// ||A x - b|| / (||A|| ||x|| + ||b||) in max norms, for a matrix that gives order() and
/// for_each(visit(i, j, value)) and for as many columns as b holds: the largest over the columns,
/// so that it judges the factor rather than how one right-hand side meets its roundings. The sums
/// are in long double, so that the figure is the solution's and not that of its own roundings. A
/// residual that is not finite, NaN included, gives infinity.
template <class Matrix, class X, class B>
double normwise_backward_error(const Matrix& a, const std::vector<X>& x, const std::vector<B>& b) {
    using Long = std::complex<long double>;
    const auto wide = [](auto v) { return Long(std::complex<double>(v)); };
    const int64_t n = a.order();
    std::vector<Long> residual(b.size());
    std::ranges::transform(b, residual.begin(), wide);
    std::vector<long double> row_sums(n);
    a.for_each([&](int64_t i, int64_t j, auto value) {
        const Long v = wide(value);
        row_sums[i] += std::abs(v);
        for (size_t at = 0; at < b.size(); at += n) residual[at + i] -= v * wide(x[at + j]);
    });
    const long double norm = *std::ranges::max_element(row_sums);
    double worst = 0;
    for (size_t first = 0; first < b.size(); first += n) {
        long double largest = 0, x_norm = 0, b_norm = 0;
        for (int64_t i = 0; i < n; ++i) {
            const long double r = std::abs(residual[first + i]);
            if (!std::isfinite(double(r))) return INFINITY;
            largest = std::max(largest, r);
            x_norm = std::max(x_norm, std::abs(wide(x[first + i])));
            b_norm = std::max(b_norm, std::abs(wide(b[first + i])));
        }
        worst = std::max(worst, double(largest / (norm * x_norm + b_norm)));
    }
    return worst;
}

/// The largest |op(A) x - b| over |op(A)| |x| + |b| of any row of the columns that b holds, for a
/// matrix that gives order() and for_each(visit(i, j, value)). A row whose residual is zero counts
/// 0, and a residual that is not finite gives infinity.
template <class Matrix, Value T>
double componentwise_backward_error(const Matrix& a, Op op, const std::vector<T>& x,
                                    const std::vector<T>& b) {
    using Wide = wide_t<T>;
    const int64_t n = a.order();
    std::vector<Wide> residual(b.begin(), b.end());
    std::vector<double> size(b.size());
    a.for_each([&](int64_t i, int64_t j, T value) {
        if (op != Op::none) {
            std::swap(i, j);
            value = conjugate_if(op == Op::conj_trans, value);
        }
        for (size_t at = 0; at < b.size(); at += n) {
            const Wide term = Wide(value) * Wide(x[at + j]);
            residual[at + i] -= term;
            size[at + i] += abs1(term);
        }
    });
    double worst = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const Wide r = residual[i];
        if (!std::isfinite(std::real(r)) || !std::isfinite(std::imag(r))) return INFINITY;
        if (r == Wide(0)) continue;
        worst = std::max(worst, abs1(r) / (size[i] + abs1(b[i])));
    }
    return worst;
}

/// ||A x - b||_2 of one column, summed in long double, and beside it the same norm of
/// |A| |x| + |b|, which bounds how far a residual formed in the precision of the values can lie
/// from it: the measure by which refinement keeps a step, and its roundings.
struct ResidualNorm {
    double norm = INFINITY, size = INFINITY;
};

template <class Matrix, class X, class B>
ResidualNorm residual_norm(const Matrix& a, const std::vector<X>& x, const std::vector<B>& b) {
    using Long = std::complex<long double>;
    const auto wide = [](auto v) { return Long(std::complex<double>(v)); };
    std::vector<Long> residual(b.size());
    std::vector<long double> size(b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        residual[i] = wide(b[i]);
        size[i] = std::abs(residual[i]);
    }
    a.for_each([&](int64_t i, int64_t j, auto value) {
        const Long term = wide(value) * wide(x[j]);
        residual[i] -= term;
        size[i] += std::abs(term);
    });
    long double norm = 0, total = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        norm += std::norm(residual[i]);
        total += size[i] * size[i];
    }
    if (!std::isfinite(double(norm))) return {};
    return {double(std::sqrt(norm)), double(std::sqrt(total))};
}

}  // namespace zul::test
