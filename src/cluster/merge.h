// The merge of one row from the pieces that several processes sent of it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "support/value.h"

namespace zul::cluster {

/// The received pieces: source s's entries of row i are those from offsets[s] + rows[s * stride
/// + i] to the next row's; source 0's start at 0. Each entry is a column and `block_reals` reals.
template <Real R, Index I>
struct MergeSources {
    const I* offsets;
    const I* rows;
    const I* columns;
    const R* values;  ///< May be null: then only columns are merged.
    int64_t count;
    int64_t stride;
    int64_t block_reals;
};

/// Source 0's entries of the row as they stand, then each other source's entry added to the last
/// equal column or inserted after the last smaller one. Gives the merged length. `clear` blocks of
/// `merged_values` are zeroed first; they may hold a previous merge of the row.
template <Real R, Index I>
I merge_row(const MergeSources<R, I>& s, int64_t row, I* merged_columns, R* merged_values,
            int64_t clear) {
    const int64_t w = s.block_reals;
    const bool values = s.values && merged_values;
    if (values && clear > 0) std::fill_n(merged_values, clear * w, R(0));
    const I* own = s.rows;
    I length = own[row + 1] - own[row];
    std::copy_n(s.columns + own[row], length, merged_columns);
    if (values) std::copy_n(s.values + own[row] * w, length * w, merged_values);

    for (int64_t source = 1; source < s.count; ++source) {
        const I* table = s.rows + source * s.stride;
        const int64_t begin = table[row], end = table[row + 1];
        if (end == 0 || begin >= end) continue;
        for (int64_t k = s.offsets[source] + begin; k < s.offsets[source] + end; ++k) {
            const I c = s.columns[k];
            I equal = -1, insert = 0;
            for (I j = 0; j < length; ++j) {
                if (merged_columns[j] == c) equal = j;
                if (merged_columns[j] < c) insert = j + 1;
            }
            if (equal >= 0) {
                if (values) {
                    for (int64_t r = 0; r < w; ++r)
                        merged_values[equal * w + r] += s.values[k * w + r];
                }
                continue;
            }
            std::copy_backward(merged_columns + insert, merged_columns + length,
                               merged_columns + length + 1);
            merged_columns[insert] = c;
            if (values) {
                std::copy_backward(merged_values + insert * w, merged_values + length * w,
                                   merged_values + (length + 1) * w);
                std::copy_n(s.values + k * w, w, merged_values + insert * w);
            }
            ++length;
        }
    }
    return length;
}

}  // namespace zul::cluster
