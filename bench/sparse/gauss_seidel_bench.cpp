// Hinted symgs and symgs_mv on grid stencils, against the unhinted sweep and against the sweep
// followed by a product; and hinted BSR trsv on a stencil of 3 by 3 blocks, against Eigen.
#include <chrono>

#include "bench/sparse/eigen_peer.h"
#include "bench/support/compare.h"
#include "tests/support/sparse.h"
#include "zul/sparse.h"

namespace zul::bench {
namespace {

using Csr = test::Csr<double>;

double seconds_of(auto run) {
    const auto begin = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

sparse_matrix* handle_of(Csr& m) {
    sparse_matrix* a = nullptr;
    // Row ends come from the start array shifted by one: row i is start[i] up to start[i + 1]. In
    // run, the matrix outlives both handles made from it.
    zul_sparse_d_create_csr_i4(&a, 0, m.rows, m.cols, m.start.data(), m.start.data() + 1,
                               m.index.data(), m.values.data());
    return a;
}

void run(const std::string& name, const Csr& full) {
    // The lower triangle, as a symmetric matrix is usually given.
    Csr lower = full.lower();
    const int n = full.rows;
    test::Random random;
    const std::vector<double> b = random.vector(n), start = random.vector(n);
    // A sweep updates its vector in place, so both sides begin from the same guess and the resets
    // below bring it back.
    std::vector<double> ours = start, theirs = start, y(n), z(n);
    const sparse_descriptor descr{ZUL_SPARSE_SYMMETRIC, ZUL_SPARSE_LOWER, ZUL_SPARSE_NON_UNIT};
    // Two handles on the same arrays: the symgs hint set on one leaves the other without it, while
    // the values stay the same on both sides.
    sparse_matrix* hinted = handle_of(lower);
    sparse_matrix* plain = handle_of(lower);
    zul_sparse_set_symgs_hint_i4(hinted, ZUL_SPARSE_NO_TRANSPOSE, descr, 100);
    // The product of the peer side is prepared too.
    zul_sparse_set_mv_hint_i4(plain, ZUL_SPARSE_NO_TRANSPOSE, descr, 100);
    zul_sparse_optimize_i4(plain);
    const double optimize = seconds_of([&] { zul_sparse_optimize_i4(hinted); });
    // One sweep on the optimized handle, the unit of the report: 0.2 s of optimize over 0.05 s a
    // sweep gives 4. It changes ours, which reset_zul sets back to start.
    const double sweep = seconds_of([&] {
        zul_sparse_d_symgs_i4(ZUL_SPARSE_NO_TRANSPOSE, hinted, descr, 1, b.data(), ours.data());
    });
    report("optimize of a symgs hint, " + name, optimize / sweep, "sweeps");
    // The general view (row pointer, columns, values), its diagonal record (three positions, a
    // value and a reciprocal a row), and the sliced copy, which stores each entry up to twice.
    const double entry = sizeof(int) + sizeof(double);
    // A bound worked out from the sizes, not measured. A row costs 4 * 4 + 2 * 8 = 32 bytes and an
    // entry 3 * 12 = 36, once in the general view and twice in the sliced copy; a row of 27
    // entries comes to 1004 bytes.
    report("bytes that it adds, " + name,
           double(n) * (4 * sizeof(int) + 2 * sizeof(double)) + 3.0 * full.nnz() * entry,
           "bytes, at most");

    const double shift = 0.5;
    compare({.name = "hinted symgs, " + name,
             .peer = "unhinted symgs",  // the mv hint does not serve symgs
             .aim = 2.5,
             .run_zul =
                 [&] {
                     zul_sparse_d_symgs_i4(ZUL_SPARSE_NO_TRANSPOSE, hinted, descr, shift, b.data(),
                                           ours.data());
                 },
             .run_peer =
                 [&] {
                     zul_sparse_d_symgs_i4(ZUL_SPARSE_NO_TRANSPOSE, plain, descr, shift, b.data(),
                                           theirs.data());
                 },
             .agree = [&] { return test::distance(ours, theirs) < 1e-10; },
             .reset_zul = [&] { ours = start; },
             .reset_peer = [&] { theirs = start; },
             .rounds = 5});
    // One call gives both the sweep in ours and the product in y, so agree checks both pairs.
    compare(
        {.name = "hinted symgs_mv, " + name,
         .peer = "hinted symgs, then hinted mv",
         .aim = 1,
         .run_zul =
             [&] {
                 zul_sparse_d_symgs_mv_i4(ZUL_SPARSE_NO_TRANSPOSE, hinted, descr, shift, b.data(),
                                          ours.data(), y.data());
             },
         .run_peer =
             [&] {
                 zul_sparse_d_symgs_i4(ZUL_SPARSE_NO_TRANSPOSE, hinted, descr, shift, b.data(),
                                       theirs.data());
                 // The product goes through plain, which carries the mv hint; hinted was prepared
                 // for symgs alone. It must follow the sweep, because it reads the updated vector.
                 zul_sparse_d_mv_i4(ZUL_SPARSE_NO_TRANSPOSE, 1, plain, descr, theirs.data(), 0,
                                    z.data());
             },
         .agree =
             [&] { return test::distance(ours, theirs) < 1e-10 && test::distance(y, z) < 1e-8; },
         .reset_zul = [&] { ours = start; },
         .reset_peer = [&] { theirs = start; },
         .rounds = 5});
    zul_sparse_destroy_i4(hinted);
    zul_sparse_destroy_i4(plain);
}

/// The lower triangle of the 7-point stencil with each entry a lower triangular 3 by 3 block, as
/// BSR arrays in row-major blocks and as the scalar CSR that they stand for.
void bsr_trsv(int64_t side) {
    constexpr int b = 3;
    const Csr lower = test::laplacian<double>(side, side, side, test::Stencil::star).lower();
    const int n = lower.rows;
    // Block k is its stencil entry on the diagonal, a quarter of it below and 0 above: an entry of
    // -1 gives the rows (-1, 0, 0), (-0.25, -1, 0), (-0.25, -0.25, -1).
    const auto element = [&](int64_t k, int r, int c) {
        return c > r ? 0.0 : lower.values[k] * (r == c ? 1 : 0.25);
    };
    std::vector<double> blocks(int64_t{lower.nnz()} * b * b);
    for (int64_t k = 0; k < lower.nnz(); ++k) {
        // e runs through a block by rows: e = 5 is row 1, column 2, above the diagonal and so 0.
        for (int e = 0; e < b * b; ++e) blocks[k * b * b + e] = element(k, e / b, e % b);
    }
    Csr scalar(int64_t{n} * b);
    for (int i = 0; i < n; ++i) {
        // A scalar row crosses all blocks of its block row before it ends. Only c <= r is pushed,
        // so the CSR holds 6 values of a block where BSR holds 9, and with ascending block columns
        // the diagonal entry comes last.
        for (int r = 0; r < b; ++r) {
            for (int k = lower.start[i]; k < lower.start[i + 1]; ++k) {
                for (int c = 0; c <= r; ++c)
                    scalar.push(int64_t{lower.index[k]} * b + c, element(k, r, c));
            }
            scalar.end_row();
        }
    }
    std::vector<int> start = lower.start, index = lower.index;
    sparse_matrix* a = nullptr;
    zul_sparse_d_create_bsr_i4(&a, 0, ZUL_SPARSE_ROW_MAJOR, n, n, b, start.data(), start.data() + 1,
                               index.data(), blocks.data());
    const sparse_descriptor descr{ZUL_SPARSE_TRIANGULAR, ZUL_SPARSE_LOWER, ZUL_SPARSE_NON_UNIT};
    zul_sparse_set_trsv_hint_i4(a, ZUL_SPARSE_NO_TRANSPOSE, descr, 100);
    zul_sparse_optimize_i4(a);
    test::Random random;
    const std::vector<double> x = random.vector(int64_t{n} * b);
    std::vector<double> ours(x.size()), theirs(x.size());
    // x is the right-hand side. Eigen solves in place and needs it copied into theirs before a
    // run; Zul reads x and writes ours, so it has no reset.
    compare({.name = "hinted BSR trsv, blocks of 3, 7-point grid",
             .peer = "Eigen",
             .aim = 1,
             .run_zul =
                 [&] {
                     zul_sparse_d_trsv_i4(ZUL_SPARSE_NO_TRANSPOSE, 1, a, descr, x.data(),
                                          ours.data());
                 },
             .run_peer = [&] { eigen::lower_solve(scalar, theirs.data()); },
             .agree = [&] { return test::distance(ours, theirs) < 1e-10; },
             .reset_peer = [&] { theirs = x; },
             .rounds = 5});
    zul_sparse_destroy_i4(a);
}

ZUL_BENCH(bsr_trsv_seven_point) { bsr_trsv(size(96, 8)); }

ZUL_BENCH(symgs_seven_point) {
    const int64_t side = size(128, 12);
    run("7-point grid", test::laplacian<double>(side, side, side, test::Stencil::star));
}

// The same number of rows as the 7-point case, but with up to 27 entries in each.
ZUL_BENCH(symgs_twenty_seven_point) {
    const int64_t side = size(128, 12);
    run("27-point grid", test::laplacian<double>(side, side, side, test::Stencil::box));
}

}  // namespace
}  // namespace zul::bench
