// The C entries of the sparse products and solves. Each decodes its letters, packs the arrays and
// calls the driver.
#include "spblas/algebra.h"
#include "spblas/drivers.h"
#include "spblas/letters.h"
#include "support/export.h"
#include "zul/spblas.h"

namespace zul::spblas {

// Each format's arguments as a matrix of `rows` by `cols`.
#define ZUL_CSR(T, I, rows, cols) \
    Compressed<T, I> { *rows, *cols, val, indices, starts, ends }
// The arrays have the same names as for CSR, but starts and ends now delimit columns and indices
// holds row numbers. The sizes are not swapped: the flag alone tells the driver. Like its
// neighbours, the macro picks up val, indices, starts and ends from the parameter list of the
// function it expands in, so a renamed parameter there must be renamed here too.
#define ZUL_CSC(T, I, rows, cols) \
    Compressed<T, I> { *rows, *cols, val, indices, starts, ends, true }
// The braces fill the struct by position, so this order must follow the members of Coordinate.
// Both index arrays are const I*, and swapping them would compile and give the transpose.
#define ZUL_COO(T, I, rows, cols) \
    Coordinate<T, I> { *rows, *cols, val, row_idx, col_idx, *nnz }
// Here *rows and *cols count blocks: sizes of 3 and 3 with *lb = 2 describe a matrix of 6 by 6
// scalars. The macro needs a parameter named lb in scope, which ZUL_BLOCK puts into the signatures
// of ZUL_DRIVERS.
#define ZUL_BSR(T, I, rows, cols) \
    Blocked<T, I> { *rows, *cols, *lb, val, indices, starts, ends }
// *lval is the distance in val between neighbouring diagonals, and idiag holds *ndiag offsets.
// With *lval = 4 and offsets -1 and 0, counting from zero, A(2, 1) is val[2] and A(2, 2) is val[2
// + 1 * 4] = val[6].
#define ZUL_DIA(T, I, rows, cols) \
    Diagonals<T, I> { *rows, *cols, val, *lval, idiag, *ndiag }
// No count of values is passed on, as the pointers imply it. They need one element more than there
// are profiles, because profile i ends on its diagonal at pointers[i + 1] - pointers[0] - 1.
// Pointers 1, 2, 4 put the second diagonal entry at val[2]. Whether the profiles are rows or
// columns is left to the descriptor's triangle.
#define ZUL_SKY(T, I, rows, cols) \
    Skyline<T, I> { *rows, *cols, val, pointers }
// One array serves as both starts and ends, the second view being shifted by one element, so
// nothing is copied. Pointers 1, 3, 4 give row 0 the range from 1 to 3, two entries, and row 1 the
// range from 3 to 4, one entry. The array must have *rows + 1 elements, and rows follow each other
// without gaps.
#define ZUL_CSR3(T, I, rows, cols) \
    Compressed<T, I> { *rows, *cols, val, indices, pointers, pointers + 1 }
// As the pointers delimit columns here, there must be *cols + 1 of them. The shorthands pass m for
// both sizes, so for them that is again m + 1.
#define ZUL_CSC3(T, I, rows, cols) \
    Compressed<T, I> { *rows, *cols, val, indices, pointers, pointers + 1, true }
// The pointers count blocks and not values. With *lb = 2 each block takes 4 values, so the block
// at position 3, counted from zero, begins at val[12].
#define ZUL_BSR3(T, I, rows, cols) \
    Blocked<T, I> { *rows, *cols, *lb, val, indices, pointers, pointers + 1 }

// Only BSR has an argument after the sizes.
#define ZUL_NO_BLOCK(I)
// The comma belongs to the macro. An export writes BLOCK(I) directly before its next parameter, so
// ZUL_NO_BLOCK can expand to nothing without leaving a stray comma behind. The index type is an
// argument because it differs between the two widths.
#define ZUL_BLOCK(I) const I *lb,

// zul_spblas_[lp64_]zul_{s,d,c,z}{csr,csc,coo,bsr,dia,sky}{mv,mm,sv,sm}
#define ZUL_DRIVERS(t, T, w, I, format, MATRIX, PACK, BLOCK, product_op)                           \
    ZUL_EXPORT void zul_spblas_##w##zul_##t##format##mv(                                           \
        const char* transa, const I* m, const I* k, BLOCK(I) const T* alpha, const char* descr,    \
        MATRIX(T, I), const T* x, const T* beta, T* y) {                                           \
        mv(product_op, dialect::format.product(descr), *alpha, PACK(T, I, m, k), x, *beta, y);     \
    }                                                                                              \
    ZUL_EXPORT void zul_spblas_##w##zul_##t##format##mm(                                           \
        const char* transa, const I* m, const I* n, const I* k, BLOCK(I) const T* alpha,           \
        const char* descr, MATRIX(T, I), const T* b, const I* ldb, const T* beta, T* c,            \
        const I* ldc) {                                                                            \
        mm(product_op, dialect::format.product(descr), *alpha, PACK(T, I, m, k), *n, b, *ldb,      \
           *beta, c, *ldc);                                                                        \
    }                                                                                              \
    ZUL_EXPORT void zul_spblas_##w##zul_##t##format##sv(                                           \
        const char* transa, const I* m, BLOCK(I) const T* alpha, const char* descr, MATRIX(T, I),  \
        const T* x, T* y) {                                                                        \
        sv(dialect::format.op(transa), dialect::format.solve(descr), *alpha, PACK(T, I, m, m), x,  \
           y);                                                                                     \
    }                                                                                              \
    ZUL_EXPORT void zul_spblas_##w##zul_##t##format##sm(                                           \
        const char* transa, const I* m, const I* n, BLOCK(I) const T* alpha, const char* descr,    \
        MATRIX(T, I), const T* b, const I* ldb, T* c, const I* ldc) {                              \
        sm(dialect::format.op(transa), dialect::format.solve(descr), *alpha, PACK(T, I, m, m), *n, \
           b, *ldb, c, *ldc);                                                                      \
    }
// The last argument is an expression and not a value: it is pasted into each product, where transa
// names that function's own parameter. For dia it becomes dialect::dia.op(transa). The solves do
// not use it and decode transa themselves. BSR cannot come through here, because its product
// operation depends on the descriptor's first letter as well as on transa.
#define ZUL_SCALAR_DRIVERS(format, MATRIX, PACK) \
    ZUL_SPBLAS_FOR_EACH(ZUL_DRIVERS, format, MATRIX, PACK, ZUL_NO_BLOCK, dialect::format.op(transa))
// The first argument names both the exported routine and the Dialect object that reads its
// letters, so the two cannot be chosen apart. It matters for unusual letters: a transa of X means
// the conjugate transpose for csr, csc, coo and dia, but the plain transpose for sky. Likewise a C
// as the fourth descriptor letter selects base 0 and row-major operands for the first three, while
// dia and sky ignore it and stay at base 1. CSR and CSC share a parameter list and differ in how
// it is packed.
ZUL_SCALAR_DRIVERS(csr, ZUL_SPBLAS_COMPRESSED, ZUL_CSR)
ZUL_SCALAR_DRIVERS(csc, ZUL_SPBLAS_COMPRESSED, ZUL_CSC)
ZUL_SCALAR_DRIVERS(coo, ZUL_SPBLAS_COO, ZUL_COO)
ZUL_SCALAR_DRIVERS(dia, ZUL_SPBLAS_DIA, ZUL_DIA)
ZUL_SCALAR_DRIVERS(sky, ZUL_SPBLAS_SKY, ZUL_SKY)
ZUL_SPBLAS_FOR_EACH(ZUL_DRIVERS, bsr, ZUL_SPBLAS_COMPRESSED, ZUL_BSR, ZUL_BLOCK,
                    dialect::bsr_product_op(transa, descr))

// zul_spblas_[lp64_]zul_[cspblas_]{s,d,c,z}{csr,csc,coo,bsr,dia}{gemv,symv,trsv}
#define ZUL_SHORTHANDS(t, T, w, I, stem, base, format, MATRIX, PACK)                              \
    ZUL_EXPORT void zul_spblas_##w##stem##t##format##gemv(const char* transa, const I* m,         \
                                                          MATRIX(T, I), const T* x, T* y) {       \
        mv(dialect::format.op(transa), dialect::format.gemv(base), 1, PACK(T, I, m, m), x, 0, y); \
    }                                                                                             \
    ZUL_EXPORT void zul_spblas_##w##stem##t##format##symv(const char* uplo, const I* m,           \
                                                          MATRIX(T, I), const T* x, T* y) {       \
        mv(Op::none, dialect::format.symv(uplo, base), 1, PACK(T, I, m, m), x, 0, y);             \
    }                                                                                             \
    ZUL_EXPORT void zul_spblas_##w##stem##t##format##trsv(const char* uplo, const char* transa,   \
                                                          const char* diag, const I* m,           \
                                                          MATRIX(T, I), const T* x, T* y) {       \
        sv(dialect::format.op(transa), dialect::format.trsv(uplo, diag, base), 1,                 \
           PACK(T, I, m, m), x, y);                                                               \
    }
#define ZUL_BOTH_BASES(...)                                   \
    ZUL_SPBLAS_FOR_EACH(ZUL_SHORTHANDS, zul_, 1, __VA_ARGS__) \
    ZUL_SPBLAS_FOR_EACH(ZUL_SHORTHANDS, zul_cspblas_, 0, __VA_ARGS__)
ZUL_BOTH_BASES(csr, ZUL_SPBLAS_THREE_ARRAYS, ZUL_CSR3)
ZUL_BOTH_BASES(csc, ZUL_SPBLAS_THREE_ARRAYS, ZUL_CSC3)
ZUL_BOTH_BASES(coo, ZUL_SPBLAS_COO, ZUL_COO)
ZUL_BOTH_BASES(bsr, ZUL_SPBLAS_BSR_THREE_ARRAYS, ZUL_BSR3)
ZUL_SPBLAS_FOR_EACH(ZUL_SHORTHANDS, zul_, 1, dia, ZUL_SPBLAS_DIA, ZUL_DIA)

// zul_spblas_[lp64_]zul_{s,d,c,z}csr{add,multcsr,multd} and zul_spblas_[lp64_]{s,d,c,z}sortrowpar
#define ZUL_ALGEBRA(t, T, w, I, stem)                                                            \
    ZUL_EXPORT void zul_spblas_##w##stem##t##csradd(                                             \
        const char* trans, const I* request, const I* sort, const I* m, const I* n, const T* a,  \
        const I* ja, const I* ia, const T* beta, const T* b, const I* jb, const I* ib, T* c,     \
        I* jc, I* ic, const I* nzmax, I* info) {                                                 \
        *info = add<T, I>(to_op(trans), *sort, *m, *n, {a, ja, ia}, *beta, {b, jb, ib},          \
                          {c, jc, ic, *request, *nzmax});                                        \
    }                                                                                            \
    ZUL_EXPORT void zul_spblas_##w##stem##t##csrmultcsr(                                         \
        const char* trans, const I* request, const I* sort, const I* m, const I* n, const I* k,  \
        T* a, I* ja, const I* ia, T* b, I* jb, const I* ib, T* c, I* jc, I* ic, const I* nzmax,  \
        I* info) {                                                                               \
        *info = multiply<T, I>(to_op(trans), *sort, *m, *n, *k, {a, ja, ia}, {b, jb, ib},        \
                               {c, jc, ic, *request, *nzmax});                                   \
    }                                                                                            \
    ZUL_EXPORT void zul_spblas_##w##stem##t##csrmultd(                                           \
        const char* trans, const I* m, const I* n, const I* k, const T* a, const I* ja,          \
        const I* ia, const T* b, const I* jb, const I* ib, T* c, const I* ldc) {                 \
        multiply_dense<T, I>(to_op(trans), *m, *n, *k, {a, ja, ia}, {b, jb, ib}, c, *ldc);       \
    }                                                                                            \
    ZUL_EXPORT int64_t zul_spblas_##w##t##sortrowpar(const I* first, const I* last, const I* ia, \
                                                     I* ja, T* a) {                              \
        return sort_rows<T, I>(*first, *last, {a, ja, ia});                                      \
    }
ZUL_SPBLAS_FOR_EACH(ZUL_ALGEBRA, zul_)

}  // namespace zul::spblas
