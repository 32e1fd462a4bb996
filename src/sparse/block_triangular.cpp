// The BSR triangular optimizers: trsv, whose only preparation is sorted block rows, and trsm,
// which also prepares the diagonal blocks and serves the block-diagonal solve of many right-hand
// sides: zul_sparse_[?_]optimize_bsr_{trsv,trsm}_i#, zul_sparse_?_bsr_ntd_sm_i#,
// zul_sparse_?_optimized_bsr_trsm_bld_i#.
#include "sparse/block_triangular.h"

#include "dispatch/stub.h"
#include "platform/kernels/sparse.h"
#include "platform/sparse/optimizers.h"
#include "sparse/convert.h"
#include "sparse/diagonal.h"
#include "sparse/executors.h"
#include "sparse/solve.h"
#include "sparse/sort.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

template <Value T, Index I>
using Form = sparse_format_data<T, I>;

/// Whether a non-unit solve would meet a diagonal block that is missing or that it cannot invert:
/// a zero value, or for factored blocks a failed factorization.
template <Value T, Index I>
bool defective(const diagonal_data<T, I>& d, bool factored) {
    return d.missing_diag_count > 0 || (factored ? d.lu_failure_count : d.zero_diag_count) > 0;
}

/// Whether `d` holds what a block-diagonal solve with this diagonal kind reads. A record that a
/// unit hint prepared holds factors of defective blocks too, which a non-unit solve must not take.
template <Value T, Index I>
bool block_diagonal_ready(const diagonal_data<T, I>& d, int64_t block_size, bool unit) {
    if (unit) return d.built && d.diag_pos;
    if (defective(d, block_size > 1)) return false;
    return block_size == 1 ? diagonal_complete(d) : diagonal_factored(d);
}

}  // namespace

template <Value T, Index I>
int bsr_ntd_sm(I mb, I b, int layout, I columns, const T* x, T* y, int diag_type,
               const diagonal_data<T, I>& d, T alpha) {
    const int64_t n = int64_t{mb} * b;
    // A unit block diagonal is the identity.
    if (diag_type == ZUL_SPARSE_UNIT) {
        for (int64_t e = 0; e < n * columns; ++e) y[e] = alpha * x[e];
        return ZUL_SPARSE_SUCCESS;
    }
    for (I i = 0; i < mb; ++i)
        stub<kernel::bsr_ntd_sm_ker<T, I>>(i, mb, b, layout, columns, x, y, &d, alpha);
    return ZUL_SPARSE_SUCCESS;
}

namespace {

template <Value T, Index I>
int with_handle(sparse_matrix* a, auto run) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!holds<T, I>(a)) return ZUL_SPARSE_NOT_SUPPORTED;
    return run(handle_of<T, I>(a));
}

template <Index I>
int with_any_handle(sparse_matrix* a, auto run) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    return with_value_type<I>(a, run);
}

/// Only sorted block rows (rows of CSR, columns of CSC). The caller's arrays stay as they are.
template <Value T, Index I>
int optimize_bsr_trsv(Handle<T, I>& a) {
    if (a.format == sparse_format::coo || !a.primary) return ZUL_SPARSE_SUCCESS;
    return sortMatrixIfRequired(*a.primary);
}

/// The form that calls of this operation solve with: the transposed one for operation 11.
template <Value T, Index I>
Form<T, I>* form_for(Handle<T, I>& a, int operation) {
    return operation == ZUL_SPARSE_TRANSPOSE ? a.transposed.get() : a.primary.get();
}

bool block_type(int type) {
    return type == ZUL_SPARSE_BLOCK_TRIANGULAR || type == ZUL_SPARSE_BLOCK_DIAGONAL;
}

template <Value T, Index I>
int optimize_bsr_trsm(Handle<T, I>& a, hint_node& node) {
    const int type = node.descr.matrix_type;
    if (!a.primary) return ZUL_SPARSE_MISSING_DATA;
    if (a.format != sparse_format::bsr) return ZUL_SPARSE_NOT_SUPPORTED;
    if (a.rows != a.cols) return ZUL_SPARSE_INVALID_VALUE;
    if (type < ZUL_SPARSE_SYMMETRIC || type > ZUL_SPARSE_BLOCK_DIAGONAL)
        return ZUL_SPARSE_NOT_SUPPORTED;
    if (const int status = sortMatrixIfRequired(*a.primary)) return status;
    // The conjugate transpose stays with the default procedure.
    if (node.operation == ZUL_SPARSE_CONJUGATE_TRANSPOSE) return ZUL_SPARSE_SUCCESS;
    if (node.operation == ZUL_SPARSE_TRANSPOSE && !a.transposed) {
        if (const int status = transposeMatrix(a, ZUL_SPARSE_TRANSPOSE)) return status;
    }
    Form<T, I>* form = form_for(a, node.operation);
    if (!form) return ZUL_SPARSE_MISSING_DATA;
    if (const int status = sortMatrixIfRequired(*form)) return status;
    auto& d = form->diagonal;
    if (const int status = prepare_diagonal(d, *form, true, node.descr.fill_mode)) return status;
    // The record stays whatever the defects: unit solves and earlier nodes read it.
    if (!is_unit(node.descr) && defective(d, block_type(type) && form->block_size > 1))
        return ZUL_SPARSE_INVALID_VALUE;
    if (type == ZUL_SPARSE_BLOCK_DIAGONAL && node.layout != ZUL_SPARSE_ROW_MAJOR)
        node.executor = ZUL_SPARSE_ENTRY(T, I, optimized_bsr_trsm_bld);
    return ZUL_SPARSE_SUCCESS;
}

/// The block-diagonal trsm of a node: one call for all columns when they lie next to each other,
/// else one a column.
template <Value T, Index I>
int block_diagonal_executor(hint_node*, int operation, T alpha, sparse_matrix* matrix,
                            sparse_descriptor descr, int layout, const T* x, I columns, I ldx, T* y,
                            I ldy) {
    auto& a = handle_of<T, I>(matrix);
    const Form<T, I>* form = form_for(a, operation);
    const bool unit = is_unit(descr);
    // Without sound factors, as after a unit hint on defective blocks, the default procedure
    // serves, as it does where a non-unit hint of its own was refused.
    if (layout != ZUL_SPARSE_COLUMN_MAJOR || !form ||
        !block_diagonal_ready(form->diagonal, form->block_size, unit)) {
        return default_trsm_procedure<T, I>(operation, matrix, descr,
                                            {alpha, layout, x, columns, ldx, y, ldy});
    }
    const I mb = form->rows, b = form->block_size;
    const int64_t n = int64_t{mb} * b;
    const auto solve = [&](const T* in, T* out, I count) {
        return bsr_ntd_sm<T, I>(mb, b, layout, count, in, out, descr.diag_type, form->diagonal,
                                alpha);
    };
    if (ldx == n && ldy == n) return solve(x, y, columns);
    for (int64_t c = 0; c < columns; ++c) solve(x + c * ldx, y + c * ldy, I(1));
    return ZUL_SPARSE_SUCCESS;
}

}  // namespace

// zul_sparse_?_bsr_ntd_sm_i#: the stored blocks, base and block layout are not read; the
// prepared record holds all that the solve needs.
#define ZUL_NTD_SM(t, T, w, I)                                                                   \
    ZUL_EXPORT int zul_sparse_##t##_bsr_ntd_sm_##w(                                              \
        I mb, I b, I, int layout, I columns, const T*, const I*, const I*, const I*, const T* x, \
        T* y, int diag_type, I, const diagonal_data<T, I>* d, T alpha) {                         \
        return bsr_ntd_sm<T, I>(mb, b, layout, columns, x, y, diag_type, *d, alpha);             \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_NTD_SM)

// zul_sparse_?_optimized_bsr_trsm_bld_i#
#define ZUL_BLD(t, T, w, I)                                                                        \
    ZUL_EXPORT int zul_sparse_##t##_optimized_bsr_trsm_bld_##w(                                    \
        hint_node* node, int operation, T alpha, sparse_matrix* a, sparse_descriptor descr,        \
        int layout, const T* x, I columns, I ldx, T* y, I ldy) {                                   \
        return block_diagonal_executor<T, I>(node, operation, alpha, a, descr, layout, x, columns, \
                                             ldx, y, ldy);                                         \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_BLD)

// zul_sparse_[?_]optimize_bsr_trsv_i#, zul_sparse_[?_]optimize_bsr_trsm_i#
#define ZUL_OPTIMIZERS_TYPED(t, T, w, I)                                                          \
    ZUL_EXPORT int zul_sparse_##t##_optimize_bsr_trsv_##w(sparse_matrix* a) {                     \
        return with_handle<T, I>(a, [](auto& handle) { return optimize_bsr_trsv(handle); });      \
    }                                                                                             \
    ZUL_EXPORT int zul_sparse_##t##_optimize_bsr_trsm_##w(sparse_matrix* a, hint_node* node) {    \
        return with_handle<T, I>(a,                                                               \
                                 [=](auto& handle) { return optimize_bsr_trsm(handle, *node); }); \
    }
#define ZUL_OPTIMIZERS_FRONT(w, I)                                                                 \
    ZUL_FOR_EACH_VALUE_WITH(ZUL_OPTIMIZERS_TYPED, w, I)                                            \
    ZUL_EXPORT int zul_sparse_optimize_bsr_trsv_##w(sparse_matrix* a) {                            \
        return with_any_handle<I>(a, [](auto& handle) { return optimize_bsr_trsv(handle); });      \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_optimize_bsr_trsm_##w(sparse_matrix* a, hint_node* node) {           \
        return with_any_handle<I>(a,                                                               \
                                  [=](auto& handle) { return optimize_bsr_trsm(handle, *node); }); \
    }
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_OPTIMIZERS_FRONT)

}  // namespace zul::sparse
