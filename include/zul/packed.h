/* Matrix products with an operand packed once, and products of integer and bf16 matrices.
   Matrices are column-major and every argument goes by address. See docs/packed.md. */
#ifndef ZUL_PACKED_H
#define ZUL_PACKED_H

#include "zul/types.h"

/* C = alpha (op(A) + ao) (op(B) + bo) + beta C + co, rounded and saturated. `offsetc` is "F" for
   co[0] everywhere, "C" for co[i] in row i, or "R" for co[j] in column j. */
#define ZUL_INTEGER_GEMM_PARAMETERS(A, B)                                                        \
    const char *transa, const char *transb, const char *offsetc, const int64_t *m,               \
        const int64_t *n, const int64_t *k, const float *alpha, const A *a, const int64_t *lda,  \
        const A *ao, const B *b, const int64_t *ldb, const A *bo, const float *beta, int32_t *c, \
        const int64_t *ldc, const int32_t *co
ZUL_API void zul_blas_gemm_s8u8s32(ZUL_INTEGER_GEMM_PARAMETERS(int8_t, uint8_t));
ZUL_API void zul_blas_gemm_s16s16s32(ZUL_INTEGER_GEMM_PARAMETERS(int16_t, int16_t));

/* C = alpha op(A) op(B) + beta C. A bf16 value is the upper half of a float's bits. */
#define ZUL_BF16_GEMM_PARAMETERS(A, B)                                                            \
    const char *transa, const char *transb, const int64_t *m, const int64_t *n, const int64_t *k, \
        const float *alpha, const A *a, const int64_t *lda, const B *b, const int64_t *ldb,       \
        const float *beta, float *c, const int64_t *ldc
ZUL_API void zul_blas_gemm_bf16bf16f32(ZUL_BF16_GEMM_PARAMETERS(uint16_t, uint16_t));

/* Packing once and computing many times:

       double* packed = malloc(zul_blas_dgemm_pack_get_size("A", &m, &n, &k));
       zul_blas_dgemm_pack("A", "N", &m, &n, &k, &alpha, a, &lda, packed);
       for (each B and C)
           zul_blas_dgemm_compute("P", "N", &m, &n, &k, packed, &lda, b, &ldb, &beta, c, &ldc);

   The identifier "A" packs op(A), m by k, and "B" packs op(B), k by n. The letter "P" marks a
   packed operand. The _v1 entries pack an ordinary padded matrix instead of the kernels' panels. */

/* zul_blas_{dgemm,sgemm,gemm_bf16bf16f32,gemm_s16s16s32,gemm_s8u8s32}_pack_get_size: the bytes that
   suffice at any address aligned for an element. */
#define ZUL_DECLARE(routine)                                                                    \
    ZUL_API size_t zul_blas_##routine##_pack_get_size(const char* identifier, const int64_t* m, \
                                                      const int64_t* n, const int64_t* k);
ZUL_DECLARE(dgemm)
ZUL_DECLARE(sgemm)
ZUL_DECLARE(gemm_bf16bf16f32)
ZUL_DECLARE(gemm_s16s16s32)
ZUL_DECLARE(gemm_s8u8s32)
#undef ZUL_DECLARE

/* zul_blas_{s,d}gemm_{pack,compute}{,_v1}: C = op(A) op(B) + beta C; packing applies alpha. */
#define ZUL_DECLARE(t, T, form)                                                           \
    ZUL_API void zul_blas_##t##gemm_pack##form(                                           \
        const char* identifier, const char* trans, const int64_t* m, const int64_t* n,    \
        const int64_t* k, const T* alpha, const T* source, const int64_t* ld, T* buffer); \
    ZUL_API void zul_blas_##t##gemm_compute##form(                                        \
        const char* transa, const char* transb, const int64_t* m, const int64_t* n,       \
        const int64_t* k, const T* a, const int64_t* lda, const T* b, const int64_t* ldb, \
        const T* beta, T* c, const int64_t* ldc);
ZUL_FOR_EACH_REAL_WITH(ZUL_DECLARE, )
ZUL_FOR_EACH_REAL_WITH(ZUL_DECLARE, _v1)
#undef ZUL_DECLARE

/* zul_blas_gemm_{bf16bf16f32,s16s16s32,s8u8s32}_{pack,compute}{,_v1}: the products above. */
#define ZUL_DECLARE_FORM(types, form, PARAMETERS, A, B)                                \
    ZUL_API void zul_blas_gemm_##types##_pack##form(                                   \
        const char* identifier, const char* trans, const int64_t* m, const int64_t* n, \
        const int64_t* k, const void* source, const int64_t* ld, void* buffer);        \
    ZUL_API void zul_blas_gemm_##types##_compute##form(PARAMETERS(A, B));
#define ZUL_DECLARE(types, ...) \
    ZUL_DECLARE_FORM(types, , __VA_ARGS__) ZUL_DECLARE_FORM(types, _v1, __VA_ARGS__)
ZUL_DECLARE(bf16bf16f32, ZUL_BF16_GEMM_PARAMETERS, uint16_t, uint16_t)
ZUL_DECLARE(s16s16s32, ZUL_INTEGER_GEMM_PARAMETERS, int16_t, int16_t)
ZUL_DECLARE(s8u8s32, ZUL_INTEGER_GEMM_PARAMETERS, int8_t, uint8_t)
#undef ZUL_DECLARE
#undef ZUL_DECLARE_FORM

/* The format code of compact storage that suits this processor: 181, 182 or 183. */
ZUL_API int zul_blas_get_format_compact(void);

#endif
