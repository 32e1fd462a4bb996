// The stubs through which the library reaches kernels and forwarded entries of the core:
//
//     stub<kernel::xgemm<T>>("N", "T", &m, &n, ...);
//
// On its first call a stub asks the loader for the definition that suits the processor.
#pragma once

#include <atomic>

#include "platform/loader.h"

namespace zul::dispatch {

/// What all stubs share. A stub has static storage, and joins one list while the library loads.
class StubBase {
public:
    StubBase(const char* name, Naming naming);
    StubBase(const StubBase&) = delete;

    const char* name() const { return name_; }

    /// The definition for this processor, or null when the platform has none.
    void* address() const {
        // Relaxed: racing callers store the same address, and it leads to code, not to data.
        void* cached = cached_.load(std::memory_order_relaxed);
        return cached ? cached : resolve();
    }

    /// Makes the next call look the definition up again.
    void forget() const { cached_.store(nullptr, std::memory_order_relaxed); }

    static const StubBase* first();
    const StubBase* next() const { return next_; }

private:
    void* resolve() const;

    const char* name_;
    Naming naming_;
    const StubBase* next_;
    mutable std::atomic<void*> cached_ = nullptr;
};

template <class Signature>
class Stub;

template <class R, class... Args>
class Stub<R(Args...)> : public StubBase {
public:
    using StubBase::StubBase;

    /// Without a definition the call does nothing and gives 0.
    R operator()(Args... args) const {
        auto* function = reinterpret_cast<R (*)(Args...)>(address());
        return function ? function(args...) : R();
    }
};

}  // namespace zul::dispatch

namespace zul {

/// The stub of the Kernel K. Kernels of one signature have stubs of one type, so a table can hold
/// pointers to them.
template <class K>
inline const dispatch::Stub<typename K::Signature> stub{K::name, K::naming};

}  // namespace zul
