// The row kernels of A B for sparse A and B: zul_sparse_?_{csr,bsr}__g_n_spmm_notr_row*_i#,
// zul_sparse_?_csr__g_n_spmm_notr_row_struct_i#, zul_sparse_?_{csr,bsr}_ng_n_spmmd_*_ker_i#.
//
// A sparse result row is gathered in place: the marker maps a stored column of B to the place in C
// where that column was last put, and a place counts only when it lies in the row being written and
// holds that column. So the marker is never cleared, whatever a count or an earlier row left in it,
// and each row is written in the order in which its columns first appear.
#include "core/kernel_list.h"
#include "platform/kernels/sparse_products.h"

namespace zul::sparse {
namespace {

// ---- Counting ----------------------------------------------------------------------------------

template <Value T, Index I>
void count_rows(I first, I end, I* marker, const I* a_start, const I* a_end, const T*,
                const I* a_index, const I* b_start, const I* b_end, const I* b_index, I* c_start) {
    for (I i = first; i < end; ++i) {
        I count = 0;
        for (I k = a_start[i], k_end = a_end[i]; k < k_end; ++k) {
            const I l = a_index[k];
            for (I q = b_start[l], q_end = b_end[l]; q < q_end; ++q) {
                I& mark = marker[b_index[q]];
                count += mark != i;
                mark = i;
            }
        }
        c_start[i + 1] = count;
    }
}

// ---- What an entry holds -----------------------------------------------------------------------

/// Entries without values.
template <Value T>
struct NoValues {
    void set(T*, const T*, const T*) const {}
    void add(T*, const T*, const T*) const {}
};

template <Value T>
struct Scalars {
    void set(T* c, const T* a, const T* b) const { *c = *a * *b; }
    void add(T* c, const T* a, const T* b) const { *c += *a * *b; }
    void clear(T* c) const { *c = T(0); }
};

/// Square blocks in the layouts of A, B and C (true for column-major).
template <Value T, bool ColA, bool ColB, bool ColC>
struct Blocks {
    int64_t size;

    int64_t at(bool column_major, int64_t r, int64_t c) const {
        return column_major ? c * size + r : r * size + c;
    }
    void add(T* c, const T* a, const T* b) const {
        for (int64_t r = 0; r < size; ++r) {
            for (int64_t k = 0; k < size; ++k) {
                const T x = a[at(ColA, r, k)];
                for (int64_t j = 0; j < size; ++j) c[at(ColC, r, j)] += x * b[at(ColB, k, j)];
            }
        }
    }
    void clear(T* c) const { std::fill_n(c, size * size, T(0)); }
    void set(T* c, const T* a, const T* b) const {
        clear(c);
        add(c, a, b);
    }
};

/// Where row l of an inner matrix starts to matter for the rows of an upper product from `first`
/// on: its first entry in stored order whose column reaches `first`, found on first meeting the
/// row and kept in `skip` (-1 until then). The entries before it lie below the triangle of every
/// row of the part; later ones are still tested against the row, so unsorted rows come out right.
template <Index I>
I reaching(I* skip, I l, const I* start, const I* stop, const I* columns, I base, I first) {
    I& offset = skip[l];
    if (offset < 0) {
        I q = start[l];
        for (const I q_end = stop[l]; q < q_end && columns[q] - base < first;) ++q;
        offset = q - start[l];
    }
    return start[l] + offset;
}

/// What the row kernels read and write, as the stub passes it.
template <Value T, Index I>
struct Operands {
    I* marker;
    const I *a_start, *a_end;
    const T* a_values;
    const I* a_index;
    const I *b_start, *b_end, *b_index;
    const T* b_values;
    I b_base, c_base;
    const I* c_start;
    T* c_values;
    I* c_index;
    int64_t block_length;  ///< values an entry
    /// Upper products: where each row of B (by stored index) reaches the part's first row, from
    /// its start, or -1 until it is found; null to read whole rows.
    I* skip = nullptr;
    I first = 0;

    I upper_start(I l) const {
        return skip ? reaching(skip, l, b_start, b_end, b_index, b_base, first) : b_start[l];
    }

    /// Calls entry.op(C's entry p, A's entry k, B's entry q); a pattern has no values to find.
    template <class Entry>
    void combine(Entry entry, auto op, int64_t p, I k, I q) const {
        if constexpr (!std::is_same_v<Entry, NoValues<T>>) {
            (entry.*op)(c_values + p * block_length, a_values + k * block_length,
                        b_values + q * block_length);
        }
    }
};

/// Whether place p of C, found through the marker, holds column `column` of row [begin, end).
template <Index I>
bool holds(const I* c_index, int64_t p, int64_t begin, int64_t end, I column) {
    return p >= begin && p < end && c_index[p] == column;
}

/// The same while a row is being written, where a miss is common: one unsigned comparison tests
/// both bounds.
template <Index I>
bool holds_so_far(const I* c_index, int64_t p, int64_t begin, int64_t next, I column) {
    return uint64_t(p - begin) < uint64_t(next - begin) && c_index[p] == column;
}

/// Writes the columns, and the values when the entry kind has them. `Upper` keeps the columns at
/// or after the row.
template <Value T, Index I, class Entry, bool Upper = false>
void gather_rows(I first, I end, const Operands<T, I>& o, Entry entry) {
    for (I i = first; i < end; ++i) {
        const int64_t begin = o.c_start[i];
        int64_t next = begin;
        // Bounds are read once: the stores into C and the marker may alias them.
        for (I k = o.a_start[i], k_end = o.a_end[i]; k < k_end; ++k) {
            const I l = o.a_index[k];
            I q = Upper ? o.upper_start(l) : o.b_start[l];
            for (const I q_end = o.b_end[l]; q < q_end; ++q) {
                const I j = o.b_index[q];
                if (Upper && j - o.b_base < i) continue;
                const I column = j - o.b_base + o.c_base;
                const int64_t p = o.marker[j];
                if (holds_so_far(o.c_index, p, begin, next, column)) {
                    o.combine(entry, &Entry::add, p, k, q);
                } else {
                    o.marker[j] = static_cast<I>(next);
                    o.c_index[next] = column;
                    o.combine(entry, &Entry::set, next, k, q);
                    ++next;
                }
            }
        }
    }
}

/// Adds into the places that the column indices of C name.
template <Value T, Index I, class Entry>
void accumulate_rows(I first, I end, const Operands<T, I>& o, Entry entry) {
    for (I i = first; i < end; ++i) {
        const int64_t begin = o.c_start[i], stop = o.c_start[i + 1];
        for (int64_t p = begin; p < stop; ++p) {
            o.marker[o.c_index[p] - o.c_base + o.b_base] = static_cast<I>(p);
            entry.clear(o.c_values + p * o.block_length);
        }
        for (I k = o.a_start[i], k_end = o.a_end[i]; k < k_end; ++k) {
            const I l = o.a_index[k];
            for (I q = o.b_start[l], q_end = o.b_end[l]; q < q_end; ++q) {
                const I j = o.b_index[q];
                const int64_t p = o.marker[j];
                if (holds(o.c_index, p, begin, stop, static_cast<I>(j - o.b_base + o.c_base)))
                    o.combine(entry, &Entry::add, p, k, q);
            }
        }
    }
}

enum class Output { pattern, values, both };

template <Value T, Index I, Output Kind, class Entry>
void row_kernel(I, I, I first, I end, I* marker, const I* a_start, const I* a_end,
                const T* a_values, const I* a_index, const I* b_start, const I* b_end,
                const I* b_index, const T* b_values, I b_base, I c_base, const I* c_start,
                T* c_values, I* c_index, Entry entry, int64_t block_length) {
    const Operands<T, I> o{marker,  a_start, a_end,    a_values, a_index,
                           b_start, b_end,   b_index,  b_values, b_base,
                           c_base,  c_start, c_values, c_index,  block_length};
    if constexpr (Kind == Output::values) {
        accumulate_rows(first, end, o, entry);
    } else if constexpr (Kind == Output::pattern) {
        gather_rows(first, end, o, NoValues<T>{});
    } else {
        gather_rows(first, end, o, entry);
    }
}

template <Value T, Index I, Output Kind>
void csr_rows(I n, I wide, I first, I end, I* marker, const I* a_start, const I* a_end,
              const T* a_values, const I* a_index, const I* b_start, const I* b_end,
              const I* b_index, const T* b_values, I b_base, I c_base, const I* c_start,
              T* c_values, I* c_index) {
    row_kernel<T, I, Kind>(n, wide, first, end, marker, a_start, a_end, a_values, a_index, b_start,
                           b_end, b_index, b_values, b_base, c_base, c_start, c_values, c_index,
                           Scalars<T>{}, 1);
}

template <Value T, Index I, Output Kind, bool ColA, bool ColB>
void bsr_rows(I n, I wide, I first, I end, I* marker, const I* a_start, const I* a_end,
              const T* a_values, const I* a_index, const I* b_start, const I* b_end,
              const I* b_index, const T* b_values, I b_base, I c_base, const I* c_start,
              T* c_values, I* c_index, I block_size) {
    row_kernel<T, I, Kind>(n, wide, first, end, marker, a_start, a_end, a_values, a_index, b_start,
                           b_end, b_index, b_values, b_base, c_base, c_start, c_values, c_index,
                           Blocks < T, ColA, ColB, ColA && ColB > {block_size},
                           int64_t{block_size} * block_size);
}

// ---- Upper triangles
// -----------------------------------------------------------------------------

/// The marker holds -1 or a row already counted, as for count_rows.
template <Value T, Index I>
void count_upper(I* marker, I* positions, I first, I end, I outer_base, const T*,
                 const I* outer_index, const I* outer_start, const I* outer_end, I inner_base,
                 const T*, const I* inner_index, const I* inner_start, const I* inner_end,
                 I* c_start, int64_t* work) {
    const I* index = shifted(outer_index, outer_base);
    const I* start = shifted(inner_start, outer_base);
    const I* stop = shifted(inner_end, outer_base);
    const I* columns = shifted(inner_index, inner_base);
    I* const skip = shifted(positions, outer_base);
    for (I i = first; i < end; ++i) {
        I count = 0;
        int64_t products = 0;
        for (I k = outer_start[i], k_end = outer_end[i]; k < k_end; ++k) {
            const I l = index[k];
            products += stop[l] - start[l];
            const I from =
                skip ? reaching(skip, l, start, stop, columns, inner_base, first) : start[l];
            for (I q = from, q_end = stop[l]; q < q_end; ++q) {
                const I j = columns[q];
                if (j - inner_base < i) continue;
                I& mark = marker[j];
                count += mark != i;
                mark = i;
            }
        }
        c_start[i + 1] = count;
        work[i + 1] = products;
    }
}

template <Value T, Index I, class Entry>
void upper_rows(I* marker, I* positions, I first, I end, I outer_base, const T* outer_values,
                const I* outer_index, const I* outer_start, const I* outer_end, I inner_base,
                const T* inner_values, const I* inner_index, const I* inner_start,
                const I* inner_end, I c_base, T* c_values, I* c_index, const I* c_start,
                Entry entry, int64_t block_length) {
    const Operands<T, I> o{marker,
                           outer_start,
                           outer_end,
                           shifted(outer_values, outer_base * block_length),
                           shifted(outer_index, outer_base),
                           shifted(inner_start, outer_base),
                           shifted(inner_end, outer_base),
                           shifted(inner_index, inner_base),
                           shifted(inner_values, inner_base * block_length),
                           inner_base,
                           c_base,
                           c_start,
                           shifted(c_values, c_base * block_length),
                           shifted(c_index, c_base),
                           block_length,
                           shifted(positions, outer_base),
                           first};
    gather_rows<T, I, Entry, true>(first, end, o, entry);
}

template <Value T, Index I>
void csr_upper(I* marker, I* positions, I first, I end, I outer_base, const T* outer_values,
               const I* outer_index, const I* outer_start, const I* outer_end, I inner_base,
               const T* inner_values, const I* inner_index, const I* inner_start,
               const I* inner_end, I c_base, T* c_values, I* c_index, const I* c_start) {
    upper_rows(marker, positions, first, end, outer_base, outer_values, outer_index, outer_start,
               outer_end, inner_base, inner_values, inner_index, inner_start, inner_end, c_base,
               c_values, c_index, c_start, Scalars<T>{}, 1);
}

template <Value T, Index I, bool ColumnMajor>
void bsr_upper(I* marker, I* positions, I first, I end, I outer_base, const T* outer_values,
               const I* outer_index, const I* outer_start, const I* outer_end, I inner_base,
               const T* inner_values, const I* inner_index, const I* inner_start,
               const I* inner_end, I c_base, T* c_values, I* c_index, const I* c_start,
               I block_size) {
    upper_rows(marker, positions, first, end, outer_base, outer_values, outer_index, outer_start,
               outer_end, inner_base, inner_values, inner_index, inner_start, inner_end, c_base,
               c_values, c_index, c_start,
               Blocks<T, ColumnMajor, ColumnMajor, ColumnMajor>{block_size},
               int64_t{block_size} * block_size);
}

// ---- Dense results -----------------------------------------------------------------------------

/// c[0, n) = beta c, without reading c when beta is 0.
template <Value T>
void scale_row(T* c, int64_t n, T beta) {
    if (beta == T(0)) {
        std::fill_n(c, n, T(0));
    } else if (beta != T(1)) {
        for (int64_t j = 0; j < n; ++j) c[j] *= beta;
    }
}

/// Calls add(place of B's column in C, a, b value) for each pair of row i.
template <Value T, Index I>
void for_each_product(I count, const I* a_index, const T* a_values, const T* b_values,
                      const I* b_start, const I* b_end, const I* b_index, int64_t block_length,
                      auto add) {
    for (I k = 0; k < count; ++k) {
        const I l = a_index[k];
        for (I q = b_start[l]; q < b_end[l]; ++q)
            add(int64_t{b_index[q]}, a_values + k * block_length, b_values + q * block_length);
    }
}

template <Value T, Index I, bool Alpha>
int spmmd_row_major(I count, const I* a_index, const T* a_values, I n, I b_base, const T* b_values,
                    const I* b_start, const I* b_end, const I* b_index, T* c, T beta, T alpha) {
    scale_row(c + b_base, n, beta);
    for_each_product<T, I>(
        count, a_index, a_values, b_values, b_start, b_end, b_index, 1,
        [&](int64_t j, const T* a, const T* b) { c[j] += Alpha ? alpha * *a * *b : *a * *b; });
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int spmmd_row_major_one(I count, const I* a_index, const T* a_values, I n, I b_base,
                        const T* b_values, const I* b_start, const I* b_end, const I* b_index, T* c,
                        T beta) {
    return spmmd_row_major<T, I, false>(count, a_index, a_values, n, b_base, b_values, b_start,
                                        b_end, b_index, c, beta, T(1));
}

template <Value T, Index I, bool Alpha>
int spmmd_col_major(I count, const I* a_index, const T* a_values, const T* b_values,
                    const I* b_start, const I* b_end, const I* b_index, T* c, I ldc, T alpha) {
    for_each_product<T, I>(count, a_index, a_values, b_values, b_start, b_end, b_index, 1,
                           [&](int64_t j, const T* a, const T* b) {
                               c[j * ldc] += Alpha ? alpha * *a * *b : *a * *b;
                           });
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int spmmd_col_major_one(I count, const I* a_index, const T* a_values, const T* b_values,
                        const I* b_start, const I* b_end, const I* b_index, T* c, I ldc) {
    return spmmd_col_major<T, I, false>(count, a_index, a_values, b_values, b_start, b_end, b_index,
                                        c, ldc, T(1));
}

/// C block (r, j) of block column `column` += alpha A block * B block, C at (r, c) = c[r * row +
/// c * col].
template <Value T>
void add_block_product(T* c, int64_t row_step, int64_t col_step, const T* a, bool col_a, const T* b,
                       bool col_b, int64_t size, T alpha) {
    for (int64_t r = 0; r < size; ++r) {
        for (int64_t k = 0; k < size; ++k) {
            const T x = alpha * a[col_a ? k * size + r : r * size + k];
            for (int64_t j = 0; j < size; ++j)
                c[r * row_step + j * col_step] += x * b[col_b ? j * size + k : k * size + j];
        }
    }
}

template <Value T, Index I>
int bsr_spmmd_row_major(I count, const I* a_index, const T* a_values, I n, I b_base,
                        const T* b_values, const I* b_start, const I* b_end, const I* b_index, T* c,
                        I a_layout, I b_layout, I block_size, I ldc, T beta, T alpha) {
    const int64_t size = block_size, shift = int64_t{b_base} * size;
    for (int64_t r = 0; r < size; ++r) scale_row(c + shift + r * ldc, n, beta);
    for_each_product<T, I>(count, a_index, a_values, b_values, b_start, b_end, b_index, size * size,
                           [&](int64_t j, const T* a, const T* b) {
                               add_block_product(c + j * size, ldc, 1, a, a_layout != 0, b,
                                                 b_layout != 0, size, alpha);
                           });
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int bsr_spmmd_col_major(I count, const I* a_index, const T* a_values, const T* b_values,
                        const I* b_start, const I* b_end, const I* b_index, T* c, I ldc, I a_layout,
                        I b_layout, I block_size, T alpha) {
    const int64_t size = block_size;
    for_each_product<T, I>(count, a_index, a_values, b_values, b_start, b_end, b_index, size * size,
                           [&](int64_t j, const T* a, const T* b) {
                               add_block_product(c + j * size * ldc, 1, ldc, a, a_layout != 0, b,
                                                 b_layout != 0, size, alpha);
                           });
    return ZUL_SPARSE_SUCCESS;
}

using platform::provide;
using enum Output;
#define ZUL_BSR_ROWS(T, I, a, b, A, B)                                                           \
    provide<kernel::bsr__g_n_spmm_notr_row_##a##b##_values<T, I>>(bsr_rows<T, I, values, A, B>), \
        provide<kernel::bsr__g_n_spmm_notr_row_##a##b<T, I>>(bsr_rows<T, I, both, A, B>),
#define ZUL_ROWS(t, T, w, I)                                                             \
    provide<kernel::csr__g_n_spmm_notr_row_struct<T, I>>(count_rows<T, I>),              \
        provide<kernel::csr__g_n_spmm_notr_row_pattern<T, I>>(csr_rows<T, I, pattern>),  \
        provide<kernel::csr__g_n_spmm_notr_row_values<T, I>>(csr_rows<T, I, values>),    \
        provide<kernel::csr__g_n_spmm_notr_row<T, I>>(csr_rows<T, I, both>),             \
        ZUL_BSR_ROWS(T, I, r, rr, false, false) ZUL_BSR_ROWS(T, I, r, cr, false, true)   \
            ZUL_BSR_ROWS(T, I, c, rr, true, false) ZUL_BSR_ROWS(T, I, c, cc, true, true) \
                provide<kernel::csr_ng_n_spmmd_c_ker<T, I>>(spmmd_row_major_one<T, I>),  \
        provide<kernel::csr_ng_n_spmmd_alf_c_ker<T, I>>(spmmd_row_major<T, I, true>),    \
        provide<kernel::csr_ng_n_spmmd_f_ker<T, I>>(spmmd_col_major_one<T, I>),          \
        provide<kernel::csr_ng_n_spmmd_alf_f_ker<T, I>>(spmmd_col_major<T, I, true>),    \
        provide<kernel::bsr_ng_n_spmmd_c_ker<T, I>>(bsr_spmmd_row_major<T, I>),          \
        provide<kernel::bsr_ng_n_spmmd_f_ker<T, I>>(bsr_spmmd_col_major<T, I>),          \
        provide<kernel::csr__g_n_syrk_notr_struct<T, I>>(count_upper<T, I>),             \
        provide<kernel::csr__g_n_syrk_notr_row<T, I>>(csr_upper<T, I>),                  \
        provide<kernel::bsr__g_n_syrk_notr_rr<T, I>>(bsr_upper<T, I, false>),            \
        provide<kernel::bsr__g_n_syrk_notr_cc<T, I>>(bsr_upper<T, I, true>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
