// The optimizers of mv, dotmv and mm. Each picks the form that its calls will read, makes sure of
// that form's table, and only then stores an executor in the node.
#include "sparse/optimizers.h"

#include <cstdio>

#include "platform/sparse/optimizers.h"
#include "sparse/drivers.h"
#include "sparse/sliced.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

/// Expected counts that ask for a storage.
constexpr int64_t calls_for_esb = 199, calls_for_dia = 299;

/// Executors for operation 10 and for the other two, or for a lower and an upper triangle.
struct Pair {
    hint_executor first, second;

    // Both kinds of transpose get `second`. The executor is passed the operation again at each
    // call, and can tell them apart there.
    hint_executor by_operation(const hint_node& node) const {
        return node.operation == ZUL_SPARSE_NO_TRANSPOSE ? first : second;
    }
    hint_executor by_triangle(const hint_node& node) const {
        return is_lower(node.descr) ? first : second;
    }
};

#define ZUL_PAIR(first, second) \
    Pair { ZUL_SPARSE_ENTRY(T, I, optimized_##first), ZUL_SPARSE_ENTRY(T, I, optimized_##second) }

/// A missing table gets one part of all the rows: the drivers cut the rows themselves.
template <Value T, Index I>
int fill_blocks(const sparse_format_data<T, I>& form, Buffer<I>& table) {
    if (!form.row_start) return ZUL_SPARSE_MISSING_DATA;
    // A table that is already there is kept, so hints that share a form also share its partition,
    // and optimizing again costs nothing here.
    if (table) return ZUL_SPARSE_SUCCESS;
    // When this allocation fails the table stays empty, and a later call tries again.
    table = Buffer<I>::zeroed(row_partition_table::size, array_alignment);
    if (!table) return ZUL_SPARSE_NO_MEMORY;
    // Entry 0 is already zero, so 1000 rows give the bounds 0 and 1000 with a part count of 1.
    table[1] = form.rows;
    table[row_partition_table::part_count] = 1;
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int check_form(const sparse_format_data<T, I>* form) {
    // A form that does not exist and a form whose arrays the kernels cannot read get different
    // statuses.
    if (!form) return ZUL_SPARSE_MISSING_DATA;
    return form->three_array ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_NOT_SUPPORTED;
}

template <Value T, Index I>
int install(sparse_format_data<T, I>& form, hint_node& node, hint_executor executor) {
    // The executor is stored only once the table exists, so a failure leaves the node as it was.
    if (const int status = fill_blocks(form, form.optimized.row_partition)) return status;
    node.executor = executor;
    return ZUL_SPARSE_SUCCESS;
}

bool runs_on_view(const hint_node& node) {
    // The view holds the whole symmetric matrix, unconjugated and with its stored diagonal. It
    // therefore serves a transpose as well, since A^T = A, but neither a unit diagonal, which
    // would need ones in their place, nor a conjugate transpose.
    return node.descr.matrix_type == ZUL_SPARSE_SYMMETRIC && !is_unit(node.descr) &&
           node.operation != ZUL_SPARSE_CONJUGATE_TRANSPOSE;
}

template <Value T, Index I>
int install_on_view(Handle<T, I>& a, hint_node& node, hint_executor executor) {
    // The untransposed form is the source whatever the operation, because a symmetric matrix is
    // its own transpose.
    const auto* source = form_of(a, ZUL_SPARSE_NO_TRANSPOSE);
    if (!source) return ZUL_SPARSE_MISSING_DATA;
    if (a.layout_flag != 0) return ZUL_SPARSE_NOT_SUPPORTED;
    const bool lower = is_lower(node.descr);
    // A reference to the handle's own slot: the view built below stays there, and later mv, dotmv
    // and mm hints for the same triangle reuse it.
    auto& view = lower ? a.lower_view : a.upper_view;
    if (!view || !view->row_start) {
        if (const int status = check_form(source)) return status;
        const I block_size = a.format == sparse_format::bsr ? source->block_size : 0;
        if (const int status = create_gen_from_sym(view, *source, lower, block_size)) return status;
    }
    // The partition belongs to the view, whose rows are longer than those of the stored triangle,
    // and not to the source.
    return install(*view, node, executor);
}

/// The two paths that all five optimizers have.
template <Value T, Index I>
int install_general_or_symmetric(Handle<T, I>& a, hint_node& node, Pair on_form, Pair on_view) {
    // Symmetric calls that the view cannot serve fall to the next test and are refused, as are the
    // other structures that are not general.
    if (runs_on_view(node)) return install_on_view(a, node, on_view.by_triangle(node));
    if (!is_general(node.descr)) return ZUL_SPARSE_NOT_SUPPORTED;
    auto* form = form_of(a, node.operation);
    if (const int status = check_form(form)) return status;
    return install(*form, node, on_form.by_operation(node));
}

// ---- CSR mv and dotmv --------------------------------------------------------------------------

template <Value T, Index I>
Storage choose_storage(const Handle<T, I>& a, const hint_node& node) {
    // Other storages are second copies of the matrix, so they are considered only when the memory
    // policy allows it, and only for general products.
    if (!is_general(node.descr) || a.memory_policy != ZUL_SPARSE_MEMORY_AGGRESSIVE)
        return Storage::csr;
    // These are exact matches, not thresholds: 199 asks for ESB and 299 for DIA, while 200 is left
    // to the inspector like other counts.
    if (node.expected_calls == calls_for_esb) return Storage::esb;
    if (node.expected_calls == calls_for_dia) return Storage::dia;
    return inspector_gen_mv(a, node.operation);
}

struct VectorExecutors {
    // `csr` and `esb` are ordered by operation, `view` by triangle with the lower one first.
    Pair csr, view, esb;
    Pair dia = {};  ///< May be missing.
};

template <Value T, Index I>
int optimize_csr_vector(Handle<T, I>& a, hint_node& node, const VectorExecutors& executors) {
    const bool symmetric = node.descr.matrix_type == ZUL_SPARSE_SYMMETRIC;
    // The form checked must be the one read later: install_on_view starts from the untransposed
    // form for a symmetric matrix.
    const int operation = symmetric ? ZUL_SPARSE_NO_TRANSPOSE : node.operation;
    if (const int status = check_form(form_of(a, operation))) return status;

    // A conversion that fails is no error: the product stays on CSR.
    const Storage storage = choose_storage(a, node);
    // Points into `executors`, which outlives this call. It stays null for a symmetric matrix,
    // because choose_storage answers CSR for it.
    const Pair* converted = nullptr;
    if (storage == Storage::esb && convert_esb(a, operation) == ZUL_SPARSE_SUCCESS)
        converted = &executors.esb;
    // Without DIA executors the conversion is not even tried: a dotmv hint that expects 299 calls
    // stays on CSR.
    if (storage == Storage::dia && executors.dia.first &&
        convert_dia(a, operation) == ZUL_SPARSE_SUCCESS)
        converted = &executors.dia;
    std::fflush(nullptr);
    if (!converted) return install_general_or_symmetric(a, node, executors.csr, executors.view);
    // Bypasses install, whose row partition belongs to the CSR form that this executor does not
    // run on.
    node.executor = converted->by_operation(node);
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int optimize_csr_mv(Handle<T, I>& a, hint_node& node) {
    return optimize_csr_vector(a, node,
                               {.csr = ZUL_PAIR(csr_mv_ng, csr_mv_tg),
                                .view = ZUL_PAIR(csr_mv_nsln, csr_mv_nsun),
                                .esb = ZUL_PAIR(esb_mv_ng, esb_mv_tg),
                                .dia = ZUL_PAIR(dia_mv_ng, dia_mv_tg)});
}

template <Value T, Index I>
int optimize_csr_dotmv(Handle<T, I>& a, hint_node& node) {
    return optimize_csr_vector(a, node,
                               {.csr = ZUL_PAIR(csr_dotmv_ng, csr_dotmv_tg),
                                .view = ZUL_PAIR(csr_dotmv_nsln, csr_dotmv_nsun),
                                .esb = ZUL_PAIR(esb_dotmv_ng, esb_dotmv_tg)});
}

// ---- BSR mv ------------------------------------------------------------------------------------

template <Value T, Index I>
int optimize_bsr_triangle(Handle<T, I>& a, hint_node& node) {
    auto* form = form_of(a, node.operation);
    if (const int status = check_form(form)) return status;
    // The lower triangle of A is the upper one of its transpose.
    const bool lower = is_lower(node.descr) == (node.operation == ZUL_SPARSE_NO_TRANSPOSE);
    // A lower triangle under a transpose compares true with false and takes the upper table; an
    // upper one compares false with false and takes the lower table.
    auto& table = lower ? form->optimized.lower_partition : form->optimized.upper_partition;
    if (const int status = fill_blocks(*form, table)) return status;

    // Block triangles get an executor for each operation and diagonal type. Point triangles get
    // one only with a stored diagonal and without conjugation; the rest keep the node's executor
    // unchanged and still return success.
    if (node.descr.matrix_type == ZUL_SPARSE_BLOCK_TRIANGULAR) {
        node.executor = ZUL_PAIR(bsr_mv_ntblt_, bsr_mv_tblt_).by_operation(node);
    } else if (!is_unit(node.descr) && node.operation != ZUL_SPARSE_CONJUGATE_TRANSPOSE) {
        node.executor = ZUL_PAIR(bsr_mv_nt_n, bsr_mv_tt_n).by_operation(node);
    }
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int optimize_bsr_mv(Handle<T, I>& a, hint_node& node) {
    if (!a.primary) return ZUL_SPARSE_MISSING_DATA;
    if (is_triangular(node.descr)) return optimize_bsr_triangle(a, node);
    // One executor serves both triangles, since either view holds the full matrix.
    return install_general_or_symmetric(a, node, ZUL_PAIR(bsr_mv_ng, bsr_mv_tg),
                                        ZUL_PAIR(bsr_mv_sym, bsr_mv_sym));
}

// ---- mm ----------------------------------------------------------------------------------------

/// The block types have no wrappers, and a diagonal's cannot be told of a transposition. These are
/// left to the default procedure.
bool has_wrappers(const sparse_matrix& a, const hint_node& node) {
    // A 3 by 5 diagonal has 3 output rows as it is and 5 when transposed, a difference that
    // vanishes when the matrix is square.
    if (node.descr.matrix_type == ZUL_SPARSE_DIAGONAL)
        return a.rows == a.cols || node.operation == ZUL_SPARSE_NO_TRANSPOSE;
    return is_mirrored(node.descr) || node.descr.matrix_type == ZUL_SPARSE_TRIANGULAR;
}

template <Value T, Index I>
int optimize_csr_mm(Handle<T, I>& a, hint_node& node) {
    // A symmetric matrix with a unit diagonal or a conjugate transpose does not run on the view,
    // and goes on to the wrappers below.
    if (is_general(node.descr) || runs_on_view(node)) {
        return install_general_or_symmetric(a, node, ZUL_PAIR(csr_mm_ng, csr_mm_tg),
                                            ZUL_PAIR(csr_mm_sym, csr_mm_sym));
    }
    if (!a.primary) return ZUL_SPARSE_MISSING_DATA;
    // Success without an executor: the hint is accepted and its products take the default path.
    if (!has_wrappers(a, node)) return ZUL_SPARSE_SUCCESS;
    const auto wrapper = [&](int layout) {
        return csr_mm_wrapper<T, I>(node.operation, node.descr, a.primary->index_base, layout);
    };
    // Both layouts are looked up now because default_csr_mm chooses between them at each call. A
    // null in either slot is allowed, and sends that layout to the default procedure.
    node.mm_kernel_row_major = wrapper(ZUL_SPARSE_ROW_MAJOR);
    node.mm_kernel_col_major = wrapper(ZUL_SPARSE_COLUMN_MAJOR);
    node.executor = ZUL_SPARSE_ENTRY(T, I, default_csr_mm);
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int optimize_bsr_mm(Handle<T, I>& a, hint_node& node) {
    // There is no path to wrappers here, so a triangular or diagonal BSR hint is refused.
    return install_general_or_symmetric(a, node, ZUL_PAIR(bsr_mm_ng, bsr_mm_tg),
                                        ZUL_PAIR(bsr_mm_sym, bsr_mm_sym));
}

// ---- Entries -----------------------------------------------------------------------------------

/// The status of run(handle), for a handle of this type, width and format.
template <Value T, Index I>
int with_handle(sparse_matrix* a, sparse_format format, auto run) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    // handle_of is applied only after the type, width and format have been confirmed, since `run`
    // then reads the handle as that type.
    if (!holds<T, I>(a) || a->format != format) return ZUL_SPARSE_NOT_SUPPORTED;
    return run(handle_of<T, I>(a));
}

/// The same for any value type.
template <Index I>
int with_any_handle(sparse_matrix* a, sparse_format format, auto run) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    // The value type is found from the handle at run time, so `run` must compile for each of them,
    // hence the generic lambdas below.
    return a->format == format ? with_value_type<I>(a, run) : ZUL_SPARSE_NOT_SUPPORTED;
}

}  // namespace

// zul_sparse_[?_]optimize_{csr_{mv,dotmv,mm},bsr_{mv,mm,lu_smoother}}_i#
#define ZUL_TYPED(t, T, w, I, format, routine)                                             \
    ZUL_EXPORT int zul_sparse_##t##_optimize_##format##_##routine##_##w(sparse_matrix* a,  \
                                                                        hint_node* node) { \
        return with_handle<T, I>(a, sparse_format::format, [=](auto& handle) {             \
            return optimize_##format##_##routine(handle, *node);                           \
        });                                                                                \
    }
// Each routine gets one entry per value type, which refuses handles of other types, and one
// untyped entry that finds the type itself. Both end in the same template.
#define ZUL_OPTIMIZER(w, I, format, routine)                                         \
    ZUL_FOR_EACH_VALUE_WITH(ZUL_TYPED, w, I, format, routine)                        \
    ZUL_EXPORT int zul_sparse_optimize_##format##_##routine##_##w(sparse_matrix* a,  \
                                                                  hint_node* node) { \
        return with_any_handle<I>(a, sparse_format::format, [=](auto& handle) {      \
            return optimize_##format##_##routine(handle, *node);                     \
        });                                                                          \
    }
#define ZUL_OPTIMIZERS(w, I) ZUL_SPARSE_PRODUCT_OPTIMIZERS(ZUL_OPTIMIZER, w, I)
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_OPTIMIZERS)

// zul_sparse_?_convert_{esb,dia}_i#
#define ZUL_CONVERT(t, T, w, I, name)                                                    \
    ZUL_EXPORT int zul_sparse_##t##_##name##_##w(sparse_matrix* a, int operation) {      \
        return with_handle<T, I>(a, sparse_format::csr,                                  \
                                 [=](auto& handle) { return name(handle, operation); }); \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_CONVERT, convert_esb)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_CONVERT, convert_dia)

}  // namespace zul::sparse
