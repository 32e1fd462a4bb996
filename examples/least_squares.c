/* Fits a piecewise linear curve to noisy samples by sparse QR. A sample depends on the two knots
   around it, so each row of the matrix has two entries. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <zul/zul.h>

int main(void) {
    enum { knots = 201, samples = 40000 };
    static int32_t start[samples + 1], column[2 * samples];
    static double weight[2 * samples], measured[samples], height[knots];
    const double spacing = 0.03;
    for (int i = 0; i < samples; ++i) {
        const double place = (knots - 1.0) * i / samples; /* in units of the spacing */
        const int knot = (int)place;
        column[2 * i] = knot;
        column[2 * i + 1] = knot + 1;
        weight[2 * i] = knot + 1 - place;
        weight[2 * i + 1] = place - knot;
        start[i + 1] = 2 * (i + 1);
        measured[i] = sin(spacing * place) + 0.1 * (rand() / (double)RAND_MAX - 0.5);
    }

    sparse_matrix* a = NULL;
    const sparse_descriptor general = {ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL, ZUL_SPARSE_NON_UNIT};
    int status =
        zul_sparse_d_create_csr_i4(&a, 0, samples, knots, start, start + 1, column, weight);
    if (status == ZUL_SPARSE_SUCCESS) {
        status = zul_sparse_d_qr_i4(ZUL_SPARSE_NO_TRANSPOSE, a, general, ZUL_SPARSE_COLUMN_MAJOR, 1,
                                    height, knots, measured, samples);
    }
    zul_sparse_destroy_i4(a);

    double error = 0;
    for (int j = 0; j < knots; ++j) error += fabs(height[j] - sin(spacing * j)) / knots;
    printf("status %d; the fit is off by %.4f on average, the samples by 0.025\n", status, error);
    return status == ZUL_SPARSE_SUCCESS && error < 0.005 ? 0 : 1;
}
