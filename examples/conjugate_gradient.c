/* Solves a Poisson problem on a square grid by conjugate gradients, with the matrix in a sparse
   handle and one symmetric Gauss-Seidel sweep as the preconditioner. */
#include <math.h>
#include <stdio.h>
#include <zul/sparse.h>

enum { SIDE = 60, N = SIDE * SIDE };

static int32_t start[N + 1], column[5 * N];
static double value[5 * N], x[N], r[N], z[N], p[N], q[N];

static void build_laplacian(void) {
    int32_t count = 0;
    for (int i = 0; i < N; ++i) {
        const int neighbour[] = {i - SIDE, i % SIDE ? i - 1 : -1, i, (i + 1) % SIDE ? i + 1 : -1,
                                 i + SIDE};
        for (int k = 0; k < 5; ++k) {
            if (neighbour[k] < 0 || neighbour[k] >= N) continue;
            column[count] = neighbour[k];
            value[count++] = neighbour[k] == i ? 4 : -1;
        }
        start[i + 1] = count;
    }
}

static double dot(const double* u, const double* v) {
    double sum = 0;
    for (int i = 0; i < N; ++i) sum += u[i] * v[i];
    return sum;
}

int main(void) {
    const sparse_descriptor general = {ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL, ZUL_SPARSE_NON_UNIT};
    const int plain = ZUL_SPARSE_NO_TRANSPOSE;
    sparse_matrix* a = NULL;
    build_laplacian();
    int status = zul_sparse_d_create_csr_i4(&a, 0, N, N, start, start + 1, column, value);

    /* The solution is all ones. x starts at 0, so the residual starts as the right-hand side. */
    for (int i = 0; i < N; ++i) q[i] = 1;
    if (!status) status = zul_sparse_d_mv_i4(plain, 1, a, general, q, 0, r);

    int steps = 0;
    for (double previous = 1; !status && steps < N && dot(r, r) > 1e-22; ++steps) {
        status = zul_sparse_d_symgs_i4(plain, a, general, 0, r, z);
        const double rho = dot(r, z);
        for (int i = 0; i < N; ++i) p[i] = z[i] + rho / previous * p[i];
        previous = rho;

        double curvature = 1; /* q = A p, and p . q in the same call */
        if (!status) status = zul_sparse_d_dotmv_i4(plain, 1, a, general, p, 0, q, &curvature);
        for (int i = 0; i < N; ++i) {
            x[i] += rho / curvature * p[i];
            r[i] -= rho / curvature * q[i];
        }
    }
    zul_sparse_destroy_i4(a);

    int wrong = 0;
    for (int i = 0; i < N; ++i) wrong += !(fabs(x[i] - 1) < 1e-8);
    printf("status %d after %d steps, %d of %d values wrong\n", status, steps, wrong, N);
    return status || wrong;
}
