// The eigensolver's entries: zul_sparse_ee_init_{i4,i8}, the ev, gv and svd entries and the
// exported building blocks, in the four members.
#include <algorithm>

#include "eigen/contour.h"
#include "eigen/frame.h"
#include "eigen/krylov_schur.h"
#include "support/export.h"
#include "zul/eigen.h"

namespace zul::eigen {
namespace {

// Checks the arguments of the eigenvalue and singular value entries, picks a solver for them and
// exports some of the steps as separate calls. The caller's parameter array runs through it all:
// ee_init fills it, and the entries read the method, basis, limit and other words from it. ev, gv
// and svd validate first, then ask krylov_schur_chosen; a refusal sends them to the contour or
// polynomial solver, otherwise they prepare the matrix, build an Operator and end in krylov_road.
// krylovshur reaches krylov_road directly, with B's factor supplied by the caller.
constexpr int parameter_words = 16;

// The array must have room for parameter_words entries, since all of them are written. Zero is a
// working value for the words left alone: krylov_road reads a basis of 0 as default_basis(k0) and
// a limit of 0 as 10000.
template <Index I>
int ee_init(I* params) {
    if (!params) return ZUL_SPARSE_NULL_ARGUMENT;
    // Clearing comes first because it covers the whole array; done later, it would wipe out the
    // two non-zero defaults.
    std::fill_n(params, parameter_words, I(0));
    params[int(Word::tolerance)] = 6;
    params[int(Word::vectors)] = 1;
    return ZUL_SPARSE_SUCCESS;
}

/// The checks every road shares: k0 within 1..n, and no negative basis or limit.
template <Index I>
bool sizes_fit(const I* params, I k0, int64_t n) {
    // An n of 0 fails for every k0, since k0 cannot be both at least 1 and at most 0, so an empty
    // matrix ends as an invalid value. A basis or limit of 0 passes because it asks for the
    // default.
    return k0 >= 1 && k0 <= n && params[int(Word::basis)] >= 0 && params[int(Word::limit)] >= 0;
}

/// The Krylov-Schur iteration on `op`, with the words of `params` (read only: a limit of 0
/// means 10000). *k receives k0 when the pairs are delivered, and is left alone otherwise.
template <Real T, Index I>
int krylov_road(const char* which, Operator<T, I>& op, const I* params, I k0, I* k, T* E, T* X,
                T* res, bool* written = nullptr) {
    const int64_t n = op.n();
    // The entries have made this test already, but krylovshur arrives without it.
    if (!sizes_fit(params, k0, n)) return ZUL_SPARSE_INVALID_VALUE;
    const I basis = params[int(Word::basis)], limit = params[int(Word::limit)];
    // The basis is capped at n, whether it was given or is the default: with n = 10 and a basis
    // word of 50, settings.basis becomes 10.
    KrylovSettings settings{.tolerance = params[int(Word::tolerance)],
                            .basis = std::min<int64_t>(basis ? basis : default_basis(k0), n),
                            .limit = limit ? limit : 10000,
                            .vectors = params[int(Word::vectors)],
                            .absolute = params[int(Word::scale)] != 0,
                            .test = params[int(Word::test)]};
    // The basis must be larger than k0 unless it already spans the whole space. With n = 100 and
    // k0 = 5, a basis of 5 is refused and 6 is accepted; with n = 5 and k0 = 5, a basis word of 8
    // is capped to 5, which equals n and passes.
    if (settings.basis <= k0 && settings.basis != n) return ZUL_SPARSE_INVALID_VALUE;
    bool delivered = false;
    // Only the first letter of which is read, and anything but 'L' selects the other end, so
    // callers must have run wanted_end before.
    const int status = krylov_schur<T, I>(*which == 'L', op, k0, settings, E, X, res, delivered);
    if (delivered) *k = k0;
    // Status and delivery are reported apart because a status other than success can still come
    // with usable pairs; svd needs to tell the two cases apart.
    if (written) *written = delivered;
    return status;
}

/// On the Krylov-Schur road a limit of 0 is replaced in the caller's array.
template <Index I>
void krylov_limit(I* params) {
    // The caller finds 10000 in the array after the call, and a later call with the same array
    // starts from it. krylovshur takes its parameters as const and cannot do this, which is why
    // krylov_road applies the same default itself.
    if (params[int(Word::limit)] == 0) params[int(Word::limit)] = 10000;
}

// The selector is judged before the other pointers, so a bad letter gives an invalid value even
// when the matrix is null. Everything that can be refused cheaply is refused before a solver is
// chosen.
template <Real T, Index I>
int ev(const char* which, I* params, sparse_matrix* a, sparse_descriptor descr, I k0, I* k, T* E,
       T* X, T* res) {
    if (!which) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!wanted_end(which)) return ZUL_SPARSE_INVALID_VALUE;
    if (!params || !a || !k || !E || !res) return ZUL_SPARSE_NULL_ARGUMENT;
    // The check works on a pair of matrices; with no B, A and its descriptor fill both places. The
    // last argument says whether the input is for the singular value problem.
    if (const int status = check_input_data<T, I>(a, descr, a, descr, false)) return status;
    const int64_t n = scalar_rows<T, I>(a);
    if (!sizes_fit(params, k0, n)) return ZUL_SPARSE_INVALID_VALUE;
    if (!krylov_schur_chosen(params[int(Word::method)], k0, n)) {
        // The null matrix and the empty factor mark the standard problem; gv passes B and its
        // factor in the same places. The return comes before krylov_limit, so on this road a limit
        // of 0 is still 0 when contour gets the array.
        return contour<T, I>(which, params, a, descr, nullptr, {}, n, k0, k, E, X, res);
    }
    krylov_limit(params);
    // A matrix described as general is taken as symmetric through its upper triangle, as the
    // contour road reads it.
    if (descr.matrix_type == 20) descr = sparse_descriptor{21, 41, 50};
    // Must follow the change of descriptor, so that the matrix is prepared under the same
    // description the Operator uses. descr is a by-value parameter, so the caller's descriptor
    // keeps its type.
    if (const int status = optimize_krylov<I>(a, descr, false)) return status;
    Operator<T, I> op(Operator<T, I>::Kind::plain, a, descr);
    return krylov_road<T, I>(which, op, params, k0, k, E, X, res);
}

// Follows the same order of checks as ev, with B added. B is factored before the solver is chosen
// because both roads take the factor.
template <Real T, Index I>
int gv(const char* which, I* params, sparse_matrix* a, sparse_descriptor da, sparse_matrix* b,
       sparse_descriptor db, I k0, I* k, T* E, T* X, T* res) {
    if (!which) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!wanted_end(which)) return ZUL_SPARSE_INVALID_VALUE;
    if (!params || !a || !b || !k || !E || !res) return ZUL_SPARSE_NULL_ARGUMENT;
    if (const int status = check_input_data<T, I>(a, da, b, db, false)) return status;
    const int64_t n = scalar_rows<T, I>(a);
    if (!sizes_fit(params, k0, n)) return ZUL_SPARSE_INVALID_VALUE;
    // B's factor is released on every return from here on.
    FactorOwner<T, I> factor;
    // A failure ends the call here with the factorization's own status, before either solver has
    // run.
    if (const int status = prepare_factor<T, I>(b, db, I(n), factor)) return status;
    if (!krylov_schur_chosen(params[int(Word::method)], k0, n)) {
        return contour<T, I>(which, params, a, da, b, factor.get(), n, k0, k, E, X, res);
    }
    krylov_limit(params);
    if (const int status = optimize_krylov<I>(a, da, false)) return status;
    // op is declared after factor and so is destroyed before it; keep that order, as op is built
    // from what factor.get() returns.
    Operator<T, I> op(a, da, b, db, factor.get());
    return krylov_road<T, I>(which, op, params, k0, k, E, X, res);
}

// which_e picks the end of the spectrum and which_v the side whose vectors are computed. Both are
// tested for null before either is read, and both letters are judged before the remaining
// pointers.
template <Real T, Index I>
int svd(const char* which_e, const char* which_v, I* params, sparse_matrix* a,
        sparse_descriptor descr, I k0, I* k, T* E, T* U, T* V, T* res) {
    if (!which_e || !which_v) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!side_letter(which_v) || !wanted_end(which_e)) return ZUL_SPARSE_INVALID_VALUE;
    if (!params || !a || !k || !E || !res) return ZUL_SPARSE_NULL_ARGUMENT;
    if (const int status = check_input_data<T, I>(a, descr, a, descr, true)) return status;
    const bool left = *which_v == 'L';
    const int64_t rows = scalar_rows<T, I>(a), cols = scalar_cols<T, I>(a);
    // The side fixes the order of the problem. For a 100 by 20 matrix, 'L' gives dim = 100 with
    // vectors going to U, and any other accepted letter gives dim = 20 with vectors going to V; k0
    // = 30 is then within range only for 'L'.
    const int64_t dim = left ? rows : cols;
    T* vectors = left ? U : V;
    if (!sizes_fit(params, k0, dim)) return ZUL_SPARSE_INVALID_VALUE;
    if (!krylov_schur_chosen(params[int(Word::method)], k0, rows)) {
        return polynomial_svd<T, I>(which_e, which_v, params, a, descr, rows, cols, k0, k, E, U, V,
                                    res);
    }
    krylov_limit(params);
    // The last argument asks for the transposed product to be prepared as well, which ev and gv do
    // not need.
    if (const int status = optimize_krylov<I>(a, descr, true)) return status;
    using Kind = typename Operator<T, I>::Kind;
    Operator<T, I> op(left ? Kind::left : Kind::right, a, descr);
    bool delivered = false;
    // Only the array of the chosen side is passed on, so this road leaves the other one untouched,
    // while polynomial_svd receives both U and V.
    const int status = krylov_road<T, I>(which_e, op, params, k0, k, E, vectors, res, &delivered);
    // Without delivery *k was not set by this call, so it must not be used as the length of E in
    // the conversion below.
    if (!delivered) return status;
    // Pairs that the limit delivered are still turned into singular values.
    return singular_values(*k, E) ? status : ZUL_SPARSE_MISSING_DATA;
}

// ---- Building blocks ---------------------------------------------------------------------------

template <Index I>
void convert_to_long(I count, const I* source, int64_t* target) {
    // Both arrays must hold count entries, and a count of 0 or less copies nothing. With 32-bit
    // input they must not share storage: writing target[0] would cover source[1] before it is
    // read.
    for (I i = 0; i < count; ++i) target[i] = int64_t(source[i]);
}

template <Real T, Index I>
int factorize(I n, I** rowptr, I** colind, T** values, void*** handle, I** permutation,
              I** parameters) {
    // The outer pointers are tested first, so the short-circuit keeps *rowptr, *colind and *values
    // from being read through null. The other three are outputs, and what they point to may hold
    // anything on entry.
    if (!rowptr || !colind || !values || !handle || !permutation || !parameters || !*rowptr ||
        !*colind || !*values) {
        return ZUL_SPARSE_NULL_ARGUMENT;
    }
    Factorization<T, I> f{.rowptr = *rowptr, .colind = *colind, .values = *values};
    // On failure the three output pointers are left as they were, so a caller must look at the
    // status before using them.
    if (const int status = factorize_matrix<T, I>(n, f)) return status;
    *handle = f.handle;
    *permutation = f.permutation;
    *parameters = f.parameters;
    return ZUL_SPARSE_SUCCESS;
}

// Runs the Krylov-Schur iteration without choosing a method. It calls neither optimize_krylov nor
// a factorization: both are exported separately, and the generalized problem expects B's factor
// ready in the six b_ arrays.
template <Real T, Index I>
int krylovshur(const char* which_e, const char* which_v, I rows, I cols, sparse_matrix* a,
               sparse_matrix* b, sparse_descriptor da, sparse_descriptor db, I* b_rowptr,
               I* b_colind, T* b_values, void** b_handle, I* b_permutation, I* b_parameters, I k0,
               I* k, T* E, T* X, T* res, const I* params, I generalized, I singular) {
    if (!which_e || !which_v || !a || !k || !E || !res || !params || (generalized && !b)) {
        return ZUL_SPARSE_NULL_ARGUMENT;
    }
    if (!wanted_end(which_e)) return ZUL_SPARSE_INVALID_VALUE;
    // which_v must be non-null in every case, but its letter matters only for the singular value
    // problem.
    if (singular && !side_letter(which_v)) return ZUL_SPARSE_INVALID_VALUE;
    if (const int status = check_input_data<T, I>(a, da, generalized ? b : a, generalized ? db : da,
                                                  singular != 0)) {
        return status;
    }
    // rows and cols serve only as a cross-check against the matrix; the sizes used later come from
    // the operator.
    if (rows != scalar_rows<T, I>(a) || cols != scalar_cols<T, I>(a)) {
        return ZUL_SPARSE_INVALID_VALUE;
    }
    using Kind = typename Operator<T, I>::Kind;
    // This flag is tested first, so it decides the road when generalized is set too.
    if (singular) {
        Operator<T, I> op(*which_v == 'L' ? Kind::left : Kind::right, a, da);
        // E is returned as the iteration leaves it; the conversion by singular_values is a step of
        // svd and is not made here.
        return krylov_road<T, I>(which_e, op, params, k0, k, E, X, res);
    }
    if (!generalized) {
        Operator<T, I> op(Kind::plain, a, da);
        return krylov_road<T, I>(which_e, op, params, k0, k, E, X, res);
    }
    // Tested only on this road, so callers of the other two may pass null for all six.
    if (!b_rowptr || !b_colind || !b_values || !b_handle || !b_permutation || !b_parameters) {
        return ZUL_SPARSE_NULL_ARGUMENT;
    }
    // B's triangle is one-based, as the entries make it: the solver would take a zero-based one,
    // but ‖B‖ and the bounds on the values read it by one-based rows.
    if (b_rowptr[0] != 1) return ZUL_SPARSE_NOT_SUPPORTED;
    const Factorization<T, I> f{b_rowptr, b_colind,      b_values,
                                b_handle, b_permutation, b_parameters};
    Operator<T, I> op(a, da, b, db, f);
    return krylov_road<T, I>(which_e, op, params, k0, k, E, X, res);
}

}  // namespace
}  // namespace zul::eigen

// zul_sparse_ee_init_{i4,i8}
#define ZUL_EE_INIT(w, I) \
    ZUL_EXPORT int zul_sparse_ee_init_##w(I* params) { return zul::eigen::ee_init(params); }
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_EE_INIT)

// zul_sparse_{s,d}_{ev,gv,svd}_{i4,i8}
#define ZUL_ENTRIES(t, T, w, I)                                                                    \
    ZUL_EXPORT int zul_sparse_##t##_ev_##w(const char* which, I* params, sparse_matrix* a,         \
                                           sparse_descriptor descr, I k0, I* k, T* E, T* X,        \
                                           T* res) {                                               \
        return zul::eigen::ev<T, I>(which, params, a, descr, k0, k, E, X, res);                    \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_gv_##w(const char* which, I* params, sparse_matrix* a,         \
                                           sparse_descriptor da, sparse_matrix* b,                 \
                                           sparse_descriptor db, I k0, I* k, T* E, T* X, T* res) { \
        return zul::eigen::gv<T, I>(which, params, a, da, b, db, k0, k, E, X, res);                \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_svd_##w(const char* which_e, const char* which_v, I* params,   \
                                            sparse_matrix* a, sparse_descriptor descr, I k0, I* k, \
                                            T* E, T* U, T* V, T* res) {                            \
        return zul::eigen::svd<T, I>(which_e, which_v, params, a, descr, k0, k, E, U, V, res);     \
    }
ZUL_EIGEN_FOR_EACH_FORM(ZUL_ENTRIES)

// The building blocks
#define ZUL_BLOCKS(t, T, w, I)                                                                     \
    ZUL_EXPORT int zul_sparse_##t##_check_input_data_##w(                                          \
        sparse_matrix* a, sparse_descriptor da, sparse_matrix* b, sparse_descriptor db, I svd) {   \
        if (!a || !b) return ZUL_SPARSE_NULL_ARGUMENT;                                             \
        return zul::eigen::check_input_data<T, I>(a, da, b, db, svd != 0);                         \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_convert_to_upper_tr_##w(                                       \
        sparse_matrix* a, sparse_descriptor descr, I** rowptr, I** colind, T** values) {           \
        return zul::eigen::convert_to_upper_tr<T, I>(a, descr, rowptr, colind, values);            \
    }                                                                                              \
    ZUL_EXPORT void zul_sparse_##t##_convert_to_long_##w(I count, const I* source,                 \
                                                         int64_t* target) {                        \
        zul::eigen::convert_to_long(count, source, target);                                        \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_factorize_matrix_##w(I n, I** rowptr, I** colind, T** values,  \
                                                         void*** handle, I** permutation,          \
                                                         I** parameters) {                         \
        return zul::eigen::factorize<T, I>(n, rowptr, colind, values, handle, permutation,         \
                                           parameters);                                            \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_optimize_krylov_##w(sparse_matrix* a, sparse_descriptor descr, \
                                                        I transposed) {                            \
        if (!a) return ZUL_SPARSE_NULL_ARGUMENT;                                                   \
        return zul::eigen::optimize_krylov<I>(a, descr, transposed == 1);                          \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_optimize_subiter_##w(sparse_matrix* a,                         \
                                                         sparse_descriptor descr, I transposed) {  \
        if (!a) return ZUL_SPARSE_NULL_ARGUMENT;                                                   \
        return zul::eigen::optimize_subiter<I>(a, descr, transposed == 1);                         \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_krylovshur_##w(                                                \
        const char* which_e, const char* which_v, I rows, I cols, sparse_matrix* a,                \
        sparse_matrix* b, sparse_descriptor da, sparse_descriptor db, I* b_rowptr, I* b_colind,    \
        T* b_values, void** b_handle, I* b_permutation, I* b_parameters, I k0, I* k, T* E, T* X,   \
        T* res, const I* params, I generalized, I singular) {                                      \
        return zul::eigen::krylovshur<T, I>(                                                       \
            which_e, which_v, rows, cols, a, b, da, db, b_rowptr, b_colind, b_values, b_handle,    \
            b_permutation, b_parameters, k0, k, E, X, res, params, generalized, singular);         \
    }
ZUL_EIGEN_FOR_EACH_FORM(ZUL_BLOCKS)
