// The LQ factorization, as the threaded QR factorization of the adjoint.
#include "frame/threads.h"
#include "lapack/drivers.h"
#include "lapack/orthogonal/orthogonal.h"
#include "lapack/workspace.h"
#include "platform/kernels/transpose.h"
#include "platform/lapack_orthogonal.h"
#include "platform/tkr.h"

namespace zul::lapack {
namespace {

template <Value T>
int64_t sequential(MatrixView<T> a, T* tau, T* work, int64_t lwork) {
    int64_t info = 0;
    call<core::xgelqf<T>>(a.rows, a.cols, a.data, a.ld, tau, work, lwork, &info);
    return info;
}

/// Copies A's adjoint into the buffer, or back, with a slice of A's rows for each thread.
template <Value T>
void make_trans(MatrixView<T> a, MatrixView<T> buffer, bool into_buffer) {
    const int64_t parts = frame::max_threads();
    const int64_t granule = 32;
    tkr::parallel_for_each_index(parts, [&](int64_t part) {
        int64_t count = 0;
        const int64_t first = zul_serv_divbythreadsnb(&part, &parts, &a.rows, &granule, &count);
        MatrixView<T> from = a.row_block({first, first + count});
        MatrixView<T> to = buffer.col_block({first, first + count});
        if (!into_buffer) std::swap(from, to);
        if (count > 0)
            stub<kernel::omatcopy<T>>('C', 'C', from.rows, from.cols, T(1), from.data, from.ld,
                                      to.data, to.ld);
    });
}

}  // namespace

template <Value T>
int64_t gelqf(MatrixView<T> a, T* tau, T* work, int64_t lwork) {
    constexpr int64_t most_sequential_cols = sizeof(real_t<T>) == 8 ? 30 : 60;
    if (a.rows <= 60 || a.cols <= most_sequential_cols) return sequential(a, tau, work, lwork);

    // The padding keeps the buffer's columns out of each other's cache sets.
    MatrixView<T> adjoint_a{nullptr, a.cols, a.rows, a.cols + (a.cols % 512 == 0 ? 320 : 64)};
    if (lwork == size_query) return geqrf(adjoint_a, tau, work, lwork);
    const Buffer<T> buffer(adjoint_a.ld * adjoint_a.cols, work_alignment);
    if (!buffer) return sequential(a, tau, work, lwork);
    adjoint_a.data = buffer.data();

    make_trans(a, adjoint_a, true);
    const int64_t info = geqrf(adjoint_a, tau, work, lwork);
    make_trans(a, adjoint_a, false);
    return info;
}

#define ZUL_INSTANTIATE(t, T) template int64_t gelqf(MatrixView<T>, T*, T*, int64_t);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
