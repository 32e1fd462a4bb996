// The C entries of the batches.
#include "blas/batch.h"

#include "support/export.h"
#include "zul/blas.h"

namespace zul::blas {

// The macro names the parameters of the entry it is used in, so it works only where the parameter
// list declares group_count, group_size and lp64 under exactly these names. Any nonzero lp64
// becomes true. The strided entries do not use it: they have no groups, and pass *batch_size
// instead.
#define ZUL_GROUPS Groups(group_count, group_size, lp64 != 0)

// zul_blas_{s,d,c,z}gemm_batch, zul_blas_{c,z}gemm3m_batch
#define ZUL_PRODUCTS(t, T, name)                                                             \
    ZUL_EXPORT void zul_blas_##t##name(ZUL_GEMM_BATCH_PARAMS(T)) {                           \
        name<T>({transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc}, ZUL_GROUPS); \
    }
// The last argument serves twice, as the tail of the exported name and as the driver to call, so
// one body covers both kinds of product. The braced list is filled by position: exchanging two
// neighbours of the same type, such as transa and transb, would still compile but change the
// result.
ZUL_FOR_EACH_VALUE_WITH(ZUL_PRODUCTS, gemm_batch)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_PRODUCTS, gemm3m_batch)

// zul_blas_{s,d,c,z}{axpy_batch,trsm_batch,axpy_batch_strided,gemm_batch_strided}
#define ZUL_ENTRIES(t, T)                                                                     \
    ZUL_EXPORT void zul_blas_##t##axpy_batch(ZUL_AXPY_BATCH_PARAMS(T)) {                      \
        axpy_batch<T>({n, alpha, x, incx, y, incy}, ZUL_GROUPS);                              \
    }                                                                                         \
    ZUL_EXPORT void zul_blas_##t##trsm_batch(ZUL_TRSM_BATCH_PARAMS(T)) {                      \
        trsm_batch<T>({side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb}, ZUL_GROUPS);   \
    }                                                                                         \
    ZUL_EXPORT void zul_blas_##t##axpy_batch_strided(ZUL_AXPY_STRIDED_PARAMS(T, int64_t)) {   \
        axpy_batch_strided<T>({n, alpha, nullptr, incx, nullptr, incy}, {x, *stridex},        \
                              {y, *stridey}, *batch_size);                                    \
    }                                                                                         \
    ZUL_EXPORT void zul_blas_##t##gemm_batch_strided(ZUL_GEMM_STRIDED_PARAMS(T, int64_t)) {   \
        gemm_batch_strided<T>(                                                                \
            {transa, transb, m, n, k, alpha, nullptr, lda, nullptr, ldb, beta, nullptr, ldc}, \
            {a, *stridea}, {b, *strideb}, {c, *stridec}, *batch_size);                        \
    }
ZUL_FOR_EACH_VALUE(ZUL_ENTRIES)

}  // namespace zul::blas
