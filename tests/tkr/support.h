// What the task layer's tests share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/tkr.h"

namespace tkr::test {

/// Waits for ready(), but gives up in the end, so that a broken promise fails instead of hanging.
template <class Predicate>
bool eventually(Predicate&& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

/// A place that `parties` threads must reach at the same time.
class Meeting {
public:
    explicit Meeting(int64_t parties) : missing_(parties) {}

    bool attend() {
        --missing_;
        return eventually([this] { return missing_ <= 0; });
    }

private:
    std::atomic<int64_t> missing_;
};

inline int64_t sum_below(int64_t n) {
    const auto add_range = [](Range range, int64_t sum) {
        for (int64_t i = range.begin; i < range.end; ++i) sum += i;
        return sum;
    };
    return parallel_reduce(Range{0, n}, int64_t{0}, add_range, std::plus<>());
}

}  // namespace tkr::test
