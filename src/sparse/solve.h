// The triangular solves without prepared data, on which an executor may fall back. They return a
// status.
#pragma once

#include "platform/sparse/handle.h"

namespace zul::sparse {

/// The operands of Y = alpha op(A)^-1 X.
template <Value T, Index I>
struct MatrixSolve {
    T alpha;
    int layout;
    const T* x;
    I columns;
    I ldx;
    T* y;
    I ldy;
};

template <Value T, Index I>
int default_trsv_procedure(int operation, T alpha, sparse_matrix* a, sparse_descriptor descr,
                           const T* x, T* y);

template <Value T, Index I>
int default_trsm_procedure(int operation, sparse_matrix* a, sparse_descriptor descr,
                           const MatrixSolve<T, I>& s);

}  // namespace zul::sparse
