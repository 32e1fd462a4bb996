// The C entries of the drivers. Each checks and unpacks its arguments, and calls the driver.
#include "lapack/drivers.h"
#include "lapack/entry.h"

namespace zul::lapack {
namespace entry {
namespace {

// An empty matrix passes whatever its leading dimension and its work size.

template <Value T>
void getrf(Size m, Size n, T* a, Size lda, int64_t* ipiv, Info info) {
    *info = report_invalid<T>("GETRF", {{1, *m < 0}, {2, *n < 0}, {4, *m && *n && *lda < *m}});
    // The qualification is needed: inside this namespace a plain getrf would find the entry itself
    // and hide the driver.
    if (*info == 0) *info = lapack::getrf<T>({a, *m, *n, *lda}, ipiv);
}

// A size query passes the check and is answered by the driver, which writes to work[0]. The driver
// also writes 1 there for an empty matrix, so work needs room for one element even then.
template <Value T>
void geqrf(Size m, Size n, T* a, Size lda, T* tau, T* work, Size lwork, Info info) {
    // With m = 0 and n = 8, any lda and lwork pass. With m = 8 too, lwork = 7 is reported as
    // argument 7, while the query value is let through.
    const bool filled = *m && *n;
    *info = report_invalid<T>("GEQRF", {{1, *m < 0},
                                        {2, *n < 0},
                                        {4, filled && *lda < *m},
                                        {7, filled && *lwork < *n && *lwork != size_query}});
    if (*info == 0) *info = lapack::geqrf<T>({a, *m, *n, *lda}, tau, work, *lwork);
}

template <Value T>
void potrf(Letter uplo, Size n, T* a, Size lda, Info info) {
    *info =
        report_invalid<T>("POTRF", {{1, none_of(uplo, "UL")}, {2, *n < 0}, {4, *n && *lda < *n}});
    // The letter is converted only after the check has limited it to U or L.
    if (*info == 0) *info = lapack::potrf<T>(to_uplo(uplo), {a, *n, *n, *lda});
}

template <Value T>
void trtri(Letter uplo, Letter diag, Size n, T* a, Size lda, Info info) {
    // This test comes first, so on such a processor the core gets the caller's arguments as they
    // are, and the checks below do not run.
    if (core_inverts_triangles()) return stub<core::xtrtri<T>>(uplo, diag, n, a, lda, info);
    *info = report_invalid<T>("TRTRI", {{1, none_of(uplo, "UL")},
                                        {2, none_of(diag, "NU")},
                                        {3, *n < 0},
                                        {5, too_short(*lda, *n)}});
    if (*info == 0) *info = lapack::trtri<T>(to_uplo(uplo), to_diag(diag), {a, *n, *n, *lda});
}

// Nothing is checked and there is no info. work must hold n elements, and tau gets one value for
// each of the min(m, n) columns reduced.
template <Value T>
void geqrf_pfnr(Size m, Size n, T* a, Size lda, T* tau, T* work) {
    lapack::geqrf_pfnr<T>({a, *m, *n, *lda}, tau, work);
}

// The driver checks the arguments. The braces fill PackedBlock by position, and its last six
// fields share one type, so swapping two of them would still compile.
template <Value T>
void tppack(Letter uplo, Letter trans, Size n, T* ap, Size i, Size j, Size rows, Size cols,
            const T* a, Size lda, Info info) {
    *info = lapack::tppack<T>({uplo, trans, *n, *i, *j, *rows, *cols, *lda}, ap, a);
}

// The same block description as in tppack, with the copy reversed: ap is read and a is written.
template <Value T>
void tpunpack(Letter uplo, Letter trans, Size n, const T* ap, Size i, Size j, Size rows, Size cols,
              T* a, Size lda, Info info) {
    *info = lapack::tpunpack<T>({uplo, trans, *n, *i, *j, *rows, *cols, *lda}, ap, a);
}

// Any trans other than 'N' selects the conjugate transpose. No argument is checked. scale and w
// are read as arrays with one element for each of the nrhs columns, while least_pivot and tscal
// are single values behind pointers.
template <Complex T, class R = real_t<T>>
void latrsm_uxny(Letter trans, Size n, Size nrhs, const T* a, Size lda, T* x, Size ldx, R* scale,
                 const R* cnorm, const T* w, const R* least_pivot, const R* tscal) {
    lapack::latrsm_uxny<T>(
        !is_letter(trans, 'N'),
        {{a, *n, *n, *lda}, {x, *n, *nrhs, *ldx}, scale, cnorm, w, *least_pivot, *tscal});
}

// z is n by m, one column for each eigenvalue in w. The spectrum carries no sizes of its own, so
// the driver has n and m only through this view.
template <Real T>
void stein(Size n, const T* d, const T* e, Size m, const T* w, const int64_t* iblock,
           const int64_t* isplit, T* z, Size ldz, T* work, int64_t* iwork, int64_t* ifail,
           Info info) {
    *info = lapack::stein<T>({d, e, w, iblock, isplit}, {z, *n, *m, *ldz}, work, iwork, ifail);
}

}  // namespace
}  // namespace entry

// The entry:: prefix picks the wrapper above and not the driver of the same name.
#define ZUL_ROW(t, T, stem, count) ZUL_LAPACK_ENTRY(t, stem, count, entry::stem<T>)

// zul_lapack_{s,d,c,z}<stem>
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, getrf, 6)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, geqrf, 8)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, potrf, 5)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, trtri, 6)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, geqrf_pfnr, 6)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, tppack, 11)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, tpunpack, 11)
// zul_lapack_{c,z}latrsm_uxny
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_ROW, latrsm_uxny, 12)
// zul_lapack_{s,d}stein
ZUL_FOR_EACH_REAL_WITH(ZUL_ROW, stein, 13)

}  // namespace zul::lapack
