// One row of alpha A + B: zul_sparse_?_add_{sorted,unsorted}_ker_i#.
#include <functional>

#include "core/kernel_list.h"
#include "platform/kernels/sparse.h"
#include "platform/sparse/compressed.h"

namespace zul::sparse {
namespace {

// Adds one compressed row of A, times alpha, to the same row of B, for scalar entries or square
// blocks. add_row wraps both inputs as zero-based rows and picks one of two merges: without a
// marker, a walk along two ascending rows; with one, a lookup by column that takes any order. Both
// write through Sum, which appends entries and converts columns to the result's base. The final
// length is not handed back, and entries that cancel to zero are kept.
template <Value T, Index I>
struct Row {
    int64_t length;
    const I* index;
    const T* values;
    I base;
    bool transposed;  ///< Its blocks have the other layout than the sum's.

    I column(int64_t k) const { return index[k] - base; }
};

/// The row being written. Without `Blocked` the block loops vanish.
template <bool Blocked, Value T, Index I>
struct Sum {
    I* index;
    T* values;
    I base;
    int64_t block_size;
    int64_t length = 0;

    /// Calls combine(element of entry p, element of the row's entry k).
    void for_each_element(int64_t p, const Row<T, I>& row, int64_t k, auto combine) {
        const int64_t size = Blocked ? block_size : 1;
        for (int64_t r = 0; r < size; ++r) {
            for (int64_t c = 0; c < size; ++c) {
                // r and c follow the sum's storage order. With blocks of 2, entry 1 and (r, c) =
                // (0, 1), the sum's element 5 takes element 5 of a row's entry 1, or element 6 if
                // transposed.
                combine(
                    values[(p * size + r) * size + c],
                    row.values[k * size * size + (row.transposed ? c * size + r : r * size + c)]);
            }
        }
    }
    // Overwrites its place, so the output arrays need no clearing first. add_to accumulates, and
    // may only name a place already appended.
    void append(const Row<T, I>& row, int64_t k, auto map) {
        index[length] = row.column(k) + base;
        for_each_element(length++, row, k, [&](T& out, T value) { out = map(value); });
    }
    void add_to(int64_t p, const Row<T, I>& row, int64_t k) {
        for_each_element(p, row, k, [](T& out, T value) { out += value; });
    }
};

// Both rows must ascend. Columns 1, 4 of A and 0, 4, 6 of B give 0, 1, 4, 6. Repeats in B of a
// column of A all go into that one entry.
template <Value T, Index I>
void add_rows(T alpha, const Row<T, I>& a, const Row<T, I>& b, auto c) {
    int64_t q = 0;
    for (int64_t p = 0; p < a.length; ++p) {
        const I column = a.column(p);
        while (q < b.length && b.column(q) < column) c.append(b, q++, std::identity());
        c.append(a, p, [&](T value) { return alpha * value; });
        while (q < b.length && b.column(q) == column) c.add_to(c.length - 1, b, q++);
    }
    while (q < b.length) c.append(b, q++, std::identity());
}

/// The marker holds 1 + the place of A's entry in each column.
template <Value T, Index I>
void add_rows(T alpha, const Row<T, I>& a, const Row<T, I>& b, auto c, I* marker) {
    // A's entries are appended first, so entry p of A is also entry p of the sum and the marker
    // can name its place. The marker must be all zero on entry, with a place for every column.
    for (int64_t p = 0; p < a.length; ++p) {
        c.append(a, p, [&](T value) { return alpha * value; });
        marker[a.column(p)] = p + 1;
    }
    for (int64_t q = 0; q < b.length; ++q) {
        // Zero means that A lacks the column. For A at 5, 2 and B at 2, 7, column 2 is marked 2
        // and added at place 1, while 7 is appended at place 2.
        if (const I place = marker[b.column(q)]) {
            c.add_to(place - 1, b, q);
        } else {
            c.append(b, q, std::identity());
        }
    }
    // Restores the zeros for the next row by visiting A's columns alone, at a cost that does not
    // grow with the matrix's width.
    for (int64_t p = 0; p < a.length; ++p) marker[a.column(p)] = 0;
}

template <Value T, Index I, class... Marker>
void add_row(T alpha, I block_size, I, I base_a, I base_b, I base_c, I layout_a, I layout_b,
             I layout_c, const I* start_a, const I* end_a, const I* index_a, const T* values_a,
             const I* start_b, const I* end_b, const I* index_b, const T* values_b, I* index_c,
             T* values_c, Marker... marker) {
    // The index and value pointers already stand at the row's first entry. The bounds serve only
    // for its length, in which their base cancels.
    const Row<T, I> a{*end_a - *start_a, index_a, values_a, base_a, layout_a != layout_c};
    const Row<T, I> b{*end_b - *start_b, index_b, values_b, base_b, layout_b != layout_c};
    if (block_size == 1) {
        add_rows(alpha, a, b, Sum<false, T, I>{index_c, values_c, base_c, 1}, marker...);
    } else {
        add_rows(alpha, a, b, Sum<true, T, I>{index_c, values_c, base_c, block_size}, marker...);
    }
}

using platform::provide;
#define ZUL_ROWS(t, T, w, I)                              \
    provide<kernel::add_sorted_ker<T, I>>(add_row<T, I>), \
        provide<kernel::add_unsorted_ker<T, I>>(add_row<T, I, I*>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
