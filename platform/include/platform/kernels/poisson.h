// The trigonometric transforms of the Poisson stages.
#pragma once

#include "platform/loader.h"

namespace zul::kernel {

/// Transforms `line` in place as the handle and the set say, and stores 0 or an error in `status`.
/// Any number of threads may use one handle.
template <Real T>
using TrigTransform = void(T* line, void* const* handle, const int64_t* set, const T* real_params,
                           int64_t* status);

template <Real T>
using forward_trig_transform =
    Kernel<typed<T>("zul_pdett_?_forward_trig_transform"), TrigTransform<T>>;
template <Real T>
using backward_trig_transform =
    Kernel<typed<T>("zul_pdett_?_backward_trig_transform"), TrigTransform<T>>;

}  // namespace zul::kernel
