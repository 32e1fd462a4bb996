// Offers a family of kernels to the loader. Each name only binds its variant to one function.
#pragma once

#include <utility>

#include "core/kernel_list.h"
#include "platform/kernels/spblas.h"
#include "support/split.h"

namespace zul::platform::spblas {

using namespace zul::spblas;
namespace names = kernel::spblas;

/// The indices that a one-based, inclusive range stands for.
template <Index I>
Slice range(const I* first, const I* last) {
    return {int64_t{*first} - 1, *last};
}

/// `Function` takes a Variant and then the family's arguments, and should not be inlined.
template <class F, auto Function, class = typename F::Signature>
class ProvidedFamily;

template <class F, auto Function, class R, class... Args>
class ProvidedFamily<F, Function, R(Args...)> {
public:
    ProvidedFamily() {
        const auto functions = []<std::size_t... i>(std::index_sequence<i...>) {
            return std::array<R (*)(Args...), F::size>{bound<i>...};
        }
        (std::make_index_sequence<F::size>());
        for (std::size_t i = 0; i < F::size; ++i) {
            void* const address = reinterpret_cast<void*>(functions[i]);
            names_[i] = F::name(i);
            entries_[i] = {names_[i].text, Naming::infix, {address, address, address, address}};
        }
    }

private:
    template <std::size_t i>
    static R bound(Args... args) {
        return Function(F::variants[i], args...);
    }

    std::array<decltype(F::name(0)), F::size> names_;
    std::array<KernelEntry, F::size> entries_;
    const KernelLink link_{entries_};
};

// Unnamed, because GCC 12 does not let a local template argument make an instance local: the
// linker would take every file's ForAllForms<Kernels> for the same class.
namespace {

/// A file's kernels, as the members of `Kernels<T, I>`, for all value types and both widths.
template <template <class, class> class Kernels>
struct ForAllForms {
#define ZUL_MEMBERS(t, T)         \
    Kernels<T, int32_t> t##_lp64; \
    Kernels<T, int64_t> t;
    ZUL_FOR_EACH_VALUE(ZUL_MEMBERS)
#undef ZUL_MEMBERS
};

}  // namespace
}  // namespace zul::platform::spblas
