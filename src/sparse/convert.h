// Conversions between the storage forms of a handle. Each function that returns an int returns a
// status, and leaves its outputs alone when it fails.
#pragma once

#include "platform/sparse/handle.h"

namespace zul::sparse {

/// A copy with the rows in order and without gaps. False if refused.
template <Value T, Index I>
CompressedArrays<T, I> packed_copy(const Compressed<T, I>& a);

/// Gives a four-array form packed arrays of its own.
template <Value T, Index I>
int convert_4arrays_format(sparse_format_data<T, I>& form);

/// Gives a form arrays of its own, so that it may be rearranged.
template <Value T, Index I>
int copy_arrays(sparse_format_data<T, I>& form);

/// The transpose, with sorted rows and transposed blocks; operation 12 conjugates. False if
/// refused.
template <Value T, Index I>
CompressedArrays<T, I> transposed_arrays(const Compressed<T, I>& a, int operation);

/// Makes sure that `a.transposed` holds op(A), for operation 11 or 12: read it through
/// view(operation).
template <Value T, Index I>
int transposeMatrix(Handle<T, I>& a, int operation);

/// The conjugates of the values. False if refused.
template <Value T>
Buffer<T> conjugates(const T* values, int64_t count) {
    Buffer<T> result = new_array<T>(count);
    std::transform(values, values + result.size(), result.data(), conjugate<T>);
    return result;
}

/// to = the transpose of a square block, in either layout.
template <Value T>
void transpose_block(const T* from, T* to, int64_t size, bool conjugated) {
    for (int64_t r = 0; r < size; ++r) {
        for (int64_t c = 0; c < size; ++c)
            to[c * size + r] = conjugate_if(conjugated, from[r * size + c]);
    }
}

/// The scalar CSR arrays of a matrix of blocks. False if refused.
template <Value T, Index I>
CompressedArrays<T, I> expand_blocks(const Compressed<T, I>& a);

/// Sorted CSR arrays of coordinates, with repeated entries added up. When its work arrays are
/// refused the status is 3, and `arrays` is allocated but not filled.
template <Value T, Index I>
int compress_coordinates(const sparse_coo_data<T, I>& coo, CompressedArrays<T, I>& arrays);

}  // namespace zul::sparse
