// A general CSR or BSR matrix times a vector.
#include "core/kernel_list.h"
#include "platform/kernels/sparse_prepared.h"
#include "platform/sparse/compressed.h"

namespace zul::sparse {
namespace {

/// Four running sums hide the latency of the additions.
template <Value T, Index I>
[[gnu::always_inline]] inline T row_times(const T* values, const I* index, int64_t length,
                                          const T* x) {
    // Each sum takes every fourth entry, so the additions are not done in stored order and
    // rounding can differ from a plain loop. The stored indices are used on x as they are.
    T s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int64_t k = 0;
    for (; k + 4 <= length; k += 4) {
        s0 += values[k] * x[index[k]];
        s1 += values[k + 1] * x[index[k + 1]];
        s2 += values[k + 2] * x[index[k + 2]];
        s3 += values[k + 3] * x[index[k + 3]];
    }
    // With length 7 the loop above takes entries 0 to 3 and this one adds 4, 5 and 6 to s0. An
    // empty row skips both loops and gives 0.
    for (; k < length; ++k) s0 += values[k] * x[index[k]];
    return (s0 + s1) + (s2 + s3);
}

/// Calls store(i, row i of A times x) for the first `rows` rows.
template <Value T, Index I>
void for_each_row_product(int64_t rows, const T* x, const T* values, const I* start, const I* index,
                          auto store) {
    for (int64_t i = 0; i < rows; ++i) {
        // A difference of two starts, so the index base cancels out. Since values and index only
        // move on by these lengths, they must arrive at the entries of the first row wanted.
        const int64_t length = start[i + 1] - start[i];
        store(i, row_times(values, index, length, x));
        values += length;
        index += length;
    }
}

// Rows are counted from 0 here, so y, start, values and index must already point at row `first`.
// No base is subtracted from the indices: x must come moved back by it.
template <bool WithBeta, Value T, Index I>
void csr_mv(I first, I last, I, T* y, const T* x, const T* values, const I* start, const I* index,
            T beta, T alpha) {
    for_each_row_product(last - first, x, values, start, index, [=](int64_t i, T product) {
        // Without beta the old y is not read, so it may hold anything, even NaN.
        y[i] = WithBeta ? alpha * product + beta * y[i] : alpha * product;
    });
}

template <bool WithBeta, Value T, Index I>
void csr_dotmv(I first, I last, I base, T* y, T* dot, const T* x, const T* values, const I* start,
               const I* index, T beta, T alpha) {
    // Adding the base undoes the shift that makes the stored indices fit x. With base 1 and first
    // 10, y[0] is paired with x[11], which is element 10 of the vector.
    const T* x_of_rows = x + base + first;
    T sum = 0;
    for_each_row_product(last - first, x, values, start, index, [&](int64_t i, T product) {
        y[i] = WithBeta ? alpha * product + beta * y[i] : alpha * product;
        // y[i] is the finished value here, with alpha and beta applied. The sum covers the rows of
        // this call only, and replaces what *dot held.
        sum += conjugate(x_of_rows[i]) * y[i];
    });
    *dot = sum;
}

template <Value T, Index I>
void csr_transposed_mv(I rows, I cols, I base, T* y, const T* x, const T* values, const I* start,
                       const I* index, T beta, T alpha) {
    // Has to come before the loop: several rows can add to the same y, so beta cannot be applied
    // row by row.
    scale(beta, y, cols);
    for (int64_t i = 0, k = 0; i < rows; ++i) {
        const T factor = alpha * x[i];
        // k runs on from row to row, and the ends are taken relative to the first start. With
        // start = {1, 3, 6} they are 2 and 5, whatever the base.
        for (const int64_t end = start[i + 1] - start[0]; k < end; ++k) {
            y[index[k] - base] += values[k] * factor;
        }
    }
}

/// Rows [r, r + Height) of block row i. Their sums stay in registers; Size is 0 or the block size.
template <int Layout, int Size, int Height, Value T, Index I>
void block_row_strip(const Compressed<T, I>& a, int64_t i, int64_t r, T alpha, const T* x, T beta,
                     T* y) {
    // A Size other than 0 makes the loop bounds constants for the compiler.
    const int64_t size = Size ? Size : a.block_size;
    T sums[Height] = {};
    const Slice positions = a.row(i);
    for (int64_t k = positions.begin; k < positions.end; ++k) {
        const T* block = a.values + k * size * size;
        const T* part = x + a.column(k) * size;
        for (int64_t c = 0; c < size; ++c) {
#pragma GCC unroll 4
            for (int h = 0; h < Height; ++h) {
                // In a block of size 3, row 1 and column 2 is element 1 * 3 + 2 = 5 by rows, and 2
                // * 3 + 1 = 7 by columns.
                sums[h] += block[Layout == 0 ? (r + h) * size + c : c * size + r + h] * part[c];
            }
        }
    }
    // Unlike in csr_mv, y starts at block row 0 of the matrix, not at `first`.
    T* out = y + i * size + r;
    for (int h = 0; h < Height; ++h) out[h] = alpha * sums[h] + times_beta(beta, out[h]);
}

template <int Layout, Value T, Index I>
void bsr_mv(I first, I last, I size, I base, T* y, const T* x, const T* values, const I* start,
            const I* index, T beta, T alpha) {
    const Compressed<T, I> a{last, 0, start, start + 1, index, values, base, size, Layout};
    for (int64_t i = first; i < last; ++i) {
        if (size == 2) {
            block_row_strip<Layout, 2, 2>(a, i, 0, alpha, x, beta, y);
        } else if (size == 3) {
            block_row_strip<Layout, 3, 3>(a, i, 0, alpha, x, beta, y);
        } else {
            // Size 7 gives one strip of four rows and three of one row. Each strip passes over all
            // blocks of the block row again.
            int64_t r = 0;
            for (; r + 4 <= size; r += 4) block_row_strip<Layout, 0, 4>(a, i, r, alpha, x, beta, y);
            for (; r < size; ++r) block_row_strip<Layout, 0, 1>(a, i, r, alpha, x, beta, y);
        }
    }
}

template <Value T, Index I>
void whole_bsr_mv(I rows, I, I size, const I* start, const I* index, const T* values, const T* x,
                  T* y, I base, I layout, T alpha, T beta) {
    // Any layout other than 0 is taken as column major.
    const auto multiply = layout == 0 ? bsr_mv<0, T, I> : bsr_mv<1, T, I>;
    // bsr_mv takes beta before alpha, the reverse of the order here. Both may have the same type,
    // so the compiler would not notice a swap.
    multiply(0, rows, size, base, y, x, values, start, index, beta, alpha);
}

using platform::provide;
#define ZUL_ROWS(t, T, w, I)                                                   \
    provide<kernel::csr_ng_n_mv_ker<T, I>>(csr_mv<false, T, I>),               \
        provide<kernel::csr_ng_n_mv_ker_beta<T, I>>(csr_mv<true, T, I>),       \
        provide<kernel::csr_ng_n_dotmv_ker<T, I>>(csr_dotmv<false, T, I>),     \
        provide<kernel::csr_ng_n_dotmv_ker_beta<T, I>>(csr_dotmv<true, T, I>), \
        provide<kernel::csr_ng_t_mv_ker<T, I>>(csr_transposed_mv<T, I>),       \
        provide<kernel::bsr0ng_n_mv_ker<T, I>>(bsr_mv<0, T, I>),               \
        provide<kernel::bsr1ng_n_mv_ker<T, I>>(bsr_mv<1, T, I>),               \
        provide<kernel::bsr_ng_avx521_sp_mv<T, I>>(whole_bsr_mv<T, I>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
