// Test seams of the BLAS kernels.
#pragma once

#include "support/export.h"

namespace zul::testing {

/// The answer of the kernels' version query; 2 at first. Any other switches the blocked forms off.
ZUL_VISIBLE void set_kernel_api_version(int version);

}  // namespace zul::testing
