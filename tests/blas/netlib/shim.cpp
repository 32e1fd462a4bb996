// Gives the Netlib testers the Fortran names and forwards them to Zul, through the entry for 32-bit
// integers where there is one. Each name reports its first call.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "zul/blas.h"
#include "zul/service.h"

namespace {

[[gnu::constructor]] void set_threads() {
    if (const char* count = std::getenv("SHIM_THREADS"))
        zul_serv_set_num_threads_local(std::atoi(count));
}

/// A Fortran argument as the parameter type P wants it.
template <class P>
struct Argument {
    void* address;
    operator P() const { return static_cast<P>(address); }
};

template <>
struct Argument<const int64_t*> {
    int64_t value;
    explicit Argument(void* address) : value(*static_cast<int32_t*>(address)) {}
    operator const int64_t*() const { return &value; }
};

using Addresses = std::array<void*, 13>;

template <class R, class... P>
R forward(R (*entry)(P...), const Addresses& addresses) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return entry(Argument<P>{addresses[I]}...);
    }
    (std::index_sequence_for<P...>());
}

/// Fortran returns a complex dot product as the function's value.
template <class T, class I, void (*Entry)(T*, ZUL_DOT_PARAMS(T, I))>
T returned(ZUL_DOT_PARAMS(T, I)) {
    T result;
    Entry(&result, n, x, incx, y, incy);
    return result;
}

}  // namespace

// Every argument is an address, so the longest list serves all routines: on x86-64 the surplus ones
// are words of the caller's frame, which are never followed.
#define SERVE(name, ...)                                                                          \
    ZUL_API decltype(forward(__VA_ARGS__, {})) name##_(                                           \
        void* a, void* b, void* c, void* d, void* e, void* f, void* g, void* h, void* i, void* j, \
        void* k, void* l, void* m) {                                                              \
        [[maybe_unused]] static const int once = std::fputs("served " #name "\n", stderr);        \
        return forward(__VA_ARGS__, {a, b, c, d, e, f, g, h, i, j, k, l, m});                     \
    }
#define WIDE(name) SERVE(name, zul_blas_##name)
#define NARROW(name) SERVE(name, zul_blas_lp64_##name)

// clang-format off
#define EVERY_TYPE(t, T)                                                                    \
    NARROW(t##axpy) NARROW(t##copy) NARROW(t##swap) NARROW(t##scal) NARROW(i##t##amax)      \
    NARROW(t##gemv) WIDE(t##trmv) WIDE(t##trsv)                                             \
    NARROW(t##gemm) NARROW(t##trsm) WIDE(t##trmm) WIDE(t##symm) WIDE(t##syrk) WIDE(t##syr2k)
#define REAL_TYPE(t, T)                                                                     \
    NARROW(t##dot) WIDE(t##rot) WIDE(t##rotm) WIDE(t##nrm2) WIDE(t##asum)                   \
    NARROW(t##ger) NARROW(t##syr) WIDE(t##symv) WIDE(t##syr2)
#define COMPLEX_TYPE(t, T, r, R)                                                            \
    SERVE(t##dotu, returned<T, int32_t, zul_blas_lp64_##t##dotu>)                           \
    SERVE(t##dotc, returned<T, int64_t, zul_blas_##t##dotc>)                                \
    NARROW(t##r##scal) WIDE(r##t##nrm2) WIDE(r##t##asum)                                    \
    NARROW(t##geru) WIDE(t##gerc) NARROW(t##her) WIDE(t##hemm) WIDE(t##herk) WIDE(t##her2k)
ZUL_FOR_EACH_VALUE(EVERY_TYPE)
ZUL_FOR_EACH_REAL(REAL_TYPE)
ZUL_FOR_EACH_COMPLEX_AND_REAL(COMPLEX_TYPE)
WIDE(dsdot) WIDE(sdsdot)
    // clang-format on
