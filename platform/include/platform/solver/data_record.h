// The solver's state as the drivers of thirteen arguments see it: the solve-only driver, the
// refinement around it and the factor-and-solve drivers. Plain storage only.
#pragma once

#include <span>

#include "platform/solver/record.h"
#include "platform/solver/solve_form.h"
#include "platform/solver/solve_routines.h"

namespace zul::solver {

template <class Element>
using ksv_array_descriptor = std::span<Element>;

/// Views of an analysis, made by the core for one call. Their contents are one-based.
template <Index I>
struct ksv_data_record {
    Record<I>& analysis;  ///< Owns the arrays, the factors and the work array.

    ksv_array_descriptor<const I> permutation{};
    ksv_array_descriptor<const I> column_supernode{};
    ksv_array_descriptor<const int64_t> factor_column_pointer{};
    ksv_array_descriptor<const I> tree_part_ranges{};  ///< The analysis's tree_distribution.
    ksv_array_descriptor<const I> supernode_first_column{};
    ksv_array_descriptor<const I> supernode_order{};
    /// These two with scaling only. For a symmetric type the permutation is the identity.
    ksv_array_descriptor<const I> row_permutation{};
    ksv_array_descriptor<const std::byte> scaling_factors{};
    int64_t internal_parameters[control_word_count] = {};

    I n = 0;
    I max_thread_count = 1;  ///< The workers, or leaves if more, for which `work` is laid out.
    I nsuper = 0;
    I tree_parts = 1;
    I nrhs = 1;
    /// The entries of the caller's matrix, which road 1 saves behind the factor's L values.
    int64_t matrix_entries = 0;

    // Written by the drivers.
    StoredFactor<I>* current_factor = nullptr;  ///< Its values and its pivots.
    I fct_slv_entered = 0;
    I phase = 0;
    I matrix_number = 0;  ///< From 1.
    I row_permutation_switch = 0;
    I scaling_switch = 0;
    I kernel_error = 0;  ///< The first failure of a solve kernel, which has no other way to tell.

    /// Flags by supernode, panel counters and 40 bytes a worker; then buffer_count() vectors for
    /// the drivers; then the refinement's residuals and corrections.
    ksv_array_descriptor<std::byte> work{};

    void select_factor(I number, const I* parameters) {
        analysis.matrix_number = number - 1;
        current_factor = analysis.factor();
        matrix_number = number;
        row_permutation_switch = internal_parameters[word_row_permutation];
        scaling_switch = parameters[entry_scaling] > 0 ? internal_parameters[word_scaling] : 0;
    }

    int64_t buffer_count() const {
        if (fct_slv_entered == 1 || nrhs == 1) return int64_t{max_thread_count} * nrhs;
        return std::min(nrhs, max_thread_count);
    }
    int64_t buffers_offset() const {
        const int64_t flags = (int64_t{nsuper} + 24) * sizeof(I), counters = 8192;
        return round_up(flags + counters + 40 * int64_t{max_thread_count}, 128);
    }
    int64_t work_bytes() const {
        return buffers_offset() + (buffer_count() + 2 * int64_t{nrhs}) * n * analysis.value_bytes();
    }

    template <Value T>
    T* partial_sum_buffers() const {
        return reinterpret_cast<T*>(work.data() + buffers_offset());
    }
    template <Value T>
    T* refinement_vectors() const {
        return partial_sum_buffers<T>() + buffer_count() * n;
    }
};

template <Index I>
struct ksv_driver_context {
    struct Pattern {
        const I* row_pointer;
        const I* columns;
    };

    void* reserved_0;
    ksv_data_record<I>* data_record;
    void* reserved_2;
    const Pattern* residual_pattern;  ///< Replaces the refinement's arguments under entry 34.
};

/// The thirteen arguments.
template <Value T, Index I>
using ContextDriver = void(const I* matrix_number, const I* phase, I* parameters,
                           const I* row_pointer, const I* columns, const T* values,
                           const real_t<T>* factor_scalar, const I* changed_rows, T* solution,
                           const T* rhs, ksv_driver_context<I>* context, const I* message_level,
                           I* error);

/// Calls X(family, transposition suffix, value suffix, solve form, ...) for each kind of solve.
#define ZUL_KSV_FOR_EACH_SOLVE_FORM(X, ...)                                                       \
    ZUL_KSV_FORM(X, unsym, , real, real_unsymmetric, diagonal, plain, __VA_ARGS__)                \
    ZUL_KSV_FORM(X, unsym, _t, real, real_unsymmetric, diagonal, transposed, __VA_ARGS__)         \
    ZUL_KSV_FORM(X, sym_pos, , real, real_positive_definite, diagonal, plain, __VA_ARGS__)        \
    ZUL_KSV_FORM(X, sym_indef_diag, , real, real_indefinite, diagonal, plain, __VA_ARGS__)        \
    ZUL_KSV_FORM(X, sym_indef_bk, , real, real_indefinite, bunch_kaufman, plain, __VA_ARGS__)     \
    ZUL_KSV_FORM(X, unsym, _c, cmplx, complex_unsymmetric, diagonal, conjugate_transposed,        \
                 __VA_ARGS__)                                                                     \
    ZUL_KSV_FORMS(X, unsym, _t, complex_unsymmetric, diagonal, transposed, __VA_ARGS__)           \
    ZUL_KSV_FORMS(X, her_pos, _t, hermitian_positive_definite, diagonal, transposed, __VA_ARGS__) \
    ZUL_KSV_FORMS(X, her_indef_diag, _t, hermitian_indefinite, diagonal, transposed, __VA_ARGS__) \
    ZUL_KSV_FORMS(X, her_indef_bk, _t, hermitian_indefinite, bunch_kaufman, transposed,           \
                  __VA_ARGS__)                                                                    \
    ZUL_KSV_FORMS(X, sym_indef_diag, _c, complex_symmetric, diagonal, conjugate_transposed,       \
                  __VA_ARGS__)                                                                    \
    ZUL_KSV_FORMS(X, sym_indef_bk, _c, complex_symmetric, bunch_kaufman, conjugate_transposed,    \
                  __VA_ARGS__)
#define ZUL_KSV_FORMS(X, family, suffix, type, pivots, mode, ...)      \
    ZUL_KSV_FORM(X, family, , cmplx, type, pivots, plain, __VA_ARGS__) \
    ZUL_KSV_FORM(X, family, suffix, cmplx, type, pivots, mode, __VA_ARGS__)
#define ZUL_KSV_FORM(X, family, suffix, value, type, pivots, mode, ...) \
    X(family, suffix, value, solve_form(type, pivots##_pivots, mode_##mode), __VA_ARGS__)

/// The value type of a value suffix, as value##_value<R>.
template <Real R>
using real_value = R;
template <Real R>
using cmplx_value = std::complex<R>;

}  // namespace zul::solver

namespace zul::solver::ksv {

// ---- The core's kernels: in place on `columns` columns of x, with the current factor ----

/// `work` has word_work_rows values for each column.
template <Value T, Index I>
using ForwardKernel = void(I first, I last, I, I, T* work, T* x, T*, ksv_data_record<I>* record,
                           I columns);
template <Value T, Index I>
using BackwardKernel = void(I first, I last, T* work, T* x, ksv_data_record<I>* record, I columns);

// zul_ksv_[lp64_][sp_]ksv_FAMILY_{fwd,bwd}_ker[_t,_c]_{par,seq}_nrhs_{real,cmplx}
#define ZUL_DECLARE(family, suffix, value, form, flavour)                       \
    ZUL_KSV_BY_BUILD(ksv_##family##_fwd_ker##suffix##_##flavour##_nrhs_##value, \
                     ForwardKernel<value##_value<R>, I>)                        \
    ZUL_KSV_BY_BUILD(ksv_##family##_bwd_ker##suffix##_##flavour##_nrhs_##value, \
                     BackwardKernel<value##_value<R>, I>)
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_DECLARE, par)
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_DECLARE, seq)
#undef ZUL_DECLARE

// ---- The library's drivers ----

/// A whole solve of the record's nrhs columns.
ZUL_KSV_BY_SUFFIX(ksv_slv_nrhs_par, ContextDriver<T, I>)
ZUL_KSV_BY_SUFFIX(ksv_slv_nrhs_seq, ContextDriver<T, I>)

/// Refines one column, or the record's nrhs, until the residual is small or entry 7 is reached.
ZUL_KSV_BY_SUFFIX(iter_ref_par, ContextDriver<T, I>)
ZUL_KSV_BY_SUFFIX(iter_ref_seq, ContextDriver<T, I>)
ZUL_KSV_BY_SUFFIX(iter_ref_par_nrhs, ContextDriver<T, I>)
ZUL_KSV_BY_SUFFIX(iter_ref_seq_nrhs, ContextDriver<T, I>)

}  // namespace zul::solver::ksv
