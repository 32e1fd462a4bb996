// Variable blocks: runs of rows with like patterns, their graph, and the matrix's values in them.
#include "platform/solver/drivers.h"

namespace zul::solver {
namespace {

/// What a refused allocation of the block graph or the block pattern reports.
constexpr int no_memory_for_lists = -1;

/// Whether row i + 1 joins the block of row i.
template <Index I>
bool joins(const Record<I>& record, I i) {
    // The parameter holds a negated percentage: -80 gives a threshold of 0.8.
    const double threshold = -double(record.parameters[entry_blocks]) / 100;
    const I* a = record.adjacency_index.data() + record.adjacency_pointer[i];
    const I* b = record.adjacency_index.data() + record.adjacency_pointer[i + 1];
    const I* const a_end = b;
    const I* const b_end = record.adjacency_index.data() + record.adjacency_pointer[i + 2];
    const double shorter = std::min(a_end - a, b_end - b), longer = std::max(a_end - a, b_end - b);

    const bool marker_rule =
        record.parameters[entry_schur_mode] || record.parameters[entry_partial_solve];
    // Under either mode a row marked 1 joins neither the row before it nor the row after it, so it
    // forms a block by itself.
    if (marker_rule && (record.row_marker[i] == 1 || record.row_marker[i + 1] == 1)) return false;
    // Two empty rows join, but an empty and a filled one do not. Leaving here also keeps the
    // division below from being 0 / 0.
    if (shorter == 0) return longer == 0;
    // Rows of very different length are turned away before the merge: lengths 3 and 9 give 0.33,
    // under a threshold of 0.8.
    if (shorter / longer < threshold) return false;

    // The common part of the two whole rows, diagonals included.
    int64_t shared = std::count(a, a_end, i + 1) + std::count(b, b_end, i);
    // A merge of two ascending lists; on equal entries both sides move on.
    while (a != a_end && b != b_end) {
        const I left = *a, right = *b;
        shared += left == right;
        a += left <= right;
        b += right <= left;
    }
    // The added 1 is the row's own diagonal, which its list leaves out. Rows 0 and 1 with lists
    // {1, 2, 3} and {0, 2, 3} share 1 + 1 + 2 = 4 of 3 + 1, a ratio of 1.
    return shared / (longer + 1) >= threshold;
}

// Entries of block b lie in index from pointer[b] up to, but not including, pointer[b + 1],
// counted from 0.
template <Index I>
struct BlockLists {
    Counted<I> pointer;
    Counted<I> index;
};

// A division of the rows into consecutive blocks, with the map both ways. first_row has an entry
// past the last block, equal to the row count, so the end of a block is the start of the next.
template <Index I>
struct Blocks {
    I count = 0;
    Counted<I> row_block;
    Counted<I> first_row;

    /// For each block, the blocks that its rows' lists reach, ascending.
    bool condense(Record<I>& record, const Counted<I>& pointer, const Counted<I>& index,
                  bool with_own, BlockLists<I>& lists) const {
        // Borrowed space: work_array_1 must already have room for one entry per block. It holds
        // the last block that listed each block, so repeated entries are visited once.
        I* listed_in = record.work_array_1.data();
        const auto for_each_pair = [&](auto visit) {
            std::fill_n(listed_in, count, -1);
            for (I block = 0; block < count; ++block) {
                // Marking the block as already listed in itself keeps it out of its own list.
                if (!with_own) listed_in[block] = block;
                for (I k = pointer[first_row[block]]; k < pointer[first_row[block + 1]]; ++k) {
                    const I other = row_block[index[k]];
                    if (std::exchange(listed_in[other], block) != block) visit(block, other);
                }
            }
        };
        if (!record.allocate(lists.pointer, count + 2, 0)) return false;
        // The first pass only counts, one place ahead, and the sums turn counts into starts:
        // counts 2, 0, 3 become 0, 2, 2, 5.
        for_each_pair([&](I block, I) { ++lists.pointer[block + 1]; });
        for (I block = 0; block < count; ++block) lists.pointer[block + 1] += lists.pointer[block];

        if (!record.allocate(lists.index, lists.pointer[count] + 1)) return false;
        I* next = lists.index.data();
        // The second pass visits the same pairs in the same block order, so one running pointer
        // fills the lists exactly where the starts say.
        for_each_pair([&](I, I other) { *next++ = other; });
        for (I block = 0; block < count; ++block) {
            // The rows of a block are read one after another, so their joint list is not yet in
            // order.
            std::sort(&lists.index[lists.pointer[block]], &lists.index[lists.pointer[block + 1]]);
        }
        return true;
    }
};

template <Index I>
void release_work_arrays(Record<I>& r) {
    for (Counted<I>* slot : {&r.work_array_0, &r.work_array_1, &r.work_array_2, &r.work_array_3})
        *slot = {};
}

template <Index I>
bool find_blocks(Record<I>& record, Blocks<I>& blocks) {
    const I n = record.graph_order;
    if (!record.allocate(blocks.row_block, n + 1)) return false;
    for (I i = 0; i < n; ++i) {
        // Row 0 opens the first block without a call to joins. Each later row is compared with the
        // row just before it, not with the first row of the block.
        blocks.count += i == 0 || !joins(record, I(i - 1));
        blocks.row_block[i] = blocks.count - 1;
    }
    if (!record.allocate(blocks.first_row, blocks.count + 2, n)) return false;
    // Walking down lets the lowest row of each block write last. With row_block 0, 0, 1, 1 the
    // result is 0, 2 and, from the initial fill, the end 4.
    for (I i = n - 1; i >= 0; --i) blocks.first_row[blocks.row_block[i]] = i;
    return true;
}

/// After a failure the record still holds the graph of single rows.
template <Index I>
int create_vbsr(Record<I>* record) {
    Record<I>& r = *record;
    release_work_arrays(r);
    Blocks<I> blocks;
    Counted<I> offsets, full_pointer, pointer_copy;
    // work_array_1 comes first because condense uses it. New arrays are built in locals until the
    // last step that can fail is over.
    if (!r.allocate(r.work_array_1, r.graph_order + 2) || !find_blocks(r, blocks) ||
        !r.allocate(offsets, 2 * r.process_count + 1, 0) ||
        !r.allocate(full_pointer, blocks.count + 2) ||
        !r.allocate(pointer_copy, blocks.count + 2)) {
        return ksv_no_memory;
    }
    BlockLists<I> graph, pattern;
    if (!blocks.condense(r, r.adjacency_pointer, r.adjacency_index, false, graph) ||
        (r.unsymmetric_structure &&
         !blocks.condense(r, r.input_row_pointer, r.input_column_index, true, pattern))) {
        return no_memory_for_lists;
    }
    // The other offsets stay 0, so the first process holds the block rows from 0 to count.
    offsets[1] = blocks.count;
    for (I b = 0; b <= blocks.count; ++b) {
        // The graph leaves out each block itself, so b adds one diagonal block for each block
        // before b: 0, 1, 2 becomes 0, 2, 4. The unsymmetric pattern was condensed with own blocks
        // and needs no such addition.
        full_pointer[b] = r.unsymmetric_structure ? pattern.pointer[b] : graph.pointer[b] + b;
        pointer_copy[b] = graph.pointer[b];
    }

    // From here nothing is allocated. Each exchange keeps the value for single rows in the point_
    // field and puts the value for blocks in its place.
    r.point_order = std::exchange(r.graph_order, blocks.count);
    r.point_local_row_count = std::exchange(r.local_row_count, blocks.count);
    r.point_first_local_row = std::exchange(r.first_local_row, 0);
    r.point_last_local_row = std::exchange(r.last_local_row, blocks.count - 1);
    r.point_process_row_offsets = std::exchange(r.process_row_offsets, std::move(offsets));
    r.point_full_pattern_pointer = std::exchange(r.full_pattern_pointer, std::move(full_pointer));
    r.point_adjacency_pointer = std::exchange(r.adjacency_pointer_copy, std::move(pointer_copy));
    r.adjacency_pointer = std::move(graph.pointer);
    r.adjacency_index = std::move(graph.index);
    r.row_block = std::move(blocks.row_block);
    r.block_first_row = std::move(blocks.first_row);
    if (r.unsymmetric_structure) {
        r.block_pattern_pointer = std::move(pattern.pointer);
        r.block_pattern_index = std::move(pattern.index);
    }
    release_work_arrays(r);
    return ksv_success;
}

/// Each block row becomes dense, stored by rows.
template <Value T, Index I>
int copy_a2l_value(Record<I>* record) {
    Record<I>& r = *record;
    if (!r.vbsr_switch) return ksv_success;
    if (!r.allocate(r.block_values, (r.block_value_count + 1) * sizeof(T))) return ksv_no_memory;

    const Counted<I>& pointer =
        r.unsymmetric_structure ? r.block_pattern_pointer : r.symmetric_block_pointer;
    const Counted<I>& index =
        r.unsymmetric_structure ? r.block_pattern_index : r.symmetric_block_index;
    // Offsets of the block rows, counted in values and not in bytes. They must be filled in before
    // this call, after create_vbsr, which releases the work arrays.
    const Counted<I>& start = r.work_array_2;
    const T* values = static_cast<const T*>(r.input_values);
    for (I block = 0; block < r.graph_order; ++block) {
        T* to = r.block_values.template as<T>() + start[block];
        // Positions of the dense block that the input does not list keep this zero.
        std::fill_n(to, start[block + 1] - start[block], T(0));
        for (I row = r.block_first_row[block]; row < r.block_first_row[block + 1]; ++row) {
            // k moves on through the row across the listed blocks without going back, so both the
            // input columns and the block list must ascend.
            I k = r.input_row_pointer[row];
            for (I listed = pointer[block]; listed < pointer[block + 1]; ++listed) {
                const I first = r.block_first_row[index[listed]];
                const I end = r.block_first_row[index[listed] + 1];
                // Entries before the listed block are passed over without being stored.
                for (; k < r.input_row_pointer[row + 1] && r.input_column_index[k] < end; ++k) {
                    if (r.input_column_index[k] >= first)
                        to[r.input_column_index[k] - first] = values[k];
                }
                // Moves on by the block's width even if the row had no entry there. With listed
                // blocks 2 and 3 wide, a row takes 5 values and the next row starts at the sixth.
                to += end - first;
            }
        }
    }
    return ksv_success;
}

}  // namespace

ZUL_KSV_EXPORT_BY_BUILD(ksv_create_vbsr_omp, create_vbsr<I>)
ZUL_KSV_EXPORT_BY_VALUE(ksv_copy_a2l_value_omp_real, ksv_copy_a2l_value_omp_cmplx,
                        copy_a2l_value<T, I>)

}  // namespace zul::solver
