// Which system a solve answers with a factor, and which of its steps run.
#pragma once

#include "platform/solver/codes.h"
#include "support/value.h"

namespace zul::solver {

/// Transposition as the substitution kernels, the whole-solve drivers and the control words code
/// it. The parameter array has the other coding, solve_transposition.
enum transpose_mode : int { mode_plain = 0, mode_transposed = 1, mode_conjugate_transposed = 2 };

constexpr transpose_mode mode_of(int64_t transposition) {
    return transposition == solve_plain                  ? mode_plain
           : transposition == solve_conjugate_transposed ? mode_conjugate_transposed
                                                         : mode_transposed;
}

/// The KernelOption for a value of entry_pivoting.
constexpr KernelOption kernel_option_of(int64_t pivoting) {
    return pivoting == 0 || pivoting == 2 ? diagonal_pivots : bunch_kaufman_pivots;
}

constexpr bool has_diagonal_step(int64_t type) {
    return !is_definite(type) && !is_unsymmetric(type);
}

enum class FactorKind : char { cholesky, ldl_diagonal, ldl_bunch_kaufman, lu };

/// Two transpositions that name the same system give equal forms.
struct SolveForm {
    FactorKind kind = FactorKind::cholesky;
    bool hermitian = false;
    bool transposed = false;  ///< LU only: U^T goes forward and L^T back.
    /// Whether the diagonal blocks, and the rows below them, count as their conjugates. The two
    /// differ only for a caller who has conjugated one of them in place.
    bool conjugate_block = false;
    bool conjugate_below = false;
    bool unit_backward = false;  ///< Cholesky only: the backward sweep ignores the diagonal.

    constexpr bool is_ldl() const {
        return kind == FactorKind::ldl_diagonal || kind == FactorKind::ldl_bunch_kaufman;
    }
    friend constexpr bool operator==(SolveForm, SolveForm) = default;
};

constexpr SolveForm solve_form(FactorKind kind, bool complex, bool hermitian, int64_t mode) {
    const bool lu = kind == FactorKind::lu;
    hermitian = hermitian && complex && !lu;
    const bool conjugated =
        complex && mode == (hermitian ? mode_transposed : mode_conjugate_transposed);
    return {kind, hermitian, lu && mode != mode_plain, conjugated, conjugated};
}

constexpr FactorKind factor_kind(bool unsymmetric, bool pivoted, int64_t kernel_option) {
    return unsymmetric                             ? FactorKind::lu
           : !pivoted                              ? FactorKind::cholesky
           : kernel_option == bunch_kaufman_pivots ? FactorKind::ldl_bunch_kaufman
                                                   : FactorKind::ldl_diagonal;
}

/// The form for a ksv_matrix_type, a KernelOption and a transpose_mode.
constexpr SolveForm solve_form(int64_t type, int64_t kernel_option, int64_t mode) {
    return solve_form(factor_kind(is_unsymmetric(type), !is_definite(type), kernel_option),
                      is_complex(type), is_hermitian(type), mode);
}

/// The form for the options of the substitution kernels. Their callers conjugate the diagonal
/// blocks of a Bunch-Kaufman factor in place.
template <Value T>
constexpr SolveForm kernel_form(int64_t factor_form, int64_t unsymmetric, int64_t one_by_one_pivots,
                                int64_t symmetry_kind, int64_t mode) {
    const FactorKind kind =
        factor_kind(unsymmetric != 0, factor_form == pivoting_in_block, one_by_one_pivots);
    const bool bunch_kaufman = kind == FactorKind::ldl_bunch_kaufman;
    const bool known_symmetry = unsymmetric != 0 || symmetry_kind == 1 || symmetry_kind == -1;
    SolveForm form =
        solve_form(kind, Complex<T>, bunch_kaufman ? symmetry_kind != 1 : symmetry_kind == -1,
                   known_symmetry ? mode : int64_t{mode_plain});
    form.conjugate_block &= !bunch_kaufman;
    form.unit_backward =
        kind == FactorKind::cholesky && factor_form != pivoting_none && mode == mode_plain;
    return form;
}

/// The steps that a solve_step asks for; none for an unknown one.
struct SolveSteps {
    bool forward, diagonal, backward;

    constexpr explicit SolveSteps(int64_t step, bool diagonal_with_forward = false)
        : forward(step == step_all || step == step_forward),
          diagonal(step == step_all || step == step_diagonal ||
                   (step == step_forward && diagonal_with_forward)),
          backward(step == step_all || step == step_backward) {}
};

/// Values of entry_partial_solve.
enum PartialSolve : int {
    partial_none = 0,
    partial_both = 1,
    partial_rhs = 2,       ///< b is zero before the trailing block; the backward sweep is whole.
    partial_solution = 3,  ///< Only the trailing block of x is wanted; the forward sweep is whole.
};

constexpr bool has_partial_rhs(int64_t kind) { return kind == partial_both || kind == partial_rhs; }
constexpr bool has_partial_solution(int64_t kind) {
    return kind == partial_both || kind == partial_solution;
}

/// How the gather or the scatter treats the scaling factors. Between two calls of a split solve an
/// LDL vector is divided by them, and any other is left alone.
struct ScalingRule {
    bool scales, divides;

    constexpr ScalingRule(bool scaled, int64_t type, bool between_steps)
        : scales(scaled && (!between_steps || has_diagonal_step(type))), divides(between_steps) {}
};

}  // namespace zul::solver
