// The solve kernels: the steps of one right-hand side on a supernodal factor, as one task for each
// sweep (`ll`) or level by level over the static tree (`tl`). The steps on a supernode are the
// substitution sweeps' own; what is here is the order of the steps, the marks and the scratch.
#include "solver/solve_kernels.h"

#include <bit>

#include "platform/solver/core_routines.h"
#include "platform/tkr.h"
#include "solver/sweeps.h"

namespace zul::solver {
namespace {

/// What a kind solves. A conjugated kind solves conj(A) x = b as conj(A^-1 conj(b)): its twin's
/// numbers, step by step, with the factor left alone.
struct KindForm {
    // Describes the system that the sweeps solve; the conjugation is left to Problem::solve and is
    // not part of it.
    SolveForm form;
    bool conjugated = false;
};

constexpr KindForm kind_form(FactorKind kind, bool hermitian, bool transposed, bool conjugated) {
    return {{.kind = kind, .hermitian = hermitian, .transposed = transposed}, conjugated};
}

// A real matrix needs no conjugation, so both flags for it stay false and only LU has a transposed
// kind.
constexpr KindForm form_of(RealSolveKind kind) {
    using enum RealSolveKind;
    switch (kind) {
        case posdef:
            return kind_form(FactorKind::cholesky, false, false, false);
        case undef_di:
            return kind_form(FactorKind::ldl_diagonal, false, false, false);
        case undef_bk:
            return kind_form(FactorKind::ldl_bunch_kaufman, false, false, false);
        case unsym_n:
            return kind_form(FactorKind::lu, false, false, false);
        case unsym_t:
            return kind_form(FactorKind::lu, false, true, false);
    }
    return {};
}

constexpr KindForm form_of(ComplexSolveKind kind) {
    using enum ComplexSolveKind;
    constexpr FactorKind di = FactorKind::ldl_diagonal, bk = FactorKind::ldl_bunch_kaufman;
    switch (kind) {
        case posdef_n:
            return kind_form(FactorKind::cholesky, true, false, false);
        // For a Hermitian matrix the transpose is the conjugate, A^T = conj(A). The kind therefore
        // runs the untransposed sweeps and conjugates the vector before and after.
        case posdef_t:
            return kind_form(FactorKind::cholesky, true, false, true);
        case unsym_n:
            return kind_form(FactorKind::lu, false, false, false);
        case unsym_t:
            return kind_form(FactorKind::lu, false, true, false);
        // A^H = conj(A^T), so this is the transposed solve between two conjugations.
        case unsym_ct:
            return kind_form(FactorKind::lu, false, true, true);
        case undef_di_n:
            return kind_form(di, true, false, false);
        case undef_di_t:
            return kind_form(di, true, false, true);
        case sym_di_n:
            return kind_form(di, false, false, false);
        // For a complex symmetric matrix the roles are reversed: A^T = A needs no kind of its own,
        // and A^H = conj(A) is the conjugated one.
        case sym_di_ct:
            return kind_form(di, false, false, true);
        case undef_bk_n:
            return kind_form(bk, true, false, false);
        case undef_bk_t:
            return kind_form(bk, true, false, true);
        case sym_bk_n:
            return kind_form(bk, false, false, false);
        case sym_bk_ct:
            return kind_form(bk, false, false, true);
    }
    return {};
}

/// The storage that the arguments after the common ones give.
struct Storage {
    // A block size of 1 means single rows; it also serves the variable blocks, which are described
    // by their own arrays.
    int64_t block_size = 1;
    VariableBlocks blocks{};
};
// The kernels pass on their trailing arguments, and the overload is chosen by how many there are:
// none for single rows, one for a fixed block size, three for variable blocks.
inline Storage storage_of() { return {}; }
template <Index I>
Storage storage_of(I block_size) {
    return {block_size};
}
inline Storage storage_of(const int64_t* vbsr_value_pointer, const int64_t* vbsr_row_offset,
                          const int64_t* vbsr_block_first_column) {
    return {1, {vbsr_value_pointer, vbsr_row_offset, vbsr_block_first_column}};
}

/// One column of the right-hand side, with the factor it is solved with.
template <Value T, Index I>
struct Problem {
    // Holds views of the caller's arrays and owns none of them, so those arrays must outlive the
    // solve.
    FactorView<T, I> factor;
    MatrixView<T> x;
    bool conjugated;

    // Does nothing unless the kind is conjugated. Applying it twice gives the vector back, which
    // solve() relies on.
    void conjugate_vector() const { conjugate_in_place(conjugated, x); }

    // Only LDL factors get a pass. The two flags say which neighbouring steps run in this call,
    // since a solve may be split into separate calls for its steps.
    void pivot_pass(bool preceding_step, bool following_step, int64_t count) const {
        if (factor.form.is_ldl()) {
            solver::pivot_pass(factor.structure, factor.supernode_pivots, preceding_step,
                               following_step, count, x);
        }
    }

    /// A whole solve runs no pivot pass: the forward and backward steps do the interchanges.
    void solve(SolveSteps steps, int64_t pivot_count, auto&& forward, auto&& diagonal,
               auto&& backward) const {
        // Cholesky and LU have no separate diagonal step, so a request for one is dropped here.
        // `steps` is a copy; the caller's value is unchanged.
        steps.diagonal &= factor.form.is_ldl();
        // Each call conjugates on entry and on exit, even when it runs a single step. Between
        // split calls the vector is thus back in the caller's form, and the pairs in the middle
        // cancel.
        conjugate_vector();
        if (steps.forward) forward();
        pivot_pass(steps.forward, steps.diagonal, pivot_count);
        // `diagonal` is the range of supernodes to sweep, not a callable like the forward and
        // backward arguments.
        if (steps.diagonal) one_task([&] { diagonal_sweep(factor, diagonal, x); });
        pivot_pass(steps.diagonal, steps.backward, pivot_count);
        if (steps.backward) backward();
        conjugate_vector();
    }

    static void one_task(auto&& body) {
        tkr::parallel_for_each_index(1, [&](int64_t) { body(); });
    }
};

// Declares `storage` and `problem` from the parameter names of the enclosing kernel, so it works
// only inside a function with those parameters and a pack named `tail`. The vector is a matrix of
// one column, whose leading dimension is kept at 1 or more for an empty vector.
#define ZUL_KSV_PROBLEM(steps_form)                                                              \
    const Storage storage = storage_of(tail...);                                                 \
    const Problem<T, I> problem {                                                                \
        {{storage.block_size, steps_form.form.kind == FactorKind::lu, supernode_first_column,    \
          supernode_row_pointer, supernode_row_indices, factor_column_pointer,                   \
          factor_u_column_pointer, storage.blocks},                                              \
         factor_l_values,                                                                        \
         factor_u_values,                                                                        \
         supernode_pivots,                                                                       \
         backward_permutation,                                                                   \
         steps_form.form},                                                                       \
            {rhs_vector, rhs_length, 1, std::max<int64_t>(rhs_length, 1)}, steps_form.conjugated \
    }

// Solves with the sweeps as single tasks, over a range of supernodes or over all of them.
// `error_word` is written only on failure.
template <Value T, Index I, auto kind, class... Tail>
void range_kernel(ZUL_KSV_RANGE_KERNEL_PARAMETERS, Tail... tail) {
    static_cast<void>(part_count), static_cast<void>(rhs_count);  // Only the tree reads them.
    constexpr KindForm kf = form_of(kind);
    // Must be read before the solve: the mode shares its place with the mark of supernode 2, which
    // the forward step sets to 0 and the backward step clears.
    const I partial_solve_mode = supernode_marks[1];
    const Buffer<T> scratch(std::max<int64_t>(scratch_length, 0), 128);
    if (!scratch) {
        *error_word = ksv_task_without_memory;
        return;
    }
    ZUL_KSV_PROBLEM(kf);
    const Sweeps<T, I> sweeps{problem.factor, problem.x, scratch.data()};
    const Supernodes range{first_supernode, last_supernode}, all{1, supernode_count};
    // A partial solve shortens one sweep only. For the range 8 to 10 of 10 supernodes,
    // partial_solution goes forward over 1 to 10 and backward over 8 to 10; partial_rhs goes
    // forward over 8 to 10 and backward over 1 to 10. In other modes both use the range.
    const Supernodes forward = partial_solve_mode == partial_solution ? all : range;
    const Supernodes backward = partial_solve_mode == partial_rhs ? all : range;
    problem.solve(
        SolveSteps(solve_step, forward_includes_diagonal != 0), last_supernode,
        [&] {
            Problem<T, I>::one_task([&] {
                for (int64_t s = forward.first; s <= forward.last; ++s) {
                    const Panel<I> panel = problem.factor.structure.panel(s);
                    sweeps.forward_step(panel, problem.factor.values(panel));
                    // Cleared only after the step, so a zero mark stands for a finished supernode.
                    supernode_marks[s - 1] = 0;
                }
            });
        },
        range,
        [&] {
            std::fill_n(supernode_marks, std::max<int64_t>(supernode_count, 0), I(0));
            Problem<T, I>::one_task([&] { sweeps.backward_sweep(backward); });
        });
}

/// The static tree: leaf p's node at each level, and the rows that its subtree leaves to others.
template <Value T, Index I>
struct Tree {
    // A reference: the problem must outlive the tree.
    const Problem<T, I>& problem;
    I leaves;
    const I* tree_distribution;
    I* supernode_marks;
    T* scratch;
    int64_t scratch_length;
    T* rhs_copies;
    // For 8 leaves this is 3 + 1 = 4 levels, with 8, 4, 2 and 1 nodes. It is correct only for a
    // power of two, which tree_kernel checks first.
    I levels = std::countr_zero(uint64_t(leaves)) + 1;

    // The distribution table has `levels` entries for each leaf, and the lookup starts at the
    // leaf's first one. Above level 0, get_ddist_bounds replaces both bounds with those of the
    // ancestor at that level.
    Supernodes node(I leaf, I level) const {
        auto range = SupernodeRange<I>::at(tree_distribution + tree_level_table_start,
                                           int64_t{leaf} * levels);
        if (level > 0) {
            ksv::get_ddist_bounds<I>(&range.first, &range.last, tree_distribution, &leaf, &leaves,
                                     &level, &levels);
        }
        return {range.first, range.last};
    }

    // Each leaf has a vector as long as the right-hand side, so rows keep their own index in it.
    T* copy(int64_t leaf) const { return rhs_copies + leaf * problem.x.rows; }

    /// Updates of rows inside the node's columns go to the vector, all later ones to the copy of
    /// its first leaf. The mark of a supernode is where its rows leave the node, from 1, or 0.
    void forward(I level, int64_t task) const {
        // The first leaf below the node: task 3 at level 1 covers leaves 6 and 7 and uses the copy
        // of leaf 6. Tasks of one level therefore write to different copies.
        const I leaf = I(task << level);
        // The buffer comes without zeros, and ancestors read the copies of all leaves below them.
        // The fill must stay ahead of the return for an empty node, or they would add garbage.
        if (level == 0) std::fill_n(copy(leaf), problem.x.rows, T(0));
        const Supernodes range = node(leaf, level);
        if (range.empty()) return;
        const Structure<I>& structure = problem.factor.structure;
        const Slice own = scalar_rows(structure, range);
        // Collects what the subtree owes to this node's columns before they are solved.
        // Descendants spill into the copies of their first leaves, so a node at level 2 adds 4
        // copies. It takes only its own rows; later rows stay in the copies for the nodes above.
        for (int64_t k = 0; level > 0 && k < int64_t{1} << level; ++k) {
            const T* from = copy(leaf + k);
            for (int64_t i = own.begin; i < own.end; ++i) problem.x.data[i] += from[i];
        }
        // Scratch is divided by task number. A level never has more tasks than there are leaves,
        // so the slices do not overlap.
        const Sweeps<T, I> sweeps{problem.factor, problem.x, scratch + task * scratch_length,
                                  Spill<T>{copy(leaf), own.end}};
        const int64_t limit = structure.supernode_first_column[range.last + 1];
        for (int64_t s = range.first; s <= range.last; ++s) {
            const Panel<I> panel = structure.panel(s);
            sweeps.forward_step(panel, problem.factor.values(panel));
            // The search needs the row list in ascending order. It starts below the panel's own
            // columns, which lie inside the node anyway.
            const I* beyond =
                std::lower_bound(panel.rows + panel.columns, panel.rows + panel.row_count, limit);
            // With a row pointer of 21, rows 5, 6, 9, 14 and a limit of 10, the first row beyond
            // is at offset 3, so the mark is 24. If no row reaches the limit, the mark is 0.
            supernode_marks[s - 1] =
                beyond == panel.rows + panel.row_count
                    ? I(0)
                    : I(structure.supernode_row_pointer[s] + (beyond - panel.rows));
        }
    }

    // Needs no copies: the rows beyond the node belong to its ancestors, whose solution is already
    // in the vector because the sweep goes down from the root. The node only writes its own
    // columns.
    void backward(I level, int64_t task) const {
        const Supernodes range = node(I(task << level), level);
        if (range.empty()) return;
        const Sweeps<T, I> sweeps{problem.factor, problem.x, scratch + task * scratch_length};
        sweeps.backward_sweep(range);
    }

    /// One parallel loop a level: the end of a loop orders it before the next.
    void sweep(bool upward) const {
        // With 4 leaves the upward sweep runs 4, 2 and then 1 task, and the downward sweep 1, 2
        // and then 4.
        for (I k = 0; k < levels; ++k) {
            const I level = upward ? k : levels - 1 - k;
            tkr::parallel_for_each_index(leaves >> level, [&](int64_t task) {
                upward ? forward(level, task) : backward(level, task);
            });
        }
    }
};

template <Value T, Index I, auto kind, class... Tail>
void tree_kernel(ZUL_KSV_TREE_KERNEL_PARAMETERS, Tail... tail) {
    // Without a power of two the levels would not pair the leaves.
    if (tree_part_count < 1 || !std::has_single_bit(uint64_t(tree_part_count))) {
        *error_word = ksv_bad_input;
        return;
    }
    // Read first, because the fill below overwrites the marks.
    const I single_task_flag = supernode_marks[0];
    // With 8 parts, 4 right-hand sides give 4; a single one gives 1 if the flag is 1, and
    // otherwise 8. The result only decides about the fill below: the tree itself runs with
    // tree_part_count.
    const I effective_parts = part_count > rhs_count && rhs_count > 1   ? rhs_count
                              : single_task_flag == 1 && rhs_count == 1 ? I(1)
                                                                        : part_count;
    if (effective_parts > 1) {
        // The forward sweep replaces -1 with 0 or a position from 1, so -1 stands for a supernode
        // not yet done.
        std::fill_n(supernode_marks, std::max<int64_t>(supernode_count, 0), I(-1));
    }
    const int64_t slice = std::max<int64_t>(scratch_length, 0);
    // One slice for each leaf: 4 leaves with 100 elements each take 400, and task 3 works from
    // element 300.
    const Buffer<T> scratch(tree_part_count * slice, 128);
    const Buffer<T> rhs_copies(tree_part_count * std::max<int64_t>(rhs_length, 0), 128);
    if (!scratch || !rhs_copies) {
        *error_word = ksv_task_without_memory;
        return;
    }
    constexpr KindForm kf = form_of(kind);
    ZUL_KSV_PROBLEM(kf);
    const Tree<T, I> tree{problem,        tree_part_count, tree_distribution, supernode_marks,
                          scratch.data(), slice,           rhs_copies.data()};
    // The tree covers the whole factor, so the pivot passes and the diagonal step take all
    // supernodes, unlike the range kernel with its bounds.
    problem.solve(
        SolveSteps(solve_step), supernode_count, [&] { tree.sweep(true); },
        Supernodes{1, supernode_count},
        [&] {
            // Clears the positions that the forward sweep left. They are still there for the
            // caller only when the call leaves out the backward step.
            std::fill_n(supernode_marks, std::max<int64_t>(supernode_count, 0), I(0));
            tree.sweep(false);
        });
}

}  // namespace

// zul_ksv_[lp64_][sp_]blkslv_{ll,tl}_[bsr_,vbsr_]<kind>_real
#define ZUL_KSV_EXPORT_REAL_SOLVE_KERNELS(kind)                      \
    ZUL_KSV_EXPORT_FOUR(blkslv_ll_##kind##_real, float, double,      \
                        range_kernel<T, I, RealSolveKind::kind>)     \
    ZUL_KSV_EXPORT_FOUR(blkslv_ll_bsr_##kind##_real, float, double,  \
                        range_kernel<T, I, RealSolveKind::kind>)     \
    ZUL_KSV_EXPORT_FOUR(blkslv_ll_vbsr_##kind##_real, float, double, \
                        range_kernel<T, I, RealSolveKind::kind>)     \
    ZUL_KSV_EXPORT_FOUR(blkslv_tl_##kind##_real, float, double,      \
                        tree_kernel<T, I, RealSolveKind::kind>)      \
    ZUL_KSV_EXPORT_FOUR(blkslv_tl_bsr_##kind##_real, float, double,  \
                        tree_kernel<T, I, RealSolveKind::kind>)      \
    ZUL_KSV_EXPORT_FOUR(blkslv_tl_vbsr_##kind##_real, float, double, \
                        tree_kernel<T, I, RealSolveKind::kind>)
// The plain, bsr and vbsr names share one template and differ in the trailing parameters, which
// select the storage. A new real kind needs a case in form_of, or it would run with the default
// form.
ZUL_KSV_REAL_SOLVE_KINDS(ZUL_KSV_EXPORT_REAL_SOLVE_KERNELS)

// zul_ksv_[lp64_][sp_]blkslv_ll_[bsr_,vbsr_]<kind>_cmplx
#define ZUL_KSV_EXPORT_COMPLEX_SOLVE_KERNELS(kind)                                    \
    ZUL_KSV_EXPORT_FOUR(blkslv_ll_##kind##_cmplx, complex_float, complex_double,      \
                        range_kernel<T, I, ComplexSolveKind::kind>)                   \
    ZUL_KSV_EXPORT_FOUR(blkslv_ll_bsr_##kind##_cmplx, complex_float, complex_double,  \
                        range_kernel<T, I, ComplexSolveKind::kind>)                   \
    ZUL_KSV_EXPORT_FOUR(blkslv_ll_vbsr_##kind##_cmplx, complex_float, complex_double, \
                        range_kernel<T, I, ComplexSolveKind::kind>)
ZUL_KSV_COMPLEX_SOLVE_KINDS(ZUL_KSV_EXPORT_COMPLEX_SOLVE_KERNELS)

}  // namespace zul::solver
