// The distributed entry's panel road (entry 63 = 1): factorizations and solves across processes,
// checked by residuals formed with plain loops.
#include <cmath>
#include <vector>

#include "platform/cluster/handle.h"
#include "platform/testing.h"
#include "tests/cluster/solves.h"
#include "tests/solver/problems.h"
#include "zul/cluster.h"
#include "zul/service.h"

namespace zul::test {
namespace {

using solver::CompressedRows;
using solver::Grid;
using solver::SparseMatrix;

/// The calls on the panel road.
template <Value T, Index I>
struct Caller : calls::Caller<T, I> {
    Caller(const Group& g, const CompressedRows<T, I>& a, I type)
        : calls::Caller<T, I>(g, a, type, 1) {}
};
using calls::residual;
using calls::tolerance;
using calls::with_negative_diagonal;

TEST(Panels, RealTypes) {
    calls::check_types<double>(1, {{2, {40, {1}}},
                                   {2, {9, {1, 2}}},
                                   {-2, {30, {2}, true}},
                                   {-2, {20, {1}}, 0, 1},
                                   {11, {30, {1, 3}}},
                                   {11, {25, {2}}, 2},
                                   {2, {1, {1}}},
                                   {11, {1, {2}}},
                                   {2, {12, {2}}, 0, 0, 2},
                                   {-2, {10, {3}, true}, 0, 1, 3},
                                   {11, {10, {2}}, 2, 0, 2},
                                   {11, {16, {2}, true}, 0, 0, 1, 1},
                                   {11, {12, {1, 2}, true}, 2, 0, 1, 1},
                                   {-2, {12, {2}, true}, 0, 1, 1, 1}});
    calls::check_types<float>(1, {{2, {12, {1}}}, {11, {10, {2}}, 2}});
}

TEST(Panels, ComplexTypes) {
    calls::check_types<complex_double>(1, {{4, {20, {1}}},
                                           {-4, {20, {2}, true}},
                                           {-4, {12, {1}}, 1},
                                           {6, {18, {2}, true}},
                                           {6, {15, {1}}, 2},
                                           {13, {20, {1, 2}}},
                                           {13, {16, {2}}, 1},
                                           {4, {8, {2}}, 0, 0, 2},
                                           {13, {8, {3}}, 2, 0, 3},
                                           {13, {12, {2}, true}, 1, 0, 1, 1},
                                           {6, {10, {2}, true}, 0, 0, 1, 1}});
    calls::check_types<complex_float>(1, {{13, {10, {2}}}, {4, {8, {1}}}});
}

TEST(Panels, EachProcessHoldsItsShareOfTheFactor) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(2, {40, {1}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        Caller<double, int64_t> call(g, rows, 2);
        ASSERT_EQ(call.call(12), 0);
        const auto& road =
            *static_cast<cluster::DistributedRecord<int64_t>*>(call.handle[0])->panels;
        const solver::Structure<int64_t> structure = road.structure();
        int64_t total = 0;
        for (int64_t s = 1; s <= road.supernode_count; ++s) total += structure.panel(s).l_size();
        EXPECT_EQ(group_sum(g, road.l_share), total);
        // Each node's supernodes are dealt to its processes, consecutive ranks, in contiguous
        // ranges in rank order; the first has one whenever any has.
        const int64_t leaves = road.leaves, levels = road.levels;
        const solver::ProcessLeaves place = road.place();
        for (int64_t level = 0; level < levels; ++level) {
            for (int64_t leaf = 0; leaf < leaves; leaf += int64_t{1} << level) {
                const int64_t node = ((leaves + leaf) >> level) - 1;
                const int64_t lo = place.first_rank(leaf);
                const int64_t hi = place.first_rank(leaf + (int64_t{1} << level)) - 1;
                EXPECT_EQ(road.tree_node_process_ranges[2 * node], lo);
                EXPECT_EQ(road.tree_node_process_ranges[2 * node + 1], hi);
                int64_t next = 0;
                for (int64_t q = lo; q <= hi; ++q) {
                    const auto range = road.range_of(int(q), int(level));
                    if (range.empty()) continue;
                    if (next == 0) {
                        EXPECT_EQ(q, lo);
                    } else {
                        EXPECT_EQ(range.first, next);
                    }
                    for (int64_t s = range.first; s <= range.last; ++s) {
                        EXPECT_EQ(road.owner[s], q);
                        EXPECT_EQ(road.level[s], level);
                    }
                    next = range.last + 1;
                }
            }
        }
        if (g.size > 1) {
            EXPECT_LT(road.l_share, total);
            // The first process of each leaf factors the leaf's subtree.
            if (road.place().first_rank(road.leaf_of(g.rank)) == g.rank) {
                EXPECT_GT(road.l_share, 0);
            }
        }
        EXPECT_EQ(call.release(), 0);
    });
}

TEST(Panels, ErrorsReachEveryProcess) {
    calls::errors_agree(1, {{35, 1}, {59, 1}, {39, 1}, {36, -1}});
}

TEST(Panels, RefusedAllocationsGiveTheSameErrorEverywhere) { calls::refused_allocations_agree(1); }

TEST(Panels, RefinementTakesItsStepsAndLowersTheResidual) {
    calls::refinement_lowers_the_residual(1);
}

TEST(Panels, InertiaIsTheDenseEigenvalueCount) { calls::inertia_is_the_dense_count(1); }

TEST(Panels, KeepsTheFactorOfEachMatrixNumber) { calls::keeps_each_factor(1); }

TEST(Panels, ReportsProgressOnRankZeroAndStopsEverywhere) { calls::progress_and_stop(1, -2); }

}  // namespace
}  // namespace zul::test
