// The C entries that check or prepare their arguments and then call one routine.
#include "frame/threads.h"
#include "lapack/drivers.h"
#include "lapack/entry.h"

namespace zul::lapack {
namespace {

// The number in each pair is the argument's place in the C parameter list, so lda, after m, n and
// a, is 4. The checks read only the sizes, and a bad one ends the call before a or ipiv is used.
// The outcome goes to info; the int returned is 0 on every path.
template <Value T>
int getrf_ib(Size m, Size n, T* a, Size lda, int64_t* ipiv, Info info) {
    *info = report_invalid<T>("GETRF", {{1, *m < 0}, {2, *n < 0}, {4, too_short(*lda, *m)}});
    if (*info || *m == 0 || *n == 0) return 0;
    // For double the core gets info and fills it in. The other types go through the getrf driver,
    // whose return value must be stored in info here.
    if constexpr (std::same_as<T, double>) {
        stub<core::xgetrf<T>>(m, n, a, lda, ipiv, info);
    } else {
        *info = getrf<T>({a, *m, *n, *lda}, ipiv);
    }
    return 0;
}

// No argument is checked or reported. info is cleared first, so a call with a zero size still
// leaves a defined result. Only zero is filtered: a negative size goes on to the core.
template <Value T>
void getrfnpi(Size m, Size n, Size k, T* a, Size lda, Info info) {
    *info = 0;
    if (*m && *n && *k) stub<core::xgetrfnpi<T>>(m, n, k, a, lda, info);
}

// ldb is compared with n alone, so n = 0 accepts ldb = 0. If n or nrhs is zero, b stays as it is
// and info is 0.
template <Value T>
void dttrsb(Letter trans, Size n, Size nrhs, const T* dl, const T* d, const T* du, T* b, Size ldb,
            Info info) {
    *info = report_invalid<T>(
        "DTTRSB", {{1, none_of(trans, "NTC")}, {2, *n < 0}, {3, *nrhs < 0}, {8, *ldb < *n}});
    if (*info == 0 && *n && *nrhs) stub<core::xdttrsb<T>>(trans, n, nrhs, dl, d, du, b, ldb, info);
}

// Band storage takes kl + ku + 1 rows for the matrix itself and kl more for the fill that row
// interchanges create. With kl = 2 and ku = 1, ldab must be at least 6.
template <Value T>
void gbtrf(Size m, Size n, Size kl, Size ku, T* ab, Size ldab, int64_t* ipiv, Info info) {
    *info = report_invalid<T>(
        "GBTRF",
        {{1, *m < 0}, {2, *n < 0}, {3, *kl < 0}, {4, *ku < 0}, {6, *ldab < 2 * *kl + *ku + 1}});
    if (*info == 0 && *m && *n) stub<core::xgbtrf<T>>(m, n, kl, ku, ab, ldab, ipiv, info);
}

template <Value T>
void pptrf(Letter uplo, Size n, T* ap, Info info) {
    *info = report_invalid<T>("PPTRF", {{1, none_of(uplo, "UL")}, {2, *n < 0}});
    // An order of zero is valid: it ends here with info 0 and ap untouched.
    if (*info == 0 && *n) stub<core::xpptrf<T>>(uplo, n, ap, info);
}

// A packed triangle has no leading dimension, so ldb, the sixth parameter, is the only one to
// check.
template <Value T>
void pptrs(Letter uplo, Size n, Size nrhs, const T* ap, T* b, Size ldb, Info info) {
    *info = report_invalid<T>(
        "PPTRS", {{1, none_of(uplo, "UL")}, {2, *n < 0}, {3, *nrhs < 0}, {6, too_short(*ldb, *n)}});
    if (*info == 0 && *n && *nrhs) stub<core::xpptrs<T>>(uplo, n, nrhs, ap, b, ldb, info);
}

template <Value T>
void sptrd(Letter uplo, Size n, T* ap, real_t<T>* d, real_t<T>* e, T* tau, Info info) {
    // The stem serves both the error report and the tuning query, so a complex matrix is reported
    // and tuned as HPTRD although it shares this code.
    const char* stem = Real<T> ? "SPTRD" : "HPTRD";
    *info = report_invalid<T>(stem, {{1, none_of(uplo, "UL")}, {2, *n < 0}});
    if (*info || *n == 0) return;
    const int64_t nb = tuning<T>(Tuning::block_size, stem, uplo, *n);
    // The block size counts only if it lies strictly between 1 and n. With nb = 32, n = 33 goes to
    // xsptrd and n = 32 to sptd2. Both take the same parameters, so one call serves either.
    const auto& routine = 1 < nb && nb < *n ? stub<core::xsptrd<T>> : stub<core::sptd2<T>>;
    routine(uplo, n, ap, d, e, tau, info);
}

// qsiz matters only when icompq is 1. Taking the larger of 0 and n rejects a negative qsiz even
// beside a negative n: with both at -1, the test is -1 < 0 and position 2 is reported.
template <Real T>
void laed0(Size icompq, Size qsiz, Size n, T* d, T* e, T* q, Size ldq, T* qstore, Size ldqs,
           T* work, int64_t* iwork, Info info) {
    *info = report_invalid<T>("LAED0", {{1, *icompq < 0 || *icompq > 2},
                                        {2, *icompq == 1 && *qsiz < std::max<int64_t>(0, *n)},
                                        {3, *n < 0},
                                        {7, too_short(*ldq, *n)},
                                        {9, too_short(*ldqs, *n)}});
    if (*info || *n == 0) return;
    stub<core::xlaed0<T>>(icompq, qsiz, n, d, e, q, ldq, qstore, ldqs, work, iwork, info);
}

/// The reported positions leave out the second argument.
template <Value T>
void gbbrdm(Letter vect, Unread second, Size m, Size n, Size ncc, Size kl, Size ku, T* a, Size lda,
            T* q, Size ldq, T* pt, Size ldpt, T* c, Size ldc, T* work, Size lwork, Info info) {
    const int64_t longer = std::max(*m, *n);
    // The least size that passes the check on lwork. With m = 5, n = 3 and kl = ku = 1 it is 2 *
    // (5 + 1 + 1) = 14.
    const int64_t least_work = 2 * (longer + *kl + *ku);
    *info = report_invalid<T>("GBBRDM", {{1, none_of(vect, "BQPN")},
                                         {2, *m < 0},
                                         {3, *n < 0},
                                         {4, *ncc < 0},
                                         {5, *kl < 0},
                                         {6, *ku < 0},
                                         {8, *lda < *m},
                                         {10, too_short(*ldq, none_of(vect, "BQ") ? 0 : *m)},
                                         {12, too_short(*ldpt, none_of(vect, "BP") ? 0 : *n)},
                                         {14, too_short(*ldc, *ncc ? *m : 0)},
                                         {16, *lwork < least_work && *lwork != size_query}});
    // This comes before the size query, so a query for an empty matrix leaves work[0] unwritten.
    if (*info || *m == 0 || *n == 0) return;
    if (*lwork == size_query) {
        // The size reported is larger than the least one accepted: where 14 passes with a longer
        // side of 5, a query gives 15 for real types and 20 for complex ones.
        work[0] = stored_size<T>(least_work + 1 + (Complex<T> ? longer : 0));
        return;
    }
    // The core routine takes no lwork, so the check above is the only place where the size of work
    // is tested.
    stub<core::xgbbrdm<T>>(vect, second, m, n, ncc, kl, ku, a, lda, q, ldq, pt, ldpt, c, ldc, work,
                           info);
}

// There is no info to set: if any of the four sizes is below 1, the call ends silently. The
// unnamed thirteenth parameter holds its place in the C signature but is not passed on, so the
// core gets 16 arguments for the entry's 17.
template <Real T>
void lasinc(Letter direct, Unread u2, Size m, Size n, Size k, Size ldcs, const T* cs, T* a,
            Size lda, Unread u10, Unread u11, Unread u12, Unread, Unread u14, Unread u15,
            Unread u16, Unread u17) {
    if (std::min({*m, *n, *k, *ldcs}) < 1) return;
    stub<core::xlasinc<T>>(direct, u2, m, n, k, ldcs, cs, a, lda, u10, u11, u12, u14, u15, u16,
                           u17);
}

// A uplo of 'T' sets info to 1 and ends the call. Any other letter gives 0 and goes to the core
// with n and nb unchecked.
template <class Routine, Value T>
void packed_partial(Letter uplo, Size n, Size nb, int64_t* kb, T* ap, int64_t* ipiv, T* w, Size ldw,
                    Info info) {
    *info = is_letter(uplo, 'T');
    if (*info == 0) stub<Routine>(uplo, n, nb, kb, ap, ipiv, w, ldw, info);
}

/// The Hermitian form leaves info alone when there is nothing to do.
template <class Routine, Value T>
void partial(Letter uplo, Size n, Size nb, int64_t* kb, T* a, Size lda, int64_t* ipiv, T* w,
             Size ldw, Info info) {
    // Routine is compared as a type, which tells the lasyf rows from the lahef rows sharing this
    // template. With n <= 0 or nb < 2 the core is not called, and kb keeps its old value.
    if (std::same_as<Routine, core::xlasyf<T>>) *info = 0;
    if (*n > 0 && *nb >= 2) stub<Routine>(uplo, n, nb, kb, a, lda, ipiv, w, ldw, info);
}

/// The start of the thin LQ and QL entries, which report to no handler. Tells whether to factor.
template <Value T>
bool thin_panel_begins(Size m, Size n, Size lda, int64_t best_size, T* work, Size lwork,
                       Info info) {
    *info = first_invalid({{1, *m < 0}, {2, *n < 0}, {4, too_short(*lda, *m)}});
    if (*info || *m == 0 || *n == 0) return false;
    // A query writes the size and then returns false, so the caller stops with info 0. A real
    // lwork is not compared with best_size.
    if (*lwork == size_query) work[0] = stored_size<T>(best_size);
    return *lwork != size_query;
}

template <Value T>
void gelqf_pf(Size m, Size n, T* a, Size lda, T* tau, T* t, Size ldt, T* work, Size lwork,
              Info info) {
    // With m = 4, n = 10 and 8 threads, a query reports 32 for real types and 42 for complex ones.
    const int64_t best_size = *m * frame::max_threads() + (Complex<T> ? *n : 0);
    if (!thin_panel_begins(m, n, lda, best_size, work, lwork, info)) return;
    stub<core::xgelqf_pf<T>>(m, n, a, lda, tau, t, ldt, work, lwork, info);
}

template <Value T>
void geqlf_pf(Size m, Size n, T* a, Size lda, T* tau, T* t, Size ldt, T* work, Size lwork,
              Info info) {
    if (!thin_panel_begins(m, n, lda, *n * frame::max_threads(), work, lwork, info)) return;
    // work and lwork serve only the size query here; the core routine takes neither.
    stub<core::xgeqlf_pf<T>>(m, n, a, lda, tau, t, ldt, info);
}

}  // namespace

#define ZUL_ROW(t, T, stem, count) ZUL_LAPACK_ENTRY(t, stem, count, stem<T>)
// For a stem whose function has another name: hptrd runs sptrd with a complex T.
#define ZUL_RENAMED(t, T, stem, count, function) ZUL_LAPACK_ENTRY(t, stem, count, function<T>)
// Pastes the stem into the core's name, so lasyf becomes partial<core::xlasyf<T>>. The function's
// second template parameter, T, is deduced from the arguments.
#define ZUL_PARTIAL(t, T, stem, count, function) \
    ZUL_LAPACK_ENTRY(t, stem, count, function<core::x##stem<T>>)
// These rows skip the templates above and use call instead of stub. The stem is itself the core's
// name, with no x in front.
#define ZUL_BY_VALUE(t, T, stem, count) ZUL_LAPACK_ENTRY(t, stem, count, call<core::stem<T>>)

// zul_lapack_<letter><stem>, from the stem and the number of parameters
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, getrf_ib, 6)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, getrfnpi, 6)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, dttrsb, 9)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, gbtrf, 8)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, pptrf, 4)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, pptrs, 7)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, gbbrdm, 18)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, gelqf_pf, 10)
ZUL_FOR_EACH_VALUE_WITH(ZUL_ROW, geqlf_pf, 10)
ZUL_FOR_EACH_REAL_WITH(ZUL_ROW, laed0, 12)
ZUL_FOR_EACH_REAL_WITH(ZUL_ROW, lasinc, 17)
ZUL_FOR_EACH_REAL_WITH(ZUL_ROW, sptrd, 7)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_RENAMED, hptrd, 7, sptrd)
ZUL_FOR_EACH_VALUE_WITH(ZUL_PARTIAL, lasyf, 10, partial)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_PARTIAL, lahef, 10, partial)
ZUL_FOR_EACH_VALUE_WITH(ZUL_PARTIAL, laspf, 9, packed_partial)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_PARTIAL, lahpf, 9, packed_partial)
ZUL_FOR_EACH_VALUE_WITH(ZUL_BY_VALUE, getrfnp_compact, 8)
ZUL_FOR_EACH_VALUE_WITH(ZUL_BY_VALUE, getrinp_compact, 9)
ZUL_FOR_EACH_VALUE_WITH(ZUL_BY_VALUE, potrf_compact, 8)
ZUL_FOR_EACH_VALUE_WITH(ZUL_BY_VALUE, geqrf_compact, 11)

}  // namespace zul::lapack
