// Matrix times sparse vector against GraphBLAS on one thread, with sorted output. Both sides
// compute x A from A's rows, which are the columns of its transpose: no form has to be built.
#include <algorithm>
#include <chrono>
#include <numeric>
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

/// Each row has 16 columns drawn at random, fewer where a column is drawn twice.
Rows random_graph(int scale) {
    const int64_t n = int64_t{1} << scale;
    test::Random random;
    Rows rows;
    std::vector<int64_t> columns(16);
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t& j : columns) j = random.below(n);
        std::ranges::sort(columns);
        const auto last = std::unique(columns.begin(), columns.end());
        rows.indices.insert(rows.indices.end(), columns.begin(), last);
        rows.pointers.push_back(rows.indices.size());
    }
    rows.values.assign(rows.indices.size(), 1);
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

/// The first vertex of the most entries, from which a search reaches the most.
int64_t busiest(const Rows& rows) {
    int64_t best = 0;
    for (int64_t i = 0; i < rows.count(); ++i) {
        if (rows.pointers[i + 1] - rows.pointers[i] > rows.pointers[best + 1] - rows.pointers[best])
            best = i;
    }
    return best;
}

/// frontier<not levels> = frontier A, from the busiest vertex until the frontier is empty.
void search_with_zul(const Graph& a, std::vector<int32_t>& levels) {
    const int64_t n = levels.size();
    Vectors frontier(n, GrB_BOOL), seen(n, GrB_INT32);
    zul_graph_descriptor_t flags;
    zul_graph_descriptor_create_internal(&flags);
    zul_graph_descriptor_set_field_internal(flags, ZUL_GRAPH_FIELD_MASK, ZUL_GRAPH_COMPLEMENT);
    int64_t source = busiest(a.rows), count = 1;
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
    GrB_Vector_setElement_BOOL(frontier.theirs, true, busiest(a.rows));
    GrB_Index count = 1;
    for (int32_t level = 1; count > 0; ++level) {
        GrB_Vector_assign_INT32(levels, frontier.theirs, nullptr, level, GrB_ALL, n, GrB_DESC_S);
        GrB_vxm(frontier.theirs, levels, nullptr, GxB_ANY_PAIR_BOOL, frontier.theirs, a.theirs,
                GrB_DESC_RC);
        GrB_Vector_wait(frontier.theirs, GrB_MATERIALIZE);
        GrB_Vector_nvals(&count, frontier.theirs);
    }
}

/// A whole search on each side, which must give the same levels.
void search_both(const Graph& a, const std::string& name, double aim) {
    const int64_t n = a.rows.count();
    std::vector<int32_t> levels(n), peer_levels(n);
    Vectors peer(n, GrB_INT32);
    compare({.name = name,
             .peer = "GraphBLAS, one thread",
             .aim = aim,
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

ZUL_BENCH(mxspv_search) {
    set_peer_threads(1);
    const int64_t side = size(1000, 30);
    const Graph a(grid_graph(side));
    search_both(a, "grid search side=" + std::to_string(side), 0.5);
}

ZUL_BENCH(mxspv_search_power_law) {
    set_peer_threads(1);
    const Graph a(power_law_graph(size(20, 10)));
    // Its middle levels reach most vertices, so they pay as the large steps below do.
    search_both(a, "R-MAT search n=" + std::to_string(a.rows.count()), 0.4);
}

/// One step of a search: frontier<not seen> = frontier A over any_pair, with a frontier of
/// random vertices and as many other vertices seen before. Both sides read A by rows.
struct SearchStep {
    SearchStep(const Graph& graph, double fraction)
        : a(graph),
          x(graph.rows.count(), GrB_BOOL),
          y(graph.rows.count(), GrB_BOOL),
          mask(graph.rows.count(), GrB_INT32) {
        const int64_t n = a.rows.count(), count = std::max<int64_t>(1, int64_t(fraction * n));
        test::Random random;
        seen.assign(n, 0);
        std::set<int64_t> chosen;
        while (int64_t(chosen.size()) < count) chosen.insert(random.below(n));
        frontier.assign(chosen.begin(), chosen.end());
        truth.assign(count, 1);
        for (int64_t i : frontier) seen[i] = 1;
        for (int64_t k = 0; k < count; ++k) seen[random.below(n)] = 1;
        for (int64_t i : frontier) GrB_Vector_setElement_BOOL(x.theirs, true, i);
        GrB_Vector_wait(x.theirs, GrB_MATERIALIZE);
        std::vector<GrB_Index> all(n);
        std::iota(all.begin(), all.end(), 0);
        GrB_Vector_build_INT32(mask.theirs, all.data(), seen.data(), n, nullptr);
        GrB_Vector_wait(mask.theirs, GrB_MATERIALIZE);
        zul_graph_vector_set_sparse_internal(x.ours, n, count, frontier.data(), ZUL_GRAPH_INT64,
                                             truth.data(), ZUL_GRAPH_BOOL);
        zul_graph_vector_set_dense_internal(mask.ours, n, seen.data(), ZUL_GRAPH_INT32);
        zul_graph_descriptor_create_internal(&flags);
        zul_graph_descriptor_set_field_internal(flags, ZUL_GRAPH_FIELD_MASK, ZUL_GRAPH_COMPLEMENT);
    }
    SearchStep(const SearchStep&) = delete;
    ~SearchStep() { zul_graph_descriptor_destroy_internal(&flags); }

    void run_zul() {
        zul_graph_vxm_internal(y.ours, mask.ours, 0, ZUL_GRAPH_ANY_PAIR_BOOL, x.ours, a.ours, flags,
                               0, 0);
    }
    void run_peer() {
        GrB_vxm(y.theirs, mask.theirs, nullptr, GxB_ANY_PAIR_BOOL, x.theirs, a.theirs, GrB_DESC_RC);
        GrB_Vector_wait(y.theirs, GrB_MATERIALIZE);
    }

    bool agree() const {
        int64_t entries = 0;
        void* rows = nullptr;
        zul_graph_vector_get_sparse_internal(y.ours, 0, &entries, &rows, 0, 0, 0);
        GrB_Index count = 0;
        GrB_Vector_nvals(&count, y.theirs);
        std::vector<GrB_Index> peer_rows(count);
        return GrB_Vector_extractTuples_BOOL(peer_rows.data(), nullptr, &count, y.theirs) ==
                   GrB_SUCCESS &&
               entries > 0 && count == GrB_Index(entries) &&
               std::equal(peer_rows.begin(), peer_rows.end(), static_cast<int64_t*>(rows));
    }

    const Graph& a;
    Vectors x, y, mask;
    std::vector<int64_t> frontier;
    std::vector<uint8_t> truth;
    std::vector<int32_t> seen;
    zul_graph_descriptor_t flags = nullptr;
};

/// The aim is the peer's speed at every frontier. Under the dense mask of the vertices seen, every
/// product goes into the table, every row it reaches is sorted, and the filter then drops the rows
/// seen. From a frontier of a tenth of the vertices, where the products are about as many as the
/// vertices, the table, two to four slots of eight bytes a product, is many times the caches, and
/// each product reads and writes back a line of memory where the peer's byte a vertex stays in
/// cache: that road holds those steps below the peer's speed, so those lines show short.
constexpr double step_aim = 1.0;

ZUL_BENCH(search_steps) {
    set_peer_threads(1);
    for (const bool power_law : {true, false}) {
        const Graph a(power_law ? power_law_graph(size(20, 10)) : random_graph(size(20, 10)));
        for (double percent : {0.1, 1.0, 10.0, 30.0}) {
            SearchStep step(a, percent / 100);
            compare({.name = std::string(power_law ? "R-MAT" : "random") +
                             " search step n=" + std::to_string(a.rows.count()) + ", frontier " +
                             std::to_string(percent).substr(0, 4) + "%",
                     .peer = "GraphBLAS, one thread",
                     .aim = step_aim,
                     .run_zul = [&] { step.run_zul(); },
                     .run_peer = [&] { step.run_peer(); },
                     .agree = [&] { return step.agree(); },
                     .rounds = 5});
        }
    }
}

}  // namespace
}  // namespace zul::bench
