// The threaded symmetric and Hermitian matrix products.
#include "blas/args.h"
#include "blas/drivers.h"
#include "blas/sequential.h"
#include "frame/threads.h"
#include "frame/workers.h"

namespace zul::blas {
namespace {

// Both kernels have the same signature, so the choice is made at compile time and the splits below
// serve both products.
template <Value T, bool Hermitian>
constexpr auto diagonal_product = Hermitian ? seq::hemm<T> : seq::symm<T>;

/// The whole of A, applied to some columns (from the left) or rows (from the right) of B.
template <Value T, bool Hermitian>
void free_split(int64_t worker, int64_t workers, const blas_args_t<T>& args) {
    const Op along = args.side == Side::left ? Op::none : Op::trans;
    // Workers write disjoint columns or rows of C and share A read-only. A share is empty when
    // there are fewer vectors than workers.
    const Slice part = free_share(args.c.op_cols(along), workers, worker);
    if (part.empty()) return;
    diagonal_product<T, Hermitian>(args.side, args.uplo, args.alpha, args.a,
                                   args.b.op_col_block(along, part), args.beta,
                                   args.c.op_col_block(along, part));
}

/// One block row (from the left) or block column (from the right) of A, applied to all of B.
template <Value T, bool Hermitian>
void block_split(int64_t worker, int64_t workers, const blas_args_t<T>& args) {
    const bool left = args.side == Side::left;
    const Op along = left ? Op::none : Op::trans;
    // This is the order of A: the rows of C from the left, its columns from the right.
    const int64_t order = args.c.op_rows(along);
    const Slice own = even_split(order, workers, worker);
    const MatrixView<T> c = args.c.op_row_block(along, own);

    // C(own, :) = alpha A(own, other) B(other, :) + beta C(own, :), or its mirror image.
    const auto general_product = [&](Slice other, T beta) {
        const Slice rows = left ? own : other;
        const Slice cols = left ? other : own;
        // Only one triangle of A may be read. The two slices never overlap, so comparing their
        // starts tells on which side of the diagonal the block lies. From the left with an upper
        // A, own = [4, 8) and other = [0, 4) name a block below the diagonal, so A([0, 4), [4, 8))
        // is read and transposed instead, with conjugation if A is Hermitian.
        const bool stored = (rows.begin < cols.begin) == (args.uplo == Uplo::upper);
        const Op op = stored ? Op::none : Hermitian ? Op::conj_trans : Op::trans;
        const auto a = stored ? args.a.block(rows, cols) : args.a.block(cols, rows);
        const auto b = args.b.op_row_block(along, other);
        if (left) return seq::gemm(op, Op::none, args.alpha, a, b, beta, c);
        seq::gemm(Op::none, op, args.alpha, b, a, beta, c);
    };

    const Slice before{0, own.begin};
    const Slice after{own.end, order};
    // All three products add into the same part of C, so beta must be applied exactly once, by
    // whichever runs first. For own = [4, 8) in an order of 12, the product with [0, 4) takes beta
    // and the other two take 1. The first worker has nothing before its block, so its diagonal
    // product takes beta.
    if (!before.empty()) general_product(before, args.beta);
    diagonal_product<T, Hermitian>(args.side, args.uplo, args.alpha, args.a.block(own, own),
                                   args.b.op_row_block(along, own),
                                   before.empty() ? args.beta : T(1), c);
    if (!after.empty()) general_product(after, 1);
}

template <Value T, bool Hermitian>
void internal_thread(int64_t worker, int64_t workers, const blas_args_t<T>& args) {
    // A tie goes to the free split. From the left, a C of 1000 rows and 10 columns takes the block
    // split, since 10 columns would occupy few workers.
    const bool free_is_longer =
        args.side == Side::left ? args.c.cols >= args.c.rows : args.c.rows >= args.c.cols;
    // The block split cuts the sums at places that depend on the number of workers.
    if (free_is_longer || strictly_reproducible()) {
        free_split<T, Hermitian>(worker, workers, args);
    } else {
        block_split<T, Hermitian>(worker, workers, args);
    }
}

template <Value T, bool Hermitian>
void symmetric_product(Side side, Uplo uplo, T alpha, MatrixIn<T> a, MatrixIn<T> b, T beta,
                       MatrixView<T> c) {
    // An invalid side must stop here, because the code below treats whatever is not left as right.
    if (c.empty() || (side != Side::left && side != Side::right)) return;
    const blas_args_t<T> args{
        .uplo = uplo, .side = side, .alpha = alpha, .beta = beta, .a = a, .b = b, .c = c};
    // The count follows the longer dimension, which is the one being cut unless strict
    // reproducibility forces the free split on the shorter one.
    frame::run_workers<internal_thread<T, Hermitian>>(
        workers_for(std::max(c.rows, c.cols), frame::max_threads()), args);
}

}  // namespace

template <Value T>
void symm(Side side, Uplo uplo, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
          MatrixView<T> c) {
    symmetric_product<T, false>(side, uplo, alpha, a, b, beta, c);
}

template <Value T>
void hemm(Side side, Uplo uplo, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
          MatrixView<T> c) {
    // For a real type the flag is false, so hemm runs exactly as symm does.
    symmetric_product<T, Complex<T>>(side, uplo, alpha, a, b, beta, c);
}

#define ZUL_INSTANTIATE(t, T)           \
    template decltype(symm<T>) symm<T>; \
    template decltype(hemm<T>) hemm<T>;
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::blas
