// Bisections of a graph: vertex separators and edge cuts from METIS, and the cover of a cut.
#include <metis.h>

#include <cstdlib>
#include <mutex>

#include "platform/solver/codes.h"
#include "platform/solver/ordering.h"

namespace zul::solver {
namespace {

static_assert(std::is_same_v<idx_t, int32_t>);

/// METIS seeds and draws from the C library's one generator. So calls take turns, which makes their
/// results repeatable, and use a state of their own, which leaves the application's sequence alone.
class PrivateGenerator {
public:
    PrivateGenerator() : lock_(mutex_), previous_(initstate(1, state_, sizeof state_)) {}
    ~PrivateGenerator() { setstate(previous_); }

private:
    static inline std::mutex mutex_;
    alignas(int32_t) static inline char state_[128];
    std::lock_guard<std::mutex> lock_;
    char* previous_;
};

struct MetisOptions {
    idx_t values[METIS_NOPTIONS];

    MetisOptions(const OrderingSettings& settings, float imbalance) {
        METIS_SetDefaultOptions(values);
        values[METIS_OPTION_CTYPE] = settings.matching == 1 ? METIS_CTYPE_RM : METIS_CTYPE_SHEM;
        values[METIS_OPTION_UFACTOR] = std::max(1L, std::lround(1000 * (imbalance - 1)));
    }
};

int status_of(int metis_status) {
    return metis_status == METIS_OK             ? ksv_success
           : metis_status == METIS_ERROR_MEMORY ? ksv_no_memory
                                                : ksv_bad_input;
}

/// Sets `side` by `cut()`, or simply halves a graph without edges, which METIS cannot take.
int assign_sides(OrderingGraph& graph, auto cut) {
    const int32_t n = graph.vertex_count;
    graph.side = Buffer<int32_t>(n);
    if (!graph.side) return ksv_no_memory;
    if (graph.xadj[n] == 0) {
        for (int32_t v = 0; v < n; ++v) graph.side[v] = v < n / 2 ? side_left : side_right;
        return ksv_success;
    }
    const PrivateGenerator generator;
    return status_of(cut());
}

/// In descending order, so that the separator keeps the order of its vertices.
int list_boundary(OrderingGraph& graph) {
    graph.boundary = Buffer<int32_t>(std::ranges::count(graph.side, side_separator));
    if (!graph.boundary) return ksv_no_memory;
    for (int32_t v = graph.vertex_count - 1, count = 0; v >= 0; --v) {
        if (graph.side[v] == side_separator) graph.boundary[count++] = v;
    }
    return ksv_success;
}

template <Index I>
void bisect_by_nodes(OrderingControl* control, OrderingGraph* graph, const I*, I* error,
                     float imbalance) {
    MetisOptions options(*control, imbalance);
    options.values[METIS_OPTION_IPTYPE] =
        control->initial_partition == 2 ? METIS_IPTYPE_NODE : METIS_IPTYPE_EDGE;
    options.values[METIS_OPTION_RTYPE] =
        control->refinement == 1 ? METIS_RTYPE_SEP2SIDED : METIS_RTYPE_SEP1SIDED;
    options.values[METIS_OPTION_NSEPS] = std::clamp<int64_t>(control->separators, 1, INT32_MAX);
    options.values[METIS_OPTION_COMPRESS] = (control->flags & flag_compress) != 0;
    int code = assign_sides(*graph, [&] {
        idx_t size = 0;
        return METIS_ComputeVertexSeparator(&graph->vertex_count, graph->xadj.data(),
                                            graph->adjncy.data(), graph->weights.data(),
                                            options.values, &size, graph->side.data());
    });
    if (!code) code = list_boundary(*graph);
    if (code) *error = code;
}

template <Index I>
void bisect_by_edges(OrderingControl* control, OrderingGraph* graph, const I* target_weights,
                     I* error, float imbalance) {
    MetisOptions options(*control, imbalance);
    const int code = assign_sides(*graph, [&] {
        idx_t constraints = 1, parts = 2, cut = 0;
        const float first = float(target_weights[0]) / (target_weights[0] + target_weights[1]);
        ::real_t shares[2] = {first, 1 - first};
        return METIS_PartGraphRecursive(&graph->vertex_count, &constraints, graph->xadj.data(),
                                        graph->adjncy.data(), graph->weights.data(), nullptr,
                                        nullptr, &parts, shares, nullptr, options.values, &cut,
                                        graph->side.data());
    });
    if (code) *error = code;
}

/// The cut edges form a bipartite graph. By König's theorem, a largest matching in it yields a
/// smallest cover: of each matched pair the right vertex if an alternating path from a free left
/// vertex reaches it, and else the left one.
class CutCover {
public:
    explicit CutCover(OrderingGraph& graph)
        : graph_(graph),
          mate_(Buffer<int32_t>::filled(graph.vertex_count, -1)),
          reached_from_(Buffer<int32_t>::filled(graph.vertex_count, -1)),
          queue_(graph.vertex_count) {}

    int run() {
        if (!mate_ || !reached_from_ || !queue_) return ksv_no_memory;
        for (int32_t v = 0; v < graph_.vertex_count; ++v) {
            if (graph_.side[v] == side_left) augment_from(v);
        }
        for (int32_t v = 0; v < graph_.vertex_count; ++v) {
            if (graph_.side[v] != side_right || mate_[v] < 0) continue;
            graph_.side[reached_from_[v] >= 0 ? v : mate_[v]] = side_separator;
        }
        return list_boundary(graph_);
    }

private:
    /// A search that fails keeps its marks: no later path can end in what it has reached.
    void augment_from(int32_t root) {
        int32_t reached = 0;
        for (int32_t next = 0, left = root;; left = mate_[queue_[next++]]) {
            for (int32_t right : graph_.neighbours(left)) {
                if (graph_.side[right] != side_right || reached_from_[right] >= 0) continue;
                reached_from_[right] = left;
                queue_[reached++] = right;
                if (mate_[right] >= 0) continue;
                while (right >= 0) {
                    mate_[right] = reached_from_[right];
                    right = std::exchange(mate_[mate_[right]], right);
                }
                for (int32_t v : queue_.span().first(reached)) reached_from_[v] = -1;
                return;
            }
            if (next == reached) return;
        }
    }

    OrderingGraph& graph_;
    Buffer<int32_t> mate_;
    Buffer<int32_t> reached_from_;  ///< By right vertex.
    Buffer<int32_t> queue_;         ///< Right vertices.
};

template <Index I>
void cover_cut(OrderingControl*, OrderingGraph* graph, I* error, float) {
    if (const int code = CutCover(*graph).run()) *error = code;
}

}  // namespace

ZUL_KSV_EXPORT_BY_WIDTH(metis_mlevelnodebisectionmultiple, bisect_by_nodes<I>)
ZUL_KSV_EXPORT_BY_WIDTH(metis_mleveledgebisection, bisect_by_edges<I>)
ZUL_KSV_EXPORT_BY_WIDTH(metis_constructmincoverseparator, cover_cut<I>)

}  // namespace zul::solver
