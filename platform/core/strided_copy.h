// The one loop that copies a matrix between any two strided layouts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

namespace zul::platform {

/// A matrix with a stride of its own in each direction.
template <class T>
struct Strided {
    T* data;
    std::int64_t row_stride;
    std::int64_t col_stride;

    T& operator()(std::int64_t i, std::int64_t j) const {
        return data[i * row_stride + j * col_stride];
    }
    Strided from(std::int64_t i, std::int64_t j) const {
        return {&(*this)(i, j), row_stride, col_stride};
    }
    Strided transposed() const { return {data, col_stride, row_stride}; }
    operator Strided<const T>() const { return {data, row_stride, col_stride}; }
};

/// b(i, j) = map(a(i, j)) for a rows by cols matrix.
template <class T, class Map = std::identity>
void strided_copy(std::int64_t rows, std::int64_t cols, Strided<const T> a, Strided<T> b,
                  Map map = {}) {
    // The inner loop runs where the array that is spread wider is dense.
    if (std::max(a.row_stride, b.row_stride) > std::max(a.col_stride, b.col_stride)) {
        std::swap(rows, cols);
        a = a.transposed();
        b = b.transposed();
    }
    if (a.row_stride == 1 && b.row_stride == 1) {
        for (std::int64_t j = 0; j < cols; ++j) {
            std::transform(&a(0, j), &a(0, j) + rows, &b(0, j), map);
        }
        return;
    }
    // A band is narrow enough for the other array's cache lines to last until they are used up.
    constexpr std::int64_t band = 256 / sizeof(T);
    constexpr std::int64_t per_line = 64 / sizeof(T);
    // The processor does not foresee long strides.
    constexpr std::int64_t lookahead = 8;
    for (std::int64_t first = 0; first < rows; first += band) {
        const std::int64_t end = std::min(first + band, rows);
        for (std::int64_t j = 0; j < cols; ++j) {
            for (std::int64_t i = first; i < end && j + lookahead < cols; i += per_line) {
                __builtin_prefetch(a.row_stride == 1 ? &a(i, j + lookahead) : &b(i, j + lookahead));
            }
            for (std::int64_t i = first; i < end; ++i) b(i, j) = map(a(i, j));
        }
    }
}

}  // namespace zul::platform
