// One front on one worker: assembled, factored, and stored.
#include <atomic>

#include "blas/sequential.h"
#include "dispatch/call.h"
#include "sparse_qr/panels.h"
#include "support/spin_wait.h"

namespace zul::sparse_qr {
namespace {

/// larfx has unrolled loops up to this order.
constexpr int64_t longest_short_reflector = 10;
/// A dependent column leaves about this many roundings of the largest column.
constexpr int dead_column_roundings = 100;
/// A panel whose vectors fill less than this share of its block is applied reflector by reflector.
constexpr int64_t thin_panel_fill = 2;
/// So is a panel whose block update takes fewer products than this of its block's values with the
/// columns it updates: below it, forming and applying the block costs more in its calls and their
/// packing than the reflectors' passes, which are short and stay in cache.
constexpr int64_t least_block_update = 100'000;

template <class T, Index I>
MatrixView<T> dense(const Front<I>& front, T* front_work) {
    return {front_work, front.nrows, front.ncols, std::max<int64_t>(front.nrows, 1)};
}

/// Rows of a block that are copied side by side, since one side of a copy lies by rows and the
/// other by columns.
constexpr int64_t band = 8;
/// Rows of a child's triangle that go into the front together.
constexpr int64_t triangle_band = 64;

/// Calls copy(b, c) for rows top + b of a band and their columns c from first_column(top + b); the
/// first columns rise with the row.
void for_each_in_band(int64_t top, int64_t rows, int64_t cols, auto first_column, auto copy) {
    const int64_t count = std::min(band, rows - top);
    int64_t reached = 0;
    for (int64_t c = first_column(top); c < cols; ++c) {
        while (reached < count && first_column(top + reached) <= c) ++reached;
        for (int64_t b = 0; b < reached; ++b) copy(b, c);
    }
}

/// The rows of the front that a child's rectangular block fills, down every column of the child's
/// beyond its pivots, by one copy a column.
template <Index I>
struct Filled {
    int64_t top = 0, rows = 0;
    /// The child's columns, in ascending order, and how many.
    const I* cols = nullptr;
    int64_t count = 0;
};

/// Where the largest rectangular block of a child goes: after the rows of its column that come
/// first, which are the front's own rows of A and then the earlier children's rows.
template <Index I>
Filled<I> largest_rectangle(const Context<I>& qr, I f, const I* local, const I* starts) {
    const Front<I>& front = qr.fronts[f];
    const std::span children(front.children, front.nchildren);
    int64_t area = 0;
    const Front<I>* largest = nullptr;
    for (const I c : children) {
        const Contribution block = contribution_of(qr.fronts[c]);
        if (block.triangular || block.rows * block.cols <= area) continue;
        area = block.rows * block.cols;
        largest = &qr.fronts[c];
    }
    if (!largest) return {};
    const I key = local[largest->cols[largest->npiv]];
    int64_t top = starts[key];
    for (const I row : qr.own_rows(f)) top += local[qr.row_lead[row]] == key;
    for (const I c : children) {
        const Front<I>& child = qr.fronts[c];
        if (&child == largest) break;
        const Contribution block = contribution_of(child);
        for (int64_t k = 0; k < block.rows; ++k)
            top += local[child.cols[child.npiv + block.first_column(k)]] == key;
    }
    const Contribution block = contribution_of(*largest);
    return {top, block.rows, largest->cols + largest->npiv, block.cols};
}

/// Zeroes what the factorization and the storage of a plain front can read before assembly writes
/// it: in column j the rows that have started by then, and those that a panel of reflectors through
/// j spans, which ends within a window to its right. The rest of a column lies left of its rows'
/// first columns, where no reflector reaches. A wide front passes its contribution rows whole, so
/// those columns are zeroed whole. `starts` are the rows that start before each column. The rows
/// that `filled` copies in are left alone: where a chain of fronts passes nearly all of each up,
/// they are most of the front.
template <class T, Index I>
void zero_what_is_read(const Front<I>& front, const I* starts, MatrixView<T> w,
                       const Filled<I>& filled, const I* local) {
    const bool tall = front.nrows > front.ncols;
    const int64_t filled_end = filled.top + filled.rows;
    for (int64_t j = 0, q = 0; j < w.cols; ++j) {
        const int64_t last = std::min<int64_t>(j + contribution_panel_width, w.cols) - 1;
        const int64_t rows =
            !tall && j >= front.npiv
                ? w.rows
                : std::min<int64_t>(w.rows, std::max<int64_t>(last + 1, starts[last + 1]));
        // The child's columns rise with the front's.
        while (q < filled.count && local[filled.cols[q]] < j) ++q;
        if (q == filled.count || local[filled.cols[q]] != j) {
            std::fill_n(&w(0, j), rows, T(0));
            continue;
        }
        std::fill_n(&w(0, j), std::min(rows, filled.top), T(0));
        if (rows > filled_end) std::fill_n(&w(filled_end, j), rows - filled_end, T(0));
    }
}

}  // namespace

template <Index I>
void wait_for_children(const Front<I>& front, I* done_mark) {
    for (const I c : std::span(front.children, front.nchildren)) {
        spin_until(
            [&] { return std::atomic_ref(done_mark[c]).load(std::memory_order_acquire) != 0; });
    }
}

template <Real T, Index I>
void prepare_front(const Context<I>* context, I f, I* row_key_work, I* local, I* done_mark,
                   const T* cb_pool, const T* const* blocks, T* front_work, bool pivoting) {
    const Context<I>& qr = *context;
    Front<I>& front = qr.fronts[f];
    wait_for_children(front, done_mark);

    // A counting sort by first column: each column's cursor ends as its step of the staircase.
    I* const cursors = row_key_work;
    count_incoming_rows(qr, f, contribution_of<I>, local, cursors);
    front.nrows = cursors[front.ncols];
    const MatrixView<T> w = dense(front, front_work);
    if (pivoting) {
        std::fill_n(front_work, w.rows * w.cols, T(0));
    } else {
        // Only a child's own block is copied in whole columns; rows from the pool go by bands.
        const Filled<I> filled = blocks ? largest_rectangle(qr, f, local, cursors) : Filled<I>{};
        zero_what_is_read(front, cursors, w, filled, local);
    }

    const T* const values = static_cast<const T*>(qr.values);
    for (const I row : qr.own_rows(f)) {
        const I i = cursors[local[qr.row_lead[row]]]++;
        front.rows[i] = row;
        qr.for_each_entry(
            row, [&](int64_t entry, int64_t j) { w(i, local[qr.col_iperm[j]]) += values[entry]; });
    }
    for (const I c : std::span(front.children, front.nchildren)) {
        const Front<I>& child = qr.fronts[c];
        const Contribution block = contribution_of(child);
        const auto first_column = [&](int64_t k) { return block.first_column(k); };
        if (block.rows == 0) continue;
        if (blocks && !block.triangular) {
            // A child's own block lies by columns. A rectangular child's rows all start in one
            // column and so go in one after another, and each of its columns goes down one column
            // of the front at once.
            const int64_t top = cursors[local[child.cols[child.npiv]]];
            cursors[local[child.cols[child.npiv]]] += block.rows;
            for (int64_t k = 0; k < block.rows; ++k)
                front.rows[top + k] = child.rows[child.rank + k];
            const T* from = blocks[c];
            for (int64_t q = 0; q < block.cols; ++q, from += block.rows)
                std::copy_n(from, block.rows, &w(top, local[child.cols[child.npiv + q]]));
            continue;
        }
        if (blocks) {
            // A triangle goes in by bands of rows, each band down every column that it reaches,
            // reading the band's part of each of the block's columns in order.
            for (int64_t top = 0; top < block.rows; top += triangle_band) {
                const int64_t count = std::min(triangle_band, block.rows - top);
                I into[triangle_band];
                for (int64_t b = 0; b < count; ++b) {
                    into[b] = cursors[local[child.cols[child.npiv + top + b]]]++;
                    front.rows[into[b]] = child.rows[child.rank + top + b];
                }
                for (int64_t q = top; q < block.cols; ++q) {
                    T* const column = &w(0, local[child.cols[child.npiv + q]]);
                    const T* const from = blocks[c] + block.column_start(q) + top;
                    for (int64_t b = 0; b < std::min(q - top + 1, count); ++b)
                        column[into[b]] = from[b];
                }
            }
            continue;
        }
        // From the pool the rows go in by bands, each band's values column by column.
        const int64_t* const slot_offset = qr.cb_row_offset.data();
        for (int64_t top = 0; top < block.rows; top += band) {
            I into[band];
            int64_t from[band];
            for (int64_t b = 0; b < std::min(band, block.rows - top); ++b) {
                const int64_t k = top + b;
                into[b] = cursors[local[child.cols[child.npiv + first_column(k)]]]++;
                front.rows[into[b]] = child.rows[child.rank + k];
                from[b] = contribution_row(child, block, k, slot_offset) - first_column(k);
            }
            T* column = nullptr;
            for_each_in_band(top, block.rows, block.cols, first_column, [&](int64_t b, int64_t q) {
                if (b == 0) column = &w(0, local[child.cols[child.npiv + q]]);
                column[into[b]] = cb_pool[from[b] + q];
            });
        }
    }
    std::copy_n(cursors, staircase_length(front, pivoting), front.cntr);
}

template <Real T, Index I>
void front_factorization_seq(Front<I>* record, T* contribution, T* front_work, T* panel_work,
                             const int64_t* slot_offset, T max_col_norm, T eps, bool pivoting) {
    Front<I>& front = *record;
    const MatrixView<T> w = dense(front, front_work);
    const MatrixView<T> rt = r_transposed<T>(front);
    T* const tau = static_cast<T*>(front.t_part);
    const double least_norm =
        std::max<double>(eps, dead_column_roundings * epsilon<T> * max_col_norm);
    front.rank = front.npiv;

    // W(row:row + v.size, first:first + count) = (I - scalar v v^T) W(the same)
    const auto apply = [&](VectorView<T> v, T scalar, int64_t row, int64_t first, int64_t count) {
        if (count == 0 || scalar == 0) return;
        T* const c = &w(row, first);
        if (v.size <= longest_short_reflector) {
            call<larfx<T>>("L", v.size, count, v.data, scalar, c, w.ld, panel_work);
        } else {
            call<larf<T>>("L", v.size, count, v.data, 1, scalar, c, w.ld, panel_work);
        }
    };

    // The reflector of column j, applied at once to the rest of its window only.
    const auto reflect = [&](int64_t j, int64_t row, int64_t window_end) {
        const VectorView<T> v{front_work + row + j * w.ld,
                              std::max<int64_t>(front.cntr[j] - row, 0)};
        if (pivoting && j < front.npiv &&
            (v.size == 0 || std::sqrt(double(blas::seq::dotu<T>(v, v))) < least_norm)) {
            front.pivot_cols[j] = 1;
            --front.rank;
            rt(j, j) = max_col_norm > 0 ? max_col_norm : 1;
            return false;
        }
        tau[row] = 0;
        stub<larfg<T>>(v.size, v.data, v.data + 1, &tau[row]);
        (j < front.npiv ? rt(j, j)
                        : contribution[contribution_row(front, contribution_of(front),
                                                        j - front.npiv, slot_offset)]) =
            std::exchange(*v.data, T(1));

        apply(v, tau[row], row, j + 1, window_end - j - 1);
        return true;
    };

    // W(rows, window_end:) = (I - V T V^T)^T W(rows, window_end:). A pivot panel's T is kept.
    T contribution_factor[contribution_panel_width * contribution_panel_width];
    const auto close = [&](const Panel& panel, int64_t window_end) {
        if (!panel.pivot && window_end == w.cols) return;
        const MatrixView<T> v = w.block(panel.rows, panel.columns);
        if (v.cols == 1) {
            // A block of one reflector is the reflector itself, and T is its scalar.
            if (panel.pivot) panel.factor<T>(front)(0, 0) = tau[panel.rows.begin];
            apply(v.col(0), tau[panel.rows.begin], panel.rows.begin, window_end,
                  w.cols - window_end);
            return;
        }
        // Short vectors down a staircase that falls with the columns fill little of the block,
        // whose update would mostly multiply zeros; they go one at a time, as do those of a
        // small update.
        const bool thin = thin_panel_fill * panel.size(front) < v.rows * v.cols ||
                          v.rows * v.cols * (w.cols - window_end) < least_block_update;
        const auto one_at_a_time = [&] {
            int64_t lengths[std::max(pivot_panel_width, contribution_panel_width)];
            panel.for_each_vector<T>(front,
                                     [&](int64_t u, T*, int64_t length) { lengths[u] = length; });
            stub<reflect_panel<T>>(v.cols, v.data, v.ld, lengths, tau + panel.rows.begin,
                                   w.cols - window_end, &w(panel.rows.begin, window_end), w.ld);
        };
        if (thin && !panel.pivot) return one_at_a_time();
        const MatrixView<T> t = panel.pivot ? panel.factor<T>(front)
                                            : MatrixView<T>{contribution_factor, v.cols, v.cols,
                                                            contribution_panel_width};
        stub<larft<T>>(v.rows, v.cols, v.data, v.ld, tau + panel.rows.begin, t.data, t.ld);
        if (window_end == w.cols) return;
        if (thin) return one_at_a_time();
        const MatrixView<T> c = w.block(panel.rows, {window_end, w.cols});
        call<core::larfb<T>>("L", "T", "F", "C", c.rows, c.cols, v.cols, v.data, v.ld, t.data, t.ld,
                             c.data, c.ld, panel_work, c.cols);
    };
    walk_panels(front, reflect, close);
}

template <Real T, Index I>
void compress_CB(const Front<I>* front, T* contribution, const T* front_work,
                 const int64_t* slot_offset) {
    const MatrixView<const T> w = dense(*front, front_work);
    const Contribution block = contribution_of(*front);
    // The factorization has stored a triangle's diagonal, whose place now holds a reflector's 1.
    if (!slot_offset) {
        // The front's own block lies by columns, as the front does.
        for (int64_t q = 0; q < block.cols; ++q) {
            const int64_t rows = block.column_rows(q) - (block.triangular && q < block.rows);
            std::copy_n(&w(front->rank, front->npiv + q), rows,
                        contribution + block.column_start(q));
        }
        return;
    }
    const auto first_column = [&](int64_t k) { return block.triangular ? k + 1 : 0; };
    for (int64_t top = 0; top < block.rows; top += band) {
        int64_t into[band];
        for (int64_t b = 0; b < std::min(band, block.rows - top); ++b)
            into[b] =
                contribution_row(*front, block, top + b, slot_offset) - block.first_column(top + b);
        const T* column = nullptr;
        for_each_in_band(top, block.rows, block.cols, first_column, [&](int64_t b, int64_t c) {
            if (b == 0) column = &w(front->rank + top, front->npiv + c);
            contribution[into[b] + c] = column[b];
        });
    }
}

template <Real T, Index I>
void compress_QR(const Front<I>* record, const T* front_work, I* row_map, I first_col) {
    const Front<I>& front = *record;
    const MatrixView<const T> w = dense(front, front_work);
    const MatrixView<T> rt = r_transposed<T>(front);
    for (int64_t j = 0; j < front.npiv; ++j) {
        if (front.pivot_cols[j]) std::fill_n(&rt(j, j) + 1, rt.rows - j - 1, T(0));
    }
    for_each_panel(front, [&](const Panel& panel) {
        const auto [row, column] = std::pair(panel.rows.begin, panel.columns.begin);
        panel.for_each_vector<T>(front, [&](int64_t u, T* vector, int64_t length) {
            std::copy_n(&w(row + u, column + u), length, vector);
        });
        if (!panel.pivot) return;
        const int64_t count = panel.columns.size();
        for (int64_t u = 0; u < count; ++u) row_map[front.rows[row + u]] = first_col + column + u;
        for (int64_t top = 0; top < count; top += band) {
            const T* from = nullptr;
            for_each_in_band(
                top, count, w.cols, [&](int64_t u) { return column + u + 1; },
                [&](int64_t b, int64_t c) {
                    if (b == 0) from = &w(row + top, c);
                    rt(c, column + top + b) = from[b];
                });
        }
    });
}

ZUL_QR_INSTANTIATE_WIDTHS(wait_for_children)
ZUL_QR_INSTANTIATE(prepare_front)
ZUL_QR_INSTANTIATE(front_factorization_seq)
ZUL_QR_INSTANTIATE(compress_CB)
ZUL_QR_INSTANTIATE(compress_QR)

}  // namespace zul::sparse_qr
