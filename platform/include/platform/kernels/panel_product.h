// The matrix product whose left operand is a panel kept in a handle.
#pragma once

#include "platform/loader.h"

namespace zul::kernel {

/// A handle can keep several panels at once, and tells them apart by the address of A.
enum class PanelAction : int64_t {
    create = 0,    ///< A nonzero result is a failure.
    keep = 1,      ///< Copies A if there is memory for it.
    multiply = 2,  ///< gemm. A may be any range of rows of a kept panel, or not kept at all.
    forget = 3,    ///< No product uses this panel any more.
    destroy = 4,
};

template <Value T>
using xgemm_internal =
    Kernel<typed<T>("zul_blas_x?gemm_internal"),
           int(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
               const int64_t* k, const T* alpha, const T* a, const int64_t* lda, const T* b,
               const int64_t* ldb, const T* beta, T* c, const int64_t* ldc,
               const PanelAction* action, void** handle)>;

}  // namespace zul::kernel
