// The scalars, masks and tables that a kernel holds in registers, each for as long as it has users.
//
// Opmasks are fixed: k1 the m tail and k5 its spare copy, k2 the k tail, k3 all lanes, k4 a partial
// gather of complex floats, k6 the transposition pattern.
#include "jit/pass.h"

namespace zul::jit {
namespace {

Mem constant(int64_t position) { return {no_gpr, position}; }

}  // namespace

Use Pass::load_scalar(Shared& held, Scalar value, int64_t label) {
    const int parts = value.imag() != 0 ? 2 : 1;
    return Use(held, state.regs, parts, [&] {
        for (int part = 0; part < parts; ++part) {
            broadcast(vmm(strategy_.max_alpha_beta_vl(), held.vreg[part]),
                      constant(label + part * element.part_bytes()));
        }
    });
}

Use Pass::load_alpha() {
    if (special_scalar(problem_.alpha)) return {};
    return load_scalar(state.alpha, problem_.alpha, state.label.alpha);
}

Use Pass::load_beta() {
    // Where -1 cannot be part of a subtraction, it is an exclusive or with sign bits.
    const bool negates =
        problem_.beta == -1.0 && (special_scalar(problem_.alpha) || strategy_.fold_alpha);
    if (special_scalar(problem_.beta) && !negates) return {};
    return load_scalar(state.beta, state.beta_constant, state.label.beta);
}

bool Pass::need_altsign() const {
    return element.is_complex &&
           strategy_.need_altsign(is_conj(problem_.transa), is_conj(problem_.transb));
}

Use Pass::load_altsign() {
    if (!need_altsign()) return {};
    return Use(state.altsign, state.regs, 1, [&] {
        load_masked(state.altsign.vreg[0], constant(state.label.altsign),
                    strategy_.max_alpha_beta_vl());
    });
}

Access Pass::gather_access() const {
    return is_gather(strategy_.a_access) ? strategy_.a_access : strategy_.c_access;
}

Use Pass::load_index() {
    if (!is_gather(gather_access())) return {};
    return Use(state.index, state.regs, 1, [&] {
        const int64_t lanes = strategy_.vector_length * (element.bytes() == 16 ? 2 : 1);
        const int64_t bytes = lanes * (gather_access() == Access::wide_gather ? 8 : 4);
        vmov(vmm_bytes(bytes, state.index.vreg[0]), constant(state.label.gather_index), Form::ps);
    });
}

// ---- Masks -------------------------------------------------------------------------------------

void Pass::set_opmask(Opmask mask, int64_t bits) {
    const TempGpr temporary(state.regs);
    mov(temporary.gpr, bits);
    kmovw(mask, temporary.gpr);
}

/// Selects the first `count` elements.
void Pass::fill_mask(Mask mask, int64_t count) {
    if (has_opmasks()) return set_opmask(mask.k, (1 << count * element.parts()) - 1);
    const int64_t window = state.label.mask + register_bytes(isa) - count * element.bytes();
    vmov(vmm(count, mask.vreg), constant(window), packed());
}

Use Pass::load_mask() {
    if (!strategy_.mask_m) return {};
    const int registers = has_opmasks() ? 0 : strategy_.second_mask ? 2 : 1;
    return Use(state.mask, state.regs, registers, [&] { load_mask_work(); });
}

void Pass::load_mask_work() {
    const int64_t rows = problem_.m % strategy_.vector_length;
    fill_mask(m_mask(), rows);
    if (!strategy_.second_mask) return;
    if (has_opmasks()) return kmovw(k5, k1);
    vmov(vmm(rows, state.mask.vreg[1]), vmm(rows, state.mask.vreg[0]), packed());
}

/// Gathers and scatters clear the mask that they are given.
void Pass::reload_mask() {
    if (!strategy_.second_mask) return load_mask_work();
    if (has_opmasks()) return kmovw(k1, k5);
    const int64_t rows = problem_.m % strategy_.vector_length;
    vmov(vmm(rows, state.mask.vreg[0]), vmm(rows, state.mask.vreg[1]), packed());
}

Use Pass::load_mask1() {
    const bool only_partial =
        strategy_.mask_m && problem_.m < strategy_.vector_length && is_ragged(problem_.m);
    if (!is_gather(gather_access()) || only_partial) return {};
    return Use(state.mask1, state.regs, has_opmasks() ? 0 : 1, [&] { reload_mask1(); });
}

void Pass::reload_mask1() {
    if (has_opmasks()) return set_all_lanes(k3);
    const Vec ones = vmm(strategy_.vector_length, state.mask1.vreg[0]);
    vpcmpeqq(ones, ones, ones);
}

Use Pass::load_maskk() {
    if (!strategy_.need_maskk(problem_.k)) return {};
    const int64_t group = strategy_.dot_form ? strategy_.vector_length : strategy_.shuffle_depth;
    return Use(state.maskk, state.regs, has_opmasks() ? 0 : 1,
               [&] { fill_mask(k_mask(), problem_.k % group); });
}

/// Needed where elements of 8 or 16 bytes are transposed at 512 bits.
void Pass::load_blend_mask() {
    const Strategy& s = strategy_;
    const int64_t half = 32 / element.bytes();
    if (!has_opmasks() || s.shuffle_width < half) return;
    const bool wide_a = s.load_group() > half && problem_.k > half;
    const bool wide_c =
        s.c_access == Access::shuffle && s.vector_length > half && problem_.m > half;
    if (wide_a || wide_c || s.shuffle_width > half) set_opmask(transpose_k, 0x33);
}

}  // namespace zul::jit
