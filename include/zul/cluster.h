/* The distributed direct solver and its input routines. Every process of a communicator calls
 * them together. A communicator is passed as the 32-bit handle MPI_Comm_c2f(comm) + 1, or -1 for
 * one process without MPI. Zul never starts or ends MPI. docs/cluster.md explains the rest.
 *
 * Names carry lp64_ for 32-bit integers and sp_ for single-precision values. */
#ifndef ZUL_CLUSTER_H
#define ZUL_CLUSTER_H

#include "zul/types.h"

/* Phase 11 and -1 of the solver, on all processes of `comm`. The arguments are those of
 * zul_ksv_quarven; parameter 39 says where the matrix is (0: whole on rank 0; 1 to 3: each process
 * passes rows 40 to 41, one-based). */
#define ZUL_CLUSTER_ENTRY(prefix, Int)                                                             \
    ZUL_API void prefix##cquarven(                                                                 \
        void* handle[64], const Int* max_factors, const Int* factor_number, const Int* type,       \
        const Int* phase, const Int* n, const void* a, const Int* ia, const Int* ja,               \
        const Int* perm, const Int* nrhs, Int* params, const Int* message_level, void* b, void* x, \
        const int32_t* comm, Int* error);
ZUL_CLUSTER_ENTRY(zul_ksv_, int64_t)
ZUL_CLUSTER_ENTRY(zul_ksv_lp64_, int32_t)
#undef ZUL_CLUSTER_ENTRY

/* The input routines. Each process passes its row range in params[40..41]; rank 0 receives the
 * sum of all contributions, in one-based CSR, in arrays from the core's allocator that the caller
 * frees with zul_serv_free. `error` is 0, -2 where memory ran out elsewhere (the failing processes
 * get the number of those that failed) or -3 for a range outside 1..n or, among disjoint ranges, a
 * gap. Unnamed pointers are not read. */
#define ZUL_CLUSTER_INPUT(prefix, R, C, Int)                                                     \
    ZUL_API void prefix##assemble_csr_full(                                                      \
        const void*, const Int* n, const Int* type, const Int* params, const Int* row_pointer,   \
        const Int* columns, const R* values, Int** out_row_pointer, Int** out_columns,           \
        R** out_values, const void*, const void*, const void*, const Int* phase,                 \
        const int32_t* comm, Int* error);                                                        \
    ZUL_API Int prefix##consrt_string(const Int* row, const void*, Int* merged_columns,          \
                                      R* merged_values, Int* count, const Int* piece_offsets,    \
                                      const Int* piece_row_offsets, const Int* received_columns, \
                                      const R* received_values, const Int* sources,              \
                                      const Int* stride, const Int* type, Int block);            \
    ZUL_API void prefix##assemble_rhs_full(                                                      \
        const void*, const Int* n, const Int* nrhs, const Int* type, const Int* params,          \
        const void*, const R* local, R** complete, const int32_t* comm, Int* error);             \
    ZUL_API void prefix##distr_sol(const void*, const Int* n, const Int* nrhs, const Int* type,  \
                                   const Int* params, const R* complete, R* local,               \
                                   const int32_t* comm, Int* error);                             \
    ZUL_API void prefix##amuxy_cquarven(                                                         \
        Int* status, const Int* n, const Int* nrhs, const Int* type, const Int* processes,       \
        const void*, const Int* row_pointer, const Int* columns, const R* values, R* x, R* y,    \
        R* work, const int32_t* comm);                                                           \
    ZUL_API void prefix##c_amuxy_cquarven(                                                       \
        Int* status, const Int* n, const Int* nrhs, const Int* type, const Int* processes,       \
        const void*, const Int* row_pointer, const Int* columns, const C* values, C* x, C* y,    \
        C* work, const int32_t* comm);
ZUL_CLUSTER_INPUT(zul_ksv_, double, zul_complex_double, int64_t)
ZUL_CLUSTER_INPUT(zul_ksv_sp_, float, zul_complex_float, int64_t)
ZUL_CLUSTER_INPUT(zul_ksv_lp64_, double, zul_complex_double, int32_t)
ZUL_CLUSTER_INPUT(zul_ksv_lp64_sp_, float, zul_complex_float, int32_t)
#undef ZUL_CLUSTER_INPUT

/* The factor's counts of an ordered one-based pattern that holds both triangles: rank 0 calls
 * lnnt_cquarven with the structure, the others lnnt_cquarven_slave. */
#define ZUL_CLUSTER_COUNTS(prefix, Int)                                                            \
    ZUL_API void prefix##lnnt_cquarven(const Int* n, const Int* row_pointer, const Int* columns,   \
                                       const Int* ordering, const Int* inverse, const Int* parent, \
                                       Int* total, Int* row_counts, Int* column_counts,            \
                                       const void*, Int* status, const int32_t* comm);             \
    ZUL_API void prefix##lnnt_cquarven_slave(const Int* n, const int32_t* comm);
ZUL_CLUSTER_COUNTS(zul_ksv_, int64_t)
ZUL_CLUSTER_COUNTS(zul_ksv_lp64_, int32_t)
#undef ZUL_CLUSTER_COUNTS

#endif
