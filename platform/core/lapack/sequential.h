// The core's own sequential routines that its other parts call directly, beside the table that
// the library reaches them through.
#pragma once

#include "platform/lapack.h"

namespace zul::platform::lapack {

/// laswp: rows k1 to k2 of the n columns of a exchanged in turn with the rows that ipiv names.
template <Value T>
void laswp(core::Size n, T* a, core::Size lda, core::Size k1, core::Size k2, const int64_t* ipiv,
           core::Size incx);

/// potrf, or potf2 when not `Blocked`, with a NaN pivot reported as one that is not positive.
template <Value T, bool Blocked>
void potrf(core::Letter uplo, core::Size n, T* a, core::Size lda, core::Info info);

}  // namespace zul::platform::lapack
