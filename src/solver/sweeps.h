// The substitution steps on the library's side, and the packing of their callers' arguments.
#pragma once

#include "blas/sequential.h"
#include "platform/solver/substitution.h"

namespace zul::solver {

ZUL_KSV_DENSE_KERNELS(DispatchedKernels, blas::seq);

template <Value T, Index I>
using Sweeps = Substitution<T, I, DispatchedKernels>;

/// The form for the options of the substitution kernels. Their callers conjugate the diagonal
/// blocks of a Bunch-Kaufman factor in place.
template <Value T>
constexpr SolveForm kernel_form(int64_t factor_form, int64_t unsymmetric, int64_t one_by_one_pivots,
                                int64_t symmetry_kind, int64_t mode) {
    const FactorKind kind =
        factor_kind(unsymmetric != 0, factor_form == pivoting_in_block, one_by_one_pivots);
    const bool bunch_kaufman = kind == FactorKind::ldl_bunch_kaufman;
    const bool known_symmetry = unsymmetric != 0 || symmetry_kind == 1 || symmetry_kind == -1;
    SolveForm form =
        solve_form(kind, Complex<T>, bunch_kaufman ? symmetry_kind != 1 : symmetry_kind == -1,
                   known_symmetry ? mode : int64_t{mode_plain});
    form.conjugate_block &= !bunch_kaufman;
    form.unit_backward =
        kind == FactorKind::cholesky && factor_form != pivoting_none && mode == mode_plain;
    return form;
}

/// A FactorView<T, I> from the arrays of a parameter list, which all name them alike. The further
/// arguments are the three variable-block arrays, or none.
#define ZUL_KSV_PACK_FACTOR(block_size, solve_form, ...)                                      \
    FactorView<T, I> {                                                                        \
        {block_size,                                                                          \
         solve_form.kind == FactorKind::lu,                                                   \
         supernode_first_column,                                                              \
         supernode_row_pointer,                                                               \
         supernode_row_indices,                                                               \
         factor_column_pointer,                                                               \
         factor_u_column_pointer,                                                             \
         VariableBlocks{__VA_ARGS__}},                                                        \
            factor_l_values, factor_u_values, supernode_pivots, transposed_pivots, solve_form \
    }

/// `columns` right-hand sides of a system of `n` block rows.
template <Value T, Index I>
MatrixView<T> rhs_block(const Structure<I>& structure, int64_t n, T* rhs, int64_t columns) {
    const int64_t rows = structure.scalar_start(n + 1);
    return {rhs, rows, columns, rows};
}

}  // namespace zul::solver
