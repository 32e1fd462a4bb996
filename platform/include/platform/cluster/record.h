// The distributed solver's record of one process, which its analysis steps share, and the
// collective allocation through which they obtain accounted arrays.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/cluster/communicator.h"
#include "platform/services.h"
#include "platform/solver/supernode_runs.h"
#include "support/buffer.h"

namespace zul::cluster {

template <Index I>
struct ClusterRecord;
template <Index I>
struct RowRoad;

/// An array counted in its record's `current_bytes` while it lives.
template <class T, Index I>
class Accounted {
public:
    Accounted() = default;
    Accounted(ClusterRecord<I>* record, Buffer<T> buffer)
        : record_(record), buffer_(std::move(buffer)) {}
    Accounted(Accounted&& other) noexcept
        : record_(std::exchange(other.record_, nullptr)), buffer_(std::move(other.buffer_)) {}
    Accounted& operator=(Accounted other) noexcept {
        std::swap(record_, other.record_);
        std::swap(buffer_, other.buffer_);
        return *this;
    }
    ~Accounted();

    explicit operator bool() const { return bool(buffer_); }
    T* data() const { return buffer_.data(); }
    int64_t size() const { return buffer_.size(); }
    T& operator[](int64_t i) const { return buffer_[i]; }

private:
    ClusterRecord<I>* record_ = nullptr;
    Buffer<T> buffer_;
};

/// The fields of one process. Positions and rows count from 0 unless a field says otherwise.
template <Index I>
struct ClusterRecord {
    // ---- The processes and the memory accounting ----
    int32_t communicator = single_process;
    int32_t process_rank = 0, process_count = 1;
    I thread_count = 1;
    I message_level = 0;
    int64_t current_bytes = 0, peak_bytes = 0;
    Buffer<int32_t> process_failure_flags;
    Buffer<int64_t> process_requested_bytes, process_held_bytes;

    // ---- The matrix and this process's rows ----
    I n = 0;
    I unsymmetric = 0;
    I first_row = 0, last_row = -1, local_row_count = 0;
    I local_entry_count = 0;
    /// The own rows of the input pattern: L + 1 starts from 0, global columns ascending.
    Accounted<I, I> local_row_pointer, local_column_indices;
    /// The rows of every process: first and last at 2p and 2p + 1, and the running offsets.
    Accounted<I, I> process_row_ranges, process_row_offsets;
    /// The adjacency of the own rows: local row starts from 0, global columns, no diagonal.
    Accounted<I, I> graph_row_pointer, graph_column_indices;
    I graph_entry_count = 0;  ///< the graph's own entries before the merge of full storage
    /// Row starts of the whole graph and of the whole pattern with both triangles, n + 1 each.
    Accounted<I, I> global_graph_row_pointer, global_full_row_pointer;
    /// The transpose of the own rows (n + 1 column starts), and per process and own row the
    /// graph entries that process contributes.
    Accounted<I, I> transpose_column_pointer, transpose_row_indices, received_row_counts;

    // ---- Variable blocks ----
    /// The caller's 64 parameters, read by the block detection (entries 30, 35 and 36), and one
    /// mark a row: with entry 30 or 35 set, a row marked 1 is a block of its own.
    const I* solver_parameters = nullptr;
    Accounted<I, I> row_markers;
    /// After the detection `n`, the own range, `process_row_offsets`, the graph and the global
    /// row starts count blocks; the rows' values of these fields are kept here.
    I row_level_n = 0, row_level_first_row = 0, row_level_last_row = -1;
    I row_level_local_row_count = 0;
    Accounted<I, I> row_level_process_row_offsets;
    Accounted<I, I> row_level_global_full_row_pointer, row_level_global_graph_row_pointer;
    /// The block of each row (row-level n + 1), and the first row of each block then the
    /// row-level n: the rows of block b are block_first_row[b] .. block_first_row[b + 1] - 1.
    Accounted<I, I> block_of_row, block_first_row;
    /// Full storage: the blocks that the own blocks' stored rows reach, the own block included;
    /// local starts from 0, each list ascending. Empty with symmetric storage.
    Accounted<I, I> block_pattern_pointer, block_pattern_indices;
    /// The layout in the numbering of the blocks, which the full rows read when
    /// `variable_block_switch` is set: the elimination order's blocks are its compressed columns,
    /// and compressed column c (one-based) starts at position variable_block_start[c - 1] - 1,
    /// counted in rows (blocks + 1 entries, the last n + 1). `block_supernode_first_column` is
    /// the supernode partition in compressed columns (N + 1, one-based); the row partition stays
    /// in `supernode_first_column`, as the numeric steps read it.
    I variable_block_switch = 0;
    Accounted<I, I> variable_block_start, block_supernode_first_column;

    // ---- The order ----
    Accounted<I, I> permutation;          ///< the input row at each position
    Accounted<I, I> inverse_permutation;  ///< the position of each input row
    /// Neighbours of the row at each position, in input numbers: n + 1 starts from 0.
    Accounted<I, I> ordered_pattern_pointer, ordered_pattern_indices;
    /// The separator tree of the ordering: its leaves X and the levels L whose nodes get a
    /// weight, 2X weights in all.
    I ordering_leaf_count = 0, ordering_level_count = 0;
    I trailing_block_start = -1;  ///< the first position of the trailing block, -1 without one
    Accounted<I, I> tree_ranges;  ///< pairs (first, last) of positions, inclusive
    /// Process count + 1 positions: process p's own subtree takes positions subtree_starts[p]
    /// to subtree_starts[p + 1] - 1, and the separators of the groups follow from
    /// subtree_starts[P] on. The ordering fills it when given.
    Accounted<I, I> subtree_starts;
    /// The first position of each node of the separator tree above the own subtrees, ascending,
    /// the entries past the last node n (2X entries). The ordering fills it when given.
    Accounted<I, I> separator_starts;

    // ---- The elimination tree and the factor's structure ----
    Accounted<I, I> parent;        ///< by position; -1 at a root
    Accounted<I, I> column_count;  ///< entries of each factor column, diagonal included
    I supernode_count = 0;
    Accounted<I, I> supernode_first_column;                             ///< N + 1, one-based
    Accounted<I, I> column_supernode;                                   ///< n, one-based
    Accounted<int64_t, I> factor_column_pointer, upper_column_pointer;  ///< n + 1, one-based
    Accounted<int64_t, I> supernode_row_pointer;                        ///< N + 1, one-based
    Accounted<I, I> supernode_row_indices;  ///< one-based rows, ascending, own columns first
    /// The ordered structure with the first column of each merged supernode padded, and the
    /// column counts as the supernodes store them (see find_supernodes()); empty when no
    /// supernode is merged.
    Accounted<I, I> merged_pattern_pointer, merged_pattern_indices, merged_column_count;
    Accounted<int32_t, I> supernode_update_count;
    int64_t factor_size = 0, upper_factor_size = 0, row_index_total = 0;
    I max_supernode_rows = 0;
    I symbolic_word_a = 0, symbolic_word_b = 0;
    void* process_tree_ranges = nullptr;

    // ---- What the numeric factorization reads ----
    /// The whole pattern of an unsymmetric matrix, row k being the row at position k: n + 1
    /// starts from 0, input columns ascending, the diagonal included. Its entries in this order
    /// are the matrix value list of the unsymmetric maps.
    Accounted<I, I> ordered_unsym_pattern_pointer, ordered_unsym_pattern_indices;
    /// The matrix-to-factor map of the (lower) factor, one slot per placed entry. Symmetric
    /// types: slots by position i, the diagonal first, then the entries of row i at positions
    /// q >= i in pattern order. Unsymmetric types: slots by factor column q, in the order of the
    /// rows that give them. A position is zero-based in the factor values, -1 for an entry that
    /// the structure does not hold (never with the structure of the symbolic step).
    Accounted<I, I> factor_map_pointer;  ///< n + 1 slot starts from 0
    Accounted<int64_t, I> factor_map_positions;
    /// The entry's place in the matrix value list. Symmetric types: the list is the ordered
    /// pattern with the diagonal inserted in each row among its ascending columns; an entry
    /// whose input column exceeds its row's input index is stored negated (its place is never 0,
    /// as the diagonal comes before it).
    Accounted<I, I> factor_map_sources;
    /// Unsymmetric types: the entries right of a row's supernode, slots by row position, placed
    /// in the upper factor values.
    Accounted<I, I> upper_factor_map_pointer;
    Accounted<int64_t, I> upper_factor_map_positions;
    Accounted<I, I> upper_factor_map_sources;
    /// The update lists. Supernode s updates the supernodes in one-based list entries
    /// update_target_pointer[s] to [s + 1] - 1: `update_targets` holds the target's one-based
    /// first column, `update_target_rows` the rows of s's list from the first row inside the
    /// target to its end. Supernode t is updated by those in zero-based entries
    /// update_source_pointer[t] to [t + 1] - 1, ascending: `update_sources` holds the one-based
    /// source supernode, `update_source_rows` the same row count.
    Accounted<int64_t, I> update_target_pointer, update_source_pointer;  ///< N + 1 each
    Accounted<I, I> update_targets, update_target_rows, update_sources, update_source_rows;
    int64_t update_pair_count = 0, update_source_total = 0;

    // ---- The tree parts and their full rows ----
    /// The process whose input rows hold the row at each position. Without variable blocks
    /// `permutation` is the row at each position at row level too.
    Accounted<I, I> row_level_position_owner;
    /// Pairs (first, last) of supernodes, zero-based: pair p * part_table_stride is the own part
    /// of process p, pair shared_part_index of the other table the part every process needs.
    Accounted<I, I> own_part_table, shared_part_table;
    I part_table_stride = 1, shared_part_index = 0;
    /// Off-diagonal entries of the full rows of the own and shared parts together, and of the
    /// shared part alone.
    I parts_entry_count = 0, shared_part_entry_count = 0;
    /// Full rows (both triangles and the diagonal) of the own part, then of the shared part, in
    /// position order; the same shared rows on every process.
    Accounted<I, I> full_ja;

    /// The numeric phases' share of the factor, their level tables and the call in progress; the
    /// entry sets it before it calls a factorization or a solve, and owns it.
    RowRoad<I>* numeric = nullptr;

    /// Scratch of the steps, n + 1 or N words; each step says what it keeps there.
    Accounted<I, I> work_array_1, work_array_2, work_array_3, work_array_4;

    /// Obtains `count` elements on this process while all processes agree on success: 0, or -2
    /// on every process when one failed. Rank 0 prints a line for each failed process when
    /// `message_level` is set. On success the bytes count in `current_bytes`.
    template <class T>
    int allocate(Accounted<T, I>& array, int64_t count) {
        const int64_t bytes = count * int64_t{sizeof(T)};
        Buffer<T> buffer(count, 128);
        const int32_t flag = buffer ? 0 : -1;
        const Communicator<I> comm(communicator);
        bool failed = flag != 0;
        if (comm.size() > 1) {
            const bool tables = process_failure_flags && process_requested_bytes &&
                                process_held_bytes && process_failure_flags.size() >= comm.size();
            // The report tables are the owner's; without them only the sum is known.
            if (tables) {
                comm.allgather(&flag, process_failure_flags.data(), 1);
                comm.allgather(&bytes, process_requested_bytes.data(), 1);
                comm.allgather(&current_bytes, process_held_bytes.data(), 1);
                failed = false;
                for (int p = 0; p < comm.size(); ++p) {
                    if (!process_failure_flags[p]) continue;
                    failed = true;
                    if (process_rank == 0 && message_level) {
                        zul_serv_printf_s(
                            "RANK #%3d failed to allocate %4.4f Gb (%lld). Memory already "
                            "allocated %4.4f Gb\n",
                            p, double(process_requested_bytes[p]) / (1 << 30),
                            static_cast<long long>(process_requested_bytes[p]),
                            double(process_held_bytes[p]) / (1 << 30));
                    }
                }
            } else {
                failed = !comm.all_succeeded(!failed);
            }
            comm.barrier();
        } else if (failed && message_level) {
            zul_serv_printf_s(
                "RANK #%3d failed to allocate %4.4f Gb (%lld). Memory already allocated %4.4f Gb\n",
                0, double(bytes) / (1 << 30), static_cast<long long>(bytes),
                double(current_bytes) / (1 << 30));
        }
        if (failed) return -2;
        current_bytes += bytes;
        peak_bytes = std::max(peak_bytes, current_bytes);
        array = Accounted<T, I>(this, std::move(buffer));
        return 0;
    }

    /// The supernodes, collective like allocate(). Chains of columns (each the parent of the one
    /// before, its count one less) take in the runs just below them by the shared rule of relaxed
    /// supernodes (fewer than widest_supernode columns a run), and runs wider than
    /// widest_supernode are cut into even panels that a group of processes can share. No supernode
    /// crosses into another part of the separator tree (`subtree_starts`, `separator_starts`) or
    /// into the trailing block, and none splits a variable block. A merged supernode stores zeros:
    /// the symbolic step, which reads only a supernode's first column and its children, sees its
    /// columns' counts padded to its rows in `merged_column_count` and its first column's structure
    /// padded in `merged_pattern_*` (swap them in with swap_merged_structure()).
    int find_supernodes() {
        const Communicator<I> comm(communicator);
        Buffer<solver::SupernodeRun> runs(std::max<int64_t>(n, 1), 128);
        Buffer<I> seen = Buffer<I>::filled(std::max<int64_t>(n, 1), -1, 128);
        if (!comm.all_succeeded(runs && seen)) return -2;
        const auto listed = [](const Accounted<I, I>& starts, int64_t j) {
            return starts && std::binary_search(starts.data(), starts.data() + starts.size(), I(j));
        };
        const I trailing = trailing_block_start >= 0 ? trailing_block_start : n;
        const auto starts_run = [&](int64_t j) {
            return j == trailing || listed(subtree_starts, j) || listed(separator_starts, j);
        };
        const I* block = block_of_row ? block_of_row.data() : nullptr;
        const auto starts_block = [&](int64_t j) {
            return !block || j == 0 || block[permutation[j]] != block[permutation[j - 1]];
        };
        const auto row_of = [&](int64_t j) {
            return std::span<const I>(
                ordered_pattern_indices.data() + ordered_pattern_pointer[j],
                ordered_pattern_indices.data() + ordered_pattern_pointer[j + 1]);
        };
        const auto one = [](int64_t) { return int64_t{1}; };
        const int64_t run_count = solver::find_supernode_runs(
            n, trailing, [&](int64_t j) { return int64_t{parent[j]}; },
            [&](int64_t j) { return int64_t{column_count[j]}; }, one, starts_run,
            solver::widest_supernode, runs.data());
        // A run that took others in is cut only inside its top chain, past its first column,
        // so that its first panel sees every row below the run (see below).
        const auto cut = [&](const solver::SupernodeRun& run, auto&& visit) {
            solver::cut_supernode_run(
                run, one, [&](int64_t j) { return j > run.top && starts_block(j); }, visit);
        };

        // The pieces, then the partition.
        I count = 0;
        for (int64_t k = 0; k < run_count; ++k) {
            cut(runs[k], [&](int64_t, bool starts) { count += starts; });
        }
        if (allocate(supernode_first_column, int64_t{count} + 1) || allocate(column_supernode, n)) {
            return -2;
        }
        supernode_count = 0;
        for (int64_t k = 0; k < run_count; ++k) {
            cut(runs[k], [&](int64_t j, bool starts) {
                if (starts) supernode_first_column[supernode_count++] = I(j + 1);
                column_supernode[j] = supernode_count;
            });
        }
        supernode_first_column[supernode_count] = n + 1;

        // A merged run's first panel, columns f .. e - 1, holds the top chain's first column and
        // all columns before it, so its rows are all the run's: its first column's padded
        // structure is the panel's other columns and every panel column's neighbours from e on,
        // and the panel's children bring the rest. The panel's other columns' rows are left
        // empty, unread; the later panels are pieces of the top chain, whose rows the panel
        // before brings.
        const auto merged = [](const solver::SupernodeRun& run) { return run.top != run.first; };
        const auto first_panel_end = [&](const solver::SupernodeRun& run) {
            return int64_t{supernode_first_column[column_supernode[run.first]] - 1};
        };
        const auto each_padded = [&](const solver::SupernodeRun& run, auto&& visit) {
            const int64_t e = first_panel_end(run);
            for (int64_t k = run.first + 1; k < e; ++k) visit(permutation[k]);
            for (int64_t j = run.first; j < e; ++j) {
                for (I u : row_of(j)) {
                    if (inverse_permutation[u] >= e && seen[u] != run.first) {
                        seen[u] = I(run.first);
                        visit(u);
                    }
                }
            }
        };
        // The first column whose own structure the padded one keeps.
        const auto real_rows = [&](const solver::SupernodeRun& run) {
            return merged(run) ? first_panel_end(run) : run.first;
        };
        int64_t padded_entries = 0, merged_runs = 0;
        for (int64_t k = 0; k < run_count; ++k) {
            const solver::SupernodeRun& run = runs[k];
            if (merged(run)) {
                ++merged_runs;
                each_padded(run, [&](I) { ++padded_entries; });
            }
            padded_entries +=
                ordered_pattern_pointer[run.end] - ordered_pattern_pointer[real_rows(run)];
        }
        std::fill_n(seen.data(), std::max<int64_t>(n, 1), I(-1));
        merged_pattern_pointer = Accounted<I, I>();
        merged_pattern_indices = Accounted<I, I>();
        merged_column_count = Accounted<I, I>();
        // Every process holds the same tree, counts and structure, so all agree on this.
        if (merged_runs == 0) return 0;
        if (allocate(merged_pattern_pointer, int64_t{n} + 1) ||
            allocate(merged_pattern_indices, padded_entries + 1) ||
            allocate(merged_column_count, n)) {
            return -2;
        }
        I at = 0;
        for (int64_t k = 0; k < run_count; ++k) {
            const solver::SupernodeRun& run = runs[k];
            const int64_t real = real_rows(run);
            for (int64_t j = run.first; j < run.end; ++j) {
                // The counts as the supernode stores its columns.
                merged_column_count[j] = I(run.height - (j - run.first));
                merged_pattern_pointer[j] = at;
                if (j == run.first && merged(run)) {
                    each_padded(run, [&](I u) { merged_pattern_indices[at++] = u; });
                } else if (j >= real) {
                    for (I u : row_of(j)) merged_pattern_indices[at++] = u;
                }
            }
        }
        merged_pattern_pointer[n] = at;
        return 0;
    }

    /// Swaps the ordered structure and the column counts with the padded ones of the merged
    /// supernodes, when there are any: the symbolic steps read the padded ones, the maps and the
    /// checks the matrix's own.
    void swap_merged_structure() {
        if (!merged_pattern_pointer) return;
        std::swap(ordered_pattern_pointer, merged_pattern_pointer);
        std::swap(ordered_pattern_indices, merged_pattern_indices);
        std::swap(column_count, merged_column_count);
    }

    /// The tables of the allocation report, one entry a process.
    bool make_report_tables() {
        process_failure_flags = Buffer<int32_t>(process_count, 128);
        process_requested_bytes = Buffer<int64_t>(process_count, 128);
        process_held_bytes = Buffer<int64_t>(process_count, 128);
        return process_failure_flags && process_requested_bytes && process_held_bytes;
    }
};

template <class T, Index I>
Accounted<T, I>::~Accounted() {
    if (record_ && buffer_) record_->current_bytes -= buffer_.size() * int64_t{sizeof(T)};
}

}  // namespace zul::cluster
