// The smoothers: symgs and symgs_mv on CSR, and the LU smoother on BSR.
#include "dispatch/stub.h"
#include "platform/kernels/sparse.h"
#include "sparse/checks.h"
#include "sparse/drivers.h"
#include "sparse/executors.h"
#include "sparse/gauss_seidel.h"
#include "sparse/sort.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

/// With a null y, symgs; otherwise symgs_mv.
template <Value T, Index I>
int default_symgs_procedure(sparse_matrix* matrix, sparse_descriptor descr, T alpha, const T* b,
                            T* x, T* y) {
    // The view is taken from the handle's primary form with no check of format, shape or
    // descriptor. symgs and symgs_mv run check_sweep before they come here, and any other caller
    // has to meet the same conditions first.
    const Compressed<T, I> a = handle_of<T, I>(matrix).primary->view();
    if (!y)
        return stub<kernel::csr__g_n_symgs_def<T, I>>(a.rows, a.base, a.values, a.start, a.end,
                                                      a.index, b, x, descr, alpha);
    return stub<kernel::csr__g_n_symgs_mv_def<T, I>>(a.rows, a.base, a.values, a.start, a.end,
                                                     a.index, b, x, y, descr, alpha);
}

// The order of the tests decides which status a doubly wrong call gets, and it also guards the
// reads. A transposed operation is refused before the pointers are looked at, and the matrix is
// dereferenced only once the caller's `present` flag has vouched for it.
template <Value T, Index I>
int check_sweep(int operation, bool present, sparse_matrix* a, sparse_descriptor descr) {
    if (operation != ZUL_SPARSE_NO_TRANSPOSE) return ZUL_SPARSE_NOT_SUPPORTED;
    if (!present) return ZUL_SPARSE_NULL_ARGUMENT;
    // First read through `a`. Both callers include `a` in `present`, so a null matrix has already
    // returned.
    if (a->format != sparse_format::csr) return ZUL_SPARSE_NOT_SUPPORTED;
    if (!valid_descriptor(descr)) return ZUL_SPARSE_INVALID_VALUE;
    if (const int status = check_operand<T, I>(a)) return status;
    // Only square matrices pass, since a sweep pairs each row with the unknown and the diagonal
    // entry of the same number.
    return a->rows == a->cols ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_INVALID_VALUE;
}

/// Whether a node's prepared sweeps serve: not on a diagonal with a reciprocal that overflowed, by
/// which their kernels would multiply. The default procedure divides by its value.
template <Value T, Index I>
bool sweeps_serve(sparse_matrix* a, const hint_node* node) {
    // A null form means there is no sweep data whose reciprocals could have overflowed, so the
    // node is accepted. Otherwise a single overflowed reciprocal is enough to reject it.
    const auto* form = sweep_form(handle_of<T, I>(a), node->descr.fill_mode);
    return !form || form->diagonal.overflowed_inverse_count == 0;
}

// Checks the call, then prefers the executor that an earlier hint left for this operation and
// descriptor, and otherwise runs the default procedure. Both routes take the same arguments, so a
// missing or rejected node changes how the sweep is computed and not what the caller passes.
template <Value T, Index I>
int symgs(int operation, sparse_matrix* a, sparse_descriptor descr, T alpha, const T* b, T* x) {
    if (const int status = check_sweep<T, I>(operation, a && b && x, a, descr)) return status;
    // The && matters: sweeps_serve reads the node's descriptor, so it may run only when the lookup
    // found one.
    if (const hint_node* node = a->symgs_hints.find(operation, descr);
        node && sweeps_serve<T, I>(a, node)) {
        return node->executor.as<SymgsExecutor<T>>()(operation, a, descr, alpha, b, x);
    }
    return default_symgs_procedure<T, I>(a, descr, alpha, b, x, nullptr);
}

// Follows the same route as symgs with one more required pointer, y. A null y has to be refused
// here, because default_symgs_procedure would take it as a request for the plain sweep and never
// deliver the product.
template <Value T, Index I>
int symgs_mv(int operation, sparse_matrix* a, sparse_descriptor descr, T alpha, const T* b, T* x,
             T* y) {
    if (const int status = check_sweep<T, I>(operation, a && b && x && y, a, descr)) return status;
    // A node can exist without an mv_executor, so that is tested separately. Such a node still
    // serves symgs, while this call falls through to the default procedure.
    if (const hint_node* node = a->symgs_hints.find(operation, descr);
        node && node->mv_executor && sweeps_serve<T, I>(a, node)) {
        return node->mv_executor.as<SymgsMvExecutor<T>>()(operation, a, descr, alpha, b, x, y);
    }
    return default_symgs_procedure<T, I>(a, descr, alpha, b, x, y);
}

/// x += (D + U)^-1 D (D + L)^-1 (b - A x). Sorts the block rows in place.
template <Value T, Index I>
int lu_smoother_def(sparse_format_data<T, I>& form, const T* diag, const T* inv_diag, T* x,
                    const T* b) {
    // This view is made before sortRows and used after it, which works because the sort rearranges
    // entries within the arrays that the view points to.
    const Compressed<T, I> a = form.view();
    // The length is widened to 64 bits before multiplying, as rows times block size can exceed a
    // 32-bit index.
    const auto r = Buffer<T>::zeroed(int64_t{a.rows} * a.block_size, array_alignment);
    const auto z = Buffer<T>::zeroed(int64_t{a.cols} * a.block_size, array_alignment);
    // Both buffers are secured before the sort and before x is written, so running out of memory
    // leaves the matrix and the iterate as they were.
    if (!r || !z) return ZUL_SPARSE_NO_MEMORY;
    sortRows(form);

    // Scale -1 on the product and 0 on the old contents: r becomes -A x, the matrix part of the
    // residual.
    const VectorProduct<T> minus_product{-1, x, 0, r.data()};
    // Both branches compute the same product. The form's three_array flag decides whether the
    // direct kernel can be used or the general BSR product is needed.
    if (form.three_array) {
        xbsr_ng_n_mv(a, minus_product);
    } else {
        mv_def(sparse_format::bsr, a, ZUL_SPARSE_NO_TRANSPOSE, general, minus_product);
    }
    // The only step that is given b and diag. It must follow the product, which overwrites r, and
    // precede the lower solve, which reads r.
    stub<kernel::block_diag_mv_ker<T, I>>(0, a.rows, a.block_size, diag, x, b, r.data());
    // The two triangular kernels share one argument list and differ only in their vectors, so they
    // are bound to the matrix once here. Both run over all block rows and use the inverted
    // diagonal blocks.
    const auto solve = [&](const auto& kernel, T* in, T* out) {
        kernel(0, a.rows, inv_diag, a.block_size, a.block_layout, a.base, a.values, a.start, a.end,
               a.index, in, out);
    };
    // The lower solve fills z from r and the upper solve then carries z into x, so the two calls
    // cannot be swapped.
    solve(stub<kernel::bsr_ng_lu_smoother_lower_solve_def<T, I>>, r.data(), z.data());
    solve(stub<kernel::bsr_ng_lu_smoother_upper_solve_def<T, I>>, z.data(), x);
    return ZUL_SPARSE_SUCCESS;
}

// Screens the arguments, then chooses between a prepared executor and lu_smoother_def. The
// screening covers what the default code relies on: real values, BSR storage, zero-based indices,
// block layout 0 and no more block rows than block columns.
template <Value T, Index I>
int lu_smoother(int operation, sparse_matrix* a, sparse_descriptor descr, const T* diag,
                const T* inv_diag, T* x, const T* b) {
    // Hint nodes are consulted only for blocks of this size. A matrix of 3 x 3 blocks, say, goes
    // to lu_smoother_def even if it carries a hint.
    constexpr int prepared_block_size = 4;
    if (!a || !x || !b) return ZUL_SPARSE_NULL_ARGUMENT;
    // Missing diagonal arrays are reported as unsupported and not as null arguments, unlike a
    // missing matrix, x or b.
    if (!diag || !inv_diag || operation != ZUL_SPARSE_NO_TRANSPOSE || !is_general(descr))
        return ZUL_SPARSE_NOT_SUPPORTED;
    if (const int status = check_operand<T, I>(a)) return status;
    if (Complex<T> || a->format != sparse_format::bsr) return ZUL_SPARSE_NOT_SUPPORTED;
    // Kept as a mutable reference because lu_smoother_def sorts the block rows of this very form.
    // The caller's matrix may thus come back with its entries reordered.
    auto& form = *handle_of<T, I>(a).primary;
    if (form.index_base != 0 || form.block_layout != 0) return ZUL_SPARSE_NOT_SUPPORTED;
    // Each block row updates its own part of x. Further columns only read theirs.
    if (form.rows > form.cols) return ZUL_SPARSE_INVALID_VALUE;

    const hint_node* node = form.block_size == prepared_block_size
                                ? a->lu_smoother_hints.find(operation, descr)
                                : nullptr;
    if (node)
        return node->executor.as<SmootherExecutor<T>>()(operation, a, descr, diag, inv_diag, x, b);
    return lu_smoother_def(form, diag, inv_diag, x, b);
}

}  // namespace

// zul_sparse_?_symgs[_mv]_i#, zul_sparse_?_default_symgs[_mv]_procedure_i#
#define ZUL_SYMGS(t, T, w, I)                                                                  \
    ZUL_EXPORT int zul_sparse_##t##_symgs_##w(                                                 \
        int operation, sparse_matrix* a, sparse_descriptor descr, T alpha, const T* b, T* x) { \
        return symgs<T, I>(operation, a, descr, alpha, b, x);                                  \
    }                                                                                          \
    ZUL_EXPORT int zul_sparse_##t##_symgs_mv_##w(int operation, sparse_matrix* a,              \
                                                 sparse_descriptor descr, T alpha, const T* b, \
                                                 T* x, T* y) {                                 \
        return symgs_mv<T, I>(operation, a, descr, alpha, b, x, y);                            \
    }                                                                                          \
    ZUL_EXPORT int zul_sparse_##t##_default_symgs_procedure_##w(                               \
        int, sparse_matrix* a, sparse_descriptor descr, T alpha, const T* b, T* x) {           \
        return default_symgs_procedure<T, I>(a, descr, alpha, b, x, nullptr);                  \
    }                                                                                          \
    ZUL_EXPORT int zul_sparse_##t##_default_symgs_mv_procedure_##w(                            \
        int, sparse_matrix* a, sparse_descriptor descr, T alpha, const T* b, T* x, T* y) {     \
        return default_symgs_procedure<T, I>(a, descr, alpha, b, x, y);                        \
    }
// The default-procedure exports ignore their operation argument and bypass check_sweep, so the
// handle must already be a CSR one of the matching value and index type.
ZUL_SPARSE_FOR_EACH_FORM(ZUL_SYMGS)

// zul_sparse_?_{lu_smoother,default_lu_smoother_procedure,bsr__g_n_lu_smoother_def}_i#
#define ZUL_SMOOTHER(t, T, w, I)                                                              \
    ZUL_EXPORT int zul_sparse_##t##_lu_smoother_##w(int operation, sparse_matrix* a,          \
                                                    sparse_descriptor descr, const T* diag,   \
                                                    const T* inv_diag, T* x, const T* b) {    \
        return lu_smoother<T, I>(operation, a, descr, diag, inv_diag, x, b);                  \
    }                                                                                         \
    ZUL_EXPORT int zul_sparse_##t##_default_lu_smoother_procedure_##w(                        \
        int, sparse_matrix* a, sparse_descriptor, const T* diag, const T* inv_diag, T* x,     \
        const T* b) {                                                                         \
        return lu_smoother_def(*handle_of<T, I>(a).primary, diag, inv_diag, x, b);            \
    }                                                                                         \
    ZUL_EXPORT int zul_sparse_##t##_bsr__g_n_lu_smoother_def_##w(                             \
        sparse_format_data<T, I>* form, const T* diag, const T* inv_diag, T* x, const T* b) { \
        return lu_smoother_def(*form, diag, inv_diag, x, b);                                  \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_SMOOTHER)

}  // namespace zul::sparse
