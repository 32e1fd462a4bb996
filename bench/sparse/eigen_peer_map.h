// The view of a CSR matrix of doubles that the peer's units (eigen_peer.cpp, eigen_peer_lower.cpp)
// hand to Eigen: the arrays are read in place, never copied.
#pragma once

#include <Eigen/SparseCore>

#include "bench/sparse/eigen_peer.h"

namespace zul::bench::eigen {

using Matrix = Eigen::Map<const Eigen::SparseMatrix<double, Eigen::RowMajor>>;
using Vector = Eigen::Map<Eigen::VectorXd>;
using ConstVector = Eigen::Map<const Eigen::VectorXd>;

inline Matrix map(const Csr& a) {
    return {a.rows, a.cols, a.nnz(), a.start.data(), a.index.data(), a.values.data()};
}

}  // namespace zul::bench::eigen
