// The core's entry of sparse products with sparse results, zul_sparse_sp2m_i#: it checks the
// handles, takes the storage form that each operation needs, and calls the library's staged driver
// of the value type on bare arrays.
#include "core/kernel_list.h"
#include "platform/kernels/sparse_products.h"
#include "platform/sparse/optimizers.h"
#include "platform/sparse/products.h"

namespace zul::sparse {
namespace {

/// op(A), from the primary form or the transposed one that the library builds on demand.
template <Value T, Index I>
int operand(Handle<T, I>& a, int operation, Compressed<T, I>* out) {
    if (operation == ZUL_SPARSE_NO_TRANSPOSE) {
        *out = a.primary->view();
        return ZUL_SPARSE_SUCCESS;
    }
    if (ZUL_SPARSE_FRONT_END(I, transposeMatrix)(&a, operation) != ZUL_SPARSE_SUCCESS ||
        !a.transposed) {
        return ZUL_SPARSE_MISSING_DATA;
    }
    *out = a.transposed->view(operation);
    return out->values || a.transposed->nnz == 0 ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_MISSING_DATA;
}

template <Value T, Index I>
int check_operands(Handle<T, I>& a, Handle<T, I>& b) {
    const bool compressed = a.format == sparse_format::csr || a.format == sparse_format::bsr;
    if (a.format != b.format || !compressed || !a.primary || !b.primary ||
        a.block_size() != b.block_size()) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    if (a.counted_only() || b.counted_only()) return ZUL_SPARSE_MISSING_DATA;
    return a.has_values() && b.has_values() ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_NOT_SUPPORTED;
}

/// A handle that a count made, of the product's shape and index base, for the finalize requests:
/// a row pointer counted from another base would place the rows outside the arrays.
template <Value T, Index I>
int check_target(sparse_matrix* c, sparse_format format, const Compressed<T, I>& shape) {
    if (!c) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!holds<T, I>(c)) return ZUL_SPARSE_INVALID_VALUE;
    const auto& target = handle_of<T, I>(c);
    const auto* form = target.primary.get();
    const bool same = target.format == format && form && !form->by_columns &&
                      form->rows == shape.rows && form->cols == shape.cols &&
                      form->index_base == shape.base && form->block_size == shape.block_size &&
                      form->block_layout == shape.block_layout && form->three_array &&
                      form->owns_arrays;
    if (!same) return ZUL_SPARSE_INVALID_VALUE;
    return form->row_start ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_NULL_ARGUMENT;
}

/// What was built from a handle's earlier contents no longer holds.
template <Value T, Index I>
void drop_derived(Handle<T, I>& c) {
    c.transposed.reset();
    c.lower_view.reset();
    c.upper_view.reset();
    for (auto& by_diagonal : c.whole_of_triangle)
        for (auto& whole : by_diagonal) whole.reset();
    c.primary->diagonal.reset();
    c.primary->optimized = {};
    c.primary->conj_values = {};
    c.primary->sorted = false;
    for (HintList* list : {&c.trsv_hints, &c.trsm_hints, &c.mv_hints, &c.dotmv_hints, &c.mm_hints,
                           &c.symgs_hints, &c.lu_smoother_hints}) {
        for (hint_node* node = list->head.get(); node; node = node->next.get()) {
            node->executor = node->mv_executor = {};
            node->mm_kernel_row_major = node->mm_kernel_col_major = {};
        }
    }
}

template <Value T, Index I>
int staged(int request, const Compressed<T, I>& a, const Compressed<T, I>& b, I c_base, T** values,
           I** index, I** start) {
    if (a.block_size == 1 && b.block_size == 1) {
        return ZUL_SPARSE_ENTRY(T, I, csr__g_n_spmm)(
            a.rows, b.cols, a.base, a.values, a.index, a.start, a.end, b.base, b.values, b.index,
            b.start, b.end, c_base, values, index, start, request);
    }
    return ZUL_SPARSE_ENTRY(T, I, bsr__g_n_spmm)(
        a.rows, b.cols, a.base, a.values, a.index, a.start, a.end, b.base, b.values, b.index,
        b.start, b.end, c_base, values, index, start, request, a.block_layout ? 1 : 0,
        b.block_layout ? 1 : 0, a.block_size);
}

/// Runs a stage into the handle in *c: a new one of `shape` for 90, 91 and 93, the one found
/// there for 92 and 94. run(values, index, start) gets the arrays that the stage may use in place;
/// `in_place` says whether a finishing stage hands it the handle's own indices and values.
template <Value T, Index I>
int into_handle(int request, sparse_format format, const Compressed<T, I>& shape,
                const Handle<T, I>& source, sparse_matrix** c, bool in_place, auto run) {
    if (request == finalize || request == finalize_pattern) {
        if (const int status = check_target(*c, format, shape)) return status;
        auto& target = handle_of<T, I>(*c);
        auto& form = *target.primary;
        const bool given = in_place && request == finalize;
        T* values = given ? form.values : nullptr;
        I* index = given ? form.col_indx : nullptr;
        I* start = form.row_start;
        if (const int status = run(&values, &index, &start)) return status;
        drop_derived(target);
        if (index != form.col_indx && form.owns_arrays) zul_serv_free(form.col_indx);
        if (values != form.values && form.owns_arrays) zul_serv_free(form.values);
        form.col_indx = index;
        form.values = values;
        return ZUL_SPARSE_SUCCESS;
    }

    // The handle is made first, so that nothing can be refused once the arrays exist.
    auto form = make_owned<sparse_format_data<T, I>>();
    if (!form) return ZUL_SPARSE_NO_MEMORY;
    form->set_shape(shape);
    auto product = make_handle(format, std::move(form));
    if (!product) return ZUL_SPARSE_NO_MEMORY;
    T* values = nullptr;
    I *index = nullptr, *start = nullptr;
    if (const int status = run(&values, &index, &start)) return status;
    product->primary->adopt(CompressedArrays<T, I>::adopt(start, index, values));
    product->memory_policy = source.memory_policy;
    return hand_over(std::move(product), c);
}

template <Value T, Index I>
int sp2m(int request, int op_a, Handle<T, I>& left, int op_b, Handle<T, I>& right,
         sparse_matrix** c) {
    if (const int status = check_operands(left, right)) return status;
    if (left.op_cols(op_a) != right.op_rows(op_b)) return ZUL_SPARSE_INVALID_VALUE;
    Compressed<T, I> a, b;
    if (const int status = operand(left, op_a, &a)) return status;
    if (const int status = operand(right, op_b, &b)) return status;
    // The blocks of C are column-major only when both operands' are.
    const Compressed<T, I> shape{.rows = a.rows,
                                 .cols = b.cols,
                                 .base = left.primary->index_base,
                                 .block_size = a.block_size,
                                 .block_layout = a.block_layout && b.block_layout};
    return into_handle(request, left.format, shape, left, c, true,
                       [&](T** values, I** index, I** start) {
                           return staged(request, a, b, shape.base, values, index, start);
                       });
}

/// X X^H, X = A for operation 10 and A^H for the others, whose values the transposed form
/// carries conjugated.
template <Value T, Index I>
int syrk(int request, int op, Handle<T, I>& a, sparse_matrix** c) {
    if (const int status = check_operands(a, a)) return status;
    Compressed<T, I> at;
    if (const int status = operand(a, ZUL_SPARSE_CONJUGATE_TRANSPOSE, &at)) return status;
    const Compressed<T, I> x = a.primary->view();
    const I order = op == ZUL_SPARSE_NO_TRANSPOSE ? x.rows : x.cols;
    const Compressed<T, I> shape{.rows = order,
                                 .cols = order,
                                 .base = x.base,
                                 .block_size = x.block_size,
                                 .block_layout = x.block_layout ? 1 : 0};
    // The driver knows 91 and 92 only; the others are the whole product.
    const int stage = request == count_only                                ? count_only
                      : request == finalize || request == finalize_pattern ? finalize
                                                                           : full_product;
    return into_handle(stage, a.format, shape, a, c, false, [&](T** values, I** index, I** start) {
        if (a.format == sparse_format::bsr) {
            return ZUL_SPARSE_ENTRY(T, I, bsr__g_n_syrk)(
                stage, op, x.rows, x.cols, x.base, x.values, x.index, x.start, x.end, at.base,
                at.values, at.index, at.start, at.end, shape.base, values, index, start,
                shape.block_layout, x.block_size);
        }
        return ZUL_SPARSE_ENTRY(T, I, csr__g_n_syrk)(
            stage, op, x.rows, x.cols, x.base, x.values, x.index, x.start, x.end, at.base,
            at.values, at.index, at.start, at.end, shape.base, values, index, start);
    });
}

/// X B X^H, X = A for operation 10 and A^H for the others, whose values the transposed form
/// carries conjugated; B is one triangle of a square matrix, as its descriptor says.
template <Value T, Index I>
int sypr(int request, int op, Handle<T, I>& a, Handle<T, I>& b, sparse_descriptor descr,
         sparse_matrix* b_handle, sparse_matrix** c) {
    if (const int status = check_operands(a, b)) return status;
    const Compressed<T, I> x = a.primary->view();
    const I order = op == ZUL_SPARSE_NO_TRANSPOSE ? x.rows : x.cols;
    const I inner = op == ZUL_SPARSE_NO_TRANSPOSE ? x.cols : x.rows;
    if (b.primary->rows != inner || b.primary->cols != inner) return ZUL_SPARSE_INVALID_VALUE;
    Compressed<T, I> at;
    if (const int status = operand(a, ZUL_SPARSE_CONJUGATE_TRANSPOSE, &at)) return status;
    const Compressed<T, I> shape{.rows = order,
                                 .cols = order,
                                 .base = x.base,
                                 .block_size = x.block_size,
                                 .block_layout = x.block_layout ? 1 : 0};
    return into_handle(request, a.format, shape, a, c, true, [&](T** values, I** index, I** start) {
        if (a.format == sparse_format::bsr) {
            return ZUL_SPARSE_ENTRY(T, I, bsr__g_n_sypr)(
                request, op, x.rows, x.cols, x.base, x.values, x.index, x.start, x.end, at.base,
                at.values, at.index, at.start, at.end, descr, b_handle, shape.base, values, index,
                start, shape.block_layout, b.primary->block_layout ? 1 : 0, x.block_size);
        }
        return ZUL_SPARSE_ENTRY(T, I, csr__g_n_sypr)(request, op, x.rows, x.cols, x.base, x.values,
                                                     x.index, x.start, x.end, at.base, at.values,
                                                     at.index, at.start, at.end, descr, b_handle,
                                                     shape.base, values, index, start);
    });
}

template <Index I>
int sp2m_entry(int request, int op_a, sparse_matrix* a, int op_b, sparse_matrix* b,
               sparse_matrix** c) {
    if (!a || !b || !c) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!valid_request(request) || !valid_operation(op_a) || !valid_operation(op_b))
        return ZUL_SPARSE_INVALID_VALUE;
    if (a->value_type != b->value_type || a->index_bytes != b->index_bytes)
        return ZUL_SPARSE_NOT_SUPPORTED;
    return with_value_type<I>(a, [&]<Value T>(Handle<T, I>& left) {
        return sp2m(request, op_a, left, op_b, handle_of<T, I>(b), c);
    });
}

template <Index I>
int syrk_entry(int request, int op, sparse_matrix* a, sparse_matrix** c) {
    if (!a || !c) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!valid_request(request) || !valid_operation(op)) return ZUL_SPARSE_INVALID_VALUE;
    return with_value_type<I>(
        a, [&]<Value T>(Handle<T, I>& handle) { return syrk(request, op, handle, c); });
}

template <Index I>
int sypr_entry(int request, int op, sparse_matrix* a, sparse_matrix* b, sparse_descriptor descr,
               sparse_matrix** c) {
    if (!a || !b || !c) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!valid_request(request) || !valid_operation(op)) return ZUL_SPARSE_INVALID_VALUE;
    if (a->value_type != b->value_type || a->index_bytes != b->index_bytes)
        return ZUL_SPARSE_NOT_SUPPORTED;
    return with_value_type<I>(a, [&]<Value T>(Handle<T, I>& left) {
        return sypr(request, op, left, handle_of<T, I>(b), descr, b, c);
    });
}

using platform::provide;
#define ZUL_FRONT_ROWS(w, I)                                                          \
    provide<kernel::sp2m<I>>(sp2m_entry<I>), provide<kernel::syrk<I>>(syrk_entry<I>), \
        provide<kernel::sypr<I>>(sypr_entry<I>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_FRONT_ROWS)};

}  // namespace
}  // namespace zul::sparse
