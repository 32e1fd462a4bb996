// The BSR triangular optimizers: trsv, whose only preparation is sorted block rows, and trsm,
// which also prepares the diagonal blocks and serves the block-diagonal solve of many right-hand
// sides: zul_sparse_[?_]optimize_bsr_{trsv,trsm}_i#, zul_sparse_?_bsr_ntd_sm_i#,
// zul_sparse_?_optimized_bsr_trsm_bld_i#.
#include "sparse/block_triangular.h"

#include "dispatch/call.h"
#include "platform/kernels/sparse.h"
#include "platform/lapack.h"
#include "platform/sparse/optimizers.h"
#include "platform/tkr.h"
#include "sparse/convert.h"
#include "sparse/executors.h"
#include "sparse/solve.h"
#include "sparse/sort.h"
#include "sparse/triangular.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

/// Block rows that one task prepares: a block row's factorization outweighs starting a task.
constexpr int64_t block_rows_per_piece = 500;

template <Value T, Index I>
using Form = sparse_format_data<T, I>;

/// The defects that the preparation of the diagonal blocks finds.
struct Defects {
    int64_t missing = 0, zero = 0, singular = 0, repeated = 0;
    Defects operator+(const Defects& b) const {
        return {missing + b.missing, zero + b.zero, singular + b.singular, repeated + b.repeated};
    }
};

}  // namespace

template <Value T, Index I>
bool block_diagonal_complete(const diagonal_data<T, I>& d, int64_t block_size, bool unit) {
    if (!d.built || !d.diag_pos || !d.lower_end || !d.upper_start) return false;
    if (unit) return true;
    if (block_size == 1) return d.diag_values && d.inv_diag;
    return d.diag_values && d.inv_diag && d.diag_lu && d.diag_pivots;
}
ZUL_SPARSE_INSTANTIATE(block_diagonal_complete)

template <Value T, Index I>
int prepare_block_diagonal(diagonal_data<T, I>& d, const Form<T, I>& form) {
    if (form.block_size == 1) {
        if (const int status = prepare_triangular_diagonal(d, form)) return status;
        if (!d.diag_values) {
            auto copy = Buffer<T>::zeroed(int64_t{form.rows} + 1, array_alignment);
            if (!copy) return ZUL_SPARSE_NO_MEMORY;
            for (int64_t r = 0; r < form.rows; ++r) {
                if (d.diag_pos[r] < d.upper_start[r]) copy[r] = form.values[d.diag_pos[r]];
            }
            d.diag_values = copy.release();
        }
        d.lu_failure_count = 0;
        return ZUL_SPARSE_SUCCESS;
    }
    if (block_diagonal_complete(d, form.block_size, false)) return ZUL_SPARSE_SUCCESS;
    const Compressed<T, I> a = form.view();
    const int64_t n = a.rows, size = a.block_size, length = a.block_length();
    auto diag_pos = Buffer<I>::zeroed(n + 1, array_alignment);
    auto lower_end = Buffer<I>::zeroed(n + 1, array_alignment);
    auto upper_start = Buffer<I>::zeroed(n + 1, array_alignment);
    auto values = Buffer<T>::zeroed(n * length + 1, array_alignment);
    auto inv = Buffer<T>::zeroed(n * size + 1, array_alignment);
    auto lu = Buffer<T>::zeroed(n * length + 1, array_alignment);
    auto pivots = Buffer<int64_t>::zeroed(n * size + 1, array_alignment);
    if (!diag_pos || !lower_end || !upper_start || !values || !inv || !lu || !pivots)
        return ZUL_SPARSE_NO_MEMORY;
    const auto prepare = [&](tkr::Range rows, Defects found) {
        for (int64_t i = rows.begin; i < rows.end; ++i) {
            // Sorted block rows: the blocks left of the diagonal, the diagonal block, the rest.
            auto [k, last] = a.row(i);
            while (k < last && a.column(k) < i) ++k;
            lower_end[i] = I(k);
            diag_pos[i] = I(k);
            int64_t repeats = 0;
            while (k < last && a.column(k) == i) ++k, ++repeats;
            upper_start[i] = I(k);
            found.missing += repeats == 0;
            found.repeated += repeats > 1;
            if (repeats != 1) continue;
            const T* block = a.block(diag_pos[i]);
            T* copy = values.data() + i * length;
            T* factors = lu.data() + i * length;
            std::copy_n(block, length, copy);
            // The factors are column-major, whatever the layout of the stored blocks.
            for (int64_t r = 0; r < size; ++r) {
                for (int64_t c = 0; c < size; ++c) factors[c * size + r] = block[a.in_block(r, c)];
            }
            for (int64_t j = 0; j < size; ++j) {
                const T value = block[j * (size + 1)];
                found.zero += value == T(0);
                inv[i * size + j] = value == T(0) ? T(0) : T(1) / value;
            }
            int64_t info = 0;
            call<core::getf2<T>>(size, size, factors, size, pivots.data() + i * size, &info);
            found.singular += info != 0;
        }
        return found;
    };
    const Defects found =
        tkr::parallel_reduce(tkr::Range{0, n, block_rows_per_piece}, Defects{}, prepare,
                             [](const Defects& x, const Defects& y) { return x + y; });
    // A repeated diagonal block cannot be told apart from its sum: the default procedure serves.
    if (found.repeated) return ZUL_SPARSE_NOT_SUPPORTED;
    // Readers of what an earlier preparation left go on reading it; borrowed arrays are dropped.
    if (!d.owns_values) d.reset();
    d.diag_pos = std::move(diag_pos);
    d.lower_end = std::move(lower_end);
    d.upper_start = std::move(upper_start);
    const auto replace = [](auto*& slot, auto& fresh) {
        if (!slot) slot = fresh.release();
    };
    replace(d.diag_values, values);
    replace(d.inv_diag, inv);
    replace(d.diag_lu, lu);
    replace(d.diag_pivots, pivots);
    d.missing_diag_count = I(found.missing);
    d.zero_diag_count = I(found.zero);
    d.lu_failure_count = I(found.singular);
    d.built = true;
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(prepare_block_diagonal)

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
    if (const int status = prepare_block_diagonal(d, *form)) return status;
    // The record stays whatever the defects: unit solves and earlier nodes read it.
    if (!is_unit(node.descr)) {
        const bool factored = block_type(type) && form->block_size > 1;
        if (d.missing_diag_count > 0 || (factored ? d.lu_failure_count : d.zero_diag_count) > 0)
            return ZUL_SPARSE_INVALID_VALUE;
    }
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
    // Without factors, as after a unit hint, the default procedure serves.
    if (layout != ZUL_SPARSE_COLUMN_MAJOR || !form ||
        !block_diagonal_complete(form->diagonal, form->block_size, unit)) {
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
