// Running solves through the entry, and judging them by the matrix itself.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "tests/solver/solver.h"
#include "tests/support/backward_error.h"

extern "C" {
void zgesv_(const int* n, const int* nrhs, zul_complex_double* a, const int* lda, int* pivots,
            zul_complex_double* b, const int* ldb, int* info);
void zheev_(const char* job, const char* uplo, const int* n, zul_complex_double* a, const int* lda,
            double* w, zul_complex_double* work, const int* lwork, double* rwork, int* info, size_t,
            size_t);
}

namespace zul::solver {

inline Settings operator+(Settings first, const Settings& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

inline std::string describe(int type, const Settings& settings) {
    std::string text = "type " + std::to_string(type);
    for (const auto& [entry, value] : settings) {
        text += ", [" + std::to_string(entry) + "] = " + std::to_string(value);
    }
    return text;
}

/// Calls visit(i, j, value) for the entries of op(A), for a value of entry_transposition.
template <Value T>
void for_each_entry(const SparseMatrix<T>& a, int transposition, auto&& visit) {
    for (int64_t i = 0; i < a.order(); ++i) {
        for (const auto& [j, value] : a.rows[i]) {
            if (transposition == solve_plain) {
                visit(i, j, value);
            } else {
                visit(j, i, conjugate_if(transposition == solve_conjugate_transposed, value));
            }
        }
    }
}

/// op(A) X, for columns that follow one another.
template <Value T>
std::vector<T> times(const SparseMatrix<T>& a, int transposition, const std::vector<T>& x) {
    std::vector<T> y(x.size());
    for_each_entry(a, transposition, [&](int64_t i, int64_t j, T value) {
        for (size_t at = 0; at < x.size(); at += a.order()) y[at + i] += value * x[at + j];
    });
    return y;
}

/// The largest |op(A) x - b| over |op(A)| |x| + |b| of any row and column, in epsilons.
template <Value T>
double backward_error(const SparseMatrix<T>& a, int transposition, const std::vector<T>& x,
                      const std::vector<T>& b) {
    const Op op = transposition == solve_plain                  ? Op::none
                  : transposition == solve_conjugate_transposed ? Op::conj_trans
                                                                : Op::trans;
    return test::componentwise_backward_error(a, op, x, b) / epsilon<T>;
}

/// M^-1 B by LAPACK, for as many columns as B holds.
template <Value T>
std::vector<complex_double> lapack_solution(Matrix<complex_double> m, const std::vector<T>& b) {
    const int n = int(m.rows), columns = int(b.size()) / n, ld = int(m.ld);
    std::vector<complex_double> x(b.begin(), b.end());
    std::vector<int> pivots(n);
    int info = 0;
    zgesv_(&n, &columns, m.data(), &ld, pivots.data(), x.data(), &n, &info);
    EXPECT_EQ(info, 0);
    return x;
}

/// Runs a solving phase on `b` and gives the result, from x or under entry 5 from b.
template <Value T, Index I>
std::vector<T> solved(Solver<T, I>& solver, const std::vector<T>& b, int phase = phase_solve) {
    solver.nrhs = b.size() / (solver.matrix.n * std::max<I>(solver.parameters[entry_blocks], 1));
    solver.b = b;
    solver.x.assign(b.size(), test::nan<T>);
    EXPECT_EQ(solver.run(phase), 0) << "phase " << phase;
    if (solver.parameters[entry_solution_over_rhs] != 0) return solver.b;
    EXPECT_EQ(std::memcmp(solver.b.data(), b.data(), b.size() * sizeof(T)), 0) << "b has changed";
    return solver.x;
}

template <Value T, Index I>
std::vector<T> solved_in_steps(Solver<T, I>& solver, std::vector<T> b) {
    for (int phase : {phase_forward, phase_diagonal, phase_backward}) b = solved(solver, b, phase);
    return b;
}

/// The options that lead to each family of solve drivers.
inline const std::vector<Settings> solve_drivers = {{},
                                                    {{entry_test_switch, 1}},
                                                    {{entry_test_switch, 2}},
                                                    {{entry_test_switch, 3}},
                                                    {{entry_test_switch, 4}},
                                                    {{entry_road, road_static}},
                                                    {{entry_out_of_core, 1}}};

using SolveBuilds =
    ::testing::Types<Build<float, int32_t>, Build<double, int32_t>, Build<complex_float, int32_t>,
                     Build<complex_double, int32_t>, Build<float, int64_t>, Build<double, int64_t>,
                     Build<complex_float, int64_t>, Build<complex_double, int64_t>>;

}  // namespace zul::solver
