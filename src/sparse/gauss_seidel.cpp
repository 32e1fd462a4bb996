// The symmetric Gauss-Seidel optimizer and the scheduled sweeps it installs:
// zul_sparse_[?_]optimize_csr_symgs_i#, zul_sparse_?_optimized_csr_symgs[_mv]_ng_i#,
// zul_sparse_?_csr__g_n_symgs[_mv][_avx512[_high_opt]]_i#.
#include "sparse/gauss_seidel.h"

#include "dispatch/stub.h"
#include "platform/tkr.h"
#include "sparse/drivers.h"
#include "sparse/optimizers.h"
#include "sparse/sort.h"
#include "sparse/triangular.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

template <Value T, Index I>
using Form = sparse_format_data<T, I>;

/// Rows that one task checks for their mirror entries.
constexpr int64_t rows_per_piece = 5000;

/// Whether every stored (i, j) of a sorted square form has a stored (j, i): the schedule orders
/// rows by the upper entries alone, so it races on any other pattern.
template <Value T, Index I>
bool pattern_symmetric(const Form<T, I>& form) {
    const Compressed<T, I> a = form.view();
    const auto has = [&](int64_t i, int64_t j) {
        const auto [first, last] = a.row(i);
        const I wanted = I(j + a.base);
        return std::binary_search(a.index + first, a.index + last, wanted);
    };
    const int64_t lacking = tkr::parallel_reduce(
        tkr::Range{0, a.rows, rows_per_piece}, int64_t{0},
        [&](tkr::Range rows, int64_t found) {
            for (int64_t i = rows.begin; i < rows.end; ++i) {
                for (auto [k, end] = a.row(i); k < end; ++k) {
                    const int64_t j = a.column(k);
                    found += j < 0 || j >= a.rows || !has(j, i);
                }
            }
            return found;
        },
        std::plus<>());
    return lacking == 0;
}

bool defective(const auto& d) { return d.missing_diag_count > 0 || d.zero_diag_count > 0; }

template <Value T, Index I>
int optimize_csr_symgs(Handle<T, I>& a, hint_node& node) {
    const int fill = node.descr.fill_mode;
    if (node.descr.matrix_type != ZUL_SPARSE_SYMMETRIC) return ZUL_SPARSE_NOT_SUPPORTED;
    if (!a.primary) return ZUL_SPARSE_MISSING_DATA;
    if (a.format != sparse_format::csr) return ZUL_SPARSE_NOT_SUPPORTED;
    if (a.rows != a.cols) return ZUL_SPARSE_INVALID_VALUE;
    if (node.operation != ZUL_SPARSE_NO_TRANSPOSE || is_unit(node.descr))
        return ZUL_SPARSE_NOT_SUPPORTED;
    // The sweeps read the full stored matrix in place only when its rows are packed and its
    // pattern is symmetric; otherwise the default procedure serves.
    Form<T, I>& primary = *a.primary;
    if (fill == ZUL_SPARSE_FULL && !primary.three_array) return ZUL_SPARSE_NOT_SUPPORTED;
    if (const int status = sortMatrixIfRequired(primary)) return status;
    if (const int status =
            zul_sparse_prepare_diagonal_data(&primary.diagonal, &primary, node.descr))
        return status;
    if (defective(primary.diagonal)) return ZUL_SPARSE_INVALID_VALUE;
    if (fill == ZUL_SPARSE_FULL && !pattern_symmetric(primary)) return ZUL_SPARSE_NOT_SUPPORTED;

    if (fill != ZUL_SPARSE_FULL) {
        if (const int status = prepare_general_view(a, node.descr)) return status;
    }
    Form<T, I>& view = *sweep_form(a, fill);
    if (defective(view.diagonal)) return ZUL_SPARSE_INVALID_VALUE;
    if (!schedule_of(view)) {
        // Only double values have a wide layout on the levels that have wide registers.
        const bool wide = std::is_same_v<T, double> && (a.cpu_path == 3 || a.cpu_path == 4);
        Owned<symgs_optimal_data<T, I>> built;
        switch (build_schedule(view, a.slice_height, wide, false, built)) {
            case ScheduleResult::built:
                view.optimized.symgs = std::move(built);
                break;
            case ScheduleResult::not_supported:
                return ZUL_SPARSE_NOT_SUPPORTED;
            default:
                return ZUL_SPARSE_MISSING_DATA;
        }
    }
    node.executor = ZUL_SPARSE_ENTRY(T, I, optimized_csr_symgs_ng);
    node.mv_executor = ZUL_SPARSE_ENTRY(T, I, optimized_csr_symgs_mv_ng);
    return ZUL_SPARSE_SUCCESS;
}

/// Below this many entries, an element-wise step stays on the calling thread.
constexpr int64_t parallel_from = 10000;

void for_entries(int64_t count, auto body) {
    if (count < parallel_from) {
        for (int64_t i = 0; i < count; ++i) body(i);
        return;
    }
    tkr::parallel_for(tkr::Range{0, count, 1}, [&](tkr::Range r) {
        for (int64_t i = r.begin; i < r.end; ++i) body(i);
    });
}

/// Calls visit(node) for every supernode, with the colours spread over the workers, or all on the
/// calling thread. Nothing waits: for passes whose nodes are independent.
template <Value T, Index I>
void for_each_node(const symgs_optimal_data<T, I>& s, auto visit, bool one_thread = false) {
    if (one_thread) {
        for (int64_t c = 0; c < s.color_count; ++c) for_each_node_of_colour(s, c, visit);
        return;
    }
    tkr::parallel_for(tkr::Range{0, s.color_count, 1}, [&](tkr::Range colours) {
        for (int64_t c = colours.begin; c < colours.end; ++c) for_each_node_of_colour(s, c, visit);
    });
}

/// w_r = the strictly upper part of row r times x.
template <Value T, Index I>
void upper_product(const symgs_optimal_data<T, I>& s, const ScheduledNode& n, const T* x, T* w) {
    call_node_kernel(stub<kernel::mv_fwd_ker<T, I>>, node_shape(s, n), upper_part(s, n), x,
                     w + n.first_row);
}

/// y_r += d_r x_r + the strictly lower part of row r times x.
template <Value T, Index I>
void add_lower_product(const symgs_optimal_data<T, I>& s, const ScheduledNode& n, const T* x,
                       const T* diagonal, T* y) {
    const int64_t r0 = n.first_row;
    call_node_kernel(stub<kernel::mv_bwd_ker<T, I>>, node_shape(s, n), lower_part(s, n), x, y + r0,
                     x + r0, diagonal + r0);
}

/// One symmetric step: x = alpha x, a forward sweep (D + L) x = b - U x and a backward one
/// (D + U) x = b - L x, each node by node over the schedule; with y, also y = A x. The forward
/// kernels keep b - L x for the backward sweep; alpha = 0 leaves out U x, which is then zero.
template <Value T, Index I>
int sweep(const diagonal_data<T, I>* d, symgs_optimal_data<T, I>* s, T alpha, const T* b, T* x,
          T* y) {
    const int64_t n = s->rows;
    T* const rest = s->work_vector_1;     // b - L x, after the forward sweep
    T* const product = s->work_vector_2;  // U x before it
    const T* inv = d->inv_diag;
    const bool high_opt = s->high_opt_flag != 0;
    if (!(alpha == T(1))) for_entries(n, [&](int64_t i) { x[i] *= alpha; });
    // U x reads the incoming x: the rows after a node are swept after it. It waits for nothing,
    // so a claimed colour forms it for all its nodes before the first of them waits.
    const auto upper_products = [&](int64_t c) {
        if (alpha == T(0)) return;
        for_each_node_of_colour(*s, c, [&](const ScheduledNode& node) {
            upper_product(*s, node, static_cast<const T*>(x), product);
        });
    };
    walk_schedule<true>(
        *s,
        [&](const ScheduledNode& node) {
            const int64_t r0 = node.first_row;
            const auto shape = node_shape(*s, node);
            const auto part = forward_part(*s, node);
            if (alpha == T(0)) {
                const auto& kernel = high_opt ? stub<kernel::sv_fwd_ker0_high_opt<T, I>>
                                              : stub<kernel::sv_fwd_ker0<T, I>>;
                call_node_kernel(kernel, shape, part, b + r0, x, x + r0, rest + r0, inv + r0);
            } else {
                const auto& kernel = high_opt ? stub<kernel::sv_fwd_ker1_high_opt<T, I>>
                                              : stub<kernel::sv_fwd_ker1<T, I>>;
                call_node_kernel(kernel, shape, part, b + r0, x, x + r0, rest + r0,
                                 static_cast<const T*>(product + r0), inv + r0);
            }
        },
        upper_products);
    walk_schedule<false>(*s, [&](const ScheduledNode& node) {
        const int64_t rl = last_slice_row(*s, node);
        const auto shape = node_shape(*s, node);
        const auto part = backward_part(*s, node);
        const T* w = rest + rl;
        if (y) {
            // y = U x on the way.
            const auto& kernel = high_opt ? stub<kernel::sv_bwd_ker1_high_opt<T, I>>
                                          : stub<kernel::sv_bwd_ker1<T, I>>;
            call_node_kernel(kernel, shape, part, w, x, x + rl, y + rl, inv + rl);
        } else {
            const auto& kernel = high_opt ? stub<kernel::sv_bwd_ker0_high_opt<T, I>>
                                          : stub<kernel::sv_bwd_ker0<T, I>>;
            call_node_kernel(kernel, shape, part, w, x, x + rl, inv + rl);
        }
    });
    if (y) {
        for_each_node(*s, [&](const ScheduledNode& node) {
            add_lower_product(*s, node, static_cast<const T*>(x), d->diag_values, y);
        });
    }
    return ZUL_SPARSE_SUCCESS;
}

/// Runs the driver for the layout of the record.
template <Value T, Index I>
int sweep_executor(sparse_matrix* matrix, sparse_descriptor descr, T alpha, const T* b, T* x,
                   T* y) {
    const Form<T, I>* form = sweep_form(handle_of<T, I>(matrix), descr.fill_mode);
    symgs_optimal_data<T, I>* s = form ? schedule_of(*form) : nullptr;
    if (!s) return ZUL_SPARSE_MISSING_DATA;
    const auto* d = &form->diagonal;
    return sweep<T, I>(d, s, alpha, b, x, y);
}

/// What a node of the full fill mode prepared: y = A x, y += (L + D) x for a lower triangular
/// descriptor, or y = (D + U) x for an upper one. Only reads the record: products, unlike sweeps,
/// may run at the same time. The one-thread forms stay on the calling thread.
template <Value T, Index I>
int mv_with_sweep_data(sparse_matrix* matrix, sparse_descriptor descr, const T* x, T* y,
                       bool one_thread) {
    const Form<T, I>& form = *handle_of<T, I>(matrix).primary;
    const symgs_optimal_data<T, I>& s = *schedule_of(form);
    const T* diagonal = form.diagonal.diag_values;
    const bool whole = descr.matrix_type != ZUL_SPARSE_TRIANGULAR;
    for_each_node(
        s,
        [&](const ScheduledNode& n) {
            if (whole || !is_lower(descr)) upper_product(s, n, x, y);
            if (whole || is_lower(descr)) {
                add_lower_product(s, n, x, diagonal, y);
            } else {
                const int64_t rows =
                    (n.slices - 1) * s.slice_height + (n.remainder ? n.remainder : s.slice_height);
                for (int64_t r = n.first_row; r < n.first_row + rows; ++r)
                    y[r] += diagonal[r] * x[r];
            }
        },
        one_thread);
    return ZUL_SPARSE_SUCCESS;
}

/// The same product and d = the dot product of x (conjugated) and y. The threaded form sums into
/// a cell of its own, which may be refused: then 2, with y and d untouched.
template <Value T, Index I>
int dotmv_with_sweep_data(sparse_matrix* matrix, sparse_descriptor descr, const T* x, T* y, T* d,
                          bool one_thread) {
    constexpr int cell_alignment = 512;
    Buffer<T> cell;
    if (!one_thread && !(cell = Buffer<T>::zeroed(1, cell_alignment))) return ZUL_SPARSE_NO_MEMORY;
    mv_with_sweep_data<T, I>(matrix, descr, x, y, one_thread);
    T& sum = one_thread ? *d : cell[0];
    sum = dot(handle_of<T, I>(matrix).rows, x, y);
    if (!one_thread) *d = sum;
    return ZUL_SPARSE_SUCCESS;
}

/// y = T^-1 x, T the lower triangle of the prepared matrix for the lower fill mode and the
/// upper one otherwise, solved node by node on the calling thread. Either layout of the record is
/// read as it stands.
template <Value T, Index I>
int sv_with_sweep_data(sparse_matrix* matrix, sparse_descriptor descr, const T* x, T* y) {
    Form<T, I>& form = *handle_of<T, I>(matrix).primary;
    symgs_optimal_data<T, I>* s = schedule_of(form);
    if (is_lower(descr)) {
        sv_in_order<T, I, true>(&form.diagonal, s, x, y);
    } else {
        sv_in_order<T, I, false>(&form.diagonal, s, x, y);
    }
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int with_handle(sparse_matrix* a, auto run) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    return holds<T, I>(a) ? run(handle_of<T, I>(a)) : ZUL_SPARSE_NOT_SUPPORTED;
}

}  // namespace

template <Value T, Index I>
Form<T, I>* sweep_form(Handle<T, I>& a, int fill_mode) {
    return fill_mode == ZUL_SPARSE_FULL    ? a.primary.get()
           : fill_mode == ZUL_SPARSE_LOWER ? a.lower_view.get()
                                           : a.upper_view.get();
}
ZUL_SPARSE_INSTANTIATE(sweep_form)

template <Value T, Index I>
SweepCall sweep_data_for(sparse_matrix* a, int operation, sparse_descriptor descr, T alpha,
                         const T* beta) {
    const bool one = alpha == T(1);
    for (const hint_node* node = a->symgs_hints.head.get(); node; node = node->next.get()) {
        // Only the full fill mode prepares the primary form; the views serve only the sweeps.
        if (!node->executor || node->descr.fill_mode != ZUL_SPARSE_FULL ||
            node->operation != operation)
            continue;
        if (!beta) {
            // A solve: the triangle of the symmetric matrix that the call names; not where a
            // reciprocal of the diagonal overflowed, by which the kernels would multiply.
            if (one && !is_unit(descr) && descr.matrix_type == node->descr.matrix_type &&
                handle_of<T, I>(a).primary->diagonal.overflowed_inverse_count == 0)
                return SweepCall::solve;
            continue;
        }
        const bool same = descr.matrix_type == node->descr.matrix_type &&
                          descr.fill_mode == node->descr.fill_mode &&
                          descr.diag_type == node->descr.diag_type;
        if (same && one && *beta == T(0)) return SweepCall::product;
        if (descr.matrix_type == ZUL_SPARSE_TRIANGULAR && !is_unit(descr) && one &&
            ((is_lower(descr) && *beta == T(1)) ||
             (descr.fill_mode == ZUL_SPARSE_UPPER && *beta == T(0))))
            return SweepCall::product;
    }
    return SweepCall::none;
}
ZUL_SPARSE_INSTANTIATE(sweep_data_for)

// zul_sparse_?_{mv,dotmv}_with_symgs_data[_1thr]_i#: the one-thread forms stay on the calling
// thread.
#define ZUL_PRODUCTS(t, T, w, I, suffix, one_thread)                              \
    ZUL_EXPORT int zul_sparse_##t##_mv_with_symgs_data##suffix##_##w(             \
        int, sparse_matrix* a, sparse_descriptor descr, const T* x, T* y) {       \
        return mv_with_sweep_data<T, I>(a, descr, x, y, one_thread);              \
    }                                                                             \
    ZUL_EXPORT int zul_sparse_##t##_dotmv_with_symgs_data##suffix##_##w(          \
        int, sparse_matrix* a, sparse_descriptor descr, const T* x, T* y, T* d) { \
        return dotmv_with_sweep_data<T, I>(a, descr, x, y, d, one_thread);        \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_PRODUCTS, , false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_PRODUCTS, _1thr, true)

// zul_sparse_?_sv_with_symgs_data[_avx512[_high_opt|_1thr]]_i#: all on the calling thread; the
// layout and the kernels follow the record's own flags.
#define ZUL_SOLVES(t, T, w, I, suffix)                                      \
    ZUL_EXPORT int zul_sparse_##t##_sv_with_symgs_data##suffix##_##w(       \
        int, sparse_matrix* a, sparse_descriptor descr, const T* x, T* y) { \
        return sv_with_sweep_data<T, I>(a, descr, x, y);                    \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SOLVES, )
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SOLVES, _avx512)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SOLVES, _avx512_high_opt)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_SOLVES, _avx512_1thr)

// zul_sparse_?_csr__g_n_symgs[_mv][_avx512[_high_opt]]_i#: the high-optimization kernels are
// chosen by the record's own flag.
#define ZUL_DRIVERS(t, T, w, I, suffix, wide)                                                      \
    ZUL_EXPORT int zul_sparse_##t##_csr__g_n_symgs##suffix##_##w(                                  \
        I, const T* b, T* x, const diagonal_data<T, I>* d, symgs_optimal_data<T, I>* s, T alpha) { \
        return sweep<T, I>(d, s, alpha, b, x, nullptr);                                            \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_csr__g_n_symgs_mv##suffix##_##w(                               \
        I, const T* b, T* x, T* y, const diagonal_data<T, I>* d, symgs_optimal_data<T, I>* s,      \
        T alpha) {                                                                                 \
        return sweep<T, I>(d, s, alpha, b, x, y);                                                  \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DRIVERS, , false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DRIVERS, _avx512, true)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_DRIVERS, _avx512_high_opt, true)

// zul_sparse_?_optimized_csr_symgs[_mv]_ng_i#
#define ZUL_EXECUTORS(t, T, w, I)                                                          \
    ZUL_EXPORT int zul_sparse_##t##_optimized_csr_symgs_ng_##w(                            \
        int, sparse_matrix* a, sparse_descriptor descr, T alpha, const T* b, T* x) {       \
        return sweep_executor<T, I>(a, descr, alpha, b, x, nullptr);                       \
    }                                                                                      \
    ZUL_EXPORT int zul_sparse_##t##_optimized_csr_symgs_mv_ng_##w(                         \
        int, sparse_matrix* a, sparse_descriptor descr, T alpha, const T* b, T* x, T* y) { \
        return sweep_executor<T, I>(a, descr, alpha, b, x, y);                             \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_EXECUTORS)

// zul_sparse_[?_]optimize_csr_symgs_i#
#define ZUL_OPTIMIZE_TYPED(t, T, w, I)                                                             \
    ZUL_EXPORT int zul_sparse_##t##_optimize_csr_symgs_##w(sparse_matrix* a, hint_node* node) {    \
        return with_handle<T, I>(a,                                                                \
                                 [=](auto& handle) { return optimize_csr_symgs(handle, *node); }); \
    }
#define ZUL_OPTIMIZE_FRONT(w, I)                                                          \
    ZUL_FOR_EACH_VALUE_WITH(ZUL_OPTIMIZE_TYPED, w, I)                                     \
    ZUL_EXPORT int zul_sparse_optimize_csr_symgs_##w(sparse_matrix* a, hint_node* node) { \
        if (!a) return ZUL_SPARSE_NULL_ARGUMENT;                                          \
        return with_value_type<I>(                                                        \
            a, [=](auto& handle) { return optimize_csr_symgs(handle, *node); });          \
    }
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_OPTIMIZE_FRONT)

}  // namespace zul::sparse
