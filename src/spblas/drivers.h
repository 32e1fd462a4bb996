// The sparse products and solves over plain arrays, for the exports and for the other areas.
// Each format has four drivers, instantiated for all value types and both widths:
//
//     mv: y = alpha op(A) x + beta y          sv: y = alpha op(A)^-1 x
//     mm: C = alpha op(A) B + beta C          sm: C = alpha op(A)^-1 B      (n columns)
//
// They run on the calling thread and check nothing. A solve takes Structure::triangular or
// Structure::diagonal, and its input may be its output. docs/spblas.md has the rules.
#pragma once

#include "platform/kernels/spblas/variant.h"
#include "support/value.h"

namespace zul::spblas {

/// CSR, or CSC when `by_columns`; `rows` and `cols` are those of A either way. Any base goes with
/// any layout. Positions count from the index base in mv, and from starts[0] in mm, sv and sm.
template <Value T, Index I>
struct Compressed {
    I rows, cols;
    const T* values;
    const I *indices, *starts, *ends;
    bool by_columns = false;
};

/// COO. In mm and sm, base 0 goes with row-major operands and base 1 with column-major ones.
template <Value T, Index I>
struct Coordinate {
    I rows, cols;
    const T* values;
    const I *row_indices, *col_indices;
    I count;
};

/// BSR; `rows` and `cols` count blocks. The descriptor's layout is also that of the blocks, with
/// any base. Positions count from starts[0].
template <Value T, Index I>
struct Blocked {
    I rows, cols, block_size;
    const T* values;
    const I *indices, *starts, *ends;
};

/// DIA: values[i + j * ld] is A(i, i + offsets[j]). Operands are column-major.
template <Value T, Index I>
struct Diagonals {
    I rows, cols;
    const T* values;
    I ld;
    const I* offsets;
    I count;
};

/// The rows of a lower triangle or the columns of an upper one, each ending on the diagonal.
/// Operands are column-major.
template <Value T, Index I>
struct Skyline {
    I rows, cols;
    const T* values;
    const I* pointers;
};

#define ZUL_SPBLAS_DRIVERS(head, Format, T, I)                                                     \
    head void mv(Op op, Descriptor d, same<T> alpha, const Format<T, I>& a, const T* x,            \
                 same<T> beta, T* y);                                                              \
    head void mm(Op op, Descriptor d, same<T> alpha, const Format<T, I>& a, same<I> n, const T* b, \
                 same<I> ldb, same<T> beta, T* c, same<I> ldc);                                    \
    head void sv(Op op, Descriptor d, same<T> alpha, const Format<T, I>& a, const T* x, T* y);     \
    head void sm(Op op, Descriptor d, same<T> alpha, const Format<T, I>& a, same<I> n, const T* b, \
                 same<I> ldb, T* c, same<I> ldc);

#define ZUL_TEMPLATE template <Value T, Index I>
ZUL_SPBLAS_DRIVERS(ZUL_TEMPLATE, Compressed, T, I)
ZUL_SPBLAS_DRIVERS(ZUL_TEMPLATE, Coordinate, T, I)
ZUL_SPBLAS_DRIVERS(ZUL_TEMPLATE, Blocked, T, I)
ZUL_SPBLAS_DRIVERS(ZUL_TEMPLATE, Diagonals, T, I)
ZUL_SPBLAS_DRIVERS(ZUL_TEMPLATE, Skyline, T, I)
#undef ZUL_TEMPLATE

/// For ZUL_FOR_EACH_VALUE_WITH, in the file that defines a format's drivers.
#define ZUL_SPBLAS_INSTANTIATE(t, T, Format)         \
    ZUL_SPBLAS_DRIVERS(template, Format, T, int32_t) \
    ZUL_SPBLAS_DRIVERS(template, Format, T, int64_t)

}  // namespace zul::spblas
