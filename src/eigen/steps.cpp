// The exported Lanczos and Arnoldi steps: a Krylov basis extended from step k to a requested
// size, stopping early at a breakdown.
#include <algorithm>
#include <cmath>

#include "eigen/frame.h"
#include "eigen/services.h"
#include "support/export.h"

namespace zul::eigen {
namespace {

/// Whether a residual norm is negligible: below 10^-exponent, scaled down with an operator
/// whose images are smaller than 1, so that a matrix of tiny entries does not break down at once.
bool negligible(double norm, double exponent, double scale) {
    return !(norm > std::pow(10.0, -exponent) * std::min(1.0, scale));
}

/// One classical Gram-Schmidt pass of w against V(:, 0 : columns); the coefficients go to c.
template <Real T>
void project_out(int64_t n, int64_t columns, const T* V, T* w, T* c) {
    if (columns == 0) return;
    gemm<T>("T", "N", columns, 1, n, T(1), V, n, w, n, T(0), c, columns);
    gemm<T>("N", "N", n, 1, columns, T(-1), V, n, c, columns, T(1), w, n);
}

template <Real T, Index I>
int lanczos(char reorthogonalize, const char* side, I k, I rows, I cols, I singular,
            sparse_matrix* a, sparse_descriptor descr, I* m, T* V, T* v, T* alpha, T* beta, I tol,
            T* H) {
    if (!side || !a || !m || !V || !v || !H) return ZUL_SPARSE_NULL_ARGUMENT;
    using Kind = typename Operator<T, I>::Kind;
    Kind kind = Kind::plain;
    if (singular == 1) {
        if (!side_letter(side)) return ZUL_SPARSE_NOT_SUPPORTED;
        kind = *side == 'L' ? Kind::left : Kind::right;
    } else if (singular != 0 && *side != 'R') {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    if (!alpha || !beta) return ZUL_SPARSE_NO_MEMORY;
    if (!sparse::holds<T, I>(a) || !sparse::handle_of<T, I>(a).primary) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    Operator<T, I> op(kind, a, descr);
    const int64_t n = kind == Kind::left ? rows : cols;
    // A itself must be square: a wider one would read past v.
    if (op.n() != n || (kind == Kind::plain && scalar_cols<T, I>(a) != n)) {
        return ZUL_SPARSE_INVALID_VALUE;
    }
    const int64_t requested = *m;
    if (k < 0 || k >= requested || (n > 0 && k >= n)) return ZUL_SPARSE_INVALID_VALUE;
    Buffer<T> previous(n, 128), w(n, 128), c(requested, 128);
    if (!previous || !w || !c) return ZUL_SPARSE_NO_MEMORY;
    *m = I(std::min<int64_t>(requested, n));
    const bool full = reorthogonalize == 'F';
    const auto h = [&](int64_t i, int64_t j) -> T& { return H[i + j * requested]; };
    double scale = 0;

    // Step j = k + i from the unit vector v; the residual is left in w, its norm in beta[i].
    const auto step = [&](int64_t i) {
        const int64_t j = k + i;
        std::copy_n(v, n, V + j * n);
        if (const int status = op.apply(v, w.data())) return status;
        scale = std::max(scale, double(nrm2<T>(n, w.data())));
        if (i > 0) axpy<T>(n, -beta[i - 1], previous.data(), w.data());
        alpha[i] = dot<T>(n, v, w.data());
        axpy<T>(n, -alpha[i], v, w.data());
        if (full && j > 0) {
            project_out<T>(n, j, V, w.data(), c.data());
            for (int64_t q = 0; q < j; ++q) {
                h(j, q) += c[q];
                h(q, j) += c[q];
            }
        }
        beta[i] = nrm2<T>(n, w.data());
        return int(ZUL_SPARSE_SUCCESS);
    };
    if (n < 1) return ZUL_SPARSE_SUCCESS;
    bool broken = false;
    int64_t made = 0;
    for (int64_t i = 0; k + i < *m; ++i) {
        if (i > 0) {
            copy<T>(n, v, previous.data());
            for (int64_t r = 0; r < n; ++r) v[r] = w[r] / beta[i - 1];
        }
        if (const int status = step(i)) return status;
        made = i + 1;
        if (negligible(std::abs(double(beta[i])), double(tol), scale)) {
            *m = I(k + i + 1);
            broken = true;
            break;
        }
    }
    // The next basis vector; after a breakdown the residual is scaled by its own small norm.
    const T norm = beta[made - 1];
    if (!broken || norm != T(0)) {
        for (int64_t r = 0; r < n; ++r) v[r] = w[r] / norm;
    }
    return ZUL_SPARSE_SUCCESS;
}

template <Real T, Index I>
int arnoldi(I k, I n, sparse_matrix* a, sparse_descriptor descr, I* m, I* b_rowptr, I* b_colind,
            T* b_values, void** b_handle, I* b_permutation, I* b_parameters, T* V, T* v, I tol,
            T* H, T* residual) {
    if (!a || !m || !V || !v || !H || !residual || !b_rowptr || !b_colind || !b_values ||
        !b_handle || !b_permutation || !b_parameters) {
        return ZUL_SPARSE_NULL_ARGUMENT;
    }
    if (!sparse::holds<T, I>(a) || !sparse::handle_of<T, I>(a).primary) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    const Factorization<T, I> f{b_rowptr, b_colind,      b_values,
                                b_handle, b_permutation, b_parameters};
    Operator<T, I> op(a, descr, a, descr, f);
    // B⁻¹A is square: a wider A would read past v.
    if (op.n() != n || scalar_cols<T, I>(a) != n) return ZUL_SPARSE_INVALID_VALUE;
    const int64_t requested = *m;
    if (k < 0 || k >= requested) return ZUL_SPARSE_INVALID_VALUE;
    Buffer<T> y(n, 128), c(requested, 128);
    if (!y || !c) return ZUL_SPARSE_NO_MEMORY;
    // A basis holds at most n vectors.
    const int64_t size = std::min<int64_t>(requested, n);
    *m = I(size);
    const auto h = [&](int64_t i, int64_t j) -> T& { return H[i + j * requested]; };
    double scale = 0;
    const auto step = [&](int64_t j) {
        std::copy_n(v, n, V + j * n);
        if (const int status = op.apply(v, y.data())) return status;
        scale = std::max(scale, double(nrm2<T>(n, y.data())));
        // Two passes, and a third while the second removes most (see orthogonalize_against).
        orthogonalize_against<T>(n, j + 1, V, y.data(), c.data(), &h(0, j), 2);
        return int(ZUL_SPARSE_SUCCESS);
    };
    if (n < 1) return ZUL_SPARSE_SUCCESS;
    int64_t j = k;
    for (; j < size - 1; ++j) {
        if (const int status = step(j)) return status;
        const T norm = nrm2<T>(n, y.data());
        h(j + 1, j) = norm;
        // One decade looser than the Lanczos steps.
        if (negligible(std::abs(double(norm)), double(tol) - 1, scale)) {
            *residual = norm;
            *m = I(j + 1);
            return ZUL_SPARSE_SUCCESS;
        }
        for (int64_t r = 0; r < n; ++r) v[r] = y[r] / norm;
    }
    if (const int status = step(std::max<int64_t>(j, k))) return status;
    const T norm = nrm2<T>(n, y.data());
    *residual = norm;
    if (norm != T(0)) {
        for (int64_t r = 0; r < n; ++r) v[r] = y[r] / norm;
    }
    return ZUL_SPARSE_SUCCESS;
}

}  // namespace
}  // namespace zul::eigen

// zul_sparse_{s,d}_m_step_{lanczos,arnoldi}_{i4,i8}
#define ZUL_STEPS(t, T, w, I)                                                                      \
    ZUL_EXPORT int zul_sparse_##t##_m_step_lanczos_##w(                                            \
        char reorthogonalize, const char* side, I k, I rows, I cols, I singular, sparse_matrix* a, \
        sparse_descriptor descr, I* m, T* V, T* v, T* alpha, T* beta, I tol, T* H) {               \
        return zul::eigen::lanczos<T, I>(reorthogonalize, side, k, rows, cols, singular, a, descr, \
                                         m, V, v, alpha, beta, tol, H);                            \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_m_step_arnoldi_##w(                                            \
        I k, I n, sparse_matrix* a, sparse_descriptor descr, I* m, I* b_rowptr, I* b_colind,       \
        T* b_values, void** b_handle, I* b_permutation, I* b_parameters, T* V, T* v, I tol, T* H,  \
        T* residual) {                                                                             \
        return zul::eigen::arnoldi<T, I>(k, n, a, descr, m, b_rowptr, b_colind, b_values,          \
                                         b_handle, b_permutation, b_parameters, V, v, tol, H,      \
                                         residual);                                                \
    }
ZUL_EIGEN_FOR_EACH_FORM(ZUL_STEPS)
