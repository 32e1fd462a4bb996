// The Householder panel whose one product a column gives both the reflector's norm and, unless the
// core distrusts it, the update.
#include <utility>

#include "blas/sequential.h"
#include "lapack/core.h"
#include "lapack/drivers.h"

namespace zul::lapack {
namespace {

/// Reduces the first column of `a`, which has at least two rows and is column j of the panel.
template <Value T>
void reduce_column(MatrixView<T> a, int64_t j, real_t<T> threshold, T& tau, T* work) {
    // work = A(1:, :)^H x, where x is the column below its diagonal
    const MatrixView<T> below = a.row_block({1, a.rows});
    blas::seq::gemv<T>(Op::conj_trans, 1, below, below.col(0), 0, {work, a.cols});
    int64_t distrusted = 0;
    call<core::checkvec<T>>(a.cols, work, threshold, &distrusted);
    call<core::larfgn<T>>(a.rows, a.data, below.data, 1, work, &tau, &distrusted);

    // work(1:) = -tau A(:, 1:)^H v
    const T beta = std::exchange(a(0, 0), T(1));
    if (distrusted > 0) {
        const VectorView<T> update{work + 1, a.cols - 1};
        blas::seq::gemv<T>(Op::conj_trans, 1, a.col_block({1, a.cols}), a.col(0), 0, update);
        blas::seq::scal<T>(-tau, update);
        work[0] = 1;
    } else {
        const T factor = work[0];
        call<core::dfirstval<T>>(a.cols, work, a.data, a.ld, factor, tau);
        work[0] = factor;
    }
    call<core::larfser<T>>(distrusted, j + 1, a.data, j + a.cols, a.ld, work, j + 1, a.rows);
    a(0, 0) = beta;
}

/// The reflector of a single complex row makes its first element real.
template <Complex T>
void reduce_row(VectorView<T> row, T& tau) {
    call<core::larfg<T>>(1, row.data, row.data, 1, &tau);
    for (int64_t c = 1; c < row.size; ++c) row[c] -= conjugate(tau) * row[c];
}

}  // namespace

template <Value T>
void geqrf_pfnr(MatrixView<T> a, T* tau, T* work) {
    using R = real_t<T>;
    const R threshold = call<core::lamch<R>>("S") / call<core::lamch<R>>("E");
    for (int64_t j = 0; j < std::min(a.rows, a.cols); ++j) {
        const MatrixView<T> rest = a.block({j, a.rows}, {j, a.cols});
        tau[j] = 0;
        if (rest.rows > 1) {
            reduce_column(rest, j, threshold, tau[j], work);
        } else if constexpr (Complex<T>) {
            reduce_row(rest.row(0), tau[j]);
        }
    }
}

#define ZUL_INSTANTIATE(t, T) template void geqrf_pfnr(MatrixView<T>, T*, T*);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
