// The steps of the Cholesky solve on one panel in a window. The factorization runs the forward
// step too, on one right-hand side, as each panel is finished.
#pragma once

#include "blas/drivers.h"
#include "solver/sweeps.h"

namespace zul::solver {

template <Value T>
inline constexpr Op adjoint = Complex<T> ? Op::conj_trans : Op::trans;

/// One supernode of a symmetric factor as the substitution steps see it: its row list in a window,
/// and its values wherever the caller brings them.
template <Index I>
Panel<I> panel_in_window(int64_t first, int64_t width, int64_t height, const I* rows) {
    return {first, width, height, rows, first - 1, width, height, 0, 0};
}

/// The substitution steps' form of an LDL^T or LDL^H factor, for the kernels' transposition mode.
template <Value T>
SolveForm ldl_form(bool bunch_kaufman, bool hermitian, int64_t mode) {
    return kernel_form<T>(pivoting_in_block, 0, bunch_kaufman ? 0 : 1, hermitian ? -1 : 1, mode);
}

/// The substitution steps' form of an LU factor, for the kernels' transposition mode.
template <Value T>
SolveForm lu_form(int64_t mode) {
    return kernel_form<T>(pivoting_in_block, 1, 0, 0, mode);
}

/// Conjugates, for a scope, what a form says its steps take as conjugated but the window holds
/// as it is: a supernode's diagonal block, and with several columns the rows below it.
template <Value T, Index I>
class ConjugatedInWindow {
public:
    /// The rows below are U12^T's for an LU factor.
    ConjugatedInWindow(const SolveForm& form, const Panel<I>& panel, const T* values, bool below,
                       const T* u_values = nullptr)
        : block_(form.conjugate_below && !form.conjugate_block),
          below_(below && form.conjugate_below),
          panel_(panel),
          values_(const_cast<T*>(values)),
          u_values_(const_cast<T*>(u_values)) {
        flip();
    }
    ~ConjugatedInWindow() { flip(); }
    ConjugatedInWindow(const ConjugatedInWindow&) = delete;

private:
    void flip() const {
        if constexpr (Complex<T>) {
            const MatrixView<T> all = panel_.l(values_ - panel_.l_offset);
            if (block_) {
                for (int64_t c = 0; c < panel_.width; ++c) {
                    conjugate_in_place(true, all.block({c, panel_.width}, {c, c + 1}));
                }
            }
            if (below_ && u_values_) {
                conjugate_in_place(true, panel_.u_below(u_values_ - panel_.u_offset));
            } else if (below_) {
                conjugate_in_place(true, all.row_block({panel_.width, panel_.height}));
            }
        }
    }

    bool block_, below_;
    const Panel<I>& panel_;
    T* values_;
    T* u_values_;
};

template <Value T>
void conjugate_all(T* x, int64_t count) {
    if constexpr (Complex<T>) {
        for (int64_t i = 0; i < count; ++i) x[i] = std::conj(x[i]);
    }
}

/// One panel of L: its values, `height` by `width` with its diagonal block first, and the rows
/// of the part below.
template <Value T, Index I>
struct LowerPanel {
    MatrixView<const T> values;
    const I* rows_below;

    int64_t width() const { return values.cols; }
    int64_t below() const { return values.rows - values.cols; }
    MatrixView<const T> diagonal_block() const { return values.row_block({0, width()}); }
    MatrixView<const T> l21() const { return values.row_block({width(), values.rows}); }
};

/// y = L11^-1 y for the panel's rows of B, then B(rows below) -= L21 y through `work`, which is
/// zero again afterwards.
template <Value T, Index I>
void forward_step(const LowerPanel<T, I>& panel, MatrixView<T> y, T* rhs, int64_t ldb,
                  MatrixView<T> work) {
    if (panel.width() == 1) {
        const T t = T(1) / panel.values(0, 0);
        for (int64_t c = 0; c < y.cols; ++c) y(0, c) *= t;
    } else {
        blas::trsm<T>(Side::left, Uplo::lower, Op::none, Diag::non_unit, T(1),
                      panel.diagonal_block(), y);
    }
    if (panel.below() == 0) return;
    blas::gemm<T>(Op::none, Op::none, T(-1), panel.l21(), y, T(0), work);
    for (int64_t c = 0; c < y.cols; ++c) {
        for (int64_t i = 0; i < panel.below(); ++i) {
            rhs[panel.rows_below[i] - 1 + c * ldb] += work(i, c);
            work(i, c) = 0;
        }
    }
}

/// x = L11^-H (x - L21^H B(rows below)), with `work` for the gathered rows.
template <Value T, Index I>
void backward_step(const LowerPanel<T, I>& panel, MatrixView<T> x, const T* rhs, int64_t ldb,
                   MatrixView<T> work) {
    if (panel.below() > 0) {
        for (int64_t c = 0; c < x.cols; ++c) {
            for (int64_t i = 0; i < panel.below(); ++i) {
                work(i, c) = rhs[panel.rows_below[i] - 1 + c * ldb];
            }
        }
        blas::gemm<T>(adjoint<T>, Op::none, T(-1), panel.l21(), work, T(1), x);
    }
    blas::trsm<T>(Side::left, Uplo::lower, adjoint<T>, Diag::non_unit, T(1), panel.diagonal_block(),
                  x);
}

}  // namespace zul::solver
