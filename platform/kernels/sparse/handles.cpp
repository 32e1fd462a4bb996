// Creating and destroying handles: zul_sparse_?_create_{csr,csc,coo,bsr}_i#, convert_csr, destroy.
#include "core/kernel_list.h"
#include "platform/kernels/sparse.h"
#include "platform/sparse/forms.h"
#include "platform/sparse/handle.h"

namespace zul::sparse {
namespace {

bool valid_shape(int base, int64_t rows, int64_t cols) {
    return (base == 0 || base == 1) && rows >= 0 && cols >= 0;
}

// Whether the indices at these positions all lie in [base, base + count). The count must not be
// negative, as it is compared as unsigned. An empty slice passes, even with a null index.
template <Index I>
bool all_within(const I* index, Slice positions, I base, I count) {
    using Unsigned = std::make_unsigned_t<I>;
    Unsigned outside = 0;
    for (int64_t k = positions.begin; k < positions.end; ++k) {
        // One comparison covers both ends, because an index below the base wraps to a huge number.
        // With base 1 and count 5, index 5 gives 4 and passes, 6 gives 5 and fails, and 0 wraps
        // and fails. There is no early exit, so the loop body has no branch.
        outside |= Unsigned(index[k]) - Unsigned(base) >= Unsigned(count);
    }
    return !outside;
}

/// Kernels trust a handle's pointers and indices, so all are looked at once, here.
template <Value T, Index I>
int check_arrays(const Compressed<T, I>& a) {
    // With no rows, both pointers may be null.
    if (a.rows > 0 && (!a.start || !a.end)) return ZUL_SPARSE_NULL_ARGUMENT;
    for (int64_t i = 0; i < a.rows; ++i) {
        // Must be settled before the indices are read, as these bounds say where to read. Gaps
        // between rows, rows out of order and rows that overlap are all accepted.
        if (a.start[i] < a.base || a.end[i] < a.start[i]) return ZUL_SPARSE_INVALID_VALUE;
    }
    // A missing index array is fine as long as every row is empty. The values are not looked at,
    // so a null values array passes.
    if (!a.index) return a.entries() > 0 ? ZUL_SPARSE_NULL_ARGUMENT : ZUL_SPARSE_SUCCESS;
    for (int64_t i = 0; i < a.rows; ++i) {
        if (!all_within(a.index, a.row(i), a.base, a.cols)) return ZUL_SPARSE_INVALID_VALUE;
    }
    return ZUL_SPARSE_SUCCESS;
}

/// A form over the caller's arrays, which `a` shows as they are stored.
template <Value T, Index I>
Owned<sparse_format_data<T, I>> borrow(const Compressed<T, I>& a, bool by_columns) {
    auto form = make_owned<sparse_format_data<T, I>>();
    if (!form) return form;
    form->set_shape(a, by_columns);
    // Only rows that overlap can add up to more than I holds.
    form->nnz = std::min<int64_t>(a.entries(), std::numeric_limits<I>::max());
    // True if the ends are the starts moved by one, that is, if one array of rows + 1 elements
    // describes all rows.
    form->three_array = a.start && a.end == a.start + 1;
    // The form keeps the caller's pointers and copies nothing, so the arrays must outlive its use.
    // The casts only drop the const that the view added.
    form->row_start = const_cast<I*>(a.start);
    form->row_end = const_cast<I*>(a.end);
    form->col_indx = const_cast<I*>(a.index);
    form->values = const_cast<T*>(a.values);
    return form;
}

template <Value T, Index I>
int create(sparse_matrix** out, sparse_format format, const Compressed<T, I>& a) {
    if (!out) return ZUL_SPARSE_NULL_ARGUMENT;
    // Testing block_size < 1 first keeps the division from dividing by zero. The limit makes rows,
    // columns and block size, each times the block size, fit in I: with 32-bit indices and blocks
    // of 4, up to 536870911 block rows pass.
    if (!valid_shape(a.base, a.rows, a.cols) || a.block_size < 1 ||
        std::max({a.rows, a.cols, a.block_size}) > std::numeric_limits<I>::max() / a.block_size) {
        return ZUL_SPARSE_INVALID_VALUE;
    }
    if (const int status = check_arrays(a)) return status;
    return hand_over(make_handle(format, borrow(a, format == sparse_format::csc)), out);
}

template <Value T, Index I>
int create_csr(sparse_matrix** out, int base, I rows, I cols, I* start, I* end, I* index,
               T* values) {
    return create<T, I>(out, sparse_format::csr, {rows, cols, start, end, index, values, base});
}

template <Value T, Index I>
int create_csc(sparse_matrix** out, int base, I rows, I cols, I* start, I* end, I* index,
               T* values) {
    // The columns take the place of the rows, as start and end describe columns here. check_arrays
    // then compares the stored row indices with the number of rows.
    return create<T, I>(out, sparse_format::csc, {cols, rows, start, end, index, values, base});
}

template <Value T, Index I>
int create_bsr(sparse_matrix** out, int base, int block_layout, I rows, I cols, I block_size,
               I* start, I* end, I* index, T* values) {
    // If out is null, this test is left out so that create can report the null argument, which
    // takes precedence over a bad layout.
    if (out && !valid_layout(block_layout)) return ZUL_SPARSE_INVALID_VALUE;
    return create<T, I>(out, sparse_format::bsr,
                        {rows, cols, start, end, index, values, base, block_size,
                         block_layout == ZUL_SPARSE_COLUMN_MAJOR});
}

template <Value T, Index I>
int create_coo(sparse_matrix** out, int base, I rows, I cols, I nnz, I* row, I* col, T* values) {
    // The coordinate arrays may be null if there are no entries. As in check_arrays, null values
    // are not refused.
    if (!out || (nnz > 0 && (!row || !col))) return ZUL_SPARSE_NULL_ARGUMENT;
    // The order matters: a negative count or dimension is refused before all_within, which relies
    // on count not being negative.
    if (!valid_shape(base, rows, cols) || nnz < 0 || !all_within<I>(row, {0, nnz}, base, rows) ||
        !all_within<I>(col, {0, nnz}, base, cols)) {
        return ZUL_SPARSE_INVALID_VALUE;
    }
    using Coo = sparse_coo_data<T, I>;
    auto handle = make_owned<Handle<T, I>>(sparse_format::coo);
    if (handle) handle->coo = make_owned<Coo>(Coo{rows, cols, nnz, base, row, col, values});
    // One test serves both allocations; if the second fails, the handle is released on return.
    if (!handle || !handle->coo) return ZUL_SPARSE_NO_MEMORY;
    handle->rows = rows;
    handle->cols = cols;
    handle->indexing = base;
    return hand_over(std::move(handle), out);
}

/// The export works on a stand-in for a compressed handle: so it sees the values of this moment,
/// and leaves nothing behind on `a`.
template <Value T, Index I>
int convert_to_csr(Handle<T, I>& a, int operation, sparse_matrix** out) {
    if (!a.has_primary()) return ZUL_SPARSE_MISSING_DATA;
    Owned<Handle<T, I>> stand_in;
    if (a.primary) {
        stand_in = make_handle(a.format, borrow(a.primary->view(), a.primary->by_columns));
        if (!stand_in) return ZUL_SPARSE_NO_MEMORY;
        // Has the export pack the rows, unless they start at the front already.
        auto& form = *stand_in->primary;
        // Clearing three_array is what asks for the packing. With base 1, a first start of 5
        // clears it and a first start of 1 leaves it as it was.
        form.three_array = form.three_array && form.row_start[0] == form.index_base;
    }

    I rows = 0, cols = 0, owned_by_handle = 0;
    I *start = nullptr, *index = nullptr;
    T* values = nullptr;
    const int status =
        ZUL_SPARSE_ENTRY(T, I, export_csr_data)(stand_in ? stand_in.get() : &a, operation, &rows,
                                                &cols, &start, &index, &values, &owned_by_handle);
    // Memory is all that the export can lack here, whichever status it reports.
    CompressedArrays<T, I> arrays;
    if (owned_by_handle) {
        // The last start less the base: {1, 3, 6} with base 1 gives 5 entries.
        const I entries = start[rows] - a.indexing;
        arrays = arrays.allocate(rows, entries, values ? 1 : 0, a.indexing);
        if (!arrays) return ZUL_SPARSE_NO_MEMORY;
        std::copy_n(start, arrays.start.size(), arrays.start.data());
        std::copy_n(index, arrays.index.size(), arrays.index.data());
        std::copy_n(values, arrays.values.size(), arrays.values.data());
    } else {
        arrays = arrays.adopt(start, index, values);
    }
    // Tested only now, after `arrays` has taken over what the export returned, so that leaving
    // here does not lose it.
    if (status != ZUL_SPARSE_SUCCESS) return ZUL_SPARSE_NO_MEMORY;
    auto form =
        make_form<T, I>({.rows = rows, .cols = cols, .base = a.indexing}, std::move(arrays));
    return hand_over(make_handle(sparse_format::csr, std::move(form)), out);
}

template <Index I>
int convert_csr(sparse_matrix* a, int operation, sparse_matrix** out) {
    // Null arguments are reported before a bad operation, and both before the handle is read.
    if (!a || !out) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!valid_operation(operation)) return ZUL_SPARSE_INVALID_VALUE;
    return with_value_type<I>(a,
                              [&](auto& handle) { return convert_to_csr(handle, operation, out); });
}

/// Either name releases a handle of either width.
int destroy(sparse_matrix* a) {
    const auto release = [](auto& handle) {
        // The handle is gone after this, and so is any reference to it. Arrays borrowed at
        // creation are still the caller's.
        DestroyAndFree()(&handle);
        return ZUL_SPARSE_SUCCESS;
    };
    if (!a) return ZUL_SPARSE_SUCCESS;
    // The width is read from the handle, not from the name called, so this one function can be
    // listed for both widths below.
    return a->index_bytes == 4 ? with_value_type<int32_t>(a, release)
                               : with_value_type<int64_t>(a, release);
}

using platform::provide;
#define ZUL_ROWS(t, T, w, I)                                 \
    provide<kernel::create_csr<T, I>>(create_csr<T, I>),     \
        provide<kernel::create_csc<T, I>>(create_csc<T, I>), \
        provide<kernel::create_coo<T, I>>(create_coo<T, I>), \
        provide<kernel::create_bsr<T, I>>(create_bsr<T, I>),
#define ZUL_FRONT_ROWS(w, I) \
    provide<kernel::convert_csr<I>>(convert_csr<I>), provide<kernel::destroy<I>>(destroy),
// Both macros end their rows with a comma, so the two expansions join into one list. A new row
// needs its comma too.
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)
                                       ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_FRONT_ROWS)};

}  // namespace
}  // namespace zul::sparse
