// The C entries of the orthogonal factors. Each checks and unpacks its arguments.
#include "lapack/entry.h"
#include "lapack/orthogonal/orthogonal.h"
#include "zul/orthogonal.h"

namespace zul::lapack {
namespace entry {
namespace {

// Turns pointer arguments into views, enums and plain values, and hands them to the C++ routines.
// The entries for apply_q, orgqr and gelqf first run a list of checks, each numbered by the
// argument's position, and go on only when info is 0. The tall-skinny pair leaves its size checks
// to the routines, and geqrf_pf passes its arguments straight on. The macros at the end stamp out
// the exported names for the four value types.
template <Value T>
bool unknown_op(Letter trans) {
    return none_of(trans, Real<T> ? "NT" : "NC");
}

// A size query passes whatever the need, since the routine then only reports the size it wants.
bool short_work(Size lwork, int64_t needed) {
    return *lwork != size_query && too_short(*lwork, needed);
}

// Q has the order of C's rows from the left and of its columns from the right. That dimension
// bounds k, and the other one sets the least lwork: a left product with a 100 by 7 C allows k up
// to 100 and needs an lwork of at least 7.
template <Value T, Factorization From>
void apply(Letter side, Letter trans, Size m, Size n, Size k, const T* a, Size lda, const T* tau,
           T* c, Size ldc, T* work, Size lwork, Info info) {
    const bool left = is_letter(side, 'L');
    const int64_t order = left ? *m : *n;
    constexpr bool rowwise = From == Factorization::lq || From == Factorization::rq;
    // For lq and rq the reflectors lie along rows, so the view is transposed; the lda check below
    // goes by the view's own rows.
    const MatrixView<const T> vectors = operand(rowwise ? Op::trans : Op::none, a, order, *k, *lda);
    *info =
        report_invalid<T>(apply_stem(From, Complex<T>), {{1, none_of(side, "LR")},
                                                         {2, unknown_op<T>(trans)},
                                                         {3, *m < 0},
                                                         {4, *n < 0},
                                                         {5, *k < 0 || *k > order},
                                                         {7, too_short(*lda, vectors.rows)},
                                                         {10, too_short(*ldc, *m)},
                                                         {12, short_work(lwork, left ? *n : *m)}});
    if (*info == 0)
        *info = apply_q<T>(to_side(side), to_op(trans), {From, vectors, tau}, {c, *m, *n, *ldc},
                           work, *lwork);
}

template <Value T>
void orgqr(Size m, Size n, Size k, T* a, Size lda, const T* tau, T* work, Size lwork, Info info) {
    *info = report_invalid<T>(Real<T> ? "ORGQR" : "UNGQR", {{1, *m < 0},
                                                            {2, *n < 0 || *n > *m},
                                                            {3, *k < 0 || *k > *n},
                                                            {5, too_short(*lda, *m)},
                                                            {8, short_work(lwork, *n)}});
    if (*info == 0) *info = lapack::orgqr<T>({a, *m, *n, *lda}, *k, tau, work, *lwork);
}

template <Value T>
void gelqf(Size m, Size n, T* a, Size lda, T* tau, T* work, Size lwork, Info info) {
    *info = report_invalid<T>("GELQF", {{1, *m < 0},
                                        {2, *n < 0},
                                        {4, too_short(*lda, *m)},
                                        {7, short_work(lwork, *n > 0 ? *m : 1)}});
    if (*info != 0) return;
    // Without columns the check above asks for just one element of work, which is what this
    // writes.
    if (*n == 0) return void(work[0] = 1);
    *info = lapack::gelqf<T>({a, *m, *n, *lda}, tau, work, *lwork);
}

template <Value T>
void geqrf_pf(Size m, Size n, T* a, Size lda, T* tau, T* t, Size ldt, T* work,
              const real_t<T>* threshold, Info info) {
    // info goes by reference because the routine does not set it on every path; an empty matrix
    // leaves the caller's value.
    lapack::geqrf_pf<T>({a, *m, *n, *lda}, tau, {t, *n, std::min(*m, *n), *ldt}, work, *threshold,
                        *info);
}

template <Value T>
void getsqr(Size m, Size n, T* a, Size lda, T* t, Size tsize, T* work, Size lwork, Info info) {
    *info = lapack::getsqr<T>({a, *m, *n, *lda}, t, *tsize, work, *lwork);
}

// The letters are checked here, as they must be valid before they become enums; the routine
// numbers its own checks from 3. The unnamed Size keeps place 9, so that ldc is 11 and lwork 13.
template <Value T>
void gemtsqr(Letter side, Letter trans, Size m, Size n, Size k, const T* a, Size lda, const T* t,
             Size, T* c, Size ldc, T* work, Size lwork, Info info) {
    *info = first_invalid({{1, none_of(side, "LR")}, {2, unknown_op<T>(trans)}});
    if (*info == 0)
        *info = lapack::gemtsqr<T>(to_side(side), to_op(trans), *k, a, *lda, t, {c, *m, *n, *ldc},
                                   work, *lwork);
}

}  // namespace
}  // namespace entry

// zul_lapack_{sorm,dorm,cunm,zunm}{qr,lq,rq,ql}
#define ZUL_APPLY_ONE(t, T, stem, from) \
    ZUL_FORWARD(zul_lapack_##t##stem##from, 13, entry::apply<T, Factorization::from>)
// The last token serves twice, as the end of the exported name and as the Factorization
// enumerator, so the two must be spelled alike.
#define ZUL_APPLY(t, T, stem)     \
    ZUL_APPLY_ONE(t, T, stem, qr) \
    ZUL_APPLY_ONE(t, T, stem, lq) ZUL_APPLY_ONE(t, T, stem, rq) ZUL_APPLY_ONE(t, T, stem, ql)
ZUL_FOR_EACH_REAL_WITH(ZUL_APPLY, orm)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_APPLY, unm)

// zul_lapack_{sorg,dorg,cung,zung}qr, zul_lapack_{s,d,c,z}{gelqf,geqrf_pf,getsqr,gemtsqr}
#define ZUL_ENTRIES(t, T, R, sy, sp, sb, org)             \
    ZUL_LAPACK_ENTRY(t, org##qr, 9, entry::orgqr<T>)      \
    ZUL_LAPACK_ENTRY(t, gelqf, 8, entry::gelqf<T>)        \
    ZUL_LAPACK_ENTRY(t, geqrf_pf, 10, entry::geqrf_pf<T>) \
    ZUL_LAPACK_ENTRY(t, getsqr, 9, entry::getsqr<T>)      \
    ZUL_LAPACK_ENTRY(t, gemtsqr, 14, entry::gemtsqr<T>)
ZUL_LAPACK_PAIRS(ZUL_ENTRIES)

}  // namespace zul::lapack
