// trsv and trsm: the entries, and the default procedures for calls that no hint serves.
#include "sparse/solve.h"

#include <cstdio>

#include "dispatch/stub.h"
#include "platform/kernels/sparse.h"
#include "sparse/checks.h"
#include "sparse/executors.h"
#include "sparse/gauss_seidel.h"
#include "sparse/legacy.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

/// A solve takes a symmetric or Hermitian matrix as its triangle.
spblas::Descriptor solve_descriptor(sparse_descriptor descr, int base, int layout) {
    if (!is_diagonal(descr)) descr.matrix_type = ZUL_SPARSE_TRIANGULAR;
    return legacy_descriptor(descr, base, layout);
}

template <Value T, Index I>
int check_system(sparse_matrix* a) {
    if (const int status = check_storage<T, I>(a)) return status;
    if (a->rows != a->cols) return ZUL_SPARSE_INVALID_VALUE;
    return a->layout_flag == 0 ? check_operand<T, I>(a) : ZUL_SPARSE_NOT_SUPPORTED;
}

template <Value T, Index I>
int check_operands(int operation, sparse_matrix* a, sparse_descriptor descr,
                   const MatrixSolve<T, I>& s) {
    if (const int status = check_call(a && s.x && s.y, operation, descr)) return status;
    return valid_layout(s.layout) && s.ldx >= 0 && s.ldy >= 0 ? ZUL_SPARSE_SUCCESS
                                                              : ZUL_SPARSE_INVALID_VALUE;
}

template <Value T, Index I>
int trsv(int operation, T alpha, sparse_matrix* a, sparse_descriptor descr, const T* x, T* y) {
    if (const int status = check_call(a && x && y, operation, descr)) return status;
    if (is_general(descr)) return ZUL_SPARSE_NOT_SUPPORTED;
    if (const int status = check_system<T, I>(a)) return status;
    std::fflush(nullptr);
    if (hint_node* node = a->trsv_hints.find(operation, descr)) {
        return node->executor.as<TrsvExecutor<T>>()(node, operation, alpha, a, descr, x, y);
    }
    if (sweep_data_for<T, I>(a, operation, descr, alpha, nullptr) == SweepCall::solve)
        return ZUL_SPARSE_ENTRY(T, I, sv_with_symgs_data)(operation, a, descr, x, y);
    return default_trsv_procedure<T, I>(operation, alpha, a, descr, x, y);
}

template <Value T, Index I>
int trsm(int operation, sparse_matrix* a, sparse_descriptor descr, const MatrixSolve<T, I>& s) {
    if (const int status = check_operands(operation, a, descr, s)) return status;
    if (s.columns < 1) return ZUL_SPARSE_INVALID_VALUE;
    if (is_general(descr)) return ZUL_SPARSE_NOT_SUPPORTED;
    if (const int status = check_system<T, I>(a)) return status;
    if (overlaps(s.layout, handle_of<T, I>(a).op_rows(operation), s.columns, s.ldy))
        return ZUL_SPARSE_INVALID_VALUE;
    if (hint_node* node = a->trsm_hints.find(operation, descr, s.layout)) {
        return node->executor.as<TrsmExecutor<T, I>>()(node, operation, s.alpha, a, descr, s.layout,
                                                       s.x, s.columns, s.ldx, s.y, s.ldy);
    }
    return default_trsm_procedure<T, I>(operation, a, descr, s);
}

}  // namespace

template <Value T, Index I>
int default_trsv_procedure(int operation, T alpha, sparse_matrix* matrix, sparse_descriptor descr,
                           const T* x, T* y) {
    if (const int status = check_operand<T, I>(matrix)) return status;
    const auto& a = handle_of<T, I>(matrix);
    if (a.rows == 0) return ZUL_SPARSE_SUCCESS;

    int layout = layout_of_base(a.indexing);
    if (a.format == sparse_format::bsr) {
        const Compressed<T, I> m = a.primary->view();
        layout = m.block_layout == 0 ? ZUL_SPARSE_ROW_MAJOR : ZUL_SPARSE_COLUMN_MAJOR;
        const bool block_type = descr.matrix_type == ZUL_SPARSE_BLOCK_TRIANGULAR ||
                                descr.matrix_type == ZUL_SPARSE_BLOCK_DIAGONAL;
        if (block_type && a.primary->three_array) {
            // On this path alone the full fill mode names the lower triangle.
            if (descr.fill_mode != ZUL_SPARSE_UPPER) descr.fill_mode = ZUL_SPARSE_LOWER;
            const char structure = is_diagonal(descr) ? 'D' : is_lower(descr) ? 'L' : 'U';
            if (operation == ZUL_SPARSE_NO_TRANSPOSE) {
                return stub<kernel::bsr_nt_sv_noopt<T, I>>(
                    m.rows, m.block_size, m.block_layout, m.values, m.index, m.start, m.end, x, y,
                    descr.diag_type, m.base, structure, alpha);
            }
        }
    }
    with_legacy_matrix(a, [&](const auto& stored) {
        spblas::sv(legacy_op(operation), solve_descriptor(descr, a.indexing, layout), alpha, stored,
                   x, y);
    });
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(default_trsv_procedure)

template <Value T, Index I>
int default_trsm_procedure(int operation, sparse_matrix* matrix, sparse_descriptor descr,
                           const MatrixSolve<T, I>& s) {
    if (const int status = check_operands(operation, matrix, descr, s)) return status;
    if (const int status = check_operand<T, I>(matrix)) return status;
    const auto& a = handle_of<T, I>(matrix);
    if (a.format != sparse_format::csr &&
        (s.layout != layout_of_base(a.indexing) || a.layout_flag != 0)) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    if (a.format == sparse_format::bsr && descr.matrix_type != ZUL_SPARSE_DIAGONAL &&
        (is_diagonal(descr) || operation == ZUL_SPARSE_CONJUGATE_TRANSPOSE)) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    if (a.rows == 0 || s.columns < 1) return ZUL_SPARSE_SUCCESS;
    with_legacy_matrix(a, [&](const auto& stored) {
        spblas::sm(legacy_op(operation), solve_descriptor(descr, a.indexing, s.layout), s.alpha,
                   stored, s.columns, s.x, s.ldx, s.y, s.ldy);
    });
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(default_trsm_procedure)

// zul_sparse_?_{trsv,default_trsv_procedure}_i#
#define ZUL_TRSV(t, T, w, I, name)                                                            \
    ZUL_EXPORT int zul_sparse_##t##_##name##_##w(int operation, T alpha, sparse_matrix* a,    \
                                                 sparse_descriptor descr, const T* x, T* y) { \
        return name<T, I>(operation, alpha, a, descr, x, y);                                  \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_TRSV, trsv)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_TRSV, default_trsv_procedure)

// zul_sparse_?_{trsm,default_trsm_procedure}_i#
#define ZUL_TRSM(t, T, w, I, name)                                                                \
    ZUL_EXPORT int zul_sparse_##t##_##name##_##w(int operation, T alpha, sparse_matrix* a,        \
                                                 sparse_descriptor descr, int layout, const T* x, \
                                                 I columns, I ldx, T* y, I ldy) {                 \
        return name<T, I>(operation, a, descr, {alpha, layout, x, columns, ldx, y, ldy});         \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_TRSM, trsm)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_TRSM, default_trsm_procedure)

}  // namespace zul::sparse
