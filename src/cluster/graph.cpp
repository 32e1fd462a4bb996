// The adjacency graph of the distributed matrix that the ordering reads: for the own rows the
// neighbours in the pattern of A + A^T without the diagonal, and on every process the row starts
// of the whole graph and of the whole pattern. Each process transposes its own rows; the pieces
// of the transpose that fall in another process's rows go to it in turns, one receiver a turn.
#include <algorithm>
#include <numeric>

#include "platform/cluster/steps.h"
#include "support/export.h"

namespace zul::cluster {
namespace {

enum Tag : int { tag_first = 77, tag_last = 78, tag_indices = 79 };
constexpr int stage_graph = -1002;

/// In turn q, process q receives from each partner in rank order; every process then waits at
/// the barrier. Upward turns have the lower ranks for partners, downward ones the higher.
template <Index I, class Send, class Receive>
void run_turns(const Communicator<I>& comm, bool upward, Send send, Receive receive) {
    const int rank = comm.rank(), size = comm.size();
    for (int q = upward ? 1 : 0; upward ? q < size : q < size - 1; ++q) {
        if (rank == q) {
            for (int p = upward ? 0 : q + 1; upward ? p < q : p < size; ++p) receive(p);
        } else if (upward ? rank < q : rank > q) {
            send(q);
        }
        comm.barrier();
    }
}

template <Index I, class Alloc>
int32_t pattern_step(ClusterRecord<I>& r, Alloc stage) {
    const Communicator<I> comm(r.communicator);
    const int rank = comm.rank(), size = comm.size();
    const int64_t n = r.n, L = r.local_row_count, f = r.first_row;
    const bool full = r.unsymmetric != 0;
    I* ranges = r.process_row_ranges.data();
    I* offsets = r.process_row_offsets.data();
    I* tp = r.transpose_column_pointer.data();
    I* tr = r.transpose_row_indices.data();
    I* placed = r.work_array_1.data();
    I* counts = r.received_row_counts.data();
    const I* rp = r.local_row_pointer.data();
    const I* rc = r.local_column_indices.data();

    std::fill_n(tp, n + 1, I(0));
    std::fill_n(tr, r.local_entry_count, I(0));
    std::fill_n(placed, n, I(0));

    // The row ranges of all processes.
    if (rank == 0) {
        ranges[0] = r.first_row;
        ranges[1] = r.last_row;
        for (int p = 1; p < size; ++p) {
            comm.receive(ranges + 2 * p, 1, p, tag_first);
            comm.receive(ranges + 2 * p + 1, 1, p, tag_last);
        }
    } else {
        comm.send(&r.first_row, 1, 0, tag_first);
        comm.send(&r.last_row, 1, 0, tag_last);
    }
    comm.broadcast(ranges, 2 * int64_t{size});
    offsets[0] = 0;
    for (int p = 0; p < size; ++p)
        offsets[p + 1] = offsets[p] + ranges[2 * p + 1] - ranges[2 * p] + 1;

    // The transpose of the own rows, by counting; a column outside the matrix is left out.
    const auto inside = [n](I c) { return c >= 0 && c < n; };
    for (int64_t e = 0; e < rp[L]; ++e) {
        if (inside(rc[e])) ++tp[rc[e] + 1];
    }
    comm.barrier();
    std::partial_sum(tp, tp + n + 1, tp);
    comm.barrier();
    for (int64_t i = 0; i < L; ++i) {
        for (I e = rp[i]; e < rp[i + 1]; ++e) {
            const I c = rc[e];
            if (inside(c)) tr[tp[c] + placed[c]++] = I(f + i);
        }
    }

    // The lengths of the own graph rows: each partner sends its column starts over our rows.
    I* gp = r.graph_row_pointer.data();
    std::fill_n(counts, int64_t{size} * L, I(0));
    if (full) {
        std::fill_n(gp, L + 1, I(0));
    } else {
        std::copy_n(rp, L + 1, gp);
    }
    const auto send_slice = [&](int q) {
        comm.send(tp + ranges[2 * q], int64_t{ranges[2 * q + 1]} - ranges[2 * q] + 2, q, tag_last);
    };
    const auto receive_slice = [&](int p) {
        I* b = r.work_array_2.data();
        comm.receive(b, L + 1, p, tag_last);
        for (int64_t i = 0; i < L; ++i) {
            gp[i] += b[i] - b[0];
            counts[p * L + i] = b[i + 1] - b[i];
        }
        gp[L] += b[L] - b[0];
    };
    run_turns(comm, true, send_slice, receive_slice);
    if (full) {
        for (int64_t i = 0; i <= L; ++i) gp[i] += tp[f + i] - tp[f] - I(i);
        run_turns(comm, false, send_slice, receive_slice);
    } else {
        for (int64_t i = 0; i <= L; ++i) gp[i] += tp[f + i] - I(2 * i);
    }
    r.graph_entry_count = gp[L];

    if (int error = stage(r, stage_graph)) return error;

    // Placement: the partners' rows in rank order, then the own ones.
    std::fill_n(placed, L, I(0));
    I* gc = r.graph_column_indices.data();
    const auto place = [&](int64_t i, I v) { gc[gp[i] + placed[i]++] = v; };
    const auto send_rows = [&](int q) {
        const I begin = tp[ranges[2 * q]];
        const I k = tp[ranges[2 * q + 1] + 1] - begin;
        comm.send(&k, 1, q, tag_first);
        comm.send(tr + begin, k, q, tag_indices);
    };
    const auto receive_rows = [&](int p) {
        I k = 0;
        comm.receive(&k, 1, p, tag_first);
        I* rows = r.work_array_3.data();
        comm.receive(rows, k, p, tag_indices);
        int64_t at = 0;
        for (int64_t i = 0; i < L; ++i) {
            for (I c = 0; c < counts[p * L + i]; ++c) place(i, rows[at++]);
        }
    };
    run_turns(comm, true, send_rows, receive_rows);
    for (int64_t i = 0; i < L; ++i) {
        const int64_t d = f + i;
        if (full) {
            for (I e = tp[d]; e < tp[d + 1]; ++e) {
                if (tr[e] != d) place(i, tr[e]);
            }
        } else {
            for (I e = tp[d]; e < tp[d + 1] - 1; ++e) place(i, tr[e]);
            for (I e = rp[i] + 1; e < rp[i + 1]; ++e) place(i, rc[e]);
        }
    }
    if (full) {
        run_turns(comm, false, send_rows, receive_rows);

        // Full storage: the graph rows hold the columns alone; merge the own rows in.
        Accounted<I, I> pointer, marker, columns;
        if (int error = r.allocate(pointer, L + 2)) return error;
        if (int error = r.allocate(marker, n + 1)) return error;
        pointer[0] = 0;
        std::fill_n(marker.data(), n, I(0));
        I t = 0;
        for (int64_t i = 0; i < L; ++i) {
            t += gp[i + 1] - gp[i];
            for (I e = gp[i]; e < gp[i + 1]; ++e) marker[gc[e]] = I(i + 1);
            for (I e = rp[i]; e < rp[i + 1]; ++e) {
                if (rc[e] != f + i && inside(rc[e]) && marker[rc[e]] != i + 1) ++t;
            }
            pointer[i + 1] = t;
        }
        marker = Accounted<I, I>();
        if (int error = r.allocate(columns, int64_t{t} + 1)) return error;
        for (int64_t i = 0; i < L; ++i) {
            const I end = I(n + 1), d = I(f + i);
            I x = gp[i], y = rp[i], out = pointer[i];
            for (;;) {
                const I a = x < gp[i + 1] ? gc[x] : end;
                const I b = y < rp[i + 1] ? rc[y] : end;
                if (a == end && b == end) break;
                if (b == d || (b != end && !inside(b))) {
                    ++y;
                } else if (a == b) {
                    columns[out++] = a, ++x, ++y;
                } else if (a < b) {
                    columns[out++] = a, ++x;
                } else {
                    columns[out++] = b, ++y;
                }
            }
        }
        r.graph_row_pointer = std::move(pointer);
        r.graph_column_indices = std::move(columns);
        gp = r.graph_row_pointer.data();
    }

    // The global row starts, gathered on rank 0 and made global there.
    Buffer<I> sizes(size, 128), displacements(size, 128);
    if (!comm.all_succeeded(sizes && displacements)) return -2;
    for (int p = 0; p < size; ++p) {
        sizes[p] = offsets[p + 1] - offsets[p];
        displacements[p] = p ? displacements[p - 1] + sizes[p - 1] : 0;
    }
    I* global_graph = r.global_graph_row_pointer.data();
    I* global_full = r.global_full_row_pointer.data();
    global_graph[0] = global_full[0] = 0;
    comm.gatherv(gp + 1, L, global_graph + 1, sizes.data(), displacements.data());
    if (full) comm.gatherv(rp + 1, L, global_full + 1, sizes.data(), displacements.data());
    if (rank == 0) {
        for (int p = 1; p < size; ++p) {
            for (I j = offsets[p]; j < offsets[p + 1]; ++j) {
                global_graph[j + 1] += global_graph[offsets[p]];
                if (full) global_full[j + 1] += global_full[offsets[p]];
            }
        }
        if (!full) {
            for (int64_t j = 0; j <= n; ++j) global_full[j] = global_graph[j] + I(j);
        }
    }
    comm.broadcast(global_full, n + 1);
    comm.broadcast(global_graph, n + 1);
    return 0;
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_][sp_]create_pattern_for_metis_omp
#define ZUL_GRAPH_STEPS(prefix, I)                                                               \
    ZUL_EXPORT int32_t prefix##create_pattern_for_metis_omp(zul::cluster::ClusterRecord<I>* r) { \
        return zul::cluster::pattern_step<I>(                                                    \
            *r, [](zul::cluster::ClusterRecord<I>& record, int stage) {                          \
                return prefix##f_alloc_data(&record, stage);                                     \
            });                                                                                  \
    }
ZUL_CKSV_FOR_EACH_BUILD(ZUL_GRAPH_STEPS)
