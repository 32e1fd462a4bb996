// Moving right-hand sides into the factor's order, and solutions out of it, with their scaling.
#pragma once

#include "platform/solver/data_record.h"

namespace zul::solver {

/// Position i of the factor's order is the caller's row perm[i], or perm2[perm[i]] with a perm2.
template <Value T, Index I>
struct RowMap {
    Slice positions;  ///< From 0; the others are left alone.
    const I* perm;
    OneBased<const I> perm2;
    const real_t<T>* scale;  ///< By the caller's row, or null.
    bool divide = false;

    int64_t row(int64_t i) const { return (perm2.data() ? perm2[perm[i]] : perm[i]) - 1; }
    T scaled(T value, int64_t row) const {
        return !scale ? value : divide ? value / scale[row] : value * scale[row];
    }

    void gather(const T* b, T* x) const {
        for (int64_t i = positions.begin; i < positions.end; ++i) x[i] = scaled(b[row(i)], row(i));
    }

    void scatter(const T* x, T* b) const {
        for (int64_t i = positions.begin; i < positions.end; ++i) b[row(i)] = scaled(x[i], row(i));
    }

    /// Back into x itself, through a vector `w`.
    void scatter_in_place(T* x, T* w) const {
        for (int64_t i = positions.begin; i < positions.end; ++i) w[row(i)] = x[i];
        for (int64_t i = positions.begin; i < positions.end; ++i) {
            const int64_t target = positions.begin == 0 ? i : row(i);
            x[target] = scaled(w[target], target);
        }
    }
};

/// The gather and the scatter of a whole solve on a data record. The rows' permutation and factors
/// go with b, and the columns' with x; a transposed LU solve swaps them.
template <Value T, Index I>
struct DriverRowMaps {
    RowMap<T, I> in, out;

    DriverRowMaps(const ksv_data_record<I>& record, bool transposed) {
        const bool permuted = record.internal_parameters[word_row_permutation] > 0;
        const bool scaled = record.internal_parameters[word_scaling] > 0;
        const auto* scale = reinterpret_cast<const real_t<T>*>(record.scaling_factors.data());
        const RowMap<T, I> columns{
            {0, record.n}, record.permutation.data(), {}, scaled ? scale : nullptr};
        const RowMap<T, I> rows{{0, record.n},
                                record.permutation.data(),
                                permuted ? record.row_permutation.data() : nullptr,
                                scaled ? scale + record.n : nullptr};
        in = transposed ? columns : rows;
        out = transposed ? rows : columns;
        if (!permuted) in.scale = nullptr;
    }
};

}  // namespace zul::solver
