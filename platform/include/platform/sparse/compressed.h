// Compressed sparse arrays: one view for CSR, CSC and BSR, and an owner of new arrays.
#pragma once

#include "support/buffer.h"
#include "support/split.h"
#include "support/value.h"
#include "zul/sparse.h"

namespace zul::sparse {

/// Of every array that a handle owns or hands out.
inline constexpr int array_alignment = 4096;

template <class E>
Buffer<E> new_array(int64_t size) {
    return Buffer<E>(size, array_alignment);
}

/// Whether a count of entries, and the pointer past them, can be held in I.
template <Index I>
constexpr bool fits(int64_t entries, int64_t base = 0) {
    return entries <= std::numeric_limits<I>::max() - base;
}

/// Rows of blocks. CSR has blocks of size 1, and CSC is the CSR of the transpose. Rows may be
/// unsorted, repeat a column, or lie apart and out of order.
template <Value T, Index I>
struct Compressed {
    I rows = 0;
    I cols = 0;
    const I* start = nullptr;
    const I* end = nullptr;
    const I* index = nullptr;
    const T* values = nullptr;
    I base = 0;
    I block_size = 1;
    I block_layout = 0;  ///< 0 for row-major blocks, anything else for column-major ones

    /// The positions of row i's entries.
    Slice row(int64_t i) const { return {start[i] - base, end[i] - base}; }
    int64_t column(int64_t k) const { return index[k] - base; }

    int64_t block_length() const { return int64_t{block_size} * block_size; }
    /// 0 for a pattern.
    int64_t values_per_entry() const { return values ? block_length() : 0; }
    const T* block(int64_t k) const { return values + k * block_length(); }
    /// Where element (r, c) lies within a block.
    int64_t in_block(int64_t r, int64_t c) const {
        return block_layout == 0 ? r * block_size + c : c * block_size + r;
    }

    /// The sizes, base and blocks of the transpose, without arrays.
    Compressed transposed_shape() const {
        return {.rows = cols,
                .cols = rows,
                .base = base,
                .block_size = block_size,
                .block_layout = block_layout};
    }

    /// The sum of the row lengths.
    int64_t entries() const {
        int64_t sum = 0;
        for (int64_t i = 0; i < rows; ++i) sum += end[i] - start[i];
        return sum;
    }
};

/// New three-array storage. It tests false when it was refused, or is too large for I.
template <Value T, Index I>
struct CompressedArrays {
    Buffer<I> start;
    Buffer<I> index;
    Buffer<T> values;

    /// `block_length` values go with each entry; 0 asks for a pattern, whose values stay null.
    static CompressedArrays allocate(int64_t rows, int64_t entries, int64_t block_length, I base) {
        CompressedArrays arrays{new_array<I>(rows + 1), {}, {}};
        if (!arrays.start || !arrays.allocate_entries(entries, block_length, base)) return {};
        return arrays;
    }

    /// For arrays whose `start` was needed to count the entries.
    [[nodiscard]] bool allocate_entries(int64_t entries, int64_t block_length, I base) {
        int64_t value_count = 0;
        if (!fits<I>(entries, base) ||
            __builtin_mul_overflow(entries, block_length, &value_count)) {
            return false;
        }
        index = new_array<I>(entries);
        if (index && block_length > 0) values = new_array<T>(value_count);
        return index && (values || block_length == 0);
    }

    explicit operator bool() const { return bool(start); }

    /// Takes over arrays that release() gave out. Their sizes read as 0.
    static CompressedArrays adopt(I* start, I* index, T* values) {
        return {Buffer<I>::adopt(start, 0), Buffer<I>::adopt(index, 0),
                Buffer<T>::adopt(values, 0)};
    }

    /// These arrays with the sizes, base and blocks of `shape`.
    Compressed<T, I> view(Compressed<T, I> shape) const {
        shape.start = start.data();
        shape.end = start.data() + 1;
        shape.index = index.data();
        shape.values = values.data();
        return shape;
    }

    /// Hands the arrays to a caller who will free them.
    void release(I** start_out, I** index_out, T** values_out) {
        *start_out = start.release();
        *index_out = index.release();
        *values_out = values.release();
    }
};

/// beta y. With beta = 0, y is not read.
template <Value T>
T times_beta(T beta, const T& y) {
    return beta == T(0) ? T(0) : beta * y;
}

/// y[0, n) = beta y[0, n).
template <Value T>
void scale(T beta, T* y, int64_t n) {
    if (beta == T(1)) return;
    for (int64_t i = 0; i < n; ++i) y[i] = times_beta(beta, y[i]);
}

}  // namespace zul::sparse
