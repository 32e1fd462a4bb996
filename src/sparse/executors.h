// The signatures of the functions that hint nodes hold, and the product executors. An optimizer
// stores one only after it has built all that it reads:
//
//     node.executor = ZUL_SPARSE_ENTRY(T, I, optimized_csr_mv_ng);
#pragma once

#include "platform/sparse/forms.h"
#include "platform/sparse/handle.h"

namespace zul::sparse {

// Each takes its entry's arguments; all but the last three take the matching node first.
template <Value T>
using MvExecutor = int(hint_node* node, int operation, T alpha, sparse_matrix* a,
                       sparse_descriptor descr, const T* x, T beta, T* y);
// The mv arguments followed by d, which run_dotmv hands to its driver unchanged.
template <Value T>
using DotmvExecutor = int(hint_node* node, int operation, T alpha, sparse_matrix* a,
                          sparse_descriptor descr, const T* x, T beta, T* y, T* d);
template <Value T, Index I>
using MmExecutor = int(hint_node* node, int operation, T alpha, sparse_matrix* a,
                       sparse_descriptor descr, int layout, const T* b, I columns, I ldb, T beta,
                       T* c, I ldc);
template <Value T>
using TrsvExecutor = int(hint_node* node, int operation, T alpha, sparse_matrix* a,
                         sparse_descriptor descr, const T* x, T* y);
template <Value T, Index I>
using TrsmExecutor = int(hint_node* node, int operation, T alpha, sparse_matrix* a,
                         sparse_descriptor descr, int layout, const T* x, I columns, I ldx, T* y,
                         I ldy);
// Takes no node: the sweep finds its schedule through the handle and descr.fill_mode. alpha scales
// the incoming x, not b, so x is both the starting guess and the result.
template <Value T>
using SymgsExecutor = int(int operation, sparse_matrix* a, sparse_descriptor descr, T alpha,
                          const T* b, T* x);
// As SymgsExecutor, and y receives A x for the x that the sweep leaves behind.
template <Value T>
using SymgsMvExecutor = int(int operation, sparse_matrix* a, sparse_descriptor descr, T alpha,
                            const T* b, T* x, T* y);
// Here x comes before b, the reverse of the symgs types; a swap compiles unnoticed where the
// caller's b is not const.
template <Value T>
using SmootherExecutor = int(int operation, sparse_matrix* a, sparse_descriptor descr,
                             const T* diag, const T* inv_diag, T* x, const T* b);

/// A legacy CSR range wrapper, as an mm node holds it for default_csr_mm.
template <Value T, Index I>
using MmWrapper = void(const I* rows, const I* columns, const I* cols, const T* alpha,
                       const T* values, const I* index, const I* start, const I* end, const T* b,
                       const I* ldb, T* c, const I* ldc, const T* beta);

/// The storage form that an executor multiplies with.
enum class Source {
    primary,
    transposed,
    lower_view,
    upper_view,
    node_view,  ///< The lower view for a node of the lower fill mode, else the upper one.
};

// Resolves a Source to one form of the handle for the length of a call. It borrows the form and
// owns nothing, so it must not outlive the handle or a rebuild of that form.
template <Value T, Index I>
struct Operand {
    const sparse_format_data<T, I>* form = nullptr;  ///< Null when it is absent.
    // Stays default-built when form is null, so test form before reading it.
    Compressed<T, I> arrays;                         ///< With the values for the operation.

    // The matrix must already hold values of T and indices of I. The node is read only for
    // node_view; the other sources leave it alone.
    Operand(Source source, const hint_node* node, int operation, sparse_matrix* matrix) {
        const auto& a = handle_of<T, I>(matrix);
        // Settled first, since the chain below has no case for node_view and would take the upper
        // view for it. The fill mode is the node's, not that of the descriptor in the call.
        if (source == Source::node_view)
            source = is_lower(node->descr) ? Source::lower_view : Source::upper_view;
        form = (source == Source::primary      ? a.primary
                : source == Source::transposed ? a.transposed
                : source == Source::lower_view ? a.lower_view
                                               : a.upper_view)
                   .get();
        // Transposed arrays alone do not give a conjugate transpose, which also needs conjugated
        // values, so only this source passes the operation on.
        if (form) arrays = source == Source::transposed ? form->view(operation) : form->view();
    }
};

// The executors, as X(..., name, driver, source).
#define ZUL_SPARSE_MV_EXECUTORS(X, ...)                              \
    X(__VA_ARGS__, optimized_csr_mv_ng, xcsr_ng_n_mv, primary)       \
    X(__VA_ARGS__, optimized_csr_mv_tg, xcsr_ng_n_mv, transposed)    \
    X(__VA_ARGS__, optimized_csr_mv_nsln, xcsr_ng_n_mv, lower_view)  \
    X(__VA_ARGS__, optimized_csr_mv_nsun, xcsr_ng_n_mv, upper_view)  \
    X(__VA_ARGS__, optimized_bsr_mv_ng, xbsr_ng_n_mv, primary)       \
    X(__VA_ARGS__, optimized_bsr_mv_tg, xbsr_ng_n_mv, transposed)    \
    X(__VA_ARGS__, optimized_bsr_mv_sym, xbsr_ng_n_mv, node_view)    \
    X(__VA_ARGS__, optimized_bsr_mv_nt_n, bsr_nt_n_mv, primary)      \
    X(__VA_ARGS__, optimized_bsr_mv_tt_n, bsr_nt_n_mv, transposed)   \
    X(__VA_ARGS__, optimized_bsr_mv_ntblt_, xbsr_nblt_n_mv, primary) \
    X(__VA_ARGS__, optimized_bsr_mv_tblt_, xbsr_nblt_n_mv, transposed)

// These four differ only in the form they read. run_dotmv takes row_partition from that same form,
// so a partition built on the primary form does not serve the transposed one or a view.
#define ZUL_SPARSE_DOTMV_EXECUTORS(X, ...)                                \
    X(__VA_ARGS__, optimized_csr_dotmv_ng, xcsr_ng_n_dotmv, primary)      \
    X(__VA_ARGS__, optimized_csr_dotmv_tg, xcsr_ng_n_dotmv, transposed)   \
    X(__VA_ARGS__, optimized_csr_dotmv_nsln, xcsr_ng_n_dotmv, lower_view) \
    X(__VA_ARGS__, optimized_csr_dotmv_nsun, xcsr_ng_n_dotmv, upper_view)

// These go through run, which passes on the arrays and the product but no partition, unlike the
// dotmv entries.
#define ZUL_SPARSE_MM_EXECUTORS(X, ...)                          \
    X(__VA_ARGS__, optimized_csr_mm_ng, csr_ng_n_mm, primary)    \
    X(__VA_ARGS__, optimized_csr_mm_tg, csr_ng_n_mm, transposed) \
    X(__VA_ARGS__, optimized_csr_mm_sym, csr_ng_n_mm, node_view) \
    X(__VA_ARGS__, optimized_bsr_mm_ng, bsr_ng_n_mm, primary)    \
    X(__VA_ARGS__, optimized_bsr_mm_tg, bsr_ng_n_mm, transposed) \
    X(__VA_ARGS__, optimized_bsr_mm_sym, bsr_ng_n_mm, node_view)

// The alias names a function type, so this declares a function, not a variable. The trailing dots
// swallow driver and source, which keeps the drivers out of this header.
#define ZUL_DECLARE_MV(t, T, w, I, name, ...) ZUL_API MvExecutor<T> zul_sparse_##t##_##name##_##w;
#define ZUL_DECLARE_DOTMV(t, T, w, I, name, ...) \
    ZUL_API DotmvExecutor<T> zul_sparse_##t##_##name##_##w;
#define ZUL_DECLARE_MM(t, T, w, I, name, ...) \
    ZUL_API MmExecutor<T, I> zul_sparse_##t##_##name##_##w;
// The default_csr entries stand outside the lists, because executors.cpp defines whatever the
// lists contain. They pass a name alone, with no driver or source.
#define ZUL_DECLARE(...)                                       \
    ZUL_SPARSE_MV_EXECUTORS(ZUL_DECLARE_MV, __VA_ARGS__)       \
    ZUL_SPARSE_DOTMV_EXECUTORS(ZUL_DECLARE_DOTMV, __VA_ARGS__) \
    ZUL_SPARSE_MM_EXECUTORS(ZUL_DECLARE_MM, __VA_ARGS__)       \
    ZUL_DECLARE_MV(__VA_ARGS__, default_csr_mv)                \
    ZUL_DECLARE_DOTMV(__VA_ARGS__, default_csr_dotmv)          \
    ZUL_DECLARE_MM(__VA_ARGS__, default_csr_mm)
// Only the declaring macros are dropped afterwards; the three lists must stay defined for
// executors.cpp to expand again.
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE
#undef ZUL_DECLARE_MV
#undef ZUL_DECLARE_DOTMV
#undef ZUL_DECLARE_MM

}  // namespace zul::sparse
