// Road 1: the drivers that factor and solve in one pass over the static tree, their kernels, and
// the allocation of a factor's values behind them.
//
// A member is named zul_ksv_[lp64_][sp_]ksv_FAMILY_fct_slv[_t,_c][_seq][_nrhs]_{real,cmplx}, one
// for each row of ZUL_KSV_FOR_EACH_SOLVE_FORM: 18 rows, 72 members a build. Its kernels carry the
// same stem: ksv_FAMILY_{ker,ker_sngl,fwd_ker,bwd_ker}[_t,_c]_{seq,par,loop}_{real,cmplx}.
#pragma once

#include "platform/solver/block_kernels.h"
#include "platform/solver/data_record.h"

namespace zul::solver {

/// What one member is: the system it answers and how it walks the tree.
struct FusedMember {
    SolveForm form;
    bool sequential;  ///< One tree level, and the sequential refinement.
    bool many;        ///< The record's nrhs columns, each kernel taking all of them.
};

/// Below this order every stage takes the `_seq` kernels.
inline constexpr int64_t parallel_kernel_order = 10000;

/// The slots of zul_ksv_alloc_data.
enum FusedSlot : int { slot_l_values = 8, slot_u_values = 9 };

/// The counts that each supernode's factorization leaves, by Statistic; kept for the whole factor.
inline constexpr int supernode_statistic_count = 3;

/// The step's work, in bs x bs blocks, for supernodes at most `widest` scalars wide. The
/// analysis's size bounds a whole product; the update kernel needs one tile of it, and the factor
/// kernel `widest` values, with the square that the step keeps at the end of its work. With
/// symmetric pivots the second half holds a scaled copy of a descendant, for which the analysis's
/// size stays.
template <Index I>
I step_work_blocks(const Record<I>& analysis, int64_t widest) {
    if (!analysis.unsymmetric_structure && analysis.pivoting_option() != pivoting_none) {
        return analysis.work_size;
    }
    const int64_t half = std::max(update_tile_rows * update_tile_columns, widest);
    const int64_t values = std::max(2 * half, widest * widest);
    const int64_t block = int64_t{analysis.block_size} * analysis.block_size;
    return I(std::min<int64_t>(analysis.work_size, ceil_div(values, block)));
}

}  // namespace zul::solver

namespace zul::solver::ksv {

/// Factors supernodes of the record's current factor. The range kernels (ker_seq, ker_loop) take
/// `first` to `second` on one worker; the shared ones (ker_sngl_seq, ker_sngl_par) take supernode
/// `first` of a range that begins at `second`, waiting for its descendants inside that range.
/// With `changed_mode` 1 a supernode whose flag in `changed` is 0 keeps its factor. With `x` a
/// range kernel also substitutes forward over its range as it goes, sending the updates of rows
/// from `top_column_offset` on to `copy`. `index_maps` holds n words and then the analysis's
/// largest_height, and `factor_work` the step's work of one worker (step_work_blocks). `counter`
/// gains the perturbed pivots and `flops` the work of the supernodes factored; the first failure
/// goes to `error`, and every supernode is marked done in `done`.
template <Value T, Index I>
using FactorKernel = void(I, int32_t changed_mode, I threads, I top_column_offset, I first,
                          I second, I levels, I pass, int64_t* index_maps, I* done, T* factor_work,
                          T* x, T* copy, const I* changed, const I* row_pointer, const I* columns,
                          I rhs_columns, ksv_data_record<I>* record, I* counter, int64_t* flops,
                          I* error, real_t<T> pivot_threshold);

// zul_ksv_[lp64_][sp_]ksv_FAMILY_{ker,ker_sngl}[_t,_c]_{seq,loop,par}[_nrhs]_{real,cmplx}: the
// members of many right-hand sides call the `_nrhs` ones, which fuse no substitution.
#define ZUL_DECLARE_FACTOR_KERNELS(family, suffix, value, many)             \
    ZUL_KSV_BY_BUILD(ksv_##family##_ker##suffix##_seq##many##_##value,      \
                     FactorKernel<value##_value<R>, I>)                     \
    ZUL_KSV_BY_BUILD(ksv_##family##_ker##suffix##_loop##many##_##value,     \
                     FactorKernel<value##_value<R>, I>)                     \
    ZUL_KSV_BY_BUILD(ksv_##family##_ker_sngl##suffix##_seq##many##_##value, \
                     FactorKernel<value##_value<R>, I>)                     \
    ZUL_KSV_BY_BUILD(ksv_##family##_ker_sngl##suffix##_par##many##_##value, \
                     FactorKernel<value##_value<R>, I>)

// zul_ksv_[lp64_][sp_]ksv_FAMILY_{fwd_ker,bwd_ker}[_t,_c]_{seq,par}_{real,cmplx}
#define ZUL_DECLARE(family, suffix, value, form, ...)              \
    ZUL_DECLARE_FACTOR_KERNELS(family, suffix, value, )            \
    ZUL_DECLARE_FACTOR_KERNELS(family, suffix, value, _nrhs)       \
    ZUL_KSV_BY_BUILD(ksv_##family##_fwd_ker##suffix##_seq_##value, \
                     ForwardKernel<value##_value<R>, I>)           \
    ZUL_KSV_BY_BUILD(ksv_##family##_fwd_ker##suffix##_par_##value, \
                     ForwardKernel<value##_value<R>, I>)           \
    ZUL_KSV_BY_BUILD(ksv_##family##_bwd_ker##suffix##_seq_##value, \
                     BackwardKernel<value##_value<R>, I>)          \
    ZUL_KSV_BY_BUILD(ksv_##family##_bwd_ker##suffix##_par_##value, \
                     BackwardKernel<value##_value<R>, I>)
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_DECLARE, )
#undef ZUL_DECLARE
#undef ZUL_DECLARE_FACTOR_KERNELS

// zul_ksv_[lp64_][sp_]ksv_FAMILY_fct_slv[_t,_c][_seq][_nrhs]_{real,cmplx}
#define ZUL_DECLARE(family, suffix, value, form, sequential, many)               \
    ZUL_KSV_BY_BUILD(ksv_##family##_fct_slv##suffix##sequential##many##_##value, \
                     ContextDriver<value##_value<R>, I>)
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_DECLARE, , )
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_DECLARE, _seq, )
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_DECLARE, , _nrhs)
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_DECLARE, _seq, _nrhs)
#undef ZUL_DECLARE

/// Provides slot 8 (the L values, with room for the matrix values behind them) or slot 9 (the U
/// values) of the current factor. Gives ksv_no_memory when refused, and keeps what exists.
ZUL_KSV_BY_BUILD(alloc_data, int(I slot, I, ksv_data_record<I>* record))

}  // namespace zul::solver::ksv

namespace zul::solver {

/// The member for a matrix type, entries 20 and 11, and the two markers. `_bk` when entry 20 has a
/// bit besides 2; the transposition marker where the row has it, and none otherwise.
template <Value T, Index I>
ContextDriver<T, I>* fused_member(int64_t type, int64_t pivoting, int64_t transposition,
                                  bool sequential, bool many) {
    const SolveForm wanted = solve_form(type, kernel_option_of(pivoting), mode_of(transposition));
    ContextDriver<T, I>* found = nullptr;
#define ZUL_CHOOSE(family, suffix, value, form, s, m)                                       \
    if constexpr (std::same_as<T, value##_value<real_t<T>>>) {                              \
        if (!found && wanted == form && sequential == (#s[0] != 0) && many == (#m[0] != 0)) \
            found = ksv::ksv_##family##_fct_slv##suffix##s##m##_##value<T, I>;              \
    }
    ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_CHOOSE, , )
    ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_CHOOSE, _seq, )
    ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_CHOOSE, , _nrhs)
    ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_CHOOSE, _seq, _nrhs)
#undef ZUL_CHOOSE
    return found;
}

}  // namespace zul::solver
