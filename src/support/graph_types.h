// The element types of graph arrays, and the lists from which families of typed names are made.
#pragma once

#include <concepts>
#include <cstdint>

#include "zul/graph.h"

namespace zul::graph {

// The types bear the tokens that stand for them in names, so one macro argument gives both.
using i32 = std::int32_t;
using i64 = std::int64_t;
using fp32 = float;
using fp64 = double;
using bl = std::uint8_t;  ///< Any byte may be stored, and counts with its value.

using Type = zul_graph_type_tag;

template <class T>
inline constexpr Type tag = std::same_as<T, i32>    ? ZUL_GRAPH_INT32
                            : std::same_as<T, i64>  ? ZUL_GRAPH_INT64
                            : std::same_as<T, fp32> ? ZUL_GRAPH_FP32
                            : std::same_as<T, fp64> ? ZUL_GRAPH_FP64
                                                    : ZUL_GRAPH_BOOL;

/// Bytes of an element; 0 for an unknown tag.
constexpr int width_of(Type type) {
    if (type == tag<i32> || type == tag<fp32>) return 4;
    if (type == tag<i64> || type == tag<fp64>) return 8;
    return type == tag<bl>;
}

constexpr bool is_value_type(Type type) { return width_of(type) > 0; }
constexpr bool is_index_type(Type type) { return type == tag<i32> || type == tag<i64>; }

/// An int32 or int64 array whose width is known only at run time. For what is read once a row,
/// where the test costs nothing and saves compiling the loop twice.
struct Integers {
    const void* data;
    Type type;

    i64 operator[](i64 k) const {
        return type == tag<i32> ? static_cast<const i32*>(data)[k]
                                : static_cast<const i64*>(data)[k];
    }
};

struct WritableIntegers : Integers {
    WritableIntegers(void* data, Type type) : Integers{data, type} {}

    void set(i64 k, i64 value) const {
        if (type == tag<i32>) {
            static_cast<i32*>(const_cast<void*>(data))[k] = static_cast<i32>(value);
        } else {
            static_cast<i64*>(const_cast<void*>(data))[k] = value;
        }
    }
};

/// The number of i in [0, n) whose two pointers are equal.
inline i64 count_empty(i64 n, Integers pointers) {
    i64 empty = 0;
    for (i64 i = 0; i < n; ++i) empty += pointers[i] == pointers[i + 1];
    return empty;
}

}  // namespace zul::graph

// Each list calls X with the further arguments and then its own tokens. Lists nest by passing one
// as the other's X. A macro cannot nest in itself, hence the twins for a mask's types.
#define ZUL_GRAPH_INDEX_TYPES(X, ...) \
    X(__VA_ARGS__ __VA_OPT__(, ) i32) X(__VA_ARGS__ __VA_OPT__(, ) i64)
#define ZUL_GRAPH_MASK_INDEX_TYPES(X, ...) \
    X(__VA_ARGS__ __VA_OPT__(, ) i32) X(__VA_ARGS__ __VA_OPT__(, ) i64)
#define ZUL_GRAPH_VALUE_TYPES(X, ...)  \
    X(__VA_ARGS__ __VA_OPT__(, ) i32)  \
    X(__VA_ARGS__ __VA_OPT__(, ) i64)  \
    X(__VA_ARGS__ __VA_OPT__(, ) fp32) \
    X(__VA_ARGS__ __VA_OPT__(, ) fp64) X(__VA_ARGS__ __VA_OPT__(, ) bl)
#define ZUL_GRAPH_MASK_VALUE_TYPES(X, ...) \
    X(__VA_ARGS__ __VA_OPT__(, ) i32)      \
    X(__VA_ARGS__ __VA_OPT__(, ) i64)      \
    X(__VA_ARGS__ __VA_OPT__(, ) fp32)     \
    X(__VA_ARGS__ __VA_OPT__(, ) fp64) X(__VA_ARGS__ __VA_OPT__(, ) bl)
#define ZUL_GRAPH_ONLY_I32(X, ...) X(__VA_ARGS__, i32)

/// X(..., pointer type, index type)
#define ZUL_GRAPH_PATTERNS(X, ...)                           \
    ZUL_GRAPH_INDEX_TYPES(X, __VA_ARGS__ __VA_OPT__(, ) i32) \
    ZUL_GRAPH_INDEX_TYPES(X, __VA_ARGS__ __VA_OPT__(, ) i64)

/// X(..., pointer type, index type, value type)
#define ZUL_GRAPH_FORMS(X, ...) \
    ZUL_GRAPH_PATTERNS(ZUL_GRAPH_VALUE_TYPES, X __VA_OPT__(, ) __VA_ARGS__)

/// A flag is an argument that is either empty or a piece of the name, such as _nomatval.
#define ZUL_GRAPH_HAS(flag) (sizeof(#flag) > 1)
