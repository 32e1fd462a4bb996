// Owning arrays and objects in the core's memory. A refused allocation leaves them null.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "platform/services.h"

namespace zul {

/// An array of plain values. Test it before use: `Buffer<T> work(n); if (!work) return no_memory;`
template <class T>
class Buffer {
    static_assert(std::is_trivially_copyable_v<T> || std::is_trivially_destructible_v<T>);

public:
    Buffer() = default;

    /// The elements are not initialised. A size of 0 is granted; a negative one is refused.
    explicit Buffer(std::int64_t size, int alignment = 64) {
        if (fits(size)) data_ = static_cast<T*>(zul_serv_malloc(size * sizeof(T), alignment));
        if (data_) size_ = size;
    }

    static Buffer filled(std::int64_t size, const T& value, int alignment = 64) {
        Buffer buffer(size, alignment);
        std::uninitialized_fill_n(buffer.data_, buffer.size_, value);
        return buffer;
    }

    /// Also for elements that cannot be copied, such as atomics.
    static Buffer zeroed(std::int64_t size, int alignment = 64) {
        Buffer buffer(size, alignment);
        std::uninitialized_value_construct_n(buffer.data_, buffer.size_);
        return buffer;
    }

    static Buffer copy_of(const T* source, std::int64_t size, int alignment = 64) {
        Buffer buffer(size, alignment);
        std::uninitialized_copy_n(source, buffer.size_, buffer.data_);
        return buffer;
    }

    /// Takes over an array that came from the core's services.
    static Buffer adopt(T* data, std::int64_t size) {
        Buffer buffer;
        buffer.data_ = data;
        buffer.size_ = data ? size : 0;
        return buffer;
    }

    Buffer(Buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Buffer& operator=(Buffer other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~Buffer() {
        if (data_) zul_serv_free(data_);
    }

    /// Keeps the leading elements and the alignment. When refused, the buffer is as it was.
    [[nodiscard]] bool resize(std::int64_t size) {
        if (!data_) return bool(*this = Buffer(size));
        void* moved = fits(size) ? zul_serv_realloc(data_, size * sizeof(T)) : nullptr;
        if (!moved) return false;
        data_ = static_cast<T*>(moved);
        size_ = size;
        return true;
    }

    /// Hands the array to an owner who will call zul_serv_free.
    [[nodiscard]] T* release() {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }

    explicit operator bool() const { return data_ != nullptr; }
    T* data() const { return data_; }
    std::int64_t size() const { return size_; }
    T& operator[](std::int64_t i) const { return data_[i]; }
    T* begin() const { return data_; }
    T* end() const { return data_ + size_; }
    std::span<T> span() const { return {data_, static_cast<std::size_t>(size_)}; }

private:
    static bool fits(std::int64_t size) {
        return size >= 0 && static_cast<std::size_t>(size) <= PTRDIFF_MAX / sizeof(T);
    }

    T* data_ = nullptr;
    std::int64_t size_ = 0;
};

struct DestroyAndFree {
    template <class T>
    void operator()(T* object) const {
        object->~T();
        zul_serv_free(object);
    }
};

/// One object with a destructor, such as a record that holds Buffers.
template <class T>
using Owned = std::unique_ptr<T, DestroyAndFree>;

template <class T, class... Args>
Owned<T> make_owned(Args&&... args) {
    void* memory = zul_serv_malloc(sizeof(T), std::max<int>(alignof(T), 64));
    return Owned<T>(memory ? new (memory) T(std::forward<Args>(args)...) : nullptr);
}

}  // namespace zul
