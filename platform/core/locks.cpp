// A sleeping lock in one zero-initialised word.

#include <sched.h>

#include <atomic>

#include "platform/services.h"
#include "support/export.h"

namespace {

/// Only a contended lock makes its holder pay for a wake-up call.
enum State : int32_t { unlocked = 0, locked = 1, contended = 2 };

}  // namespace

ZUL_EXPORT void zul_serv_lock(zul_lock* lock) {
    const std::atomic_ref state(lock->state);
    int32_t expected = unlocked;
    if (state.compare_exchange_strong(expected, locked, std::memory_order_acquire)) return;
    while (state.exchange(contended, std::memory_order_acquire) != unlocked) {
        state.wait(contended, std::memory_order_relaxed);
    }
}

ZUL_EXPORT void zul_serv_unlock(zul_lock* lock) {
    const std::atomic_ref state(lock->state);
    // Sequentially consistent, so that notify_one cannot look for sleepers before the store lands.
    if (state.exchange(unlocked, std::memory_order_seq_cst) == contended) state.notify_one();
}

ZUL_EXPORT void zul_serv_thread_yield(void) { sched_yield(); }
