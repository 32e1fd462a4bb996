// The caller's pattern: its checks, the solver's own sorted copy, and the graph made from that.
#include <numeric>

#include "core/solver/analysis.h"
#include "platform/solver/drivers.h"

namespace zul::solver {

// Tests run from the outside in: the row pointer is proved usable before the entry count is taken
// from it, and the count before any column is read. With `upper` set, an entry left of the
// diagonal is refused as well.
template <Index I>
int check_pattern(const InputPattern<I>& pattern, bool upper) {
    if (!pattern.row_pointer || pattern.row_pointer[0] != pattern.base) return ksv_bad_input;
    if (!std::is_sorted(pattern.row_pointer, pattern.row_pointer + pattern.n + 1)) {
        return ksv_bad_input;
    }
    // The graph holds each entry twice, beside a whole diagonal.
    const int64_t room = (std::numeric_limits<I>::max() - 2) / 2 - pattern.n;
    // With 32-bit indices and n = 1000, room is 1073741822 - 1000 = 1073740822 entries.
    if (pattern.entry_count() > room) return ksv_bad_input;
    if (pattern.entry_count() > 0 && !pattern.columns) return ksv_bad_input;

    // Row numbers start at 0, so -1 marks a column that no row has used yet. Stamping columns with
    // the row finds duplicates in unsorted rows without clearing the array between rows.
    const auto last_row_with = Buffer<I>::filled(pattern.n, -1);
    if (!last_row_with) return ksv_no_memory;
    for (int64_t row = 0; row < pattern.n; ++row) {
        for (int64_t entry = pattern.begin(row); entry < pattern.end(row); ++entry) {
            // This compares the raw index, base included. For base 1, row 2 and an upper triangle,
            // the least accepted value is 3, which is the diagonal.
            if (pattern.columns[entry] < pattern.base + (upper ? row : 0)) return ksv_bad_input;
            const int64_t column = pattern.column(entry);
            // The range test must come first, since the column then indexes the array. If row 4
            // lists column 7 twice, the second visit finds 4 already stored there.
            if (column >= pattern.n || last_row_with[column] == row) return ksv_bad_input;
            last_row_with[column] = row;
        }
    }
    return ksv_success;
}

// Each stored entry keeps its position in the caller's arrays, through which values can be found
// later. Any row permutation must already be in the record, because it decides which of the
// caller's rows is read for each new row.
template <Index I>
int copy_pattern(Record<I>& record, const InputPattern<I>& pattern) {
    const int64_t n = pattern.n;
    // The worst case is that every row lacks its diagonal, which adds n entries.
    const int64_t room = pattern.entry_count() + n;
    Counted<I>& source = record.input_source;
    if (!record.allocate(record.input_row_pointer, n + 1) || !record.allocate(source, room)) {
        return ksv_no_memory;
    }

    I count = 0;
    for (int64_t row = 0; row < n; ++row) {
        record.input_row_pointer[row] = count;
        I* const first = source.data() + count;
        const int64_t from = record.row_permutation ? record.row_permutation[row] : row;
        bool has_diagonal = false;
        for (int64_t entry = pattern.begin(from); entry < pattern.end(from); ++entry) {
            // The diagonal is judged by the new row number, after the permutation.
            has_diagonal |= pattern.column(entry) == row;
            source[count++] = entry;
        }
        // The mark -1 stands for a diagonal that the caller does not hold. Row 1 with columns 3
        // and 0 at entries 4 and 5 gathers 4, 5, -1 and sorts to 5, -1, 4, for columns 0, 1, 3.
        if (!has_diagonal) source[count++] = -1;
        const auto column_of = [&](I entry) { return entry < 0 ? row : pattern.column(entry); };
        std::sort(first, source.data() + count,
                  [&](I a, I b) { return column_of(a) < column_of(b); });
    }
    record.input_row_pointer[n] = count;

    if (!record.allocate(record.input_column_index, count)) return ksv_no_memory;
    bool rearranged = false;
    for (int64_t row = 0; row < n; ++row) {
        for (I k = record.input_row_pointer[row]; k < record.input_row_pointer[row + 1]; ++k) {
            record.input_column_index[k] = source[k] < 0 ? row : pattern.column(source[k]);
            rearranged |= source[k] != k;
        }
    }
    // An empty source means that entry k is the caller's entry k, with nothing moved or added.
    if (!rearranged) source = {};
    return ksv_success;
}

namespace {

template <Index I>
int graph_by_transposition(Record<I>& record) {
    const I n = record.graph_order;
    record.transposed_index_capacity = record.input_row_pointer[n];
    const bool allocated = record.allocate(record.transposed_pointer, n + 1) &&
                           record.allocate(record.transposed_index, record.input_row_pointer[n]) &&
                           record.allocate(record.process_work, n) &&
                           record.allocate(record.work_array_0, n) &&
                           record.allocate(record.adjacency_pointer, n + 1);
    if (!allocated) return ksv_no_memory;
    return ksv::ksv_create_pattern_for_metis_omp<double, I>(&record);
}

/// The same graph for an upper triangle, from the routine that works on one-based arrays.
template <Index I>
int graph_by_expansion(Record<I>& record) {
    const I n = record.graph_order;
    const I entries = record.input_row_pointer[n];
    // The routine gets shifted copies, so the record's own arrays stay zero-based.
    const Buffer<I> row_pointer = shifted(record.input_row_pointer.data(), n + 1, 1);
    const Buffer<I> columns = shifted(record.input_column_index.data(), entries, 1);
    const Buffer<I> scratch(2 * int64_t{n} + 2);
    // Every row of the copied pattern holds its diagonal, so entries - n lie off it, and each
    // becomes an edge at both ends. Three rows with 5 entries need 4 places.
    if (!row_pointer || !columns || !scratch || !record.allocate(record.adjacency_pointer, n + 1) ||
        !record.allocate(record.adjacency_index, 2 * (entries - n))) {
        return ksv_no_memory;
    }
    const I in_halves = 0, expand = 1;
    ksv::ladj_mod_quarven<I>(&n, nullptr, nullptr, nullptr, &in_halves, row_pointer.data(),
                             columns.data(), nullptr, record.adjacency_pointer.data(),
                             record.adjacency_index.data(), scratch.data(), &expand);
    for (I& start : record.adjacency_pointer) --start;
    for (I& vertex : record.adjacency_index) --vertex;
    return ksv_success;
}

/// The upper triangle of the block graph, with its diagonal.
template <Index I>
int make_symmetric_block_pattern(Record<I>& record) {
    // The adjacency lists each edge at both ends and leaves out the diagonal, so half of it plus
    // one entry per block is enough. Three blocks in a chain have 4 adjacency entries and need 2 +
    // 3 = 5 places.
    const I blocks = record.graph_order;
    const I* pointer = record.adjacency_pointer.data();
    if (!record.allocate(record.symmetric_block_pointer, blocks + 1) ||
        !record.allocate(record.symmetric_block_index, pointer[blocks] / 2 + blocks)) {
        return ksv_no_memory;
    }
    I count = 0;
    for (I block = 0; block < blocks; ++block) {
        record.symmetric_block_pointer[block] = count;
        record.symmetric_block_index[count++] = block;
        for (I k = pointer[block]; k < pointer[block + 1]; ++k) {
            const I other = record.adjacency_index[k];
            if (other > block) record.symmetric_block_index[count++] = other;
        }
    }
    record.symmetric_block_pointer[blocks] = count;
    return ksv_success;
}

}  // namespace

// Needs the arrays that copy_pattern fills.
template <Index I>
int build_graph(Record<I>& record) {
    const I n = record.graph_order;
    record.local_row_count = n;
    record.last_local_row = n - 1;
    if (!record.allocate(record.process_row_ranges, 2, 0) ||
        !record.allocate(record.process_row_offsets, 2, 0)) {
        return ksv_no_memory;
    }
    // One process owns all rows: for n = 5 the offsets are 0 and 5, and the last local row is 4,
    // inclusive.
    record.process_row_offsets[1] = n;

    const bool expand = is_switched(record, test_team_ordering) && !record.unsymmetric_structure;
    if (const int error = expand ? graph_by_expansion(record) : graph_by_transposition(record)) {
        return error;
    }
    if (!record.vbsr_switch) return ksv_success;
    if (ksv::ksv_create_vbsr_omp<double, I>(&record) != 0) return ksv_no_memory;
    return record.unsymmetric_structure ? ksv_success : make_symmetric_block_pattern(record);
}

template int check_pattern(const InputPattern<int32_t>&, bool);
template int check_pattern(const InputPattern<int64_t>&, bool);
template int copy_pattern(Record<int32_t>&, const InputPattern<int32_t>&);
template int copy_pattern(Record<int64_t>&, const InputPattern<int64_t>&);
ZUL_INSTANTIATE_STAGE(build_graph)

}  // namespace zul::solver
