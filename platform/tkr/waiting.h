// How tkr's threads wait: a short spin, some yields, then sleep.
#pragma once

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "support/spin_wait.h"

namespace tkr::detail {

/// Sleeps unless `word` differs from `expected`. May return for no reason.
inline void sleep_on(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

/// Uses only the address, so the word may be gone by now; atomic::notify_one does not allow that.
inline void wake(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

/// Spins for a few microseconds at most; tells whether ready() came true.
template <class Predicate>
bool spin_briefly(Predicate&& ready) {
    for (int spins = 0; spins < 200; ++spins) {
        if (ready()) return true;
        __builtin_ia32_pause();
    }
    return false;
}

/// How long a thread stays awake with nothing to do.
class Patience {
public:
    /// Yields the processor; false once it is time to sleep instead.
    bool yield() {
        const Clock::time_point now = Clock::now();
        if (deadline_ == Clock::time_point{}) deadline_ = now + span;
        if (now >= deadline_) return false;
        sched_yield();
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    /// A few times the cost of waking a thread: enough to bridge a driver's consecutive regions.
    static constexpr std::chrono::microseconds span{250};
    Clock::time_point deadline_{};
};

/// For short critical sections. Unlike a mutex, it can be reset in a forked child.
class SpinLock {
public:
    void lock() {
        const auto acquired = [this] {
            return !held_.load(std::memory_order_relaxed) &&
                   !held_.exchange(true, std::memory_order_acquire);
        };
        zul::spin_until(acquired);
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

}  // namespace tkr::detail
