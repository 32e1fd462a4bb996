// The phases of the distributed solver's panel road. Each runs on every process of the record's
// communicator, and gives every process the same ksv_error_code.
#pragma once

#include "platform/cluster/handle.h"

namespace zul::cluster {

/// After rank 0's analysis: cuts the static tree for the processes and hands out the structure.
template <Index I>
I lay_out_panels(DistributedRecord<I>& record, I type, bool single);

/// Factors, as matrix `number` from 1, the values that rank 0 holds (a whole matrix in the analysed
/// pattern, or null on the other ranks). The statistics go to the three entries of `parameters` on
/// every process.
template <Index I>
I factor_panels(DistributedRecord<I>& record, I number, const void* values, I* parameters);

/// Rank 0's matrix in the analysed pattern, from which the refinement takes its residuals.
template <Index I>
struct CallerMatrix {
    const I* row_pointer = nullptr;
    const I* columns = nullptr;
    const void* values = nullptr;
    I base = 1;

    bool complete() const { return row_pointer && columns && values; }
};

/// The solve that `phase` names, from b to x on rank 0, and the refinement that entry 7 asks for.
template <Index I>
I solve_panels(DistributedRecord<I>& record, I number, I phase, I nrhs, void* b, void* x,
               const CallerMatrix<I>& a, I* parameters);

}  // namespace zul::cluster
