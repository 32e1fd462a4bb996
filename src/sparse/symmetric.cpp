// The whole matrix that one stored triangle of a symmetric, Hermitian or triangular matrix stands
// for: the one builder behind the general views of the products, the triangular solves and the
// Gauss-Seidel sweeps, and the middle factor of the triple product.
#include <algorithm>

#include "frame/threads.h"
#include "platform/tkr.h"
#include "sparse/diagonal.h"
#include "sparse/optimizers.h"
#include "sparse/sort.h"

namespace zul::sparse {
namespace {

/// Parts of the rows that fill the copy at once. Each keeps one cursor a row, so their number is
/// bounded: the cursors cost parts x rows indices.
constexpr int most_parts = 16;

/// Where an entry lies against its row's diagonal.
enum class Side { below, on, above };

/// The copy as it is made: the arrays, the cursors that the counting leaves for each part, and
/// what tells the sides of the diagonal apart.
template <Value T, Index I>
struct Widener {
    const Compressed<T, I>& a;
    const diagonal_data<T, I>* split;  ///< Split points of sorted rows, or null.
    Widening how;
    int64_t parts;
    CompressedArrays<T, I>& full;
    I* cursors;    ///< parts x rows: each part's count of a row after its last entry there
    I* diagonals;  ///< rows: the copy's position of each row's diagonal

    /// Split points are only a shortcut: without them each column is tested against the row, so
    /// that unsorted rows split at the true boundary too.
    Side side(int64_t i, int64_t k) const {
        if (split) {
            return k < split->lower_end[i]     ? Side::below
                   : k < split->upper_start[i] ? Side::on
                                               : Side::above;
        }
        const int64_t c = a.column(k);
        return c < i ? Side::below : c == i ? Side::on : Side::above;
    }
    bool own(int64_t i, int64_t k) const {
        return side(i, k) == (how.lower ? Side::below : Side::above);
    }
    bool has_diagonal(int64_t i) const {
        if (how.unit) return true;
        for (auto [k, end] = a.row(i); k < end; ++k)
            if (side(i, k) == Side::on) return true;
        return false;
    }
    int64_t first_row(int64_t part) const {
        // The quotient first, as a fraction of the rows, so that every count cuts alike.
        return part == parts ? a.rows : int64_t(double(part) / double(parts) * double(a.rows));
    }

    /// Sequential: each part's entries in each row it touches, in part order, so that a part's
    /// slots of a row are one range that ends at its cursor.
    void count() const {
        I* counts = full.start.data() + 1;
        for (int64_t t = 0; t < parts; ++t) {
            I* cursor = cursors + t * a.rows;
            for (int64_t i = first_row(t); i < first_row(t + 1); ++i) {
                for (auto [k, end] = a.row(i); k < end; ++k) {
                    if (!own(i, k)) continue;
                    const int64_t c = a.column(k);
                    ++counts[i];
                    cursor[c] = ++counts[c];
                }
                counts[i] += has_diagonal(i);
                cursor[i] = counts[i];
            }
        }
    }

    /// Takes the next slot of row r from the top of part t's range.
    int64_t slot(I* cursor, int64_t r) const { return full.start[r] + --cursor[r]; }

    /// The block's mirror, in the same layout.
    void mirror(const T* block, T* out) const {
        for (int64_t r = 0; r < a.block_size; ++r) {
            for (int64_t c = 0; c < a.block_size; ++c) {
                const T value = block[a.in_block(c, r)];
                out[a.in_block(r, c)] = how.conjugate ? conjugate(value) : value;
            }
        }
    }

    /// A diagonal block, its repeats summed (zero where none is stored), made whole from its kept
    /// triangle; ones on a unit diagonal whatever is stored, when asked.
    void diagonal(int64_t i, T* out) const {
        const int64_t square = a.block_length();
        std::fill_n(out, square, T(0));
        for (auto [k, end] = a.row(i); k < end; ++k) {
            if (side(i, k) != Side::on) continue;
            for (int64_t e = 0; e < square; ++e) out[e] += a.block(k)[e];
        }
        for (int64_t r = 0; r < a.block_size; ++r) {
            for (int64_t c = 0; c < a.block_size; ++c) {
                if (r == c) {
                    if (how.unit && how.ones) out[a.in_block(r, c)] = T(1);
                } else if ((c < r) != how.lower) {
                    const T value = out[a.in_block(c, r)];
                    out[a.in_block(r, c)] = how.conjugate ? conjugate(value) : value;
                }
            }
        }
    }

    void put_diagonal(I* cursor, int64_t i) const {
        if (!has_diagonal(i)) {
            // The end of the strictly lower part, as a search of the copy's row would find it.
            diagonals[i] = I(full.start[i] + cursor[i]);
            return;
        }
        const int64_t p = slot(cursor, i);
        diagonals[i] = I(p);
        full.index[p] = I(i);
        if (full.values) diagonal(i, full.values.data() + p * a.block_length());
    }

    void put_own(I* cursor, int64_t i) const {
        const int64_t square = a.block_length();
        const auto [first, end] = a.row(i);
        for (int64_t k = end - 1; k >= first; --k) {
            if (!own(i, k)) continue;
            const int64_t c = a.column(k);
            const int64_t across = slot(cursor, c), here = slot(cursor, i);
            full.index[across] = I(i);
            full.index[here] = I(c);
            if (!full.values) continue;
            mirror(a.block(k), full.values.data() + across * square);
            std::copy_n(a.block(k), square, full.values.data() + here * square);
        }
    }

    /// One part, its rows from the last: a lower row gets its own entries in stored order, its
    /// diagonal, then the mirrors from later rows; an upper row the mirrors from earlier rows, its
    /// diagonal, then its own entries.
    void place(int64_t t) const {
        I* cursor = cursors + t * a.rows;
        for (int64_t i = first_row(t + 1) - 1; i >= first_row(t); --i) {
            if (how.lower) {
                put_diagonal(cursor, i);
                put_own(cursor, i);
            } else {
                put_own(cursor, i);
                put_diagonal(cursor, i);
            }
        }
    }
};

/// The arrays of the copy and each row's diagonal position; false if refused or too large for I.
template <Value T, Index I>
struct Widened {
    CompressedArrays<T, I> arrays;
    Buffer<I> diagonals;

    explicit operator bool() const { return bool(arrays); }

    /// Makes `form` the copy of `a`, zero-based, owning its arrays.
    void install(sparse_format_data<T, I>& form, const Compressed<T, I>& a, bool sorted) {
        Compressed<T, I> shape = a;
        shape.base = 0;
        form.set_shape(shape);
        form.adopt(std::move(arrays));
        form.sorted = sorted;
        form.diagonal.reset();
        form.diagonal.diag_pos = std::move(diagonals);
    }
};

template <Value T, Index I>
Widened<T, I> widen(const Compressed<T, I>& a, const diagonal_data<T, I>* split, Widening how) {
    const int64_t n = a.rows;
    const int64_t parts = std::min(frame::max_threads(), most_parts);
    auto cursors = Buffer<I>::zeroed(parts * n + 1, array_alignment);
    Widened<T, I> made{{Buffer<I>::zeroed(n + 1, array_alignment), {}, {}},
                       Buffer<I>::zeroed(n + 1, array_alignment)};
    CompressedArrays<T, I>& full = made.arrays;
    if (!cursors || !made.diagonals || !full) return {};
    const Widener<T, I> widener{a, split, how, parts, full, cursors.data(), made.diagonals.data()};
    widener.count();
    int64_t total = 0;
    for (int64_t i = 1; i <= n; ++i) {
        total += full.start[i];
        if (!fits<I>(total)) return {};
        full.start[i] = I(total);
    }
    if (!full.allocate_entries(total, a.values_per_entry(), 0)) return {};
    // Each part writes only the slots that its counting reserved.
    tkr::parallel_for(
        tkr::Range{0, parts},
        [&](tkr::Range some) {
            for (int64_t t = some.begin; t < some.end; ++t) widener.place(t);
        },
        tkr::Simple);
    return made;
}

}  // namespace

template <Value T, Index I>
Owned<sparse_format_data<T, I>> widen_triangle(const Compressed<T, I>& a,
                                               const diagonal_data<T, I>* split, Widening how) {
    if (split && !diagonal_positions(*split)) split = nullptr;
    auto made = widen(a, split, how);
    if (!made) return {};
    auto form = make_owned<sparse_format_data<T, I>>();
    if (form) made.install(*form, a, split != nullptr);
    return form;
}
#define ZUL_WIDEN_TRIANGLE(t, T, w, I)                                               \
    template Owned<sparse_format_data<T, I>> widen_triangle(const Compressed<T, I>&, \
                                                            const diagonal_data<T, I>*, Widening);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_WIDEN_TRIANGLE)
#undef ZUL_WIDEN_TRIANGLE

template <Value T, Index I>
int prepare_sym_to_gen_data(const sparse_format_data<T, I>* source, sparse_format_data<T, I>* view,
                            sparse_descriptor descr, bool conjugate) {
    constexpr int failed = 1;
    if (!source || !view || descr.fill_mode == ZUL_SPARSE_FULL) return failed;
    if (source->rows != source->cols || source->by_columns) return failed;
    const diagonal_data<T, I>& d = source->diagonal;
    if (!d.built) return failed;
    const Widening how{.lower = descr.fill_mode == ZUL_SPARSE_LOWER,
                       .unit = descr.diag_type == ZUL_SPARSE_UNIT,
                       .conjugate = conjugate};
    // Sorted rows split at the record's positions; others are split by testing each column.
    const bool at_positions =
        diagonal_positions(d) && (source->sorted || isStructureSorted(source->view()));
    const auto* split = at_positions ? &d : nullptr;
    auto made = widen(source->view(), split, how);
    if (!made) return failed;
    made.install(*view, source->view(), split != nullptr);
    // The view's diagonal is the source's: its record keeps its own positions and borrows the
    // values, which stay the source record's to free.
    diagonal_data<T, I>& v = view->diagonal;
    v.owns_values = false;
    v.diag_values = d.diag_values;
    v.inv_diag = d.inv_diag;
    v.overflowed_inverse_count = d.overflowed_inverse_count;
    v.diag_lu = d.diag_lu;
    v.diag_pivots = d.diag_pivots;
    v.second_diag_lu = d.diag_lu;
    v.second_diag_pivots = d.diag_pivots;
    v.built = true;
    return 0;
}
ZUL_SPARSE_INSTANTIATE(prepare_sym_to_gen_data)

template <Value T, Index I>
int create_gen_from_sym(Owned<sparse_format_data<T, I>>& target,
                        const sparse_format_data<T, I>& source, bool lower, I block_size) {
    if (source.rows != source.cols) return ZUL_SPARSE_INVALID_VALUE;
    Compressed<T, I> a = source.view();
    a.block_size = std::max<I>(block_size, 1);
    auto whole = widen_triangle(a, source.sorted ? &source.diagonal : nullptr, {.lower = lower});
    if (!whole) return ZUL_SPARSE_NO_MEMORY;
    target = std::move(whole);
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(create_gen_from_sym)

}  // namespace zul::sparse
