// The step of the left-looking factorization that every driver takes on a supernode:
//
//     const auto target = step.begin(s);
//     step.fill(target);
//     step.pull_updates(target, wait_for_descendant);
//     info = step.factor(target);
//
// The drivers differ only in who takes which supernode when.
#pragma once

#include "platform/solver/block_kernels.h"
#include "platform/solver/record.h"
#include "platform/solver/value_map.h"

namespace zul::solver {

/// For each supernode, the descendants that update it.
template <Index I>
struct UpdateLists {
    OneBased<const I> supernode_update_count{};
    OneBased<const int64_t> update_list_pointer{};  ///< Counts from 0.
    const I* update_list_supernode = nullptr;
    /// How many of the descendant's rows lie at or after the target's first column.
    const I* update_list_row_count = nullptr;
};

/// All that the workers of one factorization share. It borrows its arrays.
template <Value T, Index I>
struct Factorization {
    Structure<I> structure;
    ValueMap<T, I> map;
    UpdateLists<I> updates;
    const I* column_supernode;
    T* factor_l_values;
    T* factor_u_values;
    I* supernode_pivots;
    I* supernode_pivot_aux;
    real_t<T> pivot_threshold;
    I kernel_option;
    I pivoting_option;
    I work_size;  ///< In bs x bs blocks.
    /// By scalar column, or null: the diagonal before and after the factorization.
    T* matrix_diagonal = nullptr;
    T* factor_diagonal = nullptr;

    bool is_cholesky() const { return !structure.unsymmetric && pivoting_option == pivoting_none; }
    int64_t work_values() const { return work_size * structure.block_size * structure.block_size; }

    /// The input index, from 1, of the scalar column `info` (from 1) of a panel.
    I failing_column(const Panel<I>& panel, int64_t info) const {
        const int64_t scalar = panel.start + info - 1;
        int64_t block = panel.first;
        while (structure.scalar_start(block + 1) <= scalar) ++block;
        const int64_t index = map.column_input_index[block];
        const int64_t first =
            structure.has_variable_blocks() ? index : (index - 1) * structure.block_size + 1;
        return first + scalar - structure.scalar_start(block);
    }
};

/// The map of the values that the core has loaded into the record.
template <Value T, Index I>
ValueMap<T, I> value_map_of(const Record<I>& record) {
    const void* values = record.vbsr_switch ? record.block_values.data() : record.input_values;
    return {.n = record.graph_order,
            .matrix_values = static_cast<const T*>(values),
            .value_map_column_pointer = record.value_map_column_pointer.data(),
            .value_map_position = record.value_map_position.data(),
            .value_map_u_column_pointer = record.value_map_u_column_pointer.data(),
            .value_map_u_position = record.value_map_u_position.data(),
            .value_map_source = record.value_map_source.data(),
            .column_input_index = record.vbsr_switch ? record.vbsr_first_input_column.data()
                                                     : record.column_input_index.data(),
            .scaling_factors = record.scaling_factors.template as<real_t<T>>(),
            .value_map_scaling_index = record.value_map_scaling_index.data(),
            .matrix_column_indices = record.matrix_column_indices.data(),
            .conjugation_sign = conjugation_sign_of(record.matrix_type),
            .blocks_by_rows = record.index_base() == 0};
}

/// The factorization of the record's current factor, whose values the core has loaded.
template <Value T, Index I>
Factorization<T, I> factorization_of(const Record<I>& record) {
    const StoredFactor<I>& factor = *record.factor();
    return {.structure = record.structure(),
            .map = value_map_of<T>(record),
            .updates = {record.supernode_update_count.data(), record.update_list_pointer.data(),
                        record.update_list_supernode.data(), record.update_list_row_count.data()},
            .column_supernode = record.column_supernode.data(),
            .factor_l_values = factor.factor_l_values.template as<T>(),
            .factor_u_values = factor.factor_u_values.template as<T>(),
            .supernode_pivots = factor.supernode_pivots.data(),
            .supernode_pivot_aux = factor.supernode_pivot_aux.data(),
            .pivot_threshold = static_cast<real_t<T>>(record.pivot_threshold),
            .kernel_option = factor.kernel_option,
            .pivoting_option = record.pivoting_option(),
            .work_size = record.work_size};
}

/// One worker's arrays.
template <Value T>
struct Scratch {
    T* work;                        ///< work_values() elements.
    int64_t* supernode_index_map;   ///< n elements.
    int64_t* relative_row_indices;  ///< As many as the longest row list, n at most.
};

template <Value T>
class OwnedScratch {
public:
    OwnedScratch() = default;
    OwnedScratch(int64_t n, int64_t work_values) : OwnedScratch(n, work_values, n) {}
    /// `longest_row_list`: the most rows of any supernode, which bounds the rows of an update.
    OwnedScratch(int64_t n, int64_t work_values, int64_t longest_row_list)
        : work_(work_values, 128), indices_(n + longest_row_list, 128), n_(n) {}

    explicit operator bool() const { return work_ && indices_; }
    Scratch<T> view() const { return {work_.data(), indices_.data(), indices_.data() + n_}; }

private:
    Buffer<T> work_;
    Buffer<int64_t> indices_;
    int64_t n_ = 0;
};

/// The run of a factor's values that is in memory: all of them, or a chunk.
template <Value T>
struct Window {
    T* l_values;
    T* u_values;
    int64_t l_offset = 0;  ///< Of l_values[0] in the whole factor.
    int64_t u_offset = 0;
};

/// What a driver decides about one descendant.
enum class Descendant { apply, skip, stop };

/// One worker.
template <Value T, Index I>
class Step {
public:
    Step(const Factorization<T, I>& factorization, Scratch<T> scratch)
        : f_(factorization), scratch_(scratch) {}

    /// What factor() has counted, by Statistic.
    I counters[statistic_error] = {};

    Window<T> whole_factor() const { return {f_.factor_l_values, f_.factor_u_values}; }

    Supernode<T, I> locate(int64_t s, const Window<T>& window) const {
        const Panel<I> panel = f_.structure.panel(s);
        T* u = window.u_values;
        if (f_.structure.unsymmetric) u += panel.u_offset - window.u_offset;
        return {panel, s, window.l_values + (panel.l_offset - window.l_offset), u};
    }

    /// Makes s the target of the updates that follow.
    Supernode<T, I> begin(int64_t s, const Window<T>& window) const {
        const Supernode<T, I> target = locate(s, window);
        ksv::ldindx_quarven_zrc<I>(target.row_count, target.rows, scratch_.supernode_index_map);
        return target;
    }
    Supernode<T, I> begin(int64_t s) const { return begin(s, whole_factor()); }

    /// Clears the panels and copies the matrix's entries into them.
    void fill(const Supernode<T, I>& target) const { f_.map.fill(f_.structure, target); }

    /// Applies the descendants in list order, as `decide(d)` says; it may wait for d first. Gives
    /// false when told to stop.
    template <class Decide>
    bool pull_updates(const Supernode<T, I>& target, const Window<T>& sources, Decide&& decide) {
        const UpdateLists<I>& lists = f_.updates;
        if (lists.supernode_update_count[target.number] == 0) return true;
        const int64_t end = lists.update_list_pointer[target.number + 1];
        for (int64_t q = lists.update_list_pointer[target.number]; q < end; ++q) {
            const int64_t d = lists.update_list_supernode[q];
            const Descendant decision = decide(d);
            if (decision == Descendant::stop) return false;
            if (decision == Descendant::apply) {
                update(target, locate(d, sources), lists.update_list_row_count[q]);
            }
        }
        return true;
    }
    template <class Decide>
    bool pull_updates(const Supernode<T, I>& target, Decide&& decide) {
        return pull_updates(target, whole_factor(), decide);
    }

    /// Subtracts the contribution of the last `count` rows of `source`.
    void update(const Supernode<T, I>& target, const Supernode<T, I>& source, int64_t count) {
        const Structure<I>& structure = f_.structure;
        const int64_t skipped = source.row_count - count;
        const I* rows = source.rows + skipped;
        const int64_t inside = std::upper_bound(rows, rows + count, target.last()) - rows;
        const int64_t offset = structure.row_offset(source, skipped);
        const UpdateMode mode = prepare_rows(target, source, rows, count);
        const T* u_source = structure.unsymmetric ? source.u + (offset - source.width) : source.u;

        I info = 0;
        const auto call = [&](auto kernel, auto... variable_blocks) {
            kernel(nullptr, 0, 1, 0, f_.work_values() / 2, count, source.columns, target.first,
                   target.last(), source.first, structure.factor_column_pointer.data(),
                   structure.factor_u_column_pointer.data(), rows, scratch_.supernode_index_map,
                   scratch_.relative_row_indices, source.l + offset, f_.factor_l_values, target.l,
                   f_.factor_l_values, scratch_.work, f_.work_values(),
                   f_.supernode_pivots + source.start, f_.kernel_option, f_.pivoting_option,
                   structure.unsymmetric, u_source, target.u, f_.factor_u_values,
                   f_.map.conjugation_sign, &info, structure.block_size, mode, inside,
                   variable_blocks...);
        };
        if (!structure.has_variable_blocks()) return call(ksv::upd_block<T, I>);
        // The row offsets of source and target, each as if its row list started at position 1:
        // the two may lie in different windows of a process's share.
        const VariableBlocks& vbsr = structure.vbsr;
        const auto from_first = [&](const auto* first_entry, const Supernode<T, I>& panel) {
            return first_entry - (structure.supernode_row_pointer[panel.number] - 1);
        };
        call(ksv::upd_bsr_block<T, I>, vbsr.vbsr_value_pointer.data(),
             from_first(source.row_offsets, source), vbsr.vbsr_block_first_column.data(),
             f_.column_supernode, structure.supernode_row_pointer.data(),
             from_first(target.rows, target),
             structure.row_offset(source, skipped + inside) - offset,
             from_first(target.row_offsets, target));
    }

    /// Gives the kernel's info: 0, the failing scalar column of the panel, or -1.
    I factor(const Supernode<T, I>& target) {
        I info = 0;
        const bool diagonals = f_.factor_diagonal != nullptr;
        ksv::fct_block<T, I>(
            nullptr, 0, 1, 0, target.width, target.height, f_.pivot_threshold, target.l, target.u,
            scratch_.work, f_.supernode_pivot_aux + target.start,
            f_.supernode_pivots + target.start, &counters[statistic_perturbed],
            &counters[statistic_positive], &counters[statistic_negative], f_.kernel_option,
            f_.pivoting_option, f_.structure.unsymmetric, f_.map.conjugation_sign, &info, diagonals,
            f_.matrix_diagonal ? f_.matrix_diagonal + target.start : nullptr, work_tail(target));
        if (diagonals && info == 0) {
            for (int64_t c = 0; c < target.width; ++c) {
                const T pivot = target.l_panel()(c, c);
                f_.factor_diagonal[target.start + c] = f_.is_cholesky() ? pivot * pivot : pivot;
            }
        }
        return info;
    }

    /// The matrix's own diagonal, for the factor kernel: into `matrix_diagonal`, or for LU onto
    /// the diagonal of the square at the end of the work array.
    void store_diagonal_block(const Supernode<T, I>& target) const {
        f_.map.for_each_diagonal_entry(f_.structure, target,
                                       [&](int64_t c, T value, bool mirrored) {
                                           if (f_.structure.unsymmetric) {
                                               work_tail(target)[c * (target.width + 1)] =
                                                   mirrored ? f_.map.mirror(value) : value;
                                           } else {
                                               f_.matrix_diagonal[target.start + c] = value;
                                           }
                                       });
    }

private:
    T* work_tail(const Panel<I>& target) const {
        return scratch_.work + (f_.work_values() - target.width * target.width);
    }

    /// Chooses the mode, and lists the rows' places in the target if they are scattered.
    UpdateMode prepare_rows(const Panel<I>& target, const Panel<I>& source, const I* rows,
                            int64_t count) const {
        if (count == target.row_count) return update_same_rows;
        const OneBased<const int64_t> map = scratch_.supernode_index_map;
        if (source.width > 1 && map[rows[0]] - map[rows[count - 1]] < count) {
            return update_consecutive_rows;
        }
        for (int64_t i = 0; i < count; ++i) scratch_.relative_row_indices[i] = ~map[rows[i]];
        return source.width > 1 ? update_scattered_rows : update_one_column;
    }

    const Factorization<T, I>& f_;
    Scratch<T> scratch_;
};

}  // namespace zul::solver
