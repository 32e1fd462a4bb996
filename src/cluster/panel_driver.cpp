// The panel road's factorization driver, which every process of a communicator calls with the
// same long list of addresses. Rank 0 holds the structure and the matrix; the driver
//
//   1. makes its communicator and its entry arrays,
//   2. deals the supernodes over processes and levels and gives every process the structure
//      (kept between calls in the process's record) and the matrix entries,
//   3. makes one communicator for each level's group,
//   4. scatters to each process the entry maps and row lists of its panels,
//   5. places the entries in the panels,
//   6. factors level by level through the panel cores,
//   7. gathers the statistics and pivots, and
//   8. agrees on one error word and releases what it made.
//
// Every process makes the same collective calls in the same order. An allocation that fails on
// some process is agreed at the next status check, which sends every process to the end; a
// failure of the cores stays in the process's error word, and a group learns of it before it
// works together again.
#include <algorithm>
#include <optional>

#include "platform/cluster/communicator.h"
#include "platform/cluster/panel_cores.h"
#include "platform/cluster/steps.h"
#include "platform/solver/codes.h"
#include "platform/solver/core_routines.h"
#include "platform/solver/step.h"
#include "platform/solver/value_map.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// Broadcasts above this many elements go in pieces.
constexpr int64_t broadcast_piece = 100'000'000;
/// The tag of the error words that reach rank 0 at the end.
constexpr int error_tag = 97;
/// The levels that the offset tables hold: 2^19 tree parts.
constexpr int most_levels = 20;

/// The arguments of the driver, by name; positions 5, 9 and 27 are not read.
template <Value T, Index I>
struct DriverArguments {
    // Processes other than 0 keep their copies here between calls, one pointer for each slot
    // number. Rank 0 works on its arguments instead, but distribute(), share() and
    // scatter_structure() read slots before they ask for the rank, so the table must be readable
    // there too.
    void** process_array_record;
    const I *matrix_row_pointer, *matrix_column_indices;
    const T* matrix_values;
    const I *matrix_order, *supernode_count;
    const int64_t* factor_l_size;
    const int64_t* supernode_row_pointer;
    const I* supernode_row_indices;
    const int64_t* factor_column_pointer;
    T* factor_l_values;
    int64_t *row_position_map, *update_row_positions;
    const I* update_work_length;
    T* update_work;
    const I* supernode_update_count;
    const int64_t* descendant_list_pointer;
    const I *column_supernode, *supernode_first_column;
    I* supernode_pivots;
    const I* column_entry_pointer;
    const int64_t* entry_factor_position;
    // tree_part_ranges holds pairs of first and last supernode. With 4 parts, pairs 0 to 3 are the
    // leaves, pair 4 is the whole shared part and pairs 5 to 7 are the inner nodes.
    const I *entry_value_index, *permutation, *tree_part_ranges, *tree_part_count, *message_level;
    I* error_word;
    const int64_t *factor_u_size, *factor_u_column_pointer;
    T* factor_u_values;
    const I* column_entry_pointer_u;
    const int64_t* entry_factor_position_u;
    I *supernode_pivots_u, *factor_statistic_1;
    const real_t<T>*pivot_threshold, *scaling_factors;
    const I *recorded_flag, *scaling_switch;
    I *factor_statistic_2, *factor_statistic_3;
    const I* entry_scaling_index;
    // Dereferenced on rank 0 alone; distribute() broadcasts the value.
    const int64_t* descendant_list_length;
    // On rank 0 the first two elements bring settings in. entry() reads them before it clears the
    // array for use as done flags, so the array needs at least two elements there.
    I* panel_done_flags;
    const int64_t* ancestor_list_pointer;
    const I *ancestor_first_rows, *ancestor_row_offsets, *descendant_supernodes,
        *descendant_row_offsets, *has_u_factor, *factorization_mode, *core_option, *matrix_number,
        *block_size;
    const int32_t* comm_handle;
    // Variable blocks only; null in the plain forms.
    const int64_t *factor_value_pointer = nullptr, *supernode_row_scalar_offsets = nullptr,
                  *matrix_value_offsets = nullptr, *block_first_row = nullptr,
                  *matrix_value_count = nullptr;
};

/// An array of the core's services that the driver either frees or hands to the record.
template <class E>
E* allocate(int64_t count) {
    // At least one element is asked for, so that a null result means a failed allocation and not
    // an empty array.
    return static_cast<E*>(zul_serv_malloc(std::max<int64_t>(count, 1) * sizeof(E), 128));
}

// One object serves one call. Its pointers name either rank 0's arguments or the copies of another
// process, so that most of the later phases need not tell the two apart. Local element numbers do
// differ: rank 0 holds whole arrays, the others hold their own panels' share, and the phases
// correct for this with origins and offsets.
template <Value T, Index I>
class PanelDriver {
public:
    // The arguments are held by reference and must outlive the object. A non-null
    // factor_value_pointer is what selects variable blocks, so in those forms every process has to
    // pass a non-null address even though the contents are read on rank 0. value_count_ is null in
    // the plain forms and is dereferenced only behind variable_.
    explicit PanelDriver(const DriverArguments<T, I>& a)
        : a_(a),
          variable_(a.factor_value_pointer != nullptr),
          record_(a.process_array_record),
          comm_(int64_t{*a.comm_handle}),
          value_count_(a.matrix_value_count) {}

    // Each phase returns false at a point that all processes reach with the same answer, so none
    // is left waiting in a collective call that the others skip.
    void run() {
        *a_.error_word = 0;
        // The order is fixed by the data: make_groups() measures ranges with the pointers that
        // distribute() sets, and hand_out_entries() places copies by the offsets that
        // make_groups() sums up.
        if (entry() && distribute() && make_groups() && hand_out_entries()) {
            assemble();
            factor_levels();
            gather_results();
        }
        // Runs after a failed phase as well, because the error word is agreed and the raw arrays
        // are released or handed over here.
        finish();
    }

private:
    // ---- The collective status check ----

    /// The sum of every process's status; false sends all to the end together.
    bool checked() {
        // The status words are zero or negative, so failures cannot cancel in the sum: -22 on one
        // process and -52 on another give -74. Rank 0 alone receives the sum, hence the broadcast,
        // after which all processes hold the same global_status_. finish() reads that word again.
        I sum = 0;
        comm_.reduce_sum(&local_status_, &sum, 1);
        global_status_ = sum;
        comm_.broadcast(&global_status_, 1);
        return global_status_ == 0;
    }
    // Site 0 gives -2 and site 5 gives -52, so no site maps to zero. A later failure overwrites an
    // earlier one, which loses nothing because checked() asks only whether the sum is zero.
    void failed_at(int site) { local_status_ = I(-2 - 10 * site); }

    // ---- Arrays of the record, kept by the processes other than 0 ----

    template <class E>
    E* slot(int at) const {
        return static_cast<E*>(record_[at]);
    }
    /// A fresh copy in a slot, freeing the one it replaces; null and no failure for no elements.
    template <class E>
    E* keep(int at, int64_t count, bool& made) {
        return fresh<E>(record_[at], count, made);
    }
    template <class E>
    static E* fresh(void*& place, int64_t count, bool& made) {
        // The slot is emptied before the new allocation, so that it never keeps a freed address
        // when the count is zero or the allocation fails. The flag is only ever cleared here, so a
        // run of calls can share one flag and test it at the end. The new elements are not
        // initialised.
        zul_serv_free(std::exchange(place, nullptr));
        if (count == 0) return nullptr;
        E* array = allocate<E>(count);
        place = array;
        made &= array != nullptr;
        return array;
    }
    /// Rank 0's argument, or this process's copy.
    template <class E>
    E* use(E* argument, int at) const {
        return root() ? argument : slot<E>(at);
    }

    bool root() const { return rank_ == 0; }

    /// A broadcast of rank 0's array, from `start` on, into the others' copies.
    template <class E>
    void share(const E* array, E* copy, int64_t count, int64_t start = 0) {
        // Rank 0 passes only a source and the others only a destination; the unused side is null.
        // The same offset applies to both, so element start of rank 0's array arrives at element
        // start of the copy. The copy must already be allocated for the full length.
        comm_.broadcast(root() ? array + start : nullptr, root() ? nullptr : copy + start, count);
    }
    /// The same into a copy in a slot of the record, or of the variable-block record.
    template <class E>
    void share(const E* array, int at, int64_t count, int64_t start = 0) {
        share(array, slot<E>(at), count, start);
    }
    template <class E>
    E* variable_copy(int at) const {
        // On rank 0 the entries of this table stay null, since keep_variable() is called on the
        // other processes only.
        return static_cast<E*>(variable_record_[at]);
    }

    // ---- 1. Entry ----

    bool entry() {
        // Without a communicator no status can be agreed, so this leaves before any collective
        // call, and finish() returns at once on the same test.
        if (!comm_.valid()) {
            // No communicator: the caller's handle names none.
            *a_.error_word = ksv_no_memory;
            return false;
        }
        processes_ = comm_.size();
        rank_ = comm_.rank();
        // These scalars are read on every process from its own arguments and are not broadcast.
        // They have to be equal everywhere, because array sizes, broadcast counts and the choice
        // of collective calls follow from them.
        n_ = *a_.matrix_order;
        supernodes_ = *a_.supernode_count;
        b_ = *a_.block_size;
        area_ = int64_t{b_} * b_;
        unsymmetric_ = *a_.has_u_factor != 0;
        mode_ = *a_.factorization_mode;
        // Scaling takes part in mode 2 alone; in the other modes the switch sends no scaling
        // arrays and the value map gets a null scaling pointer.
        scaled_ = mode_ == 2 && *a_.scaling_switch > 0;
        scalar_order_ = int64_t{n_} * b_;
        if (variable_) {
            // The variable-block record lives in slot 55 of the other processes.
            // Its record holds the arrays at once, so that the caller frees them whatever happens.
            if (!root() && slot<void*>(slot_variable_block_record)) {
                // A record from an earlier call is reused with its arrays. Rank 0 takes the other
                // branch in every call and gets a temporary table.
                variable_record_ = slot<void*>(slot_variable_block_record);
            } else {
                variable_record_ = allocate<void*>(vbsr_slots);
                if (!variable_record_) {
                    failed_at(0);
                } else {
                    // The entries must start as null because fresh() frees whatever a slot holds
                    // before it fills it.
                    std::fill_n(variable_record_, vbsr_slots, nullptr);
                    if (!root()) record_[slot_variable_block_record] = variable_record_;
                    // Rank 0's table is not stored in a record, so finish() has to free it; the
                    // flag stays false on the other processes, whose table lives on in the record.
                    own_variable_record_ = root();
                }
            }
            // The check comes before any use of the table, which may be null on a process whose
            // allocation failed.
            if (!checked()) return false;
            // The starts count from 1 and have one element past the last block. Blocks of 2, 3 and
            // 1 rows have the starts 1, 3, 6, 7, which gives 6 scalar rows. The other processes
            // have no copy of the starts yet, so the result is broadcast.
            if (root()) scalar_order_ = a_.block_first_row[n_] - 1;
            comm_.broadcast(&scalar_order_, 1);
        }
        if (root()) {
            // Both settings must be read before the fill at the end of entry(), which clears this
            // array on rank 0. The second one is used by rank 0 alone, when it computes the
            // distribution, and so is not broadcast.
            row_major_blocks_ = a_.panel_done_flags[0];
            distribution_setting_ = a_.panel_done_flags[1];
        }
        comm_.broadcast(&row_major_blocks_, 1);
        *a_.factor_statistic_1 = *a_.factor_statistic_2 = *a_.factor_statistic_3 = 0;
        // Counts how often the number of parts can be halved: 8 parts go to 4, 2 and 1, so top_ is
        // 3 and levels_ is 4. Level 0 is that of the leaves and level top_ that of the tree's
        // single top node.
        for (I parts = *a_.tree_part_count; parts > 0 && parts % 2 == 0; parts /= 2) ++top_;
        levels_ = top_ + 1;
        // groups_ and the offset tables have a fixed length of most_levels. All processes derive
        // the same count from the same argument, so they leave together without a status check.
        if (levels_ > most_levels) {
            *a_.error_word = ksv_bad_input;
            return false;
        }
        // One for any matrix with at least one column, so the factor threads_ in the sizes below
        // leaves them unchanged.
        threads_ = std::min<I>(n_, 1);
        parts_ = *a_.tree_part_count;

        if (mode_ == 2) {
            // Taken now, although gather_results() is the first to use them, so that no allocation
            // can fail after the factorization.
            gather_ = Buffer<I>(scalar_order_, 128);
            if (unsymmetric_) gather_u_ = Buffer<I>(scalar_order_, 128);
        }
        // Two barriers for each thread: the cores get element 0 and element threads_. Their counts
        // of arrivals and releases have to start out equal, which the zeroed memory gives.
        barriers_ = Buffer<zul_barrier_t>::zeroed(2 * int64_t{threads_}, 128);
        panel_counters_ = Buffer<int64_t>(int64_t{threads_} * processes_, 128);
        current_panel_ = Buffer<int64_t>(int64_t{threads_} * processes_, 128);
        // These two are plain allocations and not Buffers, because finish() hands them to the
        // record on the processes other than 0.
        level_panel_ranges_ = allocate<I>(2 * int64_t{processes_} * levels_);
        tree_node_process_ranges_ = allocate<I>(4 * int64_t{parts_});
        if (!root()) own_done_flags_ = Buffer<I>(supernodes_, 128);
        const bool made = (mode_ != 2 || (gather_ && (!unsymmetric_ || gather_u_))) && barriers_ &&
                          panel_counters_ && current_panel_ && level_panel_ranges_ &&
                          tree_node_process_ranges_ && (root() || own_done_flags_);
        if (!made) failed_at(0);
        if (!checked()) return false;
        done_flags_ = root() ? a_.panel_done_flags : own_done_flags_.data();
        // Clears the flags that the cores set when a panel is done. The check above comes first
        // because own_done_flags_ may be null until then.
        std::fill_n(done_flags_, supernodes_, I(0));
        return true;
    }

    // ---- 2. The distribution, the structure and the matrix entries ----

    bool distribute() {
        // Rank 0 alone holds the structure at this point, so it computes both range tables and the
        // others receive them.
        if (root()) {
            const I one = 1, inner = parts_ - 1, processes = I(processes_);
            const I two = processes_ == 2 ? I(-1) : threads_;
            ksv::new_pdist_calc<I>(
                &one, &inner, &one, &processes, level_panel_ranges_,
                a_.tree_part_ranges + 2 * int64_t{parts_} + 2, &levels_, &levels_, a_.error_word,
                a_.factor_column_pointer, a_.supernode_first_column, a_.tree_part_ranges, &threads_,
                tree_node_process_ranges_, &one, &one, a_.ancestor_list_pointer,
                a_.ancestor_first_rows, a_.column_supernode, &two, &distribution_setting_);
            // Pair 0 belongs to the tree's top node and is set to all processes, 0 to processes_ -
            // 1. make_groups() reads this pair for level top_, so the last group is the whole
            // communicator.
            tree_node_process_ranges_[0] = 0;
            tree_node_process_ranges_[1] = I(processes_ - 1);
            for (int64_t p = 0; p < int64_t{processes_} * levels_; ++p) {
                // Every empty range gets the one form 2, 1; a pair 7, 3 becomes 2, 1. Later code
                // reads sfc_[first - 1] for the level-0 range without asking whether it is empty,
                // and a first of 2 keeps that index at 1, inside an array of supernodes_ + 1
                // elements.
                if (level_panel_ranges_[2 * p + 1] < level_panel_ranges_[2 * p]) {
                    level_panel_ranges_[2 * p] = 2;
                    level_panel_ranges_[2 * p + 1] = 1;
                }
            }
        }
        comm_.broadcast(level_panel_ranges_, 2 * int64_t{levels_} * processes_);
        comm_.broadcast(tree_node_process_ranges_, 4 * int64_t{parts_});

        // A process holds the structure when an earlier call filled all of its copies.
        const int64_t* summary = slot<int64_t>(slot_process_summary_block);
        // The summary word is 1 only when an earlier call ran to the end of hand_out_entries().
        // The options are tested as well, since an earlier call with other options may have made
        // fewer copies.
        const bool holds = root() || (slot<void>(slot_supernode_row_pointer) && summary &&
                                      summary[summary_complete] == 1 && copies_for_options());
        I holders = 0;
        const I vote = holds;
        comm_.reduce_sum(&vote, &holders, 1);
        comm_.broadcast(&holders, 1);
        // A single process without copies makes all of them receive the structure again: with 4
        // processes and 3 holders, 3 differs from 4. The broadcast count ensures that all take the
        // same branch below.
        send_structure_ = holders != processes_;
        descendants_ = root() ? *a_.descendant_list_length : 0;
        comm_.broadcast(&descendants_, 1);

        if (!root()) {
            // Work maps with one element for each block column. assemble() clears them, so they
            // need no initial value here.
            own_row_position_map_ = Buffer<int64_t>(int64_t{threads_} * n_, 128);
            own_update_row_positions_ = Buffer<int64_t>(int64_t{threads_} * n_, 128);
            if (!own_row_position_map_ || !own_update_row_positions_) failed_at(1);
        }
        if (!checked()) return false;
        row_position_map_ = root() ? a_.row_position_map : own_row_position_map_.data();
        update_row_positions_ = root() ? a_.update_row_positions : own_update_row_positions_.data();

        if (send_structure_) {
            if (!send_structure()) return false;
        } else {
            // Nothing is sent on this path, yet every process must still set its pointers, because
            // the members do not outlive a call.
            take_structure();
        }
        // Without copies of their own the pivots go to the caller's arrays.
        if (!pivots_) pivots_ = a_.supernode_pivots;
        if (!pivots_u_) pivots_u_ = a_.supernode_pivots_u;
        // The threshold and the scaling come with every call, so that every process uses rank
        // 0's of this call.
        threshold_ = *a_.pivot_threshold;
        // In the other modes each process keeps the value of its own argument.
        if (mode_ == 2) comm_.broadcast(&threshold_, 1);
        if (scaled_) {
            // One factor for each block column, or two when the factor is unsymmetric: with 5
            // columns that is 5 or 10 elements. send_structure() allocates these copies without
            // filling them, so this broadcast is needed after either branch above.
            share(scaling_factors_, slot_scaling_factors, (unsymmetric_ + 1) * int64_t{n_});
            share(permutation_, slot_permutation, n_);
        }
        if (!checked()) return false;

        // The update buffers hold the values of any range of a shared level, and any panel.
        int64_t largest_l = 1, largest_u = 1;
        // Extents count blocks, and the product with the area counts values: extents of 10 and 30
        // blocks of 2 by 2 ask for 120 values. The start value of 1 keeps the buffers from being
        // empty. The same buffers later serve update_members() as targets and receiving buffers
        // and the walk as exchange buffers.
        const auto measure = [&](I first, I last) {
            if (first > last) return;
            largest_l = std::max(largest_l, l_extent(first, last) * l_area());
            if (unsymmetric_) largest_u = std::max(largest_u, u_extent(first, last) * area_);
        };
        // The inner nodes are pairs parts_ + 1 to 2 * parts_ - 1; with 4 parts these are 5, 6 and
        // 7. Pair parts_ is left out, as it covers the whole shared part and not one node.
        for (int64_t k = parts_ + 1; k < 2 * int64_t{parts_}; ++k) {
            measure(tree_ranges_[2 * k], tree_ranges_[2 * k + 1]);
        }
        // The ranges that the distribution gave to each process are measured too, since the
        // buffers must hold a whole range when update_members() sums it.
        for (int p = 0; p < processes_; ++p) {
            for (I level = 1; level <= top_; ++level) {
                const auto [first, last] = range_of(p, level);
                measure(first, last);
            }
        }
        range_update_buffer_ = Buffer<T>(largest_l, 128);
        if (!range_update_buffer_) failed_at(8);
        if (unsymmetric_) {
            range_update_buffer_u_ = Buffer<T>(largest_u, 128);
            if (!range_update_buffer_u_) failed_at(9);
        }
        if (!checked()) return false;

        // The entries, in every call.
        broadcast_in_pieces(variable_ ? *value_count_ : entries_ * area_,
                            [&](int64_t start, int64_t length) {
                                share(matrix_values_, slot_matrix_values, length, start);
                            });
        // Index arrays are cut by the number of entries, and the values above by the number of
        // values, so the two loops may have different numbers of pieces.
        broadcast_in_pieces(entries_, [&](int64_t start, int64_t length) {
            if (variable_) {
                share(matrix_value_offsets_,
                      root() ? nullptr : variable_copy<int64_t>(vbsr_slot_matrix_value_offsets),
                      length, start);
            }
            share(matrix_column_indices_, slot_matrix_column_indices, length, start);
            if (scaled_) share(entry_scaling_index_, slot_entry_scaling_index, length, start);
        });
        return true;
    }

    /// Whether this process's record holds the copies that the call's options need.
    bool copies_for_options() const {
        // The slot is empty when earlier calls did not use mode 2, and the factorization would
        // then have no pivot array of this process. Refusing the copies makes the whole
        // communicator send again.
        if (mode_ == 2 && !slot<void>(slot_supernode_pivots)) return false;
        if (scaled_ && (!slot<void>(slot_scaling_factors) || !slot<void>(slot_permutation) ||
                        !slot<void>(slot_entry_scaling_index))) {
            return false;
        }
        if (unsymmetric_ && mode_ == 2 && !slot<void>(slot_supernode_pivots_u)) return false;
        if (unsymmetric_ && (!slot<void>(slot_factor_u_column_pointer) ||
                             !slot<void>(slot_column_entry_pointer_u))) {
            return false;
        }
        return !variable_ || slot<void>(slot_variable_block_record);
    }

    template <class Send>
    void broadcast_in_pieces(int64_t count, Send&& send) {
        // A count of zero still makes one broadcast, of no elements. All processes must pass the
        // same count, because it determines how many broadcasts follow.
        if (count <= broadcast_piece) {
            send(int64_t{0}, count);
            return;
        }
        // The remainder goes with the last piece. For 250,000,000 elements there are 3 pieces of
        // 83,333,333, starting at 0, 83,333,333 and 166,666,666, and the last one has 83,333,334
        // elements.
        const int64_t pieces = (count - 1) / broadcast_piece + 1, piece = count / pieces;
        for (int64_t k = 0; k < pieces - 1; ++k) send(k * piece, piece);
        send((pieces - 1) * piece, piece + count % pieces);
    }

    /// Rank 0 sends its arrays; the others make fresh copies in their records.
    bool send_structure() {
        const int64_t N = supernodes_;
        bool made = true;
        if (!root()) {
            // The copies count for the vote only when the call has filled them all.
            if (auto* summary = slot<int64_t>(slot_process_summary_block)) {
                // Cleared before the first array is replaced. If this call then stops halfway, the
                // next one finds the copies incomplete and votes for sending them again.
                summary[summary_complete] = 0;
            }
            fcp_ = keep<int64_t>(slot_factor_column_pointer, n_ + 1, made);
            srp_ = keep<int64_t>(slot_supernode_row_pointer, N + 1, made);
            sfc_ = keep<I>(slot_supernode_first_column, N + 1, made);
            update_count_ = keep<I>(slot_supernode_update_count, N, made);
            descendant_pointer_ = keep<int64_t>(slot_descendant_list_pointer, N + 1, made);
            ancestor_pointer_ = keep<int64_t>(slot_ancestor_list_pointer, N + 1, made);
            column_supernode_ = keep<I>(slot_column_supernode, n_, made);
            cep_ = keep<I>(slot_column_entry_pointer, n_ + 1, made);
            tree_ranges_ = keep<I>(slot_tree_part_ranges, 4 * int64_t{parts_}, made);
            matrix_row_pointer_ = keep<I>(slot_matrix_row_pointer, n_ + 1, made);
            descendant_supernodes_ = keep<I>(slot_descendant_supernodes, descendants_, made);
            descendant_rows_ = keep<I>(slot_descendant_row_offsets, descendants_, made);
            // The update length counts blocks, so it is multiplied by the block area to give
            // values.
            update_work_ =
                keep<T>(slot_update_work, int64_t{threads_} * *a_.update_work_length * area_, made);
            summary_ = keep<int64_t>(slot_process_summary_block, summary_words, made);
            // Also leaves the completion word at 0 until hand_out_entries() sets it.
            if (summary_) std::fill_n(summary_, summary_words, int64_t{0});
            if (variable_) {
                vp_ = keep_variable(vbsr_slot_value_pointer, n_ + 1, made);
                bfr_ = keep_variable(vbsr_slot_block_first_row, n_ + 1, made);
            }
            if (!made) failed_at(2);
            // Each group of allocations starts with a fresh flag so that it can report its own
            // site. An earlier failure is not lost, because local_status_ keeps it.
            made = true;
            if (scaled_) {
                scaling_factors_ =
                    keep<real_t<T>>(slot_scaling_factors, (unsymmetric_ + 1) * int64_t{n_}, made);
                permutation_ = keep<I>(slot_permutation, n_, made);
                if (!made) failed_at(3);
            }
            made = true;
            // Outside mode 2 the pivot pointers stay null here, and distribute() then falls back
            // to the caller's arrays.
            if (mode_ == 2) pivots_ = keep<I>(slot_supernode_pivots, scalar_order_, made);
            if (unsymmetric_) {
                ufcp_ = keep<int64_t>(slot_factor_u_column_pointer, n_ + 1, made);
                cep_u_ = keep<I>(slot_column_entry_pointer_u, n_ + 1, made);
                if (mode_ == 2) pivots_u_ = keep<I>(slot_supernode_pivots_u, scalar_order_, made);
            }
            if (!made) failed_at(4);
        } else {
            take_arguments();
        }
        // The broadcasts below write into the copies, so all processes must know first that every
        // copy exists.
        if (!checked()) return false;

        if (variable_) {
            share(vp_, variable_copy<int64_t>(vbsr_slot_value_pointer), n_ + 1);
            share(bfr_, variable_copy<int64_t>(vbsr_slot_block_first_row), n_ + 1);
        }
        share(fcp_, slot_factor_column_pointer, n_ + 1);
        if (unsymmetric_) share(ufcp_, slot_factor_u_column_pointer, n_ + 1);
        share(descendant_pointer_, slot_descendant_list_pointer, N + 1);
        share(ancestor_pointer_, slot_ancestor_list_pointer, N + 1);
        share(srp_, slot_supernode_row_pointer, N + 1);
        share(sfc_, slot_supernode_first_column, N + 1);
        share(update_count_, slot_supernode_update_count, N);
        share(column_supernode_, slot_column_supernode, n_);
        share(cep_, slot_column_entry_pointer, n_ + 1);
        if (unsymmetric_) share(cep_u_, slot_column_entry_pointer_u, n_ + 1);
        share(matrix_row_pointer_, slot_matrix_row_pointer, n_ + 1);
        share(tree_ranges_, slot_tree_part_ranges, 4 * int64_t{parts_});
        share(descendant_supernodes_, slot_descendant_supernodes, descendants_);
        share(descendant_rows_, slot_descendant_row_offsets, descendants_);

        // The pointer counts from 1 and ends one past the last entry: 1, 3, 4, 6 gives 5 entries.
        // The arrays below are sized by this, which is why they are allocated in a second round,
        // after the pointers have arrived.
        entries_ = matrix_row_pointer_[n_] - 1;
        const int64_t ancestors = ancestor_pointer_[N] - 1;
        made = true;
        if (!root()) {
            matrix_column_indices_ = keep<I>(slot_matrix_column_indices, entries_, made);
            const int64_t values = variable_ ? *value_count_ : entries_ * area_;
            // Without entries no copy is made, whatever the value count says, and the slot is left
            // null.
            matrix_values_ = keep<T>(slot_matrix_values, entries_ > 0 ? values : 0, made);
            if (variable_) {
                matrix_value_offsets_ =
                    keep_variable(vbsr_slot_matrix_value_offsets, entries_, made);
            }
            if (!made) failed_at(5);
            made = true;
            ancestor_columns_ = keep<I>(slot_ancestor_first_rows, ancestors, made);
            ancestor_counts_ = keep<I>(slot_ancestor_row_offsets, ancestors, made);
            if (!made) failed_at(6);
        }
        if (!checked()) return false;
        share(ancestor_columns_, slot_ancestor_first_rows, ancestors);
        share(ancestor_counts_, slot_ancestor_row_offsets, ancestors);
        if (scaled_) {
            made = true;
            if (!root()) entry_scaling_index_ = keep<I>(slot_entry_scaling_index, entries_, made);
            if (!made) failed_at(7);
            if (!checked()) return false;
        }
        // Done in place: rank 0 sends from the caller's array and the others receive into their
        // copy.
        if (mode_ == 2) comm_.broadcast(pivots_, scalar_order_);
        return true;
    }

    int64_t* keep_variable(int at, int64_t count, bool& made) {
        // Like keep(), but for the separate table of the variable-block arrays, which are all
        // 64-bit.
        return fresh<int64_t>(variable_record_[at], count, made);
    }

    /// Rank 0 works on the caller's arrays.
    void take_arguments() {
        // These are addresses and not copies, so the pivots that rank 0 computes go straight to
        // the caller's arrays. The entry maps are set here too; the other processes get theirs
        // from scatter_structure() or, when nothing is sent, from the record.
        fcp_ = a_.factor_column_pointer;
        ufcp_ = a_.factor_u_column_pointer;
        srp_ = a_.supernode_row_pointer;
        sfc_ = a_.supernode_first_column;
        update_count_ = a_.supernode_update_count;
        descendant_pointer_ = a_.descendant_list_pointer;
        ancestor_pointer_ = a_.ancestor_list_pointer;
        column_supernode_ = a_.column_supernode;
        cep_ = a_.column_entry_pointer;
        cep_u_ = a_.column_entry_pointer_u;
        tree_ranges_ = a_.tree_part_ranges;
        matrix_row_pointer_ = a_.matrix_row_pointer;
        descendant_supernodes_ = a_.descendant_supernodes;
        descendant_rows_ = a_.descendant_row_offsets;
        ancestor_columns_ = a_.ancestor_first_rows;
        ancestor_counts_ = a_.ancestor_row_offsets;
        matrix_column_indices_ = a_.matrix_column_indices;
        matrix_values_ = a_.matrix_values;
        entry_scaling_index_ = a_.entry_scaling_index;
        scaling_factors_ = a_.scaling_factors;
        permutation_ = a_.permutation;
        pivots_ = a_.supernode_pivots;
        pivots_u_ = a_.supernode_pivots_u;
        update_work_ = a_.update_work;
        vp_ = a_.factor_value_pointer;
        bfr_ = a_.block_first_row;
        matrix_value_offsets_ = a_.matrix_value_offsets;
        entry_position_ = a_.entry_factor_position;
        entry_position_u_ = a_.entry_factor_position_u;
        entry_value_index_ = a_.entry_value_index;
        entries_ = matrix_row_pointer_[n_] - 1;
    }

    /// The others take their copies from the record.
    void take_structure() {
        // Rank 0 has no copies in a record, so its pointers are set from the arguments in every
        // call.
        if (root()) {
            take_arguments();
            return;
        }
        fcp_ = slot<int64_t>(slot_factor_column_pointer);
        ufcp_ = slot<int64_t>(slot_factor_u_column_pointer);
        srp_ = slot<int64_t>(slot_supernode_row_pointer);
        sfc_ = slot<I>(slot_supernode_first_column);
        update_count_ = slot<I>(slot_supernode_update_count);
        descendant_pointer_ = slot<int64_t>(slot_descendant_list_pointer);
        ancestor_pointer_ = slot<int64_t>(slot_ancestor_list_pointer);
        column_supernode_ = slot<I>(slot_column_supernode);
        cep_ = slot<I>(slot_column_entry_pointer);
        cep_u_ = slot<I>(slot_column_entry_pointer_u);
        tree_ranges_ = slot<I>(slot_tree_part_ranges);
        matrix_row_pointer_ = slot<I>(slot_matrix_row_pointer);
        descendant_supernodes_ = slot<I>(slot_descendant_supernodes);
        descendant_rows_ = slot<I>(slot_descendant_row_offsets);
        ancestor_columns_ = slot<I>(slot_ancestor_first_rows);
        ancestor_counts_ = slot<I>(slot_ancestor_row_offsets);
        matrix_column_indices_ = slot<I>(slot_matrix_column_indices);
        matrix_values_ = slot<T>(slot_matrix_values);
        entry_scaling_index_ = slot<I>(slot_entry_scaling_index);
        scaling_factors_ = slot<real_t<T>>(slot_scaling_factors);
        permutation_ = slot<I>(slot_permutation);
        pivots_ = slot<I>(slot_supernode_pivots);
        pivots_u_ = slot<I>(slot_supernode_pivots_u);
        update_work_ = slot<T>(slot_update_work);
        summary_ = slot<int64_t>(slot_process_summary_block);
        // This and the slots that follow were filled by scatter_structure() in an earlier call; it
        // is skipped when the structure is not sent.
        entry_value_index_ = slot<I>(slot_entry_value_index);
        entry_position_ = slot<int64_t>(slot_entry_factor_position);
        entry_position_u_ = slot<int64_t>(slot_entry_factor_position_u);
        rows_ = slot<I>(slot_supernode_row_indices);
        if (variable_) {
            const auto held = [&](int at) { return static_cast<int64_t*>(variable_record_[at]); };
            vp_ = held(vbsr_slot_value_pointer);
            bfr_ = held(vbsr_slot_block_first_row);
            matrix_value_offsets_ = held(vbsr_slot_matrix_value_offsets);
            row_scalar_offsets_ = held(vbsr_slot_row_scalar_offsets);
        }
        entries_ = matrix_row_pointer_[n_] - 1;
    }

    // ---- Extents ----

    std::pair<I, I> range_of(int64_t p, int64_t level) const {
        // The table is ordered by process and then by level, two words each. With 3 levels,
        // process 2 at level 1 has the pair at elements 14 and 15.
        const int64_t at = 2 * (p * levels_ + level);
        return {level_panel_ranges_[at], level_panel_ranges_[at + 1]};
    }
    /// max(0, Y(X(last + 1)) - Y(X(first))) for a one-based column pointer Y.
    template <class P>
    int64_t extent(const P* pointer, I first, I last) const {
        if (last < first) return 0;
        // With supernode starts 1, 3, 6 and a column pointer 1, 5, 8, 12, 14, 20, supernode 2
        // covers columns 3 to 5, and the extent is 20 - 8 = 12. sfc_ needs its element past the
        // last supernode for this.
        return std::max<int64_t>(
            0, int64_t{pointer[sfc_[last] - 1]} - int64_t{pointer[sfc_[first - 1] - 1]});
    }
    /// L positions count blocks, or values with variable blocks.
    int64_t l_extent(I first, I last) const {
        return variable_ ? extent(vp_, first, last) : extent(fcp_, first, last);
    }
    int64_t u_extent(I first, I last) const { return extent(ufcp_, first, last); }
    // Multiplying an L extent or position by this always gives values: 10 blocks of 3 by 3 give
    // 90, while an extent that already counts values is multiplied by 1.
    int64_t l_area() const { return variable_ ? 1 : area_; }
    int64_t l_position(I column) const { return variable_ ? vp_[column - 1] : fcp_[column - 1]; }

    // ---- 3. The groups of the levels ----

    bool make_groups() {
        // The split is collective, so every process makes it at every level, also when it belongs
        // to no node there and keeps colour 0.
        for (I level = top_; level >= 0; --level) {
            const int64_t nodes = zul_ksv_power(2, top_ - level);
            int colour = 0;
            for (int64_t j = 1; j <= nodes; ++j) {
                // The process ranges are stored from the top node down. With 4 parts, pair 0 is
                // the top node, pairs 1 and 2 are level 1 and pairs 3 to 6 are the leaves. At
                // level 1, q is 8, so j = 1 reads elements 4 and 5 and j = 2 reads elements 2 and
                // 3.
                const int64_t q = 4 * int64_t{parts_} / zul_ksv_power(2, level);
                const int64_t lo = tree_node_process_ranges_[q - 2 * j - 2];
                const int64_t hi = tree_node_process_ranges_[q - 2 * j - 1];
                // If a process lies in the ranges of several nodes of a level, the last match
                // decides.
                if (lo <= rank_ && rank_ <= hi) colour = int(j);
            }
            // With equal keys MPI keeps the order of the ranks in the parent communicator.
            // update_members() depends on that when it addresses process q as rank q - owner of
            // the group.
            groups_[level].emplace(comm_.split(colour, 0));
        }
        const auto [first0, last0] = range_of(rank_, 0);
        for (I level = 1; level <= top_; ++level) {
            const auto [first, last] = range_of(rank_, level);
            // Running sums over the shared levels, where element 0 stays 0. If level 0 takes 100
            // blocks and levels 1 and 2 take 20 and 30, the offsets are 0, 20, 50. Level 2 then
            // starts at block 100 + 20 = 120 of the process's storage, and 150 blocks are needed
            // in all.
            level_factor_offset_[level] = level_factor_offset_[level - 1] + l_extent(first, last);
            level_entry_offset_[level] = level_entry_offset_[level - 1] + extent(cep_, first, last);
            if (unsymmetric_) {
                level_factor_offset_u_[level] =
                    level_factor_offset_u_[level - 1] + u_extent(first, last);
                level_entry_offset_u_[level] =
                    level_entry_offset_u_[level - 1] + extent(cep_u_, first, last);
            }
        }
        subtree_factor_size_ = l_extent(first0, last0);
        // Zero on rank 0, which reads the caller's whole entry maps and has no local copy to
        // measure. The factor sizes above are needed on rank 0 as well, because its panels are
        // placed level by level like those of the others.
        subtree_entry_size_ = root() ? 0 : extent(cep_, first0, last0);
        if (unsymmetric_) {
            subtree_factor_size_u_ = u_extent(first0, last0);
            subtree_entry_size_u_ = root() ? 0 : extent(cep_u_, first0, last0);
        }
        if (!root()) {
            summary_[summary_subtree_factor_size] = subtree_factor_size_;
            if (unsymmetric_) summary_[summary_subtree_factor_size_u] = subtree_factor_size_u_;
        }
        return true;
    }

    // ---- 4. The entry maps and row lists of each process's panels ----

    int64_t entry_start(const I* pointer, I first) const {
        // Turns the position from 1 of the range's first entry into an offset from 0, as a scatter
        // displacement needs it.
        return pointer[sfc_[first - 1] - 1] - 1;
    }

    // After the scatter, or without it when the copies are kept, each process fixes its row counts
    // and finds storage for its panels.
    bool hand_out_entries() {
        if (send_structure_ && !scatter_structure()) return false;
        if (!root()) {
            // Read back from the summary and not computed, since a call that keeps its copies does
            // not run scatter_structure(), which determines the two numbers.
            own_row_count_ = summary_[summary_own_row_count];
            row_index_base_ = summary_[summary_row_index_base];
            // The last argument is the failure site and also selects the fallback buffer: 14 for L
            // and 15 for U give elements 0 and 1 of own_storage_.
            l_storage_ = provide_storage(slot_local_factor_l_table, local_l_values(), 14);
            if (unsymmetric_) {
                u_storage_ = provide_storage(slot_local_factor_u_table, local_u_values(), 15);
            }
        } else {
            l_storage_ = a_.factor_l_values;
            u_storage_ = a_.factor_u_values;
        }
        if (!checked()) return false;
        if (!root()) {
            // An empty level-0 range has a first of 2, so the index stays valid; the position
            // found then belongs to no panel of this process.
            const int64_t c0 = sfc_[range_of(rank_, 0).first - 1];
            summary_[summary_factor_base_position] = l_position(I(c0));
            if (unsymmetric_) summary_[summary_factor_base_position_u] = ufcp_[c0 - 1];
            summary_[summary_recorded_flag] = *a_.recorded_flag != 0;
        }
        if (!checked()) return false;
        // Set as the last act, after the status checks, so that the word promises complete copies
        // to the vote of the next call.
        if (!root()) summary_[summary_complete] = 1;
        return true;
    }

    int64_t local_l_values() const {
        // Level 0 first, then all the shared levels. With 100 and 50 blocks of 2 by 2 this is 600
        // values.
        return l_area() * (subtree_factor_size_ + level_factor_offset_[top_]);
    }
    int64_t local_u_values() const {
        return area_ * (subtree_factor_size_u_ + level_factor_offset_u_[top_]);
    }

    /// The storage of the matrix number, kept in the caller's table of this process.
    T* provide_storage(int table_slot, int64_t values, int site) {
        // The table outlives the call and has one pointer for each matrix number, so a second
        // factorization of the same matrix number uses the storage that the first one allocated.
        auto** table = slot<T*>(table_slot);
        const I number = *a_.matrix_number;
        if (!table) {
            // The caller gave no table: the storage lives for this call only.
            own_storage_[site - 14] = Buffer<T>(values, 128);
            if (values > 0 && !own_storage_[site - 14]) failed_at(site);
            return own_storage_[site - 14].data();
        }
        if (!table[number] && values > 0) {
            table[number] = allocate<T>(values);
            if (!table[number]) failed_at(site);
        }
        // The pointer is null here when the process holds no values or when the allocation failed.
        // The first case falls back to the caller's address; the second is stopped by the check in
        // hand_out_entries().
        return table[number] ? table[number]
                             : (site == 14 ? a_.factor_l_values : a_.factor_u_values);
    }

    bool scatter_structure() {
        // The number of L entries of the whole matrix. In rank 0's entry_value_index the sources
        // of the U entries follow after that many L sources.
        const int64_t ltotal = cep_[n_] - 1;
        // The L entries that this process holds at all levels. Its own copy of the value index has
        // the same layout as rank 0's, so its U part starts at this element.
        const int64_t lu_level = subtree_entry_size_ + level_entry_offset_[top_];
        bool made = true;
        if (!root()) {
            entry_position_ = keep<int64_t>(slot_entry_factor_position, lu_level + 1, made);
            if (unsymmetric_) {
                entry_position_u_ =
                    keep<int64_t>(slot_entry_factor_position_u,
                                  subtree_entry_size_u_ + level_entry_offset_u_[top_] + 1, made);
            }
            // The counts are raised by one for each part so that they are never zero, for which
            // keep() would make no array.
            const int64_t value_entries =
                unsymmetric_ ? lu_level + subtree_entry_size_u_ + level_entry_offset_u_[top_] + 2
                             : lu_level + 1;
            entry_value_index_ = keep<I>(slot_entry_value_index, value_entries, made);
            if (!made) failed_at(10);
        } else {
            entry_position_ = a_.entry_factor_position;
            entry_position_u_ = a_.entry_factor_position_u;
            entry_value_index_ = a_.entry_value_index;
        }
        if (!checked()) return false;

        // The tables are 64-bit: a row list's or a U map's displacement may pass 2^31 in the
        // 32-bit builds, which then send by the helpers with 64-bit tables.
        Buffer<int64_t> counts(processes_, 128), displacements(processes_, 128);
        Buffer<I> narrow_counts(processes_, 128), narrow_displacements(processes_, 128);
        if (!counts || !displacements || !narrow_counts || !narrow_displacements) failed_at(13);
        if (!checked()) return false;
        // Rank 0's whole array, by the tables, into this process's copy from `offset` on.
        const auto scatter = [&]<class E>(const E* whole, E* copy, int64_t offset) {
            E scratch{};
            // Rank 0 receives nothing from itself, since its counts are zero, and the others have
            // nothing to send; both pass the address of a dummy element. The lambda reads counts
            // and displacements at the moment of the call, so the tables must be filled before
            // each use.
            const E* const send = root() ? whole : &scratch;
            E* const receive = root() ? &scratch : copy + offset;
            const int64_t count = counts[rank_];
            // Every process forms the same tables, and so takes the same way.
            bool fits = true;
            // A displacement of 2,147,483,000 with a count of 1,000 ends at 2,147,484,000, above
            // 2,147,483,647, and sends the whole scatter by the 64-bit way. The narrowed tables
            // are then not used.
            for (int p = 0; p < processes_; ++p) {
                fits &= counts[p] + displacements[p] <= INT32_MAX;
                narrow_counts[p] = I(counts[p]);
                narrow_displacements[p] = I(displacements[p]);
            }
            if (fits) {
                comm_.scatterv(send, narrow_counts.data(), narrow_displacements.data(), receive,
                               count);
            } else {
                zul_cksv_cksv_mpi_scatterv(send, counts.data(), displacements.data(), mpi_code<E>(),
                                           receive, count, mpi_code<E>(), 0, comm_.handle());
            }
        };
        I* const value_index_copy = slot<I>(slot_entry_value_index);
        int64_t* const position_copy = slot<int64_t>(slot_entry_factor_position);
        int64_t* const position_u_copy = slot<int64_t>(slot_entry_factor_position_u);
        const int64_t ub = lu_level;
        // Level 0: every process's own subtree.
        const auto fill = [&](const I* pointer, bool u, auto&& range_for) {
            // Rank 0 keeps its entries in the caller's arrays, so its share is empty.
            counts[0] = 0;
            displacements[0] = 0;
            for (int p = 1; p < processes_; ++p) {
                const auto [first, last] = range_for(p);
                counts[p] = extent(pointer, first, last);
                // The shift by ltotal applies to the value index, where L and U share one array.
                // The U positions have an array of their own and are scattered without it. A
                // process with no entries gets a harmless displacement of 1.
                displacements[p] =
                    counts[p] > 0 ? entry_start(pointer, first) + (u ? ltotal : 0) : int64_t{1};
            }
        };
        const auto own_range = [&](int p) { return range_of(p, 0); };
        fill(cep_, false, own_range);
        scatter(entry_value_index_, value_index_copy, 0);
        scatter(entry_position_, position_copy, 0);
        if (unsymmetric_) {
            // U needs the table twice: once shifted past the L sources for the value index, and
            // once unshifted for the U positions.
            fill(cep_u_, true, own_range);
            scatter(entry_value_index_, value_index_copy, ub);
            fill(cep_u_, false, own_range);
            scatter(entry_position_u_, position_u_copy, 0);
        }
        // Each inner node: the sections of the processes that work on it.
        for (int64_t k = parts_ + 1; k < 2 * int64_t{parts_}; ++k) {
            // The ranges are the same on every process, so all of them skip the same nodes and
            // make the same number of scatters.
            I f = tree_ranges_[2 * k], t = tree_ranges_[2 * k + 1];
            if (f > t) continue;
            const int32_t processes = processes_;
            I level = 1;
            const I r1 =
                ksv::rank_of_panel<I>(&f, level_panel_ranges_, &processes, &level, &top_, &levels_);
            // The call writes the level back through this word, so it is set again before the
            // second query. The level used below is the one found for the node's last supernode.
            level = 1;
            const I r2 =
                ksv::rank_of_panel<I>(&t, level_panel_ranges_, &processes, &level, &top_, &levels_);
            const I lambda = std::max<I>(level, 1);
            const I lo = std::min(r1, r2), hi = std::max(r1, r2);
            // Processes outside the node's owners get the empty range and so a count of zero; they
            // still take part in the scatter.
            const auto node_range = [&](int p) {
                return lo <= p && p <= hi ? range_of(p, lambda) : std::pair<I, I>{2, 1};
            };
            // The local place of this level's entries: after level 0 and the shared levels below
            // it, in the order in which make_groups() summed the offsets.
            const int64_t l_at = subtree_entry_size_ + level_entry_offset_[lambda - 1];
            fill(cep_, false, node_range);
            scatter(entry_value_index_, value_index_copy, l_at);
            scatter(entry_position_, position_copy, l_at);
            if (unsymmetric_) {
                const int64_t u_at = subtree_entry_size_u_ + level_entry_offset_u_[lambda - 1];
                fill(cep_u_, true, node_range);
                scatter(entry_value_index_, value_index_copy, ub + u_at);
                fill(cep_u_, false, node_range);
                scatter(entry_position_u_, position_u_copy, u_at);
            }
        }

        // The row lists: each process's own leaves, then the shared part for all.
        counts[0] = displacements[0] = 0;
        // All processes build the same tables for everybody, since each needs its own count and
        // all must agree on which way to scatter.
        for (int p = 1; p < processes_; ++p) {
            int64_t a = 0, z = 0;
            for (int64_t i = 1; i <= parts_; ++i) {
                // The leaves' process ranges are the last parts_ pairs. With 4 parts, leaves 1 to
                // 4 are pairs 3 to 6. The first and last leaf that process p works on are kept as
                // a and z.
                const int64_t node = parts_ - 2 + i;
                if (tree_node_process_ranges_[2 * node] <= p &&
                    p <= tree_node_process_ranges_[2 * node + 1]) {
                    if (a == 0) a = i;
                    z = i;
                }
            }
            // Moves the start past empty leaves, whose range does not name a usable first
            // supernode. If all the leaves are empty, the last one is taken and the clamp below
            // guards the count against going negative.
            int64_t s = z;
            for (int64_t i = a; a > 0 && i <= z; ++i) {
                if (tree_ranges_[2 * (i - 1)] <= tree_ranges_[2 * (i - 1) + 1]) {
                    s = i;
                    break;
                }
            }
            if (z == 0) {
                counts[p] = 0;
                displacements[p] = 0;
                continue;
            }
            // The rows of supernode k run from srp_[k - 1] to srp_[k] - 1. For supernodes 3 to 5
            // the start is srp_[2] and the end, one past the last row, is srp_[5].
            const int64_t start = srp_[tree_ranges_[2 * (s - 1)] - 1];
            const int64_t end = srp_[tree_ranges_[2 * (z - 1) + 1]];
            displacements[p] = start - 1;
            counts[p] = std::max<int64_t>(0, end - start);
            // The global position of the row at local element 0. It keeps its initial value of 1
            // on a process without a leaf.
            if (p == rank_) row_index_base_ = start;
        }
        const I top_first = tree_ranges_[2 * int64_t{parts_}];
        const I top_last = tree_ranges_[2 * int64_t{parts_} + 1];
        const int64_t shared_rows =
            top_first <= top_last ? std::max<int64_t>(0, srp_[top_last] - srp_[top_first - 1]) : 0;
        made = true;
        if (!root()) {
            // The process's own rows come first and the rows of the whole shared part follow,
            // since in the walk a process also works with panels of others.
            rows_ = keep<I>(slot_supernode_row_indices, shared_rows + counts[rank_], made);
            if (variable_) {
                row_scalar_offsets_ =
                    keep_variable(vbsr_slot_row_scalar_offsets, shared_rows + counts[rank_], made);
            }
            if (!made) failed_at(13);
        }
        if (!checked()) return false;
        if (!root()) {
            // On rank 0 this count stays zero; it keeps no copy and reads the whole lists.
            own_row_count_ = counts[rank_];
            summary_[summary_own_row_count] = own_row_count_;
            summary_[summary_row_index_base] = row_index_base_;
        }
        I* const rows_copy = slot<I>(slot_supernode_row_indices);
        int64_t* const offsets_copy =
            variable_ ? variable_copy<int64_t>(vbsr_slot_row_scalar_offsets) : nullptr;
        scatter(a_.supernode_row_indices, rows_copy, 0);
        if (variable_) scatter(a_.supernode_row_scalar_offsets, offsets_copy, 0);
        // The shared part's rows lie at the end of every copy.
        const int64_t top_start = top_first <= top_last ? srp_[top_first - 1] - 1 : 0;
        // A broadcast and not a scatter, as every process gets all the shared rows, right behind
        // its own ones.
        const auto share_top = [&]<class E>(const E* whole, E* copy) {
            comm_.broadcast(root() ? whole + top_start : nullptr,
                            root() ? nullptr : copy + own_row_count_, shared_rows);
        };
        share_top(a_.supernode_row_indices, rows_copy);
        if (variable_) share_top(a_.supernode_row_scalar_offsets, offsets_copy);
        return true;
    }

    // ---- 5. The entries in the panels ----

    /// The shared part's first row-list position less the process's own rows, from which the
    /// rows of a shared supernode are found; rank 0 holds the whole list.
    int64_t shared_row_base() const {
        if (root()) return 1;
        const I top_first = tree_ranges_[2 * int64_t{parts_}];
        // If the shared part starts at position 501 and the process has 120 rows of its own, the
        // origin is 381: position 501 is then found at element 501 - 381 = 120, the first one
        // after the own rows.
        return srp_[std::max<I>(top_first, 1) - 1] - own_row_count_;
    }

    /// The factor's structure as this process sees its level: rows at position g - origin.
    Structure<I> structure_at(int64_t origin) const {
        // The solver reads position g at element g - 1, so the pointer is moved by 1 - origin.
        // With origin 381, position 501 reads element 500 of the moved pointer, which is element
        // 120 of the list.
        Structure<I> s{b_,
                       unsymmetric_,
                       sfc_,
                       srp_,
                       (root() ? a_.supernode_row_indices : rows_) + (1 - origin),
                       fcp_,
                       ufcp_,
                       {}};
        if (variable_) {
            s.vbsr = {
                vp_,
                (root() ? a_.supernode_row_scalar_offsets : row_scalar_offsets_) + (1 - origin),
                bfr_};
        }
        return s;
    }

    void assemble() {
        // The whole storage is cleared because the value map writes the matrix entries only, while
        // the updates also add to positions where the matrix has none. Kept storage still holds
        // the previous factor.
        const int64_t l_count = root() ? *a_.factor_l_size * l_area() : local_l_values();
        std::fill_n(l_storage_, l_count, T(0));
        if (unsymmetric_) {
            const int64_t u_count = root() ? *a_.factor_u_size * area_ : local_u_values();
            std::fill_n(u_storage_, u_count, T(0));
        }
        std::fill_n(row_position_map_, n_, int64_t{0});
        std::fill_n(update_row_positions_, n_, int64_t{0});
        // Rank 0 reads the caller's whole row list, whose first element is position 1.
        if (root()) row_index_base_ = 1;
        const int64_t c0 = sfc_[range_of(rank_, 0).first - 1];
        factor_base_position_ = l_position(I(c0));
        if (unsymmetric_) factor_base_position_u_ = ufcp_[c0 - 1];
        // Switches that no copy serves leave the panels cleared.
        if (!(mode_ == 0 || *a_.scaling_switch == 0 || scaled_)) return;

        const int64_t ltotal = cep_[n_] - 1;
        const int64_t l_held = subtree_entry_size_ + level_entry_offset_[top_];
        for (I level = 0; level <= top_; ++level) {
            const auto [first, last] = range_of(rank_, level);
            if (first > last) continue;
            const int64_t f = sfc_[first - 1];
            // Global entry k of the level at local element k - start: rank 0 holds all.
            const int64_t l_start =
                root()
                    ? 1
                    : cep_[f - 1] -
                          (level == 0 ? 0 : subtree_entry_size_ + level_entry_offset_[level - 1]);
            // The starts are the global entries that would lie at local element 0 of the copies.
            // If a level begins with entry 901 and 300 entries of lower levels precede it in the
            // copy, the start is 601, and entry 901 is read at element 300.
            const int64_t u_start =
                !unsymmetric_ || root()
                    ? 1
                    : cep_u_[f - 1] -
                          (level == 0 ? 0
                                      : subtree_entry_size_u_ + level_entry_offset_u_[level - 1]);
            const ValueMap<T, I> map = level_map(l_start, u_start, ltotal, l_held);
            const Structure<I> structure =
                structure_at(level == 0 ? row_index_base_ : shared_row_base());
            const int64_t base =
                level == 0 ? 0 : subtree_factor_size_ + level_factor_offset_[level - 1];
            const int64_t base_u =
                level == 0 ? 0 : subtree_factor_size_u_ + level_factor_offset_u_[level - 1];
            // The two bases say how many global values come before local element 0. If a level
            // begins at block 401 of 2 by 2 blocks, 1600 values lie before it globally. With 100
            // blocks of lower levels in the storage the base is 1600 - 400 = 1200, so global value
            // 1600 goes to local element 400.
            const Window<T> window{
                l_storage_, u_storage_,
                (variable_ ? l_position(I(f)) - 1 : (fcp_[f - 1] - 1) * area_) - base * l_area(),
                unsymmetric_ ? (ufcp_[f - 1] - 1 - base_u) * area_ : 0};
            // The step is used only to locate panels, so it gets the structure and no work arrays.
            Factorization<T, I> located{};
            located.structure = structure;
            const Step<T, I> step(located, {});
            for (I s = first; s <= last; ++s) map.fill(structure, step.locate(s, window));
        }
    }

    /// The value map of one level: global entry k of the level read at the process's element.
    ValueMap<T, I> level_map(int64_t l_start, int64_t u_start, int64_t ltotal,
                             int64_t l_held) const {
        ValueMap<T, I> map{
            .n = n_,
            .matrix_values = matrix_values_,
            .value_map_column_pointer = cep_,
            .value_map_position = entry_position_ + (1 - l_start),
            .value_map_u_column_pointer = cep_u_,
            .value_map_u_position = unsymmetric_ ? entry_position_u_ + (1 - u_start) : nullptr,
            .value_map_source = entry_value_index_ + (1 - l_start),
            .column_input_index = permutation_,
            .scaling_factors = scaled_ ? scaling_factors_ : nullptr,
            .value_map_scaling_index = entry_scaling_index_,
            .matrix_column_indices = matrix_column_indices_,
            .conjugation_sign = *a_.core_option,
            .blocks_by_rows = row_major_blocks_ != 0,
            .vbsr_matrix_block_pointer = variable_ ? matrix_value_offsets_ : nullptr};
        if (unsymmetric_) {
            // The U sources follow the L sources in one array, after all L entries on rank 0 and
            // after the held ones elsewhere. The same shift by the start then applies as for L.
            map.value_map_u_source =
                entry_value_index_ + (root() ? ltotal : l_held) + (1 - u_start);
        }
        return map;
    }

    // ---- 6. Level by level ----

    void factor_levels() {
        statistics_[0] = statistics_[1] = statistics_[2] = 0;
        const int64_t shared_base = shared_row_base();
        const int64_t progress_total = root() ? *a_.factor_l_size * l_area() : local_l_values();
        I first_failure = 0;
        const auto keep_first = [&] {
            // Each core writes the error word anew and so would replace an earlier failure with
            // its own success. The first nonzero word is kept and put back after every call.
            if (first_failure == 0) first_failure = *a_.error_word;
            *a_.error_word = first_failure;
        };
        // The levels go upwards, since a shared level takes updates from finished panels of the
        // levels below it.
        for (I level = 0; level <= top_; ++level) {
            const Communicator<I>& group = *groups_[level];
            const int size = group.size();
            // A process alone at its level uses its own range. The members of a larger group all
            // use the range of the whole node, because the walk visits the panels of every member.
            auto [first, last] = size <= 1 ? range_of(rank_, level) : group_range(level);
            // A group goes on together only while none of its members has failed.
            if (size > 1) {
                // A failure in one process stops its groups at all higher levels too, since
                // first_failure is kept and votes again there. All members skip the level
                // together, so no reduction or walk is left with a member missing.
                I failed = first_failure != 0, any = 0;
                group.reduce_sum(&failed, &any, 1);
                group.broadcast(&any, 1);
                if (any != 0) continue;
            }
            if (first > last) continue;
            Positions at{};
            at.l_base = level == 0 ? 0 : subtree_factor_size_ + level_factor_offset_[level - 1];
            at.u_base = level == 0 ? 0 : subtree_factor_size_u_ + level_factor_offset_u_[level - 1];
            at.row_base = level == 0 ? row_index_base_ : (root() ? 1 : srp_[first - 1]);
            // The cores take the difference of row_base and row_offset as the origin of the rows.
            // With 120 own rows, the shared part at 501 and the level's rows at 560, the offset is
            // 179 and the origin 560 - 179 = 381, the same as shared_row_base() gives.
            at.row_offset = level == 0 || root()
                                ? 0
                                : own_row_count_ + srp_[first - 1] - srp_[shared_first() - 1];
            if (root() && !progress_opened_) {
                progress_opened_ = true;
                if (*a_.message_level != 0) {
                    const int32_t mode = ksv::progress_start, percent = 0;
                    ksv::prints_per_cent<real_t<T>, I>(&mode, &percent);
                }
            }
            if (size <= 1) {
                at.l_first = level == 0 ? factor_base_position_ : l_position(sfc_[first - 1]);
                at.u_first = level == 0 || !unsymmetric_ ? factor_base_position_u_
                                                         : ufcp_[sfc_[first - 1] - 1];
                call_local(first, last, level, at, shared_base, progress_total);
                keep_first();
            } else {
                // At level 0 there are no panels below whose contributions could be summed.
                if (level > 0) update_members(first, level, at, shared_base);
                // Needed before the walk, because call_right() lets the core overwrite the word.
                keep_first();
                const auto [own_first, own_last] = range_of(rank_, level);
                (void)own_last;
                // A member without panels at this level still has to call the core, whose first
                // act is a collective split of the group. It passes the group's first panel so
                // that the lookups below stay inside the arrays.
                const I mine = own_first <= own_last ? own_first : first;
                at.l_first = l_position(sfc_[mine - 1]);
                at.u_first = unsymmetric_ ? ufcp_[sfc_[mine - 1] - 1] : 0;
                call_right(first, last, level, group, at, shared_base, progress_total);
                keep_first();
            }
            if (root() && level == top_ && *a_.message_level != 0) {
                const int32_t mode = ksv::progress_percent, percent = 100;
                ksv::prints_per_cent<real_t<T>, I>(&mode, &percent);
            }
        }
        *a_.error_word = first_failure;
    }

    I shared_first() const { return std::max<I>(tree_ranges_[2 * int64_t{parts_}], 1); }

    /// Where a level's panels lie in this process's storage and row list.
    struct Positions {
        // The bases are places in this process's L and U storage, and the first positions are
        // where the same range starts in the global factor; the cores subtract one from the other.
        // Both count blocks, or values for L with variable blocks. row_base and row_offset do the
        // same for the row list.
        int64_t l_base, u_base, row_base, row_offset, l_first, u_first;
    };

    /// The range of the node at this level whose processes or owners hold this process; it asks
    /// the distribution about the very node whose processes it tests.
    std::pair<I, I> group_range(I level) const {
        const int64_t p = zul_ksv_power(2, level), nodes = parts_ / p;
        for (int64_t j = 1; j <= nodes; ++j) {
            const int64_t at = 4 * parts_ / p - 2 * j;
            const int64_t lo = tree_node_process_ranges_[at - 2];
            const int64_t hi = tree_node_process_ranges_[at - 1];
            // A node with one process needs no group range; factor_levels() takes range_of() in
            // that case.
            if (lo == hi) continue;
            I first = 0, last = 0;
            // The number of leaves before the node. With 4 parts at level 1, j = 1 starts at leaf
            // 2 and j = 2 at leaf 0, which matches the order of the process ranges read above.
            const I start = I((nodes - j) * p), parts = parts_, lv = level, levels = levels_;
            const I rc =
                ksv::get_ddist_bounds<I>(&first, &last, tree_ranges_, &start, &parts, &lv, &levels);
            I first_owner = -1, last_owner = -1;
            if (rc == 0) {
                if (first > last) continue;
                first_owner = owner_at(first, level);
                last_owner = owner_at(last, level);
            }
            if ((first_owner <= rank_ && rank_ <= last_owner) || (lo <= rank_ && rank_ <= hi)) {
                if (first_owner < 0) return {2, 1};
                // Widened to the full ranges of the first and last owner, so that all members walk
                // the same panels. Without known owners the empty range 2, 1 makes the caller pass
                // over the level.
                return {range_of(first_owner, level).first, range_of(last_owner, level).second};
            }
        }
        return {2, 1};
    }

    I owner_at(I panel, I level) const {
        const int32_t processes = processes_;
        // The query writes its level argument, as scatter_structure() relies on, so it gets a
        // copy.
        I word = level;
        return ksv::rank_of_panel<I>(&panel, level_panel_ranges_, &processes, &word, &level,
                                     &levels_);
    }

    int64_t work_blocks() const { return *a_.update_work_length; }

    void call_local(I first, I last, I level, const Positions& at, int64_t shared_base,
                    int64_t progress_total) {
        // The variable-block arrays come last and in the order of the core's VariableArrays: value
        // pointer, row offsets, block starts, column panels. One lambda passes the common
        // arguments for both forms, so that the two calls cannot drift apart.
        const auto call = [&](auto core, auto... variable) {
            core(0, &barriers_[0], &barriers_[threads_], 0, current_panel_.data(), 1, 0, I(rank_),
                 panel_counters_.data(), n_, srp_, root() ? a_.supernode_row_indices : rows_, fcp_,
                 l_storage_, ufcp_, u_storage_, row_position_map_, update_row_positions_,
                 I(work_blocks()), update_work_, update_count_, descendant_pointer_, sfc_,
                 a_.error_word, descendant_supernodes_, descendant_rows_, level_panel_ranges_,
                 first, last, processes_, levels_, I(rank_), level, pivots_u_, &statistics_[0],
                 pivots_, *a_.recorded_flag, &statistics_[1], &statistics_[2], threads_,
                 done_flags_, I(unsymmetric_), mode_, *a_.core_option, factor_base_position_,
                 at.l_base, row_index_base_, at.row_offset, shared_base, at.l_first, at.row_base,
                 subtree_factor_size_, factor_base_position_u_, at.u_base, at.u_first,
                 subtree_factor_size_u_, b_, *a_.message_level, progress_total,
                 &factored_value_count_, &reported_percentage_, real_t<T>(threshold_), variable...);
        };
        if (variable_) {
            call(ksv::blklcore_omp_vbsr<T, I>, vp_,
                 root() ? a_.supernode_row_scalar_offsets : row_scalar_offsets_, bfr_,
                 column_supernode_);
        } else {
            call(ksv::blklcore_omp<T, I>);
        }
    }

    /// Before a shared level is factored, every member's range receives the contributions of all
    /// members' panels below, summed at the member.
    void update_members(I first, I level, const Positions& at, int64_t shared_base) {
        const Communicator<I>& group = *groups_[level];
        const I owner = owner_at(first, level);
        // The group's members are taken as consecutive processes beginning with the owner of its
        // first panel. All of them run the same loop and skip the same empty ranges, so their
        // reductions match.
        for (int q = owner; q < owner + group.size(); ++q) {
            const auto [qf, ql] = range_of(q, level);
            if (qf > ql) continue;
            const int64_t nl = l_extent(qf, ql) * l_area();
            const int64_t nu = unsymmetric_ ? u_extent(qf, ql) * area_ : 0;
            const bool mine = q == rank_;
            // The member that owns the range adds its contributions directly to its panels, which
            // already hold the matrix entries. The others collect theirs in the buffer, cleared
            // below. The entries therefore enter the sum exactly once. Both pointers name the
            // first value of the range, which is why the core gets a local base of zero.
            T* const tl = mine ? l_storage_ + at.l_base * l_area() : range_update_buffer_.data();
            T* const tu = mine && unsymmetric_ ? u_storage_ + at.u_base * area_
                                               : range_update_buffer_u_.data();
            if (unsymmetric_ && nu > 0) std::fill_n(range_update_buffer_u_.data(), nu, T(0));
            if (nl > 0) std::fill_n(range_update_buffer_.data(), nl, T(0));
            const int64_t q_first = l_position(sfc_[qf - 1]);
            const int64_t q_first_u = unsymmetric_ ? ufcp_[sfc_[qf - 1] - 1] : 0;
            const auto call = [&](auto core, auto... variable) {
                core(0, &barriers_[0], &barriers_[threads_], 0, current_panel_.data(), 1, 0,
                     I(rank_), panel_counters_.data(), n_, srp_,
                     root() ? a_.supernode_row_indices : rows_, fcp_, l_storage_, ufcp_, u_storage_,
                     tl, tu, row_position_map_, update_row_positions_, I(work_blocks()),
                     update_work_, update_count_, descendant_pointer_, sfc_, a_.error_word,
                     descendant_supernodes_, descendant_rows_, level_panel_ranges_, qf, ql,
                     processes_, levels_, level, pivots_u_, &statistics_[0], pivots_,
                     *a_.recorded_flag, &statistics_[1], &statistics_[2], threads_, I(unsymmetric_),
                     mode_, *a_.core_option, factor_base_position_, int64_t{0}, row_index_base_,
                     at.row_offset, shared_base, q_first, at.row_base, subtree_factor_size_,
                     level_factor_offset_, factor_base_position_u_, int64_t{0}, q_first_u,
                     subtree_factor_size_u_, level_factor_offset_u_, b_, real_t<T>(threshold_),
                     variable...);
            };
            if (variable_) {
                call(ksv::blklcore_update_vbsr<T, I>, vp_,
                     root() ? a_.supernode_row_scalar_offsets : row_scalar_offsets_, bfr_,
                     column_supernode_);
            } else {
                call(ksv::blklcore_update<T, I>);
            }
            // The rank of member q inside the group. From here to the end of the block the name
            // hides the member function root().
            const int root = q - owner;
            group.reduce_sum(tl, range_update_buffer_.data(), nl, root);
            if (unsymmetric_) group.reduce_sum(tu, range_update_buffer_u_.data(), nu, root);
            if (mine) {
                // MPI needs separate sending and receiving memory at the root of a reduction, so
                // the owner receives in the buffer and copies the sum back over its panels.
                if (nl > 0) std::copy_n(range_update_buffer_.data(), nl, tl);
                if (unsymmetric_ && nu > 0) std::copy_n(range_update_buffer_u_.data(), nu, tu);
            }
        }
    }

    void call_right(I first, I last, I level, const Communicator<I>& group, const Positions& at,
                    int64_t shared_base, int64_t progress_total) {
        const auto call = [&](auto core, auto... variable) {
            // The range buffers now serve as exchange buffers, in which the core receives panels
            // of other members. Their sums have been copied out by update_members() before this
            // call.
            core(0, &barriers_[0], &barriers_[threads_], 0, current_panel_.data(), 1, 0, I(rank_),
                 panel_counters_.data(), n_, srp_, root() ? a_.supernode_row_indices : rows_, fcp_,
                 l_storage_, ufcp_, u_storage_, range_update_buffer_.data(),
                 range_update_buffer_u_.data(), row_position_map_, update_row_positions_,
                 I(work_blocks()), update_work_, update_count_, descendant_pointer_, sfc_,
                 a_.error_word, descendant_supernodes_, descendant_rows_, level_panel_ranges_,
                 column_supernode_, ancestor_pointer_, ancestor_columns_, ancestor_counts_, first,
                 last, processes_, int32_t(group.size()), levels_, level, pivots_u_,
                 &statistics_[0], pivots_, *a_.recorded_flag, &statistics_[1], &statistics_[2],
                 threads_, done_flags_, I(unsymmetric_), mode_, *a_.core_option,
                 factor_base_position_, at.l_base, row_index_base_, at.row_offset, shared_base,
                 at.l_first, at.row_base, subtree_factor_size_, level_factor_offset_,
                 group.handle(), factor_base_position_u_, at.u_base, at.u_first,
                 subtree_factor_size_u_, level_factor_offset_u_, b_, *a_.message_level,
                 progress_total, int32_t(rank_), &factored_value_count_, &reported_percentage_,
                 real_t<T>(threshold_), variable...);
        };
        if (variable_) {
            // One array fewer than in the other two cores: this core has the column panels among
            // its common arguments.
            call(ksv::blklcore_right_vbsr<T, I>, vp_,
                 root() ? a_.supernode_row_scalar_offsets : row_scalar_offsets_, bfr_);
        } else {
            call(ksv::blklcore_right<T, I>);
        }
    }

    // ---- 7. Statistics and pivots ----

    void gather_results() {
        *a_.factor_statistic_1 += statistics_[0];
        *a_.factor_statistic_3 += statistics_[2];
        *a_.factor_statistic_2 += statistics_[1];
        comm_.barrier();
        // In the other modes each process keeps its own statistics and pivots, and nothing is
        // summed.
        if (mode_ != 2) return;
        // Only rank 0 receives the sums. The others take over these zeros as their statistics, so
        // a total over all processes would still count each panel once.
        I sums[3] = {};
        comm_.reduce_sum(a_.factor_statistic_1, &sums[0], 1);
        comm_.reduce_sum(a_.factor_statistic_3, &sums[2], 1);
        comm_.reduce_sum(a_.factor_statistic_2, &sums[1], 1);
        *a_.factor_statistic_1 = sums[0];
        *a_.factor_statistic_2 = sums[1];
        *a_.factor_statistic_3 = sums[2];
        // Each process fills in the pivots of its own supernodes and leaves zeros elsewhere, so
        // the sum over the processes puts the pieces together: 3, 1, 0, 0 and 0, 0, 4, 5 give 3,
        // 1, 4, 5. This needs every supernode to have a single owner.
        std::fill_n(gather_.data(), scalar_order_, I(0));
        if (unsymmetric_) std::fill_n(gather_u_.data(), scalar_order_, I(0));
        for (I level = 0; level <= top_; ++level) {
            const int64_t p = zul_ksv_power(2, level);
            for (int64_t j = 1; j <= zul_ksv_power(2, top_ - level); ++j) {
                const int64_t q = 4 * int64_t{parts_} / p;
                const int64_t p0 = tree_node_process_ranges_[q - 2 * j - 2];
                const int64_t p1 = tree_node_process_ranges_[q - 2 * j - 1];
                const I first = range_of(p0, level).first;
                I last = range_of(p0, level).second;
                // The node's last supernode belongs to its last process with a range that is not
                // empty. If there is none, the pair 2, 1 of an empty range leaves the loop below
                // without a pass.
                for (int64_t k = p1; k >= p0; --k) {
                    const auto [f, l] = range_of(k, level);
                    if (f <= l) {
                        last = l;
                        break;
                    }
                }
                const auto [own_first, own_last] = range_of(rank_, level);
                for (I s = first; s <= last; ++s) {
                    // Bounds from 0 with the end excluded. With 3 by 3 blocks, a supernode of
                    // block columns 3 and 4 covers scalars 6 to 11.
                    const int64_t lo = scalar_start(sfc_[s - 1]), hi = scalar_start(sfc_[s]);
                    const bool own = own_first <= s && s <= own_last;
                    for (int64_t i = lo; i < hi; ++i) {
                        gather_[i] = own ? pivots_[i] : I(0);
                        if (unsymmetric_) gather_u_[i] = own ? pivots_u_[i] : I(0);
                    }
                }
            }
        }
        comm_.reduce_sum(gather_.data(), pivots_, scalar_order_);
        if (unsymmetric_) comm_.reduce_sum(gather_u_.data(), pivots_u_, scalar_order_);
    }

    int64_t scalar_start(int64_t column) const {
        // Both forms give an offset from 0 for a block column that counts from 1.
        return variable_ ? bfr_[column - 1] - 1 : (column - 1) * b_;
    }

    // ---- 8. The agreed error word, and the release ----

    void finish() {
        // Without a communicator entry() left before it allocated anything, so there is nothing to
        // release.
        if (!comm_.valid()) return;
        if (root()) {
            I smallest = 0;
            bool negative = *a_.error_word < 0;
            if (*a_.error_word > 0) smallest = *a_.error_word;
            for (int p = 1; p < processes_; ++p) {
                I word = 0;
                comm_.receive(&word, 1, p, error_tag);
                // A positive word wins over a negative one, and the smallest wins among the
                // positive: from 0, -1, 12 and 7 comes 7, which is then translated by element 6 of
                // the permutation. With negative words alone the result is -2. Only rank 0 needs
                // the translation, as it sends the final word to all.
                if (word > 0 && (smallest == 0 || word < smallest)) smallest = word;
                negative |= word < 0;
            }
            *a_.error_word = smallest > 0 ? a_.permutation[smallest - 1] : negative ? I(-2) : I(0);
            comm_.broadcast(a_.error_word, 1);
            zul_serv_free(level_panel_ranges_);
            zul_serv_free(tree_node_process_ranges_);
        } else {
            // The new table replaces the one of the previous call, which is freed. It stays in the
            // record after the call, so the driver must not free it here.
            zul_serv_free(std::exchange(record_[slot_level_panel_ranges], level_panel_ranges_));
            zul_serv_free(
                std::exchange(record_[slot_tree_node_process_ranges], tree_node_process_ranges_));
            comm_.send(a_.error_word, 1, 0, error_tag);
            comm_.broadcast(a_.error_word, 1);
        }
        level_panel_ranges_ = tree_node_process_ranges_ = nullptr;
        // A failed allocation outranks whatever the words say. global_status_ is the same on all
        // processes, so they still end with one common word.
        if (global_status_ != 0) *a_.error_word = ksv_no_memory;
        for (auto& group : groups_) group.reset();
        // The table alone is freed; on rank 0 its entries were never filled.
        if (own_variable_record_) zul_serv_free(variable_record_);
        comm_.barrier();
    }

    const DriverArguments<T, I>& a_;
    const bool variable_;
    void** const record_;
    Communicator<I> comm_;
    int processes_ = 1, rank_ = 0;
    I n_ = 0, supernodes_ = 0, b_ = 1, mode_ = 0, top_ = 0, levels_ = 1, threads_ = 1, parts_ = 1;
    int64_t area_ = 1, scalar_order_ = 0, descendants_ = 0, entries_ = 0;
    bool unsymmetric_ = false, scaled_ = false, send_structure_ = false;
    I row_major_blocks_ = 0, distribution_setting_ = 0;
    // The first is this process's own failure, and the second is the sum that checked() has last
    // agreed.
    I local_status_ = 0, global_status_ = 0;
    real_t<T> threshold_ = 0;
    // Empty until make_groups(), so that a call which ends earlier has no group to release.
    std::optional<Communicator<I>> groups_[most_levels];
    int64_t level_factor_offset_[most_levels] = {}, level_entry_offset_[most_levels] = {};
    int64_t level_factor_offset_u_[most_levels] = {}, level_entry_offset_u_[most_levels] = {};
    int64_t subtree_factor_size_ = 0, subtree_entry_size_ = 0;
    int64_t subtree_factor_size_u_ = 0, subtree_entry_size_u_ = 0;
    // Together they place the rows: local element 0 is global position row_index_base_, and the
    // shared part starts at element own_row_count_.
    int64_t own_row_count_ = 0, row_index_base_ = 1;
    int64_t factor_base_position_ = 0, factor_base_position_u_ = 0;
    I statistics_[3] = {};
    // This and the next two members keep their values over the levels, so that progress goes on
    // counting where the previous core stopped.
    int64_t factored_value_count_ = 0;
    int32_t reported_percentage_ = 0;
    bool progress_opened_ = false;

    // The driver's own arrays.
    Buffer<zul_barrier_t> barriers_;
    // One element for each process, because the local core starts its counter at the element of
    // this process's rank.
    Buffer<int64_t> panel_counters_, current_panel_;
    I* level_panel_ranges_ = nullptr;
    I* tree_node_process_ranges_ = nullptr;
    Buffer<I> own_done_flags_, gather_, gather_u_;
    Buffer<int64_t> own_row_position_map_, own_update_row_positions_;
    Buffer<T> range_update_buffer_, range_update_buffer_u_;
    // Used when the caller gives no storage table; the factor of a process other than 0 then ends
    // with the call.
    Buffer<T> own_storage_[2];
    void** variable_record_ = nullptr;
    bool own_variable_record_ = false;

    // The arrays in use: rank 0's arguments, or the copies in the record.
    I* done_flags_ = nullptr;
    int64_t *row_position_map_ = nullptr, *update_row_positions_ = nullptr;
    const int64_t *fcp_ = nullptr, *ufcp_ = nullptr, *srp_ = nullptr;
    const I *sfc_ = nullptr, *update_count_ = nullptr, *column_supernode_ = nullptr;
    const int64_t *descendant_pointer_ = nullptr, *ancestor_pointer_ = nullptr;
    const I *cep_ = nullptr, *cep_u_ = nullptr, *tree_ranges_ = nullptr;
    const I* matrix_row_pointer_ = nullptr;
    const I *descendant_supernodes_ = nullptr, *descendant_rows_ = nullptr;
    const I *ancestor_columns_ = nullptr, *ancestor_counts_ = nullptr;
    const I *matrix_column_indices_ = nullptr, *entry_scaling_index_ = nullptr;
    const T* matrix_values_ = nullptr;
    const real_t<T>* scaling_factors_ = nullptr;
    const I* permutation_ = nullptr;
    I *pivots_ = nullptr, *pivots_u_ = nullptr;
    T* update_work_ = nullptr;
    int64_t* summary_ = nullptr;
    const I* entry_value_index_ = nullptr;
    const int64_t *entry_position_ = nullptr, *entry_position_u_ = nullptr;
    const I* rows_ = nullptr;
    const int64_t *vp_ = nullptr, *bfr_ = nullptr, *matrix_value_offsets_ = nullptr;
    const int64_t* row_scalar_offsets_ = nullptr;
    const int64_t* const value_count_;
    T *l_storage_ = nullptr, *u_storage_ = nullptr;
};

/// The entry: its arguments become one record at once.
template <Value T, Index I, class... Variable>
void blkl_driver(ZUL_PANEL_DRIVER_PARAMETERS, Variable... variable) {
    // The initialisers follow the declaration order of the struct. Neighbouring members often
    // share a type, so an argument inserted in one list and not in the other can go unnoticed by
    // the compiler.
    DriverArguments<T, I> a{process_array_record,
                            matrix_row_pointer,
                            matrix_column_indices,
                            matrix_values,
                            matrix_order,
                            supernode_count,
                            factor_l_size,
                            supernode_row_pointer,
                            supernode_row_indices,
                            factor_column_pointer,
                            factor_l_values,
                            row_position_map,
                            update_row_positions,
                            update_work_length,
                            update_work,
                            supernode_update_count,
                            descendant_list_pointer,
                            column_supernode,
                            supernode_first_column,
                            supernode_pivots,
                            column_entry_pointer,
                            entry_factor_position,
                            entry_value_index,
                            permutation,
                            tree_part_ranges,
                            tree_part_count,
                            message_level,
                            error_word,
                            factor_u_size,
                            factor_u_column_pointer,
                            factor_u_values,
                            column_entry_pointer_u,
                            entry_factor_position_u,
                            supernode_pivots_u,
                            factor_statistic_1,
                            pivot_threshold,
                            scaling_factors,
                            recorded_flag,
                            scaling_switch,
                            factor_statistic_2,
                            factor_statistic_3,
                            entry_scaling_index,
                            descendant_list_length,
                            panel_done_flags,
                            ancestor_list_pointer,
                            ancestor_first_rows,
                            ancestor_row_offsets,
                            descendant_supernodes,
                            descendant_row_offsets,
                            has_u_factor,
                            factorization_mode,
                            core_option,
                            matrix_number,
                            block_size,
                            comm_handle};
    if constexpr (sizeof...(Variable) > 0) {
        // The order of the five trailing arguments is fixed by the exported form. The plain forms
        // have none and leave the members null, by which PanelDriver recognises fixed blocks.
        const int64_t* const v[] = {variable...};
        a.factor_value_pointer = v[0];
        a.supernode_row_scalar_offsets = v[1];
        a.matrix_value_offsets = v[2];
        a.block_first_row = v[3];
        a.matrix_value_count = v[4];
    }
    // The temporary driver is destroyed at the end of this statement, while the argument record
    // that it refers to still exists.
    PanelDriver<T, I>(a).run();
}

}  // namespace
}  // namespace zul::cluster

namespace zul::solver {

using cluster::blkl_driver;

// zul_ksv_[lp64_][sp_]blkl_cquarven[_vbsr]_{real,cmplx}
ZUL_KSV_EXPORT_BY_VALUE(blkl_cquarven_real, blkl_cquarven_cmplx, blkl_driver<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(blkl_cquarven_vbsr_real, blkl_cquarven_vbsr_cmplx, blkl_driver<T, I>)

}  // namespace zul::solver
