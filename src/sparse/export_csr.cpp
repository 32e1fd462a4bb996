// The CSR arrays of op(A) from any handle: its own where it holds them, else new ones.
#include "platform/sparse/forms.h"
#include "sparse/checks.h"
#include "sparse/convert.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

// The caller's output pointers. None but owned_by_handle may be written before export_csr_data has
// checked them all; that flag ends as 1 for lent arrays and 0 for arrays the caller owns.
template <Value T, Index I>
struct Exported {
    I* rows;
    I* cols;
    I** row_ptr;
    I** columns;
    T** values;
    I* owned_by_handle;
};

/// CSR and CSC. The arrays of a CSC form are the CSR arrays of its transpose.
template <Value T, Index I>
int lend_arrays(Handle<T, I>& a, int operation, const Exported<T, I>& out) {
    // For real values a conjugate transpose is a plain one, so no conjugated copy is made.
    const bool conjugated = Complex<T> && operation == ZUL_SPARSE_CONJUGATE_TRANSPOSE;
    auto* form = a.primary.get();
    // CSR without a transpose and CSC with one can lend the primary arrays as they are. The other
    // two pairings need the transposed form, which stays in the handle so that the lent pointers
    // remain valid.
    if ((operation != ZUL_SPARSE_NO_TRANSPOSE) != form->by_columns) {
        if (const int status = transposeMatrix(a, conjugated ? operation : ZUL_SPARSE_TRANSPOSE))
            return status;
        form = a.transposed.get();
    } else if (conjugated && form->values && !form->conj_values) {
        // Reached for CSC under a conjugate transpose. The last row start less the base is the
        // entry count: 8 with base 1 gives 7. The copy is kept in the form, so a later call reuses
        // it.
        form->conj_values =
            conjugates(form->values, form->row_start[form->lines()] - form->index_base);
        if (!form->conj_values) return ZUL_SPARSE_NO_MEMORY;
    }
    *out.row_ptr = form->row_start;
    *out.columns = form->col_indx;
    *out.values = conjugated ? form->conj_values.data() : form->values;
    *out.owned_by_handle = 1;
    return ZUL_SPARSE_SUCCESS;
}

/// COO and BSR. Whatever arrays there are at the end are the caller's, also after a failure.
template <Value T, Index I>
int give_arrays(Handle<T, I>& a, int operation, const Exported<T, I>& out) {
    CompressedArrays<T, I> arrays;
    int status = ZUL_SPARSE_SUCCESS;
    if (a.coo) {
        status = compress_coordinates(*a.coo, arrays);
    } else if (!(arrays = expand_blocks(a.primary->view()))) {
        return ZUL_SPARSE_NO_MEMORY;
    }
    if (status == ZUL_SPARSE_SUCCESS && operation != ZUL_SPARSE_NO_TRANSPOSE) {
        // The sizes are still those of A here. For a 2 by 3 matrix the view needs 2 and 3, and the
        // swap to 3 and 2 follows only once the transpose exists.
        const auto plain = arrays.view({.rows = *out.rows, .cols = *out.cols, .base = a.indexing});
        if (auto transposed = transposed_arrays(plain, operation)) {
            arrays = std::move(transposed);
            std::swap(*out.rows, *out.cols);
        } else {
            // The untransposed arrays are still released below, and the unswapped sizes still
            // describe them.
            status = ZUL_SPARSE_NO_MEMORY;
        }
    }
    arrays.release(out.row_ptr, out.columns, out.values);
    return status;
}

/// A counted product: its row pointer, without indices or values.
template <Value T, Index I>
int show_row_pointer(Handle<T, I>& a, int operation, const Exported<T, I>& out) {
    // With no indices there is nothing to transpose, so only the row pointer of a CSR product can
    // be shown.
    if (operation != ZUL_SPARSE_NO_TRANSPOSE || a.format != sparse_format::csr)
        return ZUL_SPARSE_MISSING_DATA;
    *out.rows = a.rows;
    *out.cols = a.cols;
    *out.row_ptr = a.primary->row_start;
    *out.columns = nullptr;
    *out.values = nullptr;
    *out.owned_by_handle = 1;
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int export_csr_data(sparse_matrix* matrix, int operation, const Exported<T, I>& out) {
    // Cleared ahead of the checks, so that a failing call reports 0; it needs its own null test
    // because the others come later.
    if (out.owned_by_handle) *out.owned_by_handle = 0;
    const bool present = matrix && out.rows && out.cols && out.row_ptr && out.columns &&
                         out.values && out.owned_by_handle;
    if (const int status = check_call(present, operation, general)) return status;
    // Branches off before the storage check and the conversion, as a counted product has no
    // indices or values yet.
    if (holds<T, I>(matrix) && handle_of<T, I>(matrix).counted_only())
        return show_row_pointer(handle_of<T, I>(matrix), operation, out);
    if (const int status = check_storage<T, I>(matrix)) return status;

    auto& a = handle_of<T, I>(matrix);
    const bool lends = a.format == sparse_format::csr || a.format == sparse_format::csc;
    *out.rows = a.op_rows(lends ? operation : ZUL_SPARSE_NO_TRANSPOSE);
    *out.cols = a.op_cols(lends ? operation : ZUL_SPARSE_NO_TRANSPOSE);
    // The caller gets a single row pointer, where row i ends at the start of row i + 1, so the
    // rows must be packed first. A COO handle may have no primary form to convert.
    if (const int status = a.primary ? convert_4arrays_format(*a.primary) : 0) return status;
    return lends ? lend_arrays(a, operation, out) : give_arrays(a, operation, out);
}

}  // namespace

// zul_sparse_?_export_csr_data_i#
#define ZUL_EXPORT_CSR(t, T, w, I)                                                                \
    ZUL_EXPORT int zul_sparse_##t##_export_csr_data_##w(sparse_matrix* a, int operation, I* rows, \
                                                        I* cols, I** row_ptr, I** columns,        \
                                                        T** values, I* owned_by_handle) {         \
        return export_csr_data<T, I>(a, operation,                                                \
                                     {rows, cols, row_ptr, columns, values, owned_by_handle});    \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_EXPORT_CSR)

}  // namespace zul::sparse
