// The message-passing services of the core: a table of MPI operations by slot, their forms with
// 64-bit counts, and helpers that take every argument by address.
//
// A communicator travels as a 32-bit handle: MPI_Comm_c2f(comm) + 1, so that 0 is never one, and
// -1 for a group of one process that every operation serves without MPI. Slots take it widened
// to 64 bits. Each operation is the MPI call of that name on that very communicator and gives its
// MPI error code, or 1 for a real handle while MPI is not running.
#pragma once

#include <stdint.h>

#include "zul/types.h"

/// Element types and the one reduction of the table.
enum zul_mpi_code_t {
    ZUL_MPI_COMPLEX = 100000005,
    ZUL_MPI_DOUBLE = 100000006,
    ZUL_MPI_DOUBLE_COMPLEX = 100000008,
    ZUL_MPI_FLOAT = 100000013,
    ZUL_MPI_INT = 100000014,
    ZUL_MPI_LONG_LONG = 100000016,
    ZUL_MPI_SUM = 100000024,
};

/// The slots that are filled; the others are null.
enum zul_mpi_slot {
    zul_mpi_allgather = 1,
    zul_mpi_allreduce = 3,
    zul_mpi_barrier = 7,
    zul_mpi_bcast = 8,
    zul_mpi_comm_free = 16,
    zul_mpi_comm_rank = 19,
    zul_mpi_comm_size = 20,
    zul_mpi_comm_split = 21,
    zul_mpi_gatherv = 24,
    zul_mpi_recv = 39,
    zul_mpi_reduce = 40,
    zul_mpi_scatterv = 42,
    zul_mpi_send = 43,
    zul_mpi_comm_from_handle = 62,
};

// The signature of each slot, in the MPI standard's order.
typedef int zul_mpi_allgather_t(const void* send, int send_count, int send_type, void* receive,
                                int receive_count, int receive_type, int64_t comm);
typedef int zul_mpi_allreduce_t(const void* send, void* receive, int count, int type, int op,
                                int64_t comm);
typedef int zul_mpi_barrier_t(int64_t comm);
typedef int zul_mpi_bcast_t(void* buffer, int count, int type, int root, int64_t comm);
typedef int zul_mpi_comm_free_t(int64_t* comm);
typedef int zul_mpi_comm_rank_t(int64_t comm, int* rank);
typedef int zul_mpi_comm_size_t(int64_t comm, int* size);
typedef int zul_mpi_comm_split_t(int64_t comm, int colour, int key, int64_t* result);
typedef int zul_mpi_gatherv_t(const void* send, int send_count, int send_type, void* receive,
                              const int* counts, const int* displacements, int receive_type,
                              int root, int64_t comm);
typedef int zul_mpi_recv_t(void* buffer, int count, int type, int source, int tag, int64_t comm,
                           void* status);
typedef int zul_mpi_reduce_t(const void* send, void* receive, int count, int type, int op, int root,
                             int64_t comm);
typedef int zul_mpi_scatterv_t(const void* send, const int* counts, const int* displacements,
                               int send_type, void* receive, int receive_count, int receive_type,
                               int root, int64_t comm);
typedef int zul_mpi_send_t(const void* buffer, int count, int type, int destination, int tag,
                           int64_t comm);
/// The communicator that a caller's handle names, as the other slots take it; 0 when it names
/// none or MPI is not running. Handle -1 gives -1.
typedef int64_t zul_mpi_comm_from_handle_t(int32_t handle);

typedef struct zul_mpi_wrappers_t {
    void (*slot[64])(void);
} zul_mpi_wrappers_t;

ZUL_API const zul_mpi_wrappers_t* zul_serv_get_mpi_wrappers(void);

// zul_cksv_cksv_mpi_*: the slots with 64-bit counts, count arrays and displacements.
ZUL_API int zul_cksv_cksv_mpi_allgather(const void* send, int64_t send_count, int send_type,
                                        void* receive, int64_t receive_count, int receive_type,
                                        int64_t comm);
ZUL_API int zul_cksv_cksv_mpi_allreduce(const void* send, void* receive, int64_t count, int type,
                                        int op, int64_t comm);
ZUL_API int zul_cksv_cksv_mpi_bcast(void* buffer, int64_t count, int type, int root, int64_t comm);
ZUL_API int zul_cksv_cksv_mpi_gatherv(const void* send, int64_t send_count, int send_type,
                                      void* receive, const int64_t* counts,
                                      const int64_t* displacements, int receive_type, int root,
                                      int64_t comm);
ZUL_API int zul_cksv_cksv_mpi_recv(void* buffer, int64_t count, int type, int source, int tag,
                                   int64_t comm, void* status);
ZUL_API int zul_cksv_cksv_mpi_reduce(const void* send, void* receive, int64_t count, int type,
                                     int op, int root, int64_t comm);
ZUL_API int zul_cksv_cksv_mpi_scatterv(const void* send, const int64_t* counts,
                                       const int64_t* displacements, int send_type, void* receive,
                                       int64_t receive_count, int receive_type, int root,
                                       int64_t comm);
ZUL_API int zul_cksv_cksv_mpi_send(const void* buffer, int64_t count, int type, int destination,
                                   int tag, int64_t comm);

/// The element types of the by-reference helpers.
enum cquarven_mpi_type_code {
    cquarven_int32 = 1,
    cquarven_int64 = 2,
    cquarven_float = 3,
    cquarven_double = 4,
    cquarven_complex_float = 5,
    cquarven_complex_double = 6,
};

// zul_ksv_[lp64_]cquarven_mpi_*: every argument by address, counts of the index width, count and
// displacement arrays 32-bit, the communicator the address of a 32-bit handle, operation 0 the
// sum, and a last error word that receives the MPI code.
#define ZUL_CQUARVEN_MPI_HELPERS(prefix, I)                                                        \
    ZUL_API void prefix##comm_size(const int32_t* comm, int32_t* size, int32_t* error);            \
    ZUL_API void prefix##comm_rank(const int32_t* comm, int32_t* rank, int32_t* error);            \
    ZUL_API void prefix##barrier(const int32_t* comm, int32_t* error);                             \
    ZUL_API void prefix##bcast(void* buffer, const I* count, const int32_t* type,                  \
                               const int32_t* root, const int32_t* comm, int32_t* error);          \
    ZUL_API void prefix##reduce(const void* send, void* receive, const I* count,                   \
                                const int32_t* type, const int32_t* op, const int32_t* root,       \
                                const int32_t* comm, int32_t* error);                              \
    ZUL_API void prefix##gatherv(const void* send, const I* count, const int32_t* send_type,       \
                                 void* receive, const int32_t* counts,                             \
                                 const int32_t* displacements, const int32_t* receive_type,        \
                                 const int32_t* root, const int32_t* comm, int32_t* error);        \
    ZUL_API void prefix##scatterv(const void* send, const int32_t* counts,                         \
                                  const int32_t* displacements, const int32_t* send_type,          \
                                  void* receive, const I* count, const int32_t* receive_type,      \
                                  const int32_t* root, const int32_t* comm, int32_t* error);       \
    ZUL_API void prefix##alltoall(                                                                 \
        const void* send, const I* send_count, const int32_t* send_type, void* receive,            \
        const I* receive_count, const int32_t* receive_type, const int32_t* comm, int32_t* error); \
    ZUL_API void prefix##alltoallv(                                                                \
        const void* send, const int32_t* send_counts, const int32_t* send_displacements,           \
        const int32_t* send_type, void* receive, const int32_t* receive_counts,                    \
        const int32_t* receive_displacements, const int32_t* receive_type, const int32_t* comm,    \
        int32_t* error);

ZUL_CQUARVEN_MPI_HELPERS(zul_ksv_cquarven_mpi_, int64_t)
ZUL_CQUARVEN_MPI_HELPERS(zul_ksv_lp64_cquarven_mpi_, int32_t)
