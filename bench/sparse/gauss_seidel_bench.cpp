// Hinted symgs and symgs_mv on grid stencils, against the unhinted sweep and against the sweep
// followed by a product.
#include <chrono>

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
    std::vector<double> ours = start, theirs = start, y(n), z(n);
    const sparse_descriptor descr{ZUL_SPARSE_SYMMETRIC, ZUL_SPARSE_LOWER, ZUL_SPARSE_NON_UNIT};
    sparse_matrix* hinted = handle_of(lower);
    sparse_matrix* plain = handle_of(lower);
    zul_sparse_set_symgs_hint_i4(hinted, ZUL_SPARSE_NO_TRANSPOSE, descr, 100);
    const double optimize = seconds_of([&] { zul_sparse_optimize_i4(hinted); });
    const double sweep = seconds_of([&] {
        zul_sparse_d_symgs_i4(ZUL_SPARSE_NO_TRANSPOSE, hinted, descr, 1, b.data(), ours.data());
    });
    report("optimize of a symgs hint, " + name, optimize / sweep, "sweeps");
    // Per row: the view's row pointer, its diagonal positions and splits, the reciprocal, and the
    // schedule's sliced copy of both triangles with its columns.
    report("bytes of the general view and the schedule, " + name,
           double(n) * (4 * sizeof(int) + sizeof(double)) +
               2.0 * full.nnz() * (sizeof(int) + sizeof(double)),
           "bytes, about");

    const double shift = 0.5;
    compare({.name = "hinted symgs, " + name,
             .peer = "unhinted symgs",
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
    compare(
        {.name = "hinted symgs_mv, " + name,
         .peer = "hinted symgs and mv",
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

ZUL_BENCH(symgs_seven_point) {
    const int64_t side = size(128, 12);
    run("7-point grid", test::laplacian<double>(side, side, side, test::Stencil::star));
}

ZUL_BENCH(symgs_twenty_seven_point) {
    const int64_t side = size(128, 12);
    run("27-point grid", test::laplacian<double>(side, side, side, test::Stencil::box));
}

}  // namespace
}  // namespace zul::bench
