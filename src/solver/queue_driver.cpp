// The factorization on all cores: each task takes the next supernode of the processing order, waits
// for its descendants one by one, applies them and factors it.
//
// The tasks need no team. Supernodes are handed out in order, so whatever a task waits for is in
// the hands of one that is running.
#include "frame/threads.h"
#include "platform/solver/drivers.h"
#include "platform/tkr.h"
#include "solver/array_arguments.h"
#include "solver/schur.h"
#include "support/spin_wait.h"

namespace zul::solver {
namespace {

/// The body of the tasks of one pass. With a Schur block there are two: in the first, the block's
/// supernodes take the updates from before the block and are copied out; the second factors them.
template <Value T, Index I>
struct Apply_blkl {
    const Factorization<T, I>& f;
    const I* supernode_processing_order;
    int64_t supernode_count;
    DoneFlags<I> done;
    I* statistics;
    DenseSchur<T> schur;
    int64_t first_schur_supernode;  ///< Past the last one without a Schur block.
    int64_t longest_row_list;
    bool second_pass = false;
    alignas(64) std::atomic<int64_t> next_item{0};

    /// Whatever the caller's thread override says.
    void run_pass(bool second) {
        second_pass = second;
        next_item = second ? first_schur_supernode - 1 : 0;
        const int64_t tasks =
            std::min<int64_t>(frame::topology_threads(), supernode_count - next_item);
        tkr::parallel_for_each_index(tasks, [&](int64_t) { work(); });
    }

private:
    SharedError<I> error() const { return SharedError<I>(statistics + statistic_error); }
    bool in_this_pass(int64_t s) const { return (s >= first_schur_supernode) == second_pass; }

    void work() {
        if (next_item.load(std::memory_order_relaxed) >= supernode_count) return;
        const OwnedScratch<T> scratch(f.map.n, f.work_values(), longest_row_list);
        if (!scratch) return error().report(ksv_no_memory);
        Step<T, I> step(f, scratch.view());
        while (!error().is_set()) {
            const int64_t item = next_item.fetch_add(1, std::memory_order_relaxed);
            if (item >= supernode_count) break;
            process(step, std::abs(supernode_processing_order[item]));
        }
        for (int k = 0; k < statistic_error; ++k) add_atomically(statistics + k, step.counters[k]);
    }

    void process(Step<T, I>& step, int64_t s) const {
        const Supernode<T, I> target = step.begin(s);
        if (!second_pass) step.fill(target);
        const bool updated = step.pull_updates(target, [&](int64_t d) {
            if (!in_this_pass(d)) return Descendant::skip;
            spin_until([&] { return done.is_raised(d) || error().is_set(); });
            return error().is_set() ? Descendant::stop : Descendant::apply;
        });
        if (!updated) return;
        if (f.factor_diagonal) step.store_diagonal_block(target);
        if (!in_this_pass(s)) return schur.store_schur_complement(target, target.l, target.u);

        if (const I info = step.factor(target)) {
            error().report(info > 0 ? f.failing_column(target, info) : I(ksv_numerical_failure));
        }
        done.raise(s);
    }
};

/// The most rows of any supernode. An update has no more, so each task's relative rows need room
/// for no more than that, not for the whole order.
template <Index I>
int64_t longest_row_list(const Structure<I>& structure, int64_t supernode_count) {
    int64_t longest = 0;
    for (int64_t s = 1; s <= supernode_count; ++s) {
        longest = std::max(
            longest, structure.supernode_row_pointer[s + 1] - structure.supernode_row_pointer[s]);
    }
    return longest;
}

VariableBlockArguments variable_blocks() { return {}; }
VariableBlockArguments variable_blocks(const void*, auto... arrays) { return {arrays...}; }

template <Value T, Index I, class... Variable>
void blkl_ll(ZUL_KSV_QUEUE_PARAMETERS, Variable... variable_arguments) {
    const I count = *supernode_count;
    const VariableBlockArguments blocks = variable_blocks(variable_arguments...);
    const FactorOptions<T, I> options{*n,
                                      *block_size,
                                      *work_size,
                                      *unsymmetric,
                                      *pivoting_option,
                                      *kernel_option,
                                      *conjugation_sign,
                                      *scaling_switch,
                                      count > 0 ? supernode_completion_counter[0] : 0,
                                      *pivot_threshold};
    Factorization<T, I> f = ZUL_KSV_PACK_FACTORIZATION(options, blocks);
    if (*diagonal_switch == 1) {
        f.matrix_diagonal = matrix_diagonal;
        f.factor_diagonal = factor_diagonal;
    }
    std::fill_n(supernode_completion_counter, count, 0);

    const int64_t k = *schur_mode != schur_none ? *schur_order : 0;
    const DenseSchur<T> schur{schur_block, k, *n - k + 1, *unsymmetric != 0, *conjugation_sign < 0};
    schur.clear();
    I statistics[statistic_count] = {};
    Apply_blkl<T, I> body{f,
                          supernode_processing_order,
                          count,
                          DoneFlags<I>(supernode_completion_counter),
                          statistics,
                          schur,
                          k > 0 ? column_supernode[*n - k] : count + 1,
                          longest_row_list(f.structure, count)};
    body.run_pass(false);
    if (*schur_mode == schur_and_factor && statistics[statistic_error] == 0) body.run_pass(true);

    *perturbed = statistics[statistic_perturbed];
    *positive = statistics[statistic_positive];
    *negative = statistics[statistic_negative];
    *error = statistics[statistic_error];
}

}  // namespace

// zul_ksv_[lp64_][sp_]blkl_ll_[vbsr_]{real,cmplx}
ZUL_KSV_EXPORT_BY_VALUE(blkl_ll_real, blkl_ll_cmplx, blkl_ll<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(blkl_ll_vbsr_real, blkl_ll_vbsr_cmplx, blkl_ll<T, I>)

}  // namespace zul::solver
