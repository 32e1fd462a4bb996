// The threaded matrix-vector product.
#include <algorithm>

#include "blas/args.h"
#include "blas/drivers.h"
#include "blas/sequential.h"
#include "frame/threads.h"
#include "frame/workers.h"
#include "support/buffer.h"

namespace zul::blas {
namespace {

constexpr int64_t shortest_threaded_output = 200;
constexpr int64_t least_elements_per_worker = 2500;

/// A short output is split along the long side instead when each worker gets this much of it.
constexpr int64_t shortest_k_slice = 4096;

template <Value T>
void internal_thread(int64_t worker, int64_t workers, const blas_args_t<T>& args) {
    const Slice part = even_split(args.y.size, workers, worker);
    // y(part) = alpha op(A)(part, :) x + beta y(part)
    seq::gemv(args.transa, args.alpha, args.a.op_row_block(args.transa, part), args.x, args.beta,
              args.y.slice(part));
}

/// One slice of the long side. The first goes into y with the caller's beta, the others into
/// dense partial outputs.
template <Value T>
void gemv_block_by_k(int64_t worker, int64_t workers, const blas_args_t<T>& args) {
    const int64_t k = args.a.op_cols(args.transa);
    const Slice slice = chunk_split(k, k / workers, workers, worker);
    const bool first = worker == 0;
    const VectorView<T> partial{args.partial_c + (worker - 1) * args.y.size, args.y.size, 1};
    // y = alpha op(A)(:, slice) x(slice) + beta y
    seq::gemv(args.transa, args.alpha, args.a.op_col_block(args.transa, slice), args.x.slice(slice),
              first ? args.beta : T(0), first ? args.y : partial);
}

/// A tall transposed product (or a wide plain one) has too short an output to share, as in
/// the projections of a Krylov basis: the long side is shared, and the partial outputs are added
/// in worker order, so that a team of one size always sums alike. The calling thread's override
/// bounds that team, since such products are also made inside parallel work. False, with y
/// untouched, when that does not pay or there is no memory for the partials.
template <Value T>
bool gemv_split_by_k(Op op, T alpha, MatrixIn<T> a, VectorIn<T> x, T beta, VectorView<T> y) {
    const int64_t k = a.op_cols(op);
    const int64_t workers = std::min<int64_t>(k / shortest_k_slice, frame::max_threads());
    if (workers < 2 || strictly_reproducible()) return false;
    const Buffer<T> partials((workers - 1) * y.size, partial_alignment);
    if (!partials) return false;
    const blas_args_t<T> args{.transa = op,
                              .alpha = alpha,
                              .beta = beta,
                              .a = a,
                              .x = x,
                              .y = y,
                              .partial_c = partials.data()};
    frame::run_workers<gemv_block_by_k<T>>(workers, args);
    for (int64_t p = 0; p < workers - 1; ++p) {
        for (int64_t i = 0; i < y.size; ++i) y[i] += partials[p * y.size + i];
    }
    return true;
}

}  // namespace

template <Value T>
void gemv(Op op, same<T> alpha, MatrixIn<T> a, VectorIn<T> x, same<T> beta, VectorView<T> y) {
    if (y.size < shortest_threaded_output) {
        if (!gemv_split_by_k<T>(op, alpha, a, x, beta, y)) seq::gemv(op, alpha, a, x, beta, y);
        return;
    }

    // The team comes from the topology, within the calling thread's override: a call made inside
    // parallel work, where the override is 1, stays on its thread.
    const int64_t team = std::min(frame::topology_threads(), frame::max_threads());
    const int64_t workers =
        std::clamp<int64_t>(a.rows * a.cols / least_elements_per_worker, 1, team);
    const blas_args_t<T> args{.transa = op, .alpha = alpha, .beta = beta, .a = a, .x = x, .y = y};
    frame::run_workers<internal_thread<T>>(workers, args);
}

#define ZUL_INSTANTIATE(t, T) template decltype(gemv<T>) gemv<T>;
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::blas
