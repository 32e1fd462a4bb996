/* Machine code generated for one fixed small product C = alpha op(A) op(B) + beta C. No argument
   is checked. See docs/jit.md. */
#ifndef ZUL_JIT_H
#define ZUL_JIT_H

#include "zul/types.h"

/* Computes the product that `handle` was created for. */
typedef void (*zul_jit_kernel)(void* handle, const void* a, const void* b, void* c);

/* What the creating entries return. */
enum {
    ZUL_JIT_GENERATED = 0,
    ZUL_JIT_FALLBACK = 1, /* The handle is good, but its kernel is an ordinary routine. */
    ZUL_JIT_NO_MEMORY = 2 /* The handle is null. */
};

/* zul_blas_zul_jit_create_{s,d,c,z}gemm: a handle for column-major operands on this processor.
   A letter other than T or C, in either case, counts as N. */
#define ZUL_DECLARE(t, T)                                                                          \
    ZUL_API int zul_blas_zul_jit_create_##t##gemm(                                                 \
        void** handle, const char* transa, const char* transb, const int64_t* m, const int64_t* n, \
        const int64_t* k, const T* alpha, const int64_t* lda, const int64_t* ldb, const T* beta,   \
        const int64_t* ldc);
ZUL_FOR_EACH_VALUE(ZUL_DECLARE)
#undef ZUL_DECLARE

/* The kernel lives as long as its handle. A null handle gives null. */
ZUL_API zul_jit_kernel zul_blas_zul_jit_get_kernel(const void* handle);

/* Accepts any handle from this header, or null. Returns 0. */
ZUL_API int zul_blas_zul_jit_destroy(void* handle);

/* zul_blas_jit_{s,d,c,z}gemm_generate_internal: the generator itself. `isa` is 0 for AVX, 1 for
   AVX2 with FMA and 2 for AVX-512; any other value gives the fallback. With a layout other than
   'C', generated code takes B before A. */
#define ZUL_DECLARE(t, T)                                                                      \
    ZUL_API int zul_blas_jit_##t##gemm_generate_internal(                                      \
        void** handle, char layout, char transa, char transb, int64_t m, int64_t n, int64_t k, \
        const T* alpha, int64_t lda, int64_t ldb, const T* beta, int64_t ldc, int isa,         \
        zul_jit_kernel fallback);
ZUL_FOR_EACH_VALUE(ZUL_DECLARE)
#undef ZUL_DECLARE

#endif
