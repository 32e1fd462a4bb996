// mm: the entry, and the default procedure for calls that no hint serves.
#include <cstdio>

#include "sparse/checks.h"
#include "sparse/drivers.h"
#include "sparse/executors.h"
#include "sparse/legacy.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

/// C = beta C: all that is left of a product without an inner dimension.
template <Value T, Index I>
int scale_output(int64_t rows, const MatrixProduct<T, I>& p) {
    // A line is a run of adjacent elements of C: a row in row-major layout, a column otherwise.
    const bool row_major = p.layout == ZUL_SPARSE_ROW_MAJOR;
    // Elements between the end of a line and the next multiple of ldc are not touched. In
    // row-major layout with 3 rows, 2 columns and ldc 5, this scales c[0..1], c[5..6] and
    // c[10..11].
    for (int64_t line = 0; line < (row_major ? rows : p.columns); ++line) {
        scale(p.beta, p.c + line * p.ldc, row_major ? p.columns : rows);
    }
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int default_mm_procedure(int operation, sparse_matrix* matrix, sparse_descriptor descr,
                         const MatrixProduct<T, I>& p) {
    // Made again after mm's own check, because this procedure is also exported and is the fallback
    // of default_csr_mm.
    if (const int status = check_operand<T, I>(matrix, descr)) return status;
    const auto& a = handle_of<T, I>(matrix);
    const bool blocked = a.format == sparse_format::bsr;
    // The dedicated drivers come first, so a general untransposed BSR product is not bound by the
    // layout limit below. `primary` is tested before it is read, and a CSC form passes on to the
    // legacy call.
    if (is_general(descr) && operation == ZUL_SPARSE_NO_TRANSPOSE && a.primary &&
        a.primary->three_array) {
        if (a.format == sparse_format::csr) return csr_ng_n_mm(a.primary->view(), p);
        if (blocked) return bsr_ng_n_mm(a.primary->view(), p);
    }

    // From here on, a form other than CSR is served only in the dense layout that goes with its
    // index base.
    if (a.format != sparse_format::csr &&
        (p.layout != layout_of_base(a.indexing) || a.layout_flag != 0)) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    // Only complex values are refused: for real ones the conjugate transpose is the transpose.
    if (Complex<T> && blocked && descr.matrix_type == ZUL_SPARSE_TRIANGULAR &&
        operation == ZUL_SPARSE_CONJUGATE_TRANSPOSE) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    // op_rows counts the rows of C, not of A: an untransposed 3 by 0 matrix leaves 3 rows of C to
    // scale, its transpose none.
    if (a.rows == 0 || a.cols == 0) return scale_output(a.op_rows(operation), p);
    with_legacy_matrix(a, [&](const auto& stored) {
        // The index base and the dense layout travel in the descriptor, not as arguments of their
        // own.
        spblas::mm(legacy_op(operation), legacy_descriptor(descr, a.indexing, p.layout), p.alpha,
                   stored, p.columns, p.b, p.ldb, p.beta, p.c, p.ldc);
    });
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int mm(int operation, sparse_matrix* a, sparse_descriptor descr, const MatrixProduct<T, I>& p) {
    if (const int status = check_call(a && p.b && p.c, operation, descr)) return status;
    if (!valid_layout(p.layout) || p.ldb < 0 || p.ldc < 0 || p.columns < 1)
        return ZUL_SPARSE_INVALID_VALUE;
    if (a->layout_flag != 0) return ZUL_SPARSE_NOT_SUPPORTED;
    std::fflush(nullptr);
    if (const int status = check_operand<T, I>(a, descr)) return status;
    // Needs the handle's dimensions, so it waits until check_operand has accepted the handle. In
    // row-major layout with 4 columns and ldc 3, row 1 would start on the last element of row 0.
    if (overlaps(p.layout, handle_of<T, I>(a).op_rows(operation), p.columns, p.ldc))
        return ZUL_SPARSE_INVALID_VALUE;

    if (hint_node* node = a->mm_hints.find(operation, descr, p.layout)) {
        // The node goes along because an executor may keep its kernels there, as default_csr_mm
        // does.
        return node->executor.as<MmExecutor<T, I>>()(node, operation, p.alpha, a, descr, p.layout,
                                                     p.b, p.columns, p.ldb, p.beta, p.c, p.ldc);
    }
    return default_mm_procedure<T, I>(operation, a, descr, p);
}

/// The executor that calls the node's range wrapper for the layout, if it has one.
template <Value T, Index I>
int default_csr_mm(const hint_node& node, int operation, sparse_matrix* matrix,
                   sparse_descriptor descr, const MatrixProduct<T, I>& p) {
    const hint_executor wrapper =
        p.layout == ZUL_SPARSE_ROW_MAJOR ? node.mm_kernel_row_major : node.mm_kernel_col_major;
    const auto& form = handle_of<T, I>(matrix).primary;
    // Each layout has its own wrapper slot, and csr_mm_wrapper leaves null where no variant
    // matches, so one layout may fall back here while the other runs its wrapper.
    if (!wrapper || !form || form->rows == 0 || form->cols == 0)
        return default_mm_procedure<T, I>(operation, matrix, descr, p);
    const Compressed<T, I> a = from_first_row(form->view());
    // Scalars go by address, which is why the view is held in a local, and beta comes last, after
    // ldc.
    wrapper.as<MmWrapper<T, I>>()(&a.rows, &p.columns, &a.cols, &p.alpha, a.values, a.index,
                                  a.start, a.end, p.b, &p.ldb, p.c, &p.ldc, &p.beta);
    return ZUL_SPARSE_SUCCESS;
}

}  // namespace

// zul_sparse_?_{mm,default_mm_procedure,default_csr_mm}_i#
#define ZUL_MM(t, T, w, I, name)                                                                  \
    ZUL_EXPORT int zul_sparse_##t##_##name##_##w(int operation, T alpha, sparse_matrix* a,        \
                                                 sparse_descriptor descr, int layout, const T* b, \
                                                 I columns, I ldb, T beta, T* c, I ldc) {         \
        return name<T, I>(operation, a, descr, {alpha, layout, b, columns, ldb, beta, c, ldc});   \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_MM, mm)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_MM, default_mm_procedure)

#define ZUL_EXECUTOR(t, T, w, I)                                                            \
    ZUL_EXPORT int zul_sparse_##t##_default_csr_mm_##w(                                     \
        hint_node* node, int operation, T alpha, sparse_matrix* a, sparse_descriptor descr, \
        int layout, const T* b, I columns, I ldb, T beta, T* c, I ldc) {                    \
        return default_csr_mm<T, I>(*node, operation, a, descr,                             \
                                    {alpha, layout, b, columns, ldb, beta, c, ldc});        \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_EXECUTOR)

}  // namespace zul::sparse
