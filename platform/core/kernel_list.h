// How a file of the platform offers its functions to the loader:
//
//     #define ZUL_ROWS(t, T) provide<kernel::xgemv<T>>(gemv<T>),
//     const KernelList kernels{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};
#pragma once

#include <array>
#include <span>

#include "platform/loader.h"

namespace zul::platform {

struct KernelEntry {
    const char* name;
    Naming naming;
    /// The definition for each of all_levels.
    std::array<void*, 4> at_level;
};

/// One definition for all levels.
template <class K>
KernelEntry provide(typename K::Signature* function) {
    void* const address = reinterpret_cast<void*>(function);
    return {K::name, K::naming, {address, address, address, address}};
}

/// A portable definition, and two that use wider instructions.
template <class K>
KernelEntry provide(typename K::Signature* portable, typename K::Signature* avx2,
                    typename K::Signature* avx512) {
    KernelEntry entry = provide<K>(portable);
    entry.at_level[2] = reinterpret_cast<void*>(avx2);
    entry.at_level[3] = reinterpret_cast<void*>(avx512);
    return entry;
}

#define ZUL_TARGET_AVX2 gnu::target("avx2,fma")
#define ZUL_TARGET_AVX512 \
    gnu::target("avx512f,avx512dq,avx512bw,avx512vl,fma,prefer-vector-width=512")

/// Function, and all that it inlines, compiled again for wider instructions.
template <auto Function, class = decltype(Function)>
struct Widened;
template <auto Function, class R, class... Args>
struct Widened<Function, R (*)(Args...)> {
    [[ZUL_TARGET_AVX2, gnu::flatten]] static R avx2(Args... args) { return Function(args...); }
    [[ZUL_TARGET_AVX512, gnu::flatten]] static R avx512(Args... args) { return Function(args...); }
};

/// One portable definition, compiled three times. For hot loops that the compiler vectorises.
template <class K, typename K::Signature* Function>
KernelEntry provide_widened() {
    return provide<K>(Function, Widened<Function>::avx2, Widened<Function>::avx512);
}

/// A link in the loader's chain of lists. Links are made while the library loads, and stay.
class KernelLink {
public:
    explicit KernelLink(std::span<const KernelEntry> entries);
    KernelLink(const KernelLink&) = delete;

    const std::span<const KernelEntry> entries;
    const KernelLink* const next;
};

template <std::size_t N>
struct KernelList {
    KernelList(std::same_as<KernelEntry> auto... rows) : entries{rows...} {}
    /// For rows that are computed from a table.
    explicit KernelList(const std::array<KernelEntry, N>& rows) : entries(rows) {}

    const std::array<KernelEntry, N> entries;
    const KernelLink link{entries};
};

template <class... Rows>
KernelList(KernelEntry, Rows...) -> KernelList<1 + sizeof...(Rows)>;

}  // namespace zul::platform
