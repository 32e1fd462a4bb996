// The full rows (both triangles and the diagonal) of the matrix pattern that each process's part
// of the factorization loads: the own input block is completed with the transposed entries of
// the lower ranks, each row goes to the process whose tree part holds its position, and the rows
// of the shared part reach every process.
#include <algorithm>

#include "platform/cluster/steps.h"
#include "support/export.h"

namespace zul::cluster {
namespace {

enum Tag : int { tag_count = 77, tag_indices = 79 };

template <Index I>
int32_t full_rows_step(ClusterRecord<I>& r) {
    const Communicator<I> comm(r.communicator);
    const int rank = comm.rank(), P = comm.size();
    const int64_t N = r.n, L = r.local_row_count, f = r.first_row;
    const bool full = r.unsymmetric != 0;
    const I* graph = r.global_graph_row_pointer.data();
    const I* whole = r.global_full_row_pointer.data();
    const I* ranges = r.process_row_ranges.data();
    const auto length = [&](I g) {
        return full ? whole[g + 1] - whole[g] : graph[g + 1] - graph[g] + 1;
    };
    const auto start = [&](I g) { return whole[g] - whole[f]; };

    // Phase 1: the own block as full rows.
    Accounted<I, I> block;
    const I* rows = r.local_column_indices.data();
    if (!full) {
        Accounted<I, I> filled, area;
        const int64_t size = int64_t{r.graph_entry_count} + L + 1;
        if (r.allocate(filled, N + 1) || r.allocate(block, size) || r.allocate(area, size))
            return -2;
        std::fill_n(filled.data(), N, I(0));
        const auto append = [&](int64_t i, I column) {
            block[start(I(f + i)) + filled[i]++] = column;
        };
        const I* tp = r.transpose_column_pointer.data();
        const I* tr = r.transpose_row_indices.data();
        for (int s = 1; s < P; ++s) {
            const I fs = ranges[2 * s], ls = ranges[2 * s + 1];
            if (rank == s) {
                for (int q = 0; q < s; ++q) {
                    I m = 0;
                    comm.receive(&m, 1, q, tag_count);
                    comm.receive(area.data(), m, q, tag_indices);
                    int64_t at = 0;
                    for (int64_t i = 0; i < L; ++i) {
                        for (I k = 0; k < r.received_row_counts[q * L + i]; ++k)
                            append(i, area[at++]);
                    }
                }
            } else if (rank < s) {
                const I c = tp[ls + 1] - tp[fs];
                comm.send(&c, 1, s, tag_count);
                comm.send(tr + tp[fs], c, s, tag_indices);
            }
            comm.barrier();
        }
        area = Accounted<I, I>();
        for (int64_t i = 0; i < L; ++i) {
            const I g = I(f + i);
            for (I e = tp[g]; e < tp[g + 1]; ++e) {
                if (tr[e] != g) append(i, tr[e]);
            }
            for (I e = r.local_row_pointer[i]; e < r.local_row_pointer[i + 1]; ++e)
                append(i, rows[e]);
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
    const I* order = r.permutation.data();
    const I* owner = r.row_level_position_owner.data();
    const auto [own_begin, own_end] = part(r.own_part_table, int64_t{rank} * r.part_table_stride);
    const auto [shared_begin, shared_end] =
        P > 1 ? part(r.shared_part_table, r.shared_part_index) : std::pair{I(0), I(0)};
    const int64_t own_rows = own_end - own_begin, shared_rows = shared_end - shared_begin;

    // Phase 2: the rows of the own part, from the processes that hold them.
    Accounted<I, I> send_counts, receive_counts, send_area, receive_area, counts, displacements;
    if (r.allocate(send_counts, P + 2) || r.allocate(receive_counts, P + 2)) return -2;
    std::fill_n(send_counts.data(), P + 1, I(0));
    std::fill_n(receive_counts.data(), P + 1, I(0));
    for (int u = 0; u < P; ++u) {
        const auto [begin, end] = part(r.own_part_table, int64_t{u} * r.part_table_stride);
        for (I k = begin; k < end; ++k) {
            if (u == rank && owner[k] != rank) receive_counts[owner[k] + 1] += length(order[k]);
            if (u != rank && owner[k] == rank) send_counts[u + 1] += length(order[k]);
        }
    }
    for (int p = 0; p < P; ++p) {
        send_counts[p + 1] += send_counts[p];
        receive_counts[p + 1] += receive_counts[p];
    }
    const int64_t kept = own_rows + r.parts_entry_count - r.shared_part_entry_count;
    if (r.allocate(send_area, int64_t{send_counts[P]} + 1) || r.allocate(receive_area, kept + 1)) {
        return -2;
    }
    for (int u = 0; u < P; ++u) {
        if (u == rank) continue;
        const auto [begin, end] = part(r.own_part_table, int64_t{u} * r.part_table_stride);
        for (I k = begin; k < end; ++k) {
            if (owner[k] != rank) continue;
            const I row = order[k];
            std::copy_n(rows + start(row), length(row), send_area.data() + send_counts[u]);
            send_counts[u] += length(row);
        }
    }
    for (int u = P; u >= 1; --u) send_counts[u] = send_counts[u - 1];
    send_counts[0] = 0;
    if (r.allocate(counts, P + 1) || r.allocate(displacements, P + 1)) return -2;
    for (int u = 0; u < P; ++u) {
        displacements[u] = send_counts[u];
        counts[u] = send_counts[u + 1] - send_counts[u];
    }
    for (int u = 0; u < P; ++u) {
        comm.scatterv(send_area.data(), counts.data(), displacements.data(),
                      receive_area.data() + receive_counts[u],
                      receive_counts[u + 1] - receive_counts[u], u);
    }
    send_area = Accounted<I, I>();
    comm.barrier();
    if (r.allocate(r.full_ja, own_rows + shared_rows + r.parts_entry_count + 1)) return -2;
    I* result = r.full_ja.data();
    int64_t placed = 0;
    for (I k = own_begin; k < own_end; ++k) {
        const I row = order[k], m = length(row);
        const I* from =
            owner[k] == rank ? rows + start(row) : receive_area.data() + receive_counts[owner[k]];
        if (owner[k] != rank) receive_counts[owner[k]] += m;
        std::copy_n(from, m, result + placed);
        placed += m;
    }
    comm.barrier();
    send_counts = Accounted<I, I>();
    receive_counts = Accounted<I, I>();
    receive_area = Accounted<I, I>();

    // Phase 3: the rows of the shared part, gathered on rank 0 and sent to all.
    if (P >= 2) {
        comm.barrier();
        Accounted<I, I> shared;
        if (r.allocate(shared, shared_rows + r.shared_part_entry_count + 1)) return -2;
        std::fill_n(counts.data(), P, I(0));
        std::fill_n(displacements.data(), P, I(0));
        int64_t m = 0;
        for (I k = shared_begin; k < shared_end; ++k) {
            const I row = order[k];
            counts[owner[k]] += length(row);
            if (owner[k] == rank) {
                std::copy_n(rows + start(row), length(row), shared.data() + m);
                m += length(row);
            }
        }
        displacements[0] = 0;
        for (int p = 0; p + 1 < P; ++p) displacements[p + 1] = displacements[p] + counts[p];
        counts[0] = 0;
        comm.gatherv(shared.data(), rank == 0 ? 0 : m, shared.data(), counts.data(),
                     displacements.data());
        if (rank == 0) {
            int64_t at = placed;
            for (I k = shared_begin; k < shared_end; ++k) {
                const I length_k = length(order[k]);
                std::copy_n(shared.data() + displacements[owner[k]], length_k, result + at);
                displacements[owner[k]] += length_k;
                at += length_k;
            }
        }
        comm.barrier();
        comm.broadcast(result + placed, shared_rows + r.shared_part_entry_count);
        comm.barrier();
    }
    return 0;
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_][sp_]create_full_ja_omp
#define ZUL_FULL_ROWS_STEP(prefix, I)                                                       \
    ZUL_EXPORT int32_t prefix##create_full_ja_omp(zul::cluster::ClusterRecord<I>* record) { \
        return zul::cluster::full_rows_step(*record);                                       \
    }
ZUL_CKSV_FOR_EACH_BUILD(ZUL_FULL_ROWS_STEP)
