// Matrix times sparse vector against GraphBLAS on one thread, with sorted output. Both sides
// compute x A from A's rows, which are the columns of its transpose: no form has to be built.
#include <algorithm>
#include <chrono>
#include <set>

#include "bench/graph/operands.h"
#include "bench/support/compare.h"
#include "tests/support/matrix.h"

namespace zul::bench {
namespace {

/// Each row has one entry in every sixteenth of the columns.
Rows uniform_graph(int scale) {
    const int64_t n = int64_t{1} << scale, band = n / 16;
    test::Random random;
    Rows rows;
    for (int64_t k = 0; k < 16 * n; ++k) {
        rows.indices.push_back(k % 16 * band + random.below(band));
        rows.values.push_back(1 + k % 3);
        if (k % 16 == 15) rows.pointers.push_back(k + 1);
    }
    return rows;
}

Rows grid_graph(int64_t side) {
    Rows rows;
    for (int64_t v = 0; v < side * side; ++v) {
        if (v >= side) rows.indices.push_back(v - side);
        if (v % side > 0) rows.indices.push_back(v - 1);
        if (v % side < side - 1) rows.indices.push_back(v + 1);
        if (v + side < side * side) rows.indices.push_back(v + side);
        rows.pointers.push_back(rows.indices.size());
    }
    rows.values.assign(rows.indices.size(), 1);
    return rows;
}

/// A vector on each side.
struct Vectors {
    Vectors(int64_t n, GrB_Type type) {
        zul_graph_vector_create_internal(&ours);
        GrB_Vector_new(&theirs, type, n);
    }
    Vectors(const Vectors&) = delete;
    ~Vectors() {
        zul_graph_vector_destroy_internal(&ours);
        GrB_Vector_free(&theirs);
    }

    zul_graph_vector_t ours = nullptr;
    GrB_Vector theirs = nullptr;
};

/// y = x A over plus_times in fp32, for a random x.
struct Product {
    Product(int scale, size_t entries)
        : a(uniform_graph(scale)), x(a.rows.count(), GrB_FP32), y(a.rows.count(), GrB_FP32) {
        test::Random random;
        std::set<int64_t> chosen;
        while (chosen.size() < entries) chosen.insert(random.below(a.rows.count()));
        for (int64_t i : chosen) {
            indices.push_back(i);
            values.push_back(1 + i % 5);
            GrB_Vector_setElement_FP32(x.theirs, values.back(), i);
        }
        GrB_Vector_wait(x.theirs, GrB_MATERIALIZE);
        zul_graph_vector_set_sparse_internal(x.ours, a.rows.count(), entries, indices.data(),
                                             ZUL_GRAPH_INT64, values.data(), ZUL_GRAPH_FP32);
    }

    void run_zul() {
        zul_graph_vxm_internal(y.ours, nullptr, 0, ZUL_GRAPH_PLUS_TIMES_FP32, x.ours, a.ours,
                               nullptr, 0, 0);
    }
    void run_peer() {
        GrB_vxm(y.theirs, nullptr, nullptr, GrB_PLUS_TIMES_SEMIRING_FP32, x.theirs, a.theirs,
                nullptr);
        GrB_Vector_wait(y.theirs, GrB_MATERIALIZE);
    }

    bool agree() const {
        int64_t entries = 0;
        void *rows = nullptr, *sums = nullptr;
        zul_graph_vector_get_sparse_internal(y.ours, 0, &entries, &rows, 0, &sums, 0);
        GrB_Index count = entries;
        std::vector<GrB_Index> peer_rows(count);
        std::vector<float> peer_sums(count);
        return GrB_Vector_extractTuples_FP32(peer_rows.data(), peer_sums.data(), &count,
                                             y.theirs) == GrB_SUCCESS &&
               entries > 0 && count == GrB_Index(entries) &&
               std::equal(peer_rows.begin(), peer_rows.end(), static_cast<GrB_Index*>(rows)) &&
               std::equal(peer_sums.begin(), peer_sums.end(), static_cast<float*>(sums));
    }

    Graph a;
    Vectors x, y;
    std::vector<int64_t> indices;
    std::vector<float> values;
};

ZUL_BENCH(mxspv) {
    set_peer_threads(1);
    Product p(size(20, 12), 1000);
    compare({.name = "mxspv fp32 n=" + std::to_string(p.a.rows.count()),
             .peer = "GraphBLAS, one thread",
             .aim = 0.8,
             .run_zul = [&] { p.run_zul(); },
             .run_peer = [&] { p.run_peer(); },
             .agree = [&] { return p.agree(); },
             .rounds = 9});
}

ZUL_BENCH(mxspv_scaling) {
    set_peer_threads(1);
    const auto best_time = [](int scale) {
        Product p(scale, 100);
        std::chrono::duration<double> best(1);
        for (int round = 0; round < 200; ++round) {
            const auto start = std::chrono::steady_clock::now();
            p.run_zul();
            best = std::min<decltype(best)>(best, std::chrono::steady_clock::now() - start);
        }
        return best;
    };
    report("mxspv, 100 entries", best_time(size(22, 14)) / best_time(size(16, 10)),
           "time on a large matrix over that on a small one; the aim is about 1");
}

/// frontier<not levels> = frontier A, from vertex 0 until the frontier is empty.
void search_with_zul(const Graph& a, std::vector<int32_t>& levels) {
    const int64_t n = levels.size();
    Vectors frontier(n, GrB_BOOL), seen(n, GrB_INT32);
    zul_graph_descriptor_t flags;
    zul_graph_descriptor_create_internal(&flags);
    zul_graph_descriptor_set_field_internal(flags, ZUL_GRAPH_FIELD_MASK, ZUL_GRAPH_COMPLEMENT);
    int64_t source = 0, count = 1;
    uint8_t truth = 1;
    void* vertices = &source;
    std::ranges::fill(levels, 0);
    zul_graph_vector_set_dense_internal(seen.ours, n, levels.data(), ZUL_GRAPH_INT32);
    zul_graph_vector_set_sparse_internal(frontier.ours, n, 1, &source, ZUL_GRAPH_INT64, &truth,
                                         ZUL_GRAPH_BOOL);
    for (int32_t level = 1; count > 0; ++level) {
        for (int64_t k = 0; k < count; ++k) levels[static_cast<int64_t*>(vertices)[k]] = level;
        if (zul_graph_vxm_internal(frontier.ours, seen.ours, 0, ZUL_GRAPH_ANY_PAIR_BOOL,
                                   frontier.ours, a.ours, flags, 0, 0))
            break;
        zul_graph_vector_get_sparse_internal(frontier.ours, 0, &count, &vertices, 0, 0, 0);
    }
    zul_graph_descriptor_destroy_internal(&flags);
}

void search_with_peer(const Graph& a, GrB_Vector levels) {
    const int64_t n = a.rows.count();
    Vectors frontier(n, GrB_BOOL);
    GrB_Vector_assign_INT32(levels, nullptr, nullptr, 0, GrB_ALL, n, nullptr);
    GrB_Vector_setElement_BOOL(frontier.theirs, true, 0);
    GrB_Index count = 1;
    for (int32_t level = 1; count > 0; ++level) {
        GrB_Vector_assign_INT32(levels, frontier.theirs, nullptr, level, GrB_ALL, n, GrB_DESC_S);
        GrB_vxm(frontier.theirs, levels, nullptr, GxB_ANY_PAIR_BOOL, frontier.theirs, a.theirs,
                GrB_DESC_RC);
        GrB_Vector_wait(frontier.theirs, GrB_MATERIALIZE);
        GrB_Vector_nvals(&count, frontier.theirs);
    }
}

ZUL_BENCH(mxspv_search) {
    set_peer_threads(1);
    const int64_t side = size(1000, 30);
    const Graph a(grid_graph(side));
    std::vector<int32_t> levels(side * side), peer_levels(side * side);
    Vectors peer(side * side, GrB_INT32);
    compare({.name = "grid search side=" + std::to_string(side),
             .peer = "GraphBLAS, one thread",
             .aim = 0.5,
             .run_zul = [&] { search_with_zul(a, levels); },
             .run_peer = [&] { search_with_peer(a, peer.theirs); },
             .agree =
                 [&] {
                     GrB_Index count = peer_levels.size();
                     GrB_Vector_extractTuples_INT32(nullptr, peer_levels.data(), &count,
                                                    peer.theirs);
                     return levels == peer_levels;
                 }});
}

}  // namespace
}  // namespace zul::bench
