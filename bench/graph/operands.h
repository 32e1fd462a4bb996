// A benchmark's graph, held for Zul and for GraphBLAS.
#pragma once

#include <cstdint>
#include <vector>

#include "zul/graph.h"

extern "C" {
#include <GraphBLAS.h>
}

namespace zul::bench {

/// The rows of a square matrix, with ascending columns.
struct Rows {
    std::vector<int64_t> pointers{0}, indices;
    std::vector<float> values;

    int64_t count() const { return pointers.size() - 1; }
};

/// 2^scale vertices with power-law degrees and shuffled numbers, and about 16 entries a row before
/// repeated edges are dropped. With `lower`, the strict lower triangle of such an undirected graph.
Rows power_law_graph(int scale, bool lower = false);

/// Starts GraphBLAS if need be, and sets its number of threads.
void set_peer_threads(int threads);

struct Graph {
    explicit Graph(Rows source);
    Graph(const Graph&) = delete;
    ~Graph();

    Rows rows;
    zul_graph_matrix_t ours = nullptr;
    GrB_Matrix theirs = nullptr;
};

}  // namespace zul::bench
