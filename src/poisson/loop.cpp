// The parallel loop under every stage: chunks of lines, and scratch for each task.
#include <atomic>

#include "platform/tkr.h"
#include "poisson/stage.h"
#include "support/buffer.h"
#include "support/export.h"
#include "support/split.h"

namespace zul::thread {
namespace {

constexpr int64_t lines_per_chunk = 6;

/// Runs a range of chunks with one set of scratch arrays.
struct worker {
    const pdepl_stage_params* params;
    pdepl_stage_fn body;
    int64_t chunks;
    std::atomic<int64_t>* failures;  ///< Counts down; read only after the loop, so relaxed.

    void operator()(const tkr::Range& range) const {
        pdepl_stage_params own = *params;
        Buffer<std::byte> arrays[poisson::scratch_slots];
        for (int slot = 0; slot < poisson::scratch_slots; ++slot) {
            if (own.scratch[slot].scratch_bytes == 0) continue;
            arrays[slot] = Buffer<std::byte>(own.scratch[slot].scratch_bytes);
            if (!arrays[slot]) {
                failures->fetch_sub(range.size(), std::memory_order_relaxed);
                return;
            }
            own.scratch[slot].scratch_ptr = arrays[slot].data();
        }
        for (int64_t chunk = range.begin; chunk < range.end; ++chunk) {
            const Slice lines = even_split(params->lines, chunks, chunk);
            if (body(lines.begin, lines.end - 1, own) != 0) {
                failures->fetch_sub(1, std::memory_order_relaxed);
            }
        }
    }
};

}  // namespace

ZUL_EXPORT int64_t zul_pdepl_pl_parallel_for(pdepl_stage_fn body, pdepl_stage_params params) {
    if (params.status < 0) return params.status;
    const int64_t whole_chunks = params.lines / lines_per_chunk;
    const int64_t chunks = whole_chunks == 0 ? 1 : whole_chunks;
    std::atomic<int64_t> failures = 0;
    tkr::parallel_for({0, chunks}, worker{&params, body, chunks, &failures});
    return failures.load(std::memory_order_relaxed);
}

ZUL_EXPORT void zul_pdepl_pl_get_max_thread(int64_t* first, int64_t* second) {
    *first = 1;
    *second = 0;
}

}  // namespace zul::thread
