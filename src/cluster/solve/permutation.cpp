// Between the caller's order and the factor's for the row road's solves: the right-hand sides into
// the solve vector on every process, and the solution from rank 0's solve vector back into the
// array that the caller names. A partial solve moves only the trailing block's positions.
#include "platform/cluster/rows.h"
#include "platform/cluster/steps.h"
#include "support/export.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// The order of the trailing block, the last positions of the factor's order.
template <Index I>
int64_t trailing_order(const ClusterRecord<I>& r) {
    return r.trailing_block_start >= 0 ? int64_t{r.n} - r.trailing_block_start : 0;
}

template <Index I>
I entry(const RowRoad<I>& road, int index) {
    return road.parameters ? road.parameters[index] : I(0);
}

/// v[j][i] = b[j][P[i]] on rank 0, for the positions that the solve takes; then to every process.
template <Value T, Index I>
I forward_permutation(ClusterRecord<I>* r) {
    RowRoad<I>* road = r ? r->numeric : nullptr;
    if (!road || !road->solve_vector) return ksv_bad_input;
    const Communicator<I> comm(r->communicator);
    const int64_t n = r->n, columns = road->solve_columns;
    T* const v = static_cast<T*>(road->solve_vector);
    if (comm.is_root()) {
        const bool partial = has_partial_rhs(entry(*road, entry_partial_solve));
        const int64_t first = partial ? n - trailing_order(*r) : 0;
        const T* const b = static_cast<const T*>(
            entry(*road, entry_vector_format) > 0 ? road->reduce_buffer : road->user_rhs);
        const I* const p = r->permutation.data();
        for (int64_t j = 0; j < columns; ++j) {
            std::fill_n(v + j * n, first, T(0));
            for (int64_t i = first; i < n; ++i) v[j * n + i] = b[j * n + p[i]];
        }
    }
    comm.broadcast(v, n * columns);
    return 0;
}

/// x[j][u] = v[j][Q[u]] from rank 0's solve vector, into b under entry 5; a partial solve writes
/// only the trailing block's positions.
template <Value T, Index I>
I backward_permutation(ClusterRecord<I>* r) {
    RowRoad<I>* road = r ? r->numeric : nullptr;
    if (!road || !road->solve_vector) return ksv_bad_input;
    const Communicator<I> comm(r->communicator);
    const int64_t n = r->n, columns = road->solve_columns;
    const I format = entry(*road, entry_vector_format);
    T* const x =
        static_cast<T*>(format == 2                                  ? road->reduce_buffer
                        : entry(*road, entry_solution_over_rhs) != 0 ? road->user_rhs
                                                                     : road->user_solution);
    if (comm.is_root()) {
        const T* const v = static_cast<const T*>(road->solve_vector);
        const bool partial = has_partial_solution(entry(*road, entry_partial_solve));
        const int64_t first = partial ? n - trailing_order(*r) : 0;
        const I* const p = r->permutation.data();
        const I* const q = r->inverse_permutation.data();
        for (int64_t j = 0; j < columns; ++j) {
            if (first == 0) {
                for (int64_t u = 0; u < n; ++u) x[j * n + u] = v[j * n + q[u]];
            } else {
                for (int64_t i = first; i < n; ++i) x[j * n + p[i]] = v[j * n + i];
            }
        }
    }
    if (format == 3) comm.broadcast(x, n * columns);
    return 0;
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_][sp_]{fwd,bwd}_perm_sol_{real,cmplx}
#define ZUL_PERMUTATIONS_OF_KIND(prefix, I, kind, T)                                   \
    ZUL_EXPORT I prefix##fwd_perm_sol_##kind(zul::cluster::ClusterRecord<I>* record) { \
        return zul::cluster::forward_permutation<T>(record);                           \
    }                                                                                  \
    ZUL_EXPORT I prefix##bwd_perm_sol_##kind(zul::cluster::ClusterRecord<I>* record) { \
        return zul::cluster::backward_permutation<T>(record);                          \
    }
#define ZUL_PERMUTATIONS(prefix, I, R)           \
    ZUL_PERMUTATIONS_OF_KIND(prefix, I, real, R) \
    ZUL_PERMUTATIONS_OF_KIND(prefix, I, cmplx, std::complex<R>)
ZUL_CKSV_FOR_EACH_REAL_BUILD(ZUL_PERMUTATIONS)
