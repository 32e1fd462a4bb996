// A solver handle for tests: calls the public entry, and shows the record behind it.
#pragma once

#include "platform/solver/builds.h"
#include "platform/solver/record.h"
#include "tests/solver/problems.h"
#include "zul/solver.h"

namespace zul::solver {

/// Pairs of a parameter entry and its value.
using Settings = std::vector<std::pair<int, int>>;

template <Value T, Index I = int32_t>
struct Solver {
    std::array<I, parameter_count> parameters;
    CompressedRows<T, I> matrix;
    I type;
    I max_factors = 1;
    I factor = 1;
    I nrhs = 1;
    I message_level = 0;
    std::vector<I> permutation;
    std::vector<T> b, x;
    void* handle[64] = {};

    explicit Solver(const SparseMatrix<T>& a, const Settings& settings = {})
        : parameters(parameters_from(settings)),
          matrix(a, 1 - parameters[entry_zero_based], std::max<I>(parameters[entry_blocks], 1)),
          type(a.type) {}
    Solver(const Solver&) = delete;
    ~Solver() { run(phase_release); }

    /// Gives the error word.
    I run(I phase) {
        I error = 99;
        for_width<I>(zul_ksv_quarven, zul_ksv_lp64_quarven)(
            handle, &max_factors, &factor, &type, &phase, &matrix.n, matrix.values.data(),
            matrix.row_pointer.data(), matrix.columns.data(), permutation.data(), &nrhs,
            parameters.data(), &message_level, b.data(), x.data(), &error);
        return error;
    }

    /// Flags rows for the trailing block, and makes room in x for its Schur complement.
    void flag_rows(const std::vector<int64_t>& rows) {
        permutation.assign(matrix.n, 0);
        for (int64_t row : rows) permutation[row] = 1;
        x.assign(rows.size() * rows.size(), test::nan<T>);
    }

    Record<I>& record() const { return *static_cast<Record<I>*>(handle[0]); }

private:
    static std::array<I, parameter_count> parameters_from(const Settings& settings) {
        std::array<I, parameter_count> parameters{};
        parameters[entry_single_precision] = std::same_as<real_t<T>, float>;
        for (const auto& [entry, value] : settings) parameters[entry] = value;
        return parameters;
    }
};

/// A value type and an integer width, for typed tests.
template <Value V, Index W>
struct Build {
    using T = V;
    using I = W;
};

}  // namespace zul::solver
