// The supernode kernels of the scheduled solves and sweeps: zul_sparse_?_sv_{fwd_ker_n,fwd_ker_u,
// fwd_ker0,fwd_ker1,bwd_ker0,bwd_ker0_u,bwd_ker1}[_high_opt]_i# and
// zul_sparse_?_mv_{fwd,bwd}_ker_i#.
#include <algorithm>

#include "core/kernel_list.h"
#include "platform/kernels/sparse_nodes.h"

namespace zul::sparse {
namespace {

/// The tallest slice.
constexpr int most_lanes = 32;

/// sums[k] += the entries of `width` columns of a slice times x at their columns, lanes
/// [0, lanes). A filler has value 0 and column 0, whose x may not be solved yet: it is skipped.
/// With H > 0 the slices are H high, and a whole one keeps its sums in registers.
template <int H, Value T, Index I>
inline void add_columns(int64_t width, int64_t height, int64_t lanes, const I* columns,
                        const T* values, const T* x, T* sums) {
    if constexpr (H > 0) {
        if (lanes == H) {
            T acc[H];
            for (int k = 0; k < H; ++k) acc[k] = sums[k];
            for (int64_t j = 0; j < width; ++j, columns += H, values += H) {
#pragma GCC unroll 32
                for (int k = 0; k < H; ++k) {
                    if (values[k] != T(0)) acc[k] += values[k] * x[columns[k]];
                }
            }
            for (int k = 0; k < H; ++k) sums[k] = acc[k];
            return;
        }
    }
    for (int64_t j = 0; j < width; ++j, columns += height, values += height) {
        for (int64_t k = 0; k < lanes; ++k) {
            if (values[k] != T(0)) sums[k] += values[k] * x[columns[k]];
        }
    }
}

/// The walk over a node's slices, forward (rows ascending from the node's first row, at x_node)
/// or backward (rows descending from its last slice, whose first row is at x_node; earlier slices
/// then have negative offsets). For each row r, with s the sum of its entries behind the diagonal
/// in the walk's direction times x, x_r = finish(offset of r, s). The entries outside the slice go
/// lane by lane at once: forward the first off_width[j] columns of the lower part, backward all
/// columns of the part after the slices. Those inside it go row by row, as the layout of the
/// in-block part allows. `high_opt`: the slices are whole and, in the wide layout, each block is
/// one neighbouring diagonal, so that a row needs the row next to it only.
template <bool forward, bool high_opt, int H, Value T, Index I>
void walk_at(int64_t h, int64_t slices, int64_t remainder, const I* columns, const T* values,
             const I* slice_start, const I* off_width, const I* block_start, const I* block_index,
             const T* block_values, const T* x, T* x_node, auto finish) {
    T sums[most_lanes];
    const int64_t node_row = x_node - x;
    for (int64_t j = 0; j < slices; ++j) {
        const bool short_slice = remainder > 0 && j == (forward ? slices - 1 : 0);
        const int64_t lanes = !high_opt && short_slice ? remainder : h;
        const int64_t first = forward ? j * h : -j * h;
        const int64_t width = slice_start[j + 1] - slice_start[j];
        std::fill_n(sums, lanes, T(0));
        add_columns<H>(forward ? off_width[j] : width, h, lanes, columns, values, x, sums);
        columns += width * h;
        values += width * h;
        T* xs = x_node + first;
        // Calls solve(k) for the lanes in the walk's order.
        const auto each_lane = [&](auto solve) {
            for (int64_t step = 0; step < lanes; ++step) solve(forward ? step : lanes - 1 - step);
        };
        const auto solve = [&](int64_t k, T sum) { xs[k] = finish(first + k, sum); };
        if (block_start) {
            // The row solved last, which the next one usually reads at once: taken from a register
            // rather than through memory, where it would wait for its own store.
            int64_t last_row = -1;
            T last = T(0);
            each_lane([&](int64_t k) {
                T sum = sums[k];
                for (I e = block_start[first + k]; e < block_start[first + k + 1]; ++e) {
                    const I c = block_index[e];
                    if (c == last_row) {
                        sum += block_values[e] * last;
                    } else {
                        sum += block_values[e] * x[c];
                    }
                }
                last = finish(first + k, sum);
                xs[k] = last;
                last_row = node_row + first + k;
            });
            continue;
        }
        const I kind = block_index[j];
        if (kind < 0) {
            each_lane([&](int64_t k) {
                T sum = sums[k];
                for (int64_t c = forward ? 0 : k + 1; c < (forward ? k : lanes); ++c) {
                    const T v = block_values[c * h + k];
                    if (v != T(0)) sum += v * xs[c];
                }
                solve(k, sum);
            });
        } else if (kind > 0) {
            each_lane([&](int64_t k) {
                const int64_t c = forward ? k - kind : k + kind;
                const T v = block_values[k];
                solve(k, c >= 0 && c < lanes && v != T(0) ? sums[k] + v * xs[c] : sums[k]);
            });
        } else {
            each_lane([&](int64_t k) { solve(k, sums[k]); });
        }
        block_values += wide_block_width(kind, h) * h;
    }
}

/// The walk, with the usual slice height known to the compiler.
template <bool forward, bool high_opt, Value T, Index I>
void walk(int64_t h, int64_t slices, int64_t remainder, const I* columns, const T* values,
          const I* slice_start, const I* off_width, const I* block_start, const I* block_index,
          const T* block_values, const T* x, T* x_node, auto finish) {
    if (h == 8) {
        walk_at<forward, high_opt, 8>(8, slices, remainder, columns, values, slice_start, off_width,
                                      block_start, block_index, block_values, x, x_node, finish);
    } else {
        walk_at<forward, high_opt, 0>(h, slices, remainder, columns, values, slice_start, off_width,
                                      block_start, block_index, block_values, x, x_node, finish);
    }
}

template <bool high_opt, Value T, Index I>
void forward_walk(int64_t h, int64_t slices, int64_t remainder, const I* columns, const T* values,
                  const I* slice_start, const I* off_width, const I* block_start,
                  const I* block_index, const T* block_values, const T* x, T* x_node, auto finish) {
    walk<true, high_opt>(h, slices, remainder, columns, values, slice_start, off_width, block_start,
                         block_index, block_values, x, x_node, finish);
}

template <bool high_opt, Value T, Index I>
void backward_walk(int64_t h, int64_t slices, int64_t remainder, const I* columns, const T* values,
                   const I* slice_start, const I* block_start, const I* block_index,
                   const T* block_values, const T* x, T* x_node, auto finish) {
    walk<false, high_opt>(h, slices, remainder, columns, values, slice_start,
                          static_cast<const I*>(nullptr), block_start, block_index, block_values, x,
                          x_node, finish);
}

// ---- Solves ------------------------------------------------------------------------------------

template <Value T, Index I, bool high_opt>
int sv_fwd_n(I h, I nb, I rem, const I* columns, const T* values, const I* slice_start,
             const I* off_width, const I*, const I* block_start, const I* block_index,
             const T* block_values, const T* b, T* y, T* y_node, const T* dinv) {
    forward_walk<high_opt>(h, nb, rem, columns, values, slice_start, off_width, block_start,
                           block_index, block_values, y, y_node,
                           [=](int64_t r, T sum) { return (b[r] - sum) * dinv[r]; });
    return 0;
}

template <Value T, Index I>
int sv_fwd_u(I h, I nb, I rem, const I* columns, const T* values, const I* slice_start,
             const I* off_width, const I*, const I* block_start, const I* block_index,
             const T* block_values, const T* b, T* y, T* y_node) {
    forward_walk<false>(h, nb, rem, columns, values, slice_start, off_width, block_start,
                        block_index, block_values, y, y_node,
                        [=](int64_t r, T sum) { return b[r] - sum; });
    return 0;
}

template <Value T, Index I, bool unit, bool high_opt>
int sv_bwd0(I h, I nb, I rem, const I* columns, const T* values, const I* slice_start, const I*,
            const I* block_start, const I* block_index, const T* block_values, const T* b, T* y,
            T* y_node, const T* dinv) {
    backward_walk<high_opt>(
        h, nb, rem, columns, values, slice_start, block_start, block_index, block_values, y, y_node,
        [=](int64_t r, T sum) { return unit ? b[r] - sum : (b[r] - sum) * dinv[r]; });
    return 0;
}

// ---- Sweeps ------------------------------------------------------------------------------------

/// w1_r = t_r = b_r - sum, x_r = dinv_r t_r.
template <Value T, Index I, bool high_opt>
int sv_fwd0(I h, I nb, I rem, const I* columns, const T* values, const I* slice_start,
            const I* off_width, const I*, const I* block_start, const I* block_index,
            const T* block_values, const T* b, T* x, T* x_node, T* w1, const T* dinv) {
    forward_walk<high_opt>(h, nb, rem, columns, values, slice_start, off_width, block_start,
                           block_index, block_values, x, x_node, [=](int64_t r, T sum) {
                               const T t = b[r] - sum;
                               w1[r] = t;
                               return t * dinv[r];
                           });
    return 0;
}

/// w1_r = t_r, x_r = dinv_r (t_r - w2_r).
template <Value T, Index I, bool high_opt>
int sv_fwd1(I h, I nb, I rem, const I* columns, const T* values, const I* slice_start,
            const I* off_width, const I*, const I* block_start, const I* block_index,
            const T* block_values, const T* b, T* x, T* x_node, T* w1, const T* w2, const T* dinv) {
    forward_walk<high_opt>(h, nb, rem, columns, values, slice_start, off_width, block_start,
                           block_index, block_values, x, x_node, [=](int64_t r, T sum) {
                               const T t = b[r] - sum;
                               w1[r] = t;
                               return (t - w2[r]) * dinv[r];
                           });
    return 0;
}

/// p_r = the sum after the diagonal, x_r = dinv_r (w1_r - p_r), y_r = p_r.
template <Value T, Index I, bool high_opt>
int sv_bwd1(I h, I nb, I rem, const I* columns, const T* values, const I* slice_start, const I*,
            const I* block_start, const I* block_index, const T* block_values, const T* w1, T* x,
            T* x_node, T* y, const T* dinv) {
    backward_walk<high_opt>(h, nb, rem, columns, values, slice_start, block_start, block_index,
                            block_values, x, x_node, [=](int64_t r, T sum) {
                                y[r] = sum;
                                return (w1[r] - sum) * dinv[r];
                            });
    return 0;
}

/// w2_r = the sum over the true upper part, which reads only x.
template <Value T, Index I>
int mv_fwd(I h, I nb, I rem, const I* columns, const T* values, const I* slice_start, const T* x,
           T* w2) {
    T sums[most_lanes];
    for (int64_t j = 0; j < nb; ++j, w2 += h) {
        const int64_t lanes = (j == nb - 1 && rem > 0) ? rem : h;
        const int64_t width = slice_start[j + 1] - slice_start[j];
        std::fill_n(sums, lanes, T(0));
        add_columns<0>(width, int64_t{h}, lanes, columns, values, x, sums);
        std::copy_n(sums, lanes, w2);
        columns += width * h;
        values += width * h;
    }
    return 0;
}

/// y_r += d_r x_r + the sum over the whole lower part.
template <Value T, Index I>
int mv_bwd(I h, I nb, I rem, const I* columns, const T* values, const I* slice_start, const T* x,
           T* y, const T* x_node, const T* d) {
    T sums[most_lanes];
    for (int64_t j = 0; j < nb; ++j) {
        const int64_t lanes = (j == nb - 1 && rem > 0) ? rem : h;
        const int64_t width = slice_start[j + 1] - slice_start[j];
        std::fill_n(sums, lanes, T(0));
        add_columns<0>(width, int64_t{h}, lanes, columns, values, x, sums);
        for (int64_t k = 0; k < lanes; ++k) {
            const int64_t r = j * h + k;
            y[r] += d[r] * x_node[r] + sums[k];
        }
        columns += width * h;
        values += width * h;
    }
    return 0;
}

/// A real kernel comes also compiled for wider instructions, which this source's build keeps from
/// fusing a product into a sum, so that the bits do not depend on the processor. A complex one
/// does not: the compiler fuses the halves of a complex product all the same.
template <class K, Value T, typename K::Signature* Function>
platform::KernelEntry provide_node() {
    if constexpr (Real<T>) {
        return platform::provide_widened<K, Function>();
    } else {
        return platform::provide<K>(Function);
    }
}

#define ZUL_ROWS(t, T, w, I)                                                               \
    provide_node<kernel::sv_fwd_ker_n<T, I>, T, sv_fwd_n<T, I, false>>(),                  \
        provide_node<kernel::sv_fwd_ker_n_high_opt<T, I>, T, sv_fwd_n<T, I, true>>(),      \
        provide_node<kernel::sv_fwd_ker_u<T, I>, T, sv_fwd_u<T, I>>(),                     \
        provide_node<kernel::sv_bwd_ker0<T, I>, T, sv_bwd0<T, I, false, false>>(),         \
        provide_node<kernel::sv_bwd_ker0_high_opt<T, I>, T, sv_bwd0<T, I, false, true>>(), \
        provide_node<kernel::sv_bwd_ker0_u<T, I>, T, sv_bwd0<T, I, true, false>>(),        \
        provide_node<kernel::sv_fwd_ker0<T, I>, T, sv_fwd0<T, I, false>>(),                \
        provide_node<kernel::sv_fwd_ker0_high_opt<T, I>, T, sv_fwd0<T, I, true>>(),        \
        provide_node<kernel::sv_fwd_ker1<T, I>, T, sv_fwd1<T, I, false>>(),                \
        provide_node<kernel::sv_fwd_ker1_high_opt<T, I>, T, sv_fwd1<T, I, true>>(),        \
        provide_node<kernel::sv_bwd_ker1<T, I>, T, sv_bwd1<T, I, false>>(),                \
        provide_node<kernel::sv_bwd_ker1_high_opt<T, I>, T, sv_bwd1<T, I, true>>(),        \
        provide_node<kernel::mv_fwd_ker<T, I>, T, mv_fwd<T, I>>(),                         \
        provide_node<kernel::mv_bwd_ker<T, I>, T, mv_bwd<T, I>>(),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
