// The value map, which routes the matrix's entries into the panels of their supernodes.
#pragma once

#include <algorithm>

#include "platform/solver/panel.h"

namespace zul::solver {

/// A supernode whose panels are in memory.
template <Value T, Index I>
struct Supernode : Panel<I> {
    int64_t number;
    T* l;
    T* u;  ///< Only an unsymmetric factor has it.

    MatrixView<T> l_panel() const { return {l, this->height, this->width, this->height}; }
    MatrixView<T> u_panel() const { return {u, this->below(), this->width, this->below()}; }
};

/// Entries are grouped by the factor's column; those of U follow all those of L in
/// `value_map_source` and `value_map_scaling_index`. A negative position marks an entry that the
/// matrix holds in the other triangle. With a block size above 1 an entry is a whole block, and
/// the first of a symmetric column is its diagonal block.
template <Value T, Index I>
struct ValueMap {
    int64_t n;
    const T* matrix_values;
    OneBased<const I> value_map_column_pointer;
    OneBased<const int64_t> value_map_position;
    OneBased<const I> value_map_u_column_pointer;
    OneBased<const int64_t> value_map_u_position;
    OneBased<const I> value_map_source;
    OneBased<const I> column_input_index;
    /// Null for a plain copy; the next two are read only with it.
    OneBased<const real_t<T>> scaling_factors;
    OneBased<const I> value_map_scaling_index;
    OneBased<const I> matrix_column_indices;
    I conjugation_sign;
    bool blocks_by_rows;  ///< The block layout switch.
    /// For symmetric variable blocks that are copied whole: where each begins, from 0.
    OneBased<const int64_t> vbsr_matrix_block_pointer{};
    /// The sources of the U entries by their own number, when they do not follow those of L in
    /// `value_map_source` (a process's share of the map).
    OneBased<const I> value_map_u_source{};

    T mirror(T value) const { return conjugate_if(conjugation_sign < 0, value); }

    void fill(const Structure<I>& structure, const Supernode<T, I>& target) const {
        std::fill_n(target.l, target.l_size(), T(0));
        if (structure.unsymmetric) std::fill_n(target.u, target.u_size(), T(0));
        for (int64_t j = target.first; j <= target.last(); ++j) {
            if (holds_blocks(structure)) {
                copy_blocks(structure, target, j);
            } else {
                copy_scalars(structure, target, j);
            }
        }
    }

    /// Calls visit(c, value, mirrored) for each scalar entry that lands on (c, c) of a panel.
    template <class Visit>
    void for_each_diagonal_entry(const Structure<I>& structure, const Panel<I>& panel,
                                 Visit&& visit) const {
        if (holds_blocks(structure)) return;
        const int64_t end = value_map_column_pointer[panel.last() + 1];
        for (int64_t e = value_map_column_pointer[panel.first]; e < end; ++e) {
            const int64_t place = std::abs(value_map_position[e]) - 1 - panel.l_offset;
            if (place % (panel.height + 1) != 0) continue;
            visit(place / (panel.height + 1), matrix_values[value_map_source[e] - 1],
                  value_map_position[e] < 0);
        }
    }

private:
    bool holds_blocks(const Structure<I>& structure) const {
        return structure.block_size > 1 && !scaling_factors.data();
    }
    int64_t l_entry_count() const { return value_map_column_pointer[n + 1] - 1; }
    int64_t u_source(int64_t e) const {
        return value_map_u_source.data() ? value_map_u_source[e]
                                         : value_map_source[l_entry_count() + e];
    }

    void copy_scalars(const Structure<I>& structure, const Supernode<T, I>& target,
                      int64_t j) const {
        const int64_t row_half = structure.unsymmetric ? n : 0;
        // e counts the entry in the scaling index, whose U entries follow those of L.
        const auto value_of = [&](int64_t e, int64_t source, bool mirrored) {
            const T value = matrix_values[source - 1];
            if (!scaling_factors.data()) return value;
            const int64_t column = mirrored ? column_input_index[j] : matrix_column_indices[source];
            return value * scaling_factors[column] *
                   scaling_factors[row_half + value_map_scaling_index[e]];
        };
        for (int64_t e = value_map_column_pointer[j]; e < value_map_column_pointer[j + 1]; ++e) {
            const bool mirrored = value_map_position[e] < 0;
            const T value = value_of(e, value_map_source[e], mirrored);
            target.l[std::abs(value_map_position[e]) - 1 - target.l_offset] =
                mirrored && !structure.unsymmetric ? mirror(value) : value;
        }
        if (!structure.unsymmetric) return;
        for (int64_t e = value_map_u_column_pointer[j]; e < value_map_u_column_pointer[j + 1];
             ++e) {
            target.u[value_map_u_position[e] - 1 - target.u_offset] =
                value_of(l_entry_count() + e, u_source(e), false);
        }
    }

    void copy_blocks(const Structure<I>& structure, const Supernode<T, I>& target,
                     int64_t j) const {
        const bool symmetric = !structure.unsymmetric;
        const bool variable = symmetric && structure.has_variable_blocks();
        const Slice columns = {structure.scalar_start(j) - target.start,
                               structure.scalar_start(j + 1) - target.start};
        const auto copy = [&](int64_t source, bool mirrored, MatrixView<T> panel, Slice rows) {
            const T* from = matrix_values + (variable ? vbsr_matrix_block_pointer[source]
                                                      : (source - 1) * rows.size() * rows.size());
            const bool row_wise = mirrored != (blocks_by_rows && !variable);
            const MatrixView<T> to = panel.block(rows, columns);
            for (int64_t c = 0; c < to.cols; ++c) {
                for (int64_t r = 0; r < to.rows; ++r) {
                    const T value = from[row_wise ? r * to.cols + c : c * to.rows + r];
                    to(r, c) = mirrored && symmetric ? mirror(value) : value;
                }
            }
        };

        const int64_t begin = value_map_column_pointer[j];
        for (int64_t e = begin; e < value_map_column_pointer[j + 1]; ++e) {
            const int64_t row =
                std::abs(value_map_position[e]) - structure.factor_column_pointer[j];
            copy(value_map_source[e], value_map_position[e] < 0 || (symmetric && e == begin),
                 target.l_panel(),
                 {structure.row_offset(target, row), structure.row_offset(target, row + 1)});
        }
        if (symmetric) return;
        for (int64_t e = value_map_u_column_pointer[j]; e < value_map_u_column_pointer[j + 1];
             ++e) {
            const int64_t row = value_map_u_position[e] - structure.factor_u_column_pointer[j];
            copy(u_source(e), true, target.u_panel(),
                 {row * structure.block_size, (row + 1) * structure.block_size});
        }
    }
};

}  // namespace zul::solver
