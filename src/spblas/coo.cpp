// The COO drivers. No kernel transposes: the two index arrays change places instead.
#include "spblas/dense.h"
#include "spblas/drivers.h"
#include "spblas/ranges.h"

namespace zul::spblas {
namespace {

/// The variant for op(A), with `a` and `alpha` changed to suit it.
template <Value T, Index I>
Variant present(Op op, Descriptor d, Coordinate<T, I>& a, T& alpha) {
    auto [v, negated] = fold(op, d, Complex<T>);
    if (negated) alpha = -alpha;
    // The dimensions follow the requested operation, while the index arrays are exchanged only if
    // fold still reports a transposition. From here on, a.rows is the row count of op(A).
    if (op != Op::none) std::swap(a.rows, a.cols);
    if (v.transposed) {
        std::swap(a.row_indices, a.col_indices);
        // Exchanging the indices moves an entry at (3, 1) to (1, 3), so a lower triangle becomes
        // an upper one. Structures without a triangle get false, and clearing the transposition
        // then selects a plain kernel.
        v.lower = has_triangle(v.structure) && !v.lower;
        v.transposed = false;
    }
    return v;
}

// Solving with a unit diagonal matrix changes nothing, so the scaled copy is the whole answer.
bool is_identity(Variant v) { return v.structure == Structure::diagonal && v.unit; }

}  // namespace

template <Value T, Index I>
void mv(Op op, Descriptor d, same<T> alpha, const Coordinate<T, I>& matrix, const T* x,
        same<T> beta, T* y) {
    // present exchanges pointers and dimensions in this copy; the caller's matrix keeps its own.
    Coordinate<T, I> a = matrix;
    const Variant v = present(op, for_vectors(d), a, alpha);
    // This must follow present, which sets a.rows to the length of y. An unknown structure still
    // gets this scaling, though no kernel runs.
    scale({a.rows}, beta, y);
    if (v.structure == Structure::diagonal) {
        stubs<names::coo_mvout_seq<T, I>>(v, &a.rows, &a.cols, &alpha, a.values, a.row_indices,
                                          a.col_indices, &a.count, x, y);
    } else if (v.structure != Structure::unknown) {
        // The entry range 1 to a.count covers the whole matrix in one call.
        stubs<names::coo_mvout_par<T, I>>(v, &one<I>, &a.count, &a.rows, &a.cols, &alpha, a.values,
                                          a.row_indices, a.col_indices, &a.count, x, y);
    }
}

template <Value T, Index I>
void mm(Op op, Descriptor d, same<T> alpha, const Coordinate<T, I>& matrix, same<I> n, const T* b,
        same<I> ldb, same<T> beta, T* c, same<I> ldc) {
    // Unlike in mv, an unknown structure leaves C untouched; otherwise beta is left to the kernel.
    if (d.structure == Structure::unknown) return;
    Coordinate<T, I> a = matrix;
    const Variant v = present(op, d, a, alpha);
    whole::coo_mmout(v, &a.rows, &n, &a.cols, &alpha, a.values, a.row_indices, a.col_indices,
                     &a.count, b, &ldb, c, &ldc, &beta);
}

template <Value T, Index I>
void sv(Op op, Descriptor d, same<T> alpha, const Coordinate<T, I>& matrix, const T* x, T* y) {
    Coordinate<T, I> a = matrix;
    const Variant v = present(op, for_vectors(d), a, alpha);
    // Copied after present, since a negated fold has moved its sign into alpha.
    copy_scaled({a.rows}, alpha, x, 0, y, 0);
    if (is_identity(v)) return;
    stubs<names::coo_svout_seq<T, I>>(v, &a.rows, &a.rows, &alpha, a.values, a.row_indices,
                                      a.col_indices, &a.count, x, y);
}

template <Value T, Index I>
void sm(Op op, Descriptor d, same<T> alpha, const Coordinate<T, I>& matrix, same<I> n, const T* b,
        same<I> ldb, T* c, same<I> ldc) {
    Coordinate<T, I> a = matrix;
    const Variant v = present(op, d, a, alpha);
    copy_scaled({a.rows, n, d.row_major}, alpha, b, ldb, c, ldc);
    if (is_identity(v)) return;
    // The kernel sees only C, which already holds the scaled right-hand sides and receives the
    // solution.
    whole::coo_smout(v, &a.rows, &n, &a.rows, &alpha, a.values, a.row_indices, a.col_indices,
                     &a.count, c, &ldc);
}

ZUL_FOR_EACH_VALUE_WITH(ZUL_SPBLAS_INSTANTIATE, Coordinate)

}  // namespace zul::spblas
