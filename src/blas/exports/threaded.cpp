// The C entries of the threaded matrix drivers. Each unpacks its arguments and calls the driver.
#include "blas/drivers.h"
#include "support/export.h"
#include "zul/blas.h"

namespace zul::blas {
namespace {

/// An option as the caller gave it, for a driver that has its own rule for an unknown letter.
template <class Option>
Option as_given(const char* option) {
    // Clearing bit 0x20 turns a lower-case ASCII letter into its capital and leaves a capital
    // alone: 'l' is 0x6C and becomes 0x4C, which is 'L'. Nothing is compared with the known
    // options, so an unknown 'x' reaches the driver as 'X' instead of being replaced by a default.
    // The result may thus be a value that matches no enumerator, and code that receives it has to
    // allow for that.
    return static_cast<Option>(*option & ~0x20);
}

/// The matrix A that stands on `side` of an m by n matrix.
template <class T>
MatrixView<const T> square(const char* side, const T* a, int64_t m, int64_t n, int64_t lda) {
    // A has to fit the dimension it multiplies. For m = 3 and n = 5, A on the left is 3 by 3 and A
    // on the right is 5 by 5. Whatever to_side does not map to left gets the order n. lda is
    // passed on as given and is not checked against the order.
    const int64_t order = to_side(side) == Side::left ? m : n;
    return {a, order, order, lda};
}

}  // namespace

// zul_blas_{s,d,c,z}gemv
#define ZUL_GEMV(t, T)                                                     \
    ZUL_EXPORT void zul_blas_##t##gemv(ZUL_GEMV_PARAMS(T, int64_t)) {      \
        const Op op = to_op(trans);                                        \
        const MatrixView<const T> matrix{a, *m, *n, *lda};                 \
        gemv<T>(op, *alpha, matrix, {x, matrix.op_cols(op), *incx}, *beta, \
                {y, matrix.op_rows(op), *incy});                           \
    }
// The matrix view keeps the stored shape m by n whatever the operation; only the vector lengths
// change with it. For m = 4 and n = 3, a transposed product takes 4 elements of x and yields 3 of
// y. The increments are passed on with their signs. The same driver is also reached from gemm, for
// a real C of one column when k is not 0 and strict reproducibility is off.
ZUL_FOR_EACH_VALUE(ZUL_GEMV)

// zul_blas_{s,d,c,z}gemm
#define ZUL_GEMM(t, T)                                                                          \
    ZUL_EXPORT void zul_blas_##t##gemm(ZUL_GEMM_PARAMS(T, T, int64_t)) {                        \
        const Op opa = to_op(transa);                                                           \
        const Op opb = to_op(transb);                                                           \
        gemm<T>(opa, opb, *alpha, operand(opa, a, *m, *k, *lda), operand(opb, b, *k, *n, *ldb), \
                *beta, {c, *m, *n, *ldc});                                                      \
    }
ZUL_FOR_EACH_VALUE(ZUL_GEMM)

// zul_blas_{s,d,c,z}symm, zul_blas_{c,z}hemm
#define ZUL_SYMM(t, T, name)                                                                \
    ZUL_EXPORT void zul_blas_##t##name(ZUL_SYMM_PARAMS(T, int64_t)) {                       \
        name<T>(as_given<Side>(side), to_uplo(uplo), *alpha, square(side, a, *m, *n, *lda), \
                {b, *m, *n, *ldb}, *beta, {c, *m, *n, *ldc});                               \
    }
ZUL_FOR_EACH_VALUE_WITH(ZUL_SYMM, symm)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_SYMM, hemm)

// zul_blas_{s,d,c,z}{trmm,trsm}
#define ZUL_TRIANGULAR(t, T, name)                                                              \
    ZUL_EXPORT void zul_blas_##t##name(ZUL_TRMM_PARAMS(T, int64_t)) {                           \
        name<T>(to_side(side), is_letter(uplo, 'L') ? Uplo::lower : Uplo::upper, to_op(transa), \
                to_diag(diag), *alpha, square(side, a, *m, *n, *lda), {b, *m, *n, *ldb});       \
    }
ZUL_FOR_EACH_VALUE_WITH(ZUL_TRIANGULAR, trmm)
ZUL_FOR_EACH_VALUE_WITH(ZUL_TRIANGULAR, trsm)

// zul_blas_{s,d,c,z}{syrk,syr2k}, zul_blas_{c,z}{herk,her2k}
#define ZUL_RANK_K(t, T, S, one_term, two_terms)                                           \
    ZUL_EXPORT void zul_blas_##t##one_term(ZUL_SYRK_PARAMS(T, S, int64_t)) {               \
        const Op op = to_op(trans);                                                        \
        one_term<T>(as_given<Uplo>(uplo), op, *alpha, operand(op, a, *n, *k, *lda), *beta, \
                    {c, *n, *n, *ldc});                                                    \
    }                                                                                      \
    ZUL_EXPORT void zul_blas_##t##two_terms(ZUL_SYR2K_PARAMS(T, S, int64_t)) {             \
        const Op op = to_op(trans);                                                        \
        two_terms<T>(as_given<Uplo>(uplo), op, *alpha, operand(op, a, *n, *k, *lda),       \
                     operand(op, b, *n, *k, *ldb), *beta, {c, *n, *n, *ldc});              \
    }
#define ZUL_SYMMETRIC(t, T) ZUL_RANK_K(t, T, T, syrk, syr2k)
#define ZUL_HERMITIAN(t, T) ZUL_RANK_K(t, T, real_t<T>, herk, her2k)
ZUL_FOR_EACH_VALUE(ZUL_SYMMETRIC)
ZUL_FOR_EACH_COMPLEX(ZUL_HERMITIAN)

}  // namespace zul::blas
