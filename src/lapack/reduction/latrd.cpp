// One panel of the reduction to tridiagonal form. Half of its arithmetic is the product of the
// trailing block with each new reflector, and that is what runs on all threads.
#include "blas/drivers.h"
#include "blas/sequential.h"
#include "frame/threads.h"
#include "lapack/reduction/reduction.h"
#include "lapack/workspace.h"
#include "platform/lapack_orthogonal.h"
#include "support/triangle.h"

namespace zul::lapack {
namespace {

namespace seq = blas::seq;

/// The reduction of column j. The upper triangle is reduced from its last column backwards.
template <Value T>
struct ColumnStep {
    Uplo uplo;
    MatrixView<T> a, w;
    /// A column for each thread's share of the product. The first is the calling thread's scratch.
    MatrixView<T> slots;
    int64_t j;

    bool upper = uplo == Uplo::upper;
    int64_t jw = upper ? j - a.cols + w.cols : j;
    /// The rows and columns that are not reduced yet, and those that are.
    Slice rest = rows_beside(uplo, a.rows, {j, j + 1});
    Slice done = rows_beside(opposite(uplo), a.rows, {j, j + 1});
    MatrixView<T> done_a = a.col_block(done);
    MatrixView<T> done_w = w.col_block(rows_beside(opposite(uplo), w.cols, {jw, jw + 1}));
    VectorView<T> scratch = slots.col(0).slice({0, done.size()});

    /// A(:, j) -= V W(j, :)^H + W V(j, :)^H
    void update_column() const {
        if (upper && done.empty()) return;
        const Slice rows = triangle_rows(uplo, a.rows, j);
        for (const auto& [left, right] : {std::pair(done_a, done_w), std::pair(done_w, done_a)}) {
            for (int64_t p = 0; p < done.size(); ++p) scratch[p] = conjugate(right(j, p));
            blas::gemv<T>(Op::none, -1, left.row_block(rows), scratch, 1, a.col(j).slice(rows));
        }
        a(j, j) = std::real(a(j, j));
    }

    /// Leaves the reflector in the column, its 1 included, and gives the off-diagonal element.
    real_t<T> generate_reflector(T& tau) const {
        T& pivot = a(upper ? j - 1 : j + 1, j);
        call<core::larfg<T>>(rest.size(), &pivot, upper ? &a(0, j) : &pivot + 1, 1, &tau);
        return std::real(std::exchange(pivot, T(1)));
    }

    void form_w(T tau, tkr::AffinityPartitioner& affinity) const {
        const VectorView<T> v = a.col(j).slice(rest);
        const VectorView<T> y = w.col(jw).slice(rest);

        // y = A(rest, rest) v
        for_each_with_affinity(slots.cols, affinity, [&](int64_t share) {
            call<core::latrd_compute_w<T>>(letter(uplo), a.rows, a.data, a.ld, w.data, w.ld,
                                           slots.data, j + 1, upper ? jw + 1 : 0, share,
                                           slots.cols);
        });
        for (int64_t share = 1; share < slots.cols; ++share)
            seq::axpy<T>(1, slots.col(share).slice(rest), y);

        // y -= V (W^H v) + W (V^H v), with one small product in the spare rows of W's column
        const VectorView<T> spare = w.col(jw).slice(done);
        const VectorView<T> wv = upper ? spare : scratch;
        const VectorView<T> av = upper ? scratch : spare;
        blas::gemv<T>(Op::conj_trans, 1, done_w.row_block(rest), v, 0, wv);
        blas::gemv<T>(Op::conj_trans, 1, done_a.row_block(rest), v, 0, av);
        blas::gemv<T>(Op::none, -1, done_a.row_block(rest), wv, 1, y);
        blas::gemv<T>(Op::none, -1, done_w.row_block(rest), av, 1, y);

        // y = tau y - (tau / 2) (tau y)^H v v
        seq::scal<T>(tau, y);
        seq::axpy<T>(real_t<T>(-0.5) * tau * seq::dotc<T>(y, v), v, y);
    }
};

}  // namespace

template <Value T>
void latrd(Uplo uplo, MatrixView<T> a, real_t<T>* e, T* tau, MatrixView<T> w) {
    const int64_t n = a.rows;
    if (n <= 0) return;
    const int64_t threads = frame::max_threads();
    const bool threaded =
        threads > 1 && n <= tuning<T>(Tuning::crossover, "LATRD", letter(uplo), n);
    const Buffer<T> slots = threaded ? Buffer<T>(n * threads, work_alignment) : Buffer<T>();
    if (!slots)
        return call<core::xlatrd<T>>(letter(uplo), n, w.cols, a.data, a.ld, e, tau, w.data, w.ld);

    tkr::AffinityPartitioner affinity;
    for (int64_t count = 0; count < w.cols; ++count) {
        const ColumnStep<T> step{
            uplo, a, w, {slots.data(), n, threads, n}, uplo == Uplo::upper ? n - 1 - count : count};
        step.update_column();
        if (step.rest.empty()) return;
        const int64_t off_diagonal = step.upper ? step.j - 1 : step.j;
        e[off_diagonal] = step.generate_reflector(tau[off_diagonal]);
        step.form_w(tau[off_diagonal], affinity);
    }
}

#define ZUL_INSTANTIATE(t, T) \
    template void latrd(Uplo, MatrixView<T>, real_t<T>*, T*, MatrixView<T>);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
