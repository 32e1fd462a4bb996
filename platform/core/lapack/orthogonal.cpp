// The core's own routines under the orthogonal factors and the reductions.
#include "core/kernel_list.h"
#include "core/lapack/fortran_routines.h"
#include "core/lapack/householder.h"
#include "platform/lapack_orthogonal.h"
#include "platform/tkr.h"
#include "support/triangle.h"
#include "zul/service.h"

namespace zul::platform::lapack {

// Applies block reflectors in parallel slices, passes a QR panel on to `laqrf`, and computes one
// worker's share of the Hermitian product in a tridiagonal reduction. `larfb` starts its own
// parallel loop when the work is worth it. `latrd_compute_w` instead expects to be called once for
// each share: it picks the share's columns and its output vector, and `hemv_share` fills that
// vector. The shares write to separate vectors, whose sum is the product.
ZUL_FORTRAN(larfb)
ZUL_FORTRAN_NAMED(hemv, ssymv, dsymv, chemv, zhemv)

namespace {

/// Slices of C are independent, and each has its own rows of the work array.
template <Value T>
void larfb(Letter side, Letter trans, Letter direct, Letter storev, Size m, Size n, Size k,
           const T* v, Size ldv, const T* t, Size ldt, T* c, Size ldc, T* work, Size ldwork) {
    constexpr int64_t narrowest_slice = 16;
    constexpr double least_products = 200'000;
    const bool left = is_letter(side, 'L');
    const int64_t extent = left ? *n : *m;
    // Both limits must allow a slice. With C 1000 by 100, k = 20 and the reflectors on the left,
    // the width allows 100 / 16 = 6 slices and the 2,000,000 products allow 10, so 6 are used if
    // there are as many threads. Small cases fall to 1 and run on the calling thread.
    const int64_t worthwhile =
        std::min<double>(extent / narrowest_slice, double(*m) * *n * *k / least_products);
    const int64_t slices = std::clamp<int64_t>(worthwhile, 1, zul_serv_get_max_threads());
    const MatrixView<T> whole{c, *m, *n, *ldc};
    const auto apply = [&](int64_t index) {
        const Slice slice = even_split(extent, slices, index);
        // Reflectors on the left mix rows but never columns, so C is cut by columns; on the right
        // it is the other way round.
        const MatrixView<T> part = left ? whole.col_block(slice) : whole.row_block(slice);
        fortran_larfb<T>(side, trans, direct, storev, part.rows, part.cols, k, v, ldv, t, ldt,
                         part.data, ldc, work + slice.begin, ldwork);
    };
    slices == 1 ? apply(0) : tkr::parallel_for_each_index(slices, apply);
}

template <Value T>
void geqrf_pf(Size m, Size n, T* a, Size lda, T* tau, T* t, Size ldt, const real_t<T>*) {
    laqrf<T>({a, *m, *n, *lda}, tau, {t, std::min(*m, *n), std::min(*m, *n), *ldt});
}

/// y = what some columns of a Hermitian triangle add to S v.
template <Value T>
void hemv_share(Uplo uplo, MatrixView<const T> s, Slice share, VectorView<const T> v,
                VectorView<T> y) {
    // A tile serves two products, the second from the cache.
    constexpr int64_t width = 32;
    // One tile column fills 4096 bytes: 512 rows of double, or 256 of complex double.
    constexpr int64_t height = 4096 / sizeof(T);
    // y is cleared over its full length, not only the share's columns, because the tiles beside
    // the diagonal add to rows that lie outside the share.
    dense::scale(0, y);
    for (int64_t j = share.begin; j < share.end; j += width) {
        const Slice cols{j, std::min(j + width, share.end)};
        fortran_hemv<T>(uplo, cols.size(), T(1), &s(j, j), s.ld, &v[j], 1, T(1), &y[j], 1);
        const Slice beside = rows_beside(uplo, s.rows, cols);
        for (int64_t i = beside.begin; i < beside.end; i += height) {
            const Slice rows{i, std::min(i + height, beside.end)};
            // A stored tile also stands for its mirror image across the diagonal, which is never
            // read; this line supplies the mirror's contribution and the next the tile's own.
            dense::gemv<T>(Op::conj_trans, 1, s.block(rows, cols), v.slice(rows), 1, y.slice(cols));
            dense::gemv<T>(Op::none, 1, s.block(rows, cols), v.slice(cols), 1, y.slice(rows));
        }
    }
}

template <Value T>
void latrd_compute_w(Letter triangle, Size n, const T* a, Size lda, T* w, Size ldw, T* work, Size i,
                     Size iw, Size share, Size shares) {
    const Uplo uplo = to_uplo(triangle);
    const int64_t column = *i - 1;
    const Slice rest = rows_beside(uplo, *n, {column, column + 1});
    const MatrixView<const T> matrix{a, *n, *n, *lda};
    // Share 0 writes straight into the column of w, and share s into column s of work: with n =
    // 10, share 2 starts at work + 20. Adding rest.begin keeps each entry at its row number in the
    // matrix.
    T* const target =
        *share > 0 ? work + *share * *n : w + (uplo == Uplo::upper ? *iw - 1 : column) * *ldw;
    hemv_share<T>(uplo, matrix.block(rest, rest),
                  triangle_split(uplo, rest.size(), *shares, *share),
                  matrix.col(column).slice(rest), {target + rest.begin, rest.size()});
}

#define ZUL_ROWS(t, T)                                                           \
    provide<core::larfb<T>>(larfb<T>), provide<core::xgeqrf_pf<T>>(geqrf_pf<T>), \
        provide<core::latrd_compute_w<T>>(latrd_compute_w<T>),
const KernelList routines{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};

}  // namespace
}  // namespace zul::platform::lapack
