// The supernode kernels of the scheduled solves: zul_sparse_?_sv_{fwd_ker_n,fwd_ker_n_high_opt,
// fwd_ker_u,bwd_ker0,bwd_ker0_high_opt,bwd_ker0_u}_i#.
#include <algorithm>

#include "core/kernel_list.h"
#include "platform/kernels/sparse_nodes.h"

namespace zul::sparse {
namespace {

/// The tallest slice.
constexpr int most_lanes = 32;

/// t[k] -= the entries of `width` columns of a slice times y at their columns, lanes [0, lanes).
/// A filler has value 0 and column 0, whose y may not be solved yet: it is skipped.
template <Value T, Index I>
inline void subtract_columns(int64_t width, int64_t height, int64_t lanes, const I* columns,
                             const T* values, const T* y, T* t) {
    for (int64_t j = 0; j < width; ++j, columns += height, values += height) {
        for (int64_t k = 0; k < lanes; ++k) {
            if (values[k] != T(0)) t[k] -= values[k] * y[columns[k]];
        }
    }
}

template <Value T>
inline T finish(T t, const T* inverse_diagonal, int64_t k, bool unit) {
    return unit ? t : t * inverse_diagonal[k];
}

/// `high_opt`: every slice is whole, and in the wide layout each in-block part is the one
/// neighbouring diagonal, so that a row needs only the row before (after) it.
template <Value T, Index I, bool unit, bool high_opt>
int forward_node(I height, I slices, I remainder, const I* columns, const T* values,
                 const I* slice_start, const I* off_width, const I*, const I* block_start,
                 const I* block_index, const T* block_values, const T* b, T* y, T* y_node,
                 const T* inverse_diagonal) {
    const int64_t h = height;
    T t[most_lanes];
    for (int64_t j = 0; j < slices; ++j) {
        const int64_t lanes = (j == slices - 1 && remainder > 0) ? remainder : h;
        const int64_t width = slice_start[j + 1] - slice_start[j];
        const int64_t off = off_width[j];
        for (int64_t k = 0; k < lanes; ++k) t[k] = b[k];
        // Columns before the slice are solved: all lanes at once.
        subtract_columns(off, h, lanes, columns, values, y, t);
        if (block_start) {
            // Row pointers of the in-block entries, row by row.
            for (int64_t k = 0; k < lanes; ++k) {
                T sum = t[k];
                for (I e = block_start[j * h + k]; e < block_start[j * h + k + 1]; ++e)
                    sum -= block_values[e] * y[block_index[e]];
                y_node[k] = finish(sum, inverse_diagonal, k, unit);
            }
        } else {
            const I kind = block_index[j];
            if (kind < 0) {
                for (int64_t k = 0; k < lanes; ++k) {
                    T sum = t[k];
                    for (int64_t c = 0; c < k; ++c) {
                        const T v = block_values[c * h + k];
                        if (v != T(0)) sum -= v * y_node[c];
                    }
                    y_node[k] = finish(sum, inverse_diagonal, k, unit);
                }
            } else if (high_opt || kind == 1) {
                T previous = y_node[0] = finish(t[0], inverse_diagonal, 0, unit);
                for (int64_t k = 1; k < lanes; ++k) {
                    const T v = block_values[k];
                    previous = y_node[k] =
                        finish(v != T(0) ? t[k] - v * previous : t[k], inverse_diagonal, k, unit);
                }
            } else {
                for (int64_t k = 0; k < lanes; ++k) {
                    T sum = t[k];
                    if (kind > 0 && k >= kind && block_values[k] != T(0))
                        sum -= block_values[k] * y_node[k - kind];
                    y_node[k] = finish(sum, inverse_diagonal, k, unit);
                }
            }
            block_values += wide_block_width(kind, h) * h;
        }
        columns += width * h;
        values += width * h;
        b += h;
        y_node += h;
        if constexpr (!unit) inverse_diagonal += h;
    }
    return 0;
}

template <Value T, Index I, bool high_opt>
int forward_node_n(I height, I slices, I remainder, const I* columns, const T* values,
                   const I* slice_start, const I* off_width, const I* mask, const I* block_start,
                   const I* block_index, const T* block_values, const T* b, T* y, T* y_node,
                   const T* inverse_diagonal) {
    return forward_node<T, I, false, high_opt>(
        height, slices, remainder, columns, values, slice_start, off_width, mask, block_start,
        block_index, block_values, b, y, y_node, inverse_diagonal);
}

template <Value T, Index I>
int forward_node_u(I height, I slices, I remainder, const I* columns, const T* values,
                   const I* slice_start, const I* off_width, const I* mask, const I* block_start,
                   const I* block_index, const T* block_values, const T* b, T* y, T* y_node) {
    return forward_node<T, I, true, false>(height, slices, remainder, columns, values, slice_start,
                                           off_width, mask, block_start, block_index, block_values,
                                           b, y, y_node, nullptr);
}

template <Value T, Index I, bool unit, bool high_opt>
int backward_node(I height, I slices, I remainder, const I* columns, const T* values,
                  const I* slice_start, const I*, const I* block_start, const I* block_index,
                  const T* block_values, const T* b, T* y, T* y_node, const T* inverse_diagonal) {
    const int64_t h = height;
    T t[most_lanes];
    // Slice j counts back from the node's last one; its rows start j * h rows before the last
    // slice's first row, and its cells follow those of the slice after it.
    for (int64_t j = 0; j < slices; ++j) {
        const int64_t lanes = (j == 0 && remainder > 0) ? remainder : h;
        const int64_t first = -j * h;
        const int64_t width = slice_start[j + 1] - slice_start[j];
        for (int64_t k = 0; k < lanes; ++k) t[k] = b[first + k];
        subtract_columns(width, h, lanes, columns, values, y, t);
        T* ys = y_node + first;
        const T* dinv = unit ? nullptr : inverse_diagonal + first;
        if (block_start) {
            for (int64_t k = lanes - 1; k >= 0; --k) {
                T sum = t[k];
                for (I e = block_start[first + k]; e < block_start[first + k + 1]; ++e)
                    sum -= block_values[e] * y[block_index[e]];
                ys[k] = finish(sum, dinv, k, unit);
            }
        } else {
            const I kind = block_index[j];
            if (kind < 0) {
                for (int64_t k = lanes - 1; k >= 0; --k) {
                    T sum = t[k];
                    for (int64_t c = k + 1; c < lanes; ++c) {
                        const T v = block_values[c * h + k];
                        if (v != T(0)) sum -= v * ys[c];
                    }
                    ys[k] = finish(sum, dinv, k, unit);
                }
            } else if (high_opt || kind == 1) {
                T next = ys[lanes - 1] = finish(t[lanes - 1], dinv, lanes - 1, unit);
                for (int64_t k = lanes - 2; k >= 0; --k) {
                    const T v = block_values[k];
                    next = ys[k] = finish(v != T(0) ? t[k] - v * next : t[k], dinv, k, unit);
                }
            } else {
                for (int64_t k = lanes - 1; k >= 0; --k) {
                    T sum = t[k];
                    if (kind > 0 && k + kind < lanes && block_values[k] != T(0))
                        sum -= block_values[k] * ys[k + kind];
                    ys[k] = finish(sum, dinv, k, unit);
                }
            }
            block_values += wide_block_width(kind, h) * h;
        }
        columns += width * h;
        values += width * h;
    }
    return 0;
}

using platform::provide;
#define ZUL_ROWS(t, T, w, I)                                                           \
    provide<kernel::sv_fwd_ker_n<T, I>>(forward_node_n<T, I, false>),                  \
        provide<kernel::sv_fwd_ker_n_high_opt<T, I>>(forward_node_n<T, I, true>),      \
        provide<kernel::sv_fwd_ker_u<T, I>>(forward_node_u<T, I>),                     \
        provide<kernel::sv_bwd_ker0<T, I>>(backward_node<T, I, false, false>),         \
        provide<kernel::sv_bwd_ker0_high_opt<T, I>>(backward_node<T, I, false, true>), \
        provide<kernel::sv_bwd_ker0_u<T, I>>(backward_node<T, I, true, false>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
