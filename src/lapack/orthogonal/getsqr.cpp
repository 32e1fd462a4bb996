// QR of a tall and skinny matrix: the parts side by side, and then their stacked triangles.
#include "frame/threads.h"
#include "lapack/drivers.h"
#include "lapack/orthogonal/orthogonal.h"
#include "lapack/orthogonal/tall_layout.h"
#include "platform/lapack_orthogonal.h"

namespace zul::lapack {
namespace {

// Factors a matrix with m >= n by cutting its rows into parts, each reduced on one thread to an n
// by n triangle, and then factoring the stack of these triangles. choose_layout fixes the cuts,
// and they are written into t so that gemtsqr can find the same blocks. factor_part works down a
// part block by block, with the running triangle on top of a small buffer. On return the first
// part's triangle in A holds R, those of the other parts hold stacked reflectors, and each block's
// own reflectors lie in its rows.
constexpr int64_t tallest_block = 10'000;
constexpr int many_core_processor = 6;

template <Value T>
TallLayout choose_layout(int64_t m, int64_t n, int64_t threads) {
    // These defaults stand only for the processor tested below with m up to 200; otherwise tuning
    // replaces both.
    int64_t height = 2 * n;
    int64_t parts = threads;
    if (zul_serv_cpu_detect() != many_core_processor) {
        const auto ask = [&](core::TallTuning what) {
            return zul_lapack_ilaenv_dt(for_type<T>(0, 1, 2, 3), 1, static_cast<int64_t>(what), m,
                                        n);
        };
        height = ask(core::TallTuning::block_height) * n;
        parts = ask(core::TallTuning::parts);
    } else if (m > 200) {
        height =
            tuning<T>(Tuning::block_size, "GETSQR", " ", m, n, threads, core::tall_height_query);
        parts = tuning<T>(Tuning::block_size, "GETSQR", " ", m, n, threads, core::tall_parts_query);
    }
    // A height of at least n + 1 lets each later block bring a new row under the triangle's n,
    // even if that passes tallest_block. Beyond one, the parts never exceed threads or m / n: m =
    // 1000, n = 300 and 8 threads allow at most 3, so each keeps n rows or more.
    return {m, n, std::max(std::min(height, tallest_block), n + 1),
            n == 0 ? 1 : std::max<int64_t>(std::min({parts, threads, m / n}), 1)};
}

template <Value T>
void factor_block(MatrixView<T> block, T* tau, T* work, int64_t lwork) {
    int64_t info = 0;
    call<core::xgeqrf<T>>(block.rows, block.cols, block.data, block.ld, tau, work, lwork, &info);
}

/// Leaves the part's triangle at the top of the buffer.
template <Value T>
void factor_part(const TallLayout& layout, int64_t part, MatrixView<T> a, T* t,
                 MatrixView<T> buffer, T* work, int64_t lwork) {
    const MatrixView<T> first = a.row_block(layout.block_rows(part, 0));
    factor_block(first, t + layout.block_factors(part, 0), work, lwork);
    copy_triangle(first, buffer.row_block({0, a.cols}));
    for (int64_t block = 1; block < layout.blocks(part); ++block) {
        // The zeros under the running triangle stay exact, so its reflectors need no storing.
        const MatrixView<T> rows = a.row_block(layout.block_rows(part, block));
        const Slice place = layout.buffer_rows(part, block);
        copy_block("A", rows, buffer.row_block(place));
        factor_block(buffer.row_block({0, place.end}), t + layout.block_factors(part, block), work,
                     lwork);
        // This returns the reflectors' lower parts to A, while the updated triangle stays on top
        // for the next block.
        copy_block("A", buffer.row_block(place), rows);
    }
}

}  // namespace

template <Value T>
int64_t getsqr(MatrixView<T> a, T* t, int64_t tsize, T* work, int64_t lwork) {
    const int64_t m = a.rows;
    const int64_t n = a.cols;
    if (const int64_t info =
            first_invalid({{1, m < 0}, {2, n < 0 || (0 < m && m < n)}, {4, too_short(a.ld, m)}}))
        return info;

    // There are no more parts than threads, so each part has a worker's buffers to itself.
    const TallLayout layout = choose_layout<T>(m, n, frame::max_threads());
    MatrixView<T> stacked{nullptr, layout.parts * n, n, std::max<int64_t>(layout.parts * n, 1)};
    T stacked_answer = 0;
    T block_answer = 0;
    geqrf<T>(stacked, nullptr, &stacked_answer, size_query);
    factor_block<T>({nullptr, layout.block_height, n, layout.block_height}, nullptr, &block_answer,
                    size_query);
    const int64_t block_work = answered_size(block_answer);
    // The parts and the stack are factored one after the other, so both use this space.
    const int64_t shared_work = std::max(answered_size(stacked_answer), layout.parts * block_work);
    const int64_t buffer_size = layout.block_height * n;
    const int64_t total =
        std::max<int64_t>(shared_work + stacked.rows * n + layout.parts * buffer_size, 1);

    work[0] = stored_size<T>(total);
    layout.write(t);
    // By now a query has filled in both answers, the work size and the layout, so t must have room
    // for the layout even then.
    if (tsize == size_query || lwork == size_query) return 0;
    if (tsize < layout.size()) return -6;
    const Workspace<T> workspace(work, lwork, total);
    if (!workspace) return -8;
    if (a.empty()) return 0;

    stacked.data = workspace.data() + shared_work;
    tkr::AffinityPartitioner affinity;
    for_each_with_affinity(layout.parts, affinity, [&](int64_t part) {
        const MatrixView<T> buffer{stacked.data + stacked.rows * n + part * buffer_size,
                                   layout.block_height, n, layout.block_height};
        factor_part(layout, part, a, t, buffer, workspace.data() + part * block_work, block_work);
        copy_triangle(buffer, stacked.row_block(layout.stacked_rows(part)));
    });
    const int64_t info =
        geqrf(stacked, t + layout.stacked_factors(), workspace.data(), shared_work);
    for_each_with_affinity(layout.parts, affinity, [&](int64_t part) {
        // Only upper triangles go back, since the entries below the diagonal in A are the
        // reflectors of the parts' first blocks.
        copy_block("U", stacked.row_block(layout.stacked_rows(part)),
                   a.row_block(layout.triangle_rows(part)));
    });
    work[0] = stored_size<T>(total);
    return info;
}

#define ZUL_INSTANTIATE(t, T) template int64_t getsqr(MatrixView<T>, T*, int64_t, T*, int64_t);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
