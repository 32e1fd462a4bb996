// The moves of whole matrix rows between the processes of the distributed solver, shared by the
// analysis (the rows' column indices) and by the numeric phase (their values). Symmetric storage
// first completes each own row with its entries left of the diagonal, which the lower ranks hold;
// then every process takes the rows of the positions of its own part from their holders, by one
// rooted scatter per process, and the rows of the shared part, which rank 0 gathers and sends to
// all. Every work array is obtained by the record's collective allocation, so a refusal on one
// process gives -2 on all at the same step.
#pragma once

#include <algorithm>

#include "platform/cluster/values.h"

namespace zul::cluster {

enum RowTag : int { row_count_tag = 77, row_entries_tag = 79 };

/// The full rows that this process holds: the own input rows, complete (both triangles and the
/// diagonal) with symmetric storage, stored rows otherwise.
template <class E, Index I>
struct HeldRows {
    const ClusterRecord<I>& r;
    const E* rows;

    /// The entries of input row x, and where they start in `rows` when this process holds x.
    int64_t length(int64_t x) const { return full_row_length(r, x); }
    int64_t start(int64_t x) const {
        return r.global_full_row_pointer[x] - r.global_full_row_pointer[r.first_row];
    }
    const E* row(int64_t x) const { return rows + start(x); }
};

/// Symmetric storage: the own rows completed into `out` (row x at HeldRows::start(x)). Each own
/// row takes, in this order, its column's entries from every lower rank (one count and one
/// message each, tags 77 and 79, one pass a receiving rank closed by a barrier), the entries of
/// its column in the process's other rows, and its stored entries. `transposed` holds this
/// process's entries by column in the record's transpose layout; `area` has room for the largest
/// block received.
template <class E, Index I>
int32_t complete_rows(ClusterRecord<I>& r, const E* transposed, const E* stored, E* area, E* out) {
    const Communicator<I> comm(r.communicator);
    const int rank = comm.rank(), P = comm.size();
    const int64_t L = r.local_row_count, f = r.first_row;
    const HeldRows<E, I> held{r, out};
    Accounted<I, I> filled;
    if (r.allocate(filled, L + 1)) return -2;
    std::fill_n(filled.data(), L + 1, I(0));
    const auto append = [&](int64_t i, E entry) { out[held.start(f + i) + filled[i]++] = entry; };
    const I* tp = r.transpose_column_pointer.data();
    const I* tr = r.transpose_row_indices.data();
    const I* ranges = r.process_row_ranges.data();
    for (int t = 1; t < P; ++t) {
        const I first = ranges[2 * t], last = ranges[2 * t + 1];
        if (rank == t) {
            for (int q = 0; q < t; ++q) {
                I m = 0;
                comm.receive(&m, 1, q, row_count_tag);
                comm.receive(area, m, q, row_entries_tag);
                // The block splits by the table, row after row.
                int64_t at = 0;
                for (int64_t i = 0; i < L; ++i) {
                    for (I k = 0; k < r.received_row_counts[q * L + i]; ++k) append(i, area[at++]);
                }
            }
        } else if (rank < t) {
            const I m = last >= first ? I(tp[last + 1] - tp[first]) : I(0);
            comm.send(&m, 1, t, row_count_tag);
            comm.send(transposed + (last >= first ? tp[first] : 0), m, t, row_entries_tag);
        }
        comm.barrier();
    }
    for (int64_t i = 0; i < L; ++i) {
        const int64_t g = f + i;
        for (I e = tp[g]; e < tp[g + 1]; ++e) {
            if (tr[e] != g) append(i, transposed[e]);
        }
        for (I e = r.local_row_pointer[i]; e < r.local_row_pointer[i + 1]; ++e)
            append(i, stored[e]);
    }
    return 0;
}

/// The rows of the positions of the parts into `out`: first those of this process's own part,
/// then, with several processes, those of the shared part, the same on every process; each
/// position's row in position order. `parts.own(p, visit)` visits the positions of p's own part
/// ascending, `parts.shared(visit)` those of the shared part. The position k takes input row
/// order[k], which process holder[k] holds. Gives the entries written, or -2 on every process.
template <class E, Index I, class Parts>
int64_t exchange_rows(ClusterRecord<I>& r, const HeldRows<E, I>& held, const Parts& parts,
                      const I* order, const I* holder, E* out) {
    const Communicator<I> comm(r.communicator);
    const int rank = comm.rank(), P = comm.size();

    // The own part, from the processes that hold its rows.
    Accounted<I, I> send_offsets, receive_offsets, send_area, receive_area;
    Accounted<I, I> counts, displacements;
    Accounted<E, I> sent, received;
    if (r.allocate(send_offsets, P + 2) || r.allocate(receive_offsets, P + 2)) return -2;
    std::fill_n(send_offsets.data(), P + 1, I(0));
    std::fill_n(receive_offsets.data(), P + 1, I(0));
    for (int u = 0; u < P; ++u) {
        parts.own(u, [&](int64_t k) {
            const int h = holder[k];
            if (u == rank && h != rank) receive_offsets[h + 1] += I(held.length(order[k]));
            if (u != rank && h == rank) send_offsets[u + 1] += I(held.length(order[k]));
        });
    }
    for (int p = 0; p < P; ++p) {
        send_offsets[p + 1] += send_offsets[p];
        receive_offsets[p + 1] += receive_offsets[p];
    }
    if (r.allocate(sent, int64_t{send_offsets[P]} + 1) ||
        r.allocate(received, int64_t{receive_offsets[P]} + 1)) {
        return -2;
    }
    for (int u = 0; u < P; ++u) {
        if (u == rank) continue;
        parts.own(u, [&](int64_t k) {
            if (holder[k] != rank) return;
            const int64_t m = held.length(order[k]);
            std::copy_n(held.row(order[k]), m, sent.data() + send_offsets[u]);
            send_offsets[u] += I(m);
        });
    }
    for (int u = P; u >= 1; --u) send_offsets[u] = send_offsets[u - 1];
    send_offsets[0] = 0;
    if (r.allocate(counts, P + 1) || r.allocate(displacements, P + 1)) return -2;
    for (int u = 0; u < P; ++u) {
        displacements[u] = send_offsets[u];
        counts[u] = send_offsets[u + 1] - send_offsets[u];
    }
    for (int u = 0; u < P; ++u) {
        comm.scatterv(sent.data(), counts.data(), displacements.data(),
                      received.data() + receive_offsets[u],
                      receive_offsets[u + 1] - receive_offsets[u], u);
    }
    sent = Accounted<E, I>();
    comm.barrier();
    int64_t placed = 0;
    parts.own(rank, [&](int64_t k) {
        const int h = holder[k];
        const int64_t m = held.length(order[k]);
        const E* from = h == rank ? held.row(order[k]) : received.data() + receive_offsets[h];
        if (h != rank) receive_offsets[h] += I(m);
        std::copy_n(from, m, out + placed);
        placed += m;
    });
    comm.barrier();
    send_offsets = Accounted<I, I>();
    receive_offsets = Accounted<I, I>();
    received = Accounted<E, I>();
    if (P < 2) return placed;

    // The shared part, gathered on rank 0 and sent to all.
    comm.barrier();
    int64_t total = 0, m = 0;
    parts.shared([&](int64_t k) {
        const int64_t length = held.length(order[k]);
        total += length;
        if (holder[k] == rank) m += length;
    });
    Accounted<E, I> shared;
    if (r.allocate(shared, (rank == 0 ? total : m) + 1)) return -2;
    std::fill_n(counts.data(), P, I(0));
    std::fill_n(displacements.data(), P, I(0));
    m = 0;
    parts.shared([&](int64_t k) {
        const int64_t length = held.length(order[k]);
        counts[holder[k]] += I(length);
        if (holder[k] == rank) {
            std::copy_n(held.row(order[k]), length, shared.data() + m);
            m += length;
        }
    });
    for (int p = 0; p + 1 < P; ++p) displacements[p + 1] = displacements[p] + counts[p];
    // Rank 0's own rows stay where they are, at the start of the gathered block.
    counts[0] = 0;
    comm.gatherv(shared.data(), rank == 0 ? 0 : m, shared.data(), counts.data(),
                 displacements.data());
    if (rank == 0) {
        int64_t at = placed;
        parts.shared([&](int64_t k) {
            const int64_t length = held.length(order[k]);
            std::copy_n(shared.data() + displacements[holder[k]], length, out + at);
            displacements[holder[k]] += I(length);
            at += length;
        });
    }
    comm.barrier();
    comm.broadcast(out + placed, total);
    comm.barrier();
    return placed + total;
}

}  // namespace zul::cluster
