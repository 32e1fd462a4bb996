// Test seams of the packed, integer and bf16 kernels.
#pragma once

#include <cstdint>

#include "support/export.h"

namespace zul::testing {

/// The answer of the integer and the bf16 version queries; 2 at first.
ZUL_VISIBLE void set_narrow_api_version(int version);

/// The preferred size of a block in m, n and k; 0 restores the tuned ones.
ZUL_VISIBLE void set_packed_block_size(std::int64_t size);

}  // namespace zul::testing
