// Where the factor's values lie, and in which order its supernodes update one another.
#include <numeric>

#include "core/solver/analysis.h"

namespace zul::solver {
namespace {

template <Index I>
int expand_permutation(Record<I>& record) {
    if (!record.allocate(record.vbsr_permutation, record.scalar_order) ||
        !record.allocate(record.vbsr_inverse_permutation, record.scalar_order)) {
        return ksv_no_memory;
    }
    for (I j = 0, scalar = 0; j < record.graph_order; ++j) {
        const I block = record.permutation[j];
        const I first =
            record.vbsr_switch ? record.block_first_row[block] : block * record.block_size;
        for (I k = 0; k < column_width(record, j); ++k, ++scalar) {
            record.vbsr_permutation[scalar] = first + k;
            record.vbsr_inverse_permutation[first + k] = scalar;
        }
    }
    return ksv_success;
}

/// Also turns `factor_u_column_pointer` into scalars.
template <Index I>
int lay_out_variable_blocks(Record<I>& record) {
    const I n = record.graph_order;
    Counted<int64_t>& start = record.vbsr_block_first_column;
    if (!record.allocate(start, n + 1, 1) ||
        !record.allocate(record.vbsr_value_pointer, n + 1, 1) ||
        !record.allocate(record.vbsr_first_input_column, n) ||
        !record.allocate(record.vbsr_row_offset, record.supernode_row_indices.size())) {
        return ksv_no_memory;
    }
    for (I j = 0; j < n; ++j) {
        start[j + 1] = start[j] + column_width(record, j);
        record.vbsr_first_input_column[j] = record.block_first_row[record.permutation[j]] + 1;
    }
    for (I s = 0; s < record.supernode_count; ++s) {
        int64_t height = 0;
        for (int64_t p = record.supernode_row_pointer[s]; p < record.supernode_row_pointer[s + 1];
             ++p) {
            record.vbsr_row_offset[p - 1] = height;
            height += column_width(record, record.supernode_row_indices[p - 1] - 1);
        }
        const I first = record.supernode_first_column[s] - 1;
        const I end = record.supernode_first_column[s + 1] - 1;
        const int64_t below = height - (start[end] - start[first]);
        for (I j = first; j < end; ++j) {
            const int64_t width = start[j + 1] - start[j];
            record.vbsr_value_pointer[j + 1] = record.vbsr_value_pointer[j] + height * width;
            if (!record.unsymmetric_structure) continue;
            record.factor_u_column_pointer[j + 1] =
                record.factor_u_column_pointer[j] + below * width;
        }
    }
    return ksv_success;
}

/// By height in the tree, so that the supernodes that are in work at one time seldom wait for one
/// another. The trailing block comes last.
template <Index I>
int order_by_height(Record<I>& record) {
    const I trailing = record.first_trailing_supernode();
    const auto height = Buffer<I>::zeroed(record.supernode_count + 1);
    const auto next_item = Buffer<I>::zeroed(record.supernode_count + 1);
    Counted<I>& order = record.supernode_processing_order;
    if (!height || !next_item || !record.allocate(order, record.supernode_count)) {
        return ksv_no_memory;
    }
    for (I s = 1; s < trailing; ++s) {
        I& above = height[record.supernode_parent[s - 1]];
        above = std::max<I>(above, height[s] + 1);
        ++next_item[height[s] + 1];
    }
    std::partial_sum(next_item.begin(), next_item.end(), next_item.begin());
    for (I s = 1; s < trailing; ++s) order[next_item[height[s]]++] = s;
    std::iota(order.begin() + (trailing - 1), order.end(), trailing);
    return ksv_success;
}

/// Calls visit(target, from, to) for each run [from, to) of a panel's row list below its diagonal
/// block that lies in one supernode.
template <Index I, class Visit>
void for_each_target(const Record<I>& record, const Panel<I>& panel, Visit&& visit) {
    for (int64_t from = panel.columns; from < panel.row_count;) {
        const I target = record.column_supernode[panel.rows[from] - 1];
        const I end = record.supernode_first_column[target];
        int64_t to = from + 1;
        while (to < panel.row_count && panel.rows[to] < end) ++to;
        visit(target, from, to);
        from = to;
    }
}

}  // namespace

template <Index I>
int lay_out_factor(Record<I>& record) {
    const I n = record.graph_order;
    Counted<int64_t>& l = record.factor_column_pointer;
    Counted<int64_t>& u = record.factor_u_column_pointer;
    if (!record.allocate(record.column_input_index, n) || !record.allocate(l, n + 1, 1) ||
        (record.unsymmetric_structure && !record.allocate(u, n + 1, 1))) {
        return ksv_no_memory;
    }
    for (I j = 0; j < n; ++j) {
        const I s = record.column_supernode[j];
        const int64_t rows = record.supernode_row_pointer[s] - record.supernode_row_pointer[s - 1];
        const I columns = record.supernode_first_column[s] - record.supernode_first_column[s - 1];
        l[j + 1] = l[j] + rows;
        if (u) u[j + 1] = u[j] + rows - columns;
        record.column_input_index[j] = record.permutation[j] + 1;
    }
    if (record.vbsr_switch) {
        if (const int error = lay_out_variable_blocks(record)) return error;
    }
    return record.structure().is_plain() ? ksv_success : expand_permutation(record);
}

template <Index I>
int plan_updates(Record<I>& record) {
    if (const int error = order_by_height(record)) return error;
    const I count = record.supernode_count;
    Counted<I>& listed = record.supernode_update_count;
    Counted<int64_t>& pointer = record.update_list_pointer;
    if (!record.allocate(listed, count, 0) || !record.allocate(pointer, count + 1, 0)) {
        return ksv_no_memory;
    }

    const Structure<I> structure = record.structure();
    int64_t half_work = 0;
    for (I d = 1; d <= count; ++d) {
        const Panel<I> panel = structure.panel(d);
        record.largest_panel = std::max(record.largest_panel, panel.l_size());
        record.largest_height = std::max(record.largest_height, panel.height);
        record.total_factor_work += panel.row_count * panel.width;
        half_work = std::max(half_work, panel.width * panel.width);
        for_each_target(record, panel, [&](I target, int64_t from, int64_t to) {
            const int64_t offset = structure.row_offset(panel, from);
            const int64_t inside = structure.row_offset(panel, to) - offset;
            half_work = std::max(half_work, inside * std::max(panel.height - offset, panel.width));
            ++pointer[target];
        });
    }
    const int64_t blocks = 2 * ceil_div(half_work, int64_t{record.block_size} * record.block_size);
    if (blocks > std::numeric_limits<I>::max()) return ksv_no_memory;
    record.work_size = blocks;

    std::partial_sum(pointer.begin(), pointer.end(), pointer.begin());
    if (!record.allocate(record.update_list_supernode, pointer[count]) ||
        !record.allocate(record.update_list_row_count, pointer[count])) {
        return ksv_no_memory;
    }
    for (I d : record.supernode_processing_order) {
        const Panel<I> panel = structure.panel(d);
        for_each_target(record, panel, [&](I target, int64_t from, int64_t) {
            const int64_t place = pointer[target - 1] + listed[target - 1]++;
            record.update_list_supernode[place] = d;
            record.update_list_row_count[place] = panel.row_count - from;
        });
    }
    return ksv_success;
}

ZUL_INSTANTIATE_STAGE(lay_out_factor)
ZUL_INSTANTIATE_STAGE(plan_updates)

}  // namespace zul::solver
