// The matrix-vector kernels other than gemv: zul_blas_x?{ger,geru,gerc,trmv,trsv,symv,syr,syr2}
// and zul_blas_{c,z}{hemv,her,her2}.
#include "core/kernel_list.h"
#include "dense/blas.h"
#include "platform/kernels/blas.h"

namespace zul::platform {

// The real types map to the symmetric routines, as with ssymv under hemv. One template therefore
// serves symv for real and hemv for complex matrices.
ZUL_FORTRAN_NAMED(geru, sger, dger, cgeru, zgeru)
ZUL_FORTRAN_NAMED(gerc, sger, dger, cgerc, zgerc)
ZUL_FORTRAN(trmv)
ZUL_FORTRAN_NAMED(hemv, ssymv, dsymv, chemv, zhemv)
ZUL_FORTRAN_NAMED(her, ssyr, dsyr, cher, zher)
ZUL_FORTRAN_NAMED(her2, ssyr2, dsyr2, cher2, zher2)

namespace {

template <Value T, bool Conjugated>
void ger(const int64_t* m, const int64_t* n, const T* alpha, const T* x, const int64_t* incx,
         const T* y, const int64_t* incy, T* a, const int64_t* lda) {
    // An empty matrix returns here, before the Fortran routine is called.
    if (*m <= 0 || *n <= 0) return;
    if (Conjugated) return fortran_gerc<T>(m, n, alpha, x, incx, y, incy, a, lda);
    fortran_geru<T>(m, n, alpha, x, incx, y, incy, a, lda);
}

// The unnamed ints at the end match the three character arguments, for which Fortran compilers
// pass string lengths. They are not used.
template <Value T>
void trmv(const char* uplo, const char* trans, const char* diag, const int64_t* n, const T* a,
          const int64_t* lda, T* x, const int64_t* incx, int, int, int) {
    if (*n > 0) fortran_trmv<T>(to_uplo(uplo), to_op(trans), to_diag(diag), n, a, lda, x, incx);
}

template <Value T>
void trsv(const char* uplo, const char* trans, const char* diag, const int64_t* n, const T* a,
          const int64_t* lda, T* x, const int64_t* incx, int, int, int) {
    dense::trsv<T>(to_uplo(uplo), to_op(trans), to_diag(diag), {a, *n, *n, *lda}, {x, *n, *incx});
}

// y is scaled by beta once at the start. Everything after that only adds to it, so the Fortran
// call gets 1 as its beta.
template <Value T>
void hemv(const char* uplo, const int64_t* n, const T* alpha, const T* a, const int64_t* lda,
          const T* x, const int64_t* incx, const T* beta, T* y, const int64_t* incy, int) {
    if (*n <= 0) return;
    const VectorView<const T> xs{x, *n, *incx};
    const VectorView<T> ys{y, *n, *incy};
    // OpenBLAS's complex scaling by zero can let a NaN through.
    dense::scale(*beta, ys);
    if (*alpha == T(0)) return;

    // At an odd order its complex upper kernel reads beyond y, so the last row and column go apart.
    Slice head{0, *n};
    if (Complex<T> && to_uplo(uplo) == Uplo::upper && *n % 2 == 1) {
        // Shortens head and takes the index it lost. With n = 3, last is 2, head covers 0 and 1,
        // and column starts at a + 2 * lda.
        const int64_t last = --head.end;
        const T* const column = a + last * *lda;
        const T factor = *alpha * xs[last];
        // The diagonal of a Hermitian matrix is real, so the stored imaginary part is ignored.
        T sum = std::real(column[last]) * xs[last];
        // Only the upper triangle is stored, so the last column is used twice: as it is for the
        // rows above, and conjugated as the last row.
        for (int64_t i = 0; i < last; ++i) {
            ys[i] += factor * column[i];
            sum += conjugate(column[i]) * xs[i];
        }
        ys[last] += *alpha * sum;
    }
    // At order 1 the diagonal element was the whole matrix.
    if (head.empty()) return;
    // BLAS counts from the far end when an increment is negative, so the shorter vectors may start
    // at another address than x and y. The pointers therefore come from the slices.
    fortran_hemv<T>(to_uplo(uplo), head.end, alpha, a, lda, xs.slice(head).data, incx, T(1),
                    ys.slice(head).data, incy);
}

template <Value T>
void her(const char* uplo, const int64_t* n, const real_t<T>* alpha, const T* x,
         const int64_t* incx, T* a, const int64_t* lda, int) {
    if (*n > 0) fortran_her<T>(to_uplo(uplo), n, alpha, x, incx, a, lda);
}

template <Value T>
void her2(const char* uplo, const int64_t* n, const T* alpha, const T* x, const int64_t* incx,
          const T* y, const int64_t* incy, T* a, const int64_t* lda, int) {
    if (*n > 0) fortran_her2<T>(to_uplo(uplo), n, alpha, x, incx, y, incy, a, lda);
}

// The kernels named after the Hermitian routines are listed for the real types too, where they are
// the symmetric ones. Only the conjugated ger is left to the complex list.
#define ZUL_ROWS(t, T)                                                            \
    provide<kernel::xgeru<T>>(ger<T, false>), provide<kernel::xtrmv<T>>(trmv<T>), \
        provide<kernel::xtrsv<T>>(trsv<T>), provide<kernel::xhemv<T>>(hemv<T>),   \
        provide<kernel::xher<T>>(her<T>), provide<kernel::xher2<T>>(her2<T>),
#define ZUL_COMPLEX_ROWS(t, T) provide<kernel::xgerc<T>>(ger<T, true>),
const KernelList kernels{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};
const KernelList complex_kernels{ZUL_FOR_EACH_COMPLEX(ZUL_COMPLEX_ROWS)};

}  // namespace
}  // namespace zul::platform
