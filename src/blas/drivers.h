// The threaded BLAS drivers over views, for the exports and for the other areas.
// Each is instantiated for the four value types in the file of its name.
#pragma once

#include "support/value.h"
#include "support/views.h"

namespace zul::blas {

/// y = alpha op(A) x + beta y. Each worker takes a contiguous slice of y.
template <Value T>
void gemv(Op op, same<T> alpha, MatrixIn<T> a, VectorIn<T> x, same<T> beta, VectorView<T> y);

/// C = alpha op(A) op(B) + beta C. Each worker takes a block of C, or a slice of a long k.
template <Value T>
void gemm(Op opa, Op opb, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
          MatrixView<T> c);

}  // namespace zul::blas
