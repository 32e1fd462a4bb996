// The C entries of the BLAS drivers. Each unpacks its arguments and calls the driver.
#include "blas/drivers.h"
#include "support/export.h"
#include "zul/blas.h"

namespace zul::blas {

// zul_blas_{s,d,c,z}gemv
#define ZUL_GEMV(t, T)                                                                             \
    ZUL_EXPORT void zul_blas_##t##gemv(const char* trans, const int64_t* m, const int64_t* n,      \
                                       const T* alpha, const T* a, const int64_t* lda, const T* x, \
                                       const int64_t* incx, const T* beta, T* y,                   \
                                       const int64_t* incy) {                                      \
        const Op op = to_op(trans);                                                                \
        const MatrixView<const T> matrix{a, *m, *n, *lda};                                         \
        gemv<T>(op, *alpha, matrix, {x, matrix.op_cols(op), *incx}, *beta,                         \
                {y, matrix.op_rows(op), *incy});                                                   \
    }
// The vector lengths follow the operation, since m and n describe the matrix as it is stored. With
// m = 3 and n = 2, an untransposed product reads 2 elements of x and updates 3 of y; a transposed
// one reads 3 and updates 2. The sizes, increments and scalars arrive by address and are read
// here, before the driver can look for an empty problem, so those pointers must be valid even when
// m or n is 0. The arrays a, x and y are passed on as pointers and are not read here.
ZUL_FOR_EACH_VALUE(ZUL_GEMV)

// zul_blas_{s,d,c,z}gemm
#define ZUL_GEMM(t, T)                                                                          \
    ZUL_EXPORT void zul_blas_##t##gemm(                                                         \
        const char* transa, const char* transb, const int64_t* m, const int64_t* n,             \
        const int64_t* k, const T* alpha, const T* a, const int64_t* lda, const T* b,           \
        const int64_t* ldb, const T* beta, T* c, const int64_t* ldc) {                          \
        const Op opa = to_op(transa);                                                           \
        const Op opb = to_op(transb);                                                           \
        gemm<T>(opa, opb, *alpha, operand(opa, a, *m, *k, *lda), operand(opb, b, *k, *n, *ldb), \
                *beta, {c, *m, *n, *ldc});                                                      \
    }
ZUL_FOR_EACH_VALUE(ZUL_GEMM)

}  // namespace zul::blas
