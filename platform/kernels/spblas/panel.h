// Dense operands, taken a few columns at a time so that one pass over a sparse matrix serves them
// all.
#pragma once

#include <type_traits>

#include "support/split.h"
#include "support/value.h"

namespace zul::platform::spblas {

/// The lanes must end up in registers, which needs the loop gone.
#define ZUL_EACH_LANE(w) _Pragma("GCC unroll 32") for (int w = 0; w < Width; ++w)

/// One row of a panel.
template <Value T, int Width>
struct Lanes {
    T lane[Width] = {};

    void operator+=(const Lanes& other) { ZUL_EACH_LANE(w) lane[w] += other.lane[w]; }
    void operator-=(const Lanes& other) { ZUL_EACH_LANE(w) lane[w] -= other.lane[w]; }
    void operator/=(T divisor) { ZUL_EACH_LANE(w) lane[w] /= divisor; }
    friend Lanes operator*(T factor, const Lanes& x) {
        Lanes product;
        ZUL_EACH_LANE(w) product.lane[w] = factor * x.lane[w];
        return product;
    }
};

/// `Width` adjacent columns of a dense matrix.
template <class T, int Width, bool RowMajor>
struct Panel {
    using Row = Lanes<std::remove_const_t<T>, Width>;
    static constexpr int width = Width;

    T* data;
    int64_t ld;

    T& at(int64_t i, int w) const { return RowMajor ? data[i * ld + w] : data[i + w * ld]; }
    Row load(int64_t i) const {
        Row row;
        ZUL_EACH_LANE(w) row.lane[w] = at(i, w);
        return row;
    }
    void store(int64_t i, const Row& row) const { ZUL_EACH_LANE(w) at(i, w) = row.lane[w]; }
    void add(int64_t i, Row row) const {
        row += load(i);
        store(i, row);
    }
};

#undef ZUL_EACH_LANE

/// Some columns of an input B and an output C. For a solve both are the same matrix.
template <Value T>
struct Operands {
    const T* b;
    int64_t ldb;
    T* c;
    int64_t ldc;
    bool row_major;
    Slice columns;

    static Operands vectors(const T* x, T* y) { return {x, 1, y, 1, false, {0, 1}}; }
    static Operands in_place(T* c, int64_t ldc, bool row_major, Slice columns) {
        return {c, ldc, c, ldc, row_major, columns};
    }

    const T& input(int64_t i, int64_t j) const { return b[row_major ? i * ldb + j : i + j * ldb]; }
    T& output(int64_t i, int64_t j) const { return c[row_major ? i * ldc + j : i + j * ldc]; }

    /// Calls visit(i, j) for these rows of the columns, in the order of memory.
    void for_each(Slice rows, auto visit) const {
        const Slice outer = row_major ? rows : columns, inner = row_major ? columns : rows;
        for (int64_t p = outer.begin; p < outer.end; ++p) {
            if (row_major) {
                for (int64_t j = inner.begin; j < inner.end; ++j) visit(p, j);
            } else {
                for (int64_t i = inner.begin; i < inner.end; ++i) visit(i, p);
            }
        }
    }

    /// C = beta C in these rows. A beta of 0 does not read them.
    void scale(Slice rows, T beta) const {
        if (beta == T(0)) {
            for_each(rows, [*this](int64_t i, int64_t j) { output(i, j) = 0; });
        } else if (beta != T(1)) {
            for_each(rows, [*this, beta](int64_t i, int64_t j) { output(i, j) *= beta; });
        }
    }

    /// C += alpha B in these rows.
    void add_identity(Slice rows, T alpha) const {
        for_each(rows,
                 [*this, alpha](int64_t i, int64_t j) { output(i, j) += alpha * input(i, j); });
    }

    /// Calls body(panel of B, panel of C) until the columns are covered. Row-major panels are up to
    /// `Widest` columns wide.
    template <int Widest = 4>
    void for_each_panel(auto body) const {
        if (!row_major) return for_each_column_panel(body);
        cover<Widest, true>(columns.begin, body);
    }

    /// For the formats whose operands are always column-major.
    void for_each_column_panel(auto body) const { cover<4, false>(columns.begin, body); }

private:
    template <int Width, bool RowMajor>
    void cover(int64_t j, auto& body) const {
        for (; j + Width <= columns.end; j += Width) {
            body(Panel<const T, Width, RowMajor>{b + (RowMajor ? j : j * ldb), ldb},
                 Panel<T, Width, RowMajor>{c + (RowMajor ? j : j * ldc), ldc});
        }
        if constexpr (Width > 1) cover<(Width > 4 ? 4 : Width / 2), RowMajor>(j, body);
    }
};

}  // namespace zul::platform::spblas
