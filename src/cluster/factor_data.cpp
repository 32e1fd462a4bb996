// What the numeric factorization reads of the analysis: where each matrix entry goes in the
// supernodal factor and where its value stands in the matrix value list, and for every supernode
// the later ones it updates and the earlier ones that update it. Every process computes them
// whole from the structure in its own record; no values are read.
#include <algorithm>

#include "platform/cluster/steps.h"
#include "support/export.h"

namespace zul::cluster {
namespace {

constexpr int stage_update_lists = -1014;

/// The list offset of position `row` in the row list of one-based supernode s, searched from
/// `skip` entries on; -1 when the list does not hold it.
template <Index I>
int64_t offset_in(const ClusterRecord<I>& r, I s, I row, int64_t skip) {
    const I* rows = r.supernode_row_indices.data();
    const int64_t begin = r.supernode_row_pointer[s - 1] - 1 + skip;
    const int64_t end = r.supernode_row_pointer[s] - 1;
    for (int64_t e = begin; e < end; ++e) {
        if (rows[e] == row + 1) return e - begin;
    }
    return -1;
}

/// Symmetric types: per position i the diagonal, then the entries of ordered row i at positions
/// q >= i, which land in column i.
template <Index I>
int32_t symmetric_map(ClusterRecord<I>& r) {
    const int64_t n = r.n;
    const I* op = r.ordered_pattern_pointer.data();
    const I* oc = r.ordered_pattern_indices.data();
    I* pointer = r.factor_map_pointer.data();
    pointer[0] = 0;
    for (int64_t i = 0; i < n; ++i) {
        I c = 1;
        for (I e = op[i]; e < op[i + 1]; ++e) c += r.inverse_permutation[oc[e]] >= i;
        pointer[i + 1] = pointer[i] + c;
    }
    for (int64_t i = 0; i < n; ++i) {
        const I v = r.permutation[i], s = r.column_supernode[i];
        const I first = r.supernode_first_column[s - 1] - 1;
        const int64_t column = r.factor_column_pointer[i] - 1;
        I slot = pointer[i];
        I t = op[i];
        while (t < op[i + 1] && oc[t] <= v) ++t;
        r.factor_map_positions[slot] = column + (i - first);
        r.factor_map_sources[slot] = I(t + i);
        ++slot;
        for (I k = op[i]; k < op[i + 1]; ++k) {
            const I q = r.inverse_permutation[oc[k]];
            if (q < i) continue;
            const int64_t m = offset_in(r, s, q, 0);
            r.factor_map_positions[slot] = m < 0 ? -1 : column + m;
            r.factor_map_sources[slot] = oc[k] < v ? I(k + i) : I(-(k + i + 1));
            ++slot;
        }
    }
    return 0;
}

/// Unsymmetric types: an entry (i, c) at position q = inverse(c) goes to column q of the lower
/// factor when q is not right of i's supernode, and to row i of the upper factor otherwise.
template <Index I>
int32_t unsymmetric_map(ClusterRecord<I>& r) {
    const int64_t n = r.n;
    Buffer<I> counts = Buffer<I>::filled(n, 0, 128);
    if (!Communicator<I>(r.communicator).all_succeeded(bool(counts))) return -2;
    const I* op = r.ordered_unsym_pattern_pointer.data();
    const I* oc = r.ordered_unsym_pattern_indices.data();
    I* lower = r.factor_map_pointer.data();
    I* upper = r.upper_factor_map_pointer.data();
    std::fill_n(lower, n + 1, I(0));
    std::fill_n(upper, n + 1, I(0));
    const auto last_of = [&](int64_t i) {
        return r.supernode_first_column[r.column_supernode[i]] - 2;
    };
    for (int64_t i = 0; i < n; ++i) {
        const I last = last_of(i);
        for (I e = op[i]; e < op[i + 1]; ++e) {
            const I q = r.inverse_permutation[oc[e]];
            if (q > last) {
                ++upper[i + 1];
            } else {
                ++counts[q];
            }
        }
    }
    for (int64_t q = 0; q < n; ++q) lower[q + 1] = counts[q];
    for (int64_t j = 0; j < n; ++j) {
        lower[j + 1] += lower[j];
        upper[j + 1] += upper[j];
    }
    for (int64_t i = 0; i < n; ++i) {
        const I s = r.column_supernode[i];
        const I last = last_of(i);
        const I width = last + 1 - (r.supernode_first_column[s - 1] - 1);
        for (I k = op[i]; k < op[i + 1]; ++k) {
            const I q = r.inverse_permutation[oc[k]];
            if (q > last) {
                const int64_t m = offset_in(r, s, q, width);
                const I slot = upper[i]++;
                r.upper_factor_map_positions[slot] = m < 0 ? -1 : r.upper_column_pointer[i] - 1 + m;
                r.upper_factor_map_sources[slot] = k;
            } else {
                const int64_t m = offset_in(r, r.column_supernode[q], I(i), 0);
                const I slot = lower[q]++;
                r.factor_map_positions[slot] = m < 0 ? -1 : r.factor_column_pointer[q] - 1 + m;
                r.factor_map_sources[slot] = k;
            }
        }
    }
    // The pointers now hold the ends of their slots.
    for (int64_t j = n - 1; j >= 1; --j) {
        lower[j] = lower[j - 1];
        upper[j] = upper[j - 1];
    }
    if (n > 0) lower[0] = upper[0] = 0;
    return 0;
}

/// Walks the targets of supernode s: a row of its list after the first starts one where the
/// supernode holding it changes. visit(first column of the target, rows from there to the end).
template <Index I, class Visit>
void for_each_target(const ClusterRecord<I>& r, int64_t s, Visit visit) {
    const I* rows = r.supernode_row_indices.data();
    const int64_t begin = r.supernode_row_pointer[s] - 1, end = r.supernode_row_pointer[s + 1] - 1;
    I current = r.supernode_first_column[s];
    for (int64_t e = begin + 1; e < end; ++e) {
        const I target = r.supernode_first_column[r.column_supernode[rows[e] - 1] - 1];
        if (target == current) continue;
        current = target;
        visit(target, I(end - e));
    }
}

template <Index I>
int32_t update_list_step(ClusterRecord<I>& r, int (*stage)(ClusterRecord<I>&, int)) {
    const int64_t N = r.supernode_count;
    int64_t* targets = r.update_target_pointer.data();
    int64_t* sources = r.update_source_pointer.data();
    targets[0] = 1;
    sources[0] = 0;
    for (int64_t s = 0; s < N; ++s) {
        int64_t count = 0;
        for_each_target(r, s, [&](I, I) { ++count; });
        targets[s + 1] = targets[s] + count;
        sources[s + 1] = sources[s] + r.supernode_update_count[s];
    }
    r.update_pair_count = targets[N] - 1;
    r.update_source_total = sources[N];
    if (const int error = stage(r, stage_update_lists)) return error;
    for (int64_t s = 0; s < N; ++s) {
        int64_t at = targets[s] - 1;
        for_each_target(r, s, [&](I column, I rows) {
            r.update_targets[at] = column;
            r.update_target_rows[at] = rows;
            ++at;
        });
    }
    I* filled = r.work_array_1.data();
    std::fill_n(filled, N + 1, I(0));
    for (int64_t s = 0; s < N; ++s) {
        for (int64_t e = targets[s] - 1; e < targets[s + 1] - 1; ++e) {
            const I t = r.column_supernode[r.update_targets[e] - 1] - 1;
            const int64_t at = sources[t] + filled[t]++;
            r.update_sources[at] = I(s + 1);
            r.update_source_rows[at] = r.update_target_rows[e];
        }
    }
    return 0;
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_][sp_]{matrix2factor,matrix2factor_nonsym,for_parallel_fct}_omp
#define ZUL_FACTOR_DATA_STEPS(prefix, I)                                                          \
    ZUL_EXPORT int32_t prefix##matrix2factor_omp(zul::cluster::ClusterRecord<I>* record) {        \
        return zul::cluster::symmetric_map(*record);                                              \
    }                                                                                             \
    ZUL_EXPORT int32_t prefix##matrix2factor_nonsym_omp(zul::cluster::ClusterRecord<I>* record) { \
        return zul::cluster::unsymmetric_map(*record);                                            \
    }                                                                                             \
    ZUL_EXPORT int32_t prefix##for_parallel_fct_omp(zul::cluster::ClusterRecord<I>* record) {     \
        return zul::cluster::update_list_step<I>(                                                 \
            *record, [](zul::cluster::ClusterRecord<I>& r, int stage) {                           \
                return prefix##f_alloc_data(&r, stage);                                           \
            });                                                                                   \
    }
ZUL_CKSV_FOR_EACH_BUILD(ZUL_FACTOR_DATA_STEPS)
