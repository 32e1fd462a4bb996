/* Dense factorizations and the other LAPACK entries. Matrices are column-major, integers have 64
   bits, and every argument goes by address unless a prototype says otherwise. A routine with a
   standard name has its standard meaning. See docs/lapack.md. */
#ifndef ZUL_LAPACK_H
#define ZUL_LAPACK_H

#include "zul/types.h"

/* In info: memory was refused, or a panel's factorization failed, and the work is incomplete. */
#define ZUL_LAPACK_FAILED (-1002)

/* These lists call X(letter, type, real type). */
#define ZUL_LAPACK_REAL(X) X(s, float, float) X(d, double, double)
/* Here the third argument differs from the second: it is the real type of the same precision, so
   that one body can declare complex matrices as T and their norms, scale factors or tridiagonal
   entries as R. With the lanhe body, for example, the c entry gives zul_lapack_clanhe, which takes
   a const zul_complex_float* matrix and returns float, and the z entry gives zul_lapack_zlanhe,
   which returns double. Nothing separates the two calls of X, so X has to end its own last
   declaration with a semicolon. ZUL_LAPACK_ALL also expands this list, so an entry added here
   would reach those declarations too. */
#define ZUL_LAPACK_COMPLEX(X) X(c, zul_complex_float, float) X(z, zul_complex_double, double)
#define ZUL_LAPACK_ALL(X) ZUL_LAPACK_REAL(X) ZUL_LAPACK_COMPLEX(X)

/* This one adds the parts of a name that differ between real and complex types. */
#define ZUL_LAPACK_PAIRS(X)                         \
    X(s, float, float, sy, sp, sb, org)             \
    X(d, double, double, sy, sp, sb, org)           \
    X(c, zul_complex_float, float, he, hp, hb, ung) \
    X(z, zul_complex_double, double, he, hp, hb, ung)

/* ---- Threaded routines ---------------------------------------------------------------------- */

/* zul_lapack_{s,d,c,z}{getrf,geqrf,potrf,trtri} */
#define ZUL_DECLARE(t, T, R)                                                                       \
    ZUL_API void zul_lapack_##t##getrf(const int64_t* m, const int64_t* n, T* a,                   \
                                       const int64_t* lda, int64_t* ipiv, int64_t* info);          \
    ZUL_API void zul_lapack_##t##geqrf(const int64_t* m, const int64_t* n, T* a,                   \
                                       const int64_t* lda, T* tau, T* work, const int64_t* lwork,  \
                                       int64_t* info);                                             \
    ZUL_API void zul_lapack_##t##potrf(const char* uplo, const int64_t* n, T* a,                   \
                                       const int64_t* lda, int64_t* info);                         \
    ZUL_API void zul_lapack_##t##trtri(const char* uplo, const char* diag, const int64_t* n, T* a, \
                                       const int64_t* lda, int64_t* info);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{s,d,c,z}getrf_ib: getrf that also checks the lda of an empty matrix. Returns 0.
   The d form is sequential. */
#define ZUL_DECLARE(t, T, R)                                                       \
    ZUL_API int zul_lapack_##t##getrf_ib(const int64_t* m, const int64_t* n, T* a, \
                                         const int64_t* lda, int64_t* ipiv, int64_t* info);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{c,z}latrsm_uxny: solves op(A - w[j] I) x = scale[j] b for each column j of x, with
   an upper triangular A, so that nothing overflows. */
#define ZUL_DECLARE(t, T, R)                                                                      \
    ZUL_API void zul_lapack_##t##latrsm_uxny(const char* trans, const int64_t* n,                 \
                                             const int64_t* nrhs, const T* a, const int64_t* lda, \
                                             T* x, const int64_t* ldx, R* scale, const R* cnorm,  \
                                             const T* w, const R* least_pivot, const R* tscal);
ZUL_LAPACK_COMPLEX(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Panels and partial factorizations ------------------------------------------------------ */

/* zul_lapack_{s,d,c,z}geqrf_pfnr: geqr2 with one pass over the panel a column.
   zul_lapack_{s,d,c,z}{gelqf,geqlf}_pf: the factorization and its larft factor. */
#define ZUL_DECLARE(t, T, R)                                                             \
    ZUL_API void zul_lapack_##t##geqrf_pfnr(const int64_t* m, const int64_t* n, T* a,    \
                                            const int64_t* lda, T* tau, T* work);        \
    ZUL_API void zul_lapack_##t##gelqf_pf(                                               \
        const int64_t* m, const int64_t* n, T* a, const int64_t* lda, T* tau, T* factor, \
        const int64_t* ldt, T* work, const int64_t* lwork, int64_t* info);               \
    ZUL_API void zul_lapack_##t##geqlf_pf(                                               \
        const int64_t* m, const int64_t* n, T* a, const int64_t* lda, T* tau, T* factor, \
        const int64_t* ldt, T* work, const int64_t* lwork, int64_t* info);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{s,d,c,z}{getrfnpi,spffrt2,spffrtx}: LU, and packed lower L D L^T, of the first k
   columns without pivoting. The Schur complement is left behind them. */
#define ZUL_DECLARE(t, T, R)                                                                    \
    ZUL_API void zul_lapack_##t##getrfnpi(const int64_t* m, const int64_t* n, const int64_t* k, \
                                          T* a, const int64_t* lda, int64_t* info);             \
    ZUL_API void zul_lapack_##t##spffrt2(const int64_t* n, const int64_t* k, T* ap,             \
                                         int64_t* info);                                        \
    ZUL_API void zul_lapack_##t##spffrtx(const int64_t* n, const int64_t* k, T* ap, int64_t* info);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{s,d,c,z}lasyf, and zul_lapack_{s,d,c,z}laspf for packed storage */
#define ZUL_DECLARE(t, T, R)                                                                       \
    ZUL_API void zul_lapack_##t##lasyf(const char* uplo, const int64_t* n, const int64_t* nb,      \
                                       int64_t* kb, T* a, const int64_t* lda, int64_t* ipiv, T* w, \
                                       const int64_t* ldw, int64_t* info);                         \
    ZUL_API void zul_lapack_##t##laspf(const char* uplo, const int64_t* n, const int64_t* nb,      \
                                       int64_t* kb, T* ap, int64_t* ipiv, T* w,                    \
                                       const int64_t* ldw, int64_t* info);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{c,z}lahef, and zul_lapack_{c,z}lahpf for packed storage */
#define ZUL_DECLARE(t, T, R)                                                                       \
    ZUL_API void zul_lapack_##t##lahef(const char* uplo, const int64_t* n, const int64_t* nb,      \
                                       int64_t* kb, T* a, const int64_t* lda, int64_t* ipiv, T* w, \
                                       const int64_t* ldw, int64_t* info);                         \
    ZUL_API void zul_lapack_##t##lahpf(const char* uplo, const int64_t* n, const int64_t* nb,      \
                                       int64_t* kb, T* ap, int64_t* ipiv, T* w,                    \
                                       const int64_t* ldw, int64_t* info);
ZUL_LAPACK_COMPLEX(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Linear equations ----------------------------------------------------------------------- */

/* zul_lapack_{s,d,c,z}{gbtrf,pptrf} and zul_lapack_{s,d,c,z}{gb,gt,pb,pp,sp,sy,tb,tp}trs */
#define ZUL_DECLARE(t, T, R)                                                                       \
    ZUL_API void zul_lapack_##t##gbtrf(const int64_t* m, const int64_t* n, const int64_t* kl,      \
                                       const int64_t* ku, T* ab, const int64_t* ldab,              \
                                       int64_t* ipiv, int64_t* info);                              \
    ZUL_API void zul_lapack_##t##pptrf(const char* uplo, const int64_t* n, T* ap, int64_t* info);  \
    ZUL_API void zul_lapack_##t##gbtrs(const char* trans, const int64_t* n, const int64_t* kl,     \
                                       const int64_t* ku, const int64_t* nrhs, const T* ab,        \
                                       const int64_t* ldab, const int64_t* ipiv, T* b,             \
                                       const int64_t* ldb, int64_t* info);                         \
    ZUL_API void zul_lapack_##t##gttrs(                                                            \
        const char* trans, const int64_t* n, const int64_t* nrhs, const T* dl, const T* d,         \
        const T* du, const T* du2, const int64_t* ipiv, T* b, const int64_t* ldb, int64_t* info);  \
    ZUL_API void zul_lapack_##t##pbtrs(const char* uplo, const int64_t* n, const int64_t* kd,      \
                                       const int64_t* nrhs, const T* ab, const int64_t* ldab,      \
                                       T* b, const int64_t* ldb, int64_t* info);                   \
    ZUL_API void zul_lapack_##t##pptrs(const char* uplo, const int64_t* n, const int64_t* nrhs,    \
                                       const T* ap, T* b, const int64_t* ldb, int64_t* info);      \
    ZUL_API void zul_lapack_##t##sptrs(const char* uplo, const int64_t* n, const int64_t* nrhs,    \
                                       const T* ap, const int64_t* ipiv, T* b, const int64_t* ldb, \
                                       int64_t* info);                                             \
    ZUL_API void zul_lapack_##t##sytrs(const char* uplo, const int64_t* n, const int64_t* nrhs,    \
                                       const T* a, const int64_t* lda, const int64_t* ipiv, T* b,  \
                                       const int64_t* ldb, int64_t* info);                         \
    ZUL_API void zul_lapack_##t##tbtrs(const char* uplo, const char* trans, const char* diag,      \
                                       const int64_t* n, const int64_t* kd, const int64_t* nrhs,   \
                                       const T* ab, const int64_t* ldab, T* b, const int64_t* ldb, \
                                       int64_t* info);                                             \
    ZUL_API void zul_lapack_##t##tptrs(const char* uplo, const char* trans, const char* diag,      \
                                       const int64_t* n, const int64_t* nrhs, const T* ap, T* b,   \
                                       const int64_t* ldb, int64_t* info);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{s,d}pttrs */
#define ZUL_DECLARE(t, T, R)                                                              \
    ZUL_API void zul_lapack_##t##pttrs(const int64_t* n, const int64_t* nrhs, const R* d, \
                                       const T* e, T* b, const int64_t* ldb, int64_t* info);
ZUL_LAPACK_REAL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{c,z}{pt,he,hp}trs */
#define ZUL_DECLARE(t, T, R)                                                                       \
    ZUL_API void zul_lapack_##t##pttrs(const char* uplo, const int64_t* n, const int64_t* nrhs,    \
                                       const R* d, const T* e, T* b, const int64_t* ldb,           \
                                       int64_t* info);                                             \
    ZUL_API void zul_lapack_##t##hetrs(const char* uplo, const int64_t* n, const int64_t* nrhs,    \
                                       const T* a, const int64_t* lda, const int64_t* ipiv, T* b,  \
                                       const int64_t* ldb, int64_t* info);                         \
    ZUL_API void zul_lapack_##t##hptrs(const char* uplo, const int64_t* n, const int64_t* nrhs,    \
                                       const T* ap, const int64_t* ipiv, T* b, const int64_t* ldb, \
                                       int64_t* info);
ZUL_LAPACK_COMPLEX(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{s,d,c,z}dttrsb: solves with L U, where L is unit lower bidiagonal (dl) and U is
   upper bidiagonal (d, du). */
#define ZUL_DECLARE(t, T, R)                                                                      \
    ZUL_API void zul_lapack_##t##dttrsb(const char* trans, const int64_t* n, const int64_t* nrhs, \
                                        const T* dl, const T* d, const T* du, T* b,               \
                                        const int64_t* ldb, int64_t* info);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Reductions and eigenproblems ----------------------------------------------------------- */

/* zul_lapack_{ssy,dsy,che,zhe}{trd,td3}, where td3 is the unblocked td2;
   zul_lapack_{ssp,dsp,chp,zhp}trd; zul_lapack_{ssb,dsb,chb,zhb}rdbm, which is sbtrd with lwork;
   zul_lapack_{sorg,dorg,cung,zung}{lq,ql,rq} */
#define ZUL_DECLARE(t, T, R, sy, sp, sb, org)                                                    \
    ZUL_API void zul_lapack_##t##sy##trd(const char* uplo, const int64_t* n, T* a,               \
                                         const int64_t* lda, R* d, R* e, T* tau, T* work,        \
                                         const int64_t* lwork, int64_t* info);                   \
    ZUL_API void zul_lapack_##t##sy##td3(const char* uplo, const int64_t* n, T* a,               \
                                         const int64_t* lda, R* d, R* e, T* tau, int64_t* info); \
    ZUL_API void zul_lapack_##t##sp##trd(const char* uplo, const int64_t* n, T* ap, R* d, R* e,  \
                                         T* tau, int64_t* info);                                 \
    ZUL_API void zul_lapack_##t##sb##rdbm(const char* vect, const char* uplo, const int64_t* n,  \
                                          const int64_t* kd, T* ab, const int64_t* ldab, R* d,   \
                                          R* e, T* q, const int64_t* ldq, T* work,               \
                                          const int64_t* lwork, int64_t* info);                  \
    ZUL_API void zul_lapack_##t##org##lq(const int64_t* m, const int64_t* n, const int64_t* k,   \
                                         T* a, const int64_t* lda, const T* tau, T* work,        \
                                         const int64_t* lwork, int64_t* info);                   \
    ZUL_API void zul_lapack_##t##org##ql(const int64_t* m, const int64_t* n, const int64_t* k,   \
                                         T* a, const int64_t* lda, const T* tau, T* work,        \
                                         const int64_t* lwork, int64_t* info);                   \
    ZUL_API void zul_lapack_##t##org##rq(const int64_t* m, const int64_t* n, const int64_t* k,   \
                                         T* a, const int64_t* lda, const T* tau, T* work,        \
                                         const int64_t* lwork, int64_t* info);
ZUL_LAPACK_PAIRS(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{s,d,c,z}labrd; zul_lapack_{s,d,c,z}laeh2, which is laev2;
   zul_lapack_{s,d,c,z}gbbrdm: gbbrd on a band held in full storage, which the bidiagonal replaces.
 */
#define ZUL_DECLARE(t, T, R)                                                                       \
    ZUL_API void zul_lapack_##t##labrd(const int64_t* m, const int64_t* n, const int64_t* nb,      \
                                       T* a, const int64_t* lda, R* d, R* e, T* tauq, T* taup,     \
                                       T* x, const int64_t* ldx, T* y, const int64_t* ldy);        \
    ZUL_API void zul_lapack_##t##laeh2(const T* a, const T* b, const T* c, R* rt1, R* rt2, R* cs1, \
                                       T* sn1);                                                    \
    ZUL_API void zul_lapack_##t##gbbrdm(                                                           \
        const char* vect, const void* unread, const int64_t* m, const int64_t* n,                  \
        const int64_t* ncc, const int64_t* kl, const int64_t* ku, T* a, const int64_t* lda, T* q,  \
        const int64_t* ldq, T* pt, const int64_t* ldpt, T* c, const int64_t* ldc, T* work,         \
        const int64_t* lwork, int64_t* info);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{s,d}{stein,laed0,laed2,laed3} */
#define ZUL_DECLARE(t, T, R)                                                                       \
    ZUL_API void zul_lapack_##t##stein(const int64_t* n, const T* d, const T* e, const int64_t* m, \
                                       const T* w, const int64_t* iblock, const int64_t* isplit,   \
                                       T* z, const int64_t* ldz, T* work, int64_t* iwork,          \
                                       int64_t* ifail, int64_t* info);                             \
    ZUL_API void zul_lapack_##t##laed0(const int64_t* icompq, const int64_t* qsiz,                 \
                                       const int64_t* n, T* d, T* e, T* q, const int64_t* ldq,     \
                                       T* qstore, const int64_t* ldqs, T* work, int64_t* iwork,    \
                                       int64_t* info);                                             \
    ZUL_API void zul_lapack_##t##laed2(int64_t* k, const int64_t* n, const int64_t* n1, T* d,      \
                                       T* q, const int64_t* ldq, int64_t* indxq, T* rho, T* z,     \
                                       T* dlamda, T* w, T* q2, int64_t* indx, int64_t* indxc,      \
                                       int64_t* indxp, int64_t* coltyp, int64_t* info);            \
    ZUL_API void zul_lapack_##t##laed3(const int64_t* k, const int64_t* n, const int64_t* n1,      \
                                       T* d, T* q, const int64_t* ldq, const T* rho, T* dlamda,    \
                                       const T* q2, const int64_t* indx, const int64_t* ctot,      \
                                       T* w, T* s, int64_t* info);
ZUL_LAPACK_REAL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{c,z}{laed0,gghrd,hgeqz} */
#define ZUL_DECLARE(t, T, R)                                                                       \
    ZUL_API void zul_lapack_##t##laed0(const int64_t* qsiz, const int64_t* n, R* d, R* e, T* q,    \
                                       const int64_t* ldq, T* qstore, const int64_t* ldqs,         \
                                       R* rwork, int64_t* iwork, int64_t* info);                   \
    ZUL_API void zul_lapack_##t##gghrd(                                                            \
        const char* compq, const char* compz, const int64_t* n, const int64_t* ilo,                \
        const int64_t* ihi, T* a, const int64_t* lda, T* b, const int64_t* ldb, T* q,              \
        const int64_t* ldq, T* z, const int64_t* ldz, int64_t* info);                              \
    ZUL_API void zul_lapack_##t##hgeqz(                                                            \
        const char* job, const char* compq, const char* compz, const int64_t* n,                   \
        const int64_t* ilo, const int64_t* ihi, T* h, const int64_t* ldh, T* b,                    \
        const int64_t* ldb, T* alpha, T* beta, T* q, const int64_t* ldq, T* z, const int64_t* ldz, \
        T* work, const int64_t* lwork, R* rwork, int64_t* info);
ZUL_LAPACK_COMPLEX(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Plane rotations ------------------------------------------------------------------------ */

/* zul_lapack_{s,d}lasr3_csd: k calls of lasr, whose cosines and sines alternate in the columns of
   cs. zul_lapack_{s,d}lasinc: the same from the right, with pivot V. */
#define ZUL_DECLARE(t, T, R)                                                                    \
    ZUL_API void zul_lapack_##t##lasr3_csd(                                                     \
        const char* side, const char* pivot, const char* direct, const int64_t* m,              \
        const int64_t* n, const int64_t* k, const T* cs, const int64_t* ldcs, T* a,             \
        const int64_t* lda, T* work, const void* unread12, const void* unread13);               \
    ZUL_API void zul_lapack_##t##lasinc(                                                        \
        const char* direct, const void* unread2, const int64_t* m, const int64_t* n,            \
        const int64_t* k, const int64_t* ldcs, const T* cs, T* a, const int64_t* lda,           \
        const void* unread10, const void* unread11, const void* unread12, const void* unread13, \
        const void* unread14, const void* unread15, const void* unread16, const void* unread17);
ZUL_LAPACK_REAL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{c,z}{gghrd,hgeqz}_applycr: lasr with the options R, V and F. */
#define ZUL_DECLARE(t, T, R)                                                                   \
    ZUL_API void zul_lapack_##t##gghrd_applycr(const int64_t* m, const int64_t* n, const R* c, \
                                               const R* s, T* a, const int64_t* lda);          \
    ZUL_API void zul_lapack_##t##hgeqz_applycr(const int64_t* m, const int64_t* n, const R* c, \
                                               const R* s, T* a, const int64_t* lda);
ZUL_LAPACK_COMPLEX(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Copies, interchanges and norms --------------------------------------------------------- */

/* zul_lapack_{s,d,c,z}{laswp,lacpy,laset,lange,lansy} */
#define ZUL_DECLARE(t, T, R)                                                                      \
    ZUL_API void zul_lapack_##t##laswp(const int64_t* n, T* a, const int64_t* lda,                \
                                       const int64_t* k1, const int64_t* k2, const int64_t* ipiv, \
                                       const int64_t* incx);                                      \
    ZUL_API void zul_lapack_##t##lacpy(const char* uplo, const int64_t* m, const int64_t* n,      \
                                       const T* a, const int64_t* lda, T* b, const int64_t* ldb); \
    ZUL_API void zul_lapack_##t##laset(const char* uplo, const int64_t* m, const int64_t* n,      \
                                       const T* alpha, const T* beta, T* a, const int64_t* lda);  \
    ZUL_API R zul_lapack_##t##lange(const char* norm, const int64_t* m, const int64_t* n,         \
                                    const T* a, const int64_t* lda, R* work);                     \
    ZUL_API R zul_lapack_##t##lansy(const char* norm, const char* uplo, const int64_t* n,         \
                                    const T* a, const int64_t* lda, R* work);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{c,z}lanhe */
#define ZUL_DECLARE(t, T, R)                                                              \
    ZUL_API R zul_lapack_##t##lanhe(const char* norm, const char* uplo, const int64_t* n, \
                                    const T* a, const int64_t* lda, R* work);
ZUL_LAPACK_COMPLEX(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{s,d,c,z}{tppack,tpunpack}: move the stored part of the block at one-based (i, j) of
   a packed triangle from or to op(a). */
#define ZUL_DECLARE(t, T, R)                                                                     \
    ZUL_API void zul_lapack_##t##tppack(const char* uplo, const char* trans, const int64_t* n,   \
                                        T* ap, const int64_t* i, const int64_t* j,               \
                                        const int64_t* rows, const int64_t* cols, const T* a,    \
                                        const int64_t* lda, int64_t* info);                      \
    ZUL_API void zul_lapack_##t##tpunpack(const char* uplo, const char* trans, const int64_t* n, \
                                          const T* ap, const int64_t* i, const int64_t* j,       \
                                          const int64_t* rows, const int64_t* cols, T* a,        \
                                          const int64_t* lda, int64_t* info);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Many small matrices in compact storage ------------------------------------------------- */

/* zul_lapack_{s,d,c,z}{getrfnp,getrinp,potrf,geqrf}_compact: LU without pivoting, the inverse
   from that LU, Cholesky and QR. Storage and codes are those of the compact BLAS. */
#define ZUL_DECLARE(t, T, R)                                                                 \
    ZUL_API void zul_lapack_##t##getrfnp_compact(int layout, int64_t m, int64_t n, R* ap,    \
                                                 int64_t ldap, int64_t* info, int format,    \
                                                 int64_t count);                             \
    ZUL_API void zul_lapack_##t##getrinp_compact(int layout, int64_t n, R* ap, int64_t ldap, \
                                                 R* work, int64_t lwork, int64_t* info,      \
                                                 int format, int64_t count);                 \
    ZUL_API void zul_lapack_##t##potrf_compact(int layout, int uplo, int64_t n, R* ap,       \
                                               int64_t ldap, int64_t* info, int format,      \
                                               int64_t count);                               \
    ZUL_API void zul_lapack_##t##geqrf_compact(int layout, int64_t m, int64_t n, R* ap,      \
                                               int64_t ldap, R* tau, R* work, int64_t lwork, \
                                               int64_t* info, int format, int64_t count);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- 32-bit integers ------------------------------------------------------------------------ */

/* zul_lapack_lp64_{s,d,c,z}{getrf,laswp} */
#define ZUL_DECLARE(t, T, R)                                                                   \
    ZUL_API void zul_lapack_lp64_##t##getrf(const int32_t* m, const int32_t* n, T* a,          \
                                            const int32_t* lda, int32_t* ipiv, int32_t* info); \
    ZUL_API void zul_lapack_lp64_##t##laswp(const int32_t* n, T* a, const int32_t* lda,        \
                                            const int32_t* k1, const int32_t* k2,              \
                                            const int32_t* ipiv, const int32_t* incx);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_lp64_{s,d}potrf, and the sequential zul_lapack_lp64_x{s,d}potrf */
#define ZUL_DECLARE(t, T, R)                                                           \
    ZUL_API void zul_lapack_lp64_##t##potrf(const char* uplo, const int32_t* n, T* a,  \
                                            const int32_t* lda, int32_t* info);        \
    ZUL_API void zul_lapack_lp64_x##t##potrf(const char* uplo, const int32_t* n, T* a, \
                                             const int32_t* lda, int32_t* info);
ZUL_LAPACK_REAL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_lp64_{c,z}{potf2,lacgv,laev2,syr} */
#define ZUL_DECLARE(t, T, R)                                                                    \
    ZUL_API void zul_lapack_lp64_##t##potf2(const char* uplo, const int32_t* n, T* a,           \
                                            const int32_t* lda, int32_t* info);                 \
    ZUL_API void zul_lapack_lp64_##t##lacgv(const int32_t* n, T* x, const int32_t* incx);       \
    ZUL_API void zul_lapack_lp64_##t##laev2(const T* a, const T* b, const T* c, R* rt1, R* rt2, \
                                            R* cs1, T* sn1);                                    \
    ZUL_API void zul_lapack_lp64_##t##syr(const char* uplo, const int32_t* n, const T* alpha,   \
                                          const T* x, const int32_t* incx, T* a,                \
                                          const int32_t* lda);
ZUL_LAPACK_COMPLEX(ZUL_DECLARE)
#undef ZUL_DECLARE

#endif
