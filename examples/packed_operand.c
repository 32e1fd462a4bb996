/* Packs one matrix once and multiplies it by several others, as a network layer does for a batch of
   inputs, and checks each product against the ordinary one. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <zul/zul.h>

enum { M = 300, K = 200, N = 64, BATCH = 8 };

int main(void) {
    static double weights[M * K], inputs[BATCH][K * N], outputs[BATCH][M * N], expected[M * N];
    const int64_t m = M, n = N, k = K;
    const double alpha = 0.5, zero = 0;
    for (int i = 0; i < M * K; ++i) weights[i] = rand() / (double)RAND_MAX - 0.5;
    for (int b = 0; b < BATCH; ++b) {
        for (int i = 0; i < K * N; ++i) inputs[b][i] = rand() / (double)RAND_MAX - 0.5;
    }

    /* Packing applies alpha, so each product is 0.5 W X. */
    double* packed = malloc(zul_blas_dgemm_pack_get_size("A", &m, &n, &k));
    if (!packed) return 1;
    zul_blas_dgemm_pack("A", "N", &m, &n, &k, &alpha, weights, &m, packed);
    for (int b = 0; b < BATCH; ++b) {
        zul_blas_dgemm_compute("P", "N", &m, &n, &k, packed, &m, inputs[b], &k, &zero, outputs[b],
                               &m);
    }
    free(packed);

    double error = 0;
    for (int b = 0; b < BATCH; ++b) {
        zul_blas_dgemm("N", "N", &m, &n, &k, &alpha, weights, &m, inputs[b], &k, &zero, expected,
                       &m);
        for (int i = 0; i < M * N; ++i) error = fmax(error, fabs(outputs[b][i] - expected[i]));
    }
    printf("%d products with one packed operand, largest difference %.1e\n", BATCH, error);
    return error > 1e-12;
}
