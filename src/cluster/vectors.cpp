// Right-hand sides and solutions of the distributed input: rank 0 receives the sum of every
// process's rows of the right-hand sides, and hands every process its rows of the solution.
#include "cluster/assembly.h"
#include "platform/solver/builds.h"
#include "support/export.h"
#include "zul/cluster.h"

namespace zul::cluster {
namespace {

/// The ranges of all processes, checked alike everywhere: -3 for one outside 1..n, or for global
/// values that one process does not share.
template <Index I>
int64_t check_ranges(const Communicator<I>& comm, const InputForm& form, int64_t type,
                     int64_t nrhs) {
    Ranges<I> ranges;
    if (const int64_t error = exchange_ranges(comm, form, ranges, type, nrhs)) return error;
    if (form.n < 1 || !ranges_in_bounds(ranges, comm.size(), form.n)) return solver::ksv_bad_input;
    return 0;
}

/// Where this process's rows lie in one vector, in reals; `error` as the checks left it.
struct Span {
    int64_t error = solver::ksv_bad_input;
    int64_t length = 0, own_begin = 0, own = 0;

    template <Index I>
    Span(const Communicator<I>& comm, I n, I nrhs, I type, const I* parameters) {
        if (!comm.valid()) return;
        const InputForm form(n, type, parameters);
        if ((error = check_ranges(comm, form, type, nrhs))) return;
        const int64_t reals = form.block * form.components;
        length = form.n * reals;
        own_begin = (form.first - 1) * reals;
        own = form.rows() * reals;
    }
};

template <Real R, Index I>
void assemble_rhs(const I* n, const I* nrhs, const I* type, const I* parameters, const R* local,
                  R** complete, const int32_t* handle, I* error) {
    const Communicator<I> comm(*handle);
    const Span span(comm, *n, *nrhs, *type, parameters);
    if ((*error = I(span.error))) return;
    const int64_t length = span.length, own_begin = span.own_begin, own = span.own;
    Buffer<R> work(length, 128);
    if ((*error = I(agree(comm, bool(work))))) return;
    Buffer<R> whole = buffer_if<R>(comm.is_root(), *nrhs * length);
    if ((*error = I(agree(comm, bool(whole) || !comm.is_root())))) return;
    std::fill_n(work.data(), length, R(0));
    for (int64_t k = 0; k < *nrhs; ++k) {
        std::copy_n(local + k * own, own, work.data() + own_begin);
        comm.reduce_sum(work.data(), whole.data() + k * length, length);
    }
    if (comm.is_root()) *complete = whole.release();
}

template <Real R, Index I>
void distribute_solution(const I* n, const I* nrhs, const I* type, const I* parameters,
                         const R* complete, R* local, const int32_t* handle, I* error) {
    const Communicator<I> comm(*handle);
    const Span span(comm, *n, *nrhs, *type, parameters);
    if ((*error = I(span.error))) return;
    const int64_t length = span.length, own_begin = span.own_begin, own = span.own;
    Buffer<R> work = buffer_if<R>(!comm.is_root(), length);
    if ((*error = I(agree(comm, bool(work) || comm.is_root())))) return;
    for (int64_t k = 0; k < *nrhs; ++k) {
        // Rank 0 sends straight from the caller's array.
        R* vector = comm.is_root() ? const_cast<R*>(complete) + k * length : work.data();
        comm.broadcast(vector, length);
        std::copy_n(vector + own_begin, own, local + k * own);
    }
}

}  // namespace
}  // namespace zul::cluster

// zul_ksv_[lp64_][sp_]assemble_rhs_full, zul_ksv_[lp64_][sp_]distr_sol
#define ZUL_RHS_AND_SOLUTION(prefix, R, I)                                                         \
    ZUL_EXPORT void prefix##assemble_rhs_full(                                                     \
        const void*, const I* n, const I* nrhs, const I* type, const I* parameters, const void*,   \
        const R* local, R** complete, const int32_t* comm, I* error) {                             \
        zul::cluster::assemble_rhs<R, I>(n, nrhs, type, parameters, local, complete, comm, error); \
    }                                                                                              \
    ZUL_EXPORT void prefix##distr_sol(const void*, const I* n, const I* nrhs, const I* type,       \
                                      const I* parameters, const R* complete, R* local,            \
                                      const int32_t* comm, I* error) {                             \
        zul::cluster::distribute_solution<R, I>(n, nrhs, type, parameters, complete, local, comm,  \
                                                error);                                            \
    }
ZUL_KSV_FOR_EACH_BUILD(ZUL_RHS_AND_SOLUTION)
