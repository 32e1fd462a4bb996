// Substitution over block rows: the block-triangular solve and the stages of the LU smoother.
#include "core/kernel_list.h"
#include "kernels/spblas/eliminate.h"
#include "platform/kernels/sparse.h"
#include "platform/sparse/compressed.h"

namespace zul::sparse {
namespace {

/// Scalar row r of block row i times x, over the blocks left of the diagonal or right of it.
template <Value T, Index I>
T off_diagonal_product(const Compressed<T, I>& a, int64_t i, int64_t r, bool lower, const T* x) {
    T sum = 0;
    for (auto [k, end] = a.row(i); k < end; ++k) {
        const int64_t j = a.column(k);
        if (lower ? j >= i : j <= i) continue;
        for (int64_t c = 0; c < a.block_size; ++c)
            sum += a.block(k)[a.in_block(r, c)] * x[j * a.block_size + c];
    }
    return sum;
}

/// The sum of the blocks at (i, i), by rows.
template <Value T, Index I>
void collect_diagonal_block(const Compressed<T, I>& a, int64_t i, T* m) {
    std::fill_n(m, a.block_length(), T(0));
    for (auto [k, end] = a.row(i); k < end; ++k) {
        if (a.column(k) != i) continue;
        for (int64_t e = 0; e < a.block_length(); ++e)
            m[e] += a.block(k)[a.in_block(e / a.block_size, e % a.block_size)];
    }
}

template <Value T, Index I>
int block_solve(I rows, I size, I layout, const T* values, const I* index, const I* start,
                const I* end, const T* x, T* y, int diag_type, I base, char structure, T alpha) {
    const Compressed<T, I> a{rows, rows, start, end, index, values, base, size, layout};
    const bool unit = diag_type != ZUL_SPARSE_NON_UNIT;
    Buffer<T> block;
    if (!unit && !(block = Buffer<T>(a.block_length()))) return ZUL_SPARSE_NO_MEMORY;
    for (int64_t step = 0; step < rows; ++step) {
        const int64_t i = structure == 'U' ? rows - 1 - step : step;
        for (int64_t r = 0; r < size; ++r) {
            const T known =
                structure == 'D' ? T(0) : off_diagonal_product(a, i, r, structure == 'L', y);
            y[i * size + r] = alpha * x[i * size + r] - known;
        }
        if (unit) continue;
        collect_diagonal_block(a, i, block.data());
        platform::spblas::eliminate(block.data(), size, i * size,
                                    platform::spblas::Operands<T>::vectors(y, y));
    }
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
void add_right_side(I first, I last, I size, const T*, const T*, const T* b, T* r) {
    for (int64_t e = int64_t{first} * size; e < int64_t{last} * size; ++e) r[e] += b[e];
}

/// part += factor times column c of the inverted diagonal block i.
template <Value T>
void add_inverse_column(const T* inv_diag, int64_t size, int64_t i, int64_t c, T factor, T* part) {
    for (int64_t r = 0; r < size; ++r) part[r] += inv_diag[(i * size + r) * size + c] * factor;
}

// z(i) = D(i)^-1 (r(i) - L(i, :) z)
template <Value T, Index I>
void smoother_lower(I first, I last, const T* inv_diag, I size, I layout, I base, const T* values,
                    const I* start, const I* end, const I* index, T* r, T* z) {
    const Compressed<T, I> a{last, last, start, end, index, values, base, size, layout};
    for (int64_t i = first; i < last; ++i) {
        std::fill_n(z + i * size, size, T(0));
        for (int64_t c = 0; c < size; ++c) {
            const T rest = r[i * size + c] - off_diagonal_product(a, i, c, true, z);
            add_inverse_column(inv_diag, size, i, c, rest, z + i * size);
        }
    }
}

// z(i) -= D(i)^-1 U(i, :) z, and x(i) += z(i)
template <Value T, Index I>
void smoother_upper(I first, I last, const T* inv_diag, I size, I layout, I base, const T* values,
                    const I* start, const I* end, const I* index, T* z, T* x) {
    const Compressed<T, I> a{last, last, start, end, index, values, base, size, layout};
    for (int64_t i = last - 1; i >= first; --i) {
        for (int64_t c = 0; c < size; ++c) {
            add_inverse_column(inv_diag, size, i, c, -off_diagonal_product(a, i, c, false, z),
                               z + i * size);
        }
        for (int64_t e = i * size; e < (i + 1) * size; ++e) x[e] += z[e];
    }
}

using platform::provide;
#define ZUL_ROWS(t, T, w, I)                                                             \
    provide<kernel::bsr_nt_sv_noopt<T, I>>(block_solve<T, I>),                           \
        provide<kernel::block_diag_mv_ker<T, I>>(add_right_side<T, I>),                  \
        provide<kernel::bsr_ng_lu_smoother_lower_solve_def<T, I>>(smoother_lower<T, I>), \
        provide<kernel::bsr_ng_lu_smoother_upper_solve_def<T, I>>(smoother_upper<T, I>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
