// The distributed entry's panel road (entry 63 = 1): factorizations and solves across processes,
// checked by residuals formed with plain loops.
#include <cmath>
#include <regex>
#include <tuple>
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
                                   {-2, {12, {2}, true}, 0, 1, 1, 1},
                                   {2, {12, {2}}, 0, 0, -80},
                                   {-2, {10, {3}, true}, 0, 1, -80},
                                   {-2, {8, {1, 2}}, 0, 0, -60},
                                   {11, {10, {2}}, 2, 0, -80},
                                   {-2, {10, {2}, true}, 0, 0, -80, 1}});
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
                                           {6, {10, {2}, true}, 0, 0, 1, 1},
                                           {4, {8, {2}}, 0, 0, -80},
                                           {6, {8, {3}, true}, 1, 0, -80}});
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

TEST(Panels, ErrorsReachEveryProcess) { calls::errors_agree(1, {{35, 1}, {59, 1}, {30, 1}}); }

TEST(Panels, RefusedAllocationsGiveTheSameErrorEverywhere) { calls::refused_allocations_agree(1); }

TEST(Panels, RefinementTakesItsStepsAndLowersTheResidual) {
    calls::refinement_lowers_the_residual(1);
}

TEST(Panels, InertiaIsTheDenseEigenvalueCount) { calls::inertia_is_the_dense_count(1); }

TEST(Panels, KeepsTheFactorOfEachMatrixNumber) { calls::keeps_each_factor(1); }

TEST(Panels, ReportsProgressOnRankZeroAndStopsEverywhere) { calls::progress_and_stop(1, -2); }

TEST(Panels, PrintsProgressOnRankZeroAtAMessageLevel) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(2, {20, {1}});
    const CompressedRows<double, int32_t> rows(a);
    for_each_group([&](const Group& g) {
        Caller<double, int32_t> call(g, rows, 2);
        ASSERT_EQ(call.call(11), 0);
        // A heading, then rising percentages that end at 100; nothing from the other ranks.
        call.message_level = 1;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(call.call(22), 0);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        if (g.root()) {
            const std::regex report("Progress of the factorization:\n( *\\d+ %\n)*100 %\n");
            EXPECT_TRUE(std::regex_match(printed, report)) << printed;
            const std::regex percent("(\\d+) %");
            int last = -1;
            for (std::sregex_iterator it(printed.begin(), printed.end(), percent);
                 it != std::sregex_iterator(); ++it) {
                const int now = std::stoi((*it)[1]);
                EXPECT_GT(now, std::exchange(last, now));
            }
        } else {
            EXPECT_EQ(printed, "");
        }
        EXPECT_EQ(call.release(), 0);
    });
}

TEST(Panels, VariableBlocksStayForSymmetricUnscaledFactors) {
    for (const auto& [type, scaling, kept] :
         {std::tuple{2, 0, true}, {-2, 0, true}, {11, 0, false}, {-2, 1, false}}) {
        const SparseMatrix<double> a = solver::grid_matrix<double>(type, {8, {2}});
        const CompressedRows<double, int64_t> rows(a);
        for_each_group([&](const Group& g) {
            Caller<double, int64_t> call(g, rows, type);
            call.parameters[36] = -80;
            call.parameters[12] = scaling;
            std::vector<double> b(a.order(), 1.0), x(a.order());
            EXPECT_EQ(call.call(13, &b, &x), 0);
            if (g.root()) {
                EXPECT_LT(residual(a, 0, x, b, 1), tolerance<double>());
            }
            EXPECT_EQ(call.record().panels->has_variable_blocks(), kept) << "type " << type;
            EXPECT_EQ(call.release(), 0);
        });
    }
}

TEST(Panels, ScalingSelectsThePanelRoad) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {10, {2}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        calls::Caller<double, int64_t> call(g, rows, 11, 0);
        call.parameters[12] = 1;
        std::vector<double> b(a.order(), 1.0), x(a.order());
        EXPECT_EQ(call.call(13, &b, &x), 0);
        if (g.root()) {
            EXPECT_LT(residual(a, 0, x, b, 1), tolerance<double>());
        }
        EXPECT_NE(call.record().panels, nullptr);
        EXPECT_EQ(call.release(), 0);
        // No road has scaling with a Schur block.
        calls::Caller<double, int64_t> both(g, rows, 11, 0);
        both.parameters[12] = 1;
        both.parameters[35] = 1;
        EXPECT_EQ(both.call(12), -3);
        EXPECT_EQ(both.release(), 0);
    });
}

/// A process's own block rows first..last (from 1) of a whole matrix, one-based.
template <Value T, Index I>
CompressedRows<T, I> own_rows(const CompressedRows<T, I>& whole, int64_t first, int64_t last,
                              int64_t block) {
    CompressedRows<T, I> own = whole;
    const int64_t begin = whole.row_pointer[first - 1] - 1, end = whole.row_pointer[last] - 1;
    own.n = I(std::max<int64_t>(last - first + 1, 0));
    own.row_pointer.assign(whole.row_pointer.begin() + (first - 1),
                           whole.row_pointer.begin() + std::max(first, last + 1));
    for (I& v : own.row_pointer) v -= I(begin);
    own.columns.assign(whole.columns.begin() + begin, whole.columns.begin() + end);
    own.values.assign(whole.values.begin() + begin * block * block,
                      whole.values.begin() + end * block * block);
    return own;
}

/// The rows of each column of a whole vector block that lie in first..last (block rows from 1).
template <Value T>
std::vector<T> rows_of(const std::vector<T>& whole, int64_t n, int64_t nrhs, int64_t first,
                       int64_t last, int64_t block) {
    std::vector<T> own;
    for (int64_t c = 0; c < nrhs; ++c) {
        for (int64_t i = (first - 1) * block; i < last * block; ++i)
            own.push_back(whole[c * n + i]);
    }
    return own;
}

struct DistributedCase {
    int type;
    Grid grid;
    int block = 1;
};

/// Each process passes its own rows of the matrix and of b (entry 39 from 1 to 3); x comes back
/// whole on rank 0 (1), by own rows (2) or whole everywhere (3), and refinement works on the
/// matrix that rank 0 assembled.
template <Value T, Index I>
void check_distributed(const DistributedCase& c) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(c.type, c.grid);
    const CompressedRows<T, I> whole(a, 1, c.block);
    const int64_t n = a.order(), nb = whole.n, nrhs = 2;
    Random random(11);
    const std::vector<T> b = random.vector<T>(n * nrhs);
    for_each_group([&](const Group& g) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", block " << c.block);
        const int64_t live = testing::live_allocations();
        {
            const int64_t first = g.rank * nb / g.size + 1, last = (g.rank + 1) * nb / g.size;
            const CompressedRows<T, I> own = own_rows(whole, first, last, c.block);
            std::vector<I> parameters(64, 0);
            parameters[27] = std::is_same_v<real_t<T>, float>;
            parameters[63] = 1;
            parameters[36] = c.block;
            parameters[40] = I(first);
            parameters[41] = I(last);
            void* handle[64] = {};
            I max_factors = 1, factor = 1, type = I(c.type), order = I(nb);
            std::vector<T> own_b = rows_of(b, n, nrhs, first, last, c.block);
            const auto call = [&](I phase, I format, T* rhs, T* x) {
                I count = I(nrhs);
                parameters[39] = format;
                I error = 99;
                calls::cquarven<I>(handle, &max_factors, &factor, &type, &phase, &order,
                                   own.values.data(), own.row_pointer.data(), own.columns.data(),
                                   nullptr, &count, parameters.data(), nullptr, rhs, x, &g.handle,
                                   &error);
                return error;
            };
            // Whole on rank 0, after one refinement step.
            parameters[7] = 1;
            std::vector<T> x(n * nrhs);
            EXPECT_EQ(call(13, 1, own_b.data(), g.root() ? x.data() : nullptr), 0);
            EXPECT_EQ(parameters[6], 1);
            if (g.root()) {
                EXPECT_LT(residual(a, 0, x, b, nrhs), tolerance<T>());
            }
            // Whole on every process.
            parameters[7] = 0;
            std::vector<T> everywhere(n * nrhs);
            EXPECT_EQ(call(33, 3, own_b.data(), everywhere.data()), 0);
            EXPECT_LT(residual(a, 0, everywhere, b, nrhs), tolerance<T>());
            // By own rows; under entry 5 they replace b's too.
            parameters[5] = 1;
            std::vector<T> own_x(own_b.size()), rhs = own_b;
            EXPECT_EQ(call(33, 2, rhs.data(), own_x.data()), 0);
            EXPECT_EQ(own_x, rows_of(everywhere, n, nrhs, first, last, c.block));
            EXPECT_EQ(rhs, own_x);
            parameters[5] = 0;
            // A process with rows must pass its b.
            const bool has_rows = last >= first;
            const I missing =
                call(33, 2, has_rows && g.rank == g.size - 1 ? nullptr : rhs.data(), own_x.data());
            EXPECT_EQ(missing, has_rows || g.size == 1 ? -3 : 0);
            I release = -1, error = 99;
            calls::cquarven<I>(handle, nullptr, nullptr, nullptr, &release, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &g.handle, &error);
            EXPECT_EQ(error, 0);
        }
        EXPECT_EQ(testing::live_allocations(), live);
    });
}

TEST(Panels, DistributedInputInEachFormat) {
    for (const DistributedCase& c : std::vector<DistributedCase>{
             {2, {12, {2}}}, {11, {10, {2}}}, {-2, {8, {1, 2}}}, {11, {6, {2}}, 2}}) {
        check_distributed<double, int64_t>(c);
        check_distributed<double, int32_t>(c);
    }
    check_distributed<complex_double, int64_t>({6, {8, {2}}});
    check_distributed<float, int32_t>({2, {8, {2}}});
}

}  // namespace
}  // namespace zul::test
