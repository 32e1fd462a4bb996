// Road 1, phase 23: factor and solve against CHOLMOD and UMFPACK, against itself on one thread,
// and a refactorization after one changed row against a whole one.

#include "bench/solver/backward_error.h"
#include "bench/solver/cube.h"
#include "bench/support/compare.h"
#include "platform/testing.h"
#include "zul/service.h"

namespace zul::bench {
namespace {

using namespace solver;

// Shared by the benches below; changed_row adds one entry to a copy. The zero-based setting
// matters there, as that bench uses a row pointer directly as an index into the values.
const Settings road_one = {{entry_road, road_fused}, {entry_zero_based, 1}};

/// A right-hand side whose solution is all ones.
std::vector<double> rhs_of(const SparseMatrix<double>& a) {
    std::vector<double> b(a.order());
    for (int64_t i = 0; i < a.order(); ++i) {
        // With x all ones, row i of A x is the sum of that row's values: a row of 4, -1 and -1
        // gives b[i] = 2.
        for (const auto& [j, value] : a.rows[i]) b[i] += value;
    }
    return b;
}

ZUL_BENCH(factor_solve) {
    const int64_t side = size(60, 10);
    const std::string problem = " of the " + std::to_string(side) + "^3 Laplacian";
    const SparseMatrix<double> a = cube_operator(real_positive_definite, side);
    Solver<double> zul(a, road_one);
    zul.b = rhs_of(a);
    zul.x.assign(a.order(), 0);
    // Built from zul's own matrix, so both sides factor the same values.
    Cholmod peer(zul.matrix);
    cholmod_dense* peer_b =
        cholmod_allocate_dense(a.order(), 1, a.order(), CHOLMOD_REAL, &peer.common);
    std::copy(zul.b.begin(), zul.b.end(), static_cast<double*>(peer_b->x));
    cholmod_dense* peer_x = nullptr;
    // Both analyses run here, outside the comparison, so the rounds cover factorization and solve
    // alone. Later runs are or-ed into error, so one failed run makes every later agree false.
    int error = zul.run(phase_analyse);
    peer.analyse();
    const auto agree = [&] { return error == 0 && backward_error(a, zul.x, zul.b) < 1e-12; };

    const Record<int32_t>& record = zul.record();
    // The offset one past the end counts the factor's stored values. It comes from the analysis,
    // so it can be read before the first factorization.
    const double stored = record.structure().l_offset(record.graph_order + 1);
    // Without this the peak could still be that of the setup or the analysis.
    testing::reset_peak_bytes();
    compare({.name = "phase 23" + problem,
             .peer = "CHOLMOD's factorization and solve",
             .aim = 1,
             .run_zul = [&] { error |= zul.run(phase_factor_solve); },
             .run_peer =
                 [&] {
                     peer.factorize();
                     // cholmod_solve allocates a new result in each call, so the last round's is
                     // freed first. In the first round peer_x is null, which cholmod_free_dense
                     // accepts.
                     cholmod_free_dense(&peer_x, &peer.common);
                     peer_x = cholmod_solve(CHOLMOD_A, peer.factor, peer_b, &peer.common);
                 },
             .agree = agree,
             .rounds = 2});
    report("peak memory over the factor", testing::peak_bytes() / (stored * sizeof(double)),
           "aim: at most 1.3");
    // Each worker has the step's scratch, so the peak grows with their count.
    const int outer = zul_serv_set_num_threads_local(8);
    // A fresh start again, or the rounds above could hide this run's peak.
    testing::reset_peak_bytes();
    error |= zul.run(phase_factor_solve);
    // Puts back the earlier thread setting, so that the next comparison does not run on 8 workers
    // by accident.
    zul_serv_set_num_threads_local(outer);
    report("the same on 8 workers", testing::peak_bytes() / (stored * sizeof(double)),
           "aim: at most 1.3");

    compare({.name = "phase 23" + problem,
             .peer = "itself on one thread",
             .aim = 4,
             .run_zul = [&] { error |= zul.run(phase_factor_solve); },
             .run_peer =
                 [&] {
                     // The thread count is set and put back within the peer's run, because both
                     // sides share one solver and one calling thread; left at 1, it would slow the
                     // other side too.
                     const int outer = zul_serv_set_num_threads_local(1);
                     error |= zul.run(phase_factor_solve);
                     zul_serv_set_num_threads_local(outer);
                 },
             .agree = agree,
             .rounds = 2});
    // Both vectors are freed through peer.common, so this has to come before peer is destroyed at
    // the end of the scope.
    cholmod_free_dense(&peer_x, &peer.common);
    cholmod_free_dense(&peer_b, &peer.common);
}

ZUL_BENCH(factor_solve_lu) {
    const int64_t side = size(40, 10);
    const SparseMatrix<double> a = cube_operator(real_unsymmetric, side);
    Solver<double> zul(a, road_one);
    zul.b = rhs_of(a);
    zul.x.assign(a.order(), 0);
    int error = zul.run(phase_analyse);

    // Sized up front, since the peer's solve gets only a bare pointer to write through.
    std::vector<double> peer_x(a.order());
    Umfpack peer(zul.matrix);
    compare({.name = "phase 23 of convection on " + std::to_string(side) + "^3",
             .peer = "UMFPACK's factorization and solve",
             .aim = 1.5,
             .run_zul = [&] { error |= zul.run(phase_factor_solve); },
             .run_peer =
                 [&] {
                     peer.factorize();
                     peer.solve(peer_x.data(), zul.b.data());
                 },
             .agree =
                 [&] {
                     // Here both solutions must meet the bound against A itself, so a fast but
                     // inaccurate run on either side does not count as agreement.
                     return error == 0 && backward_error(a, zul.x, zul.b) < 1e-12 &&
                            backward_error(a, peer_x, zul.b) < 1e-12;
                 },
             .reset_peer = [&] { peer.release(); },
             .rounds = 2});
}

ZUL_BENCH(changed_row) {
    const int64_t side = size(1000, 40);
    SparseMatrix<double> a(real_positive_definite, side * side);
    for (int64_t i = 0; i < a.order(); ++i) {
        // Point i lies in column i % side of the grid, and each link is set once, from its later
        // end. With side 40, point 40 starts a grid row, so it gets no link to 39, only the one to
        // point 0.
        a.set(i, i, 4);
        if (i % side != 0) a.set(i - 1, i, -1);
        if (i >= side) a.set(i - side, i, -1);
    }
    Settings settings = road_one;
    settings.push_back({entry_changed_rows, 1});
    Solver<double> zul(a, settings);
    // The refactorization after a changed row starts from an existing factor, which this makes.
    int error = zul.run(phase_analyse_factor);
    // The middle row; its entry on the diagonal grows in every round.
    const int64_t row = a.order() / 2 + side / 2;
    // Taking the row's first entry as its diagonal relies on zero-based pointers and on rows that
    // hold the upper triangle in rising column order. For side 40 the row is 800 + 20 = 820.
    const int32_t diagonal = zul.matrix.row_pointer[row];
    const std::vector<int32_t> whole = {0}, changed = {1, int32_t(row), 0};
    compare(
        {.name = "refactorization after one changed row of a " + std::to_string(side) + "^2 grid",
         .peer = "a whole factorization",
         .aim = 1 / 0.7,
         .run_zul =
             [&] {
                 // The diagonal goes 4, 5, 6 and so on, so every round has a real change, and the
                 // matrix stays positive definite because the diagonal still outweighs the at most
                 // four neighbours of -1.
                 zul.matrix.values[diagonal] += 1;
                 zul.permutation = changed;
                 error |= zul.run(phase_factor);
             },
         .run_peer =
             [&] {
                 // The same solver does the whole factorization, on the current values, once the
                 // entry is off. It must be on again afterwards, or the next run of the other side
                 // would be a whole factorization too.
                 zul.parameters[entry_changed_rows] = 0;
                 error |= zul.run(phase_factor);
                 zul.parameters[entry_changed_rows] = 1;
             },
         .agree = [&] { return error == 0; },
         .rounds = 2});
}

}  // namespace
}  // namespace zul::bench
