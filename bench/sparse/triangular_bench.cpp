// Hinted sequential trsv on the triangles of grid stencils, against CXSparse and Eigen.
#include <suitesparse/cs.h>

#include <Eigen/SparseCore>
#include <chrono>

#include "bench/support/compare.h"
#include "tests/support/sparse.h"
#include "zul/sparse.h"

namespace zul::bench {
namespace {

using Csr = test::Csr<double>;

/// The entries of `m` on one side of the diagonal, the diagonal included, in stored order.
Csr triangle(const Csr& m, bool lower) {
    Csr t(m.cols);
    for (int64_t i = 0; i < m.rows; ++i) {
        for (int k = m.start[i]; k < m.start[i + 1]; ++k) {
            if (lower ? m.index[k] <= i : m.index[k] >= i) t.push(m.index[k], m.values[k]);
        }
        t.end_row();
    }
    return t;
}

double seconds_of(auto run) {
    const auto begin = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void run(const std::string& name, const Csr& m) {
    // A symmetric stencil: the CSR of the upper triangle is the CSC of the lower one, diagonal
    // first.
    Csr lower = triangle(m, true), upper = triangle(m, false);
    const int n = m.rows;
    test::Random random;
    const std::vector<double> x = random.vector(n);
    std::vector<double> ours(n), theirs(n);
    const sparse_descriptor descr{ZUL_SPARSE_TRIANGULAR, ZUL_SPARSE_LOWER, ZUL_SPARSE_NON_UNIT};
    sparse_matrix* a = nullptr;
    zul_sparse_d_create_csr_i4(&a, 0, n, n, lower.start.data(), lower.start.data() + 1,
                               lower.index.data(), lower.values.data());
    zul_sparse_set_trsv_hint_i4(a, ZUL_SPARSE_NO_TRANSPOSE, descr, 3);
    const double optimize = seconds_of([&] { zul_sparse_optimize_i4(a); });
    const double solve = seconds_of(
        [&] { zul_sparse_d_trsv_i4(ZUL_SPARSE_NO_TRANSPOSE, 1, a, descr, x.data(), ours.data()); });
    report("optimize of a sequential trsv hint, " + name, optimize / solve, "solves");
    report("bytes that it adds, " + name, double(n) * (3 * sizeof(int) + 2 * sizeof(double)),
           "bytes: three positions and the reciprocal a row");

    const auto against = [&](const char* peer, const std::function<void()>& run_peer) {
        compare({.name = "hinted sequential forward trsv, " + name,
                 .peer = peer,
                 .aim = 1,
                 .run_zul =
                     [&] {
                         zul_sparse_d_trsv_i4(ZUL_SPARSE_NO_TRANSPOSE, 1, a, descr, x.data(),
                                              ours.data());
                     },
                 .run_peer = run_peer,
                 .agree = [&] { return test::distance(ours, theirs) < 1e-10; },
                 .reset_peer = [&] { theirs = x; },
                 .rounds = 7});
    };
    const cs_di columns{upper.nnz(),         n, n, upper.start.data(), upper.index.data(),
                        upper.values.data(), -1};
    against("CXSparse", [&] { cs_di_lsolve(&columns, theirs.data()); });
    Eigen::Map<Eigen::SparseMatrix<double, Eigen::RowMajor>> eigen{
        n, n, lower.nnz(), lower.start.data(), lower.index.data(), lower.values.data()};
    against("Eigen", [&] {
        Eigen::Map<Eigen::VectorXd> b(theirs.data(), n);
        eigen.triangularView<Eigen::Lower>().solveInPlace(b);
    });
    zul_sparse_destroy_i4(a);
}

ZUL_BENCH(seven_point) {
    const int64_t side = size(128, 12);
    run("7-point grid", test::laplacian<double>(side, side, side, test::Stencil::star));
}

ZUL_BENCH(twenty_seven_point) {
    const int64_t side = size(128, 12);
    run("27-point grid", test::laplacian<double>(side, side, side, test::Stencil::box));
}

}  // namespace
}  // namespace zul::bench
