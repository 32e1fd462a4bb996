// The substitution steps on the library's side, and the packing of their callers' arguments.
#pragma once

#include "blas/sequential.h"
#include "platform/lapack.h"
#include "platform/solver/substitution.h"

namespace zul::solver {

/// The core's laswp, to which zul_lapack_?laswp forwards.
template <Value T>
inline const auto& core_laswp = stub<core::xlaswp<T>>;

ZUL_KSV_DENSE_KERNELS(DispatchedKernels, blas::seq, core_laswp);

template <Value T, Index I>
using Sweeps = Substitution<T, I, DispatchedKernels>;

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
