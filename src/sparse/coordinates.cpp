// Between CSR and COO arrays, on the calling thread.
#include "platform/sparse/forms.h"
#include "sparse/checks.h"
#include "sparse/convert.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

// Converts between coordinate entries and compressed rows, in arrays that the caller owns or that
// compress_coordinates allocates. A conversion_job reads the caller's job words, and Csr and Coo
// bundle plain pointers without owning them. csrcoo sends the job to to_coo or to to_csr; the
// latter distributes entries by row and, for merged output, passes the result to order_and_merge,
// which relies on the finished row pointers. compress_coordinates builds a merged job of its own
// for the same to_csr, and convert_coo_to_csr wraps it for a handle.
template <Index I>
struct conversion_job {
    enum Direction { to_coo = 0, to_merged_csr = 2 };  // Any other: to CSR, in the input's order.
    enum FillLevel { rows_only = 1, indices_only = 2, everything = 3 };

    const I* words;

    I direction() const { return words[0]; }
    I csr_base() const { return words[1]; }
    I coo_base() const { return words[2]; }
    // Only to_coo may read this and the fill level: the job that compress_coordinates builds ends
    // after the third word.
    I capacity() const { return words[4]; }
    I fill_level() const { return words[5]; }
};

enum ResultCode { done = 0, over_capacity = 1, bad_fill_level = 2, no_memory = -1 };

template <Value T, Index I>
struct Csr {
    I rows;
    T* values;
    I* columns;
    I* row_ptr;
};

// The count is a pointer because to_coo writes it, while to_csr only reads it.
template <Value T, Index I>
struct Coo {
    I* count;
    T* values;
    I* rows;
    I* columns;
};

// Both checks come before any write, so a refused call changes neither the arrays nor the count.
template <Value T, Index I>
ResultCode to_coo(conversion_job<I> job, const Csr<T, I>& csr, const Coo<T, I>& coo) {
    // The difference to the first pointer gives the count whatever base the pointers use.
    const I count = csr.row_ptr[csr.rows] - csr.row_ptr[0];
    if (count > job.capacity()) return over_capacity;
    const I level = job.fill_level();
    if (level < job.rows_only || level > job.everything) return bad_fill_level;

    // Fill levels build on each other: rows are written at every level, columns from 2 up and
    // values at 3.
    if (level == job.everything) std::copy_n(csr.values, count, coo.values);
    for (int64_t k = 0; level >= job.indices_only && k < count; ++k) {
        // Moves the index from one base to the other: column 4 with CSR base 0 and COO base 1
        // becomes 5.
        coo.columns[k] = csr.columns[k] - job.csr_base() + job.coo_base();
    }
    for (int64_t i = 0; i < csr.rows; ++i) {
        // Row pointers 1, 3, 6 put row 0 in positions 0 and 1 and row 1 in positions 2 to 4. An
        // empty row fills nothing.
        std::fill_n(coo.rows + (csr.row_ptr[i] - csr.row_ptr[0]),
                    csr.row_ptr[i + 1] - csr.row_ptr[i], i + job.coo_base());
    }
    *coo.count = count;
    return done;
}

template <Value T, Index I>
struct RowEntry {
    I column;
    I place;  ///< Breaks ties, so that repeated entries are added in the input's order.
    T value;
};

/// Sorts each row, adds up its repeated entries and closes the gaps. `row` holds the longest row.
template <Value T, Index I>
void order_and_merge(const Csr<T, I>& csr, I base, RowEntry<T, I>* row) {
    // `from` reads and `to` writes in the same arrays. Merging only shrinks rows, so `to` never
    // passes `from` and no unread entry is overwritten.
    int64_t from = 0, to = 0;
    for (int64_t i = 0; i < csr.rows; ++i) {
        // The pointer still holds the old end of this row, since it is rewritten only after the
        // row is done, and `from` stands at the row's old start.
        const I length = csr.row_ptr[i + 1] - base - from;
        for (I k = 0; k < length; ++k, ++from)
            row[k] = {csr.columns[from], k, csr.values ? csr.values[from] : T(0)};
        // std::sort is not stable, so without the place the order of addition, and with it the
        // rounding of a sum, could vary.
        std::sort(row, row + length, [](const auto& a, const auto& b) {
            return a.column != b.column ? a.column < b.column : a.place < b.place;
        });
        // Each turn takes one distinct column and leaves k at the next one. Columns 2, 0, 2 with
        // values 1, 5, 4 become columns 0, 2 with values 5, 5.
        for (I k = 0; k < length; ++to) {
            auto [column, place, sum] = row[k];
            while (++k < length && row[k].column == column) sum += row[k].value;
            csr.columns[to] = column;
            if (csr.values) csr.values[to] = sum;
        }
        // After merging, the last pointer gives the number of entries kept; what lies behind it in
        // the arrays is left over.
        csr.row_ptr[i + 1] = to + base;
    }
}

/// A stable counting sort by row. Without values, only the pattern is converted.
template <Value T, Index I>
ResultCode to_csr(conversion_job<I> job, Csr<T, I> csr, const Coo<T, I>& coo) {
    const I csr_base = job.csr_base(), coo_base = job.coo_base();
    const bool merged = job.direction() == job.to_merged_csr;
    // `csr` is a copy, so the caller's structure keeps its pointer.
    if (!coo.values) csr.values = nullptr;

    // The extra entry stays zero and lets the loop over the pointers also write the closing one.
    // It also gives the maximum below an element to look at when there are no rows.
    const auto cursors = Buffer<I>::zeroed(int64_t{csr.rows} + 1, array_alignment);
    if (!cursors) return no_memory;
    // The row less its base indexes the cursors directly, so it must lie between 0 and rows - 1.
    for (int64_t k = 0; k < *coo.count; ++k) ++cursors[coo.rows[k] - coo_base];
    // The longest row must be taken now, while the cursors are still counts; the next loop turns
    // them into positions.
    const auto row =
        new_array<RowEntry<T, I>>(merged ? *std::max_element(cursors.begin(), cursors.end()) : 0);
    if (!row) return no_memory;

    for (int64_t i = 0, next = 0; i <= csr.rows; ++i) {
        csr.row_ptr[i] = next + csr_base;
        // Each count is swapped for the row's first position and then added to `next`. Counts 2,
        // 0, 3 with base 1 give cursors 0, 2, 2 and row pointers 1, 3, 3, 6.
        next += std::exchange(cursors[i], next);
    }
    for (int64_t k = 0; k < *coo.count; ++k) {
        // Each cursor moves on as its row fills, so entries of a row keep the input's order, and
        // repeats stay separate unless merged.
        const I place = cursors[coo.rows[k] - coo_base]++;
        csr.columns[place] = coo.columns[k] - coo_base + csr_base;
        if (csr.values) csr.values[place] = coo.values[k];
    }
    if (merged) order_and_merge(csr, csr_base, row.data());
    return done;
}

// Direction 0 alone leads to COO; every other value goes to to_csr, which merges only for 2.
template <Value T, Index I>
ResultCode csrcoo(conversion_job<I> job, const Csr<T, I>& csr, const Coo<T, I>& coo) {
    return job.direction() == job.to_coo ? to_coo(job, csr, coo) : to_csr(job, csr, coo);
}

template <Value T, Index I>
int convert_coo_to_csr(sparse_matrix* a, I** row_ptr, I** columns, T** values) {
    if (!a || !row_ptr || !columns || !values) return ZUL_SPARSE_NULL_ARGUMENT;
    if (const int status = check_format<T, I>(a, sparse_format::coo)) return status;
    CompressedArrays<T, I> arrays;
    const int status = compress_coordinates(*handle_of<T, I>(a).coo, arrays);
    arrays.release(row_ptr, columns, values);
    return status;
}

}  // namespace

template <Value T, Index I>
int compress_coordinates(const sparse_coo_data<T, I>& coo, CompressedArrays<T, I>& arrays) {
    arrays = arrays.allocate(coo.rows, coo.nnz, coo.values ? 1 : 0, coo.index_base);
    if (!arrays) return ZUL_SPARSE_NO_MEMORY;
    // Three words are all that to_csr reads. Equal bases leave the column indices unshifted.
    const I job[] = {conversion_job<I>::to_merged_csr, coo.index_base, coo.index_base};
    I count = coo.nnz;
    const ResultCode code = to_csr<T, I>(
        {job}, {coo.rows, arrays.values.data(), arrays.index.data(), arrays.start.data()},
        {&count, coo.values, coo.row_indx, coo.col_indx});
    // The only other code that to_csr returns is no_memory; the remaining two come from to_coo.
    return code == done ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_INVALID_VALUE;
}
ZUL_SPARSE_INSTANTIATE(compress_coordinates)

// zul_sparse_?_{csrcoo,coo_csr_new_omp,convert_coo_to_csr}_i#
#define ZUL_COORDINATES(t, T, w, I)                                                                \
    ZUL_EXPORT void zul_sparse_##t##_csrcoo_##w(                                                   \
        const I* job, const I* rows, T* csr_values, I* csr_columns, I* csr_row_ptr, I* count,      \
        T* coo_values, I* coo_rows, I* coo_columns, I* result_code) {                              \
        *result_code = csrcoo<T, I>({job}, {*rows, csr_values, csr_columns, csr_row_ptr},          \
                                    {count, coo_values, coo_rows, coo_columns});                   \
    }                                                                                              \
    ZUL_EXPORT void zul_sparse_##t##_coo_csr_new_omp_##w(                                          \
        const I* job, const I* rows, T* csr_values, I* csr_columns, I* csr_row_ptr, I* count,      \
        T* coo_values, I* coo_rows, I* coo_columns, I* result_code) {                              \
        const ResultCode code = to_csr<T, I>({job}, {*rows, csr_values, csr_columns, csr_row_ptr}, \
                                             {count, coo_values, coo_rows, coo_columns});          \
        if (code != done) *result_code = code;                                                     \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_convert_coo_to_csr_##w(sparse_matrix* a, I** row_ptr,          \
                                                           I** columns, T** values) {              \
        return convert_coo_to_csr(a, row_ptr, columns, values);                                    \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_COORDINATES)

}  // namespace zul::sparse
