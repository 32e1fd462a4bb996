// The core's sequential LAPACK: names and signatures, every argument by address.
//
//     call<core::larfg<T>>(n, &alpha, x, 1, &tau);    // dispatch/call.h
//
// A name with an x, as in zul_lapack_xdgeqrf, is the complete sequential form of an exported
// routine. To add a standard routine, add its row to one of the three lists: the platform's table
// is made from them.
#pragma once

#include "platform/loader.h"
#include "zul/lapack.h"

/// A tuning value for the routine `name`, such as "DGETRF". See zul::core::Tuning.
ZUL_API int64_t zul_lapack_ilaenv(const int64_t* query, const char* name, const char* options,
                                  const int64_t* n1, const int64_t* n2, const int64_t* n3,
                                  const int64_t* n4);

namespace zul::core {

/// The queries of zul_lapack_ilaenv.
enum class Tuning : int64_t {
    block_size = 1,
    least_block_size = 2,
    crossover = 3,
    merged_blocks = 17,  ///< How many block columns one update may span.
};

using Letter = const char*;
using Size = const int64_t*;
using Info = int64_t*;

/// Routines whose names start with "ps_" are kernels, with a definition for each processor level.
template <Name Text, class Signature>
using Routine = Kernel<Name("zul_lapack_") + Text, Signature,
                       Text.text[0] == 'p' && Text.text[2] == '_' ? Naming::infix : Naming::core>;

/// Declares alias<T> as the routine zul_lapack_<prefix><letter><stem>.
#define ZUL_ROUTINE(alias, prefix, stem, signature) \
    template <Value T>                              \
    using alias = Routine<typed<T>(prefix "?" #stem), signature>;
/// The same where the complex types have another stem.
#define ZUL_ROUTINE_PAIR(alias, prefix, real, complex, signature) \
    template <Value T>                                            \
    using alias =                                                 \
        Routine<Real<T> ? typed<T>(prefix "?" #real) : typed<T>(prefix "?" #complex), signature>;

// The signature of an exported entry.
#define ZUL_AS_ONE_OF(s, d, c, z)                                                              \
    std::remove_pointer_t<decltype(for_type<T>(zul_lapack_##s, zul_lapack_##d, zul_lapack_##c, \
                                               zul_lapack_##z))>
#define ZUL_AS_PAIR(real, complex) ZUL_AS_ONE_OF(s##real, d##real, c##complex, z##complex)
#define ZUL_AS(stem) ZUL_AS_PAIR(stem, stem)
#define ZUL_AS_REAL(stem) ZUL_AS_ONE_OF(s##stem, d##stem, s##stem, d##stem)
#define ZUL_AS_COMPLEX(stem) ZUL_AS_ONE_OF(c##stem, z##stem, c##stem, z##stem)

// ---- Standard routines -------------------------------------------------------------------------

/// In four types: ONE(alias, prefix, stem, signature), or PAIR with a real and a complex stem.
#define ZUL_STANDARD_ROUTINES(ONE, PAIR)                                                       \
    ONE(xgeqrf, "x", geqrf, ZUL_AS(geqrf))                                                     \
    ONE(xtrtri, "x", trtri, ZUL_AS(trtri))                                                     \
    ONE(trti2, "", trti2, ZUL_AS(trtri))                                                       \
    ONE(xgbtrf, "x", gbtrf, ZUL_AS(gbtrf))                                                     \
    ONE(xpptrf, "x", pptrf, ZUL_AS(pptrf))                                                     \
    ONE(xgbtrs, "x", gbtrs, ZUL_AS(gbtrs))                                                     \
    ONE(xgttrs, "x", gttrs, ZUL_AS(gttrs))                                                     \
    ONE(xpbtrs, "x", pbtrs, ZUL_AS(pbtrs))                                                     \
    ONE(xpptrs, "x", pptrs, ZUL_AS(pptrs))                                                     \
    ONE(xpttrs, "x", pttrs, ZUL_AS(pttrs))                                                     \
    ONE(xsptrs, "x", sptrs, ZUL_AS(sptrs))                                                     \
    ONE(xsytrs, "x", sytrs, ZUL_AS(sytrs))                                                     \
    ONE(xtbtrs, "x", tbtrs, ZUL_AS(tbtrs))                                                     \
    ONE(xtptrs, "x", tptrs, ZUL_AS(tptrs))                                                     \
    ONE(xlasyf, "x", lasyf, ZUL_AS(lasyf))                                                     \
    ONE(xlabrd, "x", labrd, ZUL_AS(labrd))                                                     \
    ONE(xlaed0, "x", laed0, ZUL_AS(laed0))                                                     \
    ONE(xlacpy, "x", lacpy, ZUL_AS(lacpy))                                                     \
    ONE(xlaset, "x", laset, ZUL_AS(laset))                                                     \
    ONE(xlange, "ps_x", lange, ZUL_AS(lange))                                                  \
    ONE(xlansy, "ps_x", lansy, ZUL_AS(lansy))                                                  \
    ONE(laev2, "", laev2, ZUL_AS(laeh2))                                                       \
    PAIR(xsytrd, "x", sytrd, hetrd, ZUL_AS_PAIR(sytrd, hetrd))                                 \
    PAIR(sytd2, "", sytd2, hetd2, ZUL_AS_PAIR(sytd3, hetd3))                                   \
    PAIR(xsptrd, "x", sptrd, hptrd, ZUL_AS_PAIR(sptrd, hptrd))                                 \
    PAIR(xorglq, "x", orglq, unglq, ZUL_AS_PAIR(orglq, unglq))                                 \
    PAIR(xorgql, "x", orgql, ungql, ZUL_AS_PAIR(orgql, ungql))                                 \
    PAIR(xorgrq, "x", orgrq, ungrq, ZUL_AS_PAIR(orgrq, ungrq))                                 \
    ONE(geqr2, "", geqr2, void(Size m, Size n, T * a, Size lda, T * tau, T * work, Info))      \
    ONE(larfg, "", larfg, void(Size n, T * alpha, T * x, Size incx, T * tau))                  \
    ONE(larft, "", larft,                                                                      \
        void(Letter direct, Letter storev, Size n, Size k, const T* v, Size ldv, const T* tau, \
             T* t, Size ldt))                                                                  \
    ONE(larnv, "", larnv, void(Size distribution, int64_t * seed, Size n, T * x))

#define ZUL_STANDARD_REAL_ROUTINES(ONE)                                                           \
    ONE(xlaed2, "x", laed2, ZUL_AS_REAL(laed2))                                                   \
    ONE(xlaed3, "x", laed3, ZUL_AS_REAL(laed3))                                                   \
    ONE(lamch, "", lamch, T(Letter which))                                                        \
    ONE(labad, "", labad, void(T * smallest, T * largest))                                        \
    ONE(steqr, "", steqr,                                                                         \
        void(Letter compz, Size n, T * d, T * e, T * z, Size ldz, T * work, Info))                \
    ONE(orgtr, "", orgtr,                                                                         \
        void(Letter uplo, Size n, T * a, Size lda, const T* tau, T* work, Size lwork, Info))      \
    ONE(hseqr, "", hseqr,                                                                         \
        void(Letter job, Letter compz, Size n, Size ilo, Size ihi, T * h, Size ldh, T * wr,       \
             T * wi, T * z, Size ldz, T * work, Size lwork, Info))                                \
    ONE(syev, "", syev,                                                                           \
        void(Letter jobz, Letter uplo, Size n, T * a, Size lda, T * w, T * work, Size lwork,      \
             Info))                                                                               \
    ONE(gees, "", gees,                                                                           \
        void(Letter jobvs, Letter sort, void* select, Size n, T* a, Size lda, int64_t* sdim,      \
             T* wr, T* wi, T* vs, Size ldvs, T* work, Size lwork, int64_t* bwork, Info))          \
    ONE(trsen, "", trsen,                                                                         \
        void(Letter job, Letter compq, const int64_t* select, Size n, T* t, Size ldt, T* q,       \
             Size ldq, T* wr, T* wi, int64_t* m, T* s, T* sep, T* work, Size lwork,               \
             int64_t* iwork, Size liwork, Info))                                                  \
    ONE(trevc, "", trevc,                                                                         \
        void(Letter side, Letter howmny, int64_t * select, Size n, const T* t, Size ldt, T* vl,   \
             Size ldvl, T* vr, Size ldvr, Size mm, int64_t* m, T* work, Info))                    \
    ONE(lagtf, "", lagtf,                                                                         \
        void(Size n, T * a, const T* lambda, T* b, T* c, const T* tol, T* d, int64_t* in, Info))  \
    ONE(lagts, "", lagts,                                                                         \
        void(Size job, Size n, const T* a, const T* b, const T* c, const T* d, const int64_t* in, \
             T* y, T* tol, Info))

#define ZUL_STANDARD_COMPLEX_ROUTINES(ONE)                \
    ONE(xhetrs, "x", hetrs, ZUL_AS_COMPLEX(hetrs))        \
    ONE(xhptrs, "x", hptrs, ZUL_AS_COMPLEX(hptrs))        \
    ONE(xlahef, "x", lahef, ZUL_AS_COMPLEX(lahef))        \
    ONE(xgghrd, "x", gghrd, ZUL_AS_COMPLEX(gghrd))        \
    ONE(xhgeqz, "x", hgeqz, ZUL_AS_COMPLEX(hgeqz))        \
    ONE(xlanhe, "ps_x", lanhe, ZUL_AS_COMPLEX(lanhe))     \
    ONE(lacgv, "", lacgv, void(Size n, T * x, Size incx)) \
    ONE(ladiv, "", ladiv, T(const T* x, const T* y))      \
    ONE(syr, "", syr,                                     \
        void(Letter uplo, Size n, const T* alpha, const T* x, Size incx, T* a, Size lda))

ZUL_STANDARD_ROUTINES(ZUL_ROUTINE, ZUL_ROUTINE_PAIR)
ZUL_STANDARD_REAL_ROUTINES(ZUL_ROUTINE)
ZUL_STANDARD_COMPLEX_ROUTINES(ZUL_ROUTINE)

// ---- LU and Cholesky ---------------------------------------------------------------------------

ZUL_ROUTINE(xgetrf, "x", getrf, ZUL_AS(getrf))
ZUL_ROUTINE(getf2, "", getf2, ZUL_AS(getrf))
ZUL_ROUTINE(xgetrfnpi, "x", getrfnpi, ZUL_AS(getrfnpi))
ZUL_ROUTINE(xlaswp, "x", laswp, ZUL_AS(laswp))
ZUL_ROUTINE(xpotrf, "x", potrf, ZUL_AS(potrf))
ZUL_ROUTINE(potf2, "", potf2, ZUL_AS(potrf))

}  // namespace zul::core

// The same sequential routines as C entries, for callers that take them by name:
// zul_lapack_x{s,d}potrf, zul_lapack_{c,z}potf2, zul_lapack_x{s,d,c,z}laswp
ZUL_API zul::core::xpotrf<float>::Signature zul_lapack_xspotrf;
ZUL_API zul::core::xpotrf<double>::Signature zul_lapack_xdpotrf;
ZUL_API zul::core::potf2<zul::complex_float>::Signature zul_lapack_cpotf2;
ZUL_API zul::core::potf2<zul::complex_double>::Signature zul_lapack_zpotf2;
ZUL_API zul::core::xlaswp<float>::Signature zul_lapack_xslaswp;
ZUL_API zul::core::xlaswp<double>::Signature zul_lapack_xdlaswp;
ZUL_API zul::core::xlaswp<zul::complex_float>::Signature zul_lapack_xclaswp;
ZUL_API zul::core::xlaswp<zul::complex_double>::Signature zul_lapack_xzlaswp;

namespace zul::core {

// The factorization of one block for a worker, with `offset` rows before it. Pivots and info are
// relative to the block. A nonzero result is a failure.
template <Value T>
using LocalLu = int(Size m, Size n, T* a, Size lda, int64_t* ipiv, Info, Size worker, Size offset);
ZUL_ROUTINE(getrf_local, "", getrf_local, LocalLu<T>)
ZUL_ROUTINE(xgetrf_local, "x", getrf_local, LocalLu<T>)
ZUL_ROUTINE(potrf_local, "", potrf_local,
            int(Letter uplo, Size n, T* a, Size lda, Info, Size worker, Size offset))

// ---- Householder panels ------------------------------------------------------------------------

/// Runs on slices of C in parallel when the calling thread's count is above 1.
ZUL_ROUTINE(larfb, "", larfb,
            void(Letter side, Letter trans, Letter direct, Letter storev, Size m, Size n, Size k,
                 const T* v, Size ldv, const T* t, Size ldt, T* c, Size ldc, T* work, Size ldwork))

/// geqrf of a panel, with the triangular factor of its min(m, n) reflectors. Needs no work array.
ZUL_ROUTINE(laqrf, "", laqrf,
            void(Size m, Size n, T* a, Size lda, T* tau, T* t, Size ldt, T* work, Size lwork))
ZUL_ROUTINE(xgelqf_pf, "x", gelqf_pf, ZUL_AS(gelqf_pf))
ZUL_ROUTINE(xgeqlf_pf, "x", geqlf_pf,
            void(Size m, Size n, T* a, Size lda, T* tau, T* t, Size ldt, Info))

// One column's reflector from the products A^H x, where x is the column below its diagonal.

/// Sets the flag to 1 when underflow or overflow may have spoilt a product, and else to 0.
ZUL_ROUTINE(checkvec, "", checkvec,
            void(Size count, const T* products, const real_t<T>* threshold, int64_t* flag))
/// larfg. With a flag of 0 it takes x^H x from *work, and may still raise the flag. If it does not,
/// *work receives the factor by which x was scaled.
ZUL_ROUTINE(larfgn, "", larfgn,
            void(Size n, T* alpha, T* x, Size incx, T* work, T* tau, int64_t* flag))
/// Turns the products into w = -tau A^H v, given the columns' diagonal row and larfgn's factor.
ZUL_ROUTINE(dfirstval, "", dfirstval,
            void(Size count, T* products, const T* row, Size lda, const T* factor, const T* tau))
/// Adds v w^H to `rows` rows of the n - column columns that follow v, where w starts at work[1].
ZUL_ROUTINE(larfser, "", larfser,
            void(Size flag, Size column, T* v, Size n, Size lda, const T* work, Size position,
                 Size rows))

// ---- Packed, band and tridiagonal storage ------------------------------------------------------

// Move the stored part of the block at one-based (i, j) of a packed triangle from or to b.
ZUL_ROUTINE(pppack, "", pppack,
            void(Letter uplo, T* ap, Size n, Size i, Size j, Size rows, Size cols, const T* b,
                 Size ldb))
ZUL_ROUTINE(ppunpack, "", ppunpack,
            void(Letter uplo, const T* ap, Size n, Size i, Size j, Size rows, Size cols, T* b,
                 Size ldb))

ZUL_ROUTINE(xlaspf, "x", laspf, ZUL_AS(laspf))
ZUL_ROUTINE(xlahpf, "x", lahpf, ZUL_AS(laspf))
ZUL_ROUTINE(xspffrt2, "x", spffrt2, ZUL_AS(spffrt2))
ZUL_ROUTINE(xspffrtx, "x", spffrtx, ZUL_AS(spffrtx))
ZUL_ROUTINE(xdttrsb, "ps_x", dttrsb, ZUL_AS(dttrsb))
ZUL_ROUTINE_PAIR(sptd2, "", sptd2, hptd2, ZUL_AS_PAIR(sptrd, hptrd))
ZUL_ROUTINE_PAIR(sbrdb, "", sbrdb, hbrdb, ZUL_AS_PAIR(sbrdbm, hbrdbm))
ZUL_ROUTINE(xgbbrdm, "x", gbbrdm,
            void(Letter vect, const void* unread, Size m, Size n, Size ncc, Size kl, Size ku, T* a,
                 Size lda, T* q, Size ldq, T* pt, Size ldpt, T* c, Size ldc, T* work, Info))

// ---- Plane rotations ---------------------------------------------------------------------------

using Unread = const void*;
ZUL_ROUTINE(xlaeh2, "x", laeh2, ZUL_AS(laeh2))
ZUL_ROUTINE(xlasr3_csd, "x", lasr3_csd, ZUL_AS_REAL(lasr3_csd))
ZUL_ROUTINE(xlasinc, "x", lasinc,
            void(Letter direct, Unread, Size m, Size n, Size k, Size ldcs, const T* cs, T* a,
                 Size lda, Unread, Unread, Unread, Unread, Unread, Unread, Unread))
ZUL_ROUTINE(xgghrd_applycr, "x", gghrd_applycr, ZUL_AS_COMPLEX(gghrd_applycr))
ZUL_ROUTINE(xhgeqz_applycr, "x", hgeqz_applycr, ZUL_AS_COMPLEX(hgeqz_applycr))

// ---- Compact storage ---------------------------------------------------------------------------

using Code = const int*;
ZUL_ROUTINE(getrfnp_compact, "ps_", getrfnp_compact_ps,
            void(Code layout, Size m, Size n, real_t<T>* ap, Size ldap, Info, Code format,
                 Size count))
ZUL_ROUTINE(getrinp_compact, "ps_", getrinp_compact_ps,
            void(Code layout, Size n, real_t<T>* ap, Size ldap, real_t<T>* work, Size lwork, Info,
                 Code format, Size count))
ZUL_ROUTINE(potrf_compact, "ps_", potrf_compact_ps,
            void(Code layout, Code uplo, Size n, real_t<T>* ap, Size ldap, Info, Code format,
                 Size count))
ZUL_ROUTINE(geqrf_compact, "ps_", geqrf_compact_ps,
            void(Code layout, Size m, Size n, real_t<T>* ap, Size ldap, real_t<T>* tau,
                 real_t<T>* work, Size lwork, Info, Code format, Size count))

}  // namespace zul::core
