// The sequential BLAS kernels over views: what a worker calls on its own share. Sizes come from
// the views. For a real type, a Hermitian or conjugating routine is the symmetric or plain one.
#pragma once

#include "dispatch/stub.h"
#include "platform/kernels/blas.h"
#include "support/views.h"

namespace zul::blas::seq {

// ---- Level 1. Where all operands are read-only, name the type: nrm2<T>(x). ---------------------

/// y = alpha x + y.
template <Value T>
void axpy(same<T> alpha, VectorIn<T> x, VectorView<T> y) {
    stub<kernel::xaxpy<T>>(&y.size, &alpha, x.data, &x.inc, y.data, &y.inc);
}

/// y = alpha x + beta y.
template <Value T>
void axpby(same<T> alpha, VectorIn<T> x, same<T> beta, VectorView<T> y) {
    stub<kernel::xaxpby<T>>(&y.size, &alpha, x.data, &x.inc, &beta, y.data, &y.inc);
}

/// y = x.
template <Value T>
void copy(VectorIn<T> x, VectorView<T> y) {
    stub<kernel::xcopy<T>>(&y.size, x.data, &x.inc, y.data, &y.inc);
}

template <Value T>
void swap(VectorView<T> x, VectorView<T> y) {
    stub<kernel::xswap<T>>(&x.size, x.data, &x.inc, y.data, &y.inc);
}

/// x = alpha x. With alpha = 0, x is not read.
template <Value T>
void scal(same<T> alpha, VectorView<T> x) {
    stub<kernel::xscal<T>>(&x.size, &alpha, x.data, &x.inc);
}

/// x = alpha x for a real alpha.
template <Value T>
void scal_real(real_t<T> alpha, VectorView<T> x) {
    stub<kernel::xscal<T, real_t<T>>>(&x.size, &alpha, x.data, &x.inc);
}

/// (x, y) = (c x + s y, c y - conj(s) x).
template <Value T>
void rot(VectorView<T> x, VectorView<T> y, real_t<T> c, same<T> s) {
    stub<kernel::xrot<T>>(&x.size, x.data, &x.inc, y.data, &y.inc, &c, &s);
}

/// x^T y.
template <Value T>
T dotu(VectorIn<T> x, VectorIn<T> y) {
    if constexpr (Real<T>) {
        return stub<kernel::xdot<T>>(&x.size, x.data, &x.inc, y.data, &y.inc);
    } else {
        T result;
        stub<kernel::xdotu<T>>(&result, &x.size, x.data, &x.inc, y.data, &y.inc);
        return result;
    }
}

/// x^H y.
template <Value T>
T dotc(VectorIn<T> x, VectorIn<T> y) {
    if constexpr (Real<T>) {
        return dotu<T>(x, y);
    } else {
        T result;
        stub<kernel::xdotc<T>>(&result, &x.size, x.data, &x.inc, y.data, &y.inc);
        return result;
    }
}

/// The sum of abs1.
template <Value T>
real_t<T> asum(VectorIn<T> x) {
    return stub<kernel::xasum<T>>(&x.size, x.data, &x.inc);
}

template <Value T>
real_t<T> nrm2(VectorIn<T> x) {
    return stub<kernel::xnrm2<T>>(&x.size, x.data, &x.inc);
}

/// The one-based position of the first NaN, or else of the first largest abs1; 0 when x is empty.
template <Value T>
int64_t iamax(VectorIn<T> x) {
    return stub<kernel::xiamax<T>>(&x.size, x.data, &x.inc);
}

// ---- Level 2 -----------------------------------------------------------------------------------

/// y = alpha op(A) x + beta y. An empty A leaves y alone.
template <Value T>
void gemv(Op op, same<T> alpha, MatrixIn<T> a, VectorIn<T> x, same<T> beta, VectorView<T> y) {
    stub<kernel::xgemv<T>>(letter(op), &a.rows, &a.cols, &alpha, a.data, &a.ld, x.data, &x.inc,
                           &beta, y.data, &y.inc);
}

/// A = alpha x y^T + A.
template <Value T>
void geru(same<T> alpha, VectorIn<T> x, VectorIn<T> y, MatrixView<T> a) {
    stub<kernel::xgeru<T>>(&a.rows, &a.cols, &alpha, x.data, &x.inc, y.data, &y.inc, a.data, &a.ld);
}

/// A = alpha x y^H + A.
template <Value T>
void gerc(same<T> alpha, VectorIn<T> x, VectorIn<T> y, MatrixView<T> a) {
    stub<kernel::xgerc<T>>(&a.rows, &a.cols, &alpha, x.data, &x.inc, y.data, &y.inc, a.data, &a.ld);
}

/// x = op(A) x for a triangular A.
template <Value T>
void trmv(Uplo uplo, Op op, Diag diag, MatrixIn<T> a, VectorView<T> x) {
    stub<kernel::xtrmv<T>>(letter(uplo), letter(op), letter(diag), &x.size, a.data, &a.ld, x.data,
                           &x.inc, 1, 1, 1);
}

/// x = op(A)^-1 x for a triangular A.
template <Value T>
void trsv(Uplo uplo, Op op, Diag diag, MatrixIn<T> a, VectorView<T> x) {
    stub<kernel::xtrsv<T>>(letter(uplo), letter(op), letter(diag), &x.size, a.data, &a.ld, x.data,
                           &x.inc, 1, 1, 1);
}

/// y = alpha A x + beta y for a Hermitian A.
template <Value T>
void hemv(Uplo uplo, same<T> alpha, MatrixIn<T> a, VectorIn<T> x, same<T> beta, VectorView<T> y) {
    stub<kernel::xhemv<T>>(letter(uplo), &y.size, &alpha, a.data, &a.ld, x.data, &x.inc, &beta,
                           y.data, &y.inc, 1);
}

/// One triangle of A = alpha x x^H + A.
template <Value T>
void her(Uplo uplo, real_t<T> alpha, VectorIn<T> x, MatrixView<T> a) {
    stub<kernel::xher<T>>(letter(uplo), &a.rows, &alpha, x.data, &x.inc, a.data, &a.ld, 1);
}

/// One triangle of A = alpha x y^H + conj(alpha) y x^H + A.
template <Value T>
void her2(Uplo uplo, same<T> alpha, VectorIn<T> x, VectorIn<T> y, MatrixView<T> a) {
    stub<kernel::xher2<T>>(letter(uplo), &a.rows, &alpha, x.data, &x.inc, y.data, &y.inc, a.data,
                           &a.ld, 1);
}

// ---- Level 3 -----------------------------------------------------------------------------------

/// C = alpha op(A) op(B) + beta C.
template <Value T>
void gemm(Op opa, Op opb, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
          MatrixView<T> c) {
    const int64_t k = a.op_cols(opa);
    stub<kernel::xgemm<T>>(letter(opa), letter(opb), &c.rows, &c.cols, &k, &alpha, a.data, &a.ld,
                           b.data, &b.ld, &beta, c.data, &c.ld);
}

/// One triangle of C = alpha op(A) op(B) + beta C.
template <Value T>
void gemmt(Uplo uplo, Op opa, Op opb, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
           MatrixView<T> c) {
    const int64_t k = a.op_cols(opa);
    stub<kernel::xgemmt<T>>(letter(uplo), letter(opa), letter(opb), &c.rows, &k, &alpha, a.data,
                            &a.ld, b.data, &b.ld, &beta, c.data, &c.ld);
}

/// C = alpha A B + beta C or alpha B A + beta C for a symmetric A.
template <Value T>
void symm(Side side, Uplo uplo, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
          MatrixView<T> c) {
    stub<kernel::xsymm<T>>(letter(side), letter(uplo), &c.rows, &c.cols, &alpha, a.data, &a.ld,
                           b.data, &b.ld, &beta, c.data, &c.ld);
}

/// symm for a Hermitian A.
template <Value T>
void hemm(Side side, Uplo uplo, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
          MatrixView<T> c) {
    stub<kernel::xhemm<T>>(letter(side), letter(uplo), &c.rows, &c.cols, &alpha, a.data, &a.ld,
                           b.data, &b.ld, &beta, c.data, &c.ld);
}

/// B = alpha op(A) B or alpha B op(A) for a triangular A.
template <Value T>
void trmm(Side side, Uplo uplo, Op op, Diag diag, same<T> alpha, MatrixIn<T> a, MatrixView<T> b) {
    stub<kernel::xtrmm<T>>(letter(side), letter(uplo), letter(op), letter(diag), &b.rows, &b.cols,
                           &alpha, a.data, &a.ld, b.data, &b.ld);
}

/// B = alpha op(A)^-1 B or alpha B op(A)^-1 for a triangular A.
template <Value T>
void trsm(Side side, Uplo uplo, Op op, Diag diag, same<T> alpha, MatrixIn<T> a, MatrixView<T> b) {
    stub<kernel::xtrsm<T>>(letter(side), letter(uplo), letter(op), letter(diag), &b.rows, &b.cols,
                           &alpha, a.data, &a.ld, b.data, &b.ld);
}

/// One triangle of C = alpha op(A) op(A)^T + beta C.
template <Value T>
void syrk(Uplo uplo, Op op, same<T> alpha, MatrixIn<T> a, same<T> beta, MatrixView<T> c) {
    const int64_t k = a.op_cols(op);
    stub<kernel::xsyrk<T>>(letter(uplo), letter(op), &c.rows, &k, &alpha, a.data, &a.ld, &beta,
                           c.data, &c.ld);
}

/// One triangle of C = alpha op(A) op(A)^H + beta C.
template <Value T>
void herk(Uplo uplo, Op op, real_t<T> alpha, MatrixIn<T> a, real_t<T> beta, MatrixView<T> c) {
    const int64_t k = a.op_cols(op);
    stub<kernel::xherk<T>>(letter(uplo), letter(op), &c.rows, &k, &alpha, a.data, &a.ld, &beta,
                           c.data, &c.ld);
}

/// One triangle of C = alpha op(A) op(B)^T + alpha op(B) op(A)^T + beta C.
template <Value T>
void syr2k(Uplo uplo, Op op, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
           MatrixView<T> c) {
    const int64_t k = a.op_cols(op);
    stub<kernel::xsyr2k<T>>(letter(uplo), letter(op), &c.rows, &k, &alpha, a.data, &a.ld, b.data,
                            &b.ld, &beta, c.data, &c.ld);
}

/// One triangle of C = alpha op(A) op(B)^H + conj(alpha) op(B) op(A)^H + beta C.
template <Value T>
void her2k(Uplo uplo, Op op, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, real_t<T> beta,
           MatrixView<T> c) {
    const int64_t k = a.op_cols(op);
    stub<kernel::xher2k<T>>(letter(uplo), letter(op), &c.rows, &k, &alpha, a.data, &a.ld, b.data,
                            &b.ld, &beta, c.data, &c.ld);
}

}  // namespace zul::blas::seq
