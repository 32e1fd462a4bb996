// How many vector registers a block needs, and how many copies of its sums it can afford.
#include <algorithm>

#include "jit/pass.h"
#include "support/split.h"

namespace zul::jit {

/// The need of a block of `rows` by `columns`, out of a range of m rows, at its busiest moment.
/// What the state already holds counts as nothing.
int64_t Pass::inner_register_count(int64_t rows, int64_t columns, int64_t m, int64_t k) const {
    const Strategy& s = strategy_;
    const Scalar alpha = problem_.alpha;
    const Scalar beta = problem_.beta;
    // These are the vectors of one column of the block. The whole range of m rows may need fewer,
    // which matters for the operand b below.
    const int64_t vectors = s.vector_count(rows);
    // A special alpha needs no register, a real one needs one, and one with an imaginary part
    // needs two.
    const int64_t alpha_registers = special_scalar(alpha) ? 0 : alpha.imag() != 0 ? 2 : 1;
    const int64_t beta_registers = beta == 0.0 || beta == 1.0 ? 0 : beta.imag() != 0 ? 2 : 1;
    const bool masked = s.mask_m && !s.dot_form;
    // Decides which stage pays for beta: the preload of C when this holds, the final update
    // otherwise. It is never charged to both.
    const bool c_preloaded =
        s.beta_ratio && (special_scalar(alpha) || state.beta_ratio_used || s.fold_alpha);
    const auto shuffle_temporaries = [](Access access, int64_t width) {
        return access != Access::shuffle ? 0 : width <= 2 ? 1 : 2;
    };

    // Operands preloaded by an outer caller are already missing from the free registers, so they
    // count only while their lists are still empty.
    const int64_t operands = (s.preload_a && state.a_columns.empty() ? k * vectors : 0) +
                             (s.preload_b && state.b_registers.empty() ? k * columns : 0);
    // Complex elements keep separate sums for the real and imaginary part of op(B), hence parts().
    // Zero accumulator sets means undecided and counts as one copy: complex, 2 vectors, 3 columns
    // gives 2 * 2 * 3 * 1 = 12.
    const int64_t sums =
        element.parts() * vectors * columns * std::max<int64_t>(1, s.accumulator_sets);
    const int64_t a =
        s.preload_a ? 0 : vectors * s.shuffle_register_count() * (s.a_double_buffer ? 2 : 1);
    // The register for op(B) is saved only when a single vector can take its broadcast straight
    // from memory. With more vectors one broadcast is shared between them.
    const bool b = s.dot_form || !s.broadcast_b || std::min(vectors, s.vector_count(m)) > 1;
    // Without fused instructions the product needs its own register, unless an operand register
    // that is used only once can be overwritten. The conditions must match those of TempVec
    // product in both k loop bodies.
    const bool product =
        !has_fma() && (s.dot_form ? rows != 1 && columns != 1 : s.preload_b || vectors > 1);
    // Bit 8 of the byte length tells whether the range splits off a piece of two floats: 7 floats
    // are 28 = 16 + 8 + 4 bytes and have one, 5 floats are 20 = 16 + 4 and have none.
    const bool has_pair = !element.is_double && ((s.dot_form ? k : m) * element.bytes() & 8);
    // C needs a register of its own when it cannot be a plain memory operand of the addition. With
    // beta zero C is not read at all.
    const bool c = beta != 0.0 && (is_gather(s.c_access) || has_pair || masked ||
                                   (s.c_access == Access::shuffle && m > s.shuffle_width) ||
                                   (!has_fma() && !special_scalar(beta)) || beta.imag() != 0);

    const int64_t operand_preload = operands + (operands > 0 && s.fold_alpha ? alpha_registers : 0);
    // The columns of A count here too, because sum_products_axpy allocates them before it starts
    // the sums.
    const int64_t c_preload = a + sums + (c_preloaded ? beta_registers : 0);
    const int64_t k_loop =
        shuffle_temporaries(s.a_access, s.shuffle_register_count()) + a + b + sums + product;
    // The register for C and the shuffle temporaries are not counted together, only the larger
    // need. The registers of A and B have been released by now.
    const int64_t c_update = std::max<int>(c, shuffle_temporaries(s.c_access, s.shuffle_width)) +
                             sums + (s.fold_alpha ? 0 : alpha_registers) +
                             (c_preloaded ? 0 : beta_registers);
    // Only below AVX-512 do masks live in vector registers, and a mask that is already held costs
    // nothing more.
    const bool mask_to_load = !has_opmasks() && masked && state.mask.refs == 0;
    const int64_t masks = !mask_to_load ? 0 : s.second_mask ? 2 : 1;
    return operands + std::max({operand_preload, c_preload, k_loop, c_update}) + masks;
}

bool Pass::block_fits(int64_t rows, int64_t columns, int64_t m, int64_t k) const {
    return inner_register_count(rows, columns, m, k) <= state.regs.free_vectors();
}

/// More copies shorten the chain of dependent additions into each sum.
int64_t Pass::adjust_C_copies(int64_t m, int64_t n, int64_t k, int64_t max_copies) {
    const int64_t requested = strategy_.accumulator_sets;
    const int64_t vectors = strategy_.vector_count(m);
    // One copy is at least this many registers. It must not be zero, since the free registers are
    // divided by it.
    const int64_t per_copy = vectors * n;
    // inner_register_count reads the number of copies from the strategy, so the trial value is
    // stored there and the requested one put back before returning.
    const auto fit_with = [&](int64_t copies) {
        strategy_.accumulator_sets = copies;
        const bool fits = block_fits(m, n, m, k);
        strategy_.accumulator_sets = requested;
        return fits;
    };

    if (requested > 0) {
        // The quotient is only an upper bound, as it leaves out operands and temporaries; the loop
        // then lowers it until the block fits. One copy is returned even if that does not fit.
        int64_t copies = std::min({requested, state.regs.free_vectors() / per_copy, max_copies});
        while (copies > 1 && !fit_with(copies)) --copies;
        return std::max<int64_t>(copies, 1);
    }

    // Enough independent sums to keep the multiply-add units busy.
    const int64_t target = (strategy_.broadcast_b && vectors == 1 ? 10 : 8) / element.parts();
    // One more copy pays only if the shorter chain outweighs the additions that join the copies.
    // For k = 4, going from 1 to 2 costs 2 + 1 = 3 < 4, but from 2 to 3 costs 2 + 2 = 4, so it
    // stops at 2.
    const auto another_shortens = [&](int64_t copies) {
        const int64_t adding_depth = std::bit_width<std::uint64_t>(copies);
        return k > ceil_div(k, copies + 1) + adding_depth;
    };
    // With a target of 8, 3 registers per copy and a long k, the total grows 3, 6, 9 and the loop
    // ends at 3 copies.
    int64_t copies = 1;
    while (per_copy * copies < target && copies < max_copies && another_shortens(copies) &&
           fit_with(copies + 1)) {
        ++copies;
    }
    return copies;
}

}  // namespace zul::jit
