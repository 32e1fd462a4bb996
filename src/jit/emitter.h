// Instructions chosen by the element type, the number of elements and the level.
#pragma once

#include "jit/assembler.h"
#include "jit/strategy.h"

namespace zul::jit {

/// How some elements sit in the narrowest register that holds them.
enum class Fit {
    scalar,   ///< One real value
    pair,     ///< Two floats, which no packed instruction can read from memory
    full,     ///< They fill the register
    partial,  ///< They need a mask
};

/// The lanes of a partial vector: an opmask with AVX-512, and below it a vector of sign bits.
struct Mask {
    Opmask k = k0;
    int vreg = -1;
};

/// A real factor and the register that holds it. For -1 that register holds only sign bits.
struct Factor {
    double value = 1;
    int vreg = -1;
};

class Emitter : public Assembler {
public:
    Emitter(std::span<std::uint8_t> buffer, Element element, vecisa isa)
        : Assembler(buffer), element(element), isa(isa) {}

    const Element element;
    const vecisa isa;

    /// Holds 0x33, the even 128-bit lanes, for interleaving such lanes at 512 bits.
    static constexpr Opmask transpose_k = k6;

    bool has_fma() const { return isa != vecisa::avx; }
    bool has_opmasks() const { return isa == vecisa::avx512; }

    Vec vmm(int64_t count, int index) const { return vmm_bytes(count * element.bytes(), index); }
    Fit fit(int64_t count) const;
    Form packed() const { return element.is_double ? Form::pd : Form::ps; }
    /// Scalar for one real element, else packed.
    Form form(int64_t count) const;

    // ---- Memory. Nothing beyond `count` elements is touched, and a load zeroes the other lanes. -

    void load_masked(int index, Mem from, int64_t count, Mask mask = {});
    void load_mul_masked(int index, Mem from, int64_t count, Mask mask, Factor factor);
    void store_masked(Mem to, int index, int64_t count, Mask mask = {});
    /// Writes `count` rounded up to a power of two.
    void store_unmasked(Mem to, int index, int64_t count);
    /// One real part into every lane.
    void broadcast(Vec to, Mem from);

    // ---- Arithmetic ----------------------------------------------------------------------------

    void zero(int index);
    void scale(int index, int64_t count, Factor factor);
    /// sum += a b, or sum -= a b. Without fused instructions the product goes through `scratch`.
    void accumulate(Vec sum, Vec a, const Source& b, Form form, bool subtract, int scratch);

    // ---- Shuffles ------------------------------------------------------------------------------

    /// Exchanges the real and imaginary part of each element.
    void swap_parts(Vec to, Vec x);

    /// Interleave elements: the low or high ones of each 128-bit lane, or for complex doubles of
    /// each 256-bit half. At 512 bits `to` must differ from x, here and for the four below.
    void vunpcklp(Vec to, Vec x, Vec y);
    void vunpckhp(Vec to, Vec x, Vec y);

    /// The same for pairs of elements, at the width that holds two pairs or more.
    void vunpck2lp(Vec to, Vec x, Vec y);
    void vunpck2hp(Vec to, Vec x, Vec y);

    /// The same for 128-bit lanes, at 256 bits or more.
    void vunpcklpz(Vec to, Vec x, Vec y);
    void vunpckhpz(Vec to, Vec x, Vec y);

    /// Exchanges the two lowest 128-bit lanes, and clears those above.
    void vswap128(Vec to, Vec x);
    void vinsert128(Vec to, const Source& part, int lane);
    /// The upper half of the first `count` elements of x goes to the bottom of `to`.
    void vshiftr_half(int64_t count, Vec to, Vec x);

private:
    /// to = (lane x_lane of x, lane y_lane of y), at 256 bits.
    void pick_lanes(Vec to, Vec x, int x_lane, Vec y, int y_lane);
};

}  // namespace zul::jit
