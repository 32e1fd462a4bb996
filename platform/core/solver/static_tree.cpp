// The static tree: a complete binary tree whose nodes are ranges of supernodes, each updating only
// itself and its ancestors. Here nodes have heap numbers: the root is 1, and the children of k are
// 2k and 2k + 1, so the P leaves are P to 2P - 1.
#include <bit>
#include <numeric>

#include "core/solver/analysis.h"
#include "platform/solver/core_routines.h"

namespace zul::solver {
namespace {

constexpr int most_leaves = 64;
constexpr int smallest_shared_order = 1000;

/// The pair of a range table that holds the node at `level` over `leaf`.
int64_t pair_of_node(int64_t leaves, int64_t leaf, int64_t level) {
    if (level == 0) return leaf;
    int64_t pair = leaves + 1;
    for (int64_t half = leaves / 2; half >= int64_t{1} << level; half /= 2) {
        pair += leaf & half ? half : 1;
    }
    return pair;
}

/// Gives each supernode its node, so that the two sides of every node have like amounts of work.
template <Index I>
class TreeCutter {
public:
    explicit TreeCutter(const Record<I>& record)
        : node_of(Buffer<I>::zeroed(record.supernode_count + 1)),
          record_(record),
          work_(Buffer<double>::zeroed(node_of.size())),
          first_child_(Buffer<I>::zeroed(node_of.size())),
          next_sibling_(node_of.size()),
          roots_(node_of.size()) {}

    explicit operator bool() const {
        return node_of && work_ && first_child_ && next_sibling_ && roots_;
    }

    void run() {
        const I count = record_.supernode_count;
        const I trailing = record_.first_trailing_supernode();
        I* end = roots_.data();
        for (I s = 1; s < trailing; ++s) {
            work_[s] += own_work(s);
            const I parent = record_.supernode_parent[s - 1];
            if (parent == 0 || parent >= trailing) {
                *end++ = s;
            } else {
                work_[parent] += work_[s];
                next_sibling_[s] = std::exchange(first_child_[parent], s);
            }
        }
        std::fill(node_of.begin() + trailing, node_of.end(), 1);
        cut(1, roots_.data(), end);
        for (I s = count; s >= 1; --s) {
            if (node_of[s] == 0) node_of[s] = node_of[record_.supernode_parent[s - 1]];
        }
    }

    Buffer<I> node_of;  ///< By supernode, from 1.

private:
    /// The larger side's share that is accepted, and how often a better one is sought.
    static constexpr double largest_share = 0.65;
    static constexpr int most_attempts = 32;

    double own_work(I s) const {
        constexpr double overhead = 2000;
        const double columns =
            record_.supernode_first_column[s] - record_.supernode_first_column[s - 1];
        const double rows = record_.supernode_row_pointer[s] - record_.supernode_row_pointer[s - 1];
        return overhead + columns * rows * rows;
    }

    /// Shares the subtrees [begin, end) among `node` and the nodes below it. The array is free
    /// from `end` on.
    void cut(I node, I* begin, I* end) {
        if (node >= record_.supernode_range_count) {
            std::for_each(begin, end, [&](I s) { node_of[s] = node; });
            return;
        }
        const auto lighter = [&](I a, I b) { return work_[a] < work_[b]; };
        double total = 0;
        std::for_each(begin, end, [&](I s) { total += work_[s]; });
        std::make_heap(begin, end, lighter);

        // The heaviest subtree gives its top to this node until two even sides can be dealt.
        for (int attempts = 0; begin != end;) {
            if (work_[*begin] <= largest_share * total && end - begin > 1) {
                const double larger_side = deal(node, begin, end);
                if (larger_side <= largest_share * total || ++attempts == most_attempts) break;
            }
            std::pop_heap(begin, end--, lighter);
            const I top = *end;
            node_of[top] = node;
            total -= own_work(top);
            for (I child = first_child_[top]; child != 0; child = next_sibling_[child]) {
                *end++ = child;
                std::push_heap(begin, end, lighter);
            }
        }
        I* middle = std::partition(begin, end, [&](I s) { return node_of[s] == 2 * node; });
        cut(2 * node + 1, middle, end);
        cut(2 * node, begin, middle);
    }

    /// Deals the subtrees, heaviest first, to the lighter child of `node`, and gives the larger
    /// load. Their descending order is still a heap.
    double deal(I node, I* begin, I* end) {
        std::sort(begin, end, [&](I a, I b) { return work_[a] > work_[b]; });
        double load[2] = {};
        std::for_each(begin, end, [&](I s) {
            const int side = load[1] < load[0];
            load[side] += work_[s];
            node_of[s] = 2 * node + side;
        });
        return std::max(load[0], load[1]);
    }

    const Record<I>& record_;
    Buffer<double> work_;  ///< Of the subtree.
    Buffer<I> first_child_;
    Buffer<I> next_sibling_;
    Buffer<I> roots_;
};

/// Moves supernode s to new_number[s]. A row list keeps its order, since it lies on one path to
/// the root.
template <Index I>
int renumber_supernodes(Record<I>& record, const I* new_number) {
    const I count = record.supernode_count;
    // A tree of one leaf keeps its numbers: only the row lists, made in room for a bound on
    // their length, move to room of their own length.
    bool kept = true;
    for (I s = 1; s <= count && kept; ++s) kept = new_number[s] == s;
    if (kept) {
        const int64_t length = record.supernode_row_pointer[count] - 1;
        if (record.supernode_row_indices.size() == length) return ksv_success;
        Counted<I> fitted;
        if (!record.allocate(fitted, length)) return ksv_no_memory;
        std::copy_n(record.supernode_row_indices.data(), length, fitted.data());
        record.supernode_row_indices = std::move(fitted);
        return ksv_success;
    }
    const Counted<I> old_first = std::move(record.supernode_first_column);
    const Counted<I> old_parent = std::move(record.supernode_parent);
    const Counted<I> old_rows = std::move(record.supernode_row_indices);
    const Counted<int64_t> old_pointer = std::move(record.supernode_row_pointer);
    Counted<I>& first = record.supernode_first_column;
    Counted<int64_t>& pointer = record.supernode_row_pointer;
    const Buffer<I> position(record.graph_order);
    if (!position || !record.allocate(first, count + 1, 1) ||
        !record.allocate(pointer, count + 1, 1) ||
        !record.allocate(record.supernode_parent, count) ||
        !record.allocate(record.supernode_row_indices, old_pointer[count] - 1)) {
        return ksv_no_memory;
    }

    for (I s = 1; s <= count; ++s) {
        first[new_number[s]] = old_first[s] - old_first[s - 1];
        pointer[new_number[s]] = old_pointer[s] - old_pointer[s - 1];
        record.supernode_parent[new_number[s] - 1] = new_number[old_parent[s - 1]];
    }
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::partial_sum(pointer.begin(), pointer.end(), pointer.begin());
    for (I s = count; s >= 1; --s) {
        const I t = new_number[s];
        for (I k = 0; k < first[t] - first[t - 1]; ++k) {
            position[old_first[s - 1] - 1 + k] = first[t - 1] - 1 + k;
            record.column_supernode[first[t - 1] - 1 + k] = t;
        }
        std::transform(old_rows.one_based().at(old_pointer[s - 1]),
                       old_rows.one_based().at(old_pointer[s]),
                       record.supernode_row_indices.one_based().at(pointer[t - 1]),
                       [&](I row) { return position[row - 1] + 1; });
    }
    return renumber_columns(record, position.data());
}

template <Index I>
I get_ddist_bounds(I* first, I* last, const I* table, const I* leaf, const I* leaves,
                   const I* level, const I*) {
    const bool exists = *leaves > 0 && std::has_single_bit(uint64_t(*leaves)) && *leaf >= 0 &&
                        *leaf < *leaves && *level >= 0 &&
                        *level <= std::countr_zero(uint64_t(*leaves));
    const SupernodeRange<I> range =
        exists ? SupernodeRange<I>::at(table, pair_of_node(*leaves, *leaf, *level))
               : SupernodeRange<I>{};
    *first = range.first;
    *last = range.last;
    return !exists;
}

/// Writes the table by leaf and level. Gives false if the tree has no such shape.
template <Index I>
bool tabulate_levels(const I* table, I leaves, I levels, I* by_level) {
    for (I leaf = 0; leaf < leaves; ++leaf) {
        for (I level = 0; level < levels; ++level) {
            I* pair = by_level + 2 * (leaf * levels + level);
            if (get_ddist_bounds(pair, pair + 1, table, &leaf, &leaves, &level, &levels))
                return false;
        }
    }
    return true;
}

/// The work of factoring supernode s, in blocks, by which a node's supernodes are dealt: its
/// columns times its rows squared, and an overhead that keeps small ones from being free.
template <Index I>
double supernode_work(const int64_t* factor_column_pointer, const I* supernode_first_column,
                      int64_t s) {
    constexpr double overhead = 2000;
    const int64_t first = supernode_first_column[s - 1], end = supernode_first_column[s];
    const double rows = double(factor_column_pointer[first] - factor_column_pointer[first - 1]);
    return overhead + double(end - first) * rows * rows;
}

/// Deals `range` among the ranks lo to hi in contiguous pieces of about equal work, and writes
/// each rank's piece at `level` of `by_level`.
template <Index I>
void deal_node(SupernodeRange<I> range, int64_t lo, int64_t hi, I level, I levels,
               const int64_t* factor_column_pointer, const I* supernode_first_column, I* by_level) {
    const int64_t count = hi - lo + 1;
    for (int64_t q = lo; q <= hi; ++q) SupernodeRange<I>{}.store(by_level, q * levels + level);
    if (range.empty()) return;
    double total = 0;
    for (I s = range.first; s <= range.last; ++s) {
        total += supernode_work(factor_column_pointer, supernode_first_column, s);
    }
    double before = 0;
    for (I s = range.first; s <= range.last; ++s) {
        const int64_t q = lo + std::min(count - 1, int64_t(before * double(count) / total));
        I* pair = by_level + 2 * (q * levels + level);
        if (pair[0] > pair[1]) pair[0] = s;
        pair[1] = s;
        before += supernode_work(factor_column_pointer, supernode_first_column, s);
    }
}

template <Index I>
void new_pdist_calc(const I*, const I* inner_nodes, const I*, const I* processes, I* by_level,
                    const I*, const I* levels, const I*, I* error,
                    const int64_t* factor_column_pointer, const I* supernode_first_column,
                    const I* table, const I*, I* node_processes, const I*, const I*, const void*,
                    const void*, const I*, const I*, const I*) {
    const I leaves = *inner_nodes + 1;
    const ProcessLeaves place{leaves, *processes};
    if (leaves < 1 || !std::has_single_bit(uint64_t(leaves)) || *processes < leaves ||
        *levels != I(std::bit_width(uint64_t(leaves)))) {
        *error = ksv_numerical_failure;
        return;
    }
    for (I level = 0; level < *levels; ++level) {
        for (I leaf = 0; leaf < leaves; leaf += I(1) << level) {
            SupernodeRange<I> range;
            if (get_ddist_bounds(&range.first, &range.last, table, &leaf, &leaves, &level,
                                 levels)) {
                *error = ksv_numerical_failure;
                return;
            }
            const int64_t lo = place.first_rank(leaf);
            const int64_t hi = place.first_rank(leaf + (I(1) << level)) - 1;
            // Heap order from 0: the root first, the children of node k at 2k + 1 and 2k + 2.
            const int64_t node = ((leaves + leaf) >> level) - 1;
            node_processes[2 * node] = I(lo);
            node_processes[2 * node + 1] = I(hi);
            // A leaf's subtree is factored by one process alone.
            deal_node(range, lo, level == 0 ? lo : hi, level, *levels, factor_column_pointer,
                      supernode_first_column, by_level);
            for (int64_t q = lo + 1; level == 0 && q <= hi; ++q) {
                SupernodeRange<I>{}.store(by_level, q * *levels);
            }
        }
    }
    // The pair after the last node is not one.
    node_processes[4 * int64_t{leaves} - 2] = 0;
    node_processes[4 * int64_t{leaves} - 1] = -1;
}

template <Index I>
I rank_of_panel(const I* panel, const I* by_level, const int32_t* processes, I* from_level,
                const I* to_level, const I* levels) {
    for (I level = std::max<I>(*from_level, 0); level <= std::min<I>(*to_level, *levels - 1);
         ++level) {
        for (int32_t q = 0; q < *processes; ++q) {
            const SupernodeRange<I> range =
                SupernodeRange<I>::at(by_level, int64_t{q} * *levels + level);
            if (range.first <= *panel && *panel <= range.last) {
                *from_level = level;
                return I(q);
            }
        }
    }
    return -1;
}

/// Writes `pairs` pairs of a one-based table as zero-based ones, and empty ones after them.
template <Index I>
void copy_zero_based(const I* table, int64_t pairs, const Counted<I>& copy) {
    for (int64_t pair = 0; pair < copy.size() / 2; ++pair) {
        SupernodeRange<I> range;
        if (pair < pairs) range = SupernodeRange<I>::at(table, pair);
        if (!range.empty()) range = {range.first - 1, range.last - 1};
        range.store(copy.data(), pair);
    }
}

/// The most leaves of the windowed schedule's tree, and the share of the limit that a leaf's
/// panels should take at most.
constexpr int64_t most_window_leaves = 4096;
constexpr int64_t leaf_shares_of_limit = 8;

/// The windowed schedule's tree of parts, cut as the static tree is with leaves enough that each
/// holds a small share of the limit. Parts are numbered leaves first, then the inner parts in
/// postorder, and the supernodes follow the order of their parts.
template <Index I>
int cut_out_of_core_tree(Record<I>& record) {
    record.ooc_tree_levels = 0;
    if (record.parameters[entry_test_switch] & single_panel_only) return ksv_success;
    const I count = record.supernode_count;
    const int64_t value_bytes = record.value_bytes() * (record.unsymmetric_structure ? 2 : 1);
    double factor_bytes = 0;
    for (I s = 1; s <= count; ++s) {
        const double rows = record.supernode_row_pointer[s] - record.supernode_row_pointer[s - 1];
        const double columns =
            record.supernode_first_column[s] - record.supernode_first_column[s - 1];
        factor_bytes += rows * (columns * value_bytes + int64_t{sizeof(I)});
    }
    // The store's write buffer is taken first.
    const double windows = double(out_of_core_limit_bytes(record)) - double(1 << 20);
    const double share = std::max(windows, 1.0) / leaf_shares_of_limit;
    int64_t leaves = 1;
    while (leaves < most_window_leaves && 2 * leaves <= count && factor_bytes / leaves > share) {
        leaves *= 2;
    }
    const I levels = I(std::bit_width(uint64_t(leaves)));

    record.supernode_range_count = I(leaves);
    TreeCutter<I> cutter(record);
    if (!cutter) {
        record.supernode_range_count = 1;
        return ksv_no_memory;
    }
    cutter.run();
    record.supernode_range_count = 1;
    Buffer<I>& node_of = cutter.node_of;  // Heap numbers: the root 1, the leaves from `leaves`.

    const int64_t parts = 2 * leaves - 1;
    Buffer<I> part_of_node(2 * leaves), size = Buffer<I>::zeroed(parts + 1), next(parts + 1);
    if (!part_of_node || !size || !next || !record.allocate(record.ooc_part_ranges, 2 * parts) ||
        !record.allocate(record.ooc_branch_nodes, int64_t{levels} * leaves) ||
        !record.allocate(record.ooc_final_marks, int64_t{levels} * leaves) ||
        !record.allocate(record.ooc_first_leaf, parts) ||
        !record.allocate(record.ooc_subtree_height, parts)) {
        return ksv_no_memory;
    }
    const auto height_of = [&](int64_t node) {
        return levels - I(std::bit_width(uint64_t(node))) + 1;
    };
    // Leaves take parts 1 to `leaves`, inner nodes the rest in postorder.
    for (int64_t node = leaves; node < 2 * leaves; ++node)
        part_of_node[node] = I(node - leaves + 1);
    I number = I(leaves);
    const auto number_inner = [&](auto&& self, int64_t node) -> void {
        if (node >= leaves) return;
        self(self, 2 * node);
        self(self, 2 * node + 1);
        part_of_node[node] = ++number;
    };
    number_inner(number_inner, 1);

    for (I s = 1; s <= count; ++s) ++size[part_of_node[node_of[s]]];
    I first = 1;
    for (int64_t part = 1; part <= parts; ++part) {
        next[part] = first;
        record.ooc_part_ranges[2 * (part - 1)] = first;
        first += size[part];
        record.ooc_part_ranges[2 * (part - 1) + 1] = first - 1;
    }
    for (int64_t node = 1; node < 2 * leaves; ++node) {
        const I part = part_of_node[node], height = height_of(node);
        record.ooc_subtree_height[part - 1] = height;
        record.ooc_first_leaf[part - 1] = node >= leaves ? 0 : part_of_node[node << (height - 1)];
    }
    for (int64_t leaf = 1; leaf <= leaves; ++leaf) {
        for (I level = 1; level <= levels; ++level) {
            const int64_t at = (leaf - 1) * levels + level - 1;
            record.ooc_branch_nodes[at] = part_of_node[(leaves + leaf - 1) >> (level - 1)];
            record.ooc_final_marks[at] = leaf % (int64_t{1} << (level - 1)) == 0;
        }
    }
    record.ooc_tree_levels = levels;

    Buffer<I> new_number(count + 1);
    if (!new_number) return ksv_no_memory;
    new_number[0] = 0;
    for (I s = 1; s <= count; ++s) new_number[s] = next[part_of_node[node_of[s]]]++;
    return renumber_supernodes(record, new_number.data());
}

}  // namespace

template <Index I>
int cut_static_tree(Record<I>& record) {
    const I count = record.supernode_count;
    const bool out_of_core = record.parameters[entry_road] == road_out_of_core;
    const I wanted = record.static_tree_leaves > 0 ? record.static_tree_leaves
                     : record.input_order < smallest_shared_order || out_of_core
                         ? 1
                         : record.thread_count;
    const I leaves = std::bit_floor<uint32_t>(std::min<I>(wanted, most_leaves));
    const I levels = std::bit_width<uint32_t>(leaves);
    record.supernode_range_count = leaves;
    record.tree_level_count = levels;

    TreeCutter<I> cutter(record);
    if (!cutter ||
        !record.allocate(record.tree_distribution, tree_level_table_start + 2 * leaves * levels,
                         0) ||
        !record.allocate(record.supernode_ranges, 4 * leaves) ||
        !record.allocate(record.tree_part_ranges, 2 * int64_t{levels} * record.thread_count)) {
        return ksv_no_memory;
    }
    cutter.run();

    // The ranges follow one another level by level, from the leaves up.
    I size[2 * most_leaves] = {}, next_number[2 * most_leaves];
    for (I s = 1; s <= count; ++s) ++size[cutter.node_of[s]];
    I* table = record.tree_distribution.data();
    const auto range = [](I first, I end) {
        return first < end ? SupernodeRange<I>{first, end - 1} : SupernodeRange<I>{};
    };
    for (I level = 0, next = 1; level < levels; ++level) {
        for (I leaf = 0; leaf < leaves; leaf += I(1) << level) {
            const I node = (leaves + leaf) >> level;
            range(next, next + size[node]).store(table, pair_of_node(leaves, leaf, level));
            next_number[node] = next;
            next += size[node];
        }
        if (level == 0) range(next, count + 1).store(table, leaves);
    }
    tabulate_levels(table, leaves, levels, table + tree_level_table_start);
    copy_zero_based(table, 2 * leaves, record.supernode_ranges);
    copy_zero_based(table + tree_level_table_start, leaves * levels, record.tree_part_ranges);

    Buffer<I>& new_number = cutter.node_of;
    for (I s = 1; s <= count; ++s) new_number[s] = next_number[cutter.node_of[s]]++;
    if (const int error = renumber_supernodes(record, new_number.data())) return error;
    return out_of_core ? cut_out_of_core_tree(record) : ksv_success;
}

ZUL_INSTANTIATE_STAGE(cut_static_tree)
ZUL_KSV_EXPORT_BY_WIDTH(get_ddist_bounds, get_ddist_bounds<I>)
ZUL_KSV_EXPORT_BY_WIDTH(new_pdist_calc, new_pdist_calc<I>)
ZUL_KSV_EXPORT_BY_WIDTH(rank_of_panel, rank_of_panel<I>)

}  // namespace zul::solver
