// Rank 0's pattern of the distributed solver's matrix as its analysis reads it, and the values
// of the caller's entries in that pattern.
#pragma once

#include <algorithm>

#include "support/buffer.h"
#include "support/value.h"

namespace zul::cluster {

/// Rank 0's pattern as the graph step reads it: zero-based rows, ascending and unrepeated, each
/// holding its diagonal; symmetric types keep the upper triangle, an entry below the diagonal
/// standing for its mirror.
template <Index I>
struct StoredPattern {
    Buffer<I> pointer, columns;

    bool build(int64_t n, const I* row_pointer, const I* columns_in, I base, bool full) {
        pointer = Buffer<I>::filled(n + 1, 0, 128);
        if (!pointer) return false;
        const auto for_each_entry = [&](auto visit) {
            for (int64_t i = 0; i < n; ++i) {
                visit(i, i);
                for (int64_t e = row_pointer[i] - base; e < row_pointer[i + 1] - base; ++e) {
                    const int64_t j = columns_in[e] - base;
                    if (j < 0 || j >= n || j == i) continue;
                    if (full) {
                        visit(i, j);
                    } else {
                        visit(std::min(i, j), std::max(i, j));
                    }
                }
            }
        };
        for_each_entry([&](int64_t i, int64_t) { ++pointer[i + 1]; });
        for (int64_t i = 0; i < n; ++i) pointer[i + 1] += pointer[i];
        Buffer<I> next = Buffer<I>::copy_of(pointer.data(), n, 128);
        columns = Buffer<I>(pointer[n], 128);
        if (!next || !columns) return false;
        for_each_entry([&](int64_t i, int64_t j) { columns[next[i]++] = I(j); });
        I kept = 0;
        for (int64_t i = 0; i < n; ++i) {
            I* row = columns.data() + pointer[i];
            I* end = columns.data() + pointer[i + 1];
            std::sort(row, end);
            end = std::unique(row, end);
            pointer[i] = kept;
            for (I* k = row; k < end; ++k) columns[kept++] = *k;
        }
        pointer[n] = kept;
        return true;
    }
};

/// Rank 0: the values of the stored pattern, each the sum of the caller's entries at its place;
/// an entry of a symmetric type given in the other triangle stands for its mirror, conjugated
/// for a Hermitian type.
template <Value T, Index I>
bool stored_values(const StoredPattern<I>& stored, int64_t n, const I* row_pointer,
                   const I* columns, const T* given, I base, bool full, bool hermitian,
                   Buffer<T>& values) {
    values = Buffer<T>::filled(std::max<int64_t>(stored.pointer[n], 1), T(0), 128);
    if (!values) return false;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t e = row_pointer[i] - base; e < row_pointer[i + 1] - base; ++e) {
            const int64_t j = columns[e] - base;
            if (j < 0 || j >= n) continue;
            const bool mirrored = !full && j < i;
            const int64_t row = mirrored ? j : i, column = mirrored ? i : j;
            const I* begin = stored.columns.data() + stored.pointer[row];
            const I* end = stored.columns.data() + stored.pointer[row + 1];
            const int64_t at = std::lower_bound(begin, end, I(column)) - stored.columns.data();
            values[at] += mirrored ? conjugate_if(hermitian, given[e]) : given[e];
        }
    }
    return true;
}

}  // namespace zul::cluster
