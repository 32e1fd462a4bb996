/* Breadth-first search of a directed graph by products with a sparse frontier, checked against a
   plain queue search. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zul/graph.h>

/* Vertex i has edges to 2 i and to 3 i + 1, modulo N. Not every vertex can be reached. */
enum { N = 999, SOURCE = 1 };
static int32_t pointers[N + 1], targets[2 * N];
static uint8_t edges[2 * N];

static void check(zul_graph_status status) {
    if (status == ZUL_GRAPH_SUCCESS) return;
    fprintf(stderr, "a graph call failed with status %d\n", (int)status);
    exit(1);
}

/* The source gets level 1, and a vertex out of reach keeps 0. So the levels are also the mask of
   the vertices seen: frontier<not levels> = frontier A. */
static void search_by_products(zul_graph_matrix_t a, int32_t* levels) {
    int32_t source = SOURCE;
    uint8_t truth = 1;
    zul_graph_vector_t frontier, seen;
    zul_graph_descriptor_t unseen_only;
    check(zul_graph_vector_create_internal(&frontier));
    check(zul_graph_vector_create_internal(&seen));
    check(zul_graph_descriptor_create_internal(&unseen_only));
    check(zul_graph_vector_set_sparse_internal(frontier, N, 1, &source, ZUL_GRAPH_INT32, &truth,
                                               ZUL_GRAPH_BOOL));
    check(zul_graph_vector_set_dense_internal(seen, N, levels, ZUL_GRAPH_INT32));
    check(zul_graph_descriptor_set_field_internal(unseen_only, ZUL_GRAPH_FIELD_MASK,
                                                  ZUL_GRAPH_COMPLEMENT));
    for (int32_t level = 1;; ++level) {
        int64_t count;
        void* vertices;
        check(zul_graph_vector_get_sparse_internal(frontier, NULL, &count, &vertices, NULL, NULL,
                                                   NULL));
        if (count == 0) break;
        for (int64_t k = 0; k < count; ++k) levels[((int32_t*)vertices)[k]] = level;
        check(zul_graph_vxm_internal(frontier, seen, ZUL_GRAPH_ACCUMULATOR_NONE,
                                     ZUL_GRAPH_ANY_PAIR_BOOL, frontier, a, unseen_only, 0, 0));
    }
    check(zul_graph_descriptor_destroy_internal(&unseen_only));
    check(zul_graph_vector_destroy_internal(&seen));
    check(zul_graph_vector_destroy_internal(&frontier));
}

/* Returns the number of vertices reached. */
static int search_by_queue(int32_t* levels) {
    int32_t queue[N] = {SOURCE};
    int end = 1;
    levels[SOURCE] = 1;
    for (int next = 0; next < end; ++next) {
        const int32_t vertex = queue[next];
        for (int32_t k = pointers[vertex]; k < pointers[vertex + 1]; ++k) {
            if (levels[targets[k]]) continue;
            levels[targets[k]] = levels[vertex] + 1;
            queue[end++] = targets[k];
        }
    }
    return end;
}

int main(void) {
    static int32_t levels[N], expected[N];
    zul_graph_matrix_t a;
    for (int32_t i = 0; i < N; ++i) {
        targets[2 * i] = 2 * i % N;
        targets[2 * i + 1] = (3 * i + 1) % N;
        pointers[i + 1] = 2 * i + 2;
    }
    check(zul_graph_matrix_create_internal(&a));
    check(zul_graph_matrix_set_csr_internal(a, N, N, pointers, ZUL_GRAPH_INT32, targets,
                                            ZUL_GRAPH_INT32, edges, ZUL_GRAPH_BOOL));
    search_by_products(a, levels);
    check(zul_graph_matrix_destroy_internal(&a));

    printf("%d of %d vertices reached\n", search_by_queue(expected), N);
    return memcmp(levels, expected, sizeof levels) != 0;
}
