// Householder panels: the steps that reuse one product a column, the recursive QR, and LQ and QL.
#include "core/lapack/householder.h"

#include "core/kernel_list.h"
#include "core/lapack/fortran_routines.h"
#include "support/argument_checks.h"
#include "support/buffer.h"

namespace zul::platform::lapack {
namespace {

// ---- One column --------------------------------------------------------------------------------

/// Any tiny product is distrusted, not only the squared norm: its terms may have underflowed.
template <Value T>
void checkvec(Size count, const T* products, const real_t<T>* threshold, int64_t* flag) {
    *flag = !std::all_of(products, products + *count, [&](T product) {
        // A NaN fails the first comparison, and an exact zero is below any positive threshold, so
        // both raise the flag. With no products at all the flag is cleared.
        return abs1(product) >= *threshold && std::isfinite(abs1(product));
    });
}

// On entry work[0] holds the squared norm of x, without alpha. Beta takes the sign opposite to
// alpha's real part, so that alpha - beta does not cancel. For alpha = 3 and x = (4), work[0] is
// 16, beta -5, tau 1.6, and the factor 1/8 turns x into 0.5. The factor stays in work[0] for
// `dfirstval`; it is 1 after larfg, which has scaled x itself.
template <Value T>
void larfgn(Size n, T* alpha, T* x, Size incx, T* work, T* tau, int64_t* flag) {
    using R = real_t<T>;
    const R squared_length = abs2(*alpha) + std::real(*work);
    if (!std::isfinite(squared_length)) *flag = 1;
    if (*flag > 0) {
        *work = 1;
        return fortran_larfg<T>(n, alpha, x, incx, tau);
    }
    const R beta = -std::copysign(std::sqrt(squared_length), std::real(*alpha));
    *tau = (beta - *alpha) / beta;
    *work = T(1) / (*alpha - beta);
    *alpha = beta;
    fortran_scal<T>(*n - 1, work, x, incx);
}

// The products were taken with x before it was scaled and without the row of alpha. Multiplying by
// the factor makes up for the first, and adding the conjugated row, where v has its implied 1, for
// the second. The result is -tau A^H v without another pass over the matrix.
template <Value T>
void dfirstval(Size count, T* products, const T* row, Size lda, const T* factor, const T* tau) {
    const T scale = *factor;  // It may be one of the products.
    for (int64_t c = 0; c < *count; ++c) {
        products[c] = -*tau * (conjugate(row[c * *lda]) + scale * products[c]);
    }
}

// v[0] must hold an actual 1 here, since gerc reads the whole column. work[0] belongs to v's own
// column and is skipped, and the update starts one column to the right.
template <Value T>
void larfser(Size, Size column, T* v, Size n, Size lda, const T* work, Size, Size rows) {
    if (*rows <= 0 || *n <= *column) return;
    fortran_gerc<T>(rows, *n - *column, T(1), v, 1, work + 1, 1, v + *lda, lda);
}

// ---- The recursive panel -----------------------------------------------------------------------

constexpr int64_t narrow = 8;

/// A panel of at most `narrow` columns, and no more columns than rows. One product a column gives
/// the reflector, the update and the column of t.
template <Value T>
void qr_by_columns(MatrixView<T> a, T* tau, MatrixView<T> t) {
    using R = real_t<T>;
    constexpr R threshold = std::numeric_limits<R>::min() / epsilon<T>;
    T w[narrow] = {};
    for (int64_t j = 0; j < a.cols; ++j) {
        const MatrixView<T> rest = a.row_block({j, a.rows}), below = a.row_block({j + 1, a.rows});
        const int64_t remaining = a.cols - j, one = 1;
        // The flag starts raised because on the last row there is nothing below to multiply, and
        // `checkvec` is not called. `larfgn` can raise it too, when the squared length overflows,
        // so it is read only after that call.
        int64_t distrusted = 1;
        dense::gemv<T>(Op::conj_trans, 1, below, below.col(j), 0, {w, a.cols});
        if (!below.empty()) checkvec(&remaining, w + j, &threshold, &distrusted);
        larfgn(&rest.rows, &a(j, j), &below(0, j), &one, w + j, tau + j, &distrusted);

        // w = -tau A^H v
        const T beta = std::exchange(a(j, j), T(1));
        if (distrusted) {
            // The products are computed afresh from the finished v, whose leading 1 is now in the
            // matrix.
            dense::gemv<T>(Op::conj_trans, -tau[j], rest, rest.col(j), 0, {w, a.cols});
        } else {
            dfirstval(&a.cols, w, rest.data, &a.ld, w + j, tau + j);
        }
        larfser<T>(&distrusted, &one, &a(j, j), &remaining, &a.ld, w + j, &one, &rest.rows);
        a(j, j) = beta;

        // T(0:j, j) = T(0:j, 0:j) w(0:j)
        for (int64_t i = 0; i < j; ++i) {
            // w already carries the factor -tau, so multiplying by the earlier triangle is all
            // that is left. Entries of t below its diagonal are never written here.
            t(i, j) = 0;
            for (int64_t p = i; p < j; ++p) t(i, j) += t(i, p) * w[p];
        }
        t(j, j) = tau[j];
    }
}

/// C = (I - V T V^H)^H C, where W has V's columns as its rows, and C's columns.
template <Value T>
void apply_reflectors(MatrixView<T> v, MatrixView<T> t, MatrixView<T> c, MatrixView<T> w) {
    // V shares its storage with R: the head holds V's unit lower triangle beneath R's entries.
    // Each product with the head therefore names the lower triangle and a unit diagonal, which
    // keeps R from being read.
    const Slice head{0, v.cols}, tail{v.cols, v.rows};
    // W = T^H V^H C
    for (int64_t j = 0; j < w.cols; ++j) std::copy_n(&c(0, j), w.rows, &w(0, j));
    dense::trmm<T>(Side::left, Uplo::lower, Op::conj_trans, Diag::unit, 1, v.row_block(head), w);
    dense::gemm<T>(Op::conj_trans, Op::none, 1, v.row_block(tail), c.row_block(tail), 1, w);
    dense::trmm<T>(Side::left, Uplo::upper, Op::conj_trans, Diag::non_unit, 1, t, w);
    // C -= V W
    dense::gemm<T>(Op::none, Op::none, -1, v.row_block(tail), w, 1, c.row_block(tail));
    // This product overwrites W, so the tail of C has to be updated before it.
    dense::trmm<T>(Side::left, Uplo::lower, Op::none, Diag::unit, 1, v.row_block(head), w);
    for (int64_t j = 0; j < w.cols; ++j) {
        for (int64_t i = 0; i < w.rows; ++i) c(i, j) -= w(i, j);
    }
}

template <Value T>
void qr_by_halves(MatrixView<T> a, T* tau, MatrixView<T> t) {
    if (a.cols <= narrow) return qr_by_columns(a, tau, t);
    // 20 columns split into 16 and 4, which keeps the left part in whole panels.
    const Slice left{0, round_up(a.cols / 2, narrow)}, right{left.end, a.cols},
        below{a.cols, a.rows};
    const MatrixView<T> t11 = t.block(left, left), t12 = t.block(left, right),
                        t22 = t.block(right, right);

    qr_by_halves(a.col_block(left), tau, t11);
    // t12 has just the shape that W needs and holds nothing yet, so it serves as scratch before
    // its own values are formed below.
    apply_reflectors(a.col_block(left), t11, a.col_block(right), t12);
    qr_by_halves(a.block({left.end, a.rows}, right), tau + left.end, t22);

    // T12 = -T11 (V1^H V2) T22
    for (int64_t j = 0; j < t12.cols; ++j) {
        // V2 is zero above row left.end, so V1^H V2 starts with V1's rows from there on. Those
        // beside V2's unit triangle are copied and multiplied in place; the rows below both
        // triangles are added by the gemm.
        for (int64_t i = 0; i < t12.rows; ++i) t12(i, j) = conjugate(a(left.end + j, i));
    }
    dense::trmm<T>(Side::right, Uplo::lower, Op::none, Diag::unit, 1, a.block(right, right), t12);
    dense::gemm<T>(Op::conj_trans, Op::none, 1, a.block(below, left), a.block(below, right), 1,
                   t12);
    dense::trmm<T>(Side::left, Uplo::upper, Op::none, Diag::non_unit, -1, t11, t12);
    dense::trmm<T>(Side::right, Uplo::upper, Op::none, Diag::non_unit, 1, t22, t12);
}

}  // namespace

template <Value T>
void laqrf(MatrixView<T> a, T* tau, MatrixView<T> t) {
    const int64_t k = std::min(a.rows, a.cols);
    if (k <= 0) return;
    qr_by_halves(a.col_block({0, k}), tau, t);

    // What lies to the right of a square goes through a scratch tile. A diagonal block of t is the
    // factor of its own reflectors.
    if (a.cols == k) return;
    constexpr int64_t side = 32;
    T scratch[side * side];
    // Groups go in ascending order, since Q^H applies the first reflectors first. A 40 by 100
    // matrix has k = 40: 32 reflectors act on rows 0 to 39, then 8 on rows 32 to 39, each over
    // columns 40 to 71 and 72 to 99.
    for (int64_t p = 0; p < k; p += side) {
        const Slice reflectors{p, std::min(p + side, k)};
        for (int64_t j = k; j < a.cols; j += side) {
            const Slice cols{j, std::min(j + side, a.cols)};
            apply_reflectors<T>(a.block({p, k}, reflectors), t.block(reflectors, reflectors),
                                a.block({p, k}, cols),
                                {scratch, reflectors.size(), cols.size(), side});
        }
    }
}

#define ZUL_INSTANTIATE(t, T) template void laqrf(MatrixView<T>, T*, MatrixView<T>);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

namespace {

template <Value T>
void laqrf_entry(Size m, Size n, T* a, Size lda, T* tau, T* t, Size ldt, T*, Size) {
    laqrf<T>({a, *m, *n, *lda}, tau, {t, std::min(*m, *n), std::min(*m, *n), *ldt});
}

template <Value T>
void gelqf_pf(Size m, Size n, T* a, Size lda, T* tau, T* t, Size ldt, T* work, Size lwork,
              Info info) {
    // t has to hold a k by k factor, and gelq2 needs one work element for each of the m rows. Both
    // are checked before the matrix is changed.
    const int64_t k = std::min(*m, *n);
    *info = first_invalid({{7, *ldt < k}, {9, *lwork < *m}});
    if (*info) return;
    fortran_gelq2<T>(m, n, a, lda, tau, work, info);
    fortran_larft<T>("F", "R", n, k, a, lda, tau, t, ldt);
}

template <Value T>
void geqlf_pf(Size m, Size n, T* a, Size lda, T* tau, T* t, Size ldt, Info info) {
    const int64_t k = std::min(*m, *n);
    const Buffer<T> work(*n);
    *info = *ldt < k ? -7 : !work ? ZUL_LAPACK_FAILED : 0;
    if (*info) return;
    fortran_geql2<T>(m, n, a, lda, tau, work.data(), info);
    // QL leaves its reflectors in the last k columns. With m = 4 and n = 6 they start at column 2,
    // counted from zero.
    fortran_larft<T>("B", "C", m, k, a + (*n - k) * *lda, lda, tau, t, ldt);
}

#define ZUL_ROWS(t, T)                                                                     \
    provide<core::checkvec<T>>(checkvec<T>), provide<core::larfgn<T>>(larfgn<T>),          \
        provide<core::dfirstval<T>>(dfirstval<T>), provide<core::larfser<T>>(larfser<T>),  \
        provide<core::laqrf<T>>(laqrf_entry<T>), provide<core::xgelqf_pf<T>>(gelqf_pf<T>), \
        provide<core::xgeqlf_pf<T>>(geqlf_pf<T>),
const KernelList routines{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};

}  // namespace
}  // namespace zul::platform::lapack
