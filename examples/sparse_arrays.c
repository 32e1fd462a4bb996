/* The legacy sparse interface over plain one-based CSR arrays: y = A x for the matrix of a chain of
   springs, then x again from y by the solves with the two triangles of A = L + D + U, since
   (L + D) x = y - U x. */
#include <math.h>
#include <stdio.h>
#include <zul/spblas.h>

enum { N = 2000 };

int main(void) {
    static int64_t start[N + 1], column[3 * N];
    static double value[3 * N], x[N], y[N], rest[N], solved[N];
    int64_t count = 0;
    start[0] = 1;
    for (int64_t i = 0; i < N; ++i) {
        for (int64_t j = i - 1; j <= i + 1; ++j) {
            if (j < 0 || j >= N) continue;
            column[count] = j + 1;
            value[count++] = j == i ? 3 : -1;
        }
        start[i + 1] = count + 1;
        x[i] = sin(0.01 * (double)i);
    }

    const int64_t n = N;
    const double one = 1, minus_one = -1;
    zul_spblas_zul_dcsrgemv("N", &n, value, start, column, x, y);
    /* rest = y - U x, with U the strictly upper triangle: the unit-diagonal solve's triangle. */
    for (int64_t i = 0; i < N; ++i) rest[i] = y[i];
    zul_spblas_zul_dcsrmv("N", &n, &n, &minus_one, "TUUF", value, column, start, start + 1, x, &one,
                          rest);
    for (int64_t i = 0; i < N; ++i) rest[i] += x[i]; /* TUU counted a unit diagonal */
    zul_spblas_zul_dcsrtrsv("L", "N", "N", &n, value, start, column, rest, solved);

    double error = 0;
    for (int64_t i = 0; i < N; ++i) error = fmax(error, fabs(solved[i] - x[i]));
    printf("largest error after the product and the solve %.1e\n", error);
    return error > 1e-12;
}
