// The CSR products: zul_spblas_[lp64_]?csr<code>__{mvout,mmout}_{par,seq} and __gemvout_par.
#include "kernels/spblas/family.h"
#include "kernels/spblas/rows.h"

namespace zul::platform::spblas {
namespace {

/// Rows that stay in cache while the panels take their turns.
constexpr int64_t rows_per_chunk = 256;

// Fills one panel of C row by row. The whole row is summed before its single store, so a row
// without entries still ends as beta times its old value, or as zero.
template <Value T, Index I>
[[gnu::flatten, gnu::noinline]] void gather_panel(CsrRows<T, I> a, Slice rows, Share<T> share,
                                                  T beta, auto b, auto c) {
    for (int64_t i = rows.begin; i < rows.end; ++i) {
        const auto term = [&](int64_t p) { return share.value(a.val[p]) * b.load(a.column(p)); };
        auto [p, end] = a.positions(i);
        typename decltype(c)::Row sum, odd;
        // A narrow panel needs a second sum to hide the latency of the additions.
        if constexpr (c.width <= 2) {
            // Entries go alternately to the two sums. With 5 entries, sum takes the 1st and 3rd,
            // odd the 2nd and 4th, and the loop further down adds the 5th.
            for (; p + 1 < end; p += 2) {
                sum += term(p);
                odd += term(p + 1);
            }
            sum += odd;
        }
        for (; p < end; ++p) sum += term(p);
        sum = share.alpha * sum;
        // With a zero beta, C is not read, so NaN or unset memory in it can't reach the result.
        if (beta != T(0)) sum += beta * c.load(i);
        c.store(i, sum);
    }
}

/// The general untransposed product, which writes each row of C once.
template <Value T, Index I>
void gather(CsrRows<T, I> a, Slice rows, Share<T> share, T beta, const Operands<T>& operands) {
    constexpr int widest = 128 / sizeof(T);
    // A single column makes a single panel, so splitting the rows would gain nothing. Otherwise
    // 600 rows go as 0-256, 256-512 and 512-600, each passing through all panels before the next.
    const int64_t chunk = operands.columns.size() == 1 ? rows.size() : rows_per_chunk;
    for (int64_t i = rows.begin; i < rows.end; i += chunk) {
        const Slice some{i, std::min(i + chunk, rows.end)};
        operands.template for_each_panel<widest>(
            [&](auto b, auto c) { gather_panel(a, some, share, beta, b, c); });
    }
}

/// C = alpha op(A) B + beta C, as far as these rows of the m by k matrix go.
template <Value T, Index I>
[[gnu::noinline]] void multiply(Variant v, CsrRows<T, I> a, int64_t m, int64_t k, Slice rows,
                                T alpha, T beta, const Operands<T>& operands) {
    if (m < 0 || k < 0) return;
    const Reading<T> reading(v, alpha);
    if (v.structure == Structure::general && !v.transposed) {
        return gather(a, rows, reading.gather, beta, operands);
    }
    // Without scattering, a call writes only its own rows of C and scales just those. Scattered
    // entries can land in any row, so the range that starts at row 0 scales all of C, once; shares
    // added to the same C before that would be scaled too.
    if (!reading.scatter.active) {
        operands.scale(rows, beta);
    } else if (rows.begin == 0) {
        operands.scale({0, v.transposed ? k : m}, beta);
    }
    // Follows the scaling, so that beta doesn't touch the identity. The diagonal ends at column k:
    // rows 4 to 10 with k = 6 get it in rows 4 and 5 only.
    if (v.unit) operands.add_identity({rows.begin, std::min(rows.end, k)}, alpha);
    if (v.structure != Structure::diagonal || !v.unit) add_rows(a, rows, reading, operands);
}

template <Value T, Index I>
[[gnu::noinline]] int64_t mv_range(Variant v, ZUL_RANGE_ARGS, ZUL_CSR_MV_ARGS) {
    // Positions count from the index base here, whereas mm_range takes them relative to starts[0].
    const CsrRows<T, I> a{val, indices, starts, ends, v.one_based, v.one_based};
    multiply(v, a, *m, *k, range(first, last), *alpha, *beta, Operands<T>::vectors(x, y));
    return 0;
}

template <Value T, Index I>
[[gnu::noinline]] int64_t mv(Variant v, ZUL_CSR_MV_ARGS) {
    const I first = 1;
    return mv_range(v, &first, m, m, k, alpha, val, indices, starts, ends, x, y, beta);
}

template <Value T, Index I>
[[gnu::noinline]] void mm_range(Variant v, ZUL_RANGE_ARGS, ZUL_CSR_MM_ARGS) {
    const bool by_rows = names::ranges_over_rows(v);
    const Slice rows = by_rows ? range(first, last) : Slice{0, *m};
    const Slice columns = by_rows ? Slice{0, *n} : range(first, last);
    if (columns.empty()) return;
    // An empty matrix or a unit diagonal one needs no entries, so starts[0] is not touched then.
    const bool reads_arrays = *m > 0 && (v.structure != Structure::diagonal || !v.unit);
    const CsrRows<T, I> a{val, indices, starts, ends, reads_arrays ? starts[0] : 0, v.one_based};
    multiply(v, a, *m, *k, rows, *alpha, *beta, {b, *ldb, c, *ldc, v.row_major, columns});
}

template <Value T, Index I>
[[gnu::noinline]] void mm(Variant v, ZUL_CSR_MM_ARGS) {
    const I first = 1;
    mm_range(v, &first, n, m, n, k, alpha, val, indices, starts, ends, b, ldb, c, ldc, beta);
}

template <class T, class I>
struct Kernels {
    ProvidedFamily<names::csr_mvout_par<T, I>, mv_range<T, I>> mvout_par;
    // Both names can share one function because multiply picks its path from the variant.
    ProvidedFamily<names::csr_gemvout_par<T, I>, mv_range<T, I>> gemvout_par;
    ProvidedFamily<names::csr_mvout_seq<T, I>, mv<T, I>> mvout_seq;
    ProvidedFamily<names::csr_mmout_par<T, I>, mm_range<T, I>> mmout_par;
    ProvidedFamily<names::csr_mmout_seq<T, I>, mm<T, I>> mmout_seq;
};
const ForAllForms<Kernels> kernels;

}  // namespace
}  // namespace zul::platform::spblas
