// Encoding through Xbyak.
#include "jit/assembler.h"

// A namespace of our own, so that a caller's copy of Xbyak can never be mixed with this one.
#define Xbyak zul_serv_Xbyak
#define XBYAK_NO_EXCEPTION
#define XBYAK_NO_OP_NAMES
#include <xbyak/xbyak.h>

namespace zul::jit {

/// Xbyak's generator over our buffer, with the conversions of our operands to its own.
class Assembler::Code : public Xbyak::CodeGenerator {
public:
    // Given a buffer, Xbyak writes there instead of allocating, and cannot grow it.
    explicit Code(std::span<std::uint8_t> buffer) : CodeGenerator(buffer.size(), buffer.data()) {}

    /// A Zmm by type, which every instruction accepts, but of the register's true width.
    Xbyak::Zmm reg(Vec vec) {
        using Xbyak::Operand;
        // Stays set once a wider register has been named, also as the offsets of a gather or
        // scatter. ret() relies on it.
        used_upper_halves |= vec.bytes > 16;
        const auto kind = vec.bytes == 16   ? Operand::XMM
                          : vec.bytes == 32 ? Operand::YMM
                                            : Operand::ZMM;
        Xbyak::Zmm result;
        // Assigning through the base class replaces the kind and index that a Zmm starts with, so
        // the encoder sees the true width behind the common type.
        static_cast<Xbyak::Xmm&>(result) = Xbyak::Xmm(kind, vec.index);
        if (vec.mask != jit::k0) result.setOpmaskIdx(vec.mask);
        if (vec.zeroes) result.setZero();
        return result;
    }

    // Without a base, the displacement is a position in this buffer, and Xbyak encodes its
    // distance from the instruction. Such an operand can therefore reach data emitted by the same
    // assembler.
    Xbyak::Address address(const Mem& mem) const {
        const Xbyak::AddressFrame& frame = mem.broadcast ? ptr_b : ptr;
        if (mem.base == no_gpr) return frame[rip + getCode() + mem.displacement];
        // A negative displacement wraps in the cast and keeps its meaning as two's complement.
        const Xbyak::RegExp near = Xbyak::Reg64(mem.base) + static_cast<size_t>(mem.displacement);
        return frame[mem.index == no_gpr ? near : near + Xbyak::Reg64(mem.index) * mem.scale];
    }

    // The offsets are not scaled, so they count bytes. Of `first`, only the base and displacement
    // are used; its index, scale and broadcast are ignored, and its base must be a register.
    Xbyak::Address address(const Lanes& lanes) {
        return ptr[Xbyak::Reg64(lanes.first.base) + reg(lanes.offsets) +
                   static_cast<size_t>(lanes.first.displacement)];
    }

    /// Valid until the next call.
    const Xbyak::Operand& operand(const Source& source) {
        // Xbyak takes the operand by reference, so the converted value is kept in a member to
        // outlive this call. An instruction can have only one operand made this way.
        if (source.is_memory) return last_address_ = address(source.mem);
        return last_register_ = reg(source.vec);
    }

    bool used_upper_halves = false;

private:
    Xbyak::Address last_address_{0};
    Xbyak::Zmm last_register_;
};

using Xbyak::Reg64;

// Xbyak keeps its error by thread, and a thread runs one emitting pass at a time.
Assembler::Assembler(std::span<std::uint8_t> buffer) {
    // Leaves `code_` null, which the emitting methods take as the sign to do nothing.
    if (buffer.empty()) return;
    // An error left on this thread by an earlier pass would otherwise be reported as ours. It is
    // cleared before the generator is made, so that an error from its constructor is kept.
    Xbyak::ClearError();
    code_ = std::make_unique<Code>(buffer);
}

// Defined here because unique_ptr needs the complete Code to delete it.
Assembler::~Assembler() = default;

int Assembler::error() const { return code_ ? Xbyak::GetError() : 0; }

// Stays 0 in the planning pass, so positions mean something only while emitting.
int64_t Assembler::position() const { return code_ ? code_->getSize() : 0; }

void Assembler::data(const void* bytes, int64_t size) {
    if (code_) code_->db(static_cast<const std::uint8_t*>(bytes), size);
}

void Assembler::align(int64_t bytes) {
    // Pads with no-ops until the address, rather than the position in the buffer, is a multiple.
    if (code_) code_->align(bytes);
}

// ---- General registers -------------------------------------------------------------------------

void Assembler::mov(Gpr to, int64_t value) {
    if (code_) code_->mov(Reg64(to), value);
}

// With rsp at 100 and an alignment of 32, lea gives 131 and the mask cuts it to 128. rsp itself
// does not move, so the caller must have room for up to alignment - 1 bytes of padding.
void Assembler::point_into_stack(Gpr to, int alignment) {
    if (!code_) return;
    code_->lea(Reg64(to), code_->address(Mem{rsp, alignment - 1}));
    code_->and_(Reg64(to), -alignment);
}

void Assembler::add_immediate(Gpr to, int64_t amount) {
    // The range is checked before the buffer, so the planning pass rejects a bad amount too. Zero
    // emits nothing.
    if (checked_32_bits(amount) == 0 || !code_) return;
    // Negating cannot overflow 32 bits, because the check stops at -INT32_MAX.
    amount > 0 ? code_->add(Reg64(to), amount) : code_->sub(Reg64(to), -amount);
}

// `head` is an earlier position() of this buffer. The test comes after the body, so a counter of 3
// gives three passes, and one of zero or less still gives one.
void Assembler::decrement_and_loop(Gpr counter, int64_t head) {
    if (!code_) return;
    code_->sub(Reg64(counter), 1);
    code_->jg(static_cast<const void*>(code_->getCode() + head));
}

void Assembler::push(Gpr gpr) {
    if (code_) code_->push(Reg64(gpr));
}

void Assembler::pop(Gpr gpr) {
    if (code_) code_->pop(Reg64(gpr));
}

void Assembler::ret() {
    if (!code_) return;
    // Avoids the cost of mixing wide vector code with the caller's SSE code. Only registers named
    // so far count, so a ret() emitted ahead of the first wide one goes without it.
    if (code_->used_upper_halves) code_->vzeroupper();
    code_->ret();
}

// Takes the low 16 bits of the register, one for each lane of up to 16.
void Assembler::kmovw(Opmask to, Gpr from) {
    if (code_) code_->kmovw(Xbyak::Opmask(to), Xbyak::Reg32(from));
}

void Assembler::kmovw(Opmask to, Opmask from) {
    if (code_) code_->kmovw(Xbyak::Opmask(to), Xbyak::Opmask(from));
}

void Assembler::set_all_lanes(Opmask mask) {
    const Xbyak::Opmask k(mask);
    // A register's XNOR with itself is all ones, whatever it held before.
    if (code_) code_->kxnorw(k, k, k);
}

// ---- Vector moves ------------------------------------------------------------------------------

/// Emits the packed instruction of this stem in the precision of `form`.
#define ZUL_EMIT_PACKED(stem, form, ...)                                     \
    ((form) == Form::ps || (form) == Form::ss ? code_->stem##ps(__VA_ARGS__) \
                                              : code_->stem##pd(__VA_ARGS__))

/// The same, or the scalar instruction of the other stem, as `form` says.
#define ZUL_EMIT(stem, scalar_stem, form, ...)                  \
    ((form) == Form::ss   ? code_->scalar_stem##ss(__VA_ARGS__) \
     : (form) == Form::sd ? code_->scalar_stem##sd(__VA_ARGS__) \
                          : ZUL_EMIT_PACKED(stem, form, __VA_ARGS__))

// A scalar load clears the rest of the register. Between registers even a scalar form uses the
// packed move, since vmovss and vmovsd would need a third operand and merge its upper lanes.
void Assembler::vmov(Vec to, const Source& from, Form form) {
    if (!code_) return;
    if (from.is_memory) {
        ZUL_EMIT(vmovu, vmov, form, code_->reg(to), code_->address(from.mem));
    } else {
        ZUL_EMIT_PACKED(vmovu, form, code_->reg(to), code_->reg(from.vec));
    }
}

void Assembler::vmov(Mem to, Vec from, Form form, Opmask mask) {
    if (!code_) return;
    Xbyak::Address place = code_->address(to);
    // For a store the opmask goes on the address. Lanes it leaves out keep their old memory; k0
    // means an ordinary store.
    if (mask != k0) place.setOpmaskIdx(mask);
    ZUL_EMIT(vmovu, vmov, form, place, code_->reg(from));
}

// The top bit of each lane of `mask` selects it. Lanes left out are read as zero, and their memory
// is not touched.
void Assembler::vmaskmov(Vec to, Vec mask, Mem from, Form form) {
    if (!code_) return;
    ZUL_EMIT_PACKED(vmaskmov, form, code_->reg(to), code_->reg(mask), code_->address(from));
}

// Writes only the lanes whose top bit is set in `mask`.
void Assembler::vmaskmov(Mem to, Vec mask, Vec from, Form form) {
    if (!code_) return;
    ZUL_EMIT_PACKED(vmaskmov, form, code_->address(to), code_->reg(mask), code_->reg(from));
}

// The offsets' width picks q or d, and the form picks the precision: wide offsets with Form::pd
// turn vgather into vgatherqpd.
#define ZUL_EMIT_INDEXED(stem, lanes, ...)                              \
    ((lanes).wide ? ZUL_EMIT_PACKED(stem##q, (lanes).form, __VA_ARGS__) \
                  : ZUL_EMIT_PACKED(stem##d, (lanes).form, __VA_ARGS__))

// The AVX2 gather. It clears `mask` as it loads, so the mask must be set again before the next
// one, and `to`, `mask` and the offsets must be three different registers.
void Assembler::vgather(Vec to, const Lanes& from, Vec mask) {
    if (!code_) return;
    ZUL_EMIT_INDEXED(vgather, from, code_->reg(to), code_->address(from), code_->reg(mask));
}

// The AVX-512 gather. Lanes outside the mask keep what `to` held. The instruction clears the
// opmask when done and does not accept k0.
void Assembler::vgather(Vec to, const Lanes& from, Opmask mask) {
    if (code_) ZUL_EMIT_INDEXED(vgather, from, code_->reg(to.merging(mask)), code_->address(from));
}

// Clears the opmask too, and needs one other than k0. Where lanes overlap in memory, the highest
// lane wins.
void Assembler::vscatter(const Lanes& to, Vec from, Opmask mask) {
    if (!code_) return;
    ZUL_EMIT_INDEXED(vscatter, to, code_->address(to) | Xbyak::Opmask(mask), code_->reg(from));
}

// ---- The rest ----------------------------------------------------------------------------------

#define ZUL_DEFINE(name)                                                                         \
    void Assembler::name(Vec to, Vec x, const Source& y, Form form) {                            \
        if (code_) ZUL_EMIT(name, name, form, code_->reg(to), code_->reg(x), code_->operand(y)); \
    }
// Each name in the list becomes a method, and its form completes the instruction: vadd with
// Form::sd emits vaddsd. The lists below work alike, but the packed one has no scalar variants,
// and those without a form emit the name as it stands.
ZUL_JIT_ARITHMETIC(ZUL_DEFINE)
#undef ZUL_DEFINE

#define ZUL_DEFINE(name)                                                                          \
    void Assembler::name(Vec to, Vec x, const Source& y, Form form) {                             \
        if (code_) ZUL_EMIT_PACKED(name, form, code_->reg(to), code_->reg(x), code_->operand(y)); \
    }
ZUL_JIT_PACKED(ZUL_DEFINE)
#undef ZUL_DEFINE

#define ZUL_DEFINE(name)                                                          \
    void Assembler::name(Vec to, Vec x, const Source& y) {                        \
        if (code_) code_->name(code_->reg(to), code_->reg(x), code_->operand(y)); \
    }
ZUL_JIT_BINARY(ZUL_DEFINE)
#undef ZUL_DEFINE

#define ZUL_DEFINE(name)                                                                    \
    void Assembler::name(Vec to, Vec x, const Source& y, std::uint8_t selector) {           \
        if (code_) code_->name(code_->reg(to), code_->reg(x), code_->operand(y), selector); \
    }
ZUL_JIT_BINARY_IMMEDIATE(ZUL_DEFINE)
#undef ZUL_DEFINE

#define ZUL_DEFINE(name)                                           \
    void Assembler::name(Vec to, const Source& x) {                \
        if (code_) code_->name(code_->reg(to), code_->operand(x)); \
    }
ZUL_JIT_UNARY(ZUL_DEFINE)
#undef ZUL_DEFINE

#define ZUL_DEFINE(name)                                                     \
    void Assembler::name(Vec to, const Source& x, std::uint8_t selector) {   \
        if (code_) code_->name(code_->reg(to), code_->operand(x), selector); \
    }
ZUL_JIT_UNARY_IMMEDIATE(ZUL_DEFINE)
#undef ZUL_DEFINE

#define ZUL_DEFINE(name)                                                     \
    void Assembler::name(const Source& to, Vec x, std::uint8_t selector) {   \
        if (code_) code_->name(code_->operand(to), code_->reg(x), selector); \
    }
ZUL_JIT_EXTRACT(ZUL_DEFINE)
#undef ZUL_DEFINE

}  // namespace zul::jit
