// QR of a tall panel with its triangular factor, column by column, the rows cut among the threads.
// One pass over the rows gives a column's norm, its column of T and its update; a second applies
// it.
#include "blas/sequential.h"
#include "frame/threads.h"
#include "lapack/orthogonal/orthogonal.h"
#include "lapack/workspace.h"
#include "platform/lapack_orthogonal.h"
#include "platform/tkr.h"

namespace zul::lapack {
namespace {

namespace seq = blas::seq;

/// Every part has more than n rows, so only the first meets the diagonal. 1 means sequential.
int64_t row_parts(int64_t m, int64_t n, int64_t threads) {
    if (m / threads > n) return threads;
    const int64_t most = (m - 1) / n;
    return most <= 1 || most >= threads ? 1 : most;
}

template <Value T>
struct qr_panel_context {
    MatrixView<T> a, t;
    T* tau;
    /// The partial products of all parts but the first, a column each.
    MatrixView<T> partial;
    real_t<T> threshold;
    int64_t parts;
    /// Whether the products of the current column may have under- or overflowed.
    int64_t distrusted = 0;
    /// The element of R whose place holds the current reflector's 1.
    T saved_diagonal = 0;

    /// The rows of a part from `first` on.
    MatrixView<T> rows(int64_t part, int64_t first) const {
        const Slice own = even_split(a.rows, parts, part);
        return a.row_block({std::max(own.begin, first), own.end});
    }

    void finish_column(int64_t j) {
        t(j, j) = tau[j];
        a(j, j) = saved_diagonal;
        // T(0:j, j) = T(0:j, 0:j) T(0:j, j)
        if (j > 0)
            seq::trmv<T>(Uplo::upper, Op::none, Diag::non_unit, t.block({0, j}, {0, j}),
                         t.col(j).slice({0, j}));
    }

    /// This part's share of A(j+1:, :)^H A(j+1:, j).
    void form_products(int64_t j, int64_t part) {
        if (part == 0 && j > 0) finish_column(j - 1);
        const MatrixView<T> below = rows(part, j + 1);
        seq::gemv<T>(Op::conj_trans, 1, below, below.col(j), 0,
                     part == 0 ? t.col(j) : partial.col(part - 1));
    }

    /// Generates the reflector v, and leaves -tau A^H v in column j of T.
    void form_reflector(int64_t j) {
        const VectorView<T> w = t.col(j);
        for (int64_t part = 1; part < parts; ++part) seq::axpy<T>(1, partial.col(part - 1), w);
        distrusted = 0;
        call<core::checkvec<T>>(a.cols - j, &w[j], threshold, &distrusted);
        call<core::larfgn<T>>(a.rows - j, &a(j, j), &a(j + 1, j), 1, &w[j], &tau[j], &distrusted);
        saved_diagonal = std::exchange(a(j, j), T(1));
        const T factor = w[j];
        if (distrusted > 0) {
            const MatrixView<T> rest = a.row_block({j, a.rows});
            seq::gemv<T>(Op::conj_trans, -tau[j], rest, rest.col(j), 0, w);
        } else {
            call<core::dfirstval<T>>(a.cols, w.data, &a(j, 0), a.ld, factor, tau[j]);
        }
        w[j] = factor;
    }

    /// A(:, j+1:) += v w^H on this part's rows.
    void update(int64_t j, int64_t part) {
        const MatrixView<T> own = rows(part, j);
        const int64_t position = part == 0 ? j + 1 : own.data - a.data;
        call<core::larfser<T>>(distrusted, j + 1, &own(0, j), a.cols, a.ld, &t(j, j), position,
                               own.rows);
    }

    void run() {
        // A part stays with its thread, whose cache may still hold its rows.
        tkr::AffinityPartitioner affinity;
        for (int64_t j = 0; j < a.cols; ++j) {
            for_each_with_affinity(parts, affinity, [&](int64_t part) { form_products(j, part); });
            form_reflector(j);
            for_each_with_affinity(parts, affinity, [&](int64_t part) { update(j, part); });
        }
        finish_column(a.cols - 1);
    }
};

}  // namespace

template <Value T>
void geqrf_pf(MatrixView<T> a, T* tau, MatrixView<T> t, T* work, real_t<T> threshold,
              int64_t& info) {
    const bool small = a.rows > a.cols && a.rows <= 5000 && a.cols <= 200;
    if (a.empty()) return;
    if (!small) info = 0;
    const int64_t parts = small ? 1 : row_parts(a.rows, a.cols, frame::max_threads());
    if (parts == 1)
        return call<core::xgeqrf_pf<T>>(a.rows, a.cols, a.data, a.ld, tau, t.data, t.ld, threshold);
    qr_panel_context<T>{a, t, tau, {work, a.cols, parts - 1, a.cols}, threshold, parts}.run();
}

#define ZUL_INSTANTIATE(t, T) \
    template void geqrf_pf(MatrixView<T>, T*, MatrixView<T>, T*, real_t<T>, int64_t&);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
