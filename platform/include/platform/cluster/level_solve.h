// The panel road's one-column and block solves, and the frame that they share: the routes of the
// messages in each build, the tree's groups and ranges, where each level lies in a process's
// share, and the clearing and gathering of the right-hand side.
//
// Level 0 is each process's own subtree, level L the root. Node j (from 1) of level k, counted
// from the last, is pair 2 (X >> k) - j - 1 of the table of ranks (the root first); its processes
// give colour j to the split of level k.
#pragma once

#include <array>
#include <tuple>

#include "platform/cluster/communicator.h"
#include "platform/cluster/solve_kernels.h"
#include "platform/solver/core_routines.h"
#include "platform/solver/substitution.h"

namespace zul::cluster {

using namespace zul::solver;

/// The messages of a build: 64-bit counts through the core's helpers, 32-bit ones through the
/// table's slots, unless the count does not fit them (both sides count alike, so both take the
/// same way). Results are not read: a failed exchange is the message layer's to report.
template <Index I>
struct Route {
    static bool wide(int64_t count) { return sizeof(I) == 8 || count > INT32_MAX; }
    template <class F>
    static F* slot(int index) {
        return reinterpret_cast<F*>(zul_serv_get_mpi_wrappers()->slot[index]);
    }
    static int rank(int64_t comm) {
        int rank = 0;
        slot<zul_mpi_comm_rank_t>(zul_mpi_comm_rank)(comm, &rank);
        return rank;
    }
    static int size(int64_t comm) {
        int size = 1;
        slot<zul_mpi_comm_size_t>(zul_mpi_comm_size)(comm, &size);
        return size;
    }
    template <class T>
    static void send(const T* buffer, int64_t count, int to, int tag, int64_t comm) {
        if (wide(count)) {
            zul_cksv_cksv_mpi_send(buffer, count, mpi_code<T>(), to, tag, comm);
        } else {
            slot<zul_mpi_send_t>(zul_mpi_send)(buffer, int(count), mpi_code<T>(), to, tag, comm);
        }
    }
    template <class T>
    static void receive(T* buffer, int64_t count, int from, int tag, int64_t comm) {
        if (wide(count)) {
            zul_cksv_cksv_mpi_recv(buffer, count, mpi_code<T>(), from, tag, comm, nullptr);
        } else {
            slot<zul_mpi_recv_t>(zul_mpi_recv)(buffer, int(count), mpi_code<T>(), from, tag, comm,
                                               nullptr);
        }
    }
    template <class T>
    static void broadcast(T* buffer, int64_t count, int root, int64_t comm) {
        if (wide(count)) {
            zul_cksv_cksv_mpi_bcast(buffer, count, mpi_code<T>(), root, comm);
        } else {
            slot<zul_mpi_bcast_t>(zul_mpi_bcast)(buffer, int(count), mpi_code<T>(), root, comm);
        }
    }
    template <class T>
    static void reduce_sum(const T* send, T* receive, int64_t count, int root, int64_t comm) {
        if (wide(count)) {
            zul_cksv_cksv_mpi_reduce(send, receive, count, mpi_code<T>(), ZUL_MPI_SUM, root, comm);
        } else {
            slot<zul_mpi_reduce_t>(zul_mpi_reduce)(send, receive, int(count), mpi_code<T>(),
                                                   ZUL_MPI_SUM, root, comm);
        }
    }
    static int64_t split(int64_t comm, int colour, int key) {
        int64_t part = 0;
        slot<zul_mpi_comm_split_t>(zul_mpi_comm_split)(comm, colour, key, &part);
        return part;
    }
    static void free(int64_t& comm) {
        if (comm != 0) slot<zul_mpi_comm_free_t>(zul_mpi_comm_free)(&comm);
        comm = 0;
    }
    /// The sum of a flag over the group, on every member: a Reduce to rank 0 and its Bcast.
    static I agree(I flag, int64_t comm) {
        I sum = 0;
        reduce_sum(&flag, &sum, 1, 0, comm);
        broadcast(&sum, 1, 0, comm);
        return sum;
    }
};

/// The scalar rows of the range that process p holds at a level, in a table of pairs p stride +
/// level; none for an empty range.
template <Index I>
Slice range_rows(const Structure<I>& s, const I* table, int64_t stride, int64_t p, int64_t level) {
    const SupernodeRange<I> range = SupernodeRange<I>::at(table, p * stride + level);
    if (range.empty()) return {0, 0};
    const Slice rows = scalar_rows(s, {range.first, range.last});
    return rows.size() > 0 ? rows : Slice{0, 0};
}

/// The form that a kernel's options name. The factor is never prepared by its callers, so a
/// conjugated solve conjugates the vector around every diagonal block, Bunch-Kaufman ones too.
template <Value T>
SolveForm shared_form(int64_t factor_kind, int64_t unsymmetric, int64_t pivot_mode,
                      int64_t symmetry, int64_t transposition) {
    // Real kernels take every nonzero code for the transpose.
    const int64_t mode =
        Complex<T> || transposition == 0 ? transposition : int64_t{mode_transposed};
    SolveForm form = kernel_form<T>(factor_kind, unsymmetric, pivot_mode, symmetry, mode);
    form.conjugate_block = form.conjugate_below;
    return form;
}

/// The process tree of a solve, as its tables describe it.
template <Index I>
struct ProcessTree {
    int64_t leaves = 1;  ///< X, a power of two.
    int64_t top = 0;     ///< L = log2 X.
    int processes = 1, rank = 0;
    const I* by_level = nullptr;        ///< Pairs p (L + 1) + k: what process p holds at level k.
    const I* node_processes = nullptr;  ///< Pairs of ranks by node, the root first.
    const I* node_panels = nullptr;     ///< The node ranges that get_ddist_bounds reads.

    int64_t levels() const { return top + 1; }
    int64_t nodes(int64_t k) const { return leaves >> k; }
    SupernodeRange<I> of(int64_t p, int64_t k) const {
        return SupernodeRange<I>::at(by_level, p * levels() + k);
    }
    SupernodeRange<I> own(int64_t k) const { return of(rank, k); }
    SupernodeRange<I> ranks(int64_t k, int64_t j) const {
        return SupernodeRange<I>::at(node_processes, 2 * nodes(k) - j - 1);
    }
    /// The first leaf under node j of level k: the node whose ranks `ranks` gives.
    I first_leaf(int64_t k, int64_t j) const { return I((nodes(k) - j) << k); }
    static bool holds(SupernodeRange<I> r, int64_t value) {
        return r.first <= value && value <= r.last;
    }

    /// The colour of the split of level k: the last node that holds the rank, or 0.
    int colour(int64_t k) const {
        int found = 0;
        for (int64_t j = 1; j <= nodes(k); ++j) {
            if (holds(ranks(k, j), rank)) found = int(j);
        }
        return found;
    }

    /// The rank that holds supernode s at level k, or -1.
    I owner(I s, int64_t k) const {
        I from = I(k);
        const I to = I(k), count = I(levels());
        const int32_t all = processes;
        return ksv::rank_of_panel<I>(&s, by_level, &all, &from, &to, &count);
    }

    /// The supernodes that the group of this process works on at level k, with g members.
    SupernodeRange<I> group_range(int64_t k, int g) const {
        if (g < 2) return own(k);
        for (int64_t j = 1; j <= nodes(k); ++j) {
            const SupernodeRange<I> r = ranks(k, j);
            if (r.first == r.last) continue;
            I leaf = first_leaf(k, j), count = I(leaves), level = I(k), depth = I(levels());
            SupernodeRange<I> range;
            const bool none = ksv::get_ddist_bounds<I>(&range.first, &range.last, node_panels,
                                                       &leaf, &count, &level, &depth) != 0;
            if (!none && range.empty()) continue;
            const I lo = none ? I(-1) : owner(range.first, k);
            const I hi = none ? I(-1) : owner(range.last, k);
            if (!(lo <= rank && rank <= hi) && !holds(r, rank)) continue;
            // A range whose last supernode has no owner is taken for none.
            if (lo < 0 || hi < 0) return {};
            return {of(lo, k).first, of(hi, k).last};
        }
        return {};
    }

    /// Node j's supernodes at level k: from its first process's to its last non-empty one's.
    SupernodeRange<I> node_range(int64_t k, int64_t j) const {
        const SupernodeRange<I> r = ranks(k, j);
        SupernodeRange<I> range = of(r.first, k);
        for (int64_t p = r.last; p >= r.first; --p) {
            if (!of(p, k).empty()) {
                range.last = of(p, k).last;
                break;
            }
        }
        return range;
    }

    /// Calls visit(rows, owned) for every supernode of every node range: its scalar rows, and
    /// whether this process holds it.
    void for_each_node_supernode(const Structure<I>& s, auto&& visit) const {
        for (int64_t k = 0; k <= top; ++k) {
            const SupernodeRange<I> mine = own(k);
            for (int64_t j = 1; j <= nodes(k); ++j) {
                const SupernodeRange<I> range = node_range(k, j);
                for (int64_t sn = range.first; sn <= range.last; ++sn) {
                    visit(scalar_rows(s, {sn, sn}), holds(mine, sn));
                }
            }
        }
    }

    /// One communicator a level, levels L down to 0, each split from the whole one.
    bool split(int64_t comm, int64_t* level_comms) const {
        bool made = true;
        for (int64_t k = top; k >= 0; --k) {
            level_comms[k] = Route<I>::split(comm, colour(k), 0);
            made &= level_comms[k] != 0;
        }
        return made;
    }
};

/// The most scalar rows of any range of the tree's tables or of any panel: what the kernels'
/// work takes for each column.
template <Index I>
int64_t largest_rows(const ProcessTree<I>& tree, const Structure<I>& s, int64_t n, int64_t nsuper) {
    int64_t most = 1;
    const auto take = [&](SupernodeRange<I> range) {
        if (!range.empty() && range.first >= 1 && range.last <= nsuper) {
            most = std::max(most, scalar_rows(s, {range.first, range.last}).size());
        }
    };
    for (int64_t pair = 0; pair < int64_t{tree.processes} * tree.levels(); ++pair) {
        take(SupernodeRange<I>::at(tree.by_level, pair));
    }
    for (int64_t pair = 0; pair < 2 * tree.leaves; ++pair) {
        take(SupernodeRange<I>::at(tree.node_panels, pair));
    }
    for (int64_t c = 1; c <= n; ++c) most = std::max(most, s.column_height(c));
    return most;
}

/// The pivot pass of the storage whose blocks are `blocks`: a size, or the first scalars.
template <Value T, Index I, class Blocks>
void pivot_pass_of(I one_by_one, I preceding, I following, I count, const I* first_column,
                   const I* pivots, T* rhs, Blocks blocks) {
    if constexpr (std::is_pointer_v<Blocks>) {
        ksv::fdb_perm_zrc_vbsr<T, I>(one_by_one, preceding, following, count, first_column, pivots,
                                     rhs, blocks);
    } else {
        ksv::fdb_perm_zrc<T, I>(one_by_one, preceding, following, count, first_column, pivots, rhs,
                                blocks);
    }
}

/// The pivot interchanges of an LDL factor that a step alone needs, on rank 0: before it, into
/// the order that the step takes, and after it, back into the caller's. A whole solve needs none.
template <Value T, Index I, class Blocks>
void interchanges_before(I step, I pivoting_mode, I nsuper, const I* first_column, const I* pivots,
                         T* rhs, Blocks blocks) {
    const SolveSteps steps(step);
    if (step == step_all) return;
    if (steps.diagonal)
        pivot_pass_of<T, I>(pivoting_mode, steps.forward, 1, nsuper, first_column, pivots, rhs,
                            blocks);
    if (steps.backward)
        pivot_pass_of<T, I>(pivoting_mode, steps.diagonal, 1, nsuper, first_column, pivots, rhs,
                            blocks);
}
template <Value T, Index I, class Blocks>
void interchanges_after(I step, I pivoting_mode, I nsuper, const I* first_column, const I* pivots,
                        T* rhs, Blocks blocks) {
    if (step != step_all && !SolveSteps(step).backward)
        pivot_pass_of<T, I>(pivoting_mode, 1, 0, nsuper, first_column, pivots, rhs, blocks);
}

/// The exponent of a power of two; -1 for any other count.
inline int64_t levels_above_leaves(int64_t leaves) {
    return leaves > 0 && std::has_single_bit(uint64_t(leaves)) ? std::countr_zero(uint64_t(leaves))
                                                               : -1;
}

/// What the one-column and the block drivers share, on every process of the communicator of a
/// handle: the tree's tables (those of process 1 reach process 0; a process alone keeps its own),
/// one communicator a level, where each level's panels and row lists lie in the process's share,
/// and the clearing and summing of the right-hand side's rows.
template <Value T, Index I, class... Variable>
struct SolveFrame {
    using R = Route<I>;
    static constexpr bool variable = sizeof...(Variable) > 0;
    /// Deeper trees than the tables of offsets hold are refused.
    static constexpr int64_t most_levels = 63;

    /// A level's arrays, rebased so that the factor's global positions reach the share.
    struct Level {
        T* l;
        T* u;
        const I* row_indices;
        const int64_t* row_offsets;
    };

    int64_t comm = 0;
    int processes = 1, rank = 0;
    int64_t top = -1, levels = 0, leaves = 0;
    bool receives = false;
    Buffer<I> by_level_copy, node_process_copy;
    Buffer<int64_t> level_comms;
    ProcessTree<I> tree;
    std::array<int64_t, most_levels> l_base{}, u_base{};
    int64_t row_shift[2] = {0, 0};
    const int64_t* row_offsets = nullptr;

    SolveFrame(int32_t comm_handle, I leaf_count) {
        comm = R::template slot<zul_mpi_comm_from_handle_t>(zul_mpi_comm_from_handle)(comm_handle);
        if (comm == 0) return;
        processes = R::size(comm);
        rank = R::rank(comm);
        top = levels_above_leaves(leaf_count);
        leaves = leaf_count;
        levels = top + 1;
        receives = rank == 0 && processes > 1;
    }
    ~SolveFrame() {
        for (int64_t k = 0; level_comms && k < levels; ++k) R::free(level_comms[k]);
    }
    SolveFrame(const SolveFrame&) = delete;
    SolveFrame& operator=(const SolveFrame&) = delete;

    /// Whether the handle gave a communicator and the leaves a tree of the tables' depth.
    bool usable() const { return comm != 0 && top >= 0 && top < most_levels; }

    /// Rank 0's copies of the tables and the table of level communicators: whether this process
    /// holds them, and the caller's tables elsewhere.
    bool allocate(const I* by_level, const I* node_processes) {
        if (receives) {
            by_level_copy = Buffer<I>(2 * int64_t{processes} * levels, 128);
            node_process_copy = Buffer<I>(4 * leaves, 128);
        }
        level_comms = Buffer<int64_t>::filled(levels, 0, 128);
        const bool tables =
            receives ? by_level_copy && node_process_copy : by_level && node_processes;
        return tables && bool(level_comms);
    }

    /// After the first agreement: the tables reach process 0, and each level is split.
    void share_tables(const I* by_level, const I* node_processes, const I* node_panels) {
        const I two = I(2 * processes * levels), four = I(4 * leaves);
        if (processes > 1 && rank == 1) {
            R::send(by_level, two, 0, 17, comm);
            R::send(node_processes, four, 0, 18, comm);
        }
        if (receives) {
            R::receive(by_level_copy.data(), two, 1, 17, comm);
            R::receive(node_process_copy.data(), four, 1, 18, comm);
        }
        tree = {leaves,
                top,
                processes,
                rank,
                receives ? by_level_copy.data() : by_level,
                receives ? node_process_copy.data() : node_processes,
                node_panels};
    }
    void split() { tree.split(comm, level_comms.data()); }

    /// The share holds each level's panels after the lower levels'; processes other than 0 hold
    /// the row lists of their subtree, then those from S on (words 5 and 2 of the offsets).
    void lay_out(const Structure<I>& structure, const int64_t* local_index_offsets,
                 const I* node_panels, I nsuper, Variable... vbsr) {
        for (int64_t k = 0, l_at = 0, u_at = 0; k < levels; ++k) {
            const SupernodeRange<I> own = tree.own(k);
            if (own.empty()) continue;
            const int64_t first = structure.supernode_first_column[own.first];
            const int64_t end = structure.supernode_first_column[own.last + 1];
            l_base[k] = l_at - structure.l_offset(first);
            l_at += std::max<int64_t>(structure.l_offset(end) - structure.l_offset(first), 0);
            if (structure.unsymmetric) {
                u_base[k] = u_at - structure.u_offset(first);
                u_at += std::max<int64_t>(structure.u_offset(end) - structure.u_offset(first), 0);
            }
        }
        if (rank != 0 && local_index_offsets) {
            const int64_t s = std::clamp<int64_t>(node_panels[2 * leaves], 1, int64_t{nsuper} + 1);
            row_shift[0] = 1 - local_index_offsets[5];
            row_shift[1] = local_index_offsets[2] + 1 - structure.supernode_row_pointer[s];
        }
        if constexpr (variable) row_offsets = std::get<1>(std::tuple{vbsr...});
    }

    Level at_level(int64_t k, T* l_values, T* u_values, const I* row_indices) const {
        const int64_t shift = row_shift[k == 0 ? 0 : 1];
        return {l_values + l_base[k], u_values + u_base[k], row_indices + shift,
                row_offsets ? row_offsets + shift : nullptr};
    }

    /// b counts once, at the process that holds its rows: the others' rows of every node are
    /// cleared in each of the columns.
    void keep_own_rows(const Structure<I>& structure, T* rhs, int64_t rows, int64_t nrhs) const {
        tree.for_each_node_supernode(structure, [&](Slice span, bool owned) {
            for (int64_t j = 0; !owned && j < nrhs; ++j) {
                std::fill(rhs + j * rows + span.begin, rhs + j * rows + span.end, T(0));
            }
        });
    }

    /// The own rows of every node into `gathered`, zero elsewhere, and their sum on rank 0.
    void collect(const Structure<I>& structure, T* rhs, T* gathered, int64_t rows,
                 int64_t nrhs) const {
        std::fill_n(gathered, rows * nrhs, T(0));
        tree.for_each_node_supernode(structure, [&](Slice span, bool owned) {
            for (int64_t j = 0; owned && j < nrhs; ++j) {
                std::copy(rhs + j * rows + span.begin, rhs + j * rows + span.end,
                          gathered + j * rows + span.begin);
            }
        });
        R::reduce_sum(gathered, rhs, rows * nrhs, 0, comm);
    }

    /// The sum of a flag over the communicator, on every process.
    I agree(bool failed) const { return R::agree(I(failed), comm); }
};

/// The factor's structure, as a driver's arguments give it.
template <Index I, class... Variable>
Structure<I> driver_structure(I block_size, I unsymmetric_factor, const I* supernode_first_column,
                              const int64_t* supernode_row_pointer, const I* supernode_row_indices,
                              const int64_t* factor_column_pointer,
                              const int64_t* factor_u_column_pointer, Variable... vbsr) {
    return {block_size,
            unsymmetric_factor != 0,
            supernode_first_column,
            supernode_row_pointer,
            supernode_row_indices,
            factor_column_pointer,
            factor_u_column_pointer,
            VariableBlocks{vbsr...}};
}

/// What both solves read first from their arguments: the steps asked for, whether the factor is
/// LDL, its form and structure, and the rows of the right-hand side.
template <Index I>
struct SolveSetting {
    SolveSteps steps;
    bool ldl;
    SolveForm form;
    Structure<I> structure;
    int64_t rows;
};

template <Value T, Index I, class... Variable>
SolveSetting<I> solve_setting(I solve_step, I factor_kind, I unsymmetric_factor, I pivoting_mode,
                              I symmetry_kind, I transposition_code, I block_size, I n,
                              const I* supernode_first_column, const int64_t* supernode_row_pointer,
                              const I* supernode_row_indices, const int64_t* factor_column_pointer,
                              const int64_t* factor_u_column_pointer, Variable... vbsr) {
    const Structure<I> structure = driver_structure<I>(
        block_size, unsymmetric_factor, supernode_first_column, supernode_row_pointer,
        supernode_row_indices, factor_column_pointer, factor_u_column_pointer, vbsr...);
    return {SolveSteps(solve_step), factor_kind == pivoting_in_block && unsymmetric_factor == 0,
            shared_form<T>(factor_kind, unsymmetric_factor, pivoting_mode, symmetry_kind,
                           transposition_code),
            structure, structure.scalar_start(n + 1)};
}

/// The third variable-block array (each block's first scalar row), or the block size.
template <Index I, class... Variable>
auto blocks_of(I block_size, Variable... vbsr) {
    if constexpr (sizeof...(Variable) > 0) {
        return std::get<2>(std::tuple{vbsr...});
    } else {
        return block_size;
    }
}

/// Keeps the first failure of the stages.
template <Index I>
struct FirstError {
    I error = 0;
    void operator()(I status) {
        if (error == 0) error = status;
    }
};

/// The reduction of a level's rows over its group, in the storage of `vbsr`.
template <Value T, Index I, class... Variable>
void reduce_level(T* rhs, T* work, I rhs_rows, I work_rows, I nrhs, const I* by_level,
                  const I* supernode_first_column, I level, I levels, I first_process, I block_size,
                  int64_t comm, I* status, Variable... vbsr) {
    if constexpr (sizeof...(Variable) > 0) {
        ksv::reduce_rhs_vbsr<T, I>(rhs, work, rhs_rows, work_rows, nrhs, by_level,
                                   supernode_first_column, level, levels, first_process, block_size,
                                   comm, status, std::get<2>(std::tuple{vbsr...}));
    } else {
        ksv::reduce_rhs<T, I>(rhs, work, rhs_rows, work_rows, nrhs, by_level,
                              supernode_first_column, level, levels, first_process, block_size,
                              comm, status);
    }
}

/// The diagonal step of an LDL factor on the process's own panels of every level, in all
/// columns of x; each failure goes to `fold`.
template <Value T, Index I, class Frame>
void diagonal_of_own_panels(const Frame& frame, const Structure<I>& structure,
                            const SolveForm& form, const I* pivots, const I* column_pivots,
                            auto&& at_level, MatrixView<T> x, auto& fold) {
    for (int64_t k = 0; k < frame.levels; ++k) {
        const auto at = at_level(k);
        const FactorView<T, I> factor{structure, at.l, at.u, pivots, column_pivots, form};
        const SupernodeRange<I> own = frame.tree.own(k);
        for (int64_t s = own.first; s <= own.last; ++s) {
            const Panel<I> panel = structure.panel(s);
            fold(I(diagonal_step(factor, panel, factor.values(panel).l, x)));
        }
    }
}

/// The call of a kernel of the storage at a level: with variable blocks, the form that takes their
/// three arrays last, with the level's row offsets in place of the caller's.
template <class... Variable>
auto storage_call(Variable... vbsr) {
    return [=](auto plain, auto with_blocks, const auto& at, auto... arguments) {
        if constexpr (sizeof...(Variable) > 0) {
            const auto arrays = std::tuple{vbsr...};
            with_blocks(arguments..., std::get<0>(arrays), at.row_offsets, std::get<2>(arrays));
        } else {
            plain(arguments...);
        }
    };
}

/// The one-column solve, on every process of the communicator: forward from the leaves up, the
/// diagonal of an LDL factor, backward from the root down, and the solution summed on rank 0.
/// A step alone has the pivot interchanges that it needs made around it on rank 0.
template <Value T, Index I, class... Variable>
I solve_one_column(ZUL_KSV_SOLVE_DRIVER_PARAMETERS, Variable... vbsr) {
    using R = Route<I>;
    using Frame = SolveFrame<T, I, Variable...>;
    constexpr bool variable = Frame::variable;
    Frame frame(comm_handle, *leaf_count);
    if (!frame.usable()) return *error_word = ksv_no_memory;
    const auto [steps, ldl, form, structure, rows] = solve_setting<T, I>(
        *solve_step, *factor_kind, *unsymmetric_factor, *pivoting_mode, *symmetry_kind,
        *transposition_code, *block_size, *n, supernode_first_column, supernode_row_pointer,
        supernode_row_indices, factor_column_pointer, factor_u_column_pointer, vbsr...);
    const auto blocks = blocks_of<I>(*block_size, vbsr...);
    const int processes = frame.processes, rank = frame.rank;
    const int64_t levels = frame.levels;

    Buffer<int64_t> panel_counters = Buffer<int64_t>::filled(processes, 0, 128);
    Buffer<std::byte> barriers = Buffer<std::byte>::filled(2 * 128, std::byte{0}, 128);
    const bool held = frame.allocate(process_level_panel_ranges, tree_node_process_ranges);
    I agreed = frame.agree(!held || !panel_counters || !barriers);
    FirstError<I> fold;
    const auto release = [&] {
        *error_word = agreed != 0 || fold.error != 0 ? I(ksv_no_memory) : I(ksv_success);
        return *error_word;
    };
    if (agreed) return release();
    frame.share_tables(process_level_panel_ranges, tree_node_process_ranges,
                       tree_node_panel_ranges);
    const ProcessTree<I>& tree = frame.tree;
    std::fill_n(forward_panel_marks, std::max<int64_t>(*nsuper, 0), I(-1));
    frame.split();
    frame.lay_out(structure, local_index_offsets, tree_node_panel_ranges, *nsuper, vbsr...);
    const auto at_level = [&](int64_t k) {
        return frame.at_level(k, factor_l_values, factor_u_values, supernode_row_indices);
    };

    if (ldl && rank == 0) {
        interchanges_before<T, I>(*solve_step, *pivoting_mode, *nsuper, supernode_first_column,
                                  supernode_pivots, rhs, blocks);
    }
    R::broadcast(rhs, int64_t{std::max<I>(*nrhs, 1)} * rows, 0, frame.comm);
    frame.keep_own_rows(structure, rhs, rows, 1);

    // The work of the kernels: the most rows of any range or panel.
    const int64_t span = largest_rows(tree, structure, *n, *nsuper);
    const I max_panel_span = I(ceil_div(span, *block_size));

    Buffer<T> thread_rhs_copy = Buffer<T>::filled(rows, T(0), 128);
    Buffer<T> work = Buffer<T>::filled(span, T(0), 128);
    Buffer<int64_t> shared_marks =
        Buffer<int64_t>::filled(std::max<int64_t>(*nsuper, 0) + 1, 0, 128);
    agreed = frame.agree(!thread_rhs_copy || !work || !shared_marks);
    if (agreed) return release();

    void* const stage_barrier = barriers.data() + 128;
    const auto call = storage_call(vbsr...);
    // The levels from the leaves up or from the root down, each with its group's range.
    const auto walk = [&](bool up, auto&& step) {
        for (int64_t i = 0; i < levels; ++i) {
            const int64_t k = up ? i : frame.top - i;
            const int g = R::size(frame.level_comms[k]);
            const SupernodeRange<I> range = tree.group_range(k, g);
            if (range.empty()) continue;
            I status = 0;
            step(k, g, range, at_level(k), status);
            fold(status);
        }
    };
    if (steps.forward) {
        walk(true, [&](int64_t k, int g, SupernodeRange<I> range, const auto& at, I& status) {
            if (k == 0 && g == 1) {
                call(ksv::fwd_omp_list<T, I>, ksv::fwd_omp_list_vbsr<T, I>, at, barriers.data(),
                     panel_counters.data(), I(1), *leaf_count, I(levels), thread_rhs_copy.data(),
                     range.first, range.last, factor_column_pointer, at.l, factor_u_column_pointer,
                     at.u, at.row_indices, supernode_row_pointer, *n, supernode_first_column,
                     supernode_pivots, supernode_column_pivots, *pivoting_mode, work.data(),
                     forward_panel_marks, rhs, I(0), I(0), max_panel_span, I(1), *factor_kind,
                     *unsymmetric_factor, I(0), I(rank), I(0), *symmetry_kind, *transposition_code,
                     *block_size, &status, frame.comm);
            } else {
                const I first_process = tree.owner(range.first, k);
                if (k > 0) {
                    if constexpr (variable) {
                        ksv::copy_rhs_omp_to_rhs_vbsr<T, I>(1, supernode_first_column, range.first,
                                                            range.last, rhs, thread_rhs_copy.data(),
                                                            blocks);
                    } else {
                        ksv::copy_rhs_omp_to_rhs<T, I>(1, supernode_first_column, range.first,
                                                       range.last, rhs, thread_rhs_copy.data(),
                                                       blocks);
                    }
                    std::fill_n(work.data(), span, T(0));
                    if (g >= 2) {
                        reduce_level<T, I>(rhs, work.data(), variable ? I(rows) : *n,
                                           max_panel_span, I(1), tree.by_level,
                                           supernode_first_column, I(k), I(levels), first_process,
                                           *block_size, frame.level_comms[k], &status, vbsr...);
                        fold(status);
                    }
                }
                call(ksv::fwd_omp<T, I>, ksv::fwd_omp_vbsr<T, I>, at, stage_barrier,
                     panel_counters.data(), I(1), tree.by_level, *leaf_count, I(levels),
                     thread_rhs_copy.data(), range.first, range.last, factor_column_pointer, at.l,
                     factor_u_column_pointer, at.u, at.row_indices, supernode_row_pointer, *n,
                     supernode_first_column, supernode_pivots, supernode_column_pivots,
                     *pivoting_mode, work.data(), shared_marks.data(), rhs, I(0), I(0),
                     max_panel_span, I(1), *factor_kind, *unsymmetric_factor, first_process, I(0),
                     I(rank), I(k), *symmetry_kind, *transposition_code, *block_size, &status,
                     frame.level_comms[k]);
            }
        });
    }
    if (steps.diagonal && ldl) {
        diagonal_of_own_panels<T, I>(frame, structure, form, supernode_pivots,
                                     supernode_column_pivots, at_level,
                                     MatrixView<T>{rhs, rows, 1, rows}, fold);
    }
    if (steps.backward) {
        walk(false, [&](int64_t k, int g, SupernodeRange<I> range, const auto& at, I& status) {
            if (k == 0 && g == 1) {
                call(ksv::bwd_omp_list<T, I>, ksv::bwd_omp_vbsr_list<T, I>, at, I(1), *leaf_count,
                     I(levels), thread_rhs_copy.data(), range.first, range.last,
                     factor_column_pointer, at.l, factor_u_column_pointer, at.u, at.row_indices,
                     supernode_row_pointer, *n, supernode_first_column, supernode_pivots,
                     supernode_column_pivots, *pivoting_mode, work.data(), rhs, I(0), I(0),
                     max_panel_span, I(1), *factor_kind, *unsymmetric_factor, *symmetry_kind,
                     *transposition_code, *block_size, &status);
            } else {
                const I first_process = tree.owner(range.first, k);
                call(ksv::bwd_omp<T, I>, ksv::bwd_omp_vbsr<T, I>, at, I(1), tree.by_level,
                     *leaf_count, I(levels), I(k), thread_rhs_copy.data(), range.first, range.last,
                     factor_column_pointer, at.l, factor_u_column_pointer, at.u, at.row_indices,
                     supernode_row_pointer, *n, supernode_first_column, supernode_pivots,
                     supernode_column_pivots, *pivoting_mode, work.data(), shared_marks.data(),
                     first_process, rhs, I(0), I(0), max_panel_span, I(1), *factor_kind,
                     *unsymmetric_factor, *symmetry_kind, *transposition_code, *block_size, &status,
                     frame.level_comms[k]);
            }
        });
    }
    thread_rhs_copy = {};
    work = {};
    shared_marks = {};

    // Every process gathers, or none does: a failure anywhere is agreed first.
    Buffer<T> gathered(rows, 128);
    agreed = frame.agree(!gathered || fold.error != 0);
    if (agreed) return release();
    frame.collect(structure, rhs, gathered.data(), rows, 1);
    if (ldl && rank == 0) {
        interchanges_after<T, I>(*solve_step, *pivoting_mode, *nsuper, supernode_first_column,
                                 supernode_pivots, rhs, blocks);
    }
    return release();
}

/// The block solve, on every process of the communicator: as the one-column solve, for all
/// columns at once through the block kernels, at level 0 too. It moves no pivot interchange: a
/// step alone leaves the rows in the order that the next step takes (its caller may make the
/// interchanges around it).
template <Value T, Index I, class... Variable>
I solve_columns(ZUL_KSV_BLOCK_SOLVE_DRIVER_PARAMETERS, Variable... vbsr) {
    using R = Route<I>;
    using Frame = SolveFrame<T, I, Variable...>;
    constexpr bool variable = Frame::variable;
    Frame frame(comm_handle, *leaf_count);
    if (!frame.usable()) return *error_word = ksv_no_memory;
    const auto [steps, ldl, form, structure, rows] = solve_setting<T, I>(
        *solve_step, *factor_kind, *unsymmetric_factor, *pivoting_mode, *symmetry_kind,
        *transposition_code, *block_size, *n, supernode_first_column, supernode_row_pointer,
        supernode_row_indices, factor_column_pointer, factor_u_column_pointer, vbsr...);
    const int64_t columns = std::max<I>(*nrhs, 1);
    const int64_t levels = frame.levels;

    I agreed = frame.agree(!frame.allocate(process_level_panel_ranges, tree_node_process_ranges));
    FirstError<I> fold;
    const auto release = [&] {
        *error_word = agreed != 0 || fold.error != 0 ? I(ksv_no_memory) : I(ksv_success);
        return *error_word;
    };
    if (agreed) return release();
    frame.share_tables(process_level_panel_ranges, tree_node_process_ranges,
                       tree_node_panel_ranges);
    const ProcessTree<I>& tree = frame.tree;
    frame.split();
    frame.lay_out(structure, local_index_offsets, tree_node_panel_ranges, *nsuper, vbsr...);

    R::broadcast(rhs, columns * rows, 0, frame.comm);
    frame.keep_own_rows(structure, rhs, rows, columns);

    // The work of the kernels: the most rows of any range or panel, for every column.
    const int64_t span = largest_rows(tree, structure, *n, *nsuper);
    const I work_rows = I(ceil_div(span, *block_size));
    const int64_t work_size = int64_t{work_rows} * *block_size * columns;
    Buffer<T> work = Buffer<T>::filled(work_size, T(0), 128);
    agreed = frame.agree(!work);
    if (agreed) return release();
    Buffer<int64_t> applied = Buffer<int64_t>::filled(std::max<int64_t>(*nsuper, 0) + 1, 0, 128);
    agreed = frame.agree(!applied);
    if (agreed) return release();

    const I all = I(columns), chunk_width = 1;
    const auto call = storage_call(vbsr...);
    const auto walk = [&](bool up, auto&& step) {
        for (int64_t i = 0; i < levels; ++i) {
            const int64_t k = up ? i : frame.top - i;
            const int g = R::size(frame.level_comms[k]);
            const SupernodeRange<I> range = tree.group_range(k, g);
            if (range.empty()) continue;
            const I first_process = k == 0 && g == 1 ? I(frame.rank) : tree.owner(range.first, k);
            I status = 0;
            step(k, g, range, first_process,
                 frame.at_level(k, factor_l_values, factor_u_values, supernode_row_indices),
                 status);
            fold(status);
        }
    };
    if (steps.forward) {
        walk(true, [&](int64_t k, int g, SupernodeRange<I> range, I first_process, const auto& at,
                       I& status) {
            if (k > 0) {
                std::fill_n(work.data(), work_size, T(0));
                if (g > 1) {
                    reduce_level<T, I>(rhs, work.data(), variable ? I(rows) : *n, work_rows, all,
                                       tree.by_level, supernode_first_column, I(k), I(levels),
                                       first_process, *block_size, frame.level_comms[k], &status,
                                       vbsr...);
                    fold(status);
                }
            }
            call(ksv::fwd_omp_nrhs<T, I>, ksv::fwd_omp_nrhs_vbsr<T, I>, at, all, all, I(0),
                 tree.by_level, *leaf_count, I(levels), range.first, range.last,
                 factor_column_pointer, at.l, factor_u_column_pointer, at.u, at.row_indices,
                 supernode_row_pointer, *n, supernode_first_column, supernode_pivots,
                 supernode_column_pivots, *pivoting_mode, work.data(), applied.data(), rhs, I(0),
                 work_rows, chunk_width, *factor_kind, *unsymmetric_factor, first_process, I(0),
                 I(frame.rank), I(k), *symmetry_kind, *transposition_code, *block_size, &status,
                 frame.level_comms[k]);
        });
    }
    if (steps.diagonal && ldl) {
        const auto at_level = [&](int64_t k) {
            return frame.at_level(k, factor_l_values, factor_u_values, supernode_row_indices);
        };
        diagonal_of_own_panels<T, I>(frame, structure, form, supernode_pivots,
                                     supernode_column_pivots, at_level,
                                     MatrixView<T>{rhs, rows, columns, rows}, fold);
    }
    if (steps.backward) {
        walk(false, [&](int64_t k, int, SupernodeRange<I> range, I first_process, const auto& at,
                        I& status) {
            call(ksv::bwd_omp_nrhs<T, I>, ksv::bwd_omp_nrhs_vbsr<T, I>, at, all, all, I(0), I(0),
                 tree.by_level, *leaf_count, I(levels), I(k), range.first, range.last,
                 factor_column_pointer, at.l, factor_u_column_pointer, at.u, at.row_indices,
                 supernode_row_pointer, *n, supernode_first_column, supernode_pivots,
                 supernode_column_pivots, *pivoting_mode, work.data(), applied.data(),
                 first_process, rhs, I(0), work_rows, chunk_width, *factor_kind,
                 *unsymmetric_factor, *symmetry_kind, *transposition_code, *block_size, &status,
                 frame.level_comms[k]);
        });
    }
    applied = {};

    // Every process gathers, or none does: a failure anywhere is agreed first.
    Buffer<T> gathered(rows * columns, 128);
    agreed = frame.agree(!gathered || fold.error != 0);
    if (agreed) return release();
    frame.collect(structure, rhs, gathered.data(), rows, columns);
    return release();
}

}  // namespace zul::cluster
