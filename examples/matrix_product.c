/* Multiplies two matrices on all cores, and checks the product against a vector: (AB)x = A(Bx). */
#define _POSIX_C_SOURCE 199309L
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <zul/zul.h>

/* The clock's zero point is arbitrary, so only the difference of two calls means anything. */
static double seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + 1e-9 * now.tv_nsec;
}

int main(void) {
    enum { order = 1500 };
    /* Each matrix takes 18 MB (1500 * 1500 * 8 bytes), too much for a usual stack, hence static. */
    static double a[order * order], b[order * order], c[order * order];
    static double x[order], bx[order], difference[order];
    const int64_t n = order, step = 1;
    const double one = 1, minus_one = -1, zero = 0;
    for (int64_t i = 0; i < n * n; ++i) {
        a[i] = rand() / (double)RAND_MAX - 0.5;
        b[i] = rand() / (double)RAND_MAX - 0.5;
    }
    for (int64_t i = 0; i < n; ++i) x[i] = cos((double)i);

    const double start = seconds();
    zul_blas_dgemm("N", "N", &n, &n, &n, &one, a, &n, b, &n, &zero, c, &n);
    const double time = seconds() - start;

    zul_blas_dgemv("N", &n, &n, &one, b, &n, x, &step, &zero, bx, &step);
    zul_blas_dgemv("N", &n, &n, &one, a, &n, bx, &step, &zero, difference, &step);
    /* With beta = -1 this overwrites the stored A(Bx) with Cx - A(Bx), so it must come after the
       two products above. */
    zul_blas_dgemv("N", &n, &n, &one, c, &n, x, &step, &minus_one, difference, &step);
    double error = 0;
    for (int64_t i = 0; i < n; ++i) error += fabs(difference[i]) / n;

    /* An order-n product takes about 2 n^3 operations, here 6.75e9, so 0.05 s gives 135 Gflop/s. */
    printf("dgemm of order %d on %d threads: %.3f s, %.0f Gflop/s, mean error %.1e\n", order,
           zul_serv_get_max_threads(), time, 2e-9 * n * n * n / time, error);
    /* A NaN error fails the comparison too, and so returns 1. */
    return error < 1e-10 ? 0 : 1;
}
