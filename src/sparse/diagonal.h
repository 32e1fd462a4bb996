// The diagonal record of a storage form, as the triangular solves, the Gauss-Seidel sweeps and the
// block solves read it. It is built once per form, completed on demand when a later need asks for
// more, and freed with the form.
#pragma once

#include "platform/sparse/forms.h"
#include "platform/sparse/handle.h"
#include "support/export.h"

namespace zul::sparse {

/// Whether a diagonal record holds all that a solve or sweep reads, of either diagonal kind: the
/// split points of each row and the diagonal with its reciprocals.
template <Value T, Index I>
bool diagonal_complete(const diagonal_data<T, I>& d) {
    return d.built && d.diag_pos && d.lower_end && d.upper_start && d.diag_values && d.inv_diag;
}

/// Whether a record holds the split points of each row: all that a widened copy of one triangle
/// and the products read.
template <Value T, Index I>
bool diagonal_positions(const diagonal_data<T, I>& d) {
    return d.built && d.diag_pos && d.lower_end && d.upper_start;
}

/// Whether it also holds the LU factors of the diagonal blocks.
template <Value T, Index I>
bool diagonal_factored(const diagonal_data<T, I>& d) {
    return diagonal_complete(d) && d.diag_lu && d.diag_pivots;
}

/// Fills `d` for a sorted square CSR or BSR form, for either diagonal kind. Per row: the diagonal
/// position, the end of the strictly lower part and the start of the strictly upper part; a copy
/// of the diagonal value or block, in the stored layout; the reciprocal of each diagonal value, or
/// of each diagonal entry of a block (0 where it is missing or zero). With `factor_blocks`, for a
/// block size above 1, also the column-major LU factors of each diagonal block and their pivots
/// (counted from 1), whatever the stored layout. The counts record missing and zero diagonals and
/// failed factorizations. A row without a diagonal entry has the position that the stored
/// triangle's solves stop at: for the lower fill mode the first entry right of the diagonal, for
/// the upper one the entry before it (not before position 0), either of them the row's end when
/// there is none, and -1 for the full matrix.
///
/// Returns a status: 6 for a repeated diagonal entry, which cannot be told apart from its sum. What
/// the record holds already is kept, so that its readers go on reading it; only the missing arrays
/// are added, and a failure leaves the record as it was. A record that borrows its values from
/// another form's record gets only its positions, split points and count of missing diagonals.
template <Value T, Index I>
int prepare_diagonal(diagonal_data<T, I>& d, const sparse_format_data<T, I>& form,
                     bool factor_blocks = false, int fill_mode = ZUL_SPARSE_LOWER);

/// The record of a sorted form, for a symmetric, Hermitian, triangular or diagonal matrix (types
/// 21 to 26; others give 6): what `prepare_diagonal` builds for the descriptor's fill mode, with
/// the LU factors of the diagonal blocks for the block types 25 and 26; with `positions_only`,
/// what `prepare_diagonal_positions` builds. What the record holds is kept.
template <Value T, Index I>
ZUL_VISIBLE int zul_sparse_prepare_diagonal_data(diagonal_data<T, I>* d,
                                                 const sparse_format_data<T, I>* form,
                                                 sparse_descriptor descr,
                                                 bool positions_only = false);

/// The record that triangular solves read.
template <Value T, Index I>
int prepare_triangular_diagonal(diagonal_data<T, I>& d, const sparse_format_data<T, I>& form,
                                int fill_mode = ZUL_SPARSE_LOWER) {
    return prepare_diagonal(d, form, false, fill_mode);
}

/// Only the positions, as prepare_diagonal gives them (the diagonal, the end of the strictly lower
/// part and the start of the strictly upper part), and the count of rows without a diagonal entry:
/// for readers that locate the diagonal and read no value. The two split points do not depend on
/// the fill mode, and a repeated diagonal entry is the run between them. A record that has the
/// positions already is left as it is; a later prepare_diagonal completes it. Of two entries on
/// the diagonal the first is taken. Returns 0, or 2 when memory is refused.
template <Value T, Index I>
int prepare_diagonal_positions(diagonal_data<T, I>& d, const sparse_format_data<T, I>& form,
                               int fill_mode = ZUL_SPARSE_LOWER);

}  // namespace zul::sparse
