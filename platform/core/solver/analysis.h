// The stages of the analysis, in the order in which they run. Each gives a ksv_error_code.
#pragma once

#include "core/solver/phases.h"

namespace zul::solver {

/// The caller's pattern, read as if it were zero-based.
template <Index I>
struct InputPattern {
    int64_t n;
    const I* row_pointer;
    const I* columns;
    I base;

    int64_t begin(int64_t row) const { return int64_t{row_pointer[row]} - base; }
    int64_t end(int64_t row) const { return begin(row + 1); }
    int64_t column(int64_t entry) const { return int64_t{columns[entry]} - base; }
    int64_t entry_count() const { return begin(n); }
};

/// Refuses an index out of range, a repeated entry and, with `upper`, one below the diagonal.
template <Index I>
int check_pattern(const InputPattern<I>& pattern, bool upper);

/// `scaling_factors`, and for an unsymmetric matrix `row_permutation`.
template <Index I>
int choose_scaling(Record<I>& record, const InputPattern<I>& pattern, const void* values);

/// `input_row_pointer`, `input_column_index` and `input_source`.
template <Index I>
int copy_pattern(Record<I>& record, const InputPattern<I>& pattern);

/// The graph whose vertices are the factor's columns: rows, or blocks of them.
template <Index I>
int build_graph(Record<I>& record);

/// A fill-reducing `permutation` and its inverse, with the trailing block last.
template <Index I>
int order_graph(Record<I>& record);

/// Puts the order into postorder, and finds `etree_parent` and `column_counts`.
template <Index I>
int count_columns(Record<I>& record);

/// `supernode_first_column`, `column_supernode`, the row lists and `supernode_parent`.
template <Index I>
int find_supernodes(Record<I>& record);

/// Cuts the static tree, and renumbers supernodes and columns level by level. Out of core, cuts
/// the tree of parts of the windowed schedule instead.
template <Index I>
int cut_static_tree(Record<I>& record);

/// Entry 61 in bytes, or what the tests set.
template <Index I>
int64_t out_of_core_limit_bytes(const Record<I>& record);

/// Entry 60's bit that keeps road 3 to the single-panel schedule.
inline constexpr int single_panel_only = 1;

/// The column pointers of the storage, and the orders in scalars.
template <Index I>
int lay_out_factor(Record<I>& record);

/// The processing order, the update lists and the size of a worker's scratch.
template <Index I>
int plan_updates(Record<I>& record);

template <Index I>
int map_values(Record<I>& record);

// ---- Shared by the stages ----

/// The scalar width of the factor's column at a position from 0.
template <Index I>
int64_t column_width(const Record<I>& record, int64_t position) {
    if (!record.vbsr_switch) return record.block_size;
    const I block = record.permutation[position];
    return record.block_first_row[block + 1] - record.block_first_row[block];
}

/// Entry 12 on a symmetric indefinite type pairs rows by a matching, where no trailing block and
/// no blocks of rows rule it out.
template <Index I>
bool pairs_by_matching(const Record<I>& record) {
    return record.parameters[entry_scaling] > 0 && !record.unsymmetric_structure &&
           !is_definite(record.matrix_type) && !record.has_trailing_block &&
           record.block_size == 1 && !record.vbsr_switch;
}

/// The position of the column paired with the one at position j, or -1.
template <Index I>
int64_t mate_position(const Record<I>& record, int64_t j) {
    if (!record.matched_mate) return -1;
    const I mate = record.matched_mate[record.permutation[j]];
    return mate < 0 ? -1 : int64_t{record.inverse_permutation[mate]};
}

/// Moves the column at position j to new_position[j]: in both permutations, the elimination tree
/// and the counts.
template <Index I>
int renumber_columns(Record<I>& record, const I* new_position);

/// A copy of an index array with `shift` added to each entry.
template <Index I>
Buffer<I> shifted(const I* array, int64_t size, std::type_identity_t<I> shift) {
    Buffer<I> copy(size);
    if (copy) std::transform(array, array + size, copy.data(), [=](I i) { return i + shift; });
    return copy;
}

}  // namespace zul::solver

/// Instantiates a stage that takes the record alone.
#define ZUL_INSTANTIATE_STAGE(stage)      \
    template int stage(Record<int32_t>&); \
    template int stage(Record<int64_t>&);
