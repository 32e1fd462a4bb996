// The contour-integral subspace iteration of the core. One state machine serves both drivers: it
// asks for a filtered block, for B and A times the block, and for the filter's values at the Ritz
// values; the reverse-communication driver hands those requests to its caller, and the CSR drivers
// answer them themselves with a quadrature of the resolvent, factored once per node.
//
// Blocks are n rows by m0 columns stored by rows (entry (r, j) at r * m0 + j), so that a block
// read by columns is its m0-by-n transpose: the dense steps below are products of those views.
#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

#include "dense/fortran.h"
#include "platform/feast.h"
#include "platform/services.h"
#include "platform/solver/codes.h"
#include "support/buffer.h"
#include "support/compensated.h"
#include "support/export.h"
#include "support/pencil_bound.h"
#include "support/symmetric_norm.h"
#include "zul/blas.h"
#include "zul/solver.h"

namespace zul::dense {
ZUL_FORTRAN_NAMED(larnv, slarnv, dlarnv, slarnv, dlarnv)
ZUL_FORTRAN_NAMED(syev, ssyev, dsyev, ssyev, dsyev)
}  // namespace zul::dense

namespace zul::feast {
namespace {

constexpr int64_t no_memory = -1, solver_failed = -2, bad_argument = -3;
constexpr int64_t normal_distribution = 3;
constexpr int64_t start_seed[4] = {0, 0, 0, 1};
/// Below this many loops a Ritz value inside that will not converge is not yet called spurious.
constexpr int64_t settling_loops = 4;

/// Values taken for spurious are still on their way while the product of their residuals halves
/// at least once in this many loops: a value that converges by 0.84 a loop or faster keeps its
/// loops.
constexpr int64_t converging_loops = 4;

/// Where the machine keeps its state among the caller's parameters.
enum State : int {
    state_phase = ZUL_FEAST_STATE,
    state_loop,
    state_seed,  // four entries
    state_kept = state_seed + 4,
    state_best,           ///< the least worst residual met, as the bits of a double
    state_stalled,        ///< loops since it last fell by half
    state_norm,           ///< the largest |A x| / |x| met, as the bits of a double
    state_passing,        ///< the values inside that passed in the last loop
    state_spurious,       ///< how many values the last loop took for spurious or on their way in
    state_spurious_log,   ///< the sum of the logarithms of their residuals over the threshold when
                          ///< it last fell by ln 2 or a value joined them, as the bits of a double
    state_spurious_flat,  ///< loops since then
    state_power           ///< the products taken of the start block before the first filter
};

/// Below this a value's modulus does not divide its residual (the smallest normal single number).
constexpr double smallest_value = 0x1p-126;

/// Loops without progress after which the residuals stand at the rounding level of the filter.
constexpr int64_t stalled_loops = 3;

/// Products of the start block, before it is filtered, that bound a standard problem's norm:
/// a filtered block holds the interval's directions only, and its products measure the interval's
/// end rather than the operator, whose rounding the residuals carry.
constexpr int64_t power_steps = 4;

enum Phase : int64_t { phase_filter = 1, phase_mass, phase_product, phase_values, phase_norm };

template <Real T>
void gemm(const char* ta, const char* tb, int64_t m, int64_t n, int64_t k, T alpha, const T* a,
          int64_t lda, const T* b, int64_t ldb, T beta, T* c, int64_t ldc) {
    if (m <= 0 || n <= 0) return;
    if constexpr (std::same_as<T, float>) {
        zul_blas_sgemm(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
    } else {
        zul_blas_dgemm(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
    }
}

/// All eigenpairs of a symmetric m-by-m matrix, ascending; false on failure.
template <Real T>
bool symmetric_eigen(int64_t m, T* a, T* values) {
    if (m == 0) return true;
    int64_t info = 0;
    const int64_t lwork = std::max<int64_t>(1, 66 * m);
    Buffer<T> work(lwork, 128);
    if (!work) return false;
    dense::fortran_syev<T>("V", "U", m, a, m, values, work.data(), lwork, &info);
    return info == 0;
}

template <Real T>
int64_t exponent_of(const int64_t* params) {
    return params[std::same_as<T, float> ? ZUL_FEAST_SINGLE_EXPONENT : ZUL_FEAST_DOUBLE_EXPONENT];
}

/// A symmetric matrix by both of its triangles, in zero-based compressed rows of doubles.
struct Full {
    Buffer<int64_t> start, column;
    Buffer<double> value;

    /// From the one-based upper triangle; false when memory cannot be had.
    template <Real T>
    bool make(int64_t n, const int64_t* ia, const int64_t* ja, const T* a) {
        start = Buffer<int64_t>::filled(n + 1, 0, 128);
        if (!start) return false;
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t q = ia[i] - 1; q < ia[i + 1] - 1; ++q) {
                const int64_t j = ja[q] - 1;
                ++start[i + 1];
                if (j != i) ++start[j + 1];
            }
        }
        for (int64_t i = 0; i < n; ++i) start[i + 1] += start[i];
        Buffer<int64_t> next(n, 128);
        column = Buffer<int64_t>(start[n], 128);
        value = Buffer<double>(start[n], 128);
        if (!next || !column || !value) return false;
        std::copy_n(start.data(), n, next.data());
        const auto put = [&](int64_t row, int64_t col, double v) {
            column[next[row]] = col;
            value[next[row]++] = v;
        };
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t q = ia[i] - 1; q < ia[i + 1] - 1; ++q) {
                const int64_t j = ja[q] - 1;
                put(i, j, double(a[q]));
                if (j != i) put(j, i, double(a[q]));
            }
        }
        return true;
    }

    /// (M X)(i, j) for j < k, X by rows m0 apart, each to about twice the precision of double.
    template <Real T>
    void row_product(int64_t i, int64_t m0, int64_t k, const T* x, Compensated* out) const {
        std::fill_n(out, k, Compensated{});
        for (int64_t q = start[i]; q < start[i + 1]; ++q) {
            const double v = value[q];
            const T* xr = x + column[q] * m0;
            for (int64_t j = 0; j < k; ++j) out[j].add_product(v, double(xr[j]));
        }
    }
};

/// What the CSR driver knows of a pencil beyond the requests: both matrices and a factor of B, by
/// which its Ritz pairs are judged. A residual r = A x - value B x bounds the distance from the
/// value to the pencil's nearest eigenvalue by sqrt(r^T B^-1 r / x^T B x), which a vector that B
/// weighs little keeps as small as the value's error, and by the first-order |r| |x| / x^T B x,
/// which is the sharper one where B weighs the vector fully. Where B is ill-conditioned both need
/// the residual of the stored matrices far below what rounding the products to T leaves, and so
/// does the value itself: a light direction of B that its entries make by cancellation loses as
/// many digits in B x.
template <Real T>
class Pencil {
public:
    Pencil() = default;
    Pencil(const Pencil&) = delete;
    Pencil& operator=(const Pencil&) = delete;
    ~Pencil() {
        if (!analysed_) return;
        int64_t phase = -1, one = 1, type = symmetric_indefinite, quiet = 0, error = 0;
        zul_ksv_quarven(handle_, &one, &one, &type, &phase, &n_, nullptr, nullptr, nullptr, nullptr,
                        &one, solver_, &quiet, nullptr, nullptr, &error);
    }

    /// Both matrices and B's factor, in double precision; 0 or a negative info.
    int64_t make(int64_t n, const T* a, const int64_t* ia, const int64_t* ja, const T* b,
                 const int64_t* ib, const int64_t* jb) {
        n_ = n;
        ib_ = ib;
        jb_ = jb;
        b_ = Buffer<double>(ib[n] - 1, 128);
        if (!b_ || !a_.make(n, ia, ja, a) || !full_b_.make(n, ib, jb, b)) return no_memory;
        std::copy(b, b + (ib[n] - 1), b_.data());
        solver_[0] = 1;
        solver_[1] = 2;
        solver_[5] = 1;
        solver_[9] = 13;
        int64_t phase = 12, one = 1, type = symmetric_indefinite, quiet = 0, error = 0;
        zul_ksv_quarven(handle_, &one, &one, &type, &phase, &n_, b_.data(), ib_, jb_, nullptr, &one,
                        solver_, &quiet, nullptr, nullptr, &error);
        analysed_ = true;  // whatever the analysis kept is released with the rest
        if (error) return solver_failed;
        // The pencil's values are those of a definite B only. Values in single precision may be
        // indefinite by less than their rounding, which a factor in that precision does not see:
        // the inertia of this factor, in double precision, shows it. A pivot that the solver
        // replaced, for being small beside B, leaves the inertia unknown.
        if (!solver::factor_is_definite(solver_, n)) {
            return ZUL_FEAST_NOT_DEFINITE;
        }
        return 0;
    }

    /// For the Ritz vectors j < k of the block x (by rows, m0 apart): value[j] = x^T A x / x^T B x
    /// in T, weight[j] = x^T B x, residual[j] = |r| / |x|, and the two bounds of the value's
    /// error, first[j] and bound[j]. Gives 0 or a negative info.
    int64_t judge(int64_t m0, int64_t k, const T* x, T* values, double* weight, double* residual,
                  double* first, double* bound) const {
        const int64_t n = n_;
        if (k == 0) return 0;
        Buffer<Compensated> ax(k, 128), bx(k, 128), xax(k, 128), xbx(k, 128), rr(k, 128);
        Buffer<double> xx = Buffer<double>::filled(k, 0.0, 128), r(n * k, 128), theta(k, 128);
        if (!ax || !bx || !xax || !xbx || !rr || !xx || !r || !theta) return no_memory;
        std::fill_n(xax.data(), k, Compensated{});
        std::fill_n(xbx.data(), k, Compensated{});
        std::fill_n(rr.data(), k, Compensated{});
        for (int64_t i = 0; i < n; ++i) {
            a_.row_product(i, m0, k, x, ax.data());
            full_b_.row_product(i, m0, k, x, bx.data());
            const T* xi = x + i * m0;
            for (int64_t j = 0; j < k; ++j) {
                xax[j].add_product(double(xi[j]), ax[j].sum);
                xax[j].add_product(double(xi[j]), ax[j].error);
                xbx[j].add_product(double(xi[j]), bx[j].sum);
                xbx[j].add_product(double(xi[j]), bx[j].error);
            }
        }
        for (int64_t j = 0; j < k; ++j) {
            weight[j] = xbx[j].value();
            values[j] = weight[j] > 0 ? T(xax[j].value() / weight[j]) : values[j];
            theta[j] = double(values[j]);
        }
        // r = A x - value B x with the value as it is delivered.
        for (int64_t i = 0; i < n; ++i) {
            a_.row_product(i, m0, k, x, ax.data());
            full_b_.row_product(i, m0, k, x, bx.data());
            const T* xi = x + i * m0;
            for (int64_t j = 0; j < k; ++j) {
                Compensated e;
                e.add(ax[j].sum);
                e.add(ax[j].error);
                e.add_product(-theta[j], bx[j].sum);
                e.add_product(-theta[j], bx[j].error);
                const double v = e.value();
                r[j * n + i] = v;
                rr[j].add_product(v, v);
                xx[j] += double(xi[j]) * double(xi[j]);
            }
        }
        // B^-1 r by the factor in double precision, which leaves r^T B^-1 r good to about B's
        // condition times double's rounding unit, without refinement.
        Buffer<double> scratch(n * k, 128);
        if (!scratch) return no_memory;
        const auto solve = [&](double* y) {
            int64_t phase = 33, one = 1, type = symmetric_indefinite, quiet = 0, error = 0,
                    columns = k;
            zul_ksv_quarven(const_cast<void**>(handle_), &one, &one, &type, &phase, &n_, b_.data(),
                            ib_, jb_, nullptr, &columns, const_cast<int64_t*>(solver_), &quiet, y,
                            scratch.data(), &error);
            return error == 0;
        };
        switch (
            pencil_bounds<double>(n, k, r.data(), weight, 1, ib_, jb_, b_.data(), solve, bound)) {
            case BoundStatus::done:
                break;
            case BoundStatus::no_memory:
                return no_memory;
            case BoundStatus::solve_failed:
                return solver_failed;
        }
        for (int64_t j = 0; j < k; ++j) {
            const double w = weight[j];
            residual[j] = xx[j] > 0 ? std::sqrt(rr[j].value() / xx[j]) : 0;
            first[j] = w > 0 ? std::sqrt(rr[j].value()) * std::sqrt(xx[j]) / w : 1;
            if (!(w > 0)) bound[j] = 1;
        }
        return 0;
    }

private:
    static constexpr int64_t symmetric_indefinite = -2;
    int64_t n_ = 0;
    Full a_, full_b_;
    Buffer<double> b_;  ///< B's upper triangle in double precision, which the solver factors
    const int64_t *ib_ = nullptr, *jb_ = nullptr;
    void* handle_[64] = {};
    int64_t solver_[64] = {};
    bool analysed_ = false;
};

/// What one subspace iteration works on: the caller's arrays of one call.
template <Real T>
struct Space {
    int64_t n, m0;
    T* x;      ///< the subspace, n by m0 by rows
    T* work;   ///< the answers to the requests, the same shape
    T* saved;  ///< B X, kept between requests (in the complex work block)
    int64_t* params;
    T emin, emax;
    T* e;
    T* res;
    int64_t* m;
    int64_t* info;
    T* filter_values;
    T* eps;
    int64_t* loops;
    /// For a pencil: what rounding leaves of each Ritz value's residual, beside it; null for a
    /// standard problem, whose residuals share one floor.
    T* floors = nullptr;
    /// For a pencil: ||A|| / ||B||, beside which a value nearer 0 is judged, having no size of its
    /// own.
    double small_values = 0;
    /// For a pencil: ||B||.
    double b_norm = 0;
    /// For a pencil: its matrices and B's factor, which judge the pairs.
    const Pencil<T>* matrices = nullptr;

    bool pencil() const { return floors != nullptr; }
    T* row(T* block, int64_t r) const { return block + r * m0; }
    bool inside(T value) const { return value >= emin && value <= emax; }
};

/// Fresh random directions in columns from..m0 - 1 of a block.
template <Real T>
void randomize(const Space<T>& s, T* block, int64_t from) {
    if (from >= s.m0) return;
    Buffer<T> column(s.n, 128);
    int64_t* seed = s.params + state_seed;
    for (int64_t j = from; j < s.m0; ++j) {
        if (column) {
            dense::fortran_larnv<T>(normal_distribution, seed, s.n, column.data());
        }
        for (int64_t r = 0; r < s.n; ++r) s.row(block, r)[j] = column ? column[r] : T(r == j);
    }
}

/// Gram = U S U^T, a symmetric m0-by-m0 matrix (overwritten): G = U(:, kept) S^-1/2 in g, m0 by
/// kept, so that G^T Gram G = I, for the directions whose S is above `factor` eps times the
/// largest. Gives kept, or a negative info.
template <Real T>
int64_t whiten(int64_t m0, T* gram, T* sv, T* g, T factor) {
    if (!symmetric_eigen<T>(m0, gram, sv)) return solver_failed;
    const T largest = sv[m0 - 1];
    const T floor = largest * factor * std::numeric_limits<T>::epsilon();
    int64_t kept = 0;
    while (kept < m0 && sv[m0 - 1 - kept] > floor && largest > T(0)) ++kept;
    for (int64_t c = 0; c < kept; ++c) {
        const int64_t from = m0 - kept + c;
        const T scale = T(1) / std::sqrt(sv[from]);
        for (int64_t i = 0; i < m0; ++i) g[i + c * m0] = gram[i + from * m0] * scale;
    }
    return kept;
}

/// For a pencil, makes the filtered block's columns orthonormal before B and A see it. The
/// Rayleigh-Ritz step then tells a dependent direction by the block's own geometry, and keeps one
/// that an ill-conditioned B weighs little: there lie the pencil's largest values. Directions that
/// rounding leaves dependent are drawn afresh. Gives 0 or a negative info.
template <Real T>
int64_t orthonormalize(const Space<T>& s) {
    const int64_t n = s.n, m0 = s.m0;
    Buffer<T> gram(m0 * m0, 128), sv(m0, 128), coeff(m0 * m0, 128), xn(n * m0, 128);
    if (!gram || !sv || !coeff || !xn) return no_memory;
    // The filter's output is of the size of the interval's radius over B's, which in single
    // precision can square beyond the range: the Gram matrix is formed of unit columns.
    {
        Buffer<double> norms = Buffer<double>::filled(m0, 0.0, 128);
        if (!norms) return no_memory;
        for (int64_t r = 0; r < n; ++r) {
            for (int64_t j = 0; j < m0; ++j)
                norms[j] += double(s.row(s.x, r)[j]) * s.row(s.x, r)[j];
        }
        for (int64_t j = 0; j < m0; ++j) norms[j] = norms[j] > 0 ? 1 / std::sqrt(norms[j]) : 1;
        for (int64_t r = 0; r < n; ++r) {
            for (int64_t j = 0; j < m0; ++j) s.row(s.x, r)[j] = T(s.row(s.x, r)[j] * norms[j]);
        }
    }
    // A second pass mends what the first leaves of the block's condition; a third runs only when
    // the second still found a dependent direction.
    for (int pass = 0; pass < 3; ++pass) {
        // X G is orthonormal, G from Gram = X^T X.
        gemm<T>("N", "T", m0, m0, n, T(1), s.x, m0, s.x, m0, T(0), gram.data(), m0);
        const int64_t kept = whiten<T>(m0, gram.data(), sv.data(), coeff.data(), T(100));
        if (kept < 0) return kept;
        gemm<T>("T", "N", kept, n, m0, T(1), coeff.data(), m0, s.x, m0, T(0), xn.data(), m0);
        std::copy_n(xn.data(), n * m0, s.x);
        if (kept == m0 && pass > 0) break;
        randomize(s, s.x, kept);
    }
    return 0;
}

/// The projected problem of `cols` columns of the blocks X, A X and B X (by rows, m0 apart):
/// (X^T A X) c = value (X^T B X) c. Writes the coefficients of its eigenvectors, cols by kept
/// with leading dimension cols, and their values, ascending, leaving out the directions whose
/// X^T B X is below `factor` eps times its largest. Gives kept, or a negative info.
template <Real T>
int64_t project(int64_t n, int64_t m0, int64_t cols, const T* x, const T* ax, const T* bx, T factor,
                T* coeff, T* values) {
    Buffer<T> bq(cols * cols, 128), aq(cols * cols, 128), sv(cols, 128), g(cols * cols, 128),
        t(cols * cols, 128);
    if (!bq || !aq || !sv || !g || !t) return no_memory;
    // Bq = X^T B X, Aq = X^T A X, by the transposed views.
    gemm<T>("N", "T", cols, cols, n, T(1), x, m0, bx, m0, T(0), bq.data(), cols);
    gemm<T>("N", "T", cols, cols, n, T(1), x, m0, ax, m0, T(0), aq.data(), cols);
    for (int64_t i = 0; i < cols; ++i) {
        for (int64_t j = 0; j < i; ++j) {
            const T b = (bq[i + j * cols] + bq[j + i * cols]) / 2,
                    a = (aq[i + j * cols] + aq[j + i * cols]) / 2;
            bq[i + j * cols] = bq[j + i * cols] = b;
            aq[i + j * cols] = aq[j + i * cols] = a;
        }
    }
    const int64_t kept = whiten<T>(cols, bq.data(), sv.data(), g.data(), factor);
    if (kept < 0) return kept;
    // C = G^T Aq G = W diag(values) W^T, and the eigenvectors' coefficients G W.
    gemm<T>("N", "N", cols, kept, cols, T(1), aq.data(), cols, g.data(), cols, T(0), t.data(),
            cols);
    gemm<T>("T", "N", kept, kept, cols, T(1), g.data(), cols, t.data(), cols, T(0), aq.data(),
            kept);
    if (!symmetric_eigen<T>(kept, aq.data(), values)) return solver_failed;
    gemm<T>("N", "N", cols, kept, kept, T(1), g.data(), cols, aq.data(), kept, T(0), coeff, cols);
    return kept;
}

/// A pencil's projected problem holds the values of the directions that B weighs little, which
/// can lie many decades above the interval's; its rounding, beside the largest of them, then
/// spoils the Ritz vectors of the values far below by mixing them among themselves. Those
/// vectors span their own space well, so a projection onto them alone, without the larger
/// values, is as well conditioned as the values it holds. This projects again onto the pairs
/// inside the interval, and then onto those far below the largest of them, until no value is
/// judged beside one more than `spread` times its size; each projection replaces its pairs in
/// xn, an, bn and values (ascending). Gives 0 or a negative info.
template <Real T>
int64_t refine_small_values(const Space<T>& s, int64_t kept, T* values, T* xn, T* an, T* bn) {
    constexpr double spread = 1e3;
    const int64_t n = s.n, m0 = s.m0;
    const auto size = [&](int64_t j) { return std::abs(double(values[j])); };
    // The pairs of the last projection, and its largest value.
    int64_t first = 0, last = kept;
    double top = 0;
    for (int64_t j = 0; j < kept; ++j) top = std::max(top, size(j));
    double cut = std::numeric_limits<double>::infinity();
    for (;;) {
        // The pairs inside the interval no larger than the cut: a run of the ascending values.
        int64_t from = first, to = last;
        while (from < to && !(s.inside(values[from]) && size(from) <= cut)) ++from;
        while (to > from && !(s.inside(values[to - 1]) && size(to - 1) <= cut)) --to;
        const int64_t cols = to - from;
        if (cols < 1) return 0;
        double smallest = size(from);
        for (int64_t j = from; j < to; ++j) smallest = std::min(smallest, size(j));
        if (top <= spread * std::max(smallest, s.small_values)) return 0;
        if (cols < last - first) {
            Buffer<T> coeff(cols * cols, 128), inner(cols, 128);
            if (!coeff || !inner) return no_memory;
            const int64_t again = project<T>(n, m0, cols, xn + from, an + from, bn + from, T(cols),
                                             coeff.data(), inner.data());
            if (again < 0) return again;
            if (again < cols) return 0;  // the last projection's pairs stand
            // The new pairs pass through the caller's blocks, whose contents are spent.
            const std::pair<T*, T*> blocks[] = {{xn, s.x}, {an, s.work}, {bn, s.saved}};
            for (const auto& [block, scratch] : blocks) {
                gemm<T>("T", "N", cols, n, cols, T(1), coeff.data(), cols, block + from, m0, T(0),
                        scratch, m0);
                for (int64_t r = 0; r < n; ++r) {
                    std::copy_n(scratch + r * m0, cols, block + r * m0 + from);
                }
            }
            std::copy_n(inner.data(), cols, values + from);
            first = from;
            last = to;
            top = 0;
            for (int64_t j = first; j < last; ++j) top = std::max(top, size(j));
        }
        cut = top / spread;
    }
}

/// Raises the bound of the operator's norm kept in the state to the largest |A x| / |x| of the
/// columns of X, with A X in work; false when memory cannot be had.
template <Real T>
bool raise_norm(const Space<T>& s) {
    Buffer<double> ax = Buffer<double>::filled(s.m0, 0.0, 128),
                   xx = Buffer<double>::filled(s.m0, 0.0, 128);
    if (!ax || !xx) return false;
    for (int64_t r = 0; r < s.n; ++r) {
        for (int64_t j = 0; j < s.m0; ++j) {
            ax[j] += double(s.row(s.work, r)[j]) * double(s.row(s.work, r)[j]);
            xx[j] += double(s.row(s.x, r)[j]) * double(s.row(s.x, r)[j]);
        }
    }
    double norm = std::bit_cast<double>(s.params[state_norm]);
    for (int64_t j = 0; j < s.m0; ++j) {
        if (xx[j] > 0) norm = std::max(norm, std::sqrt(ax[j] / xx[j]));
    }
    s.params[state_norm] = std::bit_cast<int64_t>(norm);
    return true;
}

/// The Rayleigh-Ritz step on span(X) with A X in work and B X in saved. Replaces X by the Ritz
/// vectors (the dependent directions dropped and refilled at random), saved by B times them, and
/// writes the ascending Ritz values and their residuals to e and res. Gives the number kept, or
/// a negative info.
template <Real T>
int64_t rayleigh_ritz(const Space<T>& s) {
    const int64_t n = s.n, m0 = s.m0;
    Buffer<T> values(m0, 128), coeff(m0 * m0, 128);
    Buffer<T> xn(n * m0, 128), an(n * m0, 128), bn(n * m0, 128);
    if (!values || !coeff || !xn || !an || !bn) return no_memory;
    if (!raise_norm(s)) return no_memory;
    // G from Bq = U S U^T: directions with S negligible beside its largest are dependent. A
    // pencil's block is orthonormal, so there S is what B weighs a direction by, and only what
    // rounding in Bq leaves undetermined is dropped.
    const int64_t kept = project<T>(n, m0, m0, s.x, s.work, s.saved, T(s.pencil() ? m0 : 100),
                                    coeff.data(), values.data());
    if (kept < 0) return kept;
    // New blocks: the transposed views times the coefficients.
    gemm<T>("T", "N", kept, n, m0, T(1), coeff.data(), m0, s.x, m0, T(0), xn.data(), m0);
    gemm<T>("T", "N", kept, n, m0, T(1), coeff.data(), m0, s.work, m0, T(0), an.data(), m0);
    gemm<T>("T", "N", kept, n, m0, T(1), coeff.data(), m0, s.saved, m0, T(0), bn.data(), m0);
    if (s.pencil()) {
        if (const int64_t status =
                refine_small_values(s, kept, values.data(), xn.data(), an.data(), bn.data())) {
            return status;
        }
    }

    const bool absolute = s.params[ZUL_FEAST_ABSOLUTE] != 0;
    const double rounding =
        1000.0 * double(std::numeric_limits<T>::epsilon()) * std::sqrt(double(n));
    if (s.pencil()) {
        // The projected problem's rounding is beside its largest value, which a B that weighs
        // some direction little makes many decades above the interval's. Each Ritz vector is
        // still good, so its value is taken afresh as its Rayleigh quotient x^T A x / x^T B x.
        Buffer<double> weight(kept, 128), residual(kept, 128), first(kept, 128), bound(kept, 128);
        if (!weight || !residual || !first || !bound) return no_memory;
        if (const int64_t status =
                s.matrices->judge(m0, kept, xn.data(), values.data(), weight.data(),
                                  residual.data(), first.data(), bound.data())) {
            return status;
        }
        // Beside a value that stands apart from the rest of the spectrum by a gap, the error is
        // below bound^2 / gap. A vector that B weighs little can keep a bound far above the
        // tolerance, by what rounding in the filter leaves of its other components, while its
        // value is good to the last digit and its residual is as small as asked beside
        // (||A|| + |value| ||B||) |x|: only such a pair is judged so. Eigenvalues outside the
        // interval lie beyond its ends, and those inside beside the other Ritz values, each
        // within its own bound.
        const double tol = std::pow(10.0, -double(exponent_of<T>(s.params)));
        for (int64_t j = 0; j < kept; ++j) {
            const double size =
                std::max({std::abs(double(values[j])), s.small_values, smallest_value});
            if (!s.inside(values[j]) || !(residual[j] < tol * s.b_norm * size)) continue;
            double gap =
                std::min(double(values[j]) - double(s.emin), double(s.emax) - double(values[j]));
            for (int64_t i = 0; i < kept; ++i) {
                if (i != j)
                    gap = std::min(gap, std::abs(double(values[i]) - double(values[j])) - bound[i]);
            }
            if (2 * bound[j] < gap) bound[j] = std::min(bound[j], bound[j] * bound[j] / gap);
        }
        for (int64_t j = 0; j < kept; ++j) {
            s.e[j] = values[j];
            // Either bound of the value's error is taken beside the value itself, or beside
            // ||A|| / ||B|| for a value nearer 0, which has no size of its own; neither grows
            // with the interval. Below the tolerance the first keeps |r| under it times
            // (||A|| + |value| ||B||) |x|.
            const double value = std::abs(double(values[j]));
            const double beside =
                absolute ? 1.0 : std::max({value, s.small_values, smallest_value});
            const double error = std::min(first[j], bound[j]);
            s.res[j] = weight[j] > 0 ? T(std::min(error / beside, 1e30)) : T(1);
            s.floors[j] = T(rounding * (absolute ? std::max(1.0, value) : 1.0));
        }
    } else {
        const double scale =
            absolute ? 1.0 : std::max(std::abs(double(s.emin)), std::abs(double(s.emax)));
        Buffer<double> num = Buffer<double>::filled(kept, 0.0, 128),
                       den = Buffer<double>::filled(kept, 0.0, 128);
        if (!num || !den) return no_memory;
        for (int64_t r = 0; r < n; ++r) {
            const T* ar = an.data() + r * m0;
            const T* br = bn.data() + r * m0;
            for (int64_t j = 0; j < kept; ++j) {
                const double d = double(ar[j]) - double(values[j]) * double(br[j]);
                num[j] += d * d;
                den[j] += double(br[j]) * double(br[j]);
            }
        }
        for (int64_t j = 0; j < kept; ++j) {
            s.e[j] = values[j];
            const double divisor = std::sqrt(den[j]) * (scale > 0 ? scale : 1.0);
            s.res[j] = T(divisor > 0 ? std::sqrt(num[j]) / divisor : std::sqrt(num[j]));
        }
    }
    for (int64_t j = kept; j < m0; ++j) {
        s.e[j] = std::numeric_limits<T>::quiet_NaN();
        s.res[j] = T(1);
        if (s.pencil()) s.floors[j] = T(0);
    }
    std::copy_n(xn.data(), n * m0, s.x);
    std::copy_n(bn.data(), n * m0, s.saved);
    randomize(s, s.x, kept);
    randomize(s, s.saved, kept);
    return kept;
}

/// What rounding leaves of the residual of Ritz value j, given the floor of a standard problem.
template <Real T>
double floor_of(const Space<T>& s, int64_t j, double rounding) {
    return s.pencil() ? double(s.floors[j]) : rounding;
}

/// Moves the Ritz pairs inside the interval to the front of E, res and X, ascending, and puts X
/// into work for the caller; with `drop`, the spurious ones (residual above the larger of
/// tol_root and ten times its floor) are left out. Gives their count.
template <Real T>
int64_t deliver(const Space<T>& s, int64_t kept, bool drop, double tol_root, double rounding) {
    int64_t m = 0;
    for (int64_t j = 0; j < kept; ++j) {
        if (!s.inside(s.e[j])) continue;
        if (drop && double(s.res[j]) > std::max(tol_root, 10 * floor_of(s, j, rounding))) continue;
        s.e[m] = s.e[j];
        s.res[m] = s.res[j];
        for (int64_t r = 0; r < s.n; ++r) s.row(s.work, r)[m] = s.row(s.x, r)[j];
        ++m;
    }
    return m;
}

/// Whether Ritz value j, outside the interval, may be one of the interval's own on its way in:
/// the filter, about 1/2 at the interval's ends and falling beyond them, still weighs it as one
/// beside an end, and the bound of its error reaches into the interval.
template <Real T>
bool on_its_way_in(const Space<T>& s, int64_t j) {
    if (!(double(s.filter_values[j]) >= 0.25)) return false;
    const double value = double(s.e[j]);
    const double size = s.params[ZUL_FEAST_ABSOLUTE]
                            ? 1.0
                            : std::max({std::abs(value), s.small_values, smallest_value});
    const double bound = double(s.res[j]) * size;
    return value < double(s.emin) ? double(s.emin) - value <= bound
                                  : value - double(s.emax) <= bound;
}

/// One step of the machine, after the request in params[state_phase] has been answered.
template <Real T>
int64_t step(Space<T>& s, int64_t& request) {
    int64_t* p = s.params;
    const int64_t n = s.n, m0 = s.m0;
    switch (request == ZUL_FEAST_START ? 0 : p[state_phase]) {
        case 0: {
            if (n < 1 || m0 < 1 || m0 > n || !(s.emin < s.emax)) {
                *s.info = bad_argument;
                return request = ZUL_FEAST_DONE;
            }
            std::copy_n(start_seed, 4, p + state_seed);
            p[state_loop] = 0;
            p[state_stalled] = 0;
            p[state_norm] = std::bit_cast<int64_t>(0.0);
            p[state_passing] = 0;
            p[state_spurious] = 0;
            p[state_spurious_log] = std::bit_cast<int64_t>(0.0);
            p[state_spurious_flat] = 0;
            p[state_best] = std::bit_cast<int64_t>(std::numeric_limits<double>::infinity());
            *s.loops = 0;
            *s.info = 0;
            randomize(s, s.work, 0);
            p[ZUL_FEAST_FIRST_COLUMN] = 1;
            p[ZUL_FEAST_COLUMNS] = m0;
            if (!s.pencil()) {
                // The start block waits in saved while a few power steps from it bound the norm.
                std::copy_n(s.work, n * m0, s.saved);
                std::copy_n(s.work, n * m0, s.x);
                p[state_power] = 0;
                p[state_phase] = phase_norm;
                return request = ZUL_FEAST_PRODUCT;
            }
            p[state_phase] = phase_filter;
            return request = ZUL_FEAST_FILTER;
        }
        case phase_norm: {
            if (!raise_norm(s)) {
                *s.info = no_memory;
                return request = ZUL_FEAST_DONE;
            }
            if (++p[state_power] < power_steps) {
                // The next step from A x, by unit columns, which stay in range however large A.
                for (int64_t j = 0; j < m0; ++j) {
                    double length = 0;
                    for (int64_t r = 0; r < n; ++r)
                        length += double(s.row(s.work, r)[j]) * s.row(s.work, r)[j];
                    const double scale = length > 0 ? 1 / std::sqrt(length) : 0;
                    for (int64_t r = 0; r < n; ++r)
                        s.row(s.x, r)[j] = T(s.row(s.work, r)[j] * scale);
                }
                return request = ZUL_FEAST_PRODUCT;
            }
            std::copy_n(s.saved, n * m0, s.work);
            p[state_phase] = phase_filter;
            return request = ZUL_FEAST_FILTER;
        }
        case phase_filter:
            if (s.pencil()) {
                if (const int64_t status = orthonormalize(s)) {
                    *s.info = status;
                    return request = ZUL_FEAST_DONE;
                }
            }
            p[state_phase] = phase_mass;
            return request = ZUL_FEAST_MASS;
        case phase_mass:
            std::copy_n(s.work, n * m0, s.saved);
            p[state_phase] = phase_product;
            return request = ZUL_FEAST_PRODUCT;
        case phase_product: {
            const int64_t kept = rayleigh_ritz(s);
            if (kept < 0) {
                *s.info = kept;
                return request = ZUL_FEAST_DONE;
            }
            p[state_kept] = kept;
            p[state_phase] = phase_values;
            return request = ZUL_FEAST_VALUES;
        }
        case phase_values: {
            const int64_t kept = p[state_kept], loop = ++p[state_loop];
            *s.loops = loop;
            const double tol = std::pow(10.0, -double(exponent_of<T>(p)));
            // What rounding in the operator leaves of a residual scaled by the interval's ends.
            const double norm = std::bit_cast<double>(p[state_norm]);
            const double ends = std::max(std::abs(double(s.emin)), std::abs(double(s.emax)));
            const double rounding =
                1000.0 * double(std::numeric_limits<T>::epsilon()) * std::sqrt(double(n)) *
                (p[ZUL_FEAST_ABSOLUTE] ? std::max(1.0, norm) : std::max(1.0, norm / ends));
            int64_t inside = 0, passing = 0, spurious = 0, high = 0, under_floor = 0;
            // Of the values that do not pass, those not taken for spurious, and all of them.
            double worst = 0, worst_beside_floor = 0, worst_of_all = 0, all_beside_floor = 0;
            // Of the values taken for spurious, the sum of the logarithms of their residuals over
            // the threshold above which they are so; values outside that may be the interval's
            // own on their way in are judged with them, each by its residual over the same
            // threshold, or by 0 below it.
            double spurious_log = 0, entering_log = 0;
            int64_t entering = 0;
            for (int64_t j = 0; j < kept; ++j) {
                high += double(s.filter_values[j]) >= 0.5;
                const double r = double(s.res[j]), floor = floor_of(s, j, rounding);
                const double above = std::max(std::sqrt(tol), 10 * floor);
                if (!s.inside(s.e[j])) {
                    if (s.pencil() && on_its_way_in(s, j)) {
                        ++entering;
                        entering_log += std::max(0.0, std::log(r / above));
                    }
                    continue;
                }
                ++inside;
                // A standard problem's floor bounds what rounding can leave, far above what it
                // leaves in single precision: a residual still falling can lie below it in the
                // first loops. Above the tolerance, such a value is taken as converged only when
                // the residuals stall there.
                const bool floored = !s.pencil() && !(r < tol) && r < floor;
                if (!floored && (r < tol || r < floor)) {
                    ++passing;
                    continue;
                }
                under_floor += floored;
                worst_of_all = std::max(worst_of_all, r);
                all_beside_floor = std::max(all_beside_floor, r / floor);
                if (loop >= settling_loops && r > above) {
                    ++spurious;
                    spurious_log += std::log(r / above);
                } else {
                    worst = std::max(worst, r);
                    worst_beside_floor = std::max(worst_beside_floor, r / floor);
                }
            }
            // Values that do not converge while others do are spurious; all of them cannot be.
            if (passing + under_floor == 0) {
                spurious = 0;
                spurious_log = 0;
                worst = worst_of_all;
                worst_beside_floor = all_beside_floor;
            }
            *s.eps = T(worst);
            // Residuals that stop falling have reached what rounding in the filter leaves.
            const double best = std::bit_cast<double>(p[state_best]);
            if (worst < 0.5 * best) {
                p[state_best] = std::bit_cast<int64_t>(worst);
                p[state_stalled] = 0;
            } else {
                ++p[state_stalled];
            }
            const bool near_floor = s.pencil() ? worst_beside_floor < 10 : worst < 10 * rounding;
            // Only a residual that is short of the tolerance and not taken for spurious can stall:
            // where every value passes or is taken for spurious, whether the iteration ends is
            // the spurious values' to settle.
            const bool stalled = p[state_stalled] >= stalled_loops && near_floor && worst > 0;
            const bool full = (inside == m0 || high == m0) && m0 < n;
            const bool empty = inside == 0 && loop >= 2;
            // A pencil's pairs are judged by bounds that fall as fast as their values converge: one
            // beside the interval's end, where the filter is weak, can still be far behind its
            // neighbours when they pass, for its residual falls by the ratio of the filter beyond
            // the end to the filter at the value, which can be near 1. Values are taken for
            // spurious only once no more of them pass than in the loop before, and once the
            // product of their residuals over the threshold has not halved for converging_loops
            // loops since it last did or a value joined them from afar: a spurious value does
            // not converge, and is left out that many loops later. A value that joins them at
            // about the threshold, as residuals that hover there do, does not start the count
            // again, so that such residuals do not hold the iteration to its limit. The early
            // end at the rounding level waits for this too; a value still on its way at the
            // loop limit ends the iteration unconverged.
            const int64_t judged = spurious + entering;
            const double judged_log = spurious_log + entering_log;
            const double reference = std::bit_cast<double>(p[state_spurious_log]);
            const bool joined =
                judged > p[state_spurious] &&
                (p[state_spurious] == 0 || judged_log > reference + std::numbers::ln2);
            if (judged == 0 || joined || judged_log < reference - std::numbers::ln2) {
                p[state_spurious_log] = std::bit_cast<int64_t>(judged_log);
                p[state_spurious_flat] = 0;
            } else {
                ++p[state_spurious_flat];
            }
            const bool falling = p[state_spurious_flat] < converging_loops;
            const bool settled =
                !s.pencil() || judged == 0 || (passing <= p[state_passing] && !falling);
            p[state_passing] = passing;
            p[state_spurious] = judged;
            const bool converged =
                inside > 0 && settled && (passing + spurious == inside || stalled);
            const bool limit = loop >= std::max<int64_t>(1, p[ZUL_FEAST_LOOPS]);
            if (full || empty || converged || limit) {
                const bool drop = (converged || limit) && spurious > 0;
                *s.m = deliver(s, kept, drop, std::sqrt(tol), rounding);
                *s.info = full ? 3 : empty || *s.m == 0 ? 1 : converged ? 0 : 2;
                return request = ZUL_FEAST_DONE;
            }
            std::copy_n(s.saved, n * m0, s.work);
            p[state_phase] = phase_filter;
            return request = ZUL_FEAST_FILTER;
        }
        default:
            *s.info = bad_argument;
            return request = ZUL_FEAST_DONE;
    }
}

// ---- The reverse-communication driver ---------------------------------------------------------

template <Real T>
void srci_pfilter(int64_t* request, const int64_t* n, T* work, std::complex<T>* complex_work,
                  int64_t* params, T* eps, int64_t* loops, const T* emin, const T* emax,
                  int64_t* m0, T* e, T* x, int64_t* m, T* res, int64_t* info, T* filter_values) {
    Space<T> s{*n,
               *m0,
               x,
               work,
               reinterpret_cast<T*>(complex_work),
               params,
               *emin,
               *emax,
               e,
               res,
               m,
               info,
               filter_values,
               eps,
               loops};
    step(s, *request);
}

// ---- The CSR drivers ---------------------------------------------------------------------------

/// y = M x for blocks by rows, with M symmetric and given by its one-based upper triangle; a null
/// triangle is the identity.
template <Real T>
void symmetric_product(int64_t n, int64_t m0, const int64_t* ia, const int64_t* ja, const T* a,
                       const T* x, T* y) {
    if (!ia) {
        std::copy_n(x, n * m0, y);
        return;
    }
    std::fill_n(y, n * m0, T(0));
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t q = ia[i] - 1; q < ia[i + 1] - 1; ++q) {
            const int64_t j = ja[q] - 1;
            const T v = a[q];
            T* yi = y + i * m0;
            const T* xj = x + j * m0;
            for (int64_t c = 0; c < m0; ++c) yi[c] += v * xj[c];
            if (j != i) {
                T* yj = y + j * m0;
                const T* xi = x + i * m0;
                for (int64_t c = 0; c < m0; ++c) yj[c] += v * xi[c];
            }
        }
    }
}

/// The pattern of z B - A: the union of the two upper triangles and the diagonal, with the place
/// of each entry of A and of B in it.
struct Union {
    Buffer<int64_t> ia, ja, of_a, of_b;
    bool make(int64_t n, const int64_t* ia_a, const int64_t* ja_a, const int64_t* ia_b,
              const int64_t* ja_b) {
        Buffer<int64_t> mark = Buffer<int64_t>::filled(n, -1, 128), place(n, 128);
        ia = Buffer<int64_t>(n + 1, 128);
        const int64_t nnz_a = ia_a[n] - 1, nnz_b = ia_b ? ia_b[n] - 1 : 0;
        of_a = Buffer<int64_t>(nnz_a, 128);
        of_b = Buffer<int64_t>(nnz_b, 128);
        ja = Buffer<int64_t>(nnz_a + nnz_b + n, 128);
        if (!mark || !place || !ia || !of_a || !of_b || !ja) return false;
        int64_t count = 0;
        const auto add = [&](int64_t i, int64_t j) {
            if (mark[j] != i) {
                mark[j] = i;
                place[j] = count;
                ja[count++] = j + 1;
            }
            return place[j];
        };
        for (int64_t i = 0; i < n; ++i) {
            ia[i] = count + 1;
            add(i, i);
            for (int64_t q = ia_a[i] - 1; q < ia_a[i + 1] - 1; ++q) of_a[q] = add(i, ja_a[q] - 1);
            if (ia_b) {
                for (int64_t q = ia_b[i] - 1; q < ia_b[i + 1] - 1; ++q) {
                    of_b[q] = add(i, ja_b[q] - 1);
                }
            }
        }
        ia[n] = count + 1;
        return true;
    }
};

/// Gauss-Legendre nodes and weights on [-1, 1], by Newton's method on the Legendre polynomial.
void gauss_legendre(int64_t count, double* nodes, double* weights) {
    for (int64_t i = 0; i < count; ++i) {
        double x = std::cos(std::numbers::pi * (double(i) + 0.75) / (double(count) + 0.5));
        double derivative = 1;
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1, p1 = x;
            for (int64_t k = 2; k <= count; ++k) {
                const double p2 =
                    ((2.0 * double(k) - 1) * x * p1 - (double(k) - 1) * p0) / double(k);
                p0 = p1;
                p1 = p2;
            }
            if (count == 1) p0 = 1, p1 = x;
            derivative = double(count) * (x * p1 - p0) / (x * x - 1);
            const double dx = p1 / derivative;
            x -= dx;
            if (std::abs(dx) < 1e-16) break;
        }
        nodes[i] = x;
        weights[i] = 2.0 / ((1 - x * x) * derivative * derivative);
    }
}

/// The rational filter: the quadrature of the resolvent over the upper half of the circle whose
/// diameter is the interval, and its real part for the lower half.
template <Real T>
struct Contour {
    using C = std::complex<T>;
    int64_t n = 0, nodes = 0;
    Buffer<double> x, w;
    Buffer<std::complex<double>> z, weight;  ///< node and w_e rho e^(i theta_e) / 2
    Union pattern;
    Buffer<C> values;
    void* handle[64] = {};
    int64_t solver[64] = {};
    bool analysed = false;
    Buffer<bool> factored;

    ~Contour() {
        if (!analysed) return;
        int64_t phase = -1, error = 0, one = 1, type = 6, quiet = 0;
        zul_ksv_quarven(handle, &nodes, &one, &type, &phase, &n, nullptr, nullptr, nullptr, nullptr,
                        &one, solver, &quiet, nullptr, nullptr, &error);
    }

    bool make(int64_t order, int64_t count, double emin, double emax) {
        n = order;
        nodes = std::max<int64_t>(1, count);
        x = Buffer<double>(nodes, 128);
        w = Buffer<double>(nodes, 128);
        z = Buffer<std::complex<double>>(nodes, 128);
        weight = Buffer<std::complex<double>>(nodes, 128);
        factored = Buffer<bool>::filled(nodes, false, 128);
        if (!x || !w || !z || !weight || !factored) return false;
        gauss_legendre(nodes, x.data(), w.data());
        const double centre = (emin + emax) / 2, radius = (emax - emin) / 2;
        for (int64_t e = 0; e < nodes; ++e) {
            const std::complex<double> turn = std::polar(1.0, std::numbers::pi / 2 * (1 + x[e]));
            z[e] = centre + radius * turn;
            weight[e] = 0.5 * w[e] * radius * turn;
        }
        return true;
    }

    T value_at(T lambda) const {
        double f = 0;
        for (int64_t e = 0; e < nodes; ++e) f += std::real(weight[e] / (z[e] - double(lambda)));
        return T(f);
    }

    /// X = sum over nodes of Re(weight (z B - A)^-1 Y), Y by rows in work.
    int64_t apply(int64_t m0, const T* a, const int64_t* ia, const int64_t* ja, const T* b,
                  const int64_t* ib, const int64_t* jb, const T* y, T* out) {
        int64_t one = 1, type = 6, quiet = 0, error = 0;
        if (!analysed) {
            if (!pattern.make(n, ia, ja, ib, jb)) return no_memory;
            values = Buffer<C>(pattern.ia[n] - 1, 128);
            if (!values) return no_memory;
            solver[0] = 1;
            solver[1] = 2;
            solver[5] = 1;
            solver[27] = std::same_as<T, float>;
            int64_t phase = 11;
            zul_ksv_quarven(handle, &nodes, &one, &type, &phase, &n, values.data(),
                            pattern.ia.data(), pattern.ja.data(), nullptr, &one, solver, &quiet,
                            nullptr, nullptr, &error);
            if (error) return solver_failed;
            analysed = true;
        }
        constexpr int64_t chunk = 32;
        Buffer<C> rhs(n * std::min(chunk, m0), 128), scratch(n * std::min(chunk, m0), 128);
        if (!rhs || !scratch) return no_memory;
        std::fill_n(out, n * m0, T(0));
        for (int64_t e = 0; e < nodes; ++e) {
            int64_t factor = e + 1;
            if (!factored[e]) {
                // z B - A on the union pattern.
                std::fill_n(values.data(), pattern.ia[n] - 1, C(0));
                const C ze(T(z[e].real()), T(z[e].imag()));
                for (int64_t q = 0; q < ia[n] - 1; ++q) values[pattern.of_a[q]] -= C(a[q]);
                if (ib) {
                    for (int64_t q = 0; q < ib[n] - 1; ++q) values[pattern.of_b[q]] += ze * b[q];
                } else {
                    for (int64_t i = 0; i < n; ++i) values[pattern.ia[i] - 1] += ze;
                }
                int64_t phase = 22;
                zul_ksv_quarven(handle, &nodes, &factor, &type, &phase, &n, values.data(),
                                pattern.ia.data(), pattern.ja.data(), nullptr, &one, solver, &quiet,
                                nullptr, nullptr, &error);
                if (error) return solver_failed;
                factored[e] = true;
            }
            const std::complex<T> we(T(weight[e].real()), T(weight[e].imag()));
            for (int64_t from = 0; from < m0; from += chunk) {
                const int64_t k = std::min(chunk, m0 - from);
                for (int64_t c = 0; c < k; ++c) {
                    for (int64_t r = 0; r < n; ++r) rhs[c * n + r] = C(y[r * m0 + from + c]);
                }
                int64_t phase = 33;
                zul_ksv_quarven(handle, &nodes, &factor, &type, &phase, &n, values.data(),
                                pattern.ia.data(), pattern.ja.data(), nullptr, &k, solver, &quiet,
                                rhs.data(), scratch.data(), &error);
                if (error) return solver_failed;
                for (int64_t c = 0; c < k; ++c) {
                    for (int64_t r = 0; r < n; ++r) {
                        out[r * m0 + from + c] += std::real(we * rhs[c * n + r]);
                    }
                }
            }
        }
        return 0;
    }
};

template <Real T>
void csr_driver(const char* uplo, const int64_t* n, const T* a, const int64_t* ia,
                const int64_t* ja, const T* b, const int64_t* ib, const int64_t* jb,
                int64_t* params, T* eps, int64_t* loops, const T* emin, const T* emax, int64_t* m0,
                T* e, T* x, int64_t* m, T* res, int64_t* info) {
    *info = 0;
    if (!uplo || *uplo != 'U' || !n || !m0 || *n < 1 || *m0 < 1 || *m0 > *n || !(*emin < *emax)) {
        *info = bad_argument;
        return;
    }
    const int64_t order = *n, size = *m0;
    Buffer<T> work(order * size, 128), saved(order * size, 128), values(size, 128),
        block(order * size, 128), floors(ib ? size : 0, 128);
    Contour<T> contour;
    if (!work || !saved || !values || !block || !floors ||
        !contour.make(order, params[ZUL_FEAST_NODES], double(*emin), double(*emax))) {
        *info = no_memory;
        return;
    }
    Space<T> s{order,
               size,
               block.data(),
               work.data(),
               saved.data(),
               params,
               *emin,
               *emax,
               e,
               res,
               m,
               info,
               values.data(),
               eps,
               loops,
               ib ? floors.data() : nullptr};
    Pencil<T> matrices;
    if (ib) {
        if (const int64_t status = matrices.make(order, a, ia, ja, b, ib, jb)) {
            *info = status;
            return;
        }
        s.matrices = &matrices;
        // The values' errors are judged beside ||B|| and ||A|| / ||B||: a refused scratch for
        // either ends the call, where a norm of 0 would judge them beside nothing.
        const std::optional<double> b_norm = largest_row_sum(order, ib, jb, b),
                                    a_norm = largest_row_sum(order, ia, ja, a);
        if (!b_norm || !a_norm) {
            *info = no_memory;
            return;
        }
        s.b_norm = *b_norm;
        s.small_values = *b_norm > 0 ? *a_norm / *b_norm : 0;
    }
    int64_t request = ZUL_FEAST_START;
    for (;;) {
        step(s, request);
        if (request == ZUL_FEAST_DONE) break;
        switch (request) {
            case ZUL_FEAST_FILTER:
                if (const int64_t status = contour.apply(size, a, ia, ja, b, ib, jb, s.work, s.x)) {
                    *info = status;
                    return;
                }
                break;
            case ZUL_FEAST_MASS:
                symmetric_product<T>(order, size, ib, jb, b, s.x, s.work);
                break;
            case ZUL_FEAST_PRODUCT:
                symmetric_product<T>(order, size, ia, ja, a, s.x, s.work);
                break;
            case ZUL_FEAST_VALUES:
                for (int64_t j = 0; j < size; ++j) values[j] = contour.value_at(e[j]);
                break;
        }
    }
    if (*info < 0) return;
    // The pairs found, by columns for the caller.
    for (int64_t j = 0; j < *m; ++j) {
        for (int64_t r = 0; r < order; ++r) x[j * order + r] = s.work[r * size + j];
    }
}

}  // namespace
}  // namespace zul::feast

ZUL_EXPORT void zul_feast_feastinit(int64_t* params) {
    if (!params) return;
    std::fill_n(params, int(ZUL_FEAST_ENTRIES), int64_t{0});
    params[ZUL_FEAST_NODES] = 8;
    params[ZUL_FEAST_DOUBLE_EXPONENT] = 12;
    params[ZUL_FEAST_LOOPS] = 20;
    params[ZUL_FEAST_SINGLE_EXPONENT] = 5;
}

// zul_feast_{s,d}feast_{scsrev,scsrgv,srci_pfilter}
#define ZUL_FEAST_DEFINE(t, T)                                                                     \
    ZUL_EXPORT void zul_feast_##t##feast_scsrev(                                                   \
        const char* uplo, const int64_t* n, const T* a, const int64_t* ia, const int64_t* ja,      \
        int64_t* params, T* eps, int64_t* loops, const T* emin, const T* emax, int64_t* m0, T* e,  \
        T* x, int64_t* m, T* res, int64_t* info) {                                                 \
        zul::feast::csr_driver<T>(uplo, n, a, ia, ja, nullptr, nullptr, nullptr, params, eps,      \
                                  loops, emin, emax, m0, e, x, m, res, info);                      \
    }                                                                                              \
    ZUL_EXPORT void zul_feast_##t##feast_scsrgv(                                                   \
        const char* uplo, const int64_t* n, const T* a, const int64_t* ia, const int64_t* ja,      \
        const T* b, const int64_t* ib, const int64_t* jb, int64_t* params, T* eps, int64_t* loops, \
        const T* emin, const T* emax, int64_t* m0, T* e, T* x, int64_t* m, T* res,                 \
        int64_t* info) {                                                                           \
        zul::feast::csr_driver<T>(uplo, n, a, ia, ja, b, ib, jb, params, eps, loops, emin, emax,   \
                                  m0, e, x, m, res, info);                                         \
    }                                                                                              \
    ZUL_EXPORT void zul_feast_##t##feast_srci_pfilter(                                             \
        int64_t* request, const int64_t* n, std::complex<T>*, T* work,                             \
        std::complex<T>* complex_work, T*, T*, int64_t* params, T* eps, int64_t* loops,            \
        const T* emin, const T* emax, int64_t* m0, T* e, T* x, int64_t* m, T* res, int64_t* info,  \
        T* filter_values) {                                                                        \
        zul::feast::srci_pfilter<T>(request, n, work, complex_work, params, eps, loops, emin,      \
                                    emax, m0, e, x, m, res, info, filter_values);                  \
    }
ZUL_FEAST_DEFINE(s, float)
ZUL_FEAST_DEFINE(d, double)
