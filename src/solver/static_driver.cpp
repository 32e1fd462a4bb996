// The factorization over the static tree, condensed to two parts and a top, with progress reports.
#include "platform/solver/core_routines.h"
#include "platform/solver/drivers.h"
#include "platform/tkr.h"
#include "solver/array_arguments.h"
#include "support/spin_wait.h"
#include "zul/service.h"

namespace zul::solver {
namespace {

// ---- The core: one range on one thread ---------------------------------------------------------

/// The work of all parts against the total, as the reporting thread sees it.
struct Progress {
    // May be zero; report() then divides by 1.
    int64_t total_work;
    // Shared by the two parts, hence the atomic add.
    int64_t* work_done;
    // A plain integer is enough, since only the call with thread number 0 reports.
    int32_t* last_percent;
    bool printed;

    // Gives the total with this work included, as fetch_add returns the value before the addition.
    // Relaxed order will do because no other data is published through the counter.
    int64_t add(int64_t work) const {
        return std::atomic_ref(*work_done).fetch_add(work, std::memory_order_relaxed) + work;
    }

    /// Gives false when the handler asks to stop.
    bool report(int64_t done, auto* print) const {
        static constexpr char stage[] = "Quarven: factorization phase";
        const int32_t thread = 0, mode = ksv::progress_percent;
        // Rounds down: 1999 of 10000 gives 19.
        const int32_t percent = done * 100 / std::max<int64_t>(total_work, 1);
        const bool stop = zul_serv_progress(&thread, &percent, stage, sizeof stage) != 0;
        // The handler above hears of every supernode, but a line is printed only when the whole
        // percentage rises.
        if (percent > *last_percent) {
            if (printed) print(&mode, &percent);
            *last_percent = percent;
        }
        return !stop;
    }
};

/// Lists the range's leaves, negated, and then each supernode after its last child in the range.
template <Index I>
void build_ready_list(SupernodeRange<I> range, OneBased<const I> parent, OneBased<int64_t> pending,
                      OneBased<I> list) {
    // A parent beyond the range counts as none, 0, because a later level handles it.
    const auto parent_in_range = [&](I s) { return parent[s] <= range.last ? parent[s] : 0; };
    // The counters lie in borrowed scratch, so they must be cleared first.
    for (I s = range.first; s <= range.last; ++s) pending[s] = 0;
    I next = range.first;
    // A parent has a higher number than its children, so all children of `s` have been counted
    // when `s` is reached, and a count of zero marks a leaf. With range 1 to 4 and parents 3, 3,
    // 4, 0, this pass lists -1, -2 and leaves pending[3] = 2 and pending[4] = 1.
    for (I s = range.first; s <= range.last; ++s) {
        if (const I p = parent_in_range(s)) ++pending[p];
        if (pending[s] == 0) list[next++] = -s;
    }
    // Reads the list while appending to it. In the same example, position 2 brings pending[3] to
    // zero and appends 3, position 3 then appends 4, and the list ends as -1, -2, 3, 4.
    for (I position = range.first; position <= range.last; ++position) {
        const I p = parent_in_range(std::abs(list[position]));
        if (p != 0 && --pending[p] == 0) list[next++] = p;
    }
}

// The state of one core call. For each supernode, process() assembles the panel, applies its
// descendants, factors it, raises its done flag and adds its work to the progress. Errors go to a
// word that both parts read.
template <Value T, Index I>
struct RangeFactorization {
    // Only a reference: the factorization must outlive this object.
    const Factorization<T, I>& f;
    Step<T, I> step;
    I range_first;
    DoneFlags<I> done;
    SharedError<I> error;
    Progress progress;
    bool reports;

    /// Descendants before the range belong to earlier levels, and are not waited for.
    void process(int64_t s) {
        // After an error the remaining supernodes are passed over, but their flags are still
        // raised, so that nobody spins forever on one of them.
        if (error.is_set()) return done.raise(s);
        const Supernode<T, I> target = step.begin(s);
        // Without a value map nothing is filled in, and the panel is used as it stands.
        if (f.map.value_map_column_pointer.data()) step.fill(target);
        step.pull_updates(target, [&](int64_t d) {
            if (d >= range_first) spin_until([&] { return done.is_raised(d); });
            return Descendant::apply;
        });
        // The flag goes up even when the factorization failed, for the same reason as above.
        const I info = step.factor(target);
        done.raise(s);
        if (info != 0) {
            // For Cholesky a positive `info` is turned into the number of the failing column;
            // every other failure gets the general code.
            error.report(info > 0 && f.is_cholesky() ? f.failing_column(target, info)
                                                     : I(ksv_numerical_failure));
        }
        // The measure of work is rows times columns of the panel: 200 rows by 10 columns count as
        // 2000.
        const int64_t work_done = progress.add(target.row_count * target.width);
        if (reports && !progress.report(work_done, ksv::prints_per_cent<T, I>))
            error.report(ksv_stopped);
    }
};

/// The core's arguments after the common ones.
template <Real R>
struct CoreTail {
    // Keeps its default when the core is called without variable blocks, through the first
    // constructor.
    VariableBlockArguments blocks;
    R pivot_threshold;

    explicit CoreTail(R threshold) : pivot_threshold(threshold) {}
    CoreTail(ZUL_KSV_VARIABLE_BLOCK_PARAMETERS, R threshold)
        : blocks{vbsr_value_pointer, vbsr_row_offset, vbsr_matrix_block_pointer,
                 vbsr_block_first_column},
          pivot_threshold(threshold) {}
};

/// The first thread of a part does all its work; any other returns at once.
template <Value T, Index I, class... Tail>
void blklcore(ZUL_KSV_STATIC_CORE_PARAMETERS, Tail... tail_arguments) {
    // With 4 threads a part, threads 0 and 4 pass and 1 to 3 return. A thread count below 1 is
    // taken as 1, which also keeps the remainder defined.
    if (team_rank != 0 || thread_number % std::max<I>(part_threads, 1) != 0 || team_size < 1)
        return;
    const CoreTail<real_t<T>> tail(tail_arguments...);
    const FactorOptions<T, I> options{n,
                                      block_size,
                                      work_size,
                                      unsymmetric,
                                      pivoting_option,
                                      kernel_option,
                                      conjugation_sign,
                                      scaling_switch,
                                      block_layout_switch,
                                      tail.pivot_threshold};
    const Factorization<T, I> f = ZUL_KSV_PACK_FACTORIZATION(options, tail.blocks);
    // Takes `f` by reference and shares the error word, the work counter and the last percentage
    // with the driver's other calls.
    RangeFactorization<T, I> range{f,
                                   {f, {update_buffer, row_position_map, relative_rows}},
                                   range_first,
                                   DoneFlags<I>(panel_done_flags),
                                   SharedError<I>(part_error),
                                   {total_work, work_done, last_percent, message_level != 0},
                                   thread_number == 0};

    // `relative_rows` holds the pending counts only during this call. The step uses the same array
    // as scratch afterwards, so the list must be complete before the first supernode is processed.
    build_ready_list<I>({range_first, range_last}, supernode_parent, relative_rows, ready_list);
    // List positions run over the same numbers as the range, so the first one is range_first and
    // not 1.
    part_next_position[part_index] = range_first;
    // `position` is a reference to the caller's slot, which get_jpanel sets on every turn. The
    // part is passed to it counted from one.
    for (int64_t& position = team_positions[0];;) {
        ksv::get_jpanel<T, I>(part_index + 1, &position, part_next_position);
        if (position > range_last) break;
        // Positions count from one while `ready_list` is a plain pointer, hence the -1. The
        // absolute value drops the leaf mark.
        range.process(std::abs(ready_list[position - 1]));
    }
    // The step counts privately, and the totals are added once at the end. Two parts can get here
    // together, so the additions are atomic.
    add_atomically(perturbed, range.step.counters[statistic_perturbed]);
    add_atomically(positive, range.step.counters[statistic_positive]);
    add_atomically(negative, range.step.counters[statistic_negative]);
}

// ---- The driver --------------------------------------------------------------------------------

/// From the first to the last supernode of the pairs [begin, end).
template <Index I>
SupernodeRange<I> span_of(const I* table, I begin, I end) {
    SupernodeRange<I> span;
    for (I pair = begin; pair < end; ++pair) {
        const auto range = SupernodeRange<I>::at(table, pair);
        // Empty pairs are skipped. The pairs (1, 4), an empty one and (5, 9) give 1 to 9, which
        // relies on the pairs being in ascending order.
        if (!range.empty()) span = {span.empty() ? range.first : span.first, range.last};
    }
    // Supernodes count from one, so a first of 0 means that no pair held any.
    return span.first == 0 ? SupernodeRange<I>{} : span;
}

/// The caller's tree as one of at most two leaves.
template <Index I>
struct CondensedTree {
    // Up to four pairs, by part and then by level: the leaf and the top of part 0, or for a
    // condensed tree the spans laid out below.
    I table[8] = {};
    // Declared before `levels`, whose initializer reads it.
    I parts;
    I levels;

    CondensedTree(const I* ranges, I leaves) : parts(std::min<I>(leaves, 2)), levels(parts) {
        if (leaves <= 2) {
            // One leaf copies 4 numbers and two leaves all 8; the rest stays zero.
            std::copy_n(ranges, 4 * leaves, table);
            return;
        }
        // The upper half of the leaves goes first: 5 leaves put 2 to 4 in pair 0, and 0 and 1 in
        // pair 1. Everything above the leaves comes from the caller's pair at index `leaves`,
        // stored twice, once for each part.
        span_of<I>(ranges, leaves / 2, leaves).store(table, 0);
        span_of<I>(ranges, 0, leaves / 2).store(table, 1);
        for (int pair : {2, 3}) SupernodeRange<I>::at(ranges, leaves).store(table, pair);
    }
};

/// One call of the core.
template <Value T, Index I>
struct Assignment {
    // Range and part go together: the part selects the position slots and the scratch that this
    // call may use.
    SupernodeRange<I> range;
    I part;
    I thread_number;
    I part_threads;
    Scratch<T> scratch;
};

/// Runs the two leaves at once where it can, and then the top, through `call_core(Assignment)`.
/// The parts share one error word, so a failure or a stop in either ends both.
template <Value T, Index I, class CallCore>
void walk_levels(const CondensedTree<I>& tree, const I* by_level, I threads, Scratch<T> own,
                 const OwnedScratch<T>& second, bool printed, I& error, CallCore&& call_core) {
    const auto print = [&](int32_t mode, int32_t percent) {
        if (printed) ksv::prints_per_cent<T, I>(&mode, &percent);
    };
    // Spaces the thread numbers so that each part starts at a multiple of its thread count, as
    // blklcore demands. With 8 threads and 2 parts the stride is 4, and part 1 runs as thread 4.
    const I stride = std::max<I>(threads / tree.parts, 1);
    SupernodeRange<I> leaves[2], top;
    for (I part = 0; part < tree.parts; ++part)
        leaves[part] = SupernodeRange<I>::at(by_level, part * tree.levels);

    const bool has_leaves = !leaves[0].empty() || !leaves[1].empty();
    if (has_leaves) print(ksv::progress_start, 0);
    // Needs the second scratch, since two leaves at once must not share one. When the team is not
    // started, `together` is false and the loop below does the leaves.
    const bool together =
        second && !leaves[0].empty() && !leaves[1].empty() && tkr::team(2, [&](I part) {
            call_core({leaves[part], part, part * stride, stride, part == 0 ? own : second.view()});
        });
    // One after the other, both leaves can use the caller's scratch. Both run as thread 0, so both
    // report progress.
    for (I part = 0; part < tree.parts && !together; ++part) {
        if (!leaves[part].empty()) call_core({leaves[part], part, 0, stride, own});
    }
    // With one level there is no top, and the leaves end the progress output.
    if (tree.levels == 1 && has_leaves) print(ksv::progress_percent, 100);
    // The top builds on the leaves, so it is not started after an error in either.
    if (tree.levels == 1 || error != 0) return;

    const I first_leaf = 0, level = 1;
    if (ksv::get_ddist_bounds<I>(&top.first, &top.last, tree.table, &first_leaf, &tree.parts,
                                 &level, &tree.levels) != 0) {
        error = ksv_numerical_failure;
    } else if (!top.empty()) {
        // The start line has not been printed yet if both leaves were empty.
        if (!has_leaves) print(ksv::progress_start, 0);
        // The top gets the threads of both parts, but runs as thread 0 of part 0 with the caller's
        // scratch. The leaves lie before its range, so it does not wait on their flags.
        call_core({top, 0, 0, 2 * stride, own});
        print(ksv::progress_percent, 100);
    }
}

// Condenses the tree, has new_pdist_calc lay it out by level, and walks the levels with one core
// call for each range. `failure` is the error word of all these steps and becomes the result.
template <Value T, Index I, class... Variable>
void blkl_omp(ZUL_KSV_STATIC_PARAMETERS, Variable... variable_arguments) {
    *error = ksv_success;
    if (*tree_part_count < 1) {
        *error = ksv_bad_input;
        return;
    }
    const CondensedTree<I> tree(tree_part_ranges, *tree_part_count);
    OwnedScratch<T> second;
    // With one part or one thread the leaves cannot run at once, and no second scratch is
    // allocated. The product starts in 64 bits so that a narrow index type does not overflow.
    if (tree.parts == 2 && *thread_count >= 2) {
        second = OwnedScratch<T>(*n, int64_t{*work_size} * *block_size * *block_size);
        if (!second) {
            *error = ksv_no_memory;
            return;
        }
    }
    // On entry the first done flag carries the block layout switch. It must be read before the
    // fill below clears it, and only if there is a supernode to have a flag.
    const I block_layout_switch = *supernode_count > 0 ? panel_done_flags[0] : 0;
    std::fill_n(panel_done_flags, *supernode_count, 0);
    *perturbed = *positive = *negative = 0;

    const I one = 1, minus_one = -1, zero = 0, inner_nodes = tree.parts - 1;
    I by_level[8], distribution_scratch[8], failure = 0;
    // The second table argument is at offset 2 * (parts + 1): 6 for two parts, the last pair, and
    // 4 for one part, where the table is still zero.
    ksv::new_pdist_calc<I>(&one, &inner_nodes, &one, &tree.parts, by_level,
                           tree.table + 2 * (tree.parts + 1), &tree.levels, &tree.levels, &failure,
                           factor_column_pointer, supernode_first_column, tree.table, thread_count,
                           distribution_scratch, &one, &one, distribution_arg_a, distribution_arg_b,
                           column_supernode, &minus_one, &zero);

    // One slot for each part, set by the core itself. The work counter is shared by both.
    int64_t next_position[2], position[2], work_done = 0;
    int32_t last_percent = 0;
    // Picks the core at compile time: no variable arguments give index 0, the plain one, and
    // otherwise index 1.
    constexpr auto core = std::get<sizeof...(Variable) != 0>(
        std::pair(ksv::blklcore_omp_zrc<T, I>, ksv::blklcore_omp_zrc_vbsr<T, I>));
    // Both parts get the same `&failure`, but each its own position slot and scratch. The pivot
    // threshold comes after the variable block arguments, the order CoreTail's constructors
    // expect.
    const auto call_core = [&](const Assignment<T, I>& a) {
        core(0, nullptr, nullptr, 0, position + a.part, 1, a.thread_number, a.part, next_position,
             *n, supernode_row_pointer, supernode_row_indices, factor_column_pointer,
             factor_l_values, factor_u_column_pointer, factor_u_values,
             a.scratch.supernode_index_map, a.scratch.relative_row_indices, *work_size,
             a.scratch.work, supernode_update_count, update_list_pointer, column_supernode,
             supernode_first_column, &failure, update_list_supernode, update_list_row_count,
             a.range.first, a.range.last, tree.parts, supernode_pivot_aux, perturbed,
             supernode_pivots, *kernel_option, negative, positive, a.part_threads, tree.levels,
             by_level, panel_done_flags, *unsymmetric, *pivoting_option, *conjugation_sign,
             *scaling_switch, matrix_values, scaling_factors, value_map_column_pointer,
             value_map_position, value_map_u_column_pointer, value_map_u_position,
             matrix_column_indices, value_map_source, value_map_scaling_index, column_input_index,
             ready_list, supernode_parent, block_layout_switch, *block_size, *message_level,
             *total_work, &work_done, &last_percent, variable_arguments..., *pivot_threshold);
    };
    // A failed layout leaves `by_level` unusable, so the walk is skipped and the code returned.
    if (failure == 0) {
        walk_levels<T, I>(tree, by_level, *thread_count,
                          {update_buffer, row_position_map, relative_rows}, second,
                          *message_level != 0, failure, call_core);
    }
    *error = failure;
}

}  // namespace

// zul_ksv_[lp64_][sp_]{blkl,blklcore}_omp_zrc_[vbsr_]{real,cmplx}
ZUL_KSV_EXPORT_BY_VALUE(blkl_omp_zrc_real, blkl_omp_zrc_cmplx, blkl_omp<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(blkl_omp_zrc_vbsr_real, blkl_omp_zrc_vbsr_cmplx, blkl_omp<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(blklcore_omp_zrc_real, blklcore_omp_zrc_cmplx, blklcore<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(blklcore_omp_zrc_vbsr_real, blklcore_omp_zrc_vbsr_cmplx, blklcore<T, I>)

}  // namespace zul::solver
