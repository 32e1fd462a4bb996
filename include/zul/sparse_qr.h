/* Sparse QR: least-squares problems on a real CSR handle with at least as many rows as columns.
   Every entry returns a status of zul/sparse.h. See docs/sparse_qr.md. */
#ifndef ZUL_SPARSE_QR_H
#define ZUL_SPARSE_QR_H

#include "zul/sparse.h"

/* The hint that makes the factorization set dependent columns aside. */
enum { ZUL_SPARSE_QR_WITH_PIVOTS = 1 };

/* zul_sparse_qr_reorder_i{4,8}: the analysis of the pattern.
   zul_sparse_set_qr_hint_i{4,8}: after it, until the next one. */
#define ZUL_DECLARE(w, Int)                                                           \
    ZUL_API int zul_sparse_qr_reorder_##w(sparse_matrix* a, sparse_descriptor descr); \
    ZUL_API int zul_sparse_set_qr_hint_##w(sparse_matrix* a, int hint);
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_DECLARE)
#undef ZUL_DECLARE

/* zul_sparse_{s,d}_..._i{4,8}, for one right-hand side (`columns` is 1):
     do_qr_reorder  the analysis, for a handle of this precision
     qr_factorize   A = Q R, from `values` in the order of the handle's, or from its own if null
     qr_solve       x = the least-squares solution of A x = b
     qr_qmult       x = Q^T b, one value for each row of A
     qr_rsolve      x = R^-1 b, for a b as qr_qmult gives it
     qr             reorder, factorize and solve */
#define ZUL_DECLARE(t, T, w, Int)                                                                 \
    ZUL_API int zul_sparse_##t##_do_qr_reorder_##w(sparse_matrix* a, sparse_descriptor descr);    \
    ZUL_API int zul_sparse_##t##_qr_factorize_##w(sparse_matrix* a, const T* values);             \
    ZUL_API int zul_sparse_##t##_qr_solve_##w(int operation, sparse_matrix* a, const T* unread,   \
                                              int layout, Int columns, T* x, Int ldx, const T* b, \
                                              Int ldb);                                           \
    ZUL_API int zul_sparse_##t##_qr_qmult_##w(int operation, sparse_matrix* a, int layout,        \
                                              Int columns, T* x, Int ldx, const T* b, Int ldb);   \
    ZUL_API int zul_sparse_##t##_qr_rsolve_##w(int operation, sparse_matrix* a, int layout,       \
                                               Int columns, T* x, Int ldx, const T* b, Int ldb);  \
    ZUL_API int zul_sparse_##t##_qr_##w(int operation, sparse_matrix* a, sparse_descriptor descr, \
                                        int layout, Int columns, T* x, Int ldx, const T* b,       \
                                        Int ldb);
ZUL_FOR_EACH_REAL_WITH(ZUL_DECLARE, i4, int32_t)
ZUL_FOR_EACH_REAL_WITH(ZUL_DECLARE, i8, int64_t)
#undef ZUL_DECLARE

#endif
