// The threaded product of bf16 matrices.
#include "blas/integer/narrow_gemm.h"
#include "frame/threads.h"
#include "frame/workers.h"
#include "support/gemm_grid.h"

namespace zul::blas {
namespace {

/// A block for each tile, or else a near-square grid of the workers, whatever the shape of C.
GemmGrid square_grid(int64_t m, int64_t n, int64_t workers) {
    int64_t row_parts = ceil_div(m, GemmGrid::tile_rows);
    if (GemmGrid::tiles(m, n) > workers) {
        row_parts = 1;
        while (row_parts * row_parts < workers) ++row_parts;
        while (workers % row_parts != 0) --row_parts;
    }
    const int64_t col_parts = workers / row_parts;
    return {m,
            n,
            row_parts,
            col_parts,
            std::max<int64_t>(m / row_parts, 1),
            std::max<int64_t>(n / col_parts, 1)};
}

void internal_thread(int64_t worker, int64_t workers, const OffsetProduct<BF16>& p) {
    const GemmGrid grid = square_grid(p.c.rows, p.c.cols, workers);
    const Slice rows = grid.rows(worker);
    const Slice cols = grid.cols(worker);
    if (!rows.empty() && !cols.empty()) seq::narrow_gemm(p.block(rows, cols));
}

/// y = alpha op(A) x + beta y
void gemv(const OffsetProduct<BF16>& p, bool transposed, MatrixView<const uint16_t> a,
          VectorView<const uint16_t> x, VectorView<float> y) {
    zul_blas_gemv_bf16bf16f32(transposed ? "T" : "N", &a.rows, &a.cols, &p.alpha, a.data, &a.ld,
                              x.data, &x.inc, &p.beta, y.data, &y.inc);
}

}  // namespace

void narrow_gemm(const OffsetProduct<BF16>& p) {
    if (p.c.empty()) return;
    if (p.depth() <= 0) return seq::narrow_gemm(p);
    const bool plain_a = p.opa == Op::none;
    const bool plain_b = p.opb == Op::none;
    if (p.c.cols == 1) return gemv(p, !plain_a, p.a, plain_b ? p.b.col(0) : p.b.row(0), p.c.col(0));
    // C(0, :)^T = alpha op(B)^T op(A)(0, :)^T + beta C(0, :)^T
    if (p.c.rows == 1) return gemv(p, plain_b, p.b, plain_a ? p.a.row(0) : p.a.col(0), p.c.row(0));
    frame::run_workers<internal_thread>(
        std::min<int64_t>(GemmGrid::tiles(p.c.rows, p.c.cols), frame::max_threads()), p);
}

}  // namespace zul::blas
