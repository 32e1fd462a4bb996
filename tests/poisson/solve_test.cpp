// Whole solves: the difference operator is applied to a known grid function, which the stages must
// then recover.
#include <numbers>
#include <set>

#include "platform/tkr.h"
#include "tests/poisson/grid.h"

namespace zul::test {
namespace {

/// The second difference along one axis.
struct Axis {
    std::string pair;
    // Intervals, and the extension of Dirichlet ends: with e = 1 the end point is itself an
    // unknown and the zero lies one step further out. For dd and n = 13 the unknowns are 1 to 12
    // with e = 0, and 0 to 13 with e = 1. A periodic axis has the period n + e.
    int64_t n, e;
    std::vector<double> mesh = {};  ///< Reciprocal spacings; empty for unit spacing.

    bool periodic() const { return pair == "pp"; }
    int64_t first() const { return pair[0] == 'd' ? 1 - e : 0; }
    int64_t last() const { return pair[1] == 'n' ? n : n - 1 + e; }
    bool unknown(int64_t t) const { return t >= first() && t <= last(); }
    bool neumann(int64_t t) const {
        return (t == 0 && pair[0] == 'n') || (t == n && pair[1] == 'n');
    }

    /// Of the value that point t holds after the forward transform.
    double eigenvalue(int64_t t) const {
        // The formula would give 4 sin^2(pi), about 0, and so a second singular line when q is 0.
        if (periodic() && t == n + e) return 1;  // A repeated line, whose solution is not used.
        // Mode t is at point t for dn as well, although with e = 0 its unknowns start at point 1.
        // For nn the modes run from 0 at t = 0 to 4 at t = n.
        const double turns = pair == "dd"   ? (t + e) / (2.0 * (n + 2 * e))
                             : pair == "nn" ? t / (2.0 * n)
                             : periodic()   ? double(t) / (n + e)
                                            : (2 * t + 1) / (4.0 * (n + e));
        return 4 * std::pow(std::sin(std::numbers::pi * turns), 2);
    }

    /// At point t of the line u; a Neumann end has a mirror image for its outer neighbour.
    double difference(int64_t t, auto u) const {
        // Adding the period first keeps the remainder non-negative: -1 becomes n + e - 1.
        const auto wrap = [&](int64_t s) { return periodic() ? (s + n + e) % (n + e) : s; };
        // The reciprocal spacing between s and s + 1. A leading Dirichlet end with e = 1 has an
        // interval before point 0, so there the mesh starts at s = -1.
        const auto h = [&](int64_t s) {
            return mesh.empty() ? 1 : mesh[wrap(s) + (pair[0] == 'd' ? e : 0)];
        };
        // The difference to neighbour s over their spacing. The lower of the two points names the
        // interval, and a neighbour that is no unknown counts as zero.
        const auto slope = [&](int64_t s) {
            return h(std::min(s, t)) * (u(t) - (unknown(wrap(s)) ? u(wrap(s)) : 0));
        };
        // The general formula with both neighbours and both spacings equal: 2 * slope * 2 / (2 /
        // h) = 2 * h * slope.
        if (neumann(t)) return t == 0 ? 2 * h(0) * slope(1) : 2 * h(n - 1) * slope(n - 1);
        // Divides by the mean of the two spacings. With unit spacing this is 2 u(t) - u(t - 1) -
        // u(t + 1), so the values 1, 4, 2 give 5 in the middle.
        return (slope(t - 1) + slope(t + 1)) * 2 / (1 / h(t - 1) + 1 / h(t));
    }
};

// The order matters: solve() uses the value as an index into its stage names.
enum class Method { plane, box, nonuniform };

// Filled by Problem::run() and counted once the Cartesian solves are done. The names lack the
// underscores of stage_entries(), so only the sizes can be compared.
std::set<std::string> entries_run;

// Solves q u plus the sum of the differences along the axes = f, for a known u. grid is sized from
// axes and so must be declared after it.
template <Real T>
struct Problem {
    Method method;
    std::vector<Axis> axes;
    double q;
    Grid<T> grid{{axes[0].n, axes[1].n, axes.size() == 3 ? axes[2].n : 0}};
    std::vector<T> solution = {};

    int rank() const { return axes.size(); }

    bool unknown(Point p) const {
        for (int a = 0; a < rank(); ++a) {
            if (!axes[a].unknown(p[a])) return false;
        }
        return true;
    }

    // Fills solution with random values and the grid with the operator applied to them. Points
    // that are no unknowns keep a zero in the grid, and difference() ignores their random values.
    void set_right_hand_side() {
        solution = Random().vector<T>(grid.values.size());
        grid.for_each_point([&](Point p) {
            if (!unknown(p)) return;
            double f = q * solution[grid.index(p)], weight = 1;
            for (int a = 0; a < rank(); ++a) {
                f += axes[a].difference(p[a], [&, moved = p](int64_t t) mutable {
                    moved[a] = t;
                    return double(solution[grid.index(moved)]);
                });
                // The stages take the right side halved at each Neumann end, so a corner where two
                // such ends meet has the weight 1/4.
                if (axes[a].neumann(p[a])) weight /= 2;
            }
            grid[p] = f * weight;
        });
        // The last plane of a periodic axis repeats the first.
        for (int a = 0; a < rank(); ++a) {
            // One axis after the other, so that corners come out right: with two periodic axes,
            // (n, n) gets its final value from (n, 0), which the first pass has filled.
            grid.for_each_point([&](Point p) {
                if (!axes[a].periodic() || axes[a].e == 1 || p[a] != axes[a].n) return;
                Point start = p;
                start[a] = 0;
                grid[p] = grid[start];
                solution[grid.index(p)] = solution[grid.index(start)];
            });
        }
    }

    // One value for each of the points 0 to n, the ends that are no unknowns included, because the
    // stages run over all lines.
    std::vector<T> eigenvalues(int a, double shift) const {
        std::vector<T> values;
        for (int64_t t = 0; t <= axes[a].n; ++t) values.push_back(shift + axes[a].eigenvalue(t));
        return values;
    }

    int64_t run(const std::string& stage, int a) {
        entries_run.insert(type_letter<T> + stage + axes[a].pair);
        return grid.run(stage + "_" + axes[a].pair);
    }

    /// Gives the line solve's result.
    int64_t solve() {
        set_right_hand_side();
        // Must come before the transforms, since prepare() hands it on.
        grid.params.dirichlet_extend = axes[0].e;
        // Runs one sense over the axes that are not solved by lines: x for plane, x and y for box,
        // y and z for nonuniform.
        const auto transform = [&](const std::string& sense) {
            for (int a = 0; a < rank(); ++a) {
                if (a == along()) continue;
                EXPECT_EQ(grid.prepare(rank(), a, axes[a].pair), 0);
                EXPECT_EQ(run(sense + (rank() == 2 ? "_2d" : std::string("_3d_") + "xyz"[a]), a),
                          0);
            }
        };
        // The uniform line solve takes the whole diagonal: 2 from its own axis, q and the
        // eigenvalue along x. In 3-D the eigenvalue along y is passed apart. The nonuniform solve
        // runs along x, so it gets the z eigenvalues in diag_x and finds q in reals[3].
        grid.diag_line = eigenvalues(0, 2 + q);
        grid.diag_x = method == Method::nonuniform ? eigenvalues(2, 0) : grid.diag_line;
        grid.diag_y = eigenvalues(1, 0);
        grid.reals[3] = q;
        // Read before the mesh is appended, so it is the index of the first spacing: 4 on a first
        // solve.
        grid.ints[ZUL_PDEPL_MESH] = grid.reals.size();
        grid.reals.insert(grid.reals.end(), axes[0].mesh.begin(), axes[0].mesh.end());

        transform("ft");
        const char* const solves[] = {"lu_2d", "lu_3d", "lu_nonuniform_3d"};
        const int64_t result = run(solves[int(method)], along());
        transform("inv_ft");
        return result;
    }

    /// The axis of the line solve; the others are transformed.
    int along() const { return method == Method::nonuniform ? 0 : rank() - 1; }

    /// The single-precision 3-D inverse dn transform leaves a coefficient at its Dirichlet end.
    bool left_over(Point p) const {
        for (int a = 0; a < rank() && std::same_as<T, float> && rank() == 3; ++a) {
            if (a != along() && axes[a].pair == "dn" && axes[a].e == 0 && p[a] == 0) return true;
        }
        return false;
    }

    /// Over the whole grid: the points that are no unknowns keep their zeros, but for the last
    /// plane of a periodic axis, which repeats the first.
    double error(double offset = 0) {
        std::vector<T> expected(grid.values.size());
        grid.for_each_point([&](Point p) {
            Point folded = p;
            for (int a = 0; a < rank(); ++a) {
                if (axes[a].periodic() && axes[a].e == 0 && p[a] == axes[a].n) folded[a] = 0;
            }
            if (unknown(folded)) expected[grid.index(p)] = solution[grid.index(p)] + offset;
            if (left_over(p)) expected[grid.index(p)] = grid[p];
        });
        return distance(grid.values, expected) / epsilon<T>;
    }
};

/// Enough lines for several chunks, and odd lengths where the pair allows them.
template <Real T>
Problem<T> make_problem(Method method, std::vector<std::string> pairs, int64_t e, double q) {
    std::vector<Axis> axes;
    for (const std::string& pair : pairs) {
        // The transform wants an even period, and 14 - e makes n + e = 14 in both cases. Other
        // axes get 13, 15 or 17 intervals by their position, so that mixed-up extents show.
        axes.push_back({pair, pair == "pp" ? 14 - e : 13 + 2 * std::ssize(axes), e});
    }
    // The uniform cyclic solve knows no extension.
    if (method == Method::box && axes[2].periodic()) axes[2].e = 0;
    if (method == Method::nonuniform) {
        // n + 2 values cover the outer intervals at both ends of an extended axis. They are
        // rounded to float so that the stage and the double arithmetic of difference() use the
        // same mesh.
        axes[0].mesh = Random(2).vector(axes[0].n + 2);
        for (double& h : axes[0].mesh) h = float(1 + h / 2);
    }
    return {method, axes, q};
}

template <Real T>
void solve_all_pairs(Method method, int64_t e) {
    for (int a = 0; a < 5; ++a) {
        for (int b = 0; b < 5; ++b) {
            std::vector pairs{all_pairs[a], all_pairs[b]};
            // As 2 and 5 have no common factor, the third pair takes all five values while b runs,
            // so 25 solves cover every combination of pairs on any two axes. For a = 1 and b = 4
            // it is 9 % 5 = 4, "pp".
            if (method != Method::plane) pairs.push_back(all_pairs[(a + 2 * b) % 5]);
            SCOPED_TRACE(::testing::PrintToString(std::tuple(sizeof(T), int(method), e, pairs)));
            Problem<T> problem = make_problem<T>(method, pairs, e, 0.5);
            EXPECT_EQ(problem.solve(), 0);
            EXPECT_LT(problem.error(), 100);
        }
    }
}

TEST(Poisson, EveryCartesianStageTakesPartInASolve) {
    for (Method method : {Method::plane, Method::box}) {
        solve_all_pairs<double>(method, 0);
        solve_all_pairs<float>(method, 0);
    }
    solve_all_pairs<float>(Method::box, 1);
    solve_all_pairs<float>(Method::nonuniform, 0);
    solve_all_pairs<float>(Method::nonuniform, 1);
    constexpr int spherical = 4;
    EXPECT_EQ(stage_entries().size(), 99u);
    // Plane solves run 3 stages and box solves 5, each with 5 pairs: 40 names for either type. The
    // nonuniform solves add 15 in float, the line solve and both senses along z, which makes 95.
    EXPECT_EQ(entries_run.size(), 99u - spherical);
}

TEST(Poisson, PinnedSingularProblemsAreSolvedUpToAConstant) {
    const auto check = [](auto problem) {
        problem.grid.params.zero_mode_pin = 1;
        EXPECT_EQ(problem.solve(), 0);
        // Without Dirichlet ends and with q = 0, a constant can be added to any solution. Point 0
        // is an unknown for nn and pp, so its error gives that constant.
        EXPECT_LT(problem.error(problem.grid.values[0] - problem.solution[0]), 2000);
    };
    check(make_problem<double>(Method::plane, {"nn", "nn"}, 0, 0));
    check(make_problem<float>(Method::plane, {"pp", "nn"}, 0, 0));
    check(make_problem<double>(Method::plane, {"nn", "pp"}, 0, 0));
    check(make_problem<double>(Method::box, {"nn", "pp", "pp"}, 0, 0));
    check(make_problem<float>(Method::nonuniform, {"pp", "nn", "pp"}, 0, 0));
    // The same problem without the pin is reported as one failed line.
    EXPECT_EQ(make_problem<double>(Method::plane, {"nn", "nn"}, 0, 0).solve(), -1);
}

TEST(Poisson, TheNonuniformSolveCanNegate) {
    for (const std::string& pair : all_pairs) {
        auto problem = make_problem<float>(Method::nonuniform, {pair, "dd", "nn"}, 0, 1);
        problem.grid.ints[ZUL_PDEPL_NEGATE] = 1;
        EXPECT_EQ(problem.solve(), 0);
        // Only after solve(), which fills solution.
        for (float& u : problem.solution) u = -u;
        EXPECT_LT(problem.error(), 100) << pair;
    }
}

TEST(Poisson, TheThreadCountChangesNoDigit) {
    const auto solve_on = [](int threads) {
        const tkr::ConcurrencyLimit limit(threads);
        // The odd period of 121 is possible because that axis is solved by lines and needs no
        // transform. 151 lines are enough to be shared among threads.
        Problem<double> problem{Method::plane, {{"dn", 150, 0}, {"pp", 121, 0}}, 0};
        EXPECT_EQ(problem.solve(), 0);
        return problem.grid.values;
    };
    // Compares for equality, without a tolerance, so both runs must also start from the same
    // random values.
    EXPECT_EQ(solve_on(1), solve_on(8));
}

/// Rows 0 and ny are the poles, where only the mean along x is an unknown.
template <Real T>
void solve_on_sphere(const std::string& pair, double q) {
    const Axis around{pair, 24, 0};
    const int64_t ny = 11;
    Grid<T> grid{{around.n, ny, 0}};
    grid.coefficient = q;
    grid.params.zero_mode_pin = 1;
    // The sine of the angle from the pole, which is 0 in row 0.
    for (int64_t j = 0; j <= ny; ++j) grid.weights.push_back(std::sin(std::numbers::pi * j / ny));
    for (int64_t i = 0; i <= around.n; ++i) grid.diag_line.push_back(around.eigenvalue(i));

    Grid<T> u{grid.n};
    Random random;
    u.for_each_point([&](Point p) {
        const bool pole = p[1] == 0 || p[1] == ny;
        // For pp the poles hold constants, 0.25 in row 0 and 0.9375 in row 11. Column n copies
        // column 0, which is already set because x runs fastest.
        u[p] = pole && pair == "pp"                              ? 0.25 + p[1] / 16.0
               : pole || (pair == "dd" && !around.unknown(p[0])) ? 0
               : p[0] == around.n                                ? u[{0, p[1], 0}]
                                                                 : random.value<T>();
    });
    grid.for_each_point([&](Point p) {
        const int64_t i = p[0] % around.n, j = p[1];
        const auto at = [&](int64_t x, int64_t y) -> double { return u[{x, y, 0}]; };
        if (j == 0 || j == ny) {
            double ring = 0;
            // The mean over the row next to the pole, each point of the ring counted once.
            for (int64_t x = 0; x < around.n; ++x) ring += at(x, j == 0 ? 1 : ny - 1) / around.n;
            grid[p] = pair == "pp" ? (4 + q) * at(i, j) - 4 * ring : 0;
        } else if (around.unknown(i)) {
            const double w = grid.weights[j];
            // The equation multiplied by the sine w: the term along x is divided by w, and each
            // step between rows is weighted by the mean of the two sines.
            double f =
                q * w * at(i, j) + around.difference(i, [&](int64_t x) { return at(x, j); }) / w;
            for (int64_t y : {j - 1, j + 1}) f += (w + grid.weights[y]) / 2 * (at(i, j) - at(i, y));
            grid[p] = f;
        }
    });

    ASSERT_EQ(grid.prepare(2, 0, pair), 0);
    for (std::string stage : {"ft_2d_", "lu_sph_2d_"}) EXPECT_EQ(grid.run(stage + pair), 0);
    for (int64_t j = 0; j <= ny && pair == "pp"; ++j) {
        EXPECT_EQ((grid[{0, j, 0}]), (grid[{around.n, j, 0}]));
    }
    EXPECT_EQ(grid.run("inv_ft_2d_" + pair), 0);
    // With q = 0 the pp problem is fixed only up to a constant. For dd point 0 is a zero, so the
    // offset should vanish.
    const T offset = q == 0 ? grid.values[0] - u.values[0] : 0;
    for (T& value : grid.values) value -= offset;
    EXPECT_TRUE(near(grid.values, u.values, 200)) << pair << " " << q;
}

TEST(Poisson, OnTheSphere) {
    for (const char* pair : {"dd", "pp"}) {
        for (double q : {0.75, 0.0}) {
            solve_on_sphere<double>(pair, q);
            solve_on_sphere<float>(pair, q);
        }
    }
}

}  // namespace
}  // namespace zul::test
