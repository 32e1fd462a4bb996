// The sequential kernels that go beyond the standard BLAS. zul/blas.h says what each computes.
#pragma once

#include "platform/kernels/blas.h"
#include "zul/blas.h"

namespace zul::kernel {

template <Value T>
using xgemmger = Kernel<typed<T>("zul_blas_x?gemmger"), void(ZUL_GEMMGER_PARAMS(T, int64_t))>;

template <Real T>
using xptrmm = Kernel<typed<T>("zul_blas_x?ptrmm"), void(ZUL_PTRMM_PARAMS(T, int64_t))>;

template <Complex T>
using xgemm3m = Kernel<typed<T>("zul_blas_x?gemm3m"), GeneralProduct<T>>;

/// zul_blas_x{sc,dz}gemm
template <Complex T>
using xgemm_real_a = Kernel<real_result<T>("gemm"), GeneralProduct<T, real_t<T>>>;

/// gemm for small sizes.
template <Value T>
using small_gemm = Kernel<typed<T>("zul_blas_zul_?gemm_jit"), GeneralProduct<T>>;

// Element i of a vector is x[i * incx] in these two, whatever the sign.
using xgemv_bf16bf16f32 = Kernel<"zul_blas_xgemv_bf16bf16f32", decltype(zul_blas_gemv_bf16bf16f32)>;
using xgemv_s8u8s32 = Kernel<"zul_blas_xgemv_s8u8s32", decltype(zul_blas_gemv_s8u8s32)>;

// The product and the solve take complex scalars by value too, and a count of whole packs.
template <Value T>
using xgemm_compact =
    Kernel<typed<T>("zul_blas_x?gemm_compact"), void(ZUL_GEMM_COMPACT_PARAMS(real_t<T>, T))>;
template <Value T>
using xtrsm_compact =
    Kernel<typed<T>("zul_blas_x?trsm_compact"), void(ZUL_TRSM_COMPACT_PARAMS(real_t<T>, T))>;
template <Value T>
using xgepack_compact =
    Kernel<typed<T>("zul_blas_x?gepack_compact"), void(ZUL_GEPACK_COMPACT_PARAMS(T, real_t<T>))>;
template <Value T>
using xgeunpack_compact = Kernel<typed<T>("zul_blas_x?geunpack_compact"),
                                 void(ZUL_GEUNPACK_COMPACT_PARAMS(T, real_t<T>))>;

}  // namespace zul::kernel
