// Building the value map: for each entry of the matrix, its place in the factor.
#include <numeric>

#include "core/solver/analysis.h"
#include "platform/solver/drivers.h"

namespace zul::solver {
namespace {

/// The library maps an upper triangle whose entries are the factor's own blocks.
template <Index I>
int map_triangle(Record<I>& r) {
    const I n = r.graph_order;
    const I entries = r.input_row_pointer[n];
    // The record counts these from 0, while the routine below takes them from 1.
    const Buffer<I> row_pointer = shifted(r.input_row_pointer.data(), n + 1, 1);
    const Buffer<I> columns = shifted(r.input_column_index.data(), entries, 1);
    const Buffer<I> inverse = shifted(r.inverse_permutation.data(), n, 1);
    // Room for the triangle mirrored to a full pattern, with the diagonal held once: n = 3 with 5
    // entries has 2 off the diagonal and needs 2 * 5 - 3 = 7. Each diagonal entry must be present
    // in the input.
    const Buffer<I> full_pointer(n + 1), full_columns(2 * entries - n),
        full_sources(2 * entries - n);
    const Buffer<I> work(n);
    const Buffer<int64_t> wide_work(n);
    if (!row_pointer || !columns || !inverse || !full_pointer || !full_columns || !full_sources ||
        !work || !wide_work || !r.allocate(r.value_map_position, entries)) {
        return ksv_no_memory;
    }
    const I scaled = bool(r.scaling_factors);
    ksv::invs_perm_mod_quarven<I>(
        &n, row_pointer.data(), columns.data(), r.column_input_index.data(), inverse.data(),
        &r.supernode_count, r.supernode_first_column.data(), nullptr,
        r.supernode_row_pointer.data(), r.supernode_row_indices.data(),
        r.factor_column_pointer.data(), r.value_map_source.data(), full_pointer.data(),
        full_columns.data(), full_sources.data(), work.data(), wide_work.data(), nullptr,
        r.value_map_column_pointer.data(), r.value_map_position.data(),
        r.value_map_scaling_index.data(), &scaled);
    return ksv_success;
}

/// Variable blocks: each block row of `block_values` is dense, stored by rows. Finds where they
/// begin (`work_array_2`), and where each entry of the pattern lies.
template <Index I>
int place_block_values(Record<I>& record, I* place) {
    const bool general = record.unsymmetric_structure;
    const I* pointer =
        (general ? record.block_pattern_pointer : record.symmetric_block_pointer).data();
    const I* index = (general ? record.block_pattern_index : record.symmetric_block_index).data();
    const I* first_row = record.block_first_row.data();
    // What to add to a scalar column to get its place within a row of the current block row. If
    // block columns start at 0 (width 2) and 5 (width 3), the offsets are 0 and 2 - 5 = -3, so
    // column 6 lies at 3.
    const Buffer<int64_t> offset_of(record.graph_order);
    if (!offset_of || !record.allocate(record.work_array_2, record.graph_order + 1, 0)) {
        return ksv_no_memory;
    }
    // Counted afresh, since the map is made again when the tree is cut again.
    int64_t& next = record.block_value_count;
    next = 0;
    for (I block = 0; block < record.graph_order; ++block) {
        int64_t width = 0;
        for (I k = pointer[block]; k < pointer[block + 1]; ++k) {
            offset_of[index[k]] = width - first_row[index[k]];
            width += first_row[index[k] + 1] - first_row[index[k]];
        }
        // Each scalar row takes `width` values, including those the input pattern lacks. Entries
        // must lie in blocks of this block row's pattern, since `offset_of` is set only for those.
        for (I row = first_row[block]; row < first_row[block + 1]; ++row, next += width) {
            // Places are stored as I, and `run` adds 1 to them later, so the limit itself is
            // excluded.
            if (next + width >= std::numeric_limits<I>::max()) return ksv_no_memory;
            for (I k = record.input_row_pointer[row]; k < record.input_row_pointer[row + 1]; ++k) {
                const I column = record.input_column_index[k];
                place[k] = next + offset_of[record.row_block[column]] + column;
            }
        }
        // The end of this block row is the start of the next; entry 0 stays 0.
        record.work_array_2[block + 1] = next;
    }
    return ksv_success;
}

/// Maps a whole matrix, and any matrix in variable blocks. The pattern's entries are scalars with
/// variable blocks, and else the factor's blocks; "place" is a row or column in those units.
template <Index I>
class GeneralMapper {
public:
    explicit GeneralMapper(Record<I>& record) : r_(record), structure_(record.structure()) {}

    // Visits the entries twice, first to count each group and then to place them. Both visits must
    // yield the same groups, or entries would land in another column's range.
    int run() {
        const I n = r_.graph_order;
        const I entries = r_.input_row_pointer[r_.input_order];
        const Buffer<I> source(entries);
        // One counting sort serves both parts: the columns of U follow those of L.
        const auto next = Buffer<I>::zeroed(2 * int64_t{n} + 1);
        if (!source || !next) return ksv_no_memory;
        // An entry's source is its own index, unless variable blocks replace it with its place in
        // `block_values`.
        std::iota(source.begin(), source.end(), 0);
        if (r_.vbsr_switch) {
            if (const int error = place_block_values(r_, source.data())) return error;
        }
        // Counting one slot ahead makes the sums below give each group's start: counts 2, 0, 3
        // become 0, 2, 2, 5.
        for_each_entry([&](I, I, const Target& t) { ++next[t.group + 1]; });
        std::partial_sum(next.begin(), next.end(), next.begin());

        // Groups 0 to n - 1 belong to L, so the start of group n is the number of entries in L.
        const I l_entries = next[n];
        if (!r_.allocate(r_.value_map_position, l_entries) ||
            !r_.allocate(r_.value_map_u_position, entries - l_entries) ||
            !r_.allocate(r_.value_map_u_column_pointer, n + 1)) {
            return ksv_no_memory;
        }
        // The starts are saved, counted from 1, before the next pass moves `next` forward.
        for (I j = 0; j <= n; ++j) {
            r_.value_map_column_pointer[j] = next[j] + 1;
            r_.value_map_u_column_pointer[j] = next[n + j] - l_entries + 1;
        }
        // `value_map_source` and the scaling index run through L and then U in one array, while
        // the U positions have an array of their own and start again at 0. `row` is the input row
        // even when the entry was swapped.
        for_each_entry([&](I row, I k, const Target& t) {
            const I e = next[t.group]++;
            (t.in_u ? r_.value_map_u_position[e - l_entries] : r_.value_map_position[e]) =
                position(t);
            r_.value_map_source[e] = source[k] + 1;
            if (r_.scaling_factors) r_.value_map_scaling_index[e] = r_.row_permutation[row] + 1;
        });
        return ksv_success;
    }

private:
    /// An entry as its panel holds it: U transposed.
    struct Target {
        I row, column;  ///< Places, from 0.
        bool in_u, mirrored;
        int64_t group;
    };

    I place_of(I index) const {
        return r_.vbsr_switch ? r_.vbsr_inverse_permutation[index] : r_.inverse_permutation[index];
    }
    /// The factor's column, from 1, that holds a place.
    I block_at(I place) const {
        // A scalar place goes back to its input index, then to that index's block, and then to the
        // block's place in the factor.
        if (!r_.vbsr_switch) return place + 1;
        return r_.inverse_permutation[r_.row_block[r_.vbsr_permutation[place]]] + 1;
    }
    I supernode_at(I place) const { return r_.column_supernode[block_at(place) - 1]; }

    template <class Visit>
    void for_each_entry(Visit&& visit) const {
        for (I row = 0; row < r_.input_order; ++row) {
            for (I k = r_.input_row_pointer[row]; k < r_.input_row_pointer[row + 1]; ++k) {
                I i = place_of(row), j = place_of(r_.input_column_index[k]);
                // Supernodes are compared, not places, so an entry above the diagonal but inside a
                // diagonal block stays in the L panel, which holds that block whole.
                const bool in_u = structure_.unsymmetric && supernode_at(i) < supernode_at(j);
                // A symmetric factor keeps one triangle, so an upper entry goes to its transposed
                // place.
                const bool mirrored = !structure_.unsymmetric && i < j;
                if (in_u || mirrored) std::swap(i, j);
                const int64_t group = block_at(j) - 1 + (in_u ? int64_t{r_.graph_order} : 0);
                visit(row, k, Target{i, j, in_u, mirrored, group});
            }
        }
    }

    // Finds the row by binary search in the panel's list, which must be ascending and contain it;
    // a missing row is not detected.
    int64_t position(const Target& t) const {
        const Panel<I> panel = structure_.panel(supernode_at(t.column));
        const I block = block_at(t.row);
        const int64_t entry =
            std::lower_bound(panel.rows, panel.rows + panel.row_count, block) - panel.rows;
        if (!r_.vbsr_switch) {
            // The U panel leaves out the diagonal block, so its rows start after the panel's own
            // columns. With 2 columns and rows {3, 4, 7, 9}, row 9 is entry 3 in L and 3 - 2 = 1
            // in U.
            return t.in_u ? r_.factor_u_column_pointer[t.column] + entry - panel.columns
                          : r_.factor_column_pointer[t.column] + entry;
        }
        // The block's offset in the panel plus the row's offset inside the block.
        const int64_t row =
            structure_.row_offset(panel, entry) + t.row - structure_.scalar_start(block);
        const int64_t column = t.column - panel.start;
        if (t.in_u) return panel.u_offset + column * panel.below() + row - panel.width + 1;
        // Panels are stored by columns. Positions count from 1, so the sign can mark a mirrored
        // entry even at the first place: offset 0, height 6, column 1 and row 2 give 9, or -9 if
        // mirrored.
        return (panel.l_offset + column * panel.height + row + 1) * (t.mirrored ? -1 : 1);
    }

    Record<I>& r_;
    const Structure<I> structure_;
};

}  // namespace

template <Index I>
int map_values(Record<I>& record) {
    const I entries = record.input_row_pointer[record.input_order];
    // Both mapping paths write these arrays without checking them, so they are allocated before
    // the choice.
    if (!record.allocate(record.value_map_column_pointer, record.graph_order + 1) ||
        !record.allocate(record.value_map_source, entries)) {
        return ksv_no_memory;
    }
    if (record.scaling_factors) {
        if (!record.allocate(record.value_map_scaling_index, entries) ||
            !record.allocate(record.matrix_column_indices, entries)) {
            return ksv_no_memory;
        }
        for (I k = 0; k < entries; ++k)
            record.matrix_column_indices[k] = record.input_column_index[k] + 1;
    }
    // `map_triangle` handles only symmetric structure without variable blocks; its size formula
    // assumes one stored triangle.
    if (!record.unsymmetric_structure && !record.vbsr_switch) return map_triangle(record);
    return GeneralMapper<I>(record).run();
}

ZUL_INSTANTIATE_STAGE(map_values)

}  // namespace zul::solver
