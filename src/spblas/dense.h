// Preparing the dense operands of a sparse product or solve, a row or a column at a time.
#pragma once

#include "support/value.h"

namespace zul::spblas {

struct Shape {
    int64_t rows;
    int64_t cols = 1;
    bool row_major = false;
};

/// C = beta C. A beta of 0 does not read C.
template <Value T>
void scale(Shape shape, same<T> beta, T* c, int64_t ldc = 0);

/// C = alpha B. They may be the same array, or overlap where neither leading dimension is shorter
/// than a row or column: B is read whole before C is written.
template <Value T>
void copy_scaled(Shape shape, same<T> alpha, const T* b, int64_t ldb, T* c, int64_t ldc);

/// C += alpha B.
template <Value T>
void add_scaled(Shape shape, same<T> alpha, const T* b, int64_t ldb, T* c, int64_t ldc);

}  // namespace zul::spblas
