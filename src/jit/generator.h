// The generator object: a handle that owns the code of one kernel.
#pragma once

#include <span>

#include "jit/strategy.h"
#include "support/export.h"

namespace zul::jit {

/// Its constructor, destructor and generation are exported for kernel libraries of their own.
class ZUL_VISIBLE zul_blas_jit_gemm_t final : public Handle {
public:
    static constexpr int64_t default_code_size = 100'000;

    /// The most stack that a copy of A may take.
    static constexpr int64_t largest_copy = 64 << 10;

    /// Error states of our own. Any other is the assembler's.
    static constexpr int error_no_memory = 1;
    static constexpr int error_not_executable = 2;

    /// Letters become capitals, and an unknown transposition becomes N.
    explicit zul_blas_jit_gemm_t(const Problem& problem, int64_t code_size = default_code_size);
    ~zul_blas_jit_gemm_t() override;

    const Problem& problem() const { return problem_; }

    /// Plans the kernel and generates it, unless the problem is too large to gain by that.
    bool plan_and_generate(vecisa isa);

    /// Generates the kernel by a strategy that has passed its sanity check, and stores its address.
    /// On failure the object is as it was, but for its error state.
    bool generate(Strategy strategy);

    int getErrorState() const { return error_state_; }
    void setErrorState(int state) { error_state_ = state; }

    /// The instructions of the generated kernel.
    std::span<const std::uint8_t> code() const { return code_; }

private:
    enum class Outcome { generated, copy_too_large, failed };

    Outcome generate_inner(const Strategy& strategy);
    void release_code();

    const int64_t code_size_;
    std::uint8_t* buffer_ = nullptr;
    std::span<std::uint8_t> code_;
    int error_state_ = 0;
};

}  // namespace zul::jit
