// The sequential BLAS kernels. Their argument lists are the standard ones, all by address.
#pragma once

#include "platform/loader.h"

namespace zul::kernel {

template <Value T>
using xgemv = Kernel<typed<T>("zul_blas_x?gemv"),
                     void(const char* trans, const int64_t* m, const int64_t* n, const T* alpha,
                          const T* a, const int64_t* lda, const T* x, const int64_t* incx,
                          const T* beta, T* y, const int64_t* incy)>;

template <Value T>
using xgemm =
    Kernel<typed<T>("zul_blas_x?gemm"),
           void(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                const int64_t* k, const T* alpha, const T* a, const int64_t* lda, const T* b,
                const int64_t* ldb, const T* beta, T* c, const int64_t* ldc)>;

}  // namespace zul::kernel
