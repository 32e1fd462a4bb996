/* The sparse eigensolver: a few eigenpairs at one end of the spectrum of a real symmetric matrix
   or pencil held in `sparse_matrix` handles, and a few singular triplets of a rectangular one.
   See docs/eigen.md.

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
#define ZUL_DECLARE(t, T, w, Int)                                                               \
    ZUL_API int zul_sparse_##t##_ev_##w(const char* which, Int* params, sparse_matrix* a,       \
                                        sparse_descriptor descr, Int k0, Int* k, T* E, T* X,    \
                                        T* res);                                                \
    ZUL_API int zul_sparse_##t##_gv_##w(                                                        \
        const char* which, Int* params, sparse_matrix* a, sparse_descriptor descr_a,            \
        sparse_matrix* b, sparse_descriptor descr_b, Int k0, Int* k, T* E, T* X, T* res);       \
    ZUL_API int zul_sparse_##t##_svd_##w(const char* which_e, const char* which_v, Int* params, \
                                         sparse_matrix* a, sparse_descriptor descr, Int k0,     \
                                         Int* k, T* E, T* U, T* V, T* res);
ZUL_EIGEN_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Building blocks --------------------------------------------------------------------------
   The entries above are made of these; they are exported for callers who assemble their own
   iteration. A factored B is described by six values, always together and in this order: its
   upper triangle in one-based compressed rows (row pointer, columns, values), the direct solver's
   handle array, its permutation and its 64 parameters. */

#define ZUL_DECLARE(t, T, w, Int)                                                                   \
    /* 0 when the handles and descriptors can be solved together; 3 when they are not square and    \
       of one order (unless svd is 1), 6 when they disagree in anything else. */                    \
    ZUL_API int zul_sparse_##t##_check_input_data_##w(sparse_matrix* a, sparse_descriptor descr_a,  \
                                                      sparse_matrix* b, sparse_descriptor descr_b,  \
                                                      Int svd);                                     \
    /* The upper triangle of a CSR handle as new one-based arrays, which the caller frees with      \
       zul_serv_free, also after a failure. */                                                      \
    ZUL_API int zul_sparse_##t##_convert_to_upper_tr_##w(                                           \
        sparse_matrix* a, sparse_descriptor descr, Int** rowptr, Int** colind, T** values);         \
    ZUL_API void zul_sparse_##t##_convert_to_long_##w(Int count, const Int* source,                 \
                                                      int64_t* target);                             \
    /* Factors the triangle in the first three values and stores the other three. */                \
    ZUL_API int zul_sparse_##t##_factorize_matrix_##w(Int n, Int** b_rowptr, Int** b_colind,        \
                                                      T** b_values, void*** b_handle,               \
                                                      Int** b_permutation, Int** b_parameters);     \
    ZUL_API int zul_sparse_##t##_optimize_krylov_##w(sparse_matrix* a, sparse_descriptor descr,     \
                                                     Int transposed);                               \
    ZUL_API int zul_sparse_##t##_optimize_subiter_##w(sparse_matrix* a, sparse_descriptor descr,    \
                                                      Int transposed);                              \
    /* The restarted iteration itself: A (generalized 0, singular 0), B⁻¹A with B's factor       \
       (generalized 1), or A·Aᵀ for which_v "L" and Aᵀ·A for "R" (singular 1). params is read \
       only. A factor whose triangle is not one-based gives 6. */                                   \
    ZUL_API int zul_sparse_##t##_krylovshur_##w(                                                    \
        const char* which_e, const char* which_v, Int rows, Int cols, sparse_matrix* a,             \
        sparse_matrix* b, sparse_descriptor descr_a, sparse_descriptor descr_b, Int* b_rowptr,      \
        Int* b_colind, T* b_values, void** b_handle, Int* b_permutation, Int* b_parameters,         \
        Int k0, Int* k, T* E, T* X, T* res, const Int* params, Int generalized, Int singular);      \
    /* Lanczos steps k to *m - 1 on A (singular 0), A·Aᵀ (singular 1, side "L") or Aᵀ·A       \
       ("R"), with full reorthogonalization when the letter is 'F'. v holds the unit vector of      \
       step k and receives the next one; alpha[i] and beta[i] belong to step k + i; the             \
       reorthogonalization coefficients are added into H (leading dimension *m on entry). A         \
       residual below 10^-tol ends the run and reduces *m. */                                       \
    ZUL_API int zul_sparse_##t##_m_step_lanczos_##w(                                                \
        char reorthogonalize, const char* side, Int k, Int rows, Int cols, Int singular,            \
        sparse_matrix* a, sparse_descriptor descr, Int* m, T* V, T* v, T* alpha, T* beta, Int tol,  \
        T* H);                                                                                      \
    /* Arnoldi steps k to *m - 1 on B⁻¹A with B's factor: Hessenberg columns added into H, the   \
       last residual norm in *residual. A residual below 10^(1 - tol) ends the run. */              \
    ZUL_API int zul_sparse_##t##_m_step_arnoldi_##w(                                                \
        Int k, Int n, sparse_matrix* a, sparse_descriptor descr, Int* m, Int* b_rowptr,             \
        Int* b_colind, T* b_values, void** b_handle, Int* b_permutation, Int* b_parameters, T* V,   \
        T* v, Int tol, T* H, T* residual);
ZUL_EIGEN_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- The count and the contour-integral road ---------------------------------------------------
   Chebyshev moments of the spectral density and the count of eigenvalues they give, exact counts
   by inertia, and the polynomial-filter subspace iteration. The count helpers give 0 on success,
   -1 for a bad letter or refused memory, -6 for a failed transform or no crossing, and -11 for a
   failed solve with B. */

#define ZUL_DECLARE(t, T, w, Int)                                                                  \
    /* Moments of A, or of the operator with the eigenvalues of A A^T (singular 1), from probes    \
       blocks of n by p; resumed from *counter. */                                                 \
    ZUL_API Int zul_sparse_##t##_cheb_pol_ev_##w(Int p, Int n, Int m, Int count, Int* counter,     \
                                                 sparse_matrix* a, sparse_descriptor descr, T* mu, \
                                                 T* v0, T* v1, Int singular, T c, T h);            \
    ZUL_API Int zul_sparse_##t##_cheb_pol_ev_exact_##w(Int probes, Int n, Int count, Int* rowptr,  \
                                                       Int* colind, T* values, T* mu, T c, T h);   \
    ZUL_API Int zul_sparse_##t##_cheb_exp_coeff_##w(Int count, T* mu, T* gamma, Int damping,       \
                                                    const char* which);                            \
    ZUL_API Int zul_sparse_##t##_fft_##w(T* gamma, T* out, Int count, const char* which);          \
    ZUL_API Int zul_sparse_##t##_bisection_##w(T c, T r, T a, T b, Int count, T* gamma,            \
                                               Int target, T* result);                             \
    ZUL_API Int zul_sparse_##t##_subdivide_##w(T c, T r, const char* which, T* gamma, Int total,   \
                                               Int parts, Int count, T* left, T* right);           \
    ZUL_API int zul_sparse_##t##_estimate_eig_interval_##w(                                        \
        sparse_matrix* a, sparse_descriptor descr, Int n, Int cols, Int singular, T* lower,        \
        T* upper);                                                                                 \
    ZUL_API int zul_sparse_##t##_estimate_eig_interval_gv_##w(                                     \
        sparse_matrix* a, sparse_descriptor descr, Int n, T* lower, T* upper, Int* b_rowptr,       \
        Int* b_colind, T* b_values, void** b_handle, Int* b_permutation, Int* b_parameters);       \
    ZUL_API Int zul_sparse_##t##_dcreate_identity_matrix_##w(                                      \
        Int n, Int base, Int bs, Int** rowptr, Int** colind, T** values);                          \
    /* 1 when the eigenvalues in (a, b] are about `target` (*count receives them), 0 when not,     \
       other values on a failure. */                                                               \
    ZUL_API Int zul_sparse_##t##_sylvestr_check_ev_##w(Int n, sparse_matrix* a,                    \
                                                       sparse_descriptor descr, Int target,        \
                                                       Int* count, T a_end, T b_end);              \
    ZUL_API Int zul_sparse_##t##_sylvestr_check_gv_##w(Int n, sparse_matrix* a, sparse_matrix* b,  \
                                                       sparse_descriptor descr, Int target,        \
                                                       Int* count, T a_end, T b_end);              \
    ZUL_API Int zul_sparse_##t##_evcount_##w(const char* which, Int n, sparse_matrix* a,           \
                                             sparse_descriptor descr, Int k0, Int* count, T* emin, \
                                             T* emax);                                             \
    ZUL_API Int zul_sparse_##t##_gvcount_##w(                                                      \
        const char* which, Int n, sparse_matrix* a, sparse_descriptor descr, sparse_matrix* b,     \
        Int* b_rowptr, Int* b_colind, T* b_values, void** b_handle, Int* b_permutation,            \
        Int* b_parameters, Int k0, Int* count, T* emin, T* emax);                                  \
    ZUL_API Int zul_sparse_##t##_interval_partition_##w(                                           \
        const char* which, sparse_matrix* a, sparse_descriptor descr, Int n, Int cols, Int k,      \
        Int parts, T* left, T* right, T* lower, T* upper, Int singular);
ZUL_EIGEN_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

/* Generalized moments (B^-1 A, blocks by columns) and the polynomial-filter iteration. The single
   form with 64-bit indices has B's row pointer after the matrix, and an unread word after found. */
#define ZUL_DECLARE(t, T, w, Int)                                                             \
    ZUL_API Int zul_sparse_##t##_cheb_pol_gv_##w(                                             \
        Int p, Int n, Int count, Int* counter, sparse_matrix* a, sparse_descriptor descr,     \
        Int* b_rowptr, Int* b_colind, T* b_values, void** b_handle, Int* b_permutation,       \
        Int* b_parameters, T* mu, T* v0, T* v1, T c, T h);                                    \
    ZUL_API Int zul_sparse_##t##_feast_polynomial_##w(                                        \
        const char* side, Int rows, Int cols, Int k0, sparse_matrix* a, T* E,                 \
        sparse_descriptor descr, T* X, T* res, Int* found, Int singular, Int* params, T emin, \
        T emax, T lo, T hi);
ZUL_DECLARE(d, double, i4, int32_t)
ZUL_DECLARE(d, double, i8, int64_t)
ZUL_DECLARE(s, float, i4, int32_t)
#undef ZUL_DECLARE
ZUL_API int64_t zul_sparse_s_cheb_pol_gv_i8(int64_t p, int64_t n, int64_t count, int64_t* counter,
                                            sparse_matrix* a, int64_t* b_rowptr,
                                            sparse_descriptor descr, int64_t* b_colind,
                                            float* b_values, void** b_handle,
                                            int64_t* b_permutation, int64_t* b_parameters,
                                            float* mu, float* v0, float* v1, float c, float h);
ZUL_API int64_t zul_sparse_s_feast_polynomial_i8(const char* side, int64_t rows, int64_t cols,
                                                 int64_t k0, sparse_matrix* a, float* E,
                                                 sparse_descriptor descr, float* X, float* res,
                                                 int64_t* found, int64_t unread, int64_t singular,
                                                 int64_t* params, float emin, float emax, float lo,
                                                 float hi);

#endif
