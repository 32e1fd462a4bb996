// Solves with a stored Cholesky factor against CHOLMOD's, and against the sequential driver. The
// solutions agree when they are close.
#include "bench/solver/cube.h"
#include "bench/support/compare.h"
#include "platform/testing.h"

namespace zul::bench {
namespace {

using namespace solver;

/// The five-point Laplacian on a square, whose supernodes are mostly tiny.
SparseMatrix<double> square_operator(int64_t side) {
    SparseMatrix<double> a(real_positive_definite, side * side);
    for (int64_t i = 0; i < a.order(); ++i) {
        a.set(i, i, 4);
        // Each link is set once, from its later point. With side 30, point 30 starts a grid row,
        // so it skips point 29 and links only to point 0.
        if (i % side != 0) a.set(i, i - 1, -1);
        if (i >= side) a.set(i, i - side, -1);
    }
    return a;
}

/// A factored problem on both sides, with `nrhs` right-hand sides.
struct Problem {
    // Declared before peer, which the constructor builds from zul.matrix; members are initialized
    // in the order of declaration.
    Solver<double> zul;
    Cholmod peer;
    cholmod_dense* b = nullptr;
    // x is CHOLMOD's solution and stays null until the first solve_peer, which agree checks. y and
    // e are workspace that is kept between solves.
    cholmod_dense *x = nullptr, *y = nullptr, *e = nullptr;
    int error = 0;

    Problem(const SparseMatrix<double>& a, int64_t nrhs)
        : zul(a, {{entry_zero_based, 1}}), peer(zul.matrix) {
        zul.nrhs = nrhs;
        zul.b = Random().vector(a.order() * nrhs);
        zul.x.assign(zul.b.size(), 0);
        // Both sides are factored here, so that the benches compare solves alone.
        error = zul.run(phase_analyse_factor);
        peer.analyse();
        peer.factorize();
        b = cholmod_allocate_dense(a.order(), nrhs, a.order(), CHOLMOD_REAL, &peer.common);
        // One plain copy does for all columns, because the leading dimension equals the order and
        // leaves no gaps between them.
        std::copy(zul.b.begin(), zul.b.end(), static_cast<double*>(b->x));
    }
    // A copy would free the same CHOLMOD vectors twice.
    Problem(const Problem&) = delete;
    ~Problem() {
        // The body of the destructor runs before the members are destroyed, so peer.common is
        // still usable. Vectors never allocated are null, which CHOLMOD accepts.
        for (cholmod_dense** dense : {&b, &x, &y, &e}) cholmod_free_dense(dense, &peer.common);
    }

    void solve_zul(int test_switch = 0) {
        // Written on every call, so a plain solve after a sequential one returns to the normal
        // driver.
        zul.parameters[entry_test_switch] = test_switch;
        error |= zul.run(phase_solve);
    }
    void solve_peer() {
        // Unlike cholmod_solve, this reuses x, y and e when their sizes fit, so repeated solves do
        // not pay for allocation.
        cholmod_solve2(CHOLMOD_A, peer.factor, b, nullptr, &x, nullptr, &y, &e, &peer.common);
    }
    /// What the first solve after the factorization takes beyond the factor, in vectors of the
    /// right-hand sides' size. The handle keeps some of it for later solves.
    double work_vectors() {
        // The live bytes already include the factor, and subtracting them leaves what the solve
        // adds.
        const int64_t before = testing::live_bytes();
        testing::reset_peak_bytes();
        solve_zul();
        // One unit is the whole block of right-hand sides: for order 1000 and 64 columns it is
        // 512000 bytes, so an extra 1024000 bytes give 2.
        return double(testing::peak_bytes() - before) / (zul.b.size() * sizeof(double));
    }
    bool agree() const {
        if (error != 0 || !x) return false;
        const double* peer_x = static_cast<const double*>(x->x);
        double worst = 0, largest = 0;
        for (size_t i = 0; i < zul.x.size(); ++i) {
            worst = std::max(worst, std::abs(zul.x[i] - peer_x[i]));
            largest = std::max(largest, std::abs(peer_x[i]));
        }
        // The largest difference is measured against CHOLMOD's largest entry: if that is 2,
        // entries may differ by 2e-10.
        return worst <= 1e-10 * largest;
    }
};

ZUL_BENCH(solve_cube) {
    const int64_t side = size(60, 10);
    const std::string problem = " of the " + std::to_string(side) + "^3 Laplacian";
    {
        // The inner scope frees this problem, with both its factors, before the one with 64
        // columns is built.
        Problem p(cube_operator(real_positive_definite, side), 1);
        // Has to precede the comparisons, because any earlier solve would leave memory in the
        // handle and make the figure too small.
        const double work = p.work_vectors();
        compare({.name = "solve, 1 column," + problem,
                 .peer = "CHOLMOD",
                 .aim = 1.5,
                 .run_zul = [&] { p.solve_zul(); },
                 .run_peer = [&] { p.solve_peer(); },
                 .agree = [&] { return p.agree(); },
                 .rounds = 5});
        // agree still compares with CHOLMOD's x from the comparison above. Were this one first, x
        // would be null and agree would fail.
        compare({.name = "solve, 1 column," + problem,
                 .peer = "the sequential driver",
                 .aim = 2,
                 .run_zul = [&] { p.solve_zul(); },
                 .run_peer = [&] { p.solve_zul(test_sequential_drivers); },
                 .agree = [&] { return p.agree(); },
                 .rounds = 5});
        report("solve's work memory, 1 column", work, "vectors; aim: a few a leaf");
    }
    Problem p(cube_operator(real_positive_definite, side), 64);
    const double work = p.work_vectors();
    compare({.name = "solve, 64 columns," + problem,
             .peer = "CHOLMOD",
             .aim = 1.5,
             .run_zul = [&] { p.solve_zul(); },
             .run_peer = [&] { p.solve_peer(); },
             .agree = [&] { return p.agree(); },
             .rounds = 3});
    report("solve's work memory, 64 columns", work, "vectors of 64 columns");
}

ZUL_BENCH(solve_square) {
    const int64_t side = size(1000, 30);
    Problem p(square_operator(side), 1);
    // Measured before the comparison here too, while the handle has not yet solved anything.
    const double work = p.work_vectors();
    compare({.name = "solve, 1 column, of the " + std::to_string(side) + "^2 Laplacian",
             .peer = "CHOLMOD",
             .aim = 1,
             .run_zul = [&] { p.solve_zul(); },
             .run_peer = [&] { p.solve_peer(); },
             .agree = [&] { return p.agree(); },
             .rounds = 5});
    report("solve's work memory, 1 column", work, "vectors; aim: a few a leaf");
}

}  // namespace
}  // namespace zul::bench
