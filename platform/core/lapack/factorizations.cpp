// Sequential LU and Cholesky, for whole matrices and for a worker's panel, and the interchanges.
#include <atomic>

#include "core/kernel_list.h"
#include "core/lapack/fortran_routines.h"
#include "core/lapack/sequential.h"
#include "platform/testing/lapack.h"
#include "support/argument_checks.h"
#include "support/export_as.h"

namespace zul::platform::lapack {

namespace {

// Factors dense matrices in place, as P A = L U or by Cholesky, and exchanges rows by pivot lists.
// The LU halves its columns down to panels of at most eight; each level above that factors the
// left part, updates the right one through `eliminate`, factors it, and then carries the new
// interchanges back to the left. Cholesky goes to the Fortran routines, after which the diagonal
// is searched for NaN. One countdown, shared by the `_local` entries of all value types, can make
// a call return 1 before it touches its matrix.
constinit std::atomic<int64_t> calls_until_failure{0};

// With 3 stored, two calls see 3 and 2 and go on, the third sees 1 and fails, and later ones see 0
// and leave it alone. A failed exchange reloads `left`, so concurrent calls each take a different
// count and just one of them sees the 1.
bool told_to_fail() {
    int64_t left = calls_until_failure.load(std::memory_order_relaxed);
    while (left > 0 &&
           !calls_until_failure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left == 1;
}

// ---- Interchanges ------------------------------------------------------------------------------

/// Exchanges each of `rows` with its one-based pivot. pivots[0] belongs to the first of them, and
/// a negative increment starts with the last.
template <Value T>
void interchange(MatrixView<T> a, Slice rows, const int64_t* pivots, int64_t increment = 1) {
    const int64_t step = increment > 0 ? 1 : -1;
    const int64_t first = increment > 0 ? 0 : rows.size() - 1;
    const int64_t stride = std::abs(increment);
    for (int64_t j = 0; j < a.cols; ++j) {
        T* const column = &a(0, j);
        // The pivots' rows are scattered, so each is fetched one column ahead.
        const int64_t ahead = j + 1 < a.cols ? a.ld : 0;
        for (int64_t left = rows.size(), i = first; left > 0; --left, i += step) {
            // A pivot counts from the top of `a`, but i counts from rows.begin. With rows {2, 5}
            // and pivots[1] = 5, row 3 changes places with row 4, both counted from zero.
            T* const other = column + (pivots[i * stride] - 1);
            __builtin_prefetch(other + ahead, 1);
            std::swap(column[rows.begin + i], *other);
        }
    }
}

}  // namespace

template <Value T>
void laswp(Size n, T* a, Size lda, Size k1, Size k2, const int64_t* ipiv, Size incx) {
    if (*incx == 0 || *k2 < *k1) return;
    // No row count is passed, so lda stands in for it. The increment strides only from entry k1
    // on, as in LAPACK, hence the plain offset of k1 - 1.
    interchange<T>({a, *lda, *n, *lda}, {*k1 - 1, *k2}, ipiv + (*k1 - 1), *incx);
}

namespace {

// ---- LU ----------------------------------------------------------------------------------------
//
// These give the position of the first zero pivot, or 0. Without `ipiv` they do not pivot.

template <Value T>
void divide(VectorView<T> x, T pivot) {
    if (abs1(pivot) >= 2 * std::numeric_limits<real_t<T>>::min()) {
        return fortran_scal<T>(x.size, T(1) / pivot, x.data, 1);
    }
    // The reciprocal could overflow.
    for (int64_t i = 0; i < x.size; ++i) x[i] /= pivot;
}

/// Left-looking, so that each column is written once.
template <Value T>
int64_t lu_by_columns(MatrixView<T> a, int64_t* ipiv) {
    int64_t info = 0;
    for (int64_t j = 0; j < a.cols; ++j) {
        const Slice done{0, std::min(j, a.rows)};
        const Slice below{done.end, a.rows};
        const VectorView<T> column = a.col(j);
        // U(:, j) = L11^-1 P A(:, j)
        if (ipiv) interchange(a.col_block({j, j + 1}), done, ipiv);
        for (int64_t p = 0; p < done.end; ++p) {
            for (int64_t i = p + 1; i < done.end; ++i) a(i, j) -= a(i, p) * a(p, j);
        }
        if (below.empty()) continue;
        // A(j:m, j) -= L21 U(:, j)
        dense::gemv<T>(Op::none, -1, a.block(below, done), column.slice(done), 1,
                       column.slice(below));
        if (ipiv) {
            const int64_t found = fortran_iamax<T, int64_t>(below.size(), &a(j, j), 1);
            // iamax counts from 1 within `below`, and the clamp keeps the pivot inside those rows
            // whatever it answers. At j = 2 an answer of 3 is stored as 5, the one-based row in
            // this view.
            ipiv[j] = j + std::clamp<int64_t>(found, 1, below.size());
            // Columns after j stay unpermuted here, because each catches up on the earlier
            // interchanges when its own turn comes.
            interchange(a.col_block({0, j + 1}), {j, j + 1}, ipiv + j);
        }
        // A zero pivot does not end the factorization: its column is left undivided, the first
        // such position is kept, and the later columns are still processed.
        if (a(j, j) != T(0)) {
            divide(column.slice({j + 1, a.rows}), a(j, j));
        } else if (info == 0) {
            info = j + 1;
        }
    }
    return info;
}

/// Given the LU of the first k columns, leaves U12 and the Schur complement in the others.
template <Value T>
void eliminate(MatrixView<T> a, int64_t k, const int64_t* ipiv) {
    const Slice head{0, k}, below{k, a.rows}, right{k, a.cols};
    // The rows of the right part must be in the order of L before either product. Since L11 has a
    // unit diagonal, the solve divides by no pivot and can run even when one was zero.
    if (ipiv) interchange(a.col_block(right), head, ipiv);
    dense::trsm<T>(Side::left, Uplo::lower, Op::none, Diag::unit, 1, a.block(head, head),
                   a.block(head, right));
    dense::gemm<T>(Op::none, Op::none, -1, a.block(below, head), a.block(head, right), 1,
                   a.block(below, right));
}

template <Value T>
int64_t lu_by_halves(MatrixView<T> a, int64_t* ipiv) {
    constexpr int64_t narrow = 8;
    const int64_t order = std::min(a.rows, a.cols);
    if (order <= narrow) return lu_by_columns(a, ipiv);

    // Rounding up gives the left part whole panels: order 20 splits into 16 and 4, order 9 into 8
    // and 1. The extra columns of a wide matrix all go to the right part.
    const int64_t half = round_up(order / 2, narrow);
    const int64_t left_info = lu_by_halves(a.col_block({0, half}), ipiv);
    eliminate(a, half, ipiv);
    const int64_t right_info =
        lu_by_halves(a.block({half, a.rows}, {half, a.cols}), ipiv ? ipiv + half : nullptr);
    if (ipiv) {
        // The right part counted its pivots from row `half`. They have to be relative to this view
        // before the left columns are permuted with them; with half = 16, a 2 becomes 18.
        for (int64_t i = half; i < order; ++i) ipiv[i] += half;
        interchange(a.col_block({0, half}), {half, order}, ipiv + half);
    }
    return left_info ? left_info : right_info ? half + right_info : 0;
}

template <Value T, bool Blocked>
void getrf(Size m, Size n, T* a, Size lda, int64_t* ipiv, Info info) {
    *info = report_invalid<T>(Blocked ? "GETRF" : "GETF2",
                              {{1, *m < 0}, {2, *n < 0}, {4, too_short(*lda, *m)}});
    if (*info || *m == 0) return;
    *info = (Blocked ? lu_by_halves<T> : lu_by_columns<T>)({a, *m, *n, *lda}, ipiv);
}

template <Value T>
int getrf_local(Size m, Size n, T* a, Size lda, int64_t* ipiv, Info info, Size, Size) {
    // This return leaves both the matrix and `info` as they were. A zero pivot, by contrast, is
    // reported in `info` with a return of 0.
    if (told_to_fail()) return 1;
    *info = lu_by_halves<T>({a, *m, *n, *lda}, ipiv);
    return 0;
}

template <Value T>
void getrfnpi(Size m, Size n, Size k, T* a, Size lda, Info info) {
    *info = report_invalid<T>(
        "GETRFNPI",
        {{1, *m < 0}, {2, *n < 0}, {3, *k < 0 || *k > std::min(*m, *n)}, {5, too_short(*lda, *m)}});
    if (*info) return;
    *info = lu_by_halves<T>({a, *m, *k, *lda}, nullptr);
    eliminate<T>({a, *m, *n, *lda}, *k, nullptr);
}

}  // namespace

// ---- Cholesky ----------------------------------------------------------------------------------

template <Value T, bool Blocked>
void potrf(Letter uplo, Size n, T* a, Size lda, Info info) {
    *info = report_invalid<T>(Blocked ? "POTRF" : "POTF2",
                              {{1, none_of(uplo, "UL")}, {2, *n < 0}, {4, too_short(*lda, *n)}});
    if (*info) return;
    if (Blocked) {
        fortran_potrf<T>(uplo, n, a, lda, info);
    } else {
        fortran_potf2<T>(uplo, n, a, lda, info);
    }
    // OpenBLAS takes a NaN for a positive pivot.
    for (int64_t i = (*info ? *info : *n) - 1; i >= 0; --i) {
        // Going from the bottom up, the smallest index is written last: NaNs at one-based
        // positions 3 and 4 leave 3. If the routine stopped early, only the diagonal up to its
        // reported position is searched.
        if (is_nan(a[i + i * *lda])) *info = i + 1;
    }
}

namespace {

template <Value T>
int potrf_local(Letter uplo, Size n, T* a, Size lda, Info info, Size, Size) {
    if (told_to_fail()) return 1;
    potrf<T, true>(uplo, n, a, lda, info);
    return 0;
}

#define ZUL_ROWS(t, T)                                                                            \
    provide<core::xlaswp<T>>(laswp<T>), provide<core::xgetrf<T>>(getrf<T, true>),                 \
        provide<core::getf2<T>>(getrf<T, false>), provide<core::getrf_local<T>>(getrf_local<T>),  \
        provide<core::xgetrf_local<T>>(getrf_local<T>), provide<core::xgetrfnpi<T>>(getrfnpi<T>), \
        provide<core::xpotrf<T>>(potrf<T, true>), provide<core::potf2<T>>(potrf<T, false>),       \
        provide<core::potrf_local<T>>(potrf_local<T>),
const KernelList routines{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};

}  // namespace

#define ZUL_INSTANCES(t, T)                                                   \
    template void laswp<T>(Size, T*, Size, Size, Size, const int64_t*, Size); \
    template void potrf<T, true>(Letter, Size, T*, Size, Info);               \
    template void potrf<T, false>(Letter, Size, T*, Size, Info);
ZUL_FOR_EACH_VALUE(ZUL_INSTANCES)

// The entries that the solver's panel steps call directly, beside the loader's names for them:
// zul_lapack_x{s,d}potrf, zul_lapack_{c,z}potf2, zul_lapack_x{s,d,c,z}laswp
ZUL_EXPORT_AS(zul_lapack_xspotrf, decltype(zul_lapack_xspotrf), potrf<float, true>)
ZUL_EXPORT_AS(zul_lapack_xdpotrf, decltype(zul_lapack_xdpotrf), potrf<double, true>)
ZUL_EXPORT_AS(zul_lapack_cpotf2, decltype(zul_lapack_cpotf2), potrf<complex_float, false>)
ZUL_EXPORT_AS(zul_lapack_zpotf2, decltype(zul_lapack_zpotf2), potrf<complex_double, false>)
ZUL_EXPORT_AS(zul_lapack_xslaswp, decltype(zul_lapack_xslaswp), laswp<float>)
ZUL_EXPORT_AS(zul_lapack_xdlaswp, decltype(zul_lapack_xdlaswp), laswp<double>)
ZUL_EXPORT_AS(zul_lapack_xclaswp, decltype(zul_lapack_xclaswp), laswp<complex_float>)
ZUL_EXPORT_AS(zul_lapack_xzlaswp, decltype(zul_lapack_xzlaswp), laswp<complex_double>)

}  // namespace zul::platform::lapack

int64_t zul::testing::fail_local_factorization(int64_t nth) {
    // The result is the count still outstanding, so 0 means that an armed failure has been
    // delivered or that none was armed.
    return platform::lapack::calls_until_failure.exchange(nth, std::memory_order_relaxed);
}
