// The LAPACK drivers over views, for the exports and for the other areas. Each is instantiated in
// the file of its name. A result is the routine's info; the arguments must be valid.
#pragma once

#include "support/value.h"
#include "support/views.h"

namespace zul::lapack {

/// A = P L U with partial pivoting.
template <Value T>
int64_t getrf(MatrixView<T> a, int64_t* ipiv);

/// A = Q R. An lwork of -1 asks for the best size.
template <Value T>
int64_t geqrf(MatrixView<T> a, T* tau, T* work, int64_t lwork);

/// A = U^H U or L L^H.
template <Value T>
int64_t potrf(Uplo uplo, MatrixView<T> a);

/// Whether this processor is left to the core's triangular inverse, whatever the matrix.
bool core_inverts_triangles();

/// A = A^-1 for a triangular A.
template <Value T>
int64_t trtri(Uplo uplo, Diag diag, MatrixView<T> a);

/// geqr2 with one pass over the panel a column. `work` holds a.cols elements.
template <Value T>
void geqrf_pfnr(MatrixView<T> a, T* tau, T* work);

/// The systems op(A - w[j] I) x = scale[j] b, one for each column of x.
template <Complex T>
struct ShiftedSystems {
    MatrixView<const T> a;
    MatrixView<T> x;
    real_t<T>* scale;
    const real_t<T>* cnorm;
    const T* w;
    real_t<T> least_pivot;
    real_t<T> tscal;
};

template <Complex T>
void latrsm_uxny(bool conjugate_transposed, const ShiftedSystems<T>& systems);

/// The eigenvalues of a symmetric tridiagonal matrix, grouped by its diagonal blocks.
template <Real T>
struct TridiagonalSpectrum {
    const T* d;
    const T* e;
    const T* w;
    const int64_t* iblock;
    const int64_t* isplit;
};

/// Their eigenvectors by inverse iteration, one for each column of z. Checks its arguments.
template <Real T>
int64_t stein(const TridiagonalSpectrum<T>& spectrum, MatrixView<T> z, T* work, int64_t* iwork,
              int64_t* ifail);

/// A block at one-based (i, j) of a packed triangle of order n, and the form of its full copy.
struct PackedBlock {
    const char* uplo;
    const char* trans;
    int64_t n, i, j, rows, cols, lda;
};

/// Both check their arguments.
template <Value T>
int64_t tppack(const PackedBlock& block, T* ap, const T* a);
template <Value T>
int64_t tpunpack(const PackedBlock& block, const T* ap, T* a);

}  // namespace zul::lapack
