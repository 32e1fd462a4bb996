// Arithmetic across the lanes of compact storage (support/compact.h), for its kernels:
//
//     compact::with_width<T>(format, [&]<int W>() {
//         const compact::Packs<T, W> a(data, compact::Layout(layout, m, n, lda));
//         a(pack, i, j) -= a(pack, i, k) * a(pack, k, j);
//     });
//
// Offer such a kernel with provide_widened, so that each operation is one vector instruction. Packs
// wider than the processor's vectors are better served through Slots, at each level in vectors of
// its own width.
#pragma once

#include <cstring>
#include <type_traits>

#include "support/compact.h"

namespace zul::compact {

/// One element of W matrices. It needs no more alignment than a real number.
template <Value T, int W>
struct Lanes;

template <Real R, int W>
struct [[gnu::packed, gnu::may_alias]] Lanes<R, W> {
    using Vector [[gnu::vector_size(W * sizeof(R))]] = R;
    Vector re;

    static Lanes all(R x) { return {x - Vector{}}; }
    R get(int lane) const { return re[lane]; }
    void set(int lane, R x) { re[lane] = x; }

    friend Lanes conjugate(const Lanes& x) { return x; }
    friend Lanes operator+(const Lanes& x, const Lanes& y) { return {x.re + y.re}; }
    friend Lanes operator-(const Lanes& x, const Lanes& y) { return {x.re - y.re}; }
    friend Lanes operator*(const Lanes& x, const Lanes& y) { return {x.re * y.re}; }
    friend Lanes operator/(const Lanes& x, const Lanes& y) { return {x.re / y.re}; }
};

template <Real R, int W>
struct [[gnu::packed, gnu::may_alias]] Lanes<std::complex<R>, W> {
    using Vector [[gnu::vector_size(W * sizeof(R))]] = R;
    Vector re, im;

    static Lanes all(std::complex<R> x) { return {x.real() - Vector{}, x.imag() - Vector{}}; }
    std::complex<R> get(int lane) const { return {re[lane], im[lane]}; }
    void set(int lane, std::complex<R> x) {
        re[lane] = x.real();
        im[lane] = x.imag();
    }

    friend Lanes conjugate(const Lanes& x) { return {x.re, -x.im}; }
    friend Lanes operator+(const Lanes& x, const Lanes& y) { return {x.re + y.re, x.im + y.im}; }
    friend Lanes operator-(const Lanes& x, const Lanes& y) { return {x.re - y.re, x.im - y.im}; }
    friend Lanes operator*(const Lanes& x, const Lanes& y) {
        return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re};
    }
    /// y is scaled first, so that its squared modulus neither overflows nor vanishes.
    friend Lanes operator/(const Lanes& x, const Lanes& y) {
        const Vector size_re = y.re < 0 ? -y.re : y.re;
        const Vector size_im = y.im < 0 ? -y.im : y.im;
        const Vector scale = size_re > size_im ? size_re : size_im;
        const Vector re = y.re / scale;
        const Vector im = y.im / scale;
        const Vector norm = y.re * re + y.im * im;
        return {(x.re * re + x.im * im) / norm, (x.im * re - x.re * im) / norm};
    }
};

template <Value T, int W>
void operator+=(Lanes<T, W>& x, const Lanes<T, W>& y) {
    x = x + y;
}
template <Value T, int W>
void operator-=(Lanes<T, W>& x, const Lanes<T, W>& y) {
    x = x - y;
}

/// An array of packs. T is const for one that is only read.
template <class T, int W>
class Packs {
    template <class U>
    using like_t = std::conditional_t<std::is_const_v<T>, const U, U>;

public:
    using Element = like_t<Lanes<std::remove_const_t<T>, W>>;

    Packs(like_t<real_t<std::remove_const_t<T>>>* data, Layout layout)
        : data_(reinterpret_cast<Element*>(data)), layout_(layout) {}

    Element& operator()(int64_t pack, int64_t i, int64_t j) const {
        return data_[layout_.element(pack, i, j)];
    }

private:
    Element* data_;
    Layout layout_;
};

/// An array of packs of W seen as slots of C lanes: lanes [q C, q C + C) of pack p are slot
/// p W / C + q. Elements are loaded into registers and stored back, so that a kernel works in
/// vectors of the processor's width whatever the format's: wider vectors than the processor's
/// would pass through memory. T is const for an array that is only read.
template <class T, int W, int C>
class Slots {
    using V = std::remove_const_t<T>;
    using R = real_t<V>;
    using Stored = std::conditional_t<std::is_const_v<T>, const R, R>;
    static_assert(W % C == 0);
    static constexpr int64_t slots_per_pack = W / C;
    /// A complex element holds W real parts, then W imaginary parts.
    static constexpr int64_t element_reals = Complex<V> ? 2 * W : W;
    static constexpr std::size_t part_bytes = C * sizeof(R);

public:
    using Element = Lanes<V, C>;
    static_assert(sizeof(Element) == (Complex<V> ? 2 : 1) * part_bytes);

    Slots(Stored* data, Layout layout) : data_(data), layout_(layout) {}

    Element operator()(int64_t slot, int64_t i, int64_t j) const {
        const R* lanes = at(slot, i, j);
        // Through a vector of its own alignment, which is one load of the processor's width.
        Vector part;
        Element x;
        std::memcpy(&part, lanes, part_bytes);
        x.re = part;
        if constexpr (Complex<V>) {
            std::memcpy(&part, lanes + W, part_bytes);
            x.im = part;
        }
        return x;
    }

    void store(int64_t slot, int64_t i, int64_t j, const Element& x) const {
        R* lanes = at(slot, i, j);
        std::memcpy(lanes, &x.re, part_bytes);
        if constexpr (Complex<V>) std::memcpy(lanes + W, &x.im, part_bytes);
    }

private:
    using Vector = typename Element::Vector;

    Stored* at(int64_t slot, int64_t i, int64_t j) const {
        const int64_t pack = slot / slots_per_pack;
        return data_ + layout_.element(pack, i, j) * element_reals +
               (slot - pack * slots_per_pack) * C;
    }

    Stored* data_;
    Layout layout_;
};

/// The lanes of a slot for a kernel that works in vectors of `bytes`: all of a pack's W when they
/// fit.
template <Value T, int W>
constexpr int slot_lanes(int bytes) {
    const int fitting = bytes / static_cast<int>(sizeof(real_t<T>));
    return fitting >= W ? W : fitting < 1 ? 1 : fitting;
}

/// Calls body.operator()<W>() with the pack width of the format.
template <Value T>
void with_width(int format, auto&& body) {
    switch (format) {
        case format_16_bytes:
            return body.template operator()<pack_width<T>(format_16_bytes)>();
        case format_32_bytes:
            return body.template operator()<pack_width<T>(format_32_bytes)>();
        case format_64_bytes:
            return body.template operator()<pack_width<T>(format_64_bytes)>();
        default:
            return body.template operator()<1>();
    }
}

}  // namespace zul::compact
