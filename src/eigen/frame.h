// What both roads of the eigensolver share: the operator that the iterations apply, the checks
// and preparation of the handles, B's factorization and its owner, and the method choice.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/solver/codes.h"
#include "platform/sparse/handle.h"
#include "support/buffer.h"
#include "support/symmetric_norm.h"
#include "support/views.h"
#include "zul/blas.h"
#include "zul/eigen.h"
#include "zul/solver.h"

namespace zul::eigen {

/// The words of the caller's parameter array (0-based positions).
enum class Word : int {
    tolerance = 1,
    method = 2,
    basis = 3,
    limit = 4,
    filter_terms = 5,
    vectors = 6,
    scale = 7,
    test = 8
};

inline bool wanted_end(const char* which) { return *which == 'L' || *which == 'S'; }
inline bool side_letter(const char* which) { return *which == 'L' || *which == 'R'; }

// ---- Dense and handle products -----------------------------------------------------------------

template <Real T>
void gemm(const char* ta, const char* tb, int64_t m, int64_t n, int64_t k, T alpha, const T* a,
          int64_t lda, const T* b, int64_t ldb, T beta, T* c, int64_t ldc) {
    if (m == 0 || n == 0) return;
    if constexpr (std::same_as<T, float>) {
        zul_blas_sgemm(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
    } else {
        zul_blas_dgemm(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
    }
}

/// x^T y
template <Real T>
T dot(int64_t n, const T* x, const T* y) {
    const int64_t one = 1;
    if constexpr (std::same_as<T, float>) {
        return zul_blas_sdot(&n, x, &one, y, &one);
    } else {
        return zul_blas_ddot(&n, x, &one, y, &one);
    }
}

/// y = alpha op(A) x + beta y with a column-major A.
template <Real T>
void gemv(const char* trans, int64_t m, int64_t n, T alpha, const T* a, int64_t lda, const T* x,
          T beta, T* y) {
    if (m == 0 || n == 0) return;
    const int64_t one = 1;
    if constexpr (std::same_as<T, float>) {
        zul_blas_sgemv(trans, &m, &n, &alpha, a, &lda, x, &one, &beta, y, &one);
    } else {
        zul_blas_dgemv(trans, &m, &n, &alpha, a, &lda, x, &one, &beta, y, &one);
    }
}

template <Real T>
T nrm2(int64_t n, const T* x) {
    const int64_t one = 1;
    if constexpr (std::same_as<T, float>) {
        return zul_blas_snrm2(&n, x, &one);
    } else {
        return zul_blas_dnrm2(&n, x, &one);
    }
}

/// x -= V(:, 0 : columns) V(:, 0 : columns)^T x by classical Gram-Schmidt passes, V of leading
/// dimension n: at least `least` passes, and again while a pass removed most of x, at most three;
/// each pass's coefficients are added into `sum` when it is given, and `c` holds `columns` of
/// them. Returns the norm of what is left. A pass leaves about u times what it removed along the
/// basis, so where x lies almost wholly in the basis (on B⁻¹A beside a light unknown of B, by
/// about B's condition times A's coupling of it) the second pass can remove most again, and what
/// it leaves along the basis is then no longer small beside the rest. Taken as it is, each later
/// step takes more of it, until the basis repeats a direction and a vanishing combination of the
/// repeated columns passes for a Ritz pair. Each pass shrinks x by at most about 1/u before what
/// is left is rounding, so three passes serve up to a ratio of 1/u².
template <Real T>
T orthogonalize_against(int64_t n, int64_t columns, const T* V, T* x, T* c, T* sum, int least = 1) {
    T before = nrm2<T>(n, x);
    for (int pass = 0; pass < 3; ++pass) {
        if (columns > 0) {
            gemm<T>("T", "N", columns, 1, n, T(1), V, n, x, n, T(0), c, columns);
            gemm<T>("N", "N", n, 1, columns, T(-1), V, n, c, columns, T(1), x, n);
            if (sum) {
                for (int64_t i = 0; i < columns; ++i) sum[i] += c[i];
            }
        }
        const T after = nrm2<T>(n, x);
        // 1/√2: the usual test for another pass.
        if (pass + 1 >= least && after > T(0.7071) * before) return after;
        before = after;
    }
    return before;
}

/// y = x
template <Real T>
void copy(int64_t n, const T* x, T* y) {
    const int64_t one = 1;
    if constexpr (std::same_as<T, float>) {
        zul_blas_scopy(&n, x, &one, y, &one);
    } else {
        zul_blas_dcopy(&n, x, &one, y, &one);
    }
}

/// y = alpha x + y
template <Real T>
void axpy(int64_t n, T alpha, const T* x, T* y) {
    const int64_t one = 1;
    if constexpr (std::same_as<T, float>) {
        zul_blas_saxpy(&n, &alpha, x, &one, y, &one);
    } else {
        zul_blas_daxpy(&n, &alpha, x, &one, y, &one);
    }
}

/// y = alpha op(A) x + beta y through the handle.
template <Real T, Index I>
int mv(int operation, T alpha, sparse_matrix* a, sparse_descriptor descr, const T* x, T beta,
       T* y) {
    if constexpr (std::same_as<T, float> && std::same_as<I, int32_t>) {
        return zul_sparse_s_mv_i4(operation, alpha, a, descr, x, beta, y);
    } else if constexpr (std::same_as<T, float>) {
        return zul_sparse_s_mv_i8(operation, alpha, a, descr, x, beta, y);
    } else if constexpr (std::same_as<I, int32_t>) {
        return zul_sparse_d_mv_i4(operation, alpha, a, descr, x, beta, y);
    } else {
        return zul_sparse_d_mv_i8(operation, alpha, a, descr, x, beta, y);
    }
}

// ---- B's factorization -------------------------------------------------------------------------

/// The six values that describe a factored B: its upper triangle in one-based compressed rows,
/// the direct solver's handle array, the permutation and the solver's parameters.
template <Real T, Index I>
struct Factorization {
    I* rowptr = nullptr;
    I* colind = nullptr;
    T* values = nullptr;
    void** handle = nullptr;
    I* permutation = nullptr;
    I* parameters = nullptr;
};

/// The solver's matrix type for the triangle of a symmetric, possibly indefinite matrix.
constexpr int symmetric_indefinite = -2;

/// One phase of the direct solver on a factorization; the solver's error word.
template <Real T, Index I>
I solver_phase(const Factorization<T, I>& f, I phase, I n, I columns, T* b, T* x) {
    const I max_factors = 1, factor = 1, type = symmetric_indefinite, level = 0;
    I error = 0;
    if constexpr (std::same_as<I, int32_t>) {
        zul_ksv_lp64_quarven(f.handle, &max_factors, &factor, &type, &phase, &n, f.values, f.rowptr,
                             f.colind, f.permutation, &columns, f.parameters, &level, b, x, &error);
    } else {
        zul_ksv_quarven(f.handle, &max_factors, &factor, &type, &phase, &n, f.values, f.rowptr,
                        f.colind, f.permutation, &columns, f.parameters, &level, b, x, &error);
    }
    return error;
}

/// The inertia of a one-based triangle by the solver's LDLᵀ factorization, which is released
/// before the return: the solver's error word (that of the factorization first, then that of
/// the release), and the positive, negative and replaced pivots that the factorization counted.
/// The caller's parameters choose the pivoting.
struct Inertia {
    int64_t positive = 0, negative = 0, replaced = 0;
};

template <Real T, Index I>
I factored_inertia(const Factorization<T, I>& f, I n, Inertia& inertia) {
    T scratch = 0;
    const I error =
        solver_phase<T, I>(f, I(solver::phase_analyse_factor), n, I(1), &scratch, &scratch);
    inertia = {f.parameters[solver::entry_positive_eigenvalues],
               f.parameters[solver::entry_negative_eigenvalues],
               f.parameters[solver::entry_perturbed_pivots]};
    const I released = solver_phase<T, I>(f, I(solver::phase_release), n, I(1), &scratch, &scratch);
    return error ? error : released;
}

/// Releases the solver's factor and the three arrays that factorize_matrix made; the triangle
/// stays with its owner.
template <Real T, Index I>
void release_factor(Factorization<T, I>& f, I n) {
    if (f.handle && f.parameters) {
        T scratch = 0;
        solver_phase<T, I>(f, I(-1), n, I(1), &scratch, &scratch);
    }
    zul_serv_free(f.handle);
    zul_serv_free(f.permutation);
    zul_serv_free(f.parameters);
    f.handle = nullptr;
    f.permutation = nullptr;
    f.parameters = nullptr;
}

/// Owns a Factorization for one call: on every return the factor is released and all six
/// arrays are freed.
template <Real T, Index I>
class FactorOwner {
public:
    FactorOwner() = default;
    FactorOwner(const FactorOwner&) = delete;
    FactorOwner& operator=(const FactorOwner&) = delete;
    ~FactorOwner() {
        release_factor(f_, n_);
        zul_serv_free(f_.rowptr);
        zul_serv_free(f_.colind);
        zul_serv_free(f_.values);
    }
    Factorization<T, I>& get() { return f_; }
    const Factorization<T, I>& get() const { return f_; }
    void set_order(I n) { n_ = n; }

private:
    Factorization<T, I> f_;
    I n_ = 0;
};

// ---- Handle checks and matrix preparation ------------------------------------------------------

/// Whether two handles and their descriptors can be solved together: 0, 3 for a shape that does
/// not fit (square and of one order unless `svd`), 6 for anything else that disagrees.
template <Real T, Index I>
int check_input_data(sparse_matrix* a, sparse_descriptor da, sparse_matrix* b, sparse_descriptor db,
                     bool svd);

/// The upper triangle of a CSR handle as new one-based arrays (freed by the caller with
/// zul_serv_free, also after a failure). A lower triangle is read through a transposed copy;
/// a full symmetric one, and a general matrix, by their entries on and above the diagonal. A
/// unit diagonal puts ones in place of the stored diagonal.
template <Real T, Index I>
int convert_to_upper_tr(sparse_matrix* a, sparse_descriptor descr, I** rowptr, I** colind,
                        T** values);

/// B's factor for the Arnoldi step: symbolic and numeric phases on the triangle in `f`.
template <Real T, Index I>
int factorize_matrix(I n, Factorization<T, I>& f);

/// Hints and optimization of A before a Krylov-Schur run, or before a subspace iteration.
template <Index I>
int optimize_krylov(sparse_matrix* a, sparse_descriptor descr, bool transposed);
template <Index I>
int optimize_subiter(sparse_matrix* a, sparse_descriptor descr, bool transposed);

/// The upper triangle of any CSR or BSR handle, through a CSR copy (operation 10) of it, as new
/// one-based arrays in the three pointers; they are the caller's also after a failure.
template <Real T, Index I>
int copy_upper_triangle(sparse_matrix* a, sparse_descriptor descr, I** rowptr, I** colind,
                        T** values);

/// Owns the three arrays of an upper triangle for one call.
template <Real T, Index I>
struct UpperTriangle {
    I* rowptr = nullptr;
    I* colind = nullptr;
    T* values = nullptr;

    UpperTriangle() = default;
    UpperTriangle(const UpperTriangle&) = delete;
    UpperTriangle& operator=(const UpperTriangle&) = delete;
    ~UpperTriangle() {
        zul_serv_free(rowptr);
        zul_serv_free(colind);
        zul_serv_free(values);
    }
    int extract(sparse_matrix* a, sparse_descriptor descr) {
        return copy_upper_triangle<T, I>(a, descr, &rowptr, &colind, &values);
    }
    /// The number of entries of an order-n triangle.
    int64_t entries(int64_t n) const { return rowptr[n] - rowptr[0]; }
};

/// CSR copy of B, its upper triangle and its factor, into `owner`. A status.
template <Real T, Index I>
int prepare_factor(sparse_matrix* b, sparse_descriptor db, I n, FactorOwner<T, I>& owner);

/// The order (rows times the block size) and column count of a handle checked above.
template <Real T, Index I>
int64_t scalar_rows(sparse_matrix* a) {
    return a->rows * sparse::handle_of<T, I>(a).block_size();
}
template <Real T, Index I>
int64_t scalar_cols(sparse_matrix* a) {
    return a->cols * sparse::handle_of<T, I>(a).block_size();
}

/// The automatic choice of word 2 = 0, and words 1 and other: true takes Krylov-Schur.
inline bool krylov_schur_chosen(int64_t method, int64_t k0, int64_t n) {
    if (method == 1) return true;
    if (method != 0) return false;
    return k0 < 1000 || (n > 0 && double(k0) / double(n) < 0.005);
}

/// Square roots of the eigenvalues of A·Aᵀ or Aᵀ·A: slightly negative ones are rounding and
/// become 0; one below -0.001 means the values cannot be trusted, and gives false.
template <Real T>
bool singular_values(int64_t count, T* values) {
    for (int64_t i = 0; i < count; ++i) {
        const double v = double(values[i]);
        if (v < -0.001) return false;
        values[i] = v < 0 ? T(0) : T(std::sqrt(v));
    }
    return true;
}

// ---- The operator ------------------------------------------------------------------------------

/// What the iterations apply: A, A·Aᵀ ("L"), Aᵀ·A ("R") or B⁻¹A, to a vector or a block of
/// vectors, and the residual of an approximate eigenpair of it.
template <Real T, Index I>
class Operator {
public:
    enum class Kind { plain, left, right, inverse_b };

    /// A itself, or the product of A with its transpose for the singular-value problem.
    Operator(Kind kind, sparse_matrix* a, sparse_descriptor descr)
        : kind_(kind), a_(a), da_(descr), b_(a), db_(descr) {
        set_lengths();
    }
    /// B⁻¹A with B's factor; B's handle serves the residuals.
    Operator(sparse_matrix* a, sparse_descriptor da, sparse_matrix* b, sparse_descriptor db,
             const Factorization<T, I>& factor)
        : kind_(Kind::inverse_b), a_(a), da_(da), b_(b), db_(db), factor_(&factor) {
        set_lengths();
    }

    Kind kind() const { return kind_; }
    /// The length of the vectors it acts on.
    int64_t n() const { return n_; }

    /// y = Op x. A status: 2 when the scratch cannot be had, 5 when the solver fails, or the
    /// product's own.
    int apply(const T* x, T* y);

    /// y = Op x − θ x for the symmetric forms, or A x − θ B x for the pencil.
    int residual(const T* x, T theta, T* y);

    /// For the pencil, the largest row sum of |B| from its factored one-based triangle, 0 when
    /// the scratch cannot be had; 1 otherwise.
    double b_norm() const {
        if (kind_ != Kind::inverse_b) return 1;
        return symmetric_norm(n_, factor_->rowptr, factor_->colind, factor_->values);
    }

    /// For the pencil, |x|ᵀ|B||x| / |xᵀBx| from the factored one-based triangle: how much
    /// rounding B's entries by a relative u moves the value of a pair with vector x, in units
    /// of u. A light direction that B's entries form by cancellation makes it large, and no
    /// factorization of B resolves that value better. 1 for the symmetric forms.
    double b_sensitivity(const T* x) const {
        if (kind_ != Kind::inverse_b) return 1;
        const OneBased<const I> column(factor_->colind);
        const OneBased<const T> value(factor_->values);
        double sized = 0, signed_sum = 0;
        for (int64_t i = 0; i < n_; ++i) {
            for (int64_t q = factor_->rowptr[i]; q < factor_->rowptr[i + 1]; ++q) {
                const int64_t j = column[q] - 1;
                const double term = double(value[q]) * double(x[i]) * double(x[j]),
                             weight = j != i ? 2 : 1;
                sized += weight * std::abs(term);
                signed_sum += weight * term;
            }
        }
        if (!(std::abs(signed_sum) > 0)) return std::numeric_limits<double>::infinity();
        return sized / std::abs(signed_sum);
    }

    /// For the pencil, √(rᵀB⁻¹r / xᵀBx) with r = A x − θ B x: a bound of the distance from θ to
    /// the pencil's nearest eigenvalue, which along a light direction of B is as small as θ's
    /// error. Where B's entries make that direction by cancellation, B x in working precision
    /// keeps none of the digits that tell that error: B x, xᵀBx and r are formed from B's stored
    /// triangle with compensated products, and B⁻¹r is refined twice. `shift` receives ρ − θ =
    /// xᵀr / xᵀBx, ρ = xᵀAx / xᵀBx the Rayleigh quotient of x, and `weight` xᵀBx. Infinity when
    /// the scratch cannot be had or a product or solve fails; 0 for the symmetric forms. A
    /// refused scratch is also kept for bound_refused().
    double b_inverse_bound(const T* x, T theta, double& shift, double& weight);

    /// Whether a bound's scratch was refused: the value it was to judge is judged by nothing, and
    /// the call has met a refused allocation.
    bool bound_refused() const { return bound_refused_; }

    /// For the pencil, how many of its values (lo, hi] holds, by Sylvester's law of inertia:
    /// A − σB, B definite, has as many positive pivots as the pencil has values above σ. The
    /// triangles of A − lo B and A − hi B are formed and factored in double precision, whatever
    /// T, so that B's light unknowns keep their digits in them. -1 where it cannot tell: not the
    /// pencil, A not symmetric, a refused allocation, a failed factorization, or one whose
    /// pivots are not all nonzero and its own (a pivot replaced for being small makes it
    /// another matrix's).
    int64_t values_between(double lo, double hi);

private:
    void set_lengths() {
        const int64_t rows = scalar_rows<T, I>(a_), cols = scalar_cols<T, I>(a_);
        n_ = kind_ == Kind::right ? cols : rows;
        nt_ = kind_ == Kind::left ? cols : kind_ == Kind::right ? rows : 0;
    }
    int products(const T* x, T* y);

    Kind kind_;
    sparse_matrix* a_;
    sparse_descriptor da_;
    sparse_matrix* b_;
    sparse_descriptor db_;
    const Factorization<T, I>* factor_ = nullptr;
    /// The length of the vectors it acts on, and of the intermediate vector of A·Aᵀ or Aᵀ·A.
    int64_t n_ = 0, nt_ = 0;
    Buffer<T> scratch_;  ///< the intermediate vector, or the solver's solution
    /// For the pencil's counts, A's upper triangle, one-based, made at the first count; and
    /// whether A's entries are symmetric (a general descriptor's full A may not be).
    Buffer<I> a_rowptr_, a_colind_;
    Buffer<T> a_values_;
    enum class Symmetry { unknown, symmetric, not_symmetric } a_symmetry_ = Symmetry::unknown;
    bool bound_refused_ = false;
    /// The positive pivots of A − σB factored in double precision, or -1 where that is not sure.
    int64_t values_above(double sigma);
};

}  // namespace zul::eigen
