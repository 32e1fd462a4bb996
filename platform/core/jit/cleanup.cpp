// The functions that the core calls when the process ends.
#include <array>
#include <atomic>

#include "platform/code_memory.h"
#include "support/export.h"

namespace {

using Cleanup = void (*)();

/// Filled from the front.
constinit std::array<std::atomic<Cleanup>, 16> cleanups{};

__attribute__((destructor)) void run_cleanups() {
    for (auto slot = cleanups.rbegin(); slot != cleanups.rend(); ++slot) {
        if (const Cleanup cleanup = slot->exchange(nullptr, std::memory_order_acquire)) cleanup();
    }
}

}  // namespace

ZUL_EXPORT int zul_serv_core_register_cleanup(Cleanup function, int /*flags*/) {
    for (std::atomic<Cleanup>& slot : cleanups) {
        Cleanup empty = nullptr;
        if (slot.compare_exchange_strong(empty, function, std::memory_order_acq_rel)) return 0;
    }
    return 1;
}
