// Nested dissection: the order, the ranges that describe it, and its several ways of running.
#include "platform/solver/ordering.h"

#include <ranges>

#include "platform/tkr.h"
#include "tests/solver/problems.h"
#include "tests/support/machine.h"

namespace zul::solver {
namespace {

using Ints = std::vector<int32_t>;

// A matrix's pattern as METIS adjacency lists: the neighbours of node v stand in adjncy from
// xadj[v] up to xadj[v + 1], and both arrays count from `base`.
struct Graph {
    int32_t n;
    Ints xadj, adjncy;

    // The matrix is taken by value, so the changes below leave the caller's alone. METIS wants
    // each edge in the lists of both its ends and no node among its own neighbours, hence the
    // general type and the erased diagonal.
    explicit Graph(SparseMatrix<double> a, int32_t base = 0) : n(a.order()) {
        a.type = real_unsymmetric;
        for (int64_t i = 0; i < n; ++i) a.rows[i].erase(i);
        const CompressedRows<double, int32_t> rows(a, base);
        xadj = rows.row_pointer;
        adjncy = rows.columns;
    }
};

// A square grid of side * side points with `unknowns` nodes at each: grid(10) has 100 nodes,
// grid(24, 3) has 1728.
SparseMatrix<double> grid(int64_t side, int64_t unknowns = 1) {
    return grid_matrix<double>(real_indefinite, {side, {unknowns}});
}

// One call of the ordering entry on one thread. `position` gives each node's place in the order
// and `permutation` the node at each place. `parts` goes in as the number asked for and is
// overwritten with the number made, so tests read it afterwards.
struct Ordered {
    Ints permutation, position, ranges;
    int32_t parts;
    int32_t error = 0;

    Ordered(Graph& graph, int32_t asked, const Ints& options = Ints(8), int32_t base = 0)
        : permutation(graph.n), position(graph.n), ranges(16), parts(asked) {
        const int32_t threads = 1;
        ksv::zul_ksv_lp64_metis_nodend_quarven_zrc(
            &graph.n, graph.xadj.data(), graph.adjncy.data(), &base, options.data(),
            permutation.data(), position.data(), &threads, ranges.data(), &parts, &error);
    }

    // If permutation[position[v]] gives back v for every v, no two nodes share a position, so both
    // arrays are permutations. The values index directly, so this holds for base 0 only; at()
    // throws on an entry out of range instead of reading past the end.
    bool is_permutation() const {
        return error == 0 &&
               std::ranges::all_of(std::views::iota(0, int(position.size())),
                                   [&](int v) { return permutation.at(position[v]) == v; });
    }
};

/// The ranges of four parts tile the positions, and no edge joins two nodes that are not in line.
void expect_four_parts(const Graph& graph, const Ints& position, const Ints& ranges) {
    // Pairs of `ranges` in the order their nodes take positions, each with its path from the root:
    // both halves of a side come before its separator, and the root's separator, with the empty
    // path, comes last.
    const std::pair<int, std::string> nodes[] = {{0, "ll"}, {1, "lr"}, {6, "l"}, {2, "rl"},
                                                 {3, "rr"}, {7, "r"},  {5, ""}};
    std::vector<std::string> path;
    // Each pair holds a first and a last position, both inclusive, and must start where the one
    // before it ended. An empty range has its last one below its first, and adds nothing to the
    // path.
    for (const auto& [pair, name] : nodes) {
        ASSERT_EQ(ranges[2 * pair], std::ssize(path));
        path.resize(ranges[2 * pair + 1] + 1, name);
    }
    ASSERT_EQ(std::ssize(path), graph.n);
    // A root separator that swallowed much of the graph would pass the edge check below trivially,
    // as the empty path is a prefix of every other.
    EXPECT_LT(std::ranges::count(path, ""), graph.n / 10);
    for (int32_t v = 0; v < graph.n; ++v) {
        for (int32_t k = graph.xadj[v]; k < graph.xadj[v + 1]; ++k) {
            const std::string &a = path.at(position[v]), &b = path.at(position[graph.adjncy[k]]);
            // An edge may join a part to itself or to a separator above it: "ll" with "l" passes,
            // while "ll" with "lr" or "r" fails.
            ASSERT_TRUE(a.starts_with(b) || b.starts_with(a));
        }
    }
}

TEST(Ordering, RangesDescribeTheDissection) {
    SparseMatrix<double> hub = grid(32);
    // Node 7 becomes a neighbour of all 1023 others, dense enough for the pruning factor of 200 in
    // the last case to take it out.
    for (int64_t i = 0; i < hub.order(); ++i) hub.set(7, i, 1);
    const std::pair<SparseMatrix<double>, Ints> cases[] = {{grid(32), Ints(8)},
                                                           {grid(32), {1, 1, 2, 1, 0, 0, -1, 2}},
                                                           {grid(24, 3), Ints(8)},
                                                           {hub, {1, 3, 1, 2, 0, 1, 200, 1}}};
    for (const auto& [a, options] : cases) {
        Graph graph(a);
        const Ordered ordered(graph, 3, options);
        ASSERT_TRUE(ordered.is_permutation());
        EXPECT_EQ(ordered.parts, 4);
        EXPECT_EQ(ordered.ranges[8], -1);
        // A pruned node is ordered after all the rest, so the hub must hold the last position.
        EXPECT_TRUE(options[option_pruning_factor] <= 0 || ordered.permutation.back() == 7);
        expect_four_parts(graph, ordered.position, ordered.ranges);

        Graph from_one(a, 1);
        Ordered shifted(from_one, 3, options, 1);
        // The call gets the graph through writable pointers and must hand back its numbering from
        // 1 unchanged.
        EXPECT_EQ(from_one.adjncy, Graph(a, 1).adjncy);
        // Unused entries shift with the rest: the -1 of base 0 has to come back as 0 here.
        for (Ints* array : {&shifted.permutation, &shifted.ranges}) {
            for (int32_t& entry : *array) --entry;
        }
        EXPECT_EQ(shifted.permutation, ordered.permutation);
        EXPECT_EQ(shifted.ranges, ordered.ranges);
    }
}

TEST(Ordering, SmallGraphIsBisectedOnce) {
    Graph graph(grid(10));
    const Ints ranges = Ordered(graph, 4).ranges;
    // The four quarter ranges are empty, first 1 and last 0, and the fifth pair is unused.
    EXPECT_EQ(Ints(ranges.begin(), ranges.begin() + 10), (Ints{1, 0, 1, 0, 1, 0, 1, 0, -1, -1}));
    // The two halves and the separator tile 0 to 99 in that order, in pairs 6, 7 and 5.
    EXPECT_TRUE(ranges[12] == 0 && ranges[14] == ranges[13] + 1 && ranges[10] == ranges[15] + 1 &&
                ranges[11] == 99);
}

TEST(Ordering, EndsOnGraphsThatDoNotSeparate) {
    SparseMatrix<double> clique(real_indefinite, 450), pieces = grid(20);
    for (int64_t i = 0; i < clique.order(); ++i) {
        for (int64_t j = 0; j < i; ++j) clique.set(i, j, 1);
    }
    // The 400 grid nodes are joined by 250 separate pairs and 100 nodes without any edge.
    pieces.rows.resize(1000);
    for (int64_t i = 400; i < 900; i += 2) pieces.set(i, i + 1, 1);
    for (const auto& a :
         {clique, pieces, {real_indefinite, 5000}, {real_indefinite, 1}, {real_indefinite, 0}}) {
        for (const Ints& options : {Ints(8), Ints{1, 3, 1, 2, 0, 0, 0, 0},
                                    Ints{1, 3, 1, 2, 0, 3, 0, 1}, Ints{1, 3, 1, 2, 0, 1, 200, 1}}) {
            Graph graph(a);
            EXPECT_TRUE(Ordered(graph, 4, options).is_permutation()) << a.order();
        }
    }
}

/// With the timers' debug bit the order stays the same, and one line reports the times.
TEST(Ordering, TheTimersReportOneLineAndChangeNothing) {
    Graph graph(grid(32));
    const Ordered plain(graph, 3, {1, 3, 1, 2, 0, 0, 0, 0});
    ::testing::internal::CaptureStdout();
    const Ordered timed(graph, 3, {1, 3, 1, 2, debug_timers, 0, 0, 0});
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(timed.is_permutation());
    EXPECT_EQ(timed.permutation, plain.permutation);
    EXPECT_TRUE(printed.starts_with("Ordering: ")) << printed;
    EXPECT_EQ(std::ranges::count(printed, '\n'), 1) << printed;
}

TEST(Ordering, MinimumDegreeOrdersATreeWithoutFill) {
    SparseMatrix<double> tree(real_indefinite, 200);
    Random random;
    // Linking each node to one earlier node gives a connected graph without cycles.
    for (int64_t v = 1; v < tree.order(); ++v) tree.set(v, random.below(v), 1);
    Graph graph(tree);
    const Ordered ordered(graph, 1, {1, 3, 1, 2, 0, flag_components, 0, 1});
    ASSERT_TRUE(ordered.is_permutation());
    for (int32_t v = 0; v < graph.n; ++v) {
        // Eliminating a node joins its later neighbours to each other, so two of them would mean
        // fill in a tree; at most one may follow.
        EXPECT_LE(std::ranges::count_if(tree.rows[v],
                                        [&](const auto& entry) {
                                            return ordered.position[entry.first] >
                                                   ordered.position[v];
                                        }),
                  1);
    }
}

TEST(Ordering, LeavesTheCallersRandomSequenceAlone) {
    std::srand(5);
    const int expected = std::rand();
    // Seeding again rewinds the sequence, so the first number after the ordering matches only if
    // the ordering neither drew from it nor reseeded it.
    std::srand(5);
    Graph graph(grid(20));
    EXPECT_TRUE(Ordered(graph, 1).is_permutation());
    EXPECT_EQ(std::rand(), expected);
}

/// The two recursions, called directly for four parts.
struct Recursion {
    Ints position, ranges = Ints(16, -1);
    // Atomic, as several members of the team may report a failure at once.
    std::atomic<int32_t> error = 0;

    Recursion(Graph& graph, int operation, int32_t threads) : position(graph.n) {
        OrderingControl control;
        control.operation = operation;
        OrderingGraph top;
        int32_t failure = 0;
        ksv::metis_setupgraph<int32_t>(&top, graph.n, graph.xadj.data(), graph.adjncy.data(),
                                       &failure);
        if (!failure) ksv::metis_allocateworkspace<int32_t>(&control, &top, 2, &failure);
        if (!failure && threads == 1) {
            ksv::zul_ksv_lp64_metis_mlevelnesteddissection_quarven(&control, &top, position.data(),
                                                                   graph.n, ranges.data(), 0, 1.1f,
                                                                   4, 1, 1, 4, &failure);
        }
        error = failure;
        // The team needs at least two threads, since the division by threads / 2 below would
        // otherwise be by zero.
        if (failure || threads == 1) return;
        dissection_node node{.control = &control,
                             .graph = &top,
                             .place = {graph.n, 0, 4, 4},
                             .thread_count = threads};
        EXPECT_TRUE(tkr::team(threads, [&](int32_t member) {
            int32_t own = 0;
            // The third argument is 0, 0, 0, 0, 1, 1, 1, 1 over eight members, and 0, 1, 2 over
            // three.
            ksv::zul_ksv_lp64_metis_mlevelnesteddissection_quarven_zrc(
                "R", nullptr, member / (threads / 2), member, &node, position.data(), ranges.data(),
                &own);
            // Only failures are stored, so a member that succeeds cannot wipe out another's error.
            if (own) error = own;
        }));
    }
};

TEST(Ordering, AGroupFindsTheSameOrderAsOneThread) {
    Graph graph(grid(40));
    for (int operation : {node_bisection, edge_bisection}) {
        const Recursion alone(graph, operation, 1);
        ASSERT_EQ(alone.error, 0);
        expect_four_parts(graph, alone.position, alone.ranges);
        // The result must be identical, not just as good, also for a team that does not split
        // evenly.
        for (int threads : {2, 3, 8}) {
            const Recursion group(graph, operation, threads);
            EXPECT_EQ(group.position, alone.position);
            EXPECT_EQ(group.ranges, alone.ranges);
        }
    }
}

TEST(Ordering, ReportsEachRefusedAllocation) {
    Graph plain(grid(22)), from_one(grid(12, 2), 1);
    // A lambda, because the answer is known only after the call under test has run in each pass.
    const auto expected = [] {
        return test::allocation_was_refused() ? ksv_no_memory : ksv_success;
    };
    test::sweep_allocations([&] {
        const int32_t error = Recursion(plain, edge_bisection, 4).error;
        EXPECT_EQ(error, expected());
    });
    for (const Ints& options : {Ints{1, 3, 1, 2, 0, 3, 0, 1}, Ints{1, 3, 1, 2, 0, 1, 200, 1}}) {
        test::sweep_allocations([&] {
            const Ordered ordered(from_one, 3, options, 1);
            EXPECT_EQ(ordered.error, expected());
            // A failed call leaves the number of parts as it was asked.
            EXPECT_EQ(ordered.parts, ordered.error ? 3 : 4);
            // The caller's graph must count from 1 again even when the call gave up midway; the
            // next pass reuses it.
            EXPECT_EQ(from_one.xadj[0], 1);
        });
    }
}

}  // namespace
}  // namespace zul::solver
