// Non-owning views of dense matrices, strided vectors and one-based arrays.
#pragma once

#include <cstdint>
#include <type_traits>

#include "support/options.h"
#include "support/split.h"

namespace zul {

/// A vector as the BLAS passes it: `data` is the lowest address, so with a negative increment
/// element 0 lies at the far end.
template <class T>
struct VectorView {
    T* data = nullptr;
    std::int64_t size = 0;
    std::int64_t inc = 1;

    constexpr T& operator[](std::int64_t i) const {
        return data[(inc < 0 ? i + 1 - size : i) * inc];
    }
    constexpr VectorView slice(Slice s) const {
        return {data + (inc < 0 ? s.end - size : s.begin) * inc, s.size(), inc};
    }
    constexpr operator VectorView<const T>() const { return {data, size, inc}; }
};

/// A column-major matrix.
template <class T>
struct MatrixView {
    T* data = nullptr;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::int64_t ld = 1;

    constexpr T& operator()(std::int64_t i, std::int64_t j) const { return data[i + j * ld]; }
    constexpr bool empty() const { return rows <= 0 || cols <= 0; }

    constexpr MatrixView block(Slice r, Slice c) const {
        return {data + r.begin + c.begin * ld, r.size(), c.size(), ld};
    }
    constexpr MatrixView row_block(Slice r) const { return block(r, {0, cols}); }
    constexpr MatrixView col_block(Slice c) const { return block({0, rows}, c); }
    constexpr VectorView<T> row(std::int64_t i) const { return {data + i, cols, ld}; }
    constexpr VectorView<T> col(std::int64_t j) const { return {data + j * ld, rows, 1}; }

    // The sizes of op(A), and the parts of A that hold some of its rows or columns.
    constexpr std::int64_t op_rows(Op op) const { return op == Op::none ? rows : cols; }
    constexpr std::int64_t op_cols(Op op) const { return op == Op::none ? cols : rows; }
    constexpr MatrixView op_row_block(Op op, Slice r) const {
        return op == Op::none ? row_block(r) : col_block(r);
    }
    constexpr MatrixView op_col_block(Op op, Slice c) const {
        return op == Op::none ? col_block(c) : row_block(c);
    }

    constexpr operator MatrixView<const T>() const { return {data, rows, cols, ld}; }
};

/// The stored matrix A of which op(A) is `rows` by `cols`.
template <class T>
constexpr MatrixView<T> operand(Op op, T* data, std::int64_t rows, std::int64_t cols,
                                std::int64_t ld) {
    return op == Op::none ? MatrixView<T>{data, rows, cols, ld}
                          : MatrixView<T>{data, cols, rows, ld};
}

// Read-only parameters. T is deduced from the routine's output, and writable views convert.
template <class T>
using MatrixIn = std::type_identity_t<MatrixView<const T>>;
template <class T>
using VectorIn = std::type_identity_t<VectorView<const T>>;

/// An array whose first element has index 1.
template <class T>
class OneBased {
public:
    constexpr OneBased() = default;
    constexpr OneBased(T* first) : first_(first) {}

    constexpr T& operator[](std::int64_t i) const { return first_[i - 1]; }
    /// The address of element i, which may be one past the last.
    constexpr T* at(std::int64_t i) const { return first_ + (i - 1); }
    constexpr T* data() const { return first_; }
    constexpr operator OneBased<const T>() const { return first_; }

private:
    T* first_ = nullptr;
};

}  // namespace zul
