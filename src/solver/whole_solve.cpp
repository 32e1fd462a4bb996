// The whole-solve drivers: the forward, diagonal and backward steps on a factor in memory, on the
// calling thread or shared among workers.
#include <bit>

#include "platform/solver/core_routines.h"
#include "platform/solver/drivers.h"
#include "platform/tkr.h"
#include "solver/array_arguments.h"
#include "solver/sweeps.h"

namespace zul::solver {
namespace {

/// One worker's share of a sweep: a chunk of columns, or a node of the tree.
template <Value T>
struct Part {
    // Numbers start at 1 and both ends are included, so {1, 0}, from a factor without supernodes,
    // makes the loops over a range run zero times.
    Supernodes range;
    Slice columns;
    // Scratch of this part alone: parts that run at the same time are given slices that do not
    // overlap.
    T* work;
    // The number of the chunk in a sweep by columns, or of the node within its level in a sweep by
    // tree.
    int64_t index = 0;
    int64_t count = 1;
    // Null unless one column is swept by tree; then it points at the copy that belongs to the
    // node's first leaf.
    T* rhs_copies = nullptr;
    int64_t tree_level = 0;
    int64_t tree_level_count = 1;
};

/// What both drivers share: the calls of the kernels, and all that happens between the sweeps.
template <Value T, Index I>
struct WholeSolve {
    FactorView<T, I> factor;
    MatrixView<T> x;
    I n, work_rows, factor_form, one_by_one_pivots, symmetry_kind, mode;

    // The stride by which the drivers size the work array and cut it into slices.
    int64_t work_per_column() const { return work_rows * factor.structure.block_size; }

    /// Runs the steps and gives the first failure. `forward` and `backward` make one sweep each.
    I run(SolveSteps steps, Supernodes conjugated, Supernodes forward_range, Supernodes diagonal,
          auto&& forward, auto&& backward) const {
        // The sweeps may rely on at least one column, because nothing below runs without one.
        if (x.cols < 1) return 0;
        // Changes the factor's own values until the matching call at the end. Between the two, no
        // other solve may read the same factor.
        conjugate_diagonal_blocks(conjugated);
        I status = 0;
        if (steps.forward) {
            // The rows below are conjugated around the forward sweep only; the backward sweep must
            // find them as they were stored.
            conjugate_rows_below(forward_range);
            status = forward();
            conjugate_rows_below(forward_range);
        }
        // Each change of order is told which step came before and which comes next. With forward
        // and backward steps but no diagonal one, the calls get (true, false) and then (false,
        // true), so both are made even when the diagonal sweep is skipped.
        if (status == 0 && factor.form.is_ldl()) {
            change_order(steps.forward, steps.diagonal, diagonal.last);
            if (steps.diagonal) status = diagonal_sweep(factor, diagonal, x);
            if (status == 0) change_order(steps.diagonal, steps.backward, diagonal.last);
        }
        // A failure travels in `status` instead of returning at once, since the diagonal blocks
        // still have to be conjugated back.
        if (status == 0 && steps.backward) status = backward();
        conjugate_diagonal_blocks(conjugated);
        return status;
    }

    // Several columns go to the block kernels, picked by storage. A single column goes to the
    // kernel that knows the tree; the sequential driver uses it too, with the defaults of Part: no
    // copies, level 0 of 1.
    I forward(const Part<T>& part) const {
        if (x.cols > 1) {
            // The forward kernels take the work rows before the part's index, the backward ones
            // the other way round; hence the neutral names of the last two parameters of
            // call_block_kernel.
            return call_block_kernel(ksv::fwd_nrhs<T, I>, ksv::fwd_nrhs_bsr<T, I>,
                                     ksv::fwd_nrhs_vbsr<T, I>, part, work_rows, part.index);
        }
        I error = 0;
        with_arrays(ksv::fwd_omp_zrc<T, I>, ksv::fwd_omp_zrc_vbsr<T, I>,
                    [&](auto kernel, auto... arrays) {
                        kernel(block_size(), 0, nullptr, 1, part.rhs_copies, part.range.first,
                               part.range.last, arrays..., part.work, nullptr, x.data, 0, work_rows,
                               1, factor_form, unsymmetric(), 0, part.index, part.tree_level,
                               part.tree_level_count, symmetry_kind, kernel_mode(), &error);
                    });
        return error;
    }

    // Mirrors the forward step, but the kernel for one column is given neither the copies nor the
    // tree level: these matter to the forward sweep alone.
    I backward(const Part<T>& part) const {
        if (x.cols > 1) {
            return call_block_kernel(ksv::bwd_nrhs<T, I>, ksv::bwd_nrhs_bsr<T, I>,
                                     ksv::bwd_nrhs_vbsr<T, I>, part, part.index, work_rows);
        }
        I error = 0;
        with_arrays(ksv::bwd_omp_zrc<T, I>, ksv::bwd_omp_zrc_vbsr<T, I>,
                    [&](auto kernel, auto... arrays) {
                        kernel(block_size(), 1, nullptr, part.range.first, part.range.last,
                               arrays..., part.work, x.data, 0, 0, work_rows, 1, factor_form,
                               unsymmetric(), symmetry_kind, kernel_mode(), &error);
                    });
        return error;
    }

private:
    I block_size() const { return factor.structure.block_size; }
    I unsymmetric() const { return factor.structure.unsymmetric; }
    /// A transposition that names the same system is none.
    I kernel_mode() const { return unsymmetric() || factor.form.conjugate_below ? mode : 0; }

    /// Calls call(kernel, the factor's arguments), with a kernel that has the plain list.
    void with_arrays(auto* plain, auto* variable, auto&& call) const {
        // `call` receives a kernel and the factor's arrays, and places its own arguments around
        // them. The order of the arrays is fixed by the kernels' parameter lists, and every sweep
        // depends on it.
        const Structure<I>& s = factor.structure;
        const auto kernel = [&](auto... arguments) {
            // Kernels for variable blocks take the plain list followed by three more arrays.
            // Appending them here lets each caller write one list for both, with the error pointer
            // last in its own part.
            if (!s.has_variable_blocks()) return plain(arguments...);
            variable(arguments..., s.vbsr.vbsr_value_pointer.data(), s.vbsr.vbsr_row_offset.data(),
                     s.vbsr.vbsr_block_first_column.data());
        };
        call(kernel, s.factor_column_pointer.data(), factor.factor_l_values,
             s.factor_u_column_pointer.data(), factor.factor_u_values,
             s.supernode_row_indices.data(), s.supernode_row_pointer.data(), n,
             s.supernode_first_column.data(), factor.supernode_pivots, factor.transposed_pivots,
             one_by_one_pivots);
    }

    I call_block_kernel(auto* plain, auto* fixed, auto* variable, const Part<T>& part,
                        I argument_19, I argument_20) const {
        I error = 0;
        // The choice between plain and fixed blocks counts only without variable blocks; with
        // them, with_arrays takes `variable` whatever the block size.
        with_arrays(block_size() > 1 ? fixed : plain, variable, [&](auto kernel, auto... arrays) {
            // The pointer into x is already moved to the part's first column, and the number of
            // that column is passed as well.
            kernel(block_size(), part.columns.size(), part.range.first, part.range.last, arrays...,
                   part.work, x.col_block(part.columns).data, part.columns.begin, argument_19,
                   argument_20, part.count, factor_form, unsymmetric(), symmetry_kind,
                   kernel_mode(), &error);
        });
        return error;
    }

    // Works through x one column at a time, over the supernodes from 1 to `count`. For a partial
    // solve that count is the last supernode of the range, not the length of the range.
    void change_order(bool preceding_step, bool following_step, I count) const {
        const Structure<I>& s = factor.structure;
        for (int64_t j = 0; j < x.cols; ++j) {
            // The two routines differ only in their last argument: an array of first columns for
            // variable blocks, a single size otherwise.
            const auto pass = [&](auto* routine, auto blocks) {
                routine(one_by_one_pivots, preceding_step, following_step, count,
                        s.supernode_first_column.data(), factor.supernode_pivots, &x(0, j), blocks);
            };
            if (s.has_variable_blocks()) {
                pass(ksv::fdb_perm_zrc_vbsr<T, I>, s.vbsr.vbsr_block_first_column.data());
            } else {
                pass(ksv::fdb_perm_zrc<T, I>, block_size());
            }
        }
    }

    // What the kernels leave to their caller in a conjugated solve. Each pass undoes itself, and
    // the drivers were given the values as writable.

    void conjugate_diagonal_blocks(Supernodes range) const {
        // Needed only when the rows below are to be conjugated and the diagonal block is not; in
        // the other cases the values stay untouched.
        if (!factor.form.conjugate_below || factor.form.conjugate_block) return;
        for (int64_t s = range.first; s <= range.last; ++s) {
            const MatrixView<T> block =
                factor.structure.panel(s).diagonal_block(const_cast<T*>(factor.factor_l_values));
            // Takes the lower triangle with its diagonal. In a block of 3 by 3, column 0 gives
            // rows 0 to 2, column 1 rows 1 and 2, and column 2 row 2; what lies above the diagonal
            // is left alone.
            for (int64_t j = 0; j < block.cols; ++j) {
                conjugate_in_place(true, block.block({j, block.rows}, {j, j + 1}));
            }
        }
    }

    void conjugate_rows_below(Supernodes range) const {
        // A single column goes to another kernel, which does not leave this pass to its caller.
        if (!factor.form.conjugate_below || x.cols == 1) return;
        for (int64_t s = range.first; s <= range.last; ++s) {
            const Panel<I> panel = factor.structure.panel(s);
            // An unsymmetric factor keeps the rows in question with the U values, a symmetric one
            // with the L values.
            conjugate_in_place(true, unsymmetric()
                                         ? panel.u_below(const_cast<T*>(factor.factor_u_values))
                                         : panel.l_below(const_cast<T*>(factor.factor_l_values)));
        }
    }
};

#define ZUL_PACK_WHOLE_SOLVE(name)                                                             \
    const SolveForm form =                                                                     \
        kernel_form<T>(*factor_form, *unsymmetric, *one_by_one_pivots, *symmetry_kind, *mode); \
    const auto factor = ZUL_KSV_PACK_FACTOR(*block_size, form, variable...);                   \
    const WholeSolve<T, I> name {                                                              \
        factor, rhs_block(factor.structure, *n, rhs, *nrhs), *n, *work_rows, *factor_form,     \
            *one_by_one_pivots, *symmetry_kind, *mode                                          \
    }

// A partial solve narrows some steps to `range`. With supernodes 1 to 10 and a range of 4 to 7,
// partial_solution sweeps forward over 1 to 10 and does the diagonal and backward steps over 4 to
// 7; partial_rhs sweeps forward over 4 to 7 and backward over 1 to 10.
template <Value T, Index I>
I solve_sequentially(const WholeSolve<T, I>& solve, SolveSteps steps, Supernodes all,
                     Supernodes range, I partial, I part_count) {
    // A negative number of columns becomes an empty slice, so the size of the work array cannot be
    // negative on its account.
    const Slice columns{0, std::max<int64_t>(solve.x.cols, 0)};
    const Buffer<T> work(columns.size() * solve.work_per_column(), 128);
    if (!work) return whole_solve_without_memory;
    // No more parts than columns: 8 parts asked for 3 columns give 3.
    const int64_t parts = std::min<int64_t>(part_count, columns.size());
    const Part<T> up{partial == partial_solution ? all : range, columns, work.data(), 0, parts};
    const Part<T> down{partial == partial_rhs ? all : range, columns, work.data(), 0, parts};
    // The diagonal blocks to conjugate must cover both sweeps. Only partial_both is sure to keep
    // both inside `range`; otherwise all blocks are taken.
    return solve.run(
        steps, partial == partial_both ? range : all, up.range, range,
        [&] { return solve.forward(up); }, [&] { return solve.backward(down); });
}

// `variable` is empty for plain and fixed blocks, and carries the extra arrays of the entry points
// for variable blocks.
template <Value T, Index I, class... Variable>
void blkslv_ll(ZUL_KSV_SEQUENTIAL_SOLVE_PARAMETERS, Variable... variable) {
    ZUL_PACK_WHOLE_SOLVE(solve);
    *error = solve_sequentially(solve, SolveSteps(*step, *diagonal_with_forward != 0),
                                {1, *supernode_count}, {*first_supernode, *last_supernode},
                                solve_control[1], *part_count);
}

/// The parallel driver: its work arrays, and the bodies of its regions.
template <Value T, Index I>
struct Apply_blkslv {
    // Held by reference, so the packed solve must outlive this object.
    const WholeSolve<T, I>& solve;
    Supernodes all;
    // A power of two, which blkslv_omp checks first: the number of levels and the shifts in
    // sweep_tree rest on it.
    I leaves;
    const I* tree_distribution;
    const I* tree_part_ranges;  ///< By leaf and level.
    // Each level has half the nodes of the one below: 8 leaves give levels of 8, 4, 2 and 1 nodes,
    // and bit_width(8) is 4.
    I levels = std::bit_width(uint64_t(leaves));
    Buffer<T> work{};
    Buffer<T> rhs_copies{};

    // One column cannot be split, so its work is shared by the tree; several columns are split
    // into chunks, each of which sweeps the whole factor.
    I run(SolveSteps steps) {
        const bool by_tree = solve.x.cols == 1;
        // By tree, one slice a leaf is enough for every level, since levels run one after another
        // and the leaves are the widest. By chunks, each column has its own slice.
        const int64_t slices = by_tree ? leaves : std::max<int64_t>(solve.x.cols, 0);
        work = Buffer<T>(slices * solve.work_per_column(), 128);
        if (!work || (by_tree && !provide_copies())) return whole_solve_without_memory;
        return solve.run(
            steps, all, all, all, [&] { return by_tree ? sweep_tree(true) : sweep_chunks(true); },
            [&] { return by_tree ? sweep_tree(false) : sweep_chunks(false); });
    }

private:
    // Call it only in a solve by tree, as the table is null otherwise. Each leaf owns `levels`
    // entries: with 4 leaves and 3 levels, leaf 2 begins at entry 6.
    Supernodes node(I leaf, I level) const {
        auto range = SupernodeRange<I>::at(tree_part_ranges, int64_t{leaf} * levels);
        if (level > 0) {
            // Above the leaves the bounds come from the distribution instead, and overwrite what
            // was read from the table.
            ksv::get_ddist_bounds<I>(&range.first, &range.last, tree_distribution, &leaf, &leaves,
                                     &level, &levels);
        }
        return {range.first, range.last};
    }

    /// Only the rows of inner nodes are ever touched in a copy, so the other pages cost nothing.
    bool provide_copies() {
        const int64_t rows = solve.x.rows;
        // A single leaf has no inner nodes and needs no copies.
        rhs_copies = Buffer<T>(leaves > 1 ? leaves * rows : 0, 128);
        // The buffer is not cleared when it is made, so the rows of inner nodes are set to zero
        // here, before the forward sweep. The condition also ends the loop when the allocation
        // failed.
        for (I level = 1; rhs_copies && level < levels; ++level) {
            for (I leaf = 0; leaf < leaves; ++leaf) {
                const Supernodes range = node(leaf, level);
                if (range.empty()) continue;
                const Slice own = scalar_rows(solve.factor.structure, range);
                // Copies lie one after another, `rows` apart: with 100 rows, rows 30 to 39 of leaf
                // 2 are at 230 to 239.
                std::fill_n(rhs_copies.data() + leaf * rows + own.begin, own.size(), T(0));
            }
        }
        return bool(rhs_copies);
    }

    // Runs one part for each index and comes back when all are done. Several parts may fail
    // together, so they report through SharedError, not by writing `error` directly.
    I region(int64_t count, bool forward, auto&& part_of) const {
        I error = 0;
        tkr::parallel_for_each_index(count, [&](int64_t i) {
            const Part<T> part = part_of(i);
            if (part.range.empty()) return;
            const I status = forward ? solve.forward(part) : solve.backward(part);
            if (status != 0) SharedError<I>(&error).report(status);
        });
        return error;
    }

    I sweep_chunks(bool forward) const {
        I threads = 1;
        ksv::ksv_get_num_threads<I>(&threads);
        // Safe bounds for clamp need at least one column, which WholeSolve::run has made sure of.
        // With 8 threads and 3 columns there are 3 chunks.
        const int64_t chunks = std::clamp<int64_t>(threads, 1, solve.x.cols);
        return region(chunks, forward, [&](int64_t i) {
            const Slice columns = even_split(solve.x.cols, chunks, i);
            // The work array has a slice for each column, so starting at the chunk's first column
            // keeps the chunks apart.
            return Part<T>{all, columns, work.data() + columns.begin * solve.work_per_column(), i,
                           chunks};
        });
    }

    // Forward goes from the leaves to the root, backward from the root to the leaves. Each level
    // is a region of its own, so a level starts only after the one before it has finished.
    I sweep_tree(bool forward) const {
        for (I k = 0; k < levels; ++k) {
            const I level = forward ? k : levels - 1 - k;
            const I status = region(leaves >> level, forward, [&](int64_t i) {
                // The node's first leaf: at level 2, node 1 begins at leaf 4.
                const int64_t leaf = i << level;
                Supernodes range = node(leaf, level);
                // With one leaf there is no inner level to take up supernodes past the leaf's own
                // range, so the forward sweep runs to the last one.
                if (forward && leaves == 1) range.last = all.last;
                // Work is cut by node number but copies by leaf: node 1 of level 1 uses work slice
                // 1 and the copy of leaf 2.
                return Part<T>{range, {0, 1}, work.data() + i * solve.work_per_column(),
                               i,     leaves, rhs_copies.data() + leaf * solve.x.rows,
                               level, levels};
            });
            // A failed level ends the sweep, as later levels build on its results.
            if (status != 0) return status;
        }
        return 0;
    }
};

template <Value T, Index I, class... Variable>
void blkslv_omp(ZUL_KSV_PARALLEL_SOLVE_PARAMETERS, Variable... variable) {
    // With this first mark, the table by leaf and level lies where `nrhs` points.
    constexpr I own_table_mark = 777;
    if (*leaf_part_count < 1 || !std::has_single_bit(uint64_t(*leaf_part_count))) {
        *error = ksv_bad_input;
        return;
    }
    const I* table = nullptr;
    // Only the solve of one column walks the tree; for any other number the table stays null and
    // the marks are left as they are.
    if (*nrhs == 1) {
        // Must be read before the marks are reset below. The count is tested first, so an empty
        // array is not read.
        const bool own_table = *supernode_count > 0 && supernode_marks[0] == own_table_mark;
        // When `nrhs` holds the table, its first entry is the same 1 that was just read as the
        // number of columns.
        table = own_table ? nrhs : tree_distribution + tree_level_table_start;
        std::fill_n(supernode_marks, *supernode_count, -1);
    }
    ZUL_PACK_WHOLE_SOLVE(solve);
    Apply_blkslv<T, I> body{
        solve, {1, *supernode_count}, *leaf_part_count, tree_distribution, table};
    *error = body.run(SolveSteps(*step));
}

}  // namespace

// zul_ksv_[lp64_][sp_]blkslv_{ll,omp_zrc}[_vbsr]_{real,cmplx}
ZUL_KSV_EXPORT_BY_STORAGE(blkslv_ll, blkslv_ll<T, I>)
ZUL_KSV_EXPORT_BY_STORAGE(blkslv_omp_zrc, blkslv_omp<T, I>)

}  // namespace zul::solver
