// The instructions that kernels are made of. This is the only layer that knows Xbyak, and the only
// one that tells the two passes apart: without a buffer it is silent.
#pragma once

#include <memory>
#include <span>

#include "jit/registers.h"

namespace zul::jit {

using std::int64_t;

/// An opmask's number; k0 means no masking.
enum Opmask : int { k0, k1, k2, k3, k4, k5, k6 };

/// A vector register at one of its three widths. A write clears the bits above that width.
struct Vec {
    int index = 0;
    int bytes = 16;
    Opmask mask = k0;
    bool zeroes = false;

    Vec xmm() const { return {index, 16}; }
    Vec ymm() const { return {index, 32}; }
    Vec zmm() const { return {index, 64}; }
    Vec merging(Opmask k) const { return {index, bytes, k, false}; }
    Vec zeroing(Opmask k) const { return {index, bytes, k, true}; }
    bool needs_evex() const { return bytes == 64 || index >= 16 || mask != k0; }
};

/// The narrowest view of a register that holds `bytes`.
constexpr Vec vmm_bytes(int64_t bytes, int index) {
    return {index, bytes <= 16 ? 16 : bytes <= 32 ? 32 : 64};
}

/// base + index * scale + displacement. Without a base, a position in the code buffer.
struct Mem {
    Gpr base = no_gpr;
    int64_t displacement = 0;
    Gpr index = no_gpr;
    int scale = 1;
    bool broadcast = false;
};

struct Source {
    Source(Vec vec) : vec(vec) {}
    Source(Mem mem) : is_memory(true), mem(mem) {}

    bool is_memory = false;
    Vec vec;
    Mem mem;
};

/// Packed or scalar, single or double.
enum class Form { ps, pd, ss, sd };

// The instructions by their operands. Those that end in a Form take it as their suffix.
// clang-format off
#define ZUL_JIT_ARITHMETIC(X) \
    X(vadd) X(vsub) X(vmul) X(vfmadd132) X(vfmadd213) X(vfmadd231) X(vfmsub132) X(vfmsub213) \
    X(vfnmadd231)
#define ZUL_JIT_PACKED(X) X(vxor) X(vaddsub) X(vfmaddsub132) X(vunpckl) X(vunpckh)
#define ZUL_JIT_BINARY(X) X(vmovlps) X(vmovhps) X(vmovhpd) X(vmovhlps) X(vpcmpeqq)
#define ZUL_JIT_BINARY_IMMEDIATE(X) \
    X(vshufps) X(vshuff64x2) X(vperm2f128) X(vinsertps) X(vinsertf128) X(vinsertf32x4) \
    X(vinsertf64x4)
#define ZUL_JIT_UNARY(X) X(vbroadcastss) X(vbroadcastsd) X(vmovddup)
#define ZUL_JIT_UNARY_IMMEDIATE(X) X(vpermilps) X(vpermilpd) X(vpermpd)
#define ZUL_JIT_EXTRACT(X) X(vextractps) X(vextractf128) X(vextractf32x4) X(vextractf64x4)
// clang-format on

class Assembler {
public:
    /// With an empty buffer, for the planning pass, nothing is emitted.
    explicit Assembler(std::span<std::uint8_t> buffer);
    ~Assembler();

    /// The first error met, such as a full buffer; 0 for none.
    int error() const;
    int64_t position() const;

    void data(const void* bytes, int64_t size);
    void align(int64_t bytes);

    // ---- General registers ---------------------------------------------------------------------

    void mov(Gpr to, int64_t value);
    /// to = rsp, rounded up to a multiple of a power of two.
    void point_into_stack(Gpr to, int alignment);
    /// Rejects an amount that does not fit 32 bits.
    void add_immediate(Gpr to, int64_t amount);
    void decrement_and_loop(Gpr counter, int64_t head);
    void push(Gpr gpr);
    void pop(Gpr gpr);
    /// Clears the upper halves of the vector registers first, if any was used.
    void ret();

    void kmovw(Opmask to, Gpr from);
    void kmovw(Opmask to, Opmask from);
    void set_all_lanes(Opmask mask);

    // ---- Vector moves: vmovups, vmovupd, vmovss or vmovsd, and the masked ones -----------------

    void vmov(Vec to, const Source& from, Form form);
    void vmov(Mem to, Vec from, Form form, Opmask mask = k0);
    void vmaskmov(Vec to, Vec mask, Mem from, Form form);
    void vmaskmov(Mem to, Vec mask, Vec from, Form form);

    /// Lane i lies at `first` plus lane i of `offsets`, which has 64-bit lanes if `wide`.
    struct Lanes {
        Mem first;
        Vec offsets;
        bool wide;
        Form form;
    };
    void vgather(Vec to, const Lanes& from, Vec mask);
    void vgather(Vec to, const Lanes& from, Opmask mask);
    void vscatter(const Lanes& to, Vec from, Opmask mask);

    // ---- The rest ------------------------------------------------------------------------------

#define ZUL_DECLARE(name) void name(Vec to, Vec x, const Source& y, Form form);
    ZUL_JIT_ARITHMETIC(ZUL_DECLARE)
    ZUL_JIT_PACKED(ZUL_DECLARE)
#undef ZUL_DECLARE
#define ZUL_DECLARE(name) void name(Vec to, Vec x, const Source& y);
    ZUL_JIT_BINARY(ZUL_DECLARE)
#undef ZUL_DECLARE
#define ZUL_DECLARE(name) void name(Vec to, Vec x, const Source& y, std::uint8_t selector);
    ZUL_JIT_BINARY_IMMEDIATE(ZUL_DECLARE)
#undef ZUL_DECLARE
#define ZUL_DECLARE(name) void name(Vec to, const Source& x);
    ZUL_JIT_UNARY(ZUL_DECLARE)
#undef ZUL_DECLARE
#define ZUL_DECLARE(name) void name(Vec to, const Source& x, std::uint8_t selector);
    ZUL_JIT_UNARY_IMMEDIATE(ZUL_DECLARE)
#undef ZUL_DECLARE
#define ZUL_DECLARE(name) void name(const Source& to, Vec x, std::uint8_t selector);
    ZUL_JIT_EXTRACT(ZUL_DECLARE)
#undef ZUL_DECLARE

private:
    class Code;
    std::unique_ptr<Code> code_;
};

/// Rejects a displacement or a pointer step that an instruction cannot hold.
inline int64_t checked_32_bits(int64_t bytes) {
    if (bytes < -INT32_MAX || bytes > INT32_MAX) throw Rejected{};
    return bytes;
}

}  // namespace zul::jit
