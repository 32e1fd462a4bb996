// The solver's entry: checks a call, finds the handle's record and runs the phases.
#include "platform/solver/entry.h"

#include <cmath>

#include "core/handle_words.h"
#include "core/kernel_list.h"
#include "core/solver/phases.h"
#include "platform/solver/finite_solution.h"
#include "platform/solver/solve_form.h"
#include "zul/service.h"

namespace zul::solver {
namespace {

// Takes the solver's calls for 32-bit and 64-bit indices and reports each result through the
// caller's `error`. `quarven` releases a handle or passes the call to `run`, which checks the
// arguments, analyses if asked, and then factors and solves on the record that the handle keeps
// between calls. Later phases therefore depend on an earlier successful analysis of the same
// problem. `quarven_check` applies the checks to a temporary record and touches no handle, while
// `quarven_schur_rows` leaves output arrays in an existing record for later use.
template <Index I>
using Handle = platform::HandleWords<Record<I>>;

/// The scalar arguments that describe the problem.
template <Index I>
struct Problem {
    I max_factors, type, n;
    const I* parameters;
};

template <Index I>
bool wants_trailing_block(const I* parameters) {
    return parameters[entry_partial_solve] != 0 || parameters[entry_schur_mode] != 0;
}

/// Road 3 factors every type out of core, whatever entry 59 holds, and keeps the factor whole.
template <Index I>
bool is_served_out_of_core(const Problem<I>& problem) {
    const I* p = problem.parameters;
    // The LU with row interchanges only cannot take scaling.
    const bool scaled = p[entry_scaling] > 0 && !is_definite(problem.type);
    if ((p[entry_test_switch] & 2) && scaled && is_unsymmetric(problem.type)) return false;
    // Entry `entry_blocks` must be exactly 0 here and on the fused road. A 1 is refused, although
    // the queue and static roads take it as scalar rows.
    return !wants_trailing_block(p) && p[entry_blocks] == 0 && p[entry_invert_diagonal_blocks] == 0;
}

/// Whether each option has a known value, and a road serves them together.
template <Index I>
bool is_served(const Problem<I>& problem) {
    const I* p = problem.parameters;
    const auto within = [&](int entry, I most) { return p[entry] >= 0 && p[entry] <= most; };
    const bool scaled = p[entry_scaling] > 0 && !is_definite(problem.type);
    // Inversion counts only for the value 1 on a real type; on the queue and static roads other
    // values pass and have no effect on this choice.
    const bool inverted = p[entry_invert_diagonal_blocks] == 1 && !is_complex(problem.type);
    const bool sequential = inverted || p[entry_out_of_core] != 0;
    const bool fixed_blocks = p[entry_blocks] >= 2;

    if (!within(entry_partial_solve, 3) || !within(entry_schur_mode, schur_and_factor))
        return false;
    if (p[entry_small_pivot] < 0 || p[entry_memory_limit] < 0) return false;
    if (p[entry_partial_solve] != 0 && p[entry_schur_mode] != 0) return false;
    // With scaling in force, `entry_blocks` may only be 0 or 1: the first test refuses 2 and more,
    // the second the negative values.
    if (scaled && (wants_trailing_block(p) || fixed_blocks || p[entry_blocks] < 0)) return false;
    if (fixed_blocks && (wants_trailing_block(p) || sequential)) return false;
    if (p[entry_road] == road_fused) {
        return p[entry_partial_solve] == 0 && p[entry_schur_mode] == 0 && p[entry_blocks] == 0 &&
               p[entry_invert_diagonal_blocks] == 0 && p[entry_out_of_core] == 0;
    }
    // Past this point the fused road has returned, so it alone accepts a nonzero
    // `entry_changed_rows`.
    if (p[entry_changed_rows] != 0) return false;
    if (p[entry_road] == road_out_of_core) return is_served_out_of_core(problem);
    // The queue road also takes the options gathered in `sequential`, the static road does not,
    // and an unknown road value ends here as false.
    return p[entry_road] == road_queue || (p[entry_road] == road_static && !sequential);
}

/// Whether a call names the problem that was analysed, with the options that shaped the analysis.
template <Index I>
bool matches(const Record<I>& record, const Problem<I>& problem) {
    // Options are compared by their effect, not their raw value, so a caller may change between
    // equivalent settings without a new analysis. For `entry_blocks`, 0 and 1 agree but 0 and -1
    // do not; for `entry_out_of_core`, 1 and 2 agree.
    const auto same = [&](int entry, auto meaning) {
        return meaning(problem.parameters[entry]) == meaning(record.parameters[entry]);
    };
    const auto is_one = [](I value) { return value == 1; };
    // The last condition works one way: a record analysed with a trailing block also serves calls
    // that do not ask for one, but one analysed without it cannot supply it later. It reads
    // `has_trailing_block` and not the recorded parameters, because `run` overwrites those on each
    // call.
    return problem.max_factors == record.max_factors && problem.type == record.matrix_type &&
           problem.n == record.input_order && same(entry_single_precision, is_one) &&
           same(entry_zero_based, is_one) &&
           same(entry_blocks, [](I value) { return value == 0 ? I(1) : value; }) &&
           // Road 3 is out of core whatever entry 59 holds.
           (record.parameters[entry_road] == road_out_of_core ||
            same(entry_out_of_core, [](I value) { return value != 0; })) &&
           same(entry_road, [](I value) { return value == road_out_of_core; }) &&
           same(entry_scaling, [&](I value) { return value > 0 && !is_definite(problem.type); }) &&
           (record.has_trailing_block || !wants_trailing_block(problem.parameters));
}

/// A new record of the problem, not yet analysed; null when refused.
template <Index I>
Owned<Record<I>> new_record(const Problem<I>& problem) {
    Owned<Record<I>> record = make_owned<Record<I>>();
    if (!record) return record;
    std::copy_n(problem.parameters, parameter_count, record->parameters);
    record->thread_count = std::max(zul_serv_get_max_threads(), 1);
    record->max_factors = problem.max_factors;
    record->matrix_type = problem.type;
    record->unsymmetric_structure = is_unsymmetric(problem.type);
    record->input_order = problem.n;
    record->has_trailing_block = wants_trailing_block(problem.parameters);
    return record;
}

/// Replaces the handle's record. After a failure the handle is empty.
template <Index I>
int analyse_anew(Handle<I> handle, const Problem<I>& problem, const Call<I>& call) {
    // The old record goes first, so that two analyses are never held by the handle's owner at
    // once. The new one is attached only when complete, so a later phase cannot pick up a
    // half-analysed record.
    handle.reset();
    Owned<Record<I>> record = new_record(problem);
    if (!record) return ksv_no_memory;
    if (const int error = analyse(*record, call)) return error;
    handle.reset(std::move(record));
    return ksv_success;
}

/// The checks of a call that come before any record.
template <Index I>
int check_call(Stages stages, const Problem<I>& problem, I factor, const I* parameters,
               const Call<I>& call) {
    // The order matters: the type is validated before `is_served` asks whether it is definite or
    // complex. `factor` counts from 1 to `max_factors`.
    if (!stages.any() || !is_matrix_type(problem.type) || problem.n < 1 || factor < 1 ||
        factor > problem.max_factors || !is_served(problem)) {
        return ksv_bad_input;
    }
    // A factorization with a Schur block needs x for the complement.
    if (stages.solve && (!can_solve(parameters, call) ||
                         (stages.factor && parameters[entry_schur_mode] != schur_none))) {
        return ksv_bad_input;
    }
    return ksv_success;
}

/// Whether the values that a solve wrote into the caller's array are finite: every row, or for a
/// partial solve that gives x on the trailing block only, that block's rows.
template <Index I>
bool solution_is_finite(const Record<I>& record, const I* parameters, const Call<I>& call) {
    // Reads the array the solve wrote to, `b` or `x`. For a partial solution the check starts at
    // position `n - schur_order` in the factor's order: with 100 scalars and a trailing block of
    // 10, that is position 90, reached through the permutation.
    const void* solution = parameters[entry_solution_over_rhs] != 0 ? call.b : call.x;
    const int64_t n = record.scalar_order;
    const bool partial = has_partial_solution(parameters[entry_partial_solve]);
    return record.with_value_type([&]<Value T>(T) {
        return solver::solution_is_finite(static_cast<const T*>(solution), n, int64_t{record.nrhs},
                                          partial ? n - record.schur_order : 0,
                                          partial ? record.scalar_permutation() : nullptr);
    });
}

template <Index I>
int run(Handle<I> handle, Stages stages, const Problem<I>& problem, I factor, I message_level,
        I* parameters, const Call<I>& call) {
    if (const int error = check_call(stages, problem, factor, parameters, call)) return error;
    if (stages.analyse) {
        if (const int error = analyse_anew(handle, problem, call)) return error;
    }
    // Fetched after the analysis, which replaces the record. Without an analysis in this call, an
    // empty handle or one holding another problem is refused here.
    Record<I>* record = handle.record();
    if (!record || !matches(*record, problem)) return ksv_bad_input;
    // The phases work on the record's own copy of the parameters, so this call's options go in
    // first and selected results are copied back below.
    std::copy_n(parameters, parameter_count, record->parameters);
    record->matrix_number = factor - 1;
    record->message_level = message_level;

    // Road 1 factors and solves in one call.
    const bool road_one = parameters[entry_road] == road_fused;
    if (stages.factor) {
        record->phase = I(stages.phase);
        const int error =
            road_one ? factor_on_road_one(*record, call, stages.phase) : factorize(*record, call);
        // Copied back before the error is looked at, so the caller gets the pivot counts of a
        // failed factorization too.
        for (int entry :
             {entry_perturbed_pivots, entry_positive_eigenvalues, entry_negative_eigenvalues}) {
            parameters[entry] = record->parameters[entry];
        }
        // Two cases end here: a failed factorization, and a fused call that has already solved. On
        // the other roads a successful factorization goes on to the solve below.
        if (error || (road_one && stages.solve)) {
            parameters[entry_steps_done] = record->parameters[entry_steps_done];
            if (!error && stages.solve && !solution_is_finite(*record, parameters, call)) {
                return ksv_numerical_failure;
            }
            return error;
        }
    }
    if (!stages.solve) return ksv_success;
    const int error = road_one ? solve_on_road_one(*record, call, stages.phase)
                               : solve(*record, call, stages.phase);
    // These also reach the caller when the solve fails or its result turns out not to be finite.
    for (int entry : {entry_steps_done, entry_vector_format}) {
        parameters[entry] = record->parameters[entry];
    }
    if (!error && !solution_is_finite(*record, parameters, call)) return ksv_numerical_failure;
    return error;
}

template <Index I>
void quarven(void** words, const I* max_factors, const I* factor, const I* type, const I* phase,
             const I* n, const void* values, const I* row_pointer, const I* columns,
             const I* permutation, const I* nrhs, I* parameters, const I* message_level, void* b,
             void* x, I* error) {
    // Without `error` there is nowhere to report, so nothing is done. Otherwise it is set to bad
    // input at once, and each early exit below leaves that answer standing.
    if (!error) return;
    *error = ksv_bad_input;
    Handle<I> handle(words);
    if (!words || !phase || !handle.is_of_this_build()) return;
    // A release needs only `words` and `phase`; the other arguments may be null.
    if (*phase == phase_release) {
        handle.reset();
        *error = ksv_success;
    } else if (max_factors && factor && type && n && parameters) {
        *error = run<I>(handle, Stages{*phase}, {*max_factors, *type, *n, parameters}, *factor,
                        message_level ? *message_level : 0, parameters,
                        {values, row_pointer, columns, permutation, nrhs, b, x});
    }
}

template <Index I>
void quarven_check(const I* max_factors, const I* factor, const I* type, const I* n,
                   const void* values, const I* row_pointer, const I* columns, const I* permutation,
                   I* parameters, const I* pattern_checked, I* error) {
    if (!error) return;
    *error = ksv_bad_input;
    if (!max_factors || !factor || !type || !n || !parameters) return;
    const Problem<I> problem{*max_factors, *type, *n, parameters};
    const Call<I> call{values, row_pointer, columns, permutation, nullptr, nullptr, nullptr};
    int result = check_call(Stages{phase_analyse}, problem, *factor, parameters, call);
    if (!result) {
        // The record serves as scratch for `check_matrix` and is freed at the end of this block. A
        // null `pattern_checked` counts as not checked, so the pattern is then examined.
        Owned<Record<I>> record = new_record(problem);
        result = record ? check_matrix(*record, call, pattern_checked && *pattern_checked)
                        : ksv_no_memory;
    }
    *error = I(result);
}

// Does nothing without a record, so it has to follow an analysis, and it reports no error. The
// pointers are stored, not the contents, so the arrays must stay valid while the record may use
// them. A null among the three turns the sparse form off. Each new analysis makes a new record,
// after which this call has to be repeated.
template <Index I>
void quarven_schur_rows(void** words, I* row_pointer, I* columns, void* values) {
    const Handle<I> handle(words);
    if (!words || !handle.is_of_this_build() || !handle.record()) return;
    Record<I>& record = *handle.record();
    record.schur_sparse_switch = row_pointer && columns && values;
    record.schur_row_pointer = row_pointer;
    record.schur_column_index = columns;
    record.schur_values = values;
}

using platform::provide;
// The functions above have internal linkage, so this list is what offers them to other code, each
// in both index widths.
const platform::KernelList entries{
    provide<kernel::quarven<int32_t>>(quarven<int32_t>),
    provide<kernel::quarven<int64_t>>(quarven<int64_t>),
    provide<kernel::quarven_check<int32_t>>(quarven_check<int32_t>),
    provide<kernel::quarven_check<int64_t>>(quarven_check<int64_t>),
    provide<kernel::quarven_schur_rows<int32_t>>(quarven_schur_rows<int32_t>),
    provide<kernel::quarven_schur_rows<int64_t>>(quarven_schur_rows<int64_t>)};

}  // namespace
}  // namespace zul::solver
