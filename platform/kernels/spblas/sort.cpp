// The row sort: zul_spblas_[lp64_]?sortrow.
#include "kernels/spblas/sort.h"

#include <algorithm>

#include "kernels/spblas/family.h"
#include "support/buffer.h"

namespace zul::platform::spblas {
namespace {

// Sorts rows of a compressed sparse matrix by column and moves the values along. sort_rows hands
// each row of its range to sort_row, which leaves sorted rows alone and otherwise finds spare room
// for half a row, on the stack or the heap. merge_sort halves the row down to runs short enough
// for insertion and merges them back, through the spare room or, without it, by rotations. Each
// stage keeps entries of equal column in their stored order.
constexpr int64_t longest_insertion_sort = 32;
/// Rows up to this length merge through the stack.
constexpr int64_t longest_without_memory = 512;

template <Value T, Index I>
struct Entries {
    I* columns;
    T* values;

    void set(int64_t to, Entries source, int64_t from) const {
        columns[to] = source.columns[from];
        values[to] = source.values[from];
    }
};

template <Value T, Index I>
void insertion_sort(Entries<T, I> row, int64_t begin, int64_t end) {
    for (int64_t p = begin + 1; p < end; ++p) {
        I column = row.columns[p];
        T value = row.values[p];
        int64_t q = p;
        for (; q > begin && row.columns[q - 1] > column; --q) row.set(q, row, q - 1);
        row.set(q, {&column, &value}, 0);
    }
}

/// Merges [begin, middle) with [middle, end). `spare` has room for the first run.
template <Value T, Index I>
void merge(Entries<T, I> row, int64_t begin, int64_t middle, int64_t end, Entries<T, I> spare) {
    const int64_t count = middle - begin;
    for (int64_t p = 0; p < count; ++p) spare.set(p, row, begin + p);
    // The write position trails q by count - p, so no unread entry is overwritten. Once the spare
    // is used up, the rest of the right run is already in place: 2 5 | 3 9 writes 2, 3, 5 and
    // leaves 9.
    for (int64_t p = 0, q = middle, to = begin; p < count; ++to) {
        if (q < end && row.columns[q] < spare.columns[p]) {
            row.set(to, row, q++);
        } else {
            row.set(to, spare, p++);
        }
    }
}

/// The same without memory: a rotation splits the task in two.
template <Value T, Index I>
void merge_in_place(Entries<T, I> row, int64_t begin, int64_t middle, int64_t end) {
    const I* const j = row.columns;
    if (begin == middle || middle == end || j[middle - 1] <= j[middle]) return;
    // The longer run is cut at its middle and the other by binary search. In 1 5 7 | 2 6 the cut
    // is at 5, the rotation gives 1 2 5 7 6, and 1 | 2 and 5 7 | 6 remain to be merged.
    int64_t left = (begin + middle) / 2, right = (middle + end + 1) / 2;
    if (middle - begin >= end - middle) {
        // Lower bound here and upper bound below keep equal columns of the left run ahead of those
        // of the right.
        right = std::lower_bound(j + middle, j + end, j[left]) - j;
    } else {
        left = std::upper_bound(j + begin, j + middle, j[right - 1]) - j;
    }
    std::rotate(row.columns + left, row.columns + middle, row.columns + right);
    std::rotate(row.values + left, row.values + middle, row.values + right);
    const int64_t split = left + (right - middle);
    merge_in_place(row, begin, left, split);
    merge_in_place(row, split, right, end);
}

template <Value T, Index I>
void merge_sort(Entries<T, I> row, int64_t begin, int64_t end, Entries<T, I> spare) {
    if (end - begin <= longest_insertion_sort) return insertion_sort(row, begin, end);
    const int64_t middle = (begin + end) / 2;
    merge_sort(row, begin, middle, spare);
    merge_sort(row, middle, end, spare);
    if (!spare.columns || !spare.values) return merge_in_place(row, begin, middle, end);
    merge(row, begin, middle, end, spare);
}

}  // namespace

template <Value T, Index I>
void sort_row(I* columns, T* values, int64_t length) {
    if (length < 2 || std::is_sorted(columns, columns + length)) return;
    const Entries<T, I> row{columns, values};
    if (length <= longest_without_memory) {
        // Half the length is enough, since merge copies out only the left run, which is never the
        // longer one.
        I spare_columns[longest_without_memory / 2];
        // Plain bytes, so no T is constructed; merge writes each spare entry before reading it.
        alignas(T) char spare_values[longest_without_memory / 2 * sizeof(T)];
        merge_sort(row, 0, length, {spare_columns, reinterpret_cast<T*>(spare_values)});
    } else {
        const Buffer<I> spare_columns(length / 2);
        const Buffer<T> spare_values(length / 2);
        merge_sort(row, 0, length, {spare_columns.data(), spare_values.data()});
    }
}

// The header only declares the template, so callers in other files link against these
// instantiations.
#define ZUL_INSTANTIATE(t, T, I) template void sort_row(I*, T*, int64_t);
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, int32_t)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, int64_t)

namespace {

template <Value T, Index I>
int64_t sort_rows(ZUL_RANGE_ARGS, const I* ia, I* ja, T* a) {
    // first and last count from 1 and are both included, and ia counts from 1 too: ia[i] = 4 and
    // ia[i + 1] = 7 mean three entries from position 3.
    for (int64_t i = *first - 1; i < *last; ++i) {
        sort_row(ja + (ia[i] - 1), a + (ia[i] - 1), ia[i + 1] - ia[i]);
    }
    return 0;
}

template <class T, class I>
struct Kernels {
    KernelList<1> list{provide<names::sortrow<T, I>>(sort_rows<T, I>)};
};
const ForAllForms<Kernels> kernels;

}  // namespace
}  // namespace zul::platform::spblas
