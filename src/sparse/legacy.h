// A handle's primary storage as the legacy sparse drivers take it.
#pragma once

#include "platform/sparse/handle.h"
#include "spblas/drivers.h"

namespace zul::sparse {

constexpr Op legacy_op(int operation) {
    return operation == ZUL_SPARSE_TRANSPOSE             ? Op::trans
           : operation == ZUL_SPARSE_CONJUGATE_TRANSPOSE ? Op::conj_trans
                                                         : Op::none;
}

/// The dense layout that the CSC, COO and BSR drivers tie to an index base.
constexpr int layout_of_base(int base) {
    return base == 0 ? ZUL_SPARSE_ROW_MAJOR : ZUL_SPARSE_COLUMN_MAJOR;
}

constexpr spblas::Descriptor legacy_descriptor(sparse_descriptor d, int base, int layout) {
    using enum spblas::Structure;
    const auto mirrored = d.matrix_type == ZUL_SPARSE_HERMITIAN ? hermitian : symmetric;
    return {is_mirrored(d)     ? mirrored
            : is_triangular(d) ? triangular
            : is_diagonal(d)   ? diagonal
                               : spblas::Structure::general,
            is_lower(d) ? Uplo::lower : Uplo::upper, is_unit(d) ? Diag::unit : Diag::non_unit, base,
            layout == ZUL_SPARSE_ROW_MAJOR};
}

template <Value T, Index I>
spblas::Coordinate<T, I> legacy_matrix(const sparse_coo_data<T, I>& a) {
    return {a.rows, a.cols, a.values, a.row_indx, a.col_indx, a.nnz};
}

/// The legacy drivers count positions from the first row's start, so the arrays move there.
template <Value T, Index I>
Compressed<T, I> from_first_row(Compressed<T, I> a) {
    const int64_t first = a.rows > 0 ? a.row(0).begin : 0;
    if (a.values) a.values = a.block(first);
    if (a.index) a.index += first;
    return a;
}

/// Calls visit(matrix) with the record of spblas/drivers.h for the handle's format.
template <Value T, Index I>
void with_legacy_matrix(const Handle<T, I>& handle, auto visit) {
    if (handle.coo) return visit(legacy_matrix(*handle.coo));
    const auto& form = *handle.primary;
    const Compressed<T, I> a = from_first_row(form.view());
    if (handle.format == sparse_format::bsr) {
        visit(
            spblas::Blocked<T, I>{a.rows, a.cols, a.block_size, a.values, a.index, a.start, a.end});
    } else {
        visit(spblas::Compressed<T, I>{form.rows, form.cols, a.values, a.index, a.start, a.end,
                                       form.by_columns});
    }
}

}  // namespace zul::sparse
