// The componentwise backward error by which the solver's cases judge a solution.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/solver/solver.h"

namespace zul::bench {

/// The largest |A x - b| over |A| |x| + |b| of any row.
inline double backward_error(const solver::SparseMatrix<double>& a, const std::vector<double>& x,
                             const std::vector<double>& b) {
    double worst = 0;
    for (int64_t i = 0; i < a.order(); ++i) {
        double residual = b[i], size = std::abs(b[i]);
        for (const auto& [j, value] : a.rows[i]) {
            residual -= value * x[j];
            size += std::abs(value * x[j]);
        }
        worst = std::max(worst, std::abs(residual) / size);
    }
    return worst;
}

}  // namespace zul::bench
