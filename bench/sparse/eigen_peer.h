// The peer's products and solves that mv_bench.cpp, triangular_bench.cpp and gauss_seidel_bench.cpp
// time, on a CSR matrix of doubles. They are compiled apart, in eigen_peer.cpp and
// eigen_peer_lower.cpp, so that their code sits at the same place in every build of a benchmark
// program. Keep every Eigen call of those files there, and write these expressions nowhere else:
// the same template compiled in another unit could be the copy that the linker keeps. The other
// benchmarks time their Eigen calls where they stand.
#pragma once

#include "tests/support/sparse.h"

namespace zul::bench::eigen {

using Csr = test::Csr<double>;

/// y = A x.
void mv(const Csr& a, const double* x, double* y);
/// y = L x and y = U x, with the triangles of A that hold the diagonal.
void lower_mv(const Csr& a, const double* x, double* y);
void upper_mv(const Csr& a, const double* x, double* y);
/// y = S x, with S the symmetric matrix of A's lower triangle.
void symmetric_lower_mv(const Csr& a, const double* x, double* y);
/// L y = b and L^T y = b in place, with L the lower triangle of A.
void lower_solve(const Csr& a, double* b);
void lower_transposed_solve(const Csr& a, double* b);

}  // namespace zul::bench::eigen
