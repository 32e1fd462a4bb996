// mv and dotmv: the entries, and the default procedure for calls that no hint serves.
#include "sparse/checks.h"
#include "sparse/drivers.h"
#include "sparse/executors.h"
#include "sparse/gauss_seidel.h"
#include "sparse/legacy.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

/// Reads the stored arrays in place, and builds nothing.
template <Value T, Index I>
int default_mv_procedure(int operation, sparse_matrix* matrix, sparse_descriptor descr,
                         const VectorProduct<T>& p) {
    if (const int status = check_operand<T, I>(matrix, descr)) return status;
    const auto& a = handle_of<T, I>(matrix);
    // Answered before any stored array is looked at. Without an inner dimension the product is
    // zero and y becomes beta y: an untransposed 4 by 0 matrix scales 4 entries, its transpose
    // none.
    if (a.rows == 0 || a.cols == 0) {
        scale(p.beta, p.y, a.op_rows(operation));
        return ZUL_SPARSE_SUCCESS;
    }
    // Past this branch the matrix is read through `primary`, so a handle without a COO form must
    // have that one.
    if (a.coo) {
        // The legacy descriptor wants a dense layout, which a vector does not have, so it gets the
        // one that goes with the index base.
        spblas::mv(legacy_op(operation),
                   legacy_descriptor(descr, a.indexing, layout_of_base(a.indexing)), p.alpha,
                   legacy_matrix(*a.coo), p.x, p.beta, p.y);
        return ZUL_SPARSE_SUCCESS;
    }

    const Compressed<T, I> stored = a.primary->view();
    if (is_general(descr) && a.primary->three_array) {
        // A conjugate transpose sets neither flag and goes on to mv_def, for real values too.
        const bool plain = operation == ZUL_SPARSE_NO_TRANSPOSE,
                   transposed = operation == ZUL_SPARSE_TRANSPOSE;
        if (a.format == sparse_format::csr && plain) return xcsr_ng_n_mv(stored, p);
        if (a.format == sparse_format::csr && transposed) return xcsr_ng_t_mv(stored, p);
        // The compressed columns of A are the rows of its transpose, so the untransposed CSR
        // driver computes A^T x from them: y[2] is the product of column 2 of A with x.
        if (a.format == sparse_format::csc && transposed) return xcsr_ng_n_mv(stored, p);
        if (a.format == sparse_format::bsr && plain) return xbsr_ng_n_mv(stored, p);
    }
    // A real mirrored matrix equals its transpose, so the operation can be dropped. Complex values
    // must keep it: conjugating a symmetric matrix turns an entry i into -i, and transposing a
    // Hermitian one conjugates it.
    if (Real<T> && is_mirrored(descr)) operation = ZUL_SPARSE_NO_TRANSPOSE;
    return mv_def(a.format, stored, operation, descr, p);
}

// Tries the most prepared way first: an executor found in the hints, then data kept from a sweep,
// then the default procedure, which builds nothing.
template <Value T, Index I>
int mv(int operation, sparse_matrix* a, sparse_descriptor descr, const VectorProduct<T>& p) {
    if (const int status = check_call(a && p.x && p.y, operation, descr)) return status;
    if (const int status = check_operand<T, I>(a, descr)) return status;
    if (hint_node* node = a->mv_hints.find(operation, descr)) {
        // The executor is stored without its type, so the cast must name the signature it was
        // stored with.
        return node->executor.as<MvExecutor<T>>()(node, operation, p.alpha, a, descr, p.x, p.beta,
                                                  p.y);
    }
    // mv_with_symgs_data takes neither alpha nor beta, so both go to the test that decides whether
    // it may stand in for this product.
    if (sweep_data_for<T, I>(a, operation, descr, p.alpha, &p.beta) == SweepCall::product)
        return ZUL_SPARSE_ENTRY(T, I, mv_with_symgs_data)(operation, a, descr, p.x, p.y);
    return default_mv_procedure<T, I>(operation, a, descr, p);
}

/// Completes a dotmv whose product has ended with `status`.
template <Value T, Index I>
int add_dot(int status, int operation, sparse_matrix* a, const VectorProduct<T>& p, T* d) {
    // A failed product leaves *d as it was.
    if (status == ZUL_SPARSE_SUCCESS) *d = dot(handle_of<T, I>(a).op_rows(operation), p.x, p.y);
    return status;
}

template <Value T, Index I>
int dotmv(int operation, sparse_matrix* a, sparse_descriptor descr, const VectorProduct<T>& p,
          T* d) {
    if (const int status = check_call(a && p.x && p.y && d, operation, descr)) return status;
    if (a->layout_flag != 0) return ZUL_SPARSE_NOT_SUPPORTED;
    if (const int status = check_operand<T, I>(a, descr)) return status;
    // The dot product runs over the op_rows entries of y and reads as many of x, which has
    // op_cols. An untransposed 5 by 3 matrix would read x[3] and x[4] past the end; a 3 by 5 one
    // uses the first 3 entries of x.
    if (const auto& h = handle_of<T, I>(a); h.op_rows(operation) > h.op_cols(operation))
        return ZUL_SPARSE_INVALID_VALUE;
    if (hint_node* node = a->dotmv_hints.find(operation, descr)) {
        // The executor receives d and has to form the dot product itself, since add_dot is not
        // called on this path.
        return node->executor.as<DotmvExecutor<T>>()(node, operation, p.alpha, a, descr, p.x,
                                                     p.beta, p.y, d);
    }
    if (sweep_data_for<T, I>(a, operation, descr, p.alpha, &p.beta) == SweepCall::product)
        return ZUL_SPARSE_ENTRY(T, I, dotmv_with_symgs_data)(operation, a, descr, p.x, p.y, d);
    // The product is an argument of add_dot, so y is complete before the dot product reads it.
    return add_dot<T, I>(default_mv_procedure<T, I>(operation, a, descr, p), operation, a, p, d);
}

/// An executor that needs no prepared data.
template <Value T, Index I>
int default_csr_mv(int operation, sparse_matrix* a, sparse_descriptor descr,
                   const VectorProduct<T>& p) {
    // Goes straight to mv_def, without the operand check and shortcuts of the default procedure,
    // so the caller must already know that the handle is of this type.
    const auto& form = handle_of<T, I>(a).primary;
    return form ? mv_def(sparse_format::csr, form->view(), operation, descr, p)
                : ZUL_SPARSE_MISSING_DATA;
}

}  // namespace

// zul_sparse_?_{mv,default_mv_procedure,default_csr_mv,dotmv,default_csr_dotmv}_i#
#define ZUL_MV(t, T, w, I)                                                                         \
    ZUL_EXPORT int zul_sparse_##t##_mv_##w(int operation, T alpha, sparse_matrix* a,               \
                                           sparse_descriptor descr, const T* x, T beta, T* y) {    \
        return mv<T, I>(operation, a, descr, {alpha, x, beta, y});                                 \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_default_mv_procedure_##w(                                      \
        int operation, T alpha, sparse_matrix* a, sparse_descriptor descr, const T* x, T beta,     \
        T* y) {                                                                                    \
        return default_mv_procedure<T, I>(operation, a, descr, {alpha, x, beta, y});               \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_default_csr_mv_##w(hint_node*, int operation, T alpha,         \
                                                       sparse_matrix* a, sparse_descriptor descr,  \
                                                       const T* x, T beta, T* y) {                 \
        return default_csr_mv<T, I>(operation, a, descr, {alpha, x, beta, y});                     \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_dotmv_##w(int operation, T alpha, sparse_matrix* a,            \
                                              sparse_descriptor descr, const T* x, T beta, T* y,   \
                                              T* d) {                                              \
        return dotmv<T, I>(operation, a, descr, {alpha, x, beta, y}, d);                           \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_default_csr_dotmv_##w(                                         \
        hint_node*, int operation, T alpha, sparse_matrix* a, sparse_descriptor descr, const T* x, \
        T beta, T* y, T* d) {                                                                      \
        const VectorProduct<T> p{alpha, x, beta, y};                                               \
        return add_dot<T, I>(default_csr_mv<T, I>(operation, a, descr, p), operation, a, p, d);    \
    }
// The default_csr entries take a node they do not read, so that they fit the calls mv and dotmv
// make through a stored executor.
ZUL_SPARSE_FOR_EACH_FORM(ZUL_MV)

}  // namespace zul::sparse
