/* Threaded BLAS. Matrices are column-major, every argument goes by address, and no argument is
   checked. See docs/blas.md.

   Each ZUL_*_PARAMS below is the parameter list of a family of routines: T is the value type, R its
   real type, S the type of a scalar that may be either, and I the integer type, which is int64_t
   except in the names with lp64_. */
#ifndef ZUL_BLAS_H
#define ZUL_BLAS_H

#include "zul/types.h"

/* X(t, T, r, R): a complex type, and its real type. */
#define ZUL_FOR_EACH_COMPLEX_AND_REAL(X) \
    X(c, zul_complex_float, s, float) X(z, zul_complex_double, d, double)

/* ---- Level 1 --------------------------------------------------------------------------------- */

#define ZUL_AXPY_PARAMS(T, I) \
    const I *n, const T *alpha, const T *x, const I *incx, T *y, const I *incy
#define ZUL_AXPBY_PARAMS(T, I) \
    const I *n, const T *alpha, const T *x, const I *incx, const T *beta, T *y, const I *incy
#define ZUL_COPY_PARAMS(T, I) const I *n, const T *x, const I *incx, T *y, const I *incy
#define ZUL_SWAP_PARAMS(T, I) const I *n, T *x, const I *incx, T *y, const I *incy
#define ZUL_SCAL_PARAMS(T, S, I) const I *n, const S *alpha, T *x, const I *incx
#define ZUL_ROT_PARAMS(T, R, S, I) ZUL_SWAP_PARAMS(T, I), const R *c, const S *s
#define ZUL_VECTOR_PARAMS(T, I) const I *n, const T *x, const I *incx
#define ZUL_DOT_PARAMS(T, I) ZUL_VECTOR_PARAMS(T, I), const T *y, const I *incy

/* axpby: y = alpha x + beta y. i?amax and i?amin: the one-based position of the first NaN, or else
   of the first extreme of |re| + |im|; 0 when n or incx is below 1. */
#define ZUL_DECLARE(t, T)                                                 \
    ZUL_API void zul_blas_##t##axpy(ZUL_AXPY_PARAMS(T, int64_t));         \
    ZUL_API void zul_blas_##t##axpy_direct(ZUL_AXPY_PARAMS(T, int64_t));  \
    ZUL_API void zul_blas_##t##axpby(ZUL_AXPBY_PARAMS(T, int64_t));       \
    ZUL_API void zul_blas_##t##copy(ZUL_COPY_PARAMS(T, int64_t));         \
    ZUL_API void zul_blas_##t##swap(ZUL_SWAP_PARAMS(T, int64_t));         \
    ZUL_API void zul_blas_##t##scal(ZUL_SCAL_PARAMS(T, T, int64_t));      \
    ZUL_API int64_t zul_blas_i##t##amax(ZUL_VECTOR_PARAMS(T, int64_t));   \
    ZUL_API int64_t zul_blas_i##t##amin(ZUL_VECTOR_PARAMS(T, int64_t));   \
    ZUL_API void zul_blas_lp64_##t##axpy(ZUL_AXPY_PARAMS(T, int32_t));    \
    ZUL_API void zul_blas_lp64_##t##copy(ZUL_COPY_PARAMS(T, int32_t));    \
    ZUL_API void zul_blas_lp64_##t##swap(ZUL_SWAP_PARAMS(T, int32_t));    \
    ZUL_API void zul_blas_lp64_##t##scal(ZUL_SCAL_PARAMS(T, T, int32_t)); \
    ZUL_API int64_t zul_blas_lp64_i##t##amax(ZUL_VECTOR_PARAMS(T, int32_t));
ZUL_FOR_EACH_VALUE(ZUL_DECLARE)
#undef ZUL_DECLARE

#define ZUL_DECLARE(t, T)                                                         \
    ZUL_API void zul_blas_##t##rot(ZUL_ROT_PARAMS(T, T, T, int64_t));             \
    ZUL_API void zul_blas_##t##rotm(ZUL_SWAP_PARAMS(T, int64_t), const T* param); \
    ZUL_API T zul_blas_##t##dot(ZUL_DOT_PARAMS(T, int64_t));                      \
    ZUL_API T zul_blas_##t##dot_direct(ZUL_DOT_PARAMS(T, int64_t));               \
    ZUL_API T zul_blas_##t##asum(ZUL_VECTOR_PARAMS(T, int64_t));                  \
    ZUL_API T zul_blas_##t##nrm2(ZUL_VECTOR_PARAMS(T, int64_t));                  \
    ZUL_API T zul_blas_lp64_##t##dot(ZUL_DOT_PARAMS(T, int32_t));
ZUL_FOR_EACH_REAL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* The names with two letters are csscal, zdrot, scasum, dznrm2 and their like. */
#define ZUL_DECLARE(t, T, r, R)                                              \
    ZUL_API void zul_blas_##t##r##scal(ZUL_SCAL_PARAMS(T, R, int64_t));      \
    ZUL_API void zul_blas_##t##rot(ZUL_ROT_PARAMS(T, R, T, int64_t));        \
    ZUL_API void zul_blas_##t##r##rot(ZUL_ROT_PARAMS(T, R, R, int64_t));     \
    ZUL_API void zul_blas_##t##dotu(T* result, ZUL_DOT_PARAMS(T, int64_t));  \
    ZUL_API void zul_blas_##t##dotc(T* result, ZUL_DOT_PARAMS(T, int64_t));  \
    ZUL_API R zul_blas_##r##t##asum(ZUL_VECTOR_PARAMS(T, int64_t));          \
    ZUL_API R zul_blas_##r##t##nrm2(ZUL_VECTOR_PARAMS(T, int64_t));          \
    ZUL_API void zul_blas_lp64_##t##r##scal(ZUL_SCAL_PARAMS(T, R, int32_t)); \
    ZUL_API void zul_blas_lp64_##t##rot(ZUL_ROT_PARAMS(T, R, T, int32_t));   \
    ZUL_API void zul_blas_lp64_##t##dotu(T* result, ZUL_DOT_PARAMS(T, int32_t));
ZUL_FOR_EACH_COMPLEX_AND_REAL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* x^T y and sb + x^T y, summed in double precision. */
ZUL_API double zul_blas_dsdot(ZUL_DOT_PARAMS(float, int64_t));
ZUL_API float zul_blas_sdsdot(const int64_t* n, const float* sb, const float* x,
                              const int64_t* incx, const float* y, const int64_t* incy);

/* ---- Level 2 --------------------------------------------------------------------------------- */

#define ZUL_GEMV_PARAMS(T, I)                                                            \
    const char *trans, const I *m, const I *n, const T *alpha, const T *a, const I *lda, \
        const T *x, const I *incx, const T *beta, T *y, const I *incy
#define ZUL_GER_PARAMS(T, I)                                                                      \
    const I *m, const I *n, const T *alpha, const T *x, const I *incx, const T *y, const I *incy, \
        T *a, const I *lda
#define ZUL_GEMMGER_PARAMS(T, I)                                                                  \
    const I *m, const I *n, const T *alpha, const T *x, const I *incx, const T *y, const I *incy, \
        const T *beta, T *c, const I *ldc
#define ZUL_TRMV_PARAMS(T, I)                                                                    \
    const char *uplo, const char *trans, const char *diag, const I *n, const T *a, const I *lda, \
        T *x, const I *incx
#define ZUL_SYMV_PARAMS(T, I)                                                           \
    const char *uplo, const I *n, const T *alpha, const T *a, const I *lda, const T *x, \
        const I *incx, const T *beta, T *y, const I *incy
#define ZUL_SYR_PARAMS(T, R, I) \
    const char *uplo, const I *n, const R *alpha, const T *x, const I *incx, T *a, const I *lda
#define ZUL_SYR2_PARAMS(T, I)                                                            \
    const char *uplo, const I *n, const T *alpha, const T *x, const I *incx, const T *y, \
        const I *incy, T *a, const I *lda

/* gemv: y = alpha op(A) x + beta y, where A is m by n. gemmger: C = alpha x y^T + beta C. */
#define ZUL_DECLARE(t, T)                                               \
    ZUL_API void zul_blas_##t##gemv(ZUL_GEMV_PARAMS(T, int64_t));       \
    ZUL_API void zul_blas_##t##gemmger(ZUL_GEMMGER_PARAMS(T, int64_t)); \
    ZUL_API void zul_blas_##t##trmv(ZUL_TRMV_PARAMS(T, int64_t));       \
    ZUL_API void zul_blas_##t##trsv(ZUL_TRMV_PARAMS(T, int64_t));       \
    ZUL_API void zul_blas_lp64_##t##gemv(ZUL_GEMV_PARAMS(T, int32_t));
ZUL_FOR_EACH_VALUE(ZUL_DECLARE)
#undef ZUL_DECLARE

#define ZUL_DECLARE(t, T)                                            \
    ZUL_API void zul_blas_##t##ger(ZUL_GER_PARAMS(T, int64_t));      \
    ZUL_API void zul_blas_##t##symv(ZUL_SYMV_PARAMS(T, int64_t));    \
    ZUL_API void zul_blas_##t##syr(ZUL_SYR_PARAMS(T, T, int64_t));   \
    ZUL_API void zul_blas_##t##syr2(ZUL_SYR2_PARAMS(T, int64_t));    \
    ZUL_API void zul_blas_lp64_##t##ger(ZUL_GER_PARAMS(T, int32_t)); \
    ZUL_API void zul_blas_lp64_##t##syr(ZUL_SYR_PARAMS(T, T, int32_t));
ZUL_FOR_EACH_REAL(ZUL_DECLARE)
#undef ZUL_DECLARE

#define ZUL_DECLARE(t, T, r, R)                                       \
    ZUL_API void zul_blas_##t##geru(ZUL_GER_PARAMS(T, int64_t));      \
    ZUL_API void zul_blas_##t##gerc(ZUL_GER_PARAMS(T, int64_t));      \
    ZUL_API void zul_blas_lp64_##t##geru(ZUL_GER_PARAMS(T, int32_t)); \
    ZUL_API void zul_blas_lp64_##t##her(ZUL_SYR_PARAMS(T, R, int32_t));
ZUL_FOR_EACH_COMPLEX_AND_REAL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* gemv with A and x in bfloat16. The increments are positive. */
ZUL_API void zul_blas_gemv_bf16bf16f32(const char* trans, const int64_t* m, const int64_t* n,
                                       const float* alpha, const uint16_t* a, const int64_t* lda,
                                       const uint16_t* x, const int64_t* incx, const float* beta,
                                       float* y, const int64_t* incy);

/* y = alpha (op(A) + ao)(x + xo) + beta y + co, rounded half away from zero and saturated. op(A) is
   m by k, and A and x hold bytes: with signs "S" A is signed and x unsigned, with "U" the reverse.
   offsetc "C" adds co[i], and "F" or "R" adds co[0]. The increments are positive. */
ZUL_API void zul_blas_gemv_s8u8s32(const char* trans, const char* offsetc, const int64_t* m,
                                   const int64_t* k, const float* alpha, const void* a,
                                   const int64_t* lda, const int8_t* ao, const void* x,
                                   const int64_t* incx, const int8_t* xo, const float* beta,
                                   int32_t* y, const int64_t* incy, const int32_t* co,
                                   const char* signs);

/* ---- Level 3 --------------------------------------------------------------------------------- */

/* A is the type of the matrix A. */
#define ZUL_GEMM_PARAMS(T, A, I)                                                                \
    const char *transa, const char *transb, const I *m, const I *n, const I *k, const T *alpha, \
        const A *a, const I *lda, const T *b, const I *ldb, const T *beta, T *c, const I *ldc
#define ZUL_GEMMT_PARAMS(T, I)                                                                   \
    const char *uplo, const char *transa, const char *transb, const I *n, const I *k,            \
        const T *alpha, const T *a, const I *lda, const T *b, const I *ldb, const T *beta, T *c, \
        const I *ldc
#define ZUL_SYMM_PARAMS(T, I)                                                               \
    const char *side, const char *uplo, const I *m, const I *n, const T *alpha, const T *a, \
        const I *lda, const T *b, const I *ldb, const T *beta, T *c, const I *ldc
#define ZUL_TRMM_PARAMS(T, I)                                                             \
    const char *side, const char *uplo, const char *transa, const char *diag, const I *m, \
        const I *n, const T *alpha, const T *a, const I *lda, T *b, const I *ldb
#define ZUL_PTRMM_PARAMS(T, I)                                                            \
    const char *side, const char *uplo, const char *transa, const char *diag, const I *m, \
        const I *n, const T *alpha, const T *ap, T *b, const I *ldb
#define ZUL_SYRK_PARAMS(T, S, I)                                                             \
    const char *uplo, const char *trans, const I *n, const I *k, const S *alpha, const T *a, \
        const I *lda, const S *beta, T *c, const I *ldc
#define ZUL_SYR2K_PARAMS(T, S, I)                                                            \
    const char *uplo, const char *trans, const I *n, const I *k, const T *alpha, const T *a, \
        const I *lda, const T *b, const I *ldb, const S *beta, T *c, const I *ldc

/* gemm: C = alpha op(A) op(B) + beta C, where C is m by n and op(A) m by k. gemmt: one triangle of
   that. The _direct forms run on the calling thread; gemm_direct_jit does so for small sizes. */
#define ZUL_DECLARE(t, T)                                                           \
    ZUL_API void zul_blas_##t##gemm(ZUL_GEMM_PARAMS(T, T, int64_t));                \
    ZUL_API void zul_blas_##t##gemmt(ZUL_GEMMT_PARAMS(T, int64_t));                 \
    ZUL_API void zul_blas_##t##symm(ZUL_SYMM_PARAMS(T, int64_t));                   \
    ZUL_API void zul_blas_##t##trmm(ZUL_TRMM_PARAMS(T, int64_t));                   \
    ZUL_API void zul_blas_##t##trsm(ZUL_TRMM_PARAMS(T, int64_t));                   \
    ZUL_API void zul_blas_##t##syrk(ZUL_SYRK_PARAMS(T, T, int64_t));                \
    ZUL_API void zul_blas_##t##syr2k(ZUL_SYR2K_PARAMS(T, T, int64_t));              \
    ZUL_API void zul_blas_##t##gemm_direct(ZUL_GEMM_PARAMS(T, T, int64_t));         \
    ZUL_API void zul_blas_##t##trsm_direct(ZUL_TRMM_PARAMS(T, int64_t));            \
    ZUL_API void zul_blas_##t##syrk_direct(ZUL_SYRK_PARAMS(T, T, int64_t));         \
    ZUL_API void zul_blas_zul_##t##gemm_direct_jit(ZUL_GEMM_PARAMS(T, T, int64_t)); \
    ZUL_API void zul_blas_lp64_##t##gemm(ZUL_GEMM_PARAMS(T, T, int32_t));           \
    ZUL_API void zul_blas_lp64_##t##trsm(ZUL_TRMM_PARAMS(T, int32_t));
ZUL_FOR_EACH_VALUE(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ptrmm: trmm with the triangle packed by columns. */
ZUL_API void zul_blas_sptrmm(ZUL_PTRMM_PARAMS(float, int64_t));
ZUL_API void zul_blas_dptrmm(ZUL_PTRMM_PARAMS(double, int64_t));

/* gemm3m: gemm by three real products. scgemm and dzgemm: gemm with a real A. */
#define ZUL_DECLARE(t, T, r, R)                                               \
    ZUL_API void zul_blas_##t##hemm(ZUL_SYMM_PARAMS(T, int64_t));             \
    ZUL_API void zul_blas_##t##herk(ZUL_SYRK_PARAMS(T, R, int64_t));          \
    ZUL_API void zul_blas_##t##her2k(ZUL_SYR2K_PARAMS(T, R, int64_t));        \
    ZUL_API void zul_blas_##t##gemm3m(ZUL_GEMM_PARAMS(T, T, int64_t));        \
    ZUL_API void zul_blas_##t##gemm3m_direct(ZUL_GEMM_PARAMS(T, T, int64_t)); \
    ZUL_API void zul_blas_##r##t##gemm(ZUL_GEMM_PARAMS(T, R, int64_t));
ZUL_FOR_EACH_COMPLEX_AND_REAL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Batches --------------------------------------------------------------------------------- */

/* In a grouped batch every option, size and scalar is an array with one entry a group, and every
   operand an array with one address a problem. The untyped arguments point to int32_t when `lp64`
   is nonzero, and to int64_t otherwise. */
#define ZUL_GROUP_PARAMS const void *group_count, const void *group_size, int lp64
#define ZUL_AXPY_BATCH_PARAMS(T)                                                     \
    const void *n, const T *alpha, const T *const *x, const void *incx, T *const *y, \
        const void *incy, ZUL_GROUP_PARAMS
#define ZUL_GEMM_BATCH_PARAMS(T)                                                                \
    const char *transa, const char *transb, const void *m, const void *n, const void *k,        \
        const T *alpha, const T *const *a, const void *lda, const T *const *b, const void *ldb, \
        const T *beta, T *const *c, const void *ldc, ZUL_GROUP_PARAMS
#define ZUL_TRSM_BATCH_PARAMS(T)                                                             \
    const char *side, const char *uplo, const char *transa, const char *diag, const void *m, \
        const void *n, const T *alpha, const T *const *a, const void *lda, T *const *b,      \
        const void *ldb, ZUL_GROUP_PARAMS

/* In a strided batch the operands of problem i start i strides, in elements, after the first. */
#define ZUL_AXPY_STRIDED_PARAMS(T, I)                                                             \
    const I *n, const T *alpha, const T *x, const I *incx, const I *stridex, T *y, const I *incy, \
        const I *stridey, const I *batch_size
#define ZUL_GEMM_STRIDED_PARAMS(T, I)                                                           \
    const char *transa, const char *transb, const I *m, const I *n, const I *k, const T *alpha, \
        const T *a, const I *lda, const I *stridea, const T *b, const I *ldb, const I *strideb, \
        const T *beta, T *c, const I *ldc, const I *stridec, const I *batch_size

#define ZUL_DECLARE(t, T)                                                               \
    ZUL_API void zul_blas_##t##axpy_batch(ZUL_AXPY_BATCH_PARAMS(T));                    \
    ZUL_API void zul_blas_##t##gemm_batch(ZUL_GEMM_BATCH_PARAMS(T));                    \
    ZUL_API void zul_blas_##t##trsm_batch(ZUL_TRSM_BATCH_PARAMS(T));                    \
    ZUL_API void zul_blas_##t##axpy_batch_strided(ZUL_AXPY_STRIDED_PARAMS(T, int64_t)); \
    ZUL_API void zul_blas_##t##gemm_batch_strided(ZUL_GEMM_STRIDED_PARAMS(T, int64_t));
ZUL_FOR_EACH_VALUE(ZUL_DECLARE)
#undef ZUL_DECLARE
ZUL_API void zul_blas_cgemm3m_batch(ZUL_GEMM_BATCH_PARAMS(zul_complex_float));
ZUL_API void zul_blas_zgemm3m_batch(ZUL_GEMM_BATCH_PARAMS(zul_complex_double));

/* ---- Compact storage: many small matrices of one shape, interleaved in packs ------------------
 */

enum zul_compact_code {
    ZUL_COMPACT_ROW_MAJOR = 101,
    ZUL_COMPACT_COL_MAJOR = 102,
    ZUL_COMPACT_NO_TRANS = 111,
    ZUL_COMPACT_TRANS = 112,
    ZUL_COMPACT_CONJ_TRANS = 113,
    ZUL_COMPACT_UPPER = 121,
    ZUL_COMPACT_LOWER = 122,
    ZUL_COMPACT_NON_UNIT = 131,
    ZUL_COMPACT_UNIT = 132,
    ZUL_COMPACT_LEFT = 141,
    ZUL_COMPACT_RIGHT = 142,
    /* The formats: a pack has as many matrices as real numbers fit into this many bytes. */
    ZUL_COMPACT_16_BYTES = 181,
    ZUL_COMPACT_32_BYTES = 182,
    ZUL_COMPACT_64_BYTES = 183
};

/* Arguments go by value here. S is T for a real type, and const T* for a complex one. */
#define ZUL_GEMM_COMPACT_PARAMS(R, S)                                                         \
    int layout, int transa, int transb, int64_t m, int64_t n, int64_t k, S alpha, const R *a, \
        int64_t lda, const R *b, int64_t ldb, S beta, R *c, int64_t ldc, int format, int64_t count
#define ZUL_TRSM_COMPACT_PARAMS(R, S)                                                    \
    int layout, int side, int uplo, int transa, int diag, int64_t m, int64_t n, S alpha, \
        const R *a, int64_t lda, R *b, int64_t ldb, int format, int64_t count
#define ZUL_GEPACK_COMPACT_PARAMS(T, R)                                                          \
    int layout, int64_t rows, int64_t cols, const T *const *a, int64_t lda, R *ap, int64_t ldap, \
        int format, int64_t count
#define ZUL_GEUNPACK_COMPACT_PARAMS(T, R)                                                        \
    int layout, int64_t rows, int64_t cols, T *const *a, int64_t lda, const R *ap, int64_t ldap, \
        int format, int64_t count

/* X(t, T, R, S) */
#define ZUL_FOR_EACH_COMPACT_VALUE(X)                        \
    X(s, float, float, float)                                \
    X(d, double, double, double)                             \
    X(c, zul_complex_float, float, const zul_complex_float*) \
    X(z, zul_complex_double, double, const zul_complex_double*)

#define ZUL_DECLARE(t, T, R, S)                                                 \
    ZUL_API void zul_blas_##t##gemm_compact(ZUL_GEMM_COMPACT_PARAMS(R, S));     \
    ZUL_API void zul_blas_##t##trsm_compact(ZUL_TRSM_COMPACT_PARAMS(R, S));     \
    ZUL_API void zul_blas_##t##gepack_compact(ZUL_GEPACK_COMPACT_PARAMS(T, R)); \
    ZUL_API void zul_blas_##t##geunpack_compact(ZUL_GEUNPACK_COMPACT_PARAMS(T, R));
ZUL_FOR_EACH_COMPACT_VALUE(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Workers --------------------------------------------------------------------------------- */

/* Calls body(i, count, record) once for each i in [0, count) on the workers, and returns when all
   calls have. They need not run at the same time. Two calls with one partitioner (or null) try to
   give each i to the same worker. */
typedef void (*thin_thread_body)(int64_t index, int64_t count, void* record);
ZUL_API void zul_blas_invoke_thin_thread(int64_t count, thin_thread_body body, void* record,
                                         void* partitioner);
ZUL_API void* zul_blas_new_affinity_partitioner(void);
ZUL_API void zul_blas_delete_affinity_partitioner(void* partitioner);

#endif
