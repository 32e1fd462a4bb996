// The entries that record hints and optimize. Their kernels do the work.
#include "dispatch/stub.h"
#include "platform/kernels/sparse_prepared.h"
#include "support/export.h"

namespace zul::sparse {

// zul_sparse_set_{mv,dotmv,trsv,symgs,lu_smoother,mm,trsm,memory}_hint_i#, zul_sparse_optimize_i#
#define ZUL_HINT(name, w, I)                                                            \
    ZUL_EXPORT int zul_sparse_##name##_##w(sparse_matrix* a, int operation,             \
                                           sparse_descriptor descr, I expected_calls) { \
        return stub<kernel::name<I>>(a, operation, descr, expected_calls);              \
    }
// Like ZUL_HINT, but with the dense operand's layout and column count ahead of the expected calls.
// Columns and expected_calls are both of type I, so swapping them would compile without a warning.
// The name parameter forms both the exported symbol and the kernel's name, so the two must be
// spelled alike.
#define ZUL_MATRIX_HINT(name, w, I)                                                         \
    ZUL_EXPORT int zul_sparse_##name##_##w(sparse_matrix* a, int operation,                 \
                                           sparse_descriptor descr, int layout, I columns,  \
                                           I expected_calls) {                              \
        return stub<kernel::name<I>>(a, operation, descr, layout, columns, expected_calls); \
    }
// The memory hint and optimize are written out because their argument lists fit neither macro: one
// takes a policy in place of operation and descriptor, the other the handle alone.
#define ZUL_HINTS(w, I)                                                           \
    ZUL_HINT(set_mv_hint, w, I)                                                   \
    ZUL_HINT(set_dotmv_hint, w, I)                                                \
    ZUL_HINT(set_trsv_hint, w, I)                                                 \
    ZUL_HINT(set_symgs_hint, w, I)                                                \
    ZUL_HINT(set_lu_smoother_hint, w, I)                                          \
    ZUL_MATRIX_HINT(set_mm_hint, w, I)                                            \
    ZUL_MATRIX_HINT(set_trsm_hint, w, I)                                          \
    ZUL_EXPORT int zul_sparse_set_memory_hint_##w(sparse_matrix* a, int policy) { \
        return stub<kernel::set_memory_hint<I>>(a, policy);                       \
    }                                                                             \
    ZUL_EXPORT int zul_sparse_optimize_##w(sparse_matrix* a) {                    \
        return stub<kernel::optimize<I>>(a);                                      \
    }
// Expanded per index width and not per value type: the handle is passed as a plain sparse_matrix
// pointer, so no signature here depends on the type of the values.
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_HINTS)

}  // namespace zul::sparse
