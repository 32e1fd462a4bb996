// The stubs of a family of kernels, chosen by variant:
//
//     stubs<names::csr_mvout_par<T, I>>(variant, &first, m, ...);
#pragma once

#include <optional>

#include "dispatch/stub.h"
#include "platform/kernels/spblas.h"

namespace zul::spblas {

namespace names = kernel::spblas;

template <class F, class = typename F::Signature>
class StubTable;

template <class F, class R, class... Args>
class StubTable<F, R(Args...)> {
public:
    StubTable() {
        for (std::size_t i = 0; i < F::size; ++i) {
            names_[i] = F::name(i);
            stubs_[i].emplace(names_[i].text, Naming::infix);
            slots_[F::variants[i].key()] = i + 1;
        }
    }

    /// Like a stub without a kernel, a variant outside the family does nothing.
    R operator()(Variant v, Args... args) const {
        const int slot = slots_[v.key()];
        return slot ? (*stubs_[slot - 1])(args...) : R();
    }

private:
    static_assert(F::size < 256);

    std::array<decltype(F::name(0)), F::size> names_;
    std::array<std::optional<dispatch::Stub<R(Args...)>>, F::size> stubs_;
    std::array<std::uint8_t, Variant::key_count> slots_{};
};

template <class F>
inline const StubTable<F> stubs;

/// The start of every range.
template <Index I>
inline constexpr I one = 1;

/// With vectors the layout means nothing, and the kernels' names pair it with the base.
constexpr Descriptor for_vectors(Descriptor d) {
    d.row_major = d.base == 0;
    return d;
}

}  // namespace zul::spblas
