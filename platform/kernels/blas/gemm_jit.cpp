// The product for small sizes, zul_blas_zul_?gemm_jit: the sequential gemm.
#include "core/kernel_list.h"
#include "dense/blas.h"
#include "platform/kernels/blas_extensions.h"

namespace zul::platform {
namespace {

template <Value T>
void small_gemm(ZUL_GEMM_PARAMS(T, T, int64_t)) {
    const Op opa = to_op(transa);
    const Op opb = to_op(transb);
    dense::gemm<T>(opa, opb, *alpha, operand(opa, a, *m, *k, *lda), operand(opb, b, *k, *n, *ldb),
                   *beta, {c, *m, *n, *ldc});
}

#define ZUL_ROWS(t, T) provide<kernel::small_gemm<T>>(small_gemm<T>),
const KernelList kernels{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};

}  // namespace
}  // namespace zul::platform
