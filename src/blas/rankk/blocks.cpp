// The workers' steps of a rank-k update on the blocked kernels.
#include "blas/rankk/blocks.h"

#include "blas/rankk/plan.h"
#include "blas/sum_order.h"
#include "support/buffer.h"
#include "support/triangle.h"
#include "zul/service.h"

namespace zul::blas::rankk {
namespace {

// Applies to the start of the whole allocation; later partial arrays follow at multiples of n * n
// elements.
constexpr int team_partial_alignment = 128;

// A view without the lower flag counts as upper, even if neither flag is set.
constexpr Uplo triangle_of(const blas_matrix& c) {
    return c.properties & blas_matrix::lower ? Uplo::lower : Uplo::upper;
}

/// Offers a block to the kernels whole, and splits it when they decline.
template <Value T>
void update_block(const blas_op<T>& op, const blas_matrix& a, const blas_matrix& b,
                  const blas_matrix& c, int64_t offset, const blas3_kernel_descriptor<T>& kernels) {
    if (kernels.prepare(&op, &a, &b, &c, &offset, 0, &kernels) == 0) return;
    // The caller's record stays unchanged. The two-term kinds become their one-term kinds because
    // the fallback computes a single product of A and B on the diagonal square.
    blas_op<T> term = op;
    if (op.routine_kind == RoutineKind::syr2k) term.routine_kind = RoutineKind::syr2k_term;
    if (op.routine_kind == RoutineKind::her2k) term.routine_kind = RoutineKind::her2k_term;
    rankk_omp_pst(&term, &a, &b, &c, &offset, &kernels);
}

}  // namespace

template <Value T>
void rankk_omp_pst(const blas_op<T>* op, const blas_matrix* a, const blas_matrix* b,
                   const blas_matrix* c, const int64_t* offset,
                   const blas3_kernel_descriptor<T>* kernels) {
    // Each piece uses the full depth of A and B, and changes the routine kind in its own copy of
    // the operation, so rectangles can run as gemm while the square keeps the triangular kind.
    const auto compute = [&](RoutineKind kind, Slice rows, Slice cols) {
        blas_op<T> piece = *op;
        piece.routine_kind = kind;
        const Slice depth{0, a->cols};
        const blas_matrix a_rows = a->block(rows, depth);
        const blas_matrix b_cols = b->block(depth, cols);
        const blas_matrix c_block = c->block(rows, cols);
        kernels->compute(&piece, &a_rows, &b_cols, &c_block);
    };

    const int64_t d = *offset;
    const Slice all{0, c->cols};
    if (op->triangle() == Uplo::upper) {
        // The offset must be zero or negative here, as the square starts at row -d. For 10 rows, 4
        // columns and d = -6, side is min(4, 4) = 4: the square takes rows 6 to 9, and rows 0 to 5
        // lie wholly above the diagonal and go to gemm.
        const int64_t side = std::min(c->cols, c->rows + d);
        if (side > 0) {
            const Slice rows{-d, side - d};
            if (side < c->cols) compute(RoutineKind::gemm, rows, {side, c->cols});
            compute(op->routine_kind, rows, {0, side});
        }
        if (d < 0) compute(RoutineKind::gemm, {0, -d}, all);
    } else {
        // Here the offset must be zero or positive, as the square starts at column d. For 10 rows,
        // 4 columns and d = 0, the square takes rows 0 to 3 and gemm takes rows 4 to 9.
        const int64_t side = std::max<int64_t>(c->cols - d, 0);
        if (side > 0) {
            if (d > 0) compute(RoutineKind::gemm, {0, side}, {0, d});
            compute(op->routine_kind, {0, side}, {d, d + side});
        }
        if (side < c->rows) compute(RoutineKind::gemm, {side, c->rows}, all);
    }
}

template <Value T>
void rankk_omp(const blas_op<T>* op, const blas_matrix* a, const blas_matrix* b,
               const blas_matrix* c, const blas_thread<T>* thread,
               const blas3_kernel_descriptor<T>* kernels) {
    const int64_t n = a->rows;
    const Slice depth{0, a->cols};
    const Slice cols = triangle_split(triangle_of(*c), n, thread->nthr, thread->ithr);
    // The block reaches from the worker's columns to the far edge of the triangle. With n = 10 and
    // columns 6 to 9, upper takes rows 0 to 9 at offset -6, and lower takes rows 6 to 9 at offset
    // 0.
    const Slice rows = op->triangle() == Uplo::lower ? Slice{cols.begin, n} : Slice{0, cols.end};
    update_block(*op, a->block(rows, depth), b->block(depth, cols), c->block(rows, cols),
                 rows.begin - cols.begin, *kernels);
}

template <Value T>
void block_by_k_compute_omp(const blas_op<T>* op, const blas_matrix* a, const blas_matrix* b,
                            const blas_matrix* c, int64_t partial_stride, T* partials, int64_t ldp,
                            const blas_thread<T>* thread,
                            const blas3_kernel_descriptor<T>* kernels) {
    const int64_t n = c->rows;
    const Slice depth = k_slice(a->cols, thread->nthr, thread->ithr);
    blas_matrix target = *c;
    // Worker 0 has no partial array, hence the - 1: with a stride of 100, worker 3 writes from
    // element 200. The others write outside C, so the workers can run at the same time.
    if (thread->ithr > 0) {
        target = result_view<T>(to_uplo_code(letter(op->triangle())),
                                {partials + (thread->ithr - 1) * partial_stride, n, n, ldp});
    }
    update_block(*op, a->block({0, n}, depth), b->block(depth, {0, n}), target, 0, *kernels);
}

template <Value T>
void add_partials(Uplo uplo, int64_t worker, int64_t workers, const T* partials, MatrixView<T> c) {
    // A lone worker has written straight into C, so there is nothing to add.
    if (workers < 2) return;
    const int64_t n = c.rows;
    const Slice cols = triangle_split(uplo, n, workers, worker);
    for (int64_t j = cols.begin; j < cols.end; ++j) {
        const Slice rows = triangle_rows(uplo, n, j);
        for (int64_t i = rows.begin; i < rows.end; ++i) {
            // Gathers one element from every partial array, which must be dense and n * n apart.
            // With n = 10, element (2, 3) is at 32, 132, 232 and so on.
            const VectorView<const T> terms{partials + i + j * n, workers - 1, n * n};
            // The order of adding affects rounding, and it is chosen by the real type, so double
            // complex follows double.
            c(i, j) += std::same_as<real_t<T>, double> ? lane_sum(terms) : ascending_sum(terms);
        }
    }
}

template <Value T>
void block_by_k_omp(const blas_op<T>* op, const blas_matrix* a, const blas_matrix* b,
                    const blas_matrix* c, const blas_thread<T>* thread,
                    const blas3_kernel_descriptor<T>* kernels) {
    const int64_t n = c->rows;
    const int64_t workers = thread->nthr;
    const auto barrier = [&] {
        if (workers > 1) thread->team_barrier->wait(workers);
    };

    Buffer<T> owned;
    if (thread->ithr == 0) {
        owned = Buffer<T>((workers - 1) * n * n, team_partial_alignment);
        *thread->shared_partials_slot = owned.data();
    }
    // The others may read the slot only after worker 0 has stored the pointer.
    barrier();
    T* const partials = static_cast<T*>(*thread->shared_partials_slot);
    // Every worker tests the same pointer, so the whole team falls back together and none is left
    // waiting at a later barrier.
    if (zul_serv_check_ptr_and_warn(partials, routine_name<T>(op->routine_kind))) {
        return rankk_omp(op, a, b, c, thread, kernels);
    }

    blas_op<T> own = *op;
    // C's old contents are scaled once, by worker 0. The partial arrays hold no earlier result to
    // keep, so beta is 0 for them.
    if (thread->ithr != 0) own.beta = 0;
    block_by_k_compute_omp(&own, a, b, c, n * n, partials, n, thread, kernels);
    // Adding reads the arrays of all workers and updates what worker 0 wrote to C, so every
    // product must be finished first.
    barrier();
    add_partials(triangle_of(*c), thread->ithr, workers, partials, c->stored<T>());
    // Worker 0 frees the arrays when it leaves.
    barrier();
}

#define ZUL_INSTANTIATE(t, T)                                               \
    template decltype(rankk_omp_pst<T>) rankk_omp_pst<T>;                   \
    template decltype(rankk_omp<T>) rankk_omp<T>;                           \
    template decltype(block_by_k_compute_omp<T>) block_by_k_compute_omp<T>; \
    template decltype(add_partials<T>) add_partials<T>;                     \
    template decltype(block_by_k_omp<T>) block_by_k_omp<T>;
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::blas::rankk
