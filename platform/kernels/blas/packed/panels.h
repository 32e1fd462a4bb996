// Packed panels, and the register-blocked product that reads them in place.
//
// A block of `count` rows of op(A), or columns of op(B), is a run of micro-panels of mr rows or nr
// columns. A micro-panel holds its lines side by side for one step of k after another. For narrow
// elements a step is as many k as fill 32 bits. Zeros pad the last micro-panel and the last step.
#pragma once

#include "support/narrow_value.h"
#include "support/product_family.h"
#include "support/views.h"

namespace zul::platform {

/// Rows of op(A) or columns of op(B), each `depth` long.
template <class E>
struct Lines {
    const E* data;
    int64_t count, depth;
    int64_t line_stride, depth_stride;

    E operator()(int64_t line, int64_t p) const {
        return data[line * line_stride + p * depth_stride];
    }

    static Lines rows_of(Op op, MatrixView<const E> a) {
        return op == Op::none ? Lines{a.data, a.rows, a.cols, 1, a.ld}
                              : Lines{a.data, a.cols, a.rows, a.ld, 1};
    }
    static Lines columns_of(Op op, MatrixView<const E> b) {
        return rows_of(op == Op::none ? Op::trans : Op::none, b);
    }
};

/// sums[line] = factor times the sum of the line.
template <class F, class E>
void sum_lines(const Lines<E>& lines, int factor, void* destination) {
    using Sum = std::conditional_t<F::integer, uint32_t, float>;
    const auto value = [&](int64_t line, int64_t p) {
        if constexpr (F::integer) {
            return Sum(lines(line, p));
        } else {
            return bf16_to_float(lines(line, p));
        }
    };
    Sum* sums = static_cast<Sum*>(destination);
    std::fill_n(sums, lines.count, Sum(0));
    if (factor == 0) return;
    if (lines.line_stride == 1) {
        for (int64_t p = 0; p < lines.depth; ++p) {
            for (int64_t line = 0; line < lines.count; ++line) sums[line] += value(line, p);
        }
    } else {
        for (int64_t line = 0; line < lines.count; ++line) {
            Sum sum = 0;
            for (int64_t p = 0; p < lines.depth; ++p) sum += value(line, p);
            sums[line] = sum;
        }
    }
    for (int64_t line = 0; line < lines.count; ++line) sums[line] *= factor;
}

/// The panel routines of one family at one processor level.
template <class F>
struct Panels {
    using A = typename F::A;
    using B = typename F::B;
    using C = typename F::C;

    /// The k of one step.
    static constexpr int64_t kr = sizeof(C) / sizeof(A);
    /// No level's mr or nr is larger.
    static constexpr int64_t widest = 48;

    int64_t mr, nr;
    void (*pack_a)(const Lines<A>& rows, typename F::Scalar scale, A* panels);
    void (*pack_b)(const Lines<B>& columns, typename F::Scalar scale, B* panels);
    /// c = alpha a b + beta c, where beta = 0 does not read c. Integers wrap at 32 bits.
    void (*multiply)(C alpha, const A* a, const B* b, int64_t depth, C beta, MatrixView<C> c);

    static const Panels& at(int processor_code);

    /// An element as it is packed. Narrow ones are never scaled, and a scale of 0 gives 0.
    template <class E>
    static E scaled([[maybe_unused]] typename F::Scalar scale, E element) {
        if constexpr (F::narrow) {
            return element;
        } else {
            return scale == 0 ? 0 : scale * element;
        }
    }
};

}  // namespace zul::platform
