// The kernels of symmetric, Hermitian and triangular matrices:
// zul_blas_x?{gemmt,symm,hemm,trmm,trsm,syrk,herk,syr2k,her2k}.
#include "core/kernel_list.h"
#include "dense/blas.h"
#include "dense/gemmt.h"
#include "platform/kernels/blas.h"

namespace zul::platform {

// Under hemm and her2k the real types get the symmetric routines, since conjugation does nothing
// to them. Complex types have both forms, and the kernels below choose by a template argument.
ZUL_FORTRAN(symm)
ZUL_FORTRAN_NAMED(hemm, ssymm, dsymm, chemm, zhemm)
ZUL_FORTRAN(syr2k)
ZUL_FORTRAN_NAMED(her2k, ssyr2k, dsyr2k, cher2k, zher2k)

namespace {

// C is n by n whatever the ops are, and only the triangle named by uplo is updated. op(A) is n by
// k and op(B) is k by n.
template <Value T>
void gemmt(const char* uplo, const char* transa, const char* transb, const int64_t* n,
           const int64_t* k, const T* alpha, const T* a, const int64_t* lda, const T* b,
           const int64_t* ldb, const T* beta, T* c, const int64_t* ldc) {
    const Op opa = to_op(transa);
    const Op opb = to_op(transb);
    dense::gemmt<T>(to_uplo(uplo), opa, opb, *alpha, operand(opa, a, *n, *k, *lda),
                    operand(opb, b, *k, *n, *ldb), *beta, {c, *n, *n, *ldc});
}

template <Value T, bool Hermitian>
void symm(const char* side, const char* uplo, const int64_t* m, const int64_t* n, const T* alpha,
          const T* a, const int64_t* lda, const T* b, const int64_t* ldb, const T* beta, T* c,
          const int64_t* ldc) {
    // With either size at 0 or below C has no elements, so neither Fortran routine is called.
    if (*m <= 0 || *n <= 0) return;
    if (Hermitian) {
        fortran_hemm<T>(to_side(side), to_uplo(uplo), m, n, alpha, a, lda, b, ldb, beta, c, ldc);
    } else {
        fortran_symm<T>(to_side(side), to_uplo(uplo), m, n, alpha, a, lda, b, ldb, beta, c, ldc);
    }
}

/// Routine is dense::trmm or dense::trsm.
template <Value T, auto Routine>
void triangular(const char* side, const char* uplo, const char* transa, const char* diag,
                const int64_t* m, const int64_t* n, const T* alpha, const T* a, const int64_t* lda,
                T* b, const int64_t* ldb) {
    // A is square and must fit the side it stands on: for a B of 2 by 5 it is of order 2 on the
    // left and 5 on the right. B is both input and result.
    const int64_t order = to_side(side) == Side::left ? *m : *n;
    Routine(to_side(side), to_uplo(uplo), to_op(transa), to_diag(diag), *alpha,
            {a, order, order, *lda}, {b, *m, *n, *ldb});
}

/// A rank-k update has one transposed form, which any letter but N selects.
constexpr Op update_op(const char* trans, bool hermitian) {
    return is_letter(trans, 'N') ? Op::none : hermitian ? Op::conj_trans : Op::trans;
}

/// A real scalar type S with a complex T makes the update Hermitian.
template <Value T, Value S>
void rank_k(const char* uplo, const char* trans, const int64_t* n, const int64_t* k, const S* alpha,
            const T* a, const int64_t* lda, const S* beta, T* c, const int64_t* ldc) {
    // Equal types mean a symmetric update. For real matrices S is T as well, so they always take
    // this form.
    const Op op = update_op(trans, !std::same_as<T, S>);
    // A negative k is treated as 0, so the view never has a negative size. The call still goes on,
    // because beta has to be applied to C even without a product.
    const MatrixView<const T> factor = operand(op, a, *n, std::max<int64_t>(*k, 0), *lda);
    if constexpr (std::same_as<T, S>) {
        dense::syrk<T>(to_uplo(uplo), op, *alpha, factor, *beta, {c, *n, *n, *ldc});
    } else {
        dense::herk<T>(to_uplo(uplo), op, *alpha, factor, *beta, {c, *n, *n, *ldc});
    }
}

// alpha has the matrix's type even in the Hermitian case, where only beta is real. In rank_k both
// scalars are of type S.
template <Value T, Value S>
void rank_2k(const char* uplo, const char* trans, const int64_t* n, const int64_t* k,
             const T* alpha, const T* a, const int64_t* lda, const T* b, const int64_t* ldb,
             const S* beta, T* c, const int64_t* ldc) {
    if (*n <= 0) return;
    // Without a product only beta C is left, which rank_k computes with a zero scalar. alpha
    // cannot be passed on, as it may be complex where rank_k expects a real, and b is not needed.
    if (*k <= 0) {
        const S zero = 0;
        return rank_k(uplo, trans, n, k, &zero, a, lda, beta, c, ldc);
    }
    const Op op = update_op(trans, !std::same_as<T, S>);
    // The branch is chosen at compile time because the two routines take beta in different types.
    if constexpr (std::same_as<T, S>) {
        fortran_syr2k<T>(to_uplo(uplo), op, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    } else {
        fortran_her2k<T>(to_uplo(uplo), op, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    }
}

#define ZUL_ROWS(t, T)                                                               \
    provide<kernel::xgemmt<T>>(gemmt<T>), provide<kernel::xsymm<T>>(symm<T, false>), \
        provide<kernel::xtrmm<T>>(triangular<T, dense::trmm<T>>),                    \
        provide<kernel::xtrsm<T>>(triangular<T, dense::trsm<T>>),                    \
        provide<kernel::xsyrk<T>>(rank_k<T, T>), provide<kernel::xsyr2k<T>>(rank_2k<T, T>),
// Passing real_t<T> as the scalar type is what selects the Hermitian update in rank_k and rank_2k.
#define ZUL_COMPLEX_ROWS(t, T)                                                                 \
    provide<kernel::xhemm<T>>(symm<T, true>), provide<kernel::xherk<T>>(rank_k<T, real_t<T>>), \
        provide<kernel::xher2k<T>>(rank_2k<T, real_t<T>>),
const KernelList kernels{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};
const KernelList complex_kernels{ZUL_FOR_EACH_COMPLEX(ZUL_COMPLEX_ROWS)};

}  // namespace
}  // namespace zul::platform
