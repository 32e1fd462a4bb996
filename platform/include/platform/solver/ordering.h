// Nested dissection: the library's recursions, and the core's services on graphs that they call.
// A service reports a failure in its error word, which it otherwise leaves alone.
#pragma once

#include <atomic>
#include <numeric>

#include "platform/solver/builds.h"
#include "support/buffer.h"
#include "support/spin_wait.h"

namespace zul::solver {

/// The entries of the eight options; unless the first is set, all take their defaults.
enum ordering_options : int {
    option_given,
    option_matching,
    option_initial_partition,
    option_refinement,
    option_debug,
    option_flags,
    option_pruning_factor,  ///< In tenths of the average degree.
    option_separators,
    ordering_option_count,
};

enum OrderingFlag : int { flag_compress = 1, flag_components = 2 };
enum OrderingOperation : int { edge_bisection = 3, node_bisection = 4 };
inline constexpr int debug_timers = 1;

/// Pieces up to this size go to minimum degree.
inline constexpr int minimum_degree_limit = 200;
inline constexpr float default_imbalance = 1.1f;
/// Compression is kept when it leaves less than this share of the vertices.
inline constexpr double compression_limit = 0.85;

struct OrderingSettings {
    int64_t coarsening_target = 100;
    int64_t debug_level = 0;
    int64_t matching = 3;           ///< 1 random, else by heavy edges.
    int64_t initial_partition = 1;  ///< 2 grows a separator, else it comes from an edge cut.
    int64_t refinement = 2;         ///< 1 two-sided, else one-sided.
    int64_t maximum_vertex_weight = 0;
    int64_t operation = node_bisection;
    int64_t pruning_factor = -1;
    int64_t separators = 1;
    int64_t flags = flag_compress;
};

/// Serves one thread at a time.
struct OrderingControl : OrderingSettings {
    Buffer<int32_t> workspace{};
    double total_seconds = 0;
    double separator_seconds = 0;
};

enum GraphSide : int32_t { side_left = 0, side_right = 1, side_separator = 2 };

/// Zero-based, with 32-bit indices in every build.
struct OrderingGraph {
    int32_t vertex_count = 0;
    Buffer<int32_t> xadj;
    Buffer<int32_t> adjncy;
    Buffer<int32_t> weights;
    Buffer<int32_t> label;  ///< The number of each vertex in the graph at the top.
    /// After a bisection: each vertex's GraphSide, and the separator's vertices.
    Buffer<int32_t> side;
    Buffer<int32_t> boundary;

    std::span<const int32_t> neighbours(int32_t v) const {
        return {adjncy.data() + xadj[v], adjncy.data() + xadj[v + 1]};
    }
    int64_t total_weight() const {
        return std::accumulate(weights.begin(), weights.end(), int64_t{0});
    }
};

/// Where a node of the dissection lies in the order and in `dissection_ranges`.
struct DissectionPlace {
    int64_t last_position;  ///< Its vertices take the positions just below this.
    int64_t first_leaf = 0;
    int64_t part_count = 0;
    int64_t separator_base = -1;  ///< Its separator is the pair after this; -1 for none.
};

/// A node on which a group of threads works together. The group's first member makes the
/// children, and all members leave together.
struct dissection_node {
    OrderingControl* control = nullptr;
    OrderingGraph* graph = nullptr;
    float imbalance = default_imbalance;
    DissectionPlace place{};
    int64_t level = 0;
    int64_t thread_count = 2;
    int64_t depth_limit = 0;

    // The routine's own.
    struct Split* split = nullptr;
    std::atomic<int> failure{0};
    zul_barrier_t barrier{};
};

namespace ksv {

// ---- The library ----

/// Orders a graph without loops whose edges are listed at both ends. `ranges` receives 2 p pairs of
/// positions, p being `part_count` rounded up to a power of two: the subdomains, one unused pair,
/// and the separators in pre-order. `error` must be 0 on entry.
ZUL_KSV_BY_WIDTH(metis_nodend_quarven_zrc,
                 void(const I* n, I* xadj, I* adjncy, const I* numbering, const I* options,
                      I* permutation, I* inverse_permutation, const I* thread_count, I* ranges,
                      I* part_count, I* error))

/// Orders one node and all below it, and releases its graph.
ZUL_KSV_BY_WIDTH(metis_mlevelnesteddissection_quarven,
                 void(OrderingControl* control, OrderingGraph* graph, I* order, I last_position,
                      I* ranges, I first_leaf, float imbalance, I part_count, I level_word,
                      I thread_count, I separator_base, I* error))

/// The same, called by each member i of a tkr::team of t >= 2, with half = i / (t / 2).
ZUL_KSV_BY_WIDTH(metis_mlevelnesteddissection_quarven_zrc,
                 void(const char* side, const int32_t* node_numbers, I half, I member,
                      dissection_node* node, I* order, I* ranges, I* error))

// ---- The core ----

ZUL_KSV_BY_WIDTH(metis_change2cnumbering, void(I n, I* xadj, I* adjncy))
/// The two permutations may be null.
ZUL_KSV_BY_WIDTH(metis_change2fnumberingorder,
                 void(I n, I* xadj, I* adjncy, I* permutation, I* inverse_permutation))

ZUL_KSV_BY_WIDTH(metis_inittimers, void(OrderingControl* control))
ZUL_KSV_BY_WIDTH(metis_seconds, double())
ZUL_KSV_BY_WIDTH(metis_printtimers, void(const OrderingControl* control))

// Three ways to make the graph at the top. One that outgrows 32 bits is ksv_bad_input.
ZUL_KSV_BY_WIDTH(metis_setupgraph,
                 void(OrderingGraph* graph, I n, const I* xadj, const I* adjncy, I* error))
/// Leaves out the vertices of more than `factor` times the average degree; `pruned_order` lists
/// them last.
ZUL_KSV_BY_WIDTH(metis_prunegraph,
                 void(OrderingControl* control, OrderingGraph* graph, I n, const I* xadj,
                      const I* adjncy, I* pruned_order, float factor, I* error))
/// Joins neighbours whose other neighbours are the same, if that leaves few enough vertices.
ZUL_KSV_BY_WIDTH(metis_compressgraph,
                 void(OrderingControl* control, OrderingGraph* graph, I n, const I* xadj,
                      const I* adjncy, I* group_starts, I* group_members, I* error))

/// For the graph and all that are split from it.
ZUL_KSV_BY_WIDTH(metis_allocateworkspace,
                 void(OrderingControl* control, const OrderingGraph* graph, I parts, I* error))
ZUL_KSV_BY_WIDTH(metis_freeworkspace, void(OrderingControl* control, const OrderingGraph* graph))

// A bisection depends on the graph and the settings alone: each starts from the same seed.
ZUL_KSV_BY_WIDTH(metis_mlevelnodebisectionmultiple,
                 void(OrderingControl* control, OrderingGraph* graph, const I* target_weights,
                      I* error, float imbalance))
ZUL_KSV_BY_WIDTH(metis_mleveledgebisection,
                 void(OrderingControl* control, OrderingGraph* graph, const I* target_weights,
                      I* error, float imbalance))
/// Turns an edge cut into the smallest separator that covers it.
ZUL_KSV_BY_WIDTH(metis_constructmincoverseparator,
                 void(OrderingControl* control, OrderingGraph* graph, I* error, float imbalance))

ZUL_KSV_BY_WIDTH(metis_splitgraphorder, void(OrderingControl* control, const OrderingGraph* graph,
                                             OrderingGraph* left, OrderingGraph* right, I* error))

// These two write order[label[v]], for the positions just below `last_position`.
ZUL_KSV_BY_WIDTH(metis_mmdorder, void(OrderingControl* control, const OrderingGraph* graph,
                                      I* order, I last_position, I* error))
/// Dissects each connected component by itself.
ZUL_KSV_BY_WIDTH(metis_mlevelnesteddissectioncc,
                 void(OrderingControl* control, OrderingGraph* graph, I* order, float imbalance,
                      I last_position, I* error))

}  // namespace ksv
}  // namespace zul::solver
