// The row road's solve: the substitution kernels that the library's solve drivers call over the
// record's solve vector, the complete solve and the solve phases.
#include "core/cluster/rows.h"

#include "core/cluster/rows_out_of_core.h"
#include "core/solver/sweeps.h"
#include "platform/cluster/steps.h"
#include "platform/solver/solve_form.h"
#include "platform/solver/step.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// The substitution kernels on one process, over the record's solve vector.
template <Value T, Index I>
class SolveKernels {
public:
    // Allocates nothing: the three work pointers are views of buffers that provide_work filled
    // earlier, and stay null if it has not run. `road_.current` is dereferenced here, so
    // solve_kernel checks it before constructing. The solve vector is seen as n rows with columns
    // n apart, either all solve_columns of them or the first alone.
    SolveKernels(ClusterRecord<I>& r, bool all_columns)
        : r_(r),
          road_(*r.numeric),
          me_(r.process_rank),
          structure_(structure_of(r)),
          view_{structure_,
                nullptr,
                nullptr,
                road_.current->pivots.data(),
                road_.current->pivot_aux.data(),
                form_of(road_)},
          x_{static_cast<T*>(road_.solve_vector), r.n, all_columns ? road_.solve_columns : I(1),
             r.n},
          work_(values_of(road_.sweep_work)),
          rows_(values_of(road_.sweep_rows)),
          sum_(values_of(road_.sweep_sum)) {}

    /// The work arrays that a solve provides before its kernels run, for `columns` at most.
    static bool provide_work(const ClusterRecord<I>& r, RowRoad<I>& road, int64_t columns) {
        int64_t widest = 1;
        const Structure<I> structure = structure_of(r);
        for (int64_t s = 1; s <= road.supernode_count; ++s) {
            widest = std::max(widest, structure.panel(s).width);
        }
        // The bytes of one row across all columns, so each size below is a row count times this.
        // With 16-byte values, 3 columns and a widest panel of 10, sweep_rows takes 11 * 48 = 528
        // bytes.
        const int64_t bytes = sizeof(T) * columns;
        // The first refusal stops the chain and leaves the earlier arrays in place; solve_whole
        // then calls release_work, which has to cope with a partly provided set.
        return provide(road.sweep_work, (int64_t{r.max_supernode_rows} + 1) * bytes) &&
               provide(road.sweep_rows, (widest + 1) * bytes) &&
               provide(road.sweep_sum, (widest + 1) * bytes) &&
               (!road.out_of_core() || provide_solve_panels(r, road));
    }
    static void release_work(RowRoad<I>& road) {
        road.sweep_work = {};
        road.sweep_rows = {};
        road.sweep_sum = {};
        release_out_of_core(road);
    }

    // False when a kernel is reached without its work arrays, which solve_kernel reports as bad
    // input instead of running on null pointers.
    explicit operator bool() const { return work_ && rows_ && sum_; }

    // Solves this process's own supernodes of a level in ascending order, as each step needs what
    // the earlier ones contributed. The range may hold supernodes of other processes or outside a
    // partial solve, and these are passed over. A failing step does not end the sweep: the first
    // nonzero status is kept and returned.
    int forward(int64_t first, int64_t last, int level) const {
        const CoreSweeps<T, I> sweeps{view_, x_, work_};
        int status = 0;
        for (int64_t s = first; s <= last; ++s) {
            if (!road_.in_part(s, me_, level) || !road_.in_solve_subset(s)) continue;
            const int own = sweeps.forward_step(structure_.panel(s), values(s));
            if (!status) status = own;
        }
        return status;
    }
    int backward(int64_t first, int64_t last, int level) const {
        const CoreSweeps<T, I> sweeps{view_, x_, work_};
        int status = 0;
        // Descending, the reverse of the forward sweep, because a supernode's rows depend on the
        // solution of the later ones.
        for (int64_t s = last; s >= first; --s) {
            if (!road_.in_part(s, me_, level) || !road_.in_solve_subset(s)) continue;
            const int own = sweeps.backward_step(structure_.panel(s), values(s));
            if (!status) status = own;
        }
        return status;
    }

    /// A shared level, after its reduction: the contributions to each supernode's rows are
    /// summed at its owner, who then solves them. The members after the owner gave theirs in the
    /// reduction and give nothing here.
    int forward_shared(int level) {
        const Communicator<I>& group = *road_.groups[level];
        // The owner of the level's first supernode is rank 0 of the group, so subtracting g0 turns
        // a process rank into a group rank: with g0 = 4, owner 6 is root 2 of the reduction.
        const int g0 = road_.owner[road_.node_first[level]];
        const CoreSweeps<T, I> sweeps{view_, x_, work_};
        int status = 0;
        // Each supernode that is not skipped costs one collective call, so the members of the
        // group have to go through the same supernodes in the same order. The skip tests therefore
        // take the supernode and the group, never this process's rank.
        for (int64_t s = road_.node_first[level]; s <= road_.node_last[level]; ++s) {
            if (!road_.in_node(s, level, g0, group.size()) || !road_.in_solve_subset(s)) continue;
            const Panel<I> panel = structure_.panel(s);
            const bool owns = road_.owner[s] == me_;
            // A member after the owner must still join the collective call, so it sends zeros;
            // sending its rows would count a second time what the earlier reduction already took.
            if (me_ > road_.owner[s]) {
                std::fill_n(rows_, panel.width * x_.cols, T(0));
            } else {
                pack(panel, rows_);
            }
            group.reduce_sum(rows_, sum_, panel.width * x_.cols, road_.owner[s] - g0);
            // What this process held is now part of the owner's sum. Zeroing the rows keeps it
            // from being counted twice if they are summed again.
            if (!owns) {
                clear(panel);
                continue;
            }
            // The step works in the solve vector itself, so the sum has to replace the owner's
            // partial rows before it runs.
            unpack(panel, sum_);
            const int own = sweeps.forward_step(panel, values(s));
            // The status is kept and the loop goes on: leaving here would strand the other members
            // in the next supernode's reduction.
            if (!status) status = own;
        }
        return status;
    }

    /// A shared level from the top: each owner solves its rows and tells its group.
    int backward_shared(int level) {
        const Communicator<I>& group = *road_.groups[level];
        const int g0 = road_.owner[road_.node_first[level]];
        const CoreSweeps<T, I> sweeps{view_, x_, work_};
        int status = 0;
        // From the last supernode down, with a broadcast after each: a member that owns a lower
        // supernode needs the solved rows of the higher ones in its own solve vector before its
        // step.
        for (int64_t s = road_.node_last[level]; s >= road_.node_first[level]; --s) {
            if (!road_.in_node(s, level, g0, group.size()) || !road_.in_solve_subset(s)) continue;
            const Panel<I> panel = structure_.panel(s);
            const bool owns = road_.owner[s] == me_;
            // The broadcast below runs even when the owner's step failed, since the others are
            // already waiting for it; the failure is told through the owner's status alone.
            if (owns) {
                const int own = sweeps.backward_step(panel, values(s));
                if (!status) status = own;
                pack(panel, rows_);
            }
            // The one buffer `rows_` is the source at the owner and the destination at the others.
            group.broadcast(rows_, panel.width * x_.cols, road_.owner[s] - g0);
            if (!owns) unpack(panel, rows_);
        }
        return status;
    }

private:
    // The record keeps its work arrays as bytes because its type does not depend on T. A null
    // buffer stays a null pointer, which the bool conversion relies on.
    static T* values_of(const Buffer<std::byte>& bytes) {
        return reinterpret_cast<T*>(bytes.data());
    }

    // The two value blocks of supernode s. In core they share one array: this process's
    // l_shares[me_] values come first and the u_place offsets count from their end, so with a
    // share of 1000 and a u_place of 40 the second block starts at value 1040. Offsets count
    // values, not bytes. Out of core the blocks come from the store, and a failed read shows up in
    // road->error.
    PanelValues<T> values(int64_t s) const {
        if (road_.out_of_core()) return stored_panel<T>(road_, structure_.panel(s), s);
        const T* l = reinterpret_cast<const T*>(road_.current->values.data());
        return {l + road_.l_place[s], l + road_.l_shares[me_] + road_.u_place[s]};
    }

    // Gathers a panel's rows from columns n apart into columns panel.width apart, so that one
    // message carries them as a single run. For a width of 3, column 2 lands at to[6] to to[8].
    // unpack is the exact inverse and must keep the same layout.
    void pack(const Panel<I>& panel, T* to) const {
        for (int64_t j = 0; j < x_.cols; ++j)
            std::copy_n(&x_(panel.start, j), panel.width, to + j * panel.width);
    }
    void unpack(const Panel<I>& panel, const T* from) const {
        for (int64_t j = 0; j < x_.cols; ++j)
            std::copy_n(from + j * panel.width, panel.width, &x_(panel.start, j));
    }
    void clear(const Panel<I>& panel) const {
        for (int64_t j = 0; j < x_.cols; ++j) std::fill_n(&x_(panel.start, j), panel.width, T(0));
    }

    // Members are initialised in the order declared here, and `view_` and `x_` are built from
    // `road_` and `structure_`, so those must stay ahead of them.
    ClusterRecord<I>& r_;
    RowRoad<I>& road_;
    const int me_;
    const Structure<I> structure_;
    const FactorView<T, I> view_;
    const MatrixView<T> x_;
    T* const work_;
    T* const rows_;
    T* const sum_;
};

// The common body of the exported kernels: checks the record, builds the typed kernels for this
// one call and stores the outcome through `error`.
template <Value T, Index I>
void solve_kernel(ClusterRecord<I>* r, bool forward, bool shared, bool all_columns, I first, I last,
                  I level, I* error) {
    RowRoad<I>* road = r ? r->numeric : nullptr;
    // The order of these tests matters: `level` is known to be in range before it indexes the
    // groups, and a null record has already become a null road.
    if (!road || !road->current || !road->solve_vector || level < 0 || level >= road->level_count ||
        (shared && !road->groups[level])) {
        return keep(error, ksv_bad_input);
    }
    SolveKernels<T, I> k(*r, all_columns);
    if (!k) return keep(error, ksv_bad_input);
    if (shared) {
        // A shared level takes its supernodes from node_first and node_last; `first` and `last`
        // matter only to the unshared sweeps.
        keep(error, forward ? k.forward_shared(int(level)) : k.backward_shared(int(level)));
    } else {
        keep(error,
             forward ? k.forward(first, last, int(level)) : k.backward(first, last, int(level)));
    }
    // Out of core, a failed read of the store.
    if (road->out_of_core()) keep(error, road->error);
}

/// The library's solve entry points of a build and value type.
template <Index I>
struct SolveEntries {
    int32_t (*one_column)(ClusterRecord<I>*);
    int32_t (*many_columns)(ClusterRecord<I>*);
    I (*forward_permutation)(ClusterRecord<I>*);
    I (*backward_permutation)(ClusterRecord<I>*);
    int32_t (*refinement)(ClusterRecord<I>*);
};

// Pastes a build prefix and a value kind into the five entry names, such as
// zul_cksv_sp_slv_omp_driver_real. The list initialises SolveEntries by position, so its order
// must follow the fields.
#define ZUL_SOLVE_ENTRIES(prefix, kind)                                                         \
    return {                                                                                    \
        prefix##slv_omp_driver_##kind, prefix##slv_omp_driver_nrhs_##kind,                      \
            prefix##fwd_perm_sol_##kind, prefix##bwd_perm_sol_##kind, prefix##refinement_##kind \
    }
// Takes T from the template it is expanded in, so that only the entries of the matching value kind
// are chosen.
#define ZUL_SOLVE_ENTRIES_OF_BUILD(prefix) \
    if constexpr (Complex<T>) {            \
        ZUL_SOLVE_ENTRIES(prefix, cmplx);  \
    } else {                               \
        ZUL_SOLVE_ENTRIES(prefix, real);   \
    }

// Picks one of four builds by index width and precision, then the value kind. 32-bit indices with
// std::complex<double> give the prefix zul_cksv_lp64_ and the kind cmplx.
template <Value T, Index I>
SolveEntries<I> entries_of() {
    constexpr bool single = std::is_same_v<real_t<T>, float>;
    if constexpr (sizeof(I) == 8 && single) {
        ZUL_SOLVE_ENTRIES_OF_BUILD(zul_cksv_sp_)
    } else if constexpr (sizeof(I) == 8) {
        ZUL_SOLVE_ENTRIES_OF_BUILD(zul_cksv_)
    } else if constexpr (single) {
        ZUL_SOLVE_ENTRIES_OF_BUILD(zul_cksv_lp64_sp_)
    } else {
        ZUL_SOLVE_ENTRIES_OF_BUILD(zul_cksv_lp64_)
    }
}
#undef ZUL_SOLVE_ENTRIES_OF_BUILD
#undef ZUL_SOLVE_ENTRIES

/// The complete solve on every process: the caller's b into the factor's order, the steps of
/// solve_step over the record's solve vector, and the solution back into rank 0's array.
template <Value T, Index I>
I solve_whole(ClusterRecord<I>& r) {
    RowRoad<I>& road = *r.numeric;
    const Communicator<I> comm(r.communicator);
    // solve_rows sets these fields just before the solve and clears them after it, so a call from
    // outside that window is refused.
    if (!road.current || !road.solve_vector || !road.reduce_buffer || road.solve_columns < 1) {
        return ksv_bad_input;
    }
    // The processes agree before the driver starts: one that lacked memory would otherwise leave
    // the others waiting in the solve's communication. On refusal each releases what it did get.
    if (!comm.all_succeeded(SolveKernels<T, I>::provide_work(r, road, road.solve_columns))) {
        SolveKernels<T, I>::release_work(road);
        return ksv_no_memory;
    }
    const SolveEntries<I> entries = entries_of<T, I>();
    // The order is fixed: b is permuted into the solve vector, the driver calls the kernels over
    // it, and the result is permuted back. The work arrays serve the kernels alone and go as soon
    // as the driver returns. A failed solve skips the last step, so its vector is not handed on as
    // a solution.
    entries.forward_permutation(&r);
    const I error = I(road.solve_columns > 1 ? entries.many_columns(&r) : entries.one_column(&r));
    SolveKernels<T, I>::release_work(road);
    if (!error) entries.backward_permutation(&r);
    return error;
}

template <Index I>
I solving(ClusterRecord<I>& r) {
    return with_value_type(*r.numeric, [&]<Value T>(T) { return solve_whole<T>(r); });
}

// Starts the solve through the exported entry of the record's build, which leads back to solving()
// above. The index width is settled at compile time, as each entry takes its own record type;
// precision is read from the road at run time.
template <Index I>
int32_t run_solving(const RowRoad<I>& road, ClusterRecord<I>* r) {
    if constexpr (sizeof(I) == 8) {
        return road.single ? zul_cksv_sp_solving(r) : zul_cksv_solving(r);
    } else {
        return road.single ? zul_cksv_lp64_sp_solving(r) : zul_cksv_lp64_solving(r);
    }
}

}  // namespace

// Lends the caller's arrays and parameters to the record for one solve, runs it, refines if asked,
// and takes everything back. Each process of the communicator has to call it, as it agrees on
// errors collectively.
template <Index I>
I solve_rows(DistributedRecord<I>& record, I number, I phase, I nrhs, void* b, void* x,
             const CallerMatrix<I>& a, I* parameters) {
    const Communicator<I>& comm = record.comm;
    ClusterRecord<I>& r = *record.layout;
    RowRoad<I>& road = *record.rows;
    auto* factor = road.factor(number);
    // A trailing block that was only collected leaves the factor incomplete.
    if (!factor || !factor->factored || factor->schur_mode == 1) return ksv_bad_input;
    const bool root = comm.is_root();
    // Refinement follows a whole solve only: not a step alone, nor a partial solve.
    const bool whole = (phase == phase_solve || phase == phase_factor_solve ||
                        phase == phase_analyse_factor_solve) &&
                       parameters[entry_partial_solve] == partial_none;
    // A negative step count becomes 0, and so does any count when the solve is not whole.
    const I refinements = whole ? std::max<I>(parameters[entry_refinement_steps], 0) : I(0);
    // Only rank 0 holds the matrix that refinement reads, so only it can find it incomplete; the
    // agreement makes the others return with it.
    if (!comm.all_succeeded(!root || refinements == 0 || a.complete())) return ksv_bad_input;
    road.current = factor;
    road.parameters = parameters;
    // The vectors come whole on rank 0, however the caller holds them (entry 39): the library's
    // permutations and refinement take them so while this solve runs.
    const I format = parameters[entry_vector_format];
    parameters[entry_vector_format] = 0;
    road.solve_columns = nrhs;
    road.transposition_mode = parameters[entry_transposition];
    road.partial_solve = parameters[entry_partial_solve];
    road.solve_step = phase == phase_forward    ? I(step_forward)
                      : phase == phase_diagonal ? I(step_diagonal)
                      : phase == phase_backward ? I(step_backward)
                                                : I(step_all);
    // The lambda's returns leave only the lambda, so the vector format and the record's pointers
    // are restored below after a failure too.
    const I error = with_value_type(road, [&]<Value T>(T) -> I {
        // Widened before multiplying: an order of 100000 with 30000 columns is 3e9 values, more
        // than 32 bits hold.
        const int64_t length = int64_t{r.n} * nrhs;
        // Under entry 5 the solution replaces b, which the refinement still reads: it keeps b.
        const bool keeps_b = root && refinements > 0 && parameters[entry_solution_over_rhs] != 0;
        Buffer<T> vector(length, 128), spare(length, 128), kept_b(keeps_b ? length : 0, 128);
        Buffer<I> row_bounds(int64_t{comm.size()} + 1, 128);
        // `kept_b` is empty when no copy is wanted, so its state counts only when `keeps_b` is
        // set.
        if (!comm.all_succeeded(vector && spare && row_bounds && (kept_b || !keeps_b))) {
            return ksv_no_memory;
        }
        // Must come before the solve, which overwrites b with the solution.
        if (keeps_b) std::copy_n(static_cast<const T*>(b), length, kept_b.data());
        road.solve_vector = vector.data();
        road.reduce_buffer = spare.data();
        road.user_rhs = b;
        road.user_solution = x;
        I failed = I(run_solving(road, &r));
        parameters[entry_steps_done] = 0;
        if (!failed && refinements > 0) {
            // Rank 0 holds the caller's rows, the others none.
            row_bounds[0] = 0;
            // Rank p's rows run from bound p to bound p + 1. For 10 rows on 3 processes the bounds
            // are 0, 10, 10, 10: all rows on rank 0 and empty ranges elsewhere.
            for (int p = 1; p <= comm.size(); ++p) row_bounds[p] = r.n;
            road.matrix_rows = {a.row_pointer,
                                a.columns,
                                a.values,
                                0,
                                root ? int64_t{r.n} : 0,
                                row_bounds.data(),
                                is_unsymmetric(road.matrix_type)};
            // By now b holds the solution, so refinement reads the right-hand side from the copy
            // and corrects the solution in b.
            if (keeps_b) {
                road.user_rhs = kept_b.data();
                road.user_solution = b;
            }
            failed = I(entries_of<T, I>().refinement(&r));
            road.matrix_rows = {};
        }
        // The buffers end with this lambda, so the record must not keep their addresses.
        road.solve_vector = road.reduce_buffer = nullptr;
        road.user_rhs = road.user_solution = nullptr;
        return failed;
    });
    parameters[entry_vector_format] = format;
    // With no current factor, solve_kernel and solve_whole refuse later calls until the next solve
    // sets one.
    road.current = nullptr;
    road.parameters = nullptr;
    return error;
}

#define ZUL_INSTANTIATE(I) \
    template I solve_rows(DistributedRecord<I>&, I, I, I, void*, void*, const CallerMatrix<I>&, I*);
ZUL_INSTANTIATE(int32_t)
ZUL_INSTANTIATE(int64_t)
#undef ZUL_INSTANTIATE

}  // namespace zul::cluster

// The substitution kernels and the complete solve, one set a build and value kind; see
// platform/cluster/rows.h.
#define ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, name, forward, shared, all)                      \
    ZUL_API void prefix##cksv_slv_##name##_##kind(zul::cluster::ClusterRecord<I>* r, I, I, void*, \
                                                  I, I first, I last, I level, I* error) {        \
        zul::cluster::solve_kernel<T>(r, forward, shared, all, first, last, level, error);        \
    }
// The flags are forward, shared and all columns: `update` kernels are the shared ones and `nrhs`
// kernels take every column. bwd_update_nrhs is thus false, true, true and runs backward_shared
// over all columns.
#define ZUL_ROW_SOLVE_KERNELS_OF_KIND(prefix, I, kind, T)                         \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, fwd_single, true, false, false)      \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, fwd_update, true, true, false)       \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, bwd_single, false, false, false)     \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, bwd_update, false, true, false)      \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, fwd_single_nrhs, true, false, true)  \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, fwd_update_nrhs, true, true, true)   \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, bwd_single_nrhs, false, false, true) \
    ZUL_ROW_SOLVE_KERNEL(prefix, I, kind, T, bwd_update_nrhs, false, true, true)
#define ZUL_ROW_SOLVE_KERNELS(prefix, I, R)                              \
    ZUL_ROW_SOLVE_KERNELS_OF_KIND(prefix, I, real, R)                    \
    ZUL_ROW_SOLVE_KERNELS_OF_KIND(prefix, I, cmplx, std::complex<R>)     \
    ZUL_API int32_t prefix##solving(zul::cluster::ClusterRecord<I>* r) { \
        if (!r || !r->numeric) return zul::solver::ksv_bad_input;        \
        return zul::cluster::solving(*r);                                \
    }
ZUL_CKSV_FOR_EACH_REAL_BUILD(ZUL_ROW_SOLVE_KERNELS)
