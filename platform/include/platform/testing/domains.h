// Test seams of the Fourier kernels. They act on later commits, and are process-wide.
#pragma once

#include <optional>

#include "platform/dft.h"
#include "support/export.h"

namespace zul::testing {

/// The length from which a 1-D complex transform takes four steps; 0 restores 2^18.
ZUL_VISIBLE void set_four_step_length(int64_t length);

/// The mode of every four-step transform; none restores the kernel's own choice.
ZUL_VISIBLE void force_four_step_mode(std::optional<dft::FourStepMode> mode);

}  // namespace zul::testing
