// Calling the routines of OpenBLAS, which follow Fortran's convention with 64-bit integers.
//
//     ZUL_FORTRAN(getrf)                       // declares sgetrf_ to zgetrf_
//     fortran_getrf<T>(m, n, a, lda, ipiv, &info);
//
// Pointers pass as they are, options as their letters, and other values by address, integers
// widened. The hidden length of each character argument is appended.
#pragma once

#include <tuple>

#include "support/options.h"
#include "support/value.h"

namespace zul::dense {

/// One argument, kept alive for the length of the call.
template <class A>
struct FortranArgument {
    std::conditional_t<std::is_integral_v<A> && sizeof(A) != 1, int64_t, A> value;

    static constexpr bool is_character = std::is_convertible_v<A, const char*> || sizeof(A) == 1;

    const void* address() const {
        if constexpr (std::is_pointer_v<A>) {
            return value;
        } else {
            return &value;
        }
    }
};

using FortranRoutine = void();

template <class Result = void, class... Args>
Result call_fortran(FortranRoutine* routine, Args... args) {
    constexpr std::size_t characters = (0 + ... + FortranArgument<Args>::is_character);
    return [&]<std::size_t... C>(std::index_sequence<C...>, const FortranArgument<Args>&... held) {
        using Typed = Result(decltype(held.address())..., decltype(C)...);
        return reinterpret_cast<Typed*>(reinterpret_cast<void*>(routine))(held.address()...,
                                                                          (C * 0 + 1)...);
    }
    (std::make_index_sequence<characters>(), FortranArgument<Args>{args}...);
}

}  // namespace zul::dense

/// Defines fortran_<name><T, Result = void>(...) over four routines. A routine that exists for
/// two types only repeats them.
#define ZUL_FORTRAN_NAMED(name, s, d, c, z)                                                   \
    extern "C" ::zul::dense::FortranRoutine s##_, d##_, c##_, z##_;                           \
    template <::zul::Value T, class Result = void>                                            \
    Result fortran_##name(auto... args) {                                                     \
        return ::zul::dense::call_fortran<Result>(::zul::for_type<T>(s##_, d##_, c##_, z##_), \
                                                  args...);                                   \
    }

#define ZUL_FORTRAN(name) ZUL_FORTRAN_NAMED(name, s##name, d##name, c##name, z##name)
