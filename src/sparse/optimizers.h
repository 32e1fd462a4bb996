// What the product optimizers are made of, apart from ESB and DIA storage (sparse/sliced.h).
#pragma once

#include "sparse/executors.h"
#include "support/export.h"

namespace zul::sparse {

/// How one stored triangle is widened into the whole matrix.
struct Widening {
    bool lower = true;       ///< Else the upper triangle is the one stored.
    bool unit = false;       ///< A diagonal entry in every row, whether or not one is stored.
    bool ones = false;       ///< With `unit`, ones there whatever is stored, as the matrix reads;
                             ///< else the stored diagonal, and zero where a row stores none.
    bool conjugate = false;  ///< Mirrors conjugated, as a Hermitian matrix has them.
};

/// The whole matrix that one triangle of a square CSR or BSR form `a` stands for, zero-based and
/// owning its arrays: each kept entry also mirrored (a block transposed, in the same layout), and
/// each row's diagonal once, its repeats summed and its blocks made whole from their kept triangle.
/// Entries of the other triangle are ignored. A lower row holds its own entries in stored order,
/// its diagonal, then the mirrors in row order; an upper row the mirrors, its diagonal, then its
/// own entries: so the copy is sorted when `a` is, and the same on any number of threads. `split`,
/// when it holds the split points of `a`'s sorted rows, saves testing each column; without it rows
/// may be unsorted. The copy's diagonal record holds the position of each row's diagonal (where a
/// row has none, the end of its strictly lower part). Null when refused or too large for I.
template <Value T, Index I>
Owned<sparse_format_data<T, I>> widen_triangle(const Compressed<T, I>& a,
                                               const diagonal_data<T, I>* split, Widening how);

/// Fills the empty `view` with the full structure of the triangle of `source` that the
/// descriptor's fill mode names (40 lower, 41 upper; 42 is refused): zero-based, each row its lower
/// part, a diagonal entry and its upper part, sorted when the source's rows are. A row gets a
/// diagonal entry when it stores one, and every row does for a unit diagonal (51); the entry holds
/// the stored diagonal, or zero where none is stored, so that a copy made for a unit solve also
/// serves a later product. Mirrors take the transposed block, conjugated only with `conjugate`.
/// The source's diagonal record must be built: sorted rows split at its positions, others by
/// testing each column. The view's record holds its own diagonal positions and borrows the value
/// arrays of the source's record, so the view must not outlive them. Returns 0, or 1 for a null
/// form, the full fill mode, a source that is not square or whose record is not built, or refused
/// memory; then `view` is left alone.
template <Value T, Index I>
ZUL_VISIBLE int prepare_sym_to_gen_data(const sparse_format_data<T, I>* source,
                                        sparse_format_data<T, I>* view, sparse_descriptor descr,
                                        bool conjugate = false);

/// Puts in `target` the whole matrix that one triangle of `source` stands for, without conjugating.
/// A block size of 0 means CSR. Returns a status, and leaves `target` alone when it fails.
template <Value T, Index I>
int create_gen_from_sym(Owned<sparse_format_data<T, I>>& target,
                        const sparse_format_data<T, I>& source, bool lower, I block_size);

/// The legacy CSR range wrapper for a product with a structure that is not general.
template <Value T, Index I>
MmWrapper<T, I>* csr_mm_wrapper(int operation, sparse_descriptor descr, int base, int layout);

template <Value T, Index I>
int optimize_bsr_lu_smoother(Handle<T, I>& a, hint_node& node);

}  // namespace zul::sparse
