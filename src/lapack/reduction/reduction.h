// The threaded stages of the eigenvalue and singular-value solvers. Each driver is instantiated in
// the file of its name.
#pragma once

#include "support/value.h"
#include "support/views.h"

namespace zul::lapack {

/// The k rotation sequences of lasr3, and the matrix that they rotate.
template <Real T>
struct lasr3_args_t {
    const char* side;
    const char* pivot;
    const char* direct;
    /// Sequence j has its cosines in column 2 j, and its sines in the next.
    MatrixView<const T> cs;
    MatrixView<T> a;
    T* work;
};

template <Real T>
void lasr3(const lasr3_args_t<T>& args);

/// Reduces w.cols rows and columns of a Hermitian matrix to tridiagonal form.
template <Value T>
void latrd(Uplo uplo, MatrixView<T> a, real_t<T>* e, T* tau, MatrixView<T> w);

/// A Hermitian band matrix with kd off-diagonals, and room for kd - 1 more.
template <Value T>
struct BulgingBand {
    Uplo uplo;
    int64_t n, kd;
    T* ab;
    int64_t ldab;
};

/// Its tridiagonal form. The result is 0, or -100 with nothing changed when memory is refused.
template <Value T>
int64_t sbrdbn(const BulgingBand<T>& band, real_t<T>* d, real_t<T>* e, T* work, int64_t lwork);

}  // namespace zul::lapack
