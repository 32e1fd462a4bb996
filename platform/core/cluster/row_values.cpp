// The matrix values of a factorization on the row road: each process's own input rows, taken
// from rank 0's matrix or as the caller passed them, and the library's copy of them into the
// shares of the factor.
#include <cmath>

#include "core/cluster/rows.h"
#include "core/cluster/stored_pattern.h"
#include "platform/cluster/values.h"
#include "platform/solver/codes.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// The library's copy of the values of the road's build and value kind.
template <Index I>
int32_t run_copy(const RowRoad<I>& road, ClusterRecord<I>* r) {
    return run_entry(road, r,
                     {zul_cksv_copy_a2l_value_real, zul_cksv_copy_a2l_value_cmplx,
                      zul_cksv_sp_copy_a2l_value_real, zul_cksv_sp_copy_a2l_value_cmplx},
                     {zul_cksv_lp64_copy_a2l_value_real, zul_cksv_lp64_copy_a2l_value_cmplx,
                      zul_cksv_lp64_sp_copy_a2l_value_real, zul_cksv_lp64_sp_copy_a2l_value_cmplx});
}

/// Each process's own rows of rank 0's matrix, in the record's pattern, by one rooted scatter.
template <Value T, Index I>
I scatter_own_values(const Communicator<I>& comm, const ClusterRecord<I>& r, I type,
                     const CallerMatrix<I>& a, Buffer<std::byte>& own) {
    const int64_t n = r.n;
    const int P = comm.size();
    StoredPattern<I> stored;
    Buffer<T> values;
    Buffer<I> counts(P, 128), displacements(P, 128);
    own = Buffer<std::byte>((std::max<int64_t>(r.local_entry_count, 1)) * int64_t{sizeof(T)}, 128);
    bool made = counts && displacements && own;
    if (comm.is_root()) {
        const bool full = is_unsymmetric(type);
        made = made && stored.build(n, a.row_pointer, a.columns, a.base, full) &&
               stored_values(stored, n, a.row_pointer, a.columns, static_cast<const T*>(a.values),
                             a.base, full, is_hermitian(type), values);
    }
    if (!comm.all_succeeded(made)) return ksv_no_memory;
    if (comm.is_root()) {
        for (int p = 0; p < P; ++p) {
            const I first = r.process_row_ranges[2 * p], last = r.process_row_ranges[2 * p + 1];
            displacements[p] = last >= first ? stored.pointer[first] : I(0);
            counts[p] = last >= first ? stored.pointer[last + 1] - stored.pointer[first] : I(0);
        }
    }
    comm.scatterv(values.data(), counts.data(), displacements.data(),
                  reinterpret_cast<T*>(own.data()), r.local_entry_count);
    return ksv_success;
}

/// The largest magnitude of the matrix, by which small pivots are measured, the same on every
/// process.
template <Value T, Index I>
bool largest_magnitude(const Communicator<I>& comm, const ClusterRecord<I>& r, const T* own,
                       double& largest) {
    double mine = 0;
    for (int64_t e = 0; e < r.local_entry_count; ++e)
        mine = std::max(mine, double(std::abs(own[e])));
    Buffer<double> all(comm.size(), 128);
    if (!comm.all_succeeded(bool(all))) return false;
    comm.allgather(&mine, all.data(), 1);
    largest = *std::max_element(all.data(), all.data() + comm.size());
    return true;
}

}  // namespace

template <Index I>
I take_values(DistributedRecord<I>& record, const RowValues<I>& input, double& largest) {
    const Communicator<I>& comm = record.comm;
    ClusterRecord<I>& r = *record.layout;
    RowRoad<I>& road = *record.rows;
    return with_value_type(road, [&]<Value T>(T) -> I {
        if (!input.own_rows) {
            if (const I error = scatter_own_values<T>(comm, r, road.matrix_type, input.whole,
                                                      road.own_values)) {
                return error;
            }
            road.local_values = road.own_values.data();
        } else {
            road.own_values = {};
            road.local_values = input.own;
        }
        return largest_magnitude(comm, r, static_cast<const T*>(road.local_values), largest)
                   ? I(ksv_success)
                   : I(ksv_no_memory);
    });
}

template <Index I>
I copy_into_factor(DistributedRecord<I>& record) {
    const Communicator<I>& comm = record.comm;
    ClusterRecord<I>& r = *record.layout;
    RowRoad<I>& road = *record.rows;
    const int64_t bytes = road.value_bytes();
    // The copy releases the completed rows' room, which the factorization provides again.
    const bool made = provide(road.gathered_values, gathered_capacity(r, road) * bytes) &&
                      provide(road.u_contribution, completed_capacity(r) * bytes);
    if (!comm.all_succeeded(made)) return ksv_no_memory;
    const I error = I(run_copy(road, &r));
    road.local_values = nullptr;
    road.own_values = {};
    // In memory the values are placed, and the gathered rows are read no more.
    if (road.parameters[entry_out_of_core] == 0) road.gathered_values = {};
    return error;
}

#define ZUL_INSTANTIATE(I)                                                       \
    template I take_values(DistributedRecord<I>&, const RowValues<I>&, double&); \
    template I copy_into_factor(DistributedRecord<I>&);
ZUL_INSTANTIATE(int32_t)
ZUL_INSTANTIATE(int64_t)
#undef ZUL_INSTANTIATE

}  // namespace zul::cluster
