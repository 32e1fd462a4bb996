// Which solve kernel the supernodal solve driver runs: a pure function of its control words.
#pragma once

#include <optional>

#include "platform/solver/solve_form.h"
#include "platform/solver/solve_routines.h"

namespace zul::solver {

enum class FactorStorage { plain, fixed_blocks, variable_blocks };

struct KernelChoice {
    SolveForm form;
    FactorStorage storage;
    bool tree_level;  ///< The `tl` family; otherwise `ll`.
};

// An order of 1999 always gives one part; 2000 with 8 threads gives 8, unless word_one_part is set
// and there is a single right-hand side.
template <Index I>
I part_count_of(const int64_t* control, I nrhs) {
    constexpr I smallest_shared_order = 2000;
    const bool one_part =
        I(control[word_order]) < smallest_shared_order || (I(control[word_one_part]) && nrhs == 1);
    return one_part ? 1 : control[word_thread_count];
}

/// Nothing for a matrix type that the value type does not have.
template <Index I>
std::optional<KernelChoice> choose_solve_kernel(const int64_t* control, const int64_t* settings,
                                                I nrhs, const I* tree_part_ranges) {
    const auto word = [&](int index) { return I(control[index]); };
    const I type = word(word_matrix_type);
    const bool real = word(word_reals_per_value) == 1;
    // The type must agree with the value layout: a complex type with one real per value is
    // refused, as is a real type with two.
    if (!is_matrix_type(type) || is_complex(type) == real) return {};

    I mode = word(word_transposition);
    // For unsymmetric types every other mode value becomes the conjugate transpose; the remaining
    // types pass theirs on unchanged.
    if (is_unsymmetric(type) && mode != mode_plain && mode != mode_transposed) {
        mode = mode_conjugate_transposed;
    }
    // The variable-block flag wins over the block size; a size of 1 or less means plain.
    const FactorStorage storage = control[word_variable_blocks] == 1
                                      ? FactorStorage::variable_blocks
                                  : word(word_block_size) >= 2 ? FactorStorage::fixed_blocks
                                                               : FactorStorage::plain;
    const I parts = part_count_of(control, nrhs), count = word(word_supernode_count);
    // The (first, last) ranges of a tree whose second part is just the last supernode: {1, 8, 9,
    // 9} for 9 supernodes. Such a tree gets `ll`. The comparison comes last below, so
    // tree_part_ranges is read only once the other conditions hold.
    const I lopsided[] = {1, count - 1, count, count};
    const bool tree_level = real && parts > 1 && nrhs == 1 && word(word_trailing_block) == 0 &&
                            word(word_tree_parts) <= parts && control[word_sequential] != 1 &&
                            settings[setting_partial_kind] == 0 &&
                            settings[setting_partial_count] == 0 &&
                            !std::equal(lopsided, lopsided + 4, tree_part_ranges);
    return KernelChoice{solve_form(type, kernel_option_of(control[word_pivoting]), mode), storage,
                        tree_level};
}

}  // namespace zul::solver
