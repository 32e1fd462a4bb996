// The kernels of row blocks: finding them, gathering one, and its product under its own mask.
#include <algorithm>

#include "core/kernel_list.h"
#include "kernels/graph/row_lookup.h"
#include "platform/kernels/graph.h"
#include "support/semiring.h"

namespace zul::graph {
namespace {

// Handles runs of consecutive rows that have the same columns, so that one pass over the columns
// serves a whole run. find_blocks writes the first row of each run, with the row count as the
// final bound, and measure_blocks turns such bounds into running totals and maxima. fill_block
// copies one run into a dense array with the values of a column side by side, the layout that
// block_dot reads. block_dot multiplies such a block by B and keeps results only where the block
// itself is true; row_dot is the same for a height of one.
template <class P, class I>
int find_blocks(i64 rows, const void* untyped_pointers, const void* untyped_indices,
                void* untyped_bounds, i64* blocks, i64 max_height) {
    const P* pointers = static_cast<const P*>(untyped_pointers);
    const I* indices = static_cast<const I*>(untyped_indices);
    P* bounds = static_cast<P*>(untyped_bounds);
    // The bounds are stored as P, and the last one equals `rows`, so a larger count is refused
    // before anything is written.
    if (rows > std::numeric_limits<P>::max()) return 1;
    const auto repeats_previous = [&](i64 r) {
        // Compares lengths as well as columns. The same columns in another order do not match.
        return std::equal(indices + pointers[r - 1], indices + pointers[r], indices + pointers[r],
                          indices + pointers[r + 1]);
    };
    i64 count = 0;
    for (i64 r = 0; r < rows; ++r) {
        // The test for row 0 must come first, as the others look at an earlier bound or row. Four
        // equal rows with max_height 3 give the bounds 0, 3, 4.
        if (r == 0 || r - bounds[count - 1] >= max_height || !repeats_previous(r))
            bounds[count++] = static_cast<P>(r);
    }
    bounds[count] = static_cast<P>(rows);
    *blocks = count;
    return 0;
}

template <class P>
int measure_blocks(i64, const void* untyped_pointers, const void*, const void* untyped_bounds,
                   i64 blocks, i64, void* untyped_widths, void* untyped_entries, i64* size_a,
                   i64* size_b, i64* size_c) {
    const P* pointers = static_cast<const P*>(untyped_pointers);
    const P* bounds = static_cast<const P*>(untyped_bounds);
    P* width_sums = static_cast<P*>(untyped_widths);
    P* entry_sums = static_cast<P*>(untyped_entries);
    P most_entries = 0, most_rows = 0;
    // Both sums start at zero and need blocks + 1 places; the difference of neighbours is one
    // block's share.
    width_sums[0] = entry_sums[0] = 0;
    for (i64 b = 0; b < blocks; ++b) {
        const P height = bounds[b + 1] - bounds[b];
        // The first row's length stands for the block, which holds only if all its rows have equal
        // length.
        const P width = pointers[bounds[b] + 1] - pointers[bounds[b]];
        width_sums[b + 1] = width_sums[b] + width;
        entry_sums[b + 1] = entry_sums[b] + width * height;
        most_entries = std::max(most_entries, width * height);
        most_rows = std::max(most_rows, height);
    }
    *size_a = most_entries;
    *size_b = *size_c = most_rows;
    return 0;
}

int fill_block(i64 height, i64 width, const i64* pointers, const i64* indices, const i32* values,
               i64* row_begins, i64* row_ends, i64* block_columns, i32* block_values) {
    std::copy_n(pointers, height, row_begins);
    std::copy_n(pointers + 1, height, row_ends);
    std::copy_n(indices + pointers[0], width, block_columns);
    // Entry k of row r goes to k * height + r: at height 2, the second entry of the first row
    // lands at place 2.
    for (i64 r = 0; r < height; ++r) {
        for (i64 k = row_begins[r]; k < row_ends[r]; ++k)
            block_values[(k - row_begins[r]) * height + r] = values[k];
    }
    return 0;
}

int block_dot(i64 width, i64 height, const i64* block_columns, const i32* block_values,
              const i64* b_pointers, const i64* b_indices, const i32* b_values, i64* row_begins,
              i32* sums, const i64* c_pointers, const i64*, i32* c_values) {
    std::copy_n(c_pointers, height, row_begins);
    // The totals build up in c_values from one lookup to the next, so they have to start at zero.
    for (i64 r = 0; r < height; ++r) std::fill_n(c_values + row_begins[r], width, 0);
    for_each_lookup(block_columns, {0, width}, [&](const RowLookup<i64>& lookup) {
        for (i64 k = 0; k < width; ++k) {
            const i64 column = block_columns[k];
            for (i64 r = 0; r < height; ++r) sums[r] = c_values[row_begins[r] + k];
            lookup.match(b_indices, {b_pointers[column], b_pointers[column + 1]},
                         [&](i64 in_block, i64 in_b) {
                             // The rows share their columns, so one match updates the totals of
                             // them all.
                             for (i64 r = 0; r < height; ++r)
                                 sums[r] = sum(sums[r], product(block_values[in_block * height + r],
                                                                b_values[in_b]));
                         });
            // Where the block's own value is false the total is dropped, and the result stays 0.
            for (i64 r = 0; r < height; ++r) {
                if (is_true(block_values[k * height + r])) c_values[row_begins[r] + k] = sums[r];
            }
        }
    });
    return 0;
}

// At height one the work arrays shrink to single locals. The row pointer is 0 because c_row
// already points at the row, and block_dot does not read the null index array.
int row_dot(i64 width, const i64* block_columns, const i32* block_values, const i64* b_pointers,
            const i64* b_indices, const i32* b_values, i32* c_row) {
    const i64 c_pointer = 0;
    i64 row_begin;
    i32 total;
    return block_dot(width, 1, block_columns, block_values, b_pointers, b_indices, b_values,
                     &row_begin, &total, &c_pointer, nullptr, c_row);
}

using platform::provide;

// measure_blocks never reads the column indices, so one instance serves each index type.
#define ZUL_ROWS(p, i)                                               \
    provide<ZUL_GRAPH_ROW_BLOCKING_KERNEL(p, i)>(find_blocks<p, i>), \
        provide<ZUL_GRAPH_BLOCK_POINTERS_KERNEL(p, i)>(measure_blocks<p>),
const platform::KernelList kernels{
    provide<kernel::graph_fill_block>(fill_block), provide<kernel::graph_row_dot>(row_dot),
    provide<kernel::graph_block_dot>(block_dot), ZUL_GRAPH_PATTERNS(ZUL_ROWS)};

}  // namespace
}  // namespace zul::graph
