// The diagonal record of a storage form: positions, split points, values, reciprocals and block
// factors, found by one parallel pass over the rows.
#include "sparse/diagonal.h"

#include <algorithm>

#include "frame/threads.h"
#include "lapack/drivers.h"
#include "platform/sparse/reciprocal.h"
#include "platform/tkr.h"

namespace zul::sparse {
namespace {

/// Prepared data is aligned to whole pages.
constexpr int page = 4096;

/// Rows that one task searches: enough to outweigh starting the task.
constexpr int64_t rows_per_piece = 5000;

/// Complex division scales, so 1e20 or 1e-25 in single precision does not give 0 or infinity.
template <Value T>
T reciprocal(T d) {
    return d == T(0) ? T(0) : T(1) / d;
}

struct Defects {
    int64_t missing = 0, zero = 0, repeated = 0, failed = 0, overflowed = 0;

    friend Defects operator+(Defects a, Defects b) {
        return {a.missing + b.missing, a.zero + b.zero, a.repeated + b.repeated,
                a.failed + b.failed, a.overflowed + b.overflowed};
    }
};

/// Where a sorted row splits: its ends, the first entry at or right of the diagonal (`split`, the
/// end when there is none) and how many entries the diagonal holds. Reads only the row's entries.
struct RowSplit {
    int64_t first = 0, last = 0, split = 0, repeats = 0;
};

template <Value T, Index I>
RowSplit split_row(const sparse_format_data<T, I>& form, int64_t r) {
    const I base = form.index_base;
    RowSplit row{form.row_start[r] - base, form.row_end[r] - base, 0, 0};
    int64_t k = row.first;
    while (k < row.last && form.col_indx[k] - base < r) ++k;
    row.split = k;
    while (k < row.last && form.col_indx[k] - base == r) ++k, ++row.repeats;
    return row;
}

/// What unit solves read of a row: the end of its strictly lower part and the start of its
/// strictly upper part.
template <Value T, Index I>
struct prepare_unit_diag_worker {
    I* lower_end;
    I* upper_start;

    void operator()(int64_t r, const RowSplit& row) const {
        lower_end[r] = static_cast<I>(row.split);
        upper_start[r] = static_cast<I>(row.split + row.repeats);
    }
};

/// What non-unit solves and sweeps read of a row: the position of its diagonal entry and, with
/// values, a copy of the diagonal value or block, the reciprocals of its diagonal entries and, for
/// blocks that are factored, their column-major LU factors and pivots (counted from 1), whatever
/// the stored layout. A row without a diagonal entry gets the position by the fill mode that the
/// stored triangle's solves stop at (-1 for the full matrix) and zero values.
template <Value T, Index I>
struct prepare_nonunit_diag_worker {
    const sparse_format_data<T, I>& form;
    int fill_mode;
    bool need_values;
    I* diag_pos;
    T* diag_values;
    T* inv_diag;
    T* diag_lu;  ///< null: blocks are not factored
    int64_t* diag_pivots;

    void operator()(int64_t r, const RowSplit& row, Defects& found) const {
        found.missing += row.repeats == 0;
        diag_pos[r] = static_cast<I>(row.repeats ? row.split : substitute(row));
        if (!need_values) return;
        found.repeated += row.repeats > 1;
        const int64_t bs = form.block_size, square = bs * bs;
        const T* block = row.repeats ? form.values + row.split * square : nullptr;
        T* copy = diag_values + r * square;
        for (int64_t e = 0; e < square; ++e) copy[e] = block ? block[e] : T(0);
        for (int64_t j = 0; j < bs; ++j) {
            const T value = copy[j * (bs + 1)];
            found.zero += block && value == T(0);
            inv_diag[r * bs + j] = reciprocal(value);
            found.overflowed += !reciprocal_holds(inv_diag[r * bs + j]);
        }
        if (!diag_lu) return;
        T* f = diag_lu + r * square;
        const bool column_major = form.block_layout != 0;
        for (int64_t e = 0; e < square; ++e)
            f[e] = column_major ? copy[e] : copy[(e % bs) * bs + e / bs];
        found.failed += lapack::getrf<T>({f, bs, bs, bs}, diag_pivots + r * bs) != 0;
    }

    /// Lower: the first entry right of the diagonal, or the end. Upper: the entry before it, but
    /// not before the first of the matrix, or the end.
    int64_t substitute(const RowSplit& row) const {
        if (fill_mode == ZUL_SPARSE_FULL) return -1;
        if (fill_mode == ZUL_SPARSE_LOWER || row.split == row.last) return row.split;
        return std::max<int64_t>(row.split - 1, 0);
    }
};

/// Makes `made` when the record does not hold the array already.
template <class Held, class Made>
bool missing_array(const Held& held, int64_t size, Made& made) {
    if (!held) made = Made::zeroed(size, page);
    return held || made;
}

/// The array that the record holds, or the one just made.
template <class V>
V* held_or(V* held, Buffer<V>& made) {
    return held ? held : made.data();
}

/// Both workers on every row, in parallel, and the sum of what they find.
template <Value T, Index I>
Defects scan_rows(const sparse_format_data<T, I>& form, const prepare_unit_diag_worker<T, I>& unit,
                  const prepare_nonunit_diag_worker<T, I>& nonunit) {
    return tkr::parallel_reduce(
        tkr::Range{0, form.rows, rows_per_piece}, Defects{},
        [&](tkr::Range rows, Defects found) {
            // The rows are spread over the workers: a block's LU stays on the thread of its row.
            const frame::ThreadOverride sequential(1);
            for (int64_t r = rows.begin; r < rows.end; ++r) {
                const RowSplit row = split_row(form, r);
                unit(r, row);
                nonunit(r, row, found);
            }
            return found;
        },
        std::plus<>());
}

/// Hands the record the position arrays just made.
template <Value T, Index I>
void keep_positions(diagonal_data<T, I>& d, Buffer<I>& diag_pos, Buffer<I>& lower_end,
                    Buffer<I>& upper_start) {
    if (diag_pos) d.diag_pos = std::move(diag_pos);
    if (lower_end) d.lower_end = std::move(lower_end);
    if (upper_start) d.upper_start = std::move(upper_start);
}

}  // namespace

template <Value T, Index I>
int prepare_diagonal(diagonal_data<T, I>& d, const sparse_format_data<T, I>& form,
                     bool factor_blocks, int fill_mode) {
    const int64_t bs = form.block_size;
    const bool factors = factor_blocks && bs > 1;
    if (factors ? diagonal_factored(d) : diagonal_complete(d)) return ZUL_SPARSE_SUCCESS;
    // Arrays borrowed from another record cannot be mixed with owned ones.
    if (!d.owns_values &&
        (!d.diag_values || !d.inv_diag || (factors && (!d.diag_lu || !d.diag_pivots))))
        d.reset();
    const int64_t n = form.rows, square = bs * bs;
    // Only what the record lacks is made; it is computed afresh all the same, so that the counts
    // describe what the record now holds.
    Buffer<I> diag_pos, lower_end, upper_start;
    Buffer<T> values, inv, lu;
    Buffer<int64_t> pivots;
    bool granted = missing_array(d.diag_pos, n + 1, diag_pos) &&
                   missing_array(d.lower_end, n + 1, lower_end) &&
                   missing_array(d.upper_start, n + 1, upper_start) &&
                   missing_array(d.diag_values, n * square + 1, values) &&
                   missing_array(d.inv_diag, n * bs + 1, inv);
    if (granted && factors) {
        granted = missing_array(d.diag_lu, n * square + 1, lu) &&
                  missing_array(d.diag_pivots, n * bs + 1, pivots);
    }
    if (!granted) return ZUL_SPARSE_NO_MEMORY;
    // Writing into arrays that readers hold is safe: they get the values they had. Values that
    // the record borrows belong to another form's record, and are left alone.
    const bool borrowed = !d.owns_values;
    const prepare_unit_diag_worker<T, I> unit{held_or(d.lower_end.data(), lower_end),
                                              held_or(d.upper_start.data(), upper_start)};
    const prepare_nonunit_diag_worker<T, I> nonunit{
        form,
        fill_mode,
        !borrowed,
        held_or(d.diag_pos.data(), diag_pos),
        held_or(d.diag_values, values),
        held_or(d.inv_diag, inv),
        factors ? held_or(d.diag_lu, lu) : nullptr,
        factors ? held_or(d.diag_pivots, pivots) : nullptr};
    const Defects found = scan_rows(form, unit, nonunit);
    if (found.repeated) return ZUL_SPARSE_NOT_SUPPORTED;

    keep_positions(d, diag_pos, lower_end, upper_start);
    if (values) d.diag_values = values.release();
    if (inv) d.inv_diag = inv.release();
    if (lu) d.diag_lu = lu.release();
    if (pivots) d.diag_pivots = pivots.release();
    d.missing_diag_count = static_cast<I>(found.missing);
    if (!borrowed) d.zero_diag_count = static_cast<I>(found.zero);
    if (!borrowed) d.overflowed_inverse_count = static_cast<I>(found.overflowed);
    if (factors && !borrowed) d.lu_failure_count = static_cast<I>(found.failed);
    d.built = true;
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(prepare_diagonal)

template <Value T, Index I>
int prepare_diagonal_positions(diagonal_data<T, I>& d, const sparse_format_data<T, I>& form,
                               int fill_mode) {
    if (diagonal_positions(d)) return ZUL_SPARSE_SUCCESS;
    if (!d.owns_values) d.reset();
    const int64_t n = form.rows;
    Buffer<I> diag_pos, lower_end, upper_start;
    if (!missing_array(d.diag_pos, n + 1, diag_pos) ||
        !missing_array(d.lower_end, n + 1, lower_end) ||
        !missing_array(d.upper_start, n + 1, upper_start)) {
        return ZUL_SPARSE_NO_MEMORY;
    }
    const prepare_unit_diag_worker<T, I> unit{held_or(d.lower_end.data(), lower_end),
                                              held_or(d.upper_start.data(), upper_start)};
    const prepare_nonunit_diag_worker<T, I> nonunit{
        form,    fill_mode, false,   held_or(d.diag_pos.data(), diag_pos),
        nullptr, nullptr,   nullptr, nullptr};
    const Defects found = scan_rows(form, unit, nonunit);
    keep_positions(d, diag_pos, lower_end, upper_start);
    d.missing_diag_count = static_cast<I>(found.missing);
    d.built = true;
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(prepare_diagonal_positions)

template <Value T, Index I>
int zul_sparse_prepare_diagonal_data(diagonal_data<T, I>* d, const sparse_format_data<T, I>* form,
                                     sparse_descriptor descr, bool positions_only) {
    if (!d || !form) return ZUL_SPARSE_NULL_ARGUMENT;
    if (descr.matrix_type < ZUL_SPARSE_SYMMETRIC || descr.matrix_type > ZUL_SPARSE_BLOCK_DIAGONAL)
        return ZUL_SPARSE_NOT_SUPPORTED;
    if (positions_only) return prepare_diagonal_positions(*d, *form, descr.fill_mode);
    const bool blocks = descr.matrix_type == ZUL_SPARSE_BLOCK_TRIANGULAR ||
                        descr.matrix_type == ZUL_SPARSE_BLOCK_DIAGONAL;
    return prepare_diagonal(*d, *form, blocks, descr.fill_mode);
}
ZUL_SPARSE_INSTANTIATE(zul_sparse_prepare_diagonal_data)

}  // namespace zul::sparse
