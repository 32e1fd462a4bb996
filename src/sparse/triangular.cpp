// The CSR triangular-solve optimizer, with the sequential and diagonal solves that it installs:
// zul_sparse_[?_]optimize_csr_trsv_i#, zul_sparse_?_sv_seq_csr_*_i#,
// zul_sparse_?_optimized_csr_trsv_{seq_*,td}_i#, zul_sparse_{c,z}_optimized_csr_trsv_cd_i#.
#include "sparse/triangular.h"

#include "frame/threads.h"
#include "platform/sparse/optimizers.h"
#include "platform/sparse/reciprocal.h"
#include "platform/tkr.h"
#include "sparse/levels.h"
#include "sparse/optimizers.h"
#include "sparse/sort.h"
#include "spblas/dense.h"
#include "support/export.h"
#include "support/overlap.h"

namespace zul::sparse {

template <Value T, Index I, bool forward, bool unit>
int sv_seq_csr(const sparse_format_data<T, I>& a, const diagonal_data<T, I>& d, const T* x, T* y,
               T alpha) {
    const int64_t n = a.rows;
    if (n < 1) return ZUL_SPARSE_SUCCESS;
    const I base = a.index_base;
    const I* cols = a.col_indx;
    const T* values = a.values;
    const T* inv = d.inv_diag;
    const T* diag = d.diag_values;
    // y := alpha x is taken a row at a time, as the row is reached: a row reads only unknowns
    // already found, so that is the copy done first without its own pass. Arrays that overlap
    // without being the same are copied first. A copy when alpha is exactly one, so that an
    // infinite part survives.
    const bool apart = x == y || !spans_meet(x, n, y, n);
    if (!apart) spblas::copy_scaled<T>({n}, alpha, x, n, y, n);
    const bool copy = !apart || alpha == T(1);
    const T* const b = apart ? x : y;
    // y by column index, and the entries counted up to 0 from their segment's end: the inner loop
    // then reads each index as stored and spares a compare. The pointer is moved by hand, so that
    // the compiler does not take the base off each index instead. The results are stored through
    // it too: a row that reads the unknown found just before it, as on grids, then gets it sooner
    // than when the store and the read go through different pointers.
    T* y_by_index = y - base;
    asm("" : "+r"(y_by_index));
    const auto segment = [&](int64_t begin, int64_t end) [[gnu::always_inline]] {
        const T* const val = values + end;
        const I* const col = cols + end;
        T sum = 0;
        for (int64_t k = begin - end; k < 0; ++k) sum += val[k] * y_by_index[col[k]];
        return sum;
    };
    // The rows, with the right-hand side copied or scaled as `scaled` says: one loop for each, so
    // that no row tests which. With that test gone, and the row's bounds widened before the base
    // is taken off, the work around a row's sum is that of a plain substitution: on irregular
    // short rows it is a fair part of the row's time. A diagonal whose reciprocals overflowed
    // somewhere takes loops of their own, which test each row's reciprocal.
    const auto substitute = [&](auto scaled, auto checked) [[gnu::always_inline]] {
        const auto finish = [&](int64_t r, T sum) [[gnu::always_inline]] {
            const T right = scaled ? alpha * b[r] : b[r];
            if constexpr (unit) {
                y_by_index[r + base] = right - sum;
            } else if constexpr (checked) {
                y_by_index[r + base] = solved_by(right - sum, diag[r], inv[r]);
            } else {
                y_by_index[r + base] = (right - sum) * inv[r];
            }
        };
        if constexpr (forward) {
            const I* ends = d.lower_end ? d.lower_end.data() : d.diag_pos.data();
            const I* starts = a.row_start;
            finish(0, T(0));
            for (int64_t r = 1; r < n; ++r) finish(r, segment(int64_t{starts[r]} - base, ends[r]));
        } else {
            const I* starts = unit && d.upper_start ? d.upper_start.data() : nullptr;
            const I* row_ends = a.row_end;
            finish(n - 1, T(0));
            for (int64_t r = n - 2; r >= 0; --r) {
                const I first = starts ? starts[r] : d.diag_pos[r] + 1;
                finish(r, segment(first, int64_t{row_ends[r]} - base));
            }
        }
    };
    const bool checked = !unit && d.overflowed_inverse_count > 0;
    if (copy) {
        checked ? substitute(std::false_type{}, std::true_type{})
                : substitute(std::false_type{}, std::false_type{});
    } else {
        checked ? substitute(std::true_type{}, std::true_type{})
                : substitute(std::true_type{}, std::false_type{});
    }
    return ZUL_SPARSE_SUCCESS;
}

namespace {

template <Value T, Index I>
using Form = sparse_format_data<T, I>;

template <Value T, Index I>
int with_handle(sparse_matrix* a, auto run) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!holds<T, I>(a) || a->format != sparse_format::csr) return ZUL_SPARSE_NOT_SUPPORTED;
    return run(handle_of<T, I>(a));
}

template <Index I>
int with_any_handle(sparse_matrix* a, auto run) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    return a->format == sparse_format::csr ? with_value_type<I>(a, run) : ZUL_SPARSE_NOT_SUPPORTED;
}

/// Makes the general view of the triangle that the descriptor names, sorted and with its
/// diagonal, from the sorted primary form and its prepared diagonal record. A view that a product
/// optimizer left has no diagonal record: it gets one here.
template <Value T, Index I>
int prepare_view(Handle<T, I>& a, sparse_descriptor descr) {
    auto& view = is_lower(descr) ? a.lower_view : a.upper_view;
    if (!view || !view->row_start) {
        auto built = make_owned<Form<T, I>>();
        if (!built) return ZUL_SPARSE_NO_MEMORY;
        if (prepare_sym_to_gen_data(a.primary.get(), built.get(), descr))
            return ZUL_SPARSE_MISSING_DATA;
        view = std::move(built);
    }
    if (const int status = sortMatrixIfRequired(*view)) return status;
    return prepare_triangular_diagonal(view->diagonal, *view);
}

template <Value T, Index I, bool transposed, bool lower, bool unit>
int seq_executor(hint_node* node, int, T alpha, sparse_matrix* matrix, sparse_descriptor,
                 const T* x, T* y) {
    auto& a = handle_of<T, I>(matrix);
    const Form<T, I>* form = !transposed ? a.primary.get()
                             : lower     ? a.lower_view.get()
                                         : a.upper_view.get();
    (void)node;
    if (!form || !diagonal_complete(form->diagonal)) return ZUL_SPARSE_MISSING_DATA;
    // The view holds the triangle and its transpose: op(L) = L^T is its upper part, read backward.
    constexpr bool forward = transposed != lower;
    return sv_seq_csr<T, I, forward, unit>(*form, form->diagonal, x, y, alpha);
}

template <Value T, Index I, bool transposed, bool lower, bool unit>
int dag_executor(hint_node*, int, T alpha, sparse_matrix* matrix, sparse_descriptor, const T* x,
                 T* y) {
    auto& a = handle_of<T, I>(matrix);
    Form<T, I>* view = lower ? a.lower_view.get() : a.upper_view.get();
    auto* s = view ? schedule_of(*view) : nullptr;
    if (!s || !diagonal_complete(view->diagonal)) return ZUL_SPARSE_MISSING_DATA;
    // The view holds the triangle and its transpose, as in the sequential solves.
    constexpr bool forward = transposed != lower;
    return s->avx512_flag ? sv_dag<T, I, forward, unit, true>(&view->diagonal, s, x, y, alpha)
                          : sv_dag<T, I, forward, unit, false>(&view->diagonal, s, x, y, alpha);
}

template <Value T, Index I, bool conjugated>
int diagonal_executor(hint_node*, int, T alpha, sparse_matrix* matrix, sparse_descriptor descr,
                      const T* x, T* y) {
    const auto& a = handle_of<T, I>(matrix);
    const auto& f = *a.primary;
    if (!diagonal_complete(f.diagonal)) return ZUL_SPARSE_MISSING_DATA;
    return csr_diagonal_sv<T, I, conjugated>(f.rows, f.values, f.col_indx, f.row_start, f.row_end,
                                             x, y, descr.diag_type, f.index_base, &f.diagonal,
                                             alpha);
}

template <Value T, Index I>
hint_executor scheduled_executor(const hint_node& node) {
    const bool transposed = node.operation != ZUL_SPARSE_NO_TRANSPOSE;
    const bool lower = is_lower(node.descr);
    const bool unit = is_unit(node.descr);
    const hint_executor table[2][2][2] = {{{ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_dag_nun),
                                            ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_dag_nuu)},
                                           {ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_dag_nln),
                                            ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_dag_nlu)}},
                                          {{ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_dag_tun),
                                            ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_dag_tuu)},
                                           {ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_dag_tln),
                                            ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_dag_tlu)}}};
    return table[transposed][lower][unit];
}

template <Value T, Index I>
hint_executor sequential_executor(const hint_node& node) {
    const bool transposed = node.operation != ZUL_SPARSE_NO_TRANSPOSE;
    const bool lower = is_lower(node.descr);
    const bool unit = is_unit(node.descr);
    const hint_executor table[2][2][2] = {{{ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_seq_nun),
                                            ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_seq_nuu)},
                                           {ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_seq_nln),
                                            ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_seq_nlu)}},
                                          {{ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_seq_tun),
                                            ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_seq_tuu)},
                                           {ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_seq_tln),
                                            ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_seq_tlu)}}};
    return table[transposed][lower][unit];
}

/// Prepares the primary form's diagonal; non-unit solves refuse a missing or zero entry with 3.
/// A failure leaves what earlier nodes read intact.
template <Value T, Index I>
int prepare_primary_diagonal(Handle<T, I>& a, const hint_node& node) {
    auto& d = a.primary->diagonal;
    if (const int status = zul_sparse_prepare_diagonal_data(&d, a.primary.get(), node.descr))
        return status;
    // The record stays: it is right for unit solves, which other nodes may use.
    if (!is_unit(node.descr) && (d.missing_diag_count > 0 || d.zero_diag_count > 0))
        return ZUL_SPARSE_INVALID_VALUE;
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int optimize_csr_trsv(Handle<T, I>& a, hint_node& node) {
    const int type = node.descr.matrix_type;
    // Before anything else, for every type: the full fill mode names no triangle.
    if (node.descr.fill_mode == ZUL_SPARSE_FULL) return ZUL_SPARSE_NOT_SUPPORTED;
    if (!a.primary) return ZUL_SPARSE_MISSING_DATA;
    if (a.rows != a.cols) return ZUL_SPARSE_INVALID_VALUE;
    // A block type matches calls of either diagonal kind, which one executor cannot serve.
    if (type == ZUL_SPARSE_GENERAL || type == ZUL_SPARSE_BLOCK_TRIANGULAR ||
        type == ZUL_SPARSE_BLOCK_DIAGONAL)
        return ZUL_SPARSE_NOT_SUPPORTED;
    if (const int status = sortMatrixIfRequired(*a.primary)) return status;

    if (type == ZUL_SPARSE_DIAGONAL) {
        if (const int status = prepare_primary_diagonal(a, node)) return status;
        if (node.operation != ZUL_SPARSE_CONJUGATE_TRANSPOSE)
            node.executor = ZUL_SPARSE_ENTRY(T, I, optimized_csr_trsv_td);
        else if constexpr (Complex<T> && std::same_as<real_t<T>, float>)
            node.executor = for_width<I>(zul_sparse_c_optimized_csr_trsv_cd_i4,
                                         zul_sparse_c_optimized_csr_trsv_cd_i8);
        else if constexpr (Complex<T>)
            node.executor = for_width<I>(zul_sparse_z_optimized_csr_trsv_cd_i4,
                                         zul_sparse_z_optimized_csr_trsv_cd_i8);
        return ZUL_SPARSE_SUCCESS;
    }
    // The conjugate transpose stays with the default procedure.
    if (node.operation == ZUL_SPARSE_CONJUGATE_TRANSPOSE) return ZUL_SPARSE_SUCCESS;
    if (const int status = prepare_primary_diagonal(a, node)) return status;
    const bool lower = is_lower(node.descr);
    const auto& view = lower ? a.lower_view : a.upper_view;
    // A schedule that is there already, whoever built it, serves every later node at once.
    const bool scheduled = view && schedule_of(*view);
    if (scheduled || node.operation != ZUL_SPARSE_NO_TRANSPOSE) {
        if (const int status = prepare_view(a, node.descr)) return status;
    }
    // The scheduled solves multiply by every reciprocal: a diagonal with one that overflowed
    // takes the sequential solve, which divides by its value.
    const bool overflowed =
        !is_unit(node.descr) && a.primary->diagonal.overflowed_inverse_count > 0;
    if (scheduled && !overflowed) {
        node.executor = scheduled_executor<T, I>(node);
        return ZUL_SPARSE_SUCCESS;
    }
    // A few solves, or one thread, do not repay the schedule.
    if (a.memory_policy == ZUL_SPARSE_MEMORY_NONE || frame::max_threads() == 1 ||
        node.expected_calls < 4 || overflowed) {
        node.executor = sequential_executor<T, I>(node);
        return ZUL_SPARSE_SUCCESS;
    }
    if (const int status = prepare_view(a, node.descr)) return status;
    // Only double data is wide enough to gain from the wide layout.
    const bool wide = std::is_same_v<T, double> && (a.cpu_path == 3 || a.cpu_path == 4);
    Owned<symgs_optimal_data<T, I>> schedule;
    switch (build_schedule(*view, a.slice_height, wide, true, schedule)) {
        case ScheduleResult::built:
            view->optimized.symgs = RecordSlot(std::move(schedule));
            node.executor = scheduled_executor<T, I>(node);
            return ZUL_SPARSE_SUCCESS;
        case ScheduleResult::does_not_pay:
            // The view stays; the next node tries the colouring again.
            node.executor = sequential_executor<T, I>(node);
            return ZUL_SPARSE_SUCCESS;
        case ScheduleResult::not_supported:
            return ZUL_SPARSE_NOT_SUPPORTED;
        case ScheduleResult::refused_memory:
            break;
    }
    return ZUL_SPARSE_MISSING_DATA;
}

}  // namespace

template <Value T, Index I>
int prepare_general_view(Handle<T, I>& a, sparse_descriptor descr) {
    return prepare_view(a, descr);
}
ZUL_SPARSE_INSTANTIATE(prepare_general_view)

// zul_sparse_?_sv_seq_csr_{nln,nlu,tln,tlu}_i#
#define ZUL_SV_SEQ(t, T, w, I, name, forward, unit)                                            \
    ZUL_EXPORT int zul_sparse_##t##_sv_seq_csr_##name##_##w(const sparse_format_data<T, I>* a, \
                                                            const diagonal_data<T, I>* d,      \
                                                            const T* x, T* y, T alpha) {       \
        return sv_seq_csr<T, I, forward, unit>(*a, *d, x, y, alpha);                           \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SV_SEQ, nln, true, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SV_SEQ, nlu, true, true)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SV_SEQ, tln, false, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SV_SEQ, tlu, false, true)

// zul_sparse_?_optimized_csr_trsv_seq_{n,t}{l,u}{n,u}_i#
#define ZUL_SEQ(t, T, w, I, name, transposed, lower, unit)                                      \
    ZUL_EXPORT int zul_sparse_##t##_optimized_csr_trsv_seq_##name##_##w(                        \
        hint_node* node, int operation, T alpha, sparse_matrix* a, sparse_descriptor descr,     \
        const T* x, T* y) {                                                                     \
        return seq_executor<T, I, transposed, lower, unit>(node, operation, alpha, a, descr, x, \
                                                           y);                                  \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SEQ, nln, false, true, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SEQ, nlu, false, true, true)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SEQ, tln, true, true, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SEQ, tlu, true, true, true)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SEQ, nun, false, false, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SEQ, nuu, false, false, true)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SEQ, tun, true, false, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SEQ, tuu, true, false, true)

// zul_sparse_?_optimized_csr_trsv_dag_{n,t}{l,u}{n,u}_i#
#define ZUL_DAG(t, T, w, I, name, transposed, lower, unit)                                      \
    ZUL_EXPORT int zul_sparse_##t##_optimized_csr_trsv_dag_##name##_##w(                        \
        hint_node* node, int operation, T alpha, sparse_matrix* a, sparse_descriptor descr,     \
        const T* x, T* y) {                                                                     \
        return dag_executor<T, I, transposed, lower, unit>(node, operation, alpha, a, descr, x, \
                                                           y);                                  \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DAG, nln, false, true, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DAG, nlu, false, true, true)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DAG, tln, true, true, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DAG, tlu, true, true, true)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DAG, nun, false, false, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DAG, nuu, false, false, true)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DAG, tun, true, false, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DAG, tuu, true, false, true)

// zul_sparse_?_optimized_csr_trsv_td_i#, zul_sparse_{c,z}_optimized_csr_trsv_cd_i#
#define ZUL_DIAG(t, T, w, I, name, conjugated)                                              \
    ZUL_EXPORT int zul_sparse_##t##_optimized_csr_trsv_##name##_##w(                        \
        hint_node* node, int operation, T alpha, sparse_matrix* a, sparse_descriptor descr, \
        const T* x, T* y) {                                                                 \
        return diagonal_executor<T, I, conjugated>(node, operation, alpha, a, descr, x, y); \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DIAG, td, false)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_DIAG, i4, int32_t, cd, true)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_DIAG, i8, int64_t, cd, true)

// zul_sparse_[?_]optimize_csr_trsv_i#: the third argument is not read.
#define ZUL_TRSV_TYPED(t, T, w, I)                                                                \
    ZUL_EXPORT int zul_sparse_##t##_optimize_csr_trsv_##w(sparse_matrix* a, hint_node* node,      \
                                                          void*) {                                \
        return with_handle<T, I>(a,                                                               \
                                 [=](auto& handle) { return optimize_csr_trsv(handle, *node); }); \
    }
#define ZUL_TRSV_FRONT(w, I)                                                                       \
    ZUL_FOR_EACH_VALUE_WITH(ZUL_TRSV_TYPED, w, I)                                                  \
    ZUL_EXPORT int zul_sparse_optimize_csr_trsv_##w(sparse_matrix* a, hint_node* node, void*) {    \
        return with_any_handle<I>(a,                                                               \
                                  [=](auto& handle) { return optimize_csr_trsv(handle, *node); }); \
    }
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_TRSV_FRONT)

}  // namespace zul::sparse
