// Test seams of the core's LAPACK. Every setting is process-wide and stays until changed back.
#pragma once

#include <optional>
#include <string_view>

#include "platform/lapack.h"

#pragma GCC visibility push(default)

namespace zul::testing {

/// A call of zul_lapack_ilaenv.
struct TuningQuery {
    core::Tuning what;
    std::string_view routine;  ///< Without its type letter: "GETRF".
    char option;               ///< The first letter of the options.
    int64_t n1, n2, n3, n4;
};

/// Asked before the tuned table, from any thread. Null switches this off.
using TuningOverride = std::optional<int64_t> (*)(const TuningQuery&);
void override_tuning(TuningOverride answer);

/// Makes the n-th call from now of a _local factorization fail, counted from 1 over all threads;
/// 0 switches this off. Returns how many calls the previous setting still had to go.
int64_t fail_local_factorization(int64_t nth);

}  // namespace zul::testing

#pragma GCC visibility pop
