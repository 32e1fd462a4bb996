// Solving on the solver's record: its routines, and its factor in memory or on file.
#pragma once

#include "platform/solver/core_routines.h"
#include "platform/solver/substitution.h"
#include "support/spin_wait.h"

namespace zul::solver::ksv {

// Those that give an int give a ksv_error_code.

/// The core: sweeps `permuted_rhs` over the part of `first` to `last` that entries 30 and 35 and
/// the phase leave. `error` is written only on failure.
template <Index I>
using SweepService = void(Record<I>* record, I worker, I workers, zul_barrier_t* barriers, I,
                          I first, I last, I, I* error);
ZUL_KSV_BY_SUFFIX(ksv_slv_fwd_single, SweepService<I>)
ZUL_KSV_BY_SUFFIX(ksv_slv_bwd_single, SweepService<I>)
ZUL_KSV_BY_SUFFIX(ksv_slv_fwd_single_nrhs, SweepService<I>)
ZUL_KSV_BY_SUFFIX(ksv_slv_bwd_single_nrhs, SweepService<I>)

/// The core: the steps of `solve_step` from `rhs` to `solution`, by the driver of the road.
ZUL_KSV_BY_BUILD(ksv_solving, int(Record<I>* record))

/// `rhs` into `permuted_rhs`; and that into `solution`, or into `rhs` under entry 5.
ZUL_KSV_BY_SUFFIX(ksv_fwd_perm_sol, int(Record<I>* record))
ZUL_KSV_BY_SUFFIX(ksv_bwd_perm_sol, int(Record<I>* record))

/// The steps of `solve_step` on `permuted_rhs`, on the calling thread.
ZUL_KSV_BY_SUFFIX(ksv_slv_omp_driver, int(Record<I>* record))
ZUL_KSV_BY_SUFFIX(ksv_slv_omp_driver_nrhs, int(Record<I>* record))

/// Exactly entry 7 steps on `solution`, with `residual_matrix`.
ZUL_KSV_BY_SUFFIX(ksv_refinement, int(Record<I>* record))

}  // namespace zul::solver::ksv

namespace zul::solver {

template <Value T, Index I>
FactorView<T, I> factor_view(const Record<I>& record, const StoredFactor<I>& factor,
                             SolveForm form) {
    return {record.structure(),
            factor.factor_l_values.template as<T>(),
            factor.factor_u_values.template as<T>(),
            factor.supernode_pivots.data(),
            factor.supernode_pivot_aux.data(),
            form};
}

/// The current factor, for the system that entry 11 names.
template <Value T, Index I>
FactorView<T, I> factor_view(const Record<I>& record) {
    const StoredFactor<I>& factor = *record.factor();
    return factor_view<T>(record, factor,
                          solve_form(record.matrix_type, factor.kernel_option,
                                     mode_of(record.parameters[entry_transposition])));
}

template <Value T, Index I>
MatrixView<T> permuted_block(const Record<I>& record, int64_t columns) {
    return {static_cast<T*>(record.permuted_rhs), record.scalar_order, columns,
            record.scalar_order};
}

/// The supernodes of the current step of a solve that is split at the Schur block: those before it
/// going forward and back, and its own in between. Otherwise all.
template <Index I>
Supernodes schur_step_range(const Record<I>& record) {
    const int64_t trailing = record.first_trailing_supernode();
    if (record.parameters[entry_schur_mode] == schur_and_factor) {
        if (record.phase == phase_diagonal) return {trailing, record.supernode_count};
        if (record.phase == phase_forward || record.phase == phase_backward) {
            return {1, trailing - 1};
        }
    }
    return {1, record.supernode_count};
}

/// Calls visit(panel, values) on a range, up or down, until it gives a status. Out of core, runs of
/// panels pass through the chunk buffers, and U is read only if `needs_u`.
template <Value T, Index I>
int for_each_stored_panel(Record<I>& record, const FactorView<T, I>& factor, Supernodes range,
                          bool ascending, bool needs_u, auto&& visit) {
    // Enough to make a system call cheap, and little enough to stay in the cache.
    constexpr int64_t run_bytes = 1 << 20;
    const Structure<I>& structure = factor.structure;
    const auto l_at = [&](int64_t s) {
        return structure.l_offset(structure.supernode_first_column[s]);
    };
    const auto u_at = [&](int64_t s) {
        return structure.u_offset(structure.supernode_first_column[s]);
    };
    const OocChunkState& buffers = record.ooc_chunk_state;
    const int64_t room = std::min(buffers.l_panel_buffer.bytes(), run_bytes) / sizeof(T);

    while (!range.empty()) {
        Supernodes run = range;
        PanelValues<T> values{factor.factor_l_values, factor.factor_u_values};
        int64_t l_start = 0, u_start = 0;
        if (record.out_of_core()) {
            run.first = run.last = ascending ? range.first : range.last;
            while (run.last < range.last && l_at(run.last + 2) - l_at(run.first) <= room)
                ++run.last;
            while (run.first > range.first && l_at(run.last + 1) - l_at(run.first - 1) <= room) {
                --run.first;
            }
            l_start = l_at(run.first);
            u_start = u_at(run.first);
            values = {buffers.l_panel_buffer.as<T>(), buffers.u_panel_buffer.as<T>()};
            const auto read = [&](I part, const ValueArray& to, int64_t start, int64_t end) {
                return ksv::ksv_ooc_read<T, I>(&record, part, to.data(), start, end - start,
                                               sizeof(T));
            };
            if (read(part_l, buffers.l_panel_buffer, l_start, l_at(run.last + 1)) ||
                (needs_u && read(part_u, buffers.u_panel_buffer, u_start, u_at(run.last + 1)))) {
                return ksv_file_error;
            }
        }
        for (int64_t k = 0; k <= run.last - run.first; ++k) {
            const Panel<I> panel = structure.panel(ascending ? run.first + k : run.last - k);
            const PanelValues<T> own{values.l + (panel.l_offset - l_start),
                                     values.u + (panel.u_offset - u_start)};
            if (const int status = visit(panel, own)) return status;
        }
        range = ascending ? Supernodes{run.last + 1, range.last}
                          : Supernodes{range.first, run.first - 1};
    }
    return ksv_success;
}

}  // namespace zul::solver
