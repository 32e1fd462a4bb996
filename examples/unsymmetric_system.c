/* Solves the balance equations of a flowsheet: a ring of units, each of whose equations is
 * dominated by a stream from the unit before it, so that the large entries lie off the diagonal.
 * Entry 12 = 1 moves them onto it before the factorization; without it, entry 13 counts the pivots
 * that had to be replaced, and then the factor is that of another matrix. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <zul/solver.h>

#define UNITS 50
#define SIZE 4 /* equations of a unit */
#define N (UNITS * SIZE)

static int64_t row_pointer[N + 1], columns[N * (SIZE + 1)];
static double values[N * (SIZE + 1)], b[N], x[N];

/* Builds the matrix by rows, zero-based, and b = A times the vector of ones. */
static void build(void) {
    int64_t count = 0;
    for (int64_t i = 0; i < N; ++i) {
        const int64_t unit = i / SIZE, k = i % SIZE;
        const int64_t feeder = (unit + UNITS - 1) % UNITS;
        double sum = 0;
        for (int64_t m = 0; m < SIZE; ++m) {
            const int64_t j = unit * SIZE + m;
            /* The unit's own couplings; its own variable only weakly, and the last not at all. */
            if (m == k && k == SIZE - 1) continue;
            columns[count] = j;
            values[count] = m == k ? 1e-9 : 0.25 * (1 + (i + m) % 3) / SIZE;
            sum += values[count++];
        }
        /* The dominant entry: a variable of the feeding unit. */
        columns[count] = feeder * SIZE + (k + 1) % SIZE;
        values[count] = (k % 2 ? -4.0 : 4.0) - 0.5 * (i % 5);
        sum += values[count++];
        row_pointer[i + 1] = count;
        b[i] = sum;
    }
}

/* Analyses, factors and solves with entry 12 as given; gives the largest error against x = 1. */
static double solve(int64_t scaling, int64_t* perturbed, int64_t* error) {
    void* handle[64] = {0};
    int64_t parameters[64] = {0};
    parameters[12] = scaling; /* the row order and scaling from the values */
    parameters[34] = 1;       /* zero-based arrays */
    const int64_t one = 1, unsymmetric = 11, all_phases = 13, release = -1, quiet = 0, n = N;
    int64_t release_error = 0;
    zul_ksv_quarven(handle, &one, &one, &unsymmetric, &all_phases, &n, values, row_pointer, columns,
                    NULL, &one, parameters, &quiet, b, x, error);
    zul_ksv_quarven(handle, &one, &one, &unsymmetric, &release, &n, NULL, NULL, NULL, NULL, &one,
                    parameters, &quiet, NULL, NULL, &release_error);
    *perturbed = parameters[13];
    double worst = 0;
    for (int64_t i = 0; i < N; ++i) worst = fmax(worst, fabs(x[i] - 1));
    return worst;
}

int main(void) {
    build();
    int64_t perturbed = 0, error = 0;
    const double without = solve(0, &perturbed, &error);
    printf("entry 12 = 0: error %d, entry 13 = %d, largest error %.1e\n", (int)error,
           (int)perturbed, without);
    const double with = solve(1, &perturbed, &error);
    printf("entry 12 = 1: error %d, entry 13 = %d, largest error %.1e\n", (int)error,
           (int)perturbed, with);
    return error != 0 || perturbed != 0 || !(with < 1e-12);
}
