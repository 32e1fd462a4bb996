// Defining an exported entry as a call of a function with the same parameters:
//
//     ZUL_FORWARD(zul_lapack_dlacpy, 7, stub<core::xlacpy<double>>)
//
// The types come from the entry's declaration, so a wrong count does not compile.
#pragma once

#include <tuple>

#include "support/export.h"

namespace zul {

// Turns an existing declaration of an entry into its definition: the macro takes the result and
// parameter types from the declared function type, numbers the parameters argument1, argument2 and
// so on, and passes them in the same order to the target. The primary template stays undefined, so
// a type that is not a plain function type stops the build.
template <class Function>
struct SignatureOf;
template <class R, class... Parameters>
struct SignatureOf<R(Parameters...)> {
    using Result = R;
    // Positions count from 1, as the macros below do, while tuple elements count from 0:
    // Parameter<1> is element 0.
    template <std::size_t Position>
    using Parameter = std::tuple_element_t<Position - 1, std::tuple<Parameters...>>;
};

}  // namespace zul

// The entry must be declared in the global namespace beforehand and not overloaded, or decltype
// cannot name it. The count is pasted into a macro name, so it must be a literal from 1 to 20. The
// target comes last and variadic so that commas in its template arguments survive.
#define ZUL_FORWARD(entry, count, ...)                                  \
    ZUL_EXPORT ::zul::SignatureOf<decltype(::entry)>::Result entry(     \
        ZUL_UP_TO_##count(ZUL_NTH_PARAMETER, entry)) {                  \
        return __VA_ARGS__(ZUL_UP_TO_##count(ZUL_NTH_ARGUMENT, entry)); \
    }

#define ZUL_NTH_PARAMETER(entry, n) ::zul::SignatureOf<decltype(::entry)>::Parameter<n> argument##n
#define ZUL_NTH_ARGUMENT(entry, n) argument##n

// Each list expands the one before it and appends its own item, which keeps the order ascending:
// ZUL_UP_TO_3(ZUL_NTH_ARGUMENT, f) gives argument1, argument2, argument3.
#define ZUL_UP_TO_1(X, entry) X(entry, 1)
#define ZUL_UP_TO_2(X, entry) ZUL_UP_TO_1(X, entry), X(entry, 2)
#define ZUL_UP_TO_3(X, entry) ZUL_UP_TO_2(X, entry), X(entry, 3)
#define ZUL_UP_TO_4(X, entry) ZUL_UP_TO_3(X, entry), X(entry, 4)
#define ZUL_UP_TO_5(X, entry) ZUL_UP_TO_4(X, entry), X(entry, 5)
#define ZUL_UP_TO_6(X, entry) ZUL_UP_TO_5(X, entry), X(entry, 6)
#define ZUL_UP_TO_7(X, entry) ZUL_UP_TO_6(X, entry), X(entry, 7)
#define ZUL_UP_TO_8(X, entry) ZUL_UP_TO_7(X, entry), X(entry, 8)
#define ZUL_UP_TO_9(X, entry) ZUL_UP_TO_8(X, entry), X(entry, 9)
#define ZUL_UP_TO_10(X, entry) ZUL_UP_TO_9(X, entry), X(entry, 10)
#define ZUL_UP_TO_11(X, entry) ZUL_UP_TO_10(X, entry), X(entry, 11)
#define ZUL_UP_TO_12(X, entry) ZUL_UP_TO_11(X, entry), X(entry, 12)
#define ZUL_UP_TO_13(X, entry) ZUL_UP_TO_12(X, entry), X(entry, 13)
#define ZUL_UP_TO_14(X, entry) ZUL_UP_TO_13(X, entry), X(entry, 14)
#define ZUL_UP_TO_15(X, entry) ZUL_UP_TO_14(X, entry), X(entry, 15)
#define ZUL_UP_TO_16(X, entry) ZUL_UP_TO_15(X, entry), X(entry, 16)
#define ZUL_UP_TO_17(X, entry) ZUL_UP_TO_16(X, entry), X(entry, 17)
#define ZUL_UP_TO_18(X, entry) ZUL_UP_TO_17(X, entry), X(entry, 18)
#define ZUL_UP_TO_19(X, entry) ZUL_UP_TO_18(X, entry), X(entry, 19)
#define ZUL_UP_TO_20(X, entry) ZUL_UP_TO_19(X, entry), X(entry, 20)
