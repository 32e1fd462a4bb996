// The distributed matrix: every process passes the rows of its range, and rank 0 receives their
// sum in one-based CSR form. Disjoint ranges that tile 1..n are gathered; overlapping ones are
// cut into one part a process, merged row by row and then gathered.
#include "cluster/assembly.h"

#include <numeric>

#include "cluster/merge.h"
#include "platform/solver/builds.h"
#include "spblas/algebra.h"
#include "support/export.h"
#include "zul/cluster.h"

namespace zul::cluster {
namespace {

/// The caller's input and output.
template <Real R, Index I>
struct Assembly {
    InputForm form;
    // Holds the pointers of the own rows only, rows() + 1 of them in the caller's index base. An
    // empty range never reads it, because local_entries checks the range first and the row loops
    // run zero times.
    const I* row_pointer;
    const I* columns;
    const R* values;
    // The three output pointers are dereferenced on rank 0 only; the other processes pass null
    // receive arrays to the gathers.
    I** out_row_pointer;
    I** out_columns;
    R** out_values;
    // Decides whether the value exchanges run at all, so it must be alike on every process. It
    // follows from the phase, which exchange_ranges has compared by then.
    bool with_values;

    int64_t local_entries() const {
        return form.empty() ? 0 : row_pointer[form.rows()] - form.base();
    }
    /// The position of a local row's first entry, counted from 0.
    int64_t row_start(int64_t local_row) const { return row_pointer[local_row] - row_pointer[0]; }
};

/// Rank 0's output arrays, handed to the caller as soon as they exist.
template <Real R, Index I>
bool allocate_output(const Communicator<I>& comm, Assembly<R, I>& a, int64_t entries) {
    // Only rank 0 can fail here, so callers pass the result through agree. In each path this is
    // the last step that can fail, so the caller's pointers are never set in a call that then
    // returns an error.
    if (!comm.is_root()) return true;
    Buffer<I> row_pointer(a.form.n + 1, 128), columns(entries, 128);
    Buffer<R> values = buffer_if<R>(a.with_values, entries * a.form.block_reals());
    const bool ok = row_pointer && columns && (values || !a.with_values);
    // All arrays are handed over or none: if one allocation failed, the caller's pointers stay
    // untouched. Without values the value pointer is set to null, so the caller can tell that
    // there are none.
    if (ok) {
        *a.out_row_pointer = row_pointer.release();
        *a.out_columns = columns.release();
        *a.out_values = a.with_values ? values.release() : nullptr;
    }
    return ok;
}

/// Row pointers of rank 0's output from the rows' lengths in out[1..n]; the first is 1.
template <Index I>
void finish_row_pointer(I* out, int64_t n) {
    out[0] = 1;
    // Works in place, adding the leading 1 to the running sum of lengths. Lengths 2, 0, 3 stand as
    // 1, 2, 0, 3 and become 1, 3, 3, 6; an empty row repeats its pointer.
    std::partial_sum(out, out + n + 1, out);
}

// ---- Gather path ----------------------------------------------------------------------------

/// The processes with rows, in row order; false when they do not tile 1..n.
template <Index I>
bool chain_order(const Ranges<I>& ranges, int processes, int64_t n, Buffer<int32_t>& chain,
                 int& length) {
    length = 0;
    for (int p = 0; p < processes; ++p) {
        if (!ranges.empty(p)) chain[length++] = p;
    }
    // Rank order need not be row order, so the ranges are sorted by first row. Empty ranges were
    // left out above, as their bounds may lie anywhere and would break the chain.
    std::sort(chain.data(), chain.data() + length,
              [&](int32_t x, int32_t y) { return ranges.first[x] < ranges.first[y]; });
    // The next row that must start a range. With n = 6, ranges 1..3 and 4..6 move it from 1 to 4
    // to 7, which is n + 1. Ranges 1..3 and 5..6 fail at 5, where 4 was due; rows missing at the
    // end fail in the final comparison.
    int64_t next = 1;
    for (int k = 0; k < length; ++k) {
        if (ranges.first[chain[k]] != next) return false;
        next = ranges.last[chain[k]] + 1;
    }
    return next == n + 1;
}

// Concatenates the rows without merging, so it needs ranges that do not overlap. Each process
// works out the same counts and displacements from the shared ranges and entry counts, though only
// rank 0 receives. A process with an empty range still joins every collective, with zero counts.
template <Real R, Index I>
int64_t gather(const Communicator<I>& comm, Assembly<R, I>& a, const Ranges<I>& ranges) {
    const int P = comm.size();
    const int64_t b2 = a.form.block_reals();
    Buffer<int32_t> chain(P, 128);
    Buffer<I> entries(P, 128), entry_displacement(P, 128), rows(P, 128), row_displacement(P, 128),
        value_counts(P, 128), value_displacements(P, 128), lengths(a.form.rows(), 128);
    const bool ok = chain && entries && entry_displacement && rows && row_displacement &&
                    value_counts && value_displacements && lengths;
    if (const int64_t error = agree(comm, ok)) return error;
    int length = 0;
    // All processes hold the same ranges and reach the same verdict, so they can return here
    // without another agreement.
    if (!chain_order(ranges, P, a.form.n, chain, length)) return solver::ksv_bad_input;

    const I own = I(a.local_entries());
    comm.allgather(&own, entries.data(), 1);
    int64_t total = 0;
    for (int p = 0; p < P; ++p) {
        rows[p] = ranges.empty(p) ? 0 : ranges.last[p] - ranges.first[p] + 1;
        // The one-based first row serves directly as the displacement: lengths land in
        // out[first..last], and out[0] stays free for the leading 1.
        row_displacement[p] = ranges.empty(p) ? 0 : ranges.first[p];
        entry_displacement[p] = 0;
    }
    // Entries are placed in row order, not rank order. If rank 0 has rows 4..6 with 5 entries and
    // rank 1 has rows 1..3 with 7, the chain is 1, 0: rank 1 gets displacement 0, rank 0 gets 7,
    // and the total is 12.
    for (int k = 0; k < length; ++k) {
        entry_displacement[chain[k]] = total;
        total += entries[chain[k]];
    }
    for (int p = 0; p < P; ++p) {
        value_counts[p] = entries[p] * b2;
        value_displacements[p] = entry_displacement[p] * b2;
    }
    if (const int64_t error = agree(comm, allocate_output(comm, a, total))) return error;

    // Lengths travel instead of pointers, so that each process's base drops out.
    for (int64_t i = 0; i < a.form.rows(); ++i) {
        lengths[i] = a.row_pointer[i + 1] - a.row_pointer[i];
    }
    I* out_row_pointer = comm.is_root() ? *a.out_row_pointer : nullptr;
    comm.gatherv(lengths.data(), a.form.rows(), out_row_pointer, rows.data(),
                 row_displacement.data());
    comm.gatherv(a.columns, own, comm.is_root() ? *a.out_columns : nullptr, entries.data(),
                 entry_displacement.data());
    if (a.with_values) {
        comm.gatherv(a.values, own * b2, comm.is_root() ? *a.out_values : nullptr,
                     value_counts.data(), value_displacements.data());
    }
    if (!comm.is_root()) return 0;
    finish_row_pointer(out_row_pointer, a.form.n);
    I* columns = *a.out_columns;
    // The caller's input is const and was sent as it stands, so the shift to one-based columns is
    // done on the gathered copy. It adds 0 when the input is already one-based.
    for (int64_t k = 0; k < total; ++k) columns[k] += a.form.zero_based;
    // Changing the index base also changes the storage order inside a block, so the blocks are
    // transposed along with the column shift. A pattern has no values to turn, and a block of one
    // value would not change.
    if (a.with_values && a.form.zero_based && a.form.block > 1) {
        transpose_blocks(*a.out_values, total, a.form.block, a.form.components);
    }
    return 0;
}

// ---- Redistribution path --------------------------------------------------------------------

/// The uniform parts: q rows each, the last one to row n - 1 (zero-based).
struct Parts {
    int64_t n, q;
    int P;
    int64_t begin(int p) const { return p * q; }
    // The last part takes the remainder. With n = 10 and P = 4, q is 2 and the parts are [0,2),
    // [2,4), [4,6) and [6,10). When n < P, q is 0 and the last part holds all rows while the
    // others are empty.
    int64_t end(int p) const { return p == P - 1 ? n : (p + 1) * q; }
    int64_t rows(int p) const { return end(p) - begin(p); }
};

// Copes with any overlap and with blocks. Each process cuts its rows at the part borders and sends
// every piece to the part's process, which merges the pieces row by row. Unlike in gather, a gap
// between ranges is no error: a row that nobody passes has length zero in every sender's table.
template <Real R, Index I>
int64_t redistribute(const Communicator<I>& comm, Assembly<R, I>& a) {
    const int P = comm.size(), rank = comm.rank();
    const Parts parts{a.form.n, a.form.n / P, P};
    const int64_t b2 = a.form.block_reals(), nr = parts.rows(rank), stride = nr + 1;

    // This process's piece of every part: first local row, rows, entries.
    Buffer<I> send_first(P, 128), send_rows(P, 128), send_entries(P, 128), receive_first(P, 128),
        receive_rows(P, 128), receive_entries(P, 128);
    Buffer<int32_t> counts[4] = {Buffer<int32_t>(P, 128), Buffer<int32_t>(P, 128),
                                 Buffer<int32_t>(P, 128), Buffer<int32_t>(P, 128)};
    bool ok =
        send_first && send_rows && send_entries && receive_first && receive_rows && receive_entries;
    for (auto& table : counts) ok = ok && table;
    if (const int64_t error = agree(comm, ok)) return error;
    for (int p = 0; p < P; ++p) {
        // Intersects the own range with part p, zero-based and half-open. With n = 10, P = 4 and
        // own rows 4..7, the pieces are none, [3,4), [4,6) and [6,7). An empty own range gives e
        // <= s for every part, so the row pointers below are not read.
        const int64_t s = std::max(parts.begin(p), a.form.first - 1);
        const int64_t e = std::min(parts.end(p), a.form.last);
        send_first[p] = s;
        send_rows[p] = e > s ? e - s : 0;
        send_entries[p] =
            e > s ? a.row_start(e - (a.form.first - 1)) - a.row_start(s - (a.form.first - 1)) : 0;
    }
    comm.alltoall(send_first.data(), receive_first.data(), 1);
    comm.alltoall(send_rows.data(), receive_rows.data(), 1);
    comm.alltoall(send_entries.data(), receive_entries.data(), 1);

    int64_t received = 0, values_received = 0, sent = 0;
    for (int p = 0; p < P; ++p) {
        received += receive_entries[p];
        sent += send_entries[p];
    }
    values_received = a.with_values ? received * b2 : 0;
    // The 32-bit tables of the helpers bound a piece's size.
    const bool fits = std::max(received * b2, sent * b2) <= INT32_MAX && P * stride <= INT32_MAX;
    Buffer<I> piece_rows(P * stride, 128), lengths(a.form.rows(), 128), piece_offsets(P, 128),
        received_columns(received, 128);
    Buffer<R> received_values = buffer_if<R>(a.with_values, values_received);
    ok = fits && piece_rows && lengths && piece_offsets && received_columns &&
         (received_values || !a.with_values);
    // A piece too large for the tables is reported like a failed allocation, so all processes
    // leave together before the next collective.
    if (const int64_t error = agree(comm, ok)) return error;

    // Row lengths of each sender's piece, at their rows of the own part; then offsets.
    std::fill_n(piece_rows.data(), P * stride, 0);
    // Lengths are sent rather than pointers because they do not depend on the sender's base or on
    // where its piece starts.
    for (int64_t i = 0; i < a.form.rows(); ++i) {
        lengths[i] = a.row_pointer[i + 1] - a.row_pointer[i];
    }
    // The names are references to the four tables, not copies. The exchange lambda below refills
    // the same tables, so the row exchange must have finished with them first.
    auto [sc, sd, rc, rd] = std::tie(counts[0], counts[1], counts[2], counts[3]);
    for (int p = 0; p < P; ++p) {
        sc[p] = int32_t(send_rows[p]);
        sd[p] = int32_t(send_rows[p] ? send_first[p] - (a.form.first - 1) : 0);
        rc[p] = int32_t(receive_rows[p]);
        // Sender p owns the slots from p * stride on, one for each row of the own part and one
        // more. If the own part is [6,10), stride is 5, and a piece from sender 1 that starts at
        // row 7 goes to 7 - 6 + 5 = 6. Rows outside the piece keep the zero from the fill.
        rd[p] = int32_t(receive_rows[p] ? receive_first[p] - parts.begin(rank) + p * stride : 0);
    }
    comm.alltoallv(lengths.data(), sc.data(), sd.data(), piece_rows.data(), rc.data(), rd.data());
    for (int p = 0; p < P; ++p) {
        I* table = piece_rows.data() + p * stride;
        I sum = 0;
        // Turns lengths into starts in place: exchange stores the sum so far and returns the
        // length it replaces. Lengths 2, 0, 3 and the spare 0 become 0, 2, 2, 5, so a row's end is
        // always the next slot, also for the last row.
        for (int64_t i = 0; i <= nr; ++i) sum += std::exchange(table[i], sum);
    }

    // Columns and values, pieces in sender order.
    const auto exchange = [&](auto* send, auto* receive, int64_t width) {
        // Running sums suffice as send offsets because the parts follow each other in row order
        // and cover all rows, so the pieces lie back to back in the caller's arrays from the first
        // entry on.
        int64_t s = 0, r = 0;
        for (int p = 0; p < P; ++p) {
            sc[p] = int32_t(send_entries[p] * width);
            sd[p] = int32_t(s);
            rc[p] = int32_t(receive_entries[p] * width);
            rd[p] = int32_t(r);
            s += sc[p];
            r += rc[p];
        }
        comm.alltoallv(send, sc.data(), sd.data(), receive, rc.data(), rd.data());
    };
    exchange(a.columns, received_columns.data(), 1);
    for (int p = 0, r = 0; p < P; ++p) {
        piece_offsets[p] = r;
        r += int(receive_entries[p]);
    }
    if (a.with_values) exchange(a.values, received_values.data(), b2);

    // Merge each row of the own part; its pieces bound its length.
    const MergeSources<R, I> sources{piece_offsets.data(),
                                     piece_rows.data(),
                                     received_columns.data(),
                                     received_values.data(),
                                     P,
                                     stride,
                                     b2};
    Buffer<I> part_row_pointer(nr + 1, 128), part_columns(received, 128);
    Buffer<R> part_values = buffer_if<R>(a.with_values, received * b2);
    ok = part_row_pointer && part_columns && (part_values || !a.with_values);
    if (const int64_t error = agree(comm, ok)) return error;
    // Also the write position: each merged row starts where the last one ended, so the part stays
    // compact although the row lengths are known only after merging.
    I merged = 0;
    for (int64_t i = 0; i < nr; ++i) {
        const I length =
            merge_row(sources, i, part_columns.data() + merged,
                      a.with_values ? part_values.data() + merged * b2 : nullptr, int64_t{0});
        // Despite its name the array holds row lengths. They are gathered as they are, and
        // finish_row_pointer sums them on rank 0.
        part_row_pointer[i] = length;
        merged += length;
    }
    // The merge ran in the caller's base, which is the same on every process, so one shift and one
    // block transposition of the merged entries are enough.
    for (int64_t k = 0; k < merged; ++k) part_columns[k] += a.form.zero_based;
    if (a.with_values && a.form.zero_based && a.form.block > 1) {
        transpose_blocks(part_values.data(), merged, a.form.block, a.form.components);
    }

    // Gather the parts in rank order, which is row order.
    Buffer<I> part_entries(P, 128), entry_displacement(P, 128), part_rows(P, 128),
        row_displacement(P, 128), value_counts(P, 128), value_displacements(P, 128);
    ok = part_entries && entry_displacement && part_rows && row_displacement && value_counts &&
         value_displacements;
    if (const int64_t error = agree(comm, ok)) return error;
    comm.allgather(&merged, part_entries.data(), 1);
    int64_t total = 0;
    for (int p = 0; p < P; ++p) {
        entry_displacement[p] = total;
        value_counts[p] = part_entries[p] * b2;
        value_displacements[p] = total * b2;
        total += part_entries[p];
        part_rows[p] = parts.rows(p);
        // Parts count rows from 0; the added 1 skips out[0], which finish_row_pointer sets.
        row_displacement[p] = parts.begin(p) + 1;
    }
    if (const int64_t error = agree(comm, allocate_output(comm, a, total))) return error;
    I* out_row_pointer = comm.is_root() ? *a.out_row_pointer : nullptr;
    comm.gatherv(part_row_pointer.data(), nr, out_row_pointer, part_rows.data(),
                 row_displacement.data());
    comm.gatherv(part_columns.data(), merged, comm.is_root() ? *a.out_columns : nullptr,
                 part_entries.data(), entry_displacement.data());
    if (a.with_values) {
        comm.gatherv(part_values.data(), merged * b2, comm.is_root() ? *a.out_values : nullptr,
                     value_counts.data(), value_displacements.data());
    }
    if (comm.is_root()) finish_row_pointer(out_row_pointer, a.form.n);
    return 0;
}

// ---- Summation path ------------------------------------------------------------------------

/// One-based CSR of the rows of one part.
template <Real R, Index I>
struct PartMatrix {
    // Pointers start at 1, so the entry count is row_pointer[rows] - 1. The value array is kept in
    // reals, and a complex value takes two of them.
    Buffer<I> row_pointer, columns;
    Buffer<R> values;

    PartMatrix(int64_t rows, int64_t capacity, int64_t reals)
        : row_pointer(rows + 1, 128), columns(capacity, 128), values(capacity * reals, 128) {}
    explicit operator bool() const { return row_pointer && columns && values; }
};

/// C = A + B through the sparse sum of one-based CSR; false when C's room does not suffice.
template <Real R, Index I>
bool add_parts(int64_t m, int64_t n, bool complex, const PartMatrix<R, I>& a,
               const PartMatrix<R, I>& b, PartMatrix<R, I>& c) {
    // The null pointer argument only carries the value type, so one body serves real and complex.
    // For complex, pairs of reals are viewed as std::complex, whose layout is a real part followed
    // by an imaginary part.
    const auto sum = [&]<class T>(T*) {
        const auto* av = reinterpret_cast<const T*>(a.values.data());
        const auto* bv = reinterpret_cast<const T*>(b.values.data());
        auto* cv = reinterpret_cast<T*>(c.values.data());
        return spblas::add<T, I>(
            Op::none, 0, I(m), I(n), {av, a.columns.data(), a.row_pointer.data()}, T(1),
            {bv, b.columns.data(), b.row_pointer.data()},
            {cv, c.columns.data(), c.row_pointer.data(), 0, I(c.columns.size())});
    };
    return (complex ? sum(static_cast<std::complex<R>*>(nullptr))
                    : sum(static_cast<R*>(nullptr))) == 0;
}

/// Every process passes all n rows: each sums the pieces of one part, in stages, and rank 0
/// gathers the parts.
template <Real R, Index I>
int64_t sum_copies(const Communicator<I>& comm, Assembly<R, I>& a) {
    const int P = comm.size(), rank = comm.rank();
    const int64_t n = a.form.n, w = a.form.components;
    const bool with_values = a.with_values;
    Buffer<I> entries(P, 128), split(P, 128), own_counts(P, 128), contributions(P, 128);
    Buffer<int32_t> sc(P, 128), sd(P, 128), rc(P, 128), rd(P, 128);
    if (const int64_t error =
            agree(comm, entries && split && own_counts && contributions && sc && sd && rc && rd)) {
        return error;
    }
    // The split points, chosen by the process with the most entries.
    const I own = I(a.local_entries());
    comm.allgather(&own, entries.data(), 1);
    // max_element returns the first maximum and all processes hold the same counts, so a tie still
    // gives one chooser everywhere.
    const int chooser = int(std::max_element(entries.data(), entries.data() + P) - entries.data());
    if (rank == chooser) {
        const int64_t target = entries[chooser] / P;
        int recorded = 0;
        int64_t sum = 0;
        std::fill_n(split.data(), P, I(n));
        // Closes a part at the row where its entries exceed the average. Row lengths 3, 1, 4, 2
        // with P = 2 give a target of 5; the sum reaches 8 at row 3, so the splits are 3 and 4. At
        // most P - 1 splits are recorded, which leaves the last at n.
        for (int64_t row = 1; row <= n && recorded < P - 1; ++row) {
            sum += a.row_pointer[row] - a.row_pointer[row - 1];
            if (sum > target) {
                split[recorded++] = I(row);
                sum = 0;
            }
        }
        split[P - 1] = I(n);
        // Makes the splits strictly increasing, so that no part is empty. With n = P = 4 and all
        // entries in row 1, the splits 1, 4, 4, 4 become 1, 2, 3, 4. This relies on P <= n, which
        // assemble checks before choosing this path.
        for (int k = P - 1; k >= 1; --k) {
            if (split[k] <= split[k - 1]) split[k - 1] = split[k] - 1;
        }
    }
    // Row pointers may differ between the copies, so splits computed locally could disagree; the
    // chooser's are used by all.
    comm.broadcast(split.data(), P, chooser);
    const auto part_begin = [&](int p) -> int64_t { return p == 0 ? 0 : split[p - 1]; };
    const auto part_rows = [&](int p) { return split[p] - part_begin(p); };
    for (int p = 0; p < P; ++p) {
        own_counts[p] = I(a.row_start(split[p]) - a.row_start(part_begin(p)));
    }
    comm.alltoall(own_counts.data(), contributions.data(), 1);
    // Room for the sum of all pieces of the own part, whatever their patterns.
    int64_t largest = 0, capacity = 0;
    // The piece buffer is reused in every stage and needs only the largest contribution. The sums
    // need them all, the own one included.
    for (int p = 0; p < P; ++p) {
        largest = std::max<int64_t>(largest, contributions[p]);
        capacity += contributions[p];
    }
    // The sum needs values even when only the pattern is wanted.
    const int64_t m = part_rows(rank);
    // The sum cannot be built in place, so first and second take turns as operand and result;
    // either may hold the final sum and both get the full room.
    PartMatrix<R, I> piece(m, largest, w), first(m, capacity, w), second(m, capacity, w);
    const bool fits = capacity * w <= INT32_MAX;
    if (const int64_t error = agree(comm, fits && piece && first && second)) return error;
    if (!with_values) {
        std::fill_n(piece.values.data(), piece.values.size(), R(0));
    }

    const I* local_ptr = a.row_pointer;
    bool summed = true;
    for (int stage = 0; stage < P - 1; ++stage) {
        // In each stage two processes send: rank stage to all above it, and rank stage + 1 to all
        // up to stage. With P = 3, stage 0 sends 0 to 1 and 2, and 1 to 0; stage 1 sends 1 to 2,
        // and 2 to 0 and 1.
        const auto sends_to = [&](int q) {
            return (rank == stage && q > stage) || (rank == stage + 1 && q <= stage);
        };
        // Every process receives exactly one piece a stage. Over the P - 1 stages the source runs
        // through all other ranks once, in ascending order.
        const int source = rank <= stage ? stage + 1 : stage;
        const auto exchange = [&](auto* send, auto* receive, auto send_count, auto send_start,
                                  int64_t receive_count) {
            for (int q = 0; q < P; ++q) {
                sc[q] = int32_t(sends_to(q) && q != rank ? send_count(q) : 0);
                sd[q] = int32_t(sends_to(q) && q != rank ? send_start(q) : 0);
                rc[q] = int32_t(q == source ? receive_count : 0);
                rd[q] = 0;
            }
            comm.alltoallv(send, sc.data(), sd.data(), receive, rc.data(), rd.data());
        };
        const int64_t received = contributions[source];
        // One pointer more than the part has rows is sent, so that the last row has an end.
        // Neighbouring parts therefore share a pointer in the send array.
        exchange(
            local_ptr, piece.row_pointer.data(), [&](int q) { return part_rows(q) + 1; },
            [&](int q) { return part_begin(q); }, m + 1);
        const auto entry_start = [&](int q) { return a.row_start(part_begin(q)); };
        exchange(
            a.columns, piece.columns.data(), [&](int q) { return own_counts[q]; }, entry_start,
            received);
        if (with_values) {
            exchange(
                a.values, piece.values.data(), [&](int q) { return own_counts[q] * w; },
                [&](int q) { return entry_start(q) * w; }, received * w);
        }
        for (int64_t k = 0; k < received; ++k) piece.columns[k] += a.form.zero_based;
        // Shifts the pointers to start at 1, whatever the sender's base and position: 7, 9, 12
        // become 1, 3, 6. The loop runs downwards because row_pointer[0] is the reference and must
        // change last.
        for (int64_t i = m; i >= 0; --i) piece.row_pointer[i] -= piece.row_pointer[0] - 1;
        if (stage == 0) {
            // The own piece of the own part starts the sum.
            const int64_t begin = a.row_start(part_begin(rank));
            for (int64_t i = 0; i <= m; ++i) {
                first.row_pointer[i] = I(a.row_start(part_begin(rank) + i) - begin + 1);
            }
            for (int64_t k = 0; k < own_counts[rank]; ++k) {
                first.columns[k] = a.columns[begin + k] + I(a.form.zero_based);
            }
            if (with_values) {
                std::copy_n(a.values + begin * w, own_counts[rank] * w, first.values.data());
            } else {
                std::fill_n(first.values.data(), own_counts[rank] * w, R(0));
            }
        }
        // A failed sum does not leave the loop: this process skips further additions but keeps
        // exchanging, since the others still count on it in each all-to-all. The failure is agreed
        // after the last stage.
        summed = summed && (stage % 2 == 0 ? add_parts(m, n, w == 2, first, piece, second)
                                           : add_parts(m, n, w == 2, second, piece, first));
    }
    if (const int64_t error = agree(comm, summed)) return error;
    // Even stages write to second and odd ones to first. The last stage is P - 2, so it has the
    // parity of P.
    PartMatrix<R, I>& part = P % 2 == 0 ? second : first;

    // Rank 0 gathers the summed parts, in rank order, which is row order.
    Buffer<I> counts(P, 128), displacements(P, 128), row_counts(P, 128), row_displacements(P, 128),
        value_counts(P, 128), value_displacements(P, 128), lengths(m, 128);
    const bool ok = counts && displacements && row_counts && row_displacements && value_counts &&
                    value_displacements && lengths;
    if (const int64_t error = agree(comm, ok)) return error;
    const I merged = part.row_pointer[m] - 1;
    comm.allgather(&merged, counts.data(), 1);
    int64_t total = 0;
    for (int p = 0; p < P; ++p) {
        displacements[p] = I(total);
        value_counts[p] = I(counts[p] * w);
        value_displacements[p] = I(total * w);
        total += counts[p];
        row_counts[p] = I(part_rows(p));
        row_displacements[p] = I(part_begin(p) + 1);
    }
    for (int64_t i = 0; i < m; ++i) lengths[i] = part.row_pointer[i + 1] - part.row_pointer[i];
    if (const int64_t error = agree(comm, allocate_output(comm, a, total))) return error;
    I* out_row_pointer = comm.is_root() ? *a.out_row_pointer : nullptr;
    comm.gatherv(lengths.data(), m, out_row_pointer, row_counts.data(), row_displacements.data());
    comm.gatherv(part.columns.data(), merged, comm.is_root() ? *a.out_columns : nullptr,
                 counts.data(), displacements.data());
    if (with_values) {
        comm.gatherv(part.values.data(), merged * w, comm.is_root() ? *a.out_values : nullptr,
                     value_counts.data(), value_displacements.data());
    }
    if (comm.is_root()) finish_row_pointer(out_row_pointer, n);
    return 0;
}

template <Real R, Index I>
void assemble(const I* n, const I* type, const I* parameters, const I* row_pointer,
              const I* columns, const R* values, I** out_row_pointer, I** out_columns,
              R** out_values, const I* phase, const int32_t* handle, I* error) {
    const Communicator<I> comm(*handle);
    // Without a valid communicator no agreement is possible, so this check comes before the first
    // collective and each process returns by itself.
    if (!comm.valid()) {
        *error = solver::ksv_bad_input;
        return;
    }
    Assembly<R, I> a{InputForm(*n, *type, parameters),
                     row_pointer,
                     columns,
                     values,
                     out_row_pointer,
                     out_columns,
                     out_values,
                     *phase >= solver::phase_analyse_factor};
    Ranges<I> ranges;
    // Type and phase are compared across the processes here, before anything depends on them: they
    // settle the value width and whether values travel.
    if ((*error = I(exchange_ranges(comm, a.form, ranges, *type, *phase)))) return;
    // Every process sees the same ranges, so all refuse together.
    if (*n < 1 || !ranges_in_bounds(ranges, comm.size(), *n)) {
        *error = solver::ksv_bad_input;
        return;
    }
    bool overlapping = false;
    for (int i = 0; i < comm.size() && !overlapping; ++i) {
        for (int j = i + 1; j < comm.size() && !overlapping; ++j) {
            overlapping = ranges.overlap(i, j);
        }
    }
    // The staged summation needs at least one row for each process and single values instead of
    // blocks. Overlapping copies that miss either condition go through redistribute.
    bool whole_copies = comm.size() <= *n && a.form.block == 1;
    for (int p = 0; p < comm.size(); ++p) {
        whole_copies = whole_copies && ranges.first[p] == 1 && ranges.last[p] == *n;
    }
    *error = I(!overlapping   ? gather(comm, a, ranges)
               : whole_copies ? sum_copies(comm, a)
                              : redistribute(comm, a));
}

}  // namespace
}  // namespace zul::cluster

// zul_ksv_[lp64_][sp_]assemble_csr_full
#define ZUL_ASSEMBLE_CSR(prefix, R, I)                                                           \
    ZUL_EXPORT void prefix##assemble_csr_full(                                                   \
        const void*, const I* n, const I* type, const I* parameters, const I* row_pointer,       \
        const I* columns, const R* values, I** out_row_pointer, I** out_columns, R** out_values, \
        const void*, const void*, const void*, const I* phase, const int32_t* comm, I* error) {  \
        zul::cluster::assemble<R, I>(n, type, parameters, row_pointer, columns, values,          \
                                     out_row_pointer, out_columns, out_values, phase, comm,      \
                                     error);                                                     \
    }
ZUL_KSV_FOR_EACH_BUILD(ZUL_ASSEMBLE_CSR)
