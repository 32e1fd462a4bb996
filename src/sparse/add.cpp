// C = alpha op(A) + B as a new handle: the calling thread counts, and all workers fill the rows.
#include <atomic>

#include "dispatch/stub.h"
#include "platform/kernels/sparse.h"
#include "platform/sparse/forms.h"
#include "platform/tkr.h"
#include "sparse/checks.h"
#include "sparse/convert.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

// The order matters: pointers are checked before the formats are read, and the storage of both
// operands before they are used as handles of T and I.
template <Value T, Index I>
int check_sum(int operation, sparse_matrix* a, sparse_matrix* b, sparse_matrix** c) {
    if (const int status = check_call(a && b && c, operation, general)) return status;
    if (a->format != b->format ||
        (a->format != sparse_format::csr && a->format != sparse_format::bsr)) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    for (sparse_matrix* operand : {a, b}) {
        if (const int status = check_storage<T, I>(operand)) return status;
    }
    const auto &left = handle_of<T, I>(a), &right = handle_of<T, I>(b);
    if (!left.has_values() || !right.has_values() || left.block_size() != right.block_size()) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    // Compares op(A) with B as it stands: a 2 by 3 matrix A, transposed, needs a B of 3 by 2.
    const bool same_shape = left.op_rows(operation) == right.op_rows(ZUL_SPARSE_NO_TRANSPOSE) &&
                            left.op_cols(operation) == right.op_cols(ZUL_SPARSE_NO_TRANSPOSE);
    return same_shape ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_INVALID_VALUE;
}

struct Count {
    int64_t entries = 0;
    bool sorted = true;  ///< Every row of both operands.
};

/// Writes C's row pointers, which mean nothing if the entries do not fit I. The marker holds 1 +
/// the last row in which A had the column.
template <Value T, Index I>
Count count_rows(const Compressed<T, I> a, const Compressed<T, I> b, I base, I* marker, I* start) {
    Count count;
    start[0] = base;
    for (I i = 0; i < a.rows; ++i) {
        const auto scan = [&](const Compressed<T, I>& m, auto visit) {
            int64_t previous = 0;
            for (auto [k, end] = m.row(i); k < end; ++k) {
                const int64_t column = m.column(k);
                // Compares each column with the one before it. Equal neighbours pass, so 1, 4, 4
                // counts as sorted and 1, 4, 4, 2 does not; one bad pair settles it for the whole
                // sum.
                count.sorted &= std::exchange(previous, column) <= column;
                visit(marker[column]);
            }
        };
        // All entries of A count, then those of B whose column A lacks in this row: columns 0, 2
        // and 2, 3 give 2 + 1 = 3.
        count.entries += a.row(i).size();
        // Rows are marked from 1 and the marker starts at zero, so marks of earlier rows never
        // match and no clearing is needed between rows.
        scan(a, [&](I& mark) { mark = i + 1; });
        scan(b, [&](I mark) { count.entries += mark != i + 1; });
        // The running total plus the base: with base 1, rows of 3 and 2 entries give 1, 4, 6.
        start[i + 1] = static_cast<I>(count.entries + base);
    }
    return count;
}

template <Value T, Index I>
struct add_worker {
    T alpha;
    Compressed<T, I> a, b, c;
    // The arrays that `c` is a view of, reached here for writing.
    const CompressedArrays<T, I>& out;

    // Calls the kernel once for each row. `marker` is empty for the sorted kernel and one pointer
    // for the unsorted one.
    template <class Kernel>
    void rows(tkr::Range range, auto... marker) const {
        // An operand without entries may have no arrays.
        const auto index = [](const auto& m, int64_t i) {
            return m.index ? m.index + m.row(i).begin : nullptr;
        };
        const auto values = [](const auto& m, int64_t i) {
            return m.values ? m.block(m.row(i).begin) : nullptr;
        };
        for (int64_t i = range.begin; i < range.end; ++i) {
            // Row pointers are final by now, so each row has its own stretch of the output and
            // workers need no lock. Values move by whole blocks: with a block length of 4, entry 5
            // starts at value 20.
            const int64_t first = c.row(i).begin;
            stub<Kernel>(alpha, c.block_size, c.cols, a.base, b.base, c.base, a.block_layout,
                         b.block_layout, c.block_layout, a.start + i, a.end + i, index(a, i),
                         values(a, i), b.start + i, b.end + i, index(b, i), values(b, i),
                         out.index.data() + first, out.values.data() + first * c.block_length(),
                         marker...);
        }
    }

    /// False if a marker was refused.
    bool fill(bool sorted) const {
        // Sorted rows need no marker, so the ranges may be split in any way.
        if (sorted) {
            tkr::parallel_for({0, c.rows},
                              [&](tkr::Range range) { rows<kernel::add_sorted_ker<T, I>>(range); });
            return true;
        }
        // Each range clears a marker as wide as the matrix, so there is only one range a thread.
        std::atomic<bool> refused = false;  // Relaxed: it orders nothing.
        const auto unsorted = [&](tkr::Range range) {
            // Once one marker was refused the sum is lost, so ranges that start later do nothing.
            if (refused.load(std::memory_order_relaxed)) return;
            const auto marker = Buffer<I>::zeroed(c.cols, array_alignment);
            if (!marker) return refused.store(true, std::memory_order_relaxed);
            rows<kernel::add_unsorted_ker<T, I>>(range, marker.data());
        };
        tkr::parallel_for({0, c.rows}, unsorted, tkr::Static);
        // After a refusal some rows remain unwritten, and the caller must drop the arrays.
        return !refused.load(std::memory_order_relaxed);
    }
};

template <Value T, Index I>
int add(int operation, sparse_matrix* left, T alpha, sparse_matrix* right, sparse_matrix** result) {
    if (const int status = check_sum<T, I>(operation, left, right, result)) return status;
    auto& source = handle_of<T, I>(left);
    const bool transposed = operation != ZUL_SPARSE_NO_TRANSPOSE;
    // The transposed form is left in A's handle, and the view below is taken from there.
    if (const int status = transposed ? transposeMatrix(source, operation) : 0) return status;
    const Compressed<T, I> a =
        transposed ? source.transposed->view(operation) : source.primary->view();
    const Compressed<T, I> b = handle_of<T, I>(right).primary->view();
    // The result counts from one only if both operands do, as 1 & 0 is 0. Rows and columns can
    // come from B because the check found op(A) to have the same shape.
    const Compressed<T, I> shape{.rows = b.rows,
                                 .cols = b.cols,
                                 .base = a.base & b.base,
                                 .block_size = b.block_size,
                                 .block_layout = a.block_layout & b.block_layout};

    CompressedArrays<T, I> out{new_array<I>(int64_t{b.rows} + 1), {}, {}};
    // Must start at zero, which count_rows takes as "no row yet".
    auto marker = Buffer<I>::zeroed(b.cols, array_alignment);
    if (!out || !marker) return ZUL_SPARSE_NO_MEMORY;
    const Count count = count_rows(a, b, shape.base, marker.data(), out.start.data());
    // Frees the marker before the entries are allocated, to keep the peak of memory lower.
    marker = {};
    // The entries must exist before the view for the workers is taken; the || keeps that order and
    // skips the fill when the allocation fails.
    if (!out.allocate_entries(count.entries, shape.block_length(), shape.base) ||
        !add_worker<T, I>{alpha, a, b, out.view(shape), out}.fill(count.sorted)) {
        return ZUL_SPARSE_NO_MEMORY;
    }

    auto sum = make_handle(source.format, make_form(shape, std::move(out)));
    if (!sum) return ZUL_SPARSE_NO_MEMORY;
    // Rows filled from unsorted operands may be unsorted too, so the new handle takes over what
    // the count found.
    sum->primary->sorted = count.sorted;
    // The settings come from A's handle; those of B are not consulted.
    sum->memory_policy = source.memory_policy;
    sum->cpu_path = source.cpu_path;
    // The failures above return without writing `*result`.
    return hand_over(std::move(sum), result);
}

}  // namespace

// zul_sparse_?_add_i#
#define ZUL_ADD(t, T, w, I)                                                           \
    ZUL_EXPORT int zul_sparse_##t##_add_##w(int operation, sparse_matrix* a, T alpha, \
                                            sparse_matrix* b, sparse_matrix** c) {    \
        return add<T, I>(operation, a, alpha, b, c);                                  \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_ADD)

}  // namespace zul::sparse
