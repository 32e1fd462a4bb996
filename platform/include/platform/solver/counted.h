// Arrays whose bytes are booked in a solver's memory counters for as long as they live.
#pragma once

#include <cstddef>

#include "support/buffer.h"
#include "support/views.h"

namespace zul::solver {

template <class T>
class Counted;

struct MemoryLedger {
    int64_t current_bytes = 0;
    int64_t peak_bytes = 0;

    MemoryLedger() = default;
    MemoryLedger(const MemoryLedger&) = delete;

    /// Gives `array` new, uninitialised elements and then releases its old ones. When refused,
    /// the array and the counters are as they were.
    template <class T>
    [[nodiscard]] bool allocate(Counted<T>& array, int64_t size) {
        Counted<T> fresh(*this, Buffer<T>(size, 128));
        if (!fresh) return false;
        array = std::move(fresh);
        return true;
    }

    template <class T>
    [[nodiscard]] bool allocate(Counted<T>& array, int64_t size, std::type_identity_t<T> value) {
        if (!allocate(array, size)) return false;
        std::fill(array.begin(), array.end(), value);
        return true;
    }
};

/// Must not outlive its ledger.
template <class T>
class Counted {
public:
    Counted() = default;
    Counted(MemoryLedger& ledger, Buffer<T> buffer) : buffer_(std::move(buffer)), ledger_(&ledger) {
        ledger.current_bytes += bytes();
        ledger.peak_bytes = std::max(ledger.peak_bytes, ledger.current_bytes);
    }
    Counted(Counted&&) noexcept = default;
    Counted& operator=(Counted other) noexcept {
        std::swap(buffer_, other.buffer_);
        std::swap(ledger_, other.ledger_);
        return *this;
    }
    ~Counted() {
        if (buffer_) ledger_->current_bytes -= bytes();
    }

    explicit operator bool() const { return bool(buffer_); }
    T* data() const { return buffer_.data(); }
    int64_t size() const { return buffer_.size(); }
    int64_t bytes() const { return size() * static_cast<int64_t>(sizeof(T)); }
    T& operator[](int64_t i) const { return buffer_[i]; }
    T* begin() const { return buffer_.begin(); }
    T* end() const { return buffer_.end(); }
    OneBased<T> one_based() const { return data(); }

    /// The elements of a ValueArray.
    template <class V>
    V* as() const {
        static_assert(std::is_same_v<T, std::byte>);
        return reinterpret_cast<V*>(data());
    }

private:
    Buffer<T> buffer_;
    MemoryLedger* ledger_ = nullptr;
};

/// Values whose type only the routines that compute with them know.
using ValueArray = Counted<std::byte>;

}  // namespace zul::solver
