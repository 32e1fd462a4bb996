// The matrix values of the row road's numeric phase: which rows a process gathers, and the sizes
// of the arrays that its owner provides before each copy of the values into the factor.
#pragma once

#include <algorithm>

#include "platform/cluster/rows.h"

namespace zul::cluster {

/// The entries of input row x as a full row: both triangles and the diagonal with symmetric
/// storage, the stored row otherwise.
template <Index I>
int64_t full_row_length(const ClusterRecord<I>& r, int64_t x) {
    return r.unsymmetric ? r.global_full_row_pointer[x + 1] - r.global_full_row_pointer[x]
                         : r.global_graph_row_pointer[x + 1] - r.global_graph_row_pointer[x] + 1;
}

/// The entries of the largest block that a lower rank sends when symmetric storage completes
/// this process's rows.
template <Index I>
int64_t largest_completion_block(const ClusterRecord<I>& r) {
    int64_t largest = 0;
    const int64_t L = r.local_row_count;
    for (int q = 0; q < r.process_count; ++q) {
        int64_t block = 0;
        for (int64_t i = 0; i < L; ++i) block += r.received_row_counts[q * L + i];
        largest = std::max(largest, block);
    }
    return largest;
}

/// The positions whose rows a process gathers: those of its level-0 panels, which are whole
/// subtrees of the elimination tree, then, with several processes, those of the shared levels;
/// ascending within each.
template <Index I>
struct RoadParts {
    const ClusterRecord<I>& r;
    const RowRoad<I>& road;

    void own(int p, auto&& visit) const {
        const auto part = road.part(p, 0);
        if (part.empty()) return;
        const int64_t begin = r.supernode_first_column[part.first - 1] - 1;
        const int64_t end = r.supernode_first_column[part.last] - 1;
        for (int64_t k = begin; k < end; ++k) {
            if (road.in_part(r.column_supernode[k], p, 0)) visit(k);
        }
    }
    void shared(auto&& visit) const {
        if (r.process_count < 2) return;
        for (int64_t k = 0; k < r.n; ++k) {
            if (road.level[r.column_supernode[k]] > 0) visit(k);
        }
    }
};

/// The values that `gathered_values` must hold: the rows gathered, and with symmetric storage
/// first the own values transposed with the largest block received after them; one spare.
template <Index I>
int64_t gathered_capacity(const ClusterRecord<I>& r, const RowRoad<I>& road) {
    int64_t total = 0;
    const RoadParts<I> parts{r, road};
    const auto add = [&](int64_t k) { total += full_row_length(r, r.permutation[k]); };
    parts.own(r.process_rank, add);
    parts.shared(add);
    const int64_t completion =
        r.unsymmetric ? 0 : int64_t{r.local_entry_count} + largest_completion_block(r);
    return std::max(total, completion) + 1;
}

/// The values of the completed own rows that symmetric storage builds in `u_contribution`.
template <Index I>
int64_t completed_capacity(const ClusterRecord<I>& r) {
    if (r.unsymmetric) return 0;
    const I f = r.first_row, L = r.local_row_count;
    return int64_t{r.global_full_row_pointer[f + L]} - r.global_full_row_pointer[f] + 1;
}

}  // namespace zul::cluster
