// LU of a large matrix on the look-ahead graph. Each panel is factored by a graph of its own.
#include "frame/threads.h"
#include "lapack/look_ahead.h"
#include "lapack/lu.h"
#include "platform/kernels/blas_records.h"
#include "platform/kernels/panel_product.h"

namespace zul::lapack {
namespace {

using kernel::PanelAction;

/// Products that share one kept copy of each panel. Steps take two handles in turn.
template <Value T>
class PackedProducts {
public:
    using Product = typename getrf_ctxt<T>::Product;

    /// When not wanted, or refused its memory, it keeps nothing and its products are plain ones.
    PackedProducts(const getrf_ctxt<T>& lu, bool wanted) : lu_(lu) {
        if (!wanted) return;
        finished_ = Buffer<std::atomic<int64_t>>::zeroed(lu.columns, work_alignment);
        // Steps alternate between the handles, so one alone is no use. The loop ends at the first
        // refusal with a count of 0 or 1; packed() is then false and products are plain, while the
        // destructor still destroys a handle that was made.
        while (finished_ && handle_count_ < 2 &&
               act(PanelAction::create, handle_count_, shape()) == 0) {
            ++handle_count_;
        }
    }
    ~PackedProducts() {
        for (int h = 0; h < handle_count_; ++h) act(PanelAction::destroy, h, shape());
    }
    PackedProducts(const PackedProducts&) = delete;

    void keep_panel(int64_t step) {
        // No trailing column is involved yet, so the panel's own columns fill the places of U and
        // C.
        if (packed()) act(PanelAction::keep, step, lu_.product(step, lu_.block(step)));
    }

    void subtract(int64_t step, const Product& product) {
        if (!packed()) return product.subtract();
        act(PanelAction::multiply, step, product);
    }

    /// The last node of a step to get here releases the step's copy.
    void node_finished(int64_t step, const Product& product) {
        if (!packed()) return;
        const int64_t finished = finished_[step].fetch_add(1, std::memory_order_acq_rel) + 1;
        // Step k has one node for each block column behind it: with 10 columns, step 3 has nodes 4
        // to 9, and 10 - (3 + 1) = 6. The acquire-release count orders the other nodes' products
        // before the release of the copy they read.
        if (finished == lu_.columns - (step + 1)) act(PanelAction::forget, step, product);
    }

private:
    bool packed() const { return handle_count_ == 2; }
    Product shape() const { return lu_.product(0, lu_.block(0)); }

    // For create and destroy, `step` is the handle's own number, 0 or 1, which the remainder
    // leaves as it is.
    int act(PanelAction action, int64_t step, const Product& p) {
        return call<kernel::xgemm_internal<T>>("N", "N", p.c.rows, p.c.cols, p.l.cols, -1, p.l.data,
                                               p.l.ld, p.u.data, p.u.ld, 1, p.c.data, p.c.ld,
                                               action, &handles_[step % 2]);
    }

    const getrf_ctxt<T>& lu_;
    Buffer<std::atomic<int64_t>> finished_;
    void* handles_[2] = {};
    int handle_count_ = 0;
};

template <Value T>
int64_t xgetrf_generic(MatrixView<T> panel, int64_t* ipiv, int64_t nb);

template <Value T>
class lu_task_dag final : LookAheadGraph::Nodes {
public:
    /// A panel's own grid has no `inner_nb`: the core factors its panels.
    static constexpr int64_t nested = 0;

    lu_task_dag(MatrixView<T> a, int64_t* ipiv, int64_t nb, int64_t inner_nb, bool packed)
        : lu_(a, ipiv, nb), inner_nb_(inner_nb), products_(lu_, packed) {}

    int64_t run(int64_t threads) {
        LookAheadGraph graph(lu_.steps, lu_.columns);
        // No graph node factors panel 0, and every node of step 0 reads it, so it must be done
        // before the graph starts. If it fails, the graph is skipped and finish() reports the
        // failure.
        factor_panel(0);
        if (!lu_.stopped()) {
            const tkr::ConcurrencyLimit limit(threads);
            graph.run(*this);
        }
        return lu_.finish();
    }

private:
    using Product = typename getrf_ctxt<T>::Product;

    void execute(int64_t step, int64_t column, bool is_panel) override {
        // After a failure the graph still runs out: the remaining nodes return at once and release
        // their successors as usual.
        if (lu_.stopped()) return;
        const Product product = lu_.interchange_and_solve(step, lu_.block(column));
        if (is_panel) {
            apply_update(step, product);
        } else {
            products_.subtract(step, product);
        }
        // This counts the node only after its whole product, since the last count gives up the
        // copy. The panel is factored before execute returns, because the graph then releases the
        // nodes that read it.
        products_.node_finished(step, product);
        if (is_panel && !lu_.stopped()) factor_panel(column);
    }

    /// The next panel waits for this product, so its rows are split.
    void apply_update(int64_t step, const Product& product) {
        // All parts read the same U, and each takes matching rows of L and C. The node is counted
        // once in execute, after the loop has joined, not once per part.
        const int64_t parts = 4, granule = 12;
        tkr::parallel_for({0, parts}, [&](tkr::Range range) {
            for (int64_t part = range.begin; part < range.end; ++part) {
                int64_t length;
                const int64_t first =
                    zul_serv_divbythreadsnb(&part, &parts, &product.c.rows, &granule, &length);
                products_.subtract(step, product.row_block({first, first + length}));
            }
        });
    }

    // The nested case returns before keep_panel, which loses nothing because nested grids are
    // built with `packed` false.
    void factor_panel(int64_t column) {
        if (inner_nb_ == nested) {
            return lu_.template factor_in_core<core::xgetrf_local<T>>(lu_.block(column));
        }
        lu_.factor(lu_.block(column), [&](MatrixView<T> panel, int64_t* ipiv) {
            return xgetrf_generic(panel, ipiv, inner_nb_);
        });
        // The copy is taken only now because products need the finished L, not the panel as it was
        // before factoring.
        if (!lu_.stopped()) products_.keep_panel(column);
    }

    // This must stay declared before products_, which holds a reference to it and uses it in both
    // its constructor and its destructor.
    getrf_ctxt<T> lu_;
    const int64_t inner_nb_;
    PackedProducts<T> products_;
};

/// Factors a tall panel on a grid of narrow block columns.
template <Value T>
int64_t xgetrf_generic(MatrixView<T> panel, int64_t* ipiv, int64_t nb) {
    const int64_t threads = frame::max_threads();
    // A panel no wider than nb would give (order - 1) / nb = 0 steps, hence no whole panel 0 for
    // the grid to start from.
    if (lu_is_sequential(panel, threads) || std::min(panel.rows, panel.cols) <= nb) {
        return core_lu<core::getf2<T>>(panel, ipiv);
    }
    return lu_task_dag<T>(panel, ipiv, nb, lu_task_dag<T>::nested, false).run(threads);
}

}  // namespace

template <Value T>
int64_t lu_by_grid(MatrixView<T> a, int64_t* ipiv, int64_t threads, GridThresholds thresholds) {
    const int64_t order = std::min(a.rows, a.cols);
    const int64_t nb = tuning<T>(Tuning::block_size, "GETRF", " ", a.rows, a.cols, threads);
    if (nb <= 1 || nb >= order) return core_lu<core::getf2<T>>(a, ipiv);

    // The last condition ensures at least two steps: nb = 256 and order = 8000 give 7999 / 256 =
    // 31.
    const bool packed = order >= thresholds.packed_order &&
                        stub<kernel::get_kernel_api_version>() > 1 && 2 * nb < order;
    const int64_t inner_nb = a.rows > thresholds.wide_rows ? 16 : 8;
    return lu_task_dag<T>(a, ipiv, nb, inner_nb, packed).run(threads);
}

#define ZUL_INSTANTIATE(t, T) \
    template int64_t lu_by_grid(MatrixView<T>, int64_t*, int64_t, GridThresholds);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
