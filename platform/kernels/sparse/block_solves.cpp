// Substitution over block rows: the block-triangular solve and the stages of the LU smoother.
#include "core/kernel_list.h"
#include "kernels/spblas/eliminate.h"
#include "platform/kernels/sparse.h"
#include "platform/sparse/compressed.h"
#include "platform/sparse/reciprocal.h"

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

/// y(i) = alpha D(i)^-1 x(i) for every right-hand side, with D(i) as LU factors with row
/// interchanges, or for blocks of one as a reciprocal. x and y may be the same array.
template <Value T, Index I>
void block_diagonal_solve(I i, I mb, I b, int layout, I columns, const T* x, T* y,
                          const diagonal_data<T, I>* d, T alpha) {
    const int64_t n = int64_t{mb} * b, size = b, first = int64_t{i} * b;
    // Row r of column c, in either layout.
    const auto at = [&](int64_t r, int64_t c) {
        return layout == ZUL_SPARSE_ROW_MAJOR ? r * columns + c : c * n + r;
    };
    const T* lu = d->diag_lu ? d->diag_lu + first * size : nullptr;
    const int64_t* pivots = d->diag_pivots ? d->diag_pivots + first : nullptr;
    for (int64_t c = 0; c < columns; ++c) {
        if (!lu) {
            // By the reciprocal, but for a value so near the underflow threshold that its
            // reciprocal is infinite, which is divided by as the factors' pivots are.
            y[at(first, c)] =
                sparse::solved_by(alpha * x[at(first, c)], d->diag_values[i], d->inv_diag[i]);
            continue;
        }
        T* z = y + at(first, c);
        const int64_t step = at(1, c) - at(0, c);
        for (int64_t r = 0; r < size; ++r) z[r * step] = alpha * x[at(first + r, c)];
        // L U z = P r: the interchanges, the unit lower triangle, then the upper one.
        for (int64_t k = 0; k < size; ++k) std::swap(z[k * step], z[(pivots[k] - 1) * step]);
        for (int64_t k = 0; k < size; ++k) {
            for (int64_t r = k + 1; r < size; ++r) z[r * step] -= lu[k * size + r] * z[k * step];
        }
        for (int64_t k = size - 1; k >= 0; --k) {
            z[k * step] /= lu[k * size + k];
            for (int64_t r = 0; r < k; ++r) z[r * step] -= lu[k * size + r] * z[k * step];
        }
    }
}

using platform::provide;
#define ZUL_ROWS(t, T, w, I)                                                             \
    provide<kernel::bsr_nt_sv_noopt<T, I>>(block_solve<T, I>),                           \
        provide<kernel::block_diag_mv_ker<T, I>>(add_right_side<T, I>),                  \
        provide<kernel::bsr_ng_lu_smoother_lower_solve_def<T, I>>(smoother_lower<T, I>), \
        provide<kernel::bsr_ng_lu_smoother_upper_solve_def<T, I>>(smoother_upper<T, I>), \
        provide<kernel::bsr_ntd_sm_ker<T, I>>(block_diagonal_solve<T, I>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
