// The exported helpers of the count and the contour roads, in the four forms s/d by i4/i8:
//   zul_sparse_{s,d}_{cheb_pol_ev,cheb_pol_gv,cheb_pol_ev_exact,cheb_exp_coeff,fft,bisection,
//   subdivide,estimate_eig_interval,estimate_eig_interval_gv,dcreate_identity_matrix,
//   sylvestr_check_ev,sylvestr_check_gv,evcount,gvcount,interval_partition,
//   feast_polynomial}_{i4,i8}
#include "eigen/contour.h"
#include "support/export.h"
#include "zul/eigen.h"

namespace zul::eigen {
namespace {

// Puts the templates that count and bracket eigenvalues behind exported names. A wrapper does no
// numerical work: it gathers the matrix, descriptor and sizes into a Counted where the template
// wants one, gathers six loose arrays into a Factor where B is involved, makes one call and
// returns its result unchanged. No state is kept here between calls. What links the helpers is
// held in the caller's arrays: mu is an argument of both the moment helpers and cheb_exp_coeff,
// and gamma of cheb_exp_coeff, fft, bisection and subdivide. Nearly all forms come from macros;
// two are written out because their argument lists differ.
template <Real T, Index I>
Factor<T, I> factor_of(I* rowptr, I* colind, T* values, void** handle, I* perm, I* params) {
    // The members are filled by position, so this order must stay the order in which Factor takes
    // them. rowptr, colind, perm and params all have the type I*, so exchanging two of them would
    // still compile and would only show up as a wrong solve.
    return {rowptr, colind, values, handle, perm, params};
}

}  // namespace
}  // namespace zul::eigen

// The macro takes the scalar's letter and type, then the width suffix and index type. Flags are
// not read alike: cheb_pol_ev and estimate_eig_interval count only singular == 1 as set, so 2 acts
// like 0, while interval_partition hands its flag on untouched. The first argument of
// cheb_pol_ev_exact is unnamed and ignored, but callers must still pass it. The standard and
// generalized forms share their templates: sylvestr_check_ev passes a null B, and evcount passes
// standard_count with a null B and an empty factor, where gvcount passes pencil_rule, B and its
// factor.
#define ZUL_COUNT_HELPERS(t, T, w, I)                                                              \
    ZUL_EXPORT I zul_sparse_##t##_cheb_pol_ev_##w(I p, I n, I m, I count, I* counter,              \
                                                  sparse_matrix* a, sparse_descriptor descr,       \
                                                  T* mu, T* v0, T* v1, I singular, T c, T h) {     \
        const zul::eigen::Counted<T, I> op{a, descr, n, m, singular == 1};                         \
        return zul::eigen::moments<T, I>(op, p, count, counter, mu, v0, v1, c, h);                 \
    }                                                                                              \
    ZUL_EXPORT I zul_sparse_##t##_cheb_pol_ev_exact_##w(I, I n, I count, I* rowptr, I* colind,     \
                                                        T* values, T* mu, T c, T h) {              \
        return zul::eigen::exact_moments<T, I>(n, count, rowptr, colind, values, mu, c, h);        \
    }                                                                                              \
    ZUL_EXPORT I zul_sparse_##t##_cheb_exp_coeff_##w(I count, T* mu, T* gamma, I damping,          \
                                                     const char* which) {                          \
        return zul::eigen::cheb_exp_coeff<T, I>(count, mu, gamma, damping, which);                 \
    }                                                                                              \
    ZUL_EXPORT I zul_sparse_##t##_fft_##w(T* gamma, T* out, I count, const char* which) {          \
        return zul::eigen::fft<T, I>(gamma, out, count, which);                                    \
    }                                                                                              \
    ZUL_EXPORT I zul_sparse_##t##_bisection_##w(T c, T r, T a, T b, I count, T* gamma, I target,   \
                                                T* result) {                                       \
        return zul::eigen::bisection<T, I>(c, r, a, b, count, gamma, target, result);              \
    }                                                                                              \
    ZUL_EXPORT I zul_sparse_##t##_subdivide_##w(T c, T r, const char* which, T* gamma, I total,    \
                                                I parts, I count, T* left, T* right) {             \
        return zul::eigen::subdivide<T, I>(c, r, which, gamma, total, parts, count, left, right);  \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_estimate_eig_interval_##w(                                     \
        sparse_matrix* a, sparse_descriptor descr, I n, I cols, I singular, T* lower, T* upper) {  \
        const zul::eigen::Counted<T, I> op{a, descr, n, cols, singular == 1};                      \
        return zul::eigen::estimate_interval<T, I>(op, n, lower, upper);                           \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_estimate_eig_interval_gv_##w(                                  \
        sparse_matrix* a, sparse_descriptor descr, I n, T* lower, T* upper, I* rowptr, I* colind,  \
        T* values, void** handle, I* perm, I* params) {                                            \
        zul::eigen::Counted<T, I> op{a, descr, n};                                                 \
        op.b = zul::eigen::factor_of<T, I>(rowptr, colind, values, handle, perm, params);          \
        return zul::eigen::estimate_interval<T, I>(op, n, lower, upper);                           \
    }                                                                                              \
    ZUL_EXPORT I zul_sparse_##t##_dcreate_identity_matrix_##w(I n, I base, I bs, I** rowptr,       \
                                                              I** colind, T** values) {            \
        return zul::eigen::identity<T, I>(n, base, bs, rowptr, colind, values);                    \
    }                                                                                              \
    ZUL_EXPORT I zul_sparse_##t##_sylvestr_check_ev_##w(                                           \
        I n, sparse_matrix* a, sparse_descriptor descr, I target, I* count, T lo, T hi) {          \
        return zul::eigen::inertia_check<T, I>(n, a, nullptr, descr, target, count, lo, hi);       \
    }                                                                                              \
    ZUL_EXPORT I zul_sparse_##t##_sylvestr_check_gv_##w(I n, sparse_matrix* a, sparse_matrix* b,   \
                                                        sparse_descriptor descr, I target,         \
                                                        I* count, T lo, T hi) {                    \
        return zul::eigen::inertia_check<T, I>(n, a, b, descr, target, count, lo, hi);             \
    }                                                                                              \
    ZUL_EXPORT I zul_sparse_##t##_evcount_##w(const char* which, I n, sparse_matrix* a,            \
                                              sparse_descriptor descr, I k0, I* count, T* emin,    \
                                              T* emax) {                                           \
        return zul::eigen::count_eigenvalues<T, I>(zul::eigen::standard_count, which, n, a, descr, \
                                                   nullptr, {}, k0, count, emin, emax);            \
    }                                                                                              \
    ZUL_EXPORT I zul_sparse_##t##_gvcount_##w(                                                     \
        const char* which, I n, sparse_matrix* a, sparse_descriptor descr, sparse_matrix* b,       \
        I* rowptr, I* colind, T* values, void** handle, I* perm, I* params, I k0, I* count,        \
        T* emin, T* emax) {                                                                        \
        return zul::eigen::count_eigenvalues<T, I>(                                                \
            zul::eigen::pencil_rule<T, I>(), which, n, a, descr, b,                                \
            zul::eigen::factor_of<T, I>(rowptr, colind, values, handle, perm, params), k0, count,  \
            emin, emax);                                                                           \
    }                                                                                              \
    ZUL_EXPORT I zul_sparse_##t##_interval_partition_##w(                                          \
        const char* which, sparse_matrix* a, sparse_descriptor descr, I n, I cols, I k, I parts,   \
        T* left, T* right, T* lower, T* upper, I singular) {                                       \
        return zul::eigen::interval_partition<T, I>(which, a, descr, n, cols, k, parts, left,      \
                                                    right, lower, upper, singular);                \
    }
// The expansion happens outside zul::eigen, which is why the macro body spells out that namespace
// at every call. A helper added to the macro appears in each form with one argument order, so a
// helper whose order differs in a single form cannot live there and needs a definition of its own.
ZUL_EIGEN_FOR_EACH_FORM(ZUL_COUNT_HELPERS)

// zul_sparse_{d_i4,d_i8,s_i4}_cheb_pol_gv and _feast_polynomial; the s_i8 forms below keep their
// own argument lists.
#define ZUL_GV_MOMENTS(t, T, w, I)                                                                \
    ZUL_EXPORT I zul_sparse_##t##_cheb_pol_gv_##w(                                                \
        I p, I n, I count, I* counter, sparse_matrix* a, sparse_descriptor descr, I* rowptr,      \
        I* colind, T* values, void** handle, I* perm, I* params, T* mu, T* v0, T* v1, T c, T h) { \
        zul::eigen::Counted<T, I> op{a, descr, n};                                                \
        op.b = zul::eigen::factor_of<T, I>(rowptr, colind, values, handle, perm, params);         \
        return zul::eigen::moments<T, I>(op, p, count, counter, mu, v0, v1, c, h);                \
    }                                                                                             \
    ZUL_EXPORT I zul_sparse_##t##_feast_polynomial_##w(                                           \
        const char* side, I rows, I cols, I k0, sparse_matrix* a, T* E, sparse_descriptor descr,  \
        T* X, T* res, I* found, I singular, I* pm, T emin, T emax, T lo, T hi) {                  \
        return zul::eigen::feast_polynomial<T, I>(side, rows, cols, k0, a, E, descr, X, res,      \
                                                  found, singular, pm, emin, emax, lo, hi);       \
    }
ZUL_GV_MOMENTS(d, double, i4, int32_t)
ZUL_GV_MOMENTS(d, double, i8, int64_t)
ZUL_GV_MOMENTS(s, float, i4, int32_t)

ZUL_EXPORT int64_t zul_sparse_s_cheb_pol_gv_i8(int64_t p, int64_t n, int64_t count,
                                               int64_t* counter, sparse_matrix* a, int64_t* rowptr,
                                               sparse_descriptor descr, int64_t* colind,
                                               float* values, void** handle, int64_t* perm,
                                               int64_t* params, float* mu, float* v0, float* v1,
                                               float c, float h) {
    // Only the matrix, descriptor and n are given, as in the macro's version; the column count and
    // the singular flag that cheb_pol_ev also passes are left out. op is not const because its
    // factor is attached in the next statement.
    zul::eigen::Counted<float, int64_t> op{a, descr, n};
    // In this form rowptr comes before descr and colind after it, whereas the macro's forms keep
    // rowptr and colind together behind descr. The arguments are put back into factor_of's order
    // here, so the difference ends at the signature.
    op.b = zul::eigen::factor_of<float, int64_t>(rowptr, colind, values, handle, perm, params);
    // From here the call is the same as in the other forms. The factor must already be in op.b,
    // since moments receives B through op and has no argument for it.
    return zul::eigen::moments<float, int64_t>(op, p, count, counter, mu, v0, v1, c, h);
}

// Takes seventeen arguments where the macro's forms take sixteen: an unnamed int64_t sits between
// found and singular and is never read. It has to stay in the signature, because without it
// singular, pm and the values behind them would each be taken from the wrong position in a
// caller's list. Any value may be passed in that slot.
ZUL_EXPORT int64_t zul_sparse_s_feast_polynomial_i8(const char* side, int64_t rows, int64_t cols,
                                                    int64_t k0, sparse_matrix* a, float* E,
                                                    sparse_descriptor descr, float* X, float* res,
                                                    int64_t* found, int64_t, int64_t singular,
                                                    int64_t* pm, float emin, float emax, float lo,
                                                    float hi) {
    // The ignored argument is dropped here, so the template sees the same sixteen arguments, in
    // the same order, as in the other three forms. A change to feast_polynomial's parameters must
    // therefore be made both here and in ZUL_GV_MOMENTS.
    return zul::eigen::feast_polynomial<float, int64_t>(side, rows, cols, k0, a, E, descr, X, res,
                                                        found, singular, pm, emin, emax, lo, hi);
}
