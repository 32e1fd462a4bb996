// Busy waiting: the one pause-then-yield helper, and the barrier built on it.
//
// Waiting for another body is safe only inside a tkr::team, whose members all run at once.
#pragma once

#include <sched.h>

#include <atomic>
#include <cstdint>

namespace zul {

/// One wait. Call pause() after each look that found nothing.
class SpinWait {
public:
    /// Spins at first; after that it yields, since the awaited thread may need this processor.
    void pause() noexcept {
        if (spins_ < spins_before_yield) {
            ++spins_;
        } else {
            sched_yield();
        }
        __builtin_ia32_pause();
    }

private:
    static constexpr int spins_before_yield = 5000;
    int spins_ = 0;
};

/// Returns once ready() is true. The predicate supplies the ordering, usually by an acquire load.
template <class Predicate>
void spin_until(Predicate&& ready) {
    for (SpinWait wait; !ready();) wait.pause();
}

/// A reusable spin barrier. All-zero bytes are its initial state.
struct zul_barrier_t {
    /// Returns when `parties` threads have called it, with their earlier writes visible. The count
    /// may change from one round to the next, provided a round is over before a newcomer arrives.
    void wait(int64_t parties) noexcept {
        // This round cannot end before we arrive, so `released` still marks the previous one.
        const int64_t target = released.load(std::memory_order_relaxed) + parties;
        if (arrivals.fetch_add(1, std::memory_order_acq_rel) + 1 >= target) {
            released.store(target, std::memory_order_release);
        } else {
            spin_until([&] { return released.load(std::memory_order_acquire) >= target; });
        }
    }

    alignas(64) std::atomic<int64_t> arrivals{0};
    /// The arrival count that ended the last round; on its own line, as the waiters spin on it.
    alignas(64) std::atomic<int64_t> released{0};
};

}  // namespace zul
