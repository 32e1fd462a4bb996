// The threaded matrix-vector product.
#include <algorithm>

#include "blas/args.h"
#include "blas/drivers.h"
#include "blas/sequential.h"
#include "frame/threads.h"
#include "frame/workers.h"

namespace zul::blas {
namespace {

constexpr int64_t shortest_threaded_output = 200;
constexpr int64_t least_elements_per_worker = 2500;

template <Value T>
void internal_thread(int64_t worker, int64_t workers, const blas_args_t<T>& args) {
    const Slice part = even_split(args.y.size, workers, worker);
    // y(part) = alpha op(A)(part, :) x + beta y(part)
    seq::gemv(args.transa, args.alpha, args.a.op_row_block(args.transa, part), args.x, args.beta,
              args.y.slice(part));
}

}  // namespace

template <Value T>
void gemv(Op op, same<T> alpha, MatrixIn<T> a, VectorIn<T> x, same<T> beta, VectorView<T> y) {
    if (y.size < shortest_threaded_output) return seq::gemv(op, alpha, a, x, beta, y);

    // The team comes from the topology: the calling thread's override does not apply.
    const int64_t workers = std::clamp<int64_t>(a.rows * a.cols / least_elements_per_worker, 1,
                                                frame::topology_threads());
    const blas_args_t<T> args{.transa = op, .alpha = alpha, .beta = beta, .a = a, .x = x, .y = y};
    frame::run_workers<internal_thread<T>>(workers, args);
}

#define ZUL_INSTANTIATE(t, T) template decltype(gemv<T>) gemv<T>;
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::blas
