// What the factorization drivers that take bare arrays share: the packing of their arguments, and
// the flags through which their workers talk.
#pragma once

#include <atomic>

#include "platform/solver/step.h"

namespace zul::solver {

/// The trailing arguments of a driver's variable-block form; the plain form has none.
struct VariableBlockArguments {
    const int64_t* vbsr_value_pointer = nullptr;
    const int64_t* vbsr_row_offset = nullptr;
    const int64_t* vbsr_matrix_block_pointer = nullptr;
    const int64_t* vbsr_block_first_column = nullptr;
};

/// The scalar arguments that say what is to be computed.
template <Value T, Index I>
struct FactorOptions {
    I n, block_size, work_size;
    I unsymmetric, pivoting_option, kernel_option, conjugation_sign;
    I scaling_switch, block_layout_switch;
    real_t<T> pivot_threshold;

    bool scales() const { return pivoting_option == pivoting_in_block && scaling_switch > 0; }
};

/// A Factorization<T, I> from the arrays of a driver's parameter list, which all drivers name
/// alike.
#define ZUL_KSV_PACK_FACTORIZATION(options, blocks)                                             \
    Factorization<T, I> {                                                                       \
        .structure = {options.block_size,                                                       \
                      options.unsymmetric != 0,                                                 \
                      supernode_first_column,                                                   \
                      supernode_row_pointer,                                                    \
                      supernode_row_indices,                                                    \
                      factor_column_pointer,                                                    \
                      factor_u_column_pointer,                                                  \
                      {blocks.vbsr_value_pointer, blocks.vbsr_row_offset,                       \
                       blocks.vbsr_block_first_column}},                                        \
        .map = {options.n,                                                                      \
                matrix_values,                                                                  \
                value_map_column_pointer,                                                       \
                value_map_position,                                                             \
                value_map_u_column_pointer,                                                     \
                value_map_u_position,                                                           \
                value_map_source,                                                               \
                column_input_index,                                                             \
                options.scales() ? scaling_factors : nullptr,                                   \
                value_map_scaling_index,                                                        \
                matrix_column_indices,                                                          \
                options.conjugation_sign,                                                       \
                options.block_layout_switch != 0,                                               \
                blocks.vbsr_matrix_block_pointer},                                              \
        .updates = {supernode_update_count, update_list_pointer, update_list_supernode,         \
                    update_list_row_count},                                                     \
        .column_supernode = column_supernode, .factor_l_values = factor_l_values,               \
        .factor_u_values = factor_u_values, .supernode_pivots = supernode_pivots,               \
        .supernode_pivot_aux = supernode_pivot_aux, .pivot_threshold = options.pivot_threshold, \
        .kernel_option = options.kernel_option, .pivoting_option = options.pivoting_option,     \
        .work_size = options.work_size                                                          \
    }

/// An error word that several workers share. The first error stays.
template <Index I>
class SharedError {
public:
    explicit SharedError(I* word) : word_(*word) {}

    bool is_set() const { return word_.load(std::memory_order_acquire) != 0; }
    /// Reporting 0 leaves the word alone.
    void report(I error) const {
        if (error == 0) return;
        I none = 0;
        word_.compare_exchange_strong(none, error, std::memory_order_acq_rel);
    }

private:
    std::atomic_ref<I> word_;
};

/// By supernode, from 1: raised once its panels are final, or once it is given up.
template <Index I>
class DoneFlags {
public:
    explicit DoneFlags(I* flags) : flags_(flags) {}

    bool is_raised(int64_t s) const {
        return std::atomic_ref(flags_[s]).load(std::memory_order_acquire) != 0;
    }
    void raise(int64_t s) const { std::atomic_ref(flags_[s]).store(1, std::memory_order_release); }

private:
    OneBased<I> flags_;
};

template <Index I>
void add_atomically(I* total, I count) {
    std::atomic_ref(*total).fetch_add(count, std::memory_order_relaxed);
}

}  // namespace zul::solver
