// The task graph of a right-looking factorization with look-ahead, for LU and QR.
//
// Node (k, j) applies panel k to block column j > k. It waits for node (k - 1, j) and for panel k,
// which node (k - 1, k) factors after its update. So a step starts while the one before still runs.
#pragma once

#include <atomic>

#include "support/buffer.h"

namespace zul::lapack {

class LookAheadGraph {
public:
    class Nodes {
    public:
        /// Applies panel `step` to a block column, and then factors that if `is_panel`.
        virtual void execute(int64_t step, int64_t column, bool is_panel) = 0;

    protected:
        ~Nodes() = default;
    };

    LookAheadGraph(int64_t steps, int64_t columns);

    /// Whether the graph has its storage.
    explicit operator bool() const { return bool(arrivals_); }

    /// Runs every node once, given panel 0. The panel after the last step is left to the caller.
    /// Without storage the nodes run in order on this thread.
    void run(Nodes& nodes);

private:
    struct Run;

    bool is_panel(int64_t step, int64_t column) const {
        return column == step + 1 && column < steps_;
    }

    int64_t steps_, columns_;
    /// For each node after step 0: how many of its two predecessors have finished.
    Buffer<std::atomic<uint8_t>> arrivals_;
};

}  // namespace zul::lapack
