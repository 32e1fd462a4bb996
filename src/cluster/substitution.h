// What the panel road's forward and backward kernels share: the factor that their argument lists
// describe, and the products of some of a supernode's rows below its diagonal block.
#pragma once

#include "platform/cluster/level_solve.h"
#include "platform/solver/drivers.h"
#include "solver/sweeps.h"

namespace zul::cluster {

using namespace zul::solver;

/// The factor of a kernel's argument list, which names its arrays alike in every kernel.
#define ZUL_SHARED_FACTOR(block_size, form, transposed_pivots, vbsr)                    \
    FactorView<T, I> {                                                                  \
        {block_size,                                                                    \
         (form).kind == FactorKind::lu,                                                 \
         supernode_first_column,                                                        \
         supernode_row_pointer,                                                         \
         supernode_row_indices,                                                         \
         factor_column_pointer,                                                         \
         factor_u_column_pointer,                                                       \
         vbsr},                                                                         \
            factor_l_values, factor_u_values, supernode_pivots, transposed_pivots, form \
    }

/// Defines `form`, `factor` and `rows` (the scalar rows of a column) from a kernel's argument
/// list, whose trailing variable-block arrays are the pack `vbsr`.
#define ZUL_KERNEL_FACTOR(order, pivoting, symmetry, transposed_pivots)                          \
    const SolveForm form =                                                                       \
        shared_form<T>(factor_kind, unsymmetric_factor, pivoting, symmetry, transposition_code); \
    const auto factor =                                                                          \
        ZUL_SHARED_FACTOR(block_size, form, transposed_pivots, VariableBlocks{vbsr...});         \
    const int64_t rows = factor.structure.scalar_start((order) + 1)

/// Keeps the first failure of a run of calls.
template <Index I>
struct FirstFailure {
    I status = 0;
    void operator()(int64_t s) {
        if (status == 0) status = I(s);
    }
};

/// The products of the entries [begin, end) of a supernode's row list below its diagonal block.
template <Value T, Index I>
struct BelowRows {
    const FactorView<T, I>& factor;
    T* work;  ///< For the rows times the columns of x.

    /// The rows of those entries, from the first row below the diagonal block.
    Slice rows(const Panel<I>& panel, int64_t begin, int64_t end) const {
        const Structure<I>& s = factor.structure;
        return {s.row_offset(panel, panel.columns + begin) - panel.width,
                s.row_offset(panel, panel.columns + end) - panel.width};
    }

    MatrixView<const T> block(const Panel<I>& panel, Slice rows, bool of_u) const {
        const PanelValues<T> values = factor.values(panel);
        if (of_u) return {values.u + rows.begin, rows.size(), panel.width, panel.below()};
        return {values.l + panel.width + rows.begin, rows.size(), panel.width, panel.height};
    }

    /// Calls visit(i, row) for the scalar rows of the entries: i counts them from 0, `row` is
    /// the place in a vector.
    void for_each_row(const Panel<I>& panel, int64_t begin, int64_t end, auto&& visit) const {
        const Structure<I>& s = factor.structure;
        for (int64_t e = begin, i = 0; e < end; ++e) {
            const int64_t block = panel.rows[panel.columns + e];
            for (int64_t row = s.scalar_start(block); row < s.scalar_start(block + 1); ++row) {
                visit(i++, row);
            }
        }
    }

    /// into(rows) -= A x1, or U12^T x1, where `into` is laid out like x.
    void forward(const Panel<I>& panel, int64_t begin, int64_t end, MatrixView<T> x,
                 MatrixView<T> into) const {
        const Slice span = rows(panel, begin, end);
        if (span.size() <= 0) return;
        const MatrixView<const T> a = block(panel, span, factor.form.transposed);
        const MatrixView<T> own = own_rows(panel, x);
        const bool conjugated = factor.form.conjugate_below;
        // conj(A) x = conj(A conj(x))
        conjugate_in_place(conjugated, own);
        const MatrixView<T> product{work, a.rows, x.cols, a.rows};
        DispatchedKernels::multiply<T>(Op::none, 1, a, own, 0, product);
        conjugate_in_place(conjugated, own);
        for (int64_t j = 0; j < x.cols; ++j) {
            for_each_row(panel, begin, end, [&](int64_t i, int64_t row) {
                into(row, j) -= conjugate_if(conjugated, product(i, j));
            });
        }
    }

    /// x1 -= op(A) x(rows), with the transposition of the backward step.
    void backward(const Panel<I>& panel, int64_t begin, int64_t end, MatrixView<T> x) const {
        const Slice span = rows(panel, begin, end);
        if (span.size() <= 0) return;
        const bool with_u = factor.form.kind == FactorKind::lu && !factor.form.transposed;
        const MatrixView<const T> a = block(panel, span, with_u);
        const bool conjugated = factor.form.conjugate_below != factor.form.hermitian;
        const MatrixView<T> known{work, a.rows, x.cols, a.rows};
        for (int64_t j = 0; j < x.cols; ++j) {
            for_each_row(panel, begin, end,
                         [&](int64_t i, int64_t row) { known(i, j) = x(row, j); });
        }
        DispatchedKernels::multiply<T>(conjugated ? Op::conj_trans : Op::trans, -1, a, known, 1,
                                       own_rows(panel, x));
    }
};

}  // namespace zul::cluster
