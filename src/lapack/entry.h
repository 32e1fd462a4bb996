// Rows of the tables of exported LAPACK entries.
#pragma once

#include "lapack/core.h"
#include "support/forward.h"

/// zul_lapack_<t><stem>, which has `count` parameters, calls the function that follows.
#define ZUL_LAPACK_ENTRY(t, stem, count, ...) ZUL_FORWARD(zul_lapack_##t##stem, count, __VA_ARGS__)

namespace zul::lapack {

using core::Info, core::Letter, core::Size, core::Unread;

}  // namespace zul::lapack
