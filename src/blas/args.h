// The record in which a BLAS driver hands its call to its workers.
#pragma once

#include "platform/services.h"
#include "support/spin_wait.h"
#include "support/value.h"
#include "support/views.h"

namespace zul::blas {

/// Lives on the driver's stack. A driver sets the fields that its bodies read, and the bodies only
/// read them. The views carry the sizes and the leading dimensions.
template <Value T>
struct alignas(64) blas_args_t {
    Op transa = Op::none;
    Op transb = Op::none;
    Uplo uplo = Uplo::upper;
    Side side = Side::left;
    Diag diag = Diag::non_unit;
    T alpha = 1;
    T beta = 0;
    MatrixView<const T> a = {};
    MatrixView<const T> b = {};
    MatrixView<T> c = {};
    VectorView<const T> x = {};
    VectorView<T> y = {};
    /// The partial results of a product that is split along k: dense arrays of C's shape, one
    /// after another.
    T* partial_c = nullptr;
    /// The only fields that workers write: what the team of a rank-k update shares.
    mutable void* shared_partials = nullptr;
    mutable zul_barrier_t team_barrier = {};

    MatrixView<T> partial(int64_t p) const {
        return {partial_c + p * c.rows * c.cols, c.rows, c.cols, c.rows};
    }
};

inline constexpr int partial_alignment = 2048;

/// The workers for a dimension of this length: each gets four rows or columns at least.
constexpr int64_t workers_for(int64_t length, int64_t threads) {
    return std::clamp<int64_t>(length / 4, 1, threads);
}

/// A worker's share of a dimension along which the work is independent. The last takes the rest.
constexpr Slice free_share(int64_t length, int64_t workers, int64_t worker) {
    return chunk_split(length, std::max<int64_t>(length / workers, 1), workers, worker);
}

/// Whether the caller wants every sum formed in one order, on any number of threads.
inline bool strictly_reproducible() {
    return zul_serv_cbwr_get(platform::reproducibility_word) & platform::strict_reproducibility_bit;
}

}  // namespace zul::blas
