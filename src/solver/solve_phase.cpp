// The solve phase on the solver's record: the permutations into and out of the factor's order, and
// the driver around the core's sweeps, for a factor in memory or on file.
#include "platform/solver/record_solve.h"

namespace zul::solver {
namespace {

// Copies each column into the factor's order by gathering: with permutation {2, 0, 1}, `to`
// becomes {from[2], from[0], from[1]}.
template <Value T, Index I>
int fwd_perm_sol(Record<I>* record) {
    // The other ranks leave their vectors untouched and report success.
    if (record->process_rank != 0) return ksv_success;
    const int64_t n = record->scalar_order;
    // With a partial right-hand side only the trailing Schur entries are taken from the caller.
    // For n = 10 and a Schur order of 3, entries 0 to 6 become zero and 7 to 9 are copied.
    const int64_t start =
        has_partial_rhs(record->parameters[entry_partial_solve]) ? n - record->schur_order : 0;
    const I* permutation = record->scalar_permutation();
    for (int64_t j = 0; j < record->nrhs; ++j) {
        const T* from = static_cast<const T*>(record->rhs) + j * n;
        T* to = static_cast<T*>(record->permuted_rhs) + j * n;
        std::fill_n(to, start, T(0));
        for (int64_t i = start; i < n; ++i) to[i] = from[permutation[i]];
    }
    return ksv_success;
}

// Undoes fwd_perm_sol, writing to the caller's solution or over the right-hand side.
template <Value T, Index I>
int bwd_perm_sol(Record<I>* record) {
    if (record->process_rank != 0) return ksv_success;
    const int64_t n = record->scalar_order;
    const int64_t start =
        has_partial_solution(record->parameters[entry_partial_solve]) ? n - record->schur_order : 0;
    const I* permutation = record->scalar_permutation();
    const I* inverse = record->scalar_inverse_permutation();
    void* target = record->parameters[entry_solution_over_rhs] ? record->rhs : record->solution;
    for (int64_t j = 0; j < record->nrhs; ++j) {
        const T* from = static_cast<const T*>(record->permuted_rhs) + j * n;
        T* to = static_cast<T*>(target) + j * n;
        // A full solution gathers through the inverse. A partial one scatters through the
        // permutation, so the entries of the target outside the Schur part keep their values. Both
        // place alike: for permutation {2, 0, 1} the inverse is {1, 2, 0}, and from[1] lands in
        // to[0] either way.
        if (start == 0) {
            for (int64_t i = 0; i < n; ++i) to[i] = from[inverse[i]];
        } else {
            for (int64_t i = start; i < n; ++i) to[permutation[i]] = from[i];
        }
    }
    return ksv_success;
}

/// Runs as a group of one, whatever the record's thread count: nobody would start the others.
template <Value T, Index I>
int solve_phase(Record<I>& record, I columns, ksv::SweepService<I>* forward,
                ksv::SweepService<I>* backward) {
    // Two barriers a tree level, zeroed once here and handed to both sweeps.
    const auto barriers = Buffer<zul_barrier_t>::zeroed(2 * record.tree_level_count, 128);
    if (!barriers) return ksv_no_memory;
    // Kept until the function returns, so that it spans the sweeps and the diagonal step between
    // them.
    const OneBasedRanges<I> one_based(record);
    // Calls a sweep service over all supernodes. File errors and numerical failures pass through
    // unchanged; any other nonzero code is returned as ksv_no_memory.
    const auto sweep = [&](ksv::SweepService<I>* service) -> int {
        I error = 0;
        service(&record, 0, 1, barriers.data(), 0, 1, record.supernode_count, 0, &error);
        return error == 0 || error == ksv_file_error || error == ksv_numerical_failure
                   ? error
                   : I(ksv_no_memory);
    };

    const FactorView<T, I> factor = factor_view<T>(record);
    const MatrixView<T> x = permuted_block<T>(record, columns);
    const SolveSteps steps(record.solve_step,
                           record.parameters[entry_schur_mode] == schur_and_factor);
    Supernodes diagonal = schur_step_range(record);
    // A partial solve moves only the start of the diagonal range; its end stays as the Schur step
    // range gives it.
    if (record.parameters[entry_partial_solve] != partial_none) {
        diagonal.first = record.first_trailing_supernode();
    }
    // Called on both sides of the diagonal step, and told which neighbouring steps run, so that a
    // call for a single step still gets its pivot pass. Only LDL factors have one.
    const auto change_order = [&](bool preceding_step, bool following_step) {
        // Only rank 0 hands a vector back to the caller.
        if (!factor.form.is_ldl() || (preceding_step && record.process_rank != 0)) return;
        pivot_pass(factor.structure, factor.supernode_pivots, preceding_step, following_step,
                   diagonal.last, x);
    };

    // A failed sweep returns before any pivot pass touches the vector.
    if (const int error = steps.forward ? sweep(forward) : 0) return error;
    change_order(steps.forward, steps.diagonal);
    // Cholesky and LU factors skip this step. For LDL, `divide` uses only the L values of each
    // panel.
    if (steps.diagonal && factor.form.is_ldl()) {
        const auto divide = [&](const Panel<I>& panel, PanelValues<T> values) {
            return diagonal_step(factor, panel, values.l, x);
        };
        if (const int error =
                for_each_stored_panel(record, factor, diagonal, true, false, divide)) {
            return error;
        }
    }
    change_order(steps.diagonal, steps.backward);
    return steps.backward ? sweep(backward) : ksv_success;
}

// Solves one column, whatever `nrhs` the record holds.
template <Value T, Index I>
int solve_column(Record<I>* record) {
    return solve_phase<T, I>(*record, 1, ksv::ksv_slv_fwd_single<T, I>,
                             ksv::ksv_slv_bwd_single<T, I>);
}

// Solves all of the record's columns through the block versions of the sweeps.
template <Value T, Index I>
int solve_block(Record<I>* record) {
    return solve_phase<T, I>(*record, record->nrhs, ksv::ksv_slv_fwd_single_nrhs<T, I>,
                             ksv::ksv_slv_bwd_single_nrhs<T, I>);
}

}  // namespace

// zul_ksv_[lp64_][sp_]ksv_{fwd,bwd}_perm_sol_{real,cmplx}
ZUL_KSV_EXPORT_BY_SUFFIX(ksv_fwd_perm_sol, fwd_perm_sol<T, I>)
ZUL_KSV_EXPORT_BY_SUFFIX(ksv_bwd_perm_sol, bwd_perm_sol<T, I>)

// zul_ksv_[lp64_][sp_]ksv_slv_omp_driver[_nrhs]_{real,cmplx}
ZUL_KSV_EXPORT_BY_SUFFIX(ksv_slv_omp_driver, solve_column<T, I>)
ZUL_KSV_EXPORT_BY_SUFFIX(ksv_slv_omp_driver_nrhs, solve_block<T, I>)

}  // namespace zul::solver
