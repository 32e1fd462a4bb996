// The CSR solve, which the COO kernels share once they have bucketed their entries.
#pragma once

#include "kernels/spblas/rows.h"

namespace zul::platform::spblas {

/// C = op(A)^-1 C.
template <Value T, Index I>
void solve_csr(CsrRows<T, I> a, int64_t order, zul::spblas::Variant v, const Operands<T>& operands);

}  // namespace zul::platform::spblas
