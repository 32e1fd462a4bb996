/* Solves the Poisson problem of a square grid across the processes of an MPI job, once with each
 * of the distributed solver's two roads: the row solver (entry 63 = 0) and the panel solver
 * (entry 63 = 1). Start it under mpiexec, with any number of processes. */
#include <math.h>
#include <mpi.h>
#include <stdio.h>
#include <stdlib.h>
#include <zul/zul.h>

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    const int64_t side = 60, n = side * side, one = 1, type = 2;
    const int32_t comm = MPI_Comm_c2f(MPI_COMM_WORLD) + 1;

    /* Rank 0 holds the upper triangle of the five-point Laplacian, one-based, and b = A * ones. */
    int64_t *row_pointer = NULL, *columns = NULL;
    double *values = NULL, *b = NULL, *x = NULL;
    if (rank == 0) {
        row_pointer = malloc(sizeof(int64_t) * (n + 1));
        columns = malloc(sizeof(int64_t) * 3 * n);
        values = malloc(sizeof(double) * 3 * n);
        b = calloc(n, sizeof(double));
        x = calloc(n, sizeof(double));
        if (!row_pointer || !columns || !values || !b || !x) MPI_Abort(MPI_COMM_WORLD, 1);
        int64_t at = 0;
        for (int64_t i = 0; i < n; ++i) {
            row_pointer[i] = at + 1;
            columns[at] = i + 1;
            values[at++] = 4;
            b[i] += 4;
            if (i % side != side - 1)
                columns[at] = i + 2, values[at++] = -1, b[i] -= 1, b[i + 1] -= 1;
            if (i + side < n)
                columns[at] = i + side + 1, values[at++] = -1, b[i] -= 1, b[i + side] -= 1;
        }
        row_pointer[n] = at + 1;
    }

    /* Analysis, factorization and solve in one call; every process gets the same error. */
    const char* names[2] = {"row solver", "panel solver"};
    const int64_t phase = 13, release = -1;
    int failed = 0;
    for (int road = 0; road < 2; ++road) {
        void* handle[64] = {0};
        int64_t parameters[64] = {0}, error = 0;
        parameters[63] = road;
        if (rank == 0)
            for (int64_t i = 0; i < n; ++i) x[i] = 0;
        zul_ksv_cquarven(handle, &one, &one, &type, &phase, &n, values, row_pointer, columns, NULL,
                         &one, parameters, NULL, b, x, &comm, &error);
        failed |= error != 0;
        if (rank == 0) {
            double largest = 0;
            for (int64_t i = 0; i < n; ++i) largest = fmax(largest, fabs(x[i] - 1));
            printf("%s: error word %d, largest error %.1e\n", names[road], (int)error, largest);
            failed |= !(largest <= 1e-8);
        }
        zul_ksv_cquarven(handle, NULL, NULL, NULL, &release, NULL, NULL, NULL, NULL, NULL, NULL,
                         NULL, NULL, NULL, NULL, &comm, &error);
    }
    free(row_pointer);
    free(columns);
    free(values);
    free(b);
    free(x);
    MPI_Finalize();
    return failed;
}
