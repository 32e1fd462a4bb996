// The bound that a residual of a symmetric-definite pencil (A, B) puts on its Ritz value: the
// distance from θ to the pencil's nearest eigenvalue is at most √(rᵀB⁻¹r / xᵀBx), r = A x − θ B x.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "support/buffer.h"
#include "support/compensated.h"
#include "support/views.h"

namespace zul {

/// out = B v, B symmetric of order n and given by its upper triangle in one-based compressed
/// rows (start, column, value), each row to about twice double's precision. Along a light
/// direction of B that its entries make by cancellation, B v in working precision keeps none of
/// the digits that the bound needs.
template <class T, class I, class V>
void compensated_symmetric_product(int64_t n, const I* start, const I* column, const T* value,
                                   const V* v, Compensated* out) {
    const OneBased<const I> col(column);
    const OneBased<const T> val(value);
    std::fill_n(out, n, Compensated{});
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t q = start[i]; q < start[i + 1]; ++q) {
            const int64_t j = col[q] - 1;
            out[i].add_product(double(val[q]), double(v[j]));
            if (j != i) out[j].add_product(double(val[q]), double(v[i]));
        }
    }
}

enum class BoundStatus { done, no_memory, solve_failed };

/// bound[j] = √(max(r_jᵀ d_j, 0) / weight[j]) for the k residuals r (n by k, by columns) of Ritz
/// pairs whose vectors weigh weight[j] = xᵀBx, with d_j = B⁻¹ r_j; infinity where a weight is not
/// positive. `solve(F* y)` overwrites the n-by-k block y with B⁻¹ y by a factor of B held in F and
/// tells whether it succeeded. A factor in working precision leaves d with an error of about u
/// times B's condition, which reaches rᵀd: each pass after the first solves again for the
/// remainder r − B d, formed from B's stored triangle with compensated products. A factor in
/// double precision needs one pass.
template <class F, class T, class I, class Solve>
BoundStatus pencil_bounds(int64_t n, int64_t k, const double* r, const double* weight, int passes,
                          const I* start, const I* column, const T* value, Solve&& solve,
                          double* bound) {
    const int64_t size = n * k, refined = passes > 1 ? size : 1;
    Buffer<F> y(std::max<int64_t>(size, 1), 128);
    Buffer<double> d = Buffer<double>::filled(refined, 0.0, 128);
    Buffer<Compensated> bd(passes > 1 ? n : 1, 128);
    if (!y || !d || !bd) return BoundStatus::no_memory;
    for (int pass = 0; pass < passes; ++pass) {
        if (pass == 0) {
            for (int64_t q = 0; q < size; ++q) y[q] = F(r[q]);
        } else {
            // y = r − B d, the remainder that the next solve corrects d by.
            for (int64_t j = 0; j < k; ++j) {
                compensated_symmetric_product(n, start, column, value, d.data() + j * n, bd.data());
                for (int64_t i = 0; i < n; ++i) {
                    Compensated e;
                    e.add(r[j * n + i]);
                    e.add(-bd[i].sum);
                    e.add(-bd[i].error);
                    y[j * n + i] = F(e.value());
                }
            }
        }
        if (!solve(y.data())) return BoundStatus::solve_failed;
        if (pass + 1 < passes) {
            for (int64_t q = 0; q < size; ++q) d[q] += double(y[q]);
        }
    }
    // rᵀ(d + y): the last pass's correction joins d as it is summed.
    for (int64_t j = 0; j < k; ++j) {
        Compensated rd;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t q = j * n + i;
            rd.add_product(r[q], passes > 1 ? d[q] + double(y[q]) : double(y[q]));
        }
        bound[j] = weight[j] > 0 ? std::sqrt(std::max(rd.value(), 0.0) / weight[j])
                                 : std::numeric_limits<double>::infinity();
    }
    return BoundStatus::done;
}

}  // namespace zul
