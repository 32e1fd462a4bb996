// The kernels of road 1: the supernode step and the sweeps on the data record, under the names of
// the factor-and-solve drivers that call them.
#include <atomic>

#include "platform/solver/fused.h"
#include "platform/solver/record_solve.h"
#include "platform/tkr.h"
#include "solver/array_arguments.h"
#include "solver/sweeps.h"
#include "support/spin_wait.h"

namespace zul::solver {
namespace {

/// The operations of a supernode's factorization, with the updates that it sends to the rows below
/// its own columns: about w h^2 for a symmetric factor, twice that for LU.
template <Index I>
int64_t supernode_flops(const Panel<I>& panel, bool lu) {
    int64_t flops = 0;
    for (int64_t k = 0; k < panel.width; ++k) {
        const int64_t below = panel.height - k - 1;
        flops += below + (lu ? 2 : 1) * below * (below + 1);
    }
    return flops;
}

/// One call of a factorization kernel: the step on each supernode that it is given.
template <Value T, Index I>
class KernelCall {
public:
    KernelCall(ksv_data_record<I>& record, int64_t* index_maps, T* factor_work, I* done,
               const I* changed, int32_t changed_mode, I* error, real_t<T> pivot_threshold,
               int64_t widest)
        : record_(record),
          f_(with_work(factorization_of<T>(record.analysis), pivot_threshold,
                       step_work_blocks(record.analysis, widest))),
          step_(f_, {factor_work, index_maps, index_maps + record.n}),
          done_(done),
          changed_(changed),
          partial_(changed_mode == 1),
          error_(error),
          statistics_(record.current_factor->supernode_statistics.data()) {}

    /// Waits for every descendant that is not done: those of a shared range may still be under
    /// way on other workers. A failed one is marked done too, and then nothing is waited for.
    void factor(int64_t s) {
        if (SharedError<I>(error_).is_set()) return done_.raise(s);
        if (partial_ && changed_[s - 1] != 1) return done_.raise(s);
        const Supernode<T, I> target = step_.begin(s);
        if (f_.map.value_map_column_pointer.data()) step_.fill(target);
        step_.pull_updates(target, [&](int64_t d) {
            spin_until([&] { return done_.is_raised(d); });
            return Descendant::apply;
        });
        I before[statistic_error];
        std::copy_n(step_.counters, statistic_error, before);
        const I info = step_.factor(target);
        I* own = statistics_ + supernode_statistic_count * (s - 1);
        for (int k = 0; k < supernode_statistic_count; ++k) own[k] = step_.counters[k] - before[k];
        flops_ += supernode_flops(target, f_.structure.unsymmetric);
        done_.raise(s);
        if (info != 0) {
            SharedError<I>(error_).report(info > 0 && f_.is_cholesky()
                                              ? f_.failing_column(target, info)
                                              : I(ksv_numerical_failure));
        }
    }

    void finish(I* counter, int64_t* flops) const {
        add_atomically(counter, step_.counters[statistic_perturbed]);
        std::atomic_ref(*flops).fetch_add(flops_, std::memory_order_relaxed);
    }

    const Factorization<T, I>& factorization() const { return f_; }
    ksv_data_record<I>& record() const { return record_; }

private:
    /// The work that the driver gave each member is sized for the widest supernode of all.
    static Factorization<T, I> with_work(Factorization<T, I> f, real_t<T> threshold,
                                         I work_blocks) {
        f.pivot_threshold = threshold;
        f.work_size = work_blocks;
        return f;
    }

    ksv_data_record<I>& record_;
    const Factorization<T, I> f_;
    Step<T, I> step_;
    DoneFlags<I> done_;
    const I* changed_;
    bool partial_;
    I* error_;
    I* statistics_;
    int64_t flops_ = 0;
};

/// The kernels' own form of the factor, for the system that the member's name gives.
template <Value T, Index I>
FactorView<T, I> fused_factor_view(const ksv_data_record<I>& record, SolveForm form) {
    return factor_view<T>(record.analysis, *record.current_factor, form);
}

template <Value T, Index I>
MatrixView<T> column_block(const ksv_data_record<I>& record, T* x, int64_t columns) {
    return {x, record.n, columns, record.n};
}

/// Supernodes first to second on this worker. With x, each is also substituted forward once it
/// is factored, or kept: an unmarked supernode's factor is still that of its matrix.
template <Value T, Index I, SolveForm form>
void factor_range(I, int32_t changed_mode, I, I top_column_offset, I first, I second, I, I,
                  int64_t* index_maps, I* done, T* factor_work, T* x, T* copy, const I* changed,
                  const I*, const I*, I rhs_columns, ksv_data_record<I>* record, I* counter,
                  int64_t* flops, I* error, real_t<T> pivot_threshold) {
    const FactorView<T, I> factor = fused_factor_view<T>(*record, form);
    int64_t widest = 0;
    for (int64_t s = first; s <= second; ++s) {
        widest = std::max(widest, factor.structure.panel(s).width);
    }
    KernelCall<T, I> call(*record, index_maps, factor_work, done, changed, changed_mode, error,
                          pivot_threshold, widest);
    // The step's work is free between supernodes, and holds the rows below any of them.
    const Sweeps<T, I> sweeps{factor, column_block(*record, x, rhs_columns), factor_work,
                              copy ? Spill<T>{copy, top_column_offset} : Spill<T>{}};
    for (int64_t s = first; s <= second; ++s) {
        call.factor(s);
        if (!x) continue;
        const Panel<I> panel = factor.structure.panel(s);
        SharedError<I>(error).report(I(sweeps.forward_step(panel, factor.values(panel))));
    }
    call.finish(counter, flops);
}

/// Supernode `first` of a shared range that begins at `second`.
template <Value T, Index I>
void factor_one(I, int32_t changed_mode, I, I, I first, I, I, I, int64_t* index_maps, I* done,
                T* factor_work, T*, T*, const I* changed, const I*, const I*, I,
                ksv_data_record<I>* record, I* counter, int64_t* flops, I* error,
                real_t<T> pivot_threshold) {
    KernelCall<T, I> call(*record, index_maps, factor_work, done, changed, changed_mode, error,
                          pivot_threshold, record->analysis.structure().panel(first).width);
    call.factor(first);
    call.finish(counter, flops);
}

/// Over a range of supernodes, on all columns. The parallel form gives each worker a run of the
/// columns, with its own part of `work` and of the copy.
template <Value T, Index I, SolveForm form, bool forward, bool parallel>
void sweep(I first, I last, I top_column_offset, T* work, T* x, T* copy, ksv_data_record<I>* record,
           I columns) {
    if (first > last || columns < 1) return;
    const FactorView<T, I> factor = fused_factor_view<T>(*record, form);
    const int64_t n = record->n, rows = record->internal_parameters[word_work_rows];
    const int64_t chunks = parallel ? std::min<int64_t>(columns, record->max_thread_count) : 1;
    const auto run = [&](int64_t chunk) {
        const Slice own = even_split(columns, chunks, chunk);
        const Spill<T> spill =
            copy ? Spill<T>{copy + own.begin * n, top_column_offset} : Spill<T>{};
        const Sweeps<T, I> sweeps{factor, column_block(*record, x + own.begin * n, own.size()),
                                  work + own.begin * rows, spill};
        SharedError<I>(&record->kernel_error)
            .report(I(forward ? sweeps.forward_sweep({first, last})
                              : sweeps.backward_sweep({first, last})));
    };
    if (chunks == 1) return run(0);
    tkr::parallel_for_each_index(chunks, run);
}

template <Value T, Index I, SolveForm form, bool parallel>
void fwd_ker(I first, I last, I top_column_offset, I, T* work, T* x, T* copy,
             ksv_data_record<I>* record, I columns) {
    sweep<T, I, form, true, parallel>(first, last, top_column_offset, work, x, copy, record,
                                      columns);
}

template <Value T, Index I, SolveForm form, bool parallel>
void bwd_ker(I first, I last, T* work, T* x, ksv_data_record<I>* record, I columns) {
    sweep<T, I, form, false, parallel>(first, last, 0, work, x, nullptr, record, columns);
}

}  // namespace

// zul_ksv_[lp64_][sp_]ksv_FAMILY_{ker,ker_sngl}[_t,_c]_{seq,loop,par}[_nrhs]_{real,cmplx}
#define ZUL_FACTOR_KERNELS(family, suffix, value, form, many)                      \
    ZUL_KSV_EXPORT_BY_BUILD(ksv_##family##_ker##suffix##_seq##many##_##value,      \
                            factor_range<value##_value<T>, I, form>)               \
    ZUL_KSV_EXPORT_BY_BUILD(ksv_##family##_ker##suffix##_loop##many##_##value,     \
                            factor_range<value##_value<T>, I, form>)               \
    ZUL_KSV_EXPORT_BY_BUILD(ksv_##family##_ker_sngl##suffix##_seq##many##_##value, \
                            factor_one<value##_value<T>, I>)                       \
    ZUL_KSV_EXPORT_BY_BUILD(ksv_##family##_ker_sngl##suffix##_par##many##_##value, \
                            factor_one<value##_value<T>, I>)

// zul_ksv_[lp64_][sp_]ksv_FAMILY_{fwd_ker,bwd_ker}[_t,_c]_{seq,par}_{real,cmplx}
#define ZUL_KERNELS(family, suffix, value, form, ...)                     \
    ZUL_FACTOR_KERNELS(family, suffix, value, form, )                     \
    ZUL_FACTOR_KERNELS(family, suffix, value, form, _nrhs)                \
    ZUL_KSV_EXPORT_BY_BUILD(ksv_##family##_fwd_ker##suffix##_seq_##value, \
                            fwd_ker<value##_value<T>, I, form, false>)    \
    ZUL_KSV_EXPORT_BY_BUILD(ksv_##family##_fwd_ker##suffix##_par_##value, \
                            fwd_ker<value##_value<T>, I, form, true>)     \
    ZUL_KSV_EXPORT_BY_BUILD(ksv_##family##_bwd_ker##suffix##_seq_##value, \
                            bwd_ker<value##_value<T>, I, form, false>)    \
    ZUL_KSV_EXPORT_BY_BUILD(ksv_##family##_bwd_ker##suffix##_par_##value, \
                            bwd_ker<value##_value<T>, I, form, true>)
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_KERNELS, )
#undef ZUL_KERNELS
#undef ZUL_FACTOR_KERNELS

}  // namespace zul::solver
