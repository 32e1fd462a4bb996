// The solver's matrix times a block of columns, through the sparse products over plain arrays.
#pragma once

#include "platform/solver/solve_form.h"
#include "spblas/drivers.h"

namespace zul::solver {

/// The operation for a transpose_mode; none where that names the same matrix.
constexpr Op product_op(int64_t type, int64_t mode) {
    const SolveForm form = solve_form(type, diagonal_pivots, mode);
    if (form.conjugate_below) return form.hermitian ? Op::trans : Op::conj_trans;
    return form.transposed ? Op::trans : Op::none;
}

constexpr spblas::Descriptor product_descriptor(int64_t type, int base, bool row_major = false) {
    using enum spblas::Structure;
    return {is_unsymmetric(type) ? general
            : is_hermitian(type) ? hermitian
                                 : symmetric,
            Uplo::upper, Diag::non_unit, base, row_major};
}

/// Y = op(A) X for a CSR matrix of either base; X and Y lie by columns.
template <Value T, Index I>
void multiply_csr(int64_t type, int64_t mode, I n, const I* row_pointer, const I* columns,
                  const T* values, I nrhs, bool as_block, const T* x, T* y) {
    const spblas::Descriptor descriptor = product_descriptor(type, row_pointer[0] != 0);
    const spblas::Compressed<T, I> a{n, n, values, columns, row_pointer, row_pointer + 1};
    if (as_block) return spblas::mm(product_op(type, mode), descriptor, 1, a, nrhs, x, n, 0, y, n);
    spblas::mv(product_op(type, mode), descriptor, 1, a, x, 0, y);
}

}  // namespace zul::solver
