// The threaded triangular product and solve.
#include "blas/args.h"
#include "blas/drivers.h"
#include "blas/sequential.h"
#include "frame/threads.h"
#include "frame/workers.h"

namespace zul::blas {
namespace {

/// With a triangle this large and so few right-hand sides, every worker would read all of A for
/// little work. The solve then halves the triangle, and most of the work becomes a product.
constexpr int64_t smallest_halved_order = 512;
constexpr int64_t most_right_hand_sides_per_thread = 40;

/// The transposition under which B's columns are its independent vectors.
constexpr Op vectors_of(Side side) { return side == Side::left ? Op::none : Op::trans; }

template <Value T, auto Sequential>
void internal_thread(int64_t worker, int64_t workers, const blas_args_t<T>& args) {
    const Op along = vectors_of(args.side);
    const Slice part = free_share(args.c.op_cols(along), workers, worker);
    if (part.empty()) return;
    Sequential(args.side, args.uplo, args.transa, args.diag, args.alpha, args.a,
               args.c.op_col_block(along, part));
}

/// Each worker applies the whole of A to some of B's vectors.
template <Value T, auto Sequential>
void split_vectors(Side side, Uplo uplo, Op op, Diag diag, T alpha, MatrixIn<T> a,
                   MatrixView<T> b) {
    const blas_args_t<T> args{
        .transa = op, .uplo = uplo, .side = side, .diag = diag, .alpha = alpha, .a = a, .c = b};
    frame::run_workers<internal_thread<T, Sequential>>(
        workers_for(b.op_cols(vectors_of(side)), frame::max_threads()), args);
}

template <Value T>
void solve_by_halves(Side side, Uplo uplo, Op op, Diag diag, T alpha, MatrixIn<T> a,
                     MatrixView<T> b) {
    const Op along = vectors_of(side);
    const Slice head{0, round_up(b.op_rows(along) / 2, 8)};
    const Slice tail{head.end, b.op_rows(along)};
    const auto coupling = uplo == Uplo::lower ? a.block(tail, head) : a.block(head, tail);

    const bool op_is_lower = (uplo == Uplo::lower) == (op == Op::none);
    const bool forward = op_is_lower == (side == Side::left);
    const Slice first = forward ? head : tail;
    const Slice second = forward ? tail : head;
    const MatrixView<T> b1 = b.op_row_block(along, first);
    const MatrixView<T> b2 = b.op_row_block(along, second);

    // B1 = alpha op(A11)^-1 B1
    trsm(side, uplo, op, diag, alpha, a.block(first, first), b1);
    // B2 = alpha B2 - op(A)21 B1
    if (side == Side::left) {
        gemm(op, Op::none, -1, coupling, b1, alpha, b2);
    } else {
        gemm(Op::none, op, -1, b1, coupling, alpha, b2);
    }
    // B2 = op(A22)^-1 B2
    trsm(side, uplo, op, diag, 1, a.block(second, second), b2);
}

}  // namespace

template <Value T>
void trmm(Side side, Uplo uplo, Op op, Diag diag, same<T> alpha, MatrixIn<T> a, MatrixView<T> b) {
    if (!b.empty()) split_vectors<T, seq::trmm<T>>(side, uplo, op, diag, alpha, a, b);
}

template <Value T>
void trsm(Side side, Uplo uplo, Op op, Diag diag, same<T> alpha, MatrixIn<T> a, MatrixView<T> b) {
    if (b.empty()) return;
    const Op along = vectors_of(side);
    // With alpha = 0 the kernel clears B without reading A, which the halves would not do.
    if (alpha != T(0) && b.op_rows(along) >= smallest_halved_order &&
        b.op_cols(along) / frame::max_threads() <= most_right_hand_sides_per_thread) {
        return solve_by_halves(side, uplo, op, diag, alpha, a, b);
    }
    split_vectors<T, seq::trsm<T>>(side, uplo, op, diag, alpha, a, b);
}

#define ZUL_INSTANTIATE(t, T)           \
    template decltype(trmm<T>) trmm<T>; \
    template decltype(trsm<T>) trsm<T>;
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::blas
