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

/// How the product of a matrix held by one triangle treats a stored entry a of row g and column
/// c: `diagonal` and `row` conjugate the term that row g gains, `mirror` the term that row c gains.
struct TriangleProduct {
    bool diagonal, row, mirror;
};

/// 'S' for A x of a complex symmetric A (and of a real symmetric one), 'C' for conj(A) x = A^H x
/// of a complex symmetric A, 'T' for A^T x of a Hermitian A, any other letter for A x of a
/// Hermitian A.
constexpr TriangleProduct triangle_product(char letter) {
    switch (letter) {
        case 'S':
            return {false, false, false};
        case 'C':
            return {true, true, true};
        case 'T':
            return {false, true, false};
        default:
            return {false, false, true};
    }
}

/// y += op(A) x over the global rows first .. last of a matrix held by one triangle, x and y
/// indexed by global row, in the base of `row_pointer[0]`. The rows need not be sorted: the
/// diagonal entry counts once wherever it lies in its row.
template <Value T, Index I>
void cksv_mpi_symv(char letter, int64_t first, int64_t last, const I* row_pointer, const I* columns,
                   const T* values, const T* x, T* y) {
    const TriangleProduct form = triangle_product(letter);
    const int64_t base = row_pointer[0];
    for (int64_t i = first; i <= last; ++i) {
        T sum = 0;
        for (int64_t k = row_pointer[i - first] - base; k < row_pointer[i - first + 1] - base;
             ++k) {
            const int64_t c = columns[k] - base;
            if (c == i) {
                sum += conjugate_if(form.diagonal, values[k]) * x[i];
                continue;
            }
            sum += conjugate_if(form.row, values[k]) * x[c];
            y[c] += conjugate_if(form.mirror, values[k]) * x[i];
        }
        y[i] += sum;
    }
}

}  // namespace zul::solver
