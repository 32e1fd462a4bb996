// The supernodal solve driver: gathers the right-hand sides, runs the chosen kernel on each and
// scatters the solutions, all steered by control words.
#include "solver/kernel_choice.h"
#include "solver/solve_kernels.h"
#include "support/buffer.h"
#include "support/views.h"

namespace zul::solver {
namespace {

// The entry's arguments under one roof, borrowed and not owned. sssslv_thr fills them by position,
// so a member added or moved here must be added or moved there too. The value arrays stay untyped
// until the solver for real or complex values casts them.
template <Index I>
struct Arguments {
    I nrhs;
    void *x, *b, *w;
    const I *perm, *perm2;
    const void* scale;
    const I* supernode_first_column;
    const int64_t* supernode_row_pointer;
    const I* supernode_row_indices;
    const int64_t *factor_column_pointer, *factor_u_column_pointer;
    void *factor_l_values, *factor_u_values;
    // Indexed from 1, as are the columns looked up in it.
    OneBased<const I> column_supernode;
    const I *supernode_pivots, *supernode_second_pivots;
    const int64_t *control, *settings;
    const I* tree_part_ranges;
    I* supernode_solve_marks;
    const int64_t *vbsr_value_pointer, *vbsr_index_offsets, *vbsr_block_first_row;
    OneBased<const I> vbsr_caller_block_first_row;
};

// One solve, from the caller's b to the solution in b. The members take their values from the
// control words at construction; run then narrows the work, gathers, solves column by column in x
// and scatters, in that order, since each step reads what the former one set.
template <Value T, Index I>
class SupernodalSolve {
public:
    SupernodalSolve(const Arguments<I>& arguments, KernelChoice choice)
        : a_(arguments), choice_(choice) {}

    /// Gives the error word. After a failure b is as it was.
    I run() {
        // Declared at this level because row_permutation_ points into it until scatter has run.
        Buffer<I> expanded;
        // With blocks the permutation numbers block rows, while gather and scatter are given
        // scalar positions.
        if (choice_.storage != FactorStorage::plain) {
            if (!(expanded = expand_permutation())) return ksv_task_without_memory;
            row_permutation_ = expanded.data();
        }
        // Has to come before gather, which passes on gather_first_, and before the kernels, which
        // read range_ and step_.
        narrow_to_trailing_block();
        gather();
        for (int64_t j = 0; j < a_.nrhs; ++j) {
            T* column = x_ + j * n_total_;
            // With gather_first_ at 5 this clears the four entries before it; at its default of 1
            // it clears none.
            std::fill_n(column, gather_first_ - 1, T(0));
            // A kernel may overwrite the two mode words.
            a_.supernode_solve_marks[0] =
                word(word_one_part) == 1 || a_.control[word_sequential] == 1;
            a_.supernode_solve_marks[1] = partial_kind_;
            // The first failing column ends the solve: later columns are not tried and scatter is
            // not reached.
            if (const I error = run_kernel(column)) return error;
        }
        scatter();
        return 0;
    }

private:
    I word(int index) const { return a_.control[index]; }
    bool has_variable_blocks() const { return choice_.storage == FactorStorage::variable_blocks; }

    /// The first scalar position, from 1, of a block of the factor.
    I first_position(I block) const {
        // With a fixed block size of 3, block 4 starts at (4 - 1) * 3 + 1 = 10. The block after
        // the last one is also a valid argument and gives the end of the system.
        return has_variable_blocks() ? a_.vbsr_block_first_row[block - 1]
                                     : (block - 1) * block_size_ + 1;
    }

    // Replaces each block number in the permutation by the scalar rows of that block. With blocks
    // of size 2, the entries 3, 1 become 5, 6, 1, 2. Variable blocks are measured by the caller's
    // block starts here, not by the factor's, which first_position uses.
    Buffer<I> expand_permutation() const {
        const auto first_row = [&](I block) -> I {
            return has_variable_blocks() ? a_.vbsr_caller_block_first_row[block]
                                         : (block - 1) * block_size_ + 1;
        };
        Buffer<I> rows(n_total_, 128);
        // A refused allocation tests false, so the loop is skipped and run sees the empty buffer.
        for (I i = 0, filled = 0; rows && i < n_; ++i) {
            // The start of the next block serves as the end, so the caller's array needs one entry
            // past its last block.
            for (I row = first_row(a_.perm[i]); row < first_row(a_.perm[i] + 1); ++row) {
                rows[filled++] = row;
            }
        }
        return rows;
    }

    // Applies two restrictions in turn: a partial solve, then the split at a trailing block. The
    // second sets the range anew, replacing what the first chose.
    void narrow_to_trailing_block() {
        const I count = a_.settings[setting_partial_count];
        if (partial_kind_ != partial_none && count >= 1) {
            // The last `count` columns matter: with n_ = 10 and count = 3 the range starts at the
            // supernode that holds column 8.
            range_.first = a_.column_supernode[n_ - count + 1];
            const I first = first_position(n_ - count + 1);
            // In a backward step, partial_rhs leaves the gathering at position 1; partial_both
            // cuts it in whichever step runs.
            if (partial_kind_ == partial_both ||
                (partial_kind_ == partial_rhs && step_ != step_backward)) {
                gather_first_ = first;
            }
            if (has_partial_solution(partial_kind_)) scatter_first_ = first;
        }
        if (word(word_trailing_block) == 0 || step_ == step_all) return;
        const I trailing = a_.column_supernode[n_ - word(word_trailing_order) + 1];
        // The diagonal step becomes a whole solve on the trailing supernodes alone, while the
        // other steps stop just before them. If the trailing block starts at supernode 6 of 9, the
        // diagonal step runs 6 to 9 and the others 1 to 5.
        if (step_ == step_diagonal) {
            range_ = {trailing, supernode_count_};
            step_ = step_all;
        } else {
            range_ = {1, trailing - 1};
        }
    }

    // The scaling rule is told whether this is the backward step, where scatter tells it whether
    // this is the forward one. The kernels take their arguments by address, hence the named
    // locals.
    void gather() const {
        const ScalingRule rule(word(word_row_permutation) > 0, type_, step_ == step_backward);
        const I scaling = rule.scales, divide = rule.divides;
        (a_.nrhs == 1 ? ksv::gather_zrc<T, I>
                      : ksv::gather<T, I>)(&part_count_, &n_total_, &type_, &a_.nrhs, x_, b_,
                                           row_permutation_, a_.perm2, scale_, &scaling, &divide,
                                           &gather_first_, &mode_);
    }

    // Complex values use the one-column routine's form for several columns too, in contrast to
    // gather, which chooses by nrhs alone.
    void scatter() {
        const ScalingRule rule(word(word_row_permutation) > 0, type_, step_ == step_forward);
        const I scaling = rule.scales, divide = rule.divides, placement = word(word_placement);
        (a_.nrhs == 1 || Complex<T>
             ? ksv::scatter_zrc<T, I>
             : ksv::scatter<T, I>)(&placement, &part_count_, &n_total_, &type_, &a_.nrhs, x_, b_,
                                   static_cast<T*>(a_.w), row_permutation_, scale_, a_.perm2,
                                   &a_.nrhs, &scaling, &divide, &scatter_first_, &mode_);
    }

    /// Solves one column with the kernel that the choice names.
    I run_kernel(T* column) const {
        static constexpr ksv::SolveKernels<T, I> kernels = ksv::solve_kernels<T, I>();
        const int kind = solve_kind_of(choice_.form, Complex<T>);
        const I rhs_count = 1, leaves = word(word_tree_parts);
        // The product is formed in 64 bits before it is narrowed to I. A block size below 1 counts
        // as 1, so it cannot wipe out the size; 500 work rows with blocks of 4 give 2000.
        const I scratch = I(int64_t{word(word_work_rows)} * std::max<I>(block_size_, 1));
        const I with_diagonal = word(word_trailing_block);
        I error = 0;
        // Storage arguments come last in both kernel lists, so one call serves the three storages,
        // with none, one or three of them appended.
        const auto call = [&](auto* range_kernel, auto* tree_kernel, auto... storage) {
            const auto* l = static_cast<const T*>(a_.factor_l_values);
            const auto* u = static_cast<const T*>(a_.factor_u_values);
            // Where the table has no tree kernel, the range kernel takes over. The tree kernel
            // receives the part ranges and the leaf count in place of range_.
            if (choice_.tree_level && tree_kernel) {
                tree_kernel(n_total_, part_count_, rhs_count, scratch, supernode_count_,
                            a_.supernode_first_column, a_.supernode_row_pointer,
                            a_.supernode_row_indices, a_.factor_column_pointer, l,
                            a_.factor_u_column_pointer, u, a_.supernode_pivots,
                            a_.supernode_second_pivots, column, leaves, a_.tree_part_ranges,
                            a_.supernode_solve_marks, step_, &error, storage...);
            } else {
                range_kernel(n_total_, part_count_, rhs_count, scratch, supernode_count_,
                             range_.first, range_.last, a_.supernode_first_column,
                             a_.supernode_row_pointer, a_.supernode_row_indices,
                             a_.factor_column_pointer, l, a_.factor_u_column_pointer, u,
                             a_.supernode_pivots, a_.supernode_second_pivots, column,
                             a_.supernode_solve_marks, step_, with_diagonal, &error, storage...);
            }
        };
        switch (choice_.storage) {
            case FactorStorage::plain:
                call(kernels.ll[kind], kernels.tl[kind]);
                break;
            case FactorStorage::fixed_blocks:
                call(kernels.ll_bsr[kind], kernels.tl_bsr[kind], block_size_);
                break;
            case FactorStorage::variable_blocks:
                call(kernels.ll_vbsr[kind], kernels.tl_vbsr[kind], a_.vbsr_value_pointer,
                     a_.vbsr_index_offsets, a_.vbsr_block_first_row);
                break;
        }
        return error;
    }

    // A reference, so the arguments must outlive the solver. The members below are initialised in
    // the order of their declaration, and several read earlier ones.
    const Arguments<I>& a_;
    const KernelChoice choice_;
    T* const x_ = static_cast<T*>(a_.x);
    T* const b_ = static_cast<T*>(a_.b);
    const real_t<T>* const scale_ = static_cast<const real_t<T>*>(a_.scale);
    const I n_ = word(word_order);
    const I block_size_ = word(word_block_size);
    // Needs n_ and block_size_ set before it. Four blocks of size 3 give first_position(5) - 1 =
    // 12 scalar rows.
    const I n_total_ = first_position(n_ + 1) - 1;
    const I type_ = word(word_matrix_type);
    const I mode_ = word(word_transposition);
    const I supernode_count_ = word(word_supernode_count);
    // A setting below partial_none counts as partial_none.
    const I partial_kind_ = std::max<int64_t>(a_.settings[setting_partial_kind], partial_none);
    const I* row_permutation_ = a_.perm;
    I part_count_ = part_count_of(a_.control, a_.nrhs);
    // A working copy: narrow_to_trailing_block may change it while the caller's control word keeps
    // its value.
    I step_ = word(word_solve_step);
    SupernodeRange<I> range_{1, supernode_count_};
    I gather_first_ = 1;  ///< The positions before it count as zero.
    I scatter_first_ = 1;
};

template <Real R, Index I>
void sssslv_thr(ZUL_KSV_SUPERNODAL_SOLVE_PARAMETERS(R)) {
    const Arguments<I> arguments{*nrhs,
                                 x,
                                 b,
                                 w,
                                 perm,
                                 perm2,
                                 scale,
                                 supernode_first_column,
                                 supernode_row_pointer,
                                 supernode_row_indices,
                                 factor_column_pointer,
                                 factor_u_column_pointer,
                                 factor_l_values,
                                 factor_u_values,
                                 column_supernode,
                                 supernode_pivots,
                                 supernode_second_pivots,
                                 ksv_solve_control,
                                 ksv_solve_settings,
                                 tree_part_ranges,
                                 supernode_solve_marks,
                                 vbsr_value_pointer,
                                 vbsr_index_offsets,
                                 vbsr_block_first_row,
                                 vbsr_caller_block_first_row};
    const std::optional<KernelChoice> choice =
        choose_solve_kernel(ksv_solve_control, ksv_solve_settings, *nrhs, tree_part_ranges);
    // Without a choice no solver is built and the arrays stay untouched. One real per value
    // selects the real solver, and other counts the complex one.
    const I error = !choice ? I(ksv_bad_input)
                    : I(ksv_solve_control[word_reals_per_value]) == 1
                        ? SupernodalSolve<R, I>(arguments, *choice).run()
                        : SupernodalSolve<std::complex<R>, I>(arguments, *choice).run();
    // The error word is written on success as well, as 0; the status word changes only on failure.
    ksv_solve_control[word_error] = error;
    if (error != 0) ksv_solve_control[word_status] = -1;
}

}  // namespace

// zul_ksv_[lp64_][sp_]sssslv_thr_quarven
ZUL_KSV_EXPORT_BY_BUILD(sssslv_thr_quarven, sssslv_thr<T, I>)

}  // namespace zul::solver
