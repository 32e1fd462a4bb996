// Test seams of the memory for generated code. The switches are process-wide.
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)

namespace zul::testing {

void refuse_code_memory(bool refuse);
void refuse_protection_changes(bool refuse);

/// The code buffers not yet released.
int64_t live_code_buffers();

}  // namespace zul::testing

#pragma GCC visibility pop
