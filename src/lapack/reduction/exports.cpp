// The C entries of the rotation sequences and the reductions. None calls the error handler.
#include "lapack/entry.h"
#include "lapack/reduction/reduction.h"
#include "zul/orthogonal.h"

namespace zul::lapack {
namespace entry {
namespace {

// Each entry dereferences its by-pointer sizes, packs the arrays into views and hands them to the
// driver of the same name. Only sbrdbn checks arguments and reports through info; the other two
// pass on whatever they are given.
template <Real T>
void lasr3(Letter side, Letter pivot, Letter direct, Size m, Size n, Size k, const T* cs, Size ldcs,
           T* a, Size lda, T* work, Unread, Unread) {
    // Cosines and sines alternate by column, so k = 3 sequences make a view of 6 columns.
    lapack::lasr3<T>({side, pivot, direct, {cs, *ldcs, 2 * *k, *ldcs}, {a, *m, *n, *lda}, work});
}

template <Value T>
void latrd(Letter uplo, Size n, Size nb, T* a, Size lda, real_t<T>* e, T* tau, T* w, Size ldw) {
    // The driver has no nb parameter: it takes the panel width from the columns of w.
    lapack::latrd<T>(to_uplo(uplo), {a, *n, *n, *lda}, e, tau, {w, *n, *nb, *ldw});
}

// The leading dimension must hold the diagonal, kd off-diagonals and kd - 1 spare ones: for kd =
// 3, 1 + 3 + 2 = 6 = 2 kd.
template <Value T>
void sbrdbn(Letter uplo, Size n, Size kd, T* ab, Size ldab, real_t<T>* d, real_t<T>* e, T* work,
            Size lwork, Info info) {
    *info = first_invalid({{1, none_of(uplo, "UL")},
                           {2, *n < 0},
                           {3, *kd < 0},
                           {5, too_short(*ldab, 2 * *kd)},
                           {9, *lwork != size_query && *kd >= 2 && *lwork < 1}});
    // The driver runs only on valid arguments, and its result then replaces info, which can become
    // -100 when memory is refused.
    if (*info == 0)
        *info = lapack::sbrdbn<T>({to_uplo(uplo), *n, *kd, ab, *ldab}, d, e, work, *lwork);
}

}  // namespace
}  // namespace entry

// zul_lapack_{s,d}lasr3
#define ZUL_ROTATIONS(t, T) ZUL_LAPACK_ENTRY(t, lasr3, 13, entry::lasr3<T>)
ZUL_FOR_EACH_REAL(ZUL_ROTATIONS)

// zul_lapack_{s,d,c,z}latrd, zul_lapack_{ssb,dsb,chb,zhb}rdbn
#define ZUL_REDUCTIONS(t, T, R, sy, sp, sb, org)   \
    ZUL_LAPACK_ENTRY(t, latrd, 9, entry::latrd<T>) \
    ZUL_LAPACK_ENTRY(t, sb##rdbn, 10, entry::sbrdbn<T>)
ZUL_LAPACK_PAIRS(ZUL_REDUCTIONS)

}  // namespace zul::lapack
