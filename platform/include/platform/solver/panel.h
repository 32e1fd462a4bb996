// The panel view: a supernode's geometry in scalars, whatever the factor's storage.
//
// The structure arrays are one-based and count *blocks*: single rows in plain storage, bs rows in
// fixed-block storage, runs of any length in variable-block storage. A supernode's values are
//
//        width                  width
//     +---------+
//     | diagonal|  width
//     +---------+            +---------+
//     |  L below|  below()   |   U^T   |  below()      (unsymmetric factors only)
//     +---------+            +---------+
//
// both by columns. Pivots exchange rows and columns of the diagonal block only, and no other
// panel's rows move with them. With P the interchanges 1, 2, ... of `supernode_pivots`, and Q
// those of `supernode_pivot_aux`, the updated supernode [A11 A12; A21 .] is factored as
//
//     Cholesky   A11 = L11 L11^H            L21 = A21 L11^-H
//     LDL        P A11 P^T = L11 D L11^H    L21 = A21 P^T L11^-H D^-1    (^T if not Hermitian)
//     LU         P A11 Q^T = L11 U11        L21 = A21 Q^T U11^-1,  U12 = L11^-1 P A12
//
// In LDL and LU, L11 has a unit diagonal, which is not stored. A 2 x 2 block of D at k has its
// lower entry at (k + 1, k), where L11 is zero; both its pivot entries hold minus the row that was
// exchanged with k + 1. The strict upper triangle of a symmetric diagonal block means nothing.
#pragma once

#include "support/value.h"
#include "support/views.h"

namespace zul::solver {

template <Index I>
struct Panel {
    // In blocks.
    int64_t first;      ///< The first column, from 1.
    int64_t columns;    ///< How many columns.
    int64_t row_count;  ///< How many rows, its own columns first.
    const I* rows;      ///< Their numbers, from 1 and ascending.

    // In scalars.
    int64_t start;  ///< The first column, from 0: its place in a vector and in the pivot arrays.
    int64_t width;
    int64_t height;
    int64_t l_offset;  ///< From 0, in `factor_l_values`.
    int64_t u_offset;  ///< From 0, in `factor_u_values`; 0 for a symmetric factor.
    /// With variable blocks: by row-list entry, the panel row (from 0) at which it begins.
    const int64_t* row_offsets = nullptr;

    int64_t last() const { return first + columns - 1; }
    int64_t below() const { return height - width; }
    int64_t l_size() const { return height * width; }
    int64_t u_size() const { return below() * width; }

    // Views into the whole factor's arrays.
    template <class T>
    MatrixView<T> l(T* l_values) const {
        return {l_values + l_offset, height, width, height};
    }
    template <class T>
    MatrixView<T> diagonal_block(T* l_values) const {
        return l(l_values).row_block({0, width});
    }
    template <class T>
    MatrixView<T> l_below(T* l_values) const {
        return l(l_values).row_block({width, height});
    }
    template <class T>
    MatrixView<T> u_below(T* u_values) const {
        return {u_values + u_offset, below(), width, std::max<int64_t>(below(), 1)};
    }
};

/// The arrays that variable-block storage adds. All null in the other storages.
struct VariableBlocks {
    OneBased<const int64_t> vbsr_value_pointer{};       ///< By block column: its first value.
    OneBased<const int64_t> vbsr_row_offset{};          ///< By row-list entry: its panel row.
    OneBased<const int64_t> vbsr_block_first_column{};  ///< By block: its first scalar column.
};

/// Borrowed structure arrays of a factor.
template <Index I>
struct Structure {
    int64_t block_size = 1;
    bool unsymmetric = false;
    OneBased<const I> supernode_first_column{};
    OneBased<const int64_t> supernode_row_pointer{};
    OneBased<const I> supernode_row_indices{};
    /// In bs x bs blocks. With variable blocks it counts row-list entries and locates no value.
    OneBased<const int64_t> factor_column_pointer{};
    /// In bs x bs blocks, also with variable blocks. Read only when `unsymmetric`.
    OneBased<const int64_t> factor_u_column_pointer{};
    VariableBlocks vbsr{};

    bool has_variable_blocks() const { return vbsr.vbsr_block_first_column.data() != nullptr; }
    bool is_plain() const { return block_size == 1 && !has_variable_blocks(); }

    /// The first scalar, from 0, of a block from 1 to n + 1.
    int64_t scalar_start(int64_t block) const {
        return has_variable_blocks() ? vbsr.vbsr_block_first_column[block] - 1
                                     : (block - 1) * block_size;
    }
    int64_t block_width(int64_t block) const {
        return scalar_start(block + 1) - scalar_start(block);
    }

    /// The scalar height of the panel that holds a column.
    int64_t column_height(int64_t column) const {
        if (!has_variable_blocks()) {
            return (factor_column_pointer[column + 1] - factor_column_pointer[column]) * block_size;
        }
        return (vbsr.vbsr_value_pointer[column + 1] - vbsr.vbsr_value_pointer[column]) /
               block_width(column);
    }

    /// Where the values of a column from 1 to n + 1 begin, from 0.
    int64_t l_offset(int64_t column) const {
        return has_variable_blocks()
                   ? vbsr.vbsr_value_pointer[column] - 1
                   : (factor_column_pointer[column] - 1) * block_size * block_size;
    }
    int64_t u_offset(int64_t column) const {
        return unsymmetric ? (factor_u_column_pointer[column] - 1) * block_size * block_size : 0;
    }

    /// The geometry of a supernode, numbered from 1.
    Panel<I> panel(int64_t supernode) const {
        const int64_t first = supernode_first_column[supernode];
        const int64_t end = supernode_first_column[supernode + 1];
        return {.first = first,
                .columns = end - first,
                .row_count = factor_column_pointer[first + 1] - factor_column_pointer[first],
                .rows = supernode_row_indices.at(supernode_row_pointer[supernode]),
                .start = scalar_start(first),
                .width = scalar_start(end) - scalar_start(first),
                .height = column_height(first),
                .l_offset = l_offset(first),
                .u_offset = u_offset(first),
                .row_offsets = vbsr.vbsr_row_offset.data()
                                   ? vbsr.vbsr_row_offset.at(supernode_row_pointer[supernode])
                                   : nullptr};
    }

    /// The panel row, from 0, at which entry `entry` (0 to row_count) of the row list begins.
    int64_t row_offset(const Panel<I>& panel, int64_t entry) const {
        if (!has_variable_blocks()) return entry * block_size;
        if (entry == panel.row_count) return panel.height;
        return panel.row_offsets[entry];
    }

    /// Calls visit(i, row) for each scalar row below the diagonal block, in order: i counts them
    /// from 0, and `row` is the place in a vector, from 0.
    template <class Visit>
    void for_each_row_below(const Panel<I>& panel, Visit&& visit) const {
        const I* blocks = panel.rows + panel.columns;
        const int64_t count = panel.row_count - panel.columns;
        if (is_plain()) {
            for (int64_t i = 0; i < count; ++i) visit(i, int64_t{blocks[i]} - 1);
            return;
        }
        for (int64_t entry = 0, i = 0; entry < count; ++entry) {
            const int64_t end = scalar_start(blocks[entry] + 1);
            for (int64_t row = scalar_start(blocks[entry]); row < end; ++row) visit(i++, row);
        }
    }
};

/// The structure of any holder of the factor's arrays under these names.
template <Index I, class Arrays>
Structure<I> structure_of(I block_size, bool unsymmetric, const Arrays& a) {
    return {
        block_size,
        unsymmetric,
        a.supernode_first_column.data(),
        a.supernode_row_pointer.data(),
        a.supernode_row_indices.data(),
        a.factor_column_pointer.data(),
        a.factor_u_column_pointer.data(),
        {a.vbsr_value_pointer.data(), a.vbsr_row_offset.data(), a.vbsr_block_first_column.data()}};
}

}  // namespace zul::solver
