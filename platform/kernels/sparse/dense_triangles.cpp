// The kernels of the dense upper triangles of sparse products, on the rows they are given:
// zul_sparse_?_csr__g_{n,t}_syrkd_{,alf_}{c,f}_ker_i#, zul_sparse_?_csr__g_n_syprd_{c,f}_ker_i#.
// They write the upper triangle of C, diagonal included, and leave the rest as it was.
#include "core/kernel_list.h"
#include "platform/kernels/sparse_products.h"

namespace zul::sparse {
namespace {

/// C(r, s) of a dense matrix in either layout. Offsets are 64-bit.
template <class T, bool ColumnMajor>
struct Dense {
    T* c;
    int64_t ldc;
    T& operator()(int64_t r, int64_t s) const {
        // With ldc 5, C(1, 2) is c[11] when columns are contiguous and c[7] when rows are.
        return ColumnMajor ? c[s * ldc + r] : c[r * ldc + s];
    }
};

/// beta C(r, s), without reading C when beta is 0.
template <Value T>
T scaled(T beta, const T& x) {
    // A zero beta must overwrite: 0 times a NaN or infinity left in C would give NaN. As x is a
    // reference, an uninitialised C is not loaded in that case.
    return beta == T(0) ? T(0) : beta * x;
}

// ---- alpha A A^H + beta C ----------------------------------------------------------------------

template <Value T, Index I, bool ColumnMajor, bool Alpha>
int syrkd_rows(I first, I end, I c_rows, RowArrays<T, I> a, RowArrays<T, I> at, I* positions, T* c,
               I ldc, T alpha, T beta) {
    const Dense<T, ColumnMajor> out{c, ldc};
    for (int64_t r = first; r < end; ++r) {
        // Beta goes in before any product is added, and once per entry, since the loop below
        // accumulates straight into C.
        for (int64_t s = r; s < c_rows; ++s) out(r, s) = scaled(beta, out(r, s));
        for (auto [k, stop] = a.row(r); k < stop; ++k) {
            const int64_t l = a.column(k);
            // The values of at are multiplied in as they stand, so for complex types they must
            // already be conjugated for the result to be A A^H.
            const T factor = Alpha ? alpha * a.values[k] : a.values[k];
            // Row l of at lists the rows s of A that have an entry in column l, so each entry A(r,
            // l) meets just the partners that contribute to row r of C.
            const Slice t = at.row(l);
            // Rows of T ascend, so the entries left of this row stay behind for the next rows.
            I& place = positions[l];
            while (t.begin + place < t.end && at.column(t.begin + place) < r) ++place;
            // If row l of at has columns 0, 2, 5, then at r = 2 the place moves to 1 and columns 2
            // and 5 are used; a later r = 3 moves it to 2. Places only grow and are not reset
            // here, so the caller must supply one per row of at, none already past an entry that
            // row first or a later one needs.
            for (int64_t q = t.begin + place; q < t.end; ++q) {
                const int64_t s = at.column(q);
                if (s >= r) out(r, s) += factor * at.values[q];
            }
        }
    }
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I, bool ColumnMajor, bool Alpha, class... Scalars>
int syrkd_kernel(I first, I end, I c_rows, I a_base, const T* a_values, const I* a_index,
                 const I* a_start, const I* a_end, I at_base, const T* at_values, const I* at_index,
                 const I* at_start, const I* at_end, I* positions, T* c, I ldc,
                 Scalars... scalars) {
    // The pack holds alpha and beta, or beta alone, so beta is the last element in both cases, and
    // given[0] is alpha only when Alpha is set.
    const T given[] = {scalars...};
    return syrkd_rows<T, I, ColumnMajor, Alpha>(
        first, end, c_rows, {a_base, a_values, a_index, a_start, a_end},
        {at_base, at_values, at_index, at_start, at_end}, positions, c, ldc,
        Alpha ? given[0] : T(1), given[sizeof...(Scalars) - 1]);
}

// ---- alpha A^H A + beta C ----------------------------------------------------------------------

template <Value T, Index I, bool ColumnMajor, bool Alpha, class... Scalars>
int transposed_kernel(I first, I rows, I cols, I base, const T* values, const I* index,
                      const I* start, const I* end, T* c, I ldc, Scalars... scalars) {
    const T given[] = {scalars...};
    const T alpha = Alpha ? given[0] : T(1), beta = given[sizeof...(Scalars) - 1];
    const Dense<T, ColumnMajor> out{c, ldc};
    // The whole triangle is scaled whatever first is, even when no rows of A remain. Calls for
    // separate row ranges on the same C would therefore apply beta more than once.
    for (int64_t r = 0; r < cols; ++r) {
        for (int64_t s = r; s < cols; ++s) out(r, s) = scaled(beta, out(r, s));
    }
    const RowArrays<T, I> a{base, values, index, start, end};
    for (int64_t i = first; i < rows; ++i) {
        const Slice row = a.row(i);
        for (int64_t k = row.begin; k < row.end; ++k) {
            // Each row i of A adds its outer product: C(r, s) gains conj(A(i, r)) A(i, s), so the
            // conjugate belongs to the entry that picks the row of C.
            const T factor = Alpha ? alpha * conjugate(values[k]) : conjugate(values[k]);
            const int64_t r = a.column(k);
            // The scan restarts at the row's beginning rather than at k, so columns need not
            // ascend. Entries in columns 1 and 4 update (1, 1), (1, 4) and (4, 4), while (4, 1) is
            // dropped by the test.
            for (int64_t q = row.begin; q < row.end; ++q) {
                const int64_t s = a.column(q);
                if (s >= r) out(r, s) += factor * values[q];
            }
        }
    }
    return ZUL_SPARSE_SUCCESS;
}

// ---- alpha M B M^H + beta C --------------------------------------------------------------------

template <Value T, Index I, bool ColumnMajor>
int syprd_kernel(I first, I end, I rows, I cols, I base, const T* values, const I* index,
                 const I* start, const I* end_of_row, const T* b, I ldb, T* c, I ldc, T* work,
                 T alpha, T beta) {
    const RowArrays<T, I> m{base, values, index, start, end_of_row};
    const Dense<const T, ColumnMajor> dense_b{b, ldb};
    const Dense<T, ColumnMajor> out{c, ldc};
    for (int64_t i = first; i < end; ++i) {
        // work = row i of M B
        std::fill_n(work, cols, T(0));
        // B is read in full, both triangles, and work needs room for cols values. An empty row of
        // M leaves work zero, so its row of C is only scaled.
        for (auto [k, stop] = m.row(i); k < stop; ++k) {
            const int64_t l = m.column(k);
            for (int64_t j = 0; j < cols; ++j) work[j] += values[k] * dense_b(l, j);
        }
        // C(i, j) is the product of work with the conjugated row j of M. Starting at j = i keeps
        // to the upper triangle, and each entry is assigned once, so beta can be applied here
        // instead of in a pass beforehand.
        for (int64_t j = i; j < rows; ++j) {
            T sum = 0;
            for (auto [k, stop] = m.row(j); k < stop; ++k)
                sum += work[m.column(k)] * conjugate(values[k]);
            out(i, j) = scaled(beta, out(i, j)) + alpha * sum;
        }
    }
    return ZUL_SPARSE_SUCCESS;
}

using platform::provide;
// The first flag picks the layout, false for the c kernels and true for the f ones; the second
// says whether an alpha is passed. The trailing comma lets successive expansions join into one
// initializer list.
#define ZUL_ROWS(t, T, w, I)                                                                    \
    provide<kernel::csr__g_n_syrkd_c_ker<T, I>>(syrkd_kernel<T, I, false, false, T>),           \
        provide<kernel::csr__g_n_syrkd_f_ker<T, I>>(syrkd_kernel<T, I, true, false, T>),        \
        provide<kernel::csr__g_n_syrkd_alf_c_ker<T, I>>(syrkd_kernel<T, I, false, true, T, T>), \
        provide<kernel::csr__g_n_syrkd_alf_f_ker<T, I>>(syrkd_kernel<T, I, true, true, T, T>),  \
        provide<kernel::csr__g_t_syrkd_c_ker<T, I>>(transposed_kernel<T, I, false, false, T>),  \
        provide<kernel::csr__g_t_syrkd_f_ker<T, I>>(transposed_kernel<T, I, true, false, T>),   \
        provide<kernel::csr__g_t_syrkd_alf_c_ker<T, I>>(                                        \
            transposed_kernel<T, I, false, true, T, T>),                                        \
        provide<kernel::csr__g_t_syrkd_alf_f_ker<T, I>>(                                        \
            transposed_kernel<T, I, true, true, T, T>),                                         \
        provide<kernel::csr__g_n_syprd_c_ker<T, I>>(syprd_kernel<T, I, false>),                 \
        provide<kernel::csr__g_n_syprd_f_ker<T, I>>(syprd_kernel<T, I, true>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
