// The skyline drivers. A vector is a matrix of one column, and diagonal matrices need no kernel.
#include "platform/sparse/reciprocal.h"
#include "spblas/dense.h"
#include "spblas/drivers.h"
#include "spblas/stubs.h"

namespace zul::spblas {
namespace {

template <Value T, Index I>
T diagonal_entry(Op op, const Skyline<T, I>& a, int64_t i) {
    return conjugate_if(op == Op::conj_trans, a.values[a.pointers[i + 1] - a.pointers[0] - 1]);
}

/// A complex reciprocal is formed in a wider type, where the squared modulus cannot overflow.
template <Value T>
T reciprocal(T x) {
    if constexpr (Complex<T>) {
        using Wide = wide_real_t<T>;
        const Wide re = x.real(), im = x.imag(), norm = re * re + im * im;
        return T(re / norm, -im / norm);
    } else {
        return 1 / x;
    }
}

template <Index I>
I flags_for(bool conjugated) {
    return names::sky_plain | (conjugated ? names::sky_conjugate : 0);
}

/// C += alpha op(A) B, but for a unit diagonal.
template <Value T, Index I>
void add_stored(Op op, Descriptor d, T alpha, const Skyline<T, I>& a, I n, const T* b, I ldb, T* c,
                I ldc) {
    const I notrans = op == Op::none, lower = d.uplo == Uplo::lower;
    const I nonunit = d.diag == Diag::non_unit, dim = lower ? a.rows : a.cols;
    I flags = flags_for<I>(op == Op::conj_trans);
    switch (d.structure) {
        case Structure::triangular:
            return stub<names::skymmgk<T, I>>(&notrans, &flags, &dim, &n, &lower, &nonunit, &alpha,
                                              a.values, a.pointers, b, &ldb, c, &ldc);
        case Structure::antisymmetric:
            return stub<names::skymmkk<T, I>>(&notrans, &flags, &dim, &n, &lower, &alpha, a.values,
                                              a.pointers, b, &ldb, c, &ldc);
        case Structure::hermitian:
            // Its transpose is the same profiles read as the other triangle.
            flags = names::sky_plain | names::sky_hermitian |
                    (!lower != (op == Op::trans) ? names::sky_upper : 0);
            [[fallthrough]];
        case Structure::symmetric:
            return stub<names::skymmsk<T, I>>(&flags, &dim, &n, &nonunit, &alpha, a.values,
                                              a.pointers, b, &ldb, c, &ldc);
        default:
            for (int64_t i = 0; nonunit && i < std::min(a.rows, a.cols); ++i) {
                const T factor = alpha * diagonal_entry(op, a, i);
                for (int64_t j = 0; j < n; ++j) c[i + j * ldc] += b[i + j * ldb] * factor;
            }
    }
}

}  // namespace

template <Value T, Index I>
void mm(Op op, Descriptor d, same<T> alpha, const Skyline<T, I>& a, same<I> n, const T* b,
        same<I> ldb, same<T> beta, T* c, same<I> ldc) {
    if (a.rows <= 0 || a.cols <= 0 || n <= 0) return;
    scale({op == Op::none ? a.rows : a.cols, n}, beta, c, ldc);
    if (alpha == T(0)) return;
    // Profiles cannot hold a general matrix: it counts as the identity.
    if (d.structure == Structure::general || d.structure == Structure::unknown) d.diag = Diag::unit;
    add_stored(op, d, alpha, a, n, b, ldb, c, ldc);
    if (d.diag == Diag::unit && d.structure != Structure::antisymmetric) {
        add_scaled({std::min(a.rows, a.cols), n}, alpha, b, ldb, c, ldc);
    }
}

template <Value T, Index I>
void mv(Op op, Descriptor d, same<T> alpha, const Skyline<T, I>& a, const T* x, same<T> beta,
        T* y) {
    const bool plain = op == Op::none;
    mm(op, d, alpha, a, 1, x, plain ? a.cols : a.rows, beta, y, plain ? a.rows : a.cols);
}

template <Value T, Index I>
void sm(Op op, Descriptor d, same<T> alpha, const Skyline<T, I>& a, same<I> n, const T* b,
        same<I> ldb, T* c, same<I> ldc) {
    if (a.rows <= 0 || n <= 0) return;
    if (alpha == T(0)) return scale({a.rows, n}, 0, c, ldc);
    copy_scaled({a.rows, n}, alpha, b, ldb, c, ldc);
    const I notrans = op == Op::none, lower = d.uplo == Uplo::lower;
    const I nonunit = d.diag == Diag::non_unit, flags = flags_for<I>(op == Op::conj_trans);
    if (d.structure != Structure::diagonal) {
        for (int64_t j = 0; j < n; ++j) {
            stub<names::skysvk<T, I>>(&notrans, &flags, &lower, &nonunit, &a.rows, a.values,
                                      a.pointers, c + j * ldc);
        }
    } else if (nonunit) {
        // An entry near the underflow threshold has a reciprocal that overflows: its row is
        // divided by it instead.
        for (int64_t i = 0; i < a.rows; ++i) {
            const T entry = diagonal_entry(op, a, i), factor = reciprocal(entry);
            if (sparse::reciprocal_holds(factor)) {
                for (int64_t j = 0; j < n; ++j) c[i + j * ldc] *= factor;
            } else {
                for (int64_t j = 0; j < n; ++j) c[i + j * ldc] /= entry;
            }
        }
    }
}

template <Value T, Index I>
void sv(Op op, Descriptor d, same<T> alpha, const Skyline<T, I>& a, const T* x, T* y) {
    // One real column is divided by a diagonal, which rounds once less than a reciprocal.
    if (Real<T> && d.structure == Structure::diagonal && d.diag == Diag::non_unit &&
        alpha != T(0)) {
        copy_scaled({a.rows}, alpha, x, 0, y, 0);
        for (int64_t i = 0; i < a.rows; ++i) y[i] /= diagonal_entry(op, a, i);
    } else {
        sm(op, d, alpha, a, 1, x, a.rows, y, a.rows);
    }
}

ZUL_FOR_EACH_VALUE_WITH(ZUL_SPBLAS_INSTANTIATE, Skyline)

}  // namespace zul::spblas
