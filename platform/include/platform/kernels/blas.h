// The sequential BLAS kernels. Their argument lists are the standard ones, all by address. A size
// of 0 or less does nothing, and a negative increment walks a vector from its far end.
#pragma once

#include "platform/loader.h"

namespace zul::kernel {

/// The pattern for a real T, or the one for a complex T, with T's letter filled in.
template <Value T, std::size_t R, std::size_t C>
constexpr auto real_or_complex(const char (&real)[R], const char (&complex)[C]) {
    // Only the branch taken counts for the deduced return type, so the two patterns may differ in
    // length, as those of ger and geru do.
    if constexpr (Real<T>) {
        return typed<T>(real);
    } else {
        return typed<T>(complex);
    }
}

/// The name of a routine that may take a real scalar S with complex vectors: zscal or zdscal.
template <Value T, Value S, std::size_t N>
constexpr auto scalar_form(const char (&stem)[N]) {
    // With S equal to T the name carries one letter; otherwise T's letter comes first and S's
    // second. For complex_double vectors, "scal" gives zul_blas_xzscal with a complex scalar and
    // zul_blas_xzdscal with a double one.
    if constexpr (std::same_as<T, S>) {
        return typed<T>("zul_blas_x?") + Name(stem);
    } else {
        return typed<T>("zul_blas_x?") + typed<S>("?") + Name(stem);
    }
}

/// The name of a routine that gives a real result: dnrm2 or dznrm2.
template <Value T, std::size_t N>
constexpr auto real_result(const char (&stem)[N]) {
    // The letter of the result's type comes first, and T's own letter follows only when T is
    // complex. So "nrm2" gives zul_blas_xdnrm2 for double and zul_blas_xdznrm2 for complex_double,
    // the reverse of the letter order in scalar_form.
    return typed<real_t<T>>("zul_blas_x?") + real_or_complex<T>("", "?") + Name(stem);
}

// ---- Level 1 -----------------------------------------------------------------------------------

template <Value T>
using xaxpy =
    Kernel<typed<T>("zul_blas_x?axpy"), void(const int64_t* n, const T* alpha, const T* x,
                                             const int64_t* incx, T* y, const int64_t* incy)>;

// Computes y = alpha x + beta y. Here beta stands between incx and y, so the arguments from y on
// sit one place later than in axpy.
template <Value T>
using xaxpby = Kernel<typed<T>("zul_blas_x?axpby"),
                      void(const int64_t* n, const T* alpha, const T* x, const int64_t* incx,
                           const T* beta, T* y, const int64_t* incy)>;

template <Value T>
using xcopy =
    Kernel<typed<T>("zul_blas_x?copy"),
           void(const int64_t* n, const T* x, const int64_t* incx, T* y, const int64_t* incy)>;

template <Value T>
using xswap = Kernel<typed<T>("zul_blas_x?swap"),
                     void(const int64_t* n, T* x, const int64_t* incx, T* y, const int64_t* incy)>;

/// With alpha = 0, x is cleared without being read.
template <Value T, Value S = T>
using xscal = Kernel<scalar_form<T, S>("scal"),
                     void(const int64_t* n, const S* alpha, T* x, const int64_t* incx)>;

// The cosine is real whatever T and S are; only the sine follows S. For complex vectors the
// default S = T therefore takes a complex sine, and a real S picks the name with both letters.
template <Value T, Value S = T>
using xrot =
    Kernel<scalar_form<T, S>("rot"), void(const int64_t* n, T* x, const int64_t* incx, T* y,
                                          const int64_t* incy, const real_t<T>* c, const S* s)>;

// The rotation comes packed in param: a flag first, then the four entries of the 2 by 2 matrix by
// columns. The flag tells which entries are read and which are implied.
template <Real T>
using xrotm = Kernel<typed<T>("zul_blas_x?rotm"), void(const int64_t* n, T* x, const int64_t* incx,
                                                       T* y, const int64_t* incy, const T* param)>;

// Result is separate from T so that single-precision vectors can be summed in double, as xdsdot
// does.
template <Real T, Real Result = T>
using RealDot = Result(const int64_t* n, const T* x, const int64_t* incx, const T* y,
                       const int64_t* incy);
template <Real T>
using xdot = Kernel<typed<T>("zul_blas_x?dot"), RealDot<T>>;
using xdsdot = Kernel<"zul_blas_xdsdot", RealDot<float, double>>;
using xsdsdot =
    Kernel<"zul_blas_xsdsdot", float(const int64_t* n, const float* sb, const float* x,
                                     const int64_t* incx, const float* y, const int64_t* incy)>;

// The result goes through a leading pointer and nothing is returned, so code that serves real and
// complex types must call this differently from RealDot.
template <Complex T>
using ComplexDot = void(T* result, const int64_t* n, const T* x, const int64_t* incx, const T* y,
                        const int64_t* incy);
template <Complex T>
using xdotu = Kernel<typed<T>("zul_blas_x?dotu"), ComplexDot<T>>;
// Conjugates x, the first vector, so swapping x and y conjugates the result.
template <Complex T>
using xdotc = Kernel<typed<T>("zul_blas_x?dotc"), ComplexDot<T>>;

// Result is free because the users differ: asum and nrm2 give the real type that belongs to T,
// while the two index searches give a 64-bit position.
template <Value T, class Result>
using VectorMeasure = Result(const int64_t* n, const T* x, const int64_t* incx);
template <Value T>
using xasum = Kernel<real_result<T>("asum"), VectorMeasure<T, real_t<T>>>;
template <Value T>
using xnrm2 = Kernel<real_result<T>("nrm2"), VectorMeasure<T, real_t<T>>>;

/// The one-based position of the first NaN, or else of the first extreme of abs1; 0 for n < 1.
template <Value T>
using xiamax = Kernel<typed<T>("zul_blas_xi?amax"), VectorMeasure<T, int64_t>>;
template <Value T>
using xiamin = Kernel<typed<T>("zul_blas_xi?amin"), VectorMeasure<T, int64_t>>;

// ---- Level 2. A trailing int is the hidden length of an option, always 1. ----------------------

template <Value T>
using xgemv = Kernel<typed<T>("zul_blas_x?gemv"),
                     void(const char* trans, const int64_t* m, const int64_t* n, const T* alpha,
                          const T* a, const int64_t* lda, const T* x, const int64_t* incx,
                          const T* beta, T* y, const int64_t* incy)>;

// The real and complex forms share one argument list, which lets xgeru and xgerc name the same
// kernel for a real T.
template <Value T>
using RankOne = void(const int64_t* m, const int64_t* n, const T* alpha, const T* x,
                     const int64_t* incx, const T* y, const int64_t* incy, T* a,
                     const int64_t* lda);
template <Value T>
using xgeru = Kernel<real_or_complex<T>("zul_blas_x?ger", "zul_blas_x?geru"), RankOne<T>>;
// Conjugates y for a complex T. For a real T this is the same ger as xgeru, so generic code can
// pick by meaning without a case for real types.
template <Value T>
using xgerc = Kernel<real_or_complex<T>("zul_blas_x?ger", "zul_blas_x?gerc"), RankOne<T>>;

// The vector x is both input and result. The three ints at the end are the lengths of uplo, trans
// and diag, in that order.
template <Value T>
using TriangularVector = void(const char* uplo, const char* trans, const char* diag,
                              const int64_t* n, const T* a, const int64_t* lda, T* x,
                              const int64_t* incx, int, int, int);
template <Value T>
using xtrmv = Kernel<typed<T>("zul_blas_x?trmv"), TriangularVector<T>>;
template <Value T>
using xtrsv = Kernel<typed<T>("zul_blas_x?trsv"), TriangularVector<T>>;

// The patterns differ in more than the routine: double gives zul_blas_xdsymv, but complex_double
// gives zul_blas_zhemv, with no x before the letter. The same holds for xher and xher2.
template <Value T>
using xhemv =
    Kernel<real_or_complex<T>("zul_blas_x?symv", "zul_blas_?hemv"),
           void(const char* uplo, const int64_t* n, const T* alpha, const T* a, const int64_t* lda,
                const T* x, const int64_t* incx, const T* beta, T* y, const int64_t* incy, int)>;

// Alpha is real even for a complex T, since a complex factor would give the updated matrix a
// diagonal that is not real.
template <Value T>
using xher = Kernel<real_or_complex<T>("zul_blas_x?syr", "zul_blas_?her"),
                    void(const char* uplo, const int64_t* n, const real_t<T>* alpha, const T* x,
                         const int64_t* incx, T* a, const int64_t* lda, int)>;

// Alpha has type T here, unlike in xher: the second of the two products takes its conjugate, which
// keeps the sum Hermitian.
template <Value T>
using xher2 =
    Kernel<real_or_complex<T>("zul_blas_x?syr2", "zul_blas_?her2"),
           void(const char* uplo, const int64_t* n, const T* alpha, const T* x, const int64_t* incx,
                const T* y, const int64_t* incy, T* a, const int64_t* lda, int)>;

// ---- Level 3. For a real type, a Hermitian routine is the symmetric one. -----------------------

template <Value T, Value A = T>
using GeneralProduct = void(const char* transa, const char* transb, const int64_t* m,
                            const int64_t* n, const int64_t* k, const T* alpha, const A* a,
                            const int64_t* lda, const T* b, const int64_t* ldb, const T* beta, T* c,
                            const int64_t* ldc);
// A and B share T here. The second parameter of GeneralProduct serves products of a real A with a
// complex B. No option lengths trail the level 3 lists, unlike some of level 2.
template <Value T>
using xgemm = Kernel<typed<T>("zul_blas_x?gemm"), GeneralProduct<T>>;

/// One triangle of gemm's n by n result.
template <Value T>
using xgemmt =
    Kernel<typed<T>("zul_blas_x?gemmt"),
           void(const char* uplo, const char* transa, const char* transb, const int64_t* n,
                const int64_t* k, const T* alpha, const T* a, const int64_t* lda, const T* b,
                const int64_t* ldb, const T* beta, T* c, const int64_t* ldc)>;

// A is the symmetric or Hermitian operand, of which uplo names the stored triangle. Its order is m
// when side puts it on the left and n when on the right; B and C are m by n either way.
template <Value T>
using SymmetricProduct = void(const char* side, const char* uplo, const int64_t* m,
                              const int64_t* n, const T* alpha, const T* a, const int64_t* lda,
                              const T* b, const int64_t* ldb, const T* beta, T* c,
                              const int64_t* ldc);
template <Value T>
using xsymm = Kernel<typed<T>("zul_blas_x?symm"), SymmetricProduct<T>>;
template <Value T>
using xhemm = Kernel<real_or_complex<T>("zul_blas_x?symm", "zul_blas_x?hemm"), SymmetricProduct<T>>;

// B is overwritten with the product or the solution, so a caller that still needs the right-hand
// side must copy it first. A has order m on the left and n on the right.
template <Value T>
using TriangularMatrix = void(const char* side, const char* uplo, const char* transa,
                              const char* diag, const int64_t* m, const int64_t* n, const T* alpha,
                              const T* a, const int64_t* lda, T* b, const int64_t* ldb);
template <Value T>
using xtrmm = Kernel<typed<T>("zul_blas_x?trmm"), TriangularMatrix<T>>;
template <Value T>
using xtrsm = Kernel<typed<T>("zul_blas_x?trsm"), TriangularMatrix<T>>;

// S types both scalars: T for syrk, and the real type for herk, where a complex alpha or beta
// would spoil the real diagonal of C.
template <Value T, Value S>
using RankK = void(const char* uplo, const char* trans, const int64_t* n, const int64_t* k,
                   const S* alpha, const T* a, const int64_t* lda, const S* beta, T* c,
                   const int64_t* ldc);
template <Value T>
using xsyrk = Kernel<typed<T>("zul_blas_x?syrk"), RankK<T, T>>;
template <Value T>
using xherk = Kernel<real_or_complex<T>("zul_blas_x?syrk", "zul_blas_x?herk"), RankK<T, real_t<T>>>;

// Only beta follows S. Alpha stays of type T even in her2k, because the second product uses its
// conjugate; a generic caller must not pass herk's real alpha here.
template <Value T, Value S>
using Rank2K = void(const char* uplo, const char* trans, const int64_t* n, const int64_t* k,
                    const T* alpha, const T* a, const int64_t* lda, const T* b, const int64_t* ldb,
                    const S* beta, T* c, const int64_t* ldc);
template <Value T>
using xsyr2k = Kernel<typed<T>("zul_blas_x?syr2k"), Rank2K<T, T>>;
template <Value T>
using xher2k =
    Kernel<real_or_complex<T>("zul_blas_x?syr2k", "zul_blas_x?her2k"), Rank2K<T, real_t<T>>>;

}  // namespace zul::kernel
