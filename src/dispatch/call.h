// Calling a routine that takes its arguments by address, with plain values:
//
//     call<core::larfg<T>>(n - 1, &alpha, x, 1, &tau);
//
// Pointers pass as they are, options as their letters, and other values by the address of a copy.
#pragma once

#include "dispatch/stub.h"

namespace zul {
namespace dispatch {

/// What a parameter of type P receives for `argument`. The default argument outlives the call.
template <class P, class A>
P as_parameter(A argument) requires std::is_convertible_v<A, P> {
    return argument;
}
template <class P, class A, class V = std::remove_cvref_t<std::remove_pointer_t<P>>>
P as_parameter(A argument, V&& copy = V()) requires(!std::is_convertible_v<A, P>) {
    static_assert(std::is_const_v<std::remove_pointer_t<P>>, "a result needs an address");
    return &(copy = static_cast<V>(argument));
}

template <class Result, class... Parameters>
Result call_by_address(const Stub<Result(Parameters...)>& routine, auto... arguments) {
    return routine(as_parameter<Parameters>(arguments)...);
}

}  // namespace dispatch

template <class K>
auto call(auto... arguments) {
    return dispatch::call_by_address(stub<K>, arguments...);
}

}  // namespace zul
