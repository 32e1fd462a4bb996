// How a descriptor and an operation read stored entries, and the product that follows from it.
#pragma once

#include "platform/sparse/compressed.h"
#include "platform/sparse/descriptor.h"

namespace zul::sparse {

/// What a stored value v at (row, column) of the arrays adds to a product.
struct Contribution {
    bool gathered = false;   ///< y[row] += v x[column]
    bool scattered = false;  ///< y[column] += v x[row]
};

struct Reading {
    bool takes_lower, takes_upper;  ///< Of the arrays: the entries left and right of the diagonal.
    bool unit;
    bool mirrored;
    bool transposed;  ///< op(A) is the transpose of the arrays.
    bool direct;      ///< A stored row touches only its own part of y.
    bool conjugate_gathered, conjugate_scattered;
    /// A stored diagonal entry of a mirrored matrix, which is gathered. A Hermitian matrix is its
    /// own conjugate transpose, so its diagonal is taken as stored in every operation.
    bool conjugate_diagonal;

    Reading(int operation, sparse_descriptor d, bool by_columns = false)
        : takes_lower(is_general(d) || (!is_diagonal(d) && is_lower(d) != by_columns)),
          takes_upper(is_general(d) || (!is_diagonal(d) && is_lower(d) == by_columns)),
          unit(is_unit(d)),
          mirrored(is_mirrored(d)),
          transposed((operation != ZUL_SPARSE_NO_TRANSPOSE) != by_columns),
          direct(gathers(operation, d, by_columns)) {
        const bool conjugated = operation == ZUL_SPARSE_CONJUGATE_TRANSPOSE;
        const bool hermitian = d.matrix_type == ZUL_SPARSE_HERMITIAN;
        conjugate_gathered = conjugated != (hermitian && transposed);
        conjugate_scattered = conjugated != (hermitian && !transposed);
        conjugate_diagonal = conjugated && !hermitian;
    }

    /// For element (r, c) of the block at (i, j). A triangle or a diagonal takes whole blocks,
    /// while a mirrored matrix is cut along the scalar diagonal.
    Contribution of(int64_t i, int64_t j, int64_t r = 0, int64_t c = 0) const {
        const int64_t side = i == j && mirrored ? c - r : j - i;
        if (side == 0 ? unit : side < 0 ? !takes_lower : !takes_upper) return {};
        if (mirrored) return {true, side != 0};
        return {!transposed, transposed};
    }
};

/// The share of the stored rows `rows` in a product, as the default kernels give it.
template <Value T, Index I>
void multiply(const Compressed<T, I>& a, Slice rows, const Reading& reading, T alpha, const T* x,
              T beta, T* out);

}  // namespace zul::sparse
