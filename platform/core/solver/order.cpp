// The order of the factor's columns, their elimination tree and their counts.
#include <bit>

#include "core/solver/analysis.h"
#include "platform/solver/drivers.h"
#include "platform/solver/ordering.h"
#include "platform/solver/supernode_runs.h"
#include "platform/tkr.h"

namespace zul::solver {
namespace {

/// Rows with twenty times the average degree are ordered last, without a part in the dissection.
constexpr int pruning_factor = 200;

/// The graph without the trailing block.
template <Index I>
struct LeadingGraph {
    I n;
    Buffer<I> xadj;
    Buffer<I> adjncy;
};

template <Index I>
int dissect(LeadingGraph<I>& graph, I* position) {
    I longest = 0;
    for (I v = 0; v < graph.n; ++v) longest = std::max(longest, graph.xadj[v + 1] - graph.xadj[v]);
    const double average = double(graph.xadj[graph.n]) / graph.n;
    const bool prune =
        longest > 0.1 * pruning_factor * average && longest > 10 * std::sqrt(graph.n);
    const I options[ordering_option_count] = {prune, 3, 1, 2, 0, flag_compress, pruning_factor, 1};

    const Buffer<I> vertex_at(graph.n);
    if (!vertex_at) return ksv_no_memory;
    const I zero_based = 0, threads = 1;
    I ranges[4], parts = 1, error = 0;
    ksv::metis_nodend_quarven_zrc<I>(&graph.n, graph.xadj.data(), graph.adjncy.data(), &zero_based,
                                     options, vertex_at.data(), position, &threads, ranges, &parts,
                                     &error);
    return error;
}

template <Index I>
int dissect_in_team(LeadingGraph<I>& graph, I* position, I threads) {
    OrderingControl control;
    OrderingGraph top;
    I error = 0;
    ksv::metis_setupgraph<I>(&top, graph.n, graph.xadj.data(), graph.adjncy.data(), &error);
    if (!error) ksv::metis_allocateworkspace<I>(&control, &top, 2, &error);
    if (error) return error;

    const I size = std::bit_floor<uint32_t>(std::clamp<I>(threads, 2, 64));
    dissection_node node{
        .control = &control, .graph = &top, .place = {graph.n}, .thread_count = size};
    const bool ran = tkr::team(size, [&](I member) {
        I own_error = 0;
        ksv::metis_mlevelnesteddissection_quarven_zrc<I>("R", nullptr, member / (size / 2), member,
                                                         &node, position, nullptr, &own_error);
        if (member == 0) error = own_error;
    });
    return ran ? error : dissect(graph, position);
}

/// Liu's algorithm, with path compression. The trailing block counts as dense: a chain.
template <Index I>
int find_elimination_tree(Record<I>& record) {
    const I n = record.graph_order;
    const Buffer<I> ancestor(n);
    if (!ancestor || !record.allocate(record.etree_parent, n, -1)) return ksv_no_memory;
    for (I i = 0; i < n; ++i) {
        ancestor[i] = -1;
        const I row = record.permutation[i];
        for (I k = record.adjacency_pointer[row]; k < record.adjacency_pointer[row + 1]; ++k) {
            for (I j = record.inverse_permutation[record.adjacency_index[k]]; j >= 0 && j < i;) {
                if (ancestor[j] < 0) record.etree_parent[j] = i;
                j = std::exchange(ancestor[j], i);
            }
        }
    }
    for (I j = n - record.schur_order; j + 1 < n; ++j) record.etree_parent[j] = j + 1;
    return ksv_success;
}

template <Index I>
int count_on_all_cores(Record<I>& record) {
    const I n = record.graph_order;
    const Buffer<I> pointer = shifted(record.adjacency_pointer.data(), n + 1, 1);
    const Buffer<I> index = shifted(record.adjacency_index.data(), record.adjacency_pointer[n], 1);
    const Buffer<I> permutation = shifted(record.permutation.data(), n, 1);
    const Buffer<I> inverse = shifted(record.inverse_permutation.data(), n, 1);
    const Buffer<I> parent = shifted(record.etree_parent.data(), n, 1);
    const Buffer<I> row_counts(n);
    if (!pointer || !index || !permutation || !inverse || !parent || !row_counts) {
        return ksv_no_memory;
    }
    I n_again = 0, error = 0;
    ksv::lnnt_quarven<I>(&n, pointer.data(), index.data(), permutation.data(), inverse.data(),
                         parent.data(), &n_again, row_counts.data(), record.column_counts.data(),
                         nullptr, &error);
    return error ? ksv_no_memory : ksv_success;
}

/// Makes each subtree before the trailing block a run of columns, a column's fullest child just
/// before it.
template <Index I>
int postorder(Record<I>& record) {
    const I n = record.graph_order;
    const I leading = n - record.schur_order;
    const Buffer<I> size(n), fullest_child(n), position(n), free_end(n);
    if (!size || !fullest_child || !position || !free_end) return ksv_no_memory;
    // A paired column comes just before its mate, its parent, as if it were the fullest child.
    const auto parent = [&](I j) {
        return record.etree_parent[j] < leading ? record.etree_parent[j] : I(-1);
    };
    fullest_child_postorder(
        leading, parent,
        [&](I j) -> int64_t {
            const I p = parent(j);
            return p >= 0 && mate_position(record, j) == p ? INT64_MAX : record.column_counts[j];
        },
        [](I) { return false; }, position.data(), size.data(), fullest_child.data(),
        free_end.data());
    std::iota(position.begin() + leading, position.end(), leading);
    return renumber_columns(record, position.data());
}

}  // namespace

/// Orders each matched pair as one vertex, whose neighbours are those of both its rows, and then
/// puts the two rows side by side. The graph has no trailing block.
template <Index I>
int dissect_pairs(Record<I>& record, const LeadingGraph<I>& graph, I* position) {
    const I n = graph.n;
    const I* mate = record.matched_mate.data();
    const Buffer<I> group(n), head(n), seen(n);
    LeadingGraph<I> pairs{0, Buffer<I>(n + 1), Buffer<I>(graph.xadj[n])};
    if (!group || !head || !seen || !pairs.xadj || !pairs.adjncy) return ksv_no_memory;
    for (I v = 0; v < n; ++v) {
        if (mate[v] >= 0 && mate[v] < v) {
            group[v] = group[mate[v]];
        } else {
            head[pairs.n] = v;
            group[v] = pairs.n++;
        }
    }
    std::fill_n(seen.data(), n, I(-1));
    I edges = pairs.xadj[0] = 0;
    for (I g = 0; g < pairs.n; ++g) {
        seen[g] = g;
        for (const I v : {head[g], mate[head[g]]}) {
            if (v < 0) continue;
            for (I k = graph.xadj[v]; k < graph.xadj[v + 1]; ++k) {
                const I other = group[graph.adjncy[k]];
                if (std::exchange(seen[other], g) != g) pairs.adjncy[edges++] = other;
            }
        }
        pairs.xadj[g + 1] = edges;
    }

    const Buffer<I> pair_position(pairs.n), at(pairs.n);
    if (!pair_position || !at) return ksv_no_memory;
    std::iota(pair_position.begin(), pair_position.end(), 0);
    if (edges > 0) {
        const int error = is_switched(record, test_team_ordering)
                              ? dissect_in_team(pairs, pair_position.data(), record.thread_count)
                              : dissect(pairs, pair_position.data());
        if (error) return error;
    }
    for (I g = 0; g < pairs.n; ++g) at[pair_position[g]] = g;
    for (I p = 0, next = 0; p < pairs.n; ++p) {
        const I v = head[at[p]];
        position[v] = next++;
        if (mate[v] >= 0) position[mate[v]] = next++;
    }
    return ksv_success;
}

template <Index I>
int order_graph(Record<I>& record) {
    const I n = record.graph_order;
    LeadingGraph<I> graph{n - record.schur_order, Buffer<I>(n + 1),
                          Buffer<I>(record.adjacency_pointer[n])};
    const Buffer<I> position(n);
    if (!graph.xadj || !graph.adjncy || !position || !record.allocate(record.permutation, n) ||
        !record.allocate(record.inverse_permutation, n)) {
        return ksv_no_memory;
    }

    // Number the leading vertices first. A flagged row is always a block of its own.
    Counted<I>& number = record.inverse_permutation;
    for (I v = 0, leading = 0, trailing = graph.n; v < n; ++v) {
        const I row = record.vbsr_switch ? record.block_first_row[v] : v;
        number[v] = record.row_marker && record.row_marker[row] ? trailing++ : leading++;
    }
    I edges = graph.xadj[0] = 0;
    for (I v = 0; v < n; ++v) {
        if (number[v] >= graph.n) continue;
        for (I k = record.adjacency_pointer[v]; k < record.adjacency_pointer[v + 1]; ++k) {
            const I other = number[record.adjacency_index[k]];
            if (other < graph.n) graph.adjncy[edges++] = other;
        }
        graph.xadj[number[v] + 1] = edges;
    }

    std::iota(position.begin(), position.end(), 0);
    if (record.matched_mate) {
        if (const int error = dissect_pairs(record, graph, position.data())) return error;
    } else if (edges > 0) {
        const int error = is_switched(record, test_team_ordering)
                              ? dissect_in_team(graph, position.data(), record.thread_count)
                              : dissect(graph, position.data());
        if (error) return error;
    }
    for (I v = 0; v < n; ++v) {
        record.inverse_permutation[v] = position[number[v]];
        record.permutation[record.inverse_permutation[v]] = v;
    }
    return ksv_success;
}

template <Index I>
int count_columns(Record<I>& record) {
    const I n = record.graph_order;
    if (const int error = find_elimination_tree(record)) return error;
    if (!record.allocate(record.column_counts, n, 0)) return ksv_no_memory;
    const int error = is_switched(record, test_sequential_drivers)
                          ? ksv::ksv_nnz_count_omp<double, I>(&record)
                          : count_on_all_cores(record);
    if (error) return error;
    for (I j = n - record.schur_order; j < n; ++j) record.column_counts[j] = n - j;
    return postorder(record);
}

template <Index I>
int renumber_columns(Record<I>& record, const I* new_position) {
    const I n = record.graph_order;
    const Buffer<I> old(n);
    if (!old) return ksv_no_memory;
    for (Counted<I>* array : {&record.permutation, &record.etree_parent, &record.column_counts}) {
        std::copy_n(array->data(), n, old.data());
        for (I j = 0; j < n; ++j) (*array)[new_position[j]] = old[j];
    }
    for (I& parent : record.etree_parent) parent = parent < 0 ? -1 : new_position[parent];
    for (I& position : record.inverse_permutation) position = new_position[position];
    return ksv_success;
}

ZUL_INSTANTIATE_STAGE(order_graph)
ZUL_INSTANTIATE_STAGE(count_columns)
template int renumber_columns(Record<int32_t>&, const int32_t*);
template int renumber_columns(Record<int64_t>&, const int64_t*);

}  // namespace zul::solver
