// Cholesky by tiles. The core's scheduler orders the steps, and a task that has done one starts
// those that became ready.
#include <atomic>
#include <optional>

#include "blas/sequential.h"
#include "frame/threads.h"
#include "lapack/core.h"
#include "lapack/drivers.h"
#include "platform/schedulers.h"
#include "platform/tkr.h"
#include "support/buffer.h"

namespace zul::lapack {
namespace {

/// Step k on count by count tiles at (i, j) of the upper form; one-based. There is none if k <= 0.
struct Group {
    int64_t i, j, k, count;
};

template <Value T>
class potrf_task {
public:
    potrf_task(Uplo uplo, MatrixView<T> a, int64_t nb, int64_t threads, int64_t* schedule)
        : uplo_(uplo), a_(a), nb_(nb), threads_(threads), schedule_(schedule) {}

    int64_t run(int64_t group_width) {
        count_new_task();
        execute({1, 1, 1, group_width});
        tasks_.wait();
        return info_.load(std::memory_order_relaxed);
    }

private:
    /// A task's first successor runs next on the same thread.
    void execute(Group group) {
        while (group.k > 0) {
            if (!stopped()) compute(group);
            group = stopped() ? Group{} : commit_and_continue(group);
            live_.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    Group commit_and_continue(Group g) {
        const int64_t next_k = g.k + g.count;
        zul_lapack_dag1st_committiles(&g.i, &g.j, &next_k, &g.count, schedule_);
        const int64_t pending = pending_.fetch_sub(1, std::memory_order_relaxed) - 1;

        // With every thread busy, any group at all is asked for only when few are pending.
        bool take_any = live_.load(std::memory_order_relaxed) < threads_;
        if (!take_any) {
            g = neighbour(g);
            take_any = g.k < 0 && (pending < threads_ / 4 || pending <= 2);
        }
        if (take_any) zul_lapack_dag1st_gettiles(&g.i, &g.j, &g.k, &g.count, schedule_);
        if (g.k <= 0) return g;

        count_new_task();
        for (Group further = neighbour(g); further.k > 0; further = neighbour(further)) {
            count_new_task();
            tasks_.run([this, further] { execute(further); });
        }
        return g;
    }

    Group neighbour(Group g) {
        zul_lapack_dag1st_gettiles_neighbour(&g.i, &g.j, &g.k, &g.count, schedule_);
        return g;
    }

    void count_new_task() {
        live_.fetch_add(1, std::memory_order_relaxed);
        pending_.fetch_add(1, std::memory_order_relaxed);
    }

    /// The formulas are those of the upper form; the lower form is its conjugate transpose.
    void compute(Group g) {
        const auto extent = [&](int64_t first, int64_t limit) {
            return Slice{(first - 1) * nb_, std::min((first - 1 + g.count) * nb_, limit)};
        };
        const Slice i = extent(g.i, a_.rows), j = extent(g.j, a_.rows), k = extent(g.k, i.begin);
        const bool upper = uplo_ == Uplo::upper;
        const auto at = [&](Slice r, Slice c) { return upper ? a_.block(r, c) : a_.block(c, r); };

        if (g.k == g.j) {
            factor_diagonal(i);
        } else if (g.k == g.i) {
            // U(i, j) = U(i, i)^-H A(i, j)
            blas::seq::trsm<T>(upper ? Side::left : Side::right, uplo_, Op::conj_trans,
                               Diag::non_unit, 1, at(i, i), at(i, j));
        } else if (g.i == g.j) {
            // A(i, i) -= U(k, i)^H U(k, i)
            blas::seq::herk<T>(uplo_, upper ? Op::conj_trans : Op::none, -1, at(k, i), 1, at(i, i));
        } else if (upper) {
            // A(i, j) -= U(k, i)^H U(k, j)
            blas::seq::gemm<T>(Op::conj_trans, Op::none, -1, at(k, i), at(k, j), 1, at(i, j));
        } else {
            blas::seq::gemm<T>(Op::none, Op::conj_trans, -1, at(k, j), at(k, i), 1, at(i, j));
        }
    }

    void factor_diagonal(Slice i) {
        std::optional<frame::ThreadOverride> sequential;
        if (a_.rows >= 6000 || zul_serv_cpu_detect() >= 6) sequential.emplace(1);
        int64_t minor = 0;
        const int failed = call<core::potrf_local<T>>(uplo_, i.size(), &a_(i.begin, i.begin), a_.ld,
                                                      &minor, 1, i.begin - 1);
        if (minor || failed) {
            info_.store(minor ? i.begin + minor : ZUL_LAPACK_FAILED, std::memory_order_relaxed);
        }
    }

    bool stopped() const { return info_.load(std::memory_order_relaxed) != 0; }

    const Uplo uplo_;
    const MatrixView<T> a_;
    const int64_t nb_, threads_;
    int64_t* const schedule_;
    std::atomic<int64_t> info_{0};     ///< Once it is set, the tasks drain without computing.
    std::atomic<int64_t> live_{0};     ///< Tasks that have not ended.
    std::atomic<int64_t> pending_{0};  ///< Tasks that have not committed.
    tkr::TaskGroup tasks_;
};

template <Value T>
int64_t sequential_potrf(Uplo uplo, MatrixView<T> a) {
    int64_t info = 0;
    call<core::xpotrf<T>>(uplo, a.rows, a.data, a.ld, &info);
    return info;
}

}  // namespace

template <Value T>
int64_t potrf(Uplo uplo, MatrixView<T> a) {
    if (a.empty()) return 0;
    const int64_t n = a.rows;
    const int64_t threads = frame::max_threads();
    const int64_t nb = tuning<T>(Tuning::block_size, "POTRF", letter(uplo), n, threads, -1, 1);
    if (n <= nb || nb <= 1 || n <= 64 || threads <= 1) return sequential_potrf(uplo, a);

    const int64_t widest = tuning<T>(Tuning::block_size, "POTRF", letter(uplo), n, threads, -3);
    const int64_t tiles = ceil_div(n, nb);
    const Buffer<int64_t> schedule(zul_lapack_dag1st_dagdatasize(&tiles), work_alignment);
    if (!schedule) return sequential_potrf(uplo, a);

    zul_lapack_dag1st_init(&tiles, &threads, schedule.data());
    const auto group_width = [&] { return zul_lapack_dag1st_maxtiles(schedule.data()); };
    while (group_width() > 1 && nb * group_width() > widest) {
        zul_lapack_dag1st_maxtilesreduce(schedule.data());
    }
    return potrf_task<T>(uplo, a, nb, threads, schedule.data()).run(group_width());
}

#define ZUL_INSTANTIATE(t, T) template int64_t potrf(Uplo, MatrixView<T>);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
