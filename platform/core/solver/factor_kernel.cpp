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

/// P A P^T = L D L^H on the diagonal block of a panel, and then the rows below.
template <Value T, Index I>
class SymmetricElimination {
public:
    SymmetricElimination(MatrixView<T> panel, I* pivots, bool hermitian, PivotJudge<T>& judge)
        : a_(panel), n_(panel.cols), pivots_(pivots), hermitian_(hermitian), judge_(judge) {}

    bool run(bool one_by_one, T* work) {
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
        if (a_.rows > n_) solve_below(work);
        return true;
    }

private:
    struct Choice {
        int64_t row;
        bool pair = false;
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

    Choice bunch_kaufman(int64_t k) const {
        constexpr double alpha = 0.6403882032022076;  // (1 + sqrt(17)) / 8
        int64_t r = k;
        double column_max = 0;
        for (int64_t i = k + 1; i < n_; ++i) {
            if (abs1(a_(i, k)) > column_max) column_max = abs1(a_(r = i, k));
        }
        const double own = abs1(diagonal(k));
        if (r == k || own >= alpha * column_max || column_max < judge_.threshold) return {k};

        double row_max = 0;
        for (int64_t j = k; j < n_; ++j) {
            if (j != r) row_max = std::max<double>(row_max, abs1(j < r ? a_(r, j) : a_(j, r)));
        }
        if (own >= alpha * column_max * (column_max / row_max)) return {k};
        return {r, abs1(diagonal(r)) < alpha * row_max};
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

    bool eliminate_single(int64_t k) {
        a_(k, k) = diagonal(k);
        if (!judge_.accept(a_(k, k))) return false;
        if (has_inertia())
            ++judge_.counts[std::real(a_(k, k)) > 0 ? statistic_positive : statistic_negative];
        const T inverse = T(1) / a_(k, k);
        for (int64_t j = k + 1; j < n_; ++j) {
            const T l = a_(j, k) * inverse;
            subtract_multiple(n_ - j, &a_(j, k), mirror(l), &a_(j, j));
            a_(j, k) = l;
        }
        return true;
    }

    /// The choice makes the block's determinant negative, and far from zero.
    bool eliminate_pair(int64_t k) {
        a_(k, k) = diagonal(k);
        a_(k + 1, k + 1) = diagonal(k + 1);
        const PivotBlock<T> inverse = PivotBlock<T>::at(a_, k, hermitian_).inverse();
        if (!std::isfinite(abs1(inverse.lower))) return false;
        judge_.counts[statistic_positive] += has_inertia();
        judge_.counts[statistic_negative] += has_inertia();
        for (int64_t j = k + 2; j < n_; ++j) {
            T l1 = a_(j, k), l2 = a_(j, k + 1);
            inverse.multiply_row(l1, l2);
            subtract_multiple(n_ - j, &a_(j, k), mirror(l1), &a_(j, j));
            subtract_multiple(n_ - j, &a_(j, k + 1), mirror(l2), &a_(j, j));
            a_(j, k) = l1;
            a_(j, k + 1) = l2;
        }
        return true;
    }

    /// L21 = A21 L11^-H D^-1. Meanwhile `saved` holds the entries of D that lie inside L11.
    void solve_below(T* saved) {
        const MatrixView<T> below = a_.row_block({n_, a_.rows});
        for (int64_t k = 0; k < n_; k += pivots_[k] < 0 ? 2 : 1) {
            if (pivots_[k] < 0) saved[k] = std::exchange(a_(k + 1, k), T(0));
        }
        solve_from_right<T>(hermitian_ ? Op::conj_trans : Op::trans, Diag::unit,
                            a_.row_block({0, n_}), below);
        for (int64_t k = 0; k < n_; k += pivots_[k] < 0 ? 2 : 1) {
            if (pivots_[k] > 0) {
                multiply(below.rows, T(1) / a_(k, k), &below(0, k));
                continue;
            }
            a_(k + 1, k) = saved[k];
            const PivotBlock<T> inverse = PivotBlock<T>::at(a_, k, hermitian_).inverse();
            for (int64_t i = 0; i < below.rows; ++i)
                inverse.multiply_row(below(i, k), below(i, k + 1));
        }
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
                  T* l_panel, T* u_panel, T* work, I* pivot_aux, I* pivots, I* perturbed,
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
                                        .run(kernel_option == diagonal_pivots, work);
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
    const bool done = SymmetricElimination<T, I>(block, pivots, Complex<T> && hermitian, judge)
                          .run(false, nullptr);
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
