// The sums of one block of C, in either form of the k loop: how they start, and how they reach C.
#include "jit/pass.h"

namespace zul::jit {

Pass::Sums Pass::take_sums(int64_t m, int64_t n, int64_t k, int64_t max_copies) {
    Sums sums{.pieces = get_m_vector_lengths(m, strategy_),
              .n = n,
              .copies = adjust_C_copies(m, n, k, max_copies),
              .registers = {},
              .alpha = strategy_.fold_alpha ? 1.0 : problem_.alpha};
    sums.registers = state.regs.alloc_vecs(element.parts() * sums.copies * sums.per_copy());
    return sums;
}

void Pass::start_sums(Sums& sums, bool looped) {
    sums.beta_done = strategy_.beta_ratio && problem_.beta != 0.0 &&
                     (special_scalar(sums.alpha) || state.beta_ratio_used);
    if (sums.beta_done) {
        const Use beta = load_beta();
        const Scalar value = state.beta_ratio_used ? state.beta_constant : problem_.beta;
        if (value.imag() != 0) throw Rejected{};
        const Factor factor{value.real(), state.beta.vreg[0]};
        for (int64_t j = 0; j < sums.n; ++j) {
            for (int64_t v = 0; v < sums.pieces.size(); ++v) {
                const Piece piece = sums.pieces[v];
                if (strategy_.dot_form) {
                    // Every lane counts here, and a scaling load would leave the factor in some.
                    load_masked(sums.at(v, j), address(state.c, piece.row, j), 1);
                    scale(sums.at(v, j), 1, factor);
                } else {
                    load_piece(sums.at(v, j), state.c, strategy_.c_access, piece, j, factor);
                }
                if (element.is_complex && is_conj(problem_.transa)) {
                    // The recombination will conjugate this set, C included.
                    const Vec sum = vmm(piece.length, sums.at(v, j));
                    vmul(sum, sum, vmm(piece.length, state.altsign.vreg[0]), packed());
                }
            }
        }
    }

    // A loop's first pass is like the others, and a negated product has no first form.
    sums.zeroed = looped || sums.alpha == -1.0 || (sums.beta_done && !strategy_.dot_form);
    if (!sums.zeroed) return;
    for (int64_t i = sums.beta_done ? sums.per_copy() : 0; i < sums.registers.size(); ++i) {
        zero(sums.registers[i]);
    }
}

/// Adds all copies into the first, by halving.
void Pass::add_copies(const Sums& sums) {
    const auto add = [&](int64_t to, int64_t from, int64_t set) {
        for (int64_t j = 0; j < sums.n; ++j) {
            for (int64_t v = 0; v < sums.pieces.size(); ++v) {
                const int64_t length =
                    strategy_.dot_form ? strategy_.vector_length : sums.pieces[v].length;
                const Vec sum = vmm(length, sums.at(v, j, to, set));
                vadd(sum, sum, vmm(length, sums.at(v, j, from, set)), form(length));
            }
        }
    };
    for (int64_t half = prev_pow2(sums.copies - 1); half > 0; half /= 2) {
        for (int64_t copy = 0; copy < half && half + copy < sums.copies; ++copy) {
            for (int set = 0; set < element.parts(); ++set) add(copy, half + copy, set);
        }
    }
}

// ---- Updating C --------------------------------------------------------------------------------

/// Multiplies a register by a scalar that is not special.
void Pass::multiply(int index, int64_t count, int scratch, Scalar value, const Shared& held) {
    const Vec x = vmm(count, index);
    const Vec re = vmm(count, held.vreg[0]);
    if (value.imag() == 0) return vmul(x, x, re, form(count));

    const Vec y = vmm(count, scratch);
    swap_parts(y, x);
    vmul(y, y, vmm(count, held.vreg[1]), packed());
    if (has_fma()) return vfmaddsub132(x, y, re, packed());
    vmul(x, x, re, packed());
    vaddsub(x, x, y, packed());
}

void Pass::store_C(const Result& result, int index) {
    if (is_gather(strategy_.c_access)) {
        scatter_masked(state.c, {result.i, result.length}, result.j, index);
    } else {
        store_masked(address(state.c, result.i, result.j), index, result.length, m_mask());
    }
}

/// C = alpha sum + beta C. A sum that must be kept comes with alpha already applied.
void Pass::update_C_block(const Result& result, Scalar alpha, bool beta_done) {
    if (alpha == 0.0) return scale_C_block(result);
    if (!beta_done && problem_.beta != 0.0) return add_C_block(result, alpha);
    if (!special_scalar(alpha)) {
        multiply(result.sum, result.length, result.scratch, alpha, state.alpha);
    }
    store_C(result, result.sum);
}

/// C = beta C, through the sum's register.
void Pass::scale_C_block(const Result& result) {
    const Scalar beta = problem_.beta;
    const Piece piece{result.i, result.length};
    if (beta == 0.0) {
        zero(result.sum);
    } else if (beta.imag() == 0) {
        load_piece(result.sum, state.c, strategy_.c_access, piece, result.j,
                   {beta.real(), state.beta.vreg[0]});
    } else {
        load_piece(result.sum, state.c, strategy_.c_access, piece, result.j, {});
        multiply(result.sum, result.length, result.scratch, beta, state.beta);
    }
    store_C(result, result.sum);
}

/// The general case. Beta is real here, since a complex one has had a pass of its own.
void Pass::add_C_block(const Result& result, Scalar alpha) {
    if (problem_.beta.imag() != 0) throw Rejected{};
    const int64_t count = result.length;
    const Vec sum = vmm(count, result.sum);
    double beta = problem_.beta.real();

    // C is a memory operand where that is possible, and otherwise goes through a temporary.
    const bool scales_c_first = !has_fma() && !special_scalar(beta);
    const bool masked = fit(count) == Fit::partial;
    const TempVec temporary(state.regs, scales_c_first || result.keep ||
                                            is_gather(strategy_.c_access) ||
                                            fit(count) == Fit::pair || (masked && !has_opmasks()));
    if (temporary) {
        const Factor factor{scales_c_first ? std::exchange(beta, 1) : 1, state.beta.vreg[0]};
        load_piece(temporary.index, state.c, strategy_.c_access, {result.i, count}, result.j,
                   factor);
    }
    const Source c =
        temporary ? Source(vmm(count, temporary.index)) : address(state.c, result.i, result.j);
    const Vec out = result.keep ? c.vec : masked && !temporary ? sum.zeroing(m_mask().k) : sum;

    const bool fuses_alpha =
        !special_scalar(alpha) && alpha.imag() == 0 && has_fma() && special_scalar(beta);
    if (fuses_alpha) {
        const Vec by = vmm(count, state.alpha.vreg[0]);
        beta == 1 ? vfmadd213(out, by, c, form(count)) : vfmsub213(out, by, c, form(count));
        return store_C(result, out.index);
    }

    if (!special_scalar(alpha)) multiply(result.sum, count, result.scratch, alpha, state.alpha);
    if (special_scalar(beta)) {
        beta == 1 ? vadd(out, sum, c, form(count)) : vsub(out, sum, c, form(count));
    } else {
        const Vec by = vmm(count, state.beta.vreg[0]);
        result.keep ? vfmadd213(out, by, sum, form(count)) : vfmadd231(out, by, c, form(count));
    }
    store_C(result, out.index);
}

}  // namespace zul::jit
