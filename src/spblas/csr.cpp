// The CSR and CSC drivers. The CSC arrays of A are the CSR arrays of its transpose.
#include "spblas/dense.h"
#include "spblas/drivers.h"
#include "spblas/ranges.h"

namespace zul::spblas {
namespace {

/// A product as the kernels see it.
template <Value T, Index I>
struct Product {
    Variant variant;
    T alpha;
    /// Of the CSR matrix that the arrays hold.
    I m, k;

    Product(Op op, Descriptor d, T factor, const Compressed<T, I>& a)
        : m(a.by_columns ? a.cols : a.rows), k(a.by_columns ? a.rows : a.cols) {
        const Folded folded = fold(op, d, Complex<T>, a.by_columns);
        variant = folded.variant;
        alpha = folded.negated ? -factor : factor;
    }
};

/// A diagonal kernel is not told of a transposition, so it takes the leading square. This applies
/// beta to the rows of C beyond it, and returns its order.
template <Value T, Index I>
I finish_beyond_square(Op op, const Compressed<T, I>& a, I n, bool row_major, T beta, T* c, I ldc) {
    const I order = std::min(a.rows, a.cols);
    const I rest = (op == Op::none ? a.rows : a.cols) - order;
    if (order >= 0 && rest > 0 && n > 0) {
        scale({rest, n, row_major}, beta, c + order * int64_t{row_major ? ldc : 1}, ldc);
    }
    return order;
}

/// Puts the right-hand sides in place, and says whether a kernel has anything left to do.
template <Value T>
bool prepare_solve(Variant v, Shape shape, T alpha, const T* b, int64_t ldb, T* c, int64_t ldc) {
    const bool diagonal = v.structure == Structure::diagonal;
    const bool kernel_applies_alpha = diagonal && !v.unit;
    copy_scaled(shape, kernel_applies_alpha ? T(1) : alpha, b, ldb, c, ldc);
    return !(diagonal && v.unit);
}

}  // namespace

template <Value T, Index I>
void mv(Op op, Descriptor d, same<T> alpha, const Compressed<T, I>& a, const T* x, same<T> beta,
        T* y) {
    if (d.structure == Structure::unknown) return;
    Product<T, I> p(op, for_vectors(d), alpha, a);
    const bool diagonal = d.structure == Structure::diagonal;
    if (diagonal) p.m = p.k = finish_beyond_square<T, I>(op, a, 1, false, beta, y, 1);
    if (diagonal || (d.structure == Structure::triangular && p.variant.transposed)) {
        stubs<names::csr_mvout_seq<T, I>>(p.variant, &p.m, &p.k, &p.alpha, a.values, a.indices,
                                          a.starts, a.ends, x, y, &beta);
    } else {
        whole::csr_mvout(p.variant, &p.m, &p.k, &p.alpha, a.values, a.indices, a.starts, a.ends, x,
                         y, &beta);
    }
}

template <Value T, Index I>
void mm(Op op, Descriptor d, same<T> alpha, const Compressed<T, I>& a, same<I> n, const T* b,
        same<I> ldb, same<T> beta, T* c, same<I> ldc) {
    if (d.structure == Structure::unknown) return;
    const Product<T, I> p(op, d, alpha, a);
    if (d.structure == Structure::diagonal) {
        const I order = finish_beyond_square(op, a, n, d.row_major, beta, c, ldc);
        stubs<names::csr_mmout_seq<T, I>>(p.variant, &order, &n, &order, &p.alpha, a.values,
                                          a.indices, a.starts, a.ends, b, &ldb, c, &ldc, &beta);
    } else {
        whole::csr_mmout(p.variant, &p.m, &n, &p.k, &p.alpha, a.values, a.indices, a.starts, a.ends,
                         b, &ldb, c, &ldc, &beta);
    }
}

template <Value T, Index I>
void sv(Op op, Descriptor d, same<T> alpha, const Compressed<T, I>& a, const T* x, T* y) {
    const Variant v = fold(op, for_vectors(d), Complex<T>, a.by_columns).variant;
    if (!prepare_solve(v, {a.rows}, alpha, x, 0, y, 0)) return;
    stubs<names::csr_svout_seq<T, I>>(v, &a.rows, &alpha, a.values, a.indices, a.starts, a.ends, y);
}

template <Value T, Index I>
void sm(Op op, Descriptor d, same<T> alpha, const Compressed<T, I>& a, same<I> n, const T* b,
        same<I> ldb, T* c, same<I> ldc) {
    // The layout chooses the kernel, which is told if the base is not its own.
    Variant v = fold(op, d, Complex<T>, a.by_columns).variant;
    const I base_mismatch = v.one_based == v.row_major;
    v.one_based = !v.row_major;
    if (!prepare_solve(v, {a.rows, n, d.row_major}, alpha, b, ldb, c, ldc)) return;
    whole::csr_smout(v, &a.rows, &n, &alpha, a.values, a.indices, a.starts, a.ends, c, &ldc,
                     &base_mismatch);
}

ZUL_FOR_EACH_VALUE_WITH(ZUL_SPBLAS_INSTANTIATE, Compressed)

}  // namespace zul::spblas
