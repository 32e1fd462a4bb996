// What the blocked drivers share: work arrays, moving blocks, and a loop over parts.
#pragma once

#include "lapack/core.h"
#include "platform/tkr.h"
#include "support/buffer.h"
#include "support/views.h"

namespace zul::lapack {

/// The caller's work array if it is long enough, and else one of our own; null if that is refused.
template <Value T>
class Workspace {
public:
    Workspace(T* work, int64_t lwork, int64_t wanted)
        : own_(lwork < wanted ? Buffer<T>(wanted, work_alignment) : Buffer<T>()),
          data_(lwork < wanted ? own_.data() : work) {}

    explicit operator bool() const { return data_ != nullptr; }
    T* data() const { return data_; }

private:
    Buffer<T> own_;
    T* data_;
};

/// Stores a work size in the real part of work[0], and leaves an imaginary part alone.
template <Value T>
void store_real_size(T* work, int64_t size) {
    *reinterpret_cast<real_t<T>*>(work) = stored_size<real_t<T>>(size);
}

/// The size that a query has left in work[0].
template <Value T>
int64_t answered_size(T answer) {
    return static_cast<int64_t>(std::real(answer));
}

/// Which elements of a block: "A" for all, "U" or "L" for a trapezoid with its diagonal.
template <Value T>
void copy_block(const char* elements, MatrixIn<T> from, MatrixView<T> to) {
    call<core::xlacpy<T>>(elements, to.rows, to.cols, from.data, from.ld, to.data, to.ld);
}

template <Value T>
void clear_block(MatrixView<T> block) {
    for (int64_t j = 0; j < block.cols; ++j) std::fill_n(&block(0, j), block.rows, T(0));
}

/// Rows of C under a factor from the left, and columns under one from the right.
template <class T>
MatrixView<T> mixed_lines(Side side, MatrixView<T> c, Slice lines) {
    return side == Side::left ? c.row_block(lines) : c.col_block(lines);
}

/// The other direction, in which C can be cut into slices that are transformed independently.
template <class T>
MatrixView<T> independent_lines(Side side, MatrixView<T> c, Slice lines) {
    return side == Side::left ? c.col_block(lines) : c.row_block(lines);
}

/// Calls body(i) for each i in [0, count), offering an index to the thread that had it last.
void for_each_with_affinity(int64_t count, tkr::AffinityPartitioner& affinity, auto body) {
    const auto piece = [&](tkr::Range range) {
        for (int64_t i = range.begin; i < range.end; ++i) body(i);
    };
    tkr::parallel_for({0, count}, piece, affinity);
}

}  // namespace zul::lapack
