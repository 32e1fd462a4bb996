// The kernels that take the level-3 records: zul_blas_get_kernel_api_version and
// zul_blas_?gemm_{map_thread_to_kernel,initialize_kernel_info}, with the entries they hand out.
#include <atomic>

#include "core/kernel_list.h"
#include "dense/blas.h"
#include "dense/gemmt.h"
#include "kernels/blas/packed/blocks.h"
#include "platform/kernels/blas_records.h"
#include "platform/testing/blas.h"

namespace zul::platform {
namespace {

// Relaxed order is enough because the number stands alone: no other data is published through it.
std::atomic<int> api_version = kernel::blocked_api_version;

int get_kernel_api_version() { return api_version.load(std::memory_order_relaxed); }

template <Value T>
void make_diagonal_real(MatrixView<T> c) {
    if constexpr (Complex<T>) {
        for (int64_t j = 0; j < c.cols; ++j) c(j, j).imag(0);
    }
}

template <Value T>
int compute(const blas_op<T>* op, const blas_matrix* a_view, const blas_matrix* b_view,
            const blas_matrix* c_view) {
    const Op opa = to_op(op->transa);
    const Op opb = to_op(op->transb);
    const auto a = a_view->stored<const T>();
    const auto b = b_view->stored<const T>();
    const auto c = c_view->stored<T>();
    // Leaving here also keeps the diagonal loops below off an empty block.
    if (c.empty()) return 0;
    switch (op->routine_kind) {
        case RoutineKind::gemm:
            dense::gemm(opa, opb, op->alpha, a, b, op->beta, c);
            break;
        case RoutineKind::syrk:
            dense::syrk(op->triangle(), opa, op->alpha, a, op->beta, c);
            break;
        case RoutineKind::herk:
            // Only the real parts of alpha and beta count, as a Hermitian update requires, and the
            // diagonal is then cleared of any imaginary rest.
            dense::herk(op->triangle(), opa, std::real(op->alpha), a, std::real(op->beta), c);
            make_diagonal_real(c);
            break;
        case RoutineKind::syr2k:
        case RoutineKind::syr2k_term:
            // One call adds a single product, alpha op(A) op(B), to the triangle. The mirrored
            // term of a rank-2k update has to come from another call with its own operands.
            dense::gemmt(op->triangle(), opa, opb, op->alpha, a, b, op->beta, c);
            break;
        case RoutineKind::her2k:
        case RoutineKind::her2k_term:
            // The imaginary parts that come in may be anything, and those of the two terms cancel.
            make_diagonal_real(c);
            dense::gemmt(op->triangle(), opa, opb, op->alpha, a, b, op->beta, c);
            // If one term adds 3+2i to a diagonal element, its mirror adds 3-2i. Dropping the
            // imaginary part after each still leaves 6.
            make_diagonal_real(c);
            break;
    }
    return 0;
}

/// Leaves every block to the driver's own split.
template <Value T>
int prepare(const blas_op<T>*, const blas_matrix*, const blas_matrix*, const blas_matrix*, int64_t*,
            int64_t, const blas3_kernel_descriptor<T>*) {
    return 1;
}

// Any real type but float selects F64, so this must be named only for real T, as the guards below
// do.
template <Real T>
using PackedKernels = BlockKernels<std::conditional_t<std::same_as<T, float>, F32, F64>>;

template <Value T>
void map_thread_to_kernel(blas_thread<T>* thread, mapping_area* mapping) {
    *mapping = {};
    mapping->cpu = thread->cpu;
    // Complex types stop at the cleared record and the processor number, since packed kernels are
    // chosen for real types alone.
    if constexpr (Real<T>) PackedKernels<T>::describe(*mapping);
}

template <Value T>
void initialize_kernel_info(const blas_op<T>*, const blas_matrix*, const blas_matrix*,
                            const blas_matrix*, const mapping_area* mapping,
                            blas3_kernel_descriptor<T>* kernels) {
    kernels->compute = compute<T>;
    kernels->prepare = prepare<T>;
    // This reads the mapping that describe filled for the thread, so map_thread_to_kernel has to
    // run first. It comes after the general compute and prepare are set, which complex types keep.
    if constexpr (Real<T>) PackedKernels<T>::choose(*mapping, *kernels);
}

#define ZUL_ROWS(t, T)                                                 \
    provide<kernel::map_thread_to_kernel<T>>(map_thread_to_kernel<T>), \
        provide<kernel::initialize_kernel_info<T>>(initialize_kernel_info<T>),
const KernelList kernels{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};
const KernelList version{provide<kernel::get_kernel_api_version>(get_kernel_api_version)};

}  // namespace
}  // namespace zul::platform

void zul::testing::set_kernel_api_version(int version) {
    // A concurrent reader gets either the old number or the new one, with no promise about when it
    // sees the change.
    platform::api_version.store(version, std::memory_order_relaxed);
}
