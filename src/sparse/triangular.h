// Triangular solves on a prepared CSR form: the sequential and scheduled substitutions, and the
// executors that the trsv optimizer installs.
#pragma once

#include "platform/sparse/forms.h"
#include "platform/sparse/handle.h"
#include "sparse/diagonal.h"
#include "sparse/schedule.h"

namespace zul::sparse {

/// y = alpha * x, then a forward (rows ascending, entries before the diagonal) or backward (rows
/// descending, entries after it) substitution. x and y may be the same array.
template <Value T, Index I, bool forward, bool unit>
int sv_seq_csr(const sparse_format_data<T, I>& a, const diagonal_data<T, I>& d, const T* x, T* y,
               T alpha);

/// y = alpha * x, then a forward (rows ascending, entries before the diagonal) or backward (rows
/// descending, entries after it) substitution on all threads over the schedule `s` of a general
/// view, whose diagonal record is `d`. `wide` names the driver that the record's wide layout calls
/// for; either reads the layout that the record has. Solves on one record must not overlap.
template <Value T, Index I, bool forward, bool unit, bool wide>
int sv_dag(const diagonal_data<T, I>* d, symgs_optimal_data<T, I>* s, const T* x, T* y, T alpha);

/// The same non-unit substitution with alpha 1 on the calling thread, node by node in the order of
/// the schedule. Leaves the counters of the parallel solves alone.
template <Value T, Index I, bool forward>
void sv_in_order(const diagonal_data<T, I>* d, symgs_optimal_data<T, I>* s, const T* x, T* y);

/// Makes the general view of the stored triangle that the descriptor names, for a sorted primary
/// form whose diagonal record is prepared, sorted and with its diagonal record; a view that another
/// optimizer left is kept and completed. Returns 5 when the copy is refused memory.
template <Value T, Index I>
int prepare_general_view(Handle<T, I>& a, sparse_descriptor descr);

/// Calls X(..., name) for each trsv executor on CSR.
#define ZUL_SPARSE_CSR_TRSV_EXECUTORS(X, ...) \
    X(__VA_ARGS__, seq_nln)                   \
    X(__VA_ARGS__, seq_nlu)                   \
    X(__VA_ARGS__, seq_tln)                   \
    X(__VA_ARGS__, seq_tlu)                   \
    X(__VA_ARGS__, seq_nun)                   \
    X(__VA_ARGS__, seq_nuu)                   \
    X(__VA_ARGS__, seq_tun)                   \
    X(__VA_ARGS__, seq_tuu)                   \
    X(__VA_ARGS__, dag_nln)                   \
    X(__VA_ARGS__, dag_nlu)                   \
    X(__VA_ARGS__, dag_tln)                   \
    X(__VA_ARGS__, dag_tlu)                   \
    X(__VA_ARGS__, dag_nun)                   \
    X(__VA_ARGS__, dag_nuu)                   \
    X(__VA_ARGS__, dag_tun)                   \
    X(__VA_ARGS__, dag_tuu)                   \
    X(__VA_ARGS__, td)

#define ZUL_DECLARE_EXECUTOR(t, T, w, I, name)                                              \
    ZUL_API int zul_sparse_##t##_optimized_csr_trsv_##name##_##w(                           \
        hint_node* node, int operation, T alpha, sparse_matrix* a, sparse_descriptor descr, \
        const T* x, T* y);
#define ZUL_DECLARE_OPTIMIZER(t, T, w, I) \
    ZUL_API int zul_sparse_##t##_optimize_csr_trsv_##w(sparse_matrix* a, hint_node* node, void*);
#define ZUL_DECLARE(...)                                             \
    ZUL_SPARSE_CSR_TRSV_EXECUTORS(ZUL_DECLARE_EXECUTOR, __VA_ARGS__) \
    ZUL_DECLARE_OPTIMIZER(__VA_ARGS__)
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
// The conjugated diagonal differs from the plain one only for complex values.
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_DECLARE_EXECUTOR, i4, int32_t, cd)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_DECLARE_EXECUTOR, i8, int64_t, cd)
#undef ZUL_DECLARE
#undef ZUL_DECLARE_OPTIMIZER
#undef ZUL_DECLARE_EXECUTOR

}  // namespace zul::sparse
