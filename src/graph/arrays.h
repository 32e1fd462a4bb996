// Arrays whose element type is a tag: allocating them, and moving their elements bit for bit.
#pragma once

#include <cstddef>
#include <cstring>

#include "graph/records.h"
#include "support/buffer.h"

namespace zul::graph {

inline constexpr int alignment = 4096;

/// The address of element k. A null array stays null.
inline const void* element(const void* array, i64 k, int width) {
    return array ? static_cast<const std::byte*>(array) + k * width : nullptr;
}
inline void* element(void* array, i64 k, int width) {
    return array ? static_cast<std::byte*>(array) + k * width : nullptr;
}

/// to[k] = from[i]. The two may be the same element.
inline void copy_element(void* to, i64 k, const void* from, i64 i, int width) {
    auto* target = static_cast<std::byte*>(to) + k * width;
    const auto* source = static_cast<const std::byte*>(from) + i * width;
    if (width == 4) {
        std::memmove(target, source, 4);
    } else if (width == 8) {
        std::memmove(target, source, 8);
    } else {
        *target = *source;
    }
}

/// An owned array that no record holds yet. Null when the memory was refused.
class NewArray {
public:
    NewArray() = default;
    NewArray(i64 count, Type type) : type_(type) {
        if (count >= 0 && count <= PTRDIFF_MAX / 8)
            bytes_ = Buffer<std::byte>(count * width_of(type), alignment);
    }

    static NewArray zeroed(i64 count, Type type) {
        NewArray array;
        array.type_ = type;
        if (void* data = zul_serv_calloc(count, width_of(type), alignment))
            array.bytes_ =
                Buffer<std::byte>::adopt(static_cast<std::byte*>(data), count * width_of(type));
        return array;
    }

    explicit operator bool() const { return bool(bytes_); }
    void* data() const { return bytes_.data(); }
    Type type() const { return type_; }
    WritableIntegers integers() const { return {data(), type_}; }

    /// Hands the array to a record.
    [[nodiscard]] Array release() { return {bytes_.release(), 1, type_}; }

private:
    Buffer<std::byte> bytes_;
    Type type_ = 0;
};

struct NewForm {
    NewArray pointers, indices, values;

    explicit operator bool() const { return pointers && indices && values; }
    [[nodiscard]] Form release() {
        return {pointers.release(), indices.release(), values.release()};
    }
};

/// The types of a form's three arrays.
struct FormTypes {
    Type pointer, index, value;
};

inline FormTypes types_of(const Form& form) {
    return {form.pointers.type, form.indices.type, form.values.type};
}

/// A form of these types that will own the arrays an instance stores in it.
inline Form form_to_receive(FormTypes types) {
    return {{nullptr, 1, types.pointer}, {nullptr, 1, types.index}, {nullptr, 1, types.value}};
}

}  // namespace zul::graph
