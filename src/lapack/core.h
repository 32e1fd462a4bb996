// What the drivers need to reach the core's sequential LAPACK.
#pragma once

#include "dispatch/call.h"
#include "platform/lapack.h"
#include "platform/sizes.h"
#include "support/argument_checks.h"
#include "support/split.h"

namespace zul::lapack {

using core::Tuning;

/// The alignment of work arrays.
inline constexpr int work_alignment = 128;

/// A tuning value for the routine of this stem, such as "GETRF".
template <Value T>
int64_t tuning(Tuning what, const char* stem, const char* options, int64_t n1, int64_t n2 = -1,
               int64_t n3 = -1, int64_t n4 = -1) {
    const auto query = static_cast<int64_t>(what);
    return zul_lapack_ilaenv(&query, RoutineName<T>(stem).text, options, &n1, &n2, &n3, &n4);
}

/// A work size as it is stored in work[0]: never rounded down.
template <Value T>
T stored_size(int64_t size) {
    if constexpr (std::same_as<real_t<T>, float>) {
        return zul_serv_int2f_ceil(&size);
    } else {
        return zul_serv_int2d_ceil(&size);
    }
}

/// Block `index` of [0, n) in blocks of nb.
constexpr Slice block_of(int64_t n, int64_t nb, int64_t index) {
    return {index * nb, std::min(n, (index + 1) * nb)};
}

}  // namespace zul::lapack
