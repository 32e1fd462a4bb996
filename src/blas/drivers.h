// The threaded BLAS drivers over views, for the exports and for the other areas.
// Each is instantiated for the four value types. Sizes come from the views, and for a real type a
// Hermitian routine is the symmetric one. The vector drivers are in level1.h.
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

/// C = alpha A B + beta C or alpha B A + beta C for a symmetric A.
template <Value T>
void symm(Side side, Uplo uplo, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
          MatrixView<T> c);

/// symm for a Hermitian A.
template <Value T>
void hemm(Side side, Uplo uplo, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
          MatrixView<T> c);

/// B = alpha op(A) B or alpha B op(A) for a triangular A.
template <Value T>
void trmm(Side side, Uplo uplo, Op op, Diag diag, same<T> alpha, MatrixIn<T> a, MatrixView<T> b);

/// B = alpha op(A)^-1 B or alpha B op(A)^-1 for a triangular A.
template <Value T>
void trsm(Side side, Uplo uplo, Op op, Diag diag, same<T> alpha, MatrixIn<T> a, MatrixView<T> b);

/// One triangle of C = alpha op(A) op(A)^T + beta C.
template <Value T>
void syrk(Uplo uplo, Op op, same<T> alpha, MatrixIn<T> a, same<T> beta, MatrixView<T> c);

/// One triangle of C = alpha op(A) op(A)^H + beta C.
template <Value T>
void herk(Uplo uplo, Op op, real_t<T> alpha, MatrixIn<T> a, real_t<T> beta, MatrixView<T> c);

/// One triangle of C = alpha op(A) op(B)^T + alpha op(B) op(A)^T + beta C.
template <Value T>
void syr2k(Uplo uplo, Op op, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
           MatrixView<T> c);

/// One triangle of C = alpha op(A) op(B)^H + conj(alpha) op(B) op(A)^H + beta C.
template <Value T>
void her2k(Uplo uplo, Op op, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, real_t<T> beta,
           MatrixView<T> c);

}  // namespace zul::blas
