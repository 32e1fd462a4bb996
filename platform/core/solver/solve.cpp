// Phases 33 and 331 to 333: picks the library's driver for a solve, and refines what it gives.
#include "core/solver/solve.h"

#include <cstring>

#include "platform/solver/record_solve.h"
#include "zul/service.h"

namespace zul::solver {
namespace {

/// A copy, from 1, of `count` indices from 0; without them, the identity.
template <Index I>
Buffer<I> one_based_copy(const I* indices, int64_t count) {
    // For example, 2, 0, 1 becomes 3, 1, 2, and null indices with a count of 3 give 1, 2, 3.
    Buffer<I> copy(count);
    for (int64_t i = 0; i < copy.size(); ++i) copy[i] = (indices ? indices[i] : i) + 1;
    return copy;
}

/// The second permutation of the gather and the scatter; empty without scaling.
template <Index I>
Buffer<I> second_permutation(const Record<I>& record) {
    // Scaling without a stored row permutation gives the identity. Without scaling the buffer is
    // empty, which must not test as a refused allocation, because the callers return ksv_no_memory
    // on a false one.
    return one_based_copy(record.row_permutation.data(),
                          record.scaling_factors ? record.scalar_order : 0);
}

// The tallest height in whole blocks, rounded up: a height of 10 with blocks of 4 gives 3.
template <Index I>
I work_rows(const Record<I>& record) {
    return ceil_div(record.largest_height, record.block_size);
}

// The right-hand sides lie one after another without gaps, so a single memcpy of this size moves
// them all.
template <Index I>
int64_t block_bytes(const Record<I>& record) {
    return record.scalar_order * record.nrhs * record.value_bytes();
}

// Only a solve in separate steps stops at the block; a solve of all steps at once runs through it.
template <Index I>
bool splits_at_schur_block(const Record<I>& record) {
    return record.parameters[entry_schur_mode] == schur_and_factor && record.solve_step != step_all;
}

template <Index I>
bool is_whole_solve(const Record<I>& record) {
    return record.solve_step == step_all && record.parameters[entry_partial_solve] == partial_none;
}

// Solving::run() and refine() both ask this, so a solution and its refinement come from the same
// family of drivers.
template <Index I>
bool takes_solve_only_driver(const Record<I>& record) {
    return (is_switched(record, test_parallel_solve_only) ||
            is_switched(record, test_sequential_solve_only)) &&
           is_whole_solve(record) && record.structure().is_plain() && !record.out_of_core();
}

/// The drivers on bare arrays report a refused allocation by a positive word.
int entry_code(int64_t error) { return error > 0 ? ksv_no_memory : int(error); }

/// One run of the record's steps, from `rhs` to `solution` or back to `rhs`.
template <Value T, Index I>
class Solving {
public:
    explicit Solving(Record<I>& record) : r_(record) {}

    // The order of the tests matters: a step with nothing to do goes first, then the drivers that
    // take b and x directly, and last the paths that permute into `x_`, solve there and permute
    // back.
    int run() {
        // Without a diagonal step the middle phase is the identity, so x becomes a copy of b, and
        // in place nothing moves. At a Schur block the middle phase is a real solve and must not
        // be cut short here.
        if (r_.solve_step == step_diagonal && !has_diagonal_step(r_.matrix_type) &&
            !splits_at_schur_block(r_)) {
            if (!over_rhs_) std::memcpy(r_.solution, r_.rhs, block_bytes(r_));
            return ksv_success;
        }
        if (takes_solve_only_driver(r_)) return by_solve_only_driver();
        // The supernodal solve cannot take an empty trailing block.
        const bool narrowed = partial_ != partial_none || splits_at_schur_block(r_);
        if (r_.parameters[entry_road] == road_static && (!narrowed || r_.schur_order > 0)) {
            return by_supernodal_solve();
        }
        if (r_.scaling_factors) return between_gather_and_scatter();
        ksv::ksv_fwd_perm_sol<T, I>(&r_);
        if (const int error = in_factor_order()) return error;
        return ksv::ksv_bwd_perm_sol<T, I>(&r_);
    }

private:
    // These drivers leave their result in `solution`, so x is overwritten even when the caller
    // wants the answer in b. On an error b keeps its values.
    int by_solve_only_driver() {
        const bool parallel = is_switched(r_, test_parallel_solve_only);
        const int error = DriverRecords<I>(r_).template call<T>(
            parallel ? ksv::ksv_slv_nrhs_par<T, I> : ksv::ksv_slv_nrhs_seq<T, I>);
        if (!error && over_rhs_) std::memcpy(r_.rhs, r_.solution, block_bytes(r_));
        return error;
    }

    // The library routine works on bare arrays that count from 1, so the index arrays kept from 0
    // are copied first. It does its own permuting and scaling, which is why run() does neither
    // before it.
    int by_supernodal_solve() {
        const Buffer<I> perm2 = second_permutation(r_), marks(r_.supernode_count + 1);
        const Buffer<I> block_first_row =
            one_based_copy(r_.block_first_row.data(), r_.vbsr_switch ? r_.graph_order + 1 : 0);
        if (!perm2 || !marks || !block_first_row) return ksv_no_memory;
        // The words start at zero and this copy is handed over for writing: the routine's outcome
        // is read back from `word_error`.
        auto control = control_words(r_);
        int64_t settings[setting_count] = {};
        settings[setting_partial_kind] = partial_;
        settings[setting_partial_count] = partial_ != partial_none ? r_.schur_order : 0;
        ksv::sssslv_thr_quarven<T, I>(
            &r_.nrhs, r_.solution, r_.rhs, r_.column_input_index.data(), nullptr,
            r_.supernode_first_column.data(), r_.supernode_row_pointer.data(),
            r_.supernode_row_indices.data(), r_.factor_column_pointer.data(),
            factor_.factor_l_values.data(), r_.factor_u_column_pointer.data(),
            factor_.factor_u_values.data(), r_.column_supernode.data(),
            factor_.supernode_pivots.data(), factor_.supernode_pivot_aux.data(), control.data(),
            settings, r_.permuted_rhs, perm2.data(), scale_, r_.tree_distribution.data(),
            marks.data(), r_.vbsr_value_pointer.data(), r_.vbsr_row_offset.data(),
            r_.vbsr_block_first_column.data(), block_first_row.data());
        return entry_code(control[word_error]);
    }

    /// Scaling goes with plain storage and no trailing block.
    int between_gather_and_scatter() {
        const Buffer<I> perm2 = second_permutation(r_);
        if (!perm2) return ksv_no_memory;
        // The gather is told whether the run begins at the backward step, and the scatter whether
        // it ends at the forward one: in these cases one end of the whole solve is missing. For a
        // whole solve both flags are false.
        const ScalingRule in(true, r_.matrix_type, r_.solve_step == step_backward);
        const ScalingRule out(true, r_.matrix_type, r_.solve_step == step_forward);
        const I first = 1, placement = place_in_b, n = r_.scalar_order;
        I parts = 1, scaling = in.scales, divide = in.divides;
        ksv::gather<T, I>(&parts, &n, &r_.matrix_type, &r_.nrhs, x_, static_cast<T*>(r_.rhs),
                          r_.column_input_index.data(), perm2.data(), scale_, &scaling, &divide,
                          &first, &mode_);
        if (const int error = in_factor_order()) return error;
        // The same two variables served the gather by address; they must take the scatter's rule
        // before the next call.
        scaling = out.scales;
        divide = out.divides;
        // `placement` is fixed, and the choice between b and x is made by the pointer passed in
        // that place; the other pointer stays null.
        ksv::scatter_zrc<T, I>(&placement, &parts, &n, &r_.matrix_type, &r_.nrhs, x_,
                               static_cast<T*>(over_rhs_ ? r_.rhs : r_.solution), nullptr,
                               r_.column_input_index.data(), scale_, perm2.data(), &r_.nrhs,
                               &scaling, &divide, &first, &mode_);
        return ksv_success;
    }

    // Solves on `x_` in place, with the right-hand sides already in the factor's order. The
    // callers do the permutations on both sides.
    int in_factor_order() {
        // The middle step at a Schur block is a whole solve on its supernodes.
        const bool on_schur_block = splits_at_schur_block(r_) && r_.solve_step == step_diagonal;
        const I step = on_schur_block ? I(step_all) : r_.solve_step;
        if (r_.panel_store) return solve_out_of_core<T>(r_, x_, step);
        // These drivers take the step from the record, not from an argument. So it is swapped in
        // for the call and put back afterwards, on failure too.
        if (r_.out_of_core() || is_switched(r_, test_sequential_drivers)) {
            const I asked = std::exchange(r_.solve_step, step);
            const int error = r_.nrhs == 1 ? ksv::ksv_slv_omp_driver<T, I>(&r_)
                                           : ksv::ksv_slv_omp_driver_nrhs<T, I>(&r_);
            r_.solve_step = asked;
            return error;
        }
        // Both storage forms share one calling scheme; variable blocks only append three arrays at
        // the end of the argument list.
        if (!r_.vbsr_switch)
            return whole_solve(step, ksv::blkslv_ll<T, I>, ksv::blkslv_omp_zrc<T, I>);
        return whole_solve(step, ksv::blkslv_ll_vbsr<T, I>, ksv::blkslv_omp_zrc_vbsr<T, I>,
                           r_.vbsr_value_pointer.data(), r_.vbsr_row_offset.data(),
                           r_.vbsr_block_first_column.data());
    }

    // Runs the sequential routine when only a range of supernodes takes part or the test switch
    // asks for it, and otherwise the parallel one over the whole tree. `variable` holds the
    // trailing arguments of the variable-block routines and is empty for the others.
    int whole_solve(I step, auto* sequential, auto* parallel, auto... variable) {
        const I one = 1, rows = work_rows(r_), factor_form = r_.pivoting_option();
        const I symmetry_kind = conjugation_sign_of(r_.matrix_type);
        const I at_schur_block = splits_at_schur_block(r_);
        I error = 0;
        // The two routines take the factor's arrays in the same order but in different
        // surroundings. Passing them as one pack keeps that order in a single place.
        const auto call = [&](auto... factor) {
            if (partial_ != partial_none || at_schur_block || is_switched(r_, test_team_ordering)) {
                const Supernodes range = schur_step_range(r_);
                // A partial solve starts at the trailing block whatever the step; otherwise the
                // step decides both ends of the range.
                const I first =
                    partial_ != partial_none ? r_.first_trailing_supernode() : range.first;
                const I last = range.last, solve_control[] = {0, partial_};
                sequential(&r_.block_size, &r_.graph_order, &one, &r_.nrhs, &rows,
                           &r_.supernode_count, &first, &last, factor..., solve_control,
                           &factor_form, &r_.unsymmetric_structure, &symmetry_kind, &step, &mode_,
                           &at_schur_block, &error, variable...);
            } else if (const auto marks = Buffer<I>::zeroed(r_.supernode_count)) {
                // The marks must be zero at the start of each solve, so they are allocated anew
                // for every call.
                parallel(&r_.block_size, &r_.graph_order, &one, &r_.nrhs, &rows,
                         &r_.supernode_count, factor..., &r_.supernode_range_count,
                         r_.tree_distribution.data(), marks.data(), &factor_form,
                         &r_.unsymmetric_structure, &symmetry_kind, &step, &mode_, &error,
                         variable...);
            } else {
                error = ksv_no_memory;
            }
        };
        call(r_.supernode_first_column.data(), r_.supernode_row_pointer.data(),
             r_.supernode_row_indices.data(), r_.factor_column_pointer.data(),
             factor_.factor_l_values.template as<T>(), r_.factor_u_column_pointer.data(),
             factor_.factor_u_values.template as<T>(), factor_.supernode_pivots.data(),
             factor_.supernode_pivot_aux.data(), x_, &factor_.kernel_option);
        return entry_code(error);
    }

    // The members below are read from the record once, at construction. So the record must already
    // hold its factor, work array, right-hand sides and parameters, and a later change to a
    // parameter is not seen by this object.
    Record<I>& r_;
    const StoredFactor<I>& factor_ = *r_.factor();
    // The work array that solve() provides; the permuted right-hand sides go in and the solution
    // replaces them.
    T* const x_ = static_cast<T*>(r_.permuted_rhs);
    const real_t<T>* const scale_ = r_.scaling_factors.template as<real_t<T>>();
    const I mode_ = mode_of(r_.parameters[entry_transposition]);
    const I partial_ = r_.parameters[entry_partial_solve];
    const bool over_rhs_ = r_.parameters[entry_solution_over_rhs] != 0;
};

// Turns the value type known at run time into a template argument. It checks nothing itself: the
// record must have been set up as solve() does it.
template <Index I>
int solving(Record<I>* record) {
    return record->with_value_type([&]<Value T>(T) { return Solving<T, I>(*record).run(); });
}

// The drivers on bare arrays come in four forms, by one or several right-hand sides and by
// parallel or sequential. Every other solve is refined through the record.
template <Index I>
int refine(Record<I>& record) {
    return record.with_value_type([&]<Value T>(T) {
        if (!takes_solve_only_driver(record)) return ksv::ksv_refinement<T, I>(&record);
        const bool parallel = is_switched(record, test_parallel_solve_only);
        return DriverRecords<I>(record).template call<T>(
            record.nrhs == 1
                ? (parallel ? ksv::iter_ref_par<T, I> : ksv::iter_ref_seq<T, I>)
                : (parallel ? ksv::iter_ref_par_nrhs<T, I> : ksv::iter_ref_seq_nrhs<T, I>));
    });
}

/// Works in x, so that b stays until all has gone well.
template <Index I>
int solve_and_improve(Record<I>& record, const void* values) {
    const bool cgs = record.parameters[entry_cgs] > 0;
    const bool over_rhs = std::exchange(record.parameters[entry_solution_over_rhs], 0) != 0;
    int error = load_residual_matrix<I>(record, values, cgs ? 1 : 0);
    // Each stage runs only if the one before succeeded, and the first error is the one returned.
    if (!error) error = solving(&record);
    if (!error) error = cgs ? iterate_cgs(record) : refine(record);
    if (!error && over_rhs) std::memcpy(record.rhs, record.solution, block_bytes(record));
    // Dropped after a failure as well, so that the next solve cannot meet the matrix of this one.
    record.residual_matrix = {};
    return error;
}

}  // namespace

// Describes the record as it stands, so the solve step and the parameters must be set before the
// call. Words not assigned here stay zero, among them the error word that a driver may fill.
template <Index I>
std::array<int64_t, control_word_count> control_words(const Record<I>& record) {
    const I* parameters = record.parameters;
    std::array<int64_t, control_word_count> words{};
    words[word_order] = record.graph_order;
    words[word_reals_per_value] = is_complex(record.matrix_type) ? 2 : 1;
    words[word_placement] = parameters[entry_solution_over_rhs] != 0 ? place_in_b : place_in_x;
    words[word_message_level] = record.message_level;
    words[word_matrix_type] = record.matrix_type;
    // At least 1, whatever the service reports.
    words[word_thread_count] = std::max(zul_serv_get_max_threads(), 1);
    words[word_work_rows] = work_rows(record);
    words[word_supernode_count] = record.supernode_count;
    words[word_pivoting] = parameters[entry_pivoting];
    words[word_solve_step] = record.solve_step;
    words[word_sequential] =
        parameters[entry_road] == road_static && parameters[entry_test_switch] == 1;
    words[word_tree_parts] = record.supernode_range_count;
    // One condition sets both words, because second_permutation() is filled only when there are
    // scaling factors.
    words[word_row_permutation] = words[word_scaling] = bool(record.scaling_factors);
    words[word_transposition] = mode_of(parameters[entry_transposition]);
    // Set only for a solve in steps, while the order of the block is passed on in any case.
    words[word_trailing_block] = splits_at_schur_block(record);
    words[word_trailing_order] = record.schur_order;
    words[word_block_size] = record.block_size;
    words[word_variable_blocks] = record.vbsr_switch != 0;
    return words;
}

// Lends the drivers views of the record's arrays without copying them, so the record must outlive
// this object and keep its arrays in place. The row permutation alone is a copy of its own, since
// the drivers count from 1.
template <Index I>
DriverRecords<I>::DriverRecords(Record<I>& record, bool fused)
    : data{record}, row_permutation_(second_permutation(record)) {
    const auto view = [](const auto& array) { return std::span(array.begin(), array.end()); };
    data.permutation = view(record.column_input_index);
    data.column_supernode = view(record.column_supernode);
    data.factor_column_pointer = view(record.factor_column_pointer);
    data.tree_part_ranges = view(record.tree_distribution);
    data.supernode_first_column = view(record.supernode_first_column);
    data.supernode_order = view(record.supernode_processing_order);
    data.row_permutation = view(row_permutation_);
    data.scaling_factors = view(record.scaling_factors);
    std::ranges::copy(control_words(record), data.internal_parameters);
    data.n = record.graph_order;
    // There may be more tree parts than threads: with 4 threads and 6 parts the drivers are told
    // 6.
    data.max_thread_count =
        std::max<I>(data.internal_parameters[word_thread_count], record.supernode_range_count);
    data.nsuper = record.supernode_count;
    data.tree_parts = record.supernode_range_count;
    data.nrhs = record.nrhs;
    data.fct_slv_entered = fused;
    // The size of the work array follows from the fields set above, so this comes after them. A
    // constructor cannot return a code, so a refused allocation is kept in `provided_`.
    provided_ = row_permutation_ && provide_bytes(record, record.driver_work, data.work_bytes());
    // The view is taken last, because providing the bytes may move the array.
    data.work = view(record.driver_work);
}

// Has to pass before solve(), which reads the count of right-hand sides without a test. Both b and
// x are needed, and must differ, even if the answer goes to b, because x then serves as work
// space.
template <Index I>
bool can_solve(const I* parameters, const Call<I>& call) {
    const I transposition = parameters[entry_transposition];
    return call.nrhs && *call.nrhs >= 1 && call.b && call.x && call.b != call.x &&
           transposition >= solve_plain && transposition <= solve_transposed &&
           parameters[entry_schur_mode] != schur_only && parameters[entry_cgs] >= 0;
}

template <Index I>
int solve(Record<I>& record, const Call<I>& call, int64_t phase) {
    const StoredFactor<I>* factor = record.factor();
    // can_solve() looks at the caller's parameters; this looks at the factor itself, which may
    // have been made under other settings. A factor that stopped at its Schur block cannot be
    // solved with.
    if (!factor || !factor->good || factor->schur_mode == schur_only) return ksv_bad_input;
    I* parameters = record.parameters;
    // Cleared before any work, so a solve without refinement does not show the count of an earlier
    // one.
    parameters[entry_steps_done] = 0;
    // The factor's pivoting counts, whatever the entry holds by now.
    parameters[entry_pivoting] = factor->kernel_option == bunch_kaufman_pivots;
    record.phase = phase;
    // Phases from `phase_forward` on map to steps in sequence: `phase_forward` + 2 becomes
    // `step_forward` + 2. A smaller phase gives 0.
    record.solve_step = phase >= phase_forward ? step_forward + (phase - phase_forward) : 0;
    record.nrhs = *call.nrhs;
    record.rhs = call.b;
    record.solution = call.x;

    // No byte count of a few such blocks may overflow.
    if (record.nrhs > (INT64_MAX >> 16) / record.scalar_order ||
        !provide_bytes(record, record.solve_work, block_bytes(record))) {
        return ksv_no_memory;
    }
    // Must be set before a Solving is built, which takes its `x_` from here.
    record.permuted_rhs = record.solve_work.data();
    // Refinement needs the complete solution, so for a single step or a partial solve the request
    // is passed over without an error.
    const bool improves = parameters[entry_refinement_steps] > 0 || parameters[entry_cgs] > 0;
    return improves && is_whole_solve(record) ? solve_and_improve(record, call.values)
                                              : solving(&record);
}

// The templates are defined in this source file, so other files can link only to the index widths
// instantiated here. A new public template needs a line in the macro.
#define ZUL_INSTANTIATE(I)                                                            \
    template std::array<int64_t, control_word_count> control_words(const Record<I>&); \
    template class DriverRecords<I>;                                                  \
    template bool can_solve(const I*, const Call<I>&);                                \
    template int solve(Record<I>&, const Call<I>&, int64_t);
ZUL_INSTANTIATE(int32_t)
ZUL_INSTANTIATE(int64_t)

ZUL_KSV_EXPORT_BY_BUILD(ksv_solving, solving<I>)

}  // namespace zul::solver
