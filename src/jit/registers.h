// The register allocator, and the short lists in which registers are kept.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace zul::jit {

/// Thrown when a plan cannot be carried out. It never leaves generate_inner.
struct Rejected {};

template <class E, int Capacity = 64>
class zul_blas_minivec {
public:
    void push_back(E value) {
        if (size_ == Capacity) throw Rejected{};
        data_[size_++] = value;
    }
    void clear() { size_ = 0; }

    bool empty() const { return size_ == 0; }
    std::int64_t size() const { return size_; }
    const E& operator[](std::int64_t i) const { return data_[i]; }
    const E* begin() const { return data_.data(); }
    const E* end() const { return begin() + size_; }

private:
    std::int64_t size_ = 0;
    std::array<E, Capacity> data_{};
};

using RegisterList = zul_blas_minivec<int>;

/// General registers, by the processor's numbers.
enum Gpr : int { no_gpr = -1, rcx = 1, rdx = 2, rsp = 4, rsi = 6, rdi = 7 };

inline constexpr Gpr abi_param1 = rdi, abi_param2 = rsi, abi_param3 = rdx, abi_param4 = rcx;

/// Register i is bit i of a mask. With none free, an allocation sets `exhausted` and gives 0.
struct zul_blas_register_allocator {
    /// Those that a function need not preserve. That holds for every vector register too.
    static constexpr std::uint32_t gpr_preferred = 0x0fc7;

    std::uint32_t vec_free;
    std::uint32_t vec_used = 0;
    std::uint32_t gpr_free = 0xffff & ~(1u << rsp);
    std::uint32_t gpr_used = 0;
    bool exhausted = false;

    bool operator==(const zul_blas_register_allocator&) const = default;

    int free_vectors() const { return std::popcount(vec_free); }
    std::uint32_t gprs_to_save() const { return gpr_used & ~gpr_preferred; }

    int alloc_vec() { return take(vec_free, vec_used, std::bit_floor(vec_free)); }

    Gpr alloc_gpr() {
        const std::uint32_t choice = gpr_free & gpr_preferred ? gpr_free & gpr_preferred : gpr_free;
        return static_cast<Gpr>(take(gpr_free, gpr_used, choice & -choice));
    }

    RegisterList alloc_vecs(std::int64_t count) {
        RegisterList list;
        while (list.size() < count) list.push_back(alloc_vec());
        return list;
    }

    void reserve_gpr(Gpr gpr) { gpr_free &= ~(1u << gpr); }
    void release_gpr(Gpr gpr) { gpr_free |= 1u << gpr; }
    void release_vec(int index) { vec_free |= 1u << index; }

    void release_vecs(RegisterList& list) {
        for (int index : list) release_vec(index);
        list.clear();
    }

private:
    int take(std::uint32_t& free, std::uint32_t& used, std::uint32_t bit) {
        exhausted |= bit == 0;
        free &= ~bit;
        used |= bit;
        return bit ? std::countr_zero(bit) : 0;
    }
};

using RegisterAllocator = zul_blas_register_allocator;

/// A vector register for a scope, if one is wanted.
class TempVec {
public:
    explicit TempVec(RegisterAllocator& regs, bool wanted = true)
        : index(wanted ? regs.alloc_vec() : -1), regs_(regs) {}
    TempVec(const TempVec&) = delete;
    ~TempVec() {
        if (*this) regs_.release_vec(index);
    }

    explicit operator bool() const { return index >= 0; }

    const int index;

private:
    RegisterAllocator& regs_;
};

/// A general register for a scope, if one is wanted.
class TempGpr {
public:
    explicit TempGpr(RegisterAllocator& regs, bool wanted = true)
        : gpr(wanted ? regs.alloc_gpr() : no_gpr), regs_(regs) {}
    TempGpr(const TempGpr&) = delete;
    ~TempGpr() {
        if (gpr != no_gpr) regs_.release_gpr(gpr);
    }

    const Gpr gpr;

private:
    RegisterAllocator& regs_;
};

/// A value that the kernel holds in up to two vector registers while anyone uses it.
struct Shared {
    int refs = 0;
    std::array<int, 2> vreg{-1, -1};
};

/// One use of a Shared value, for a scope. The first takes the registers, and the last frees them.
class [[nodiscard]] Use {
public:
    /// For a value that needs no register.
    Use() = default;

    /// The first user calls fill() to emit the load.
    Use(Shared& value, RegisterAllocator& regs, int registers, auto fill)
        : value_(&value), regs_(&regs) {
        if (value.refs++ > 0) return;
        for (int i = 0; i < registers; ++i) value.vreg[i] = regs.alloc_vec();
        fill();
    }

    Use(const Use&) = delete;

    ~Use() {
        if (value_ == nullptr || --value_->refs > 0) return;
        for (int index : value_->vreg) {
            if (index >= 0) regs_->release_vec(index);
        }
        *value_ = {};
    }

private:
    Shared* value_ = nullptr;
    RegisterAllocator* regs_ = nullptr;
};

}  // namespace zul::jit
