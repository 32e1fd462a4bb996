// Sums, products and the row sort of one-based CSR matrices in three arrays.
#pragma once

#include "support/options.h"
#include "support/value.h"

namespace zul::spblas {

/// An operand. Its values and indices are writable only where a driver may sort them.
template <class T, class I>
struct ThreeArrays {
    T* values;
    I* indices;
    const I* pointers;
};

/// Where a sparse result goes, and what is asked for. See include/zul/spblas.h.
template <Value T, Index I>
struct SparseResult {
    T* values;
    I *indices, *pointers;
    I request, capacity;
};

/// C = A + beta op(B), where A is m by n. Returns `info`.
template <Value T, Index I>
I add(Op op, I sort, I m, I n, ThreeArrays<const T, const I> a, T beta,
      ThreeArrays<const T, const I> b, SparseResult<T, I> c);

/// C = op(A) B, where A is m by n and C has k columns. Returns `info`.
template <Value T, Index I>
I multiply(Op op, I sort, I m, I n, I k, ThreeArrays<T, I> a, ThreeArrays<T, I> b,
           SparseResult<T, I> c);

/// The same into a column-major C.
template <Value T, Index I>
void multiply_dense(Op op, I m, I n, I k, ThreeArrays<const T, const I> a,
                    ThreeArrays<const T, const I> b, T* c, I ldc);

/// Sorts the rows first to last, counted from 1, by column. Equal columns keep their order.
template <Value T, Index I>
int64_t sort_rows(I first, I last, ThreeArrays<T, I> a);

}  // namespace zul::spblas
