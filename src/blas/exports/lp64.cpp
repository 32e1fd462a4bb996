// The C entries for 32-bit integers. Each widens them and calls the entry of the same routine.
#include "dispatch/stub.h"
#include "platform/kernels/blas.h"
#include "support/export.h"
#include "zul/blas.h"

namespace zul::blas {
namespace {

// Stands in for a const int64_t* argument. The 64-bit entries take integers by address, so a
// widened number needs storage that outlives the call, and a bare pointer to a local of widened()
// would dangle. Returning the number inside an object keeps the storage in the caller's full
// expression.
struct WidenedInteger {
    // Widening from int32_t keeps the sign, so an increment of -1 is still -1 in 64 bits. This is
    // a copy: the caller's own integer is never written.
    int64_t value;
    // The conversion is implicit, so it happens when the routine's const int64_t* parameter is
    // initialised. The pointer leads into this very object and is valid only while the object
    // lives; a routine that kept it after returning would hold a dangling address.
    operator const int64_t*() const { return &value; }
};

// Being an ordinary function, it is preferred to the template below when the argument is exactly
// const int32_t*. It reads one integer, so the pointer must not be null, and an array passed this
// way would lose all but its first element. A non-const int32_t* would match the template better
// and stay narrow.
WidenedInteger widened(const int32_t* integer) { return {*integer}; }
// Takes what needs no widening: option letters, scalars, arrays, the result pointer of dotu and
// the plain 1 that her passes. Only the pointer is copied, not what it points to, so the routine
// still writes into the caller's vectors and matrices.
auto widened(auto other) { return other; }

/// The widened copies are temporaries, which last until the routine returns.
auto call_widened(const auto& routine, auto... args) { return routine(widened(args)...); }

}  // namespace

// zul_blas_lp64_{s,d,c,z}{axpy,copy,swap,scal,gemv,gemm,trsm}, zul_blas_lp64_i{s,d,c,z}amax
#define ZUL_ENTRIES(t, T)                                                                         \
    ZUL_EXPORT void zul_blas_lp64_##t##axpy(ZUL_AXPY_PARAMS(T, int32_t)) {                        \
        call_widened(zul_blas_##t##axpy, n, alpha, x, incx, y, incy);                             \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_lp64_##t##copy(ZUL_COPY_PARAMS(T, int32_t)) {                        \
        call_widened(zul_blas_##t##copy, n, x, incx, y, incy);                                    \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_lp64_##t##swap(ZUL_SWAP_PARAMS(T, int32_t)) {                        \
        call_widened(zul_blas_##t##swap, n, x, incx, y, incy);                                    \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_lp64_##t##scal(ZUL_SCAL_PARAMS(T, T, int32_t)) {                     \
        call_widened(zul_blas_##t##scal, n, alpha, x, incx);                                      \
    }                                                                                             \
    ZUL_EXPORT int64_t zul_blas_lp64_i##t##amax(ZUL_VECTOR_PARAMS(T, int32_t)) {                  \
        return call_widened(zul_blas_i##t##amax, n, x, incx);                                     \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_lp64_##t##gemv(ZUL_GEMV_PARAMS(T, int32_t)) {                        \
        call_widened(zul_blas_##t##gemv, trans, m, n, alpha, a, lda, x, incx, beta, y, incy);     \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_lp64_##t##gemm(ZUL_GEMM_PARAMS(T, T, int32_t)) {                     \
        call_widened(zul_blas_##t##gemm, transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, \
                     ldc);                                                                        \
    }                                                                                             \
    ZUL_EXPORT void zul_blas_lp64_##t##trsm(ZUL_TRMM_PARAMS(T, int32_t)) {                        \
        call_widened(zul_blas_##t##trsm, side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);  \
    }
// For n = 3 and incx = -1, the axpy entry makes two 64-bit temporaries holding 3 and -1, passes
// their addresses along with the unchanged alpha, x and y, and drops them once the 64-bit entry
// has returned. The arguments must follow that entry's order: exchanging m and n would compile, as
// both are integers. Only the parameters are narrow here; amax still returns int64_t.
ZUL_FOR_EACH_VALUE(ZUL_ENTRIES)

// zul_blas_lp64_{s,d}{dot,ger,syr}
#define ZUL_REAL_ENTRIES(t, T)                                                  \
    ZUL_EXPORT T zul_blas_lp64_##t##dot(ZUL_DOT_PARAMS(T, int32_t)) {           \
        return call_widened(zul_blas_##t##dot, n, x, incx, y, incy);            \
    }                                                                           \
    ZUL_EXPORT void zul_blas_lp64_##t##ger(ZUL_GER_PARAMS(T, int32_t)) {        \
        call_widened(zul_blas_##t##ger, m, n, alpha, x, incx, y, incy, a, lda); \
    }                                                                           \
    ZUL_EXPORT void zul_blas_lp64_##t##syr(ZUL_SYR_PARAMS(T, T, int32_t)) {     \
        call_widened(zul_blas_##t##syr, uplo, n, alpha, x, incx, a, lda);       \
    }
ZUL_FOR_EACH_REAL(ZUL_REAL_ENTRIES)

// zul_blas_lp64_{c,z}{dotu,rot,geru,her}, zul_blas_lp64_{cs,zd}scal. her has no 64-bit entry.
#define ZUL_COMPLEX_ENTRIES(t, T, r, R)                                              \
    ZUL_EXPORT void zul_blas_lp64_##t##dotu(T* result, ZUL_DOT_PARAMS(T, int32_t)) { \
        call_widened(zul_blas_##t##dotu, result, n, x, incx, y, incy);               \
    }                                                                                \
    ZUL_EXPORT void zul_blas_lp64_##t##r##scal(ZUL_SCAL_PARAMS(T, R, int32_t)) {     \
        call_widened(zul_blas_##t##r##scal, n, alpha, x, incx);                      \
    }                                                                                \
    ZUL_EXPORT void zul_blas_lp64_##t##rot(ZUL_ROT_PARAMS(T, R, T, int32_t)) {       \
        call_widened(zul_blas_##t##rot, n, x, incx, y, incy, c, s);                  \
    }                                                                                \
    ZUL_EXPORT void zul_blas_lp64_##t##geru(ZUL_GER_PARAMS(T, int32_t)) {            \
        call_widened(zul_blas_##t##geru, m, n, alpha, x, incx, y, incy, a, lda);     \
    }                                                                                \
    ZUL_EXPORT void zul_blas_lp64_##t##her(ZUL_SYR_PARAMS(T, R, int32_t)) {          \
        call_widened(stub<kernel::xher<T>>, uplo, n, alpha, x, incx, a, lda, 1);     \
    }
ZUL_FOR_EACH_COMPLEX_AND_REAL(ZUL_COMPLEX_ENTRIES)

}  // namespace zul::blas
