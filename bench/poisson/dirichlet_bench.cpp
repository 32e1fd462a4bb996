// A 2-D Dirichlet solve against FFTW's threaded 2-D sine transforms, with the same planning effort.
#include <fftw3.h>

#include <numbers>

#include "bench/support/compare.h"
#include "tests/support/matrix.h"
#include "zul/poisson.h"
#include "zul/service.h"

namespace zul::bench {
namespace {

ZUL_BENCH(dirichlet) {
    const int64_t n = size(2048, 32);
    std::vector<double> f = test::Random().vector((n + 1) * (n + 1));
    // The stages also solve the two edge columns, which the peer leaves alone.
    for (int64_t j = 0; j <= n; ++j) f[j * (n + 1)] = f[j * (n + 1) + n] = 0;
    // params and the FFTW plan keep pointers into `ours` and `theirs`, so these vectors must not
    // reallocate. The resets therefore copy into them in place.
    std::vector<double> ours = f, theirs = f, diagonal;
    for (int64_t i = 0; i <= n; ++i) {
        // 2 plus the eigenvalue of the one-dimensional second difference for sine mode i: 2 at
        // i=0, 4 at i=n/2 and 6 at i=n.
        diagonal.push_back(2 + 4 * std::pow(std::sin(std::numbers::pi * i / (2 * n)), 2));
    }

    int64_t ints[ZUL_PDEPL_INT_PARAMS] = {};
    pdepl_stage_params params = {};
    params.grid_d = ours.data();
    params.diag_line_d = diagonal.data();
    params.int_params = ints;
    params.nx = params.ny = n;
    zul_pdett_d_create(&params.trig_handle_2d, "dd", n, 0, ints + ZUL_PDEPL_SET_X, nullptr);

    // The peer transforms the interior in both directions, divides, and transforms again.
    fftw_init_threads();
    // Affects only plans made afterwards, so it has to come before the planning call.
    fftw_plan_with_nthreads(zul_serv_get_max_threads());
    // Length, input stride and output stride for each direction. RODFT00 takes the zero boundary
    // values as implied, so only n - 1 points are passed.
    const fftw_iodim64 sides[] = {{n - 1, n + 1, n + 1}, {n - 1, 1, 1}};
    const fftw_r2r_kind kinds[] = {FFTW_RODFT00, FFTW_RODFT00};
    // Index n + 2 is the point (1, 1), the first one inside the boundary.
    double* const interior = &theirs[n + 2];
    const fftw_plan plan =
        fftw_plan_guru64_r2r(2, sides, 0, nullptr, interior, interior, kinds, FFTW_ESTIMATE);
    const auto run_peer = [&] {
        fftw_execute(plan);
        for (int64_t j = 1; j < n; ++j) {
            for (int64_t i = 1; i < n; ++i) {
                // Subtracting 4 removes the 2 in each diagonal entry and leaves the sum of the two
                // eigenvalues, positive for interior modes. The unnormalised transform pair scales
                // by 2n per direction, hence 4n².
                theirs[i + (n + 1) * j] /= (diagonal[i] + diagonal[j] - 4) * (4.0 * n * n);
            }
        }
        fftw_execute(plan);
    };

    compare({.name = "Dirichlet solve n=" + std::to_string(n),
             .peer = "FFTW",
             .aim = 1.0,
             .run_zul =
                 [&] {
                     // The stages work in place on the grid, each on what the one before left
                     // there, so their order is fixed.
                     zul_pdepl_d_ft_2d_dd(&params);
                     zul_pdepl_d_lu_2d_dd(&params);
                     zul_pdepl_d_inv_ft_2d_dd(&params);
                 },
             .run_peer = run_peer,
             .agree = [&] { return test::distance(ours, theirs) < 1e-9; },
             .reset_zul = [&] { std::ranges::copy(f, ours.begin()); },
             .reset_peer = [&] { std::ranges::copy(f, theirs.begin()); }});
    fftw_destroy_plan(plan);
    zul_pdett_destroy(&params.trig_handle_2d);
}

}  // namespace
}  // namespace zul::bench
