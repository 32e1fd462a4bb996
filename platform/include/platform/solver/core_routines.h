// The core's routines that the library's analysis and factorization drivers call. Those that give
// an int give a ksv_error_code.
#pragma once

#include "platform/solver/builds.h"
#include "platform/solver/record.h"

namespace zul::solver::ksv {

/// Allocates `adjacency_index`, `adjacency_pointer_copy` and `full_pattern_pointer`.
inline constexpr int32_t adjacency_request = -1002;
ZUL_KSV_BY_BUILD(ksv_f_alloc_data, int(Record<I>* record, int32_t request))

/// Sorts `keys` and moves `companions` with them. The work arrays are not needed.
ZUL_KSV_BY_WIDTH(kgiqsort_quarven, void(const I* length, I* keys, I* companions, int64_t*, I*))

ZUL_KSV_BY_BUILD(pvmovxy, void(const I* count, const R* from, R* to))

/// Prints the heading of the progress report for mode -1, and else the percentage.
enum ProgressMode : int32_t { progress_start = -1, progress_percent = 1 };
ZUL_KSV_BY_BUILD(prints_per_cent, void(const int32_t* mode, const int32_t* percent))

// ---- The sequential factorization ----

/// Works on the supernodes `first` to `last` of the current factor, and adds to `statistics`.
/// `status` receives the result too.
template <Index I>
using SupernodeRangeRoutine = int(Record<I>* record, I, I thread_count, void* thread_counter_block,
                                  const void* kernel_control_block, I first, I last, I,
                                  I* statistics, I* status);

/// Factors them. Out of core they are one chunk, which fct_right_single has prepared.
ZUL_KSV_BY_VALUE(ksv_fct_single, ksv_fct_single_real, ksv_fct_single_cmplx,
                 SupernodeRangeRoutine<I>)
/// Fills a chunk's panels and applies the updates of the supernodes that are on file.
ZUL_KSV_BY_VALUE(ksv_fct_right_single, ksv_fct_right_single_real, ksv_fct_right_single_cmplx,
                 SupernodeRangeRoutine<I>)
/// Writes L11^-1 of each factored one, as a full square, into `inverse_values`.
ZUL_KSV_BY_BUILD(ksv_inverse_single_real, SupernodeRangeRoutine<I>)

/// Move `count` elements between `buffer` and an offset of one part of the current factor's files.
ZUL_KSV_BY_BUILD(ksv_ooc_read, int(Record<I>* record, I part, void* buffer, int64_t offset,
                                   int64_t count, I element_size))
ZUL_KSV_BY_BUILD(ksv_ooc_write, int(Record<I>* record, I part, const void* buffer, int64_t offset,
                                    int64_t count, I element_size))

// ---- The static tree ----

/// The supernodes of the node at `level` over `leaf`, from the first 2 `leaves` pairs of `table`.
/// Gives 0, or 1 and an empty range when there is no such node.
ZUL_KSV_BY_WIDTH(get_ddist_bounds, I(I* first, I* last, const I* table, const I* leaf,
                                     const I* leaves, const I* level, const I* levels))

/// Writes pair p L + k of `by_level`: what process p of `processes` factors at level k, and in
/// `node_processes`, node by node in heap order, the first and last rank that share it. A level-0
/// node goes whole to its first process; a node above is dealt among its processes in contiguous
/// ranges of about equal work, in rank order, the first taking the first supernode.
ZUL_KSV_BY_WIDTH(new_pdist_calc,
                 void(const I*, const I* inner_nodes, const I*, const I* leaves, I* by_level,
                      const I* inner_pairs, const I* levels, const I* levels_again, I* error,
                      const int64_t* factor_column_pointer, const I* supernode_first_column,
                      const I* table, const I* thread_count, I* scratch, const I*, const I*,
                      const void*, const void*, const I* column_supernode, const I*, const I*))

/// The rank whose range in `by_level` (pairs p L + k) holds `panel`, looking at the levels from
/// `from_level` to `to_level`; `from_level` receives the level found. Gives -1 when none does.
ZUL_KSV_BY_WIDTH(rank_of_panel, I(const I* panel, const I* by_level, const int32_t* processes,
                                  I* from_level, const I* to_level, const I* levels))

}  // namespace zul::solver::ksv
