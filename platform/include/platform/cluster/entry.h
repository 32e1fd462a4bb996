// The core's side of the distributed solver's entry, to which the library's stub forwards.
#pragma once

#include "platform/loader.h"

namespace zul::kernel {

template <Index I>
using cquarven =
    Kernel<Name("zul_ksv_") + width_tag<I>() + Name("cquarven"),
           void(void** handle, const I* max_factors, const I* factor, const I* type, const I* phase,
                const I* n, const void* values, const I* row_pointer, const I* columns,
                const I* permutation, const I* nrhs, I* parameters, const I* message_level, void* b,
                void* x, const int32_t* comm, I* error),
           Naming::core>;

}  // namespace zul::kernel
