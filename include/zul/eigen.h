/* The sparse eigensolver: a few eigenpairs at one end of the spectrum of a real symmetric matrix
   held in a `sparse_matrix`. See docs/eigen.md.

   Names are zul_sparse_{s,d}_ev_{i4,i8}: the letter is the value type, and the suffix the width
   of the handle's indices and of the parameter words. */
#ifndef ZUL_EIGEN_H
#define ZUL_EIGEN_H

#include "zul/sparse.h"

/* Call X(letter, value type, suffix, index type) for each real form. */
#define ZUL_EIGEN_FOR_EACH_FORM(X) \
    ZUL_FOR_EACH_REAL_WITH(X, i4, int32_t) ZUL_FOR_EACH_REAL_WITH(X, i8, int64_t)

/* Fills the 16 parameter words with their defaults: word 1 (tolerance exponent) 6, word 6
   (eigenvectors) 1, the others 0. A null array gives ZUL_SPARSE_NULL_ARGUMENT. */
ZUL_API int zul_sparse_ee_init_i4(int32_t* params);
ZUL_API int zul_sparse_ee_init_i8(int64_t* params);

/* ev: the k0 largest ("L") or smallest ("S") eigenvalues of the symmetric matrix A (CSR or BSR,
   with the descriptor its products use), ascending in E, their residuals in res (res[i] belongs
   to E[i]) and, when word 6 is 1 and X is not null, their eigenvectors in the columns of X (n by
   k0). *k receives the number returned. The status is 5 when the iteration limit came first; the
   current pairs are returned all the same. */
#define ZUL_DECLARE(t, T, w, Int)                                                            \
    ZUL_API int zul_sparse_##t##_ev_##w(const char* which, Int* params, sparse_matrix* a,    \
                                        sparse_descriptor descr, Int k0, Int* k, T* E, T* X, \
                                        T* res);
ZUL_EIGEN_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

#endif
