// Analysis and Cholesky against CHOLMOD, and LU against UMFPACK. The factors agree when their
// determinants do.
#include <numeric>

#include "bench/solver/cube.h"
#include "bench/support/compare.h"
#include "platform/testing.h"

namespace zul::bench {
namespace {

using namespace solver;

/// The logarithm of the product of the factor's diagonal.
double log_diagonal(const Solver<double>& solver) {
    const Record<int32_t>& record = solver.record();
    double sum = 0;
    // Supernodes count from 1 here, but from 0 in CHOLMOD's factor below.
    for (int32_t s = 1; s <= record.supernode_count; ++s) {
        const auto l = record.structure().panel(s).l(record.factor()->factor_l_values.as<double>());
        // Logarithms are summed because the plain product would leave the range of a double:
        // 216000 pivots of 2 already give 2^216000. The absolute value admits the negative pivots
        // an LU may have. For Cholesky the sum is half the logarithm of the determinant, for LU
        // all of it.
        for (int64_t c = 0; c < l.cols; ++c) sum += std::log(std::abs(l(c, c)));
    }
    return sum;
}

// The same sum for CHOLMOD. It needs a supernodal LL^T factor with int indices whose values are
// already computed, since it walks the panels through super, pi and px. The diagonal of such a
// factor is positive, so no absolute value is taken.
double log_diagonal(const cholmod_factor& factor) {
    const auto array = [](void* data) { return static_cast<int*>(data); };
    double sum = 0;
    for (size_t s = 0; s < factor.nsuper; ++s) {
        const double* panel = static_cast<double*>(factor.x) + array(factor.px)[s];
        const int64_t height = array(factor.pi)[s + 1] - array(factor.pi)[s];
        const int64_t width = array(factor.super)[s + 1] - array(factor.super)[s];
        // A panel is stored by columns, so its diagonal entries lie height + 1 apart: with height
        // 5 and width 2 they are at 0 and 6.
        for (int64_t c = 0; c < width; ++c) sum += std::log(panel[c * (height + 1)]);
    }
    return sum;
}

// The tolerance is relative to b, the reference: for b = 1e5 the two may differ by 1e-4. A NaN on
// either side compares false and so counts as disagreement.
bool close(double a, double b) { return std::abs(a - b) <= 1e-9 * std::abs(b); }

ZUL_BENCH(cholesky) {
    const int64_t side = size(60, 10);
    const std::string problem = " of the " + std::to_string(side) + "^3 Laplacian";
    Solver<double> zul(cube_operator(real_positive_definite, side), {{entry_zero_based, 1}});
    Cholmod peer(zul.matrix);
    int error = 0;

    compare({.name = "analysis" + problem,
             .peer = "CHOLMOD",
             .aim = 1 / 1.5,
             .run_zul = [&] { error = zul.run(phase_analyse); },
             .run_peer = [&] { peer.analyse(); },
             .agree = [&] { return error == 0 && peer.factor; },
             .rounds = 2});
    // Read only now, as the runs of the analysis above fill the record and CHOLMOD's counts.
    const Record<int32_t>& record = zul.record();
    const double stored = record.structure().l_offset(record.graph_order + 1);
    // The start value 0.0 makes the sum a double, so large counts cannot overflow an integer.
    report("fill over CHOLMOD's",
           std::reduce(record.column_counts.begin(), record.column_counts.end(), 0.0) /
               peer.common.lnz,
           "aim: at most 1.2");
    report("stored values over CHOLMOD's", stored / peer.factor->xsize,
           "with the supernodes' zeros");

    testing::reset_peak_bytes();
    compare({.name = "Cholesky" + problem,
             .peer = "CHOLMOD",
             .aim = 1,
             .run_zul = [&] { error = zul.run(phase_factor); },
             .run_peer = [&] { peer.factorize(); },
             .agree =
                 [&] { return error == 0 && close(log_diagonal(zul), log_diagonal(*peer.factor)); },
             .rounds = 2});
    report("peak memory over the factor", testing::peak_bytes() / (stored * sizeof(double)),
           "aim: at most 1.3");

    // Sets the switch before each run, since both sides below share one solver and would otherwise
    // inherit the other's driver.
    const auto factor_with = [&](int test_switch) {
        zul.parameters[entry_test_switch] = test_switch;
        error |= zul.run(phase_factor);
    };
    // Both sides are checked against the CHOLMOD factor that the previous comparison left in peer,
    // so that one has to run first.
    compare({.name = "Cholesky" + problem,
             .peer = "the sequential driver",
             .aim = 4,
             .run_zul = [&] { factor_with(0); },
             .run_peer = [&] { factor_with(test_sequential_drivers); },
             .agree =
                 [&] { return error == 0 && close(log_diagonal(zul), log_diagonal(*peer.factor)); },
             .rounds = 2});
}

ZUL_BENCH(lu) {
    const int64_t side = size(40, 10);
    Solver<double> zul(cube_operator(real_unsymmetric, side), {{entry_zero_based, 1}});
    // The analysis stays outside the comparison, which covers the numerical factorization alone.
    int error = zul.run(phase_analyse);

    // The transpose that UMFPACK factors has the same determinant.
    Umfpack peer(zul.matrix);
    compare({.name = "LU of convection on " + std::to_string(side) + "^3",
             .peer = "UMFPACK",
             .aim = 1.5,
             .run_zul = [&] { error |= zul.run(phase_factor); },
             .run_peer = [&] { peer.factorize(); },
             .agree =
                 [&] {
                     double mantissa = 0, exponent = 0;
                     // UMFPACK gives the determinant as mantissa * 10^exponent, which avoids
                     // overflow. For 2.5 and 3 the logarithm is 0.916 + 3 * 2.303 = 7.824, that of
                     // 2500. This reads peer.numeric, so it must come after factorize and before
                     // release.
                     umfpack_di_get_determinant(&mantissa, &exponent, peer.numeric, nullptr);
                     return error == 0 &&
                            close(log_diagonal(zul), std::log(mantissa) + exponent * std::log(10));
                 },
             .reset_peer = [&] { peer.release(); },
             .rounds = 2});
}

}  // namespace
}  // namespace zul::bench
