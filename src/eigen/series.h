// The eigenvalue count of the contour-integral road: Chebyshev moments of an operator's spectral
// density, the count function they give, its crossing points, and the exact counts by inertia
// that confirm them.
#pragma once

#include <cstdint>

#include "eigen/frame.h"
#include "support/buffer.h"
#include "support/value.h"
#include "zul/sparse.h"

namespace zul::eigen {

/// The results of the count helpers.
enum CountResult : int {
    count_success = 0,
    count_failed = -1,  ///< a bad letter, or a refused allocation
    count_no_crossing = -6,
    count_solve_failed = -11
};

/// B of a pencil, factored, as the entries hold it.
template <Real T, Index I>
using Factor = Factorization<T, I>;

/// The operator whose spectrum is counted: A, the singular-value operator of A, or B^-1 A.
template <Real T, Index I>
struct Counted {
    sparse_matrix* a;
    sparse_descriptor descr;
    int64_t n;              ///< the vectors' length
    int64_t other = 0;      ///< the columns of A, in the singular-value form
    bool singular = false;  ///< A A^T (or A^T A on the shorter side padded with zeros)
    Factor<T, I> b{};
    bool pencil() const { return b.handle != nullptr; }
    /// The handle is there and of the orders that size the blocks: n by n, or n by `other` in
    /// the singular-value form.
    bool fits() const {
        return a && n >= 1 && scalar_rows<T, I>(a) == n &&
               scalar_cols<T, I>(a) == (singular && !pencil() ? other : n);
    }
};

/// A one-based upper triangle, owned.
template <Real T, Index I>
struct Triangle {
    int64_t n = 0;
    Buffer<I> rowptr, colind;
    Buffer<T> values;
};

/// The upper triangle of the matrix that `descr` makes of A's stored entries, one-based, rows in
/// the source's order; a unit diagonal replaces the stored one. A sparse_status.
template <Real T, Index I>
int upper_triangle(sparse_matrix* a, sparse_descriptor descr, Triangle<T, I>& out);

// ---- The count series ---------------------------------------------------------------------------

template <Real T, Index I>
I cheb_exp_coeff(I count, const T* mu, T* gamma, I damping, const char* which);
template <Real T, Index I>
I fft(const T* gamma, T* out, I count, const char* which);
template <Real T, Index I>
I bisection(T c, T r, T a, T b, I count, const T* gamma, I target, T* result);
template <Real T, Index I>
I subdivide(T c, T r, const char* which, const T* gamma, I total, I parts, I count, T* left,
            T* right);

// ---- Moments ----------------------------------------------------------------------------------

/// Stochastic moments of the standard or singular-value operator (blocks by rows), or of B^-1 A
/// (blocks by columns), resumed from `counter`.
template <Real T, Index I>
I moments(const Counted<T, I>& op, I probes, I count, I* counter, T* mu, T* v0, T* v1, T c, T h);
template <Real T, Index I>
I exact_moments(I n, I count, const I* rowptr, const I* colind, const T* values, T* mu, T c, T h);

// ---- Bounds, inertia and counts ----------------------------------------------------------------

template <Real T, Index I>
int estimate_interval(const Counted<T, I>& op, int64_t rows, T* lower, T* upper);
template <Real T, Index I>
I identity(I n, I base, I bs, I** rowptr, I** colind, T** values);

/// The number of eigenvalues of the pencil (A, B) in (a, b], B the identity when null.
/// `confirm` gives 1 when the count lies in the member's window around K, 0 when not, and any
/// other value on a failure (count then unwritten). `exact`, when given, tells whether count was
/// counted: the pencil's check reads a failed sum as an empty interval.
template <Real T, Index I>
I inertia_check(I n, sparse_matrix* a, sparse_matrix* b, sparse_descriptor descr, I target,
                I* count, T lo, T hi, bool* exact = nullptr);

/// The windows and constants of the three counts.
struct CountRule {
    int64_t target_divisor;  ///< T = k0 + k0 / this
    double widening;
    int64_t first_degree;
    int64_t last_degree;  ///< no pass with more moments
    bool pencil;
};

/// The interval at the wanted end and the number of eigenvalues in it; `exact`, when given, tells
/// whether that number was counted by inertia rather than estimated.
template <Real T, Index I>
I count_eigenvalues(const CountRule& rule, const char* which, I n, sparse_matrix* a,
                    sparse_descriptor descr, sparse_matrix* b, const Factor<T, I>& factor, I k0,
                    I* count, T* emin, T* emax, bool* exact = nullptr);

template <Real T, Index I>
I interval_partition(const char* which, sparse_matrix* a, sparse_descriptor descr, I n, I cols, I k,
                     I parts, T* left, T* right, T* lower, T* upper, I singular);

/// The polynomial-filter subspace iteration.
template <Real T, Index I>
I feast_polynomial(const char* side, I rows, I cols, I k0, sparse_matrix* a, T* E,
                   sparse_descriptor descr, T* X, T* res, I* found, I singular, const I* pm, T emin,
                   T emax, T lo, T hi);

}  // namespace zul::eigen
