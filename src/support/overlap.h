// Where operands lie in memory: the tests of whether two arrays that need not be one overlap.
#pragma once

#include <cstdint>

namespace zul {

/// A pointer as a number. Pointers into arrays that need not be one are compared as numbers: the
/// operators of the language order only pointers into one array.
inline std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

/// Whether the `x_size` entries from x and the `y_size` entries from y share memory.
template <class T>
bool spans_meet(const T* x, std::int64_t x_size, const T* y, std::int64_t y_size) {
    return address(x) < address(y + y_size) && address(y) < address(x + x_size);
}

}  // namespace zul
