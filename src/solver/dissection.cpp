// Multilevel nested dissection: a separator takes the last positions of a node, its right half the
// positions below them and its left half the rest, and so on down to pieces for minimum degree.
#include <bit>

#include "platform/solver/codes.h"
#include "platform/solver/ordering.h"

namespace zul::solver {

/// One side of a bisected node.
struct Half {
    // Emptied as soon as the half has been ordered or bisected, so that its memory does not last
    // through the rest of the recursion.
    OrderingGraph graph;
    DissectionPlace place{};
    /// Whether it goes to minimum degree, and the pair that then records it.
    bool is_final = false;
    // A subdomain when the half stands for a single part, otherwise the separator pair that the
    // half would have used for its own separator.
    int64_t pair = 0;
};

/// A bisected node. A group of threads also shares the rest, for its two halves.
struct Split {
    Half right, left;
    // The left half needs its own record because the two halves may be ordered at the same time.
    OrderingControl left_control;
    // Both point into the halves and the control above, so a Split must stay in place while its
    // children are in use.
    dissection_node right_child, left_child;
};

namespace {

/// The recursions over one order and one table of ranges. Each step gives an error code.
template <Index I>
struct Dissection {
    // Indexed by a vertex's label, and gives its position.
    I* order;
    // Pairs of first and last position, both inclusive. For P parts, pairs 0 to P - 1 are the
    // subdomains, pair P is not recorded, and the separators follow from P + 1.
    I* ranges;
    float imbalance;

    // Both halves run one after the other on the same control record, and the first error ends the
    // recursion. The graph is consumed: bisect empties it.
    I dissect(OrderingControl& control, OrderingGraph& graph, const DissectionPlace& place) const {
        Half right, left;
        I error = bisect(control, graph, place, right, left);
        if (!error) error = order_half(control, right);
        return error ? error : order_half(control, left);
    }

    /// Called by all the members of a node's group.
    I dissect_in_group(dissection_node& node, int64_t half, int64_t member) const {
        // Each member has this local, but only that of member 0 is used. The others reach it
        // through node.split, so it must outlive their work, which the last barrier ensures.
        Split own;
        if (member == 0) {
            node.split = &own;
            node.failure = split_for_group(node, own);
        }
        // Holds the others back until member 0 has published the split and its error code.
        node.barrier.wait(node.thread_count);

        // All must see the same outcome before any can change it. An odd member has no half.
        const bool works = node.failure == 0 && half < 2;
        node.barrier.wait(node.thread_count);
        if (works) {
            // With 6 threads the groups have 3 members, and member 4 has rank 1 in the left one.
            // With 5 threads they have 2, and member 4 is left over: its half, 4 / 2 = 2, names
            // neither side.
            const int64_t group = node.thread_count / 2;
            const int64_t rank = member % group;
            Half& piece = half == 0 ? node.split->right : node.split->left;
            dissection_node& child = half == 0 ? node.split->right_child : node.split->left_child;
            I error = 0;
            // A group of one cannot share its half any further, and a final half goes to minimum
            // degree as one piece. In both cases rank 0 works alone and the rest go straight to
            // the last barrier.
            if (group > 1 && !piece.is_final) {
                error = dissect_in_group(child, rank / (group / 2), rank);
            } else if (rank == 0) {
                error = order_half(*child.control, piece);
            }
            // Only nonzero codes are written, so success on one side cannot hide a failure on the
            // other.
            if (error) node.failure = error;
        }
        // Nobody returns before both halves are done: the split lives on the stack of member 0,
        // and the failure read below must be the final one.
        node.barrier.wait(node.thread_count);
        if (member == 0) node.split = nullptr;
        return node.failure;
    }

private:
    void record(int64_t pair, int64_t end, int64_t size) const {
        // The end is exclusive: an end of 100 and a size of 6 give 94 to 99. A size of 0 gives 100
        // to 99, an empty range.
        ranges[2 * pair] = end - size;
        ranges[2 * pair + 1] = end - 1;
    }

    I find_separator(OrderingControl& control, OrderingGraph& graph, I weight) const {
        // The second target takes the odd unit: a weight of 7 is split into 3 and 4.
        const I targets[2] = {weight / 2, weight - weight / 2};
        I error = 0;
        if (control.operation != edge_bisection) {
            ksv::metis_mlevelnodebisectionmultiple<I>(&control, &graph, targets, &error, imbalance);
            return error;
        }
        // An edge bisection only cuts edges, so a second step turns the cut into a vertex
        // separator, which the rest of bisect relies on.
        ksv::metis_mleveledgebisection<I>(&control, &graph, targets, &error, imbalance);
        if (error) return error;
        const bool timed = control.debug_level & debug_timers;
        // Subtracting the start and adding the end leaves the elapsed time in the sum: a start of
        // 10 and an end of 12 add 2.
        if (timed) control.separator_seconds -= ksv::metis_seconds<I>();
        ksv::metis_constructmincoverseparator<I>(&control, &graph, &error, imbalance);
        if (timed) control.separator_seconds += ksv::metis_seconds<I>();
        return error;
    }

    /// Orders the node's separator, makes its halves and releases its graph.
    I bisect(OrderingControl& control, OrderingGraph& graph, const DissectionPlace& place,
             Half& right, Half& left) const {
        // A node that stands for one part is recorded whole, separator included. Its halves get a
        // part count of 0 and record nothing. This must come before the graph is emptied.
        if (place.part_count == 1 && graph.vertex_count > 0) {
            record(place.first_leaf, place.last_position, graph.vertex_count);
        }
        const int64_t weight = graph.total_weight();
        I error = find_separator(control, graph, weight);
        if (error) return error;
        // The place's last position is exclusive, so the count goes down before each use. With an
        // end of 100 and 6 separator vertices, these take 99 down to 94, and the right half then
        // ends at 94.
        int64_t last = place.last_position;
        for (int32_t v : graph.boundary) order[graph.label[v]] = --last;
        ksv::metis_splitgraphorder<I>(&control, &graph, &left.graph, &right.graph, &error);
        // Frees the node before the recursion goes deeper. Its boundary and labels are gone from
        // here on, so the separator must already be in the order.
        graph = {};
        if (error) return error;

        // Reaches 0 below a single part. From there on the halves are still dissected, but no
        // ranges are recorded for them.
        const int64_t parts = place.part_count / 2;
        const int64_t base = place.separator_base;
        if (base > 0 && parts > 0)
            record(base + 1, place.last_position, place.last_position - last);
        const auto settle = [&](Half& half, const Half& other, int64_t end, int64_t leaf,
                                int64_t own_base) {
            // A bisection that leaves nearly everything on one side would only repeat itself.
            const bool stuck =
                other.graph.vertex_count == 0 && half.graph.total_weight() > 0.9 * weight;
            // A half with fewer than two parts has no separator of its own to record, which the
            // base of -1 marks.
            half.place = {end, leaf, parts, parts < 2 ? -1 : own_base};
            half.is_final = half.graph.vertex_count <= minimum_degree_limit || stuck;
            // A final half that still stands for several parts is recorded whole under a separator
            // pair. Its subdomains stay unwritten until close_ranges makes them empty.
            half.pair = parts == 1 ? leaf : own_base + 1;
        };
        // With 4 parts the root has base 4 and records pair 5. The right half gets base 6 and pair
        // 7, and the left one base 5 and pair 6, so no two separators share a pair.
        settle(right, left, last, place.first_leaf + parts, base + parts);
        // Starts below the right half: if that ends at 94 and has 45 vertices, the left half ends
        // at 49. The lower positions thus go with the lower subdomains.
        settle(left, right, last - right.graph.vertex_count, place.first_leaf, base + 1);
        return 0;
    }

    I order_half(OrderingControl& control, Half& half) const {
        if (!half.is_final) return dissect(control, half.graph, half.place);
        I error = 0;
        ksv::metis_mmdorder<I>(&control, &half.graph, order, half.place.last_position, &error);
        // An empty half writes nothing and leaves its pair at -1, for close_ranges to settle.
        if (!error && half.place.part_count > 0 && half.graph.vertex_count > 0) {
            record(half.pair, half.place.last_position, half.graph.vertex_count);
        }
        half.graph = {};
        return error;
    }

    /// The right half goes on with the node's control record, and the left one with a copy.
    I split_for_group(dissection_node& node, Split& split) const {
        I error = bisect(*node.control, *node.graph, node.place, split.right, split.left);
        if (error) return error;
        // Copies only the settings part of the record. The workspace is not taken over but
        // allocated on the next line, as the halves run side by side.
        static_cast<OrderingSettings&>(split.left_control) = *node.control;
        ksv::metis_allocateworkspace<I>(&split.left_control, &split.left.graph, 2, &error);

        const auto fill = [&](dissection_node& child, OrderingControl* control, Half& half) {
            child.control = control;
            child.graph = &half.graph;
            child.imbalance = node.imbalance;
            child.place = half.place;
            child.level = node.level + 1;
            // Rounds down, so an odd thread is dropped here just as dissect_in_group leaves it
            // without a half.
            child.thread_count = node.thread_count / 2;
            child.depth_limit = node.depth_limit;
        };
        fill(split.right_child, node.control, split.right);
        fill(split.left_child, &split.left_control, split.left);
        return error;
    }
};

/// One call of the entry, on zero-based arrays.
template <Index I>
class Ordering {
public:
    Ordering(I n, const I* options, I* permutation, I* inverse, I* ranges, I parts)
        : n_(n), permutation_(permutation), inverse_(inverse), ranges_(ranges), parts_(parts) {
        // Without given options the control record keeps its defaults.
        if (options[option_given] == 0) return;
        control_.matching = options[option_matching];
        control_.initial_partition = options[option_initial_partition];
        control_.refinement = options[option_refinement];
        control_.debug_level = options[option_debug];
        control_.flags = options[option_flags];
        control_.pruning_factor = options[option_pruning_factor];
        control_.separators = std::max<I>(options[option_separators], 1);
    }

    I run(const I* xadj, const I* adjncy) {
        const bool timed = control_.debug_level & debug_timers;
        if (timed) {
            ksv::metis_inittimers<I>(&control_);
            control_.total_seconds -= ksv::metis_seconds<I>();
        }
        // Marks all 2 * parts pairs as unwritten; close_ranges and restore_groups test for this
        // value.
        std::fill_n(ranges_, 4 * int64_t{parts_}, -1);
        if (const I error = make_graph(xadj, adjncy)) return error;
        // Must be read before the ordering, which empties the graph.
        const I ordered = graph_.vertex_count;
        if (const I error = order_graph()) return error;

        // The ranges are closed while they still count the vertices of the reduced graph. Only
        // then are they and the order carried over to the caller's vertices.
        close_ranges(ordered);
        if (pruned_order_) restore_pruned(ordered);
        if (group_starts_) restore_groups(ordered);
        // Comes last because both restore steps use the permutation as scratch space.
        for (I v = 0; v < n_; ++v) permutation_[inverse_[v]] = v;
        if (timed) {
            control_.total_seconds += ksv::metis_seconds<I>();
            ksv::metis_printtimers<I>(&control_);
        }
        return 0;
    }

private:
    I make_graph(const I* xadj, const I* adjncy) {
        I error = 0;
        // Pruning takes precedence, so a graph is never both pruned and compressed.
        if (control_.pruning_factor > 0) {
            if (!(pruned_order_ = Buffer<I>(n_))) return ksv_no_memory;
            ksv::metis_prunegraph<I>(&control_, &graph_, n_, xadj, adjncy, pruned_order_.data(),
                                     0.1 * control_.pruning_factor, &error);
        } else if (control_.flags & flag_compress) {
            // One entry more than there can be groups, as each group ends where the next one
            // starts.
            group_starts_ = Buffer<I>(int64_t{n_} + 1);
            group_members_ = Buffer<I>(n_);
            if (!group_starts_ || !group_members_) return ksv_no_memory;
            ksv::metis_compressgraph<I>(&control_, &graph_, n_, xadj, adjncy, group_starts_.data(),
                                        group_members_.data(), &error);
            // Too little was gained. Without the group buffers, run() skips restore_groups and
            // takes the graph's vertices as the caller's own.
            if (graph_.vertex_count >= compression_limit * n_) {
                control_.flags -= flag_compress;
                group_starts_ = {};
                group_members_ = {};
            } else if (2 * int64_t{graph_.vertex_count} < n_ && control_.separators == 1) {
                control_.separators = 2;
            }
        } else {
            ksv::metis_setupgraph<I>(&graph_, n_, xadj, adjncy, &error);
        }
        return error;
    }

    I order_graph() {
        const I count = graph_.vertex_count;
        control_.maximum_vertex_weight = 1.5 * (graph_.total_weight() / control_.coarsening_target);
        I error = 0;
        ksv::metis_allocateworkspace<I>(&control_, &graph_, 2, &error);
        if (error) return error;
        if (control_.flags & flag_components) {
            ksv::metis_mlevelnesteddissectioncc<I>(&control_, &graph_, inverse_, default_imbalance,
                                                   count, &error);
            // This path records no parts, so subdomain 0 takes all the positions and the others
            // are closed as empty.
            SupernodeRange<I>{0, count - 1}.store(ranges_, 0);
        } else {
            error = Dissection<I>{inverse_, ranges_, default_imbalance}.dissect(
                control_, graph_, {count, 0, parts_, parts_});
        }
        ksv::metis_freeworkspace<I>(&control_, &graph_);
        return error;
    }

    /// Gives the subdomains that were never written an empty range, inside the ordered positions.
    void close_ranges(I ordered) {
        I highest = 0;
        for (int64_t pair = 0; pair < 2 * int64_t{parts_}; ++pair) {
            auto range = SupernodeRange<I>::at(ranges_, pair);
            // An unwritten subdomain is placed right after the highest position so far: after 0 to
            // 48 it becomes 49 to 48.
            if (pair < parts_ && range.first == -1) {
                range = {highest + 1, highest};
            } else if (pair < parts_) {
                highest = std::max({highest, range.first, range.last});
            }
            // Keeps even an empty range usable as an index, as restore_groups looks up its first
            // position. With 100 ordered vertices, 100 to 99 becomes 99 to 98.
            if (range.first >= ordered || range.last >= ordered)
                range = {range.first - 1, range.last - 1};
            range.store(ranges_, pair);
        }
    }

    /// The pruned vertices come last, with the top separator.
    void restore_pruned(I kept) {
        // The order is indexed by the pruned graph's vertices and is about to be rewritten by the
        // caller's, so it is read from a copy.
        std::copy_n(inverse_, kept, permutation_);
        for (I i = 0; i < n_; ++i) inverse_[pruned_order_[i]] = i < kept ? permutation_[i] : i;
        // Extends the top separator over the pruned vertices. With 4 parts its pair is 5, so entry
        // 11 becomes n - 1.
        ranges_[2 * (parts_ == 1 ? 1 : parts_ + 1) + 1] = n_ - 1;
    }

    void restore_groups(I groups) {
        // Must be complete before the next loop, which overwrites the inverse with positions of
        // single vertices.
        for (I g = 0; g < groups; ++g) permutation_[inverse_[g]] = g;
        // Members of a group get consecutive positions. If group 1 = {1} comes before group 0 =
        // {0, 3}, vertex 1 goes to 0, vertex 0 to 1 and vertex 3 to 2, and a range of 1 to 1 over
        // groups becomes 1 to 2.
        for (I k = 0, position = 0; k < groups; ++k) {
            const I g = permutation_[k];
            for (I m = group_starts_[g]; m < group_starts_[g + 1]; ++m)
                inverse_[group_members_[m]] = position++;
        }
        for (int64_t pair = 0; pair < 2 * int64_t{parts_}; ++pair) {
            const auto range = SupernodeRange<I>::at(ranges_, pair);
            // The pair between subdomains and separators is not a recorded range, and a negative
            // first position marks an unwritten one, which cannot be used as an index.
            if (pair == parts_ || range.first < 0) continue;
            const I first = inverse_[group_members_[group_starts_[permutation_[range.first]]]];
            const I last =
                range.empty()
                    ? first - 1
                    : inverse_[group_members_[group_starts_[permutation_[range.last] + 1] - 1]];
            SupernodeRange<I>{first, last}.store(ranges_, pair);
        }
    }

    const I n_;
    I* const permutation_;
    I* const inverse_;
    I* const ranges_;
    const I parts_;
    OrderingControl control_;
    OrderingGraph graph_;
    // Allocated only when pruning is on, so that it also tells run() whether to undo it. The group
    // buffers below work in the same way.
    Buffer<I> pruned_order_;
    Buffer<I> group_starts_;
    Buffer<I> group_members_;
};

template <Index I>
void nodend(const I* n, I* xadj, I* adjncy, const I* numbering, const I* options, I* permutation,
            I* inverse, const I*, I* ranges, I* part_count, I* error) {
    const bool one_based = *numbering == 1;
    if (one_based) ksv::metis_change2cnumbering<I>(*n, xadj, adjncy);
    // Rounded up to a power of two so that halving ends at single parts: 5 becomes 8, and 0 or
    // less becomes 1. The caller's table needs 4 entries for each part of the rounded count, so 32
    // for 5.
    const I parts = std::bit_ceil<uint64_t>(std::max<I>(*part_count, 1));
    const I failure =
        Ordering<I>(*n, options, permutation, inverse, ranges, parts).run(xadj, adjncy);
    // The error is written only on failure, and the part count only on success.
    if (failure) {
        *error = failure;
        // There is no finished order to renumber, but the graph's arrays must still return to
        // one-based form below.
        permutation = inverse = nullptr;
    } else {
        *part_count = parts;
    }
    if (!one_based) return;
    ksv::metis_change2fnumberingorder<I>(*n, xadj, adjncy, permutation, inverse);
    // Shifts all entries, so a pair still at -1 comes out as 0.
    std::for_each(ranges, ranges + 4 * int64_t{parts}, [](I& position) { ++position; });
}

// Orders one node with its whole subtree on the calling thread. The error is left untouched on
// success, so the caller must clear it first.
template <Index I>
void dissect(OrderingControl* control, OrderingGraph* graph, I* order, I last_position, I* ranges,
             I first_leaf, float imbalance, I part_count, I, I, I separator_base, I* error) {
    const DissectionPlace place{last_position, first_leaf, part_count, separator_base};
    if (const I failure =
            Dissection<I>{order, ranges, imbalance}.dissect(*control, *graph, place)) {
        *error = failure;
    }
}

// Each thread of the group makes this call with its own half and member number, since the barriers
// wait for all of them. All receive the same error code.
template <Index I>
void dissect_in_group(const char*, const int32_t*, I half, I member, dissection_node* node,
                      I* order, I* ranges, I* error) {
    *error = Dissection<I>{order, ranges, node->imbalance}.dissect_in_group(*node, half, member);
}

}  // namespace

ZUL_KSV_EXPORT_BY_WIDTH(metis_nodend_quarven_zrc, nodend<I>)
ZUL_KSV_EXPORT_BY_WIDTH(metis_mlevelnesteddissection_quarven, dissect<I>)
ZUL_KSV_EXPORT_BY_WIDTH(metis_mlevelnesteddissection_quarven_zrc, dissect_in_group<I>)

}  // namespace zul::solver
