// Variable blocks of the distributed matrix: runs of consecutive rows whose patterns are nearly
// the same become one block, and the record is rewritten to describe the graph of the blocks,
// each process owning a consecutive range of them. Each process numbers the blocks of its own
// rows; rank 0 decides the pairs of rows on either side of a process boundary. A block that
// reaches across a boundary is owned by the later process.
#include <algorithm>
#include <numeric>

#include "cluster/ordering/dissection.h"
#include "platform/cluster/steps.h"
#include "support/export.h"

namespace zul::cluster {
namespace {

/// Positions that the patterns of rows x and y share when each includes its own diagonal: the
/// columns in both lists, plus one for y in a and one for x in b. Both lists are ascending.
template <Index I>
I intersect_count(I x, const I* a, I na, I y, const I* b, I nb) {
    // i and j come back from shared_positions as the places where its walk stopped, so the two
    // loops below finish whichever list still has entries.
    I i = 0, j = 0;
    I s = shared_positions(x, a, na, y, b, nb, i, j);
    // A leftover column of a still counts when it is y, the diagonal that row y is taken to
    // include, or when it equals the last column of b. The nb > 0 test keeps an empty b from being
    // read at index -1.
    for (; i < na; ++i) s += a[i] == y || (nb > 0 && a[i] == b[nb - 1]);
    for (; j < nb; ++j) s += b[j] == x || (na > 0 && b[j] == a[na - 1]);
    return s;
}

/// The similarity of rows u and v = u + 1. At a process boundary the shared part is measured
/// against the longer length itself rather than that length plus one.
struct PairTest {
    // Share of common positions that two rows need, as a fraction: 0.8 means 80 percent.
    double threshold;
    // Whether row_markers takes part; when false the array is never read here.
    bool marks;
    template <Index I>
    bool operator()(const I* markers, I u, const I* a, I la, I v, const I* b, I lb,
                    bool boundary) const {
        // A marked row fails the test with both of its neighbours and so ends up as a block of its
        // own.
        const bool marked = marks && (markers[u] == 1 || markers[v] == 1);
        // Two rows without entries count as alike; an empty row next to a filled one does not.
        // Settling both cases here keeps the divisions below away from a zero length.
        if (la == 0 && lb == 0) return !marked;
        if (la == 0 || lb == 0 || marked) return false;
        // The ratio of the lengths is a cheap first test that spares the walk over both lists when
        // the sizes alone differ too much.
        const double longer = double(std::max(la, lb));
        if (double(std::min(la, lb)) / longer < threshold) return false;
        const double s = double(intersect_count(u, a, la, v, b, lb));
        // Inside a process the longer row counts with its diagonal. With lengths 4 and 5 and a
        // threshold of 0.8, 4 / 5 passes the length test; then s / 6 needs s = 5, while at a
        // process boundary s / 5 is content with s = 4.
        return s / (boundary ? longer : longer + 1) >= threshold;
    }
};

/// Numbers the blocks: `block_of_row` by row, counted from 0 at the first row of the process
/// that holds the row, and `block_distribution` the first block of every process, then the
/// count. Both the same on every process. 0, or -2 on every process.
template <Index I>
int32_t compress(ClusterRecord<I>& r, I* block_of_row, I* block_distribution) {
    const Communicator<I> comm(r.communicator);
    const int P = comm.size();
    const bool root = comm.rank() == 0;
    const int64_t L = r.local_row_count, f = r.first_row;
    const I* params = r.solver_parameters;
    // The parameter holds the percentage negated: -80 gives a threshold of 0.8. Either of the two
    // other parameters switches the markers on.
    const PairTest similar{double(-params[36]) / 100.0, params[30] != 0 || params[35] != 0};
    const I* markers = r.row_markers.data();
    const I* gp = r.graph_row_pointer.data();
    const I* gc = r.graph_column_indices.data();
    const I* offsets = r.process_row_offsets.data();
    const auto list = [&](int64_t i) { return gc + gp[i]; };
    const auto length = [&](int64_t i) { return I(gp[i + 1] - gp[i]); };

    Accounted<I, I> scan;
    if (int error = r.allocate(scan, int64_t{r.n} + 1)) return error;
    I c = 0;
    // Each row is compared with the row just before it, not with the first row of its block, so a
    // long block may drift: its first and last rows need not be similar to each other.
    for (int64_t i = 0; i < L; ++i) {
        if (i > 0 && !similar(markers, I(f + i - 1), list(i - 1), length(i - 1), I(f + i), list(i),
                              length(i), false)) {
            ++c;
        }
        scan[i] = c;
    }
    // A process without rows has no block.
    const I own_blocks = L > 0 ? c + 1 : 0;

    // work_array_1 is cut into slices of P entries: lengths of the first rows, lengths of the last
    // rows, counts, displacements, and further down first_at and last_at. Six slices are in use at
    // once, so they must not overlap.
    I* counts = r.work_array_1.data() + 2 * P;
    I* displacements = r.work_array_1.data() + 3 * P;
    I* first_lengths = r.work_array_1.data();
    I* last_lengths = r.work_array_1.data() + P;
    if (root) {
        for (int p = 0; p < P; ++p) {
            counts[p] = offsets[p + 1] - offsets[p];
            displacements[p] = offsets[p];
        }
    }
    comm.barrier();
    // After this only rank 0 has the numbers of all rows, each still counted from 0 within its
    // process; the broadcast at the end hands them to the others.
    comm.gatherv(scan.data(), L, block_of_row, counts, displacements);
    if (root) {
        for (int p = 0; p < P; ++p) counts[p] = 1, displacements[p] = p;
    }
    // The counts land one place to the right so that the running sum turns them into starts: 3, 0
    // and 2 blocks give 0, 3, 3, 5.
    comm.gatherv(&own_blocks, 1, block_distribution + 1, counts, displacements);
    if (root) {
        block_distribution[0] = 0;
        std::partial_sum(block_distribution, block_distribution + P + 1, block_distribution);
    }
    const I first_length = L > 0 ? length(0) : 0, last_length = L > 0 ? length(L - 1) : 0;
    // The counts of one and the displacements p set for the previous gather still hold here and
    // serve both lengths. They have to be used before gather_rows overwrites them.
    comm.gatherv(&first_length, 1, first_lengths, counts, displacements);
    comm.gatherv(&last_length, 1, last_lengths, counts, displacements);

    // The first and the last row of every process, on rank 0.
    const auto gather_rows = [&](Buffer<I>& rows, const I* lengths, const I* own, I own_length) {
        // Only rank 0 can fail here, as it alone allocates. The status is broadcast before the
        // gather so that all processes leave together; otherwise the rest would wait in a
        // collective call that rank 0 never enters.
        int32_t status = 0;
        if (root) {
            int64_t total = 0;
            for (int p = 0; p < P; ++p) {
                counts[p] = lengths[p];
                displacements[p] = I(total);
                total += lengths[p];
            }
            // At least one entry is requested, so that a matrix whose boundary rows are all empty
            // is not mistaken for a failed allocation.
            rows = Buffer<I>(std::max<int64_t>(total, 1), 128);
            if (!rows) status = -2;
        }
        comm.broadcast(&status, 1);
        if (status == 0) comm.gatherv(own, own_length, rows.data(), counts, displacements);
        return status;
    };
    Buffer<I> first_rows, last_rows;
    I* first_at = r.work_array_1.data() + 4 * P;
    I* last_at = r.work_array_1.data() + 5 * P;
    if (int32_t status = gather_rows(first_rows, first_lengths, L > 0 ? list(0) : gc, first_length))
        return status;
    // The next gather reuses displacements, so the starts of the first rows are saved before it
    // runs.
    if (root) std::copy_n(displacements, P, first_at);
    if (int32_t status =
            gather_rows(last_rows, last_lengths, L > 0 ? list(L - 1) : gc, last_length))
        return status;

    // The boundaries between processes that hold rows: a similar one joins the later process's
    // first block to the earlier one's last.
    if (root) {
        std::copy_n(displacements, P, last_at);
        // Number of boundaries joined so far. Each join removes one block, so every later start
        // moves down by this amount. Starts 0, 3, 3, 5 with an empty process 1 and a similar
        // boundary between 0 and 2 become 0, 2, 2, 4: block 2 is now both the last of process 0
        // and the first of process 2, and process 2 owns it.
        I joined = 0;
        int earlier = -1;
        for (int p = 0; p < P; ++p) {
            // Processes without rows are passed over, so the comparison is made between the
            // nearest neighbours that do hold rows.
            if (offsets[p + 1] == offsets[p]) continue;
            if (earlier >= 0) {
                const I u = offsets[p] - 1, v = offsets[p];
                joined +=
                    similar(markers, u, last_rows.data() + last_at[earlier], last_lengths[earlier],
                            v, first_rows.data() + first_at[p], first_lengths[p], true);
            }
            block_distribution[p] -= joined;
            earlier = p;
        }
        block_distribution[P] -= joined;
        // A process without rows owns no block: it starts where the next one does.
        for (int p = P - 1; p >= 0; --p) {
            // Going downwards lets a run of empty processes take over the start of the next filled
            // one, or the total count at the end. Their own entries were not lowered by joined
            // above and would otherwise be too large.
            if (offsets[p + 1] == offsets[p]) block_distribution[p] = block_distribution[p + 1];
        }
    }
    comm.broadcast(block_of_row, r.n);
    comm.broadcast(block_distribution, int64_t{P} + 1);
    return 0;
}

/// The rows (graph rows with `from_graph`, otherwise the stored rows) of every row whose block
/// this process owns, in the sorted order of work_array_3 (blocks) and work_array_4 (rows).
template <Index I>
int32_t redistribute(ClusterRecord<I>& r, Accounted<I, I>& pointer, Accounted<I, I>& columns,
                     const I* block_distribution, bool from_graph) {
    const Communicator<I> comm(r.communicator);
    const int P = comm.size(), rank = comm.rank();
    const int64_t n = r.n, f = r.first_row;
    const I* offsets = r.process_row_offsets.data();
    const I* sp = from_graph ? r.graph_row_pointer.data() : r.local_row_pointer.data();
    const I* sc = from_graph ? r.graph_column_indices.data() : r.local_column_indices.data();
    const I* blocks = r.work_array_3.data();
    const I* rows = r.work_array_4.data();

    // Row pointer over all n rows, the same on every process, so that each can compute the length
    // of any row without asking its holder.
    Accounted<I, I> global;
    if (int error = r.allocate(global, n + 2)) return error;
    if (int error = r.allocate(pointer, n + 2)) return error;
    I* counts = r.work_array_1.data();
    I* displacements = counts + P;
    for (int p = 0; p < P; ++p) {
        counts[p] = offsets[p + 1] - offsets[p];
        displacements[p] = offsets[p];
    }
    global[0] = 0;
    comm.gatherv(sp + 1, r.local_row_count, global.data() + 1, counts, displacements);
    if (rank == 0) {
        // Each process's pointers count from 0, so its part is raised by the final end of the part
        // before it; ascending p makes that end ready in time. Row lengths 2, 3 on process 0 and 4
        // on process 1 arrive as 0, 2, 5, 4 and become 0, 2, 5, 9.
        for (int p = 1; p < P; ++p) {
            for (I j = offsets[p]; j < offsets[p + 1]; ++j) global[j + 1] += global[offsets[p]];
        }
    }
    comm.broadcast(global.data(), n + 1);
    const auto length = [&](I v) { return global[v + 1] - global[v]; };
    // The first process whose range holds the value.
    const auto owner = [P](const I* starts, I value) {
        // upper_bound steps past processes with empty ranges: starts 0, 2, 2 and value 2 give 3 -
        // 1 = 2, not the empty process 1.
        return int(std::upper_bound(starts, starts + P, value) - starts) - 1;
    };
    const I first_block = block_distribution[rank], end_block = block_distribution[rank + 1];
    const auto owned = [&](I block) { return block >= first_block && block < end_block; };

    // The rows that this process will hold are numbered in the sorted order, not by input row.
    // pointer follows that numbering, and merge_lists depends on it.
    int64_t owned_rows = 0;
    pointer[0] = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (!owned(blocks[i])) continue;
        pointer[owned_rows + 1] = pointer[owned_rows] + length(rows[i]);
        ++owned_rows;
    }
    if (int error = r.allocate(columns, int64_t{pointer[owned_rows]} + 1)) return error;

    // S gathers the entries to send to each process and T those to receive from each, both shifted
    // by one place for the running sum. They lie behind counts and displacements in work_array_1.
    I* S = r.work_array_1.data() + 2 * P;
    I* T = S + P + 1;
    std::fill_n(S, 2 * (int64_t{P} + 1), I(0));
    comm.barrier();
    int64_t incoming = 0;
    // Every process walks the same list with the same lengths, so sender and receiver reach
    // matching sizes without exchanging them. Rows that stay on this process are in neither count.
    for (int64_t i = 0; i < n; ++i) {
        const int q = owner(block_distribution, blocks[i]);
        const int s = owner(offsets, rows[i]);
        const I l = length(rows[i]);
        if (q == rank && s != rank) T[s + 1] += l, incoming += l;
        if (q != rank && s == rank) S[q + 1] += l;
    }
    comm.barrier();
    for (int t = 0; t < P; ++t) S[t + 1] += S[t], T[t + 1] += T[t];

    Accounted<I, I> sending, receiving;
    if (int error = r.allocate(sending, int64_t{S[P]} + 2)) return error;
    if (int error = r.allocate(receiving, incoming + 2)) return error;
    // S[q] serves as the write position for process q while packing. Rows go in following the
    // sorted list, the order in which the receiver takes them out again.
    for (int64_t i = 0; i < n; ++i) {
        const int q = owner(block_distribution, blocks[i]);
        if (q == rank || owner(offsets, rows[i]) != rank) continue;
        const int64_t local = rows[i] - f;
        S[q] = I(std::copy(sc + sp[local], sc + sp[local + 1], sending.data() + S[q]) -
                 sending.data());
    }
    // Packing has moved each S[q] to the end of its part, which is the start of the next one;
    // shifting by one place restores the starts.
    for (int t = P; t >= 1; --t) S[t] = S[t - 1];
    S[0] = 0;
    for (int p = 0; p < P; ++p) {
        counts[p] = S[p + 1] - S[p];
        displacements[p] = S[p];
    }
    // Each process is the root once and scatters what it packed. counts and displacements describe
    // the caller's own sending buffer, so they matter only in the round where root equals rank.
    // All processes must run the rounds in the same order.
    for (int root = 0; root < P; ++root) {
        comm.scatterv(sending.data(), counts, displacements, receiving.data() + T[root],
                      T[root + 1] - T[root], root);
    }
    comm.barrier();

    int64_t at = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (!owned(blocks[i])) continue;
        const int s = owner(offsets, rows[i]);
        // Rows are written in the order in which pointer was built, so at must advance for local
        // and received rows alike.
        I* out = columns.data() + pointer[at++];
        if (s == rank) {
            const int64_t local = rows[i] - f;
            std::copy(sc + sp[local], sc + sp[local + 1], out);
        } else {
            const I l = length(rows[i]);
            std::copy_n(receiving.data() + T[s], l, out);
            // T[s] moves along the part received from s; its rows lie there in the order of this
            // loop, so no row numbers had to be sent with them.
            T[s] += l;
        }
    }
    comm.barrier();
    return 0;
}

/// The lists of distinct blocks that the rows of each own block reach, in the order first met;
/// `keep_own` keeps the block itself.
template <Index I>
int32_t merge_lists(ClusterRecord<I>& r, const Accounted<I, I>& rp, const Accounted<I, I>& rc,
                    const I* block_of_row, I first_block, I own_blocks, bool keep_own,
                    Accounted<I, I>& pointer, Accounted<I, I>& indices) {
    const int64_t n = r.n;
    I* marker = r.work_array_2.data();
    const I* blocks = r.work_array_3.data();
    if (int error = r.allocate(pointer, int64_t{own_blocks} + 2)) return error;
    std::fill_n(marker, n, I(0));
    std::fill_n(pointer.data(), int64_t{own_blocks} + 1, I(0));
    // Goes over every entry of the own rows as a pair of blocks (c, d). j counts own rows just as
    // redistribute did, so it must advance even for a row without entries. The sorted list brings
    // the rows of one block together, in ascending blocks.
    const auto visit = [&](auto&& take) {
        int64_t j = 0;
        for (int64_t i = 0; i < n; ++i) {
            const I c = blocks[i];
            if (c < first_block || c >= first_block + own_blocks) continue;
            for (I e = rp[j]; e < rp[j + 1]; ++e) {
                const I d = block_of_row[rc[e]];
                if (keep_own || d != c) take(c, d);
            }
            ++j;
        }
    };
    visit([&](I c, I d) {
        // marker[d] holds one more than the last block that counted d, so repeats within block c
        // are skipped. This works only because c never decreases.
        if (marker[d] <= c) marker[d] = c + 1, ++pointer[c - first_block + 1];
    });
    std::partial_sum(pointer.data(), pointer.data() + own_blocks + 1, pointer.data());
    if (int error = r.allocate(indices, int64_t{pointer[own_blocks]} + 1)) return error;
    // The second pass uses the marker in another sense, so the values of the first have to be
    // cleared.
    std::fill_n(marker, n, I(0));
    I current = -1, t = 0;
    visit([&](I c, I d) {
        if (c != current) current = c, t = 0;
        const I b0 = pointer[c - first_block];
        // The marker now keeps one more than the slot given to d. Slots of earlier blocks lie
        // below b0, so their markers are at most b0 and count as unseen: with b0 = 5 an earlier
        // block leaves at most 5, while the first slot of this block writes 6.
        if (marker[d] <= b0) indices[b0 + t] = d, marker[d] = b0 + 1 + t, ++t;
    });
    return 0;
}

/// The graph of the own blocks, and with full storage their pattern. 0, or -2 on every process.
template <Index I>
int32_t set_up_blocks(ClusterRecord<I>& r, const I* block_of_row, const I* block_distribution,
                      Accounted<I, I>& graph_pointer, Accounted<I, I>& graph_indices,
                      Accounted<I, I>& pattern_pointer, Accounted<I, I>& pattern_indices) {
    const int64_t n = r.n;
    I* blocks = r.work_array_3.data();
    I* rows = r.work_array_4.data();
    // Sorting the pairs by block puts the rows of each block side by side. Both calls of
    // redistribute and merge_lists read this list, so work_array_3 and work_array_4 must stay
    // unchanged until the end.
    for (int64_t i = 0; i < n; ++i) rows[i] = I(i), blocks[i] = block_of_row[i];
    quick_sort2(rows, blocks, n);
    Accounted<I, I> grp, grc, mrp, mrc;
    if (int error = redistribute(r, grp, grc, block_distribution, true)) return error;
    if (int error = redistribute(r, mrp, mrc, block_distribution, false)) return error;
    const I first = block_distribution[r.process_rank];
    const I own = block_distribution[r.process_rank + 1] - first;
    // The graph leaves out the block itself, while the pattern below keeps it, so a diagonal block
    // appears there when an entry of the rows falls into it.
    if (int error =
            merge_lists(r, grp, grc, block_of_row, first, own, false, graph_pointer, graph_indices))
        return error;
    if (r.unsymmetric) {
        return merge_lists(r, mrp, mrc, block_of_row, first, own, true, pattern_pointer,
                           pattern_indices);
    }
    return 0;
}

// Builds the blocks from the row-level record, then moves the row-level sizes and offsets into the
// row_level_ fields and puts the block-level ones in their place. Afterwards n, first_row,
// last_row and the graph count blocks. All processes must call it together, as it consists of
// collective steps.
template <Index I>
int32_t block_step(ClusterRecord<I>& r) {
    const Communicator<I> comm(r.communicator);
    const int P = comm.size(), rank = comm.rank();
    const int64_t n = r.n;
    for (auto* work : {&r.work_array_1, &r.work_array_2, &r.work_array_3, &r.work_array_4})
        *work = Accounted<I, I>();
    Accounted<I, I> distribution, block_of_row;
    // The size covers both uses: compress needs 6P entries and redistribute 4P + 2. For P = 2
    // there are 14, against 12 and 10.
    if (r.allocate(r.work_array_1, (int64_t{P} + 4) * P + 2) ||
        r.allocate(distribution, 2 * int64_t{P} + 1) || r.allocate(block_of_row, n + 1) ||
        r.allocate(r.work_array_2, n + 2) || r.allocate(r.work_array_3, n + 2) ||
        r.allocate(r.work_array_4, n + 2)) {
        return -2;
    }
    for (int64_t i = 0; i < n; ++i) block_of_row[i] = I(i);
    if (int32_t error = compress(r, block_of_row.data(), distribution.data())) return error;
    const I* offsets = r.process_row_offsets.data();
    for (int p = 0; p < P; ++p) {
        // Turns numbers local to a process into global ones. At a joined boundary the later
        // process's block 0 gets the number of the earlier one's last block: with starts 0, 2, 2,
        // 4, local block 2 of process 0 and local block 0 of process 2 both become 2.
        for (I i = offsets[p]; i < offsets[p + 1]; ++i) block_of_row[i] += distribution[p];
    }
    const I nb = distribution[P];
    Accounted<I, I> graph_pointer, graph_indices, pattern_pointer, pattern_indices;
    if (set_up_blocks(r, block_of_row.data(), distribution.data(), graph_pointer, graph_indices,
                      pattern_pointer, pattern_indices)) {
        return -1;
    }
    Accounted<I, I> first_row;
    if (int error = r.allocate(first_row, int64_t{nb} + 2)) return error;
    std::fill_n(first_row.data(), int64_t{nb} + 1, I(0));
    // Counts the rows of each block one place to the right, so the sum gives the first row of
    // each: sizes 2, 1, 3 become 0, 2, 3, 6. This describes the blocks because each consists of
    // consecutive rows.
    for (int64_t i = 0; i < n; ++i) ++first_row[block_of_row[i] + 1];
    std::partial_sum(first_row.data(), first_row.data() + nb + 1, first_row.data());
    const I first = distribution[rank], own = distribution[rank + 1] - first;
    for (I k = 0; k < own; ++k) {
        // merge_lists leaves the blocks in the order first met; sorting makes each list ascending.
        quick_sort1(graph_indices.data() + graph_pointer[k],
                    graph_pointer[k + 1] - graph_pointer[k]);
        if (r.unsymmetric) {
            quick_sort1(pattern_indices.data() + pattern_pointer[k],
                        pattern_pointer[k + 1] - pattern_pointer[k]);
        }
    }

    // The row-level values have to be saved before the assignments below replace them. first and
    // own were read from distribution earlier, since it is moved away here too.
    r.row_level_process_row_offsets = std::move(r.process_row_offsets);
    r.row_level_n = r.n;
    r.row_level_local_row_count = r.local_row_count;
    r.row_level_first_row = r.first_row;
    r.row_level_last_row = r.last_row;
    r.block_of_row = std::move(block_of_row);
    r.first_row = first;
    r.block_first_row = std::move(first_row);
    r.local_row_count = own;
    // A process that owns no block gets last_row = first_row - 1, an empty range. That can happen
    // even to a process with rows, when its only block joins the next one's.
    r.last_row = first + own - 1;
    r.process_row_offsets = std::move(distribution);
    r.n = nb;
    r.block_pattern_pointer = std::move(pattern_pointer);
    r.block_pattern_indices = std::move(pattern_indices);
    r.graph_row_pointer = std::move(graph_pointer);
    r.graph_column_indices = std::move(graph_indices);

    Accounted<I, I> full, graph;
    if (r.allocate(full, int64_t{nb} + 2) || r.allocate(graph, int64_t{nb} + 2)) return -2;
    r.row_level_global_full_row_pointer = std::move(r.global_full_row_pointer);
    r.row_level_global_graph_row_pointer = std::move(r.global_graph_row_pointer);
    r.global_full_row_pointer = std::move(full);
    r.global_graph_row_pointer = std::move(graph);
    I* F = r.global_full_row_pointer.data();
    I* G = r.global_graph_row_pointer.data();
    const I* d = r.process_row_offsets.data();
    Accounted<I, I> counts, displacements;
    if (r.allocate(counts, int64_t{P} + 1) || r.allocate(displacements, int64_t{P} + 1)) return -2;
    for (int p = 0; p < P; ++p) {
        counts[p] = d[p + 1] - d[p];
        // The displacements equal the block starts d[p], built up from the counts.
        displacements[p] = p ? displacements[p - 1] + counts[p - 1] : 0;
    }
    G[0] = F[0] = 0;
    // The leading 0 of each local pointer is left out; G[0] and F[0] supply it once for the whole
    // matrix.
    comm.gatherv(r.graph_row_pointer.data() + 1, own, G + 1, counts.data(), displacements.data());
    if (r.unsymmetric) {
        comm.gatherv(r.block_pattern_pointer.data() + 1, own, F + 1, counts.data(),
                     displacements.data());
    }
    if (rank == 0) {
        for (int p = 1; p < P; ++p) {
            for (I b = d[p]; b < d[p + 1]; ++b) {
                // Local ends become global ones by adding the end of the preceding processes, as
                // redistribute does for the rows.
                G[b + 1] += G[d[p]];
                if (r.unsymmetric) F[b + 1] += F[d[p]];
            }
        }
        if (!r.unsymmetric) {
            // With symmetric storage no pattern was built, so the full pointer is the graph's plus
            // one diagonal block per block row: G = 0, 2, 5 gives F = 0, 3, 7.
            for (I b = 0; b <= nb; ++b) F[b] = G[b] + b;
        }
    }
    comm.broadcast(F, int64_t{nb} + 1);
    comm.broadcast(G, int64_t{nb} + 1);
    for (auto* work : {&r.work_array_1, &r.work_array_2, &r.work_array_3, &r.work_array_4})
        *work = Accounted<I, I>();
    return 0;
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_][sp_]create_vbsr_omp
#define ZUL_BLOCK_STEPS(prefix, I)                                                  \
    ZUL_EXPORT int32_t prefix##create_vbsr_omp(zul::cluster::ClusterRecord<I>* r) { \
        return zul::cluster::block_step<I>(*r);                                     \
    }
// Each build gets one exported function with its own index type. It dereferences the record at
// once, so r must not be null, and passes the status of block_step on unchanged.
ZUL_CKSV_FOR_EACH_BUILD(ZUL_BLOCK_STEPS)
