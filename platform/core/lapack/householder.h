// The core's Householder QR of a panel.
#pragma once

#include "support/value.h"
#include "support/views.h"

namespace zul::platform::lapack {

/// geqrf, with the upper triangular factor of the min(m, n) reflectors in t. Recursive, so that
/// most of its arithmetic is in matrix products.
template <Value T>
void laqrf(MatrixView<T> a, T* tau, MatrixView<T> t);

}  // namespace zul::platform::lapack
