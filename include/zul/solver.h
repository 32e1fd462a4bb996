/* The sparse direct solver. docs/solver.md explains the phases, parameters and errors. */
#ifndef ZUL_SOLVER_H
#define ZUL_SOLVER_H

#include "zul/types.h"

/* Runs one phase on a matrix in compressed rows: the upper triangle for types 2, -2, 4, -4 and 6,
 * all of it for 11 and 13. `handle` starts zeroed, and `factor` (from 1) picks one of `max_factors`
 * factors of one pattern. An argument that the phase does not need may be null. */
ZUL_API void zul_ksv_quarven(void* handle[64], const int64_t* max_factors, const int64_t* factor,
                             const int64_t* type, const int64_t* phase, const int64_t* n,
                             const void* values, const int64_t* row_pointer, const int64_t* columns,
                             const int64_t* permutation, const int64_t* nrhs,
                             int64_t parameters[64], const int64_t* message_level, void* b, void* x,
                             int64_t* error);
ZUL_API void zul_ksv_lp64_quarven(void* handle[64], const int32_t* max_factors,
                                  const int32_t* factor, const int32_t* type, const int32_t* phase,
                                  const int32_t* n, const void* values, const int32_t* row_pointer,
                                  const int32_t* columns, const int32_t* permutation,
                                  const int32_t* nrhs, int32_t parameters[64],
                                  const int32_t* message_level, void* b, void* x, int32_t* error);

/* After phase 11: later factorizations write the Schur complement of order k into these arrays, in
 * zero-based compressed rows, and not into x. They have room for k + 1, k * k and k * k entries.
 * A null array asks for the dense form again. */
ZUL_API void zul_ksv_quarven_schur_rows(void* handle[64], int64_t* row_pointer, int64_t* columns,
                                        void* values);
ZUL_API void zul_ksv_lp64_quarven_schur_rows(void* handle[64], int32_t* row_pointer,
                                             int32_t* columns, void* values);

/* Groups neighbouring rows of a matrix in one-based compressed rows into variable blocks: rows
 * whose patterns in A + A^T differ by at most `vbsr_similarity_percent` percent in length and in
 * columns share one block, and the same blocks split the columns. Each nonzero block of A is stored
 * dense, by columns, block rows one after another and block columns ascending. The four arrays are
 * the caller's when their pointers are set on entry, and otherwise new ones that the caller frees
 * with zul_serv_free. `values_per_entry` is 1 for real values and 2 for complex ones. A refused
 * allocation, or columns outside 1 to n, repeated or unsorted, store nothing. */
#define ZUL_KSV_CONVERT_TO_VBSR_DECLARATION(name, R, I)                                           \
    ZUL_API void name(const I* matrix_order, const R* matrix_values, const I* matrix_row_pointer, \
                      const I* matrix_column_indices, I* vbsr_block_count, R** vbsr_block_values, \
                      I** vbsr_block_row_pointer, I** vbsr_block_column_indices,                  \
                      I** vbsr_block_first_row, I* vbsr_largest_block, I vbsr_similarity_percent, \
                      I* vbsr_value_count, I values_per_entry)
ZUL_KSV_CONVERT_TO_VBSR_DECLARATION(zul_ksv_convert_to_vbsr, double, int64_t);
ZUL_KSV_CONVERT_TO_VBSR_DECLARATION(zul_ksv_sp_convert_to_vbsr, float, int64_t);
ZUL_KSV_CONVERT_TO_VBSR_DECLARATION(zul_ksv_lp64_convert_to_vbsr, double, int32_t);
ZUL_KSV_CONVERT_TO_VBSR_DECLARATION(zul_ksv_lp64_sp_convert_to_vbsr, float, int32_t);
#undef ZUL_KSV_CONVERT_TO_VBSR_DECLARATION

#endif
