// The record that the sparse QR solver keeps on a handle, and the kernels that only it needs.
//
// A *position* is a place in the fill-reducing order of the non-empty columns. A *front* is a run
// of positions whose rows of R are nested; it is assembled as a dense matrix and factored by one
// worker. What remains of its rows beside the pivot columns is its *contribution* to its parent.
#pragma once

#include "platform/lapack.h"
#include "platform/sparse/handle.h"

namespace zul::sparse_qr {

template <Index I>
struct sparse_qr_front {
    /// A row of ncols + 1 values for each pivot column j: R(j, c) at c + 1, and before the diagonal
    /// a column of the triangular factor of a panel of pivot reflectors.
    void* r_part;
    /// The reflectors' scalars, and then their panels. See sparse_qr/panels.h.
    void* t_part;
    /// Its positions, ascending; the pivot columns come first.
    const I* cols;
    /// The pool slot of each contribution row.
    I* cb_rows;
    /// The row of A that each of its rows stands for.
    I* rows;
    /// Nonzero for a pivot column that was set aside as dead.
    I* pivot_cols;
    /// The staircase: how many of its rows have started by each column.
    I* cntr;
    I* children;
    I nchildren, npiv;
    /// Between the analysis and the assembly, with pivoting, an upper bound.
    I nrows;
    I ncols;
    /// The pivot columns that are not dead.
    I rank;
    int64_t t_len;
};

/// The arrays that alloc_data obtains next.
enum class Stage : uint32_t {
    pattern,
    adjacency,
    fronts,
    front_columns,
    maps,
    factor,
    solve_vectors
};
enum class SolveMode : uint32_t { apply_qt, solve_r, both };

/// All that the record owns.
template <Index I>
struct Arrays {
    // The pattern by columns, and the graph in which columns that share a row are neighbours. Its
    // vertices are the non-empty columns, those with one entry first. The ordering releases these.
    Buffer<I> csc_col_ptr, csc_row_ind;
    Buffer<I> vertex_of_column, column_of_vertex;
    Buffer<I> sym_ptr, sym_ind;

    Buffer<I> col_perm, col_iperm;
    /// The parent of each position, and after front detection of each front; -1 for a root.
    Buffer<I> col_work;
    /// Entry k + 1 is the length of row k of R.
    Buffer<int64_t> col_count;

    /// Each row's first position; the number of positions for an empty row.
    Buffer<I> row_lead;
    /// The rows in the order of that position, and where those of each position start.
    Buffer<I> row_list, col_row_ptr;
    /// The row of R that a row of A has become, or a number past those.
    Buffer<I> row_map;

    Buffer<sparse_qr_front<I>> fronts;
    Buffer<I> front_first_col;
    /// Children come before their parents.
    Buffer<I> front_order;
    /// What the fronts' children, cols, pivot_cols, cb_rows, rows and cntr point into.
    Buffer<I> child_list, elim_list, col_front, cntr_map, cntr_rows, cntr_cols;
    /// Where each slot starts in the pool of contribution rows.
    Buffer<int64_t> cb_row_offset;

    /// One entry for each column: every step's scratch, and the numeric phase's completion marks.
    Buffer<I> work;
    // Values of the handle's type.
    Buffer<std::byte> r_store, t_store, solve_work, solve_rhs;
};

/// The analysis reads no values, so one record serves both precisions.
template <Index I>
struct sparse_qr_context : Arrays<I> {
    enum class Phase { attached, analysed, factored };

    Phase phase = Phase::attached;
    bool pivoting = false;
    bool factor_storage_ready = false;
    bool solve_storage_ready = false;
    Stage alloc_stage = Stage::pattern;
    SolveMode solve_mode = SolveMode::both;
    int64_t value_bytes = 0;
    int64_t memory_kb = 0;

    int64_t nrows = 0, ncols = 0, nnz = 0, index_base = 0;
    int64_t nrows_empty = 0, ncols_empty = 0, sym_nnz = 0, nfronts = 0;
    int64_t elim_list_size = 0, cntr_map_size = 0, cntr_cols_size = 0;
    int64_t r_size = 0, t_size = 0, cb_pool_size = 0;
    int64_t max_front_rows = 0, max_front_cols = 0, max_front_area = 0, max_panel_work = 0;
    int64_t total_front_rank = 0;
    double eps = 0, max_col_norm = 0;

    // Borrowed from the handle and from the current call.
    const I* row_start = nullptr;
    const I* row_end = nullptr;
    const I* col_indx = nullptr;
    const void* values = nullptr;
    const void* b = nullptr;
    void* x = nullptr;

    int64_t positions() const { return ncols - ncols_empty; }
    Slice entries(int64_t row) const {
        return {row_start[row] - index_base, row_end[row] - index_base};
    }
    int64_t column(int64_t entry) const { return col_indx[entry] - index_base; }

    /// Calls visit(entry, column).
    void for_each_entry(int64_t row, auto visit) const {
        const Slice own = entries(row);
        for (int64_t entry = own.begin; entry < own.end; ++entry) visit(entry, column(entry));
    }

    /// The rows of A that start in a pivot column of front f.
    std::span<const I> own_rows(int64_t f) const {
        return {&this->row_list[0] + this->col_row_ptr[this->front_first_col[f]],
                &this->row_list[0] + this->col_row_ptr[this->front_first_col[f + 1]]};
    }
};

template <Index I>
using set_qr_hint = Kernel<typed<float, I>("zul_sparse_set_qr_hint_i#"),
                           int(sparse_matrix* a, int hint), Naming::suffix>;

using core::Letter, core::Size;

template <Real T>
using larf =
    core::Routine<typed<T>("?larf"), void(Letter side, Size m, Size n, const T* v, Size incv,
                                          const T* tau, T* c, Size ldc, T* work)>;

/// larf with unrolled loops for orders up to 10.
template <Real T>
using larfx = core::Routine<for_type<T>(Name("slarfx"), Name("ps_dlarfx"), 0, 0),
                            void(Letter side, Size m, Size n, const T* v, const T* tau, T* c,
                                 Size ldc, T* work)>;

/// larft ("F", "C") of k reflectors of order m: the triangular factor of a forward block stored
/// by columns, formed without a call for each reflector.
template <Real T>
using larft =
    Kernel<typed<T>("zul_sparse_?_qr_larft"),
           void(int64_t m, int64_t k, const T* v, int64_t ldv, const T* tau, T* t, int64_t ldt),
           Naming::suffix>;

/// The k reflectors of a panel, one after another, on the n columns of C from the left: reflector
/// u has its unit head in row u of C and lengths[u] values from there, and lies at v + u (ldv + 1).
/// A few columns at a time take all k before the next few, so that they stay in cache; each
/// column's arithmetic is that of larf with each reflector in turn.
template <Real T>
using reflect_panel = Kernel<typed<T>("zul_sparse_?_qr_reflect_panel"),
                             void(int64_t k, const T* v, int64_t ldv, const int64_t* lengths,
                                  const T* tau, int64_t n, T* c, int64_t ldc),
                             Naming::suffix>;

/// larfg of a contiguous vector: the reflector of order n that takes (alpha, x) to (beta, 0).
/// alpha becomes beta, and x the vector below its unit head.
template <Real T>
using larfg = Kernel<typed<T>("zul_sparse_?_qr_larfg"), void(int64_t n, T* alpha, T* x, T* tau),
                     Naming::suffix>;

}  // namespace zul::sparse_qr
