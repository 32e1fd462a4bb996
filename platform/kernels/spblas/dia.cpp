// The DIA products and solves, zul_spblas_[lp64_]?dia1<code>f__*, and the diagonal searches.
#include "kernels/spblas/family.h"
#include "kernels/spblas/rows.h"

namespace zul::platform::spblas {
namespace {

/// Rows of the output that stay in cache while the diagonals take their turns.
constexpr int64_t rows_per_chunk = 1024;

// Diagonal d occupies one column of `val`, stride `ld`, indexed by the row of A: the entry in row
// i and column i + offsets[d] is val[i + d * ld].
template <Value T, Index I>
struct DiaRows {
    const T* val;
    int64_t ld;
    const I* offsets;
    /// The stored diagonals to look at.
    Slice stored;
    // Bounds the columns that `visit` reports. The products clip in add_diagonal and leave it 0,
    // so a solve has to set it.
    int64_t order = 0;

    // Calls f(column, value) in the order the diagonals are stored, which need not be ascending by
    // column. Slots whose column falls outside the matrix are padding and are not read: with order
    // 4 and offset 2, row 3 would give column 5 and is skipped.
    void visit(int64_t i, auto f) const {
        for (int64_t d = stored.begin; d < stored.end; ++d) {
            const int64_t j = i + offsets[d];
            if (0 <= j && j < order) f(j, val[i + d * ld]);
        }
    }
};

// ---- Products ----

template <Value T>
void add_elementwise(int64_t count, Share<T> share, const T* a, const T* x, T* y) {
    for (int64_t i = 0; i < count; ++i) y[i] += share.alpha * (share.value(a[i]) * x[i]);
}

/// Adds one diagonal's share to these rows of C: y(i) += alpha a(i - lag) x(i + shift).
template <Value T>
void add_diagonal(const Share<T>& share, const T* a, int64_t lag, int64_t shift, Slice rows,
                  int64_t cols, const Operands<T>& operands) {
    // Keeps i + shift within the `cols` rows of B. With shift -2, cols 5 and rows 0 to 1024, i
    // runs from 2 to 6 and reads x(0) to x(4).
    const int64_t i = std::max(rows.begin, -shift), end = std::min(rows.end, cols - shift);
    // A diagonal that misses these rows leaves an empty range, and must return before any pointer
    // is formed from it.
    if (!share.active || end <= i) return;
    for (int64_t j = operands.columns.begin; j < operands.columns.end; ++j) {
        add_elementwise(end - i, share, a + (i - lag), &operands.input(i + shift, j),
                        &operands.output(i, j));
    }
}

/// C += alpha op(A) B in these rows. B has `cols` rows.
template <Value T, Index I>
void add_product(Variant v, DiaRows<T, I> a, Slice rows, int64_t cols, T alpha,
                 const Operands<T>& operands) {
    const Reading<T> reading(v, alpha);
    for (int64_t i = rows.begin; i < rows.end; i += rows_per_chunk) {
        const Slice some{i, std::min(i + rows_per_chunk, rows.end)};
        for (int64_t d = a.stored.begin; d < a.stored.end; ++d) {
            const T* diagonal = a.val + d * a.ld;
            const int64_t offset = a.offsets[d];
            // Column minus row is the same all along a diagonal, so asking about row 0 settles it
            // for every entry.
            if (reading.keeps(0, offset)) {
                add_diagonal(reading.gather, diagonal, 0, offset, some, cols, operands);
                // Taken transposed, the entry in row r and column r + offset adds to output row r
                // + offset, so output row i finds it at a(i - offset) and reads x(i - offset).
                add_diagonal(reading.scatter, diagonal, offset, -offset, some, cols, operands);
            } else if (offset == 0) {
                add_diagonal(reading.on_diagonal, diagonal, 0, 0, some, cols, operands);
            }
        }
        // B has only `cols` rows, so the identity's share stops there even if C has more.
        if (v.unit) operands.add_identity({some.begin, std::min(some.end, cols)}, alpha);
    }
}

template <Value T, Index I>
[[gnu::noinline]] void mv(Variant v, ZUL_RANGE_ARGS, const I*, const I* cols, const T* alpha,
                          ZUL_DIA_ARGS, const T* x, T* y) {
    // The range selects rows of y, so calls with disjoint ranges write disjoint parts of it.
    add_product<T, I>(v, {val, *lval, idiag, {0, *ndiag}}, range(first, last), *cols, *alpha,
                      Operands<T>::vectors(x, y));
}

template <Value T, Index I>
[[gnu::noinline]] void mm(Variant v, ZUL_RANGE_ARGS, ZUL_DIA_HEAD_ARGS, const T* b, const I* ldb,
                          const T*, T* c, const I* ldc) {
    constexpr int64_t columns_per_pass = 4;
    // Here the range selects columns, and each pass covers all the rows. Columns 1 to 6 become the
    // passes {0, 4} and {4, 6}.
    for (int64_t j = *first - 1; j < *last; j += columns_per_pass) {
        const Slice columns{j, std::min<int64_t>(j + columns_per_pass, *last)};
        add_product<T, I>(v, {val, *lval, idiag, {0, *ndiag}}, {0, *rows}, *cols, *alpha,
                          {b, *ldb, c, *ldc, false, columns});
    }
}

// ---- Solves ----

template <Index I, bool Lower, bool Unit>
void find_diagonals(const I* idiag, const I* ndiag, I* d1, I* d2, I* d3, I* d4, I* d5) {
    *d1 = 1;
    *d3 = *ndiag;
    *d2 = *d4 = *d5 = 0;
    // Positions are one-based. For offsets -2, -1, 0, 3 and a lower, non-unit triangle, d1 = 1, d2
    // = 3, d4 = 3 and d5 = 3; if unit, d2 and d5 are 2. Diagonals of the other triangle may still
    // lie between d1 and d2. With no match, d1 = 1 and d2 = 0 form an empty range.
    for (I d = 0; d < *ndiag; ++d) {
        if (idiag[d] == 0 && *d4 == 0) *d4 = d + 1;
        if (idiag[d] == 0 ? Unit : (idiag[d] < 0) != Lower) continue;
        if (++*d5 == 1) *d1 = d + 1;
        *d2 = d + 1;
    }
}

template <Value T, Index I>
[[gnu::noinline]] void solve(Variant v, DiaRows<T, I> a, T* c, int64_t ldc, Slice columns) {
    // Both panels cover the same storage in an in-place solve, so the first is ignored.
    Operands<T>::in_place(c, ldc, false, columns).for_each_column_panel([&](auto, auto panel) {
        solve_panel<T>(a, a.order, v, panel);
    });
}

template <Value T, Index I>
[[gnu::noinline]] void sv(Variant v, const I* m, const T* val, const I* lval, const I* idiag, T* y,
                          const I* d1, const I* d2, const I*, const I*) {
    // Only the diagonals from d1 to d2 are looked at. With the single column 0, the leading
    // dimension passed for y never moves an address.
    solve<T, I>(v, {val, *lval, idiag, range(d1, d2), *m}, y, *m, {0, 1});
}

/// It has `ndiag`, so it can do without the search.
template <Value T, Index I>
[[gnu::noinline]] void sm(Variant v, ZUL_RANGE_ARGS, const I* m, ZUL_DIA_ARGS, T* c, const I* ldc,
                          const I*, const I*, const I*, const I*) {
    // Each call solves all m rows for its own columns, so calls for different columns do not
    // depend on each other.
    solve<T, I>(v, {val, *lval, idiag, {0, *ndiag}, *m}, c, *ldc, range(first, last));
}

template <Value T, Index I>
void diagonal_sv(Variant v, const I* m, ZUL_DIA_ARGS, T* y) {
    solve<T, I>(v, {val, *lval, idiag, {0, *ndiag}, *m}, y, *m, {0, 1});
}

template <Value T, Index I>
void diagonal_sm(Variant v, const I* m, const I* n, ZUL_DIA_ARGS, T* c, const I* ldc) {
    // There is no range here: one call takes all n columns.
    solve<T, I>(v, {val, *lval, idiag, {0, *ndiag}, *m}, c, *ldc, {0, *n});
}

template <class T, class I>
struct Kernels {
    ProvidedFamily<names::dia_mvout_par<T, I>, mv<T, I>> mvout_par;
    ProvidedFamily<names::dia_mmout_par<T, I>, mm<T, I>> mmout_par;
    ProvidedFamily<names::dia_svout_seq<T, I>, sv<T, I>> svout_seq;
    ProvidedFamily<names::dia_smout_par<T, I>, sm<T, I>> smout_par;
    ProvidedFamily<names::dia_diagonal_svout_seq<T, I>, diagonal_sv<T, I>> diagonal_svout_seq;
    ProvidedFamily<names::dia_smout_seq<T, I>, diagonal_sm<T, I>> smout_seq;
};
// Nothing uses this object by name; constructing it builds the entries for each value type and
// index width.
const ForAllForms<Kernels> kernels;

template <Index I, bool Lower, bool Unit>
KernelEntry search() {
    return provide<names::find_diag_par<I, Lower, Unit>>(find_diagonals<I, Lower, Unit>);
}
// The search reads offsets and no values, so it is needed per index width only: two triangles,
// each unit or not.
template <Index I>
struct Searches {
    KernelList<4> list{search<I, true, false>(), search<I, true, true>(), search<I, false, false>(),
                       search<I, false, true>()};
};
const Searches<int32_t> searches_lp64;
const Searches<int64_t> searches;

}  // namespace
}  // namespace zul::platform::spblas
