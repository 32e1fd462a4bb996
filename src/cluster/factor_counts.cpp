// The factor's row and column counts of an ordered matrix, counted by all processes: rank 0 holds
// the structure and broadcasts it, rows go out in blocks of 100, and the counts are summed on
// rank 0. Each row's count walks its row subtree of the elimination tree.
#include "cluster/assembly.h"
#include "support/export.h"
#include "support/views.h"
#include "zul/cluster.h"

namespace zul::cluster {
namespace {

/// Rows are dealt out in blocks of this many.
constexpr int64_t rows_per_block = 100;
/// The column indices are broadcast in pieces of at most this many.
constexpr int64_t broadcast_piece = 100'000'000;

/// The ordered structure, one-based, as rank 0 passes it.
template <Index I>
struct Structure {
    int64_t n;
    const I* row_pointer;  ///< n + 1
    const I* columns;
    const I* ordering;  ///< the input row at each position
    const I* inverse;   ///< the position of each input column
    const I* parent;    ///< parent[i] > i, or the column is a root
};

template <Index I>
void broadcast_columns(const Communicator<I>& comm, I* columns, int64_t entries) {
    if (entries <= broadcast_piece || entries / broadcast_piece == 1) {
        comm.broadcast(columns, entries);
        return;
    }
    for (int64_t done = 0; done < entries; done += broadcast_piece) {
        comm.broadcast(columns + done, std::min(broadcast_piece, entries - done));
    }
}

/// This process's share of the counts: for each row of its blocks, the columns of its row
/// subtree. `marker` is zeroed, n entries.
template <Index I>
void count_rows(const Structure<I>& s, int rank, int processes, OneBased<I> marker,
                OneBased<I> row_counts, OneBased<I> column_counts, I& total) {
    const OneBased<const I> pointer(s.row_pointer), columns(s.columns), ordering(s.ordering),
        inverse(s.inverse), parent(s.parent);
    for (int64_t k = 2; k <= s.n; ++k) {
        if ((k / rows_per_block) % processes != rank) continue;
        const int64_t row = ordering[k];
        for (int64_t e = pointer[row]; e < pointer[row + 1]; ++e) {
            for (int64_t i = inverse[columns[e]]; i >= 1 && i < k && marker[i] < k;) {
                marker[i] = I(k);
                ++row_counts[k];
                ++column_counts[i];
                const int64_t up = parent[i];
                i = up > i ? up : k;  // a root ends the walk
            }
        }
        total += row_counts[k];
    }
}

/// What both sides do once the structure is everywhere. Rank 0 passes its outputs.
template <Index I>
int64_t count_and_sum(const Communicator<I>& comm, const Structure<I>& s, I* total, I* row_counts,
                      I* column_counts) {
    const int64_t n = s.n;
    Buffer<I> marker(n, 64), own_columns(n, 64), own_rows(n, 128);
    const Buffer<I> summed_rows = buffer_if<I>(comm.is_root(), n);
    const bool ok = marker && own_columns && own_rows && (summed_rows || !comm.is_root());
    if (const int64_t error = agree(comm, ok)) return error;
    std::fill_n(marker.data(), n, I(0));
    std::fill_n(own_columns.data(), n, I(0));
    std::fill_n(own_rows.data(), n, I(0));
    I own_total = 0;
    count_rows(s, comm.rank(), comm.size(), OneBased<I>(marker.data()),
               OneBased<I>(own_rows.data()), OneBased<I>(own_columns.data()), own_total);
    comm.reduce_sum(own_columns.data(), column_counts, n);
    comm.reduce_sum(own_rows.data(), summed_rows.data(), n);
    I summed_total = 0;
    comm.reduce_sum(&own_total, &summed_total, 1);
    if (!comm.is_root()) return 0;
    for (int64_t i = 0; i < n; ++i) {
        column_counts[i] += 1;
        row_counts[i] = summed_rows[i];
    }
    *total = I(n) + summed_total;
    return 0;
}

/// Whether every process passed rank 0's order. A process that went on with another order would
/// make other collective calls than the rest, and leave them waiting.
template <Index I>
bool same_order(const Communicator<I>& comm, I n) {
    I root_n = n;
    comm.broadcast(&root_n, 1);
    return comm.all_succeeded(root_n == n);
}

template <Index I>
void lnnt_root(const I* n, const I* row_pointer, const I* columns, const I* ordering,
               const I* inverse, const I* parent, I* total, I* row_counts, I* column_counts,
               I* status, const int32_t* handle) {
    const Communicator<I> comm(*handle);
    if (!comm.valid()) {
        *status = solver::ksv_bad_input;
        return;
    }
    comm.barrier();
    const int64_t order = *n;
    *total = 0;
    if (!same_order(comm, *n)) {
        *status = solver::ksv_bad_input;
        return;
    }
    if (order < 1) return;
    // The agreements match the other processes', which make room for the structure.
    if (agree(comm, true)) {
        *status = solver::ksv_no_memory;
        return;
    }
    // Broadcasts from a const array: nothing is written at the root.
    comm.broadcast(const_cast<I*>(inverse), order);
    comm.broadcast(const_cast<I*>(parent), order);
    comm.broadcast(const_cast<I*>(ordering), order);
    comm.broadcast(const_cast<I*>(row_pointer), order + 1);
    if (agree(comm, true)) {
        *status = solver::ksv_no_memory;
        return;
    }
    broadcast_columns(comm, const_cast<I*>(columns), row_pointer[order] - 1);
    if (order == 1) {
        row_counts[0] = 0;
        column_counts[0] = 1;
        *total = 1;
        return;
    }
    const Structure<I> s{order, row_pointer, columns, ordering, inverse, parent};
    if (count_and_sum(comm, s, total, row_counts, column_counts)) *status = solver::ksv_no_memory;
}

template <Index I>
void lnnt_other(const I* n, const int32_t* handle) {
    const Communicator<I> comm(*handle);
    if (!comm.valid()) return;
    comm.barrier();
    const int64_t order = *n;
    if (!same_order(comm, *n) || order < 1) return;
    // Room for the structure is agreed before anything is sent: the entry count comes last.
    Buffer<I> inverse(order, 128), parent(order, 128), ordering(order, 128),
        row_pointer(order + 1, 128);
    if (agree(comm, inverse && parent && ordering && row_pointer)) return;
    comm.broadcast(inverse.data(), order);
    comm.broadcast(parent.data(), order);
    comm.broadcast(ordering.data(), order);
    comm.broadcast(row_pointer.data(), order + 1);
    const int64_t entries = row_pointer[order] - 1;
    Buffer<I> columns(entries, 128);
    if (agree(comm, bool(columns))) return;
    broadcast_columns(comm, columns.data(), entries);
    if (order == 1) return;
    const Structure<I> s{order,           row_pointer.data(), columns.data(),
                         ordering.data(), inverse.data(),     parent.data()};
    count_and_sum<I>(comm, s, nullptr, nullptr, nullptr);
}

}  // namespace
}  // namespace zul::cluster

// zul_ksv_[lp64_]lnnt_cquarven, zul_ksv_[lp64_]lnnt_cquarven_slave
#define ZUL_FACTOR_COUNTS(prefix, I)                                                              \
    ZUL_EXPORT void prefix##lnnt_cquarven(const I* n, const I* row_pointer, const I* columns,     \
                                          const I* ordering, const I* inverse, const I* parent,   \
                                          I* total, I* row_counts, I* column_counts, const void*, \
                                          I* status, const int32_t* comm) {                       \
        zul::cluster::lnnt_root<I>(n, row_pointer, columns, ordering, inverse, parent, total,     \
                                   row_counts, column_counts, status, comm);                      \
    }                                                                                             \
    ZUL_EXPORT void prefix##lnnt_cquarven_slave(const I* n, const int32_t* comm) {                \
        zul::cluster::lnnt_other<I>(n, comm);                                                     \
    }
ZUL_FACTOR_COUNTS(zul_ksv_, int64_t)
ZUL_FACTOR_COUNTS(zul_ksv_lp64_, int32_t)
