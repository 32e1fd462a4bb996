// The schedule of the parallel triangular solves and Gauss-Seidel sweeps over one general view:
// supernodes of consecutive rows, their colours, the graph that the solves wait on, and the matrix
// cut into slices by colour. Every optimizer that solves or sweeps in parallel builds it with the
// stages below, and hangs it in the `symgs` slot of the view's optimized_data.
#pragma once

#include <atomic>
#include <tuple>

#include "platform/kernels/sparse_nodes.h"
#include "platform/sparse/forms.h"
#include "platform/sparse/handle.h"
#include "platform/tkr.h"
#include "support/buffer.h"
#include "support/spin_wait.h"

namespace zul::sparse {

/// A slice height outside 1 to 32 (0 is the handle's default) means 8.
constexpr int64_t effective_slice_height(int64_t height) {
    return height >= 1 && height <= 32 ? height : 8;
}

/// Everything here has the index width I. Arrays are counted from 0, whatever the view's base.
///
/// Supernodes (nodes) are runs of consecutive rows that one thread solves in order; colours
/// (batches) are runs of consecutive supernodes, ascending, that one thread solves one after
/// another. A supernode's predecessors all stand earlier in `color_order`. A slice is up to
/// `slice_height` rows of one supernode; slices are numbered in `color_order` order.
template <Value T, Index I>
struct symgs_optimal_data {
    I cols = 0;
    I rows = 0;
    I thread_count = 0;  ///< Parts the schedule was built in.
    I slice_height = 0;
    I supernode_count = 0;  ///< G
    I color_count = 0;      ///< C
    /// The in-block parts are laid out for wide registers, and the wide solves read them.
    I avx512_flag = 0;
    /// Every supernode is a whole number of slices (and, in the wide layout, every slice's block
    /// has entries on its first sub- and superdiagonal only).
    I high_opt_flag = 0;
    I slice_count = 0;  ///< S

    // ---- Colour structure: one allocation holds the five arrays.
    Buffer<I> supernode_block;
    I* supernode_start = nullptr;   ///< G + 1: first row of each supernode, then rows
    I* supernode_color = nullptr;   ///< G + 1: -1, then the colour of each supernode
    I* color_start = nullptr;       ///< C + 1 used: first position of each colour in color_order
    I* color_order = nullptr;       ///< G: supernodes by colour
    I* color_order_copy = nullptr;  ///< G: the same

    /// G + 1, all 0 between runs. Solves set them and count them down with atomic_ref.
    Buffer<I> node_dependency_counters;
    /// G + 1: the counters of the walks on the calling thread, kept apart from those of the
    /// parallel walks.
    Buffer<I> sequential_counters;

    // ---- The graph between supernodes. After the whole preparation it holds only the edges that
    // the solves wait on: for each supernode and each other colour, the edge from the last of its
    // predecessors in that colour.
    Buffer<I>
        dependency_pointer_block;  ///< supernode-level graph, dropped once the kept one exists
    Buffer<I> dependency_list_block;
    Buffer<I> color_dag_pointer_block;
    Buffer<I> color_dag_list_block;
    I* successor_start = nullptr;    ///< G + 1
    I* predecessor_start = nullptr;  ///< G + 1
    I* successor_list = nullptr;
    I* predecessor_list = nullptr;  ///< ascending within each list
    I* part_marks = nullptr;        ///< scratch while the graphs are built

    /// Two vectors of `rows` values, the second right after the first.
    Buffer<T> work_vector_block;
    T* work_vector_1 = nullptr;
    T* work_vector_2 = nullptr;

    // ---- Split ESB. Every sliced part has a start array P over slices (prefix sums in columns);
    // cell (column j, lane k) of a slice that owns columns from P[s] on is element
    // (P[s] + j) * slice_height + k of its index and value arrays. Cells that no entry fills hold
    // index 0 and value 0. Indices are columns counted from 0.
    Buffer<I> split_esb_block;
    I* block_lower_mask = nullptr;   ///< rows; wide layout: bit k of word c is set when lane k of
                                     ///< the slice that holds row c has an in-block entry there
    I* block_upper_mask = nullptr;   ///< rows
    I* color_first_slice = nullptr;  ///< C + 1: first slice of each colour, then S
    /// Every strictly lower entry: first the lower-off ones (columns before the slice), in the
    /// first lower_off_width[s + 1] columns, then the in-block ones.
    Buffer<I> lower_slice_start, lower_indices;
    Buffer<T> lower_values;
    /// Every strictly upper entry.
    Buffer<I> upper_slice_start, upper_indices;
    Buffer<T> upper_values;
    Buffer<I> lower_off_width;  ///< S + 1; entry s + 1 belongs to slice s; not summed
    /// The upper entries after the slice, over reversed slots: slice s owns columns
    /// upper_off_slice_start[S - 1 - s] to [S - s] - 1.
    Buffer<I> upper_off_slice_start, upper_off_indices;
    Buffer<T> upper_off_values;
    /// The entries inside each slice's diagonal block. Row layout (avx512_flag 0): the start
    /// arrays are row pointers over the rows, and the other two hold columns and values. Wide
    /// layout: the start arrays are over slices (the upper one over reversed slots), `indices`
    /// holds each slice's kind, and `values` its cells. Kind -1: a dense block of slice_height
    /// columns, column c - r0; kind 0: no entry; kind d > 0: one column holding, in each lane, the
    /// entry at distance d from the diagonal.
    Buffer<I> block_lower_start, block_lower_indices;
    Buffer<T> block_lower_values;
    Buffer<I> block_upper_start, block_upper_indices;
    Buffer<T> block_upper_values;

    symgs_optimal_data() = default;
    symgs_optimal_data(const symgs_optimal_data&) = delete;
};

// The stages, in the order in which they run. The view is a general square form whose pattern is
// symmetric, with sorted rows, and `diagonal` its record (of which only the split points
// lower_end and upper_start are read: a row need not store its diagonal). Each returns 0, or 1
// when memory is refused, having then freed what it took and written nothing.

/// Cuts the rows into supernodes, finds which follow which, colours them in waves and sorts
/// them by colour. Needs `slice_height` set.
template <Value T, Index I>
int construct_trsv_supernodal_color_structure(const diagonal_data<T, I>& diagonal,
                                              const sparse_format_data<T, I>& view,
                                              symgs_optimal_data<T, I>& s);

/// Keeps of the supernode graph only the edges that the solves wait on, and makes the work
/// vectors.
template <Value T, Index I>
int construct_trsv_color_dag(const sparse_format_data<T, I>& view, symgs_optimal_data<T, I>& s);

/// Lays the view out in slices, colour by colour, and sets high_opt_flag. Needs `avx512_flag`
/// set. The wide layout cannot hold a row that repeats a column: that gives 6.
template <Value T, Index I>
int convert_data_to_split_esb_format(const diagonal_data<T, I>& diagonal,
                                     const sparse_format_data<T, I>& view,
                                     symgs_optimal_data<T, I>& s);

/// Whether a colouring gives the solves enough to do in parallel: at least 4 rows a colour on
/// average, and more than one colour.
template <Value T, Index I>
bool schedule_pays(const symgs_optimal_data<T, I>& s) {
    return s.color_count > 1 && double(s.rows) / double(s.color_count) >= 4.0;
}

enum class ScheduleResult { built, refused_memory, not_supported, does_not_pay };

/// Runs the three stages on a new record. With `test_colouring`, a colouring that does not pay
/// (schedule_pays) is dropped after the first stage. `out` receives the record only when it was
/// built.
template <Value T, Index I>
ScheduleResult build_schedule(const sparse_format_data<T, I>& view, int64_t slice_height,
                              bool avx512_layout, bool test_colouring,
                              Owned<symgs_optimal_data<T, I>>& out);

/// The record in a form's `symgs` slot, or null.
template <Value T, Index I>
symgs_optimal_data<T, I>* schedule_of(const sparse_format_data<T, I>& form) {
    return form.optimized.symgs.template get<symgs_optimal_data<T, I>>();
}

/// One supernode as the node kernels see it: its first row and slice, its slice count and the rows
/// of a short last slice (0 when it is whole).
struct ScheduledNode {
    int64_t first_row = 0, first_slice = 0, slices = 0, remainder = 0;
};

/// Supernode g, whose first slice is `first_slice`.
template <Value T, Index I>
ScheduledNode scheduled_node(const symgs_optimal_data<T, I>& s, int64_t g, int64_t first_slice) {
    const int64_t h = s.slice_height, r0 = s.supernode_start[g];
    const int64_t m = s.supernode_start[g + 1] - r0;
    return {r0, first_slice, m / h + (m % h > 0), m % h};
}

/// The first arguments of every node kernel: height, slices, remainder.
template <Value T, Index I>
auto node_shape(const symgs_optimal_data<T, I>& s, const ScheduledNode& n) {
    return std::tuple(s.slice_height, static_cast<I>(n.slices), static_cast<I>(n.remainder));
}

/// The lower part of a node, as the forward kernels take it after the shape: columns and values
/// at its first slice, slice starts, lower-off widths, lane masks, and the in-block part (with a
/// null block pointer in the wide layout).
template <Value T, Index I>
auto forward_part(const symgs_optimal_data<T, I>& s, const ScheduledNode& n) {
    const int64_t h = s.slice_height, sl = n.first_slice, r0 = n.first_row;
    const int64_t o = int64_t{s.lower_slice_start[sl]} * h;
    const bool wide = s.avx512_flag != 0;
    return std::tuple(static_cast<const I*>(s.lower_indices.data() + o),
                      static_cast<const T*>(s.lower_values.data() + o),
                      static_cast<const I*>(s.lower_slice_start.data() + sl),
                      static_cast<const I*>(s.lower_off_width.data() + sl + 1),
                      static_cast<const I*>(s.block_lower_mask + r0),
                      static_cast<const I*>(wide ? nullptr : s.block_lower_start.data() + r0),
                      static_cast<const I*>(s.block_lower_indices.data() + (wide ? sl : 0)),
                      static_cast<const T*>(s.block_lower_values.data() +
                                            (wide ? int64_t{s.block_lower_start[sl]} * h : 0)));
}

/// The first row of a node's last slice, where the backward kernels' row pointers start.
template <Value T, Index I>
int64_t last_slice_row(const symgs_optimal_data<T, I>& s, const ScheduledNode& n) {
    return n.first_row + int64_t{s.slice_height} * (n.slices - 1);
}

/// The upper part after the slices and the in-block upper part of a node, as the backward kernels
/// take them after the shape, all at its last slice.
template <Value T, Index I>
auto backward_part(const symgs_optimal_data<T, I>& s, const ScheduledNode& n) {
    const int64_t h = s.slice_height;
    const int64_t l = s.slice_count - 1 - (n.first_slice + n.slices - 1);
    const int64_t rl = last_slice_row(s, n);
    const int64_t o = int64_t{s.upper_off_slice_start[l]} * h;
    const bool wide = s.avx512_flag != 0;
    return std::tuple(static_cast<const I*>(s.upper_off_indices.data() + o),
                      static_cast<const T*>(s.upper_off_values.data() + o),
                      static_cast<const I*>(s.upper_off_slice_start.data() + l),
                      static_cast<const I*>(s.block_upper_mask + rl),
                      static_cast<const I*>(wide ? nullptr : s.block_upper_start.data() + rl),
                      static_cast<const I*>(s.block_upper_indices.data() + (wide ? l : 0)),
                      static_cast<const T*>(s.block_upper_values.data() +
                                            (wide ? int64_t{s.block_upper_start[l]} * h : 0)));
}

/// The whole upper part of a node, at its first slice: columns, values, slice starts.
template <Value T, Index I>
auto upper_part(const symgs_optimal_data<T, I>& s, const ScheduledNode& n) {
    const int64_t o = int64_t{s.upper_slice_start[n.first_slice]} * s.slice_height;
    return std::tuple(static_cast<const I*>(s.upper_indices.data() + o),
                      static_cast<const T*>(s.upper_values.data() + o),
                      static_cast<const I*>(s.upper_slice_start.data() + n.first_slice));
}

/// The whole lower part of a node, at its first slice: columns, values, slice starts.
template <Value T, Index I>
auto lower_part(const symgs_optimal_data<T, I>& s, const ScheduledNode& n) {
    const auto all = forward_part(s, n);
    return std::tuple(std::get<0>(all), std::get<1>(all), std::get<2>(all));
}

/// Calls kernel(shape, part..., rest...).
template <class Kernel, class Part, class... Rest>
auto call_node_kernel(const Kernel& kernel, const auto& shape, const Part& part, Rest... rest) {
    return std::apply(kernel, std::tuple_cat(shape, part, std::tuple(rest...)));
}

/// Counters shared by the workers of one solve.
template <Index I>
std::atomic_ref<I> counter(I* counters, int64_t node) {
    return std::atomic_ref<I>(counters[node]);
}

/// Calls visit(node) for the supernodes of colour c, in their order.
template <Value T, Index I>
void for_each_node_of_colour(const symgs_optimal_data<T, I>& s, int64_t c, auto visit) {
    int64_t slice = s.color_first_slice[c];
    for (I p = s.color_start[c]; p < s.color_start[c + 1]; ++p) {
        const ScheduledNode n = scheduled_node(s, s.color_order[p], slice);
        visit(n);
        slice += n.slices;
    }
}

/// One walk over the schedule on all workers: each supernode's counter is set to the number of
/// nodes that it waits for; then colours are claimed one at a time, in order from the first
/// (forward) or the last (backward), so that every node that a claimed one waits for is held by a
/// body that runs, and any number of threads finishes. A claimed colour c is first handed to
/// claimed(c), for work that waits for nothing; then each of its nodes waits for its counter to
/// reach 0, is visited as visit(node), and counts down the nodes that wait for it. Walks on one
/// record must not overlap.
template <bool forward, Value T, Index I>
void walk_schedule(symgs_optimal_data<T, I>& s, auto visit, auto claimed_colour) {
    // Below this many nodes the counters are set on the calling thread.
    constexpr int64_t parallel_from = 10000;
    const I* waits_start = forward ? s.predecessor_start : s.successor_start;
    I* counters = s.node_dependency_counters.data();
    const auto reset = [&](tkr::Range nodes) {
        for (int64_t g = nodes.begin; g < nodes.end; ++g)
            counters[g] = waits_start[g + 1] - waits_start[g];
    };
    const int64_t G = s.supernode_count, C = s.color_count;
    if (G < parallel_from) {
        reset({0, G});
    } else {
        tkr::parallel_for(tkr::Range{0, G, forward ? 1 : parallel_from}, reset);
    }
    if (C <= 0) return;
    const I* list = forward ? s.successor_list : s.predecessor_list;
    const I* start = forward ? s.successor_start : s.predecessor_start;
    std::atomic<int64_t> claimed{0};
    const auto walk = [&](tkr::Range claims) {
        for (int64_t k = claims.begin; k < claims.end; ++k) {
            const int64_t taken = claimed.fetch_add(1);
            const int64_t c = forward ? taken : C - 1 - taken;
            claimed_colour(c);
            const int64_t first = s.color_start[c], last = s.color_start[c + 1];
            // The slices of the colour's nodes follow one another; backward, the walk starts at
            // the colour's last slice.
            int64_t slice = forward ? s.color_first_slice[c] : s.color_first_slice[c + 1];
            for (int64_t step = 0; step < last - first; ++step) {
                const int64_t p = forward ? first + step : last - 1 - step;
                const I g = s.color_order[p];
                const int64_t m = s.supernode_start[g + 1] - s.supernode_start[g];
                const int64_t slices = m / s.slice_height + (m % s.slice_height > 0);
                if (!forward) slice -= slices;
                spin_until(
                    [&] { return counter(counters, g).load(std::memory_order_acquire) == 0; });
                visit(scheduled_node(s, g, slice));
                for (I e = start[g]; e < start[g + 1]; ++e) counter(counters, list[e]).fetch_sub(1);
                if (forward) slice += slices;
            }
        }
    };
    tkr::parallel_for(tkr::Range{0, C, 1}, walk, tkr::Simple);
}

template <bool forward, Value T, Index I>
void walk_schedule(symgs_optimal_data<T, I>& s, auto visit) {
    walk_schedule<forward>(s, visit, [](int64_t) {});
}

/// The same walk on the calling thread: the nodes in `color_order` (forward) or its reverse, which
/// puts every node after all that it waits for, and the slices numbered in that order. The counters
/// are plain integers in `sequential_counters`; the order brings every counter to 0 before its
/// node is reached.
template <bool forward, Value T, Index I>
void walk_in_order(symgs_optimal_data<T, I>& s, auto visit) {
    const I* waits_start = forward ? s.predecessor_start : s.successor_start;
    const I* list = forward ? s.successor_list : s.predecessor_list;
    const I* start = forward ? s.successor_start : s.predecessor_start;
    I* counters = s.sequential_counters.data();
    const int64_t G = s.supernode_count;
    for (int64_t g = 0; g < G; ++g) counters[g] = waits_start[g + 1] - waits_start[g];
    int64_t slice = forward ? 0 : s.slice_count;
    for (int64_t step = 0; step < G; ++step) {
        const I g = s.color_order[forward ? step : G - 1 - step];
        const int64_t m = s.supernode_start[g + 1] - s.supernode_start[g];
        const int64_t slices = m / s.slice_height + (m % s.slice_height > 0);
        if (!forward) slice -= slices;
        visit(scheduled_node(s, g, slice));
        for (I e = start[g]; e < start[g + 1]; ++e) --counters[list[e]];
        if (forward) slice += slices;
    }
}

}  // namespace zul::sparse
