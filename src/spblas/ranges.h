// The routines behind the range wrappers. Each calls its variant's range kernel once, over the
// whole range.
#pragma once

#include "spblas/stubs.h"
#include "support/buffer.h"

namespace zul::spblas::whole {

// Thousands of exported names lead here, so none of these is to be inlined.

template <Value T, Index I>
[[gnu::noinline]] int64_t csr_mvout(Variant v, ZUL_CSR_MV_ARGS) {
    // The range is given by pointers to its first and last row, counted from 1 and both included.
    // So m appears twice, once as the end of the range and once as the size.
    return stubs<names::csr_mvout_par<T, I>>(v, &one<I>, m, m, k, alpha, val, indices, starts, ends,
                                             x, y, beta);
}

template <Value T, Index I>
int64_t csr_gemvout(Variant v, ZUL_CSR_MV_ARGS) {
    return stubs<names::csr_gemvout_par<T, I>>(v, &one<I>, m, m, k, alpha, val, indices, starts,
                                               ends, x, y, beta);
}

template <Value T, Index I>
[[gnu::noinline]] void csr_mmout(Variant v, ZUL_CSR_MM_ARGS) {
    // The variant decides what the range counts: rows of the matrix, up to m, or columns of the
    // operands, up to n.
    stubs<names::csr_mmout_par<T, I>>(v, &one<I>, names::ranges_over_rows(v) ? m : n, m, n, k,
                                      alpha, val, indices, starts, ends, b, ldb, c, ldc, beta);
}

#define ZUL_CSR_SM_ARGS \
    const I *m, const I *n, const T *alpha, ZUL_CSR_ARGS, T *c, const I *ldc, const I *base_mismatch
template <Value T, Index I>
[[gnu::noinline]] void csr_smout(Variant v, ZUL_CSR_SM_ARGS) {
    // A solve is ranged over its n right-hand sides, which are independent of each other, whereas
    // its rows are not.
    stubs<names::csr_smout_par<T, I>>(v, &one<I>, n, m, n, alpha, val, indices, starts, ends, c,
                                      ldc, base_mismatch);
}

#define ZUL_COO_MM_ARGS \
    const I *m, const I *n, const I *k, const T *alpha, ZUL_COO_ARGS, ZUL_DENSE_ARGS, const T *beta

/// The general column-major product by way of row-major copies, so that an entry touches two runs
/// of memory and not 2 n places. Answers false when that would not pay or memory is refused.
template <Value T, Index I>
bool coo_buffered(ZUL_COO_MM_ARGS) {
    // The limit is in elements, for 65536 bytes: 8192 doubles, for example.
    constexpr int64_t buffer_limit = 65536 / sizeof(T);
    constexpr int alignment = 128;
    const I height = std::max(*m, *k);
    // Bounding both factors first keeps their product within 32 bits: even 4-byte values allow
    // less than 16384 each.
    if (*m < 0 || *k < 0 || *n < 2 || *n >= buffer_limit || height >= buffer_limit) return false;
    const I count = *n * height;
    // For doubles, 4 columns of height 1000 make 4000 elements, which fit, and then more than 3000
    // entries are needed. Ten columns make 10000 and are refused.
    if (count >= buffer_limit || 3 * height >= *nnz) return false;

    const Buffer<T> result(count, alignment), work(count, alignment);
    // C is still untouched here, so after a false answer the caller can run the direct kernel from
    // the start.
    if (!result || !work) return false;
    stub<names::zeros<T, I>>(work.data(), &count);
    stub<names::coo_buffered<T, I>>(&one<I>, n, m, k, alpha, val, row_idx, col_idx, nnz, b, ldb, c,
                                    ldc, result.data(), work.data());
    // Beta is not passed to the kernel above. It enters with this last copy into C.
    stub<names::matcopy<T, I>>(m, n, c, ldc, result.data(), &height, beta);
    return true;
}

template <Value T, Index I>
[[gnu::noinline]] void coo_mmout(Variant v, ZUL_COO_MM_ARGS) {
    // The variant is compared first, so for any other one the buffers are not even tried.
    if (v.key() == parse_variant("1ng__f").key() &&
        coo_buffered(m, n, k, alpha, val, row_idx, col_idx, nnz, b, ldb, c, ldc, beta)) {
        return;
    }
    stubs<names::coo_mmout_par<T, I>>(v, &one<I>, n, m, k, alpha, val, row_idx, col_idx, nnz, b,
                                      ldb, c, ldc, beta);
}

#define ZUL_COO_SM_ARGS \
    const I *m, const I *n, const I *k, const T *alpha, ZUL_COO_ARGS, T *c, const I *ldc
template <Value T, Index I>
[[gnu::noinline]] void coo_smout(Variant v, ZUL_COO_SM_ARGS) {
    stubs<names::coo_smout_par<T, I>>(v, &one<I>, n, m, k, alpha, val, row_idx, col_idx, nnz, c,
                                      ldc);
}

#define ZUL_COO_MV_ARGS ZUL_COO_HEAD_ARGS, const T *x, T *y
template <Value T, Index I>
void coo_gemvout(Variant v, ZUL_COO_MV_ARGS) {
    // The range runs over the stored entries and not over rows, so nnz is both its end and the
    // count.
    stubs<names::coo_mvout_par<T, I>>(v, &one<I>, nnz, m, k, alpha, val, row_idx, col_idx, nnz, x,
                                      y);
}

// Beta stands between ldb and c here, but after ldc in the COO list. It has the same pointer type
// as b, so a misplaced argument would still compile.
#define ZUL_DIA_MM_ARGS                                                                 \
    const I *rows, const I *n, const I *cols, const T *alpha, ZUL_DIA_ARGS, const T *b, \
        const I *ldb, const T *beta, T *c, const I *ldc
template <Value T, Index I>
[[gnu::noinline]] void dia_mmout(Variant v, ZUL_DIA_MM_ARGS) {
    stubs<names::dia_mmout_par<T, I>>(v, &one<I>, n, rows, cols, alpha, val, lval, idiag, ndiag, b,
                                      ldb, beta, c, ldc);
}

#define ZUL_DIA_SM_ARGS \
    const I *m, const I *n, ZUL_DIA_ARGS, T *c, const I *ldc, ZUL_DIA_SEARCH_ARGS
template <Value T, Index I>
[[gnu::noinline]] void dia_smout(Variant v, ZUL_DIA_SM_ARGS) {
    // The integers d1 to d4 must come from a diagonal search on the same matrix and variant.
    stubs<names::dia_smout_par<T, I>>(v, &one<I>, n, m, val, lval, idiag, ndiag, c, ldc, d1, d2, d3,
                                      d4);
}

template <Value T, Index I>
void bsr_gemvout(Variant v, ZUL_BSR_MV_ARGS, const T* beta, T* y) {
    // For BSR the range counts block rows, so m is not multiplied by lb.
    stubs<names::bsr_gemvout_par<T, I>>(v, &one<I>, m, m, lb, alpha, val, indices, starts, ends, x,
                                        beta, y);
}

template <Value T, Index I>
void bsr_mvout(Variant v, ZUL_BSR_MV_ARGS, T* y) {
    stubs<names::bsr_mvout_par<T, I>>(v, &one<I>, m, m, lb, alpha, val, indices, starts, ends, x,
                                      y);
}

}  // namespace zul::spblas::whole
