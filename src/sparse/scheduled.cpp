// The scheduled triangular solves over a symgs_optimal_data:
// zul_sparse_?_sv_dag_{nln,nlu,tln,tlu}[_avx512]_i#.
#include <atomic>

#include "dispatch/stub.h"
#include "platform/kernels/sparse_nodes.h"
#include "platform/tkr.h"
#include "sparse/schedule.h"
#include "sparse/triangular.h"
#include "support/export.h"
#include "support/spin_wait.h"

namespace zul::sparse {
namespace {

/// Below this many entries, the scaling and the counter reset stay on the calling thread.
constexpr int64_t parallel_from = 10000;

// Calls body(i) once for each i from 0 up to count. From 10000 entries on, the calls are spread
// over the workers in no fixed order, so body may touch only what belongs to its own i.
template <Index I>
void for_entries(int64_t count, int64_t grain, auto body) {
    if (count < parallel_from) {
        for (int64_t i = 0; i < count; ++i) body(i);
        return;
    }
    tkr::parallel_for(tkr::Range{0, count, grain}, [&](tkr::Range r) {
        for (int64_t i = r.begin; i < r.end; ++i) body(i);
    });
}

// Solves the rows of one node. The kernel gets y twice: whole, and moved to the rows that this
// node writes. The right-hand side b and the inverse diagonal are moved in the same way, so all
// three must be indexed by row of the whole matrix.
template <Value T, Index I, bool forward, bool unit>
void solve_node(const symgs_optimal_data<T, I>& s, const T* inv, const T* b, T* y,
                const ScheduledNode& n) {
    const auto shape = node_shape(s, n);
    const bool high_opt = s.high_opt_flag != 0;
    if constexpr (forward) {
        const int64_t r0 = n.first_row;
        const auto part = forward_part(s, n);
        // The forward unit kernel takes no inverse diagonal and has no high_opt variant here, so
        // the flag matters only to the other branch.
        if constexpr (unit) {
            call_node_kernel(stub<kernel::sv_fwd_ker_u<T, I>>, shape, part, b + r0, y, y + r0);
        } else {
            const auto& kernel = high_opt ? stub<kernel::sv_fwd_ker_n_high_opt<T, I>>
                                          : stub<kernel::sv_fwd_ker_n<T, I>>;
            call_node_kernel(kernel, shape, part, b + r0, y, y + r0, inv + r0);
        }
    } else {
        // A backward solve goes from the last row up, so the pointers start at the node's last
        // slice instead of its first row. One call serves both diagonals: the unit kernel is
        // handed inv as well.
        const int64_t rl = last_slice_row(s, n);
        const auto& kernel = unit       ? stub<kernel::sv_bwd_ker0_u<T, I>>
                             : high_opt ? stub<kernel::sv_bwd_ker0_high_opt<T, I>>
                                        : stub<kernel::sv_bwd_ker0<T, I>>;
        call_node_kernel(kernel, shape, backward_part(s, n), b + rl, y, y + rl, inv + rl);
    }
}

}  // namespace

// Solves for y with alpha folded into the right-hand side: the solve is linear, so scaling x
// beforehand equals scaling the result. The schedule then drives solve_node over the nodes.
template <Value T, Index I, bool forward, bool unit, bool wide>
int sv_dag(const diagonal_data<T, I>* d, symgs_optimal_data<T, I>* s, const T* x, T* y, T alpha) {
    const T* b = x;
    const int64_t grain = forward ? 1 : parallel_from;
    // x is the caller's and const, so the scaled copy goes to work_vector_1, which must hold
    // s->cols entries. Calls that share s and scale also share this vector, and must not overlap
    // in time. With alpha equal to 1 the nodes read x directly.
    if (!(alpha == T(1))) {
        T* w = s->work_vector_1;
        for_entries<I>(s->cols, grain, [&](int64_t i) { w[i] = alpha * x[i]; });
        b = w;
    }
    // This is read for unit solves too, so d must not be null in any form.
    const T* inv = d->inv_diag;
    // The scaling has to be complete here, because any node may read its part of b as soon as the
    // walk starts.
    walk_schedule<forward>(
        *s, [&](const ScheduledNode& n) { solve_node<T, I, forward, unit>(*s, inv, b, y, n); });
    return ZUL_SPARSE_SUCCESS;
}

// Runs the same node solves through walk_in_order instead of the schedule. There is no alpha, so
// work_vector_1 stays untouched, and the diagonal is always taken from inv_diag, never as unit.
template <Value T, Index I, bool forward>
void sv_in_order(const diagonal_data<T, I>* d, symgs_optimal_data<T, I>* s, const T* x, T* y) {
    const T* inv = d->inv_diag;
    walk_in_order<forward>(
        *s, [&](const ScheduledNode& n) { solve_node<T, I, forward, false>(*s, inv, x, y, n); });
}
#define ZUL_INSTANCE(t, T, w, I)                                                                  \
    template void sv_in_order<T, I, true>(const diagonal_data<T, I>*, symgs_optimal_data<T, I>*,  \
                                          const T*, T*);                                          \
    template void sv_in_order<T, I, false>(const diagonal_data<T, I>*, symgs_optimal_data<T, I>*, \
                                           const T*, T*);
// The template is defined only in this source, so callers elsewhere link against these instances.
ZUL_SPARSE_FOR_EACH_FORM(ZUL_INSTANCE)
#undef ZUL_INSTANCE

#define ZUL_SV_DAG(t, T, w, I, name, forward, unit)                                              \
    template int sv_dag<T, I, forward, unit, false>(const diagonal_data<T, I>*,                  \
                                                    symgs_optimal_data<T, I>*, const T*, T*, T); \
    template int sv_dag<T, I, forward, unit, true>(const diagonal_data<T, I>*,                   \
                                                   symgs_optimal_data<T, I>*, const T*, T*, T);  \
    ZUL_EXPORT int zul_sparse_##t##_sv_dag_##name##_##w(                                         \
        const diagonal_data<T, I>* d, symgs_optimal_data<T, I>* s, const T* x, T* y, T alpha) {  \
        return sv_dag<T, I, forward, unit, false>(d, s, x, y, alpha);                            \
    }                                                                                            \
    ZUL_EXPORT int zul_sparse_##t##_sv_dag_##name##_avx512_##w(                                  \
        const diagonal_data<T, I>* d, symgs_optimal_data<T, I>* s, const T* x, T* y, T alpha) {  \
        return sv_dag<T, I, forward, unit, true>(d, s, x, y, alpha);                             \
    }
// zul_sparse_?_sv_dag_{nln,nlu,tln,tlu}[_avx512]_i#
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SV_DAG, nln, true, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SV_DAG, nlu, true, true)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SV_DAG, tln, false, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SV_DAG, tlu, false, true)

}  // namespace zul::sparse
