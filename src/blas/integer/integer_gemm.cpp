// The threaded integer products with offsets: by the integer kernels where there are any, else in
// double precision on work copies, and by plain loops when those cannot be had.
#include "blas/integer/narrow_gemm.h"
#include "blas/sequential.h"
#include "frame/threads.h"
#include "frame/workers.h"
#include "support/buffer.h"
#include "support/gemm_grid.h"

namespace zul::blas {
namespace {

template <class F>
struct IntegerArgs {
    OffsetProduct<F> product;
    /// op(A) + ao, op(B) + bo and their product in double precision; null with integer kernels.
    MatrixView<double> a = {}, b = {}, c = {};
};

/// An element-wise phase gives a worker at least this many rows and columns.
constexpr int64_t shortest_group = 50;

int64_t groups(int64_t size, int64_t most) {
    return std::clamp<int64_t>(size / shortest_group, 1, most);
}

/// Runs an element-wise phase over x, cutting its columns first.
template <auto Body, class F>
void run_phase(MatrixView<double> x, const IntegerArgs<F>& args) {
    const int64_t threads = frame::max_threads();
    const int64_t column_groups = groups(x.cols, threads);
    frame::run_workers<Body>(column_groups * groups(x.rows, threads / column_groups), args);
}

/// Calls visit(i, j) for this worker's share of x.
void for_each_element(MatrixView<double> x, int64_t worker, int64_t workers, auto visit) {
    const int64_t column_groups = groups(x.cols, workers);
    const int64_t row_groups = workers / column_groups;
    const Slice cols =
        chunk_split(x.cols, x.cols / column_groups, column_groups, worker / row_groups);
    const Slice rows = chunk_split(x.rows, x.rows / row_groups, row_groups, worker % row_groups);
    for (int64_t j = cols.begin; j < cols.end; ++j) {
        for (int64_t i = rows.begin; i < rows.end; ++i) visit(i, j);
    }
}

template <class F>
void copy_a(int64_t worker, int64_t workers, const IntegerArgs<F>& args) {
    for_each_element(args.a, worker, workers, [args](int64_t i, int64_t p) {
        args.a(i, p) = args.product.left(i, p) + args.product.ao;
    });
}

template <class F>
void copy_b(int64_t worker, int64_t workers, const IntegerArgs<F>& args) {
    for_each_element(args.b, worker, workers, [args](int64_t p, int64_t j) {
        args.b(p, j) = args.product.right(p, j) + args.product.bo;
    });
}

template <class F>
void apply_offset_c(int64_t worker, int64_t workers, const IntegerArgs<F>& args) {
    for_each_element(args.c, worker, workers,
                     [args](int64_t i, int64_t j) { args.product.finish(i, j, args.c(i, j)); });
}

/// One block of C. The grid has the parts of gemm's, but rows of even height.
template <class F>
void internal_thread(int64_t worker, int64_t workers, const IntegerArgs<F>& args) {
    GemmGrid grid = gemm_grid(args.product.c.rows, args.product.c.cols, workers);
    grid.block_rows = std::max<int64_t>(grid.m / grid.row_parts, 1);
    const Slice rows = grid.rows(worker);
    const Slice cols = grid.cols(worker);
    if (rows.empty() || cols.empty()) return;
    if (!args.c.data) return seq::narrow_gemm(args.product.block(rows, cols));
    seq::gemm<double>(Op::none, Op::none, 1, args.a.row_block(rows), args.b.col_block(cols), 0,
                      args.c.block(rows, cols));
}

template <class F>
void multiply_blocks(const IntegerArgs<F>& args) {
    const int64_t tiles = GemmGrid::tiles(args.product.c.rows, args.product.c.cols);
    frame::run_workers<internal_thread<F>>(std::min<int64_t>(tiles, frame::max_threads()), args);
}

/// Allocates a work copy and points `view` at it.
Buffer<double> work_copy(int64_t rows, int64_t cols, MatrixView<double>& view) {
    const int64_t ld = round_up(rows, 64) + 8;
    Buffer<double> storage(ld * cols, packed_page);
    view = {storage.data(), rows, cols, ld};
    return storage;
}

/// False, with C untouched, when there is no memory for the work copies.
template <class F>
bool emulate(const OffsetProduct<F>& p) {
    IntegerArgs<F> args{p};
    const int64_t k = std::max<int64_t>(p.depth(), 0);
    const Buffer<double> a = work_copy(p.c.rows, k, args.a);
    const Buffer<double> b = work_copy(k, p.c.cols, args.b);
    const Buffer<double> c = work_copy(p.c.rows, p.c.cols, args.c);
    if (!a || !b || !c) return false;
    run_phase<copy_a<F>>(args.a, args);
    run_phase<copy_b<F>>(args.b, args);
    multiply_blocks(args);
    run_phase<apply_offset_c<F>>(args.c, args);
    return true;
}

template <class F>
void integer_gemm(const OffsetProduct<F>& p) {
    if (p.c.empty()) return;
    if (stub<kernel::api_version<F>>() == kernel::blocked_api_version)
        return multiply_blocks(IntegerArgs<F>{p});
    if (!emulate(p)) p.compute_by_loops();
}

}  // namespace

void narrow_gemm(const OffsetProduct<S8U8>& product) { integer_gemm(product); }
void narrow_gemm(const OffsetProduct<S16>& product) { integer_gemm(product); }

}  // namespace zul::blas
