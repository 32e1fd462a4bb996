/*
 * Makes a random power-law graph and holds a graph for both libraries. The generator codes each
 * edge as one integer, sorts and deduplicates these, and counts them into compressed rows, which a
 * Graph then takes over and passes to each side. set_peer_threads has to run before a Graph is
 * built, since GraphBLAS must be started first.
 */
#include "bench/graph/operands.h"

#include <algorithm>
#include <numeric>

#include "tests/support/matrix.h"

namespace zul::bench {

Rows power_law_graph(int scale, bool lower) {
    const int64_t n = int64_t{1} << scale;
    test::Random random;
    std::vector<int64_t> label(n);
    std::iota(label.begin(), label.end(), 0);
    for (int64_t i = 1; i < n; ++i) std::swap(label[i], label[random.below(i + 1)]);

    // Each edge descends through quadrants with the odds 57 : 19 : 19 : 5.
    std::vector<int64_t> edges;
    for (int64_t e = 0; e < (lower ? 8 : 16) * n; ++e) {
        int64_t i = 0, j = 0;
        for (int level = 0; level < scale; ++level) {
            const int64_t draw = random.below(100);
            i = 2 * i + (draw >= 76);
            // The comparisons give j's bit: a draw of 60 sets j alone, 80 sets i alone (1 ^ 1 ^ 0
            // = 0), and 97 sets both.
            j = 2 * j + ((draw >= 57) ^ (draw >= 76) ^ (draw >= 95));
        }
        i = label[i], j = label[j];
        if (lower && i < j) std::swap(i, j);
        // i * n + j sorts by row, then column, and / and % take it apart again.
        if (!lower || i != j) edges.push_back(i * n + j);
    }
    std::ranges::sort(edges);
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    Rows rows;
    rows.pointers.resize(n + 1);
    for (int64_t edge : edges) {
        // Counted one slot late, so that the running sum turns the counts into row starts.
        ++rows.pointers[edge / n + 1];
        rows.indices.push_back(edge % n);
        rows.values.push_back(1 + random.below(3));
    }
    std::partial_sum(rows.pointers.begin(), rows.pointers.end(), rows.pointers.begin());
    return rows;
}

void set_peer_threads(int threads) {
    [[maybe_unused]] static const GrB_Info started = GrB_init(GrB_NONBLOCKING);
    GxB_Global_Option_set(GxB_GLOBAL_NTHREADS, threads);
}

Graph::Graph(Rows source) : rows(std::move(source)) {
    const int64_t n = rows.count(), entries = rows.indices.size();
    zul_graph_matrix_create_internal(&ours);
    zul_graph_matrix_set_csr_internal(ours, n, n, rows.pointers.data(), ZUL_GRAPH_INT64,
                                      rows.indices.data(), ZUL_GRAPH_INT64, rows.values.data(),
                                      ZUL_GRAPH_FP32);
    GrB_Matrix_import_FP32(&theirs, GrB_FP32, n, n,
                           reinterpret_cast<GrB_Index*>(rows.pointers.data()),
                           reinterpret_cast<GrB_Index*>(rows.indices.data()), rows.values.data(),
                           n + 1, entries, entries, GrB_CSR_FORMAT);
    GrB_Matrix_wait(theirs, GrB_MATERIALIZE);
}

Graph::~Graph() {
    zul_graph_matrix_destroy_internal(&ours);
    GrB_Matrix_free(&theirs);
}

}  // namespace zul::bench
