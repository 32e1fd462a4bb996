// QR: the choice of a path, and the blocked factorization on the look-ahead graph.
#include "blas/drivers.h"
#include "frame/threads.h"
#include "lapack/core.h"
#include "lapack/drivers.h"
#include "lapack/look_ahead.h"
#include "lapack/qr_widths.h"
#include "platform/kernels/transpose.h"
#include "support/spin_wait.h"

namespace zul::lapack {
namespace {

/// The sequential routine's workspace is sized for no more threads than this.
constexpr int64_t most_work_threads = 16;

template <Value T>
int64_t qr_tuning(Tuning what, const char* options, MatrixView<T> a, int64_t threads) {
    return tuning<T>(what, "GEQRF", options, a.rows, a.cols, threads);
}

template <Value T>
int64_t panel_width(MatrixView<T> a, int64_t threads, bool nested) {
    if (is_skinny(a.rows, a.cols) || (Complex<T> && is_skinny(a.cols, a.rows))) {
        return std::max<int64_t>(qr_tuning(Tuning::block_size, " ", a, threads), 1);
    }
    const QrWidths widths = qr_widths(a.rows, a.cols, std::same_as<T, float>);
    return nested ? widths.nested : widths.outer;
}

template <Value T>
int64_t sequential_geqrf(MatrixView<T> a, T* tau, T* work, int64_t lwork) {
    int64_t info = 0;
    call<core::xgeqrf<T>>(a.rows, a.cols, a.data, a.ld, tau, work, lwork, &info);
    return info;
}

template <Value T>
void laqrf(MatrixView<T> panel, T* tau, MatrixView<T> t, T* work = nullptr, int64_t lwork = 0) {
    call<core::laqrf<T>>(panel.rows, panel.cols, panel.data, panel.ld, tau, t.data, t.ld, work,
                         lwork);
}

/// Equal pieces of scratch, one for each update that is running.
template <Value T>
class ScratchSlots {
public:
    ScratchSlots(int64_t count, int64_t slot_size)
        : slot_size_(slot_size),
          values_(count * slot_size, work_alignment),
          taken_(Buffer<std::atomic<bool>>::zeroed(count, work_alignment)) {}

    explicit operator bool() const { return values_ && taken_; }
    const Buffer<T>& all() const { return values_; }

    /// Calls body(scratch). There may be more workers than slots: then it waits for one.
    void with_slot(auto body) {
        int64_t slot = 0;
        spin_until([&] {
            for (slot = 0; slot < taken_.size(); ++slot) {
                if (!taken_[slot].load(std::memory_order_relaxed) &&
                    !taken_[slot].exchange(true, std::memory_order_acquire))
                    return true;
            }
            return false;
        });
        body(&values_[slot * slot_size_]);
        taken_[slot].store(false, std::memory_order_release);
    }

private:
    int64_t slot_size_;
    Buffer<T> values_;
    Buffer<std::atomic<bool>> taken_;
};

template <Value T>
void geqrf_local(MatrixView<T> panel, T* tau, MatrixView<T> t);

/// The blocked factorization of all panels but the last.
///
/// The triangular factors of a matrix's panels stand side by side in t. Those of a nested graph,
/// which factors one panel, stand on the diagonal of t and are merged into that panel's factor.
template <Value T>
class qr_task_dag final : LookAheadGraph::Nodes {
public:
    /// Obtains all its memory, and does not touch the matrix.
    qr_task_dag(MatrixView<T> a, T* tau, MatrixView<T> t, int64_t nb, int64_t threads, bool nested)
        : a_(a),
          tau_(tau),
          t_(t),
          nb_(nb),
          nested_(nested),
          steps_((std::min(a.rows, a.cols) - 1) / nb),
          ldw_(nb * std::max<int64_t>(qr_tuning(Tuning::block_size, "B", a, threads), 1)),
          scratch_(threads, ldw_ * nb),
          panel_buffer_(ldw_ * threads, work_alignment),
          graph_(steps_, ceil_div(a.cols, nb)) {}

    explicit operator bool() const { return t_.data && scratch_ && panel_buffer_ && graph_; }
    const Buffer<T>& scratch() const { return scratch_.all(); }

    /// Returns the columns that are left, which have received every update.
    Slice run() {
        factor_in_core(block(0));
        graph_.run(*this);
        return {steps_ * nb_, a_.cols};
    }

    MatrixView<T> panel(Slice cols) const { return a_.block({cols.begin, a_.rows}, cols); }

    void factor_in_core(Slice cols) {
        laqrf(panel(cols), tau_ + cols.begin, factor(cols), panel_buffer_.data(),
              panel_buffer_.size());
        if (nested_ && cols.begin > 0) merge_factors(cols);
    }

private:
    Slice block(int64_t column) const { return block_of(a_.cols, nb_, column); }
    MatrixView<T> factor(Slice cols) const {
        return t_.block(nested_ ? cols : Slice{0, nb_}, cols);
    }

    void execute(int64_t step, int64_t column, bool is_panel) override {
        const Slice cols = block(column);
        // A(k:m, j) = (I - V T V^H)^H A(k:m, j)
        scratch_.with_slot([&](T* work) {
            const frame::ThreadOverride sequential(1);
            const MatrixView<T> v = panel(block(step)), t = factor(block(step));
            call<core::larfb<T>>("L", "C", "F", "C", v.rows, cols.size(), nb_, v.data, v.ld, t.data,
                                 t.ld, &a_(step * nb_, cols.begin), a_.ld, work, ldw_);
        });
        if (!is_panel) return;
        if (panels_have_graphs()) {
            geqrf_local(panel(cols), tau_ + cols.begin, factor(cols));
        } else {
            factor_in_core(cols);
        }
    }

    bool panels_have_graphs() const {
        return !nested_ && std::max(a_.rows, a_.cols) >= 1000 && !is_skinny(a_.rows, a_.cols) &&
               !is_skinny(a_.cols, a_.rows);
    }

    /// T12 = -T11 (V1^H V2) T22, where V2 holds the reflectors of `cols` and V1 those before.
    void merge_factors(Slice cols) {
        const Slice before{0, cols.begin}, below{cols.end, a_.rows};
        const MatrixView<T> t12 = t_.block(before, cols);
        stub<kernel::omatcopy<T>>('C', 'C', cols.size(), before.size(), 1, &a_(cols.begin, 0),
                                  a_.ld, t12.data, t12.ld);
        blas::trmm<T>(Side::right, Uplo::lower, Op::none, Diag::unit, 1, a_.block(cols, cols), t12);
        blas::gemm<T>(Op::conj_trans, Op::none, 1, a_.block(below, before), a_.block(below, cols),
                      1, t12);
        blas::trmm<T>(Side::left, Uplo::upper, Op::none, Diag::non_unit, 1,
                      t_.block(before, before), t12);
        blas::trmm<T>(Side::right, Uplo::upper, Op::none, Diag::non_unit, -1, t_.block(cols, cols),
                      t12);
    }

    const MatrixView<T> a_;
    T* const tau_;
    const MatrixView<T> t_;
    const int64_t nb_;
    const bool nested_;
    const int64_t steps_, ldw_;
    ScratchSlots<T> scratch_;
    Buffer<T> panel_buffer_;  ///< One is enough: each panel waits for the one before.
    LookAheadGraph graph_;
};

/// Factors a panel on a graph of its own, and leaves its whole triangular factor in t.
template <Value T>
void geqrf_local(MatrixView<T> panel, T* tau, MatrixView<T> t) {
    const int64_t threads = frame::max_threads();
    const int64_t nb = panel_width(panel, threads, true);
    if (threads <= 1 || panel.cols <= nb) return laqrf(panel, tau, t);
    qr_task_dag<T> dag(panel, tau, t, nb, threads, true);
    if (!dag) return laqrf(panel, tau, t);
    dag.factor_in_core(dag.run());
}

template <Value T>
int64_t unblocked_geqrf(MatrixView<T> a, T* tau, T* work, int64_t lwork, int64_t best_size) {
    int64_t info = 0;
    if (lwork != size_query) call<core::geqr2<T>>(a.rows, a.cols, a.data, a.ld, tau, work, &info);
    work[0] = stored_size<T>(best_size);
    return info;
}

/// Below the crossover: the sequential routine, with a larger workspace for a tall matrix.
template <Value T>
int64_t small_geqrf(MatrixView<T> a, T* tau, T* work, int64_t lwork, int64_t threads) {
    const int64_t best_size = a.cols * std::min(threads, most_work_threads);
    if (a.rows > a.cols && lwork < best_size) {
        if (lwork == size_query) {
            work[0] = stored_size<T>(best_size);
            return 0;
        }
        const Buffer<T> own(best_size, work_alignment);
        if (own) return sequential_geqrf(a, tau, own.data(), best_size);
    }
    return sequential_geqrf(a, tau, work, lwork);
}

template <Value T>
int64_t threaded_geqrf(MatrixView<T> a, T* tau, T* work, int64_t lwork, int64_t nb,
                       int64_t threads) {
    const int64_t k = std::min(a.rows, a.cols);
    if (lwork == size_query) {
        work[0] = stored_size<T>(std::max(a.cols, nb * k));
        return 0;
    }
    const Buffer<T> own_t = lwork < nb * k ? Buffer<T>(nb * k, work_alignment) : Buffer<T>();
    qr_task_dag<T> dag(a, tau, {lwork < nb * k ? own_t.data() : work, nb, k, nb}, nb, threads,
                       false);
    if (!dag) return sequential_geqrf(a, tau, work, lwork);
    const Slice rest = dag.run();

    // The last panel, and all that lies to its right.
    std::span<T> last_work = dag.scratch().span();
    const int64_t wanted = (rest.size() + 1) * std::min(threads, most_work_threads);
    const Buffer<T> larger = a.rows < a.cols && wanted > std::ssize(last_work)
                                 ? Buffer<T>(wanted, work_alignment)
                                 : Buffer<T>();
    if (larger) last_work = larger.span();
    if (std::ssize(last_work) < rest.size()) last_work = std::span(work, lwork);
    return sequential_geqrf(dag.panel(rest), tau + rest.begin, last_work.data(),
                            std::ssize(last_work));
}

}  // namespace

template <Value T>
int64_t geqrf(MatrixView<T> a, T* tau, T* work, int64_t lwork) {
    const int64_t k = std::min(a.rows, a.cols);
    if (k == 0) {
        work[0] = 1;
        return 0;
    }
    const int64_t threads = frame::max_threads();
    const int64_t nb = panel_width(a, threads, false);
    if (threads <= 1 || k <= nb) return sequential_geqrf(a, tau, work, lwork);
    if (nb == 1 || k <= 32)
        return unblocked_geqrf(a, tau, work, lwork, nb > 1 ? threads * a.cols : a.cols);
    if (qr_tuning(Tuning::crossover, " ", a, threads) > k)
        return small_geqrf(a, tau, work, lwork, threads);
    return threaded_geqrf(a, tau, work, lwork, nb, threads);
}

#define ZUL_INSTANTIATE(t, T) template int64_t geqrf(MatrixView<T>, T*, T*, int64_t);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
