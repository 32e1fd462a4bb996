// The row kernels of the level-structure and diagonal solves: zul_sparse_?_csr_{ntd,ctd,ntl,ntu}_
// sv_ker_i# and zul_sparse_?_bsr_{ntl,ntu,ntd}_sv_ker_i#.
#include "core/kernel_list.h"
#include "platform/kernels/sparse_nodes.h"

namespace zul::sparse {
namespace {

/// The stored diagonal value of row r, or 0 when the entry at `position` is not on the diagonal.
template <Value T, Index I>
T diagonal_at(const T* values, const I* index, I base, int64_t r, int64_t position, int64_t end) {
    return position >= 0 && position < end && index[position] - base == r ? values[position] : T(0);
}

template <Value T, Index I, bool conjugated>
int csr_diagonal_row(I unit, I row, const T* values, const I* index, const I* start,
                     const I* row_array, const T* x, T* y, I base, T alpha) {
    const T scaled = alpha * x[row];
    if (unit) {
        y[row] = scaled;
        return 0;
    }
    // A diagonal matrix stores at most its diagonal, from the row's start on.
    const int64_t p = row_array[row];
    const T d = p >= start[row] - base ? diagonal_at(values, index, base, row, p, p + 1) : T(0);
    y[row] = scaled / conjugate_if(conjugated, d);
    return 0;
}

template <Value T, Index I, bool lower>
int csr_level_row(I unit, I position, const T* values, const I* index, const I* bounds,
                  const I* row_order, const I* row_array, const T* x, T* y, I base, T alpha) {
    const int64_t r = row_order[position];
    const int64_t at = row_array[r];
    T sum = alpha * x[r];
    // The row array is the diagonal position, or the end of the strictly lower part, where a
    // stored diagonal stands.
    if constexpr (lower) {
        for (int64_t k = bounds[r] - base; k < at; ++k) sum -= values[k] * y[index[k] - base];
    } else {
        for (int64_t k = at; k < bounds[r] - base; ++k) {
            if (index[k] - base != r) sum -= values[k] * y[index[k] - base];
        }
    }
    if (!unit) {
        const int64_t end = lower ? at + 1 : bounds[r] - base;
        sum /= diagonal_at(values, index, base, r, at, end);
    }
    y[r] = sum;
    return 0;
}

/// z = D^-1 z for a block of LU factors, column-major, with pivots counted from 1.
template <Value T>
void lu_solve(int64_t bs, const T* lu, const int64_t* pivots, T* z) {
    for (int64_t i = 0; i < bs; ++i) std::swap(z[i], z[pivots[i] - 1]);
    for (int64_t i = 0; i < bs; ++i)
        for (int64_t c = 0; c < i; ++c) z[i] -= lu[c * bs + i] * z[c];
    for (int64_t i = bs - 1; i >= 0; --i) {
        for (int64_t c = i + 1; c < bs; ++c) z[i] -= lu[c * bs + i] * z[c];
        z[i] /= lu[i * bs + i];
    }
}

template <Value T, Index I, bool lower>
int bsr_level_row(I unit, I position, I block_size, I block_layout, const T* values, const I* index,
                  const I* bounds, const I* row_order, const I* row_array, const T* x, T* y, I base,
                  const diagonal_data<T, I>* diagonal, int matrix_type, I, T alpha) {
    const int64_t bs = block_size, square = bs * bs, r = row_order[position];
    const auto element = [&](int64_t k, int64_t i, int64_t c) {
        return values[k * square + (block_layout == 0 ? i * bs + c : c * bs + i)];
    };
    T* yr = y + r * bs;
    for (int64_t i = 0; i < bs; ++i) yr[i] = alpha * x[r * bs + i];
    const int64_t at = row_array[r];
    const int64_t first = lower ? bounds[r] - base : at, last = lower ? at : bounds[r] - base;
    int64_t diagonal_block = -1;
    for (int64_t k = first; k < last; ++k) {
        const int64_t j = index[k] - base;
        if (j == r) {
            diagonal_block = k;
            continue;
        }
        for (int64_t i = 0; i < bs; ++i) {
            T sum = 0;
            for (int64_t c = 0; c < bs; ++c) sum += element(k, i, c) * y[j * bs + c];
            yr[i] -= sum;
        }
    }
    // Forward, the diagonal block is the one at the row array, when the row stores one: its
    // strictly upper part starts after it. Otherwise that place belongs to the next row.
    if (lower && diagonal->upper_start[r] > at) diagonal_block = at;
    if (bs > 1 &&
        (matrix_type == ZUL_SPARSE_BLOCK_TRIANGULAR || matrix_type == ZUL_SPARSE_BLOCK_DIAGONAL)) {
        // The diagonal block is whole: a unit one is the identity. One of a single entry is a
        // scalar, solved below.
        if (!unit) lu_solve(bs, diagonal->diag_lu + r * square, diagonal->diag_pivots + r * bs, yr);
        return 0;
    }
    // Otherwise the diagonal block holds the triangle's part on its side of the diagonal.
    for (int64_t step = 0; step < bs; ++step) {
        const int64_t i = lower ? step : bs - 1 - step;
        T sum = yr[i];
        if (diagonal_block >= 0) {
            for (int64_t c = lower ? 0 : i + 1; c < (lower ? i : bs); ++c)
                sum -= element(diagonal_block, i, c) * yr[c];
        }
        if (!unit) sum /= diagonal_block >= 0 ? element(diagonal_block, i, i) : T(0);
        yr[i] = sum;
    }
    return 0;
}

template <Value T, Index I>
int bsr_diagonal_row(const char*, I row, I block_size, const T*, const T* x, T* y,
                     const diagonal_data<T, I>* diagonal, T alpha) {
    const int64_t bs = block_size;
    T* yr = y + row * bs;
    for (int64_t i = 0; i < bs; ++i) yr[i] = alpha * x[row * bs + i];
    // Blocks of one entry have no factors.
    if (bs == 1) {
        yr[0] /= diagonal->diag_values[row];
        return 0;
    }
    lu_solve(bs, diagonal->diag_lu + row * bs * bs, diagonal->diag_pivots + row * bs, yr);
    return 0;
}

using platform::provide;
#define ZUL_ROWS(t, T, w, I)                                                 \
    provide<kernel::csr_ntd_sv_ker<T, I>>(csr_diagonal_row<T, I, false>),    \
        provide<kernel::csr_ctd_sv_ker<T, I>>(csr_diagonal_row<T, I, true>), \
        provide<kernel::csr_ntl_sv_ker<T, I>>(csr_level_row<T, I, true>),    \
        provide<kernel::csr_ntu_sv_ker<T, I>>(csr_level_row<T, I, false>),   \
        provide<kernel::bsr_ntl_sv_ker<T, I>>(bsr_level_row<T, I, true>),    \
        provide<kernel::bsr_ntu_sv_ker<T, I>>(bsr_level_row<T, I, false>),   \
        provide<kernel::bsr_ntd_sv_ker<T, I>>(bsr_diagonal_row<T, I>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
