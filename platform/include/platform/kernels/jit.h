// The kernels' services over the generator. zul/jit.h describes them.
#pragma once

#include "platform/loader.h"
#include "zul/jit.h"

namespace zul::kernel {

// Takes no matrix addresses: the transposes, sizes, leading dimensions, alpha and beta are all
// given here, before any product. The handle stored through `handle` is what jit_get_kernel turns
// into a callable kernel and jit_destroy takes last.
template <Value T>
using jit_create =
    Kernel<typed<T>("zul_blas_zul_jit_create_?gemm"),
           int(void** handle, const char* transa, const char* transb, const int64_t* m,
               const int64_t* n, const int64_t* k, const T* alpha, const int64_t* lda,
               const int64_t* ldb, const T* beta, const int64_t* ldc)>;

using jit_get_kernel = Kernel<"zul_blas_zul_jit_get_kernel", zul_jit_kernel(const void* handle)>;

using jit_destroy = Kernel<"zul_blas_zul_jit_destroy", int(void* handle)>;

}  // namespace zul::kernel
