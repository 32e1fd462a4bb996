// Supernodes: runs of columns that are stored with one row list.
#include "core/solver/analysis.h"
#include "platform/solver/supernode_runs.h"

namespace zul::solver {
namespace {

/// Writes the runs and gives their number. The trailing block is one run.
template <Index I>
int64_t find_runs(const Record<I>& record, SupernodeRun* runs) {
    const int64_t n = record.graph_order;
    // With a `schur_order` of 0, `leading` equals n, so no position from 0 to n - 1 matches `j ==
    // leading`.
    const int64_t leading = n - record.schur_order;
    const I* parent = record.etree_parent.data();
    const I* count = record.column_counts.data();
    return find_supernode_runs(
        n, leading, [&](int64_t j) { return int64_t{parent[j]}; },
        [&](int64_t j) { return int64_t{count[j]}; },
        [&](int64_t j) { return column_width(record, j); }, [&](int64_t j) { return j == leading; },
        std::numeric_limits<int64_t>::max(), runs,
        [&](int64_t j) { return j > 0 && mate_position(record, j) == j - 1; });
}

/// Cuts each run into even supernodes that are not too wide. Gives a bound on their rows.
template <Index I>
int64_t cut_runs(Record<I>& record, std::span<const SupernodeRun> runs) {
    int64_t rows = 0;
    for (const SupernodeRun& run : runs) {
        cut_supernode_run(
            run, [&](int64_t j) { return column_width(record, j); },
            [&](int64_t j) { return mate_position(record, j) != j - 1; },
            [&](int64_t j, bool starts) {
                // A supernode that starts inside a run lacks the run's columns before it, so its
                // height drops by that many. A run with first 4 and height 10, cut at 4 and 7,
                // adds 10 + 7 = 17 rows.
                if (starts) {
                    ++record.supernode_count;
                    rows += run.height - (j - run.first);
                }
                // Indexed from 0, but the supernode numbers stored count from 1, as the count goes
                // up first.
                record.column_supernode[j] = record.supernode_count;
            });
    }
    return rows;
}

/// A supernode's rows are its columns, their neighbours below, and what its children pass up.
template <Index I>
int list_rows(Record<I>& record) {
    const I count = record.supernode_count;
    // Holds the last supernode that listed each row. Supernodes count from 1, so zero means none,
    // and nothing has to be cleared between supernodes.
    const auto listed_in = Buffer<I>::zeroed(record.graph_order + 1);
    const auto first_child = Buffer<I>::zeroed(count + 1);
    // Needs no zeroing: a supernode's entry is written when it is linked to its parent, before the
    // parent reads it.
    const Buffer<I> next_sibling(count + 1);
    if (!listed_in || !first_child || !next_sibling) return ksv_no_memory;

    const OneBased<const I> first_column = record.supernode_first_column.data();
    const OneBased<int64_t> pointer = record.supernode_row_pointer.data();
    const OneBased<I> rows = record.supernode_row_indices.data();
    int64_t next = pointer[1] = 1;
    for (I s = 1; s <= count; ++s) {
        const I end = first_column[s + 1];
        for (I column = first_column[s]; column < end; ++column) rows[next++] = column;
        const int64_t below = next;
        // Dropping rows before `end` removes the supernode's own columns and everything above
        // them. The captures are references, so the copy that `std::for_each` takes still advances
        // the same `next`.
        const auto add = [&](I row) {
            if (row >= end && std::exchange(listed_in[row], s) != s) rows[next++] = row;
        };

        if (s >= record.first_trailing_supernode()) {
            for (I row = end; row <= record.graph_order; ++row) add(row);
        }
        for (I column = first_column[s]; column < end; ++column) {
            const I v = record.permutation[column - 1];
            for (I k = record.adjacency_pointer[v]; k < record.adjacency_pointer[v + 1]; ++k) {
                add(record.inverse_permutation[record.adjacency_index[k]] + 1);
            }
        }
        // A child's parent holds a row below the child, so children have smaller numbers and their
        // lists are already complete here.
        for (I child = first_child[s]; child != 0; child = next_sibling[child]) {
            std::for_each(rows.at(pointer[child]), rows.at(pointer[child + 1]), add);
        }
        // The parent is read from the first row below, which must therefore be the smallest.
        if (!std::is_sorted(rows.at(below), rows.at(next)))
            std::sort(rows.at(below), rows.at(next));
        pointer[s + 1] = next;

        // With columns 1 and 2 and rows {1, 2, 5, 7}, the parent is the supernode that holds
        // column 5. Roots get 0 and gather in `first_child[0]`, which the loop above does not
        // walk.
        const I parent = next > below ? record.column_supernode[rows[below] - 1] : 0;
        record.supernode_parent[s - 1] = parent;
        next_sibling[s] = std::exchange(first_child[parent], s);
    }
    return ksv_success;
}

}  // namespace

template <Index I>
int find_supernodes(Record<I>& record) {
    const I n = record.graph_order;
    const Buffer<SupernodeRun> runs(n);
    if (!runs || !record.allocate(record.column_supernode, n)) return ksv_no_memory;
    // Cutting comes before the other allocations because it sets `supernode_count` and the row
    // bound that size them.
    const int64_t rows = cut_runs(record, runs.span().first(find_runs(record, runs.data())));

    const I count = record.supernode_count;
    // The last entry keeps n + 1, which `list_rows` reads as the end of the last supernode.
    if (!record.allocate(record.supernode_first_column, count + 1, n + 1) ||
        !record.allocate(record.supernode_parent, count) ||
        !record.allocate(record.supernode_row_pointer, count + 1) ||
        !record.allocate(record.supernode_row_indices, rows)) {
        return ksv_no_memory;
    }
    // Going down lets the smallest column of each supernode write last and stay.
    for (I j = n; j >= 1; --j)
        record.supernode_first_column[record.column_supernode[j - 1] - 1] = j;
    return list_rows(record);
}

ZUL_INSTANTIATE_STAGE(find_supernodes)

}  // namespace zul::solver
