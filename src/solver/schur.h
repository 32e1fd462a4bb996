// Copying the Schur complement out of the panels of the trailing block. That block is dense and
// made of single rows, so a panel's rows are its own columns and all later ones.
#pragma once

#include "platform/solver/panel.h"

namespace zul::solver {

/// Calls visit(i, j, in_u, index) for each entry that a panel holds, with j ascending in each row
/// i: both count from 0 in the complement, whose first row is number `base`. `index` is the place
/// in the L panel or the U panel. A symmetric panel holds a lower triangle.
template <Index I, class Visit>
void for_each_schur_entry(const Panel<I>& panel, bool unsymmetric, int64_t base, Visit&& visit) {
    const int64_t offset = panel.first - base;
    for (int64_t c = 0; c < panel.width; ++c) {
        for (int64_t r = unsymmetric ? 0 : c; r < panel.height; ++r) {
            visit(panel.rows[r] - base, offset + c, false, c * panel.height + r);
        }
    }
    for (int64_t c = 0; unsymmetric && c < panel.width; ++c) {
        for (int64_t q = 0; q < panel.below(); ++q) {
            visit(offset + c, offset + panel.width + q, true, c * panel.below() + q);
        }
    }
}

/// The whole k x k complement, by rows.
template <Value T>
struct DenseSchur {
    T* schur_block;
    int64_t order;
    int64_t base;
    bool unsymmetric;
    bool hermitian;

    void clear() const { std::fill_n(schur_block, order * order, T(0)); }

    template <Index I>
    void store_schur_complement(const Panel<I>& panel, const T* l, const T* u) const {
        for_each_schur_entry(panel, unsymmetric, base,
                             [&](int64_t i, int64_t j, bool in_u, int64_t index) {
                                 const T value = in_u ? u[index] : l[index];
                                 schur_block[i * order + j] = value;
                                 if (!unsymmetric && i != j)
                                     schur_block[j * order + i] = conjugate_if(hermitian, value);
                             });
    }
};

/// The complement in zero-based compressed rows; of a symmetric one, the lower triangle.
template <Value T, Index I>
struct SparseSchur {
    I* row_pointer;
    I* column_index;
    T* values;
    int64_t base;
    bool unsymmetric;

    /// Adds the panel's entries in each row i to row_pointer[i + 1].
    void count(const Panel<I>& panel) const {
        for_each_schur_entry(panel, unsymmetric, base,
                             [&](int64_t i, auto...) { ++row_pointer[i + 1]; });
    }

    /// Appends to each row, after the `filled` entries of the panels before this one.
    void store_schur_complement_sparse(const Panel<I>& panel, const T* l, const T* u,
                                       I* filled) const {
        for_each_schur_entry(panel, unsymmetric, base,
                             [&](int64_t i, int64_t j, bool in_u, int64_t index) {
                                 const I place = row_pointer[i] + filled[i]++;
                                 column_index[place] = j;
                                 values[place] = in_u ? u[index] : l[index];
                             });
    }
};

}  // namespace zul::solver
