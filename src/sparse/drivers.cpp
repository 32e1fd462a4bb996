// The product drivers, and their exported forms.
#include "sparse/drivers.h"

#include "dispatch/stub.h"
#include "frame/threads.h"
#include "platform/kernels/sparse.h"
#include "platform/sparse/forms.h"
#include "platform/tkr.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

/// Calls body(first, last) for pieces of the rows, on all workers.
template <Index I>
int for_row_ranges(I rows, auto body) {
    // The bounds are cast back to the index type, which loses nothing because no piece reaches
    // past rows. Pieces may run at the same time, so body must write only what belongs to its own
    // rows. It has no way to report a failure, which is why the status here is a constant.
    tkr::parallel_for({0, rows}, [&](tkr::Range piece) { body(I(piece.begin), I(piece.end)); });
    return ZUL_SPARSE_SUCCESS;
}

// The first two entries of a partition table bound its first part, so a table starting 0, 40 gives
// rows 0 to 39 and the later parts are left out. Without a table the one part is all rows.
template <Index I>
Slice first_part(const I* table, I rows) {
    return table ? Slice{table[0], table[1]} : Slice{0, rows};
}

/// `array + offset`, where an array without entries may be null.
template <class E>
const E* moved(const E* array, int64_t offset) {
    return array ? array + offset : nullptr;
}

/// Calls run(rows, descriptor). The kernels do not know the width, so the rows below the end of a
/// tall matrix's unit diagonal go separately, as rows without one.
void split_at_diagonal_end(Slice rows, int64_t cols, sparse_descriptor descr, auto run) {
    // The lower clamp matters when a slice starts below the diagonal's end. With 6 columns and a
    // unit diagonal, rows 0 to 10 split into [0, 6) and [6, 10), while rows 7 to 10 give an empty
    // [7, 7) and then [7, 10). Without a unit diagonal, end is rows.end and there is a single
    // call.
    const int64_t end = is_unit(descr) ? std::max(rows.begin, std::min(cols, rows.end)) : rows.end;
    // This call is made even for an empty slice, so run has to accept begin equal to end.
    run({rows.begin, end}, descr);
    // The descriptor is a by-value copy, so the change reaches only the second call and not the
    // caller's descriptor.
    descr.diag_type = ZUL_SPARSE_NON_UNIT;
    if (end < rows.end) run({end, rows.end}, descr);
}

// Runs a triangular block kernel over one slice of rows, Layout0 for block layout 0 and Layout1
// for any other. The arrays are passed whole and the kernel gets absolute row bounds, so nothing
// is shifted to the slice. It is given a.start but not a.end, so each row must end where the next
// one begins.
template <class Layout0, class Layout1, Value T, Index I>
void triangle_rows(const Compressed<T, I>& a, Slice rows, sparse_descriptor descr,
                   const VectorProduct<T>& p) {
    const auto& kernel = a.block_layout == 0 ? stub<Layout0> : stub<Layout1>;
    const auto run = [&](Slice part, sparse_descriptor d) {
        kernel(part.begin, part.end, a.block_size, a.base, p.y, p.x, a.values, a.start, a.index, d,
               p.beta, p.alpha);
    };
    split_at_diagonal_end(rows, a.cols, descr, run);
}

// The result goes to out rather than p.y, because mv_n_def passes y itself and mv_t_def a scratch
// vector. In a and in the row slices, rows means the compressed dimension, which for CSC storage
// is the matrix's columns.
template <Value T, Index I>
void default_kernel(sparse_format format, const Compressed<T, I>& a, int operation,
                    sparse_descriptor descr, const VectorProduct<T>& p, T* out) {
    const auto& scalar_kernel = format == sparse_format::csc ? stub<kernel::csc_mv_def_ker<T, I>>
                                                             : stub<kernel::csr_mv_def_ker<T, I>>;
    // A diagonal product has nothing to read past the shorter side: a 5 by 3 matrix uses rows 0 to
    // 2 only. The elements of y left over are scaled in mv_n_def, not here.
    const Slice rows{0, is_diagonal(descr) ? std::min(a.rows, a.cols) : a.rows};
    // The unit diagonal ends at a.cols, so a tall matrix takes two kernel calls here. Both get the
    // same out, operation, alpha and beta, and differ only in their rows and in the diagonal type.
    split_at_diagonal_end(rows, a.cols, descr, [&](Slice part, sparse_descriptor d) {
        if (format == sparse_format::bsr) {
            stub<kernel::bsr_mv_def_ker<T, I>>(part.begin, part.end, a.base, a.start, a.end,
                                               a.index, a.values, p.x, out, operation, d,
                                               a.block_layout, a.block_size, p.alpha, p.beta);
        } else {
            scalar_kernel(part.begin, part.end, a.base, a.start, a.end, a.index, a.values, p.x, out,
                          operation, d, p.alpha, p.beta);
        }
    });
}

// For products where the kernel can write y in place. No memory is taken, so this path cannot
// fail.
template <Value T, Index I>
int mv_n_def(sparse_format format, const Compressed<T, I>& a, int operation,
             sparse_descriptor descr, const VectorProduct<T>& p) {
    default_kernel(format, a, operation, descr, p, p.y);
    if (is_diagonal(descr)) {
        // The part of y that the diagonal of a rectangular matrix does not reach.
        const bool transposed =
            (operation != ZUL_SPARSE_NO_TRANSPOSE) != (format == sparse_format::csc);
        // The length of y is the compressed dimension or the other one, depending on both
        // operation and format, since CSC storage of A reads like CSR storage of its transpose.
        // For a 5 by 3 CSR matrix without transposition, reached is 3 and length 5, so y[3] and
        // y[4] still need their factor beta; with transposition length is 3 and nothing is left.
        // Blocks of size 2 turn the first case into y[6] to y[9].
        const int64_t reached = std::min(a.rows, a.cols), length = transposed ? a.cols : a.rows;
        scale(p.beta, p.y + reached * a.block_size, (length - reached) * a.block_size);
    }
    return ZUL_SPARSE_SUCCESS;
}

// For products that scatter, where one stored row contributes to many elements of the result. The
// kernel collects them in a scratch vector as long as y, and a second step combines that with y.
template <Value T, Index I>
int mv_t_def(sparse_format format, const Compressed<T, I>& a, int operation,
             sparse_descriptor descr, const VectorProduct<T>& p) {
    const I length = a.cols * a.block_size;
    // The vector must start at zero because contributions are accumulated in it. It is allocated
    // before anything is written, so when memory is refused y still holds its old contents.
    const auto scratch = Buffer<T>::zeroed(length, array_alignment);
    if (!scratch) return ZUL_SPARSE_NO_MEMORY;
    default_kernel(format, a, operation, descr, p, scratch.data());
    // The merge covers the full length with one partial vector, the scratch. This is the first
    // step that touches y.
    stub<kernel::csr_mv_merge<T, I>>(0, length, length, 1, scratch.data(), p.y, p.alpha, p.beta);
    return ZUL_SPARSE_SUCCESS;
}

// Views three-array storage as the four-array kind: the row ends are the row starts moved on by
// one, so row i ends at start[i + 1]. No array is copied, and the result is valid only as long as
// the caller's arrays. A null start gives a null end instead of arithmetic on a null pointer.
template <Value T, Index I>
Compressed<T, I> three_array(I rows, I cols, const I* start, const I* index, const T* values,
                             I base, I block_size = 1, I block_layout = 0) {
    return {rows, cols, start, moved(start, 1), index, values, base, block_size, block_layout};
}

}  // namespace

template <Value T, Index I>
int xcsr_ng_n_mv(const Compressed<T, I>& a, const VectorProduct<T>& p) {
    // The test is for an exact zero, and it is made once for the whole product so that every piece
    // uses the same kernel.
    const auto& kernel = p.beta == T(0) ? stub<kernel::csr_ng_n_mv_ker<T, I>>
                                        : stub<kernel::csr_ng_n_mv_ker_beta<T, I>>;
    return for_row_ranges(a.rows, [&](I first, I last) {
        // The kernel works relative to the first row of its piece, so y, the row starts, the
        // values and the indices all move together; shifting one without the others would pair
        // entries with wrong rows. With base 1 and starts 1, 3, 4, 6, a piece from row 1 has
        // offset 2. Moving x back by the base lets a stored column 1 address x[0].
        const int64_t offset = a.row(first).begin;
        kernel(first, last, a.base, p.y + first, p.x - a.base, moved(a.values, offset),
               a.start + first, moved(a.index, offset), p.beta, p.alpha);
    });
}
// The header only declares the template, so the forms that other sources call have to be
// instantiated here, after the definition.
ZUL_SPARSE_INSTANTIATE(xcsr_ng_n_mv)

template <Value T, Index I>
int xbsr_ng_n_mv(const Compressed<T, I>& a, const VectorProduct<T>& p) {
    // Unlike the CSR driver, this one passes every array unshifted, and the kernel finds its place
    // from first and last.
    const auto& kernel = a.block_layout == 0 ? stub<kernel::bsr0ng_n_mv_ker<T, I>>
                                             : stub<kernel::bsr1ng_n_mv_ker<T, I>>;
    return for_row_ranges(a.rows, [&](I first, I last) {
        kernel(first, last, a.block_size, a.base, p.y, p.x, a.values, a.start, a.index, p.beta,
               p.alpha);
    });
}
ZUL_SPARSE_INSTANTIATE(xbsr_ng_n_mv)

template <Value T, Index I>
int csr_ng_n_mm(const Compressed<T, I>& a, const MatrixProduct<T, I>& p) {
    const bool row_major = p.layout == ZUL_SPARSE_ROW_MAJOR;
    const auto& kernel =
        row_major ? stub<kernel::csr_ng_n_mm_c_ker<T, I>> : stub<kernel::csr_ng_n_mm_f_ker<T, I>>;
    // In column-major storage the row of B is the fast index, so moving b back by the base lets a
    // stored column index be added as it is. In row-major storage that index is multiplied by ldb,
    // and a shift by the base alone would be wrong; b stays and the kernel is left to use a.base.
    const T* b = row_major ? p.b : p.b - a.base;
    return for_row_ranges(a.rows, [&](I first, I last) {
        // The row ends are passed separately from the starts, so rows with gaps between them are
        // accepted.
        kernel(first, last, p.columns, a.values, a.index, a.start, a.end, b, p.ldb, p.c, p.ldc,
               a.base, p.alpha, p.beta);
    });
}
ZUL_SPARSE_INSTANTIATE(csr_ng_n_mm)

template <Value T, Index I>
int bsr_ng_n_mm(const Compressed<T, I>& a, const MatrixProduct<T, I>& p) {
    return for_row_ranges(a.rows, [&](I first, I last) {
        // The layout becomes a flag here, and any value other than row-major counts as
        // column-major.
        stub<kernel::bsr_ng_n_mm_rows<T, I>>(first, last, a.cols, p.columns, a.block_size,
                                             a.block_layout, a.start, a.index, a.values,
                                             p.layout != ZUL_SPARSE_ROW_MAJOR, p.b, p.ldb, p.c,
                                             p.ldc, a.base, p.alpha, p.beta);
    });
}
ZUL_SPARSE_INSTANTIATE(bsr_ng_n_mm)

/// All rows form one part, which writes y itself, so there is no partial vector to merge.
template <Value T, Index I>
int xcsr_ng_t_mv(const Compressed<T, I>& a, const VectorProduct<T>& p) {
    // Row 0 can be asked for its start only if there is one; a matrix without rows takes offset 0,
    // and the kernel still runs because y has a.cols elements to deal with.
    const int64_t offset = a.rows > 0 ? a.row(0).begin : 0;
    stub<kernel::csr_ng_t_mv_ker<T, I>>(a.rows, a.cols, a.base, p.y, p.x, moved(a.values, offset),
                                        a.start, moved(a.index, offset), p.beta, p.alpha);
    stub<kernel::csr_mv_merge1<T, I>>(0, a.cols, a.cols, 0, nullptr, p.y);
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(xcsr_ng_t_mv)

template <Value T, Index I>
int xcsr_ng_n_dotmv(const Compressed<T, I>& a, const I* table, const VectorProduct<T>& p, T* d) {
    // An empty part skips the kernel, so y is left alone and the zero set here is what the caller
    // receives in d.
    T sum = 0;
    if (const auto [first, last] = first_part(table, a.rows); first < last) {
        const auto& kernel = p.beta == T(0) ? stub<kernel::csr_ng_n_dotmv_ker<T, I>>
                                            : stub<kernel::csr_ng_n_dotmv_ker_beta<T, I>>;
        // The arrays are shifted to the part's first row in the same way as in xcsr_ng_n_mv.
        const int64_t offset = a.row(first).begin;
        kernel(first, last, a.base, p.y + first, &sum, p.x - a.base, moved(a.values, offset),
               a.start + first, moved(a.index, offset), p.beta, p.alpha);
    }
    *d = sum;
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(xcsr_ng_n_dotmv)

template <Value T, Index I>
int xbsr_nblt_n_mv(const Compressed<T, I>& a, const I* table, sparse_descriptor descr,
                   const VectorProduct<T>& p) {
    // Without a table the rows are cut as for the full number of threads, though the loop below
    // runs the parts one after another.
    const int64_t parts = table ? table[row_partition_table::part_count] : frame::max_threads();
    // The product is taken in 64 bits before the division, and the last bound is exactly a.rows.
    // For 10 rows in 4 parts the bounds are 0, 2, 5, 7, 10; with more parts than rows some parts
    // are empty.
    const auto bound = [&](int64_t k) { return table ? table[k] : k * a.rows / parts; };
    for (int64_t k = 0; k < parts; ++k) {
        // Neighbouring parts share a bound, so no row is skipped or done twice. The end of a unit
        // diagonal is looked for in each part separately.
        triangle_rows<kernel::bsr0nblt_n_mv_ker<T, I>, kernel::bsr1nblt_n_mv_ker<T, I>>(
            a, {bound(k), bound(k + 1)}, descr, p);
    }
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(xbsr_nblt_n_mv)

template <Value T, Index I>
int bsr_nt_n_mv(const Compressed<T, I>& a, const I* table, sparse_descriptor descr,
                const VectorProduct<T>& p) {
    // Rows beyond the table's first part are not computed, so a caller with a longer table must
    // handle those itself.
    triangle_rows<kernel::bsr0nt_n_mv_ker<T, I>, kernel::bsr1nt_n_mv_ker<T, I>>(
        a, first_part(table, a.rows), descr, p);
    return ZUL_SPARSE_SUCCESS;
}
ZUL_SPARSE_INSTANTIATE(bsr_nt_n_mv)

template <Value T, Index I>
int mv_def(sparse_format format, const Compressed<T, I>& a, int operation, sparse_descriptor descr,
           const VectorProduct<T>& p) {
    // The exported forms call mv_n_def and mv_t_def directly and skip this choice, so there the
    // caller has to pick the one that suits the operation and descriptor.
    return gathers(operation, descr, format == sparse_format::csc)
               ? mv_n_def(format, a, operation, descr, p)
               : mv_t_def(format, a, operation, descr, p);
}
ZUL_SPARSE_INSTANTIATE(mv_def)

// zul_sparse_?_xcsr_ng_{n,t}_mv_i#
#define ZUL_CSR_MV(t, T, w, I, name)                                                             \
    ZUL_EXPORT int zul_sparse_##t##_##name##_##w(I rows, I cols, const I* start, const I* index, \
                                                 const T* values, const T* x, T* y, const I*,    \
                                                 I base, T alpha, T beta) {                      \
        return name<T, I>(three_array(rows, cols, start, index, values, base),                   \
                          {alpha, x, beta, y});                                                  \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_CSR_MV, xcsr_ng_n_mv)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_CSR_MV, xcsr_ng_t_mv)

// zul_sparse_?_{xbsr_nblt,bsr_nt}_n_mv_i#
#define ZUL_TRIANGLE_MV(t, T, w, I, name)                                                          \
    ZUL_EXPORT int zul_sparse_##t##_##name##_##w(                                                  \
        I rows, I cols, I size, const I* start, const I* index, const T* values, const T* x, T* y, \
        const I* table, I base, I layout, sparse_descriptor descr, T alpha, T beta) {              \
        return name<T, I>(three_array(rows, cols, start, index, values, base, size, layout),       \
                          table, descr, {alpha, x, beta, y});                                      \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_TRIANGLE_MV, xbsr_nblt_n_mv)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_TRIANGLE_MV, bsr_nt_n_mv)

// zul_sparse_?_x{csr,csc,bsr}_mv_{n,t}_def_i#
#define ZUL_SCALAR_DEF(t, T, w, I, format, name)                                                  \
    ZUL_EXPORT int zul_sparse_##t##_x##format##_##name##_##w(                                     \
        int operation, I outer, I inner, sparse_descriptor descr, I base, const T* values,        \
        const I* index, const I* start, const I* end, const T* x, T* y, T alpha, T beta) {        \
        return name<T, I>(sparse_format::format, {outer, inner, start, end, index, values, base}, \
                          operation, descr, {alpha, x, beta, y});                                 \
    }
#define ZUL_DEF(t, T, w, I, name)                                                                 \
    ZUL_SCALAR_DEF(t, T, w, I, csr, name)                                                         \
    ZUL_SCALAR_DEF(t, T, w, I, csc, name)                                                         \
    ZUL_EXPORT int zul_sparse_##t##_xbsr_##name##_##w(                                            \
        int operation, I rows, I cols, sparse_descriptor descr, I layout, I size, I base,         \
        const T* values, const I* index, const I* start, const I* end, const T* x, T* y, T alpha, \
        T beta) {                                                                                 \
        return name<T, I>(sparse_format::bsr,                                                     \
                          {rows, cols, start, end, index, values, base, size, layout}, operation, \
                          descr, {alpha, x, beta, y});                                            \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DEF, mv_n_def)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DEF, mv_t_def)

// zul_sparse_?_csr_ng_n_mm_{c,f}_i#
#define ZUL_CSR_MM(t, T, w, I, letter, layout)                                                    \
    ZUL_EXPORT int zul_sparse_##t##_csr_ng_n_mm_##letter##_##w(                                   \
        I rows, I cols, I columns, const T* values, const I* index, const I* start, const I* end, \
        const T* b, I ldb, T* c, I ldc, I base, const I*, T alpha, T beta) {                      \
        return csr_ng_n_mm<T, I>({rows, cols, start, end, index, values, base},                   \
                                 {alpha, layout, b, columns, ldb, beta, c, ldc});                 \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_CSR_MM, c, ZUL_SPARSE_ROW_MAJOR)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_CSR_MM, f, ZUL_SPARSE_COLUMN_MAJOR)

// zul_sparse_?_{xcsr_ng_n_dotmv,xbsr_ng_n_mv,bsr_ng_n_mm,dot}_i#
#define ZUL_OTHERS(t, T, w, I)                                                                     \
    ZUL_EXPORT int zul_sparse_##t##_xcsr_ng_n_dotmv_##w(                                           \
        I rows, I cols, const I* start, const I* index, const T* values, const T* x, T* y, T* d,   \
        const I* table, I base, T alpha, T beta) {                                                 \
        return xcsr_ng_n_dotmv<T, I>(three_array(rows, cols, start, index, values, base), table,   \
                                     {alpha, x, beta, y}, d);                                      \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_xbsr_ng_n_mv_##w(                                              \
        I rows, I cols, I size, const I* start, const I* index, const T* values, const T* x, T* y, \
        const I*, I base, I layout, T alpha, T beta) {                                             \
        return xbsr_ng_n_mv<T, I>(                                                                 \
            three_array(rows, cols, start, index, values, base, size, layout),                     \
            {alpha, x, beta, y});                                                                  \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_bsr_ng_n_mm_##w(                                               \
        I rows, I cols, I columns, I size, I block_layout, const I* start, const I* index,         \
        const T* values, I column_major, const T* b, I ldb, T* c, I ldc, const I*, I base,         \
        T alpha, T beta) {                                                                         \
        const int layout = column_major ? ZUL_SPARSE_COLUMN_MAJOR : ZUL_SPARSE_ROW_MAJOR;          \
        return bsr_ng_n_mm<T, I>(                                                                  \
            three_array(rows, cols, start, index, values, base, size, block_layout),               \
            {alpha, layout, b, columns, ldb, beta, c, ldc});                                       \
    }                                                                                              \
    ZUL_EXPORT void zul_sparse_##t##_dot_##w(I n, const T* x, const T* y, T* d) {                  \
        *d = dot(n, x, y);                                                                         \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_OTHERS)

}  // namespace zul::sparse
