// The exported routines through which the graph operations call one another.
#pragma once

#include "graph/records.h"
#include "support/export.h"

namespace zul::graph {

// ---- Records -----------------------------------------------------------------------------------

ZUL_EXPORT Status zul_graph_internal_vbsr_create_internal(Blocks** blocks);
ZUL_EXPORT Status zul_graph_internal_vbsr_destroy_internal(Blocks** blocks);

/// Return a record to its created state; with `keep`, without releasing anything.
ZUL_EXPORT Status zul_graph_matrix_set_to_default_thr(Matrix* a, i32 keep);
ZUL_EXPORT Status zul_graph_vector_set_to_default_thr(Vector* v, i32 keep);

/// Copies every field, so that ownership moves.
ZUL_EXPORT Status zul_graph_matrix_shallow_copy_internals_thr(Matrix* to, const Matrix* from);
ZUL_EXPORT Status zul_graph_descriptor_copy_thr(Descriptor* to, const Descriptor* from);
ZUL_EXPORT Status zul_graph_swap_with_transpose_thr(Matrix* a);
ZUL_EXPORT Type zul_graph_compute_semiring_data_type_thr(Semiring semiring);

// ---- Transposition -----------------------------------------------------------------------------

/// Builds the form other than `source` (a Side), unless it is usable. From CSR, `wide_indices` 0
/// prefers the 32-bit indices and 1 demands int64 ones. `pattern` 1 leaves the values out.
ZUL_EXPORT Status zul_graph_create_transposed_format_thr(Matrix* a, i32 source, i32 wide_indices,
                                                         i32 pattern);

// ---- Matrix times matrix -----------------------------------------------------------------------

ZUL_EXPORT Status zul_graph_check_that_matrices_types_are_equal_thr(const Matrix* a,
                                                                    const Matrix* b, i32 a_pattern,
                                                                    i32 b_pattern);
ZUL_EXPORT Status zul_graph_check_if_matrix_needs_transposition_thr(const Matrix* a, i32 by_columns,
                                                                    i32 transpose, i32 pattern,
                                                                    i32* must_build,
                                                                    i32* reads_csc);

/// Installs the product in c, which holds no arrays, or leaves c as it is.
using MxmDriver = Status(Matrix* c, Matrix* mask, Accumulator, Matrix* a, Matrix* b,
                         const Descriptor*);
/// Chooses the driver by the mask. c may hold a matrix, and may be an operand.
using MxmDispatch = Status(Matrix* c, Matrix* mask, Accumulator, Matrix* a, Matrix* b,
                           const Descriptor*, i32, i32);

/// X(name of the output type, its token)
#define ZUL_GRAPH_MXM_DRIVERS(X) X(fp32, fp32) X(int32, i32) X(int64, i64)

#define ZUL_DECLARE(name, o)                                               \
    ZUL_EXPORT MxmDispatch zul_graph_mxm_plus_times_##name##_dispatch_thr; \
    ZUL_EXPORT MxmDriver zul_graph_mxm_plus_times_##name##_dot_thr;        \
    ZUL_EXPORT MxmDriver zul_graph_mxm_plus_times_##name##_gus_thr;
ZUL_GRAPH_MXM_DRIVERS(ZUL_DECLARE)
#undef ZUL_DECLARE

ZUL_EXPORT Status zul_graph_optimize_mxm_thr(Matrix* a);
ZUL_EXPORT Status zul_graph_convert_to_vbsr_thr(Matrix* a);

ZUL_EXPORT Status zul_graph_is_supported_apply_matrix_mask_thr(const Matrix* a, const Matrix* mask,
                                                               Accumulator, const Descriptor*);
/// Filters a CSR result in place by a mask that is one row-major array of values.
ZUL_EXPORT Status zul_graph_apply_matrix_mask_thr(Matrix* result, const Matrix* mask, Accumulator,
                                                  const Descriptor*, i32 check);

// ---- Matrix times vector -----------------------------------------------------------------------

/// w = A u. The entry has checked the operands, and has transposed A if that was asked for.
using MxvDriver = Status(Vector* w, Vector* mask, Accumulator, Matrix* a, Vector* u,
                         const Descriptor*, i32, i32);

ZUL_EXPORT MxvDriver zul_graph_mxv_plus_times_fp32_thr;
ZUL_EXPORT MxvDriver zul_graph_mxv_plus_times_int32_thr;
ZUL_EXPORT MxvDriver zul_graph_mxv_min_plus_int32_thr;
ZUL_EXPORT MxvDriver zul_graph_mxv_any_times_fp32_thr;
ZUL_EXPORT MxvDriver zul_graph_mxv_any_times_int32_thr;

inline constexpr int parts_per_thread = 8;

ZUL_EXPORT Status zul_graph_optimize_mxv_thr(Matrix* a);

/// Fills count + 1 boundaries over n rows and counts the rows without entries. Returns 0, -1 for a
/// wrong type, or the kernel's failure.
ZUL_EXPORT i32 zul_graph_create_balancing_thr(i64 n, i32 count, const void* pointers,
                                              Type pointer_type, i64* parts, i64* empty);

/// Gives a matrix held as CSC its row pointers, and counts its rows without entries.
ZUL_EXPORT Status zul_graph_compute_csr_ia_and_nempty_rows_thr(Matrix* a);

}  // namespace zul::graph
