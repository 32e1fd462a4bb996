// LU of a medium-sized matrix: workers ask the core's scheduler for panels and updates.
#include <mutex>

#include "lapack/lu.h"
#include "platform/schedulers.h"
#include "support/buffer.h"
#include "support/spin_wait.h"

namespace zul::lapack {
namespace {

/// The body of every worker. One waits only for work that a running worker holds, so the workers
/// need not run at the same time.
template <Value T>
class lu_task {
public:
    lu_task(getrf_ctxt<T>& lu, int64_t* schedule) : lu_(lu), schedule_(schedule) {}

    void execute(int64_t worker) {
        core::ColumnAssignment state;
        if (zul_lapack_dag1d_task_init(&worker, schedule_, &state) < 0) return;
        for (bool holds_work = false; !lu_.stopped();) {
            std::unique_lock guard(lock_);
            const int64_t kind = zul_lapack_dag1d_task_commit_assign(&worker, schedule_, &state);
            const int64_t seen =
                commits_.fetch_add(holds_work, std::memory_order_relaxed) + holds_work;
            guard.unlock();

            if (kind < 0) return;
            holds_work = kind != core::work_not_ready;
            if (holds_work) {
                carry_out(kind, state, worker);
            } else {
                spin_until([&] {
                    return commits_.load(std::memory_order_relaxed) != seen || lu_.stopped();
                });
            }
        }
    }

private:
    void carry_out(int64_t kind, const core::ColumnAssignment& state, int64_t worker) {
        int64_t first_panel, last_panel, first, last;
        zul_lapack_dag1d_task_query(&state, &first_panel, &last_panel, &first, &last);
        if (kind == core::work_panel) last = first;
        // One block column a call: how many the scheduler merges depends on timing, and the
        // kernels may sum in another order for another width, so the bits would too.
        for (int64_t column = first - 1; column < last; ++column) {
            for (int64_t step = first_panel - 1; step < last_panel; ++step) {
                lu_.interchange_and_solve(step, lu_.block(column)).subtract();
            }
        }
        if (kind == core::work_panel)
            lu_.template factor_in_core<core::xgetrf_local<T>>(lu_.block(first - 1), worker);
    }

    getrf_ctxt<T>& lu_;
    int64_t* schedule_;
    std::mutex lock_;
    /// Only a commit makes new work, so an idle worker watches this and leaves the lock alone.
    std::atomic<int64_t> commits_{0};
};

}  // namespace

template <Value T>
int64_t lu_by_workers(MatrixView<T> a, int64_t* ipiv, int64_t threads) {
    const int64_t nb = tuning<T>(Tuning::block_size, "GETRF", " ", a.rows, a.cols, threads, -2);
    if (nb <= 1 || nb >= std::min(a.rows, a.cols)) return core_lu<core::getf2<T>>(a, ipiv);

    getrf_ctxt<T> lu(a, ipiv, nb);
    const Buffer<int64_t> schedule(core::dag1d_words(lu.columns), work_alignment);
    if (!schedule) return core_lu<core::xgetrf<T>>(a, ipiv);
    const int64_t merged_columns =
        tuning<T>(Tuning::merged_blocks, "GETRF", " ", a.rows, a.cols, threads);
    const int64_t merged_panels = 1'000'000'000;
    zul_lapack_dag1d_init(&threads, &lu.columns, &lu.steps, &merged_columns, &merged_panels,
                          schedule.data());

    lu.template factor_in_core<core::getrf_local<T>>(lu.block(0));
    if (!lu.stopped()) {
        const tkr::ConcurrencyLimit limit(threads);
        lu_task<T> task(lu, schedule.data());
        tkr::parallel_for_each_index(threads, [&](int64_t worker) { task.execute(worker); });
    }
    return lu.finish();
}

#define ZUL_INSTANTIATE(t, T) template int64_t lu_by_workers(MatrixView<T>, int64_t*, int64_t);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
