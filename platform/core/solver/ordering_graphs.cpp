// The graphs of the nested dissection: making the one at the top, and splitting them.
#include <functional>

#include "platform/solver/codes.h"
#include "platform/solver/ordering.h"

namespace zul::solver {
namespace {

/// Borrowed adjacency lists of either width.
template <Index I>
struct Lists {
    // Offsets from 0, one more than there are vertices. With xadj = {0, 2, 3}, vertex 0 owns
    // adjncy[0..1] and vertex 1 owns adjncy[2].
    const I* xadj;
    const I* adjncy;

    std::span<const I> of(int64_t v) const { return {adjncy + xadj[v], adjncy + xadj[v + 1]}; }
};

/// Makes the graph of `count` vertices, with unit weights and their own numbers as labels. Vertex v
/// has the neighbours of `source(v)` that `rename` gives a number, and not -1.
template <Index I>
int build(OrderingGraph& graph, int64_t count, Lists<I> lists, auto source, auto rename) {
    // Adds up the source lists at full length, in 64 bits. Renaming can only drop entries, so the
    // second pass below cannot run past this room.
    int64_t room = 0;
    for (int64_t v = 0; v < count; ++v) room += lists.of(source(v)).size();
    // A graph of INT32_MAX vertices is refused because its count + 1 offsets would not fit, while
    // exactly INT32_MAX entries still fit as the last offset.
    if (count >= INT32_MAX || room > INT32_MAX) return ksv_bad_input;
    graph = {static_cast<int32_t>(count),
             Buffer<int32_t>(count + 1),
             Buffer<int32_t>(room),
             Buffer<int32_t>::filled(count, 1),
             Buffer<int32_t>(count),
             {},
             {}};
    if (!graph.xadj || !graph.adjncy || !graph.weights || !graph.label) return ksv_no_memory;

    int32_t edges = graph.xadj[0] = 0;
    for (int32_t v = 0; v < count; ++v) {
        for (I neighbour : lists.of(source(v))) {
            const int64_t number = rename(neighbour);
            // The self-loop test compares new numbers, so it must come after the renaming.
            // Neighbours renamed to -1 vanish here too.
            if (number >= 0 && number != v) graph.adjncy[edges++] = number;
        }
        graph.xadj[v + 1] = edges;
        graph.label[v] = v;
    }
    return ksv_success;
}

/// The subgraph on `vertices`, with the parent's weights and labels.
int extract(const OrderingGraph& parent, std::span<const int32_t> vertices, auto rename,
            OrderingGraph& part) {
    // `rename` must give vertices[i] the number i and everything outside the part -1. Otherwise
    // the lists would not match the weights and labels, which are copied by position.
    const Lists<int32_t> lists{parent.xadj.data(), parent.adjncy.data()};
    const int error = build(
        part, vertices.size(), lists, [&](int64_t v) { return vertices[v]; }, rename);
    for (int32_t v = 0; !error && v < part.vertex_count; ++v) {
        part.weights[v] = parent.weights[vertices[v]];
        // Copies the parent's label instead of keeping the new number, so a part of a part still
        // names its vertices as the graph at the top does.
        part.label[v] = parent.label[vertices[v]];
    }
    return error;
}

// Leaves *error untouched on success, so an earlier code is not wiped out by a later step that
// works.
template <Index I>
void report(I* error, int code) {
    if (code != ksv_success) *error = code;
}

template <Index I>
void set_up_graph(OrderingGraph* graph, I n, const I* xadj, const I* adjncy, I* error) {
    report(error, build(*graph, n, Lists<I>{xadj, adjncy}, std::identity{}, std::identity{}));
}

template <Index I>
void prune_graph(OrderingControl*, OrderingGraph* graph, I n, const I* xadj, const I* adjncy,
                 I* pruned_order, float factor, I* error) {
    const Buffer<I> number(n);
    if (!number) return report(error, ksv_no_memory);
    // The limit is `factor` times the average list length. With 12 entries over 4 vertices and a
    // factor of 1.5 it is 4.5, so a list of 5 is dense. An empty graph skips the division by n.
    const double limit = n > 0 ? double(factor) * xadj[n] / n : 0;
    I kept = 0, pruned = n;
    for (I v = 0; v < n; ++v) {
        const bool dense = xadj[v + 1] - xadj[v] > limit;
        number[v] = dense ? -1 : kept;
        // Kept vertices fill the order from the front and dense ones from the back. If vertex 1 of
        // 4 is dense, the order is 0, 2, 3, 1 and `number` is 0, -1, 1, 2.
        pruned_order[dense ? --pruned : kept++] = v;
    }
    // The front of pruned_order undoes `number`, so it serves as the source of each new vertex.
    // The labels are the compacted numbers, and pruned_order leads from them back to the caller's.
    report(error, build(
                      *graph, kept, Lists<I>{xadj, adjncy},
                      [&](int64_t v) { return pruned_order[v]; }, [&](I v) { return number[v]; }));
}

/// Gives each vertex the lowest one with the same neighbours, itself counted among them.
template <Index I>
bool find_twins(I n, Lists<I> lists, I* leader) {
    const auto mix = [](uint64_t v) {
        v = (v + 1) * 0x9e3779b97f4a7c15;
        return (v ^ v >> 32) * 0xbf58476d1ce4e5b9;
    };
    const Buffer<uint64_t> key(n);
    // Holds the last leader that marked a vertex. Since each leader writes its own number, the
    // marks need no clearing between leaders.
    const auto seen_by = Buffer<I>::filled(n, -1);
    if (!key || !seen_by) return false;
    for (I v = 0; v < n; ++v) {
        key[v] = mix(v);
        // A sum does not depend on the order of the neighbours, and v's own share makes twins
        // agree although neither lists itself. Wraparound is harmless in unsigned arithmetic.
        for (I u : lists.of(v)) key[v] += mix(u);
        leader[v] = v;
    }
    // Twins are neighbours, so each leader needs to look at its own list only.
    for (I v = 0; v < n; ++v) {
        if (leader[v] != v) continue;
        // A twin of v has v in its list, so v must carry the mark as well.
        seen_by[v] = v;
        for (I u : lists.of(v)) seen_by[u] = v;
        for (I u : lists.of(v)) {
            // Equal keys are only a hint, and cheap to compare. Equal lengths and marks on all of
            // u's neighbours then prove the sets equal, provided no list repeats an entry.
            if (u > v && leader[u] == u && key[u] == key[v] &&
                lists.of(u).size() == lists.of(v).size() &&
                std::ranges::all_of(lists.of(u), [&](I w) { return seen_by[w] == v; })) {
                leader[u] = v;
            }
        }
    }
    return true;
}

template <Index I>
void compress_graph(OrderingControl*, OrderingGraph* graph, I n, const I* xadj, const I* adjncy,
                    I* group_starts, I* group_members, I* error) {
    const Lists<I> lists{xadj, adjncy};
    const Buffer<I> leader(n), group(n);
    if (!leader || !group || !find_twins(n, lists, leader.data()))
        return report(error, ksv_no_memory);
    I groups = 0;
    // A leader is never above its members, so its group number is already set when they ask for
    // it. Leaders 0, 1, 0, 3 give groups 0, 1, 0, 2.
    for (I v = 0; v < n; ++v) group[v] = leader[v] == v ? groups++ : group[leader[v]];
    // With too little to gain, the graph keeps all n vertices and the two group arrays are left
    // unwritten.
    if (groups >= compression_limit * n) return set_up_graph(graph, n, xadj, adjncy, error);

    // Each start first marks its group's end, and moves down as the members are placed.
    std::fill_n(group_starts, groups + 1, 0);
    // Groups 0, 1, 0, 2 give counts 2, 1, 1, 0, then ends 2, 3, 4, 4, and after placing the starts
    // 0, 2, 3, 4 with members 0, 2, 1, 3.
    for (I v = 0; v < n; ++v) ++group_starts[group[v]];
    std::partial_sum(group_starts, group_starts + groups + 1, group_starts);
    // Going down through v leaves each group's members ascending, so its first member is the
    // leader.
    for (I v = n - 1; v >= 0; --v) group_members[--group_starts[group[v]]] = v;

    // Twins share their neighbours, so the leader's list speaks for the group. Giving the other
    // members -1 makes a neighbouring group appear once instead of once per member.
    const int code = build(
        *graph, groups, lists, [&](int64_t g) { return group_members[group_starts[g]]; },
        [&](I v) { return leader[v] == v ? group[v] : -1; });
    if (code) return report(error, code);
    for (I g = 0; g < groups; ++g) graph->weights[g] = group_starts[g + 1] - group_starts[g];
}

template <Index I>
void allocate_workspace(OrderingControl* control, const OrderingGraph* graph, I parts, I* error) {
    // At least two entries a vertex, because split_graph keeps its numbering and its vertex list
    // side by side here.
    control->workspace = Buffer<int32_t>(std::max<int64_t>(parts, 2) * graph->vertex_count);
    if (!control->workspace) report(error, ksv_no_memory);
}

void free_workspace(OrderingControl* control, const OrderingGraph*) { control->workspace = {}; }

template <Index I>
void split_graph(OrderingControl* control, const OrderingGraph* graph, OrderingGraph* left,
                 OrderingGraph* right, I* error) {
    int32_t* number = control->workspace.data();
    int32_t* vertices = number + graph->vertex_count;
    for (const GraphSide side : {side_left, side_right}) {
        int32_t count = 0;
        for (int32_t v = 0; v < graph->vertex_count; ++v) {
            // Both passes rewrite the number of every vertex, so nothing of the left side leaks
            // into the right. A vertex on neither side gets -1 twice and drops out with its edges.
            number[v] = graph->side[v] == side ? count : -1;
            if (number[v] >= 0) vertices[count++] = v;
        }
        const int code = extract(
            *graph, {vertices, vertices + count}, [&](int32_t v) { return number[v]; },
            side == side_left ? *left : *right);
        if (code) return report(error, code);
    }
}

template <Index I>
void dissect_components(OrderingControl* control, OrderingGraph* graph, I* order, float imbalance,
                        I last_position, I* error) {
    // Serves as the visited mark and as the vertex's number inside its component.
    const auto number = Buffer<int32_t>::filled(graph->vertex_count, -1);
    const Buffer<int32_t> members(graph->vertex_count);
    if (!number || !members) return report(error, ksv_no_memory);
    for (int32_t root = 0; root < graph->vertex_count && !*error; ++root) {
        if (number[root] >= 0) continue;
        int32_t count = 0;
        members[number[root] = count++] = root;
        // `members` is its own queue: `next` reads while `count` grows, and the component is
        // complete when they meet.
        for (int32_t next = 0; next < count; ++next) {
            for (int32_t v : graph->neighbours(members[next])) {
                if (number[v] < 0) members[number[v] = count++] = v;
            }
        }
        OrderingGraph part;
        // Numbers of earlier components stay set, which does no harm since no edge joins two
        // components.
        report(error, extract(
                          *graph, members.span().first(count), [&](int32_t v) { return number[v]; },
                          part));
        if (*error) return;
        if (count <= minimum_degree_limit) {
            ksv::metis_mmdorder<I>(control, &part, order, last_position, error);
        } else {
            ksv::metis_mlevelnesteddissection_quarven<I>(control, &part, order, last_position,
                                                         nullptr, 0, imbalance, 0, 1, 1, -1, error);
        }
        // Components take their positions from the end. If last_position is 10 and the first
        // component has 4 vertices, the next one ends at 6.
        last_position -= count;
    }
}

template <Index I>
void shift_all(I* array, int64_t size, I by) {
    // A null array is skipped, so a caller may leave out an array it does not have.
    if (array) std::for_each(array, array + size, [=](I& entry) { entry += by; });
}

template <Index I>
void to_zero_based(I n, I* xadj, I* adjncy) {
    // The offsets go first, because only then is xadj[n] the number of entries: {1, 3, 5} becomes
    // {0, 2, 4}, and 4 entries follow.
    shift_all<I>(xadj, n + 1, -1);
    shift_all<I>(adjncy, xadj[n], -1);
}

template <Index I>
void to_one_based(I n, I* xadj, I* adjncy, I* permutation, I* inverse_permutation) {
    // The reverse order of to_zero_based: once the offsets are shifted, xadj[n] would be one more
    // than the number of entries.
    shift_all<I>(adjncy, xadj[n], 1);
    shift_all<I>(xadj, n + 1, 1);
    shift_all<I>(permutation, n, 1);
    shift_all<I>(inverse_permutation, n, 1);
}

void clear_timers(OrderingControl* control) {
    control->total_seconds = control->separator_seconds = 0;
}
double seconds() { return zul_serv_dsecnd(); }
void print_timers(const OrderingControl* control) {
    zul_serv_printf_s("Ordering: %.3f s in all, %.3f s on minimum covers\n", control->total_seconds,
                      control->separator_seconds);
}

}  // namespace

ZUL_KSV_EXPORT_BY_WIDTH(metis_setupgraph, set_up_graph<I>)
ZUL_KSV_EXPORT_BY_WIDTH(metis_prunegraph, prune_graph<I>)
ZUL_KSV_EXPORT_BY_WIDTH(metis_compressgraph, compress_graph<I>)
ZUL_KSV_EXPORT_BY_WIDTH(metis_allocateworkspace, allocate_workspace<I>)
ZUL_KSV_EXPORT_BY_WIDTH(metis_freeworkspace, free_workspace)
ZUL_KSV_EXPORT_BY_WIDTH(metis_splitgraphorder, split_graph<I>)
ZUL_KSV_EXPORT_BY_WIDTH(metis_mlevelnesteddissectioncc, dissect_components<I>)
ZUL_KSV_EXPORT_BY_WIDTH(metis_change2cnumbering, to_zero_based<I>)
ZUL_KSV_EXPORT_BY_WIDTH(metis_change2fnumberingorder, to_one_based<I>)
ZUL_KSV_EXPORT_BY_WIDTH(metis_inittimers, clear_timers)
ZUL_KSV_EXPORT_BY_WIDTH(metis_seconds, seconds)
ZUL_KSV_EXPORT_BY_WIDTH(metis_printtimers, print_timers)

}  // namespace zul::solver
