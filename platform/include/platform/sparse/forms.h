// Every routine of the sparse handle has eight forms: four value types by two index widths.
#pragma once

#include "support/value.h"
#include "zul/sparse.h"

namespace zul::sparse {

template <Index I>
constexpr auto for_width(auto i4, auto i8) {
    if constexpr (sizeof(I) == 4) {
        return i4;
    } else {
        return i8;
    }
}

}  // namespace zul::sparse

#define ZUL_SPARSE_TYPED_ENTRY(T, name, w)                                   \
    ::zul::for_type<T>(zul_sparse_s_##name##_##w, zul_sparse_d_##name##_##w, \
                       zul_sparse_c_##name##_##w, zul_sparse_z_##name##_##w)

/// The exported zul_sparse_?_<name>_i# of T and I, as a function pointer.
#define ZUL_SPARSE_ENTRY(T, I, name)                                 \
    ::zul::sparse::for_width<I>(ZUL_SPARSE_TYPED_ENTRY(T, name, i4), \
                                ZUL_SPARSE_TYPED_ENTRY(T, name, i8))

/// The exported zul_sparse_<name>_i#, which serves every value type.
#define ZUL_SPARSE_FRONT_END(I, name) \
    ::zul::sparse::for_width<I>(zul_sparse_##name##_i4, zul_sparse_##name##_i8)

/// ZUL_SPARSE_FOR_EACH_FORM, with further arguments for X.
#define ZUL_SPARSE_FOR_EACH_FORM_WITH(X, ...)            \
    ZUL_FOR_EACH_VALUE_WITH(X, i4, int32_t, __VA_ARGS__) \
    ZUL_FOR_EACH_VALUE_WITH(X, i8, int64_t, __VA_ARGS__)

#define ZUL_SPARSE_INSTANCE(t, T, I, function) template decltype(function<T, I>) function<T, I>;

/// Instantiates a function template over <Value T, Index I>.
#define ZUL_SPARSE_INSTANTIATE(function)                            \
    ZUL_FOR_EACH_VALUE_WITH(ZUL_SPARSE_INSTANCE, int32_t, function) \
    ZUL_FOR_EACH_VALUE_WITH(ZUL_SPARSE_INSTANCE, int64_t, function)
