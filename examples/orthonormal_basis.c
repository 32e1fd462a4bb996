/* Builds an orthonormal basis of the space that the columns of a tall matrix span, by QR, and
   checks that Q^T Q = I and that Q R gives the matrix back. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <zul/zul.h>

enum { M = 1200, N = 300 };

int main(void) {
    static double a[M * N], q[M * N], r[N * N], gram[N * N], qr[M * N], tau[N];
    const int64_t m = M, n = N;
    const double one = 1, zero = 0;
    for (int i = 0; i < M * N; ++i) q[i] = a[i] = rand() / (double)RAND_MAX - 0.5;

    /* One work array for both calls, of the larger size that they ask for. */
    int64_t info = 0, query = -1;
    double factor_size = 0, basis_size = 0;
    zul_lapack_dgeqrf(&m, &n, q, &m, tau, &factor_size, &query, &info);
    zul_lapack_dorgqr(&m, &n, &n, q, &m, tau, &basis_size, &query, &info);
    int64_t lwork = (int64_t)fmax(factor_size, basis_size);
    double* work = malloc(sizeof(double) * (size_t)lwork);
    if (!work) return 1;

    zul_lapack_dgeqrf(&m, &n, q, &m, tau, work, &lwork, &info);
    for (int j = 0; j < N; ++j) { /* R is the upper triangle that dgeqrf leaves */
        for (int i = 0; i < N; ++i) r[i + j * N] = i <= j ? q[i + j * M] : 0;
    }
    if (!info) zul_lapack_dorgqr(&m, &n, &n, q, &m, tau, work, &lwork, &info);
    free(work);

    zul_blas_dgemm("T", "N", &n, &n, &m, &one, q, &m, q, &m, &zero, gram, &n);
    zul_blas_dgemm("N", "N", &m, &n, &n, &one, q, &m, r, &n, &zero, qr, &m);
    double orthogonality = 0, reconstruction = 0;
    for (int i = 0; i < N * N; ++i)
        orthogonality = fmax(orthogonality, fabs(gram[i] - (i % (N + 1) == 0)));
    for (int i = 0; i < M * N; ++i) reconstruction = fmax(reconstruction, fabs(qr[i] - a[i]));
    printf("info %d, |Q^T Q - I| %.1e, |Q R - A| %.1e\n", (int)info, orthogonality, reconstruction);
    return info || orthogonality > 1e-12 || reconstruction > 1e-12;
}
