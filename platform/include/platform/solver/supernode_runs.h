// Relaxed supernodes, shared by both solvers: chains of columns that share one row list, merged
// with the runs below them while the zeros they store pay for wider panels, then cut into panels
// that one worker factors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "support/split.h"

namespace zul::solver {

/// One worker factors a panel, so wider ones would leave the top separators to few cores.
constexpr int64_t widest_supernode = 160;

/// Columns that share the row list of the first.
struct SupernodeRun {
    int64_t first;
    int64_t end;
    int64_t height;
    int64_t scalar_width;
    double zeros;  ///< Stored entries that the factor does not have.
    /// The first column of the chain that the run was built on, which the runs it took in
    /// precede, and their scalar width: the rows below the run are that column's.
    int64_t top;
    int64_t taken_width;

    int64_t columns() const { return end - first; }
};

/// A child joined to its parent: it takes all the parent's rows. The child's rows below its own
/// columns lie in the parent's list (its parent column is in the parent run), so the height is
/// exact.
inline SupernodeRun joined(const SupernodeRun& child, const SupernodeRun& parent) {
    const int64_t height = child.columns() + parent.height;
    return {child.first,
            parent.end,
            height,
            child.scalar_width + parent.scalar_width,
            child.zeros + parent.zeros + double(child.columns()) * (height - child.height),
            parent.top,
            child.scalar_width + parent.taken_width};
}

/// Narrow panels run slowly, so the narrower a run, the more zeros it is worth.
inline bool is_worth_its_zeros(const SupernodeRun& run) {
    const double entries = run.columns() * (run.height - (run.columns() - 1) / 2.0);
    const double allowed = run.scalar_width <= 4    ? 1
                           : run.scalar_width <= 16 ? 0.5
                           : run.scalar_width <= 48 ? 0.1
                                                    : 0.03;
    return run.zeros <= allowed * entries;
}

/// The positions of a postorder of the forest on the columns 0 .. n - 1 in which each column's
/// fullest child (the one with the most entries, the last of equals) comes just before it, since
/// only neighbours can join in a supernode. `parent(j)` is -1 at a root; a column where
/// `starts_part(j)` holds begins a part, and each part keeps its columns, so no parent may lie in
/// a later part. Writes `position`; `size`, `fullest_child` and `free_end` are n of scratch.
template <class I, class Parent, class Count, class Starts>
void fullest_child_postorder(I n, Parent parent, Count count, Starts starts_part, I* position,
                             I* size, I* fullest_child, I* free_end) {
    std::fill_n(size, n, I(1));
    std::fill_n(fullest_child, n, I(-1));
    for (I j = 0; j < n; ++j) {
        const I p = parent(j);
        if (p < 0) continue;
        size[p] += size[j];
        I& fullest = fullest_child[p];
        if (fullest < 0 || count(j) >= count(fullest)) fullest = j;
    }
    // From the top down, each subtree takes the end of what its parent, or its part, still has
    // free.
    I roots_end = n;
    for (I j = n - 1; j >= 0; --j) {
        if (j + 1 < n && starts_part(j + 1)) roots_end = j + 1;
        const I p = parent(j);
        if (p >= 0 && fullest_child[p] == j) {
            position[j] = position[p] - 1;
        } else {
            I& end = p < 0 ? roots_end : free_end[p];
            position[j] = end - 1;
            end -= size[j];
        }
        free_end[j] = position[j] - (fullest_child[j] < 0 ? 0 : size[fullest_child[j]]);
    }
}

struct NeverJoins {
    bool operator()(int64_t) const { return false; }
};

/// The runs of the columns 0 .. n - 1 in elimination order, written to `runs`; gives their
/// number. A run is a chain (each column the parent of the one before, its count one less), and
/// a run takes in the runs just before it whose parent it holds while is_worth_its_zeros allows.
/// A column where `starts_run(j)` holds begins a run that takes in nothing before it, and runs
/// from `merge_end` on take in nothing at all; a run takes in fewer than `widest_merge` scalar
/// columns before its top chain. `parent(j)` is -1 at a root, `count(j)` the column's entries with
/// the diagonal, `width(j)` its scalar columns. A run whose first column j has `joins_before(j)`,
/// and whose parent column j is of the column before, takes in the run before it whatever the
/// zeros.
template <class Parent, class Count, class Width, class Starts, class Joins = NeverJoins>
int64_t find_supernode_runs(int64_t n, int64_t merge_end, Parent parent, Count count, Width width,
                            Starts starts_run, int64_t widest_merge, SupernodeRun* runs,
                            Joins joins_before = {}) {
    int64_t size = 0;
    for (int64_t j = 0; j < n;) {
        SupernodeRun run{j, j, int64_t(count(j)), 0, 0, j, 0};
        do {
            run.scalar_width += width(j++);
        } while (j < n && !starts_run(j) && parent(j - 1) == j && count(j - 1) == count(j) + 1);
        run.end = j;

        while (size > 0 && run.first < merge_end && !starts_run(run.first)) {
            const SupernodeRun& before = runs[size - 1];
            const int64_t target = parent(before.end - 1);
            if (target < 0 || target >= run.end) break;
            const SupernodeRun both = joined(before, run);
            const bool must = joins_before(run.first) && target == run.first;
            if (!must && (both.taken_width >= widest_merge || !is_worth_its_zeros(both))) break;
            run = both;
            --size;
        }
        runs[size++] = run;
    }
    return size;
}

/// Cuts a run into even pieces no wider than widest_supernode, in whole vectors of rows, which
/// suit the dense kernels. Calls `visit(j, starts)` for each column of the run in order, `starts`
/// true where a piece begins; a piece begins only where `may_start(j)` holds.
template <class Width, class MayStart, class Visit>
void cut_supernode_run(const SupernodeRun& run, Width width, MayStart may_start, Visit visit) {
    const int64_t pieces = ceil_div(run.scalar_width, widest_supernode);
    const int64_t wanted = round_up(ceil_div(run.scalar_width, pieces), 8);
    for (int64_t j = run.first, taken = wanted; j < run.end; ++j) {
        const bool starts = j == run.first || (taken >= wanted && may_start(j));
        if (starts) taken = 0;
        taken += width(j);
        visit(j, starts);
    }
}

}  // namespace zul::solver
