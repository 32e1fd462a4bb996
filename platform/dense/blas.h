// Sequential level-2 and level-3 BLAS over views, for the platform's kernels and its core.
// Sizes come from the views. An empty result returns at once, whatever its leading dimension.
#pragma once

#include "dense/fortran.h"
#include "support/views.h"

namespace zul::dense {

ZUL_FORTRAN(gemv)
ZUL_FORTRAN(trsv)
ZUL_FORTRAN(gemm)
ZUL_FORTRAN(trmm)
ZUL_FORTRAN(trsm)
ZUL_FORTRAN(syrk)
ZUL_FORTRAN_NAMED(herk, ssyrk, dsyrk, cherk, zherk)

/// y = beta y. With beta = 0, y is not read.
template <Value T>
void scale(same<T> beta, VectorView<T> y) {
    if (beta == T(1)) return;
    for (int64_t i = 0; i < y.size; ++i) y[i] = beta == T(0) ? T(0) : beta * y[i];
}

template <Value T>
void scale(same<T> beta, MatrixView<T> c) {
    for (int64_t j = 0; j < c.cols; ++j) scale(beta, c.col(j));
}

/// y = alpha op(A) x + beta y. As in the standard routine, an empty A leaves y alone.
template <Value T>
void gemv(Op op, same<T> alpha, MatrixIn<T> a, VectorIn<T> x, same<T> beta, VectorView<T> y) {
    if (a.empty()) return;
    if (beta == T(0)) {
        // OpenBLAS's complex scaling by zero can let a NaN through.
        scale(beta, y);
        beta = 1;
    }
    // The leading dimension of a single column means nothing, but would be checked.
    const int64_t lda = a.cols == 1 ? a.rows : a.ld;
    fortran_gemv<T>(op, a.rows, a.cols, alpha, a.data, lda, x.data, x.inc, beta, y.data, y.inc);
}

/// x = op(A)^-1 x for a triangular A.
template <Value T>
void trsv(Uplo uplo, Op op, Diag diag, MatrixIn<T> a, VectorView<T> x) {
    if (x.size > 0) fortran_trsv<T>(uplo, op, diag, x.size, a.data, a.ld, x.data, x.inc);
}

/// C = alpha op(A) op(B) + beta C. When the product vanishes, A and B are not read.
template <Value T>
void gemm(Op opa, Op opb, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
          MatrixView<T> c) {
    if (c.empty()) return;
    const int64_t k = a.op_cols(opa);
    if (k <= 0 || alpha == T(0)) return scale(beta, c);
    fortran_gemm<T>(opa, opb, c.rows, c.cols, k, alpha, a.data, a.ld, b.data, b.ld, beta, c.data,
                    c.ld);
}

/// B = alpha op(A) B or alpha B op(A) for a triangular A.
template <Value T>
void trmm(Side side, Uplo uplo, Op op, Diag diag, same<T> alpha, MatrixIn<T> a, MatrixView<T> b) {
    if (b.empty()) return;
    fortran_trmm<T>(side, uplo, op, diag, b.rows, b.cols, alpha, a.data, a.ld, b.data, b.ld);
}

/// B = alpha op(A)^-1 B or alpha B op(A)^-1 for a triangular A.
template <Value T>
void trsm(Side side, Uplo uplo, Op op, Diag diag, same<T> alpha, MatrixIn<T> a, MatrixView<T> b) {
    if (b.empty()) return;
    fortran_trsm<T>(side, uplo, op, diag, b.rows, b.cols, alpha, a.data, a.ld, b.data, b.ld);
}

/// One triangle of C = alpha op(A) op(A)^T + beta C.
template <Value T>
void syrk(Uplo uplo, Op op, same<T> alpha, MatrixIn<T> a, same<T> beta, MatrixView<T> c) {
    if (c.empty()) return;
    const int64_t lda = std::max<int64_t>({a.ld, a.rows, 1});
    fortran_syrk<T>(uplo, op, c.rows, a.op_cols(op), alpha, a.data, lda, beta, c.data, c.ld);
}

/// One triangle of C = alpha op(A) op(A)^H + beta C; syrk for a real type.
template <Value T>
void herk(Uplo uplo, Op op, real_t<T> alpha, MatrixIn<T> a, real_t<T> beta, MatrixView<T> c) {
    if (c.empty()) return;
    const int64_t lda = std::max<int64_t>({a.ld, a.rows, 1});
    fortran_herk<T>(uplo, op, c.rows, a.op_cols(op), alpha, a.data, lda, beta, c.data, c.ld);
}

}  // namespace zul::dense
