// Putting the entries of each row in ascending order, in place.
#pragma once

#include "platform/sparse/handle.h"

namespace zul::sparse {

/// Indices, and up to two value arrays that move with them. Either may be null.
template <Value T, Index I>
struct Entries {
    I* keys;
    T* values = nullptr;
    T* second_values = nullptr;
    int64_t length = 1;  ///< Values for each key.
};

/// Sorts the entries at these positions. Equal keys may change places.
template <Value T, Index I>
void sort_row(const Entries<T, I>& entries, Slice positions);

/// Sorts every row of a CSR or BSR form, or column of a CSC form, on all workers. The arrays may be
/// the caller's. `sorted` is left as it is.
template <Value T, Index I>
void sortRows(sparse_format_data<T, I>& form);

/// Whether no row descends anywhere.
template <Value T, Index I>
bool isStructureSorted(const Compressed<T, I>& a);

/// Makes sure that the form is sorted and marked so, without changing arrays of the caller's.
/// Returns a status.
template <Value T, Index I>
int sortMatrixIfRequired(sparse_format_data<T, I>& form);

}  // namespace zul::sparse
