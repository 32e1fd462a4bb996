// Writing the two packed forms.
#include "blas/packed/packed.h"
#include "blas/packed/setup.h"
#include "blas/packed/thread_grid.h"
#include "support/buffer.h"
#include "zul/service.h"

namespace zul::blas {
namespace {

constexpr int blas_domain = 1;

/// Totals the sums of the depth blocks, first block first. Integers wrap.
template <class Sum>
void total_sums(const Buffer<Sum>& partial, int64_t stride, int64_t lines, Sum* sums) {
    std::fill_n(sums, std::max<int64_t>(lines, 0), Sum(0));
    // The stride is the line count rounded up to the unroll, so the padding after each row of sums
    // is skipped: 5 lines with a stride of 8 read elements 0 to 4, then 8 to 12. For bf16 the sums
    // are not integers, and the fixed order keeps their rounding repeatable.
    for (int64_t first = 0; first < partial.size(); first += stride) {
        for (int64_t i = 0; i < lines; ++i) sums[i] += partial[first + i];
    }
}

// Runs on the calling thread; the thread count only shapes the grid, whose block sizes fix where
// each panel lies.
template <class F>
void pack_blocked(const PackRequest<F>& r, bool left, int threads) {
    using Element = typename F::A;
    using Sum = std::conditional_t<F::integer, uint32_t, typename F::C>;
    using Phase = gemm_buffers_t::Phase;

    // Alpha is handed to the copy kernels below, so it is scaled into the panels at packing time.
    const blas_op<typename F::Scalar> op{.transa = left ? r.trans : nullptr,
                                         .transb = left ? nullptr : r.trans,
                                         .alpha = r.alpha,
                                         .beta = 1};
    // The operand that is not being packed has a shape but no data, as the kernels are asked for
    // their blocking with both shapes.
    const auto view = [&](bool packed, int64_t rows, int64_t cols) {
        return packed ? make_blas_matrix(to_op(r.trans), static_cast<const Element*>(r.source),
                                         rows, cols, r.ld)
                      : make_blas_matrix<Element>(Op::none, nullptr, rows, cols, 0);
    };
    const blas_matrix a = view(left, r.m, r.k);
    const blas_matrix b = view(!left, r.k, r.n);
    KernelSetup<F> setup(
        op, a, b, make_blas_matrix<typename F::C>(Op::none, nullptr, r.m, r.n, r.m), threads);
    const Phase phase = left ? Phase::bind_a : Phase::bind_b;
    setup.bind(phase, r.buffer);

    const PackedGrid grid = set_thread_opts_avx2(
        {{r.m, r.n, r.k}, setup.buffers.blocks, threads, setup.thread.cpu, F::narrow},
        setup.mapping);
    // Must come before setup.panels, which copies the view whose rows and columns are set here.
    setup.set_blocks(grid.blocks);
    PackedHeader& header = *setup.buffers.header;
    header.form = PackedHeader::Form::blocked;
    header.blocks = grid.blocks;
    header.spans = grid.spans;

    const int64_t lines = std::max<int64_t>(left ? r.m : r.n, 0);
    const int64_t k = std::max<int64_t>(r.k, 0);
    const BoundPanels<F> panels = setup.panels(phase, lines, k);
    Buffer<Sum> partial_sums;
    if constexpr (F::narrow) {
        // One row of sums for each depth block: k = 1000 in blocks of 384 needs 3 rows.
        partial_sums = Buffer<Sum>(ceil_div(k, grid.blocks.k) * panels.stride, packed_page);
        if (zul_serv_check_ptr(partial_sums.data(), "GEMM_PACK")) return;
    }

    const typename F::Offset plain_sums = 1;
    for_each_block(k, grid.blocks.k, [&](Slice depth) {
        // Exact, because each block begins at a multiple of the block size: 0, 384 and 768 give p
        // = 0, 1 and 2.
        const int64_t p = depth.begin / grid.blocks.k;
        for_each_block(lines, left ? grid.blocks.m : grid.blocks.n, [&](Slice part) {
            const blas_matrix source = left ? a.block(part, depth) : b.block(depth, part);
            blas_matrix target = panels.block(part, p, depth.size());
            // The view from panels.block has sums for p = 0 alone and null after it, so each depth
            // block is pointed at its own row.
            if constexpr (F::narrow) target.sums = &partial_sums[p * panels.stride + part.begin];
            (left ? setup.kernels.copy_a_block : setup.kernels.copy_b_block)(
                &source, &target, &op.alpha, &plain_sums);
        });
    });
    if constexpr (F::narrow)
        total_sums(partial_sums, panels.stride, lines, static_cast<Sum*>(panels.view.sums));
    header.holds_b = !left;
}

}  // namespace

bool prefers_plain_form(bool left, int64_t m, int64_t n, int64_t k, int64_t threads,
                        int64_t long_side) {
    // The tests run in order and the first that applies decides. A result with one row or column
    // is plain for any thread count.
    if (m == 1 || n == 1) return true;
    if (threads == 1) {
        // A few rows or columns fill too little of a tile, unless the rest is very large.
        const auto thin = [&](int64_t few, int64_t other, bool other_is_packed) {
            // Two or four lines are exempt when the other operand is the packed one. In double
            // precision on one thread, m = 4, n = 3000, k = 500 is plain when packing A but
            // blocked when packing B.
            return few < 8 && !(other_is_packed && (few == 2 || few == 4)) &&
                   std::min(other, k) <= long_side;
        };
        if (thin(m, n, !left) || thin(n, m, left)) return true;
    }
    // These two tests must precede the 128 by 128 rule, which would otherwise claim small results
    // with a long k. On 4 threads, 100 by 100 is blocked at k = 2000, past 4 * 378 = 1512, but
    // plain at k = 1000.
    if (m <= 378 && n <= 378 && k >= 378 * threads) return false;
    if (m >= 96 * threads && k >= 96 * threads) return false;
    return (m <= 128 && n <= 128) || n <= threads || k <= threads;
}

template <class F>
void gemm_pack_v1(const PackRequest<F>& r) {
    using Element = typename F::A;
    char* const buffer = static_cast<char*>(r.buffer);
    PackedHeader& header = PackedHeader::of(buffer);
    // Counted in elements from the buffer's start and stored, since it depends on the buffer's own
    // address. The added page keeps it above zero when the buffer already lies on a huge page
    // boundary.
    header.data_offset =
        (align_up(buffer, packed_huge_page) - buffer + packed_page) / sizeof(Element);
    header.form = PackedHeader::Form::plain;
    const int64_t packed_ld = padded_length<F>(is_letter(r.identifier, 'A') ? r.m : r.k);
    stub<kernel::xgemm_pack<F>>(r.identifier, r.trans, &r.m, &r.n, &r.k, &r.alpha, r.source, &r.ld,
                                buffer + header.data_offset * sizeof(Element), &packed_ld);
}

template <class F>
void gemm_pack(const PackRequest<F>& r) {
    // Kernels of another API version get the plain form whatever the shape.
    if (stub<kernel::api_version<F>>() != kernel::blocked_api_version) return gemm_pack_v1(r);
    const bool left = is_letter(r.identifier, 'A');
    if (!left && !is_letter(r.identifier, 'B')) return;

    const int threads = zul_serv_domain_get_max_threads(blas_domain);
    const Level level = Level(zul_serv_cpu_detect());
    // The shape is weighed only for real products at these two levels; other requests go on to the
    // blocked form.
    if (!F::narrow && (level == Level::avx2 || level == Level::avx512) &&
        prefers_plain_form(left, r.m, r.n, r.k, threads, 8192 / sizeof(typename F::A))) {
        return gemm_pack_v1(r);
    }
    pack_blocked(r, left, threads);
}

#define ZUL_INSTANTIATE(F)                          \
    template void gemm_pack(const PackRequest<F>&); \
    template void gemm_pack_v1(const PackRequest<F>&);
ZUL_FOR_EACH_FAMILY(ZUL_INSTANTIATE)

}  // namespace zul::blas
