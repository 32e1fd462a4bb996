// The componentwise backward error by which the solver's cases judge a solution.
#pragma once

#include <vector>

#include "tests/solver/solver.h"
#include "tests/support/backward_error.h"

namespace zul::bench {

/// The largest |A x - b| over |A| |x| + |b| of any row.
inline double backward_error(const solver::SparseMatrix<double>& a, const std::vector<double>& x,
                             const std::vector<double>& b) {
    return test::componentwise_backward_error(a, Op::none, x, b);
}

}  // namespace zul::bench
