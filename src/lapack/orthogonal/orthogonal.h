// Applying and forming the orthogonal factors of Householder factorizations. Each driver is
// instantiated in its own file. A result is the routine's info; the arguments must be valid, and an
// lwork of -1 asks for the best size.
#pragma once

#include "support/value.h"
#include "support/views.h"

namespace zul::lapack {

enum class Factorization { qr, lq, rq, ql };

/// The k reflectors that a factorization has left in the columns (QR, QL) or rows of `a`.
template <Value T>
struct Reflectors {
    Factorization from;
    MatrixView<const T> a;
    const T* tau;
};

/// The operation that undoes Q.
template <Value T>
inline constexpr Op adjoint = Real<T> ? Op::trans : Op::conj_trans;

/// The name of the routine that applies Q, without its type letter: "ORMQR".
const char* apply_stem(Factorization from, bool complex);

/// C = op(Q) C or C op(Q), where op is none or adjoint<T>.
template <Value T>
int64_t apply_q(Side side, Op op, const Reflectors<T>& q, MatrixView<T> c, T* work, int64_t lwork);

/// Replaces the k reflectors of a QR factorization by the leading columns of Q.
template <Value T>
int64_t orgqr(MatrixView<T> a, int64_t k, const T* tau, T* work, int64_t lwork);

/// A = L Q.
template <Value T>
int64_t gelqf(MatrixView<T> a, T* tau, T* work, int64_t lwork);

/// A = (I - V T V^H) R for a panel. Does not always write info.
template <Value T>
void geqrf_pf(MatrixView<T> a, T* tau, MatrixView<T> t, T* work, real_t<T> threshold,
              int64_t& info);

/// QR of a tall and skinny matrix, and the products with its Q. Both check their arguments and call
/// no error handler.
template <Value T>
int64_t getsqr(MatrixView<T> a, T* t, int64_t tsize, T* work, int64_t lwork);
template <Value T>
int64_t gemtsqr(Side side, Op op, int64_t k, const T* a, int64_t lda, const T* t, MatrixView<T> c,
                T* work, int64_t lwork);

}  // namespace zul::lapack
