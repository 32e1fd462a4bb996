// Graphs from the matrix's pattern, for the one process that holds all its rows.
#include <numeric>

#include "platform/solver/core_routines.h"
#include "platform/solver/drivers.h"

namespace zul::solver {
namespace {

// Builds symmetric adjacency lists without the diagonal, and full rows with it, from a compressed
// sparse pattern. create_pattern_for_metis transposes the pattern, then merges each row with its
// transposed row twice, once to count and once to write. create_full_ja reads the transpose and
// offdiagonal_count left in the record, so it has to run afterwards. The Record routines count
// from zero; Expansion builds adjacency lists from bare one-based arrays, and ladj_mod picks its
// method by mode.
template <Index I>
std::span<const I> row_of(const Counted<I>& pointer, const Counted<I>& index, int64_t row) {
    return {index.data() + pointer[row], index.data() + pointer[row + 1]};
}

/// Calls visit(j) for the columns of row i of A + A^T, ascending.
template <Index I, class Visit>
void for_each_in_both(const Record<I>& record, I i, Visit&& visit) {
    const auto row = row_of(record.input_row_pointer, record.input_column_index, i);
    const auto column = row_of(record.transposed_pointer, record.transposed_index, i);
    auto a = row.begin(), b = column.begin();
    while (a != row.end() || b != column.end()) {
        // On equal heads both sides advance below, so a shared column is visited once: {0, 2} and
        // {1, 2} give 0, 1, 2. Both lists must be ascending.
        const I j = b == column.end() || (a != row.end() && *a < *b) ? *a : *b;
        visit(j);
        a += a != row.end() && *a == j;
        b += b != column.end() && *b == j;
    }
}

template <Index I>
void transpose_pattern(Record<I>& record) {
    const I n = record.graph_order;
    I* pointer = record.transposed_pointer.data();
    I* filled = record.work_array_0.data();
    std::fill_n(pointer, n + 1, 0);
    std::fill_n(record.transposed_index.data(), record.transposed_index_capacity, 0);
    std::fill_n(filled, n, 0);
    // Counts go one place to the right so that the running sum turns them into starts: rows {0, 1}
    // and {1} give 0, 1, 2 and then 0, 1, 3.
    for (I k = 0; k < record.input_row_pointer[n]; ++k) ++pointer[record.input_column_index[k] + 1];
    std::partial_sum(pointer, pointer + n + 1, pointer);
    // Taking the rows in ascending order leaves each column's list of rows ascending, as the merge
    // in for_each_in_both requires.
    for (I i = 0; i < n; ++i) {
        for (I j : row_of(record.input_row_pointer, record.input_column_index, i)) {
            record.transposed_index[pointer[j] + filled[j]++] = i;
        }
    }
}

template <Index I>
int create_pattern_for_metis(Record<I>* record) {
    Record<I>& r = *record;
    const I n = r.graph_order;
    r.process_row_ranges[0] = r.first_local_row;
    r.process_row_ranges[1] = r.last_local_row;
    r.process_row_offsets[0] = 0;
    for (int p = 0; p < r.process_count; ++p) {
        r.process_row_offsets[p + 1] = r.process_row_offsets[p] + r.process_row_ranges[2 * p + 1] -
                                       r.process_row_ranges[2 * p] + 1;
    }
    std::fill_n(r.process_work.data(), int64_t{r.process_count} * r.local_row_count, 0);
    transpose_pattern(r);

    // Assumes that each row stores its diagonal, since n entries are subtracted. A single stored
    // triangle counts double: 5 entries at n = 3 give 4.
    r.offdiagonal_count = (r.input_row_pointer[n] - n) * (r.unsymmetric_structure ? 1 : 2);
    if (const int error = ksv::ksv_f_alloc_data<double, I>(record, ksv::adjacency_request))
        return error;

    Counted<I>& pointer = r.adjacency_pointer;
    pointer[0] = 0;
    for (I i = 0; i < n; ++i) {
        pointer[i + 1] = pointer[i];
        for_each_in_both(r, i, [&](I j) { pointer[i + 1] += j != i; });
    }
    // The union can exceed offdiagonal_count: a lone entry (0, 1) counts once there but makes two
    // neighbours. The room therefore follows the counted pointer[n].
    if (r.unsymmetric_structure && !r.allocate(r.adjacency_index, pointer[n] + 1))
        return ksv_no_memory;
    I* next = r.adjacency_index.data();
    for (I i = 0; i < n; ++i) {
        for_each_in_both(r, i, [&](I j) {
            if (j != i) *next++ = j;
        });
    }

    // Row i of the full pattern starts after i diagonals, so pointer 0, 1, 3, 4 becomes 0, 2, 5,
    // 7. In the unsymmetric case create_full_ja copies the input rows, so their own pointer
    // serves.
    for (I i = 0; i <= n; ++i) {
        r.full_pattern_pointer[i] =
            r.unsymmetric_structure ? r.input_row_pointer[i] : pointer[i] + i;
        r.adjacency_pointer_copy[i] = pointer[i];
    }
    return ksv_success;
}

template <Index I>
int create_full_ja(Record<I>* record) {
    Record<I>& r = *record;
    if (!r.allocate(r.full_column_index,
                    int64_t{r.offdiagonal_count} + r.point_local_row_count + 1)) {
        return ksv_no_memory;
    }
    I* next = r.full_column_index.data();
    for (I k = 0; k < r.point_order; ++k) {
        const I i = r.full_row_order[k];
        if (r.unsymmetric_structure) {
            next =
                std::ranges::copy(row_of(r.input_row_pointer, r.input_column_index, i), next).out;
        } else {
            for_each_in_both(r, i, [&](I j) { *next++ = j; });
        }
    }
    return ksv_success;
}

// ---- The same from one-based arrays ------------------------------------------------------------

template <Index I>
struct Expansion {
    I n;
    OneBased<const I> row_pointer, columns;
    OneBased<I> pointer, adjacency;

    void drop_diagonal() const {
        for (I i = 1; i <= n; ++i) {
            // Each earlier row has lost one diagonal: starts 1, 3, 6, 8 become 1, 2, 4, 5. A row
            // without its diagonal would overrun the next one's start.
            pointer[i] = row_pointer[i] - (i - 1);
            std::remove_copy(columns.at(row_pointer[i]), columns.at(row_pointer[i + 1]),
                             adjacency.at(pointer[i]), i);
        }
        pointer[n + 1] = row_pointer[n + 1] - n;
    }

    void find_starts() const {
        pointer[1] = 1;
        for (I i = 1; i <= n; ++i) pointer[i + 1] = row_pointer[i + 1] - row_pointer[i] - 1;
        // An edge is stored in row i only, so row j needs a place too. Rows {1, 2}, {2, 3}, {3}
        // give the starts 1, 2, 4, 5.
        for_each_edge(1, n + 1, [&](I, I j) { ++pointer[j + 1]; });
        std::partial_sum(pointer.at(1), pointer.at(n + 2), pointer.at(1));
    }

    void fill_in_one_pass() const {
        fill(1, n + 1, pointer);
        // Filling has moved each pointer[i] to the start of row i + 1, so a shift by one place
        // restores the starts without scratch.
        std::copy_backward(pointer.at(1), pointer.at(n + 1), pointer.at(n + 2));
        pointer[1] = 1;
    }

    /// The rows from `middle` on write other slots than those before it.
    void fill_in_halves(I* scratch) const {
        // The clamp keeps middle within 1..n + 1 for tiny n; n = 10 gives 4. The scratch must hold
        // 2 (n + 1) entries.
        const I middle = std::min<I>(std::max<I>(0.48f * n, 1), n + 1);
        const OneBased<I> early = scratch, late = scratch + n + 1;
        std::copy_n(pointer.data(), n + 1, early.data());
        std::copy_n(pointer.data(), n + 1, late.data());
        // Skips the slots that the early rows will fill in row j. This relies on j > i: a later
        // edge pointing back before middle would land on slots of the early pass.
        for_each_edge(1, middle, [&](I, I j) { ++late[j]; });
        fill(1, middle, early);
        fill(middle, n + 1, late);
    }

private:
    void for_each_edge(I begin, I end, auto visit) const {
        for (I i = begin; i < end; ++i) {
            // Starts one past the row's first entry, which must therefore be the diagonal.
            for (I k = row_pointer[i] + 1; k < row_pointer[i + 1]; ++k) visit(i, columns[k]);
        }
    }

    // Advances the cursors in place through `next`, so the caller's array is changed.
    void fill(I begin, I end, OneBased<I> next) const {
        for_each_edge(begin, end, [&](I i, I j) {
            adjacency[next[i]++] = j;
            adjacency[next[j]++] = i;
        });
    }
};

template <Index I>
void ladj_mod(const I* n, const void*, const void*, const void*, const I* split_switch,
              const I* row_pointer, const I* columns, const void*, I* adjacency_pointer,
              I* adjacency, I* scratch, const I* mode) {
    const Expansion<I> expansion{*n, row_pointer, columns, adjacency_pointer, adjacency};
    // Any mode but 1 takes the rows as already holding both directions of an edge; scratch is then
    // not used.
    if (*mode != 1) return expansion.drop_diagonal();
    expansion.find_starts();
    *split_switch == 0 ? expansion.fill_in_halves(scratch) : expansion.fill_in_one_pass();
}

}  // namespace

ZUL_KSV_EXPORT_BY_BUILD(ksv_create_pattern_for_metis_omp, create_pattern_for_metis<I>)
ZUL_KSV_EXPORT_BY_BUILD(ksv_create_full_ja_omp, create_full_ja<I>)
ZUL_KSV_EXPORT_BY_WIDTH(ladj_mod_quarven, ladj_mod<I>)

}  // namespace zul::solver
