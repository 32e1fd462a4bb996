/* A short tour: a dense solve, a sparse direct solve and a breadth-first search, each timed and
   checked. */
#define _POSIX_C_SOURCE 199309L
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zul/zul.h>

static double seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + 1e-9 * now.tv_nsec;
}

/* max |A x - b| / (max |A| max |x| w), for A of n rows of up to w entries. Rounding alone leaves
   a few units of the last place. */
static double relative(double largest_residual, double largest_a, const double* x, int64_t n,
                       int64_t w) {
    double largest_x = 0;
    for (int64_t i = 0; i < n; ++i) largest_x = fmax(largest_x, fabs(x[i]));
    return largest_residual / (largest_a * largest_x * (double)w);
}

/* A x = b for a random A of order 3000, by LU with partial pivoting. */
static int dense_solve(void) {
    const int64_t n = 3000, one = 1;
    const double unit = 1, minus_one = -1;
    double* a = malloc(sizeof(double) * n * n);
    double* lu = malloc(sizeof(double) * n * n);
    double* b = malloc(sizeof(double) * n);
    double* x = malloc(sizeof(double) * n);
    int64_t* pivots = malloc(sizeof(int64_t) * n);
    if (!a || !lu || !b || !x || !pivots) return 1;
    double norm_a = 0;
    for (int64_t i = 0; i < n * n; ++i) {
        lu[i] = a[i] = rand() / (double)RAND_MAX - 0.5;
        norm_a = fmax(norm_a, fabs(a[i]));
    }
    for (int64_t i = 0; i < n; ++i) x[i] = b[i] = cos((double)i);

    const double start = seconds();
    int64_t info;
    zul_lapack_dgetrf(&n, &n, lu, &n, pivots, &info);
    zul_lapack_dlaswp(&one, x, &n, &one, &n, pivots, &one);
    zul_blas_dtrsm("L", "L", "N", "U", &n, &one, &unit, lu, &n, x, &n);
    zul_blas_dtrsm("L", "U", "N", "N", &n, &one, &unit, lu, &n, x, &n);
    const double time = seconds() - start;

    zul_blas_dgemv("N", &n, &n, &unit, a, &n, x, &one, &minus_one, b, &one); /* b = A x - b */
    double residual = 0;
    for (int64_t i = 0; i < n; ++i) residual = fmax(residual, fabs(b[i]));
    const double error = relative(residual, norm_a, x, n, n);
    printf("dense LU solve, order %d:             %7.3f s, relative residual %.1e\n", (int)n, time,
           error);
    free(a);
    free(lu);
    free(b);
    free(x);
    free(pivots);
    return info != 0 || !(error < 1e-14);
}

/* The Laplacian of a 400 by 400 grid by the sparse direct solver: analysis, Cholesky factor and
   solve. The solver takes the upper triangle, zero-based. */
enum { SIDE = 400, POINTS = SIDE * SIDE };

static int sparse_solve(void) {
    int64_t* start = malloc(sizeof(int64_t) * (POINTS + 1));
    int64_t* column = malloc(sizeof(int64_t) * 3 * POINTS);
    double* value = malloc(sizeof(double) * 3 * POINTS);
    double* b = malloc(sizeof(double) * POINTS);
    double* x = malloc(sizeof(double) * POINTS);
    if (!start || !column || !value || !b || !x) return 1;
    int64_t count = 0;
    start[0] = 0;
    for (int64_t i = 0; i < POINTS; ++i) {
        const int64_t upper[3] = {i, (i + 1) % SIDE ? i + 1 : -1,
                                  i + SIDE < POINTS ? i + SIDE : -1};
        for (int k = 0; k < 3; ++k) {
            if (upper[k] < 0) continue;
            column[count] = upper[k];
            value[count++] = k == 0 ? 4 : -1;
        }
        start[i + 1] = count;
        b[i] = 1;
    }

    void* handle[64] = {0};
    int64_t parameters[64] = {0};
    parameters[34] = 1; /* zero-based arrays */
    const int64_t one = 1, positive_definite = 2, all_phases = 13, release = -1, quiet = 0;
    const int64_t n = POINTS;
    int64_t error = 0, release_error = 0;
    const double begin = seconds();
    zul_ksv_quarven(handle, &one, &one, &positive_definite, &all_phases, &n, value, start, column,
                    NULL, &one, parameters, &quiet, b, x, &error);
    const double time = seconds() - begin;
    zul_ksv_quarven(handle, &one, &one, &positive_definite, &release, &n, NULL, NULL, NULL, NULL,
                    &one, parameters, &quiet, NULL, NULL, &release_error);

    /* The residual A x - b by plain loops over the upper triangle and its mirror. */
    double* r = calloc(POINTS, sizeof(double));
    if (!r) return 1;
    for (int64_t i = 0; i < POINTS; ++i) {
        for (int64_t k = start[i]; k < start[i + 1]; ++k) {
            r[i] += value[k] * x[column[k]];
            if (column[k] != i) r[column[k]] += value[k] * x[i];
        }
    }
    double residual = 0;
    for (int64_t i = 0; i < POINTS; ++i) residual = fmax(residual, fabs(r[i] - b[i]));
    const double relative_residual = relative(residual, 4, x, n, 5);
    printf("sparse direct solve, %d unknowns:   %7.3f s, relative residual %.1e\n", (int)n, time,
           relative_residual);
    free(start);
    free(column);
    free(value);
    free(b);
    free(x);
    free(r);
    return error != 0 || release_error != 0 || !(relative_residual < 1e-14);
}

/* Levels of a breadth-first search from vertex 0 of a graph where vertex i leads to 2i + 1, 3i + 2
   and 5i + 7 modulo its order, by products of the adjacency matrix with a sparse frontier, each
   masked by the complement of the vertices seen; checked against a plain queue. */
enum { VERTICES = 2000000, OUT = 3 };

static void check(zul_graph_status status) {
    if (status == ZUL_GRAPH_SUCCESS) return;
    fprintf(stderr, "a graph call failed with status %d\n", (int)status);
    exit(1);
}

static int graph_search(void) {
    int32_t* pointers = malloc(sizeof(int32_t) * (VERTICES + 1));
    int32_t* targets = malloc(sizeof(int32_t) * OUT * VERTICES);
    uint8_t* edges = calloc((size_t)OUT * VERTICES, 1);
    int32_t* levels = calloc(VERTICES, sizeof(int32_t));
    int32_t* expected = calloc(VERTICES, sizeof(int32_t));
    int32_t* queue = malloc(sizeof(int32_t) * VERTICES);
    if (!pointers || !targets || !edges || !levels || !expected || !queue) return 1;
    pointers[0] = 0;
    for (int64_t i = 0; i < VERTICES; ++i) {
        targets[OUT * i] = (int32_t)((2 * i + 1) % VERTICES);
        targets[OUT * i + 1] = (int32_t)((3 * i + 2) % VERTICES);
        targets[OUT * i + 2] = (int32_t)((5 * i + 7) % VERTICES);
        pointers[i + 1] = (int32_t)(OUT * i + OUT);
    }

    zul_graph_matrix_t a;
    zul_graph_vector_t frontier, seen;
    zul_graph_descriptor_t unseen_only;
    int32_t source = 0;
    uint8_t truth = 1;
    check(zul_graph_matrix_create_internal(&a));
    check(zul_graph_matrix_set_csr_internal(a, VERTICES, VERTICES, pointers, ZUL_GRAPH_INT32,
                                            targets, ZUL_GRAPH_INT32, edges, ZUL_GRAPH_BOOL));
    check(zul_graph_vector_create_internal(&frontier));
    check(zul_graph_vector_create_internal(&seen));
    check(zul_graph_descriptor_create_internal(&unseen_only));
    check(zul_graph_descriptor_set_field_internal(unseen_only, ZUL_GRAPH_FIELD_MASK,
                                                  ZUL_GRAPH_COMPLEMENT));
    check(zul_graph_vector_set_sparse_internal(frontier, VERTICES, 1, &source, ZUL_GRAPH_INT32,
                                               &truth, ZUL_GRAPH_BOOL));
    /* The levels are the mask: the source gets level 1, and a vertex not yet seen holds 0. */
    check(zul_graph_vector_set_dense_internal(seen, VERTICES, levels, ZUL_GRAPH_INT32));
    const double begin = seconds();
    int32_t depth = 0;
    for (int32_t level = 1;; ++level) {
        int64_t count;
        void* vertices;
        check(zul_graph_vector_get_sparse_internal(frontier, NULL, &count, &vertices, NULL, NULL,
                                                   NULL));
        if (count == 0) break;
        for (int64_t k = 0; k < count; ++k) levels[((int32_t*)vertices)[k]] = level;
        depth = level;
        check(zul_graph_vxm_internal(frontier, seen, ZUL_GRAPH_ACCUMULATOR_NONE,
                                     ZUL_GRAPH_ANY_PAIR_BOOL, frontier, a, unseen_only, 0, 0));
    }
    const double time = seconds() - begin;
    check(zul_graph_descriptor_destroy_internal(&unseen_only));
    check(zul_graph_vector_destroy_internal(&seen));
    check(zul_graph_vector_destroy_internal(&frontier));
    check(zul_graph_matrix_destroy_internal(&a));

    int64_t end = 1, reached = 0, wrong = 0;
    queue[0] = source;
    expected[source] = 1;
    for (int64_t next = 0; next < end; ++next) {
        const int32_t vertex = queue[next];
        for (int32_t k = pointers[vertex]; k < pointers[vertex + 1]; ++k) {
            if (expected[targets[k]]) continue;
            expected[targets[k]] = expected[vertex] + 1;
            queue[end++] = targets[k];
        }
    }
    for (int64_t i = 0; i < VERTICES; ++i) {
        reached += levels[i] != 0;
        wrong += levels[i] != expected[i];
    }
    printf("breadth-first search, %d vertices: %7.3f s, %d levels, %d reached, %d wrong\n",
           VERTICES, time, (int)depth, (int)reached, (int)wrong);
    free(pointers);
    free(targets);
    free(edges);
    free(levels);
    free(expected);
    free(queue);
    return wrong != 0;
}

int main(void) {
    printf("Zul on %d threads\n", zul_serv_get_max_threads());
    const int failures = dense_solve() + sparse_solve() + graph_search();
    printf(failures ? "%d checks failed\n" : "all checks passed\n", failures);
    return failures != 0;
}
