// The direct solver's codes: matrix types, errors, phases, parameter entries and kernel options.
#pragma once

#include <cstdint>

#include "support/value.h"

namespace zul::solver {

enum ksv_matrix_type : int {
    real_positive_definite = 2,
    real_indefinite = -2,
    real_unsymmetric = 11,
    hermitian_positive_definite = 4,
    hermitian_indefinite = -4,
    complex_symmetric = 6,
    complex_unsymmetric = 13,
};

constexpr bool is_definite(int64_t type) {
    return type == real_positive_definite || type == hermitian_positive_definite;
}
constexpr bool is_unsymmetric(int64_t type) {
    return type == real_unsymmetric || type == complex_unsymmetric;
}
constexpr bool is_hermitian(int64_t type) {
    return type == hermitian_positive_definite || type == hermitian_indefinite;
}
constexpr bool is_complex(int64_t type) {
    return is_hermitian(type) || type == complex_symmetric || type == complex_unsymmetric;
}
constexpr bool is_matrix_type(int64_t type) {
    return is_complex(type) || is_definite(type) || is_unsymmetric(type) || type == real_indefinite;
}

/// Calls visit(T{}) with the value type of a matrix type in single or double precision.
constexpr auto with_value_type(int64_t type, bool single, auto&& visit) {
    if (is_complex(type)) return single ? visit(complex_float{}) : visit(complex_double{});
    return single ? visit(float{}) : visit(double{});
}

/// The factor on the imaginary part of a value that is mirrored into the other triangle.
constexpr int conjugation_sign_of(int64_t type) { return is_hermitian(type) ? -1 : 1; }

/// A factorization driver's error word may also be positive: the column that failed.
enum ksv_error_code : int {
    ksv_success = 0,
    ksv_numerical_failure = -1,
    ksv_no_memory = -2,
    ksv_bad_input = -3,
    ksv_not_positive_definite = -4,
    ksv_file_error = -11,
    ksv_stopped = -13,
    ksv_task_without_memory = 1,  ///< From the tasks that count and solve; the entry says -2.
};

enum Phase : int {
    phase_release = -1,
    phase_analyse = 11,
    phase_analyse_factor = 12,
    phase_analyse_factor_solve = 13,
    phase_factor = 22,
    phase_factor_solve = 23,
    phase_solve = 33,
    phase_forward = 331,
    phase_diagonal = 332,
    phase_backward = 333,
};

/// The entries of the parameter array; docs/solver.md explains their values.
enum solver_parameters : int {
    entry_solution_over_rhs = 5,
    entry_steps_done = 6,
    entry_refinement_steps = 7,
    entry_small_pivot = 9,
    entry_transposition = 11,
    entry_scaling = 12,
    entry_perturbed_pivots = 13,
    entry_pivoting = 20,
    entry_positive_eigenvalues = 21,
    entry_negative_eigenvalues = 22,
    entry_check_nan = 26,
    entry_single_precision = 27,
    entry_partial_solve = 30,
    entry_zero_based = 34,
    entry_schur_mode = 35,
    entry_blocks = 36,
    entry_changed_rows = 38,
    entry_vector_format = 39,
    entry_invert_diagonal_blocks = 42,
    entry_out_of_core = 59,
    entry_test_switch = 60,
    entry_memory_limit = 61,
    entry_cgs = 62,
    entry_road = 63,
    parameter_count = 64,
};

/// Whether the parameter entries after a symmetric factorization of order n say the matrix is
/// positive definite: n positive pivots, no negative one, and none replaced for being small.
template <class W>
bool factor_is_definite(const W* parameters, int64_t n) {
    return parameters[entry_negative_eigenvalues] == 0 &&
           int64_t(parameters[entry_positive_eigenvalues]) == n &&
           parameters[entry_perturbed_pivots] == 0;
}

/// Values of entry_road: which family of drivers runs.
enum Road : int { road_queue = 0, road_fused = 1, road_static = 2, road_out_of_core = 3 };

/// Values of entry_test_switch on road_queue.
enum QueueTestSwitch : int {
    test_sequential_drivers = 1,
    test_team_ordering = 2,  ///< Also takes the sequential whole-solve driver.
    test_parallel_solve_only = 3,
    test_sequential_solve_only = 4,
};

enum SchurMode : int { schur_none = 0, schur_only = 1, schur_and_factor = 2 };

enum solve_step : int { step_all = 0, step_forward = 1, step_diagonal = 2, step_backward = 3 };

/// Values of entry_transposition. The substitution kernels code it the other way round.
enum solve_transposition : int {
    solve_plain = 0,
    solve_conjugate_transposed = 1,
    solve_transposed = 2,
};

/// The kernels' pivoting option, elsewhere called the factor's form or kind.
enum PivotingOption : int { pivoting_none = 0, pivoting_in_block = 2 };

/// The kernels' option for LDL; elsewhere `one_by_one_pivots`.
enum KernelOption : int { bunch_kaufman_pivots = 0, diagonal_pivots = 1 };

/// How the update rows of a descendant lie among the rows of its target.
enum UpdateMode : int {
    update_same_rows = 1,
    update_one_column = 2,  ///< Scattered, from a descendant one scalar wide.
    update_consecutive_rows = 3,
    update_scattered_rows = 4,
};

/// The words of `factorization_statistics`.
enum Statistic : int {
    statistic_perturbed,  ///< For Cholesky: the failed pivots.
    statistic_positive,
    statistic_negative,
    statistic_error,
    statistic_count,
};

enum ooc_factor_part : int { part_l = 0, part_u = 1 };

/// A (first, last) pair of a table of supernode ranges.
template <Index I>
struct SupernodeRange {
    I first = 2;
    I last = 1;

    static SupernodeRange at(const I* table, int64_t pair) {
        return {table[2 * pair], table[2 * pair + 1]};
    }
    void store(I* table, int64_t pair) const {
        table[2 * pair] = first;
        table[2 * pair + 1] = last;
    }
    bool empty() const { return first > last; }
};

/// The processes of a distributed factorization stand on the leaves of the static tree in
/// contiguous runs, in rank order, so that the processes of every node have consecutive ranks.
/// There are at least as many processes as leaves.
struct ProcessLeaves {
    int64_t leaves = 1;
    int64_t processes = 1;

    int64_t leaf_of(int64_t rank) const { return rank * leaves / processes; }
    /// The lowest rank on `leaf`; `leaves` gives one past the last rank.
    int64_t first_rank(int64_t leaf) const { return (leaf * processes + leaves - 1) / leaves; }
};

/// Where the table by leaf and level begins in `tree_distribution`.
inline constexpr int64_t tree_level_table_start = 16383;

}  // namespace zul::solver
