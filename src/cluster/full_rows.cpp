// The full rows (both triangles and the diagonal) of the matrix pattern that each process's part
// of the factorization loads: the own input block is completed with the transposed entries of
// the lower ranks, each row goes to the process whose tree part holds its position, and the rows
// of the shared part reach every process.
#include <algorithm>

#include "cluster/row_exchange.h"
#include "platform/cluster/steps.h"
#include "support/export.h"

namespace zul::cluster {
namespace {

/// The parts of the analysis: ranges [begin, end) of positions.
template <Index I>
struct PositionRanges {
    const I* own_ranges;  ///< By process p, the pair at 2p.
    I shared_begin, shared_end;

    void own(int p, auto&& visit) const {
        for (I k = own_ranges[2 * p]; k < own_ranges[2 * p + 1]; ++k) visit(k);
    }
    void shared(auto&& visit) const {
        for (I k = shared_begin; k < shared_end; ++k) visit(k);
    }
};

template <Index I>
int32_t full_rows_step(ClusterRecord<I>& r) {
    const int rank = r.process_rank, P = r.process_count;
    const int64_t L = r.local_row_count;
    const bool full = r.unsymmetric != 0;

    // The own block as full rows.
    Accounted<I, I> block;
    const I* rows = r.local_column_indices.data();
    if (!full) {
        Accounted<I, I> area;
        const int64_t size = int64_t{r.graph_entry_count} + L + 1;
        if (r.allocate(block, size) || r.allocate(area, largest_completion_block(r) + 1)) return -2;
        if (complete_rows(r, r.transpose_row_indices.data(), rows, area.data(), block.data())) {
            return -2;
        }
        rows = block.data();
    }

    // The positions of a part, counted in rows: from the first column of its first supernode to
    // the last column of its last. With variable blocks the supernodes start at compressed
    // columns, each of which starts at a row position.
    const bool blocks = r.variable_block_switch != 0;
    const I* first_column =
        blocks ? r.block_supernode_first_column.data() : r.supernode_first_column.data();
    const auto position = [&](I column) {
        return blocks ? r.variable_block_start[column - 1] - 1 : column - 1;
    };
    const auto part = [&](const Accounted<I, I>& table, int64_t pair) {
        const I first = table[2 * pair], last = table[2 * pair + 1];
        return std::pair{position(first_column[first]), position(first_column[last + 1])};
    };
    const auto [own_begin, own_end] = part(r.own_part_table, int64_t{rank} * r.part_table_stride);
    const auto [shared_begin, shared_end] =
        P > 1 ? part(r.shared_part_table, r.shared_part_index) : std::pair{I(0), I(0)};
    const int64_t own_rows = own_end - own_begin, shared_rows = shared_end - shared_begin;
    Buffer<I> own_ranges(2 * int64_t{P}, 128);
    if (!Communicator<I>(r.communicator).all_succeeded(bool(own_ranges))) return -2;
    for (int u = 0; u < P; ++u) {
        const auto [begin, end] = part(r.own_part_table, int64_t{u} * r.part_table_stride);
        own_ranges[2 * u] = begin;
        own_ranges[2 * u + 1] = end;
    }
    const PositionRanges<I> parts{own_ranges.data(), shared_begin, shared_end};
    if (r.allocate(r.full_ja, own_rows + shared_rows + r.parts_entry_count + 1)) return -2;
    const HeldRows<I, I> held{r, rows};
    return exchange_rows(r, held, parts, r.permutation.data(), r.row_level_position_owner.data(),
                         r.full_ja.data()) < 0
               ? -2
               : 0;
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_][sp_]create_full_ja_omp
#define ZUL_FULL_ROWS_STEP(prefix, I)                                                       \
    ZUL_EXPORT int32_t prefix##create_full_ja_omp(zul::cluster::ClusterRecord<I>* record) { \
        return zul::cluster::full_rows_step(*record);                                       \
    }
ZUL_CKSV_FOR_EACH_BUILD(ZUL_FULL_ROWS_STEP)
