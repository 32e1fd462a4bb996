// The diagonal record of a storage form: positions, split points, values, reciprocals and block
// factors, found by one parallel pass over the rows.
#include "sparse/diagonal.h"

#include <algorithm>

#include "dispatch/stub.h"
#include "platform/lapack.h"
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
    int64_t missing = 0, zero = 0, repeated = 0, failed = 0;

    friend Defects operator+(Defects a, Defects b) {
        return {a.missing + b.missing, a.zero + b.zero, a.repeated + b.repeated,
                a.failed + b.failed};
    }
};

}  // namespace

template <Value T, Index I>
int prepare_diagonal(diagonal_data<T, I>& d, const sparse_format_data<T, I>& form,
                     bool factor_blocks) {
    const int64_t bs = form.block_size;
    const bool factors = factor_blocks && bs > 1;
    if (factors ? diagonal_factored(d) : diagonal_complete(d)) return ZUL_SPARSE_SUCCESS;
    // Arrays borrowed from another record cannot be mixed with owned ones.
    if (!d.owns_values &&
        (!d.diag_values || !d.inv_diag || (factors && (!d.diag_lu || !d.diag_pivots))))
        d.reset();
    const int64_t n = form.rows, square = bs * bs;
    const I base = form.index_base;
    // Only what the record lacks is made; it is computed afresh all the same, so that the counts
    // describe what the record now holds.
    const auto missing_array = [&](auto& held, int64_t size, auto& made) {
        using Made = std::remove_reference_t<decltype(made)>;
        if (!held) made = Made::zeroed(size, page);
        return held || made;
    };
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
    const auto pick = [](auto* held, auto& made) { return held ? held : made.data(); };
    I* pos = pick(d.diag_pos.data(), diag_pos);
    I* ends = pick(d.lower_end.data(), lower_end);
    I* starts = pick(d.upper_start.data(), upper_start);
    T* copies = pick(d.diag_values, values);
    T* inverses = pick(d.inv_diag, inv);
    T* factored = factors ? pick(d.diag_lu, lu) : nullptr;
    int64_t* pivot = factors ? pick(d.diag_pivots, pivots) : nullptr;
    // Writing into arrays that readers hold is safe: they get the values they had.
    const bool column_major = form.block_layout != 0;

    const auto search = [&](tkr::Range rows, Defects found) {
        for (int64_t r = rows.begin; r < rows.end; ++r) {
            // Rows are sorted: the strictly lower part comes first, then the diagonal, then the
            // rest.
            const I last = form.row_end[r] - base;
            I k = form.row_start[r] - base;
            while (k < last && form.col_indx[k] - base < r) ++k;
            ends[r] = k;
            I repeats = 0;
            while (k < last && form.col_indx[k] - base == r) ++k, ++repeats;
            starts[r] = k;
            // Without a stored entry the position is the boundary that a forward solve stops at.
            pos[r] = ends[r];
            found.missing += repeats == 0;
            found.repeated += repeats > 1;
            const T* block = repeats ? form.values + int64_t{ends[r]} * square : nullptr;
            T* copy = copies + r * square;
            for (int64_t e = 0; e < square; ++e) copy[e] = block ? block[e] : T(0);
            for (int64_t j = 0; j < bs; ++j) {
                const T value = copy[j * (bs + 1)];
                found.zero += block && value == T(0);
                inverses[r * bs + j] = reciprocal(value);
            }
            if (!factors) continue;
            T* f = factored + r * square;
            for (int64_t e = 0; e < square; ++e) {
                // Column-major factors, whatever the stored layout.
                f[e] = column_major ? copy[e] : copy[(e % bs) * bs + e / bs];
            }
            int64_t order = bs, info = 0;
            stub<core::xgetrf<T>>(&order, &order, f, &order, pivot + r * bs, &info);
            found.failed += info != 0;
        }
        return found;
    };
    const Defects found = tkr::parallel_reduce(tkr::Range{0, n, rows_per_piece}, Defects{}, search,
                                               [](Defects a, Defects b) { return a + b; });
    if (found.repeated) return ZUL_SPARSE_NOT_SUPPORTED;

    if (diag_pos) d.diag_pos = std::move(diag_pos);
    if (lower_end) d.lower_end = std::move(lower_end);
    if (upper_start) d.upper_start = std::move(upper_start);
    if (values) d.diag_values = values.release();
    if (inv) d.inv_diag = inv.release();
    if (lu) d.diag_lu = lu.release();
    if (pivots) d.diag_pivots = pivots.release();
    d.missing_diag_count = static_cast<I>(found.missing);
    d.zero_diag_count = static_cast<I>(found.zero);
    if (factors) d.lu_failure_count = static_cast<I>(found.failed);
    d.built = true;
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(prepare_diagonal)

}  // namespace zul::sparse
