// The Krylov-Schur iteration: Lanczos or Arnoldi extension with full reorthogonalization, the
// projected problem by tridiagonal reduction or by an ordered real Schur form, residual estimates
// or true residuals, and a restart that keeps the leading Ritz or Schur vectors by one rotation of
// the basis.
#include "eigen/krylov_schur.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "dispatch/call.h"
#include "platform/lapack.h"
#include "support/buffer.h"

namespace zul::eigen {
namespace {

constexpr int64_t uniform_about_zero = 2;
/// Every call starts from the same vector.
constexpr int64_t start_seed[4] = {1254, 234, 154, 2001};
/// Eigenvalues of a smaller modulus are not divided by in relative residuals.
constexpr double smallest_divisor = 1.1754943508222875e-38;

/// What the convergence test tells the loop.
enum class Answer { restart, finish };

template <Real T, Index I>
class Iteration {
public:
    Iteration(bool largest, Operator<T, I>& op, int64_t k0, const KrylovSettings& s)
        : largest_(largest),
          general_(op.kind() == Operator<T, I>::Kind::inverse_b),
          op_(op),
          n_(op.n()),
          k0_(k0),
          p_(s.basis),
          s_(s) {
        const int64_t n = n_;
        std::copy_n(start_seed, 4, seed_);
        const int64_t p = p_;
        v_ = Buffer<T>(n * (p + 1), 128);
        w_ = Buffer<T>(n * (p + 1), 128);
        y_ = Buffer<T>(n, 128);
        h_ = Buffer<T>::filled(p * p, T(0), 128);
        q_ = Buffer<T>::filled(p * p, T(0), 128);
        sorted_ = Buffer<T>(p * p, 128);
        coef_ = Buffer<T>(2 * p + 2, 128);
        d_ = Buffer<T>(p, 128);
        e_ = Buffer<T>(p, 128);
        tau_ = Buffer<T>(p, 128);
        work_ = Buffer<T>(work_size(), 128);
        estimate_ = Buffer<T>(p, 128);
        if (general_) y_vectors_ = Buffer<T>::filled(p * p, T(0), 128);
        if (general_) b_norm_ = op.b_norm();
    }

    /// On B⁻¹A also whether ||B|| could be had: B is definite, so its norm is 0 only where that
    /// scratch was refused, and without it no residual could be judged beside B.
    bool allocated() const {
        return v_ && w_ && y_ && h_ && q_ && sorted_ && coef_ && d_ && e_ && tau_ && work_ &&
               estimate_ && (!general_ || (y_vectors_ && (n_ == 0 || b_norm_ != 0)));
    }

    int run(T* E, T* X, T* res);
    /// Whether run() wrote the k0 pairs, also when its status is 5 (the limit came first).
    bool delivered() const { return delivered_; }

private:
    int64_t work_size() const { return std::max<int64_t>(64 * p_, 2 * p_); }
    T* column(int64_t j) { return v_.data() + j * n_; }
    T& h(int64_t i, int64_t j) { return h_[i + j * p_]; }
    T& q(int64_t i, int64_t j) { return q_[i + j * p_]; }  // leading dimension m = p
    /// The vectors of the projected matrix: its eigenvectors, or on B⁻¹A those of its Schur form.
    T* z() const { return general_ ? y_vectors_.data() : q_.data(); }

    double threshold() const { return 1.0 - double(s_.tolerance); }
    /// The first position of the 2-by-2 block of a complex pair that holds position i, or -1.
    int64_t pair_at(int64_t i) {
        if (!general_) return -1;
        if (i + 1 < p_ && h(i + 1, i) != T(0)) return i;
        if (i > 0 && h(i, i - 1) != T(0)) return i - 1;
        return -1;
    }
    /// The imaginary part of the Ritz value at position i: 0, or that of its pair's block.
    double imaginary(int64_t i) {
        const int64_t b = pair_at(i);
        return b < 0 ? 0.0 : std::sqrt(std::abs(double(h(b, b + 1)) * double(h(b + 1, b))));
    }
    bool passes(T residual) const { return std::log10(double(residual)) < threshold(); }
    /// How the value of a pencil's pair that passed the residual test stands against the
    /// tolerance.
    enum class Standing {
        within,   ///< its error is bounded within the tolerance
        pending,  ///< not bounded within it yet; more steps may tighten the bound
        short_of  ///< B's rounding leaves it short, and more steps do not change that
    };
    /// Judges the value θ at position i with vector x. Its residual passed beside |θ| ‖B‖, but
    /// that bounds θ's error only through B⁻¹: along a light unknown of B that A couples to the
    /// others, B⁻¹A is about B's condition times that coupling long, and a value far below that
    /// can pass its residual while still short of the tolerance, by the steps' rounding or
    /// before it has converged, whatever B's own rounding, a diagonal B's too. The residual in
    /// the norm that B⁻¹ gives bounds θ's distance η to the pencil's nearest value; and, with ρ
    /// the Rayleigh quotient of x, η² = η_ρ² + (ρ − θ)², where ρ lies within η_ρ² over its gap
    /// to the other values, taken from the other Ritz values less η_ρ. The value is within the
    /// tolerance by the smaller of these bounds; the second holds only where the Ritz values miss
    /// no value of the pencil nearer ρ, and a close value that the basis has not found yet makes
    /// it far too small: it is taken only where A − σB's inertia shows one value within that gap
    /// less η_ρ of ρ. Rounding x to T alone leaves η at about
    /// u √(n ‖B‖∞) ‖x‖₂ / ‖x‖_B beside θ, which for a vector almost wholly along a light unknown
    /// (the largest values' there) can lie beyond the tolerance while θ is right: no bound from
    /// x can pass then, and the value is taken where the first bound lies within twice that
    /// floor and B's rounding passes; a bound far above the floor may hide an error of its own
    /// size. Beside it, more steps can help
    /// unless B's rounding leaves the value short: along a light direction that B's entries make
    /// by cancellation, rounding them moves the value by up to u |x|ᵀ|B||x| / |xᵀBx| relative,
    /// and so does any factorization of B.
    Standing standing(int64_t i, const T* x, T theta) {
        const double size = std::abs(double(theta)), u = std::numeric_limits<T>::epsilon() / 2.0;
        double shift = 0, weight = 0;
        const double eta = op_.b_inverse_bound(x, theta, shift, weight);
        // No bound (its scratch refused, a product failed, or xᵀBx not positive): nothing
        // vouches for the value.
        if (!std::isfinite(eta) || !(weight > 0)) return Standing::short_of;
        const double rest = std::sqrt(std::max(eta * eta - shift * shift, 0.0));
        const double rho = double(theta) + shift;
        double gap = std::numeric_limits<double>::infinity();
        for (int64_t j = 0; j < p_; ++j) {
            if (j != i) gap = std::min(gap, std::abs(double(h(j, j)) - rho));
        }
        double bound = eta;
        if (gap > 2 * rest) {
            // ρ lies within rest²/δ of the one value of the pencil in (ρ − δ, ρ + δ), for any δ
            // above rest up to gap − rest, where it is the only one: the other Ritz values do not
            // show that, and a close value that the basis has not found yet makes the bound far
            // too small. The inertia of A − σB at both ends counts them; it costs two
            // factorizations, and is asked only where the bound decides, and not where an
            // interval that held one value already holds a wide enough one about ρ.
            const double reach = gap - rest, beside = std::abs(shift) + rest * rest / reach;
            if (beside < bound && std::log10(eta / size) >= threshold() &&
                std::log10(beside / size) < threshold()) {
                // The least δ at which the bound passes.
                const double least =
                    rest * rest / (size * std::pow(10.0, threshold()) - std::abs(shift));
                const double lone = alone(rho, reach, std::max(least, rest));
                if (lone > 0) bound = std::abs(shift) + rest * rest / lone;
            }
        }
        if (std::log10(bound / size) < threshold()) return Standing::within;
        const bool kept = std::log10(u * op_.b_sensitivity(x)) < threshold();
        const double stored = u * std::sqrt(double(n_) * b_norm_) * double(nrm2<T>(n_, x)) /
                              std::sqrt(std::max(weight, 0.0));
        if (!kept) return Standing::short_of;
        if (std::log10(stored) < threshold()) return Standing::pending;
        return eta / size <= 2 * stored ? Standing::within : Standing::pending;
    }

    /// The half-width δ ≤ reach of an interval about ρ that holds at most one value of the
    /// pencil, wider than `least`, or 0: inside an interval that held one, or (ρ − reach,
    /// ρ + reach] by the operator's count, whose intervals of one value are kept. 0 where the
    /// count cannot tell or finds more. An interval about ρ wider than η_ρ each way holds at
    /// least one.
    double alone(double rho, double reach, double least) {
        double best = 0;
        for (int64_t j = 0; j < lone_count_; ++j) {
            const double lo = lone_[2 * j], hi = lone_[2 * j + 1];
            if (lo < rho && rho < hi) best = std::max(best, std::min({reach, rho - lo, hi - rho}));
        }
        if (best > least) return best;
        // A pencil whose shifted factors keep replacing pivots is not counted again and again:
        // each try costs two factorizations.
        if (uncounted_ >= uncounted_limit) return 0;
        const int64_t count = op_.values_between(rho - reach, rho + reach);
        if (count < 0) ++uncounted_;
        if (count != 1) return 0;
        if (!lone_) lone_ = Buffer<double>(2 * p_, 128);
        if (lone_) {
            const int64_t j = lone_count_ < p_ ? lone_count_++ : lone_next_++ % p_;
            lone_[2 * j] = rho - reach;
            lone_[2 * j + 1] = rho + reach;
        }
        return reach;
    }

    void orthogonalize(T* x, int64_t columns, T* sum);
    bool fresh_vector(int64_t columns);
    int extend(int64_t k);
    int project();
    int schur();
    int test(int64_t& converged, bool& true_residuals, bool& met, T* res);
    int restart(int64_t converged);
    int finish(bool ritz_in_basis, const T* residuals, T* E, T* X, T* res);

    bool largest_;
    bool general_;  ///< B⁻¹A: Arnoldi steps and the Schur form
    Operator<T, I>& op_;
    int64_t n_, k0_, p_;
    const KrylovSettings& s_;
    int64_t seed_[4];
    T beta_m_ = 0;       ///< the norm of the last step's residual
    T scale_ = 0;        ///< the largest |A v| met, which sizes the breakdown threshold
    double b_norm_ = 1;  ///< on B⁻¹A, ||B||, which sizes the true residuals
    Buffer<T> v_;        ///< basis, n by p + 1: column p holds the next vector
    Buffer<T> w_;        ///< work basis, n by p + 1, which the restart makes the basis
    Buffer<T> y_;        ///< one product
    Buffer<T> h_;        ///< projected matrix, p by p
    Buffer<T> q_;        ///< its eigenvectors, wanted end first
    Buffer<T> sorted_;
    Buffer<T> coef_;
    Buffer<T> d_, e_, tau_, work_, estimate_;
    Buffer<T> y_vectors_;  ///< B⁻¹A: the eigenvectors of the projected matrix
    int64_t restart_from_ = 0;
    bool closed_ = false;  ///< the last step broke down with all n directions in the basis
    /// The pairs met the residual test, but B's rounding leaves a value short of the tolerance.
    bool unresolved_ = false;
    /// The counts that could not tell, up to uncounted_limit, after which none is tried.
    static constexpr int64_t uncounted_limit = 8;
    int64_t uncounted_ = 0;
    bool delivered_ = false;
    /// Intervals (lo, hi], two entries each, that the pencil's count found to hold one value:
    /// any interval inside one holds at most that value. Made at the first.
    Buffer<double> lone_;
    int64_t lone_count_ = 0, lone_next_ = 0;
};

/// x -= V(:, 0 : columns) V(:, 0 : columns)^T x, and again while a pass removed most of x; the
/// coefficients are added into `sum`.
template <Real T, Index I>
void Iteration<T, I>::orthogonalize(T* x, int64_t columns, T* sum) {
    orthogonalize_against<T>(n_, columns, v_.data(), x, coef_.data(), sum);
}

/// Puts into column `columns` a random unit vector orthogonal to the columns before it. Used
/// after a breakdown, so that the basis still grows to p. Near the order n a random vector keeps
/// only a small part of its norm, which is still a sound direction: two full passes (three when
/// the second still removes most) leave it orthogonal to rounding, and it is taken unless what is
/// left is itself rounding.
template <Real T, Index I>
bool Iteration<T, I>::fresh_vector(int64_t columns) {
    T* x = column(columns);
    const double rounding = 64 * std::numeric_limits<T>::epsilon() * std::sqrt(double(n_));
    for (int attempt = 0; attempt < 8; ++attempt) {
        call<core::larnv<T>>(uniform_about_zero, seed_, n_, x);
        const T before = nrm2<T>(n_, x);
        const T norm =
            orthogonalize_against<T>(n_, columns, v_.data(), x, coef_.data(), nullptr, 2);
        if (double(norm) > rounding * double(before)) {
            for (int64_t i = 0; i < n_; ++i) x[i] /= norm;
            return true;
        }
    }
    return false;
}

/// Lanczos or Arnoldi steps k to p - 1, from the unit vector in column k. Each new column j of
/// H is V^T Op v_j, found by full reorthogonalization: on a symmetric operator it is mirrored
/// into row j, so that after a restart the coupling to the retained Ritz vectors comes out of the
/// same sums; on B⁻¹A it is a Hessenberg column, and the coupling row was set by the restart.
template <Real T, Index I>
int Iteration<T, I>::extend(int64_t k) {
    // A breakdown is a residual negligible beside the operator. The exponent alone would be an
    // absolute threshold, which a matrix of tiny entries would meet at once. The Arnoldi steps
    // allow one decade more than the Lanczos steps, as the exported steps do.
    const double relative = std::pow(10.0, -double(s_.tolerance) + (general_ ? 1 : 0));
    T* sum = coef_.data() + p_ + 1;
    for (int64_t j = k; j < p_; ++j) {
        T* w = column(j + 1);
        if (const int status = op_.apply(column(j), w)) return status;
        scale_ = std::max(scale_, nrm2<T>(n_, w));
        std::fill_n(sum, j + 1, T(0));
        orthogonalize(w, j + 1, sum);
        for (int64_t i = 0; i <= j; ++i) {
            h(i, j) = sum[i];
            if (!general_) h(j, i) = sum[i];
        }
        const T beta = nrm2<T>(n_, w);
        const bool breakdown = !(double(beta) > relative * std::min(1.0, double(scale_)));
        if (j + 1 < p_) {
            h(j + 1, j) = breakdown ? T(0) : beta;
            if (!general_) h(j, j + 1) = h(j + 1, j);
        }
        if (j + 1 == p_) beta_m_ = breakdown ? T(0) : beta;
        closed_ = breakdown && j + 1 >= n_;
        if (breakdown && j + 1 < n_) {
            if (!fresh_vector(j + 1)) return ZUL_SPARSE_MISSING_DATA;
        } else if (!breakdown) {
            for (int64_t i = 0; i < n_; ++i) w[i] /= beta;
        }
    }
    return ZUL_SPARSE_SUCCESS;
}

/// The real Schur form of the m-by-m Hessenberg matrix in H with its Schur vectors in Q,
/// reordered in two passes so that the k0 most wanted Ritz values lead, and the eigenvectors of
/// the projected matrix in Y.
template <Real T, Index I>
int Iteration<T, I>::schur() {
    const int64_t m = p_;
    Buffer<T> wr(2 * m, 128), wi(2 * m, 128);
    Buffer<int64_t> select(2 * m, 128), bwork(2 * m, 128), iwork(m, 128);
    if (!wr || !wi || !select || !bwork || !iwork) return ZUL_SPARSE_NO_MEMORY;
    int64_t sdim = 0, info = 0, lwork = -1;
    T query = 0;
    call<core::gees<T>>("V", "N", nullptr, m, h_.data(), p_, &sdim, wr.data(), wi.data(), q_.data(),
                        m, &query, lwork, bwork.data(), &info);
    lwork = std::max<int64_t>(int64_t(query), 3 * m);
    // trsen without condition numbers needs no more than this.
    Buffer<T> work(lwork, 128);
    if (!work) return ZUL_SPARSE_NO_MEMORY;
    call<core::gees<T>>("V", "N", nullptr, m, h_.data(), p_, &sdim, wr.data(), wi.data(), q_.data(),
                        m, work.data(), lwork, bwork.data(), &info);
    if (info != 0) return ZUL_SPARSE_MISSING_DATA;
    // B is definite, so B⁻¹A has a real spectrum; but its projection in the plain inner product
    // is not symmetric, and unconverged Ritz values can come in complex pairs. Such a pair stays
    // a 2-by-2 block, which the reorderings move as one; it is refused only when it is returned.
    // Two passes: a wider set first, then the k0 values at its front.
    const auto reorder = [&](int64_t count) {
        std::sort(wr.data(), wr.data() + m);
        for (int64_t i = 0; i < m; ++i) select[i] = 1;
        if (count < m) {
            const T cut = largest_ ? wr[m - count] : wr[count - 1];
            for (int64_t i = 0; i < m; ++i) {
                select[i] = largest_ ? h(i, i) >= cut : h(i, i) <= cut;
            }
        }
        int64_t selected = 0;
        T s = 0, sep = 0;
        call<core::trsen<T>>("N", "V", select.data(), m, h_.data(), p_, q_.data(), m, wr.data(),
                             wi.data(), &selected, &s, &sep, work.data(), lwork, iwork.data(), m,
                             &info);
        return info == 0;
    };
    const int64_t first = std::min(std::max(m / 3, k0_) + 2 * (k0_ / 3), 3 * m / 5);
    if (m >= 2 && !reorder(std::max<int64_t>(first, 1))) return ZUL_SPARSE_MISSING_DATA;
    if (!reorder(k0_)) return ZUL_SPARSE_MISSING_DATA;

    // Y = Q times the eigenvectors of the Schur form; the workspace holds 3m already.
    std::copy_n(q_.data(), m * m, y_vectors_.data());
    int64_t found = 0;
    call<core::trevc<T>>("R", "B", nullptr, m, h_.data(), p_, nullptr, int64_t{1},
                         y_vectors_.data(), m, m, &found, work.data(), &info);
    return ZUL_SPARSE_SUCCESS;
}

/// All eigenpairs of the p-by-p projected matrix, wanted end first: values on H's diagonal
/// (zero elsewhere), vectors in Q.
template <Real T, Index I>
int Iteration<T, I>::project() {
    if (general_) return schur();
    const int64_t m = p_, lwork = work_size();
    int64_t info = 0;
    for (int64_t j = 0; j < m; ++j) std::copy_n(&h(0, j), j + 1, &q(0, j));
    // Q(0:m, 0:m) = the tridiagonal reduction's orthogonal factor, then its product with the
    // tridiagonal matrix's eigenvectors, ascending.
    call<core::xsytrd<T>>("U", m, q_.data(), m, d_.data(), e_.data(), tau_.data(), work_.data(),
                          lwork, &info);
    if (info != 0) return ZUL_SPARSE_MISSING_DATA;
    call<core::orgtr<T>>("U", m, q_.data(), m, tau_.data(), work_.data(), lwork, &info);
    if (info != 0) return ZUL_SPARSE_MISSING_DATA;
    call<core::steqr<T>>("V", m, d_.data(), e_.data(), q_.data(), m, work_.data(), &info);
    if (info != 0) return ZUL_SPARSE_MISSING_DATA;

    std::fill_n(h_.data(), p_ * p_, T(0));
    std::copy_n(q_.data(), m * m, sorted_.data());
    for (int64_t i = 0; i < m; ++i) {
        const int64_t from = largest_ ? m - 1 - i : i;
        h(i, i) = d_[from];
        std::copy_n(sorted_.data() + from * m, m, &q(0, i));
    }
    return ZUL_SPARSE_SUCCESS;
}

/// Residual estimates for the leading pairs and, when the words ask, true residuals. `met`
/// tells whether the k0 pairs meet the tolerance by the measure last applied.
template <Real T, Index I>
int Iteration<T, I>::test(int64_t& converged, bool& true_residuals, bool& met, T* res) {
    const int64_t m = p_, kk = std::min(k0_, m);
    const auto divided = [&](T residual, T theta) {
        return !s_.absolute && std::abs(double(theta)) > smallest_divisor
                   ? residual / std::abs(theta)
                   : residual;
    };
    converged = 0;
    for (int64_t i = 0; i < kk; ++i) {
        // A complex pair's vector is its two columns, the real and the imaginary part; it does
        // not converge to the real spectrum, so it never counts.
        const int64_t b = pair_at(i);
        const T last = b < 0 ? std::abs(z()[m - 1 + i * m])
                             : std::hypot(z()[m - 1 + b * m], z()[m - 1 + (b + 1) * m]);
        const T estimate = divided(last * beta_m_, h(i, i));
        if (std::isnan(estimate)) return ZUL_SPARSE_MISSING_DATA;
        estimate_[i] = estimate;
        converged += b < 0 && passes(estimate);
    }
    const bool enough = converged >= k0_;
    // On B⁻¹A the estimates judge the Krylov relation as the factor of B rounds it, which along
    // B's light directions errs by about u times B's condition beside the largest values: the
    // smallest can pass their estimates far from the pencil's. There the estimates that pass are
    // always confirmed by true residuals, which also judge B's rounding (see below).
    true_residuals = s_.test == 1 || (enough && (s_.vectors == 1 || general_));
    met = enough;
    if (!true_residuals) {
        std::copy_n(estimate_.data(), kk, res);
        return ZUL_SPARSE_SUCCESS;
    }

    // W(:, 0:m) = V(:, 0:m) Z: all Ritz vectors by one product.
    gemm<T>("N", "N", n_, m, m, T(1), v_.data(), n_, z(), m, T(0), w_.data(), n_);
    met = true;
    bool unresolved = false;
    for (int64_t i = 0; i < k0_; ++i) {
        const T* x = w_.data() + i * n_;
        const T theta = h(i, i);
        // y = Op x - theta x, or A x - theta B x
        if (const int status = op_.residual(x, theta, y_.data())) return status;
        // A value that is not a number is kept, so that the test below sees it.
        T largest = 0;
        for (int64_t r = 0; r < n_; ++r) {
            if (!(std::abs(y_[r]) <= largest)) largest = std::abs(y_[r]);
        }
        // The residual is beside a vector of at least unit length, as an orthonormal basis
        // gives: a real vector's column of Z is unit or has a largest entry of 1 (a complex
        // pair's, which never passes, may be shorter). A shorter one has cancelled in a basis
        // that lost its orthogonality, and its residual, small for any theta, says nothing of
        // theta; it is measured beside its length.
        const T length = nrm2<T>(n_, x);
        if (length < T(1)) {
            largest = length > T(0) ? largest / length : std::numeric_limits<T>::infinity();
        }
        // A pencil's residual is of A's size, which theta alone does not give: beside |theta|
        // ||B|| it is relative to the value as the standard one is beside |theta|, and a B
        // scaled by s (the values by 1/s) leaves it as it was.
        const bool pencil =
            general_ && !s_.absolute && std::abs(double(theta)) > smallest_divisor && b_norm_ > 0;
        const T residual = pencil ? T(double(largest) / (std::abs(double(theta)) * b_norm_))
                                  : divided(largest, theta);
        if (std::isnan(residual)) return ZUL_SPARSE_MISSING_DATA;
        res[i] = residual;
        if (std::log10(double(residual)) > threshold() || pair_at(i) >= 0) {
            met = false;
        } else if (pencil) {
            const Standing judged = standing(i, x, theta);
            // A value that its bound's refused scratch left unjudged is no value short of the
            // tolerance: the call ends as a refusal does.
            if (op_.bound_refused()) return ZUL_SPARSE_NO_MEMORY;
            if (judged == Standing::pending) met = false;
            if (judged == Standing::short_of) unresolved = true;
        }
    }
    if (met && unresolved) {
        met = false;
        unresolved_ = true;
    }
    return ZUL_SPARSE_SUCCESS;
}

/// Keeps the leading k' Ritz (or Schur) vectors, and the next vector after them.
template <Real T, Index I>
int Iteration<T, I>::restart(int64_t converged) {
    const int64_t m = p_;
    int64_t kept = std::max<int64_t>(
        1, std::min(std::max<int64_t>(converged / 2, 1) + std::max(converged, m / 2), m - 2));
    // A complex pair is kept whole or not at all.
    if (pair_at(kept - 1) == kept - 1) ++kept;
    if (!general_) {
        for (int64_t i = kept; i < m; ++i) h(i, i) = T(0);
    } else {
        // The leading block of the Schur form stays; the last row of the Schur vectors, scaled
        // by the residual norm, couples it to the next vector.
        for (int64_t j = 0; j < m; ++j) {
            for (int64_t i = j < kept ? kept : 0; i < m; ++i) h(i, j) = T(0);
        }
        for (int64_t j = 0; j < kept; ++j) h(kept, j) = beta_m_ * q(m - 1, j);
    }
    // W(:, 0:k') = V(:, 0:m) Q(0:m, 0:k'), the next vector after them, and W becomes the basis.
    gemm<T>("N", "N", n_, kept, m, T(1), v_.data(), n_, q_.data(), m, T(0), w_.data(), n_);
    std::copy_n(column(m), n_, w_.data() + kept * n_);
    std::swap(v_, w_);
    restart_from_ = kept;
    // A basis of all n directions leaves no next vector; any unit vector orthogonal to the kept
    // ones goes on, with no coupling (the residual norm is 0).
    if (closed_ && !fresh_vector(kept)) return ZUL_SPARSE_MISSING_DATA;
    return ZUL_SPARSE_SUCCESS;
}

template <Real T, Index I>
int Iteration<T, I>::finish(bool ritz_in_basis, const T* residuals, T* E, T* X, T* res) {
    // A value that is noticeably complex has no place in the real spectrum asked for.
    for (int64_t i = 0; i < k0_; ++i) {
        if (imaginary(i) > 0.001) return ZUL_SPARSE_MISSING_DATA;
    }
    Buffer<int64_t> order(k0_, 128);
    if (!order) return ZUL_SPARSE_NO_MEMORY;
    std::iota(order.data(), order.data() + k0_, 0);
    std::stable_sort(order.data(), order.data() + k0_,
                     [&](int64_t x, int64_t y) { return h(x, x) < h(y, y); });
    for (int64_t i = 0; i < k0_; ++i) {
        E[i] = h(order[i], order[i]);
        estimate_[i] = residuals[order[i]];
    }
    std::copy_n(estimate_.data(), k0_, res);
    if (s_.vectors != 1 || !X) return ZUL_SPARSE_SUCCESS;
    if (!ritz_in_basis) {
        gemm<T>("N", "N", n_, k0_, p_, T(1), v_.data(), n_, z(), p_, T(0), w_.data(), n_);
    }
    for (int64_t i = 0; i < k0_; ++i) std::copy_n(w_.data() + order[i] * n_, n_, X + i * n_);
    return ZUL_SPARSE_SUCCESS;
}

template <Real T, Index I>
int Iteration<T, I>::run(T* E, T* X, T* res) {
    T* start = column(0);
    call<core::larnv<T>>(uniform_about_zero, seed_, n_, start);
    const T norm = nrm2<T>(n_, start);
    for (int64_t i = 0; i < n_; ++i) start[i] /= norm;

    Buffer<T> residuals(k0_, 128);
    if (!residuals) return ZUL_SPARSE_NO_MEMORY;
    int64_t k = 0;
    for (int64_t iteration = 1;; ++iteration) {
        if (const int status = extend(k)) return status;
        if (const int status = project()) return status;
        int64_t converged = 0;
        bool true_residuals = false, met = false;
        if (const int status = test(converged, true_residuals, met, residuals.data())) {
            return status;
        }
        const bool done =
            (true_residuals ? met : met && s_.vectors == 0 && s_.test == 0) || unresolved_;
        // A basis of all n directions holds the whole operator, so its pairs are as good as the
        // rounding makes them already: a restart only rotates them, and each rotation adds its
        // rounding, until the basis is no longer orthogonal and a spurious value leads. Pairs
        // that miss the tolerance there are returned at once.
        const bool whole = p_ >= n_;
        if (done || (whole && !met) || iteration >= s_.limit) {
            if (const int status = finish(true_residuals, residuals.data(), E, X, res)) {
                return status;
            }
            delivered_ = true;
            return met ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_MISSING_DATA;
        }
        if (const int status = restart(converged)) return status;
        k = restart_from_;
    }
}

}  // namespace

template <Real T, Index I>
int krylov_schur(bool largest, Operator<T, I>& op, int64_t k0, const KrylovSettings& settings, T* E,
                 T* X, T* res, bool& delivered) {
    delivered = false;
    Iteration<T, I> iteration(largest, op, k0, settings);
    if (!iteration.allocated()) return ZUL_SPARSE_NO_MEMORY;
    const int status = iteration.run(E, X, res);
    delivered = iteration.delivered();
    return status;
}

#define ZUL_KRYLOV_SCHUR(T, I)                                                                     \
    template int krylov_schur<T, I>(bool, Operator<T, I>&, int64_t, const KrylovSettings&, T*, T*, \
                                    T*, bool&);
ZUL_KRYLOV_SCHUR(float, int32_t)
ZUL_KRYLOV_SCHUR(float, int64_t)
ZUL_KRYLOV_SCHUR(double, int32_t)
ZUL_KRYLOV_SCHUR(double, int64_t)

}  // namespace zul::eigen
