// How a rank-k or rank-2k update is cut among workers. Pure functions of the sizes.
#pragma once

#include <array>

#include "blas/rankk/unit.h"

namespace zul::blas::rankk {

/// A fit to measurements of whether cutting k beats cutting C's columns: from 0.5 it does.
template <Value T>
double k_split_score(RoutineKind kind, int64_t n, int64_t k);

template <Value T>
bool prefers_k_split(RoutineKind kind, int64_t n, int64_t k) {
    return 16 <= n && n <= 450 && k >= 288 && k_split_score<T>(kind, n, k) >= 0.5;
}

/// A worker's slice of k. With fewer indices than workers the last takes them all.
constexpr Slice k_slice(int64_t k, int64_t workers, int64_t worker) {
    const int64_t quotient = k / workers;
    const int64_t left_for_last = k - quotient * (workers - 1);
    return chunk_split(k, quotient + (left_for_last > workers), workers, worker);
}

/// Whether syr2k gives each worker two blocks of columns on this processor, in place of one.
template <Value T>
bool prefers_paired_blocks(int processor, Uplo uplo, Op trans, int64_t n, int64_t k);

/// A worker's two blocks, one of long columns and one of short ones, from left to right.
std::array<Slice, 2> paired_blocks(Uplo uplo, int64_t n, int64_t workers, int64_t worker);

}  // namespace zul::blas::rankk
