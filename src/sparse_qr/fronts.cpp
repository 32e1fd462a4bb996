// The symbolic factorization: the fronts, their tree and columns, and the room that they need.
#include "sparse_qr/panels.h"

namespace zul::sparse_qr {
namespace {

/// Fills the fronts' pivots and children, from each front's parent in col_work.
template <Index I>
void link_fronts(Context<I>& qr) {
    for (I f = 0; f < qr.nfronts; ++f) {
        Front<I>& front = qr.fronts[f] = {};
        front.pivot_cols = &qr.col_front[qr.front_first_col[f]];
        front.rank = front.npiv = qr.front_first_col[f + 1] - qr.front_first_col[f];
    }
    for (I f = 0; f < qr.nfronts; ++f) {
        if (qr.col_work[f] >= 0) ++qr.fronts[qr.col_work[f]].nchildren;
    }
    I* next = qr.child_list.data();
    for (Front<I>& front : qr.fronts)
        front.children = std::exchange(next, next + std::exchange(front.nchildren, 0));
    for (I f = 0; f < qr.nfronts; ++f) {
        if (qr.col_work[f] < 0) continue;
        Front<I>& parent = qr.fronts[qr.col_work[f]];
        parent.children[parent.nchildren++] = f;
    }
}

/// The leaves, and then every front as soon as its last child has been passed.
template <Index I>
void order_fronts(Context<I>& qr) {
    const Buffer<I>& children_left = qr.work;
    int64_t listed = 0;
    for (I f = 0; f < qr.nfronts; ++f) {
        children_left[f] = qr.fronts[f].nchildren;
        if (children_left[f] == 0) qr.front_order[listed++] = f;
    }
    for (int64_t k = 0; k < listed; ++k) {
        const I parent = qr.col_work[qr.front_order[k]];
        if (parent >= 0 && --children_left[parent] == 0) qr.front_order[listed++] = parent;
    }
}

/// The most that a front can pass up when any of its pivot columns may be dead. Its rows may then
/// all start in the first column.
template <Index I>
Contribution largest_contribution(const Front<I>& front) {
    const int64_t cols = front.ncols - front.npiv;
    return {std::min<int64_t>(front.nrows, cols), cols, false};
}

/// A bound on t_part for any set of dead columns. A reflector's panel ends within a window to its
/// right, and starts no higher than a window to its left with all pivot columns dead.
template <Index I>
int64_t largest_t_len(const Front<I>& front, const I* staircase) {
    const int64_t steps = staircase_length(front, true);
    const bool may_be_tall = int64_t{front.nrows} + front.npiv > front.ncols;
    int64_t length = steps;
    for (int64_t j = 0; j < (may_be_tall ? steps : front.npiv); ++j) {
        const int64_t last =
            std::min<int64_t>(j + contribution_panel_width, j < front.npiv ? front.npiv : steps) -
            1;
        const int64_t top = std::max<int64_t>(j - contribution_panel_width - front.npiv, 0);
        length += std::min<int64_t>(std::max(staircase[last] - top, contribution_panel_width),
                                    front.nrows) +
                  1;
    }
    return length;
}

/// Counts every front's rows, and from them the sizes of the maps and of a worker's scratch.
template <Index I>
void size_fronts(Context<I>& qr, auto contribution, bool pivoting) {
    qr.cntr_map_size = qr.cntr_cols_size = qr.r_size = qr.max_front_rows = qr.max_front_area = 0;
    for (const I f : qr.front_order) {
        Front<I>& front = qr.fronts[f];
        front.rank = front.npiv;
        front.nrows = qr.own_rows(f).size();
        for (const I c : std::span(front.children, front.nchildren))
            front.nrows += contribution(qr.fronts[c]).rows;
        qr.cntr_map_size += front.nrows;
        qr.cntr_cols_size += staircase_length(front, pivoting);
        qr.r_size += front.npiv * (front.ncols + int64_t{1});
        qr.max_front_rows = std::max<int64_t>(qr.max_front_rows, front.nrows);
        qr.max_front_area = std::max(qr.max_front_area, int64_t{front.nrows} * front.ncols);
    }
    qr.max_panel_work = contribution_panel_width * qr.max_front_cols;
}

}  // namespace

template <Index I>
int find_snode(Context<I>* context) {
    Context<I>& qr = *context;
    const I positions = qr.positions();
    const Buffer<I>& front_of = qr.work;
    std::ranges::fill(qr.col_front, 0);

    // A position continues the front of its child if its row of R is the child's without the
    // diagonal.
    qr.nfronts = 1;
    for (I j = 0; j < positions; ++j) {
        qr.nfronts +=
            j > 0 && !(qr.col_work[j - 1] == j && qr.col_count[j] - 1 == qr.col_count[j + 1]);
        front_of[j] = qr.nfronts - 1;
    }
    if (!allocate(qr, Stage::fronts)) return ZUL_SPARSE_NO_MEMORY;
    std::ranges::fill(qr.front_first_col, 0);
    for (I j = 0; j < positions; ++j) qr.front_first_col[front_of[j] + 1] = j + 1;

    // In place: a front's last position is never below its number.
    qr.elim_list_size = 0;
    for (I f = 0; f < qr.nfronts; ++f) {
        const I parent = positions > 0 ? qr.col_work[qr.front_first_col[f + 1] - 1] : -1;
        qr.col_work[f] = parent < 0 ? -1 : front_of[parent];
        qr.elim_list_size += qr.col_count[qr.front_first_col[f] + 1];
    }
    link_fronts(qr);
    order_fronts(qr);
    return allocate(qr, Stage::front_columns) ? 0 : ZUL_SPARSE_NO_MEMORY;
}

template <Index I>
int elimination_game(Context<I>* context) {
    Context<I>& qr = *context;
    const Buffer<I>& listed_by = qr.work;
    std::ranges::fill(listed_by, -1);
    qr.max_front_cols = 0;
    I* end = qr.elim_list.data();
    for (I f = 0; f < qr.nfronts; ++f) {
        Front<I>& front = qr.fronts[f];
        I* const begin = end;
        const auto list = [&](I position) {
            if (std::exchange(listed_by[position], f) != f) *end++ = position;
        };
        for (const I row : qr.own_rows(f))
            qr.for_each_entry(row, [&](int64_t, int64_t j) { list(qr.col_iperm[j]); });
        for (const I c : std::span(front.children, front.nchildren)) {
            const Front<I>& child = qr.fronts[c];
            std::for_each(child.cols + child.npiv, child.cols + child.ncols, list);
        }
        std::sort(begin, end);
        front.cols = begin;
        front.ncols = end - begin;
        qr.max_front_cols = std::max<int64_t>(qr.max_front_cols, front.ncols);
    }
    return 0;
}

template <Index I>
int find_cntr_map(Context<I>* context, bool pivoting) {
    Context<I>& qr = *context;
    const auto contribution = [pivoting](const Front<I>& front) {
        return pivoting ? largest_contribution(front) : contribution_of(front);
    };
    const Buffer<I> starts(qr.max_front_cols + 1, array_alignment);
    // Lists of the slots free again: the next of each slot, and each front's first and last.
    const Buffer<I> free_slots(qr.nrows + 2 * qr.nfronts, array_alignment);
    if (!starts || !free_slots) return ZUL_SPARSE_NO_MEMORY;
    size_fronts(qr, contribution, pivoting);
    if (!allocate(qr, Stage::maps)) return ZUL_SPARSE_NO_MEMORY;

    // Each row of A brings a slot, and a contribution row takes its slot up the tree. The parent
    // has read a slot before it stores a row of its own there. A slot that a front does not pass
    // up is free once the front is done, and then serves a row of A of an ancestor: the ancestor
    // runs only after its whole subtree, so no worker waits for it, and the pool holds the rows on
    // their way up rather than every row.
    I* const next_free = free_slots.data();
    I* const first_free = next_free + qr.nrows;
    I* const last_free = first_free + qr.nfronts;
    std::ranges::fill(qr.cb_row_offset, 0);
    std::ranges::fill(qr.col_front, 0);
    qr.t_size = 0;
    I fresh_slot = 0;
    int64_t row_offset = 0;
    I* staircase = qr.cntr_cols.data();
    for (const I f : qr.front_order) {
        Front<I>& front = qr.fronts[f];
        I* slot = front.cb_rows = qr.cntr_map.data() + row_offset;
        front.rows = qr.cntr_rows.data() + std::exchange(row_offset, row_offset + front.nrows);
        count_incoming_rows(qr, f, contribution, qr.work.data(), starts.data());

        // The slots that the subtrees of its children let go, one list after another.
        I first = -1, last = -1;
        for (const I c : std::span(front.children, front.nchildren)) {
            if (first_free[c] < 0) continue;
            (last < 0 ? first : next_free[last]) = first_free[c];
            last = last_free[c];
        }
        const auto take_slot = [&](I, I) {
            if (first < 0) {
                *slot++ = fresh_slot++;
            } else {
                *slot++ = first;
                first = first == last ? (last = -1) : next_free[first];
            }
        };
        for_each_incoming_row(
            qr, f, qr.work.data(), contribution, take_slot,
            [&](const Front<I>& child, int64_t k, I) { *slot++ = child.cb_rows[k]; });

        const Contribution block = contribution(front);
        for (int64_t k = 0; k < block.rows; ++k) {
            int64_t& capacity = qr.cb_row_offset[front.cb_rows[k] + 1];
            capacity = std::max(capacity, block.cols - block.first_column(k));
        }
        for (int64_t k = block.rows; k < front.nrows; ++k) {
            const I freed = front.cb_rows[k];
            next_free[freed] = first;
            first = freed;
            last = last < 0 ? freed : last;
        }
        first_free[f] = first;
        last_free[f] = last;

        front.cntr = staircase;
        staircase = std::copy_n(&starts[1], staircase_length(front, pivoting), staircase);
        front.t_len = pivoting ? largest_t_len(front, front.cntr)
                               : for_each_panel(front, [](const Panel&) {});
        qr.t_size += front.t_len;
    }
    std::partial_sum(qr.cb_row_offset.begin(), qr.cb_row_offset.end(), qr.cb_row_offset.begin());
    qr.cb_pool_size = qr.cb_row_offset[qr.nrows];
    return 0;
}

ZUL_QR_INSTANTIATE_WIDTHS(find_snode)
ZUL_QR_INSTANTIATE_WIDTHS(elimination_game)
ZUL_QR_INSTANTIATE_WIDTHS(find_cntr_map)

}  // namespace zul::sparse_qr
