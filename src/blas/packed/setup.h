// What packing and computing share: asking the kernels for their blocking, and finding a block in
// a packed buffer.
#pragma once

#include "dispatch/stub.h"
#include "platform/kernels/packed.h"
#include "platform/services.h"

namespace zul::blas {

/// One operand's panels in a bound buffer.
template <class F>
struct BoundPanels {
    blas_matrix view;
    /// The rows of op(A) or columns of op(B), rounded up to their unroll.
    int64_t stride;
    int64_t k_unroll;

    /// The block of these lines in depth block p. Only the last depth block is shorter than the
    /// view's row count.
    blas_matrix block(Slice lines, int64_t p, int64_t depth) const {
        blas_matrix part = view;
        part.data = static_cast<char*>(view.get_pointer(0, p * stride, &view)) +
                    lines.begin * round_up(depth, k_unroll) * view.element_size;
        part.rows = depth;
        part.cols = lines.size();
        part.sums =
            F::narrow && p == 0 ? static_cast<typename F::C*>(view.sums) + lines.begin : nullptr;
        return part;
    }
};

/// The records of one call, filled by the kernels.
template <class F>
struct KernelSetup {
    using Scalar = typename F::Scalar;
    using Phase = gemm_buffers_t::Phase;

    blas_thread<Scalar> thread;
    mapping_area mapping = {};
    blas3_kernel_descriptor<Scalar> kernels = {};
    gemm_buffers_t buffers = {};

    KernelSetup(const blas_op<Scalar>& op, const blas_matrix& a, const blas_matrix& b,
                const blas_matrix& c, int threads) {
        thread.cpu = zul_serv_cpu_detect();
        thread.nthr_total = thread.nthr = threads;
        thread.mapping_word_3 = 4;
        thread.many_core = !std::same_as<F, F64> && zul_serv_cpuisvbz();
        stub<kernel::family_mapping<F>>(&thread, &mapping);
        mapping.packed_product = 2;
        stub<kernel::family_kernel_info<F>>(&op, &a, &b, &c, &mapping, &kernels);
        stub<kernel::initialize_buffers<F>>(&a, &b, &mapping, &buffers);
    }

    void bind(Phase phase, const void* buffer) {
        buffers.phase = phase;
        buffers.bind(buffer, &buffers);
    }

    void set_blocks(BlockSizes blocks) {
        buffers.blocks = blocks;
        buffers.pa.rows = buffers.pb.rows = blocks.k;
        buffers.pa.cols = blocks.m;
        buffers.pb.cols = blocks.n;
    }

    /// The panels of a bound operand with this many rows of op(A) or columns of op(B).
    BoundPanels<F> panels(Phase phase, int64_t lines, int64_t k) const {
        const bool left = phase == Phase::bind_a;
        blas_matrix view = left ? buffers.pa : buffers.pb;
        if constexpr (F::narrow) {
            const int64_t bytes =
                bytes_before_sums<F>(round_up(lines, std::max(mapping.m_unroll, mapping.n_unroll)),
                                     round_up(k, mapping.k_unroll));
            view.sums = align_up(static_cast<char*>(view.data) + bytes, packed_page);
        }
        return {view, round_up(lines, left ? mapping.m_unroll : mapping.n_unroll),
                mapping.k_unroll};
    }
};

/// Calls visit(slice) for the blocks of [0, size).
void for_each_block(int64_t size, int64_t block, auto visit) {
    for (int64_t first = 0; first < size; first += block)
        visit(Slice{first, std::min(first + block, size)});
}

}  // namespace zul::blas
