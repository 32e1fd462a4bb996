// The kernels of general matrices: zul_blas_x{s,d,c,z}{gemv,gemm}.
#include "core/kernel_list.h"
#include "dense/blas.h"
#include "platform/kernels/blas.h"

namespace zul::platform {
namespace {

// The lengths of x and y depend on the op. For a 2 by 3 matrix, x has 3 elements and y has 2
// without transposition, and the other way round with it.
template <Value T>
void gemv(const char* trans, const int64_t* m, const int64_t* n, const T* alpha, const T* a,
          const int64_t* lda, const T* x, const int64_t* incx, const T* beta, T* y,
          const int64_t* incy) {
    const Op op = to_op(trans);
    const MatrixView<const T> matrix{a, *m, *n, *lda};
    dense::gemv<T>(op, *alpha, matrix, {x, matrix.op_cols(op), *incx}, *beta,
                   {y, matrix.op_rows(op), *incy});
}

// The sizes passed to operand() are those after the op: m by k for op(A) and k by n for op(B). C
// is m by n whatever the ops are.
template <Value T>
void gemm(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
          const int64_t* k, const T* alpha, const T* a, const int64_t* lda, const T* b,
          const int64_t* ldb, const T* beta, T* c, const int64_t* ldc) {
    const Op opa = to_op(transa);
    const Op opb = to_op(transb);
    dense::gemm<T>(opa, opb, *alpha, operand(opa, a, *m, *k, *lda), operand(opb, b, *k, *n, *ldb),
                   *beta, {c, *m, *n, *ldc});
}

// The trailing comma lets the rows of successive value types follow one another in the list.
#define ZUL_ROWS(t, T) provide<kernel::xgemv<T>>(gemv<T>), provide<kernel::xgemm<T>>(gemm<T>),
const KernelList kernels{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};

}  // namespace
}  // namespace zul::platform
