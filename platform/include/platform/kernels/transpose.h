// The kernels that copy and transpose matrices: B = alpha op(A), where A is rows by cols.
// `ordering` is C or R; `trans` is N, T, C or R (conjugate only). Each gives 0, or 3 for a bad
// argument.
#pragma once

#include "platform/loader.h"

namespace zul::kernel {

template <Value T>
using omatcopy2_seq =
    Kernel<typed<T>("zul_trans_zul_?omatcopy2_seq"),
           int(char ordering, char trans, int64_t rows, int64_t cols, T alpha, const T* a,
               int64_t lda, int64_t stride_a, T* b, int64_t ldb, int64_t stride_b)>;

template <Value T>
using omatcopy = Kernel<typed<T>("zul_trans_zul_?omatcopy"),
                        int(char ordering, char trans, int64_t rows, int64_t cols, T alpha,
                            const T* a, int64_t lda, T* b, int64_t ldb)>;

/// In place, so neither A nor B may have padding. A large matrix that is not square goes through
/// a copy when there is memory for one, and otherwise round the cycles of the permutation.
template <Value T>
using imatcopy = Kernel<typed<T>("zul_trans_zul_?imatcopy"),
                        int(char ordering, char trans, int64_t rows, int64_t cols, T alpha, T* ab,
                            int64_t lda, int64_t ldb)>;

}  // namespace zul::kernel
