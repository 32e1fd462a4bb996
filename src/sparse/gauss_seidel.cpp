// The symmetric Gauss-Seidel optimizer and the scheduled sweeps it installs:
// zul_sparse_[?_]optimize_csr_symgs_i#, zul_sparse_?_optimized_csr_symgs[_mv]_ng_i#,
// zul_sparse_?_csr__g_n_symgs[_mv][_avx512[_high_opt]]_i#.
#include "sparse/gauss_seidel.h"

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
    if (const int status = prepare_triangular_diagonal(primary.diagonal, primary)) return status;
    if (defective(primary.diagonal)) return ZUL_SPARSE_INVALID_VALUE;
    if (fill == ZUL_SPARSE_FULL && !pattern_symmetric(primary)) return ZUL_SPARSE_NOT_SUPPORTED;

    const bool lower = fill == ZUL_SPARSE_LOWER;
    if (fill != ZUL_SPARSE_FULL) {
        if (const int status = prepare_general_view(a, lower)) return status;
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

/// out = the strictly lower or strictly upper part times x, from the slices of the schedule.
/// Colours go to the workers; within one, each node's slices follow one another.
/// out[i] = the sum of row i of the strictly lower or strictly upper part times x, through
/// store(out[i], sum), from the slices of the schedule. Colours go to the workers; within one,
/// each node's slices follow one another.
template <Value T, Index I>
void sliced_product(const symgs_optimal_data<T, I>& s, bool upper, const T* x, T* out, auto store) {
    const int64_t h = s.slice_height;
    const I* start = upper ? s.upper_slice_start.data() : s.lower_slice_start.data();
    const I* columns = upper ? s.upper_indices.data() : s.lower_indices.data();
    const T* values = upper ? s.upper_values.data() : s.lower_values.data();
    tkr::parallel_for(tkr::Range{0, s.color_count, 1}, [&](tkr::Range colours) {
        for (int64_t c = colours.begin; c < colours.end; ++c) {
            int64_t slice = s.color_first_slice[c];
            for (I p = s.color_start[c]; p < s.color_start[c + 1]; ++p) {
                const I g = s.color_order[p];
                const int64_t r0 = s.supernode_start[g], rows = s.supernode_start[g + 1] - r0;
                for (int64_t first = 0; first < rows; first += h, ++slice) {
                    const int64_t lanes = std::min(h, rows - first);
                    T sum[32] = {};
                    for (int64_t e = start[slice] * h; e < start[slice + 1] * h; e += h) {
                        // Fillers hold 0 at column 0, whose x may be anything.
                        for (int64_t k = 0; k < lanes; ++k) {
                            if (values[e + k] != T(0)) sum[k] += values[e + k] * x[columns[e + k]];
                        }
                    }
                    T* y = out + r0 + first;
                    for (int64_t k = 0; k < lanes; ++k) store(y[k], sum[k]);
                }
            }
        }
    });
}

template <Value T, Index I>
void sliced_product(const symgs_optimal_data<T, I>& s, bool upper, const T* x, T* out) {
    sliced_product(s, upper, x, out, [](T& y, T sum) { y = sum; });
}

/// One symmetric step: x = alpha x, then (D + L) x = b - U x and (D + U) x = b - L x, each
/// solved over the schedule. With y, also y = A x. Each triangle is read twice, as by the plain
/// sweep; alpha = 0 leaves out the first product, which is then zero.
template <Value T, Index I, bool wide>
int sweep(const diagonal_data<T, I>* d, symgs_optimal_data<T, I>* s, T alpha, const T* b, T* x,
          T* y) {
    const int64_t n = s->rows;
    T* rhs = s->work_vector_2;
    if (!(alpha == T(1))) for_entries(n, [&](int64_t i) { x[i] *= alpha; });
    // rhs = b - (part) x, in one pass.
    const auto minus = [&](T& r, T sum) { r = b[&r - rhs] - sum; };
    if (alpha == T(0)) {
        for_entries(n, [&](int64_t i) { rhs[i] = b[i]; });
    } else {
        sliced_product(*s, true, x, rhs, minus);
    }
    sv_dag<T, I, true, false, wide>(d, s, rhs, x, T(1));
    sliced_product(*s, false, x, rhs, minus);
    sv_dag<T, I, false, false, wide>(d, s, rhs, x, T(1));
    // (D + U) x = rhs, up to rounding: what is left is the strictly lower part.
    if (y) sliced_product(*s, false, x, y, [&](T& r, T sum) { r = rhs[&r - y] + sum; });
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
    return s->avx512_flag ? sweep<T, I, true>(d, s, alpha, b, x, y)
                          : sweep<T, I, false>(d, s, alpha, b, x, y);
}

/// The diagonal value of each row of a sorted form whose record is prepared; 0 where none is
/// stored.
template <Value T, Index I>
T diagonal_value(const Form<T, I>& form, int64_t r) {
    const auto& d = form.diagonal;
    return d.lower_end[r] < d.upper_start[r] ? form.values[d.lower_end[r]] : T(0);
}

/// What a node of the full fill mode prepared: y = A x, y += (L + D) x for a lower triangular
/// descriptor, or y = (D + U) x for an upper one.
template <Value T, Index I>
int mv_with_sweep_data(sparse_matrix* matrix, sparse_descriptor descr, const T* x, T* y) {
    const Form<T, I>& form = *handle_of<T, I>(matrix).primary;
    const symgs_optimal_data<T, I>& s = *schedule_of(form);
    // Only read: products, unlike sweeps, may run at the same time.
    const auto with_diagonal = [&](int64_t i) { return diagonal_value(form, i) * x[i]; };
    if (descr.matrix_type != ZUL_SPARSE_TRIANGULAR) {
        sliced_product(s, false, x, y, [&](T& r, T sum) { r = sum + with_diagonal(&r - y); });
        sliced_product(s, true, x, y, [&](T& r, T sum) { r += sum; });
    } else if (is_lower(descr)) {
        sliced_product(s, false, x, y, [&](T& r, T sum) { r += sum + with_diagonal(&r - y); });
    } else {
        sliced_product(s, true, x, y, [&](T& r, T sum) { r = sum + with_diagonal(&r - y); });
    }
    return ZUL_SPARSE_SUCCESS;
}

/// y = T^-1 x, T the lower triangle of the prepared matrix for the lower fill mode and the
/// upper one otherwise, solved over the schedule.
template <Value T, Index I>
int sv_with_sweep_data(sparse_matrix* matrix, sparse_descriptor descr, const T* x, T* y) {
    Form<T, I>& form = *handle_of<T, I>(matrix).primary;
    symgs_optimal_data<T, I>* s = schedule_of(form);
    const auto* d = &form.diagonal;
    const bool wide = s->avx512_flag != 0;
    if (is_lower(descr)) {
        return wide ? sv_dag<T, I, true, false, true>(d, s, x, y, T(1))
                    : sv_dag<T, I, true, false, false>(d, s, x, y, T(1));
    }
    return wide ? sv_dag<T, I, false, false, true>(d, s, x, y, T(1))
                : sv_dag<T, I, false, false, false>(d, s, x, y, T(1));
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
            // A solve: the triangle of the symmetric matrix that the call names.
            if (one && !is_unit(descr) && descr.matrix_type == node->descr.matrix_type)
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

// zul_sparse_?_{mv,dotmv}_with_symgs_data[_1thr]_i#: the one-thread forms are the same walks.
#define ZUL_PRODUCTS(t, T, w, I, suffix)                                          \
    ZUL_EXPORT int zul_sparse_##t##_mv_with_symgs_data##suffix##_##w(             \
        int, sparse_matrix* a, sparse_descriptor descr, const T* x, T* y) {       \
        return mv_with_sweep_data<T, I>(a, descr, x, y);                          \
    }                                                                             \
    ZUL_EXPORT int zul_sparse_##t##_dotmv_with_symgs_data##suffix##_##w(          \
        int, sparse_matrix* a, sparse_descriptor descr, const T* x, T* y, T* d) { \
        mv_with_sweep_data<T, I>(a, descr, x, y);                                 \
        *d = dot(handle_of<T, I>(a).rows, x, y);                                  \
        return ZUL_SPARSE_SUCCESS;                                                \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_PRODUCTS, )
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_PRODUCTS, _1thr)

// zul_sparse_?_sv_with_symgs_data[_avx512[_high_opt|_1thr]]_i#: the layout and the kernels follow
// the record's own flags.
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
        return sweep<T, I, wide>(d, s, alpha, b, x, nullptr);                                      \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_csr__g_n_symgs_mv##suffix##_##w(                               \
        I, const T* b, T* x, T* y, const diagonal_data<T, I>* d, symgs_optimal_data<T, I>* s,      \
        T alpha) {                                                                                 \
        return sweep<T, I, wide>(d, s, alpha, b, x, y);                                            \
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
