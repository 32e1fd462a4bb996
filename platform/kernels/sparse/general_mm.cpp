// A general CSR or BSR matrix times a dense matrix. A row of C is summed in registers, a tile of
// columns at a time.
#include "core/kernel_list.h"
#include "platform/kernels/sparse.h"
#include "platform/sparse/compressed.h"

namespace zul::sparse {
namespace {

template <Value T>
struct Dense {
    int64_t columns;
    const T* b;
    int64_t ldb;
    T* c;
    int64_t ldc;
    T alpha, beta;
};

/// Columns [j, j + Width) of row `row` of C. entries(add) calls add(row of B, value) for that row
/// of A.
template <bool RowMajor, int Width, Value T>
[[gnu::always_inline]] inline void tile(const Dense<T>& d, int64_t row, int64_t j,
                                        const auto& entries) {
    const auto at = [](int64_t r, int64_t c, int64_t ld) {
        return RowMajor ? r * ld + c : r + c * ld;
    };
    T sums[Width] = {};
    entries([&](int64_t k, T value) {
        const T* b = d.b + at(k, j, d.ldb);
#pragma GCC unroll 32
        for (int w = 0; w < Width; ++w) sums[w] += value * b[at(0, w, d.ldb)];
    });
    T* c = d.c + at(row, j, d.ldc);
    const T alpha = d.alpha, beta = d.beta;
    if (beta == T(0)) {
#pragma GCC unroll 32
        for (int w = 0; w < Width; ++w) c[at(0, w, d.ldc)] = alpha * sums[w];
    } else {
#pragma GCC unroll 32
        for (int w = 0; w < Width; ++w)
            c[at(0, w, d.ldc)] = alpha * sums[w] + beta * c[at(0, w, d.ldc)];
    }
}

/// The columns from j on, in tiles of Width and then of a quarter of that.
template <bool RowMajor, int Width, Value T>
[[gnu::always_inline]] inline void tiles(const Dense<T>& d, int64_t row, int64_t j,
                                         const auto& entries) {
    for (; j + Width <= d.columns; j += Width) tile<RowMajor, Width>(d, row, j, entries);
    if constexpr (Width > 1) tiles<RowMajor, std::max(Width / 4, 1)>(d, row, j, entries);
}

template <Value T>
constexpr int row_major_tile = Real<T> ? 16 : 4;
constexpr int column_major_tile = 4;

/// With `shift` taken from the stored indices to get rows of B.
template <Value T, Index I>
auto row_entries(const T* values, const I* index, Slice positions, I shift) {
    return [=](auto add) {
        for (int64_t k = positions.begin; k < positions.end; ++k) add(index[k] - shift, values[k]);
    };
}

template <Value T, Index I>
void csr_row_major(I first, I last, I columns, const T* values, const I* index, const I* start,
                   const I* end, const T* b, I ldb, T* c, I ldc, I base, T alpha, T beta) {
    const Dense<T> d{columns, b, ldb, c, ldc, alpha, beta};
    for (int64_t i = first; i < last; ++i) {
        tiles<true, row_major_tile<T>>(
            d, i, 0, row_entries(values, index, {start[i] - base, end[i] - base}, base));
    }
}

/// A band of rows stays in the cache while it meets each tile of columns in turn.
template <Value T, Index I>
void csr_column_major(I first, I last, I columns, const T* values, const I* index, const I* start,
                      const I* end, const T* b, I ldb, T* c, I ldc, I base, T alpha, T beta) {
    constexpr int64_t band = 512;
    for (int64_t top = first; top < last; top += band) {
        for (int64_t j = 0; j < columns; j += column_major_tile) {
            const Dense<T> d{
                std::min<int64_t>(j + column_major_tile, columns), b, ldb, c, ldc, alpha, beta};
            for (int64_t i = top; i < std::min<int64_t>(top + band, last); ++i) {
                tiles<false, column_major_tile>(
                    d, i, j, row_entries(values, index, {start[i] - base, end[i] - base}, I(0)));
            }
        }
    }
}

template <Value T, Index I>
void bsr_rows(I first, I last, I cols, I columns, I size, I block_layout, const I* start,
              const I* index, const T* values, I column_major, const T* b, I ldb, T* c, I ldc,
              I base, T alpha, T beta) {
    const Compressed<T, I> a{last, cols, start, start + 1, index, values, base, size, block_layout};
    const Dense<T> d{columns, b, ldb, c, ldc, alpha, beta};
    for (int64_t i = first; i < last; ++i) {
        for (int64_t r = 0; r < size; ++r) {
            const auto entries = [&, positions = a.row(i)](auto add) {
                for (int64_t k = positions.begin; k < positions.end; ++k) {
                    for (int64_t q = 0; q < size; ++q)
                        add(a.column(k) * size + q, a.block(k)[a.in_block(r, q)]);
                }
            };
            if (column_major) {
                tiles<false, column_major_tile>(d, i * size + r, 0, entries);
            } else {
                tiles<true, row_major_tile<T>>(d, i * size + r, 0, entries);
            }
        }
    }
}

using platform::provide;
#define ZUL_ROWS(t, T, w, I)                                                           \
    platform::provide_widened<kernel::csr_ng_n_mm_c_ker<T, I>, csr_row_major<T, I>>(), \
        provide<kernel::csr_ng_n_mm_f_ker<T, I>>(csr_column_major<T, I>),              \
        provide<kernel::bsr_ng_n_mm_rows<T, I>>(bsr_rows<T, I>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
