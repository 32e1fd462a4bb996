// The plan of one kernel: its form, its blocks and what it keeps in registers.
#pragma once

#include <array>

#include "jit/problem.h"

namespace zul::jit {

enum class vecisa : int32_t {
    avx,     ///< 16 registers of 32 bytes
    avx2,    ///< The same, with fused multiply-adds and gathers
    avx512,  ///< 32 registers of 64 bytes, opmasks, scatters and broadcast operands
};

constexpr int64_t register_bytes(vecisa isa) { return isa == vecisa::avx512 ? 64 : 32; }

enum class Loop : int32_t { m, n, k };
using LoopOrder = std::array<Loop, 3>;
inline constexpr LoopOrder m_outermost{Loop::m, Loop::n, Loop::k};
inline constexpr LoopOrder n_outermost{Loop::n, Loop::m, Loop::k};

/// How a vector of rows of op(A), or of C, moves between memory and a register.
enum class Access : int32_t {
    contiguous,
    unit,         ///< Strided, but a vector holds one row, or runs along k
    gather,       ///< Gathered or scattered with 32-bit offsets
    wide_gather,  ///< The same with 64-bit offsets
    shuffle,      ///< Moved by rows, and transposed in registers
};

constexpr bool is_gather(Access access) {
    return access == Access::gather || access == Access::wide_gather;
}

struct zul_blas_jit_gemm_strategy {
    vecisa isa = vecisa::avx;
    int64_t vector_length = 0;  ///< In elements; a power of two
    int64_t vector_bytes = 0;
    int64_t m_unroll = 0;  ///< Rows of a register block; 0 lets the loop choose
    int64_t n_unroll = 0;  ///< Its columns, likewise
    int64_t k_unroll = 0;  ///< Steps in one pass of the k loop; 0 for straight-line code
    LoopOrder loop_order = m_outermost;
    Access a_access = Access::contiguous;
    Access c_access = Access::contiguous;
    int64_t shuffle_width = 4;  ///< Vectors that are transposed together
    int64_t shuffle_depth = 4;  ///< Columns of op(A) that one transposition loads

    bool transpose_c = false;      ///< Generate C^T = op(B)^T op(A)^T
    bool broadcast_b = false;      ///< B may be a broadcast memory operand
    bool beta_ratio = false;       ///< The sums may start from beta C, or (beta / alpha) C
    bool preload_a = false;        ///< A block's A stays in registers through the n loop
    bool preload_b = false;        ///< A block's B stays in registers through the m loop
    bool keep_alpha = false;       ///< Loaded once for the whole kernel
    bool keep_beta = false;        ///< Likewise
    bool keep_mask = false;        ///< Likewise
    bool a_double_buffer = false;  ///< The next columns of A load while these are used
    bool fold_alpha = false;       ///< Alpha is multiplied into the preloaded operand
    bool bias_pointers = false;    ///< Pointers run ahead, so that more displacements are short
    bool stride_register = false;  ///< An index register shortens long displacements
    bool mask_m = false;           ///< A remainder is one masked vector, not powers of two
    bool align_loops = false;
    bool second_mask = false;      ///< A spare copy restores the mask after a gather
    bool dot_form = false;         ///< Vectors run along k, not along m
    bool copy_a = false;           ///< A block's A is copied to the stack first
    bool separate_beta = false;    ///< C is scaled in a pass of its own
    int64_t accumulator_sets = 0;  ///< Copies of the sums; 0 lets each k loop choose

    /// Reconciles the plan with the scalars, the leading dimensions and short extents. `problem` is
    /// as the caller gave it, not transposed.
    void sanity_check(const Problem& problem);

    /// A lower bound on the vector registers of a block whose k extent is `count`.
    int64_t min_regs(int64_t count) const;

    bool need_maskk(int64_t k) const;
    bool need_altsign(bool conj_a, bool conj_b) const;

    /// Columns of A that one load leaves in registers, and columns that it reads from memory.
    int64_t shuffle_register_count() const;
    int64_t load_group() const;

    /// The most elements that a scalar is ever applied to at once.
    int64_t max_alpha_beta_vl() const;

    /// Rows in one full vector.
    int64_t m_unit() const { return dot_form ? 1 : vector_length; }
    /// The vectors that cover these rows.
    int64_t vector_count(int64_t rows) const;
};

using Strategy = zul_blas_jit_gemm_strategy;

/// Plans a kernel from measured thresholds. Sizes are not negative. `recommended` tells whether the
/// problem is small enough for generated code to pay.
Strategy zul_blas_auto_gemm_strategy(const Problem& problem, vecisa isa, bool tuned,
                                     bool& recommended);

}  // namespace zul::jit
