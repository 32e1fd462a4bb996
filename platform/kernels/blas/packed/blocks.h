// What the set-up kernels tell a driver about the packed products of a family.
#pragma once

#include "platform/kernels/packed.h"

namespace zul::platform {

template <class F>
struct BlockKernels {
    /// Fills the unrolls and units for the mapping's processor.
    static void describe(mapping_area& mapping);
    /// Fills the slots of the packed products.
    static void choose(const mapping_area& mapping,
                       blas3_kernel_descriptor<typename F::Scalar>& kernels);
    /// Depends on the family alone, so that operands packed apart agree.
    static BlockSizes preferred_blocks();
};

}  // namespace zul::platform
