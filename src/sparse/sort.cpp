// Two quicksorts over "exchange two entries", and the ordering of a handle.
#include "sparse/sort.h"

#include <atomic>

#include "platform/sparse/forms.h"
#include "platform/tkr.h"
#include "sparse/checks.h"
#include "sparse/convert.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

// Puts the keys of each row in ascending order by exchanges in place, so the value arrays follow
// without a second copy of the entries. sort_row picks one of two quicksorts by the row's length,
// and both leave their short parts to insertion_pass. sortRows spreads the rows over the workers,
// which needs no locking since rows occupy separate positions. sortMatrixIfRequired tests the
// order first and copies arrays that the form does not own, while do_order goes straight to
// sortRows.
constexpr int64_t rows_per_task = 5000;
// A row of exactly 900000 entries still goes to quicksort_row.
constexpr int64_t longest_short_row = 900'000;

// Both value arrays must move with the keys, or they would no longer match. With length 4,
// exchanging entries 1 and 3 swaps values 4 to 7 with 12 to 15.
template <Value T, Index I>
inline void exchange(const Entries<T, I>& e, int64_t p, int64_t q) {
    std::swap(e.keys[p], e.keys[q]);
    const auto move_along = [&](T* values) {
        if (e.length == 1) return std::swap(values[p], values[q]);
        for (int64_t v = 0; v < e.length; ++v)
            std::swap(values[p * e.length + v], values[q * e.length + v]);
    };
    if (e.values) move_along(e.values);
    if (e.second_values) move_along(e.second_values);
}

template <Value T, Index I>
void insertion_pass(const Entries<T, I>& e, Slice part) {
    for (int64_t i = part.begin + 1; i < part.end; ++i) {
        // The strict comparison stops at equal keys, which keeps them from being exchanged
        // needlessly.
        for (int64_t k = i; k > part.begin && e.keys[k - 1] > e.keys[k]; --k) exchange(e, k - 1, k);
    }
}

/// Partitions `part` about a key that it holds, leaving `margin` entries alone at each end. Returns
/// the two sides, the shorter one first.
template <Value T, Index I>
std::pair<Slice, Slice> partition(const Entries<T, I>& e, Slice part, I pivot, int margin) {
    int64_t left = part.begin + margin, right = part.end - 1 - margin;
    // The scans need no bounds check: the pivot's own entry stops them in the first round, and
    // exchanged entries do later. For keys 5 2 9 1 7 and pivot 9, one exchange gives 5 2 7 1 9,
    // and the sides are positions 0 to 3 and position 4.
    while (left <= right) {
        while (e.keys[left] < pivot) ++left;
        while (pivot < e.keys[right]) --right;
        if (left <= right) exchange(e, left++, right--);
    }
    // If both scans met on one entry, left is right + 2. The entry between equals the pivot, is in
    // its final place and belongs to neither side.
    const Slice low{part.begin, right + 1}, high{left, part.end};
    return low.size() > high.size() ? std::pair{high, low} : std::pair{low, high};
}

/// Nesting only for the shorter side bounds the depth by log2 of the length.
template <Value T, Index I>
void quicksort_row(const Entries<T, I>& e, Slice part) {
    // Each partition makes at least one exchange and steps both ends inwards, so both sides are
    // shorter than the part and the loop ends.
    while (part.size() >= 5) {
        const auto [shorter, longer] = partition(e, part, e.keys[part.begin + part.size() / 2], 0);
        quicksort_row(e, shorter);
        part = longer;
    }
    insertion_pass(e, part);
}

/// Median of three, with the pending parts on a stack. A last pass orders the parts of at most 5.
template <Value T, Index I>
void quicksort_gen(const Entries<T, I>& e, Slice row) {
    // The shorter side is pushed last and taken first, so the parts at least halve while the stack
    // grows. 64 places therefore suffice for any int64_t length.
    Slice pending[64] = {row};
    for (int count = 1; count > 0;) {
        const Slice part = pending[--count];
        const int64_t low = part.begin, high = part.end - 1, middle = low + (high - low) / 2;
        // Three steps order the low, middle and high keys: 9 4 1 becomes 4 9 1, then 4 1 9, then 1
        // 4 9. The ends are then on their proper sides, hence the margin of 1.
        if (e.keys[middle] < e.keys[low]) exchange(e, middle, low);
        if (e.keys[high] < e.keys[middle]) exchange(e, middle, high);
        if (e.keys[middle] < e.keys[low]) exchange(e, middle, low);
        const auto [shorter, longer] = partition(e, part, e.keys[middle], 1);
        if (longer.size() > 5) pending[count++] = longer;
        if (shorter.size() > 5) pending[count++] = shorter;
    }
    // Parts are already in order among themselves, so no entry moves more than 4 places.
    insertion_pass(e, row);
}

template <Value T, Index I>
int do_order(sparse_matrix* a) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    if (const int status = check_compressed<T, I>(a)) return status;
    sortRows(*handle_of<T, I>(a).primary);
    return ZUL_SPARSE_SUCCESS;
}

template <Index I>
int order(sparse_matrix* a) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    // The width must match before the handle is viewed as one with indices of type I.
    if (a->index_bytes != sizeof(I)) return ZUL_SPARSE_NOT_SUPPORTED;
    return with_value_type<I>(
        a, [&]<Value T>(Handle<T, I>&) { return do_order<T, I>(a); }, ZUL_SPARSE_MISSING_DATA);
}

}  // namespace

template <Value T, Index I>
void sort_row(const Entries<T, I>& entries, Slice positions) {
    if (positions.size() > longest_short_row) {
        quicksort_gen(entries, positions);
    } else {
        quicksort_row(entries, positions);
    }
}
ZUL_SPARSE_INSTANTIATE(sort_row)

template <Value T, Index I>
void sortRows(sparse_format_data<T, I>& form) {
    const Compressed<T, I> a = form.view();
    const Entries<T, I> entries{form.col_indx, form.values, form.conj_values.data(),
                                a.block_length()};
    tkr::parallel_for({0, a.rows, rows_per_task}, [&](tkr::Range rows) {
        for (int64_t i = rows.begin; i < rows.end; ++i) sort_row(entries, a.row(i));
    });
}
ZUL_SPARSE_INSTANTIATE(sortRows)

template <Value T, Index I>
bool isStructureSorted(const Compressed<T, I>& a) {
    std::atomic<bool> sorted = true;  // Relaxed: it is read after the loop has joined.
    tkr::parallel_for({0, a.rows, rows_per_task}, [&](tkr::Range rows) {
        for (int64_t i = rows.begin; i < rows.end; ++i) {
            const Slice row = a.row(i);
            // Equal neighbours count as sorted.
            if (row.empty() || std::is_sorted(a.index + row.begin, a.index + row.end)) continue;
            sorted.store(false, std::memory_order_relaxed);
            // One descending row settles the answer, so the remaining work is cancelled.
            return tkr::cancel_region();
        }
    });
    return sorted.load(std::memory_order_relaxed);
}
ZUL_SPARSE_INSTANTIATE(isStructureSorted)

template <Value T, Index I>
int sortMatrixIfRequired(sparse_format_data<T, I>& form) {
    if (!form.sorted && !isStructureSorted(form.view())) {
        // The copy must come before the sort, which writes to the arrays. If it fails, the form
        // stays unmarked.
        if (const int status = form.owns_arrays ? 0 : copy_arrays(form)) return status;
        sortRows(form);
    }
    // This also marks a form that was found in order, which spares later calls the scan.
    form.sorted = true;
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(sortMatrixIfRequired)

// zul_sparse_?_do_order_i#, zul_sparse_order_i#
#define ZUL_ORDER(t, T, w, I) \
    ZUL_EXPORT int zul_sparse_##t##_do_order_##w(sparse_matrix* a) { return do_order<T, I>(a); }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_ORDER)

#define ZUL_FRONT_END(w, I) \
    ZUL_EXPORT int zul_sparse_order_##w(sparse_matrix* a) { return order<I>(a); }
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_FRONT_END)

}  // namespace zul::sparse
