/* Orthogonal factors, rotation sequences and reductions to tridiagonal form. The conventions are
   those of zul/lapack.h. See docs/orthogonal.md. */
#ifndef ZUL_ORTHOGONAL_H
#define ZUL_ORTHOGONAL_H

#include "zul/lapack.h"

/* zul_lapack_{sorm,dorm,cunm,zunm}{qr,lq,rq,ql}: C = op(Q) C or C op(Q), as in LAPACK. */
#define ZUL_DECLARE_ONE(name, T)                                                               \
    ZUL_API void zul_lapack_##name(const char* side, const char* trans, const int64_t* m,      \
                                   const int64_t* n, const int64_t* k, const T* a,             \
                                   const int64_t* lda, const T* tau, T* c, const int64_t* ldc, \
                                   T* work, const int64_t* lwork, int64_t* info);
#define ZUL_DECLARE(t, T, stem)     \
    ZUL_DECLARE_ONE(t##stem##qr, T) \
    ZUL_DECLARE_ONE(t##stem##lq, T) ZUL_DECLARE_ONE(t##stem##rq, T) ZUL_DECLARE_ONE(t##stem##ql, T)
ZUL_FOR_EACH_REAL_WITH(ZUL_DECLARE, orm)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_DECLARE, unm)
#undef ZUL_DECLARE
#undef ZUL_DECLARE_ONE

/* zul_lapack_{sorg,dorg,cung,zung}qr: the first n columns of Q, as in LAPACK.
   zul_lapack_{ssb,dsb,chb,zhb}rdbn: the tridiagonal form d, e of a band matrix, without Q. The band
   has room for a bulge: ldab >= 2 kd, and the diagonal lies in row 1 ("L") or row 2 kd ("U"). */
#define ZUL_DECLARE(t, T, R, sy, sp, sb, org)                                                    \
    ZUL_API void zul_lapack_##t##org##qr(const int64_t* m, const int64_t* n, const int64_t* k,   \
                                         T* a, const int64_t* lda, const T* tau, T* work,        \
                                         const int64_t* lwork, int64_t* info);                   \
    ZUL_API void zul_lapack_##t##sb##rdbn(const char* uplo, const int64_t* n, const int64_t* kd, \
                                          T* ab, const int64_t* ldab, R* d, R* e, T* work,       \
                                          const int64_t* lwork, int64_t* info);
ZUL_LAPACK_PAIRS(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{s,d,c,z}{gelqf,latrd}: as in LAPACK.
   zul_lapack_{s,d,c,z}geqrf_pf: geqrf of a panel, with the triangular factor of its reflectors.
   `factor` has n rows, `work` (threads - 1) n elements, and `threshold` is the safe minimum over
   epsilon. */
#define ZUL_DECLARE(t, T, R)                                                                      \
    ZUL_API void zul_lapack_##t##gelqf(const int64_t* m, const int64_t* n, T* a,                  \
                                       const int64_t* lda, T* tau, T* work, const int64_t* lwork, \
                                       int64_t* info);                                            \
    ZUL_API void zul_lapack_##t##latrd(const char* uplo, const int64_t* n, const int64_t* nb,     \
                                       T* a, const int64_t* lda, R* e, T* tau, T* w,              \
                                       const int64_t* ldw);                                       \
    ZUL_API void zul_lapack_##t##geqrf_pf(                                                        \
        const int64_t* m, const int64_t* n, T* a, const int64_t* lda, T* tau, T* factor,          \
        const int64_t* ldt, T* work, const R* threshold, int64_t* info);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{s,d,c,z}getsqr: QR of a tall and skinny matrix; Q lies in a and in `factors`. A size
   of -1 asks for both sizes, in factors[0] and work[0]; `factors` then needs five elements.
   zul_lapack_{s,d,c,z}gemtsqr: C = op(Q) C or C op(Q) with that Q. */
#define ZUL_DECLARE(t, T, R)                                                                       \
    ZUL_API void zul_lapack_##t##getsqr(const int64_t* m, const int64_t* n, T* a,                  \
                                        const int64_t* lda, T* factors, const int64_t* tsize,      \
                                        T* work, const int64_t* lwork, int64_t* info);             \
    ZUL_API void zul_lapack_##t##gemtsqr(                                                          \
        const char* side, const char* trans, const int64_t* m, const int64_t* n, const int64_t* k, \
        const T* a, const int64_t* lda, const T* factors, const int64_t* tsize, T* c,              \
        const int64_t* ldc, T* work, const int64_t* lwork, int64_t* info);
ZUL_LAPACK_ALL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_lapack_{s,d}lasr3: k calls of lasr, whose cosines and sines alternate in the columns of cs.
   `work` holds 4 k^2 + k n elements on the left, and 4 k^2 + k m on the right. */
#define ZUL_DECLARE(t, T, R)                                                                       \
    ZUL_API void zul_lapack_##t##lasr3(const char* side, const char* pivot, const char* direct,    \
                                       const int64_t* m, const int64_t* n, const int64_t* k,       \
                                       const T* cs, const int64_t* ldcs, T* a, const int64_t* lda, \
                                       T* work, const void* unread12, const void* unread13);
ZUL_LAPACK_REAL(ZUL_DECLARE)
#undef ZUL_DECLARE

#endif
