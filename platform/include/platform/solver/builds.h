// The names of the direct solver's routines, in both libraries. A routine exists in up to four
// builds, told by a prefix: zul_ksv_ (64-bit integers, double), zul_ksv_sp_ (single),
// zul_ksv_lp64_ (32-bit integers, double) and zul_ksv_lp64_sp_.
//
// A header declares a family once, inside namespace zul::solver::ksv:
//
//     ZUL_KSV_BY_VALUE(fct_block, fct_real_block, fct_cmplx_block, void(I width, T* panel))
//
// One source file exports it, inside namespace zul::solver:
//
//     ZUL_KSV_EXPORT_BY_VALUE(fct_real_block, fct_cmplx_block, factor_block<T, I>)
//
// Templates on either side call it as ksv::fct_block<T, I>(width, panel).
#pragma once

#include "support/export_as.h"
#include "support/value.h"

namespace zul::solver {

template <Index I>
constexpr auto for_width(auto wide, auto narrow) {
    if constexpr (sizeof(I) == 8) {
        return wide;
    } else {
        return narrow;
    }
}

}  // namespace zul::solver

/// X(prefix, R, I) for each of the four builds, with its real type and its index type.
#define ZUL_KSV_FOR_EACH_BUILD(X)  \
    X(zul_ksv_, double, int64_t)   \
    X(zul_ksv_sp_, float, int64_t) \
    X(zul_ksv_lp64_, double, int32_t) X(zul_ksv_lp64_sp_, float, int32_t)

/// zul_ksv_[lp64_]name, called as name<I>. The signature may use I.
#define ZUL_KSV_BY_WIDTH(name, ...)                   \
    template <Index I>                                \
    using name##_type = __VA_ARGS__;                  \
    ZUL_API name##_type<int64_t> zul_ksv_##name;      \
    ZUL_API name##_type<int32_t> zul_ksv_lp64_##name; \
    template <Index I>                                \
    inline constexpr auto name = for_width<I>(zul_ksv_##name, zul_ksv_lp64_##name);

/// zul_ksv_[lp64_][sp_]name, called as name<T, I> with any T of the precision. The signature may
/// use I and the real type R.
#define ZUL_KSV_BY_BUILD(name, ...)  \
    template <Real R, Index I>       \
    using name##_type = __VA_ARGS__; \
    ZUL_KSV_DECLARE(name##_type, name, float, double) ZUL_KSV_HANDLE(name, name, name)

/// zul_ksv_[lp64_][sp_]{real_name,complex_name}, called as handle<T, I>. The signature may use T
/// and I.
#define ZUL_KSV_BY_VALUE(handle, real_name, complex_name, ...)                  \
    template <Value T, Index I>                                                 \
    using handle##_type = __VA_ARGS__;                                          \
    ZUL_KSV_DECLARE(handle##_type, real_name, float, double)                    \
    ZUL_KSV_DECLARE(handle##_type, complex_name, complex_float, complex_double) \
    ZUL_KSV_HANDLE(handle, real_name, complex_name)

// The definition is an expression in I, and in T (the build's real type for EXPORT_BY_BUILD).

#define ZUL_KSV_EXPORT_BY_WIDTH(name, ...)                           \
    ZUL_KSV_EXPORT_ONE(zul_ksv_##name, double, int64_t, __VA_ARGS__) \
    ZUL_KSV_EXPORT_ONE(zul_ksv_lp64_##name, double, int32_t, __VA_ARGS__)

#define ZUL_KSV_EXPORT_BY_BUILD(name, ...) ZUL_KSV_EXPORT_FOUR(name, float, double, __VA_ARGS__)

#define ZUL_KSV_EXPORT_BY_VALUE(real_name, complex_name, ...)  \
    ZUL_KSV_EXPORT_FOUR(real_name, float, double, __VA_ARGS__) \
    ZUL_KSV_EXPORT_FOUR(complex_name, complex_float, complex_double, __VA_ARGS__)

// ---- Pieces of the above -----------------------------------------------------------------------

#define ZUL_KSV_DECLARE(Type, name, Single, Double)    \
    ZUL_API Type<Double, int64_t> zul_ksv_##name;      \
    ZUL_API Type<Single, int64_t> zul_ksv_sp_##name;   \
    ZUL_API Type<Double, int32_t> zul_ksv_lp64_##name; \
    ZUL_API Type<Single, int32_t> zul_ksv_lp64_sp_##name;

#define ZUL_KSV_HANDLE(handle, r, c)                                                         \
    template <Value T, Index I>                                                              \
    inline constexpr auto handle =                                                           \
        for_width<I>(for_type<T>(zul_ksv_sp_##r, zul_ksv_##r, zul_ksv_sp_##c, zul_ksv_##c),  \
                     for_type<T>(zul_ksv_lp64_sp_##r, zul_ksv_lp64_##r, zul_ksv_lp64_sp_##c, \
                                 zul_ksv_lp64_##c));

#define ZUL_KSV_EXPORT_FOUR(name, Single, Double, ...)                    \
    ZUL_KSV_EXPORT_ONE(zul_ksv_##name, Double, int64_t, __VA_ARGS__)      \
    ZUL_KSV_EXPORT_ONE(zul_ksv_sp_##name, Single, int64_t, __VA_ARGS__)   \
    ZUL_KSV_EXPORT_ONE(zul_ksv_lp64_##name, Double, int32_t, __VA_ARGS__) \
    ZUL_KSV_EXPORT_ONE(zul_ksv_lp64_sp_##name, Single, int32_t, __VA_ARGS__)

#define ZUL_KSV_EXPORT_ONE(name, ValueType, IndexType, ...)      \
    [[gnu::used]] static void export_##name() {                  \
        using T [[maybe_unused]] = ValueType;                    \
        using I [[maybe_unused]] = IndexType;                    \
        ZUL_EXPORT_JUMP(name, decltype(ksv::name), __VA_ARGS__); \
    }
