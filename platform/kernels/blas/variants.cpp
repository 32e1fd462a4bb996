// Variants of the standard products: zul_blas_x?{gemmger,ptrmm,gemm3m} and zul_blas_x{sc,dz}gemm.
#include "core/kernel_list.h"
#include "dense/blas.h"
#include "platform/kernels/blas_extensions.h"
#include "support/buffer.h"
#include "support/triangle.h"

namespace zul::platform {

ZUL_FORTRAN(tpmv)
ZUL_FORTRAN_NAMED(gemm3m, sgemm, dgemm, cgemm3m, zgemm3m)

namespace {

template <Value T>
void gemmger(ZUL_GEMMGER_PARAMS(T, int64_t)) {
    const MatrixView<T> result{c, *m, *n, *ldc};
    // With alpha zero, x and y are not read at all.
    if (*alpha == T(0)) return dense::scale(*beta, result);
    const VectorView<const T> xs{x, *m, *incx}, ys{y, *n, *incy};
    const T keep = *beta;
    for (int64_t j = 0; j < result.cols; ++j) {
        const T factor = *alpha * ys[j];
        T* const column = c + j * result.ld;
        // A zero beta must overwrite: 0 times a NaN or infinity already in c would be NaN.
        if (keep == T(0)) {
            for (int64_t i = 0; i < xs.size; ++i) column[i] = factor * xs[i];
        } else {
            for (int64_t i = 0; i < xs.size; ++i) column[i] = factor * xs[i] + keep * column[i];
        }
    }
}

/// Unpacks the triangle for trmm. Without memory for that, takes B's vectors one by one.
template <Real T>
void ptrmm(ZUL_PTRMM_PARAMS(T, int64_t)) {
    const MatrixView<T> result{b, *m, *n, *ldb};
    if (result.empty() || *alpha == 0) return dense::scale(*alpha, result);
    const bool left = to_side(side) == Side::left;
    const int64_t order = left ? *m : *n;
    const Op op = to_op(transa);

    // A failed allocation falls through with B untouched and ap still at the start, since ap
    // advances only in the branch that returns.
    if (const Buffer<T> full(order * order); full) {
        const MatrixView<T> a{full.data(), order, order, order};
        // For order 3, an upper triangle takes 1, 2 and 3 packed elements for its columns, a lower
        // one 3, 2 and 1. The opposite triangle is not filled in, and trmm does not refer to it.
        for (int64_t j = 0; j < order; ++j) {
            const Slice rows = triangle_rows(to_uplo(uplo), order, j);
            std::copy_n(ap, rows.size(), &a(rows.begin, j));
            ap += rows.size();
        }
        return dense::trmm<T>(to_side(side), to_uplo(uplo), op, to_diag(diag), *alpha, a, result);
    }

    // tpmv takes no alpha, so B is scaled beforehand, while trmm above applies it itself.
    dense::scale(*alpha, result);
    // A row times op(A) is op(A)^T times that row as a column.
    const Op vector_op = left == (op == Op::none) ? Op::none : Op::trans;
    // From the left the vectors are the n columns of length m, from the right the m rows of length
    // n, so each has length order.
    for (int64_t v = 0; v < (left ? *n : *m); ++v) {
        const VectorView<T> x = left ? result.col(v) : result.row(v);
        fortran_tpmv<T>(to_uplo(uplo), vector_op, to_diag(diag), order, ap, x.data, x.inc);
    }
}

template <Complex T>
void gemm3m(ZUL_GEMM_PARAMS(T, T, int64_t)) {
    if (*m <= 0 || *n <= 0) return;
    // An empty or zero product still leaves beta to be applied to c.
    if (*k <= 0 || *alpha == T(0)) return dense::scale(*beta, MatrixView<T>{c, *m, *n, *ldc});
    fortran_gemm3m<T>(to_op(transa), to_op(transb), m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

/// Makes op(A) complex one tile at a time.
template <Complex T>
void gemm_real_a(ZUL_GEMM_PARAMS(T, real_t<T>, int64_t)) {
    const MatrixView<T> result{c, *m, *n, *ldc};
    if (result.empty() || *k <= 0 || *alpha == T(0)) return dense::scale(*beta, result);
    const Op opa = to_op(transa);
    const Op opb = to_op(transb);
    const auto real = operand(opa, a, *m, *k, *lda);
    const auto right = operand(opb, b, *k, *n, *ldb);

    constexpr int64_t tile_order = 48;
    // Real and imaginary parts lie side by side, hence the factor 2. The tile stays on the stack,
    // at 36864 bytes for double.
    alignas(64) real_t<T> storage[2 * tile_order * tile_order];
    for (int64_t p = 0; p < *k; p += tile_order) {
        const Slice depth{p, std::min(p + tile_order, *k)};
        for (int64_t r = 0; r < *m; r += tile_order) {
            const Slice rows{r, std::min(r + tile_order, *m)};
            // The tile keeps the stored orientation, so a transposed A gives a block of depth by
            // rows, and gemm applies opa to it. Both sides are at most 48, which makes one leading
            // dimension fit either case.
            const auto source = real.op_row_block(opa, rows).op_col_block(opa, depth);
            const MatrixView<T> tile{reinterpret_cast<T*>(storage), source.rows, source.cols,
                                     tile_order};
            for (int64_t j = 0; j < tile.cols; ++j)
                std::copy_n(&source(0, j), tile.rows, &tile(0, j));
            // Each row block takes beta once, at the first depth, and accumulates after that. With
            // k = 100 the depths are 48, 48 and 4, with factors beta, 1 and 1.
            dense::gemm<T>(opa, opb, *alpha, tile, right.op_row_block(opb, depth),
                           p == 0 ? *beta : T(1), result.row_block(rows));
        }
    }
}

#define ZUL_ROWS(t, T) provide_widened<kernel::xgemmger<T>, gemmger<T>>(),
#define ZUL_REAL_ROWS(t, T) provide<kernel::xptrmm<T>>(ptrmm<T>),
#define ZUL_COMPLEX_ROWS(t, T) \
    provide<kernel::xgemm3m<T>>(gemm3m<T>), provide<kernel::xgemm_real_a<T>>(gemm_real_a<T>),
const KernelList kernels{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};
const KernelList real_kernels{ZUL_FOR_EACH_REAL(ZUL_REAL_ROWS)};
const KernelList complex_kernels{ZUL_FOR_EACH_COMPLEX(ZUL_COMPLEX_ROWS)};

}  // namespace
}  // namespace zul::platform
