// The graphs of the distributed ordering: the compressed graph of the matrix, each part that a
// dissection step extracts, and each coarser level of the separator search. A graph here is
// held whole by the process that orders it.
#pragma once

#include <cstdint>
#include <utility>

#include "support/buffer.h"
#include "support/value.h"

namespace zul::cluster {

/// Labels of a separator search.
enum PartLabel : int { part_first = 0, part_separator = 1, part_second = 2 };

template <Index I>
struct DissectionGraph {
    int32_t status = 0;
    I vertex_count = 0;      ///< n
    I order_end = 0;         ///< the graph owns positions order_end - n .. order_end - 1
    I local_edge_count = 0;  ///< row_pointer[n]
    I start_vertex = 0;
    Buffer<I> row_pointer, adjacency;
    I* vertex_position = nullptr;      ///< by vertex of the driver's graph; shared
    const I* vertex_weight = nullptr;  ///< by vertex of the driver's graph; shared
    Buffer<I> root_vertex;             ///< each vertex's number in the driver's graph
    Buffer<I> part_labels, vertex_scratch, queue_scratch, spare_labels;
    Buffer<I> coarse_vertex_weight, edge_weight;  ///< what the coarsening sees
    I coarsening_level = 1;
    I eccentricity = -1;
    I dissection_level = 1, tree_level_count = 1;
    /// The separator tree's leaves X, and this graph's node: the place among its level's nodes,
    /// left to right, so that the children of node j are 2j (part one) and 2j + 1 (part two).
    I tree_leaf_count = 1, tree_node = 0;

    /// The four label and scratch arrays of n, n, n + 1 and n words.
    bool make_scratch() {
        part_labels = Buffer<I>(vertex_count, 128);
        vertex_scratch = Buffer<I>(vertex_count, 128);
        queue_scratch = Buffer<I>(int64_t{vertex_count} + 1, 128);
        spare_labels = Buffer<I>(vertex_count, 128);
        return part_labels && vertex_scratch && queue_scratch && spare_labels;
    }
    I degree(I v) const { return row_pointer[v + 1] - row_pointer[v]; }
};

/// Sorts the keys ascending and, when paired, moves the companions along; not stable, and the
/// placing of equal keys is part of the result.
template <bool paired, Index I>
void quick_sort_keys(I* companion, I* keys, int64_t count) {
    while (count >= 1) {
        const I pivot = keys[count / 2];
        if (count < 10) {
            for (int64_t a = 1; a < count; ++a) {
                const I x = keys[a];
                const I y = paired ? companion[a] : I(0);
                int64_t b = a - 1;
                for (; b >= 0 && keys[b] > x; --b) {
                    keys[b + 1] = keys[b];
                    if constexpr (paired) companion[b + 1] = companion[b];
                }
                keys[b + 1] = x;
                if constexpr (paired) companion[b + 1] = y;
            }
            return;
        }
        int64_t i = 0, j = count - 1;
        while (i <= j) {
            while (keys[i] < pivot) ++i;
            while (keys[j] > pivot) --j;
            if (i <= j) {
                std::swap(keys[i], keys[j]);
                if constexpr (paired) std::swap(companion[i], companion[j]);
                ++i;
                --j;
            }
        }
        if (j > 0) quick_sort_keys<paired>(companion, keys, j + 1);
        if (i >= count) return;
        if constexpr (paired) companion += i;
        keys += i;
        count -= i;
    }
}

template <Index I>
void quick_sort2(I* companion, I* keys, int64_t count) {
    quick_sort_keys<true>(companion, keys, count);
}
template <Index I>
void quick_sort1(I* keys, int64_t count) {
    quick_sort_keys<false>(static_cast<I*>(nullptr), keys, count);
}

/// Walks the ascending neighbour lists a of row x and b of row y together and counts the
/// positions they share, each row counting the other as a match. Leaves i and j where the walk
/// stopped, for the caller's own count of the rest.
template <Index I, class N>
N shared_positions(I x, const I* a, N na, I y, const I* b, N nb, N& i, N& j) {
    N s = 0;
    i = 0, j = 0;
    while (i < na && j < nb) {
        if (a[i] == y) {
            ++s, ++i;
        } else if (b[j] == x) {
            ++s, ++j;
        } else if (a[i] < b[j]) {
            ++i;
        } else if (a[i] > b[j]) {
            ++j;
        } else {
            ++s, ++i, ++j;
        }
    }
    return s;
}

}  // namespace zul::cluster
