// The row kernels of the upper triangle of X B Y for sparse X, B and Y:
// zul_sparse_?_{csr,bsr}__g_n_sypr_notr_row*_i#.
//
// Row i first merges X's row times B into the middle row, whose entries the middle list holds in
// the order they first appear; the middle marks map a column of B to its place in that list, and a
// place counts only when it lies in the list and holds that column. The middle row times Y is then
// gathered into C's row the same way, through the marker. Neither is ever cleared.
#include "core/kernel_list.h"
#include "platform/kernels/sparse_products.h"

namespace zul::sparse {
namespace {

/// What a fill writes.
enum class Fill { pattern, values, both };

template <Value T, Index I>
using Operand = RowArrays<T, I>;

/// Element (r, c) of a block in its layout.
constexpr int64_t at(bool column_major, int64_t size, int64_t r, int64_t c) {
    return column_major ? c * size + r : r * size + c;
}

/// out (row-major) += a b, a and b in their layouts.
template <Value T, bool ColA, bool ColB>
void add_block(T* out, const T* a, const T* b, int64_t size) {
    for (int64_t r = 0; r < size; ++r) {
        for (int64_t k = 0; k < size; ++k) {
            const T x = a[at(ColA, size, r, k)];
            for (int64_t c = 0; c < size; ++c) out[r * size + c] += x * b[at(ColB, size, k, c)];
        }
    }
}

/// Merges row i of X times B into the middle row and returns its length. With values, each middle
/// entry is a row-major block (one value for CSR).
template <Value T, Index I, bool Values, bool ColX, bool ColB>
int64_t merge_middle(int64_t i, const Operand<T, I>& x, const Operand<T, I>& b, I* marks, I* list,
                     T* middle, int64_t size, int64_t* work) {
    const int64_t square = size * size;
    int64_t count = 0;
    for (auto [p, p_end] = x.row(i); p < p_end; ++p) {
        const int64_t k = x.column(p);
        const auto [q0, q1] = b.row(k);
        if (work) *work += q1 - q0;
        for (int64_t q = q0; q < q1; ++q) {
            const I l = I(b.column(q));
            I s = marks[l];
            if (s < 0 || s >= count || list[s] != l) {
                s = I(count++);
                marks[l] = s;
                list[s] = l;
                if constexpr (Values) std::fill_n(middle + s * square, square, T(0));
            }
            if constexpr (Values) {
                add_block<T, ColX, ColB>(middle + s * square, x.values + p * square,
                                         b.values + q * square, size);
            }
        }
    }
    return count;
}

template <Value T, Index I>
void count_rows(I* marker, I* marks, I* list, I first, I end, I x_base, const T*, const I* x_index,
                const I* x_start, const I* x_end, I b_base, const T*, const I* b_index,
                const I* b_start, const I* b_end, I y_base, const T*, const I* y_index,
                const I* y_start, const I* y_end, I* c_start, int64_t* work) {
    const Operand<T, I> x{x_base, nullptr, x_index, x_start, x_end};
    const Operand<T, I> b{b_base, nullptr, b_index, b_start, b_end};
    const Operand<T, I> y{y_base, nullptr, y_index, y_start, y_end};
    for (int64_t i = first; i < end; ++i) {
        int64_t estimate = 0;
        const int64_t middle =
            merge_middle<T, I, false, false, false>(i, x, b, marks, list, nullptr, 1, &estimate);
        I count = 0;
        for (int64_t s = 0; s < middle; ++s) {
            const auto [q0, q1] = y.row(list[s]);
            estimate += q1 - q0;
            for (int64_t q = q0; q < q1; ++q) {
                const int64_t j = y.column(q);
                if (j < i || marker[j] == I(i)) continue;
                marker[j] = I(i);
                ++count;
            }
        }
        c_start[i + 1] = count;
        work[i + 1] = estimate;
    }
}

/// The fills, for CSR (size 1) and for blocks in the layouts of X and Y (ColX) and of B (ColB).
template <Value T, Index I, Fill Kind, bool ColX, bool ColB>
void fill_rows(I* marker, I* marks, I* list, T* middle, I first, I end, I x_base, const T* x_values,
               const I* x_index, const I* x_start, const I* x_end, I b_base, const T* b_values,
               const I* b_index, const I* b_start, const I* b_end, I y_base, const T* y_values,
               const I* y_index, const I* y_start, const I* y_end, I c_base, T* c_values,
               I* c_index, const I* c_start, int64_t size) {
    constexpr bool values = Kind != Fill::pattern;
    const Operand<T, I> x{x_base, x_values, x_index, x_start, x_end};
    const Operand<T, I> b{b_base, b_values, b_index, b_start, b_end};
    const Operand<T, I> y{y_base, y_values, y_index, y_start, y_end};
    const int64_t square = size * size;
    for (int64_t i = first; i < end; ++i) {
        const int64_t row = c_start[i] - c_base, row_end = c_start[i + 1] - c_base;
        if constexpr (Kind == Fill::values) {
            for (int64_t p = row; p < row_end; ++p) {
                marker[c_index[p] - c_base] = I(p);
                std::fill_n(c_values + p * square, square, T(0));
            }
        }
        const int64_t count =
            merge_middle<T, I, values, ColX, ColB>(i, x, b, marks, list, middle, size, nullptr);
        int64_t placed = row;
        for (int64_t s = 0; s < count; ++s) {
            const T* t = middle + s * square;
            for (auto [q, q1] = y.row(list[s]); q < q1; ++q) {
                const int64_t j = y.column(q);
                if (j < i) continue;
                I p = marker[j];
                const bool held = p >= row && p < (Kind == Fill::values ? row_end : placed) &&
                                  c_index[p] - c_base == j;
                if (!held) {
                    if constexpr (Kind == Fill::values) continue;
                    p = I(placed++);
                    marker[j] = p;
                    c_index[p] = I(j + c_base);
                    if constexpr (values) std::fill_n(c_values + p * square, square, T(0));
                }
                if constexpr (values) {
                    // C's blocks take X's layout; the middle block is row-major.
                    T* c = c_values + int64_t{p} * square;
                    const T* yb = y.values + q * square;
                    for (int64_t r = 0; r < size; ++r) {
                        for (int64_t k = 0; k < size; ++k) {
                            const T v = t[r * size + k];
                            for (int64_t cc = 0; cc < size; ++cc)
                                c[at(ColX, size, r, cc)] += v * yb[at(ColX, size, k, cc)];
                        }
                    }
                }
            }
        }
    }
}

template <Value T, Index I, Fill Kind>
void csr_rows(I* marker, I* marks, I* list, T* middle, I first, I end, I x_base, const T* x_values,
              const I* x_index, const I* x_start, const I* x_end, I b_base, const T* b_values,
              const I* b_index, const I* b_start, const I* b_end, I y_base, const T* y_values,
              const I* y_index, const I* y_start, const I* y_end, I c_base, T* c_values, I* c_index,
              const I* c_start) {
    fill_rows<T, I, Kind, false, false>(marker, marks, list, middle, first, end, x_base, x_values,
                                        x_index, x_start, x_end, b_base, b_values, b_index, b_start,
                                        b_end, y_base, y_values, y_index, y_start, y_end, c_base,
                                        c_values, c_index, c_start, 1);
}

template <Value T, Index I, Fill Kind, bool ColX, bool ColB>
void bsr_rows(I* marker, I* marks, I* list, T* middle, I first, I end, I x_base, const T* x_values,
              const I* x_index, const I* x_start, const I* x_end, I b_base, const T* b_values,
              const I* b_index, const I* b_start, const I* b_end, I y_base, const T* y_values,
              const I* y_index, const I* y_start, const I* y_end, I c_base, T* c_values, I* c_index,
              const I* c_start, I size) {
    fill_rows<T, I, Kind, ColX, ColB>(marker, marks, list, middle, first, end, x_base, x_values,
                                      x_index, x_start, x_end, b_base, b_values, b_index, b_start,
                                      b_end, y_base, y_values, y_index, y_start, y_end, c_base,
                                      c_values, c_index, c_start, size);
}

using platform::provide;
using enum Fill;
#define ZUL_SYPR_BLOCKS(T, I, x, b, X, B)                                             \
    provide<kernel::bsr__g_n_sypr_notr_row_##x##b<T, I>>(bsr_rows<T, I, both, X, B>), \
        provide<kernel::bsr__g_n_sypr_notr_row_##x##b##_values<T, I>>(                \
            bsr_rows<T, I, values, X, B>),
#define ZUL_SYPR_ROWS(t, T, w, I)                                                          \
    provide<kernel::csr__g_n_sypr_notr_row_struct<T, I>>(count_rows<T, I>),                \
        provide<kernel::csr__g_n_sypr_notr_row_pattern<T, I>>(csr_rows<T, I, pattern>),    \
        provide<kernel::csr__g_n_sypr_notr_row_values<T, I>>(csr_rows<T, I, values>),      \
        provide<kernel::csr__g_n_sypr_notr_row<T, I>>(csr_rows<T, I, both>),               \
        ZUL_SYPR_BLOCKS(T, I, r, r, false, false) ZUL_SYPR_BLOCKS(T, I, r, c, false, true) \
            ZUL_SYPR_BLOCKS(T, I, c, r, true, false) ZUL_SYPR_BLOCKS(T, I, c, c, true, true)
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_SYPR_ROWS)};

}  // namespace
}  // namespace zul::sparse
