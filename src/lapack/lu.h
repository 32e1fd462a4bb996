// The roads of the threaded LU, and the steps that they share.
#pragma once

#include <atomic>

#include "blas/sequential.h"
#include "lapack/core.h"
#include "platform/tkr.h"

namespace zul::lapack {

/// Workers that take their work from the core's scheduler.
template <Value T>
int64_t lu_by_workers(MatrixView<T> a, int64_t* ipiv, int64_t threads);

struct GridThresholds {
    int64_t packed_order =
        8000;                   ///< From this min(m, n) on, products use a kept copy of the panel.
    int64_t wide_rows = 12000;  ///< Above these rows, a panel's own grid has blocks of 16, not 8.
};

/// The look-ahead grid, whose panels are grids again.
template <Value T>
int64_t lu_by_grid(MatrixView<T> a, int64_t* ipiv, int64_t threads, GridThresholds thresholds = {});

// The core's routines. Like the roads, they give the first zero pivot, 0 or ZUL_LAPACK_FAILED.

template <class Routine, Value T>
int64_t core_lu(MatrixView<T> a, int64_t* ipiv) {
    int64_t info = 0;
    call<Routine>(a.rows, a.cols, a.data, a.ld, ipiv, &info);
    return info;
}

template <class Routine, Value T>
int64_t core_local_lu(MatrixView<T> a, int64_t* ipiv, int64_t worker, int64_t offset) {
    int64_t info = 0;
    const int failed = call<Routine>(a.rows, a.cols, a.data, a.ld, ipiv, &info, worker, offset);
    return failed ? ZUL_LAPACK_FAILED : info;
}

/// Whether a matrix of this shape is not worth threads.
template <Value T>
bool lu_is_sequential(MatrixView<T> a, int64_t threads) {
    return tuning<T>(Tuning::crossover, "GETRF", " ", a.rows, a.cols) != 0 || threads <= 1;
}

/// One right-looking LU in block columns of nb. Panels 0 to steps - 1 are whole; the final block
/// behind them holds between 1 and nb pivots.
template <Value T>
class getrf_ctxt {
public:
    /// The trailing rows of a step: C -= L U.
    struct Product {
        MatrixView<T> l, u, c;

        Product row_block(Slice rows) const { return {l.row_block(rows), u, c.row_block(rows)}; }
        void subtract() const { blas::seq::gemm<T>(Op::none, Op::none, -1, l, u, 1, c); }
    };

    getrf_ctxt(MatrixView<T> a, int64_t* ipiv, int64_t nb) : a(a), ipiv(ipiv), nb(nb) {}

    const MatrixView<T> a;
    int64_t* const ipiv;
    const int64_t nb;
    const int64_t order = std::min(a.rows, a.cols);
    const int64_t steps = (order - 1) / nb;
    const int64_t columns = ceil_div(a.cols, nb);

    Slice block(int64_t column) const { return block_of(a.cols, nb, column); }

    /// Whether a panel has failed. Work that starts afterwards is skipped.
    bool stopped() const { return stop_.load(std::memory_order_relaxed); }

    /// The operands with which panel `step` updates `cols`.
    Product product(int64_t step, Slice cols) const {
        const Slice pivots = block(step);
        const Slice below{pivots.end, a.rows};
        return {a.block(below, pivots), a.block(pivots, cols), a.block(below, cols)};
    }

    /// Turns the block row of panel `step` in `cols` into U. The product is left to the caller.
    [[nodiscard]] Product interchange_and_solve(int64_t step, Slice cols) const {
        const Slice pivots = block(step);
        interchange(pivots, cols);
        // U(k, j) = L(k, k)^-1 A(k, j)
        blas::seq::trsm<T>(Side::left, Uplo::lower, Op::none, Diag::unit, 1,
                           a.block(pivots, pivots), a.block(pivots, cols));
        return product(step, cols);
    }

    /// Factors `cols` from the diagonal down with routine(block, its pivots), and makes pivots and
    /// info global. Such calls are ordered by column, so the first zero pivot wins.
    void factor(Slice cols, auto routine) {
        const int64_t offset = cols.begin;
        const int64_t found = routine(a.block({offset, a.rows}, cols), ipiv + offset);
        if (found == ZUL_LAPACK_FAILED) return stop_.store(true, std::memory_order_relaxed);
        if (info_ == 0 && found > 0) info_ = offset + found;
        for (int64_t i = offset; i < std::min(cols.end, order); ++i) ipiv[i] += offset;
    }

    template <class Routine>
    void factor_in_core(Slice cols, int64_t worker = 0) {
        factor(cols, [&](MatrixView<T> panel, int64_t* pivots) {
            return core_local_lu<Routine>(panel, pivots, worker, cols.begin);
        });
    }

    /// After all steps: factors the final block, and gives each panel the later interchanges.
    int64_t finish() {
        if (!stopped()) factor_in_core<core::getrf_local<T>>({steps * nb, a.cols});
        if (stopped()) return ZUL_LAPACK_FAILED;
        tkr::AffinityPartitioner affinity;
        const auto apply_swap = [&](tkr::Range panels) {
            for (int64_t k = panels.begin; k < panels.end; ++k) {
                interchange({block(k).end, order}, block(k));
            }
        };
        tkr::parallel_for({0, steps}, apply_swap, affinity);
        return info_;
    }

private:
    void interchange(Slice pivots, Slice cols) const {
        call<core::xlaswp<T>>(cols.size(), &a(0, cols.begin), a.ld, pivots.begin + 1, pivots.end,
                              ipiv, 1);
    }

    int64_t info_ = 0;
    std::atomic<bool> stop_{false};
};

}  // namespace zul::lapack
