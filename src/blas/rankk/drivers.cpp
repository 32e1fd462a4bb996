// The threaded rank-k and rank-2k updates. Workers take columns of C's triangle, or, when C is
// small and k is long, slices of k whose partial results are then added.
//
// An uplo that is neither letter counts as lower on the first path and as upper on the second.
#include "blas/drivers.h"

#include "blas/args.h"
#include "blas/rankk/blocks.h"
#include "blas/rankk/plan.h"
#include "blas/sequential.h"
#include "frame/threads.h"
#include "frame/workers.h"
#include "support/buffer.h"
#include "support/triangle.h"

namespace zul::blas {
namespace rankk {
namespace {

/// One call. A rank-k update has B = A, and a Hermitian one keeps its real scalars as complex.
template <Value T>
struct Update : blas_args_t<T> {
    RoutineKind kind;

    int64_t k() const { return this->a.op_cols(this->transa); }
    T second_alpha() const { return conjugate_if(is_hermitian(kind), this->alpha); }
};

// ---- By columns --------------------------------------------------------------------------------

template <Value T>
void update_diagonal_block(const Update<T>& u, Slice cols) {
    const auto a = u.a.op_row_block(u.transa, cols);
    const auto b = u.b.op_row_block(u.transa, cols);
    const auto c = u.c.block(cols, cols);
    const real_t<T> real_beta = std::real(u.beta);
    switch (u.kind) {
        case RoutineKind::syrk:
            return seq::syrk(u.uplo, u.transa, u.alpha, a, u.beta, c);
        case RoutineKind::herk:
            return seq::herk(u.uplo, u.transa, std::real(u.alpha), a, real_beta, c);
        case RoutineKind::syr2k:
            return seq::syr2k(u.uplo, u.transa, u.alpha, a, b, u.beta, c);
        default:
            return seq::her2k(u.uplo, u.transa, u.alpha, a, b, real_beta, c);
    }
}

template <Value T>
void update_columns(const Update<T>& u, Slice cols) {
    if (cols.empty()) return;
    update_diagonal_block(u, cols);

    const Factors ops(u.kind, u.transa);
    const Slice rows = rows_beside(u.uplo, u.c.rows, cols);
    if (rows.empty()) return;
    // C(rows, cols) = alpha op(X)(rows, :) op(Y)(cols, :)^T + beta C(rows, cols)
    const auto add_term = [&](T alpha, MatrixView<const T> x, MatrixView<const T> y, T beta) {
        seq::gemm(ops.first, ops.second, alpha, x.op_row_block(ops.first, rows),
                  y.op_col_block(ops.second, cols), beta, u.c.block(rows, cols));
    };
    add_term(u.alpha, u.a, u.b, u.beta);
    if (has_two_terms(u.kind)) add_term(u.second_alpha(), u.b, u.a, 1);
}

template <Value T>
void internal_thread(int64_t worker, int64_t workers, const Update<T>& u) {
    const int64_t n = u.c.rows;
    if (u.kind == RoutineKind::syr2k &&
        prefers_paired_blocks<T>(zul_serv_cpu_detect(), u.uplo, u.transa, n, u.k())) {
        for (const Slice cols : paired_blocks(u.uplo, n, workers, worker)) update_columns(u, cols);
    } else {
        update_columns(u, triangle_split(u.uplo, n, workers, worker));
    }
}

// ---- By slices of k ----------------------------------------------------------------------------

/// One slice of k. The first goes into C with the caller's beta, the others into partial arrays.
template <Value T>
void tkr_rankk_block_by_k(int64_t worker, int64_t workers, const Update<T>& u) {
    const int64_t n = u.c.rows;
    const Factors ops(u.kind, u.transa);
    const char uplo = static_cast<char>(u.uplo);
    blas_op<T> op{.uplo = &uplo,
                  .transa = letter(ops.first),
                  .transb = letter(ops.second),
                  .alpha = u.alpha,
                  .beta = worker == 0 ? u.beta : T(0),
                  .routine_kind = u.kind};
    const auto factor = [&](Op trans, MatrixView<const T> x) {
        return make_blas_matrix(trans, x.data, n, u.k(), x.ld);
    };
    blas_matrix a = factor(ops.first, u.a);
    blas_matrix b = factor(ops.second, u.b);
    const blas_matrix c = result_view(op.uplo_code, u.c);

    blas_thread<T> thread;
    thread.cpu = zul_serv_cpu_detect();
    thread.ithr = static_cast<int32_t>(worker);
    thread.nthr = thread.nthr_total = static_cast<int32_t>(workers);
    thread.mapping_word_2 = 5;
    thread.shared_partials_slot = &u.shared_partials;
    thread.team_barrier = &u.team_barrier;
    thread.team_callback = block_by_k_omp<T>;

    mapping_area mapping;
    blas3_kernel_descriptor<T> kernels;
    stub<kernel::map_thread_to_kernel<T>>(&thread, &mapping);
    stub<kernel::initialize_kernel_info<T>>(&op, &a, &b, &c, &mapping, &kernels);
    block_by_k_compute_omp(&op, &a, &b, &c, n * n, u.partial_c, n, &thread, &kernels);
    if (!has_two_terms(u.kind)) return;

    op.alpha = u.second_alpha();
    op.beta = 1;
    a = factor(ops.first, u.b);
    b = factor(ops.second, u.a);
    block_by_k_compute_omp(&op, &a, &b, &c, n * n, u.partial_c, n, &thread, &kernels);
}

template <Value T>
void tkr_rankk_sum_c(int64_t worker, int64_t workers, const Update<T>& u) {
    add_partials(u.uplo == Uplo::lower ? Uplo::lower : Uplo::upper, worker, workers, u.partial_c,
                 u.c);
}

/// False, with C untouched, when there is no memory for the partial arrays.
template <Value T>
bool split_by_k(int64_t threads, Update<T>& u) {
    const Buffer<T> partials(threads * u.c.rows * u.c.cols, partial_alignment);
    if (zul_serv_check_ptr_and_warn(partials.data(), routine_name<T>(u.kind))) return false;
    u.partial_c = partials.data();
    tkr::AffinityPartitioner affinity;
    frame::run_workers<tkr_rankk_block_by_k<T>>(threads, u, &affinity);
    frame::run_workers<tkr_rankk_sum_c<T>>(threads, u, &affinity);
    return true;
}

template <Value T>
void update(RoutineKind kind, Uplo uplo, Op op, T alpha, MatrixIn<T> a, MatrixIn<T> b, T beta,
            MatrixView<T> c) {
    // With no product to add and beta = 1, C stays as it is: the kernels would still make a
    // Hermitian diagonal real, and the reference leaves it alone.
    if (c.empty() || ((alpha == T(0) || a.op_cols(op) == 0) && beta == T(1))) return;
    Update<T> u{{.transa = op, .uplo = uplo, .alpha = alpha, .beta = beta, .a = a, .b = b, .c = c},
                kind};
    const int64_t threads = frame::max_threads();
    if (threads >= 2 && prefers_k_split<T>(kind, c.rows, u.k()) &&
        stub<kernel::get_kernel_api_version>() == kernel::blocked_api_version &&
        split_by_k(threads, u)) {
        return;
    }
    frame::run_workers<internal_thread<T>>(workers_for(c.rows, threads), u);
}

}  // namespace
}  // namespace rankk

template <Value T>
void syrk(Uplo uplo, Op op, same<T> alpha, MatrixIn<T> a, same<T> beta, MatrixView<T> c) {
    rankk::update<T>(RoutineKind::syrk, uplo, op, alpha, a, a, beta, c);
}

template <Value T>
void herk(Uplo uplo, Op op, real_t<T> alpha, MatrixIn<T> a, real_t<T> beta, MatrixView<T> c) {
    const RoutineKind kind = Complex<T> ? RoutineKind::herk : RoutineKind::syrk;
    rankk::update<T>(kind, uplo, op, alpha, a, a, beta, c);
}

template <Value T>
void syr2k(Uplo uplo, Op op, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, same<T> beta,
           MatrixView<T> c) {
    rankk::update<T>(RoutineKind::syr2k, uplo, op, alpha, a, b, beta, c);
}

template <Value T>
void her2k(Uplo uplo, Op op, same<T> alpha, MatrixIn<T> a, MatrixIn<T> b, real_t<T> beta,
           MatrixView<T> c) {
    const RoutineKind kind = Complex<T> ? RoutineKind::her2k : RoutineKind::syr2k;
    rankk::update<T>(kind, uplo, op, alpha, a, b, beta, c);
}

#define ZUL_INSTANTIATE(t, T)             \
    template decltype(syrk<T>) syrk<T>;   \
    template decltype(herk<T>) herk<T>;   \
    template decltype(syr2k<T>) syr2k<T>; \
    template decltype(her2k<T>) her2k<T>;
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::blas
