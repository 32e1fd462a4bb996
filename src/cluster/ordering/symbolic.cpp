// The elimination tree, the factor's column counts and its supernodal structure, for the order
// that the ordering left in the record. No values are read, so the builds differ in width only.
#include "platform/cluster/steps.h"
#include "support/export.h"

namespace zul::cluster {
namespace {

/// Parents of the columns of pair 0 of `tree_ranges` and, with two leaves or more, of the pair
/// of the top separator: the ancestor algorithm with path compression. -1 elsewhere.
template <Index I>
int32_t parent_step(ClusterRecord<I>& r) {
    const int64_t n = r.n;
    I* parent = r.parent.data();
    I* ancestor = r.work_array_1.data();
    std::fill_n(parent, n, I(-1));
    std::fill_n(ancestor, n, I(-1));
    const auto walk_range = [&](I first, I last) {
        for (I k = first; k <= last; ++k) {
            parent[k] = ancestor[k] = -1;
            for (I e = r.ordered_pattern_pointer[k]; e < r.ordered_pattern_pointer[k + 1]; ++e) {
                for (I i = r.inverse_permutation[r.ordered_pattern_indices[e]]; i < k;) {
                    // Climbs from i to the root of its present subtree and points each vertex
                    // passed at k, so later climbs are short. If 1 has ancestor 3 and 3 is a root,
                    // an entry 1 in column 5 sets both ancestors and parent[3] to 5; a further
                    // entry 3 then stops at once, its subtree being attached already.
                    const I a = ancestor[i];
                    if (a == k) break;
                    ancestor[i] = k;
                    if (a < 0) {
                        parent[i] = k;
                        break;
                    }
                    i = a;
                }
            }
        }
    };
    walk_range(r.tree_ranges[0], r.tree_ranges[1]);
    const I top = r.ordering_leaf_count;
    // ancestor is kept from the first walk, so the subtrees found there are linked under the
    // separator's columns.
    if (top >= 2) walk_range(r.tree_ranges[2 * top], r.tree_ranges[2 * top + 1]);
    return 0;
}

/// Column counts from the row subtrees of the own rows, summed over the processes.
template <Index I>
int32_t column_count_step(ClusterRecord<I>& r) {
    const int64_t n = r.n;
    const int64_t size = int64_t{std::max<I>(r.thread_count, 1)} * n + 1;
    Accounted<I, I> marker, counts;
    if (r.allocate(marker, size) || r.allocate(counts, size)) return -2;
    std::fill_n(r.column_count.data(), n, I(0));
    std::fill_n(marker.data(), n, I(0));
    std::fill_n(counts.data(), n, I(0));
    // Marks start at 0 and a column is entered only while its mark is below k, so counting begins
    // at 1; column 0 gets its diagonal entry after the reduction.
    for (I k = 1; k < n; ++k) {
        const I v = r.permutation[k];
        if (v < r.first_row || v > r.last_row) continue;
        const I local = v - r.first_row;
        for (I e = r.graph_row_pointer[local]; e < r.graph_row_pointer[local + 1]; ++e) {
            // Row k of the factor has an entry in each column on the tree path from i up towards
            // k. The mark ends the climb where an earlier entry of the row has already passed, so
            // a column counts the row once. As k rises, old marks need no clearing.
            for (I i = r.inverse_permutation[r.graph_column_indices[e]];
                 i >= 0 && i < k && marker[i] < k; i = r.parent[i]) {
                marker[i] = k;
                ++counts[i];
            }
        }
        // The diagonal entry of column k, which the climb leaves out because it stops below k.
        ++counts[k];
    }
    const Communicator<I> comm(r.communicator);
    comm.allreduce_sum(counts.data(), r.column_count.data(), n);
    // Added after the sum, or it would be counted once for each process.
    if (n > 0) ++r.column_count[0];
    return 0;
}

/// Column pointers, row-index pointers and each supernode's ascending row list, merged from its
/// children's lists and its first column's structure.
template <Index I>
int32_t symbolic_step(ClusterRecord<I>& r, int (*stage_allocation)(ClusterRecord<I>&, int)) {
    const int64_t n = r.n, N = r.supernode_count;
    const I* first = r.supernode_first_column.data();
    std::fill_n(r.work_array_4.data(), n + 1, I(0));
    const auto height = [&](int64_t s) { return r.column_count[first[s] - 1]; };
    int64_t p = 1, q = 1;
    for (int64_t s = 0; s < N; ++s) {
        const I width = first[s + 1] - first[s];
        // Each column of a supernode gets the full height of the first one, and the upper factor
        // leaves out the diagonal block. Pointers are 1-based: width 2 and height 5 take the
        // factor pointer from 1 to 6 and 11, and the upper one from 1 to 4 and 7.
        for (I j = first[s] - 1; j < first[s + 1] - 1; ++j) {
            r.factor_column_pointer[j] = p;
            p += height(s);
            if (r.unsymmetric) {
                r.upper_column_pointer[j] = q;
                q += height(s) - width;
            }
        }
    }
    r.factor_column_pointer[n] = p;
    if (r.unsymmetric) r.upper_column_pointer[n] = q;
    // Used in two ways: until s is processed merge[s] heads the list of its children, and
    // afterwards it links s to the next child of the same parent.
    I* merge = r.work_array_3.data();
    std::fill_n(merge, N, I(-1));
    r.max_supernode_rows = 1;
    int64_t next = 1;
    for (int64_t s = 0; s < N; ++s) {
        r.max_supernode_rows = std::max(r.max_supernode_rows, height(s));
        r.supernode_row_pointer[s] = next;
        next += height(s);
    }
    r.supernode_row_pointer[N] = next;
    r.row_index_total = next;
    // The row pointers and their total are complete before this call, and supernode_row_indices is
    // taken from the record only after it.
    if (const int error = stage_allocation(r, -1011)) return error;

    I* marker = r.work_array_1.data();
    I* list = r.work_array_2.data();  // list[0] heads it; list[i + 1] follows row i
    const I end = I(n + 1);
    std::fill_n(marker, n + 1, I(-1));
    std::fill_n(list, n + 1, I(-1));
    I* rows = r.supernode_row_indices.data();
    for (int64_t s = 0; s < N; ++s) {
        const I f = first[s] - 1, w = first[s + 1] - first[s], h = height(s);
        I known = 0;
        list[0] = end;
        // Inserts row i at its sorted place, scanning on from `from` (a slot: 0 or row + 1).
        const auto insert = [&](I i, I& from) {
            while (list[from] != end && list[from] < i) from = list[from] + 1;
            // The scan leaves `from` at the slot before the place of i, and it then moves to the
            // slot of i, so ascending rows go on from there.
            list[i + 1] = list[from];
            list[from] = i;
            marker[i] = I(s);
            ++known;
            from = i + 1;
        };
        for (I c = merge[s]; c >= 0 && known < h; c = merge[c]) {
            // Skips the child's own columns, which lead its row list, since only the rows below
            // them pass on to s.
            const int64_t below = r.supernode_row_pointer[c] + (first[c + 1] - first[c]) - 1;
            I from = 0;
            for (int64_t e = below; e < r.supernode_row_pointer[c + 1] - 1; ++e) {
                const I row = rows[e] - 1;
                if (marker[row] != I(s)) insert(row, from);
            }
        }
        if (known < h) {
            for (I e = r.ordered_pattern_pointer[f]; e < r.ordered_pattern_pointer[f + 1]; ++e) {
                const I i = r.inverse_permutation[r.ordered_pattern_indices[e]];
                // The column's rows may come in any order after the permutation, so each search
                // begins at the head.
                I from = 0;
                if (i > f && marker[i] != I(s)) insert(i, from);
            }
        }
        if (list[0] != f) {
            I from = 0;
            insert(f, from);
        }
        // With right counts the list holds h rows; it never writes past them.
        int64_t at = r.supernode_row_pointer[s] - 1;
        for (I i = list[0]; i != end && at < r.supernode_row_pointer[s + 1] - 1; i = list[i + 1]) {
            rows[at++] = i + 1;
        }
        if (h > w) {
            // The first row below the diagonal block names the parent: with width 2 and rows 4, 5,
            // 9, 12 it is the supernode holding column 9. The children of s are merged by now, so
            // merge[s] is free to become a sibling link.
            const I up = r.column_supernode[rows[r.supernode_row_pointer[s] - 1 + w] - 1] - 1;
            merge[s] = merge[up];
            merge[up] = I(s);
        }
    }
    // One more than the number of stored entries, as pointers start at 1; the 1 for a symmetric
    // matrix thus stands for an empty upper factor.
    r.factor_size = r.factor_column_pointer[n];
    r.upper_factor_size = r.unsymmetric ? r.upper_column_pointer[n] : 1;
    r.symbolic_word_a = r.symbolic_word_b = 1;
    r.process_tree_ranges = nullptr;
    return 0;
}

/// For each supernode, the distinct other supernodes whose panels reach it.
template <Index I>
int32_t update_count_step(ClusterRecord<I>& r) {
    const int64_t N = r.supernode_count;
    std::fill_n(r.supernode_update_count.data(), N, 0);
    for (int64_t j = 0; j < N; ++j) {
        const I width = r.supernode_first_column[j + 1] - r.supernode_first_column[j];
        // 0 can mean that none was seen yet, because rows below the block of j belong to later
        // supernodes and s is at least 1.
        I last = 0;
        for (int64_t e = r.supernode_row_pointer[j] - 1 + width;
             e < r.supernode_row_pointer[j + 1] - 1; ++e) {
            const I s = r.column_supernode[r.supernode_row_indices[e] - 1] - 1;
            // Rows ascend, so those of one supernode are adjacent and the last one seen is enough
            // to compare: rows in supernodes 3, 3 and 5 add one to 3 and one to 5.
            if (s != last) {
                ++r.supernode_update_count[s];
                last = s;
            }
        }
    }
    return 0;
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_][sp_]{parent,nnz_count,symfct,nmod}_omp
#define ZUL_SYMBOLIC_STEPS(prefix, I)                                                            \
    ZUL_EXPORT int32_t prefix##parent_omp(zul::cluster::ClusterRecord<I>* record) {              \
        return zul::cluster::parent_step(*record);                                               \
    }                                                                                            \
    ZUL_EXPORT int32_t prefix##nnz_count_omp(zul::cluster::ClusterRecord<I>* record) {           \
        return zul::cluster::column_count_step(*record);                                         \
    }                                                                                            \
    ZUL_EXPORT int32_t prefix##symfct_omp(zul::cluster::ClusterRecord<I>* record) {              \
        return zul::cluster::symbolic_step<I>(*record,                                           \
                                              [](zul::cluster::ClusterRecord<I>& r, int stage) { \
                                                  return prefix##f_alloc_data(&r, stage);        \
                                              });                                                \
    }                                                                                            \
    ZUL_EXPORT int32_t prefix##nmod_omp(zul::cluster::ClusterRecord<I>* record) {                \
        return zul::cluster::update_count_step(*record);                                         \
    }
// Each expansion exports the four steps for one prefix and index type. symfct also binds the
// f_alloc_data of its own prefix as the stage callback, which keeps the step itself independent of
// the build.
ZUL_CKSV_FOR_EACH_BUILD(ZUL_SYMBOLIC_STEPS)
