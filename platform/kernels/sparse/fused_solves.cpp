// The two solves of the prepared LU smoother: zul_sparse_?_bsr_ng_fused_{lower,upper}_solve_i#.
#include "core/kernel_list.h"
#include "platform/kernels/sparse_prepared.h"

namespace zul::sparse {
namespace {

/// Products of one row-major block with a vector, through generated code if there is a handle.
template <Value T>
struct BlockProduct {
    int64_t size;
    void* handle;
    zul_jit_kernel generated = zul_blas_zul_jit_get_kernel(handle);

    /// y = block k of `blocks` times x.
    void multiply(const T* blocks, int64_t k, const T* x, T* y) const {
        const T* block = blocks + k * size * size;
        // The generated code has the row x on the left, and reads the block by columns.
        if (generated) return generated(handle, x, block, y);
        for (int64_t r = 0; r < size; ++r) {
            T sum = 0;
            for (int64_t c = 0; c < size; ++c) sum += block[r * size + c] * x[c];
            y[r] = sum;
        }
    }

    /// rest -= the blocks [first, first + count) times their parts of z.
    template <Index I>
    void subtract(const T* blocks, const I* columns, int64_t first, int64_t count, const T* z,
                  T* rest, T* term) const {
        for (int64_t k = first; k < first + count; ++k) {
            multiply(blocks, k, z + columns[k] * size, term);
            for (int64_t r = 0; r < size; ++r) rest[r] -= term[r];
        }
    }
};

// z(i) = D(i)^-1 (r(i) - L(i, :) z)
template <Value T, Index I>
void fused_lower(I, I rows, const T* inv_diag, I size, I, I, const T* blocks, const I* counts,
                 const I* columns, T* r, T* z, const lu_smoother_optimal_data<T, I>* record) {
    const BlockProduct<T> product{size, record->kernel_handle};
    for (int64_t i = 0, first = 0; i < rows; first += counts[i++]) {
        product.subtract(blocks, columns, first, counts[i], z, r + i * size, z + i * size);
        product.multiply(inv_diag, i, r + i * size, z + i * size);
    }
}

// z(i) -= D(i)^-1 U(i, :) z, and x(i) += z(i)
template <Value T, Index I>
void fused_upper(I, I rows, const T* inv_diag, I size, I, I, const T* blocks, const I* counts,
                 const I* columns, T* z, T* x, T* scratch,
                 const lu_smoother_optimal_data<T, I>* record) {
    const BlockProduct<T> product{size, record->kernel_handle};
    T *rest = scratch, *term = scratch + size;
    for (int64_t i = rows - 1, first = 0; i >= 0; first += counts[i--]) {
        std::fill_n(rest, size, T(0));
        product.subtract(blocks, columns, first, counts[i], z, rest, term);
        product.multiply(inv_diag, i, rest, term);
        for (int64_t r = 0; r < size; ++r) {
            z[i * size + r] += term[r];
            x[i * size + r] += z[i * size + r];
        }
    }
}

using platform::provide;
#define ZUL_ROWS(t, T, w, I)                                            \
    provide<kernel::bsr_ng_fused_lower_solve<T, I>>(fused_lower<T, I>), \
        provide<kernel::bsr_ng_fused_upper_solve<T, I>>(fused_upper<T, I>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
