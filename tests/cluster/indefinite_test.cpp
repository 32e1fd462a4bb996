// The same symmetric and Hermitian indefinite systems on every road: the shared-memory solver in
// core and out of core, and the row and panel solvers on groups of processes. Each answer lies
// within what the backward errors allow of the others' and of LAPACK's, every road counts the
// inertia the matrix was built with, and with scaling the panel solver takes the matching of the
// shared-memory analysis.
#include <complex>
#include <optional>

#include "tests/cluster/solves.h"
#include "tests/solver/solver.h"
#include "tests/support/backward_error.h"
#include "tests/support/indefinite.h"

extern "C" {
void zsytrf_(const char* uplo, const int* n, std::complex<double>* a, const int* lda, int* pivots,
             std::complex<double>* work, const int* lwork, int* info, size_t);
void zhetrf_(const char* uplo, const int* n, std::complex<double>* a, const int* lda, int* pivots,
             std::complex<double>* work, const int* lwork, int* info, size_t);
void zsytrs_(const char* uplo, const int* n, const int* nrhs, const std::complex<double>* a,
             const int* lda, const int* pivots, std::complex<double>* b, const int* ldb, int* info,
             size_t);
void zhetrs_(const char* uplo, const int* n, const int* nrhs, const std::complex<double>* a,
             const int* lda, const int* pivots, std::complex<double>* b, const int* ldb, int* info,
             size_t);
void zsycon_(const char* uplo, const int* n, const std::complex<double>* a, const int* lda,
             const int* pivots, const double* norm, double* rcond, std::complex<double>* work,
             int* info, size_t);
void zhecon_(const char* uplo, const int* n, const std::complex<double>* a, const int* lda,
             const int* pivots, const double* norm, double* rcond, std::complex<double>* work,
             int* info, size_t);
}

namespace zul::test {
namespace {

using solver::CompressedRows;
using solver::SparseMatrix;

/// LAPACK's Bunch-Kaufman solve of the matrix in double, with its estimate of the condition
/// number in the max norm (equal to the 1-norm's for these matrices).
struct Reference {
    std::vector<std::complex<double>> x;
    double condition = INFINITY;
};

template <Value T>
Reference lapack_reference(const SparseMatrix<T>& a, const std::vector<T>& b) {
    const int n = int(a.order()), one = 1, lwork = 64 * n;
    const bool hermitian = Real<T> || solver::is_hermitian(a.type);
    std::vector<std::complex<double>> dense(int64_t{n} * n), work(lwork);
    double norm = 0;
    for (int64_t i = 0; i < n; ++i) {
        double row = 0;
        for (const auto& [j, value] : a.rows[i]) {
            dense[j * n + i] = std::complex<double>(value);
            row += std::abs(std::complex<double>(value));
        }
        norm = std::max(norm, row);
    }
    std::vector<int> pivots(n);
    int info = 0;
    (hermitian ? zhetrf_ : zsytrf_)("L", &n, dense.data(), &n, pivots.data(), work.data(), &lwork,
                                    &info, 1);
    EXPECT_EQ(info, 0);
    Reference r;
    r.x.assign(b.begin(), b.end());
    (hermitian ? zhetrs_ : zsytrs_)("L", &n, &one, dense.data(), &n, pivots.data(), r.x.data(), &n,
                                    &info, 1);
    double rcond = 0;
    (hermitian ? zhecon_ : zsycon_)("L", &n, dense.data(), &n, pivots.data(), &norm, &rcond,
                                    work.data(), &info, 1);
    EXPECT_EQ(info, 0);
    if (rcond > 0) r.condition = 1 / rcond;
    return r;
}

/// What one road gives on rank 0: x, its backward error, and the counts of the factor.
template <Value T>
struct Outcome {
    std::string road;
    std::vector<T> x;
    double backward = INFINITY;
    int64_t positive = -1, negative = -1, perturbed = -1, kept = 0;
    /// With perturbed pivots: the solve without refinement, and the test's correction of it.
    std::vector<T> unrefined, corrected;
};

/// The backward error that every road reaches: 1e-14 in double, 100 epsilon in single.
template <Value T>
double reached_backward_error() {
    const double eps = std::numeric_limits<real_t<T>>::epsilon();
    return eps < 1e-10 ? 1e-14 : 1e2 * eps;
}

/// Two solutions of one system differ by A^-1 times the difference of their residuals, so by at
/// most 2 kappa (eta_x + eta_y) relative to the larger, for backward errors eta. The factor 10 over
/// that covers LAPACK's estimate of kappa, which can fall short of the truth by a few times.
template <class X, class Y>
void expect_within_backward_errors(const std::vector<X>& x, double eta_x, const std::vector<Y>& y,
                                   double eta_y, double condition, const std::string& what) {
    double difference = 0, size = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const std::complex<double> xi(x[i]), yi(y[i]);
        difference = std::max(difference, std::abs(xi - yi));
        size = std::max({size, std::abs(xi), std::abs(yi)});
    }
    EXPECT_LE(difference, 20 * condition * (eta_x + eta_y) * size) << what;
}

/// One indefinite system, its type, and the inertia that it was built with.
template <Value T>
struct System {
    std::string name;
    SparseMatrix<T> a;
    int64_t positive, negative;
    std::vector<T> b;
    /// A bound on the condition number that the matrix was built with; 0 for LAPACK's estimate.
    double condition = 0;
};

template <Value T, Index I>
System<T> system_of(std::string name, int type, const Indefinite<T, I>& made,
                    double condition = 0) {
    SparseMatrix<T> a(type, made.matrix.rows);
    made.matrix.for_each([&](int64_t i, int64_t j, T value) { a.rows[i][j] = value; });
    std::vector<T> b = Random(5).vector<T>(a.order());
    return {std::move(name) + ", type " + std::to_string(type),
            std::move(a),
            made.positive,
            made.negative,
            std::move(b),
            condition};
}

/// The systems of a value type: saddle points and zero-diagonal bands in every symmetric kind of T;
/// `scaled`, those that ask for entry 12, else those that factor unscaled: the bands with some
/// perturbed pivots, the shifted grids without.
template <Value T>
std::vector<System<T>> systems(bool scaled) {
    std::vector<System<T>> all;
    for (const int type : Real<T> ? std::vector{-2} : std::vector{-4, 6}) {
        const bool hermitian = type == -4;
        const ZeroDiagonalBand band{400, 100, 5, 32, 3}, long_band{2000, 100, 5, 32, 4};
        // Its singular values lie within a quarter of the graded diagonal's, which bounds its
        // condition; at this order the shared-memory solver factors and solves on all cores.
        const double long_band_condition = 100 * 1.25 / 0.75;
        if (scaled) {
            all.push_back(
                system_of("kkt 400", type, kkt_matrix<T>({300, 100, 4, 0, 2}, hermitian)));
            all.push_back(
                system_of("barrier kkt 300", type, kkt_matrix<T>({200, 100, 3, 4, 2}, hermitian)));
            all.push_back(system_of("band 400", type, zero_diagonal_band<T>(band, hermitian)));
            all.push_back(system_of("band 2000", type, zero_diagonal_band<T>(long_band, hermitian),
                                    long_band_condition));
        } else {
            all.push_back(system_of("band 400", type, zero_diagonal_band<T>(band, hermitian)));
            all.push_back(system_of("shifted grid", type, shifted_grid<T>({7, 100}, hermitian)));
        }
    }
    return all;
}

/// Entry 20 = 1 and entry 7 = 3 on every road, with entry 12 as asked.
std::vector<std::pair<int, int>> options(bool scaled) {
    return {{solver::entry_pivoting, 1},
            {solver::entry_refinement_steps, 3},
            {solver::entry_scaling, scaled}};
}

template <Value T, Index I>
Outcome<T> shared_memory(const System<T>& s, bool scaled, solver::Settings road,
                         const std::string& name) {
    solver::Settings settings = road;
    for (const auto& option : options(scaled)) settings.push_back(option);
    solver::Solver<T, I> solver(s.a, settings);
    solver.b = s.b;
    solver.x.assign(s.b.size(), T(0));
    EXPECT_EQ(solver.run(solver::phase_analyse_factor_solve), 0) << name;
    const auto& p = solver.parameters;
    Outcome<T> o{name,
                 solver.x,
                 normwise_backward_error(s.a, solver.x, s.b),
                 p[solver::entry_positive_eigenvalues],
                 p[solver::entry_negative_eigenvalues],
                 p[solver::entry_perturbed_pivots],
                 p[solver::entry_steps_done],
                 {},
                 {}};
    if (o.perturbed > 0) {
        // The solve without refinement, and one correction of it.
        solver.parameters[solver::entry_refinement_steps] = 0;
        solver.x.assign(s.b.size(), T(0));
        EXPECT_EQ(solver.run(solver::phase_solve), 0) << name;
        o.unrefined = solver.x;
        solver.b = calls::residual_vector(s.a, o.unrefined, s.b);
        EXPECT_EQ(solver.run(solver::phase_solve), 0) << name;
        o.corrected = o.unrefined;
        for (size_t i = 0; i < o.corrected.size(); ++i) o.corrected[i] -= solver.x[i];
    }
    return o;
}

/// The matching and the scaling that an analysis took.
template <Index I>
struct Matching {
    std::vector<I> mate;
    std::vector<std::byte> scaling;
    bool operator==(const Matching&) const = default;
};

template <Index I>
Matching<I> matching_of(const solver::Record<I>& r) {
    Matching<I> m;
    if (r.matched_mate) m.mate.assign(r.matched_mate.data(), r.matched_mate.data() + r.input_order);
    if (r.scaling_factors) {
        m.scaling.assign(r.scaling_factors.data(),
                         r.scaling_factors.data() + r.scaling_factors.size());
    }
    return m;
}

/// Both rows of each matched pair lie side by side in one supernode of the factor.
template <Index I>
void expect_pairs_in_one_supernode(const solver::Record<I>& r) {
    for (I v = 0; v < r.input_order; ++v) {
        const I w = r.matched_mate[v];
        if (w < 0) continue;
        const I p = r.inverse_permutation[v], q = r.inverse_permutation[w];
        EXPECT_EQ(std::abs(p - q), 1) << v << " and " << w;
        EXPECT_EQ(r.column_supernode[p], r.column_supernode[q]) << v << " and " << w;
    }
}

template <Value T, Index I>
Matching<I> shared_memory_matching(const System<T>& s) {
    solver::Settings settings;
    for (const auto& option : options(true)) settings.push_back(option);
    solver::Solver<T, I> solver(s.a, settings);
    EXPECT_EQ(solver.run(solver::phase_analyse), 0);
    return matching_of(solver.record());
}

template <Value T, Index I>
struct SharedMemorySide;

/// The distributed solver's roads in a group: the whole matrix on rank 0 and, on the panel solver
/// with scaling, each process's own rows as well (entry 39 = 1), whose sum rank 0 analyses. Rank 0
/// holds the shared-memory side, against which it judges.
template <Value T, Index I>
void check_group(const Group& g, const System<T>& s, const CompressedRows<T, I>& rows, bool scaled,
                 const SharedMemorySide<T, I>* side) {
    const int64_t n = s.a.order();
    struct Road {
        std::string name;
        int road, out_of_core, by_rows;
    };
    std::vector<Road> roads;
    if (!scaled) roads = {{"row solver", 0, 0, 0}, {"row solver out of core", 0, 1, 0}};
    roads.push_back({"panel solver", 1, 0, 0});
    if (scaled) {
        // Entry 63 = 0 hands scaling to the panel solver.
        roads.push_back({"entry 63 = 0, scaled", 0, 0, 0});
        roads.push_back({"panel solver, rows by process", 1, 0, 1});
    }
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        calls::Caller<T, I> call(g, rows, I(s.a.type), I(road.road));
        for (const auto& [entry, value] : options(scaled)) call.parameters[entry] = I(value);
        call.parameters[solver::entry_out_of_core] = I(road.out_of_core);
        call.parameters[solver::entry_memory_limit] = I(road.out_of_core);
        std::vector<T> b = s.b, x(n);
        I error = 99;
        if (!road.by_rows) {
            error = call.call(13, &b, &x);
        } else {
            const int64_t first = g.rank * n / g.size + 1, last = (g.rank + 1) * n / g.size;
            const CompressedRows<T, I> own = calls::own_rows(rows, first, last, 1);
            std::vector<T> own_b = calls::rows_of(s.b, n, 1, first, last, 1);
            call.parameters[39] = 1;
            call.parameters[40] = I(first);
            call.parameters[41] = I(last);
            I max_factors = 1, factor = 1, type = I(s.a.type), phase = 13, order = I(n), nrhs = 1;
            calls::cquarven<I>(call.handle, &max_factors, &factor, &type, &phase, &order,
                               own.values.data(), own.row_pointer.data(), own.columns.data(),
                               nullptr, &nrhs, call.parameters.data(), nullptr, own_b.data(),
                               g.root() ? x.data() : nullptr, &g.handle, &error);
        }
        ASSERT_EQ(error, 0);
        // Perturbed pivots factor a nearby matrix, around which refinement may diverge; it then
        // keeps its best step, which is no worse than the solve without refinement. Entry 13 is
        // the same on every process.
        const bool perturbed = call.parameters[solver::entry_perturbed_pivots] > 0;
        std::vector<T> unrefined, corrected;
        const I kept = call.parameters[solver::entry_steps_done];
        if (perturbed && !road.by_rows) {
            // The solve without refinement, and one correction of it: rank 0 alone gives b.
            const I steps = call.parameters[solver::entry_refinement_steps];
            call.parameters[solver::entry_refinement_steps] = 0;
            std::vector<T> b0 = s.b;
            unrefined.resize(n);
            EXPECT_EQ(call.call(33, &b0, &unrefined), 0);
            std::vector<T> r = calls::residual_vector(s.a, unrefined, s.b), d(n);
            EXPECT_EQ(call.call(33, &r, &d), 0);
            corrected = unrefined;
            for (int64_t i = 0; i < n; ++i) corrected[i] -= d[i];
            call.parameters[solver::entry_refinement_steps] = steps;
        }
        if (s.positive >= 0) {
            EXPECT_EQ(call.parameters[solver::entry_positive_eigenvalues], s.positive);
            EXPECT_EQ(call.parameters[solver::entry_negative_eigenvalues], s.negative);
        }
        EXPECT_EQ(group_sum(g, call.parameters[solver::entry_negative_eigenvalues]),
                  g.size * call.parameters[solver::entry_negative_eigenvalues]);
        if (g.root()) {
            const auto& [reference, shared, matching] = *side;
            const double eta = normwise_backward_error(s.a, x, s.b);
            // The roundings' backward error where no pivot was perturbed, or where refinement
            // converged; else what refinement keeps (the comparisons below allow what the
            // backward errors allow).
            if (unrefined.empty() || eta >= reached_backward_error<T>()) {
                const std::string what =
                    std::to_string(call.parameters[solver::entry_perturbed_pivots]) +
                    " perturbed pivots";
                if (unrefined.empty()) {
                    EXPECT_LT(eta, reached_backward_error<T>()) << what;
                } else {
                    EXPECT_TRUE(calls::kept_refinement(s.a, s.b, x, kept, unrefined, corrected))
                        << what;
                }
            }
            if (!reference.x.empty()) {
                expect_within_backward_errors(x, eta, reference.x,
                                              normwise_backward_error(s.a, reference.x, s.b),
                                              reference.condition, "LAPACK");
            }
            for (const Outcome<T>& other : shared) {
                expect_within_backward_errors(x, eta, other.x, other.backward, reference.condition,
                                              other.road);
            }
            if (scaled) {
                const auto& inner = *static_cast<const solver::Record<I>*>(call.record().inner[0]);
                // The order is the panel solver's own, cut for the processes.
                const Matching<I> taken = matching_of(inner);
                EXPECT_FALSE(taken.mate.empty());
                EXPECT_TRUE(taken == matching) << "the matching or the scaling differs";
                expect_pairs_in_one_supernode(inner);
                EXPECT_LT(call.parameters[solver::entry_perturbed_pivots] * 100, n);
            }
        }
        EXPECT_EQ(call.release(), 0);
    }
}

/// What the shared-memory solver and LAPACK give on a system: each road's outcome, the reference
/// and the matching of the analysis with scaling.
template <Value T, Index I>
struct SharedMemorySide {
    Reference reference;
    std::vector<Outcome<T>> outcomes;
    Matching<I> matching;
};

/// In core and out of core, the latter with 1 MiB of panels in memory (entry 61), which the
/// larger factors exceed; each reaches its roundings, or with perturbed pivots keeps what
/// refinement keeps, with the built inertia.
template <Value T, Index I>
SharedMemorySide<T, I> shared_memory_side(const System<T>& s, bool scaled) {
    const double reached = reached_backward_error<T>();
    SharedMemorySide<T, I> side;
    // LAPACK's solve and estimate, where the matrix is small enough to hold dense.
    if (s.condition > 0) {
        side.reference.condition = s.condition;
    } else {
        side.reference = lapack_reference(s.a, s.b);
    }
    const Reference& reference = side.reference;
    std::vector<Outcome<T>>& shared = side.outcomes;
    for (const auto& [name, road] : std::vector<std::pair<std::string, solver::Settings>>{
             {"in core", {}},
             {"out of core, road 3",
              {{solver::entry_road, solver::road_out_of_core}, {solver::entry_memory_limit, 1}}},
             {"out of core, entry 59",
              {{solver::entry_out_of_core, 1}, {solver::entry_memory_limit, 1}}}}) {
        shared.push_back(shared_memory<T, I>(s, scaled, road, name));
    }
    for (const Outcome<T>& o : shared) {
        SCOPED_TRACE(o.road);
        // Without the matching, the unscaled band's factor perturbs pivots, and one draw in
        // several lies so far off that three steps do not bring it back.
        if (o.unrefined.empty() || o.backward >= reached) {
            if (o.unrefined.empty()) {
                EXPECT_LT(o.backward, reached);
            } else {
                EXPECT_TRUE(calls::kept_refinement(s.a, s.b, o.x, o.kept, o.unrefined, o.corrected))
                    << o.perturbed << " perturbed pivots";
            }
        }
        // The matching puts each pair that makes a 2 x 2 pivot into one supernode.
        if (scaled) {
            EXPECT_LT(o.perturbed * 100, s.a.order());
        }
        if (s.positive >= 0) {
            EXPECT_EQ(o.positive, s.positive);
            EXPECT_EQ(o.negative, s.negative);
        }
        expect_within_backward_errors(o.x, o.backward, shared[0].x, shared[0].backward,
                                      reference.condition, "in core");
        if (!reference.x.empty()) {
            expect_within_backward_errors(o.x, o.backward, reference.x,
                                          normwise_backward_error(s.a, reference.x, s.b),
                                          reference.condition, "LAPACK");
        }
    }
    if (scaled) side.matching = shared_memory_matching<T, I>(s);
    return side;
}

/// Every road on every system of T, on one process and on groups of 3, 4 and 8: uneven and even
/// trees of processes. Rank 0, which judges the answers, is rank 0 of every group, and it alone
/// runs the shared-memory solver and LAPACK.
template <Value T, Index I>
void roads_agree(bool scaled) {
    for (const System<T>& s : systems<T>(scaled)) {
        SCOPED_TRACE(s.name + (scaled ? ", scaled" : ", unscaled") + ", " +
                     std::to_string(sizeof(I)) + "-byte indices");
        std::optional<SharedMemorySide<T, I>> side;
        const CompressedRows<T, I> rows(s.a);
        for_each_group(
            [&](const Group& g) {
                if (g.root() && !side) side = shared_memory_side<T, I>(s, scaled);
                check_group<T, I>(g, s, rows, scaled, g.root() ? &*side : nullptr);
            },
            {3, 4, 8});
    }
}

template <class B>
class Roads : public ::testing::Test {};
using Builds =
    ::testing::Types<solver::Build<double, int32_t>, solver::Build<double, int64_t>,
                     solver::Build<complex_double, int32_t>, solver::Build<complex_double, int64_t>,
                     solver::Build<float, int32_t>, solver::Build<float, int64_t>,
                     solver::Build<complex_float, int32_t>, solver::Build<complex_float, int64_t>>;
TYPED_TEST_SUITE(Roads, Builds);

TYPED_TEST(Roads, ScaledIndefiniteSystemsAgree) {
    roads_agree<typename TypeParam::T, typename TypeParam::I>(true);
}

TYPED_TEST(Roads, UnscaledIndefiniteSystemsAgree) {
    roads_agree<typename TypeParam::T, typename TypeParam::I>(false);
}

}  // namespace
}  // namespace zul::test
