// Test seams of the distributed solver. Every setting is process-wide and stays until it is
// changed back.
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)

namespace zul::testing {

/// Sets the chunk budget of the row road's factorization out of core, in values, on this process,
/// in place of what entry 61 gives; the window beside a chunk then holds just the largest panel.
/// Below the largest panel, the factorization refuses. 0 switches this off.
void set_row_chunk_budget(int64_t values);

}  // namespace zul::testing

#pragma GCC visibility pop
