/* Solves -u_xx - u_yy = f on the unit square with u = 0 on its edge, and checks the answer. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <zul/zul.h>

enum { N = 512 }; /* Intervals in each direction. */

static const double pi = 3.14159265358979323846;

static double exact(int i, int j) { return sin(pi * i / N) * sin(2 * pi * j / N); }

int main(void) {
    static double grid[N + 1][N + 1], diagonal[N + 1];
    int64_t int_params[ZUL_PDEPL_INT_PARAMS] = {0};
    const double unused_real_param = 0;

    /* The stages work with unit spacing, so the right-hand side is h^2 f. */
    for (int j = 0; j <= N; ++j) {
        for (int i = 0; i <= N; ++i) grid[j][i] = 5 * pi * pi * exact(i, j) / N / N;
    }
    /* After the sine transform along x, line i is a tridiagonal system along y. */
    for (int i = 0; i <= N; ++i) diagonal[i] = 2 + 4 * pow(sin(pi * i / (2 * N)), 2);

    pdepl_stage_params params = {0};
    params.grid_d = &grid[0][0];
    params.diag_line_d = diagonal;
    params.trig_real_d = &unused_real_param;
    params.int_params = int_params;
    params.nx = params.ny = N;
    int_params[ZUL_PDEPL_REAL_X] = 1;

    const int failed = zul_pdett_d_create(&params.trig_handle_2d, "dd", N, 0,
                                          int_params + ZUL_PDEPL_SET_X, NULL) ||
                       zul_pdepl_d_ft_2d_dd(&params) || zul_pdepl_d_lu_2d_dd(&params) ||
                       zul_pdepl_d_inv_ft_2d_dd(&params);
    zul_pdett_destroy(&params.trig_handle_2d);
    if (failed) {
        fprintf(stderr, "a stage failed\n");
        return EXIT_FAILURE;
    }

    double error = 0;
    for (int j = 0; j <= N; ++j) {
        for (int i = 0; i <= N; ++i) error = fmax(error, fabs(grid[j][i] - exact(i, j)));
    }
    printf("%d by %d intervals: largest error %.2e, of the order of h^2\n", N, N, error);
    return error < 4.0 / N / N ? EXIT_SUCCESS : EXIT_FAILURE;
}
