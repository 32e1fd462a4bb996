// gemmt by halving: gemm for the rectangles, and a small buffer for each diagonal block.
#include "dense/gemmt.h"

#include "dense/blas.h"
#include "support/triangle.h"
#include "zul/types.h"

namespace zul::dense {
namespace {

/// A diagonal block is computed whole, so half of its work is wasted.
constexpr int64_t diagonal_block = 32;

template <Value T>
void gemmt_block(Uplo uplo, Op opa, Op opb, T alpha, MatrixIn<T> a, MatrixIn<T> b, T beta,
                 MatrixView<T> c) {
    const int64_t n = c.rows;
    // Real storage, since an array of complex values would be cleared first.
    alignas(64) real_t<T> storage[diagonal_block * diagonal_block * (Complex<T> ? 2 : 1)];
    const MatrixView<T> product{reinterpret_cast<T*>(storage), n, n, diagonal_block};
    gemm<T>(opa, opb, alpha, a, b, 0, product);
    for (int64_t j = 0; j < n; ++j) {
        const Slice rows = triangle_rows(uplo, n, j);
        for (int64_t i = rows.begin; i < rows.end; ++i) {
            const T kept = beta == T(0) ? T(0) : beta == T(1) ? c(i, j) : beta * c(i, j);
            c(i, j) = product(i, j) + kept;
        }
    }
}

}  // namespace

template <Value T>
void gemmt(Uplo uplo, Op opa, Op opb, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
           MatrixView<T> c) {
    const int64_t n = c.rows;
    if (n <= diagonal_block) return gemmt_block(uplo, opa, opb, alpha, a, b, beta, c);

    const Slice first{0, round_up(n / 2, diagonal_block)};
    const Slice second{first.end, n};
    for (const Slice half : {first, second}) {
        gemmt(uplo, opa, opb, alpha, a.op_row_block(opa, half), b.op_col_block(opb, half), beta,
              c.block(half, half));
    }
    const Slice rows = uplo == Uplo::upper ? first : second;
    const Slice cols = uplo == Uplo::upper ? second : first;
    gemm(opa, opb, alpha, a.op_row_block(opa, rows), b.op_col_block(opb, cols), beta,
         c.block(rows, cols));
}

#define ZUL_INSTANTIATE(t, T) template decltype(gemmt<T>) gemmt<T>;
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::dense
