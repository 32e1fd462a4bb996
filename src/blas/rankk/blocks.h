// A worker's share of one term of a rank-k update, in the records of the blocked kernels.
// A is n by k, B is k by n, and one triangle of C is updated.
#pragma once

#include "platform/kernels/blas_records.h"

namespace zul::blas::rankk {

/// The view of a result of which `uplo` is referenced.
template <Value T>
blas_matrix result_view(UploCode uplo, MatrixView<T> c) {
    blas_matrix view = make_blas_matrix(Op::none, c.data, c.rows, c.cols, c.ld);
    if (uplo == UploCode::lower) view.properties |= blas_matrix::lower;
    if (uplo == UploCode::upper) view.properties |= blas_matrix::upper;
    return view;
}

/// Updates a block of C through which the diagonal runs, as a square and up to two rectangles.
/// Element (i, j) of the block is on the diagonal when j - i is the offset.
template <Value T>
void rankk_omp_pst(const blas_op<T>* op, const blas_matrix* a, const blas_matrix* b,
                   const blas_matrix* c, const int64_t* offset,
                   const blas3_kernel_descriptor<T>* kernels);

/// The worker's columns of the triangle, over all of k.
template <Value T>
void rankk_omp(const blas_op<T>* op, const blas_matrix* a, const blas_matrix* b,
               const blas_matrix* c, const blas_thread<T>* thread,
               const blas3_kernel_descriptor<T>* kernels);

/// The worker's slice of k, over the whole triangle: into C for worker 0, and into partial array
/// w - 1 for worker w.
template <Value T>
void block_by_k_compute_omp(const blas_op<T>* op, const blas_matrix* a, const blas_matrix* b,
                            const blas_matrix* c, int64_t partial_stride, T* partials, int64_t ldp,
                            const blas_thread<T>* thread,
                            const blas3_kernel_descriptor<T>* kernels);

/// Adds the workers - 1 dense partial arrays into the worker's columns of C's triangle.
template <Value T>
void add_partials(Uplo uplo, int64_t worker, int64_t workers, const T* partials, MatrixView<T> c);

/// The whole update by slices of k. Every member of a team calls it, and they wait for one another.
template <Value T>
void block_by_k_omp(const blas_op<T>* op, const blas_matrix* a, const blas_matrix* b,
                    const blas_matrix* c, const blas_thread<T>* thread,
                    const blas3_kernel_descriptor<T>* kernels);

}  // namespace zul::blas::rankk
