// The phases of the solver's entry. Each gives a ksv_error_code.
#pragma once

#include "platform/solver/record.h"

namespace zul::solver {

/// The arrays of one call. Any may be null; a phase checks those that it needs.
template <Index I>
struct Call {
    const void* values;
    const I* row_pointer;
    const I* columns;
    const I* permutation;
    const I* nrhs;
    void* b;
    void* x;
};

/// What a phase code asks for.
struct Stages {
    int64_t phase;
    bool analyse = is_one_of(phase_analyse, phase_analyse_factor, phase_analyse_factor_solve);
    bool factor = is_one_of(phase_analyse_factor, phase_analyse_factor_solve, phase_factor,
                            phase_factor_solve);
    bool solve = is_one_of(phase_analyse_factor_solve, phase_factor_solve, phase_solve,
                           phase_forward, phase_diagonal, phase_backward);

    bool is_one_of(auto... codes) const { return ((phase == codes) || ...); }
    bool any() const { return analyse || factor || solve; }
};

template <Index I>
bool is_switched(const Record<I>& record, QueueTestSwitch value) {
    return record.parameters[entry_road] == road_queue &&
           record.parameters[entry_test_switch] == value;
}

/// Fills a new record, whose problem and parameters are set.
template <Index I>
int analyse(Record<I>& record, const Call<I>& call);

/// The checks of the caller's matrix with which analyse() begins, and the scaling they choose,
/// on a new record whose problem and parameters are set; `pattern_checked` leaves out the
/// pattern's, which its holders made.
template <Index I>
int check_matrix(Record<I>& record, const Call<I>& call, bool pattern_checked = false);

/// Makes the factor of `matrix_number`.
template <Index I>
int factorize(Record<I>& record, const Call<I>& call);

/// Whether a call has all that a solving phase needs, a factor apart.
template <Index I>
bool can_solve(const I* parameters, const Call<I>& call);

/// Solves with the factor of `matrix_number`: wholly, or the one step that `phase` names.
template <Index I>
int solve(Record<I>& record, const Call<I>& call, int64_t phase);

/// The stored factor of `matrix_number`, made empty if it has none; null when refused.
template <Index I>
StoredFactor<I>* provide_factor(Record<I>& record);

/// Sets the pivot threshold from the loaded values; ksv_stopped for a NaN under entry 26.
template <Index I>
int inspect_loaded_values(Record<I>& record);

/// Road 1: the phases that factor, with the solve of 13 and 23, in one call of a member.
template <Index I>
int factor_on_road_one(Record<I>& record, const Call<I>& call, int64_t phase);

/// Road 1: phases 33 and 331 to 333.
template <Index I>
int solve_on_road_one(Record<I>& record, const Call<I>& call, int64_t phase);

/// Road 3: fills the panel store at the analysis, factors into it, and solves from it.
template <Index I>
int prepare_out_of_core(Record<I>& record);
/// With phase 13 or 23 and one column, it also runs the forward step on b.
template <Value T, Index I>
int factor_out_of_core(Record<I>& record, StoredFactor<I>& factor, const Call<I>& call);
/// `x` is in the factor's order; `step` a solve_step.
template <Value T, Index I>
int solve_out_of_core(Record<I>& record, T* x, I step);

/// Points `input_values` at the caller's values in the order of the record's pattern.
template <Index I>
int load_values(Record<I>& record, const void* values);

}  // namespace zul::solver
