// The checks that the entries share. Each gives a status, so a call reads
// `if (const int status = check_...(...)) return status;`.
#pragma once

#include "platform/sparse/handle.h"

namespace zul::sparse {

/// That `a` holds T and I, and has its primary storage.
template <Value T, Index I>
int check_storage(sparse_matrix* a) {
    if (!holds<T, I>(a)) return ZUL_SPARSE_NOT_SUPPORTED;
    return handle_of<T, I>(a).has_primary() ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_MISSING_DATA;
}

/// Also that the storage is a sparse_format_data.
template <Value T, Index I>
int check_compressed(sparse_matrix* a) {
    if (const int status = check_storage<T, I>(a)) return status;
    return a->format == sparse_format::coo ? ZUL_SPARSE_NOT_SUPPORTED : ZUL_SPARSE_SUCCESS;
}

/// Also that it has this format.
template <Value T, Index I>
int check_format(sparse_matrix* a, sparse_format format) {
    if (const int status = check_storage<T, I>(a)) return status;
    return a->format == format ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_NOT_SUPPORTED;
}

/// Also that it has values, and is square where the descriptor mirrors it.
template <Value T, Index I>
int check_operand(sparse_matrix* a, sparse_descriptor descr = general) {
    if (const int status = check_storage<T, I>(a)) return status;
    if (!handle_of<T, I>(a).has_values()) return ZUL_SPARSE_NOT_SUPPORTED;
    return is_mirrored(descr) && a->rows != a->cols ? ZUL_SPARSE_INVALID_VALUE : ZUL_SPARSE_SUCCESS;
}

/// The opening checks of most entries. `present` tells that no required pointer is null.
inline int check_call(bool present, int operation, sparse_descriptor descr) {
    if (!present) return ZUL_SPARSE_NULL_ARGUMENT;
    return valid_operation(operation) && valid_descriptor(descr) ? ZUL_SPARSE_SUCCESS
                                                                 : ZUL_SPARSE_INVALID_VALUE;
}

/// Whether the rows or the columns of a dense matrix run into one another.
constexpr bool overlaps(int layout, int64_t rows, int64_t columns, int64_t ld) {
    return layout == ZUL_SPARSE_ROW_MAJOR ? rows > 1 && ld < columns : columns > 1 && ld < rows;
}

}  // namespace zul::sparse
