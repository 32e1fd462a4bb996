// Transposing compressed arrays. The calling thread counts; then each part of the rows scatters its
// entries into places of its own, so the result does not depend on the number of parts.
#include "frame/threads.h"
#include "platform/sparse/forms.h"
#include "platform/tkr.h"
#include "sparse/checks.h"
#include "sparse/convert.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

/// The first row of each part and the end, for about equal numbers of entries.
template <Index I>
void cut_rows(const I* start, int64_t rows, int64_t nnz, const Buffer<I>& bounds) {
    // One bound more than there are parts, so part p covers the rows from bounds[p] up to bounds[p
    // + 1].
    const int64_t parts = bounds.size() - 1;
    const int64_t chunk = ceil_div(nnz, parts);
    // Starting every bound at `rows` leaves the parts that never receive a cut empty instead of
    // undefined.
    std::fill(bounds.begin(), bounds.end(), rows);
    bounds[0] = 0;
    // A row closes at most one part, so a long row can leave later parts empty. With starts 0, 4,
    // 5, 9, ten entries and four parts, the chunk is 3 and the bounds become 0, 1, 3, 4, 4: the
    // last part has no rows.
    for (int64_t i = 0, p = 1; i < rows && p < parts; ++i) {
        if (p * chunk < start[i]) bounds[p++] = i;
    }
}

// Borrowed pointers only, so the same code fills arrays allocated here and arrays handed in
// through the exported function.
template <Value T, Index I>
struct Target {
    // Needs one element more than the source has columns.
    I* start;
    I* index;
    // Not touched when the source has no values.
    T* values;
    /// A row for each part: how many entries of a column lie in this part and those before it.
    I* part_cursors;
};

template <Value T, Index I>
void count_columns(const Compressed<T, I> a, const Buffer<I>& bounds, const Target<T, I> out) {
    std::fill_n(out.start, int64_t{a.cols} + 1, 0);
    // Must stay sequential and in part order, since the counts run on from one part to the next.
    for (int64_t p = 0; p + 1 < bounds.size(); ++p) {
        I* cursors = out.part_cursors + p * a.cols;
        for (int64_t i = bounds[p]; i < bounds[p + 1]; ++i) {
            for (auto [k, end] = a.row(i); k < end; ++k) {
                const int64_t c = a.column(k);
                // The count is kept one place ahead, in start[c + 1], ready for the running sum.
                // The cursor keeps its latest value: if column c has two entries in part 0 and one
                // in part 1, their cursors end at 2 and 3, so part 0 owns places 0 and 1 and part
                // 1 owns place 2. Cursors of columns a part never meets are not set, and scatter
                // does not read them.
                cursors[c] = ++out.start[c + 1];
            }
        }
    }
    // Seeding the sum with the base gives every start its offset: base 1 and counts 2, 0, 3 yield
    // 1, 3, 3, 6.
    out.start[0] = a.base;
    for (int64_t c = 0; c < a.cols; ++c) out.start[c + 1] += out.start[c];
}

/// The cursors count down, so the rows are taken last to first.
template <Value T, Index I>
void scatter(const Compressed<T, I> a, Slice rows, I* cursors, bool conjugated,
             const Target<T, I> out) {
    // Descending rows meet descending cursors, so each output row lists its indices in ascending
    // order. transposeMatrix relies on this when it marks the form as sorted.
    for (int64_t i = rows.end - 1; i >= rows.begin; --i) {
        for (auto [k, end] = a.row(i); k < end; ++k) {
            const int64_t c = a.column(k);
            // The start includes the base, which is taken off to get an array position. With base
            // 1, start 3 and cursor 2, the first entry goes to 3 - 1 + 1 = 3 and the next to 2.
            const int64_t place = out.start[c] - a.base + --cursors[c];
            out.index[place] = i + a.base;
            if (!a.values) continue;
            if (a.block_size < 2) {
                out.values[place] = conjugate_if(conjugated, a.values[k]);
            } else {
                // Moving a block to its mirrored place is not enough; its own elements are
                // transposed as well.
                transpose_block(a.block(k), out.values + place * a.block_length(), a.block_size,
                                conjugated);
            }
        }
    }
}

template <Value T, Index I>
int transpose_matrix(const Compressed<T, I>& a, int64_t nnz, int operation,
                     const Target<T, I>& out) {
    // part_cursors must hold this many rows of a.cols elements, so whoever allocates it has to
    // size it by the same thread count.
    const int parts = frame::max_threads();
    const auto bounds = new_array<I>(parts + 1);
    if (!bounds) return ZUL_SPARSE_NO_MEMORY;
    cut_rows(a.start, a.rows, nnz, bounds);
    count_columns(a, bounds, out);
    // Needs no locking: the counting gave each part its own range in every column, and its own row
    // of cursors.
    tkr::parallel_for_each_index(parts, [&](int64_t p) {
        scatter(a, {bounds[p], bounds[p + 1]}, out.part_cursors + p * a.cols,
                operation == ZUL_SPARSE_CONJUGATE_TRANSPOSE, out);
    });
    return ZUL_SPARSE_SUCCESS;
}

/// A complex transposed form gets its second value array from the first.
template <Value T, Index I>
int complete(sparse_format_data<T, I>& form, int operation) {
    const T* present = form.values ? form.values : form.conj_values.data();
    // Nothing to add for real values, for a pattern without values, or when the array for this
    // operation already exists.
    if (Real<T> || !present || form.view(operation).values) return ZUL_SPARSE_SUCCESS;
    Buffer<T> missing = conjugates(present, form.nnz * form.view().block_length());
    if (!missing) return ZUL_SPARSE_NO_MEMORY;
    // Conjugating twice restores the original, so either array can be rebuilt from the other.
    if (form.values) {
        form.conj_values = std::move(missing);
    } else {
        form.values = missing.release();
    }
    return ZUL_SPARSE_SUCCESS;
}

// The type test comes first because handle_of is only meaningful for the value and index types the
// matrix holds.
template <Value T, Index I>
int transpose_handle(sparse_matrix* a, int operation) {
    return holds<T, I>(a) ? transposeMatrix(handle_of<T, I>(a), operation)
                          : ZUL_SPARSE_NOT_SUPPORTED;
}

}  // namespace

template <Value T, Index I>
CompressedArrays<T, I> transposed_arrays(const Compressed<T, I>& a, int operation) {
    const int64_t nnz = a.entries();
    // Scratch for the counting, released on return; the product is formed in 64 bits.
    const auto cursors = new_array<I>(int64_t{frame::max_threads()} * a.cols);
    if (!cursors) return {};
    auto out = CompressedArrays<T, I>::allocate(a.cols, nnz, a.values_per_entry(), a.base);
    if (!out) return {};
    const Target<T, I> target{out.start.data(), out.index.data(), out.values.data(),
                              cursors.data()};
    if (transpose_matrix(a, nnz, operation, target) != ZUL_SPARSE_SUCCESS) return {};
    return out;
}
ZUL_SPARSE_INSTANTIATE(transposed_arrays)

template <Value T, Index I>
int transposeMatrix(Handle<T, I>& a, int operation) {
    if (const int status = check_compressed<T, I>(&a)) return status;
    // An existing transpose is reused, and at most its missing value array is added.
    if (a.transposed) return complete(*a.transposed, operation);

    const Compressed<T, I> source = a.primary->view();
    auto arrays = transposed_arrays(source, operation);
    if (!arrays) return ZUL_SPARSE_NO_MEMORY;
    Buffer<T> conj_values;
    // The scatter has already conjugated these values, so they are moved out before make_form
    // takes the arrays. The form then starts without plain values, and complete() derives them if
    // a plain transpose is requested later.
    if (Complex<T> && operation == ZUL_SPARSE_CONJUGATE_TRANSPOSE)
        conj_values = std::move(arrays.values);
    a.transposed = make_form(source.transposed_shape(), std::move(arrays), a.primary->by_columns);
    if (!a.transposed) return ZUL_SPARSE_NO_MEMORY;
    a.transposed->conj_values = std::move(conj_values);
    a.transposed->sorted = true;
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(transposeMatrix)

// zul_sparse_?_{transpose_matrix,transposeMatrix}_i#, zul_sparse_transposeMatrix_i#
#define ZUL_TRANSPOSE(t, T, w, I)                                                                 \
    ZUL_EXPORT int zul_sparse_##t##_transpose_matrix_##w(                                         \
        I out_rows, I in_rows, I nnz, int operation, I base, I block_size, const I* start,        \
        const I* end, const I* index, const T* values, I* out_start, I* out_index, T* out_values, \
        I* part_cursors) {                                                                        \
        return transpose_matrix<T, I>(                                                            \
            {in_rows, out_rows, start, end, index, values, base, block_size}, nnz, operation,     \
            {out_start, out_index, out_values, part_cursors});                                    \
    }                                                                                             \
    ZUL_EXPORT int zul_sparse_##t##_transposeMatrix_##w(sparse_matrix* a, int operation) {        \
        return transpose_handle<T, I>(a, operation);                                              \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_TRANSPOSE)

#define ZUL_FRONT_END(w, I)                                                          \
    ZUL_EXPORT int zul_sparse_transposeMatrix_##w(sparse_matrix* a, int operation) { \
        return with_value_type<I>(                                                   \
            a, [=](auto& handle) { return transposeMatrix(handle, operation); });    \
    }
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_FRONT_END)

}  // namespace zul::sparse
