// The symmetric Gauss-Seidel optimizer and its scheduled sweeps. Two sweeps on one handle must
// not overlap: they share the work vectors and counters of the schedule.
#pragma once

#include "platform/sparse/forms.h"
#include "platform/sparse/handle.h"
#include "sparse/schedule.h"

namespace zul::sparse {

/// The form that sweeps of this fill mode run on: the primary for the full one, otherwise the
/// general view of the stored triangle. Null when it is absent.
template <Value T, Index I>
sparse_format_data<T, I>* sweep_form(Handle<T, I>& a, int fill_mode);

/// Which call of mv, dotmv (beta given) or trsv (beta null) the data of a prepared symgs node of
/// the full fill mode serve: for a product, the symmetric matrix of the node with alpha 1 and
/// beta 0, its lower triangle with the diagonal and beta 1, or its upper one with beta 0; for a
/// solve with alpha 1 and a non-unit diagonal, the triangle that the call names, of a matrix of
/// the node's type.
enum class SweepCall { none, product, solve };
template <Value T, Index I>
SweepCall sweep_data_for(sparse_matrix* a, int operation, sparse_descriptor descr, T alpha,
                         const T* beta);

#define ZUL_DECLARE(t, T, w, I)                                                                  \
    ZUL_API int zul_sparse_##t##_optimized_csr_symgs_ng_##w(                                     \
        int operation, sparse_matrix* a, sparse_descriptor descr, T alpha, const T* b, T* x);    \
    ZUL_API int zul_sparse_##t##_optimized_csr_symgs_mv_ng_##w(int operation, sparse_matrix* a,  \
                                                               sparse_descriptor descr, T alpha, \
                                                               const T* b, T* x, T* y);          \
    ZUL_API int zul_sparse_##t##_optimize_csr_symgs_##w(sparse_matrix* a, hint_node* node);      \
    ZUL_API int zul_sparse_##t##_mv_with_symgs_data_##w(                                         \
        int operation, sparse_matrix* a, sparse_descriptor descr, const T* x, T* y);             \
    ZUL_API int zul_sparse_##t##_dotmv_with_symgs_data_##w(                                      \
        int operation, sparse_matrix* a, sparse_descriptor descr, const T* x, T* y, T* d);       \
    ZUL_API int zul_sparse_##t##_sv_with_symgs_data_##w(                                         \
        int operation, sparse_matrix* a, sparse_descriptor descr, const T* x, T* y);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

}  // namespace zul::sparse
