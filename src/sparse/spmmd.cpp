// C = alpha op(A) op(B) + beta C for sparse A and B and a dense C, on the calling thread: one
// kernel call a row of A. Column-major C is scaled first; row-major C a row at a time by the
// kernel.
#include "dispatch/stub.h"
#include "platform/kernels/sparse_products.h"
#include "platform/sparse/forms.h"
#include "platform/sparse/optimizers.h"
#include "sparse/checks.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

/// For scale(): beta = 1 leaves C as it is, and beta = 0 writes zeros without reading.
template <Value T>
void scale_all(T* c, int64_t count, T beta) {
    // Zero is a case of its own because multiplying would carry a NaN or infinity already in C
    // into the result, and C may arrive uninitialised when beta is 0.
    if (beta == T(0)) {
        std::fill_n(c, count, T(0));
    } else {
        scale(beta, c, count);
    }
}

/// `block_size` 0 is CSR.
template <Value T, Index I>
int spmmd(I m, I n, const RowArrays<T, I>& a, const RowArrays<T, I>& b, T* c, int layout, I ldc,
          T alpha, T beta, I a_layout = 0, I b_layout = 0, I block_size = 0) {
    // With no rows C has no elements, so nothing is left to scale. A zero n is not caught here:
    // the scaling below then covers zero elements.
    if (m <= 0) return ZUL_SPARSE_SUCCESS;
    // CSR counts as blocks of size 1, so one set of offsets serves both forms: block size 3 gives
    // 9 values an entry, CSR gives 1.
    const int64_t size = std::max<I>(block_size, 1), length = size * size;
    // Scalar dimensions, in 64 bits because their product is used as a length: 50000 by 50000 is
    // 2.5e9 elements, more than a 32-bit index holds.
    const int64_t rows = m * size, cols = n * size;
    const bool row_major = layout == ZUL_SPARSE_ROW_MAJOR;
    // The column-major kernels take no beta and add into C, so the whole of C has to be scaled
    // before the first row is multiplied. The row-major kernels receive beta with each row.
    if (!row_major) {
        // Columns without gaps are scaled as one run. Otherwise each goes separately and the
        // padding stays untouched: with 3 rows and ldc 5, the last two elements of each column's
        // stride keep their contents.
        if (rows == ldc) {
            scale_all(c, rows * cols, beta);
        } else {
            for (int64_t j = 0; j < cols; ++j) scale_all(c + j * ldc, rows, beta);
        }
    }
    // B's values and column indices are offset by B's own base, but its row pointers by A's, since
    // the kernel looks up rows of B with A's column numbers as stored. The two bases may differ.
    const T* b_values = shifted(b.values, b.base * length);
    const I* b_start = shifted(b.start, a.base);
    const I* b_end = shifted(b.end, a.base);
    const I* b_index = shifted(b.index, b.base);
    const bool unit = alpha == T(1);
    int status = ZUL_SPARSE_SUCCESS;
    for (int64_t i = 0; i < m; ++i) {
        // Zero-based position of the row's first entry. With base 1, a start of 4 and blocks of
        // size 2, the indices begin at offset 3 and the values at 3 * 4 = 12.
        const int64_t first = a.start[i] - a.base;
        const I count = a.end[i] - a.start[i];
        // Null arrays, as an operand without entries may have, stay null instead of being offset.
        const I* index = a.index ? a.index + first : nullptr;
        const T* values = a.values ? a.values + first * length : nullptr;
        // C moved to row (block row) i, and back by base(B) columns (block columns).
        T* row = row_major ? c + i * size * ldc - b.base * size
                           : c + i * size - b.base * size * int64_t{ldc};
        using namespace kernel;
        // Block kernels take alpha in every case; only CSR has separate kernels for alpha = 1. The
        // row-major block kernel gets C's width in scalars, while the CSR ones get n.
        if (block_size && row_major) {
            status = stub<bsr_ng_n_spmmd_c_ker<T, I>>(
                count, index, values, I(cols), b.base, b_values, b_start, b_end, b_index, row,
                a_layout, b_layout, block_size, ldc, beta, alpha);
        } else if (block_size) {
            status = stub<bsr_ng_n_spmmd_f_ker<T, I>>(count, index, values, b_values, b_start,
                                                      b_end, b_index, row, ldc, a_layout, b_layout,
                                                      block_size, alpha);
        } else if (row_major && unit) {
            status = stub<csr_ng_n_spmmd_c_ker<T, I>>(count, index, values, n, b.base, b_values,
                                                      b_start, b_end, b_index, row, beta);
        } else if (row_major) {
            status =
                stub<csr_ng_n_spmmd_alf_c_ker<T, I>>(count, index, values, n, b.base, b_values,
                                                     b_start, b_end, b_index, row, beta, alpha);
        } else if (unit) {
            status = stub<csr_ng_n_spmmd_f_ker<T, I>>(count, index, values, b_values, b_start,
                                                      b_end, b_index, row, ldc);
        } else {
            status = stub<csr_ng_n_spmmd_alf_f_ker<T, I>>(count, index, values, b_values, b_start,
                                                          b_end, b_index, row, ldc, alpha);
        }
    }
    return status;
}

/// op(A) as stored: the primary form, or the transposed one built on demand.
template <Value T, Index I>
const sparse_format_data<T, I>* form_for(Handle<T, I>& a, int operation) {
    if (operation == ZUL_SPARSE_NO_TRANSPOSE) return a.primary.get();
    // The result is kept in the handle. If none could be built, the null pointer returned here
    // becomes the missing-data status in sp2md.
    ZUL_SPARSE_FRONT_END(I, transposeMatrix)(&a, operation);
    return a.transposed.get();
}

// Checks both operands, picks the stored form that stands for each op, and hands the arrays to
// spmmd. Every check comes before the first write to C, so a rejected call leaves C unchanged.
template <Value T, Index I>
int sp2md(int op_a, sparse_descriptor descr_a, sparse_matrix* a, int op_b,
          sparse_descriptor descr_b, sparse_matrix* b, T alpha, T beta, T* c, int layout, I ldc) {
    if (!a || !b || !c) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!valid_layout(layout) || !valid_operation(op_a) || !valid_operation(op_b) || ldc < 0)
        return ZUL_SPARSE_INVALID_VALUE;
    const auto plain = [](sparse_descriptor d) {
        return d.matrix_type == ZUL_SPARSE_GENERAL && d.diag_type == ZUL_SPARSE_NON_UNIT;
    };
    // One driver walks both operands the same way, so their formats must match.
    if (!plain(descr_a) || !plain(descr_b) || a->format != b->format ||
        a->format == sparse_format::coo)
        return ZUL_SPARSE_NOT_SUPPORTED;
    for (sparse_matrix* operand : {a, b}) {
        if (const int status = check_storage<T, I>(operand)) return status;
    }
    auto &left = handle_of<T, I>(a), &right = handle_of<T, I>(b);
    // A transposed operation may add a form to the handle, so this waits until both operands have
    // passed their storage checks.
    const auto* form_a = form_for(left, op_a);
    const auto* form_b = form_for(right, op_b);
    if (!form_a || !form_b) return ZUL_SPARSE_MISSING_DATA;
    const Compressed<T, I> x = form_a->view(op_a), y = form_b->view(op_b);
    // Missing values are accepted only for a matrix without entries.
    if ((!x.values && form_a->nnz) || (!y.values && form_b->nnz)) return ZUL_SPARSE_NOT_SUPPORTED;
    const bool blocks = a->format == sparse_format::bsr;
    // Blocks are accepted in two pairings only: layout 0 with base 0, or a nonzero layout with a
    // nonzero base. Row-major blocks with one-based indices, for example, are refused.
    if (blocks &&
        ((x.block_layout != 0) != (x.base != 0) || (y.block_layout != 0) != (y.base != 0)))
        return ZUL_SPARSE_NOT_SUPPORTED;
    // BSR compares block counts here, and the next check compares block sizes; together they make
    // the scalar dimensions agree.
    const bool inner = blocks ? x.cols == y.rows : left.op_cols(op_a) == right.op_rows(op_b);
    if (!inner) return ZUL_SPARSE_INVALID_VALUE;
    if (blocks && x.block_size != y.block_size) return ZUL_SPARSE_NOT_SUPPORTED;
    if (overlaps(layout, left.op_rows(op_a), right.op_cols(op_b), ldc))
        return ZUL_SPARSE_INVALID_VALUE;

    if (a->format == sparse_format::csc) {
        // The arrays are the CSR of op(A)^T and op(B)^T: C^T = op(B)^T op(A)^T, in the other
        // layout.
        const int other =
            layout == ZUL_SPARSE_ROW_MAJOR ? ZUL_SPARSE_COLUMN_MAJOR : ZUL_SPARSE_ROW_MAJOR;
        // For a 2 by 4 row-major C with ldc 4, this computes the 4 by 2 transpose as column-major
        // with ldc 4, which is the same memory. Hence c and ldc pass unchanged.
        return spmmd<T, I>(y.rows, x.cols, rows_of(y), rows_of(x), c, other, ldc, alpha, beta);
    }
    if (!blocks)
        return spmmd<T, I>(x.rows, y.cols, rows_of(x), rows_of(y), c, layout, ldc, alpha, beta);
    // Rows and columns are counted in blocks here, ldc in scalars.
    return spmmd<T, I>(x.rows, y.cols, rows_of(x), rows_of(y), c, layout, ldc, alpha, beta,
                       x.block_layout ? 1 : 0, y.block_layout ? 1 : 0, x.block_size);
}

}  // namespace

// zul_sparse_?_{csr,bsr}_ng_n_spmmd_i#, zul_sparse_?_sp2md_i#
#define ZUL_SPMMD(t, T, w, I)                                                                      \
    ZUL_EXPORT int zul_sparse_##t##_csr_ng_n_spmmd_##w(                                            \
        I m, I n, I a_base, const T* a_values, const I* a_index, const I* a_start, const I* a_end, \
        I b_base, const T* b_values, const I* b_index, const I* b_start, const I* b_end, T* c,     \
        int layout, I ldc, T alpha, T beta) {                                                      \
        return spmmd<T, I>(m, n, {a_base, a_values, a_index, a_start, a_end},                      \
                           {b_base, b_values, b_index, b_start, b_end}, c, layout, ldc, alpha,     \
                           beta);                                                                  \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_bsr_ng_n_spmmd_##w(                                            \
        I mb, I nb, I a_base, const T* a_values, const I* a_index, const I* a_start,               \
        const I* a_end, I b_base, const T* b_values, const I* b_index, const I* b_start,           \
        const I* b_end, T* c, int layout, I ldc, I a_layout, I b_layout, I block_size, T alpha,    \
        T beta) {                                                                                  \
        return spmmd<T, I>(mb, nb, {a_base, a_values, a_index, a_start, a_end},                    \
                           {b_base, b_values, b_index, b_start, b_end}, c, layout, ldc, alpha,     \
                           beta, a_layout, b_layout, std::max<I>(block_size, 1));                  \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_sp2md_##w(                                                     \
        int op_a, sparse_descriptor descr_a, sparse_matrix* a, int op_b,                           \
        sparse_descriptor descr_b, sparse_matrix* b, T alpha, T beta, T* c, int layout, I ldc) {   \
        return sp2md<T, I>(op_a, descr_a, a, op_b, descr_b, b, alpha, beta, c, layout, ldc);       \
    }
// The BSR entry raises block_size to at least 1, because 0 would select the CSR kernels in spmmd.
ZUL_SPARSE_FOR_EACH_FORM(ZUL_SPMMD)

}  // namespace zul::sparse
