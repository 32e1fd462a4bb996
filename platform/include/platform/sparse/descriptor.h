// What operations, layouts and descriptors say, and which of them are valid.
#pragma once

#include "zul/sparse.h"

namespace zul::sparse {

inline constexpr sparse_descriptor general{ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL,
                                           ZUL_SPARSE_NON_UNIT};

constexpr bool is_general(sparse_descriptor d) { return d.matrix_type == ZUL_SPARSE_GENERAL; }

/// Symmetric or Hermitian: one triangle stands for both.
constexpr bool is_mirrored(sparse_descriptor d) {
    return d.matrix_type == ZUL_SPARSE_SYMMETRIC || d.matrix_type == ZUL_SPARSE_HERMITIAN;
}

// The block types name the same matrices as the plain ones: on BSR both take whole diagonal blocks.
constexpr bool is_triangular(sparse_descriptor d) {
    return d.matrix_type == ZUL_SPARSE_TRIANGULAR || d.matrix_type == ZUL_SPARSE_BLOCK_TRIANGULAR;
}
constexpr bool is_diagonal(sparse_descriptor d) {
    return d.matrix_type == ZUL_SPARSE_DIAGONAL || d.matrix_type == ZUL_SPARSE_BLOCK_DIAGONAL;
}

/// Every other fill mode names the upper triangle.
constexpr bool is_lower(sparse_descriptor d) { return d.fill_mode == ZUL_SPARSE_LOWER; }
constexpr bool is_unit(sparse_descriptor d) {
    return !is_general(d) && d.diag_type != ZUL_SPARSE_NON_UNIT;
}

/// The descriptor that names the same entries in the transpose.
constexpr sparse_descriptor flipped(sparse_descriptor d) {
    return {d.matrix_type, is_lower(d) ? ZUL_SPARSE_UPPER : ZUL_SPARSE_LOWER, d.diag_type};
}

/// Whether op(A) x reads each stored row for that row's own part of y alone. If not, entries are
/// scattered over y. `by_columns` tells CSC arrays.
constexpr bool gathers(int operation, sparse_descriptor d, bool by_columns) {
    return is_diagonal(d) ||
           (!is_mirrored(d) && (operation != ZUL_SPARSE_NO_TRANSPOSE) == by_columns);
}

constexpr bool valid_operation(int operation) {
    return operation >= ZUL_SPARSE_NO_TRANSPOSE && operation <= ZUL_SPARSE_CONJUGATE_TRANSPOSE;
}

constexpr bool valid_layout(int layout) {
    return layout == ZUL_SPARSE_ROW_MAJOR || layout == ZUL_SPARSE_COLUMN_MAJOR;
}

/// Only the words that the matrix type gives a meaning are looked at.
constexpr bool valid_descriptor(sparse_descriptor d) {
    if (is_general(d)) return true;
    if (d.diag_type != ZUL_SPARSE_NON_UNIT && d.diag_type != ZUL_SPARSE_UNIT) return false;
    if (is_diagonal(d)) return true;
    return (is_mirrored(d) || is_triangular(d)) && d.fill_mode >= ZUL_SPARSE_LOWER &&
           d.fill_mode <= ZUL_SPARSE_FULL;
}

}  // namespace zul::sparse
