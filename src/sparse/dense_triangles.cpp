// The upper triangles of dense results of sparse products: C = alpha A A^H + beta C and
// alpha A^H A + beta C (syrkd), and alpha M B M^H + beta C for a dense B (syprd). The strictly
// lower triangle of C is left as it was.
#include <atomic>

#include "dispatch/stub.h"
#include "frame/threads.h"
#include "platform/kernels/sparse_products.h"
#include "platform/sparse/forms.h"
#include "platform/sparse/optimizers.h"
#include "platform/tkr.h"
#include "sparse/checks.h"
#include "support/export.h"
#include "support/split.h"

namespace zul::sparse {
namespace {

// The comparison is exact, and a complex alpha must also have a zero imaginary part.
template <Value T>
bool is_one(T alpha) {
    return alpha == T(1);
}

/// Calls run<Kernel>(scalars) with the kernel of the layout, and without alpha when it is 1.
template <class Row, class Column, class RowAlpha, class ColumnAlpha, Value T>
void pick(auto run, bool column_major, T alpha, T beta) {
    // The kernels chosen here take beta alone, so `run` must accept either one or two scalars. The
    // template arguments go in the order row, column, row with alpha, column with alpha.
    if (is_one(alpha) && column_major) {
        run.template operator()<Column>(beta);
    } else if (is_one(alpha)) {
        run.template operator()<Row>(beta);
    } else if (column_major) {
        run.template operator()<ColumnAlpha>(alpha, beta);
    } else {
        run.template operator()<RowAlpha>(alpha, beta);
    }
}

/// Rows of C split evenly among the threads; each part finds where the rows of T reach its first
/// row before its kernel runs.
template <Value T, Index I>
int syrkd(I rows, I cols, RowArrays<T, I> a, RowArrays<T, I> at, T* c, int layout, I ldc, T alpha,
          T beta) {
    const int64_t parts = frame::max_threads();
    // Both work arrays hold `cols` words for each part, so parts share nothing but their inputs
    // and C, where they own different rows.
    auto marker = Buffer<I>(parts * cols, array_alignment);
    auto positions = Buffer<I>(parts * cols, array_alignment);
    if (!marker || !positions) return ZUL_SPARSE_NO_MEMORY;
    const bool column_major = layout == ZUL_SPARSE_COLUMN_MAJOR;
    tkr::parallel_for_each_index(parts, [&](int64_t part) {
        const Slice own = spread_split(rows, parts, part);
        const I first = I(own.begin), end = I(own.end);
        I* mark = marker.data() + part * cols;
        I* place = positions.data() + part * cols;
        std::fill_n(mark, cols, I(0));
        std::fill_n(place, cols, I(0));
        // Row l of `at` lists the rows of A that have an entry in column l. For the upper
        // triangle, a part that starts at row `first` has no use for columns of C below `first`,
        // so the position where they end is found once here for the columns l that the part meets.
        for (int64_t r = first; r < end; ++r) {
            for (I k = a.start[r] - a.base; k < a.end[r] - a.base; ++k) {
                const I l = a.index[k] - a.base;
                // `exchange` returns the old mark, so a column met again is not searched again.
                // Columns never met keep the place 0.
                if (std::exchange(mark[l], 1)) continue;
                // The search stops at the first column not below `first`, so it counts on
                // ascending columns. With `first` 4 and columns 1, 3, 4, 7 it stops at the third
                // entry, and the place is 2.
                const I begin = at.start[l] - at.base, stop = at.end[l] - at.base;
                I q = begin;
                while (q < stop && at.index[q] - at.base < first) ++q;
                // The place is counted from the beginning of row l, not from the beginning of the
                // arrays.
                place[l] = q - begin;
            }
        }
        using namespace kernel;
        // The kernel gets the part's own row range, but the full `rows` as well, since C is square
        // of that order and its rows run on to the last column.
        const auto run = [&]<class Kernel>(auto... scalars) {
            stub<Kernel>(first, end, rows, a.base, a.values, a.index, a.start, a.end, at.base,
                         at.values, at.index, at.start, at.end, place, c, ldc, scalars...);
        };
        pick<csr__g_n_syrkd_c_ker<T, I>, csr__g_n_syrkd_f_ker<T, I>, csr__g_n_syrkd_alf_c_ker<T, I>,
             csr__g_n_syrkd_alf_f_ker<T, I>>(run, column_major, alpha, beta);
    });
    return ZUL_SPARSE_SUCCESS;
}

/// x += y, each real part on its own, for adders that may meet.
template <Value T>
void add_atomically(T& x, T y) {
    using R = real_t<T>;
    // The standard lets a complex number be accessed as an array of two reals, which gives the
    // atomic operations a plain floating type to work on.
    R* parts = reinterpret_cast<R*>(&x);
    if constexpr (Complex<T>) {
        // Relaxed order is enough because the additions depend on no other memory, and nothing
        // else reads C while they run. Their order is not fixed, so the rounding of a sum may
        // differ between runs.
        std::atomic_ref(parts[0]).fetch_add(y.real(), std::memory_order_relaxed);
        std::atomic_ref(parts[1]).fetch_add(y.imag(), std::memory_order_relaxed);
    } else {
        std::atomic_ref(parts[0]).fetch_add(y, std::memory_order_relaxed);
    }
}

/// On one thread a kernel does it all. Otherwise the upper triangle is scaled, a row or column of
/// C at a time, and then twice as many parts as threads add the products of their rows of A into C
/// atomically, without copies of C.
template <Value T, Index I>
int transposed_syrkd(I rows, I cols, RowArrays<T, I> a, T* c, int layout, I ldc, T alpha, T beta) {
    const int threads = frame::max_threads();
    const bool unit = is_one(alpha), column_major = layout == ZUL_SPARSE_COLUMN_MAJOR;
    if (threads == 1) {
        using namespace kernel;
        // The kernel receives beta and covers all rows of A, so this path must not scale C
        // beforehand.
        const auto run = [&]<class Kernel>(auto... scalars) {
            stub<Kernel>(I(0), rows, cols, a.base, a.values, a.index, a.start, a.end, c, ldc,
                         scalars...);
        };
        pick<csr__g_t_syrkd_c_ker<T, I>, csr__g_t_syrkd_f_ker<T, I>, csr__g_t_syrkd_alf_c_ker<T, I>,
             csr__g_t_syrkd_alf_f_ker<T, I>>(run, column_major, alpha, beta);
        return ZUL_SPARSE_SUCCESS;
    }
    // The product is formed in 64 bits: with a 32-bit index, row 50000 times an `ldc` of 50000 is
    // 2.5e9 and would overflow.
    const auto at = [&](int64_t r, int64_t s) -> T& {
        return column_major ? c[s * int64_t{ldc} + r] : c[r * int64_t{ldc} + s];
    };
    // Row r of the triangle is s >= r; column s of it is r <= s.
    tkr::parallel_for({0, cols}, [&](tkr::Range range) {
        for (int64_t line = range.begin; line < range.end; ++line) {
            const int64_t from = column_major ? 0 : line, to = column_major ? line + 1 : cols;
            for (int64_t other = from; other < to; ++other) {
                T& x = column_major ? at(other, line) : at(line, other);
                // For a zero beta the old value is not read, so a NaN or an unset element in C
                // does not reach the result.
                x = beta == T(0) ? T(0) : beta * x;
            }
        }
    });
    const int64_t parts = 2 * int64_t{threads};
    // The scaling has to be finished before this loop starts, or beta would also multiply products
    // that were already added.
    tkr::parallel_for_each_index(parts, [&](int64_t part) {
        // The split is over rows of A, but a row of A can touch any row of C. Parts may therefore
        // meet in the same element, hence the atomic additions.
        const Slice own = spread_split(rows, parts, part);
        for (int64_t i = own.begin; i < own.end; ++i) {
            const I begin = a.start[i] - a.base, stop = a.end[i] - a.base;
            for (I k = begin; k < stop; ++k) {
                // Row i of A contributes conj(A(i, r)) * A(i, s) to C(r, s). A row with 2 in
                // column 1 and 3 in column 4 adds 4 to C(1, 1), 6 to C(1, 4) and 9 to C(4, 4).
                const T factor = unit ? conjugate(a.values[k]) : alpha * conjugate(a.values[k]);
                const int64_t r = a.index[k] - a.base;
                // The whole row is scanned again and filtered by `s >= r`, so its columns need not
                // be sorted, and repeated entries add up correctly. The cost is the square of the
                // row's length.
                for (I q = begin; q < stop; ++q) {
                    const int64_t s = a.index[q] - a.base;
                    if (s >= r) add_atomically(at(r, s), factor * a.values[q]);
                }
            }
        }
    });
    return ZUL_SPARSE_SUCCESS;
}

/// On the calling thread, with a work row of M B.
template <Value T, Index I>
int syprd(I rows, I cols, RowArrays<T, I> m, const T* b, int b_layout, I ldb, T* c, int c_layout,
          I ldc, T alpha, T beta) {
    // One row of M B has as many elements as M has columns. A single work row is enough because
    // one kernel call handles the rows of M on this thread.
    auto work = Buffer<T>(cols, array_alignment);
    if (!work) return ZUL_SPARSE_NO_MEMORY;
    // The row-major kernel needs both matrices in that layout. `syprd_entry` has already turned
    // away differing layouts, so from there the other kernel means that both are column-major.
    const bool row_major = b_layout == ZUL_SPARSE_ROW_MAJOR && c_layout == ZUL_SPARSE_ROW_MAJOR;
    const auto run = [&]<class Kernel>() {
        stub<Kernel>(I(0), rows, rows, cols, m.base, m.values, m.index, m.start, m.end, b, ldb, c,
                     ldc, work.data(), alpha, beta);
    };
    if (row_major) {
        run.template operator()<kernel::csr__g_n_syprd_c_ker<T, I>>();
    } else {
        run.template operator()<kernel::csr__g_n_syprd_f_ker<T, I>>();
    }
    return ZUL_SPARSE_SUCCESS;
}

/// The transposed form, with conjugated values in the complex types. 5 when it cannot be built.
template <Value T, Index I>
int transposed(Handle<T, I>& a, Compressed<T, I>* out) {
    // The products need A^H, which for real types is the plain transpose.
    const int operation = Complex<T> ? ZUL_SPARSE_CONJUGATE_TRANSPOSE : ZUL_SPARSE_TRANSPOSE;
    // The transposed form is kept in the handle, and `out` becomes a view of it, so the view must
    // not outlive that form. Whatever status the transposition gives, a failure is reported as
    // missing data.
    if (ZUL_SPARSE_FRONT_END(I, transposeMatrix)(&a, operation) != ZUL_SPARSE_SUCCESS ||
        !a.transposed) {
        return ZUL_SPARSE_MISSING_DATA;
    }
    *out = a.transposed->view(operation);
    return ZUL_SPARSE_SUCCESS;
}

// The callers have already ruled out a null matrix. The format and storage are checked before the
// handle is read through its types.
template <Value T, Index I>
int csr_with_values(sparse_matrix* a) {
    if (a->format != sparse_format::csr) return ZUL_SPARSE_NOT_SUPPORTED;
    if (const int status = check_storage<T, I>(a)) return status;
    // A matrix that has a pattern but no values is refused, since the kernels multiply by the
    // values.
    return handle_of<T, I>(a).has_values() ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_NOT_SUPPORTED;
}

/// C = alpha X B X^H + beta C, X = A for operation 10 and A^H (A^T when real) otherwise.
template <Value T, Index I>
int syprd_entry(int operation, sparse_matrix* a, const T* b, int b_layout, I ldb, T alpha, T beta,
                T* c, int c_layout, I ldc) {
    if (!a || !b || !c) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!valid_operation(operation) || ldb < 0 || ldc < 0) return ZUL_SPARSE_INVALID_VALUE;
    if (b_layout != c_layout) return ZUL_SPARSE_NOT_SUPPORTED;
    if (const int status = csr_with_values<T, I>(a)) return status;
    auto& handle = handle_of<T, I>(a);
    // From here on M stands for the matrix on the left of B, so `syprd` needs no operation. If A
    // is 3 by 5, operation 10 gives a C of order 3, and the others replace M by a 5 by 3 form and
    // give order 5.
    Compressed<T, I> m = handle.primary->view();
    if (operation != ZUL_SPARSE_NO_TRANSPOSE) {
        if (const int status = transposed(handle, &m)) return status;
        // A transposed form without values is acceptable when it has no entries, because then
        // nothing is read from them.
        if (!m.values && handle.transposed->nnz) return ZUL_SPARSE_NOT_SUPPORTED;
    }
    // The order of C is the row count of M, which is known only after the transposed form has been
    // chosen.
    if (overlaps(c_layout, m.rows, m.rows, ldc)) return ZUL_SPARSE_INVALID_VALUE;
    return syprd<T, I>(m.rows, m.cols, rows_of(m), b, b_layout, ldb, c, c_layout, ldc, alpha, beta);
}

/// C = alpha A A^H + beta C for operation 10, alpha A^H A + beta C otherwise.
template <Value T, Index I>
int syrkd_entry(int operation, sparse_matrix* a, T alpha, T beta, T* c, int layout, I ldc) {
    if (!c || !a) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!valid_operation(operation) || ldc < 0) return ZUL_SPARSE_INVALID_VALUE;
    if (const int status = csr_with_values<T, I>(a)) return status;
    auto& handle = handle_of<T, I>(a);
    const Compressed<T, I> x = handle.primary->view();
    const bool direct = operation == ZUL_SPARSE_NO_TRANSPOSE;
    // C has the order of the outer dimension of the product: for a 3 by 5 matrix, 3 for A A^H and
    // 5 for A^H A.
    const I order = direct ? x.rows : x.cols;
    // Tested before either product starts, so a bad `ldc` changes neither C nor the handle's
    // transposed form.
    if (overlaps(layout, order, order, ldc)) return ZUL_SPARSE_INVALID_VALUE;
    // A^H A is summed from the rows of A alone, so this path builds no transposed form.
    if (!direct)
        return transposed_syrkd<T, I>(x.rows, x.cols, rows_of(x), c, layout, ldc, alpha, beta);
    Compressed<T, I> xh;
    // `syrkd` walks the rows of both A and A^H. The values of the second are already conjugated,
    // so they are passed on as they are.
    if (const int status = transposed(handle, &xh)) return status;
    return syrkd<T, I>(x.rows, x.cols, rows_of(x), rows_of(xh), c, layout, ldc, alpha, beta);
}

}  // namespace

// zul_sparse_?_csr__g_{n,t}_syrkd_i#, zul_sparse_?_csr__g_n_syprd_i#, zul_sparse_?_{syprd,syrkd}_i#
#define ZUL_DENSE_TRIANGLES(t, T, w, I)                                                          \
    ZUL_EXPORT int zul_sparse_##t##_csr__g_n_syrkd_##w(                                          \
        I rows, I cols, I a_base, const T* a_values, const I* a_index, const I* a_start,         \
        const I* a_end, I at_base, const T* at_values, const I* at_index, const I* at_start,     \
        const I* at_end, T* c, int layout, I ldc, T alpha, T beta) {                             \
        return syrkd<T, I>(rows, cols, {a_base, a_values, a_index, a_start, a_end},              \
                           {at_base, at_values, at_index, at_start, at_end}, c, layout, ldc,     \
                           alpha, beta);                                                         \
    }                                                                                            \
    ZUL_EXPORT int zul_sparse_##t##_csr__g_t_syrkd_##w(                                          \
        I rows, I cols, I base, const T* values, const I* index, const I* start, const I* end,   \
        T* c, int layout, I ldc, T alpha, T beta) {                                              \
        return transposed_syrkd<T, I>(rows, cols, {base, values, index, start, end}, c, layout,  \
                                      ldc, alpha, beta);                                         \
    }                                                                                            \
    ZUL_EXPORT int zul_sparse_##t##_csr__g_n_syprd_##w(                                          \
        I rows, I cols, I base, const T* values, const I* index, const I* start, const I* end,   \
        const T* b, int b_layout, I ldb, T* c, int c_layout, I ldc, T alpha, T beta) {           \
        return syprd<T, I>(rows, cols, {base, values, index, start, end}, b, b_layout, ldb, c,   \
                           c_layout, ldc, alpha, beta);                                          \
    }                                                                                            \
    ZUL_EXPORT int zul_sparse_##t##_syprd_##w(int operation, sparse_matrix* a, const T* b,       \
                                              int b_layout, I ldb, T alpha, T beta, T* c,        \
                                              int c_layout, I ldc) {                             \
        return syprd_entry<T, I>(operation, a, b, b_layout, ldb, alpha, beta, c, c_layout, ldc); \
    }                                                                                            \
    ZUL_EXPORT int zul_sparse_##t##_syrkd_##w(int operation, sparse_matrix* a, T alpha, T beta,  \
                                              T* c, int layout, I ldc) {                         \
        return syrkd_entry<T, I>(operation, a, alpha, beta, c, layout, ldc);                     \
    }
// The `csr__g` entries take raw arrays and go straight to the drivers, without the argument checks
// that `syprd_entry` and `syrkd_entry` make for a handle.
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DENSE_TRIANGLES)

}  // namespace zul::sparse
