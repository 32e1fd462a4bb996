// Symmetric and Hermitian indefinite systems against dense LAPACK: saddle points, zero diagonals
// and shifted operators, with both kinds of pivots, scaling and refinement, on every road.
#include "tests/support/indefinite.h"
#include "tests/solver/solves.h"
#include "tests/support/backward_error.h"
#include "tests/support/machine.h"

extern "C" {
void zsysv_(const char* uplo, const int* n, const int* nrhs, zul_complex_double* a, const int* lda,
            int* pivots, zul_complex_double* b, const int* ldb, zul_complex_double* work,
            const int* lwork, int* info, size_t);
void zhesv_(const char* uplo, const int* n, const int* nrhs, zul_complex_double* a, const int* lda,
            int* pivots, zul_complex_double* b, const int* ldb, zul_complex_double* work,
            const int* lwork, int* info, size_t);
}

namespace zul::solver {
namespace {

using Dense = Matrix<complex_double>;

template <Value T, Index I>
SparseMatrix<T> sparse(int type, const test::Csr<T, I>& a) {
    SparseMatrix<T> m(type, a.rows);
    a.for_each([&](int64_t i, int64_t j, T value) { m.rows[i][j] = value; });
    return m;
}

template <Value T>
Dense widened(const SparseMatrix<T>& a) {
    Dense d(a.order(), a.order());
    for (int64_t i = 0; i < a.order(); ++i) {
        for (const auto& [j, value] : a.rows[i]) d(i, j) = value;
    }
    return d;
}

/// A^-1 B by LAPACK's symmetric or Hermitian Bunch-Kaufman solve, for as many columns as B holds.
template <Value T>
std::vector<complex_double> lapack_solution(const SparseMatrix<T>& a, const std::vector<T>& b) {
    Dense d = widened(a);
    const int n = a.order(), columns = int(b.size()) / n, lwork = 64 * n;
    std::vector<complex_double> x(b.begin(), b.end()), work(lwork);
    std::vector<int> pivots(n);
    int info = 0;
    (is_hermitian(a.type) || Real<T> ? zhesv_ : zsysv_)("L", &n, &columns, d.data(), &n,
                                                        pivots.data(), x.data(), &n, work.data(),
                                                        &lwork, &info, 1);
    EXPECT_EQ(info, 0);
    return x;
}

/// The positive and negative eigenvalues of a Hermitian (or real symmetric) matrix.
template <Value T>
std::pair<int64_t, int64_t> lapack_inertia(const SparseMatrix<T>& a) {
    Dense d = widened(a);
    const int n = a.order(), room = 3 * n;
    std::vector<double> eigenvalues(n), real_work(room);
    std::vector<complex_double> work(room);
    int info = 0;
    zheev_("N", "L", &n, d.data(), &n, eigenvalues.data(), work.data(), &room, real_work.data(),
           &info, 1, 1);
    EXPECT_EQ(info, 0);
    const double small = 1e-13 * std::max(std::abs(eigenvalues.front()), eigenvalues.back());
    return {std::ranges::count_if(eigenvalues, [&](double w) { return w > small; }),
            std::ranges::count_if(eigenvalues, [&](double w) { return w < -small; })};
}

template <Value T>
double forward_error(const std::vector<T>& x, const std::vector<complex_double>& reference) {
    double error = 0, size = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const complex_double xi = x[i];
        error =
            std::max(error, std::isfinite(std::abs(xi)) ? std::abs(xi - reference[i]) : INFINITY);
        size = std::max(size, std::abs(reference[i]));
    }
    return error / size;
}

struct Outcome {
    double forward, backward;
    int64_t perturbed, positive, negative;
    std::vector<int64_t> pivots;  ///< by column of the factor
};

template <Value T, Index I>
Outcome solve_with(const SparseMatrix<T>& a, const std::vector<T>& b,
                   const std::vector<complex_double>& reference, const Settings& settings) {
    Solver<T, I> solver(a, settings);
    const std::vector<T> x = solved(solver, b, phase_analyse_factor_solve);
    const Counted<I>& pivots = solver.record().factor()->supernode_pivots;
    return {forward_error(x, reference),
            test::normwise_backward_error(a, x, b),
            solver.parameters[entry_perturbed_pivots],
            solver.parameters[entry_positive_eigenvalues],
            solver.parameters[entry_negative_eigenvalues],
            std::vector<int64_t>(pivots.begin(), pivots.begin() + pivots.size())};
}

/// The matrices of one value type, each with its type and the inertia it was built to have.
template <Value T, Index I>
std::vector<std::pair<std::string, test::Indefinite<T, I>>> cases(bool hermitian) {
    std::vector<std::pair<std::string, test::Indefinite<T, I>>> all;
    all.push_back({"kkt 100", test::kkt_matrix<T, I>({75, 25}, hermitian)});
    all.push_back({"kkt 200 sparse", test::kkt_matrix<T, I>({150, 50, 2, 0, 8}, hermitian)});
    all.push_back({"kkt 800", test::kkt_matrix<T, I>({}, hermitian)});
    all.push_back({"kkt 300 barrier", test::kkt_matrix<T, I>({200, 100, 3, 4, 2}, hermitian)});
    // Without the matching, updates of replaced pivots reach past the supernodes they land in.
    all.push_back({"kkt 400", test::kkt_matrix<T, I>({300, 100, 4, 0, 4}, hermitian)});
    all.push_back({"kkt 533", test::kkt_matrix<T, I>({400, 133, 3, 0, 12}, hermitian)});
    all.push_back({"kkt 400 sparse", test::kkt_matrix<T, I>({300, 100, 3, 0, 5}, hermitian)});
    for (double condition : {10.0, 100.0, 1000.0}) {
        for (int64_t order : {100, 1000}) {
            for (int64_t window : {8, 32}) {
                all.push_back(
                    {"band " + std::to_string(window) + " " + std::to_string(order) + " cond " +
                         std::to_string(condition),
                     test::zero_diagonal_band<T, I>({order, condition, 5, window, 3}, hermitian)});
            }
        }
    }
    all.push_back({"shifted grid", test::shifted_grid<T, I>({9, 200}, hermitian)});
    all.push_back({"dominant grid", test::dominant_grid<T, I>({}, hermitian)});
    return all;
}

template <class B>
class Indefinite : public ::testing::Test {};
TYPED_TEST_SUITE(Indefinite, SolveBuilds);

TYPED_TEST(Indefinite, BunchKaufmanAgainstLapack) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const double eps = epsilon<T>;
    // A factor's error shows in how it meets many right-hand sides, not one draw of them.
    constexpr int64_t columns = 32;
    const auto right_hand_sides = [](int64_t n) {
        std::vector<T> b;
        for (const uint64_t seed : {7, 8, 9}) {
            const std::vector<T> draw = Random(seed).vector<T>(n * columns);
            b.insert(b.end(), draw.begin(), draw.end());
        }
        return b;
    };
    for (int type : Real<T> ? std::vector{real_indefinite}
                            : std::vector{hermitian_indefinite, complex_symmetric}) {
        for (const auto& [name, made] : cases<T, I>(is_hermitian(type))) {
            SCOPED_TRACE(name + ", type " + std::to_string(type));
            const SparseMatrix<T> a = sparse(type, made.matrix);
            const std::vector<T> b = right_hand_sides(a.order());
            const std::vector<complex_double> reference = lapack_solution(a, b);
            if (made.positive >= 0) {
                ASSERT_EQ(lapack_inertia(a), std::pair(made.positive, made.negative));
            }
            for (const Settings& road :
                 {Settings{}, {{entry_road, road_static}}, {{entry_out_of_core, 1}}}) {
                SCOPED_TRACE(describe(type, road));
                const Outcome diagonal = solve_with<T, I>(a, b, reference, road);
                const Outcome bk =
                    solve_with<T, I>(a, b, reference, road + Settings{{entry_pivoting, 1}});
                const Outcome refined =
                    solve_with<T, I>(a, b, reference,
                                     road + Settings{{entry_pivoting, 1},
                                                     {entry_scaling, 1},
                                                     {entry_refinement_steps, 3}});
                // Where the largest diagonal entry is safe at every step, Bunch-Kaufman takes it
                // first, as diagonal pivoting does, whatever the rounding.
                if (made.diagonal_safe) {
                    EXPECT_EQ(bk.pivots, diagonal.pivots);
                }
                // Without the matching both factor a nearby matrix. A replaced pivot leaves an
                // update as large as its entries over the threshold, and the error of either
                // solve is that of the update's rounding: it follows the draw and the kernels,
                // from far below epsilon^(1/4) to every digit, so neither road bounds the other.
                // The choice of pivot that keeps it small is shown above and on one panel.
                // What holds here is the count: a replaced pivot moves at most one eigenvalue.
                for (const Outcome* nearby : {&diagonal, &bk}) {
                    if (made.positive < 0) continue;
                    EXPECT_EQ(nearby->positive + nearby->negative, a.order());
                    EXPECT_LE(std::abs(nearby->positive - made.positive), nearby->perturbed);
                }
                // With the matching and refinement the solve is backward stable.
                EXPECT_LE(refined.backward, eps < 1e-10 ? 1e-14 : 1e2 * eps);
                // LAPACK's dense solve agrees, to what the condition of these matrices allows.
                EXPECT_LE(refined.forward, 1e4 * eps);
                // The matching puts each pair that makes a 2 x 2 pivot into one supernode.
                EXPECT_LT(refined.perturbed * 100, a.order());
                if (made.positive >= 0) {
                    EXPECT_EQ(refined.positive, made.positive);
                    EXPECT_EQ(refined.negative, made.negative);
                }
            }
        }
    }
}

/// A saddle point too large for a dense check, whose inertia is known from its making: H positive
/// definite and B of full rank. The default road shares the factorization among all cores.
TYPED_TEST(Indefinite, LargeSaddlePoints) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    const double eps = epsilon<T>;
    const int64_t primal = test::sanitized ? 15'000 : 75'000;
    for (int type : Real<T> ? std::vector{real_indefinite}
                            : std::vector{hermitian_indefinite, complex_symmetric}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const auto made = test::kkt_matrix<T, I>({primal, primal / 3}, is_hermitian(type));
        const SparseMatrix<T> a = sparse(type, made.matrix);
        const std::vector<T> b = Random(7).vector<T>(a.order());
        const std::vector<complex_double> none(b.size());
        for (const Settings& road : {Settings{}, {{entry_road, road_static}}}) {
            SCOPED_TRACE(describe(type, road));
            const Outcome refined = solve_with<T, I>(
                a, b, none,
                road +
                    Settings{{entry_pivoting, 1}, {entry_scaling, 1}, {entry_refinement_steps, 3}});
            EXPECT_LE(refined.backward, eps < 1e-10 ? 1e-14 : 1e2 * eps);
            EXPECT_LT(refined.perturbed * 100, a.order());
            if (made.positive >= 0) {
                EXPECT_EQ(refined.positive, made.positive);
                EXPECT_EQ(refined.negative, made.negative);
            }
        }
    }
}

}  // namespace
}  // namespace zul::solver

namespace zul::solver {
namespace {

/// Each constraint row of a saddle point, whose diagonal is zero, is paired with a row of H, and
/// the two lie side by side in one supernode; without entry 12, or for a definite type, nothing
/// is paired.
TEST(IndefiniteMatching, KeepsEachPairInOneSupernode) {
    const test::Kkt shape{.primal = 1200, .constraints = 400};
    for (const auto& [type, scaling] : {std::pair{real_indefinite, 1}, {real_indefinite, 0}}) {
        const SparseMatrix<double> a = sparse(type, test::kkt_matrix<double>(shape, false).matrix);
        Solver<double, int64_t> solver(a, {{entry_pivoting, 1}, {entry_scaling, scaling}});
        ASSERT_EQ(solver.run(phase_analyse), 0);
        const Record<int64_t>& r = solver.record();
        ASSERT_EQ(bool(r.matched_mate), scaling == 1);
        if (!r.matched_mate) continue;
        for (int64_t v = shape.primal; v < a.order(); ++v) {
            const int64_t w = r.matched_mate[v];
            ASSERT_GE(w, 0) << v;
            EXPECT_LT(w, shape.primal);
            EXPECT_EQ(r.matched_mate[w], v);
            const int64_t p = r.inverse_permutation[v], q = r.inverse_permutation[w];
            EXPECT_EQ(std::abs(p - q), 1);
            EXPECT_EQ(r.column_supernode[p], r.column_supernode[q]);
        }
    }
    Solver<double> definite(grid_matrix<double>(real_positive_definite, {8}), {{entry_scaling, 1}});
    ASSERT_EQ(definite.run(phase_analyse), 0);
    EXPECT_FALSE(definite.record().matched_mate);
}

/// On a structurally singular matrix the matching leaves rows over; they stay alone rather than
/// pair with rows they share no entry with, and so the ordering keeps its freedom for them.
TEST(IndefiniteMatching, PairsOnlyRowsThatShareAnEntry) {
    // Many leaves, each coupled only to one to three of a few hubs, which couple among themselves.
    constexpr int64_t n = 60, hubs = 6;
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random random(seed);
        SparseMatrix<double> a(real_indefinite, n);
        const auto hub = [&] { return n / hubs * random.below(hubs); };
        for (int64_t k = 0; k < hubs; ++k) a.set(hub(), hub(), 1 + random.value());
        for (int64_t v = 0; v < n; ++v) {
            if (v % (n / hubs) == 0) continue;
            for (int64_t k = 0; k <= v % 3; ++k) a.set(v, hub(), 0.5 + random.value());
        }
        Solver<double, int64_t> solver(a, {{entry_pivoting, 1}, {entry_scaling, 1}});
        ASSERT_EQ(solver.run(phase_analyse), 0);
        const Record<int64_t>& r = solver.record();
        ASSERT_TRUE(r.matched_mate);
        for (int64_t v = 0; v < n; ++v) {
            const int64_t w = r.matched_mate[v];
            if (w < 0) continue;
            EXPECT_EQ(r.matched_mate[w], v);
            EXPECT_TRUE(a.rows[v].contains(w)) << v << " paired with " << w;
        }
    }
}

}  // namespace
}  // namespace zul::solver
