// The C entries with 32-bit integers. They widen their arguments and narrow the results.
#include "lapack/entry.h"
#include "platform/interchanges.h"
#include "support/buffer.h"

namespace zul::lapack {
namespace {

using Narrow = const int32_t*;

// Getrf writes 64-bit pivots, which would overrun the caller's 32-bit array, so they go to a
// buffer first and are narrowed on the way out.
template <auto Getrf, Value T>
void narrow_getrf(Narrow m, Narrow n, T* a, Narrow lda, int32_t* ipiv, int32_t* info) {
    const int64_t rows = *m, cols = *n, ld = *lda, order = std::min(rows, cols);
    // The maximum keeps the size positive when a dimension is zero or negative, so such a call
    // still reaches Getrf, which sees the bad argument itself.
    const Buffer<int64_t> pivots(std::max<int64_t>(order, 1), work_alignment);
    int64_t status = ZUL_LAPACK_FAILED;
    // Without the buffer Getrf is skipped, and the initial ZUL_LAPACK_FAILED reaches the caller
    // through info.
    if (pivots) Getrf(&rows, &cols, a, &ld, pivots.data(), &status);
    // A positive status names a zero pivot and still comes with pivots, so they are copied then
    // too. Each is a row number no larger than *m, so it fits 32 bits. On a negative status ipiv
    // is left untouched.
    if (status >= 0) std::copy_n(pivots.data(), order, ipiv);
    *info = static_cast<int32_t>(status);
}

template <Value T>
void narrow_laswp(Narrow n, T* a, Narrow lda, Narrow k1, Narrow k2, const int32_t* ipiv,
                  Narrow incx) {
    // The pivots are input here, so they are handed on still narrow, together with the routine
    // that applies them.
    core::laswp_narrow_pivots(stub<core::xlaswp<T>>, *n, a, *lda, *k1, *k2, ipiv, *incx);
}

// One body serves several routines because they share this argument list. There are no pivots, so
// only n, lda and info change width.
template <const auto& Routine, Value T>
void narrow_cholesky(Letter uplo, Narrow n, T* a, Narrow lda, int32_t* info) {
    const int64_t order = *n, ld = *lda;
    int64_t status = 0;
    Routine(uplo, &order, a, &ld, &status);
    *info = static_cast<int32_t>(status);
}

template <Complex T>
void narrow_lacgv(Narrow n, T* x, Narrow incx) {
    call<core::lacgv<T>>(*n, x, *incx);
}

template <Complex T>
void narrow_syr(Letter uplo, Narrow n, const T* alpha, const T* x, Narrow incx, T* a, Narrow lda) {
    call<core::syr<T>>(uplo, *n, alpha, x, *incx, a, *lda);
}

}  // namespace

// zul_lapack_lp64_{s,d,c,z}{getrf,laswp}
#define ZUL_ROWS(t, T)                                                              \
    ZUL_FORWARD(zul_lapack_lp64_##t##getrf, 6, narrow_getrf<zul_lapack_##t##getrf>) \
    ZUL_FORWARD(zul_lapack_lp64_##t##laswp, 7, narrow_laswp)
// The number in each row equals the wrapper's parameter count, six for getrf and seven for laswp,
// and must change with its signature.
ZUL_FOR_EACH_VALUE(ZUL_ROWS)

// zul_lapack_lp64_{s,d,xs,xd}potrf
#define ZUL_REAL_ROWS(t, T)                                                            \
    ZUL_FORWARD(zul_lapack_lp64_##t##potrf, 5, narrow_cholesky<zul_lapack_##t##potrf>) \
    ZUL_FORWARD(zul_lapack_lp64_x##t##potrf, 5, narrow_cholesky<stub<core::xpotrf<T>>>)
ZUL_FOR_EACH_REAL(ZUL_REAL_ROWS)

// zul_lapack_lp64_{c,z}{potf2,lacgv,laev2,syr}
#define ZUL_COMPLEX_ROWS(t, T)                                                        \
    ZUL_FORWARD(zul_lapack_lp64_##t##potf2, 5, narrow_cholesky<stub<core::potf2<T>>>) \
    ZUL_FORWARD(zul_lapack_lp64_##t##lacgv, 3, narrow_lacgv)                          \
    ZUL_FORWARD(zul_lapack_lp64_##t##laev2, 7, stub<core::laev2<T>>)                  \
    ZUL_FORWARD(zul_lapack_lp64_##t##syr, 7, narrow_syr)
ZUL_FOR_EACH_COMPLEX(ZUL_COMPLEX_ROWS)

}  // namespace zul::lapack
