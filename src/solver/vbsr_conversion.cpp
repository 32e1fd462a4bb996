// Turning a matrix in one-based compressed rows into variable blocks: runs of neighbouring rows
// whose patterns in A + A^T are near-identical become one block, for rows and columns alike, and
// each nonzero block of A is stored dense, by columns.
#include <algorithm>
#include <limits>
#include <numeric>

#include "platform/solver/builds.h"
#include "support/buffer.h"
#include "support/export.h"
#include "support/value.h"
#include "zul/solver.h"

namespace zul::solver {
namespace {

/// The pattern of A + A^T, zero-based and ascending in each row.
struct SymmetricPattern {
    Buffer<int64_t> pointer, indices;
};

/// Needs columns from 1 to n, strictly ascending in each row.
template <Index I>
SymmetricPattern symmetric_pattern(int64_t n, const I* row_pointer, const I* columns) {
    const int64_t entries = row_pointer[n] - 1;
    Buffer<int64_t> transposed_pointer = Buffer<int64_t>::filled(n + 1, 0, 128);
    Buffer<int64_t> transposed(entries, 128), fill(n, 128), marks = Buffer<int64_t>::filled(n, -1);
    if (!transposed_pointer || !transposed || !fill || !marks) return {};
    for (int64_t k = 0; k < entries; ++k) ++transposed_pointer[columns[k]];
    std::partial_sum(transposed_pointer.begin(), transposed_pointer.end(),
                     transposed_pointer.begin());
    std::copy_n(transposed_pointer.data(), n, fill.data());
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t k = row_pointer[i] - 1; k < row_pointer[i + 1] - 1; ++k) {
            transposed[fill[columns[k] - 1]++] = i;
        }
    }
    // Counts the union, then merges the two ascending lists of each row.
    Buffer<int64_t> pointer(n + 1, 128);
    if (!pointer) return {};
    pointer[0] = 0;
    for (int64_t i = 0; i < n; ++i) {
        int64_t length = row_pointer[i + 1] - row_pointer[i];
        for (int64_t k = row_pointer[i] - 1; k < row_pointer[i + 1] - 1; ++k) {
            marks[columns[k] - 1] = i;
        }
        for (int64_t k = transposed_pointer[i]; k < transposed_pointer[i + 1]; ++k) {
            length += marks[transposed[k]] != i;
        }
        pointer[i + 1] = pointer[i] + length;
    }
    Buffer<int64_t> indices(pointer[n], 128);
    if (!indices) return {};
    for (int64_t i = 0; i < n; ++i) {
        const auto own = [&](int64_t k) { return int64_t{columns[k]} - 1; };
        int64_t a = row_pointer[i] - 1, b = transposed_pointer[i], out = pointer[i];
        const int64_t a_end = row_pointer[i + 1] - 1, b_end = transposed_pointer[i + 1];
        while (a < a_end || b < b_end) {
            const int64_t x = a < a_end ? own(a) : n, y = b < b_end ? transposed[b] : n;
            indices[out++] = std::min(x, y);
            a += x <= y;
            b += y <= x;
        }
    }
    return {std::move(pointer), std::move(indices)};
}

/// Rows i - 1 and i are similar when neither is empty and, with p and q their lengths and c the
/// columns they share, |q - p| / p and (p - c) / p are at most t. Ratios are formed in double.
bool similar(const SymmetricPattern& pattern, int64_t i, double t) {
    const int64_t* previous = pattern.indices.data() + pattern.pointer[i - 1];
    const int64_t* current = pattern.indices.data() + pattern.pointer[i];
    const int64_t p = pattern.pointer[i] - pattern.pointer[i - 1];
    const int64_t q = pattern.pointer[i + 1] - pattern.pointer[i];
    if (p == 0 || q == 0) return false;
    int64_t shared = 0;
    for (int64_t a = 0, b = 0; a < p && b < q;) {
        shared += previous[a] == current[b];
        const bool behind = previous[a] <= current[b];
        b += current[b] <= previous[a];
        a += behind;
    }
    const double pd = double(p);
    return double(q - p) / pd <= t && double(p - q) / pd <= t && double(p - shared) / pd <= t;
}

/// Where the outputs go: into the caller's arrays, or into new ones.
template <class T>
struct Output {
    T** target;
    Buffer<T> own{};

    T* provide(int64_t size) {
        if (*target) return *target;
        own = Buffer<T>(size, 128);
        return own.data();
    }
};

template <Value R, Index I>
void convert_to_vbsr(const I* matrix_order, const R* matrix_values, const I* matrix_row_pointer,
                     const I* matrix_column_indices, I* vbsr_block_count, R** vbsr_block_values,
                     I** vbsr_block_row_pointer, I** vbsr_block_column_indices,
                     I** vbsr_block_first_row, I* vbsr_largest_block, I vbsr_similarity_percent,
                     I* vbsr_value_count, I values_per_entry) {
    const int64_t n = *matrix_order;
    if (n < 1 || (values_per_entry != 1 && values_per_entry != 2)) return;
    const I* row_pointer = matrix_row_pointer;
    const I* columns = matrix_column_indices;
    // Columns out of range, repeated or unsorted would overrun every array below.
    if (row_pointer[0] != 1) return;
    for (int64_t i = 0; i < n; ++i) {
        if (row_pointer[i + 1] < row_pointer[i]) return;
        for (int64_t k = row_pointer[i] - 1; k < row_pointer[i + 1] - 1; ++k) {
            const bool ascending = k == row_pointer[i] - 1 || columns[k] > columns[k - 1];
            if (columns[k] < 1 || columns[k] > n || !ascending) return;
        }
    }
    const SymmetricPattern pattern = symmetric_pattern(n, row_pointer, columns);
    if (!pattern.pointer || !pattern.indices) return;

    // The single builds form the threshold in single precision.
    const R tolerance = R(vbsr_similarity_percent) / R(100);
    const double threshold = double(R(1) - tolerance);
    Buffer<int64_t> first_row(n + 1, 128), row_block(n, 128);
    if (!first_row || !row_block) return;
    int64_t blocks = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (i == 0 || !similar(pattern, i, threshold)) first_row[blocks++] = i;
        row_block[i] = blocks - 1;
    }
    first_row[blocks] = n;

    // The nonzero blocks of each block row, found by a marker and sorted.
    Buffer<int64_t> row_start(blocks + 1, 128), value_start(blocks + 1, 128);
    Buffer<int64_t> seen = Buffer<int64_t>::filled(blocks, -1, 128), slot(blocks, 128);
    Buffer<int64_t> block_columns(std::max<int64_t>(row_pointer[n] - 1, 0), 128);
    if (!row_start || !value_start || !seen || !slot || !block_columns) return;
    row_start[0] = value_start[0] = 0;
    int64_t largest = 1;
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t height = first_row[b + 1] - first_row[b];
        largest = std::max(largest, height);
        int64_t* listed = block_columns.data() + row_start[b];
        int64_t count = 0, values = 0;
        for (int64_t k = row_pointer[first_row[b]] - 1; k < row_pointer[first_row[b + 1]] - 1;
             ++k) {
            const int64_t j = row_block[columns[k] - 1];
            if (seen[j] == b) continue;
            seen[j] = b;
            listed[count++] = j;
            values += height * (first_row[j + 1] - first_row[j]);
        }
        std::sort(listed, listed + count);
        row_start[b + 1] = row_start[b] + count;
        value_start[b + 1] = value_start[b] + values;
    }
    const int64_t nonzero_blocks = row_start[blocks], value_count = value_start[blocks];
    constexpr int64_t largest_index = std::numeric_limits<I>::max();
    if (value_count > largest_index || value_count > INT64_MAX / 2 / values_per_entry) return;

    Output<I> first_out{vbsr_block_first_row}, pointer_out{vbsr_block_row_pointer},
        columns_out{vbsr_block_column_indices};
    Output<R> values_out{vbsr_block_values};
    I* first = first_out.provide(blocks + 1);
    I* pointer = pointer_out.provide(blocks + 1);
    I* block_column = columns_out.provide(nonzero_blocks);
    R* block_values = values_out.provide(value_count * values_per_entry);
    if (!first || !pointer || (!block_column && nonzero_blocks > 0) ||
        (!block_values && value_count > 0)) {
        return;
    }

    // Block (b, j) of height h begins at value_start[b] plus the sizes of the blocks left of it;
    // entry (r, c) lies (c - first column of j) h + (r - first row of b) after that.
    std::fill_n(block_values, value_count * values_per_entry, R(0));
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t height = first_row[b + 1] - first_row[b];
        int64_t offset = value_start[b];
        for (int64_t k = row_start[b]; k < row_start[b + 1]; ++k) {
            const int64_t j = block_columns[k];
            slot[j] = offset;
            offset += height * (first_row[j + 1] - first_row[j]);
        }
        for (int64_t r = first_row[b]; r < first_row[b + 1]; ++r) {
            for (int64_t k = row_pointer[r] - 1; k < row_pointer[r + 1] - 1; ++k) {
                const int64_t c = columns[k] - 1, j = row_block[c];
                const int64_t at = slot[j] + (c - first_row[j]) * height + (r - first_row[b]);
                std::copy_n(matrix_values + k * values_per_entry, values_per_entry,
                            block_values + at * values_per_entry);
            }
        }
    }
    for (int64_t b = 0; b <= blocks; ++b) {
        first[b] = I(first_row[b] + 1);
        pointer[b] = I(row_start[b] + 1);
    }
    for (int64_t k = 0; k < nonzero_blocks; ++k) block_column[k] = I(block_columns[k] + 1);

    *vbsr_block_count = I(blocks);
    *vbsr_largest_block = I(largest);
    *vbsr_value_count = I(value_count);
    *vbsr_block_first_row = first_out.own ? first_out.own.release() : first;
    *vbsr_block_row_pointer = pointer_out.own ? pointer_out.own.release() : pointer;
    *vbsr_block_column_indices = columns_out.own ? columns_out.own.release() : block_column;
    *vbsr_block_values = values_out.own ? values_out.own.release() : block_values;
}

}  // namespace
}  // namespace zul::solver

// zul_ksv_[lp64_][sp_]convert_to_vbsr
#define ZUL_KSV_CONVERT_TO_VBSR(prefix, R, I)                                                \
    ZUL_EXPORT void prefix##convert_to_vbsr(                                                 \
        const I* matrix_order, const R* matrix_values, const I* matrix_row_pointer,          \
        const I* matrix_column_indices, I* vbsr_block_count, R** vbsr_block_values,          \
        I** vbsr_block_row_pointer, I** vbsr_block_column_indices, I** vbsr_block_first_row, \
        I* vbsr_largest_block, I vbsr_similarity_percent, I* vbsr_value_count,               \
        I values_per_entry) {                                                                \
        zul::solver::convert_to_vbsr<R, I>(                                                  \
            matrix_order, matrix_values, matrix_row_pointer, matrix_column_indices,          \
            vbsr_block_count, vbsr_block_values, vbsr_block_row_pointer,                     \
            vbsr_block_column_indices, vbsr_block_first_row, vbsr_largest_block,             \
            vbsr_similarity_percent, vbsr_value_count, values_per_entry);                    \
    }
ZUL_KSV_FOR_EACH_BUILD(ZUL_KSV_CONVERT_TO_VBSR)
