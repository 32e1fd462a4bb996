// The factorization of one supernode's panels: Cholesky, LDL or LU, as panel.h describes them.
#include <numeric>
#include <utility>

#include "core/lapack/sequential.h"
#include "core/solver/pivot_block.h"
#include "dense/blas.h"
#include "platform/solver/block_kernels.h"
#include "platform/solver/codes.h"
#include "zul/service.h"

namespace zul::solver {
namespace {

/// y -= x factor
template <Value T>
void subtract_multiple(int64_t n, const T* __restrict x, T factor, T* __restrict y) {
    for (int64_t i = 0; i < n; ++i) y[i] -= x[i] * factor;
}

template <Value T>
void multiply(int64_t n, T factor, T* x) {
    for (int64_t i = 0; i < n; ++i) x[i] *= factor;
}

template <Value T>
void swap_columns(MatrixView<T> a, int64_t p, int64_t q) {
    if (p != q && a.rows > 0) std::swap_ranges(&a(0, p), &a(0, p) + a.rows, &a(0, q));
}

/// B = B op(A)^-1, where op(A) is upper triangular and A is stored in the triangle that `op` asks.
template <Value T>
void solve_from_right(Op op, Diag diag, MatrixIn<T> a, MatrixView<T> b) {
    dense::trsm<T>(Side::right, op == Op::none ? Uplo::upper : Uplo::lower, op, diag, 1, a, b);
}

/// Factors a panel: the core's Cholesky on the diagonal block, then L21 = A21 L11^-H. Gives 0, the
/// column (from 1) whose pivot is not positive, or a numerical failure for one that is not finite.
template <Value T>
int64_t cholesky(MatrixView<T> panel) {
    const int64_t n = panel.cols, ld = panel.ld;
    if (n == 0) return 0;
    int64_t info = 0;
    platform::lapack::potrf<T, true>("L", &n, panel.data, &ld, &info);
    // The core's Cholesky takes an infinite or NaN pivot for a positive one, and leaves the
    // failing one on the diagonal. A NaN among the values says nothing of definiteness.
    for (int64_t j = 0; j < (info > 0 ? info : n); ++j) {
        if (!std::isfinite(std::real(panel(j, j)))) return ksv_numerical_failure;
    }
    if (info != 0) return info;
    const Slice head{0, n};
    solve_from_right<T>(Complex<T> ? Op::conj_trans : Op::trans, Diag::non_unit,
                        panel.block(head, head), panel.row_block({n, panel.rows}));
    return 0;
}

/// Judges the pivots of LDL and LU, and counts them.
template <Value T>
struct PivotJudge {
    double threshold;
    int64_t counts[statistic_error] = {};

    /// Lets the handler replace a small pivot; a complex one keeps its direction. Gives false for
    /// one that cannot be divided by.
    bool accept(T& pivot) {
        const double magnitude = std::abs(pivot);
        if (!std::isfinite(magnitude)) return false;
        if (magnitude >= threshold && magnitude > 0) return true;

        ++counts[statistic_perturbed];
        const double original = Complex<T> ? magnitude : std::real(pivot);
        double replacement = original;
        zul_serv_quarven_pivot(&original, &replacement, &threshold);
        const T direction = Complex<T> && magnitude > 0 ? pivot / real_t<T>(magnitude) : T(1);
        pivot = direction * real_t<T>(replacement);
        return pivot != T(0) && std::isfinite(abs1(pivot));
    }
};

/// P A P^T = L D L^H of a panel. The rows below the diagonal block take part in every step, so that
/// each pivot is judged by its whole column, though pivots come only from the block: 1 x 1 and,
/// with Bunch-Kaufman, 2 x 2 blocks of D.
template <Value T, Index I>
class SymmetricElimination {
public:
    SymmetricElimination(MatrixView<T> panel, I* pivots, bool hermitian, PivotJudge<T>& judge)
        : a_(panel), n_(panel.cols), pivots_(pivots), hermitian_(hermitian), judge_(judge) {}

    bool run(bool one_by_one) {
        for (int64_t k = 0; k < n_;) {
            const Choice choice = one_by_one ? largest_diagonal(k) : bunch_kaufman(k);
            if (choice.pair) {
                exchange(k + 1, choice.row);
                pivots_[k] = pivots_[k + 1] = -(choice.row + 1);
                if (!eliminate_pair(k)) return false;
            } else {
                exchange(k, choice.row);
                pivots_[k] = choice.row + 1;
                if (!eliminate_single(k)) return false;
            }
            k += choice.pair ? 2 : 1;
        }
        return true;
    }

private:
    static constexpr double alpha = 0.6403882032022076;  // (1 + sqrt(17)) / 8
    /// How far the largest diagonal entry's multipliers on the rows below the block may exceed
    /// 1 / alpha when it is taken first: far above the ratios of two coupling entries, which a
    /// replaced pivot's update leaves there, and far below the ratio of an entry to a small pivot.
    static constexpr double below_allowance = 64;

    /// A 1 x 1 pivot at `row`, or a 2 x 2 one at (k, row).
    struct Choice {
        int64_t row;
        bool pair = false;
    };

    /// The largest off-diagonal magnitude of column c of what is left from k on, over the whole
    /// panel, and the row inside the block that holds the largest there (-1 if none).
    struct Reach {
        double all = 0, in_block = 0;
        int64_t row = -1;
    };

    T mirror(T x) const { return conjugate_if(hermitian_, x); }
    T diagonal(int64_t k) const { return hermitian_ ? T(std::real(a_(k, k))) : a_(k, k); }
    bool has_inertia() const { return hermitian_ || Real<T>; }

    Choice largest_diagonal(int64_t k) const {
        int64_t best = k;
        for (int64_t i = k + 1; i < n_; ++i) {
            if (abs1(diagonal(i)) > abs1(diagonal(best))) best = i;
        }
        return {best};
    }

    Reach reach(int64_t c, int64_t k) const {
        Reach r;
        for (int64_t j = k; j < c; ++j) {
            if (abs1(a_(c, j)) > r.in_block) r.in_block = abs1(a_(c, r.row = j));
        }
        for (int64_t i = c + 1; i < n_; ++i) {
            if (abs1(a_(i, c)) > r.in_block) r.in_block = abs1(a_(r.row = i, c));
        }
        double below = 0;
#pragma omp simd reduction(max : below)
        for (int64_t i = n_; i < a_.rows; ++i) {
            const double size = abs1(a_(i, c));
            below = size > below ? size : below;
        }
        r.all = std::max(r.in_block, below);
        return r;
    }

    /// Bounds |A(i, j) - A(i, k) A(k, k)^-1 A(k, j)| by `largest` over the largest |A(i, j)|, and
    /// the same for a 2 x 2 block. Bunch and Kaufman's choices keep it at most 1 / alpha for a
    /// 1 x 1 pivot and 2 / (1 - alpha) for a 2 x 2 one when the largest entry of a column lies
    /// inside the block; with rows below, each choice is checked against them.
    static double single_growth(double own, double column) {
        return own > 0 ? column / own : INFINITY;
    }
    double pair_growth(int64_t k, int64_t r, double column_k, double column_r) const {
        const double a = abs1(diagonal(k)), b = abs1(a_(r, k)), d = abs1(diagonal(r));
        const double scale = std::max({a, b, d});
        if (!(scale > 0)) return INFINITY;
        const double determinant = abs1(pair_determinant(k, r, 1 / scale));
        if (!(determinant > 0)) return INFINITY;
        // |E^-1| <= [d, b; b, a] / |det E|, with every entry taken over `scale`.
        const double x = column_k / scale, y = column_r / scale;
        return (d / scale * x * x + 2 * b / scale * x * y + a / scale * y * y) / determinant *
               scale;
    }
    /// det [A(k, k), A(r, k)^H; A(r, k), A(r, r)], each entry first multiplied by `scale`.
    T pair_determinant(int64_t k, int64_t r, double scale) const {
        const real_t<T> s = real_t<T>(scale);
        const T below = (r > k ? a_(r, k) : a_(k, r)) * s;
        return diagonal(k) * s * (diagonal(r) * s) - below * mirror(below);
    }
    /// A 2 x 2 block whose smaller eigenvalue lies under the pivot threshold.
    bool nearly_singular(int64_t k, int64_t r) const {
        const double scale = std::max({abs1(diagonal(k)), abs1(a_(r, k)), abs1(diagonal(r))});
        return !(scale > 0) || abs1(pair_determinant(k, r, 1 / scale)) * scale < judge_.threshold;
    }

    /// Bunch-Kaufman on column k, with its maxima taken over the whole panel. When the choice it
    /// makes would let the rows below grow, a later column of the block with a safe 1 x 1 pivot
    /// is taken instead, and failing that, the largest diagonal entry, as diagonal pivoting
    /// would. A 2 x 2 block that is badly conditioned against the rows below makes updates that
    /// the ancestors can only undo with 2 x 2 blocks of their own, which they may not have, while
    /// a small 1 x 1 pivot, replaced by the handler, makes one that their diagonal absorbs.
    ///
    /// Before all that, the largest diagonal entry is taken whenever it dominates its column
    /// inside the block and is not far below the largest entry under the block. A small pivot that
    /// the handler replaced in an earlier supernode leaves on the rows it couples an update as
    /// large as their entries over the threshold, nearly of rank one; every step taken while it
    /// stands rounds those rows at that size. It lands on their diagonal, so pivoting on the
    /// largest diagonal first removes it at once, as diagonal pivoting does. Often the update
    /// reaches rows below the block that it couples more strongly than any row inside, and so its
    /// largest diagonal inside the block falls short of Bunch and Kaufman's bound against those
    /// rows by a modest factor; the multipliers it then leaves below are that factor, where a
    /// small pivot's would be as large as the update. Such a pivot is taken while the multipliers
    /// stay within `below_allowance` times the bound.
    Choice bunch_kaufman(int64_t k) const {
        const Choice largest = largest_diagonal(k);
        if (dominant(largest.row, k)) return largest;
        const Reach ck = reach(k, k);
        const double own = abs1(diagonal(k));
        if (ck.all < judge_.threshold || own >= alpha * ck.all) return {k};
        if (ck.row >= 0) {
            const int64_t r = ck.row;
            const Reach cr = reach(r, k);
            if (own * cr.all >= alpha * ck.all * ck.all) return {k};
            if (abs1(diagonal(r)) >= alpha * cr.all) return {r};
            const double growth = pair_growth(k, r, ck.all, cr.all) / std::max(ck.all, cr.all);
            if (growth <= 2 / (1 - alpha) && !nearly_singular(k, r)) return {r, true};
        }
        for (int64_t c = k + 1; c < n_; ++c) {
            if (safe_single(c, k)) return {c};
        }
        return largest;
    }

    /// A 1 x 1 pivot at c whose multipliers stay within 1 / alpha over the whole panel column.
    bool safe_single(int64_t c, int64_t k) const {
        const double size = abs1(diagonal(c));
        return size > 0 && size >= alpha * reach(c, k).all;
    }

    /// A 1 x 1 pivot at c whose multipliers stay within 1 / alpha inside the block and within
    /// `below_allowance` / alpha on the rows below it.
    bool dominant(int64_t c, int64_t k) const {
        const double size = abs1(diagonal(c));
        const Reach column = reach(c, k);
        return size > 0 && size >= alpha * column.in_block &&
               below_allowance * size >= alpha * column.all;
    }

    /// Exchanges rows and columns p <= q of the lower triangle.
    void exchange(int64_t p, int64_t q) {
        if (p == q) return;
        for (int64_t j = 0; j < p; ++j) std::swap(a_(p, j), a_(q, j));
        std::swap(a_(p, p), a_(q, q));
        for (int64_t j = p + 1; j < q; ++j)
            a_(q, j) = mirror(std::exchange(a_(j, p), mirror(a_(q, j))));
        a_(q, p) = mirror(a_(q, p));
        swap_columns(a_.row_block({q + 1, a_.rows}), p, q);
    }

    /// Column j from row j on, below rows included, less column k times conj(L(j, k)) D(k).
    bool eliminate_single(int64_t k) {
        a_(k, k) = diagonal(k);
        if (!judge_.accept(a_(k, k))) return false;
        if (has_inertia())
            ++judge_.counts[std::real(a_(k, k)) > 0 ? statistic_positive : statistic_negative];
        const T inverse = T(1) / a_(k, k);
        for (int64_t j = k + 1; j < n_; ++j) {
            const T l = a_(j, k) * inverse;
            subtract_multiple(a_.rows - j, &a_(j, k), mirror(l), &a_(j, j));
            a_(j, k) = l;
        }
        multiply(a_.rows - n_, inverse, &a_(n_, k));
        return true;
    }

    /// The choice keeps the block's determinant far from zero.
    bool eliminate_pair(int64_t k) {
        a_(k, k) = diagonal(k);
        a_(k + 1, k + 1) = diagonal(k + 1);
        const PivotBlock<T> inverse = PivotBlock<T>::at(a_, k, hermitian_).inverse();
        if (!std::isfinite(abs1(inverse.lower)) || !std::isfinite(abs1(inverse.first)) ||
            !std::isfinite(abs1(inverse.second)))
            return false;
        if (has_inertia()) {
            // One eigenvalue of each sign, or two of the sign of the diagonal.
            const double determinant = std::real(pair_determinant(k, k + 1, 1));
            if (determinant < 0) {
                ++judge_.counts[statistic_positive];
                ++judge_.counts[statistic_negative];
            } else {
                judge_.counts[std::real(a_(k, k)) > 0 ? statistic_positive : statistic_negative] +=
                    2;
            }
        }
        for (int64_t j = k + 2; j < n_; ++j) {
            T l1 = a_(j, k), l2 = a_(j, k + 1);
            inverse.multiply_row(l1, l2);
            subtract_multiple(a_.rows - j, &a_(j, k), mirror(l1), &a_(j, j));
            subtract_multiple(a_.rows - j, &a_(j, k + 1), mirror(l2), &a_(j, j));
            a_(j, k) = l1;
            a_(j, k + 1) = l2;
        }
        for (int64_t i = n_; i < a_.rows; ++i) inverse.multiply_row(a_(i, k), a_(i, k + 1));
        return true;
    }

    const MatrixView<T> a_;
    const int64_t n_;
    I* const pivots_;
    const bool hermitian_;
    PivotJudge<T>& judge_;
};

/// The row and column of the largest entry from (k, k) on; (k, k) itself if none is larger.
template <Value T>
std::pair<int64_t, int64_t> find_largest(MatrixView<T> a, int64_t k) {
    real_t<T> largest = abs1(a(k, k));
    int64_t column = k;
    for (int64_t j = k; j < a.cols; ++j) {
        real_t<T> in_column = 0;
#pragma omp simd reduction(max : in_column)
        for (int64_t i = k; i < a.rows; ++i) {
            const real_t<T> size = abs1(a(i, j));
            in_column = size > in_column ? size : in_column;
        }
        if (in_column > largest) {
            largest = in_column;
            column = j;
        }
    }
    int64_t row = k;
    while (abs1(a(row, column)) < largest) ++row;
    return {row, column};
}

/// LU with complete pivoting inside the diagonal block.
template <Value T, Index I>
bool lu(MatrixView<T> panel, MatrixView<T> u_panel, I* row_pivots, I* column_pivots,
        PivotJudge<T>& judge) {
    const int64_t n = panel.cols;
    const MatrixView<T> a = panel.row_block({0, n});
    for (int64_t k = 0; k < n; ++k) {
        const auto [row, column] = find_largest(a, k);
        row_pivots[k] = row + 1;
        column_pivots[k] = column + 1;
        swap_columns(panel, k, column);
        swap_columns(u_panel, k, row);
        for (int64_t j = 0; j < n && row != k; ++j) std::swap(a(k, j), a(row, j));

        if (!judge.accept(a(k, k))) return false;
        T* l = &a(k, k) + 1;
        multiply(n - k - 1, T(1) / a(k, k), l);
        for (int64_t j = k + 1; j < n; ++j) subtract_multiple(n - k - 1, l, a(k, j), &a(k + 1, j));
    }
    // L21 = A21 U11^-1, and U12^T = A12^T L11^-T
    solve_from_right<T>(Op::none, Diag::non_unit, a, panel.row_block({n, panel.rows}));
    solve_from_right<T>(Op::trans, Diag::unit, a, u_panel);
    return true;
}

template <Value T, Index I>
void factor_block(int32_t*, int64_t, I, I, int64_t width, int64_t height, real_t<T> pivot_threshold,
                  T* l_panel, T* u_panel, T* /*work*/, I* pivot_aux, I* pivots, I* perturbed,
                  I* positive, I* negative, I kernel_option, I pivoting_option, I unsymmetric,
                  I conjugation_sign, I* info, I, const T*, const T*) {
    const MatrixView<T> panel{l_panel, height, width, height};
    std::iota(pivots, pivots + width, 1);
    std::iota(pivot_aux, pivot_aux + width, 1);
    if (!unsymmetric && pivoting_option == pivoting_none) {
        *info = cholesky(panel);
        *perturbed += *info > 0;
        return;
    }

    PivotJudge<T> judge{pivot_threshold};
    const bool hermitian = Complex<T> && conjugation_sign < 0;
    const bool done = unsymmetric ? lu<T>(panel, {u_panel, height - width, width, height - width},
                                          pivots, pivot_aux, judge)
                                  : SymmetricElimination<T, I>(panel, pivots, hermitian, judge)
                                        .run(kernel_option == diagonal_pivots);
    *info = done ? ksv_success : ksv_numerical_failure;
    *perturbed += judge.counts[statistic_perturbed];
    *positive += judge.counts[statistic_positive];
    *negative += judge.counts[statistic_negative];
}

// ---- The diagonal block alone ----
//
// Each works in place on the first `n` rows of a panel with leading dimension `lda` and leaves the
// rows below untouched. The three count cells gain the perturbed, positive and negative pivots.

template <Value T, Index I>
void add_counts(const PivotJudge<T>& judge, I* perturbed, I* positive, I* negative) {
    *perturbed += I(judge.counts[statistic_perturbed]);
    *positive += I(judge.counts[statistic_positive]);
    *negative += I(judge.counts[statistic_negative]);
}

/// P A P^T = L D L^T (L^H when hermitian) of the lower triangle, pivots in 1 x 1 and 2 x 2 blocks.
template <Value T, Index I, bool hermitian>
void factor_bunch_kaufman(const char*, const I* n, T* a, const I* lda, I* pivots, I* perturbed,
                          I* positive, I* negative, const real_t<T>* pivot_threshold, I* info,
                          int64_t) {
    PivotJudge<T> judge{double(*pivot_threshold)};
    const MatrixView<T> block{a, *n, *n, *lda};
    const bool done =
        SymmetricElimination<T, I>(block, pivots, Complex<T> && hermitian, judge).run(false);
    *info = done ? ksv_success : ksv_numerical_failure;
    add_counts(judge, perturbed, positive, negative);
}

/// P A P^T = L U of a full block, with the largest remaining diagonal entry as each pivot. The
/// reference diagonal is not read.
template <Value T, Index I>
void factor_diagonal_pivots(const I* m, const I* n, T* a, const I* lda, I* pivots, I* perturbed,
                            I* positive, I* negative, const real_t<T>* pivot_threshold,
                            const T* /*reference_diagonal*/, const I* /*diagonal_switch*/,
                            I* info) {
    const int64_t order = std::min(*m, *n);
    const MatrixView<T> block{a, order, order, *lda};
    PivotJudge<T> judge{double(*pivot_threshold)};
    *info = ksv_success;
    for (int64_t k = 0; k < order; ++k) {
        int64_t best = k;
        for (int64_t i = k + 1; i < order; ++i) {
            if (abs1(block(i, i)) > abs1(block(best, best))) best = i;
        }
        pivots[k] = I(best + 1);
        swap_columns(block, k, best);
        for (int64_t j = 0; j < order && best != k; ++j) std::swap(block(k, j), block(best, j));
        if (!judge.accept(block(k, k))) {
            *info = ksv_numerical_failure;
            break;
        }
        if constexpr (Real<T>)
            ++judge.counts[block(k, k) > 0 ? statistic_positive : statistic_negative];
        T* l = &block(k, k) + 1;
        multiply(order - k - 1, T(1) / block(k, k), l);
        for (int64_t j = k + 1; j < order; ++j) {
            subtract_multiple(order - k - 1, l, block(k, j), &block(k + 1, j));
        }
    }
    add_counts(judge, perturbed, positive, negative);
}

/// P A Q = L U with complete pivoting. With the diagonal switch at 1, `input_diagonal` first
/// receives the diagonal of `input_copy`, the n x n block as it was assembled.
template <Value T, Index I>
void factor_complete_pivots(const I* n, T* a, const I* lda, I* row_pivots, I* column_pivots,
                            I* counter, const real_t<T>* pivot_threshold, T* input_diagonal,
                            const T* input_copy, const I* diagonal_switch, I* status) {
    const int64_t order = *n;
    if (*diagonal_switch == 1) {
        for (int64_t c = 0; c < order; ++c) input_diagonal[c] = input_copy[c * (order + 1)];
    }
    std::iota(row_pivots, row_pivots + order, 1);
    std::iota(column_pivots, column_pivots + order, 1);
    PivotJudge<T> judge{double(*pivot_threshold)};
    const bool done =
        lu<T>({a, order, order, *lda}, {a, 0, order, 1}, row_pivots, column_pivots, judge);
    *status = done ? ksv_success : ksv_numerical_failure;
    *counter += I(judge.counts[statistic_perturbed]);
}

}  // namespace

ZUL_KSV_EXPORT_BY_VALUE(fct_real_block, fct_cmplx_block, factor_block<T, I>)
// zul_ksv_[lp64_][sp_]{dsy,zsy,zhe}tf2_quarven, {d,z}getf2_quarven, {d,z}getc2_quarven
ZUL_KSV_EXPORT_BY_VALUE(dsytf2_quarven, zsytf2_quarven, factor_bunch_kaufman<T, I, false>)
ZUL_KSV_EXPORT_BY_BUILD(zhetf2_quarven, factor_bunch_kaufman<std::complex<T>, I, true>)
ZUL_KSV_EXPORT_BY_VALUE(dgetf2_quarven, zgetf2_quarven, factor_diagonal_pivots<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(dgetc2_quarven, zgetc2_quarven, factor_complete_pivots<T, I>)

}  // namespace zul::solver
