// The substitution kernels: one sweep over a range of supernodes, under the argument lists by which
// the drivers know it. With them, the pivot pass, the sum of a copy and the panel counters.
#include "solver/sweeps.h"

namespace zul::solver {
namespace {

// Both arrays are indexed by the same absolute scalar position, so the copy has to be laid out
// like the right-hand side itself. An empty slice adds nothing.
template <Value T>
void add_rows(Slice rows, const T* copy, T* rhs) {
    for (int64_t i = rows.begin; i < rows.end; ++i) rhs[i] += copy[i];
}

// Reads T and the five control arguments by name from the scope it expands in, so a kernel that
// uses it must declare them under these names.
#define ZUL_KERNEL_FORM \
    kernel_form<T>(factor_form, unsymmetric, one_by_one_pivots, symmetry_kind, mode)

// Merges the copies of the right-hand side into this range's own rows, then sweeps one column
// forward. The trailing pack is empty or holds the three variable-block arrays.
template <Value T, Index I, class... Variable>
void forward_column(ZUL_KSV_FORWARD_PARAMETERS, Variable... variable) {
    *error = 0;
    const Supernodes range{first_supernode, last_supernode};
    // An empty range leaves with error 0, before the structure is read or a copy is added.
    if (range.empty()) return;
    const SolveForm form = ZUL_KERNEL_FORM;
    const auto factor = ZUL_KSV_PACK_FACTOR(block_size, form, variable...);
    const MatrixView<T> x = rhs_block(factor.structure, n, rhs, 1);
    const Slice own = scalar_rows(factor.structure, range);
    // A tree level of 3 adds 1 << 3 = 8 copies, each x.rows after the one before. Level 0 needs
    // its own test, since 1 << 0 would still add one copy.
    for (int64_t copy = 0; tree_level != 0 && copy < int64_t{1} << tree_level; ++copy) {
        add_rows(own, rhs_copies + copy * x.rows, rhs);
    }
    // Only a tree of more than one level hands the sweep the copies array, along with the end of
    // this range's rows; otherwise the sweep gets an empty Spill.
    const Spill<T> spill = tree_level_count > 1 ? Spill<T>{rhs_copies, own.end} : Spill<T>{};
    *error = Sweeps<T, I>{factor, x, work, spill}.forward_sweep(range);
}

// Sweeps nrhs columns at once. In contrast to the one-column kernel it merges no copies and passes
// no spill.
template <Value T, Index I, class... Variable>
void forward_block(ZUL_KSV_BLOCK_PARAMETERS, Variable... variable) {
    SolveForm form = ZUL_KERNEL_FORM;
    form.conjugate_below = false;  // The caller has done it, once for all its chunks.
    const auto factor = ZUL_KSV_PACK_FACTOR(block_size, form, variable...);
    *error = Sweeps<T, I>{factor, rhs_block(factor.structure, n, rhs, nrhs), work}.forward_sweep(
        {first_supernode, last_supernode});
}

template <Value T, Index I, class... Variable>
void backward_column(ZUL_KSV_BACKWARD_PARAMETERS, Variable... variable) {
    // The form goes to the sweep unchanged, its conjugation flag included, where forward_block
    // clears that flag.
    const SolveForm form = ZUL_KERNEL_FORM;
    const auto factor = ZUL_KSV_PACK_FACTOR(block_size, form, variable...);
    const Sweeps<T, I> sweeps{factor, rhs_block(factor.structure, n, rhs, 1), work};
    *error = sweeps.backward_sweep({first_supernode, last_supernode});
}

template <Value T, Index I, class... Variable>
void backward_block(ZUL_KSV_BLOCK_PARAMETERS, Variable... variable) {
    const SolveForm form = ZUL_KERNEL_FORM;
    const auto factor = ZUL_KSV_PACK_FACTOR(block_size, form, variable...);
    *error = Sweeps<T, I>{factor, rhs_block(factor.structure, n, rhs, nrhs), work}.backward_sweep(
        {first_supernode, last_supernode});
}

/// As much of a structure as scalar_rows needs.
template <Index I>
Structure<I> column_structure(const I* supernode_first_column, I block_size) {
    return {.block_size = block_size, .supernode_first_column = supernode_first_column};
}
// Chosen by overload when the storage argument is a pointer to block starts instead of a block
// size, so fdb_perm and add_copy need one body for both storages.
template <Index I>
Structure<I> column_structure(const I* supernode_first_column, const int64_t* vbsr_block_start) {
    return {.supernode_first_column = supernode_first_column,
            .vbsr = {.vbsr_block_first_column = vbsr_block_start}};
}

/// Mode 0 has Bunch-Kaufman pivots, whose sign tells a 2 x 2 pivot; the one-by-one pivots of the
/// other modes go forward by laswp.
template <Value T, Index I, class Blocks>
void fdb_perm(I mode, I preceding_step, I following_step, I supernode_count,
              const I* supernode_first_column, const I* supernode_pivots, T* rhs, Blocks blocks) {
    const Structure<I> structure = column_structure(supernode_first_column, blocks);
    const MatrixView<T> x{.data = rhs, .cols = 1};
    // The loop below is left with one case: a nonzero mode with no preceding step and a following
    // one. Other combinations go through pivot_pass.
    if (mode == 0 || preceding_step != 0 || following_step == 0) {
        return pivot_pass(structure, supernode_pivots, preceding_step != 0, following_step != 0,
                          supernode_count, x);
    }
    // Supernodes count from 1 and are taken singly, so that interchanges stay within the rows of
    // one supernode.
    for (int64_t s = 1; s <= supernode_count; ++s) {
        const Slice rows = scalar_rows(structure, {s, s});
        // The pivots are indexed by scalar position. The last row of a supernode has no later row
        // to change places with, so five rows pass a count of 4 and a single row passes 0.
        DispatchedKernels::interchange(supernode_pivots + rows.begin, rows.size() - 1,
                                       x.row_block(rows));
    }
}

// The unnamed first parameter only holds its place in the argument list. The rows added are those
// of supernodes first to last, both included.
template <Value T, Index I, class Blocks>
void add_copy(I, const I* supernode_first_column, I first, I last, T* rhs, const T* rhs_copy,
              Blocks blocks) {
    add_rows(scalar_rows(column_structure(supernode_first_column, blocks), {first, last}), rhs_copy,
             rhs);
}

template <int stride>
void next_panel(int64_t* result, int64_t* counter, int32_t selector) {
    // Another selector leaves both result and counter untouched. Otherwise the result is the
    // counter before its step: from 7, stride 1 gives 7 and leaves 8, and stride -1 gives 7 and
    // leaves 6.
    if (selector != 0 && selector != 1) return;
    *result = *counter;
    *counter += stride;
}

}  // namespace

// zul_ksv_[lp64_][sp_]{fwd,bwd}_{omp_zrc[_vbsr],nrhs[_bsr,_vbsr]}_{real,cmplx}
ZUL_KSV_EXPORT_BY_STORAGE(fwd_omp_zrc, forward_column<T, I>)
ZUL_KSV_EXPORT_BY_STORAGE(bwd_omp_zrc, backward_column<T, I>)
ZUL_KSV_EXPORT_BY_STORAGE(fwd_nrhs, forward_block<T, I>)
ZUL_KSV_EXPORT_BY_STORAGE(bwd_nrhs, backward_block<T, I>)
ZUL_KSV_EXPORT_BY_SUFFIX(fwd_nrhs_bsr, forward_block<T, I>)
ZUL_KSV_EXPORT_BY_SUFFIX(bwd_nrhs_bsr, backward_block<T, I>)

// zul_ksv_[lp64_][sp_]{fdb_perm_zrc,copy_rhs_omp_to_rhs}[_vbsr]_{real,cmplx}
ZUL_KSV_EXPORT_BY_STORAGE(fdb_perm_zrc, fdb_perm<T, I>)
ZUL_KSV_EXPORT_BY_STORAGE(copy_rhs_omp_to_rhs, add_copy<T, I>)

// zul_ksv_[lp64_][sp_]get_[inv_]panel
ZUL_KSV_EXPORT_BY_BUILD(get_panel, next_panel<1>)
ZUL_KSV_EXPORT_BY_BUILD(get_inv_panel, next_panel<-1>)

}  // namespace zul::solver
