// The C entries that start no workers of their own, but hand their arguments to one kernel.
#include "blas/direct.h"

#include "dispatch/stub.h"
#include "platform/kernels/blas_extensions.h"
#include "support/compact.h"
#include "support/export.h"

namespace zul::blas {
namespace {

/// A compact entry takes a real scalar by value and a complex one by address.
template <Real T>
T by_value(T scalar) {
    // The scalar is already a value here, so it is handed back as it came. The overload exists so
    // that the compact macros can write by_value(alpha) once for all four value types, although
    // the type of alpha differs between them: a plain number in the real entries, an address in
    // the complex ones. The kernels then get a value of T in either case.
    return scalar;
}
// The shape of the argument selects the overload. A double cannot match a pointer parameter, so a
// real alpha goes to the function above. A pointer to a complex number matches here with T deduced
// as the complex type; for the other overload T would have to be the pointer type itself, which is
// not a real number. The parameter is const T*, so the caller's scalar is only read.
template <Complex T>
T by_value(const T* scalar) {
    // The scalar is read while the arguments of the kernel call are being prepared, before the
    // kernel itself runs. The address must therefore be valid even where the kernel would find
    // nothing to do, for example with no matrices to process. After this the kernel works on a
    // copy and no longer depends on the caller's storage.
    return *scalar;
}

}  // namespace

// These are the names that ZUL_GEMM_PARAMS declares, in the order the kernels take them, so an
// entry with that parameter list can forward all thirteen arguments untouched. Only names appear,
// no types, which lets the list serve entries whose A has the type T as well as the one whose A is
// real. The arguments stay pointers: the kernel reads the sizes and scalars itself. A change of
// order here reaches all the products that use the list, including the fallback from the jit entry
// to the ordinary gemm. The compact entries spell out their own arguments, because they pass alpha
// and beta by value.
#define ZUL_GEMM_ARGS transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc

// zul_blas_{s,d,c,z}{axpy_direct,gemmger,trmv,trsv,gemm_direct,syrk_direct,trsm_direct,gemmt},
// zul_blas_zul_{s,d,c,z}gemm_direct_jit
#define ZUL_ENTRIES(t, T)                                                                         \
    ZUL_EXPORT void zul_blas_##t##axpy_direct(ZUL_AXPY_PARAMS(T, int64_t)) {                      \
        stub<kernel::xaxpy<T>>(n, alpha, x, incx, y, incy);                                       \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_##t##gemmger(ZUL_GEMMGER_PARAMS(T, int64_t)) {                       \
        stub<kernel::xgemmger<T>>(m, n, alpha, x, incx, y, incy, beta, c, ldc);                   \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_##t##trmv(ZUL_TRMV_PARAMS(T, int64_t)) {                             \
        stub<kernel::xtrmv<T>>(uplo, trans, diag, n, a, lda, x, incx, 1, 1, 1);                   \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_##t##trsv(ZUL_TRMV_PARAMS(T, int64_t)) {                             \
        stub<kernel::xtrsv<T>>(uplo, trans, diag, n, a, lda, x, incx, 1, 1, 1);                   \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_##t##gemm_direct(ZUL_GEMM_PARAMS(T, T, int64_t)) {                   \
        stub<kernel::xgemm<T>>(ZUL_GEMM_ARGS);                                                    \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_##t##syrk_direct(ZUL_SYRK_PARAMS(T, T, int64_t)) {                   \
        stub<kernel::xsyrk<T>>(uplo, trans, n, k, alpha, a, lda, beta, c, ldc);                   \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_##t##trsm_direct(ZUL_TRMM_PARAMS(T, int64_t)) {                      \
        stub<kernel::xtrsm<T>>(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);            \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_##t##gemmt(ZUL_GEMMT_PARAMS(T, int64_t)) {                           \
        if (changes_nothing(*n, *k, *alpha, *beta)) return;                                       \
        stub<kernel::xgemmt<T>>(uplo, transa, transb, n, k, alpha, a, lda, b, ldb, beta, c, ldc); \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_zul_##t##gemm_direct_jit(ZUL_GEMM_PARAMS(T, T, int64_t)) {           \
        if (!suits_generated_kernel<T>(*m, *n, *k)) return zul_blas_##t##gemm(ZUL_GEMM_ARGS);     \
        stub<kernel::small_gemm<T>>(ZUL_GEMM_ARGS);                                               \
    }
// Two of these entries decide something before they forward. gemmt reads n, k, alpha and beta
// first and returns without calling the kernel when changes_nothing holds, so C is then left
// untouched. The jit entry reads m, n and k; if suits_generated_kernel rejects them, it calls the
// ordinary gemm entry with the same pointers, so the product is still computed, only by another
// path. That path goes through the threaded driver and may use several workers. The trailing ones
// of trmv and trsv are arguments of those kernels' signatures and must stay behind incx.
ZUL_FOR_EACH_VALUE(ZUL_ENTRIES)

// zul_blas_{s,d}{dot_direct,ger,symv,syr,syr2,ptrmm}
#define ZUL_REAL_ENTRIES(t, T)                                                      \
    ZUL_EXPORT T zul_blas_##t##dot_direct(ZUL_DOT_PARAMS(T, int64_t)) {             \
        return stub<kernel::xdot<T>>(n, x, incx, y, incy);                          \
    }                                                                               \
    ZUL_EXPORT void zul_blas_##t##ger(ZUL_GER_PARAMS(T, int64_t)) {                 \
        stub<kernel::xgeru<T>>(m, n, alpha, x, incx, y, incy, a, lda);              \
    }                                                                               \
    ZUL_EXPORT void zul_blas_##t##symv(ZUL_SYMV_PARAMS(T, int64_t)) {               \
        stub<kernel::xhemv<T>>(uplo, n, alpha, a, lda, x, incx, beta, y, incy, 1);  \
    }                                                                               \
    ZUL_EXPORT void zul_blas_##t##syr(ZUL_SYR_PARAMS(T, T, int64_t)) {              \
        stub<kernel::xher<T>>(uplo, n, alpha, x, incx, a, lda, 1);                  \
    }                                                                               \
    ZUL_EXPORT void zul_blas_##t##syr2(ZUL_SYR2_PARAMS(T, int64_t)) {               \
        stub<kernel::xher2<T>>(uplo, n, alpha, x, incx, y, incy, a, lda, 1);        \
    }                                                                               \
    ZUL_EXPORT void zul_blas_##t##ptrmm(ZUL_PTRMM_PARAMS(T, int64_t)) {             \
        stub<kernel::xptrmm<T>>(side, uplo, transa, diag, m, n, alpha, ap, b, ldb); \
    }
ZUL_FOR_EACH_REAL(ZUL_REAL_ENTRIES)

// zul_blas_{c,z}{geru,gerc,gemm3m,gemm3m_direct}, zul_blas_{sc,dz}gemm
#define ZUL_COMPLEX_ENTRIES(t, T, r, R)                                           \
    ZUL_EXPORT void zul_blas_##t##geru(ZUL_GER_PARAMS(T, int64_t)) {              \
        stub<kernel::xgeru<T>>(m, n, alpha, x, incx, y, incy, a, lda);            \
    }                                                                             \
    ZUL_EXPORT void zul_blas_##t##gerc(ZUL_GER_PARAMS(T, int64_t)) {              \
        stub<kernel::xgerc<T>>(m, n, alpha, x, incx, y, incy, a, lda);            \
    }                                                                             \
    ZUL_EXPORT void zul_blas_##t##gemm3m(ZUL_GEMM_PARAMS(T, T, int64_t)) {        \
        stub<kernel::xgemm3m<T>>(ZUL_GEMM_ARGS);                                  \
    }                                                                             \
    ZUL_EXPORT void zul_blas_##t##gemm3m_direct(ZUL_GEMM_PARAMS(T, T, int64_t)) { \
        stub<kernel::xgemm3m<T>>(ZUL_GEMM_ARGS);                                  \
    }                                                                             \
    ZUL_EXPORT void zul_blas_##r##t##gemm(ZUL_GEMM_PARAMS(T, R, int64_t)) {       \
        stub<kernel::xgemm_real_a<T>>(ZUL_GEMM_ARGS);                             \
    }
ZUL_FOR_EACH_COMPLEX_AND_REAL(ZUL_COMPLEX_ENTRIES)

// zul_blas_{s,d,c,z}{gemm,trsm,gepack,geunpack}_compact
#define ZUL_COMPACT_ENTRIES(t, T, R, S)                                                            \
    ZUL_EXPORT void zul_blas_##t##gemm_compact(ZUL_GEMM_COMPACT_PARAMS(R, S)) {                    \
        stub<kernel::xgemm_compact<T>>(layout, transa, transb, m, n, k, by_value(alpha), a, lda,   \
                                       b, ldb, by_value(beta), c, ldc, format,                     \
                                       compact::whole_packs<T>(format, count));                    \
    }                                                                                              \
    ZUL_EXPORT void zul_blas_##t##trsm_compact(ZUL_TRSM_COMPACT_PARAMS(R, S)) {                    \
        stub<kernel::xtrsm_compact<T>>(layout, side, uplo, transa, diag, m, n, by_value(alpha), a, \
                                       lda, b, ldb, format,                                        \
                                       compact::whole_packs<T>(format, count));                    \
    }                                                                                              \
    ZUL_EXPORT void zul_blas_##t##gepack_compact(ZUL_GEPACK_COMPACT_PARAMS(T, R)) {                \
        stub<kernel::xgepack_compact<T>>(layout, rows, cols, a, lda, ap, ldap, format, count);     \
    }                                                                                              \
    ZUL_EXPORT void zul_blas_##t##geunpack_compact(ZUL_GEUNPACK_COMPACT_PARAMS(T, R)) {            \
        stub<kernel::xgeunpack_compact<T>>(layout, rows, cols, a, lda, ap, ldap, format, count);   \
    }
ZUL_FOR_EACH_COMPACT_VALUE(ZUL_COMPACT_ENTRIES)

}  // namespace zul::blas
