// Questions about a problem's letters, scalars and sizes.
#pragma once

#include <bit>
#include <utility>

#include "platform/jit_handle.h"

namespace zul::jit {

constexpr bool is_transposed(char letter) { return letter == 'T' || letter == 'C'; }
constexpr bool is_conj(char letter) { return letter == 'C' || letter == 'Y'; }

/// 0, 1 and -1 cost no multiplication.
constexpr bool special_scalar(Scalar x) { return x == 0.0 || x == 1.0 || x == -1.0; }

/// Whether the kernel has no product to add, and reads neither A nor B.
constexpr bool only_scales(const Problem& problem) {
    return problem.alpha == 0.0 || problem.k <= 0;
}

/// C^T = alpha op(B)^T op(A)^T + beta C^T. Its C is read with rows ldc apart.
constexpr Problem transposed(Problem problem) {
    constexpr char flip = 'N' ^ 'T';
    static_assert(('C' ^ flip) == 'Y');
    std::swap(problem.m, problem.n);
    std::swap(problem.lda, problem.ldb);
    std::swap(problem.transa, problem.transb);
    problem.transa ^= flip;
    problem.transb ^= flip;
    return problem;
}

constexpr int64_t prev_pow2(int64_t x) { return x < 2 ? x : std::bit_floor<std::uint64_t>(x); }
constexpr int64_t next_pow2(int64_t x) { return x < 2 ? 1 : std::bit_ceil<std::uint64_t>(x); }

/// Neither 0 nor a power of two: so many elements need a mask, or more than one vector.
constexpr bool is_ragged(int64_t count) { return (count & (count - 1)) != 0; }

}  // namespace zul::jit
