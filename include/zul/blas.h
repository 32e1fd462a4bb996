/* Threaded BLAS. Matrices are column-major, every argument goes by address, and no argument is
   checked. See docs/blas.md. */
#ifndef ZUL_BLAS_H
#define ZUL_BLAS_H

#include "zul/types.h"

/* zul_blas_{s,d,c,z}gemv: y = alpha op(A) x + beta y, where A is m by n. */
#define ZUL_DECLARE(t, T)                                                                       \
    ZUL_API void zul_blas_##t##gemv(const char* trans, const int64_t* m, const int64_t* n,      \
                                    const T* alpha, const T* a, const int64_t* lda, const T* x, \
                                    const int64_t* incx, const T* beta, T* y,                   \
                                    const int64_t* incy);
ZUL_FOR_EACH_VALUE(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_blas_{s,d,c,z}gemm: C = alpha op(A) op(B) + beta C, where C is m by n and op(A) m by k. */
#define ZUL_DECLARE(t, T)                                                                     \
    ZUL_API void zul_blas_##t##gemm(const char* transa, const char* transb, const int64_t* m, \
                                    const int64_t* n, const int64_t* k, const T* alpha,       \
                                    const T* a, const int64_t* lda, const T* b,               \
                                    const int64_t* ldb, const T* beta, T* c, const int64_t* ldc);
ZUL_FOR_EACH_VALUE(ZUL_DECLARE)
#undef ZUL_DECLARE

/* Calls body(i, count, record) once for each i in [0, count) on the workers, and returns when all
   calls have. They need not run at the same time. Two calls with one partitioner (or null) try to
   give each i to the same worker. */
typedef void (*thin_thread_body)(int64_t index, int64_t count, void* record);
ZUL_API void zul_blas_invoke_thin_thread(int64_t count, thin_thread_body body, void* record,
                                         void* partitioner);
ZUL_API void* zul_blas_new_affinity_partitioner(void);
ZUL_API void zul_blas_delete_affinity_partitioner(void* partitioner);

#endif
