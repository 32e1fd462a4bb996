/* Sparse products and triangular solves over plain arrays. Every argument goes by address, nothing
   is checked, and all work is done on the calling thread. See docs/spblas.md.

   Names are zul_spblas_zul_{s,d,c,z}NAME with 64-bit integers, and zul_spblas_lp64_zul_... with
   32-bit ones. With A of m rows and k columns, and n dense columns:

     mv    y = alpha op(A) x + beta y         sv    y = alpha op(A)^-1 x
     mm    C = alpha op(A) B + beta C         sm    C = alpha op(A)^-1 B
     gemv  y = op(A) x                        trsv  y = op(A)^-1 x
     symv  y = A x, from one triangle

   `descr` has four letters: the structure (G, S, H, T, A or D), the triangle (L or U), the diagonal
   (N or U), and C for zero-based indices with row-major operands or F for one-based indices with
   column-major ones. The shorthands gemv, symv and trsv are one-based; those of CSR, CSC, COO and
   BSR have zero-based twins, zul_spblas_[lp64_]zul_cspblas_{s,d,c,z}NAME. */
#ifndef ZUL_SPBLAS_H
#define ZUL_SPBLAS_H

#include "zul/types.h"

/* Calls X(letter, value type, width tag, integer type, further arguments) for all eight forms. */
#define ZUL_SPBLAS_FOR_EACH(X, ...)                    \
    ZUL_FOR_EACH_VALUE_WITH(X, , int64_t, __VA_ARGS__) \
    ZUL_FOR_EACH_VALUE_WITH(X, lp64_, int32_t, __VA_ARGS__)

/* The arguments that hold the matrix, for each format. */
#define ZUL_SPBLAS_COMPRESSED(T, Int) \
    const T *val, const Int *indices, const Int *starts, const Int *ends
#define ZUL_SPBLAS_THREE_ARRAYS(T, Int) const T *val, const Int *pointers, const Int *indices
#define ZUL_SPBLAS_COO(T, Int) const T *val, const Int *row_idx, const Int *col_idx, const Int *nnz
#define ZUL_SPBLAS_DIA(T, Int) const T *val, const Int *lval, const Int *idiag, const Int *ndiag
#define ZUL_SPBLAS_SKY(T, Int) const T *val, const Int *pointers
#define ZUL_SPBLAS_BSR_THREE_ARRAYS(T, Int) const Int *lb, ZUL_SPBLAS_THREE_ARRAYS(T, Int)

/* {csr,csc,coo,dia,sky}{mv,mm,sv,sm} */
#define ZUL_DECLARE(t, T, w, Int, format, MATRIX)                                           \
    ZUL_API void zul_spblas_##w##zul_##t##format##mv(                                       \
        const char* transa, const Int* m, const Int* k, const T* alpha, const char* descr,  \
        MATRIX(T, Int), const T* x, const T* beta, T* y);                                   \
    ZUL_API void zul_spblas_##w##zul_##t##format##mm(                                       \
        const char* transa, const Int* m, const Int* n, const Int* k, const T* alpha,       \
        const char* descr, MATRIX(T, Int), const T* b, const Int* ldb, const T* beta, T* c, \
        const Int* ldc);                                                                    \
    ZUL_API void zul_spblas_##w##zul_##t##format##sv(const char* transa, const Int* m,      \
                                                     const T* alpha, const char* descr,     \
                                                     MATRIX(T, Int), const T* x, T* y);     \
    ZUL_API void zul_spblas_##w##zul_##t##format##sm(                                       \
        const char* transa, const Int* m, const Int* n, const T* alpha, const char* descr,  \
        MATRIX(T, Int), const T* b, const Int* ldb, T* c, const Int* ldc);
ZUL_SPBLAS_FOR_EACH(ZUL_DECLARE, csr, ZUL_SPBLAS_COMPRESSED)
ZUL_SPBLAS_FOR_EACH(ZUL_DECLARE, csc, ZUL_SPBLAS_COMPRESSED)
ZUL_SPBLAS_FOR_EACH(ZUL_DECLARE, coo, ZUL_SPBLAS_COO)
ZUL_SPBLAS_FOR_EACH(ZUL_DECLARE, dia, ZUL_SPBLAS_DIA)
ZUL_SPBLAS_FOR_EACH(ZUL_DECLARE, sky, ZUL_SPBLAS_SKY)
#undef ZUL_DECLARE

/* bsr{mv,mm,sv,sm}: m and k count blocks of lb by lb values. */
#define ZUL_DECLARE(t, T, w, Int, MATRIX)                                                          \
    ZUL_API void zul_spblas_##w##zul_##t##bsrmv(const char* transa, const Int* m, const Int* k,    \
                                                const Int* lb, const T* alpha, const char* descr,  \
                                                MATRIX(T, Int), const T* x, const T* beta, T* y);  \
    ZUL_API void zul_spblas_##w##zul_##t##bsrmm(                                                   \
        const char* transa, const Int* m, const Int* n, const Int* k, const Int* lb,               \
        const T* alpha, const char* descr, MATRIX(T, Int), const T* b, const Int* ldb,             \
        const T* beta, T* c, const Int* ldc);                                                      \
    ZUL_API void zul_spblas_##w##zul_##t##bsrsv(const char* transa, const Int* m, const Int* lb,   \
                                                const T* alpha, const char* descr, MATRIX(T, Int), \
                                                const T* x, T* y);                                 \
    ZUL_API void zul_spblas_##w##zul_##t##bsrsm(                                                   \
        const char* transa, const Int* m, const Int* n, const Int* lb, const T* alpha,             \
        const char* descr, MATRIX(T, Int), const T* b, const Int* ldb, T* c, const Int* ldc);
ZUL_SPBLAS_FOR_EACH(ZUL_DECLARE, ZUL_SPBLAS_COMPRESSED)
#undef ZUL_DECLARE

/* {csr,csc,coo,bsr,dia}{gemv,symv,trsv}, for a square matrix of order m. */
#define ZUL_DECLARE(t, T, w, Int, stem, format, MATRIX)                                      \
    ZUL_API void zul_spblas_##w##stem##t##format##gemv(const char* transa, const Int* m,     \
                                                       MATRIX(T, Int), const T* x, T* y);    \
    ZUL_API void zul_spblas_##w##stem##t##format##symv(const char* uplo, const Int* m,       \
                                                       MATRIX(T, Int), const T* x, T* y);    \
    ZUL_API void zul_spblas_##w##stem##t##format##trsv(const char* uplo, const char* transa, \
                                                       const char* diag, const Int* m,       \
                                                       MATRIX(T, Int), const T* x, T* y);
#define ZUL_DECLARE_BOTH_BASES(format, MATRIX)             \
    ZUL_SPBLAS_FOR_EACH(ZUL_DECLARE, zul_, format, MATRIX) \
    ZUL_SPBLAS_FOR_EACH(ZUL_DECLARE, zul_cspblas_, format, MATRIX)
ZUL_DECLARE_BOTH_BASES(csr, ZUL_SPBLAS_THREE_ARRAYS)
ZUL_DECLARE_BOTH_BASES(csc, ZUL_SPBLAS_THREE_ARRAYS)
ZUL_DECLARE_BOTH_BASES(coo, ZUL_SPBLAS_COO)
ZUL_DECLARE_BOTH_BASES(bsr, ZUL_SPBLAS_BSR_THREE_ARRAYS)
ZUL_SPBLAS_FOR_EACH(ZUL_DECLARE, zul_, dia, ZUL_SPBLAS_DIA)
#undef ZUL_DECLARE_BOTH_BASES
#undef ZUL_DECLARE

/* Sums and products of one-based CSR matrices in three arrays. A is m by n.
     csradd      C = A + beta op(B)
     csrmultcsr  C = op(A) B, with k columns. `sort` may ask to sort A and B in place.
     csrmultd    the same into a dense column-major C
     zul_spblas_[lp64_]{s,d,c,z}sortrowpar  sorts the rows first to last by column
   `request` 0 computes C within nzmax entries, 1 gives only ic, and 2 fills the room that ic gives.
   `info` becomes 0, or the row that did not fit, or -1 for want of memory or of integer range. */
#define ZUL_DECLARE(t, T, w, Int, stem)                                                          \
    ZUL_API void zul_spblas_##w##stem##t##csradd(                                                \
        const char* trans, const Int* request, const Int* sort, const Int* m, const Int* n,      \
        const T* a, const Int* ja, const Int* ia, const T* beta, const T* b, const Int* jb,      \
        const Int* ib, T* c, Int* jc, Int* ic, const Int* nzmax, Int* info);                     \
    ZUL_API void zul_spblas_##w##stem##t##csrmultcsr(                                            \
        const char* trans, const Int* request, const Int* sort, const Int* m, const Int* n,      \
        const Int* k, T* a, Int* ja, const Int* ia, T* b, Int* jb, const Int* ib, T* c, Int* jc, \
        Int* ic, const Int* nzmax, Int* info);                                                   \
    ZUL_API void zul_spblas_##w##stem##t##csrmultd(                                              \
        const char* trans, const Int* m, const Int* n, const Int* k, const T* a, const Int* ja,  \
        const Int* ia, const T* b, const Int* jb, const Int* ib, T* c, const Int* ldc);          \
    ZUL_API int64_t zul_spblas_##w##t##sortrowpar(const Int* first, const Int* last,             \
                                                  const Int* ia, Int* ja, T* a);
ZUL_SPBLAS_FOR_EACH(ZUL_DECLARE, zul_)
#undef ZUL_DECLARE

#endif
