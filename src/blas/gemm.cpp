// The threaded general matrix product.
#include <algorithm>

#include "blas/args.h"
#include "blas/drivers.h"
#include "blas/sequential.h"
#include "frame/threads.h"
#include "frame/workers.h"
#include "support/buffer.h"
#include "support/gemm_grid.h"

namespace zul::blas {
namespace {

/// A shorter slice of k does not pay for summing its partial result.
constexpr int64_t shortest_k_slice = 336;

/// One block of the grid.
template <Value T>
void internal_thread(int64_t worker, int64_t workers, const blas_args_t<T>& args) {
    const GemmGrid grid = gemm_grid(args.c.rows, args.c.cols, workers);
    const Slice rows = grid.rows(worker);
    const Slice cols = grid.cols(worker);
    if (cols.empty()) return;
    // C(rows, cols) = alpha op(A)(rows, :) op(B)(:, cols) + beta C(rows, cols)
    seq::gemm(args.transa, args.transb, args.alpha, args.a.op_row_block(args.transa, rows),
              args.b.op_col_block(args.transb, cols), args.beta, args.c.block(rows, cols));
}

/// One slice of k. The first goes into C with the caller's beta, the others into partial arrays.
template <Value T>
void tkr_gemm_block_by_k(int64_t worker, int64_t workers, const blas_args_t<T>& args) {
    const int64_t k = args.a.op_cols(args.transa);
    const Slice slice = chunk_split(k, k / workers, workers, worker);
    const bool first = worker == 0;
    seq::gemm(args.transa, args.transb, args.alpha, args.a.op_col_block(args.transa, slice),
              args.b.op_row_block(args.transb, slice), first ? args.beta : T(0),
              first ? args.c : args.partial(worker - 1));
}

/// Adds the partial arrays into one range of C's columns.
template <Value T>
void tkr_gemm_sum_c(int64_t worker, int64_t workers, const blas_args_t<T>& args) {
    const Slice cols = even_split(args.c.cols, workers, worker);
    for (int64_t j = cols.begin; j < cols.end; ++j) {
        for (int64_t p = 0; p < workers - 1; ++p) {
            const MatrixView<T> partial = args.partial(p);
            for (int64_t i = 0; i < args.c.rows; ++i) args.c(i, j) += partial(i, j);
        }
    }
}

/// The number of slices of k, or 0 when C is large enough to keep the threads busy.
int64_t k_slices(int64_t m, int64_t n, int64_t k, int64_t threads) {
    const bool small_result = 64 <= m && m <= 128 && 64 <= n && n <= 256;
    if (threads < 2 || !small_result || k < std::max(m, n) * threads) return 0;
    return std::min(k / shortest_k_slice, threads);
}

/// False, with C untouched, when there is no memory for the partial arrays.
template <Value T>
bool gemm_split_by_k(int64_t slices, blas_args_t<T>& args) {
    const Buffer<T> partials((slices - 1) * args.c.rows * args.c.cols, partial_alignment);
    if (!partials) return false;
    args.partial_c = partials.data();
    tkr::AffinityPartitioner affinity;
    frame::run_workers<tkr_gemm_block_by_k<T>>(slices, args, &affinity);
    frame::run_workers<tkr_gemm_sum_c<T>>(slices, args, &affinity);
    return true;
}

}  // namespace

template <Value T>
void gemm(Op opa, Op opb, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
          MatrixView<T> c) {
    if (c.empty()) return;
    const int64_t k = a.op_cols(opa);
    const bool strict = strictly_reproducible();

    if (Real<T> && c.cols == 1 && k != 0 && !strict) {
        return gemv(opa, alpha, a, opb == Op::none ? b.col(0) : b.row(0), beta, c.col(0));
    }

    blas_args_t<T> args{
        .transa = opa, .transb = opb, .alpha = alpha, .beta = beta, .a = a, .b = b, .c = c};
    const int64_t threads = frame::max_threads();
    const int64_t slices = strict ? 0 : k_slices(c.rows, c.cols, k, threads);
    if (slices > 0 && gemm_split_by_k(slices, args)) return;
    frame::run_workers<internal_thread<T>>(std::min(GemmGrid::tiles(c.rows, c.cols), threads),
                                           args);
}

#define ZUL_INSTANTIATE(t, T) template decltype(gemm<T>) gemm<T>;
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::blas
