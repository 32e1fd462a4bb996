/* Solves A x = b with the threaded LU and two triangular solves. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <zul/zul.h>

int main(void) {
    const int64_t n = 500, one = 1;
    const double unit = 1;
    double* a = malloc(sizeof(double) * n * n);
    double* x = calloc(n, sizeof(double));
    int64_t* ipiv = malloc(sizeof(int64_t) * n);
    if (!a || !x || !ipiv) return 1;

    /* b holds the row sums, so the solution is all ones. */
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < n; ++i) {
            a[i + j * n] = rand() / (double)RAND_MAX - 0.5;
            x[i] += a[i + j * n];
        }
    }

    int64_t info;
    zul_lapack_dgetrf(&n, &n, a, &n, ipiv, &info);
    zul_lapack_dlaswp(&one, x, &n, &one, &n, ipiv, &one);
    zul_blas_dtrsm("L", "L", "N", "U", &n, &one, &unit, a, &n, x, &n);
    zul_blas_dtrsm("L", "U", "N", "N", &n, &one, &unit, a, &n, x, &n);

    double error = 0;
    for (int64_t i = 0; i < n; ++i) error += fabs(x[i] - 1);
    printf("info %d, error %.1e\n", (int)info, error);
    free(a);
    free(x);
    free(ipiv);
    return info == 0 && error < 1e-6 ? 0 : 1;
}
