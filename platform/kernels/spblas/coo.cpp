// The COO products and solves: zul_spblas_[lp64_]?coo<code>__*.
#include <algorithm>
#include <numeric>

#include "kernels/spblas/csr_solve.h"
#include "kernels/spblas/family.h"
#include "support/buffer.h"

namespace zul::platform::spblas {
namespace {

template <Value T, Index I>
struct Triples {
    const T* val;
    const I *rows, *cols;
    int64_t count, base;

    int64_t row(int64_t p) const { return rows[p] - base; }
    int64_t col(int64_t p) const { return cols[p] - base; }

    /// A row is found by scanning every entry: the last resort of a solve.
    void visit(int64_t i, auto f) const {
        for (int64_t p = 0; p < count; ++p) {
            if (row(p) == i) f(col(p), val[p]);
        }
    }
};

// ---- Products ----

template <Value T, Index I>
[[gnu::flatten, gnu::noinline]] void add_to_panel(Triples<T, I> a, Slice entries,
                                                  Reading<T> reading, auto b, auto c) {
    for (int64_t p = entries.begin; p < entries.end; ++p) {
        reading.add_entry(a.row(p), a.col(p), a.val[p], b, c);
    }
}

/// C += alpha A B, as far as these entries go.
template <Value T, Index I>
[[gnu::noinline]] void add_product(Variant v, ZUL_COO_HEAD_ARGS, Slice entries,
                                   const Operands<T>& operands) {
    if (*m <= 0 || *k <= 0) return;
    if (v.unit && entries.begin == 0) operands.add_identity({0, std::min(*m, *k)}, *alpha);
    if (v.unit && v.structure == Structure::diagonal) return;
    const Triples<T, I> a{val, row_idx, col_idx, *nnz, v.one_based};
    const Reading<T> reading(v, *alpha);
    operands.for_each_panel([&](auto b, auto c) { add_to_panel(a, entries, reading, b, c); });
}

template <Value T, Index I>
[[gnu::noinline]] void mv_range(Variant v, ZUL_RANGE_ARGS, ZUL_COO_HEAD_ARGS, const T* x, T* y) {
    add_product(v, m, k, alpha, val, row_idx, col_idx, nnz, range(first, last),
                Operands<T>::vectors(x, y));
}

template <Value T, Index I>
[[gnu::noinline]] void mv(Variant v, ZUL_COO_HEAD_ARGS, const T* x, T* y) {
    add_product(v, m, k, alpha, val, row_idx, col_idx, nnz, {0, *nnz}, Operands<T>::vectors(x, y));
}

template <Value T, Index I>
[[gnu::noinline]] void mm(Variant v, ZUL_RANGE_ARGS, ZUL_COO_HEAD_ARGS, ZUL_DENSE_ARGS,
                          const T* beta) {
    if (*k < 0) return;
    const Operands<T> operands{b, *ldb, c, *ldc, v.row_major, range(first, last)};
    operands.scale({0, *m}, *beta);
    add_product(v, m, k, alpha, val, row_idx, col_idx, nnz, {0, *nnz}, operands);
}

template <Value T, Index I>
void buffered(ZUL_RANGE_ARGS, ZUL_COO_HEAD_ARGS, const T* b, const I* ldb, T*, const I*, T* result,
              T* work) {
    const Slice columns = range(first, last);
    const int64_t n = columns.end, height = std::max(*m, *k);
    const Operands<T> by_rows{result, n, work, n, true, columns};
    by_rows.for_each({0, *k}, [&](int64_t i, int64_t j) { result[i * n + j] = b[i + j * *ldb]; });
    add_product(Variant{}, m, k, alpha, val, row_idx, col_idx, nnz, {0, *nnz}, by_rows);
    by_rows.for_each({0, *m},
                     [&](int64_t i, int64_t j) { result[i + j * height] = work[i * n + j]; });
}

// ---- Solves. Each answers false when its memory is refused. ----

/// Entries that already stand in order of rows need only row pointers.
template <Value T, Index I>
bool solve_in_row_order(Variant v, Triples<T, I> a, int64_t m, const Operands<T>& operands) {
    const Buffer<I> pointers(m + 1);
    if (!pointers) return false;
    int64_t p = 0;
    for (int64_t i = 0; i <= m; ++i) {
        while (p < a.count && a.row(p) < i) ++p;
        pointers[i] = p;
    }
    solve_csr<T, I>({a.val, a.cols, pointers.data(), pointers.data() + 1, 0, a.base}, m, v,
                    operands);
    return true;
}

/// The entries' positions, listed row after row.
template <Value T, Index I>
struct Buckets {
    Triples<T, I> a;
    const I *pointers, *positions;

    void visit(int64_t i, auto f) const {
        for (int64_t q = pointers[i], end = pointers[i + 1]; q < end; ++q) {
            f(a.col(positions[q]), a.val[positions[q]]);
        }
    }
};

/// Calls place(p, q) for every entry p, with q its place when the entries are listed row after row,
/// in their order within a row. Leaves in pointers[0..m] the start of each row, and its end.
template <Value T, Index I>
void bucket(Triples<T, I> a, I* pointers, int64_t m, auto place) {
    // pointers[i + 1] goes from the start of row i to its end as the row fills.
    std::fill_n(pointers, m + 2, 0);
    for (int64_t p = 0; p < a.count; ++p) ++pointers[a.row(p) + 2];
    std::partial_sum(pointers, pointers + m + 2, pointers);
    for (int64_t p = 0; p < a.count; ++p) place(p, pointers[a.row(p) + 1]++);
}

/// The entries copied row after row, so that the solve reads them as CSR. The copy costs less than
/// reaching each entry through its position, at every step of the solve, would.
template <Value T, Index I>
bool solve_gathered(Variant v, Triples<T, I> a, int64_t m, const Operands<T>& operands) {
    const Buffer<I> pointers(m + 2), columns(a.count);
    const Buffer<T> values(a.count);
    if (!pointers || !columns || !values) return false;
    bucket(a, pointers.data(), m, [&](int64_t p, int64_t q) {
        columns[q] = a.cols[p];
        values[q] = a.val[p];
    });
    solve_csr<T, I>(
        {values.data(), columns.data(), pointers.data(), pointers.data() + 1, 0, a.base}, m, v,
        operands);
    return true;
}

/// The same with less memory: only the positions are listed.
template <Value T, Index I>
bool solve_bucketed(Variant v, Triples<T, I> a, int64_t m, const Operands<T>& operands) {
    const Buffer<I> pointers(m + 2), positions(a.count);
    if (!pointers || !positions) return false;
    bucket(a, pointers.data(), m, [&](int64_t p, int64_t q) { positions[q] = p; });
    solve_rows(Buckets<T, I>{a, pointers.data(), positions.data()}, m, v, operands);
    return true;
}

template <Value T, Index I>
bool solve_as_csr(Variant v, Triples<T, I> a, int64_t m, const Operands<T>& operands) {
    if (std::is_sorted(a.rows, a.rows + a.count)) return solve_in_row_order(v, a, m, operands);
    if (!std::is_sorted(a.cols, a.cols + a.count)) {
        return solve_gathered(v, a, m, operands) || solve_bucketed(v, a, m, operands);
    }
    // In order of columns, they are the rows of the transpose.
    std::swap(a.rows, a.cols);
    if (v.structure == Structure::triangular) {
        v.transposed = true;
        v.lower = !v.lower;
    }
    return solve_in_row_order(v, a, m, operands);
}

template <Value T, Index I>
void solve(Variant v, int64_t m, ZUL_COO_ARGS, const Operands<T>& operands) {
    if (m <= 0 || operands.columns.empty()) return;
    const Triples<T, I> a{val, row_idx, col_idx, std::max<I>(*nnz, 0), v.one_based};
    if (!solve_as_csr(v, a, m, operands)) solve_rows(a, m, v, operands);
}

template <Value T, Index I>
[[gnu::noinline]] void sm(Variant v, ZUL_RANGE_ARGS, const I* m, const I*, const T*, ZUL_COO_ARGS,
                          T* c, const I* ldc) {
    solve(v, *m, val, row_idx, col_idx, nnz,
          Operands<T>::in_place(c, *ldc, v.row_major, range(first, last)));
}

template <Value T, Index I>
[[gnu::noinline]] void sv(Variant v, const I* m, const I*, const T*, ZUL_COO_ARGS, const T*, T* y) {
    solve(v, *m, val, row_idx, col_idx, nnz, Operands<T>::vectors(y, y));
}

template <class T, class I>
struct Kernels {
    ProvidedFamily<names::coo_mvout_par<T, I>, mv_range<T, I>> mvout_par;
    ProvidedFamily<names::coo_mvout_seq<T, I>, mv<T, I>> mvout_seq;
    ProvidedFamily<names::coo_mmout_par<T, I>, mm<T, I>> mmout_par;
    ProvidedFamily<names::coo_smout_par<T, I>, sm<T, I>> smout_par;
    ProvidedFamily<names::coo_svout_seq<T, I>, sv<T, I>> svout_seq;
    KernelList<1> others{provide<names::coo_buffered<T, I>>(buffered<T, I>)};
};
const ForAllForms<Kernels> kernels;

}  // namespace
}  // namespace zul::platform::spblas
