// The substitution steps on the core's side.
#pragma once

#include "core/lapack/sequential.h"
#include "dense/blas.h"
#include "platform/solver/substitution.h"

namespace zul::solver {

ZUL_KSV_DENSE_KERNELS(CoreKernels, dense, platform::lapack::laswp);

template <Value T, Index I>
using CoreSweeps = Substitution<T, I, CoreKernels>;

}  // namespace zul::solver
