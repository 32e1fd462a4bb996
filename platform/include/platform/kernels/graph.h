// The sequential graph kernels. Their arrays are untyped; the tokens of a name give the types.
//
// A family has a list macro, which calls X once for each member, and a macro that makes the
// member's Kernel from the same arguments. The library's instances come from the same lists.
#pragma once

#include "platform/loader.h"
#include "support/graph_types.h"

namespace zul::kernel {

template <Name Text, class Signature>
using Graph = Kernel<Text, Signature, Naming::suffix>;

// ---- Balancing ---------------------------------------------------------------------------------

/// Cuts [0, n) into `count` parts of about equal numbers of entries, and stores the number of rows
/// without entries in `empty` unless that is null.
using GraphBalancing = int(int64_t n, int32_t count, const void* pointers, int64_t* parts,
                           int64_t* empty);

#define ZUL_GRAPH_BALANCING_KERNEL(p) \
    kernel::Graph<"zul_graph_compute_work_balancing_def_" #p "_i64_i64", kernel::GraphBalancing>

// ---- Sorting -----------------------------------------------------------------------------------

/// Ascending and in place. The array may be null when n is 0.
using GraphSort = int(int64_t n, void* indices);

#define ZUL_GRAPH_SORT_KERNEL(i) \
    kernel::Graph<"zul_graph_sort1_def_i64_" #i "_fp32", kernel::GraphSort>

// ---- Matrix times dense vector -----------------------------------------------------------------

/// The rows (CSR) or columns (CSC) [begin, end). The matrix arrays start at the range's first
/// pointer and first entry. For rows y starts at the range and x is whole; for columns x starts at
/// the range and y is whole, and the products are folded into it.
using GraphMxv = int(int64_t begin, int64_t end, void* y, const void* x, const void* values,
                     const void* pointers, const void* indices);

/// Folds elements [begin, end) of `count` scratch vectors, `stride` apart, into y.
using GraphMerge = int(int64_t begin, int64_t end, int64_t stride, int32_t count,
                       const void* scratch, void* y);

#define ZUL_GRAPH_MXV_FAMILY(X, VALUE_TYPES, ring, o, accumulator) \
    ZUL_GRAPH_PATTERNS(VALUE_TYPES, X, ring, o, , accumulator)     \
    ZUL_GRAPH_PATTERNS(VALUE_TYPES, X, ring, o, _nomatval, accumulator)

// X(semiring, output type, nomatval flag, accumulator flag, pointer, index and value types). These
// exist for both forms...
#define ZUL_GRAPH_MXV_PLUS_TIMES(X)                                    \
    ZUL_GRAPH_MXV_FAMILY(X, ZUL_GRAPH_VALUE_TYPES, plus_times, fp32, ) \
    ZUL_GRAPH_MXV_FAMILY(X, ZUL_GRAPH_VALUE_TYPES, plus_times, i32, )
#define ZUL_GRAPH_MXV_ANY_TIMES(X)                                    \
    ZUL_GRAPH_MXV_FAMILY(X, ZUL_GRAPH_VALUE_TYPES, any_times, fp32, ) \
    ZUL_GRAPH_MXV_FAMILY(X, ZUL_GRAPH_VALUE_TYPES, any_times, i32, )
#define ZUL_GRAPH_MXV_MIN_PLUS(X) ZUL_GRAPH_MXV_FAMILY(X, ZUL_GRAPH_ONLY_I32, min_plus, i32, )
// ...and these for CSR alone.
#define ZUL_GRAPH_MXV_PLUS_TIMES_ACCUMULATING(X) \
    ZUL_GRAPH_MXV_FAMILY(X, ZUL_GRAPH_VALUE_TYPES, plus_times, fp32, _plus)
#define ZUL_GRAPH_MXV_MIN_PLUS_ACCUMULATING(X) \
    ZUL_GRAPH_MXV_FAMILY(X, ZUL_GRAPH_ONLY_I32, min_plus, i32, _min)

#define ZUL_GRAPH_MXV_CSC(X) \
    ZUL_GRAPH_MXV_PLUS_TIMES(X) ZUL_GRAPH_MXV_ANY_TIMES(X) ZUL_GRAPH_MXV_MIN_PLUS(X)
#define ZUL_GRAPH_MXV_CSR(X) \
    ZUL_GRAPH_MXV_CSC(X)     \
    ZUL_GRAPH_MXV_PLUS_TIMES_ACCUMULATING(X) ZUL_GRAPH_MXV_MIN_PLUS_ACCUMULATING(X)

#define ZUL_GRAPH_MXV_CSR_KERNEL(ring, o, nomatval, accumulator, p, i, v)                        \
    kernel::Graph<"zul_graph_mxv_" #ring "_" #o #nomatval #accumulator "_def_" #p "_" #i "_" #v, \
                  kernel::GraphMxv>
#define ZUL_GRAPH_MXV_CSC_KERNEL(ring, o, nomatval, p, i, v)                            \
    kernel::Graph<"zul_graph_mxv_csc_" #ring "_" #o #nomatval "_def_" #p "_" #i "_" #v, \
                  kernel::GraphMxv>

// X(semiring, output type, pointer and index types). The name carries only the semiring's monoid.
#define ZUL_GRAPH_MERGES(X)                 \
    ZUL_GRAPH_PATTERNS(X, plus_times, fp32) \
    ZUL_GRAPH_PATTERNS(X, plus_times, i32)  \
    ZUL_GRAPH_PATTERNS(X, any_times, fp32)  \
    ZUL_GRAPH_PATTERNS(X, any_times, i32) ZUL_GRAPH_PATTERNS(X, min_plus, i32)
#define ZUL_GRAPH_MONOID_plus_times "plus"
#define ZUL_GRAPH_MONOID_any_times "any"
#define ZUL_GRAPH_MONOID_min_plus "min"
#define ZUL_GRAPH_MERGE_KERNEL(ring, o, p, i)                                          \
    kernel::Graph<"zul_graph_merge_" ZUL_GRAPH_MONOID_##ring "_def_" #p "_" #i "_" #o, \
                  kernel::GraphMerge>

// ---- Matrix times matrix -----------------------------------------------------------------------

// X(output type, pointer, index and value types)
#define ZUL_GRAPH_MXM(X) ZUL_GRAPH_FORMS(X, i32) ZUL_GRAPH_FORMS(X, i64) ZUL_GRAPH_FORMS(X, fp32)

/// Stores the number of entries of each row i of A B in c_pointers[i + 1]. `marker` has an element
/// for each column, all -1 before the first row, and belongs to the kernel from then on.
using GraphGustavsonCount = int(int64_t begin, int64_t end, const void* a_pointers,
                                const void* a_indices, const void* b_pointers,
                                const void* b_indices, void* c_pointers, int64_t* marker);

/// Fills the counted rows, in ascending column order.
using GraphGustavsonFill = int(int64_t begin, int64_t end, const void* a_pointers,
                               const void* a_indices, const void* a_values, const void* b_pointers,
                               const void* b_indices, const void* b_values, const void* c_pointers,
                               void* c_indices, void* c_values, int64_t* marker);

#define ZUL_GRAPH_GUSTAVSON_COUNT_KERNEL(p, i) \
    kernel::Graph<"zul_graph_mxm_gus_phase1_def_" #p "_" #i "_fp32", kernel::GraphGustavsonCount>
#define ZUL_GRAPH_GUSTAVSON_FILL_KERNEL(o, p, i, v)                                   \
    kernel::Graph<"zul_graph_mxm_gus_phase2_plus_times_" #o "_def_" #p "_" #i "_" #v, \
                  kernel::GraphGustavsonFill>

/// Fills rows of C, whose pattern is the mask's, from rows of A and columns of B in any order. Null
/// values of A or B count as 1. When `mask_values` is not null, C's values come in as the mask's
/// and a zero bars its position. Positions that receive nothing hold 0; with `mark_zombies` they
/// also get a negative index, and their number is returned.
using GraphDot = int64_t(int64_t begin, int64_t end, const void* mask_values,
                         const void* a_pointers, const void* a_indices, const void* a_values,
                         const void* b_pointers, const void* b_indices, const void* b_values,
                         const void* c_pointers, void* c_indices, void* c_values,
                         int32_t mark_zombies);

/// The same when the mask is A. C's arrays start at row `begin`.
using GraphAliasedDot = int64_t(int64_t begin, int64_t end, const void* a_pointers,
                                const void* a_indices, const void* a_values, const void* b_pointers,
                                const void* b_indices, const void* b_values, void* c_indices,
                                void* c_values, int32_t mark_zombies);

// X(output type, nomatval flag, nomaskval flag, pointer, index and value types)
#define ZUL_GRAPH_ALIASED_DOT_FAMILY(X, o) \
    ZUL_GRAPH_FORMS(X, o, , )              \
    ZUL_GRAPH_FORMS(X, o, , _nomaskval)    \
    ZUL_GRAPH_FORMS(X, o, _nomatval, ) ZUL_GRAPH_FORMS(X, o, _nomatval, _nomaskval)
#define ZUL_GRAPH_ALIASED_DOTS(X) \
    ZUL_GRAPH_ALIASED_DOT_FAMILY(X, i32) ZUL_GRAPH_ALIASED_DOT_FAMILY(X, i64)

#define ZUL_GRAPH_DOT_KERNEL(o, p, i, v)                                                       \
    kernel::Graph<"zul_graph_mxm_dot_fallback_phase2_plus_times_" #o "_def_" #p "_" #i "_" #v, \
                  kernel::GraphDot>
#define ZUL_GRAPH_ALIASED_DOT_KERNEL(o, nomatval, nomaskval, p, i, v)                    \
    kernel::Graph<"zul_graph_mxm_dot_aliased_phase2_plus_times_" #o #nomatval #nomaskval \
                  "_def_" #p "_" #i "_" #v,                                              \
                  kernel::GraphAliasedDot>

// ---- Row blocks --------------------------------------------------------------------------------
// A block is a run of rows with the same list of columns, so one search serves them all.

/// Stores the first row of each block and the end row. A block has at most `max_height` rows.
using GraphRowBlocking = int(int64_t rows, const void* pointers, const void* indices,
                             void* block_rows, int64_t* blocks, int64_t max_height);

/// Stores the running sums of the blocks' widths and of their entries. size_a becomes the most
/// entries of a block, size_b and size_c the most rows.
using GraphBlockPointers = int(int64_t rows, const void* pointers, const void* indices,
                               const void* block_rows, int64_t blocks, int64_t max_height,
                               void* width_sums, void* entry_sums, int64_t* size_a, int64_t* size_b,
                               int64_t* size_c);

#define ZUL_GRAPH_ROW_BLOCKING_KERNEL(p, i)                                     \
    kernel::Graph<"zul_graph_vbsr_compute_row_blocking_def_" #p "_" #i "_fp32", \
                  kernel::GraphRowBlocking>
#define ZUL_GRAPH_BLOCK_POINTERS_KERNEL(p, i)                                \
    kernel::Graph<"zul_graph_vbsr_compute_ia_arrays_def_" #p "_" #i "_fp32", \
                  kernel::GraphBlockPointers>

/// Gathers a block's columns, and its values column by column. `pointers` starts at its first row.
using graph_fill_block =
    Graph<"zul_graph_vbsr_fill_block_def_i64_i64_i32",
          int(int64_t height, int64_t width, const int64_t* pointers, const int64_t* indices,
              const int32_t* values, int64_t* row_begins, int64_t* row_ends, int64_t* block_columns,
              int32_t* block_values)>;

/// The product of a gathered block of one row with B's columns, with the block as its own mask.
using graph_row_dot = Graph<"zul_graph_plus_times_int32_sparse_dot_def_i64_i64_i32",
                            int(int64_t width, const int64_t* block_columns,
                                const int32_t* block_values, const int64_t* b_pointers,
                                const int64_t* b_indices, const int32_t* b_values, int32_t* c_row)>;

/// The same for a higher block. `c_pointers` starts at its first row.
using graph_block_dot =
    Graph<"zul_graph_plus_times_int32_vbsr_sparse_dot_def_i64_i64_i32",
          int(int64_t width, int64_t height, const int64_t* block_columns,
              const int32_t* block_values, const int64_t* b_pointers, const int64_t* b_indices,
              const int32_t* b_values, int64_t* row_begins, int32_t* sums,
              const int64_t* c_pointers, const int64_t* c_indices, int32_t* c_values)>;

}  // namespace zul::kernel
