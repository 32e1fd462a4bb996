// The range wrappers, zul_spblas_[lp64_]{s,d,c,z}{csr,coo,dia,bsr}<code>__<kind>_omp, with the
// codes of platform/kernels/spblas/codes.h. Each name binds its variant.
#include "spblas/ranges.h"
#include "support/export.h"

namespace zul::spblas {

// Strips the parentheses from an argument list. The list has to travel through the code macros in
// parentheses, or its commas would split it into several macro arguments. Written before (m, k,
// alpha), this yields m, k, alpha, ready to follow the variant in a call.
#define ZUL_UNWRAP(...) __VA_ARGS__
// The code is used twice, pasted into the name and turned into a string for parse_variant. As the
// variant is constexpr, it is parsed while compiling and costs nothing per call. Form lp64_d,
// format csr, code 1ng__f and kind gemvout give zul_spblas_lp64_dcsr1ng__f__gemvout_omp, which
// calls whole::csr_gemvout. The parameters keep their parentheses, since they become the
// function's own list.
#define ZUL_WRAPPER(code, form, format, kind, Result, parameters, arguments)       \
    ZUL_EXPORT Result zul_spblas_##form##format##code##__##kind##_omp parameters { \
        constexpr Variant variant = parse_variant(#code);                          \
        return whole::format##_##kind(variant, ZUL_UNWRAP arguments);              \
    }

// clang-format off
#define ZUL_WRAPPERS(t, Type, KIND, w, Int)                                                        \
    namespace w##t {                                                                               \
    using T = Type;                                                                                \
    using I = Int;                                                                                 \
    ZUL_CSR_MV_CODES(ZUL_WRAPPER, KIND, w##t, csr, mvout, int64_t, (ZUL_CSR_MV_ARGS),              \
        (m, k, alpha, val, indices, starts, ends, x, y, beta))                                     \
    ZUL_CSR_MM_CODES(ZUL_WRAPPER, KIND, w##t, csr, mmout, void, (ZUL_CSR_MM_ARGS),                 \
        (m, n, k, alpha, val, indices, starts, ends, b, ldb, c, ldc, beta))                        \
    ZUL_CSR_SOLVE_CODES(ZUL_WRAPPER, KIND, w##t, csr, smout, void, (ZUL_CSR_SM_ARGS),              \
        (m, n, alpha, val, indices, starts, ends, c, ldc, base_mismatch))                          \
    ZUL_COO_MM_CODES(ZUL_WRAPPER, KIND, w##t, coo, mmout, void, (ZUL_COO_MM_ARGS),                 \
        (m, n, k, alpha, val, row_idx, col_idx, nnz, b, ldb, c, ldc, beta))                        \
    ZUL_COO_SOLVE_CODES(ZUL_WRAPPER, KIND, w##t, coo, smout, void, (ZUL_COO_SM_ARGS),              \
        (m, n, k, alpha, val, row_idx, col_idx, nnz, c, ldc))                                      \
    ZUL_GEMV_CODES(ZUL_WRAPPER, KIND, w##t, coo, gemvout, void, (ZUL_COO_MV_ARGS),                 \
        (m, k, alpha, val, row_idx, col_idx, nnz, x, y))                                           \
    ZUL_DIA_MM_CODES(ZUL_WRAPPER, KIND, w##t, dia, mmout, void, (ZUL_DIA_MM_ARGS),                 \
        (rows, n, cols, alpha, val, lval, idiag, ndiag, b, ldb, beta, c, ldc))                     \
    ZUL_DIA_SOLVE_CODES(ZUL_WRAPPER, KIND, w##t, dia, smout, void, (ZUL_DIA_SM_ARGS),              \
        (m, n, val, lval, idiag, ndiag, c, ldc, d1, d2, d3, d4))                                   \
    ZUL_BSR_GEMV_CODES(ZUL_WRAPPER, KIND, w##t, bsr, gemvout, void,                                \
        (ZUL_BSR_MV_ARGS, const T* beta, T* y),                                                    \
        (m, lb, alpha, val, indices, starts, ends, x, beta, y))                                    \
    ZUL_BSR_MV_CODES(ZUL_WRAPPER, KIND, w##t, bsr, mvout, void, (ZUL_BSR_MV_ARGS, T* y),           \
        (m, lb, alpha, val, indices, starts, ends, x, y))                                          \
    }

ZUL_FOR_EACH_REAL_WITH(ZUL_WRAPPERS, REAL, , int64_t)
ZUL_FOR_EACH_REAL_WITH(ZUL_WRAPPERS, REAL, lp64_, int32_t)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_WRAPPERS, COMPLEX, , int64_t)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_WRAPPERS, COMPLEX, lp64_, int32_t)

// zul_spblas_[lp64_]dcsr1ng__f__gemvout_omp
#define ZUL_GEMVOUT(form)                                                                          \
    namespace form {                                                                               \
    ZUL_GEMV_CODES(ZUL_WRAPPER, REAL, form, csr, gemvout, int64_t, (ZUL_CSR_MV_ARGS),              \
        (m, k, alpha, val, indices, starts, ends, x, y, beta))                                     \
    }
ZUL_GEMVOUT(d)
ZUL_GEMVOUT(lp64_d)
// clang-format on

}  // namespace zul::spblas
