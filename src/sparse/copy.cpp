// Giving a form arrays of its own.
#include "platform/sparse/forms.h"
#include "platform/tkr.h"
#include "sparse/checks.h"
#include "sparse/convert.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

// Tasks copy disjoint ranges to the same offsets they were read from, so they need no locking. The
// length comes from the destination: `from` must hold at least `to.size()` elements.
template <class E>
void parallel_copy(const E* from, const Buffer<E>& to) {
    tkr::parallel_for({0, to.size()}, [&](tkr::Range piece) {
        std::copy_n(from + piece.begin, piece.size(), to.data() + piece.begin);
    });
}

/// Every pointer addresses the same entry in the copy.
template <Value T, Index I>
CompressedArrays<T, I> positional_copy(const Compressed<T, I>& a) {
    // In this form the last start marks the end of the storage. It carries the base, so with base
    // 1 and a last start of 8 there are 7 entries.
    auto copy = CompressedArrays<T, I>::allocate(a.rows, a.start[a.rows] - a.base,
                                                 a.values_per_entry(), a.base);
    // The failed allocation travels back as an empty result, which `install` turns into the memory
    // status.
    if (!copy) return copy;
    std::copy_n(a.start, copy.start.size(), copy.start.data());
    if (a.index) parallel_copy(a.index, copy.index);
    parallel_copy(a.values, copy.values);
    return copy;
}

// The arrays are tested before `adopt`, so when memory runs out the form keeps the arrays it had.
template <Value T, Index I>
int install(sparse_format_data<T, I>& form, CompressedArrays<T, I> arrays) {
    if (!arrays) return ZUL_SPARSE_NO_MEMORY;
    form.adopt(std::move(arrays));
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int on_primary(sparse_matrix* a, int (*change)(sparse_format_data<T, I>&)) {
    if (!a) return ZUL_SPARSE_MISSING_DATA;
    // A non-zero status is passed on as it is, before the handle is read as one of `T` and `I`.
    if (const int status = check_compressed<T, I>(a)) return status;
    return change(*handle_of<T, I>(a).primary);
}

// The index width is fixed by the caller, while the value type is found at run time from the
// matrix.
template <Index I>
int copy_any_type(sparse_matrix* a) {
    if (!a) return ZUL_SPARSE_MISSING_DATA;
    return with_value_type<I>(
        a, [&]<Value T>(Handle<T, I>&) { return on_primary(a, copy_arrays<T, I>); });
}

}  // namespace

// Rows are written one after another in row order, which closes gaps between them, so that one
// start array can serve for both ends. With base 1, rows at positions 0 to 2 and 5 to 6 get the
// starts 1, 3, 4.
template <Value T, Index I>
CompressedArrays<T, I> packed_copy(const Compressed<T, I>& a) {
    const int64_t length = a.values_per_entry();
    auto copy = CompressedArrays<T, I>::allocate(a.rows, a.entries(), length, a.base);
    if (!copy) return copy;
    int64_t next = 0;
    for (int64_t i = 0; i < a.rows; ++i) {
        const Slice row = a.row(i);
        // Set before the test for an empty row, because such a row still needs a start, equal to
        // that of the next row.
        copy.start[i] = next + a.base;
        if (row.empty()) continue;
        std::copy_n(a.index + row.begin, row.size(), &copy.index[next]);
        // A form may have no values. Otherwise an entry is `length` scalars: with 2 by 2 blocks,
        // entry 3 begins at scalar 12.
        if (a.values)
            std::copy_n(a.block(row.begin), row.size() * length, &copy.values[next * length]);
        next += row.size();
    }
    copy.start[a.rows] = next + a.base;
    return copy;
}
ZUL_SPARSE_INSTANTIATE(packed_copy)

template <Value T, Index I>
int convert_4arrays_format(sparse_format_data<T, I>& form) {
    // The form keeps its present arrays here, whereas `copy_arrays` gives it new ones in this case
    // too.
    if (form.three_array) return ZUL_SPARSE_SUCCESS;
    return install(form, packed_copy(form.view()));
}
ZUL_SPARSE_INSTANTIATE(convert_4arrays_format)

template <Value T, Index I>
int copy_arrays(sparse_format_data<T, I>& form) {
    // A positional copy takes its size from the last start and copies no row ends, so a form with
    // separate ends is packed instead.
    if (!form.three_array) return convert_4arrays_format(form);
    return install(form, positional_copy(form.view()));
}
ZUL_SPARSE_INSTANTIATE(copy_arrays)

// zul_sparse_?_{convert_4arrays_format,copy_sparse_matrix}_i#, zul_sparse_copy_sparse_matrix_i#
#define ZUL_COPY(t, T, w, I)                                                       \
    ZUL_EXPORT int zul_sparse_##t##_convert_4arrays_format_##w(sparse_matrix* a) { \
        return on_primary(a, convert_4arrays_format<T, I>);                        \
    }                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_copy_sparse_matrix_##w(sparse_matrix* a) {     \
        return on_primary(a, copy_arrays<T, I>);                                   \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_COPY)

#define ZUL_FRONT_END(w, I)                                              \
    ZUL_EXPORT int zul_sparse_copy_sparse_matrix_##w(sparse_matrix* a) { \
        return copy_any_type<I>(a);                                      \
    }
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_FRONT_END)

}  // namespace zul::sparse
