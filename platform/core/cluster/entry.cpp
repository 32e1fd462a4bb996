// The distributed solver's entry: every process of a communicator calls it alike. Rows that the
// processes hold as the graph step reads them stay there, each process checking its own; any other
// matrix is brought whole to rank 0, which checks it. Every process gets the same error word, and
// all lay out the factor together.
#include "platform/cluster/entry.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "core/cluster/panels.h"
#include "core/cluster/rows.h"
#include "core/cluster/stored_pattern.h"
#include "core/handle_words.h"
#include "core/kernel_list.h"
#include "core/solver/phases.h"
#include "platform/cluster/handle.h"
#include "platform/cluster/steps.h"
#include "platform/solver/finite_solution.h"
#include "platform/solver/record.h"
#include "platform/solver/solve_form.h"
#include "zul/cluster.h"
#include "zul/service.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// Entries of the parameters that only this entry reads.
enum cluster_parameters : int {
    entry_input_place = 39,  ///< 0: the matrix on rank 0; 1 to 3: rows by process
    entry_first_row = 40,
    entry_last_row = 41,
};

/// Values of entry_road here: the two solvers.
enum cluster_road : int { road_rows = 0, road_panels = 1 };

template <Index I>
using Handle = platform::HandleWords<DistributedRecord<I>>;

/// The scalars and parameters that every process must pass alike: `nrhs` too when the phase
/// solves, since each process may hold b and x for its own.
template <Index I>
struct Agreement {
    static constexpr int scalar_count = 7;
    static constexpr int count = scalar_count + parameter_count;
    I words[count] = {};
    I present = 1;

    Agreement(const I* max_factors, const I* factor, const I* type, const I* phase, const I* n,
              const I* nrhs, const I* message_level, const I* parameters) {
        const bool solves = phase && Stages{*phase}.solve;
        const I* scalars[] = {max_factors,  factor, type, phase, n, solves ? nrhs : nullptr,
                              message_level};
        for (int k = 0; k < scalar_count; ++k) {
            if (scalars[k]) words[k] = *scalars[k];
        }
        present = max_factors && factor && type && phase && n && (nrhs || !solves);
        if (parameters) std::copy_n(parameters, parameter_count, words + scalar_count);
        present &= parameters != nullptr;
        words[scalar_count + entry_first_row] = words[scalar_count + entry_last_row] = 0;
    }

    /// Whether all processes passed what rank 0 passed.
    bool holds(const Communicator<I>& comm) const {
        I root[count];
        std::copy_n(words, count, root);
        comm.broadcast(root, count);
        const bool same = present && std::equal(words, words + count, root);
        return comm.all_succeeded(same);
    }
};

/// Whether the panel road serves the options: plain, fixed-block or variable-block storage
/// (scaling only without fixed blocks), in core, without a Schur block or a partial solve.
template <Index I>
bool panel_road_serves(I type, const I* p) {
    const bool scaled = p[entry_scaling] > 0 && !is_definite(type);
    return (!scaled || p[entry_blocks] <= 1) && p[entry_schur_mode] == 0 &&
           p[entry_partial_solve] == 0 && p[entry_out_of_core] == 0;
}

/// Whether the row road factors and solves with the options: plain or variable-block storage,
/// unscaled, in core or out of core.
template <Index I>
bool row_road_numbers(I type, const I* p) {
    const bool scaled = p[entry_scaling] > 0 && !is_definite(type);
    return p[entry_blocks] <= 1 && !scaled && p[entry_schur_mode] >= 0 &&
           p[entry_schur_mode] <= 2 && p[entry_partial_solve] >= 0 && p[entry_partial_solve] <= 3 &&
           (p[entry_partial_solve] == 0 || p[entry_schur_mode] == 0) && p[entry_test_switch] == 0;
}

/// The road that the options take: entry 63, or the panel road when road 0 is asked for
/// scaling or fixed blocks, which only the panel road has.
template <Index I>
I road_of(I type, const I* p) {
    const bool scaled = p[entry_scaling] > 0 && !is_definite(type);
    const bool fixed_blocks = p[entry_blocks] > 1;
    return p[entry_road] == road_rows && (scaled || fixed_blocks) ? I(road_panels) : p[entry_road];
}

/// Whether the parameters ask for what this entry serves.
template <Index I>
bool is_served(I type, const I* p) {
    const I road = road_of(type, p);
    return p[entry_changed_rows] == 0 && p[entry_invert_diagonal_blocks] == 0 &&
           p[entry_cgs] == 0 && p[entry_input_place] >= 0 && p[entry_input_place] <= 3 &&
           (road == road_rows || (road == road_panels && panel_road_serves(type, p)));
}

/// The parameters of rank 0's shared-memory record, which knows none of this entry's own.
template <Index I>
void inner_parameters(const I* from, I* to) {
    std::copy_n(from, parameter_count, to);
    to[entry_input_place] = to[entry_first_row] = to[entry_last_row] = 0;
    to[entry_test_switch] = to[entry_road] = 0;
}

/// The panel road keeps variable blocks for symmetric, unscaled factors; the others take plain
/// storage.
template <Index I>
void choose_panel_storage(I type, I* inner) {
    const bool scaled = inner[entry_scaling] > 0 && !is_definite(type);
    if (inner[entry_blocks] < 0 && (is_unsymmetric(type) || scaled)) inner[entry_blocks] = 0;
}

/// The arguments of phase 11.
template <Index I>
struct Analysis {
    const I *max_factors, *factor, *type, *phase, *n;
    const void* values;
    const I *row_pointer, *columns, *permutation;
    I* parameters;
    const I* message_level;
    void* x;
};

/// The matrix on rank 0: the caller's, or the sum of the processes' rows.
template <Index I>
struct WholeMatrix {
    I* row_pointer = nullptr;
    I* columns = nullptr;
    void* values = nullptr;

    WholeMatrix() = default;
    WholeMatrix(const WholeMatrix&) = delete;
    ~WholeMatrix() {
        for (void* array : {static_cast<void*>(row_pointer), static_cast<void*>(columns), values}) {
            if (array) zul_serv_free(array);
        }
    }
};

/// The values come too when they are `wanted`, and for the analysis when scaling reads them.
template <Index I>
I assemble(const Communicator<I>& comm, const Analysis<I>& a, WholeMatrix<I>& whole,
           bool wanted = false) {
    const int32_t handle = int32_t(comm.handle());
    const bool single = a.parameters[entry_single_precision] == 1;
    const I phase = wanted || (a.parameters[entry_scaling] > 0 && !is_definite(*a.type))
                        ? I(phase_analyse_factor)
                        : I(phase_analyse);
    I error = 0;
    const auto call = [&](auto assemble_csr, auto* values) {
        using R = std::remove_const_t<std::remove_pointer_t<decltype(values)>>;
        R* out_values = nullptr;
        assemble_csr(nullptr, a.n, a.type, a.parameters, a.row_pointer, a.columns, values,
                     &whole.row_pointer, &whole.columns, &out_values, nullptr, nullptr, nullptr,
                     &phase, &handle, &error);
        whole.values = out_values;
    };
    if constexpr (sizeof(I) == 8) {
        if (single)
            call(zul_ksv_sp_assemble_csr_full, static_cast<const float*>(a.values));
        else
            call(zul_ksv_assemble_csr_full, static_cast<const double*>(a.values));
    } else {
        if (single)
            call(zul_ksv_lp64_sp_assemble_csr_full, static_cast<const float*>(a.values));
        else
            call(zul_ksv_lp64_assemble_csr_full, static_cast<const double*>(a.values));
    }
    // The processes that ran out of memory hold a count of them.
    return error > 0 ? I(ksv_no_memory) : error;
}

/// The caller's own rows, kept as they stand when every process's rows are a contiguous block in
/// rank order, each row ascending and holding its diagonal (the upper triangle alone for symmetric
/// types), all valid: the checks of rank 0's whole pattern, made by each process on its rows.
template <Index I>
struct OwnRows {
    I first = 0, last = -1;  ///< zero-based
    const I* row_pointer = nullptr;
    const I* columns = nullptr;
    I base = 1;
};

template <Index I>
bool rows_kept(const Communicator<I>& comm, const I* parameters, I n, I type, const I* row_pointer,
               const I* columns, OwnRows<I>& own) {
    own.first = parameters[entry_first_row] - 1;
    own.last = parameters[entry_last_row] - 1;
    own.base = parameters[entry_zero_based] == 1 ? 0 : 1;
    own.row_pointer = row_pointer;
    own.columns = columns;
    bool fit = parameters[entry_blocks] <= 1 && own.first >= 0 && own.last < n &&
               own.last >= own.first - 1 && (own.last < own.first || (row_pointer && columns));
    const bool upper = !is_unsymmetric(type);
    for (I i = own.first; fit && i <= own.last; ++i) {
        const I begin = row_pointer[i - own.first] - own.base;
        const I end = row_pointer[i - own.first + 1] - own.base;
        bool diagonal = false;
        fit = begin <= end;
        for (I e = begin; fit && e < end; ++e) {
            const I c = columns[e] - own.base;
            fit = c >= 0 && c < n && (e == begin || c > columns[e - 1] - own.base) &&
                  (!upper || c >= i);
            diagonal |= c == i;
        }
        fit = fit && diagonal;
    }
    // The graph holds each entry twice, beside a whole diagonal, in the index type.
    const int64_t own_entries =
        fit && own.last >= own.first
            ? int64_t{row_pointer[own.last - own.first + 1]} - row_pointer[0]
            : 0;
    const int64_t room = (std::numeric_limits<I>::max() - 2) / 2 - n;
    const bool fits_graph = comm.sum(own_entries) <= room;
    Buffer<I> ranges(2 * int64_t{comm.size()}, 128);
    if (!comm.all_succeeded(bool(ranges))) return false;
    const I mine[2] = {own.first, own.last};
    comm.allgather(mine, ranges.data(), 2);
    I next = 0;
    bool contiguous = true;
    for (int p = 0; p < comm.size(); ++p) {
        contiguous &= ranges[2 * p] == next;
        next = ranges[2 * p + 1] + 1;
    }
    return comm.all_succeeded(fit) && fits_graph && contiguous && next == n;
}

/// Each process gets its block of rank 0's stored pattern, and all build the adjacency graph
/// of their rows together.
template <Index I>
I build_graph(ClusterRecord<I>& r, const StoredPattern<I>& stored, const OwnRows<I>* own,
              bool single) {
    const Communicator<I> comm(r.communicator);
    const int size = comm.size();
    const int64_t n = r.n, L = r.local_row_count;
    Buffer<I> counts(size, 128), displacements(size, 128), lengths(L, 128);
    if (!comm.all_succeeded(counts && displacements && lengths)) return ksv_no_memory;
    const auto first_of = [&](int p) { return I(int64_t{p} * n / size); };
    // The row lengths, then the columns.
    for (int p = 0; p < size; ++p) {
        counts[p] = first_of(p + 1) - first_of(p);
        displacements[p] = first_of(p);
    }
    Buffer<I> all_lengths(comm.is_root() && !own ? n : 0, 128);
    if (!comm.all_succeeded(bool(all_lengths))) return ksv_no_memory;
    if (own) {
        for (int64_t i = 0; i < L; ++i) lengths[i] = own->row_pointer[i + 1] - own->row_pointer[i];
    } else {
        if (comm.is_root()) {
            for (int64_t i = 0; i < n; ++i)
                all_lengths[i] = stored.pointer[i + 1] - stored.pointer[i];
        }
        comm.scatterv(all_lengths.data(), counts.data(), displacements.data(), lengths.data(), L);
    }
    I entries = 0;
    for (int64_t i = 0; i < L; ++i) entries += lengths[i];
    r.local_entry_count = entries;
    const std::pair<Accounted<I, I>*, int64_t> arrays[] = {
        {&r.local_row_pointer, L + 1},
        {&r.local_column_indices, entries},
        {&r.process_row_ranges, 2 * int64_t{size}},
        {&r.process_row_offsets, int64_t{size} + 1},
        {&r.transpose_column_pointer, n + 1},
        {&r.transpose_row_indices, entries},
        {&r.received_row_counts, int64_t{size} * L}};
    for (const auto& [array, count] : arrays) {
        if (r.allocate(*array, count)) return ksv_no_memory;
    }
    r.local_row_pointer[0] = 0;
    for (int64_t i = 0; i < L; ++i)
        r.local_row_pointer[i + 1] = r.local_row_pointer[i] + lengths[i];
    if (own) {
        const I* columns = own->columns + (own->row_pointer[0] - own->base);
        for (I e = 0; e < entries; ++e) r.local_column_indices[e] = columns[e] - own->base;
        return I(steps_of<I>(single).graph(&r));
    }
    if (comm.is_root()) {
        for (int p = 0; p < size; ++p) {
            displacements[p] = stored.pointer[first_of(p)];
            counts[p] = stored.pointer[first_of(p + 1)] - displacements[p];
        }
    }
    comm.scatterv(comm.is_root() ? stored.columns.data() : nullptr, counts.data(),
                  displacements.data(), r.local_column_indices.data(), entries);
    return I(steps_of<I>(single).graph(&r));
}

/// Rank 0's stored pattern from the processes' own rows, kept as they were given.
template <Index I>
bool gather_stored(const ClusterRecord<I>& r, StoredPattern<I>& stored) {
    const Communicator<I> comm(r.communicator);
    const int size = comm.size();
    const int64_t n = r.n, L = r.local_row_count;
    const I* offsets = r.process_row_offsets.data();
    Buffer<I> counts(size, 128), displacements(size, 128), lengths(std::max<int64_t>(L, 1), 128);
    stored.pointer = Buffer<I>(comm.is_root() ? n + 1 : 0, 128);
    if (!comm.all_succeeded(counts && displacements && lengths &&
                            (stored.pointer || !comm.is_root()))) {
        return false;
    }
    for (int p = 0; p < size; ++p) {
        displacements[p] = offsets[p];
        counts[p] = offsets[p + 1] - offsets[p];
    }
    for (int64_t i = 0; i < L; ++i) {
        lengths[i] = r.local_row_pointer[i + 1] - r.local_row_pointer[i];
    }
    comm.gatherv(lengths.data(), L, comm.is_root() ? stored.pointer.data() + 1 : nullptr,
                 counts.data(), displacements.data());
    I entries = 0;
    if (comm.is_root()) {
        stored.pointer[0] = 0;
        for (int64_t i = 0; i < n; ++i) stored.pointer[i + 1] += stored.pointer[i];
        entries = stored.pointer[n];
        for (int p = 0; p < size; ++p) {
            displacements[p] = stored.pointer[offsets[p]];
            counts[p] = stored.pointer[offsets[p + 1]] - displacements[p];
        }
    }
    stored.columns = Buffer<I>(comm.is_root() ? int64_t{entries} + 1 : 0, 128);
    if (!comm.all_succeeded(stored.columns || !comm.is_root())) return false;
    comm.gatherv(r.local_column_indices.data(), L > 0 ? r.local_row_pointer[L] : I(0),
                 stored.columns.data(), counts.data(), displacements.data());
    return true;
}

/// The maps of the matrix entries into the factor. Unsymmetric types read the whole stored
/// pattern in elimination order, which rank 0 hands to every process.
template <Index I>
I lay_out_maps(ClusterRecord<I>& r, const StoredPattern<I>& stored, const Steps<I>& step) {
    const Communicator<I> comm(r.communicator);
    const int64_t n = r.n;
    if (!r.unsymmetric) {
        const int64_t slots = n + int64_t{r.ordered_pattern_pointer[n]} / 2;
        if (r.allocate(r.factor_map_pointer, n + 1) || r.allocate(r.factor_map_positions, slots) ||
            r.allocate(r.factor_map_sources, slots)) {
            return ksv_no_memory;
        }
        return I(step.map(&r));
    }
    I entries = comm.is_root() ? stored.pointer[n] : 0;
    comm.broadcast(&entries, 1);
    Accounted<I, I> pointer, columns;
    // Each part of the map holds at most every entry.
    for (auto [array, size] : {std::pair{&pointer, n + 1},
                               {&columns, int64_t{entries}},
                               {&r.ordered_unsym_pattern_pointer, n + 1},
                               {&r.ordered_unsym_pattern_indices, int64_t{entries}},
                               {&r.factor_map_pointer, n + 1},
                               {&r.upper_factor_map_pointer, n + 1},
                               {&r.factor_map_sources, int64_t{entries}},
                               {&r.upper_factor_map_sources, int64_t{entries}}}) {
        if (r.allocate(*array, size)) return ksv_no_memory;
    }
    if (r.allocate(r.factor_map_positions, entries) ||
        r.allocate(r.upper_factor_map_positions, entries)) {
        return ksv_no_memory;
    }
    if (comm.is_root()) {
        std::copy_n(stored.pointer.data(), n + 1, pointer.data());
        std::copy_n(stored.columns.data(), entries, columns.data());
    }
    comm.broadcast(pointer.data(), n + 1);
    comm.broadcast(columns.data(), entries);
    I at = 0;
    r.ordered_unsym_pattern_pointer[0] = 0;
    for (int64_t k = 0; k < n; ++k) {
        const I v = r.permutation[k];
        for (I e = pointer[v]; e < pointer[v + 1]; ++e) {
            r.ordered_unsym_pattern_indices[at++] = columns[e];
        }
        r.ordered_unsym_pattern_pointer[k + 1] = at;
    }
    return step.unsymmetric_map(&r) ? I(ksv_no_memory) : I(ksv_success);
}

/// The full rows of the tree parts: each process's own subtree, and the separators after them,
/// which every process needs.
template <Index I>
I lay_out_full_rows(ClusterRecord<I>& r, const Steps<I>& step) {
    const int64_t n = r.n, P = r.process_count;
    const I N = r.supernode_count;
    if (r.allocate(r.row_level_position_owner, n) || r.allocate(r.own_part_table, 2 * P) ||
        r.allocate(r.shared_part_table, 2)) {
        return ksv_no_memory;
    }
    const I* offsets = r.process_row_offsets.data();
    for (int64_t k = 0; k < n; ++k) {
        const I row = r.permutation[k];
        r.row_level_position_owner[k] =
            I(std::upper_bound(offsets, offsets + P + 1, row) - offsets - 1);
    }
    // A part starts a supernode, so its supernodes are those from the one at its first position.
    const I* starts = r.subtree_starts.data();
    const auto first_supernode = [&](I k) { return k < n ? r.column_supernode[k] - 1 : N; };
    for (int64_t p = 0; p < P; ++p) {
        r.own_part_table[2 * p] = first_supernode(starts[p]);
        r.own_part_table[2 * p + 1] = first_supernode(starts[p + 1]) - 1;
    }
    r.shared_part_table[0] = first_supernode(starts[P]);
    r.shared_part_table[1] = N - 1;
    r.part_table_stride = 1;
    r.shared_part_index = 0;
    const auto off_diagonal = [&](I begin, I end) {
        int64_t count = 0;
        for (I k = begin; k < end; ++k) {
            const I v = r.permutation[k];
            count += r.unsymmetric
                         ? r.global_full_row_pointer[v + 1] - r.global_full_row_pointer[v] - 1
                         : r.global_graph_row_pointer[v + 1] - r.global_graph_row_pointer[v];
        }
        return I(count);
    };
    const int rank = r.process_rank;
    r.shared_part_entry_count = P == 1 ? I(0) : off_diagonal(starts[P], I(n));
    r.parts_entry_count = off_diagonal(starts[rank], starts[rank + 1]) + r.shared_part_entry_count;
    return step.full_rows(&r) ? I(ksv_no_memory) : I(ksv_success);
}

/// The layout in the numbering of the blocks: the elimination order's blocks are its compressed
/// columns, and each supernode, which holds whole blocks, starts at one of them.
template <Index I>
I compress_layout(ClusterRecord<I>& r) {
    const int64_t n = r.n, N = r.supernode_count;
    const I* block = r.block_of_row.data();
    const I blocks = n > 0 ? block[n - 1] + 1 : I(0);
    if (r.allocate(r.variable_block_start, int64_t{blocks} + 1) ||
        r.allocate(r.block_supernode_first_column, N + 1)) {
        return ksv_no_memory;
    }
    I columns = 0;
    int64_t s = 0;
    for (I k = 0; k < n; ++k) {
        if (k > 0 && block[r.permutation[k]] == block[r.permutation[k - 1]]) continue;
        r.variable_block_start[columns++] = k + 1;
        for (; s < N && r.supernode_first_column[s] - 1 <= k; ++s) {
            r.block_supernode_first_column[s] = columns;
        }
    }
    r.variable_block_start[columns] = I(n + 1);
    r.block_supernode_first_column[N] = columns + 1;
    r.variable_block_switch = 1;
    return ksv_success;
}

/// The elimination tree on every process. Each process finds the parents of its own subtree
/// and a partial tree of the separators from the rows of its subtree and the separators alone;
/// a subtree's parents come from its owner, and the separators' tree is the elimination tree
/// of the union of the partial ones.
template <Index I>
I complete_tree(ClusterRecord<I>& r, const Steps<I>& step) {
    const Communicator<I> comm(r.communicator);
    const int P = comm.size(), rank = comm.rank();
    if (P == 1) {
        step.parent(&r);
        return ksv_success;
    }
    const int64_t n = r.n;
    const I* starts = r.subtree_starts.data();
    const I own_begin = starts[rank], own_end = starts[rank + 1], top = starts[P];
    const int64_t separators = n - top;
    const auto seen = [&](I k) { return (k >= own_begin && k < own_end) || k >= top; };
    Accounted<I, I> pointer, indices, mine, whole, partial, list_start, lists;
    if (r.allocate(pointer, n + 1) ||
        r.allocate(indices, int64_t{r.ordered_pattern_pointer[n]} + 1) || r.allocate(mine, n) ||
        r.allocate(whole, n) || r.allocate(partial, separators * P + 1) ||
        r.allocate(list_start, separators + 2) || r.allocate(lists, separators * P + 1)) {
        return ksv_no_memory;
    }
    I at = 0;
    pointer[0] = 0;
    for (I k = 0; k < n; ++k) {
        if (seen(k)) {
            for (I e = r.ordered_pattern_pointer[k]; e < r.ordered_pattern_pointer[k + 1]; ++e) {
                const I u = r.ordered_pattern_indices[e];
                if (seen(r.inverse_permutation[u])) indices[at++] = u;
            }
        }
        pointer[k + 1] = at;
    }
    std::swap(r.ordered_pattern_pointer, pointer);
    std::swap(r.ordered_pattern_indices, indices);
    step.parent(&r);
    std::swap(r.ordered_pattern_pointer, pointer);
    std::swap(r.ordered_pattern_indices, indices);

    // The own subtree's parents, one above, from every owner.
    I* parent = r.parent.data();
    for (I k = 0; k < n; ++k) mine[k] = k >= own_begin && k < own_end ? parent[k] + 1 : I(0);
    comm.allreduce_sum(mine.data(), whole.data(), n);
    comm.allgather(parent + top, partial.data(), separators);

    // The union of the partial trees as a structure: separator k lists each separator whose
    // parent is k on some process. Its elimination tree is the separators' tree.
    std::fill_n(list_start.data(), separators + 2, I(0));
    for (int64_t e = 0; e < separators * P; ++e) {
        if (partial[e] >= 0) ++list_start[partial[e] - top + 2];
    }
    for (int64_t k = 0; k < separators; ++k) list_start[k + 2] += list_start[k + 1];
    for (int64_t e = 0; e < separators * P; ++e) {
        if (partial[e] >= 0) {
            lists[list_start[partial[e] - top + 1]++] = r.permutation[top + e % separators];
        }
    }
    for (I k = 0; k <= n; ++k) pointer[k] = k < top ? I(0) : list_start[k - top];
    const I own_range[2] = {r.tree_ranges[0], r.tree_ranges[1]};
    r.tree_ranges[0] = 0;
    r.tree_ranges[1] = -1;
    std::swap(r.ordered_pattern_pointer, pointer);
    std::swap(r.ordered_pattern_indices, lists);
    step.parent(&r);
    std::swap(r.ordered_pattern_pointer, pointer);
    std::swap(r.ordered_pattern_indices, lists);
    r.tree_ranges[0] = own_range[0];
    r.tree_ranges[1] = own_range[1];
    for (I k = 0; k < top; ++k) parent[k] = whole[k] - 1;
    return ksv_success;
}

/// Renumbers each part of the order before the trailing block (a process's subtree, a separator)
/// in a postorder that puts each column's fullest child just before it, so that supernodes can
/// merge; the order stays topological in the elimination tree, so the fill is the same. Moves the
/// permutation, the tree, the counts and the rows of the ordered structures given.
template <Index I>
I postorder_parts(ClusterRecord<I>& r,
                  std::initializer_list<std::pair<Accounted<I, I>*, Accounted<I, I>*>> structures) {
    const int64_t n = r.n;
    const I leading = r.trailing_block_start >= 0 ? r.trailing_block_start : I(n);
    Accounted<I, I> position, size, fullest, free_end, moved;
    for (auto* array : {&position, &size, &fullest, &free_end, &moved}) {
        if (r.allocate(*array, std::max<int64_t>(n, 1))) return ksv_no_memory;
    }
    const auto listed = [](const Accounted<I, I>& starts, I j) {
        return starts && std::binary_search(starts.data(), starts.data() + starts.size(), j);
    };
    const auto starts_part = [&](I j) {
        return listed(r.subtree_starts, j) || listed(r.separator_starts, j);
    };
    // The part of each column, in `moved` for now.
    for (I j = 0; j < n; ++j) moved[j] = j == 0 ? I(0) : moved[j - 1] + starts_part(j);
    const I* parent = r.parent.data();
    solver::fullest_child_postorder(
        leading,
        [&](I j) {
            const I p = parent[j];
            return p >= 0 && p < leading && moved[p] == moved[j] ? p : I(-1);
        },
        [&](I j) { return r.column_count[j]; }, starts_part, position.data(), size.data(),
        fullest.data(), free_end.data());
    for (I j = leading; j < n; ++j) position[j] = j;

    const auto move = [&](Accounted<I, I>& array, auto&& value) {
        for (I k = 0; k < n; ++k) moved[position[k]] = value(array[k]);
        std::copy_n(moved.data(), n, array.data());
    };
    move(r.permutation, [](I v) { return v; });
    move(r.parent, [&](I p) { return p < 0 ? p : position[p]; });
    move(r.column_count, [](I c) { return c; });
    for (I k = 0; k < n; ++k) r.inverse_permutation[r.permutation[k]] = k;
    for (auto [pointer, indices] : structures) {
        Accounted<I, I> new_pointer, new_indices;
        if (r.allocate(new_pointer, n + 1) || r.allocate(new_indices, indices->size())) {
            return ksv_no_memory;
        }
        for (I k = 0; k < n; ++k) moved[position[k]] = (*pointer)[k + 1] - (*pointer)[k];
        new_pointer[0] = 0;
        for (I k = 0; k < n; ++k) new_pointer[k + 1] = new_pointer[k] + moved[k];
        for (I k = 0; k < n; ++k) {
            std::copy((*indices).data() + (*pointer)[k], (*indices).data() + (*pointer)[k + 1],
                      new_indices.data() + new_pointer[position[k]]);
        }
        *pointer = std::move(new_pointer);
        *indices = std::move(new_indices);
    }
    return ksv_success;
}

/// Moves an ascending list of positions to new ones, visited in ascending order: every entry
/// equal to the old position `k` becomes `at`.
template <Index I>
struct PositionMap {
    I* starts;
    int64_t size, next = 0;

    explicit PositionMap(Accounted<I, I>& list) : starts(list.data()), size(list.size()) {}
    void move(I k, I at) {
        for (; next < size && starts[next] == k; ++next) starts[next] = at;
    }
    /// Entries not yet met take `at`.
    void finish(I at) {
        for (; next < size; ++next) starts[next] = at;
    }
};

/// Orders the graph of the variable blocks and leaves in `permutation` the row at each position,
/// the rows of a block together and ascending. The record counts rows again afterwards, its
/// own graph rows taken from the whole graph `indices`. Marked rows (rank 0's `marks`) are
/// blocks of their own.
template <Index I>
I order_blocks(ClusterRecord<I>& r, const Steps<I>& step, const I* marks, const I* parameters,
               const I* indices, I* tree_weights) {
    const Communicator<I> comm(r.communicator);
    const int64_t n = r.n;
    r.solver_parameters = parameters;
    if (r.allocate(r.row_markers, n)) return ksv_no_memory;
    I* markers = r.row_markers.data();
    if (comm.is_root()) {
        for (int64_t v = 0; v < n; ++v) markers[v] = marks && marks[v] == 1 ? 1 : 0;
    }
    comm.broadcast(markers, n);
    if (step.blocks(&r)) return ksv_no_memory;
    if (step.order(&r, tree_weights)) return ksv_no_memory;
    const I nb = r.n;
    // The block at each position, then its rows; the subtrees' starts count rows too.
    for (I b = 0; b < nb; ++b) r.inverse_permutation[r.permutation[b]] = b;
    I at = 0;
    PositionMap<I> subtrees(r.subtree_starts), separators(r.separator_starts);
    for (I k = 0; k <= nb; ++k) {
        subtrees.move(k, at);
        separators.move(k, at);
        if (k == nb) break;
        const I b = r.inverse_permutation[k];
        for (I v = r.block_first_row[b]; v < r.block_first_row[b + 1]; ++v) r.permutation[at++] = v;
    }
    r.n = r.row_level_n;
    r.first_row = r.row_level_first_row;
    r.last_row = r.row_level_last_row;
    r.local_row_count = r.row_level_local_row_count;
    r.process_row_offsets = std::move(r.row_level_process_row_offsets);
    r.global_graph_row_pointer = std::move(r.row_level_global_graph_row_pointer);
    r.global_full_row_pointer = std::move(r.row_level_global_full_row_pointer);
    const I* pointer = r.global_graph_row_pointer.data();
    const I L = r.local_row_count, f = r.first_row;
    if (r.allocate(r.graph_row_pointer, int64_t{L} + 1) ||
        r.allocate(r.graph_column_indices, int64_t{pointer[f + L]} - pointer[f] + 1)) {
        return ksv_no_memory;
    }
    // The detection left the scratch of the later steps released.
    for (auto* work : {&r.work_array_1, &r.work_array_2, &r.work_array_4}) {
        if (r.allocate(*work, n + 1)) return ksv_no_memory;
    }
    for (I i = 0; i <= L; ++i) r.graph_row_pointer[i] = pointer[f + i] - pointer[f];
    std::copy(indices + pointer[f], indices + pointer[f + L], r.graph_column_indices.data());
    return ksv_success;
}

/// The structure the symbolic steps see with variable blocks: each row of a block neighbours
/// every other row of its block and every row of each block that a row of it neighbours. The
/// rows of a block are then alike, so its columns form one chain of the elimination tree and
/// the fundamental supernodes hold whole blocks. Gives the rows of the whole graph (`pointer`,
/// `indices`, input numbers) so padded, by position in `ordered_*` and the own rows in `own_*`.
template <Index I>
I pad_blocks(ClusterRecord<I>& r, const I* pointer, const I* indices,
             Accounted<I, I>& ordered_pointer, Accounted<I, I>& ordered_indices,
             Accounted<I, I>& own_pointer, Accounted<I, I>& own_indices) {
    const int64_t n = r.n;
    const I* block = r.block_of_row.data();
    const I* first = r.block_first_row.data();
    const I blocks = n > 0 ? block[n - 1] + 1 : I(0);
    Accounted<I, I> start, neighbours, marker, length;
    if (r.allocate(start, int64_t{blocks} + 1) || r.allocate(marker, std::max<I>(blocks, 1)) ||
        r.allocate(length, n)) {
        return ksv_no_memory;
    }
    // The block graph: the distinct other blocks that the rows of each block reach.
    const auto each_neighbour = [&](I b, auto&& visit) {
        for (I v = first[b]; v < first[b + 1]; ++v) {
            for (I e = pointer[v]; e < pointer[v + 1]; ++e) {
                const I c = block[indices[e]];
                if (c != b && marker[c] != b + 1) {
                    marker[c] = b + 1;
                    visit(c);
                }
            }
        }
    };
    std::fill_n(marker.data(), std::max<I>(blocks, 1), I(0));
    start[0] = 0;
    for (I b = 0; b < blocks; ++b) {
        I count = 0;
        each_neighbour(b, [&](I) { ++count; });
        start[b + 1] = start[b] + count;
    }
    if (r.allocate(neighbours, int64_t{start[blocks]} + 1)) return ksv_no_memory;
    std::fill_n(marker.data(), std::max<I>(blocks, 1), I(0));
    for (I b = 0; b < blocks; ++b) {
        I at = start[b];
        each_neighbour(b, [&](I c) { neighbours[at++] = c; });
    }
    const auto size_of = [&](I b) { return first[b + 1] - first[b]; };
    int64_t total = 0;
    for (I v = 0; v < n; ++v) {
        const I b = block[v];
        int64_t count = size_of(b) - 1;
        for (I e = start[b]; e < start[b + 1]; ++e) count += size_of(neighbours[e]);
        length[v] = I(count);
        total += count;
    }
    const I f = r.first_row, L = r.local_row_count;
    int64_t own_total = 0;
    for (I i = 0; i < L; ++i) own_total += length[f + i];
    if (r.allocate(ordered_pointer, n + 1) || r.allocate(ordered_indices, total + 1) ||
        r.allocate(own_pointer, int64_t{L} + 1) || r.allocate(own_indices, own_total + 1)) {
        return ksv_no_memory;
    }
    // A row's padded neighbours, ascending.
    const auto write_row = [&](I v, I* out) {
        const I b = block[v];
        I* at = out;
        for (I u = first[b]; u < first[b + 1]; ++u) {
            if (u != v) *at++ = u;
        }
        for (I e = start[b]; e < start[b + 1]; ++e) {
            for (I u = first[neighbours[e]]; u < first[neighbours[e] + 1]; ++u) *at++ = u;
        }
        std::sort(out, at);
    };
    ordered_pointer[0] = 0;
    for (I k = 0; k < n; ++k) {
        const I v = r.permutation[k];
        write_row(v, ordered_indices.data() + ordered_pointer[k]);
        ordered_pointer[k + 1] = ordered_pointer[k] + length[v];
    }
    own_pointer[0] = 0;
    for (I i = 0; i < L; ++i) {
        write_row(f + i, own_indices.data() + own_pointer[i]);
        own_pointer[i + 1] = own_pointer[i] + length[f + i];
    }
    return ksv_success;
}

/// Every process builds the adjacency graph of its block of rows with the others, takes the
/// order of its dissection, counts the factor's columns from its rows, and lays out the supernodal
/// factor with the maps and update lists that the numeric factorization reads.
template <Index I>
I lay_out(DistributedRecord<I>& record, I n, I type, const I* row_pointer, const I* columns, I base,
          const I* marks, const OwnRows<I>* own, bool single, I message_level,
          const I* parameters) {
    const Communicator<I>& comm = record.comm;
    StoredPattern<I> stored;
    const bool full = is_unsymmetric(type);
    const bool built = !comm.is_root() || own || stored.build(n, row_pointer, columns, base, full);
    if (!comm.all_succeeded(built)) return ksv_no_memory;

    Owned<ClusterRecord<I>> owned = make_owned<ClusterRecord<I>>();
    // The report tables have an entry a process.
    if (owned) owned->process_count = comm.size();
    if (!comm.all_succeeded(owned && owned->make_report_tables())) return ksv_no_memory;
    ClusterRecord<I>& r = *owned;
    r.communicator = int32_t(comm.handle());
    r.process_rank = comm.rank();
    r.process_count = comm.size();
    r.message_level = message_level;
    r.n = n;
    r.unsymmetric = full;
    r.first_row = own ? own->first : I(int64_t{comm.rank()} * n / comm.size());
    r.last_row = own ? own->last : I(int64_t{comm.rank() + 1} * n / comm.size() - 1);
    r.local_row_count = r.last_row - r.first_row + 1;
    for (auto* work : {&r.work_array_1, &r.work_array_2, &r.work_array_4}) {
        if (r.allocate(*work, int64_t{n} + 1)) return ksv_no_memory;
    }
    if (r.allocate(r.graph_row_pointer, int64_t{r.local_row_count} + 1)) return ksv_no_memory;
    if (const I error = build_graph(r, stored, own, single)) return error;

    // The separator tree: X leaves, the least power of two not below the process count, and
    // its levels down to them.
    I leaves = 1, levels = 1;
    while (leaves < comm.size()) leaves *= 2, ++levels;
    r.ordering_leaf_count = leaves;
    r.ordering_level_count = levels;
    // The whole graph on every process, from the blocks of the rows.
    const I entries = r.global_graph_row_pointer[n];
    Accounted<I, I> indices, tree_weights;
    for (auto [array, size] : {std::pair{&indices, int64_t{entries}},
                               {&r.permutation, int64_t{n}},
                               {&r.inverse_permutation, int64_t{n}},
                               {&r.ordered_pattern_pointer, int64_t{n} + 1},
                               {&r.ordered_pattern_indices, int64_t{entries}},
                               {&r.tree_ranges, 2 * int64_t{leaves} + 2},
                               {&r.subtree_starts, int64_t{comm.size()} + 1},
                               {&r.separator_starts, 2 * int64_t{leaves}},
                               {&tree_weights, 2 * int64_t{leaves}},
                               {&r.parent, int64_t{n}},
                               {&r.column_count, int64_t{n}}}) {
        if (r.allocate(*array, size)) return ksv_no_memory;
    }
    {
        const int size = comm.size();
        Buffer<I> counts(size, 128), displacements(size, 128);
        if (!comm.all_succeeded(counts && displacements)) return ksv_no_memory;
        for (int p = 0; p < size; ++p) {
            displacements[p] = r.global_graph_row_pointer[r.process_row_offsets[p]];
            counts[p] = r.global_graph_row_pointer[r.process_row_offsets[p + 1]] - displacements[p];
        }
        comm.gatherv(r.graph_column_indices.data(), r.graph_row_pointer[r.local_row_count],
                     indices.data(), counts.data(), displacements.data());
        comm.broadcast(indices.data(), entries);
    }
    const I* pointer = r.global_graph_row_pointer.data();
    const Steps<I> step = steps_of<I>(single);
    I marked = comm.is_root() && marks;
    comm.broadcast(&marked, 1);
    if (parameters[entry_blocks] < 0) {
        // The order of the blocks' graph, each block's rows kept together in their sequence.
        if (const I error = order_blocks(r, step, marked ? marks : nullptr, parameters,
                                         indices.data(), tree_weights.data())) {
            return error;
        }
    } else {
        if (step.order(&r, tree_weights.data())) return ksv_no_memory;
        for (I v = 0; v < n; ++v) r.inverse_permutation[v] = r.permutation[v];
        for (I v = 0; v < n; ++v) r.permutation[r.inverse_permutation[v]] = v;
    }
    // Marked rows come last, in ascending order, the others keep their order.
    if (marked) {
        if (comm.is_root()) {
            // The subtrees and separators keep their unmarked rows, in their order; the
            // marked ones go to the separators' end.
            const int P = comm.size();
            PositionMap<I> subtrees(r.subtree_starts), separators(r.separator_starts);
            I at = 0;
            for (I k = 0; k < n; ++k) {
                subtrees.move(k, at);
                separators.move(k, at);
                const I v = r.permutation[k];
                if (marks[v] != 1) r.inverse_permutation[at++] = v;
            }
            subtrees.finish(at);
            // Past the last separator lies the trailing block.
            separators.finish(n);
            // One process's subtree is the whole order, the trailing block included.
            if (P == 1) r.subtree_starts[1] = n;
            r.trailing_block_start = at;
            for (I v = 0; v < n; ++v) {
                if (marks[v] == 1) r.inverse_permutation[at++] = v;
            }
            std::copy_n(r.inverse_permutation.data(), n, r.permutation.data());
        }
        comm.broadcast(r.subtree_starts.data(), int64_t{comm.size()} + 1);
        comm.broadcast(r.separator_starts.data(), r.separator_starts.size());
        comm.broadcast(r.permutation.data(), n);
        comm.broadcast(&r.trailing_block_start, 1);
    }
    I at = 0;
    r.ordered_pattern_pointer[0] = 0;
    for (I k = 0; k < n; ++k) {
        const I v = r.permutation[k];
        r.inverse_permutation[v] = k;
        for (I e = pointer[v]; e < pointer[v + 1]; ++e)
            r.ordered_pattern_indices[at++] = indices[e];
        r.ordered_pattern_pointer[k + 1] = at;
    }
    // With variable blocks the symbolic steps see the padded structure; the maps, the full
    // rows and the numeric steps keep the matrix's own.
    const bool padded = parameters[entry_blocks] < 0;
    Accounted<I, I> padded_pointer, padded_indices, padded_own_pointer, padded_own_indices;
    const auto swap_padding = [&] {
        std::swap(r.ordered_pattern_pointer, padded_pointer);
        std::swap(r.ordered_pattern_indices, padded_indices);
        std::swap(r.graph_row_pointer, padded_own_pointer);
        std::swap(r.graph_column_indices, padded_own_indices);
    };
    if (padded) {
        if (const I error = pad_blocks(r, pointer, indices.data(), padded_pointer, padded_indices,
                                       padded_own_pointer, padded_own_indices)) {
            return error;
        }
        swap_padding();
    }
    indices = Accounted<I, I>();
    // Pair 0 is this process's own subtree, pair X all the separators; the pairs between are
    // empty.
    const I* starts = r.subtree_starts.data();
    for (I pair = 0; pair <= leaves; ++pair) {
        r.tree_ranges[2 * pair] = 0;
        r.tree_ranges[2 * pair + 1] = -1;
    }
    r.tree_ranges[0] = starts[comm.rank()];
    r.tree_ranges[1] = starts[comm.rank() + 1] - 1;
    if (leaves > 1) {
        r.tree_ranges[2 * leaves] = starts[comm.size()];
        r.tree_ranges[2 * leaves + 1] = n - 1;
    }
    if (const I error = complete_tree(r, step)) return error;
    if (step.counts(&r)) return ksv_no_memory;
    if (padded) {
        if (const I error =
                postorder_parts(r, {{&r.ordered_pattern_pointer, &r.ordered_pattern_indices},
                                    {&padded_pointer, &padded_indices}})) {
            return error;
        }
    } else if (const I error =
                   postorder_parts(r, {{&r.ordered_pattern_pointer, &r.ordered_pattern_indices}})) {
        return error;
    }
    if (!comm.all_succeeded(r.find_supernodes() == 0)) return ksv_no_memory;
    const int64_t N = r.supernode_count;
    for (auto* array : {&r.factor_column_pointer, &r.supernode_row_pointer}) {
        if (r.allocate(*array, array == &r.factor_column_pointer ? int64_t{n} + 1 : N + 1)) {
            return ksv_no_memory;
        }
    }
    if ((r.unsymmetric && r.allocate(r.upper_column_pointer, int64_t{n} + 1)) ||
        r.allocate(r.supernode_update_count, N) || r.allocate(r.work_array_3, N)) {
        return ksv_no_memory;
    }
    r.swap_merged_structure();
    const bool laid_out = step.symbolic(&r) == 0;
    if (laid_out) step.updates(&r);
    r.swap_merged_structure();
    if (!laid_out) return ksv_no_memory;
    for (auto* padding :
         {&r.merged_pattern_pointer, &r.merged_pattern_indices, &r.merged_column_count}) {
        *padding = Accounted<I, I>();
    }
    if (padded) swap_padding();
    // Kept rows give rank 0 the stored pattern that the unsymmetric maps read.
    if (own && full && !gather_stored(r, stored)) return ksv_no_memory;
    if (const I error = lay_out_maps(r, stored, step)) return error;
    for (auto* array : {&r.update_target_pointer, &r.update_source_pointer}) {
        if (r.allocate(*array, N + 1)) return ksv_no_memory;
    }
    if (step.update_lists(&r)) return ksv_no_memory;
    if (padded) {
        if (const I error = compress_layout(r)) return error;
    }
    if (const I error = lay_out_full_rows(r, step)) return error;
    record.layout = std::move(owned);
    return ksv_success;
}

template <Index I>
I analyse(DistributedRecord<I>& record, const Analysis<I>& a) {
    const Communicator<I>& comm = record.comm;
    const bool panels = road_of(*a.type, a.parameters) == road_panels;
    const bool distributed = a.parameters[entry_input_place] != 0;
    // Rows that the graph step reads as they lie stay where they are, each process having
    // checked its own; others come whole to rank 0. The panel road analyses on rank 0.
    OwnRows<I> own;
    const bool kept = distributed && !panels &&
                      rows_kept(comm, a.parameters, *a.n, *a.type, a.row_pointer, a.columns, own);
    WholeMatrix<I> whole;
    if (distributed && !kept) {
        if (const I error = assemble(comm, a, whole)) return error;
    }
    I error = 0;
    if (comm.is_root()) {
        I parameters[parameter_count];
        inner_parameters(a.parameters, parameters);
        if (panels) choose_panel_storage(*a.type, parameters);
        // The assembled matrix is one-based.
        if (distributed) parameters[entry_zero_based] = 0;
        const void* values = distributed ? whole.values : a.values;
        const I* row_pointer = distributed ? whole.row_pointer : a.row_pointer;
        const I* columns = distributed ? whole.columns : a.columns;
        const I nrhs = 1, only_analysis = phase_analyse;
        // The panel road factors with the shared-memory analysis; the row road lays out its own
        // and needs only that analysis's checks, of the call alone for kept rows. A build
        // without the shared-memory solver has neither.
        using Check = typename kernel::quarven_check<I>::Signature;
        auto* check =
            reinterpret_cast<Check*>(zul_serv_load_lapack_fun(kernel::quarven_check<I>::name));
        auto* analysis = DistributedRecord<I>::analysis();
        if (panels && analysis) {
            analysis(record.inner, a.max_factors, a.factor, a.type, &only_analysis, a.n, values,
                     row_pointer, columns, a.permutation, &nrhs, parameters, a.message_level,
                     nullptr, nullptr, &error);
        } else if (!panels && check) {
            const I pattern_checked = kept;
            check(a.max_factors, a.factor, a.type, a.n, values, row_pointer, columns, a.permutation,
                  parameters, &pattern_checked, &error);
        } else {
            error = ksv_bad_input;
        }
        if (!error && a.parameters[entry_test_switch] == 1 && !a.x) error = ksv_bad_input;
    }
    comm.broadcast(&error, 1);
    if (error) return error;
    if (panels) {
        error = lay_out_panels(record, *a.type, a.parameters[entry_single_precision] == 1);
        if (!error && comm.is_root() && a.parameters[entry_test_switch] == 1) {
            // The order of rank 0's analysis, by the caller's rows: variable blocks order
            // their scalar rows.
            const auto& inner = *static_cast<const Record<I>*>(record.inner[0]);
            const I* order =
                inner.graph_order == *a.n ? inner.permutation.data() : inner.scalar_permutation();
            std::copy_n(order, *a.n, static_cast<I*>(a.x));
        }
        return error;
    }
    const bool on_root_whole = comm.is_root() && !kept;
    const I base = distributed ? 1 : 1 - (a.parameters[entry_zero_based] == 1);
    const bool marked = a.parameters[entry_partial_solve] || a.parameters[entry_schur_mode];
    error = lay_out(record, *a.n, *a.type,
                    on_root_whole ? (distributed ? whole.row_pointer : a.row_pointer) : nullptr,
                    on_root_whole ? (distributed ? whole.columns : a.columns) : nullptr, base,
                    comm.is_root() && marked ? a.permutation : nullptr, kept ? &own : nullptr,
                    a.parameters[entry_single_precision] == 1,
                    a.message_level ? *a.message_level : 0, a.parameters);
    if (!error && comm.is_root() && a.parameters[entry_test_switch] == 1) {
        std::copy_n(record.layout->permutation.data(), *a.n, static_cast<I*>(a.x));
    }
    record.rows_kept = kept;
    return error;
}

/// The arrays of a factorization or a solve; those of rank 0 count.
template <Index I>
struct NumericCall {
    const I* max_factors;
    const I* factor;
    const void* values;
    const I* row_pointer;
    const I* columns;
    const I* nrhs;
    void* b;
    void* x;
    I* parameters;
    I message_level;
    const I* n;
    const I* type;
};

/// Where b and x of a distributed input lie (entry 39): the formats past 0 hand b in by each
/// process's own rows, and x comes back whole on rank 0 (1), by own rows (2) or whole on every
/// process (3).
enum vector_format : int {
    vectors_on_root = 0,
    solution_on_root = 1,
    own_rows = 2,
    everywhere = 3
};

/// The right-hand sides and solutions of a distributed input, through the library's services:
/// rank 0 receives the sum of the processes' rows of b, and hands every process its rows of x.
template <Index I>
struct InputVectors {
    const Communicator<I>& comm;
    const NumericCall<I>& call;
    I nrhs;

    InputVectors(const Communicator<I>& comm, const NumericCall<I>& call, I nrhs)
        : comm(comm), call(call), nrhs(nrhs), handle_(int32_t(comm.handle())) {}

    /// Rank 0 receives the whole b, allocated for it; null elsewhere.
    I gather(const void* own, void*& whole) const {
        I error = 0;
        with_services([&](auto* assemble, auto*, auto* values) {
            using R = std::remove_pointer_t<decltype(values)>;
            R* complete = nullptr;
            assemble(nullptr, call.n, &nrhs, call.type, call.parameters, nullptr,
                     static_cast<const R*>(own), &complete, &handle(), &error);
            whole = complete;
        });
        return error;
    }
    /// Every process takes its rows of `whole` (rank 0's) into `own`.
    I scatter(const void* whole, void* own) const {
        I error = 0;
        with_services([&](auto*, auto* distribute, auto* values) {
            using R = std::remove_pointer_t<decltype(values)>;
            distribute(nullptr, call.n, &nrhs, call.type, call.parameters,
                       static_cast<const R*>(whole), static_cast<R*>(own), &handle(), &error);
        });
        return error;
    }

private:
    const int32_t& handle() const { return handle_; }
    void with_services(auto&& visit) const {
        const bool single = call.parameters[entry_single_precision] == 1;
        if constexpr (sizeof(I) == 8) {
            if (single)
                visit(zul_ksv_sp_assemble_rhs_full, zul_ksv_sp_distr_sol, (float*)nullptr);
            else
                visit(zul_ksv_assemble_rhs_full, zul_ksv_distr_sol, (double*)nullptr);
        } else {
            if (single)
                visit(zul_ksv_lp64_sp_assemble_rhs_full, zul_ksv_lp64_sp_distr_sol,
                      (float*)nullptr);
            else
                visit(zul_ksv_lp64_assemble_rhs_full, zul_ksv_lp64_distr_sol, (double*)nullptr);
        }
    }
    int32_t handle_ = 0;
};

/// The bytes of one value of a call's type and precision.
template <Index I>
int64_t value_size(I type, const I* p) {
    const int64_t real = p[entry_single_precision] == 1 ? 4 : 8;
    return is_complex(type) ? 2 * real : real;
}

/// Whether rank 0's solution (in b under entry 5) is finite, on every process: every row, or for
/// a partial solve that gives x on the trailing block only, that block's rows.
template <Index I>
bool solution_is_finite(const DistributedRecord<I>& record, const NumericCall<I>& call, I nrhs,
                        const void* b, const void* x) {
    const Communicator<I>& comm = record.comm;
    bool finite = true;
    if (comm.is_root()) {
        const I* p = call.parameters;
        const int64_t n = int64_t{*call.n} * std::max<I>(p[entry_blocks], 1);
        // Of a partial solve, the rows of the trailing block: its positions in the factor's order.
        const ClusterRecord<I>* layout = record.layout.get();
        const bool partial = layout && layout->trailing_block_start >= 0 &&
                             has_partial_solution(p[entry_partial_solve]);
        const void* solution = p[entry_solution_over_rhs] != 0 ? b : x;
        finite =
            solver::with_value_type(*call.type, p[entry_single_precision] == 1, [&]<Value T>(T) {
                return solver::solution_is_finite(
                    static_cast<const T*>(solution), n, int64_t{nrhs},
                    partial ? int64_t{layout->trailing_block_start} : 0,
                    partial ? layout->permutation.data() : nullptr);
            });
    }
    return comm.all_succeeded(finite);
}

/// Whether b and x of a distributed solve are where entry 39 puts them: b by the process's own
/// rows, x whole on rank 0 or, by the format, by own rows or whole on every process.
template <Index I>
bool distributed_vectors_given(const NumericCall<I>& call, I nrhs, bool root) {
    const I* p = call.parameters;
    const bool has_rows = p[entry_last_row] >= p[entry_first_row];
    const I format = p[entry_input_place];
    const bool x_needed = format == own_rows ? has_rows : format == everywhere || root;
    return nrhs >= 1 && (call.b || !has_rows) && (call.x || !x_needed) &&
           (call.b != call.x || !call.b);
}

/// Frees what a service allocated, when it goes.
struct ServiceArray {
    void* data = nullptr;
    ServiceArray() = default;
    ServiceArray(const ServiceArray&) = delete;
    ~ServiceArray() {
        if (data) zul_serv_free(data);
    }
};

/// The solve of a distributed input on either road: rank 0 solves, and refines with the matrix
/// that it assembled, in the whole vectors; b and x are then placed as entry 39 says.
template <Index I>
using SolveRoad = I(DistributedRecord<I>&, I, I, I, void*, void*, const CallerMatrix<I>&, I*);

template <Index I>
I solve_distributed(DistributedRecord<I>& record, Stages stages, const NumericCall<I>& call, I nrhs,
                    const CallerMatrix<I>& a, SolveRoad<I>* solve) {
    const Communicator<I>& comm = record.comm;
    const I format = call.parameters[entry_input_place];
    const InputVectors<I> vectors(comm, call, nrhs);
    ServiceArray b;
    if (const I error = vectors.gather(call.b, b.data)) return error;
    // Formats 1 and 3 give rank 0 the whole x in the caller's array.
    Buffer<std::byte> whole_x;
    const int64_t bytes = int64_t{*call.n} * std::max<I>(call.parameters[entry_blocks], 1) * nrhs *
                          value_size(*call.type, call.parameters);
    if (comm.is_root() && format == own_rows) whole_x = Buffer<std::byte>(bytes, 128);
    if (!comm.all_succeeded(!comm.is_root() || format != own_rows || whole_x)) {
        return ksv_no_memory;
    }
    void* x = format == own_rows ? static_cast<void*>(whole_x.data()) : call.x;
    const I error =
        solve(record, *call.factor, I(stages.phase), nrhs, comm.is_root() ? b.data : nullptr,
              comm.is_root() ? x : nullptr, a, call.parameters);
    if (error) return error;
    // A solution that is not finite is placed as it came out, and fails.
    const I status = solution_is_finite(record, call, nrhs, b.data, x) ? I(ksv_success)
                                                                       : I(ksv_numerical_failure);
    if (format == own_rows) {
        if (const I failed = vectors.scatter(x, call.x)) return failed;
    } else if (format == everywhere) {
        if (call.parameters[entry_single_precision] == 1) {
            comm.broadcast(static_cast<float*>(call.x), bytes / int64_t{sizeof(float)});
        } else {
            comm.broadcast(static_cast<double*>(call.x), bytes / int64_t{sizeof(double)});
        }
    }
    // Under entry 5 the solution replaces b, by the caller's own rows.
    if (call.parameters[entry_solution_over_rhs] != 0) {
        if (const I failed = vectors.scatter(b.data, call.b)) return failed;
    }
    return status;
}

/// Whether a factorization or a solve may run on every process: an analysed record, a factor
/// number in range and, for a solve, rank 0's b and x apart, at least one column and a known
/// transposition. `nrhs` becomes rank 0's.
template <Index I>
bool fits(const Communicator<I>& comm, Stages stages, bool analysed, const NumericCall<I>& call,
          I& nrhs) {
    const I* p = call.parameters;
    const bool ready = analysed && *call.factor >= 1 && *call.factor <= *call.max_factors;
    nrhs = call.nrhs ? *call.nrhs : 0;
    comm.broadcast(&nrhs, 1);
    const bool solvable =
        !stages.solve || !comm.is_root() ||
        (nrhs >= 1 && call.b && call.x && call.b != call.x &&
         p[entry_transposition] >= solve_plain && p[entry_transposition] <= solve_transposed);
    return comm.all_succeeded(ready && solvable);
}

/// The same for a distributed input, whose b and x lie as entry 39 says.
template <Index I>
bool fits_distributed(const Communicator<I>& comm, Stages stages, bool analysed,
                      const NumericCall<I>& call, I& nrhs) {
    const I* p = call.parameters;
    const bool ready = analysed && *call.factor >= 1 && *call.factor <= *call.max_factors;
    nrhs = call.nrhs ? *call.nrhs : 0;
    comm.broadcast(&nrhs, 1);
    const bool solvable =
        !stages.solve || (distributed_vectors_given(call, nrhs, comm.is_root()) &&
                          (!comm.is_root() || (p[entry_transposition] >= solve_plain &&
                                               p[entry_transposition] <= solve_transposed)));
    return comm.all_succeeded(ready && solvable);
}

/// The factorization and the solves of the panel road, on an analysed record.
template <Index I>
I run_panels(DistributedRecord<I>& record, Stages stages, const NumericCall<I>& call) {
    const Communicator<I>& comm = record.comm;
    const I* p = call.parameters;
    I nrhs = 0;
    // A distributed input places b and x by entry 39, and rank 0 may have no rows.
    const bool distributed = p[entry_input_place] != vectors_on_root;
    const bool fit = distributed
                         ? fits_distributed(comm, stages, record.panels != nullptr, call, nrhs)
                         : fits(comm, stages, record.panels != nullptr, call, nrhs);
    if (!fit) return ksv_bad_input;
    if (comm.is_root()) {
        auto& inner = *static_cast<Record<I>*>(record.inner[0]);
        inner_parameters(p, inner.parameters);
        choose_panel_storage(*call.type, inner.parameters);
        // A distributed matrix was analysed as rank 0 assembled it, one-based.
        if (distributed) inner.parameters[entry_zero_based] = 0;
        inner.message_level = call.message_level;
    }
    // A distributed matrix comes whole to rank 0 for the factorization and for the residuals of
    // the refinement, one-based.
    WholeMatrix<I> whole;
    const bool refines = stages.solve && p[entry_refinement_steps] > 0;
    if (distributed && (stages.factor || refines)) {
        const Analysis<I> input{call.max_factors, call.factor,     call.type,        nullptr,
                                call.n,           call.values,     call.row_pointer, call.columns,
                                nullptr,          call.parameters, nullptr,          nullptr};
        if (const I error = assemble(comm, input, whole, true)) return error;
    }
    if (stages.factor) {
        const void* values = distributed ? whole.values : call.values;
        if (const I error = factor_panels(record, *call.factor, values, call.parameters)) {
            return error;
        }
    }
    if (!stages.solve) return ksv_success;
    call.parameters[entry_steps_done] = 0;
    if (distributed) {
        const CallerMatrix<I> a{whole.row_pointer, whole.columns, whole.values, 1};
        return solve_distributed(record, stages, call, nrhs, a, solve_panels<I>);
    }
    const CallerMatrix<I> a{call.row_pointer, call.columns, call.values,
                            I(p[entry_zero_based] == 1 ? 0 : 1)};
    const I error = solve_panels(record, *call.factor, I(stages.phase), nrhs, call.b, call.x, a,
                                 call.parameters);
    if (error) return error;
    return solution_is_finite(record, call, nrhs, call.b, call.x) ? I(ksv_success)
                                                                  : I(ksv_numerical_failure);
}

/// The factorization and the solves of the row road, on an analysed record. A distributed matrix
/// is taken as each process passes it when the analysis kept its rows; otherwise it comes whole to
/// rank 0, as it does for the residuals of the refinement.
template <Index I>
I run_rows(DistributedRecord<I>& record, Stages stages, I type, const NumericCall<I>& call) {
    const Communicator<I>& comm = record.comm;
    const I* p = call.parameters;
    I nrhs = 0;
    const bool distributed = p[entry_input_place] != vectors_on_root;
    const bool analysed = record.layout != nullptr;
    const bool fit = distributed ? fits_distributed(comm, stages, analysed, call, nrhs)
                                 : fits(comm, stages, analysed, call, nrhs);
    if (!fit) return ksv_bad_input;
    const I base = p[entry_zero_based] == 1 ? 0 : 1;
    // Kept rows stay the analysed ones while the caller passes the same rows.
    const ClusterRecord<I>* layout = record.layout.get();
    const bool same_rows =
        distributed && record.rows_kept && p[entry_first_row] - 1 == layout->first_row &&
        p[entry_last_row] - 1 == layout->last_row &&
        (layout->local_row_count == 0 ||
         (call.row_pointer && call.row_pointer[layout->local_row_count] - call.row_pointer[0] ==
                                  layout->local_entry_count));
    const bool kept = distributed && comm.all_succeeded(same_rows);
    const bool refines = stages.solve && p[entry_refinement_steps] > 0;
    WholeMatrix<I> whole;
    if (distributed && ((stages.factor && !kept) || refines)) {
        const Analysis<I> input{call.max_factors, call.factor,     call.type,        nullptr,
                                call.n,           call.values,     call.row_pointer, call.columns,
                                nullptr,          call.parameters, nullptr,          nullptr};
        if (const I error = assemble(comm, input, whole, true)) return error;
    }
    const CallerMatrix<I> a =
        distributed ? CallerMatrix<I>{whole.row_pointer, whole.columns, whole.values, 1}
                    : CallerMatrix<I>{call.row_pointer, call.columns, call.values, base};
    if (stages.factor) {
        if (!record.rows) {
            if (const I error = lay_out_rows(record, type, p[entry_single_precision] == 1)) {
                return error;
            }
        }
        // The message level is the call's.
        record.layout->message_level = call.message_level;
        RowValues<I> input{a};
        if (kept) {
            // The own rows' values start where the caller's row starts point.
            input.own_rows = true;
            const bool rows = p[entry_last_row] >= p[entry_first_row];
            input.own = rows && call.values && call.row_pointer
                            ? static_cast<const std::byte*>(call.values) +
                                  (call.row_pointer[0] - base) * value_size(type, p)
                            : nullptr;
        }
        if (const I error = factor_rows(record, *call.factor, input, call.x, call.parameters)) {
            return error;
        }
    }
    if (!stages.solve) return ksv_success;
    if (!comm.all_succeeded(record.rows != nullptr)) return ksv_bad_input;
    call.parameters[entry_steps_done] = 0;
    if (distributed) return solve_distributed(record, stages, call, nrhs, a, solve_rows<I>);
    const I error =
        solve_rows(record, *call.factor, I(stages.phase), nrhs, call.b, call.x, a, call.parameters);
    if (error) return error;
    return solution_is_finite(record, call, nrhs, call.b, call.x) ? I(ksv_success)
                                                                  : I(ksv_numerical_failure);
}

template <Index I>
void cquarven(void** words, const I* max_factors, const I* factor, const I* type, const I* phase,
              const I* n, const void* values, const I* row_pointer, const I* columns,
              const I* permutation, const I* nrhs, I* parameters, const I* message_level, void* b,
              void* x, const int32_t* handle, I* error) {
    if (!error) return;
    *error = ksv_bad_input;
    if (!words || !handle) return;
    const Communicator<I> caller(*handle);
    // Without a communicator this process cannot reach the others.
    if (!caller.valid()) return;
    Handle<I> own(words);
    const int previous_threads = zul_serv_set_num_threads_local(1);

    // The phase first, so that processes that disagree on it still make the same calls.
    const Agreement<I> agreement(max_factors, factor, type, phase, n, nrhs, message_level,
                                 parameters);
    I root_phase = phase ? *phase : 0;
    caller.broadcast(&root_phase, 1);
    const bool same_phase = caller.all_succeeded(phase && *phase == root_phase);
    const Stages stages{root_phase};
    if (same_phase && root_phase == phase_release) {
        const bool ours = own.is_of_this_build();
        if (ours) own.reset();
        *error = caller.all_succeeded(ours) ? I(ksv_success) : I(ksv_bad_input);
    } else if (same_phase && stages.any() && agreement.holds(caller)) {
        // The test switch asks for the order alone. A factorization with a Schur block gives
        // the complement in x, so no solve goes with it in one call.
        const bool schur_apart =
            !(stages.factor && stages.solve && parameters[entry_schur_mode] != 0);
        const bool fit =
            own.is_of_this_build() && is_served(*type, parameters) && schur_apart &&
            (stages.phase == phase_analyse ||
             (road_of(*type, parameters) == road_panels && parameters[entry_test_switch] == 0) ||
             row_road_numbers(*type, parameters));
        *error = caller.all_succeeded(fit) ? I(ksv_success) : I(ksv_bad_input);
        if (!*error && stages.analyse) {
            own.reset();
            Owned<DistributedRecord<I>> fresh = make_owned<DistributedRecord<I>>(caller.copy());
            const bool made = fresh && fresh->comm.valid();
            if (!caller.all_succeeded(made)) {
                *error = ksv_no_memory;
            } else {
                *error = analyse(*fresh, {max_factors, factor, type, phase, n, values, row_pointer,
                                          columns, permutation, parameters, message_level, x});
                if (!*error) own.reset(std::move(fresh));
            }
        }
        if (!*error && (stages.factor || stages.solve)) {
            const bool held = own.record() != nullptr;
            const NumericCall<I> call{
                max_factors, factor, values, row_pointer, columns,
                nrhs,        b,      x,      parameters,  message_level ? *message_level : I(0),
                n,           type};
            if (!caller.all_succeeded(held)) {
                *error = ksv_bad_input;
            } else if (road_of(*type, parameters) == road_panels) {
                *error = run_panels(*own.record(), stages, call);
            } else {
                *error = run_rows(*own.record(), stages, *type, call);
            }
        }
    }
    zul_serv_set_num_threads_local(previous_threads);
}

using platform::provide;
const platform::KernelList entries{provide<kernel::cquarven<int32_t>>(cquarven<int32_t>),
                                   provide<kernel::cquarven<int64_t>>(cquarven<int64_t>)};

}  // namespace
}  // namespace zul::cluster
