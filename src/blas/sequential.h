// The sequential BLAS kernels over views: what a worker calls on its own share.
#pragma once

#include "dispatch/stub.h"
#include "platform/kernels/blas.h"
#include "support/views.h"

namespace zul::blas::seq {

/// y = alpha op(A) x + beta y. An empty A leaves y alone.
template <Value T>
void gemv(Op op, same<T> alpha, MatrixIn<T> a, VectorIn<T> x, same<T> beta, VectorView<T> y) {
    stub<kernel::xgemv<T>>(letter(op), &a.rows, &a.cols, &alpha, a.data, &a.ld, x.data, &x.inc,
                           &beta, y.data, &y.inc);
}

/// C = alpha op(A) op(B) + beta C.
template <Value T>
void gemm(Op opa, Op opb, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
          MatrixView<T> c) {
    const int64_t k = a.op_cols(opa);
    stub<kernel::xgemm<T>>(letter(opa), letter(opb), &c.rows, &c.cols, &k, &alpha, a.data, &a.ld,
                           b.data, &b.ld, &beta, c.data, &c.ld);
}

}  // namespace zul::blas::seq
