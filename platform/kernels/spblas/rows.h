// The product and the solve of any matrix that can be walked by rows. Such a `Rows` has
// visit(i, f), which calls f(j, value) for each entry of row i, all counted from 0.
#pragma once

#include "kernels/spblas/panel.h"
#include "kernels/spblas/reading.h"

namespace zul::platform::spblas {

template <Value T, Index I>
struct CsrRows {
    const T* val;
    const I *indices, *starts, *ends;
    /// The position of val[0], and the index of the first column.
    int64_t origin, base;

    Slice positions(int64_t i) const { return {starts[i] - origin, ends[i] - origin}; }
    int64_t column(int64_t p) const { return indices[p] - base; }
    void visit(int64_t i, auto f) const {
        const Slice row = positions(i);
        for (int64_t p = row.begin; p < row.end; ++p) f(column(p), val[p]);
    }
};

template <Value T>
[[gnu::flatten, gnu::noinline]] void add_rows_to_panel(auto a, Slice rows, Reading<T> reading,
                                                       auto b, auto c) {
    using Row = typename decltype(c)::Row;
    for (int64_t i = rows.begin; i < rows.end; ++i) {
        const Row x = reading.scatter.active ? reading.scatter.alpha * b.load(i) : Row{};
        Row sum;
        a.visit(i, [&](int64_t j, T v) {
            if (reading.keeps(i, j)) {
                if (reading.gather.active) sum += reading.gather.value(v) * b.load(j);
                if (reading.scatter.active) c.add(j, reading.scatter.value(v) * x);
            } else if (i == j) {
                reading.add_diagonal_entry(i, v, b, c);
            }
        });
        if (reading.gather.active) c.add(i, reading.gather.alpha * sum);
    }
}

/// Adds to C what the entries of these rows contribute. A unit diagonal is left to the caller.
template <Value T>
void add_rows(auto a, Slice rows, const Reading<T>& reading, const Operands<T>& operands) {
    operands.for_each_panel([&](auto b, auto c) { add_rows_to_panel(a, rows, reading, b, c); });
}

/// Substitution. A transposed triangle is met by columns, so each unknown is then subtracted from
/// those still to come.
template <Value T>
[[gnu::flatten, gnu::noinline]] void solve_panel(auto a, int64_t order, zul::spblas::Variant v,
                                                 auto c) {
    const Reading<T> reading(v, 1);
    const Conjugation<T> value(v.conjugated);
    const bool forward = v.lower != v.transposed;
    for (int64_t step = 0; step < order; ++step) {
        const int64_t i = forward ? step : order - 1 - step;
        auto x = c.load(i);
        T pivot = 0;
        if (!v.transposed) {
            a.visit(i, [&](int64_t j, T entry) {
                if (reading.keeps(i, j)) {
                    x -= value(entry) * c.load(j);
                } else if (i == j) {
                    pivot += entry;
                }
            });
        } else if (!v.unit) {
            a.visit(i, [&](int64_t j, T entry) {
                if (i == j) pivot += entry;
            });
        }
        if (!v.unit) x /= value(pivot);
        c.store(i, x);
        if (!v.transposed) continue;
        a.visit(i, [&](int64_t j, T entry) {
            if (reading.keeps(i, j)) c.add(j, -value(entry) * x);
        });
    }
}

/// C = op(A)^-1 C, for a triangular or a diagonal variant.
template <Value T>
void solve_rows(auto a, int64_t order, zul::spblas::Variant v, const Operands<T>& operands) {
    operands.for_each_panel([&](auto, auto c) { solve_panel<T>(a, order, v, c); });
}

}  // namespace zul::platform::spblas
