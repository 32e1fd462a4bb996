// Sequential solves over levels of rows, and the diagonal and block-diagonal solves, each a walk
// that calls one row kernel per row (block row).
#pragma once

#include "platform/sparse/forms.h"
#include "platform/sparse/handle.h"
#include "support/buffer.h"

namespace zul::sparse {

/// Rows of a triangle by levels: each row depends only on rows of earlier levels. Level l holds
/// the rows row_order[level_pointer[l]] to row_order[level_pointer[l + 1] - 1]. It hangs in the
/// `lower_levels` or `upper_levels` slot of a form's optimized_data, by the fill mode of the
/// untransposed matrix.
template <Index I>
struct trsv_level_structure {
    I level_count = 0;
    Buffer<I> level_pointer;
    Buffer<I> row_order;
    Buffer<I> spare[3];  ///< Not read by the solves.
};

/// y = alpha D^-1 x for a diagonal CSR form (D conjugated when `conjugated`); alpha x when unit.
template <Value T, Index I, bool conjugated>
int csr_diagonal_sv(I rows, const T* values, const I* index, const I* start, const I* end,
                    const T* x, T* y, int diag_type, I base, const diagonal_data<T, I>* d, T alpha);

}  // namespace zul::sparse
