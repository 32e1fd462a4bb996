// The product of which only one triangle is wanted, which OpenBLAS lacks.
#pragma once

#include "support/value.h"
#include "support/views.h"

namespace zul::dense {

/// One triangle of C = alpha op(A) op(B) + beta C. The other is neither read nor written.
template <Value T>
void gemmt(Uplo uplo, Op opa, Op opb, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
           MatrixView<T> c);

}  // namespace zul::dense
