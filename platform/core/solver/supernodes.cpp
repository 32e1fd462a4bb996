// Supernodes: runs of columns that are stored with one row list.
#include "core/solver/analysis.h"

namespace zul::solver {
namespace {

/// One worker factors a panel, so wider ones would leave the top separators to few cores.
constexpr int64_t widest_supernode = 160;

/// Columns that share the row list of the first.
struct Run {
    int64_t first;
    int64_t end;
    int64_t height;
    int64_t scalar_width;
    double zeros;  ///< Stored entries that the factor does not have.

    int64_t columns() const { return end - first; }
};

/// A child joined to its parent: it takes all the parent's rows.
Run joined(const Run& child, const Run& parent) {
    const int64_t height = child.columns() + parent.height;
    return {child.first, parent.end, height, child.scalar_width + parent.scalar_width,
            child.zeros + parent.zeros + double(child.columns()) * (height - child.height)};
}

/// Narrow panels run slowly, so the narrower a run, the more zeros it is worth.
bool is_worth_its_zeros(const Run& run) {
    const double entries = run.columns() * (run.height - (run.columns() - 1) / 2.0);
    const double allowed = run.scalar_width <= 4    ? 1
                           : run.scalar_width <= 16 ? 0.5
                           : run.scalar_width <= 48 ? 0.1
                                                    : 0.03;
    return run.zeros <= allowed * entries;
}

/// Writes the runs and gives their number. The trailing block is one run.
template <Index I>
int64_t find_runs(const Record<I>& record, Run* runs) {
    const int64_t n = record.graph_order;
    const int64_t leading = n - record.schur_order;
    const I* parent = record.etree_parent.data();
    const I* count = record.column_counts.data();
    int64_t size = 0;
    for (int64_t j = 0; j < n;) {
        Run run{j, j, count[j], 0, 0};
        do {
            run.scalar_width += column_width(record, j++);
        } while (j < n && j != leading && parent[j - 1] == j && count[j - 1] == count[j] + 1);
        run.end = j;

        while (size > 0 && run.first < leading) {
            const Run& before = runs[size - 1];
            const I target = parent[before.end - 1];
            if (target < 0 || target >= run.end || !is_worth_its_zeros(joined(before, run))) break;
            run = joined(before, run);
            --size;
        }
        runs[size++] = run;
    }
    return size;
}

/// Cuts each run into even supernodes that are not too wide. Gives a bound on their rows.
template <Index I>
int64_t cut_runs(Record<I>& record, std::span<const Run> runs) {
    int64_t rows = 0;
    for (const Run& run : runs) {
        const int64_t pieces = ceil_div(run.scalar_width, widest_supernode);
        // Whole vectors of rows suit the dense kernels.
        const int64_t wanted = round_up(ceil_div(run.scalar_width, pieces), 8);
        for (int64_t j = run.first, width = wanted; j < run.end; ++j) {
            if (width >= wanted) {
                ++record.supernode_count;
                rows += run.height - (j - run.first);
                width = 0;
            }
            width += column_width(record, j);
            record.column_supernode[j] = record.supernode_count;
        }
    }
    return rows;
}

/// A supernode's rows are its columns, their neighbours below, and what its children pass up.
template <Index I>
int list_rows(Record<I>& record) {
    const I count = record.supernode_count;
    const auto listed_in = Buffer<I>::zeroed(record.graph_order + 1);
    const auto first_child = Buffer<I>::zeroed(count + 1);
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
        for (I child = first_child[s]; child != 0; child = next_sibling[child]) {
            std::for_each(rows.at(pointer[child]), rows.at(pointer[child + 1]), add);
        }
        if (!std::is_sorted(rows.at(below), rows.at(next)))
            std::sort(rows.at(below), rows.at(next));
        pointer[s + 1] = next;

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
    const Buffer<Run> runs(n);
    if (!runs || !record.allocate(record.column_supernode, n)) return ksv_no_memory;
    const int64_t rows = cut_runs(record, runs.span().first(find_runs(record, runs.data())));

    const I count = record.supernode_count;
    if (!record.allocate(record.supernode_first_column, count + 1, n + 1) ||
        !record.allocate(record.supernode_parent, count) ||
        !record.allocate(record.supernode_row_pointer, count + 1) ||
        !record.allocate(record.supernode_row_indices, rows)) {
        return ksv_no_memory;
    }
    for (I j = n; j >= 1; --j)
        record.supernode_first_column[record.column_supernode[j - 1] - 1] = j;
    return list_rows(record);
}

ZUL_INSTANTIATE_STAGE(find_supernodes)

}  // namespace zul::solver
