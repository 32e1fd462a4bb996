// The peer's products with a lower triangle, and its plain product, apart from its other products
// and solves (eigen_peer.cpp) because their loops run fastest at the compiler's own loop alignment:
// CMakeLists.txt aligns only this unit's functions, to 64 bytes, which keeps their loops at the
// same place within their cache lines wherever the unit lands in the program.
#include "bench/sparse/eigen_peer.h"
#include "bench/sparse/eigen_peer_map.h"

namespace zul::bench::eigen {
void lower_mv(const Csr& a, const double* x, double* y) {
    Vector(y, a.rows).noalias() = map(a).triangularView<Eigen::Lower>() * ConstVector(x, a.cols);
}

void symmetric_lower_mv(const Csr& a, const double* x, double* y) {
    Vector(y, a.rows).noalias() = map(a).selfadjointView<Eigen::Lower>() * ConstVector(x, a.cols);
}

void mv(const Csr& a, const double* x, double* y) {
    Vector(y, a.rows).noalias() = map(a) * ConstVector(x, a.cols);
}

}  // namespace zul::bench::eigen
