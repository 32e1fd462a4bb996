// The phases of the distributed solver's row road, on the layout of its own analysis. Each runs
// on every process of the record's communicator, and gives every process the same
// ksv_error_code.
#pragma once

#include "core/cluster/panels.h"
#include "platform/cluster/rows.h"

namespace zul::cluster {

/// After the analysis: deals the supernodes over the process tree and places each share.
template <Index I>
I lay_out_rows(DistributedRecord<I>& record, I type, bool single);

/// Factors, as matrix `number` from 1, rank 0's matrix `a` in the analysed pattern. The
/// statistics go to the three entries of `parameters` on every process; with entry 35 the Schur
/// block goes to rank 0's `schur_output`.
template <Index I>
I factor_rows(DistributedRecord<I>& record, I number, const CallerMatrix<I>& a, void* schur_output,
              I* parameters);

/// The solve that `phase` names, from b to x on rank 0, and the refinement that entry 7 asks for.
template <Index I>
I solve_rows(DistributedRecord<I>& record, I number, I phase, I nrhs, void* b, void* x,
             const CallerMatrix<I>& a, I* parameters);

/// The staged allocation's stage of the numeric phase: the current factor's share.
template <Index I>
int allocate_row_stage(ClusterRecord<I>* record, int stage);

}  // namespace zul::cluster
