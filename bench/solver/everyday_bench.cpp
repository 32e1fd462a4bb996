// Phases 11 and 13 of the default road on the systems a caller meets every day, not only large
// cubes: a 2-D and a 3-D grid, a power network and a circuit with a few dense rows, and a small
// unsymmetric matrix. Against CHOLMOD (positive definite) or UMFPACK (unsymmetric, with the
// matching and scaling of entry 12), each with its default ordering and with METIS. The names
// carry the count of cores the process may use: run it under taskset on 1 and on 8.
#include <sched.h>

#include "bench/solver/backward_error.h"
#include "bench/solver/cube.h"
#include "bench/support/compare.h"
#include "platform/testing.h"
#include "tests/support/networks.h"

namespace zul::bench {
namespace {

using namespace solver;

int core_count() {
    cpu_set_t mask;
    return sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;
}

std::string cores() {
    const int count = core_count();
    return " on " + std::to_string(count) + (count == 1 ? " core" : " cores");
}

/// Phase 13 is to be as fast as the peer on one core, and twice as fast on several.
double whole_aim() { return core_count() > 1 ? 2 : 1; }

SparseMatrix<double> from_csr(int type, const test::Csr<double, int32_t>& csr) {
    SparseMatrix<double> a(type, csr.rows);
    csr.for_each([&](int64_t i, int64_t j, double value) { a.rows[i][j] = value; });
    return a;
}

/// Times one system. The 2-D grid also reports phase 13's peak memory over CHOLMOD's.
void run_system(const std::string& problem, const SparseMatrix<double>& a, bool peak = false) {
    const bool lu = is_unsymmetric(a.type);
    Settings settings = {{entry_zero_based, 1}};
    if (lu) settings.push_back({entry_scaling, 1});
    Solver<double> zul(a, settings);
    zul.b.assign(a.order(), 0);
    for (int64_t i = 0; i < a.order(); ++i) {
        for (const auto& [j, value] : a.rows[i]) zul.b[i] += value;
    }
    zul.x.assign(a.order(), 0);
    std::vector<double> peer_x(a.order());
    int error = 0;
    const auto zul_agrees = [&] { return error == 0 && backward_error(a, zul.x, zul.b) < 1e-10; };
    const std::string name = problem + cores();
    const std::string peer_name = lu ? "UMFPACK" : "CHOLMOD";
    // Phase 11 against one peer's analysis, which has succeeded when `analysed` says so.
    const auto phase_11 = [&](std::string peer, double aim, std::function<void()> analyse,
                              std::function<bool()> analysed) {
        compare({.name = "phase 11, " + name,
                 .peer = std::move(peer),
                 .aim = aim,
                 .run_zul = [&] { error |= zul.run(phase_analyse); },
                 .run_peer = std::move(analyse),
                 .agree = [&, analysed] { return error == 0 && analysed(); }});
    };

    if (lu) {
        Umfpack metis(zul.matrix), peer(zul.matrix, false);
        // CHOLMOD orders the same graph, that of A + A^T, with METIS.
        SparseMatrix<double> both(real_positive_definite, a.order());
        for (int64_t i = 0; i < a.order(); ++i) {
            for (const auto& entry : a.rows[i]) both.set(i, entry.first, 1);
        }
        CompressedRows<double, int32_t> upper(both, 0);
        Cholmod symmetric(upper);
        phase_11(
            "UMFPACK's analysis", 0.5, [&] { peer.analyse(); },
            [&] { return peer.symbolic != nullptr; });
        phase_11(
            "the same with METIS", 1, [&] { metis.analyse(); },
            [&] { return metis.symbolic != nullptr; });
        phase_11(
            "CHOLMOD METIS on A+A^T", 1, [&] { symmetric.analyse(); },
            [&] { return symmetric.factor != nullptr; });
        compare(
            {.name = "phase 13, " + name,
             .peer = "UMFPACK's three steps",
             .aim = whole_aim(),
             .run_zul = [&] { error |= zul.run(phase_analyse_factor_solve); },
             .run_peer =
                 [&] {
                     peer.analyse();
                     peer.factorize();
                     peer.solve(peer_x.data(), zul.b.data());
                 },
             .agree = [&] { return zul_agrees() && backward_error(a, peer_x, zul.b) < 1e-10; }});
        return;
    }

    Cholmod metis(zul.matrix), peer(zul.matrix, false);
    cholmod_dense* b = cholmod_allocate_dense(a.order(), 1, a.order(), CHOLMOD_REAL, &peer.common);
    std::copy(zul.b.begin(), zul.b.end(), static_cast<double*>(b->x));
    cholmod_dense* x = nullptr;
    const auto peer_solves = [&] {
        peer.analyse();
        peer.factorize();
        cholmod_free_dense(&x, &peer.common);
        x = cholmod_solve(CHOLMOD_A, peer.factor, b, &peer.common);
    };
    phase_11(
        "CHOLMOD's analysis", 0.5, [&] { peer.analyse(); }, [&] { return peer.factor != nullptr; });
    phase_11(
        "the same with METIS", 1, [&] { metis.analyse(); },
        [&] { return metis.factor != nullptr; });
    compare({.name = "phase 13, " + name,
             .peer = "CHOLMOD's three steps",
             .aim = whole_aim(),
             .run_zul = [&] { error |= zul.run(phase_analyse_factor_solve); },
             .run_peer = peer_solves,
             .agree =
                 [&] {
                     const double* peer_values = static_cast<double*>(x->x);
                     peer_x.assign(peer_values, peer_values + a.order());
                     return zul_agrees() && backward_error(a, peer_x, zul.b) < 1e-10;
                 }});
    if (peak) {
        zul.run(phase_release);
        testing::reset_peak_bytes();
        const int64_t before = testing::live_bytes();
        error |= zul.run(phase_analyse_factor_solve);
        const double ours = double(testing::peak_bytes() - before);
        cholmod_free_dense(&x, &peer.common);
        // CHOLMOD's peak over its three steps, from what it held before them (b, which Zul's
        // count leaves out) and less x, which Zul's count leaves out too. Its workspace is let
        // go first, so that the peak counts it as Zul's count counts its own.
        const auto peer_peak = [&](Cholmod& cholmod) {
            cholmod_free_factor(&cholmod.factor, &cholmod.common);
            cholmod_free_work(&cholmod.common);
            const size_t held = cholmod.common.memory_inuse;
            cholmod.common.memory_usage = held;
            cholmod.analyse();
            cholmod.factorize();
            cholmod_dense* solution = cholmod_solve(CHOLMOD_A, cholmod.factor, b, &cholmod.common);
            const size_t bytes = cholmod.common.memory_usage - held - sizeof(double) * a.order();
            cholmod_free_dense(&solution, &cholmod.common);
            return double(bytes);
        };
        report("phase 13's peak memory over CHOLMOD's, " + name, ours / peer_peak(peer),
               "aim: at most 1.3");
        report("phase 13's peak memory over CHOLMOD METIS, " + name, ours / peer_peak(metis),
               "the ordering of Zul's family");
    }
    cholmod_free_dense(&x, &peer.common);
    cholmod_free_dense(&b, &peer.common);
}

ZUL_BENCH(everyday_grid) {
    const int64_t side = size(400, 20);
    run_system(std::to_string(side) + "^2 grid",
               from_csr(real_positive_definite, test::laplacian<double>(side, side)), true);
}

ZUL_BENCH(everyday_cube) {
    const int64_t side = size(30, 6);
    run_system(std::to_string(side) + "^3 grid",
               from_csr(real_positive_definite, test::laplacian<double>(side, side, side)));
}

ZUL_BENCH(everyday_power_network) {
    const int64_t n = size(8000, 300);
    test::Random random(7);
    run_system("power network of " + std::to_string(n),
               from_csr(real_positive_definite, test::power_network<double>(random, n)));
}

ZUL_BENCH(everyday_circuit) {
    const int64_t n = size(15000, 300);
    test::Random random(11);
    run_system("circuit of " + std::to_string(n),
               from_csr(real_unsymmetric, test::circuit<double>(random, n)));
}

ZUL_BENCH(everyday_small) {
    test::Random random(13);
    run_system("unsymmetric 500", from_csr(real_unsymmetric, test::circuit<double>(random, 500)));
}

}  // namespace
}  // namespace zul::bench
