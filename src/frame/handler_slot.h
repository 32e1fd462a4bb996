// A process-wide place for an application's callback.
#pragma once

#include <atomic>

namespace zul::frame {

/// Holds a function pointer, or nothing, in which case `fallback` stands in. What a thread wrote
/// before installing a handler is visible to every thread that calls it.
template <auto fallback>
class HandlerSlot {
public:
    using Handler = decltype(fallback);

    /// The function to call; never null.
    Handler get() const { return or_fallback(installed_.load(std::memory_order_acquire)); }

    /// Installs a handler, or none for null, and gives what get() gave before.
    Handler replace(Handler handler) {
        return or_fallback(installed_.exchange(handler, std::memory_order_acq_rel));
    }

    void install_if_empty(Handler handler) {
        Handler empty = nullptr;
        installed_.compare_exchange_strong(empty, handler, std::memory_order_acq_rel);
    }

private:
    static Handler or_fallback(Handler handler) { return handler ? handler : fallback; }

    std::atomic<Handler> installed_{nullptr};
};

}  // namespace zul::frame
