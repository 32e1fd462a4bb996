// The phases of the distributed solver's row road, on the layout of its own analysis. Each runs
// on every process of the record's communicator, and gives every process the same
// ksv_error_code.
#pragma once

#include "core/cluster/panels.h"
#include "platform/cluster/rows.h"

namespace zul::cluster {

/// Keeps the first failure of a kernel in its error word.
template <Index I>
void keep(I* error, int status) {
    if (error && *error == 0 && status != 0) *error = I(status);
}

/// After the analysis: deals the supernodes over the process tree and places each share.
template <Index I>
I lay_out_rows(DistributedRecord<I>& record, I type, bool single);

/// The matrix values of a factorization: rank 0's whole matrix, or, with `own_rows` set on every
/// process, each process's own rows in the analysed pattern at `own`.
template <Index I>
struct RowValues {
    CallerMatrix<I> whole;
    bool own_rows = false;
    const void* own = nullptr;
};

template <Index I>
using RecordEntry = int32_t(ClusterRecord<I>*);

/// Calls the library's entry of the road's build and value kind, among those of the 64-bit and
/// the 32-bit builds, each listed as double real, double complex, single real, single complex.
template <Index I>
int32_t run_entry(const RowRoad<I>& road, ClusterRecord<I>* r,
                  RecordEntry<int64_t>* const (&wide)[4],
                  RecordEntry<int32_t>* const (&narrow)[4]) {
    const int at = 2 * road.single + solver::is_complex(road.matrix_type);
    if constexpr (sizeof(I) == 8) {
        return wide[at](r);
    } else {
        return narrow[at](r);
    }
}

/// Each process's own rows of the matrix into `local_values`, and the largest magnitude of the
/// matrix on every process.
template <Index I>
I take_values(DistributedRecord<I>& record, const RowValues<I>& input, double& largest);

/// The values taken into the current factor's shares, through the library's copy.
template <Index I>
I copy_into_factor(DistributedRecord<I>& record);

/// Factors, as matrix `number` from 1, the matrix `input` in the analysed pattern. The
/// statistics go to the three entries of `parameters` on every process; with entry 35 the Schur
/// block goes to rank 0's `schur_output`.
template <Index I>
I factor_rows(DistributedRecord<I>& record, I number, const RowValues<I>& input, void* schur_output,
              I* parameters);

/// The solve that `phase` names, from b to x on rank 0, and the refinement that entry 7 asks for.
template <Index I>
I solve_rows(DistributedRecord<I>& record, I number, I phase, I nrhs, void* b, void* x,
             const CallerMatrix<I>& a, I* parameters);

/// The staged allocation's stage of the numeric phase: the current factor's share.
template <Index I>
int allocate_row_stage(ClusterRecord<I>* record, int stage);

}  // namespace zul::cluster
