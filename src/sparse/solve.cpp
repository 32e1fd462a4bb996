// trsv and trsm: the entries, and the default procedures for calls that no hint serves.
#include "sparse/solve.h"

#include <cstdint>
#include <cstdio>

#include "dispatch/stub.h"
#include "platform/kernels/sparse.h"
#include "sparse/checks.h"
#include "sparse/executors.h"
#include "sparse/gauss_seidel.h"
#include "sparse/legacy.h"
#include "support/buffer.h"
#include "support/export.h"
#include "support/overlap.h"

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

/// The entries from the first to one past the last of a dense operand.
int64_t extent(int layout, int64_t rows, int64_t columns, int64_t ld) {
    if (rows < 1 || columns < 1) return 0;
    return layout == ZUL_SPARSE_ROW_MAJOR ? (rows - 1) * ld + columns : (columns - 1) * ld + rows;
}

/// Whether runs of `length` entries, `count` of them `ld` >= `length` apart, share an entry with
/// the same runs `d` entries on. An entry is shared where d = m ld + e with |m| < count and
/// |e| < length; ld >= length leaves for e only d's remainder by ld, or that less ld.
bool runs_meet(int64_t d, int64_t count, int64_t length, int64_t ld) {
    const int64_t q = d >= 0 ? d / ld : -((ld - 1 - d) / ld), r = d - q * ld;
    const auto within = [&](int64_t m) { return -count < m && m < count; };
    return (r < length && within(q)) || (ld - r < length && within(q + 1));
}

/// X, or a copy of it in `apart` where X and Y share entries: the solves write Y while they still
/// read X. Null if no memory is had for the copy.
template <Value T>
const T* read_apart(const T* x, int64_t x_extent, bool shared, Buffer<T>& apart) {
    if (!shared) return x;
    apart = Buffer<T>::copy_of(x, x_extent);
    return apart.data();
}

template <Value T, Index I>
const T* read_apart(sparse_matrix* a, int operation, const T* x, const T* y, Buffer<T>& apart) {
    const int64_t n = handle_of<T, I>(a).op_rows(operation);
    return read_apart(x, n, x != y && spans_meet(x, n, y, n), apart);
}

/// One array under one leading dimension is solved in place. Otherwise X and Y share entries
/// where their spans meet, except where runs of one leading dimension interleave without a
/// common entry, as neighbouring columns of one row-major array do.
template <Value T, Index I>
const T* read_apart(sparse_matrix* a, int operation, const MatrixSolve<T, I>& s, Buffer<T>& apart) {
    const int64_t n = handle_of<T, I>(a).op_rows(operation);
    const bool row_major = s.layout == ZUL_SPARSE_ROW_MAJOR;
    const int64_t length = row_major ? s.columns : n, count = row_major ? n : s.columns;
    const int64_t x_extent = extent(s.layout, n, s.columns, s.ldx);
    bool shared = !(s.x == s.y && s.ldx == s.ldy) &&
                  spans_meet(s.x, x_extent, s.y, extent(s.layout, n, s.columns, s.ldy));
    const auto bytes = static_cast<std::intptr_t>(address(s.y) - address(s.x));
    const auto size = static_cast<std::intptr_t>(sizeof(T));
    if (shared && s.ldx == s.ldy && count > 1 && s.ldx >= length && bytes % size == 0)
        shared = runs_meet(bytes / size, count, length, s.ldx);
    return read_apart(s.x, x_extent, shared, apart);
}

template <Value T, Index I>
int trsv(int operation, T alpha, sparse_matrix* a, sparse_descriptor descr, const T* x, T* y) {
    if (const int status = check_call(a && x && y, operation, descr)) return status;
    if (is_general(descr)) return ZUL_SPARSE_NOT_SUPPORTED;
    if (const int status = check_system<T, I>(a)) return status;
    std::fflush(nullptr);
    Buffer<T> apart;
    if (!(x = read_apart<T, I>(a, operation, x, y, apart))) return ZUL_SPARSE_NO_MEMORY;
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
    // The default procedure copies X itself, after the checks of its own; the copy keeps X's
    // leading dimension.
    if (hint_node* node = a->trsm_hints.find(operation, descr, s.layout)) {
        Buffer<T> apart;
        const T* const x = read_apart(a, operation, s, apart);
        if (!x) return ZUL_SPARSE_NO_MEMORY;
        return node->executor.as<TrsmExecutor<T, I>>()(node, operation, s.alpha, a, descr, s.layout,
                                                       x, s.columns, s.ldx, s.y, s.ldy);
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
    Buffer<T> apart;
    if (!(x = read_apart<T, I>(matrix, operation, x, y, apart))) return ZUL_SPARSE_NO_MEMORY;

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
    Buffer<T> apart;
    const T* const x = read_apart(matrix, operation, s, apart);
    if (!x) return ZUL_SPARSE_NO_MEMORY;
    with_legacy_matrix(a, [&](const auto& stored) {
        spblas::sm(legacy_op(operation), solve_descriptor(descr, a.indexing, s.layout), s.alpha,
                   stored, s.columns, x, s.ldx, s.y, s.ldy);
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
