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

#define ZUL_DECLARE(t, T, w, I)                                                                  \
    ZUL_API int zul_sparse_##t##_optimized_csr_symgs_ng_##w(                                     \
        int operation, sparse_matrix* a, sparse_descriptor descr, T alpha, const T* b, T* x);    \
    ZUL_API int zul_sparse_##t##_optimized_csr_symgs_mv_ng_##w(int operation, sparse_matrix* a,  \
                                                               sparse_descriptor descr, T alpha, \
                                                               const T* b, T* x, T* y);          \
    ZUL_API int zul_sparse_##t##_optimize_csr_symgs_##w(sparse_matrix* a, hint_node* node);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

}  // namespace zul::sparse
