// Preparing the dense operands of a sparse product or solve.
#include "spblas/dense.h"

#include <cstdint>
#include <utility>

#include "blas/sequential.h"
#include "spblas/stubs.h"
#include "support/overlap.h"

namespace zul::spblas {
namespace {

/// Calls visit(run of B, run of C) for each row or column, or once if both lie without gaps; from
/// the last run if `from_last`.
template <Value T>
void for_each_run(Shape shape, const T* b, int64_t ldb, T* c, int64_t ldc, auto visit,
                  bool from_last = false) {
    if (shape.rows <= 0 || shape.cols <= 0) return;
    int64_t count = shape.row_major ? shape.rows : shape.cols;
    int64_t length = shape.row_major ? shape.cols : shape.rows;
    if (ldb == length && ldc == length) length *= std::exchange(count, 1);
    for (int64_t k = 0; k < count; ++k) {
        const int64_t i = from_last ? count - 1 - k : k;
        visit(VectorView<const T>{b + i * ldb, length}, VectorView<T>{c + i * ldc, length});
    }
}

}  // namespace

template <Value T>
void scale(Shape shape, same<T> beta, T* c, int64_t ldc) {
    if (beta == T(1)) return;
    int64_t nonzero = 0;
    stub<names::zerocheck<T, int64_t>>(&beta, &nonzero);
    for_each_run<T>(shape, c, ldc, c, ldc, [&](auto, VectorView<T> y) {
        if (nonzero) return blas::seq::scal(beta, y);
        stub<names::zeros<T, int64_t>>(y.data, &y.size);
    });
}

template <Value T>
void copy_scaled(Shape shape, same<T> alpha, const T* b, int64_t ldb, T* c, int64_t ldc) {
    const auto copy = [&](VectorView<const T> x, VectorView<T> y) {
        // A run of C that starts inside its run of B is copied from its end, and one that ends
        // inside it from its first entry, so that no entry of B is overwritten before it is read;
        // both by loops of their own, as a BLAS copy promises no order over memory that x and y
        // share.
        const bool from_end =
            address(x.data) < address(y.data) && address(y.data) < address(x.data + x.size);
        if (alpha != T(1)) {
            // One pass, and a true product also by 0: a NaN in B must reach the solution.
            if (from_end) {
                for (int64_t i = y.size - 1; i >= 0; --i) y.data[i] = alpha * x.data[i];
            } else {
                for (int64_t i = 0; i < y.size; ++i) y.data[i] = alpha * x.data[i];
            }
        } else if (from_end) {
            for (int64_t i = y.size - 1; i >= 0; --i) y.data[i] = x.data[i];
        } else if (x.data != y.data && spans_meet(x.data, x.size, y.data, y.size)) {
            for (int64_t i = 0; i < y.size; ++i) y.data[i] = x.data[i];
        } else if (x.data != y.data) {
            blas::seq::copy(x, y);
        }
    };
    if (shape.rows <= 0 || shape.cols <= 0) return;
    // Where C lies over B at another place, a run of C above its run of B may cover later runs of
    // B, and one below, earlier runs. So the runs below go first from the first, and then those
    // above from the last: with leading dimensions no shorter than a run, no entry of B is written
    // over before it is read. Arrays apart, or one array under one leading dimension, take one
    // pass.
    const int64_t count = shape.row_major ? shape.rows : shape.cols;
    const int64_t length = shape.row_major ? shape.cols : shape.rows;
    const auto extent = [&](int64_t ld) { return (count - 1) * ld + length; };
    if ((b == c && ldb == ldc) || !spans_meet(b, extent(ldb), c, extent(ldc))) {
        return for_each_run(shape, b, ldb, c, ldc, copy);
    }
    const auto above = [](VectorView<const T> x, VectorView<T> y) {
        return address(y.data) > address(x.data);
    };
    for_each_run(shape, b, ldb, c, ldc, [&](VectorView<const T> x, VectorView<T> y) {
        if (!above(x, y)) copy(x, y);
    });
    for_each_run(
        shape, b, ldb, c, ldc,
        [&](VectorView<const T> x, VectorView<T> y) {
            if (above(x, y)) copy(x, y);
        },
        true);
}

template <Value T>
void add_scaled(Shape shape, same<T> alpha, const T* b, int64_t ldb, T* c, int64_t ldc) {
    for_each_run(shape, b, ldb, c, ldc,
                 [&](VectorView<const T> x, VectorView<T> y) { blas::seq::axpy(alpha, x, y); });
}

#define ZUL_INSTANTIATE(t, T)                                            \
    template void scale(Shape, T, T*, int64_t);                          \
    template void copy_scaled(Shape, T, const T*, int64_t, T*, int64_t); \
    template void add_scaled(Shape, T, const T*, int64_t, T*, int64_t);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::spblas
