// The one door to FFTW: sequential plans for one contiguous line.
#pragma once

#include <cstdint>

#include "support/value.h"

namespace zul::fftw {

enum class Kind {
    // From one array to another, both aligned. The input may be overwritten.
    real_to_complex,
    complex_to_real,
    // Likewise, but the input is kept.
    complex_forward,
    complex_backward,
    // In place, at any address.
    real_to_packed,
    packed_to_real,
    sine_1,
    cosine_1,
    cosine_2,
    cosine_3,
};

/// Whether the kinds that want aligned arrays can take this one.
inline bool aligned(const void* array) { return reinterpret_cast<std::uintptr_t>(array) % 16 == 0; }

/// An unnormalised transform of `length` values. Any number of threads may execute one plan.
template <Real R>
class Plan {
public:
    Plan() = default;
    Plan(const Plan&) = delete;
    ~Plan();

    /// Once only. False when memory is short.
    [[nodiscard]] bool create(Kind kind, int64_t length);

    void execute(const void* input, void* output) const;

private:
    void* plan_ = nullptr;
    Kind kind_{};
};

}  // namespace zul::fftw
