// Recording hints, and handing them to the optimizers: zul_sparse_set_*_hint_i# and
// zul_sparse_optimize_i#.
#include "core/kernel_list.h"
#include "platform/kernels/sparse_prepared.h"
#include "platform/sparse/optimizers.h"

namespace zul::sparse {
namespace {

using List = HintList sparse_matrix::*;

/// The node of an earlier hint for the same calls, or null.
hint_node* find_repeated(const HintList& list, int operation, sparse_descriptor descr, int layout) {
    for (hint_node* node = list.head.get(); node; node = node->next.get()) {
        // A block type matches calls with either diagonal, but each has its own data to prepare.
        if (node->matches(operation, descr, layout) && is_unit(node->descr) == is_unit(descr))
            return node;
    }
    return nullptr;
}

template <Index I>
int record(sparse_matrix* a, List list, int operation, sparse_descriptor descr, int layout,
           I expected_calls) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!valid_operation(operation) || !valid_descriptor(descr) || expected_calls < 1)
        return ZUL_SPARSE_INVALID_VALUE;
    if (a->index_bytes != sizeof(I)) return ZUL_SPARSE_NOT_SUPPORTED;
    hint_node* node = find_repeated(a->*list, operation, descr, layout);
    if (!node) node = (a->*list).append(operation, descr, layout);
    if (!node) return ZUL_SPARSE_NO_MEMORY;
    node->expected_calls = expected_calls;
    return ZUL_SPARSE_SUCCESS;
}

template <List Hints, Index I>
int set_hint(sparse_matrix* a, int operation, sparse_descriptor descr, I expected_calls) {
    return record(a, Hints, operation, descr, 0, expected_calls);
}

template <List Hints, Index I>
int set_matrix_hint(sparse_matrix* a, int operation, sparse_descriptor descr, int layout, I columns,
                    I expected_calls) {
    if (a && (!valid_layout(layout) || columns < 1)) return ZUL_SPARSE_INVALID_VALUE;
    return record(a, Hints, operation, descr, layout, expected_calls);
}

template <Index I>
int set_memory_hint(sparse_matrix* a, int policy) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    if (policy != ZUL_SPARSE_MEMORY_NONE && policy != ZUL_SPARSE_MEMORY_AGGRESSIVE)
        return ZUL_SPARSE_INVALID_VALUE;
    if (a->index_bytes != sizeof(I)) return ZUL_SPARSE_NOT_SUPPORTED;
    a->memory_policy = policy;
    return ZUL_SPARSE_SUCCESS;
}

// ---- Optimize ----------------------------------------------------------------------------------

/// For a node of operation 11 or 12: whether calls will run on the transposed form.
using UsesTranspose = bool(const sparse_matrix& a, const hint_node& node);

bool csr_mv_uses_transpose(const sparse_matrix&, const hint_node& node) {
    return is_general(node.descr);
}

// dotmv refuses a y that is longer than x, and mm blocks whose layout does not go with the base.
bool dotmv_uses_transpose(const sparse_matrix& a, const hint_node& node) {
    return is_general(node.descr) && a.cols <= a.rows;
}
bool mm_uses_transpose(const sparse_matrix& a, const hint_node& node) {
    return is_general(node.descr) && a.layout_flag == 0;
}

bool bsr_mv_uses_transpose(const sparse_matrix&, const hint_node& node) {
    if (node.descr.matrix_type == ZUL_SPARSE_TRIANGULAR)
        return !is_unit(node.descr) && node.operation == ZUL_SPARSE_TRANSPOSE;
    return is_general(node.descr) || is_triangular(node.descr);
}

/// The CSR triangular optimizer, under the signature of the others.
template <Index I>
int optimize_csr_trsv(sparse_matrix* a, hint_node* node) {
    return ZUL_SPARSE_FRONT_END(I, optimize_csr_trsv)(a, node, nullptr);
}

/// The BSR triangular optimizer, which reads no node: it sorts, also for CSC handles.
template <Index I>
int optimize_bsr_trsv(sparse_matrix* a, hint_node*) {
    return ZUL_SPARSE_FRONT_END(I, optimize_bsr_trsv)(a);
}

/// The optimizer of one list on handles of one format.
struct Service {
    List list;
    sparse_format format;
    Optimizer* optimizer;
    UsesTranspose* uses_transpose = nullptr;  ///< Null if it never asks for a transposed form.
};

template <Index I>
constexpr Service services[] = {
    {&sparse_matrix::mv_hints, sparse_format::csr, ZUL_SPARSE_FRONT_END(I, optimize_csr_mv),
     csr_mv_uses_transpose},
    {&sparse_matrix::mv_hints, sparse_format::bsr, ZUL_SPARSE_FRONT_END(I, optimize_bsr_mv),
     bsr_mv_uses_transpose},
    {&sparse_matrix::dotmv_hints, sparse_format::csr, ZUL_SPARSE_FRONT_END(I, optimize_csr_dotmv),
     dotmv_uses_transpose},
    {&sparse_matrix::mm_hints, sparse_format::csr, ZUL_SPARSE_FRONT_END(I, optimize_csr_mm),
     mm_uses_transpose},
    {&sparse_matrix::mm_hints, sparse_format::bsr, ZUL_SPARSE_FRONT_END(I, optimize_bsr_mm),
     mm_uses_transpose},
    {&sparse_matrix::lu_smoother_hints, sparse_format::bsr,
     ZUL_SPARSE_FRONT_END(I, optimize_bsr_lu_smoother)},
    {&sparse_matrix::trsv_hints, sparse_format::csr, optimize_csr_trsv<I>},
    {&sparse_matrix::trsv_hints, sparse_format::bsr, optimize_bsr_trsv<I>},
    {&sparse_matrix::trsv_hints, sparse_format::csc, optimize_bsr_trsv<I>},
    {&sparse_matrix::trsm_hints, sparse_format::bsr, ZUL_SPARSE_FRONT_END(I, optimize_bsr_trsm)},
    {&sparse_matrix::symgs_hints, sparse_format::csr, ZUL_SPARSE_FRONT_END(I, optimize_csr_symgs)},
};

template <Index I>
int optimize_node(sparse_matrix* a, const Service& service, hint_node& node) {
    if (node.operation == ZUL_SPARSE_NO_TRANSPOSE || !service.uses_transpose)
        return service.optimizer(a, &node);
    if (!service.uses_transpose(*a, node)) {
        // Some optimizers miss the transposed form before they find that they would not use it.
        const int status = service.optimizer(a, &node);
        return status == ZUL_SPARSE_MISSING_DATA ? ZUL_SPARSE_NOT_SUPPORTED : status;
    }
    if (const int status = ZUL_SPARSE_FRONT_END(I, transposeMatrix)(a, node.operation))
        return status;
    return service.optimizer(a, &node);
}

template <Index I>
int optimize_lists(sparse_matrix* a) {
    int first_failure = ZUL_SPARSE_SUCCESS;
    for (const Service& service : services<I>) {
        if (service.format != a->format) continue;
        for (hint_node* node = (a->*service.list).head.get(); node; node = node->next.get()) {
            const int status = optimize_node<I>(a, service, *node);
            if (!first_failure && status != ZUL_SPARSE_NOT_SUPPORTED) first_failure = status;
        }
    }
    return first_failure;
}

template <Index I>
int optimize(sparse_matrix* a) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    return with_value_type<I>(a, [=](const auto& handle) -> int {
        if (!handle.has_primary()) return ZUL_SPARSE_MISSING_DATA;
        return handle.has_values() ? optimize_lists<I>(a) : ZUL_SPARSE_SUCCESS;
    });
}

using platform::provide;
#define ZUL_HINT(I, routine, setter) \
    provide<kernel::set_##routine##_hint<I>>(setter<&sparse_matrix::routine##_hints, I>)
#define ZUL_ROWS(w, I)                                                                    \
    ZUL_HINT(I, mv, set_hint), ZUL_HINT(I, dotmv, set_hint), ZUL_HINT(I, trsv, set_hint), \
        ZUL_HINT(I, symgs, set_hint), ZUL_HINT(I, lu_smoother, set_hint),                 \
        ZUL_HINT(I, mm, set_matrix_hint), ZUL_HINT(I, trsm, set_matrix_hint),             \
        provide<kernel::set_memory_hint<I>>(set_memory_hint<I>),                          \
        provide<kernel::optimize<I>>(optimize<I>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
