// The shape of a factored front, and the one walk over its panels of reflectors by which they are
// sized, formed, stored and applied.
//
// A front's t_part holds the reflectors' scalars, then the vectors of each pivot panel, and for a
// tall front those of each contribution panel. A vector is kept from its unit head down to the
// last row that it reaches, so that a staircase that falls one row a column, as that of a front
// that takes up its child's triangle, costs no more than it holds. A pivot panel's triangular
// factor lies in r_part; a contribution panel's is only needed while it updates its front.
#pragma once

#include <numeric>

#include "sparse_qr/steps.h"
#include "support/views.h"

namespace zul::sparse_qr {

inline constexpr int64_t pivot_panel_width = 24;
inline constexpr int64_t contribution_panel_width = 32;

/// What a front passes to its parent: rows over the columns that are not its pivots.
struct Contribution {
    int64_t rows, cols;
    /// A tall front is reduced to the end, and passes a triangle instead of a taller block.
    bool triangular;

    /// The first of those columns that row k holds.
    int64_t first_column(int64_t k) const { return triangular ? k : 0; }
    /// Where row k starts in a block that holds the rows one after another, each from its first
    /// column on.
    int64_t row_start(int64_t k) const {
        return triangular ? k * cols - k * (k - 1) / 2 : k * cols;
    }
    /// The rows that hold column q.
    int64_t column_rows(int64_t q) const { return triangular ? std::min(q + 1, rows) : rows; }
    /// Where column q starts in a block that holds the columns one after another, each from its
    /// first row down to its last, as the front and the parent's front lie.
    int64_t column_start(int64_t q) const {
        if (!triangular) return q * rows;
        return q < rows ? q * (q + 1) / 2 : rows * (rows + 1) / 2 + (q - rows) * rows;
    }
};

template <Index I>
Contribution contribution_of(const Front<I>& front) {
    const int64_t rows = std::max<int64_t>(front.nrows - front.rank, 0);
    const int64_t cols = front.ncols - front.npiv;
    return {std::min(rows, cols), cols, rows > cols};
}

/// The values of a front's block of contribution rows, or with pivoting, before the front is
/// factored and its dead columns known, a bound on them.
template <Index I>
int64_t contribution_values(const Front<I>& front, bool pivoting) {
    const int64_t cols = front.ncols - front.npiv;
    if (pivoting) return std::min<int64_t>(front.nrows, cols) * cols;
    const Contribution block = contribution_of(front);
    return block.row_start(block.rows);
}

/// Where the first value of contribution row k of a front lies: in the front's own block, which
/// lies by columns, or with the pool's slot offsets, in the pool that all fronts share, where each
/// row lies whole in its slot. `block` is what the front passes.
template <Index I>
inline int64_t contribution_row(const Front<I>& front, const Contribution& block, int64_t k,
                                const int64_t* slot_offset) {
    return slot_offset ? slot_offset[front.cb_rows[k]]
                       : block.column_start(block.first_column(k)) + k;
}

/// How many entries of the staircase a factorization may read.
template <Index I>
int64_t staircase_length(const Front<I>& front, bool pivoting) {
    if (pivoting) return std::min<int64_t>(int64_t{front.nrows} + front.npiv, front.ncols);
    return front.nrows > front.ncols ? front.ncols : front.npiv;
}

/// Consecutive reflectors that are applied as one block.
struct Panel {
    bool pivot;
    Slice columns;
    /// The rows of the front that it reaches. The first is also the number of its first reflector.
    Slice rows;
    /// In t_part.
    int64_t offset;

    /// The values kept of the vector of its column u: its head, then the rows that it reaches.
    template <Index I>
    int64_t length(const Front<I>& front, int64_t u) const {
        const int64_t head = rows.begin + u;
        return std::clamp<int64_t>(front.cntr[columns.begin + u] - head, 1, rows.end - head);
    }

    template <Index I>
    int64_t size(const Front<I>& front) const {
        int64_t values = 0;
        for (int64_t u = 0; u < columns.size(); ++u) values += length(front, u);
        return values;
    }

    /// Calls visit(u, vector, length) for its columns in order.
    template <class T, Index I>
    void for_each_vector(const Front<I>& front, auto visit) const {
        T* vector = static_cast<T*>(front.t_part) + offset;
        for (int64_t u = 0; u < columns.size(); ++u) {
            const int64_t values = length(front, u);
            visit(u, vector, values);
            vector += values;
        }
    }

    /// A pivot panel's triangular factor.
    template <class T, Index I>
    MatrixView<T> factor(const Front<I>& front) const {
        const int64_t order = columns.size();
        return {static_cast<T*>(front.r_part) + rows.begin * (front.ncols + int64_t{1}), order,
                order, front.ncols + int64_t{1}};
    }
};

/// R transposed: element (c, j) is R(j, c), for c >= j.
template <class T, Index I>
MatrixView<T> r_transposed(const Front<I>& front) {
    return {static_cast<T*>(front.r_part) + 1, front.ncols, front.npiv, front.ncols + int64_t{1}};
}

/// Walks the columns of a front that get a reflector, and calls close(panel, window_end) for each
/// panel. A panel spans a window of columns, but ends early at a dead one.
///
/// live(j, row, window_end) is asked once for each column, in order, whether it gets the reflector
/// that starts at `row`. The result is the number of values in t_part.
template <Index I>
int64_t walk_panels(const Front<I>& front, auto live, auto close) {
    int64_t dead = 0;
    // The offsets cannot start before the number of scalars is known; they are at most this many.
    int64_t offset = std::min<int64_t>(int64_t{front.nrows} + front.npiv, front.ncols);
    const auto walk = [&](bool pivot, int64_t first, int64_t end) {
        while (first < end) {
            const int64_t window_end =
                std::min(first + (pivot ? pivot_panel_width : contribution_panel_width), end);
            int64_t j = first;
            while (j < window_end && live(j, j - dead, window_end)) ++j;
            if (j > first) {
                const Panel panel{pivot,
                                  {first, j},
                                  {first - dead, std::max<int64_t>(j - dead, front.cntr[j - 1])},
                                  offset};
                close(panel, window_end);
                offset += panel.size(front);
            }
            dead += j < window_end;
            first = j + (j < window_end);
        }
    };
    walk(true, 0, front.npiv);
    if (front.nrows + dead > front.ncols) walk(false, front.npiv, front.ncols);
    return offset;
}

/// The same over a front whose dead columns are known.
template <Index I>
int64_t for_each_panel(const Front<I>& front, auto visit) {
    const auto live = [&](int64_t j, int64_t, int64_t) {
        return j >= front.npiv || !front.pivot_cols[j];
    };
    return walk_panels(front, live, [&](const Panel& panel, int64_t) { visit(panel); });
}

/// Calls own(row, column) for each row of A that starts in front f, and passed(child, k, column)
/// for each contribution row of its children; `column` is the local column in which the row starts.
/// `contribution` tells what a child passes, and `local` maps positions to the front's columns.
template <Index I>
void for_each_incoming_row(const Context<I>& qr, int64_t f, const I* local, auto contribution,
                           auto own, auto passed) {
    for (const I row : qr.own_rows(f)) own(row, local[qr.row_lead[row]]);
    for (const I c : std::span(qr.fronts[f].children, qr.fronts[f].nchildren)) {
        const Front<I>& child = qr.fronts[c];
        const Contribution block = contribution(child);
        for (int64_t k = 0; k < block.rows; ++k)
            passed(child, k, local[child.cols[child.npiv + block.first_column(k)]]);
    }
}

/// Fills `local`, and sets starts[c] to the number of rows that start before column c.
template <Index I>
void count_incoming_rows(const Context<I>& qr, int64_t f, auto contribution, I* local, I* starts) {
    const Front<I>& front = qr.fronts[f];
    for (I c = 0; c < front.ncols; ++c) local[front.cols[c]] = c;
    std::fill_n(starts, front.ncols + 1, 0);
    for_each_incoming_row(
        qr, f, local, contribution, [&](I, I column) { ++starts[column + 1]; },
        [&](const Front<I>&, int64_t, I column) { ++starts[column + 1]; });
    std::partial_sum(starts, starts + front.ncols + 1, starts);
}

}  // namespace zul::sparse_qr
