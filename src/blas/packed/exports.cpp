// The C entries of the packed, integer and bf16 products.
#include "blas/integer/narrow_gemm.h"
#include "blas/packed/packed.h"
#include "platform/services.h"
#include "support/compact.h"
#include "support/export.h"
#include "zul/packed.h"

namespace zul::blas {

// zul_blas_{dgemm,sgemm,gemm_bf16bf16f32,gemm_s16s16s32,gemm_s8u8s32}_pack_get_size
#define ZUL_SIZE(routine, F)                                                                       \
    ZUL_EXPORT size_t zul_blas_##routine##_pack_get_size(const char* identifier, const int64_t* m, \
                                                         const int64_t* n, const int64_t* k) {     \
        return stub<kernel::pack_get_size<F>>(identifier, m, n, k);                                \
    }

// zul_blas_{d,s}gemm_{pack,compute}{,_v1}. Either compute entry takes a buffer of either form.
#define ZUL_REAL(routine, F, form)                                                               \
    ZUL_EXPORT void zul_blas_##routine##_pack##form(                                             \
        const char* identifier, const char* trans, const int64_t* m, const int64_t* n,           \
        const int64_t* k, const F::C* alpha, const F::C* source, const int64_t* ld,              \
        F::C* buffer) {                                                                          \
        gemm_pack##form<F>({identifier, trans, *m, *n, *k, *alpha, source, *ld, buffer});        \
    }                                                                                            \
    ZUL_EXPORT void zul_blas_##routine##_compute##form(                                          \
        const char* transa, const char* transb, const int64_t* m, const int64_t* n,              \
        const int64_t* k, const F::C* a, const int64_t* lda, const F::C* b, const int64_t* ldb,  \
        const F::C* beta, F::C* c, const int64_t* ldc) {                                         \
        const F::C one = 1;                                                                      \
        gemm_compute(transa, transb,                                                             \
                     OffsetProduct<F>::without_offsets(transa, transb, m, n, k, &one, a, lda, b, \
                                                       ldb, beta, c, ldc));                      \
    }

// zul_blas_gemm_{bf16bf16f32,s16s16s32,s8u8s32}_{pack,compute}{,_v1}
#define ZUL_NARROW(routine, F, form, PARAMETERS, PRODUCT)                              \
    ZUL_EXPORT void zul_blas_##routine##_pack##form(                                   \
        const char* identifier, const char* trans, const int64_t* m, const int64_t* n, \
        const int64_t* k, const void* source, const int64_t* ld, void* buffer) {       \
        gemm_pack##form<F>({identifier, trans, *m, *n, *k, 1, source, *ld, buffer});   \
    }                                                                                  \
    ZUL_EXPORT void zul_blas_##routine##_compute##form(PARAMETERS(F::A, F::B)) {       \
        gemm_compute(transa, transb, PRODUCT(F));                                      \
    }

// Takes its arguments by name from the entry it expands in, so the names here must match those
// that ZUL_INTEGER_GEMM_PARAMETERS declares. The offsets ao, bo and co go in along with offsetc,
// which the real and bf16 products do without.
#define ZUL_INTEGER_PRODUCT(F)                                                                    \
    OffsetProduct<F>::from(transa, transb, offsetc, m, n, k, alpha, a, lda, ao, b, ldb, bo, beta, \
                           c, ldc, co)
// Takes its names from the surrounding entry as well. The caller's alpha is passed on here because
// the narrow pack entries pack with a factor of 1. The real compute entries do the reverse: they
// pass one, since their alpha was already given to the pack entry.
#define ZUL_BF16_PRODUCT(F) \
    OffsetProduct<F>::without_offsets(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc)

// The empty third argument pastes to nothing, so ZUL_REAL calls gemm_pack the first time and
// gemm_pack_v1 the second. One use yields five entries: the size query and two pairs of pack and
// compute.
#define ZUL_REAL_FAMILY(routine, F) \
    ZUL_SIZE(routine, F) ZUL_REAL(routine, F, ) ZUL_REAL(routine, F, _v1)

// Also zul_blas_gemm_{bf16bf16f32,s16s16s32,s8u8s32}
#define ZUL_NARROW_FAMILY(routine, F, PARAMETERS, PRODUCT) \
    ZUL_SIZE(routine, F)                                   \
    ZUL_NARROW(routine, F, , PARAMETERS, PRODUCT)          \
    ZUL_NARROW(routine, F, _v1, PARAMETERS, PRODUCT)       \
    ZUL_EXPORT void zul_blas_##routine(PARAMETERS(F::A, F::B)) { narrow_gemm(PRODUCT(F)); }

// The first argument is pasted into the exported symbols, so changing it changes the names callers
// link to. A real family such as dgemm gets the five packed entries, while a narrow family adds a
// sixth, such as zul_blas_gemm_s8u8s32, which goes straight to narrow_gemm.
ZUL_REAL_FAMILY(dgemm, F64)
ZUL_REAL_FAMILY(sgemm, F32)
ZUL_NARROW_FAMILY(gemm_bf16bf16f32, BF16, ZUL_BF16_GEMM_PARAMETERS, ZUL_BF16_PRODUCT)
ZUL_NARROW_FAMILY(gemm_s16s16s32, S16, ZUL_INTEGER_GEMM_PARAMETERS, ZUL_INTEGER_PRODUCT)
ZUL_NARROW_FAMILY(gemm_s8u8s32, S8U8, ZUL_INTEGER_GEMM_PARAMETERS, ZUL_INTEGER_PRODUCT)

ZUL_EXPORT int zul_blas_get_format_compact() {
    // The code is read once so that both tests see the same value. Codes 4 and 5 give the 32-byte
    // format and 6 to 9 the 64-byte one. A code outside 4 to 9, lower or higher, falls through to
    // 16 bytes, so 3 and 10 share a format.
    const int code = zul_serv_cpu_detect();
    return code == 4 || code == 5   ? compact::format_32_bytes
           : 6 <= code && code <= 9 ? compact::format_64_bytes
                                    : compact::format_16_bytes;
}

}  // namespace zul::blas
