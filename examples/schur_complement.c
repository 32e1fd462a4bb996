/* Condenses a chain of springs onto its two ends: the Schur complement of a sparse matrix. */
#include <math.h>
#include <stdio.h>
#include <zul/solver.h>

#define N 1001

int main(void) {
    /* The upper triangle of the stiffness matrix, zero-based. Each end is also tied to a wall. */
    static int32_t row_pointer[N + 1], columns[2 * N], is_end[N];
    static double values[2 * N];
    int32_t entries = 0;
    for (int32_t i = 0; i < N; ++i) {
        columns[entries] = i;
        values[entries++] = 2;
        if (i + 1 < N) {
            columns[entries] = i + 1;
            values[entries++] = -1;
        }
        row_pointer[i + 1] = entries;
    }
    is_end[0] = is_end[N - 1] = 1;

    void* handle[64] = {0};
    int32_t parameters[64] = {0};
    parameters[34] = 1; /* zero-based arrays */
    parameters[35] = 1; /* the Schur complement of the flagged rows goes to x */

    const int32_t one = 1, quiet = 0, n = N, positive_definite = 2;
    const int32_t analyse_and_factor = 12, release = -1;
    double schur[2][2] = {{0}};
    int32_t error, release_error;
    zul_ksv_lp64_quarven(handle, &one, &one, &positive_definite, &analyse_and_factor, &n, values,
                         row_pointer, columns, is_end, &one, parameters, &quiet, NULL, schur,
                         &error);
    zul_ksv_lp64_quarven(handle, &one, &one, &positive_definite, &release, &n, NULL, NULL, NULL,
                         NULL, &one, parameters, &quiet, NULL, NULL, &release_error);

    /* N - 1 unit springs in a row act as one of stiffness 1 / (N - 1). */
    printf("error %d, stiffness between the ends %g\n", (int)error, -schur[0][1]);
    return error != 0 || fabs(schur[0][1] + 1.0 / (N - 1)) > 1e-12;
}
