// The BSR drivers. A vector is a matrix of one column with a leading dimension of 1, which suits
// both layouts.
#include "spblas/dense.h"
#include "spblas/drivers.h"
#include "spblas/ranges.h"

namespace zul::spblas {
namespace {

/// The stub of a block kernel for a layout.
template <template <class, class, bool> class K, Value T, Index I>
const auto& block_stub(bool row_major) {
    // The layout is a template argument of the kernels but known only at run time, so both
    // versions are instantiated and one is picked here.
    return row_major ? stub<K<T, I, true>> : stub<K<T, I, false>>;
}

// Row-major kernels expect base 0 and column-major ones base 1. Base 1 with row-major, or base 0
// with column-major, therefore gives true, and the kernel is told through a flag.
bool has_other_base(Descriptor d) { return (d.base == 0) != d.row_major; }

template <Index I>
I flags_for(Op op, Descriptor d) {
    // Transposing a block diagonal matrix leaves each block where it is, so only the inside of the
    // blocks has to turn.
    const bool transposes_diagonal = op != Op::none && d.structure == Structure::diagonal;
    // A Hermitian matrix is its own conjugate transpose, so that operation asks for no
    // conjugation.
    const bool conjugates = op == Op::conj_trans && d.structure != Structure::hermitian;
    return (has_other_base(d) ? names::other_base : 0) |
           (conjugates ? names::conjugate_blocks : 0) |
           (transposes_diagonal ? names::transpose_diagonal_blocks : 0);
}

/// Whether the driver, and not the kernel, has a unit diagonal to add.
template <Value T, Index I>
bool adds_unit_diagonal(Descriptor d, const Blocked<T, I>& a) {
    // add_product uses this answer to make the kernel omit the unit diagonal, and mm uses it to
    // add alpha B afterwards. Both must ask the same question, or the diagonal would be lost or
    // counted twice.
    return d.diag == Diag::unit &&
           (d.structure == Structure::symmetric || d.structure == Structure::hermitian ||
            (d.structure == Structure::triangular && a.rows > a.cols));
}

/// C += alpha op(A) B by one block kernel.
template <Value T, Index I>
void add_product(Op op, Descriptor d, T alpha, const Blocked<T, I>& a, I n, const T* b, I ldb, T* c,
                 I ldc) {
    const I flags =
        flags_for<I>(op, d) | (adds_unit_diagonal(d, a) ? names::omit_unit_diagonal : 0);
    // A rectangular diagonal matrix has no diagonal block beyond its shorter side.
    const I m = d.structure == Structure::diagonal ? std::min(a.rows, a.cols) : a.rows;
    // The kernels share their trailing arguments and differ in the leading ones. Taking those by
    // value gives each an address to pass, and capturing alpha by reference lets a later change to
    // it reach the kernel.
    const auto call = [&](const auto& kernel, auto... head) {
        kernel(&head..., &m, &n, &a.block_size, &alpha, a.values, a.indices, a.starts, a.ends, b,
               &ldb, c, &ldc, &flags);
    };
    const I lower = d.uplo == Uplo::lower, nonunit = d.diag == Diag::non_unit;
    switch (d.structure) {
        case Structure::general:
            return call(block_stub<names::bsrmmgen, T, I>(d.row_major),
                        I(op == Op::none    ? names::block_none
                          : op == Op::trans ? names::block_trans
                                            : names::block_conj_trans));
        case Structure::triangular:
            return call(block_stub<names::bsrmmtr, T, I>(d.row_major), I(op == Op::none), lower,
                        nonunit);
        case Structure::antisymmetric:
            // The transpose of an antisymmetric matrix is its negative. The kernel's leading
            // arguments do not mention the operation, so the sign goes into alpha, which is a
            // local copy.
            if (op != Op::none) stub<names::neones<T, I>>(&alpha);
            return call(block_stub<names::bsrmmskew, T, I>(d.row_major), lower);
        case Structure::diagonal:
            return call(block_stub<names::bsrmmdiag, T, I>(d.row_major), nonunit);
        case Structure::hermitian:
            // A real Hermitian matrix is simply symmetric, so for real T this branch is discarded
            // and control runs on into the symmetric kernel.
            if constexpr (Complex<T>) {
                return call(block_stub<names::bsrmmher, T, I>(d.row_major), I(op == Op::trans),
                            lower, nonunit);
            }
            [[fallthrough]];
        default:
            return call(block_stub<names::bsrmmsym, T, I>(d.row_major), I(op == Op::conj_trans),
                        lower, nonunit);
    }
}

}  // namespace

template <Value T, Index I>
void mm(Op op, Descriptor d, same<T> alpha, const Blocked<T, I>& a, same<I> n, const T* b,
        same<I> ldb, same<T> beta, T* c, same<I> ldc) {
    const int64_t lb = a.block_size;
    // An empty operand leaves C untouched: beta is not applied either.
    if (a.rows <= 0 || a.cols <= 0 || n <= 0 || lb <= 0) return;
    // An unknown structure is handled as lower symmetric with a stored diagonal, keeping the base
    // and the layout.
    if (d.structure == Structure::unknown) {
        d = {Structure::symmetric, Uplo::lower, Diag::non_unit, d.base, d.row_major};
    }
    // The kernels only add to C, so beta must be applied first. The rows follow the operation: 3
    // by 2 blocks of order 2 give 6 rows plain and 4 transposed.
    scale({(op == Op::none ? a.rows : a.cols) * lb, n, d.row_major}, beta, c, ldc);
    if (d.row_major || d.structure == Structure::general) {
        add_product(op, d, alpha, a, n, b, ldb, c, ldc);
    } else {
        // The structured column-major kernels are given one column at a time, hence the 1 in place
        // of n.
        for (int64_t j = 0; j < n; ++j) {
            add_product<T, I>(op, d, alpha, a, 1, b + j * ldb, ldb, c + j * ldc, ldc);
        }
    }
    if (adds_unit_diagonal(d, a)) {
        add_scaled({std::min(a.rows, a.cols) * lb, n, d.row_major}, alpha, b, ldb, c, ldc);
    }
}

template <Value T, Index I>
void mv(Op op, Descriptor d, same<T> alpha, const Blocked<T, I>& a, const T* x, same<T> beta,
        T* y) {
    if (a.rows <= 0 || a.cols <= 0) return;
    // This kernel takes beta itself, so y is not scaled beforehand. All other cases go through mm
    // as a single column.
    if (d.structure == Structure::general && op == Op::none && !has_other_base(d)) {
        whole::bsr_gemvout(fold(op, d, Complex<T>).variant, &a.rows, &a.block_size, &alpha,
                           a.values, a.indices, a.starts, a.ends, x, &beta, y);
    } else {
        mm(op, d, alpha, a, 1, x, 1, beta, y, 1);
    }
}

template <Value T, Index I>
void sm(Op op, Descriptor d, same<T> alpha, const Blocked<T, I>& a, same<I> n, const T* b,
        same<I> ldb, T* c, same<I> ldc) {
    if (a.rows <= 0 || n <= 0 || a.block_size <= 0) return;
    // The solve runs in place, so C must hold alpha B before a kernel starts. For a unit diagonal
    // matrix this is already the solution.
    copy_scaled({int64_t{a.rows} * a.block_size, n, d.row_major}, alpha, b, ldb, c, ldc);
    const I flags = flags_for<I>(op, d), nonunit = d.diag == Diag::non_unit;
    if (d.structure != Structure::diagonal) {
        // Transposing swaps the triangles: a lower matrix is solved as an upper one, by the kernel
        // that reads the block rows as block columns.
        const I lower = (d.uplo == Uplo::lower) == (op == Op::none);
        const auto& gauss = op == Op::none ? block_stub<names::bsr_gauss, T, I>(d.row_major)
                                           : block_stub<names::bsc_gauss, T, I>(d.row_major);
        gauss(&lower, &nonunit, &a.rows, &n, &a.block_size, a.values, a.indices, a.starts, a.ends,
              c, &ldc, &flags);
    } else if (nonunit) {
        // In row-major layout the step equals n, so the loop runs once with all right-hand sides;
        // otherwise each pass takes one column.
        const I width = d.row_major ? n : 1;
        for (int64_t j = 0; j < n; j += width) {
            block_stub<names::bsr_invdiag, T, I>(d.row_major)(&a.rows, &width, &a.block_size,
                                                              a.values, a.indices, a.starts, a.ends,
                                                              c + j * ldc, &ldc, &flags);
        }
    }
}

template <Value T, Index I>
void sv(Op op, Descriptor d, same<T> alpha, const Blocked<T, I>& a, const T* x, T* y) {
    // The copy in sm truly multiplies, so a NaN in x would survive an alpha of 0. Here a zero
    // alpha gives plain zeros without reading x or A.
    if (alpha != T(0)) return sm(op, d, alpha, a, 1, x, 1, y, 1);
    if (a.rows > 0) scale({int64_t{a.rows} * a.block_size}, 0, y);
}

ZUL_FOR_EACH_VALUE_WITH(ZUL_SPBLAS_INSTANTIATE, Blocked)

}  // namespace zul::spblas
