// Running the look-ahead graph. Successors follow from a node's indices.
#include "lapack/look_ahead.h"

#include "lapack/core.h"
#include "platform/tkr.h"

namespace zul::lapack {

struct LookAheadGraph::Run {
    LookAheadGraph& graph;
    Nodes& nodes;
    tkr::TaskGroup tasks{};

    void spawn(int64_t step, int64_t column) {
        tasks.run([this, step, column] { run_from(step, column); });
    }

    /// Whether the caller is the second predecessor of this node to finish.
    bool arrive(int64_t step, int64_t column) {
        return graph.arrivals_[step * graph.columns_ + column].fetch_add(1,
                                                                         std::memory_order_acq_rel);
    }

    /// A panel node that becomes ready runs next on the same thread, ahead of the queued updates.
    /// Those are queued from the left, where thieves start and where the next panels lie.
    void run_from(int64_t step, int64_t column) {
        for (bool panel_ready = true; panel_ready; column = ++step + 1) {
            const bool is_panel = graph.is_panel(step, column);
            nodes.execute(step, column, is_panel);
            if (step + 1 == graph.steps_) return;

            panel_ready = false;
            const Slice successors =
                is_panel ? Slice{column + 1, graph.columns_} : Slice{column, column + 1};
            for (int64_t j = successors.begin; j < successors.end; ++j) {
                if (!arrive(step + 1, j)) continue;
                if (graph.is_panel(step + 1, j)) {
                    panel_ready = true;
                } else {
                    spawn(step + 1, j);
                }
            }
        }
    }
};

LookAheadGraph::LookAheadGraph(int64_t steps, int64_t columns)
    : steps_(steps),
      columns_(columns),
      arrivals_(Buffer<std::atomic<uint8_t>>::zeroed(steps * columns, work_alignment)) {}

void LookAheadGraph::run(Nodes& nodes) {
    if (!arrivals_) {
        for (int64_t k = 0; k < steps_; ++k) {
            for (int64_t j = k + 1; j < columns_; ++j) nodes.execute(k, j, is_panel(k, j));
        }
        return;
    }
    Run run{*this, nodes};
    for (int64_t j = 2; j < columns_; ++j) run.spawn(0, j);
    // The newest task is the one that this thread takes first.
    run.spawn(0, 1);
    run.tasks.wait();
}

}  // namespace zul::lapack
