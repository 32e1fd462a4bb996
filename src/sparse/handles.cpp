// The entries that create and destroy handles. Their kernels do the work.
#include "dispatch/stub.h"
#include "platform/kernels/sparse.h"
#include "support/export.h"

namespace zul::sparse {

// zul_sparse_?_create_{csr,csc,coo,bsr}_i#
#define ZUL_CREATE(t, T, w, I)                                                                     \
    ZUL_EXPORT int zul_sparse_##t##_create_csr_##w(sparse_matrix** out, int base, I rows, I cols,  \
                                                   I* start, I* end, I* index, T* values) {        \
        return stub<kernel::create_csr<T, I>>(out, base, rows, cols, start, end, index, values);   \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_create_csc_##w(sparse_matrix** out, int base, I rows, I cols,  \
                                                   I* start, I* end, I* index, T* values) {        \
        return stub<kernel::create_csc<T, I>>(out, base, rows, cols, start, end, index, values);   \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_create_coo_##w(sparse_matrix** out, int base, I rows, I cols,  \
                                                   I nnz, I* row, I* col, T* values) {             \
        return stub<kernel::create_coo<T, I>>(out, base, rows, cols, nnz, row, col, values);       \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_create_bsr_##w(sparse_matrix** out, int base, int layout,      \
                                                   I rows, I cols, I block_size, I* start, I* end, \
                                                   I* index, T* values) {                          \
        return stub<kernel::create_bsr<T, I>>(out, base, layout, rows, cols, block_size, start,    \
                                              end, index, values);                                 \
    }
// Each expansion defines the four create entries for one pairing of value type T and index type I;
// t and w are only pasted into the exported name, so they must agree with T and I. The entries
// hand their arguments on unread and return the kernel's code as it is, so a null pointer or a
// negative size reaches the kernel unchanged. Keep the argument order in step with the kernels: in
// the BSR entry rows, cols and block_size share the type I, and start, end and index share I*, so
// two swapped arguments would still compile and describe another matrix.
ZUL_SPARSE_FOR_EACH_FORM(ZUL_CREATE)

// zul_sparse_{convert_csr,destroy}_i#
#define ZUL_FRONT_ENDS(w, I)                                                   \
    ZUL_EXPORT int zul_sparse_convert_csr_##w(sparse_matrix* a, int operation, \
                                              sparse_matrix** out) {           \
        return stub<kernel::convert_csr<I>>(a, operation, out);                \
    }                                                                          \
    ZUL_EXPORT int zul_sparse_destroy_##w(sparse_matrix* a) { return stub<kernel::destroy<I>>(a); }
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_FRONT_ENDS)

}  // namespace zul::sparse
