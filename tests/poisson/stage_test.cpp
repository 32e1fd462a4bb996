// Single stages: the loop, zero pivots, short lines, end points, and the transform handles.
#include <mutex>
#include <numbers>
#include <set>

#include "tests/poisson/grid.h"

namespace zul::test {
namespace {

using Values = std::vector<float>;

TEST(StageLoop, CutsLinesIntoChunksAndCountsTheFailedOnes) {
    using Chunks = std::set<std::pair<int64_t, int64_t>>;
    // Static, so that the lambda needs no capture and converts to a function pointer.
    static Chunks seen;
    const pdepl_stage_fn fail = [](int64_t first, int64_t last, pdepl_stage_params) -> int64_t {
        // Chunks may run on several threads at once, and std::set has no locking of its own.
        static std::mutex mutex;
        const std::lock_guard lock(mutex);
        seen.emplace(first, last);
        return 5;
    };
    // The bounds are inclusive. 11 lines stay whole, 20 are cut into 7, 7 and 6, no lines still
    // make one call with the empty range 0 to -1, and a negative count makes none.
    const std::pair<int64_t, Chunks> cases[] = {
        {-6, {}}, {0, {{0, -1}}}, {11, {{0, 10}}}, {20, {{0, 6}, {7, 13}, {14, 19}}}};
    pdepl_stage_params params = {};
    for (const auto& [lines, chunks] : cases) {
        params.lines = lines;
        // Each failed chunk counts as one, whatever number it returns: three chunks returning 5
        // give -3.
        EXPECT_EQ(zul_pdepl_pl_parallel_for(fail, params), -std::ssize(chunks));
        EXPECT_EQ(std::exchange(seen, {}), chunks);
    }
    // A status that is already negative comes back unchanged, and no chunk is run although lines
    // is still 20.
    params.status = -9;
    EXPECT_EQ(zul_pdepl_pl_parallel_for(fail, params), -9);
    EXPECT_TRUE(seen.empty());
    // The loop asks for no count of workers of its own.
    int64_t first = 0, second = -1;
    zul_pdepl_pl_get_max_thread(&first, &second);
    EXPECT_EQ(std::pair(first, second), (std::pair<int64_t, int64_t>(1, 0)));
}

TEST(StageLoop, ChunksWithoutScratchFailAndKeepTheirLines) {
    const int64_t refusals = sweep_allocations([] {
        Grid<double> grid{{23, 4, 0}};
        // With all values 1 and the diagonal 4, a solved cyclic line holds 1 / (4 - 2) = 0.5, so
        // the ones left over mark the lines that were not solved.
        grid.values.assign(grid.values.size(), 1);
        grid.diag_line.assign(24, 4);
        const int64_t result = grid.run("lu_2d_pp");
        EXPECT_EQ(result < 0, allocation_was_refused());
        // The 24 lines are cut into chunks of 6 with 5 points each: a result of -1 leaves 30 ones.
        EXPECT_EQ(std::ranges::count(grid.values, 1.0), -result * 6 * 5);
    });
    EXPECT_GE(refusals, 5);
}

TEST(LineSolve, ZeroPivotsAndShortLines) {
    struct Case {
        std::string stage;
        float d;
        int64_t pin, e;
        Values f, u;
        int64_t result;
    };
    // In the first case the matrix is {1, -1; -1, 1}. The second pivot is 1 - 1 = 0, its right
    // side 1 + 1 = 2 is kept as it is, and the first unknown becomes 1 + 2 = 3. The pinned nn case
    // sets the last unknown to 0 instead, and going back gives 2 and 3. Neumann ends have half the
    // diagonal, so a single dn unknown with d = 4 solves 2 u = 6.
    const Case cases[] = {
        {"lu_2d_dd", 1, 0, 0, {9, 1, 1, 9}, {9, 3, 2, 9}, -1},
        {"lu_2d_nd", 0, 0, 0, {3, 9}, {3, 9}, -1},
        {"lu_2d_nn", 2, 1, 0, {1, 1, 1}, {3, 2, 0}, 0},
        {"lu_2d_nn", 2, 0, 0, {1, -2, 1}, {2, 1, 2}, -1},
        {"lu_3d_nn", 2, 0, 0, {1, -2, 1}, {0, -1, 0}, 0},
        {"lu_3d_nn", 2, 1, 0, {1, 1, 1}, {5, 4, 2}, -1},
        {"lu_2d_dn", 0, 0, 0, {9, 0}, {9, 0}, 0},
        {"lu_2d_pp", 2, 0, 0, {1, 9}, {0, 0}, -1},
        {"lu_3d_pp", 2, 1, 0, {1, 9}, {0, 0}, 0},
        {"lu_nonuniform_3d_nn", 0, 0, 0, {1, -2, 1}, {0, -1, 0}, 0},
        {"lu_nonuniform_3d_nn", 0, 0, 0, {1, 1, 1}, {3, 2, 0}, -1},
        {"lu_nonuniform_3d_dn", -2, 0, 0, {9, 5}, {9, 5}, -1},
        {"lu_nonuniform_3d_pp", -2, 0, 1, {1, 1, 1}, {}, -1},
        {"lu_sph_2d_dd", -2, 0, 0, {9, 5, 9}, {9, 5, 9}, -1},
        // One interval, or none.
        {"lu_2d_dd", 4, 0, 0, {8, 9}, {8, 9}, 0},
        {"lu_2d_dn", 4, 0, 0, {9, 6}, {9, 3}, 0},
        {"lu_2d_nn", 4, 0, 0, {0, 3}, {1, 2}, 0},
        {"lu_2d_pp", 4, 0, 0, {6, 9}, {3, 3}, 0},
        {"lu_3d_dd", 2, 0, 1, {0, 3}, {1, 2}, 0},
        {"lu_3d_dn", 4, 0, 1, {6}, {3}, 0},
        {"lu_3d_nd", 4, 0, 1, {6}, {3}, 0},
        {"lu_2d_dn", 4, 0, 0, {6}, {6}, -1},
        {"lu_3d_nd", 4, 0, 0, {6}, {6}, -1},
        {"lu_3d_nn", 4, 0, 1, {6}, {6}, -1},
        {"lu_2d_pp", 4, 0, 0, {6}, {6}, -1},
        {"lu_nonuniform_3d_pp", 4, 0, 0, {6, 9}, {6, 9}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage + ::testing::PrintToString(c.f));
        Point n{};
        // The line lies along the axis that the stage solves, and the other extents of 0 leave
        // just this one line.
        n[c.stage.starts_with("lu_non")  ? 0
          : c.stage.starts_with("lu_3d") ? 2
                                         : 1] = c.f.size() - 1;
        Grid<float> grid{n, c.f};
        // One line needs one diagonal value. The nonuniform and spherical solves add the 2 of
        // their own axis, so there d = -2 makes the diagonal 0, and d = 0 does what d = 2 does
        // elsewhere.
        grid.diag_line = grid.diag_x = {c.d};
        grid.diag_y = {0};
        grid.weights = {1, 1, 1};
        grid.reals = {1, 1, 1, 0};  // A mesh of ones, and q = 0.
        grid.params.zero_mode_pin = c.pin;
        grid.params.dirichlet_extend = c.e;
        EXPECT_EQ(grid.run(c.stage), c.result);
        if (!c.u.empty()) {
            EXPECT_TRUE(near(grid.values, c.u, 2));
        }
    }
}

TEST(LineSolve, TheSphereReportsItsSingularZeroMode) {
    Grid<double> grid{{1, 40, 0}};
    grid.values = Random().vector(82);
    for (int j = 0; j <= 40; ++j) grid.weights.push_back(std::sin(std::numbers::pi * j / 40));
    EXPECT_EQ(grid.run("lu_sph_2d_pp"), -1);
    // Row 40 of a grid two points wide starts at 80: the far pole of the singular line is set to
    // zero.
    EXPECT_EQ(grid.values[80], 0);
    EXPECT_EQ(grid.values[81], 0);
    // Dividing by a pivot that is only rounding error would give far larger values.
    for (double u : grid.values) EXPECT_LT(std::abs(u), 1e4);
}

// Without a handle the kernel fails and leaves its line, which shows the copying on its own.
TEST(LineTransform, GathersAndScatters) {
    struct Case {
        std::string stage;
        int64_t e;
        Values before, after;
    };
    // With e = 0 the forward dn case takes the unknowns 2, 3, 4 from the Neumann end and doubles
    // that end: 8, 3, 2, while the last point keeps its 4. The forward pp stage along x folds 1,
    // 2, 3, 4 into half sums and half differences: (2 + 4) / 2 = 3 and (2 - 4) / 2 = -1. The
    // inverse leaves out the halving: 6 and -2.
    const Case cases[] = {
        {"ft_2d_dn", 0, {1, 2, 3, 4}, {8, 3, 2, 4}},
        {"ft_3d_x_dn", 1, {1, 2, 3, 4}, {8, 3, 2, 1}},
        {"inv_ft_2d_dn", 1, {1, 2, 3, 4}, {0, 3, 2, 1}},
        {"inv_ft_3d_x_dn", 0, {1, 2, 3, 4}, {1, 3, 2, 1}},
        {"ft_3d_x_nn", 1, {1, 2, 3}, {2, 2, 6}},
        {"ft_2d_pp", 0, {1, 2, 3, 4, 7}, {4, 3, 3, -1, 4}},
        {"ft_3d_x_pp", 0, {1, 2, 3, 4, 7}, {1, 3, 3, -1, 7}},
        {"ft_2d_pp", 0, {1, 2, 3, 5, 6, 7}, {4, 4, 4, 5, -2, 4}},
        {"inv_ft_2d_pp", 0, {1, 2, 3, 5, 6, 7}, {1, 8, 3, 3, -4, 1}},
        {"inv_ft_3d_x_pp", 1, {1, 2, 3, 4}, {1, 6, 3, -2}},
    };
    for (const Case& c : cases) {
        Grid<float> grid{{std::ssize(c.before) - 1, 0, 0}, c.before};
        grid.params.dirichlet_extend = c.e;
        // The single line makes one chunk, so its failure gives -1.
        EXPECT_EQ(grid.run(c.stage), -1) << c.stage;
        EXPECT_EQ(grid.values, c.after) << c.stage;
    }
}

TEST(TrigTransform, BackwardSumsItsSeriesAndForwardUndoesIt) {
    for (const std::string pair : {"dd", "nd", "nn"}) {
        for (int64_t n : {1, 2, 13, 16}) {
            Grid<double> grid{{n, 0, 0}, Random().vector(n + 1)};
            const std::vector c = grid.values;
            // The unknowns with e = 0: 1 to n - 1 for dd, 0 to n - 1 for nd, 0 to n for nn. For dd
            // with n = 1 there are none, and the line has to stay as it is.
            const int64_t first = pair == "dd", last = pair == "nn" ? n : n - 1;
            std::vector sums = c;
            for (int64_t j = first; j <= last; ++j) {
                sums[j] = 0;
                for (int64_t k = first; k <= last; ++k) {
                    // nd uses odd quarter waves: for n = 2, j = 1 and k = 0 the angle is pi / 4.
                    const double angle = std::numbers::pi * j * (k + 0.5 * (pair == "nd")) / n;
                    sums[j] += c[k] * (pair == "dd" ? std::sin(angle) : std::cos(angle));
                }
            }
            ASSERT_EQ(grid.prepare(2, 0, pair), 0);
            EXPECT_EQ(grid.run("inv_ft_2d_" + pair), 0);
            EXPECT_TRUE(near(grid.values, sums, 100)) << pair << n;
            // The forward stage doubles Neumann ends, so they go in halved, as in a right-hand
            // side.
            if (pair[0] == 'n') grid.values[0] /= 2;
            if (pair[1] == 'n') grid.values[n] /= 2;
            EXPECT_EQ(grid.run("ft_2d_" + pair), 0);
            EXPECT_TRUE(near(grid.values, c, 100)) << pair << n;
        }
    }
}

TEST(TrigTransform, CreateReportsBadArgumentsAndShortMemory) {
    int64_t set[20], even[20];
    // Starts out non-null, so that the check below shows that a refused call clears it.
    void* handle = set;
    // In turn: an odd period, a period made odd by the extension, a pair that is none of the five,
    // no interval, an extension other than 0 or 1, and no pair at all.
    for (auto [pair, n, e] : {std::tuple("pp", 7, 0),
                              {"pp", 8, 1},
                              {"dp", 8, 0},
                              {"dd", 0, 0},
                              {"nd", 8, 2},
                              {nullptr, 8, 0}}) {
        EXPECT_EQ(zul_pdett_d_create(&handle, pair, n, e, set, even), 3);
        EXPECT_EQ(handle, nullptr);
    }
    // The periodic transform needs its second table too.
    EXPECT_EQ(zul_pdett_d_create(&handle, "pp", 8, 0, set, nullptr), 3);
    sweep_allocations([&] {
        const int status = zul_pdett_s_create(&handle, "pp", 8, 0, set, even);
        EXPECT_EQ(status, allocation_was_refused() ? 2 : 0);
        // Runs after failed creations as well, so it has to accept whatever handle these leave.
        zul_pdett_destroy(&handle);
    });
}

}  // namespace
}  // namespace zul::test
