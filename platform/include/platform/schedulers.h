// The core's schedulers for dense factorizations. Their data lives in the caller's memory, and all
// block indices are one-based. Both hand out the critical path first.
#pragma once

#include "zul/types.h"

// ---- Block columns, for LU ---------------------------------------------------------------------
//
// The first panel counts as factored. The caller serialises the calls of commit_assign.

namespace zul::core {

/// The answers of zul_lapack_dag1d_task_commit_assign.
enum ColumnWork : int64_t {
    work_finished = -1,
    work_not_ready = 0,
    work_update = 1,
    work_panel = 2,  ///< The pending updates of one block column, and then its factorization.
};

/// What a worker holds. Starts as zul_lapack_dag1d_task_init leaves it.
struct ColumnAssignment {
    int64_t kind, first_panel, last_panel, first_column, last_column;
};

constexpr int64_t dag1d_words(int64_t columns) { return columns + 7; }

}  // namespace zul::core

/// One update spans at most `merged_columns` block columns and `merged_panels` panels.
ZUL_API void zul_lapack_dag1d_init(const int64_t* workers, const int64_t* columns,
                                   const int64_t* panels, const int64_t* merged_columns,
                                   const int64_t* merged_panels, int64_t* data);
/// Negative when there can be no work for this worker.
ZUL_API int64_t zul_lapack_dag1d_task_init(const int64_t* worker, const int64_t* data,
                                           zul::core::ColumnAssignment* state);
/// Records the work in `state` as done, puts the next there, and gives its ColumnWork.
ZUL_API int64_t zul_lapack_dag1d_task_commit_assign(const int64_t* worker, int64_t* data,
                                                    zul::core::ColumnAssignment* state);
ZUL_API void zul_lapack_dag1d_task_query(const zul::core::ColumnAssignment* state,
                                         int64_t* first_panel, int64_t* last_panel,
                                         int64_t* first_column, int64_t* last_column);

// ---- Tiles of a triangle, for Cholesky ---------------------------------------------------------
//
// A group (i, j, k, count) is step k on the count by count tiles at (i, j), where k <= i <= j. Step
// i is the last. Any number of threads may ask and commit at once.

/// The size of the data in words.
ZUL_API int64_t zul_lapack_dag1st_dagdatasize(const int64_t* tiles);
/// The group (1, 1, 1, maxtiles) counts as handed out.
ZUL_API void zul_lapack_dag1st_init(const int64_t* tiles, const int64_t* threads, int64_t* data);
ZUL_API int64_t zul_lapack_dag1st_maxtiles(const int64_t* data);
ZUL_API void zul_lapack_dag1st_maxtilesreduce(int64_t* data);
/// Gives a ready group, or k = 0.
ZUL_API void zul_lapack_dag1st_gettiles(int64_t* i, int64_t* j, int64_t* k, int64_t* count,
                                        int64_t* data);
/// Gives the group that should follow, or k = 0 when none is ready, or k < 0 when the ready ones
/// had better wait until another is committed.
ZUL_API void zul_lapack_dag1st_gettiles_neighbour(int64_t* i, int64_t* j, int64_t* k,
                                                  int64_t* count, int64_t* data);
/// The tiles have received every step before `next_k`.
ZUL_API void zul_lapack_dag1st_committiles(const int64_t* i, const int64_t* j,
                                           const int64_t* next_k, const int64_t* count,
                                           int64_t* data);
