// The registry of functions that run when the library is unloaded.

#include <array>
#include <mutex>
#include <optional>

#include "platform/services.h"
#include "support/export.h"
#include "zul/service.h"

namespace {

struct Cleanup {
    zul_cleanup_function function;
    void* argument;
};

/// A stack of fixed size with nothing to destroy, so that it outlives every static destructor.
class CleanupStack {
public:
    bool push(Cleanup cleanup) {
        const std::lock_guard lock(mutex_);
        if (size_ == entries_.size()) return false;
        entries_[size_++] = cleanup;
        return true;
    }

    std::optional<Cleanup> pop() {
        const std::lock_guard lock(mutex_);
        if (size_ == 0) return std::nullopt;
        return entries_[--size_];
    }

private:
    std::mutex mutex_;
    std::array<Cleanup, 8> entries_{};
    size_t size_ = 0;
};

constexpr int exit_registry_full = 3;

constinit CleanupStack cleanups;

/// Held through a run. Recursive, because a function that ends the process starts another run.
constinit std::recursive_mutex run_mutex;

}  // namespace

ZUL_EXPORT int zul_serv_thr_register_cleanup(zul_cleanup_function function, void* argument) {
    if (!cleanups.push({function, argument})) zul_serv_exit(exit_registry_full);
    return 0;
}

ZUL_EXPORT void zul_serv_thr_cleanup(void) {
    const std::lock_guard lock(run_mutex);
    // One at a time: a function may register another, which then runs in this same pass.
    while (const std::optional<Cleanup> cleanup = cleanups.pop()) {
        if (cleanup->function != nullptr) cleanup->function(cleanup->argument);
    }
}

ZUL_EXPORT __attribute__((destructor)) void zul_thr_fini(void) { zul_serv_thr_cleanup(); }
