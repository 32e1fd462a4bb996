// A handle's factor, copied out as dense panels and multiplied back by plain loops.
#pragma once

#include <gtest/gtest.h>

#include "platform/solver/core_routines.h"
#include "tests/solver/solver.h"

namespace zul::solver {

/// One supernode, in double precision.
struct DensePanel {
    std::vector<int64_t> rows;
    Matrix<complex_double> l, u;
    std::vector<int64_t> row_pivots, column_pivots;
};

struct DenseFactor {
    int type;
    std::vector<DensePanel> panels;
    /// The permuted and scaled matrix that was factored.
    Matrix<complex_double> matrix;

    /// Whether the product of all the panels is the matrix, to within roundings of `epsilon`.
    ::testing::AssertionResult multiplies_back(double epsilon) const;
    /// The largest entry of |L| |D L^H| (of |L| |U|) over the largest of the matrix, at least 1:
    /// how far pivots sought within a supernode let the factor grow.
    double growth() const;
    /// The product of the panels, and that of their magnitudes.
    std::pair<Matrix<complex_double>, Matrix<complex_double>> products() const;

    int64_t interchanges(std::vector<int64_t> DensePanel::*pivots) const;
    int64_t two_by_two_rows() const;
};

/// The permuted and scaled matrix that was factored, entry by entry, or its transpose or
/// conjugate transpose: what the backward errors read, without the dense copy.
template <Value T, Index I>
struct FactoredMatrix {
    const Record<I>& record;
    const SparseMatrix<T>& a;
    int transposition = solve_plain;

    int64_t order() const { return a.order(); }

    /// Calls visit(i, j, value) for each stored entry.
    void for_each(auto visit) const {
        const int64_t n = a.order();
        const real_t<T>* scale = record.scaling_factors.template as<real_t<T>>();
        for (int64_t i = 0; i < n; ++i) {
            int64_t row = record.scalar_permutation()[i];
            if (record.row_permutation) row = record.row_permutation[row];
            for (const auto& [column, value] : a.rows[row]) {
                const int64_t j = record.scalar_inverse_permutation()[column];
                const complex_double v =
                    complex_double(value) * (scale ? double(scale[column]) * scale[n + row] : 1.0);
                if (transposition == solve_plain) visit(i, j, v);
                if (transposition == solve_transposed) visit(j, i, v);
                if (transposition == solve_conjugate_transposed) visit(j, i, std::conj(v));
            }
        }
    }
};

/// Reads the current factor from memory, or from its files.
template <Value T, Index I>
DenseFactor dense_factor(Record<I>& record, const SparseMatrix<T>& a) {
    const Structure<I> structure = record.structure();
    const StoredFactor<I>& stored = *record.factor();
    const auto load = [&](ooc_factor_part part, int64_t offset, int64_t rows, int64_t columns) {
        std::vector<T> values(rows * columns);
        const ValueArray& array = part == part_l ? stored.factor_l_values : stored.factor_u_values;
        if (record.out_of_core()) {
            EXPECT_EQ((ksv::ksv_ooc_read<T, I>(&record, part, values.data(), offset, values.size(),
                                               sizeof(T))),
                      0);
        } else {
            std::copy_n(array.as<T>() + offset, values.size(), values.data());
        }
        Matrix<complex_double> panel(rows, columns);
        std::copy(values.begin(), values.end(), panel.data());
        return panel;
    };

    const int64_t n = a.order();
    DenseFactor factor{a.type, {}, {n, n}};
    for (I s = 1; s <= record.supernode_count; ++s) {
        const Panel<I> panel = structure.panel(s);
        DensePanel& copy = factor.panels.emplace_back();
        for (int64_t c = 0; c < panel.width; ++c) {
            copy.rows.push_back(panel.start + c);
            copy.row_pivots.push_back(stored.supernode_pivots[panel.start + c]);
            copy.column_pivots.push_back(stored.supernode_pivot_aux[panel.start + c]);
        }
        structure.for_each_row_below(panel,
                                     [&](int64_t, int64_t row) { copy.rows.push_back(row); });
        copy.l = load(part_l, panel.l_offset, panel.height, panel.width);
        if (structure.unsymmetric)
            copy.u = load(part_u, panel.u_offset, panel.below(), panel.width);
    }

    FactoredMatrix<T, I>{record, a}.for_each(
        [&](int64_t i, int64_t j, complex_double v) { factor.matrix(i, j) = v; });
    return factor;
}

template <Value T, Index I>
::testing::AssertionResult multiplies_back(const Solver<T, I>& solver, const SparseMatrix<T>& a) {
    return dense_factor(solver.record(), a).multiplies_back(epsilon<T>);
}

}  // namespace zul::solver
