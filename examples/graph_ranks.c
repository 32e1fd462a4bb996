/* Counts the triangles of a small undirected graph, and ranks its vertices by PageRank. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <zul/graph.h>

/* A wheel: vertex 0 is joined to each vertex of the ring 1, 2, ..., RIM. */
enum { RIM = 6, N = RIM + 1 };
static int32_t pointers[N + 1] = {0, 6, 9, 12, 15, 18, 21, 24};
static int32_t neighbours[4 * RIM] = {1, 2, 3, 4, 5, 6, 0, 2, 6, 0, 1, 3,
                                      0, 2, 4, 0, 3, 5, 0, 4, 6, 0, 1, 5};
static uint8_t edges[4 * RIM];

static void check(zul_graph_status status) {
    if (status == ZUL_GRAPH_SUCCESS) return;
    fprintf(stderr, "a graph call failed with status %d\n", (int)status);
    exit(1);
}

/* C<A> = A A counts the common neighbours of each edge's ends: six times each triangle in all. */
static int64_t count_triangles(zul_graph_matrix_t a) {
    zul_graph_matrix_t c;
    int64_t entries, total = 0;
    void* counts;
    check(zul_graph_matrix_create_internal(&c));
    check(zul_graph_mxm_internal(c, a, ZUL_GRAPH_ACCUMULATOR_NONE, ZUL_GRAPH_PLUS_PAIR_INT64, a, a,
                                 NULL, 0, 0));
    check(zul_graph_matrix_get_property_internal(c, ZUL_GRAPH_PROPERTY_ENTRIES, &entries));
    check(zul_graph_matrix_get_csr_internal(c, NULL, NULL, NULL, NULL, NULL, NULL, &counts, NULL));
    for (int64_t k = 0; k < entries; ++k) total += ((int64_t*)counts)[k];
    check(zul_graph_matrix_destroy_internal(&c));
    return total / 6;
}

/* rank = (1 - damping) / N + share A, where a vertex shares its damped rank among its edges. */
static void page_rank(zul_graph_matrix_t a, float damping, float* rank) {
    float share[N];
    zul_graph_vector_t u, w;
    check(zul_graph_vector_create_internal(&u));
    check(zul_graph_vector_create_internal(&w));
    check(zul_graph_vector_set_dense_internal(u, N, share, ZUL_GRAPH_FP32));
    check(zul_graph_vector_set_dense_internal(w, N, rank, ZUL_GRAPH_FP32));
    check(zul_graph_optimize_mxv_internal(a));
    for (int i = 0; i < N; ++i) rank[i] = 1.0f / N;
    for (int step = 0; step < 50; ++step) {
        for (int i = 0; i < N; ++i) {
            share[i] = damping * rank[i] / (pointers[i + 1] - pointers[i]);
            rank[i] = (1 - damping) / N;
        }
        check(zul_graph_vxm_internal(w, NULL, ZUL_GRAPH_ACCUMULATOR_PLUS, ZUL_GRAPH_PLUS_FIRST_FP32,
                                     u, a, NULL, 0, 0));
    }
    check(zul_graph_vector_destroy_internal(&u));
    check(zul_graph_vector_destroy_internal(&w));
}

int main(void) {
    const float damping = 0.85f;
    float rank[N];
    zul_graph_matrix_t a;
    for (int k = 0; k < 4 * RIM; ++k) edges[k] = 1;
    check(zul_graph_matrix_create_internal(&a));
    check(zul_graph_matrix_set_csr_internal(a, N, N, pointers, ZUL_GRAPH_INT32, neighbours,
                                            ZUL_GRAPH_INT32, edges, ZUL_GRAPH_BOOL));
    const int64_t triangles = count_triangles(a);
    page_rank(a, damping, rank);
    check(zul_graph_matrix_destroy_internal(&a));

    /* The hub gets a third of the rim's rank: hub = (1 - damping) / N + damping (1 - hub) / 3. */
    const double hub = ((1 - damping) / N + damping / 3) / (1 + damping / 3);
    printf("%d triangles; the hub's rank is %.5f (expected %.5f)\n", (int)triangles, rank[0], hub);
    return triangles == RIM && fabs(rank[0] - hub) < 1e-5 ? 0 : 1;
}
