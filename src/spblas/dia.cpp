// The DIA drivers.
#include "spblas/dense.h"
#include "spblas/drivers.h"
#include "spblas/ranges.h"

namespace zul::spblas {
namespace {

/// The DIA kernels are all named one-based and column-major.
template <Value T>
Folded fold_dia(Op op, Descriptor d) {
    // Only the structure, triangle and diagonal kind are taken from d. Its base and layout are
    // left at the Descriptor's defaults, so a zero-based descriptor folds to the same variant as a
    // one-based one.
    return fold(op, {d.structure, d.uplo, d.diag}, Complex<T>);
}

/// Applies beta, then calls add(variant, alpha, rows of op(A), columns of op(A)) if a kernel is
/// needed.
template <Value T, Index I>
void multiply(Op op, Descriptor d, T alpha, const Diagonals<T, I>& a, I n, const T* b, I ldb,
              T beta, T* c, I ldc, auto add) {
    const I rows = op == Op::none ? a.rows : a.cols, cols = op == Op::none ? a.cols : a.rows;
    // Beta goes in before the structure is looked at, so an unknown structure still leaves C as
    // beta C.
    scale({rows, n}, beta, c, ldc);
    const auto [v, negated] = fold_dia<T>(op, d);
    if (v.structure == Structure::diagonal && v.unit) {
        // A unit diagonal is implied, so the stored values are not read. It ends at the shorter
        // side: for 5 rows and 3 columns only the first 3 rows of C gain alpha B.
        add_scaled({std::min(rows, cols), n}, alpha, b, ldb, c, ldc);
    } else if (v.structure != Structure::unknown) {
        add(v, negated ? -alpha : alpha, rows, cols);
    }
}

/// The five integers by which the search kernel tells a solve kernel where its diagonals are.
template <Value T, Index I>
std::array<I, 5> find_diagonals(Variant v, const Diagonals<T, I>& a) {
    // Triangle and diagonal kind are template arguments of the kernel's name, so the run-time
    // variant has to choose among four instances.
    const auto& search = v.lower ? (v.unit ? stub<names::find_diag_par<I, true, true>>
                                           : stub<names::find_diag_par<I, true, false>>)
                                 : (v.unit ? stub<names::find_diag_par<I, false, true>>
                                           : stub<names::find_diag_par<I, false, false>>);
    std::array<I, 5> found{};
    search(a.offsets, &a.count, &found[0], &found[1], &found[2], &found[3], &found[4]);
    return found;
}

}  // namespace

template <Value T, Index I>
void mv(Op op, Descriptor d, same<T> alpha, const Diagonals<T, I>& a, const T* x, same<T> beta,
        T* y) {
    // A vector is a single column, so both column strides can be 0: there is no second column to
    // step to.
    multiply<T, I>(op, d, alpha, a, 1, x, 0, beta, y, 0, [&](Variant v, T factor, I rows, I cols) {
        stubs<names::dia_mvout_par<T, I>>(v, &one<I>, &rows, &rows, &cols, &factor, a.values, &a.ld,
                                          a.offsets, &a.count, x, y);
    });
}

template <Value T, Index I>
void mm(Op op, Descriptor d, same<T> alpha, const Diagonals<T, I>& a, same<I> n, const T* b,
        same<I> ldb, same<T> beta, T* c, same<I> ldc) {
    multiply(op, d, alpha, a, n, b, ldb, beta, c, ldc, [&](Variant v, T factor, I rows, I cols) {
        whole::dia_mmout(v, &rows, &n, &cols, &factor, a.values, &a.ld, a.offsets, &a.count, b,
                         &ldb, &beta, c, &ldc);
    });
}

template <Value T, Index I>
void sv(Op op, Descriptor d, same<T> alpha, const Diagonals<T, I>& a, const T* x, T* y) {
    const Variant v = fold_dia<T>(op, d).variant;
    // The solve then runs in place on y, which by now holds alpha x. For a unit diagonal matrix
    // that copy is the whole answer and no kernel is called.
    copy_scaled({a.rows}, alpha, x, 0, y, 0);
    if (v.structure == Structure::triangular) {
        const auto found = find_diagonals(v, a);
        stubs<names::dia_svout_seq<T, I>>(v, &a.rows, a.values, &a.ld, a.offsets, y, &found[0],
                                          &found[1], &found[2], &found[3]);
    } else if (!v.unit) {
        stubs<names::dia_diagonal_svout_seq<T, I>>(v, &a.rows, a.values, &a.ld, a.offsets, &a.count,
                                                   y);
    }
}

template <Value T, Index I>
void sm(Op op, Descriptor d, same<T> alpha, const Diagonals<T, I>& a, same<I> n, const T* b,
        same<I> ldb, T* c, same<I> ldc) {
    const Variant v = fold_dia<T>(op, d).variant;
    copy_scaled({a.rows, n}, alpha, b, ldb, c, ldc);
    if (v.structure == Structure::triangular) {
        // One search serves all n columns, since it depends on the matrix alone. The solve takes
        // the first four of the five integers.
        const auto found = find_diagonals(v, a);
        whole::dia_smout(v, &a.rows, &n, a.values, &a.ld, a.offsets, &a.count, c, &ldc, &found[0],
                         &found[1], &found[2], &found[3]);
    } else if (!v.unit) {
        stubs<names::dia_smout_seq<T, I>>(v, &a.rows, &n, a.values, &a.ld, a.offsets, &a.count, c,
                                          &ldc);
    }
}

// The templates are defined in this file alone, so these instantiations are what other files link
// against.
ZUL_FOR_EACH_VALUE_WITH(ZUL_SPBLAS_INSTANTIATE, Diagonals)

}  // namespace zul::spblas
