// The peer's products and solves, in units of their own. Eigen's loops are compiled into the
// benchmark program, so where they fall in it would otherwise move their times by a fifth or
// more whenever another file of the program changes. CMakeLists.txt aligns this unit's functions
// and loops to 64 bytes, which keeps every loop at the same place within its cache lines. The
// plain product and the products with a lower triangle, whose loops run faster at the compiler's
// own loop alignment, are apart in eigen_peer_lower.cpp.
#include "bench/sparse/eigen_peer.h"

#include "bench/sparse/eigen_peer_map.h"

namespace zul::bench::eigen {
void upper_mv(const Csr& a, const double* x, double* y) {
    Vector(y, a.rows).noalias() = map(a).triangularView<Eigen::Upper>() * ConstVector(x, a.cols);
}

void lower_solve(const Csr& a, double* b) {
    Vector v(b, a.rows);
    map(a).triangularView<Eigen::Lower>().solveInPlace(v);
}

void lower_transposed_solve(const Csr& a, double* b) {
    Vector v(b, a.rows);
    map(a).transpose().triangularView<Eigen::Upper>().solveInPlace(v);
}

}  // namespace zul::bench::eigen
