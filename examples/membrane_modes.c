/* Finds the lowest vibration modes of a rectangular membrane fixed at its edge: the smallest
   eigenvalues of the five-point Laplacian on its interior grid, whose exact values are
   4 - 2 cos(i pi / (WIDE + 1)) - 2 cos(j pi / (HIGH + 1)). Only the upper triangle is stored.
   The sides differ, so that no two of the lowest modes share a frequency. */
#include <math.h>
#include <stdio.h>
#include <zul/eigen.h>

enum { WIDE = 40, HIGH = 27, N = WIDE * HIGH, MODES = 6 };

static int32_t start[N + 1], column[3 * N];
static double value[3 * N], E[MODES], X[N * MODES], res[MODES];

static void build_upper_laplacian(void) {
    int32_t count = 0;
    for (int i = 0; i < N; ++i) {
        const int neighbour[] = {i, (i + 1) % WIDE ? i + 1 : -1, i + WIDE};
        for (int k = 0; k < 3; ++k) {
            if (neighbour[k] < 0 || neighbour[k] >= N) continue;
            column[count] = neighbour[k];
            value[count++] = neighbour[k] == i ? 4 : -1;
        }
        start[i + 1] = count;
    }
}

/* The MODES smallest of the exact eigenvalues, ascending. */
static void exact_modes(double* lowest) {
    const double pi = acos(-1.0);
    for (int m = 0; m < MODES; ++m) lowest[m] = INFINITY;
    for (int i = 1; i <= WIDE; ++i) {
        for (int j = 1; j <= HIGH; ++j) {
            double v = 4 - 2 * cos(i * pi / (WIDE + 1)) - 2 * cos(j * pi / (HIGH + 1));
            for (int m = 0; m < MODES; ++m) {
                if (v < lowest[m]) {
                    const double kept = lowest[m];
                    lowest[m] = v;
                    v = kept;
                }
            }
        }
    }
}

int main(void) {
    const sparse_descriptor upper = {ZUL_SPARSE_SYMMETRIC, ZUL_SPARSE_UPPER, ZUL_SPARSE_NON_UNIT};
    sparse_matrix* a = NULL;
    build_upper_laplacian();
    int status = zul_sparse_d_create_csr_i4(&a, 0, N, N, start, start + 1, column, value);

    int32_t params[16];
    zul_sparse_ee_init_i4(params);
    params[1] = 10; /* tolerance exponent */
    params[2] = 1;  /* Krylov-Schur */
    params[8] = 1;  /* true residuals */
    int32_t found = 0;
    if (!status) status = zul_sparse_d_ev_i4("S", params, a, upper, MODES, &found, E, X, res);
    zul_sparse_destroy_i4(a);

    double exact[MODES];
    exact_modes(exact);
    int wrong = 0;
    for (int m = 0; m < found; ++m) {
        printf("mode %d: %.10f (exact %.10f, residual %.1e)\n", m, E[m], exact[m], res[m]);
        wrong += !(fabs(E[m] - exact[m]) < 1e-8);
    }
    printf("status %d, %d modes, %d wrong\n", status, found, wrong);
    return status || found != MODES || wrong;
}
