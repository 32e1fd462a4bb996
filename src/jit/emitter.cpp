// Loads, stores, arithmetic and shuffles for any element type.
#include "jit/emitter.h"

namespace zul::jit {

Fit Emitter::fit(int64_t count) const {
    // This test comes first because one real double also has 8 bytes and would otherwise pass for
    // a pair. One complex float does count as a pair.
    if (count == 1 && !element.is_complex) return Fit::scalar;
    if (is_ragged(count)) return Fit::partial;
    return count * element.bytes() == 8 ? Fit::pair : Fit::full;
}

Form Emitter::form(int64_t count) const {
    if (fit(count) != Fit::scalar) return packed();
    return element.is_double ? Form::sd : Form::ss;
}

// ---- Memory ------------------------------------------------------------------------------------

void Emitter::load_masked(int index, Mem from, int64_t count, Mask mask) {
    const Vec to = vmm(count, index);
    if (fit(count) != Fit::partial) {
        // A pair moves as one scalar double, so exactly 8 bytes are touched; a packed move would
        // touch 16.
        vmov(to, from, fit(count) == Fit::pair ? Form::sd : form(count));
    } else if (has_opmasks()) {
        vmov(to.zeroing(mask.k), from, packed());
    } else {
        vmaskmov(to, vmm(count, mask.vreg), from, packed());
    }
}

void Emitter::load_mul_masked(int index, Mem from, int64_t count, Mask mask, Factor factor) {
    const bool negates = factor.value == -1;
    // What may be read directly by the arithmetic: full registers, masked ones with AVX-512, and a
    // single element if it is multiplied. A pair would be read as 16 bytes, and vmaskmov cannot be
    // merged with arithmetic.
    const bool masked = fit(count) == Fit::partial;
    // The exclusive or has no scalar form: it would read a whole register from memory.
    const bool readable = fit(count) == Fit::full || (masked && has_opmasks()) ||
                          (fit(count) == Fit::scalar && !negates);
    if (factor.value == 1 || !readable) {
        load_masked(index, from, count, mask);
        scale(index, count, factor);
        return;
    }
    // The zeroing mask clears the unused lanes of the result and also keeps the instruction from
    // faulting on memory behind them.
    const Vec to = masked ? vmm(count, index).zeroing(mask.k) : vmm(count, index);
    const Vec by = vmm(count, factor.vreg);
    negates ? vxor(to, by, from, packed()) : vmul(to, by, from, form(count));
}

void Emitter::store_masked(Mem to, int index, int64_t count, Mask mask) {
    const Vec from = vmm(count, index);
    if (fit(count) != Fit::partial) {
        vmov(to, from, fit(count) == Fit::pair ? Form::sd : form(count));
    } else if (has_opmasks()) {
        // Lanes outside the mask leave memory unchanged.
        vmov(to, from, packed(), mask.k);
    } else {
        vmaskmov(to, vmm(count, mask.vreg), from, packed());
    }
}

void Emitter::store_unmasked(Mem to, int index, int64_t count) {
    // Three elements are written as four, so the caller must own the memory up to the rounded
    // count. No mask is passed, which relies on a power of two never being partial.
    store_masked(to, index, next_pow2(count));
}

void Emitter::broadcast(Vec to, Mem from) {
    if (!element.is_double) return vbroadcastss(to, from);
    // vbroadcastsd has no 128-bit form; vmovddup does the same there.
    to.bytes == 16 ? vmovddup(to, from) : vbroadcastsd(to, from);
}

// ---- Arithmetic --------------------------------------------------------------------------------

void Emitter::zero(int index) {
    const Vec x{index};
    vxor(x, x, x, packed());
}

void Emitter::scale(int index, int64_t count, Factor factor) {
    if (factor.value == 1) return;
    const Vec x = vmm(count, index);
    const Vec by = vmm(count, factor.vreg);
    // The register for -1 holds sign bits, so the exclusive or negates. It may be packed even for
    // one element, since both operands are registers.
    factor.value == -1 ? vxor(x, x, by, packed()) : vmul(x, x, by, form(count));
}

void Emitter::accumulate(Vec sum, Vec a, const Source& b, Form form, bool subtract, int scratch) {
    // With fused instructions `scratch` is ignored and may be invalid. Without them it is
    // overwritten, and may be the register of a or b if that is not needed again, but never that
    // of the sum.
    if (has_fma()) return subtract ? vfnmadd231(sum, a, b, form) : vfmadd231(sum, a, b, form);
    const Vec product{scratch, sum.bytes};
    vmul(product, a, b, form);
    subtract ? vsub(sum, sum, product, form) : vadd(sum, sum, product, form);
}

// ---- Shuffles ----------------------------------------------------------------------------------

void Emitter::swap_parts(Vec to, Vec x) {
    // Within each 128-bit lane, doubles (a, b) become (b, a) and floats (a, b, c, d) become (b, a,
    // d, c).
    element.is_double ? vpermilpd(to, x, 0x55) : vpermilps(to, x, 0xb1);
}

void Emitter::vunpcklp(Vec to, Vec x, Vec y) {
    // A complex double fills a 128-bit lane, so interleaving elements means interleaving whole
    // lanes. A complex float moves as one 64-bit unit, like a double.
    if (element.bytes() == 16) return vunpcklpz(to, x, y);
    vunpckl(to, x, y, element.is_float() ? Form::ps : Form::pd);
}

void Emitter::vunpckhp(Vec to, Vec x, Vec y) {
    if (element.bytes() == 16) return vunpckhpz(to, x, y);
    vunpckh(to, x, y, element.is_float() ? Form::ps : Form::pd);
}

void Emitter::vunpck2lp(Vec to, Vec x, Vec y) {
    // For floats a pair is half a lane: the low two of x, then the low two of y. Pairs of 8-byte
    // elements are whole lanes, and pairs of complex doubles are 256-bit halves, which need zmm.
    if (element.is_float()) return vshufps(to, x, y, 0x44);
    element.bytes() == 8 ? vunpcklpz(to, x, y) : vshuff64x2(to.zmm(), x.zmm(), y.zmm(), 0x44);
}

void Emitter::vunpck2hp(Vec to, Vec x, Vec y) {
    if (element.is_float()) return vshufps(to, x, y, 0xee);
    element.bytes() == 8 ? vunpckhpz(to, x, y) : vshuff64x2(to.zmm(), x.zmm(), y.zmm(), 0xee);
}

void Emitter::vunpcklpz(Vec to, Vec x, Vec y) {
    if (to.bytes < 64) return pick_lanes(to, x, 0, y, 0);
    // In 128-bit lanes, y becomes (y1, y0, y3, y2), and x then overwrites lanes 0 and 2, giving
    // (x0, y0, x2, y2). Since `to` is written before x is read, they must differ. transpose_k must
    // have been loaded by then.
    vpermpd(to, y.zmm(), 0x4e);
    vmov(to.merging(transpose_k), x.zmm(), Form::pd);
}

void Emitter::vunpckhpz(Vec to, Vec x, Vec y) {
    if (to.bytes < 64) return pick_lanes(to, x, 1, y, 1);
    // Starts from y and merges x with its lanes swapped, (x1, x0, x3, x2), into lanes 0 and 2,
    // giving (x1, y1, x3, y3). Here `to` may be y.
    if (to.index != y.index) vmov(to, y.zmm(), Form::pd);
    vpermpd(to.merging(transpose_k), x.zmm(), 0x4e);
}

void Emitter::vswap128(Vec to, Vec x) { pick_lanes(to, x, 1, x, 0); }

void Emitter::pick_lanes(Vec to, Vec x, int x_lane, Vec y, int y_lane) {
    // vperm2f128 cannot encode registers 16 and up. The two selectors differ: for lane 1 of x and
    // lane 0 of y, vshuff64x2 takes 1, while vperm2f128 numbers the lanes of y from 2 and takes
    // 0x21.
    if (to.ymm().needs_evex() || x.ymm().needs_evex() || y.ymm().needs_evex()) {
        vshuff64x2(to.ymm(), x.ymm(), y.ymm(), x_lane | y_lane << 1);
    } else {
        vperm2f128(to.ymm(), x.ymm(), y.ymm(), x_lane | (2 + y_lane) << 4);
    }
}

void Emitter::vinsert128(Vec to, const Source& part, int lane) {
    // Writing a ymm register clears the lanes above it, so lanes 0 and 1 must be inserted before 2
    // and 3.
    const Vec whole = lane < 2 ? to.ymm() : to.zmm();
    if (whole.needs_evex() || part.vec.needs_evex()) {
        vinsertf32x4(whole, whole, part, lane);
    } else {
        vinsertf128(whole, whole, part, lane);
    }
}

void Emitter::vshiftr_half(int64_t count, Vec to, Vec x) {
    // Chosen by size in bytes, not by count: 8 floats and 4 doubles both take the 32-byte case.
    // The default is 8 bytes, where the second float moves to the bottom.
    switch (count * element.bytes()) {
        case 64:
            return vextractf64x4(to.ymm(), x.zmm(), 1);
        case 32:
            return to.xmm().needs_evex() || x.ymm().needs_evex()
                       ? vextractf32x4(to.xmm(), x.ymm(), 1)
                       : vextractf128(to.xmm(), x.ymm(), 1);
        case 16:
            return vmovhlps(to.xmm(), x.xmm(), x.xmm());
        default:
            return vshufps(to.xmm(), x.xmm(), x.xmm(), 1);
    }
}

}  // namespace zul::jit
