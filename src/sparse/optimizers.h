// What the product optimizers are made of, apart from ESB and DIA storage (sparse/sliced.h).
#pragma once

#include "sparse/executors.h"

namespace zul::sparse {

/// Puts in `target` the whole matrix that one triangle of `source` stands for, without conjugating.
/// A block size of 0 means CSR. Returns a status, and leaves `target` alone when it fails.
template <Value T, Index I>
int create_gen_from_sym(Owned<sparse_format_data<T, I>>& target,
                        const sparse_format_data<T, I>& source, bool lower, I block_size);

/// The whole matrix that one triangle of a square CSR or BSR form stands for, zero-based: each kept
/// entry also mirrored, conjugated, and the diagonal once, its blocks made whole from their kept
/// triangle; with `unit`, ones on the diagonal whatever is stored there. `at` is the form's
/// conjugated transpose, which gives the mirrors row by row. Rows may be unsorted. Tests false
/// when refused or too large for I.
template <Value T, Index I>
CompressedArrays<T, I> full_from_triangle(const Compressed<T, I>& a, const Compressed<T, I>& at,
                                          bool lower, bool unit);

/// The legacy CSR range wrapper for a product with a structure that is not general.
template <Value T, Index I>
MmWrapper<T, I>* csr_mm_wrapper(int operation, sparse_descriptor descr, int base, int layout);

template <Value T, Index I>
int optimize_bsr_lu_smoother(Handle<T, I>& a, hint_node& node);

}  // namespace zul::sparse
