// The distributed entry's panel road (entry 63 = 1): factorizations and solves across processes,
// checked by residuals formed with plain loops.
#include <cmath>
#include <regex>
#include <tuple>
#include <vector>

#include "platform/cluster/handle.h"
#include "platform/cluster/solve_kernels.h"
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
using Caller = calls::OnRoad<T, I, 1>;
using calls::residual;
using calls::tolerance;
using calls::with_negative_diagonal;

// A row gives the matrix type, the grid and then settings, whose omitted tail takes the defaults.
// The third setting after the grid is the block setting and the fourth turns scaling on, so {11,
// {12, {1, 2}, true}, 2, 0, 1, 1} is a scaled case without blocks. A fixed block goes with a grid
// whose points carry that many rows, as {3} does with block 3, because the order has to be a
// multiple of the block.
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
    calls::check_types<float>(1, {{2, {12, {1}}},
                                  {11, {10, {2}}, 2},
                                  {-2, {10, {2}, true}, 1, 1},
                                  {2, {10, {1}}, 0, 0, -80},
                                  {-2, {8, {1, 2}}, 0, 1, -60},
                                  {-2, {10, {3}, true}, 0, 1, -80},
                                  {2, {8, {2}}, 0, 0, 2},
                                  {11, {10, {2}, true}, 2, 0, 1, 1},
                                  {-2, {10, {2}, true}, 0, 1, 1, 1}});
}

// Types 4 and -4 are Hermitian while 6 is symmetric without conjugation, so a solve that
// conjugates in the wrong place can pass for one family and fail for the other. Both families
// appear in each precision, next to the general type 13.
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
    calls::check_types<complex_float>(1, {{13, {10, {2}}},
                                          {4, {8, {1}}},
                                          {-4, {8, {2}}, 2},
                                          {6, {8, {2}, true}, 1, 1},
                                          {4, {8, {1}}, 1, 0, -80},
                                          {6, {8, {3}, true}, 2, 0, -80},
                                          {6, {8, {3}, true}, 1, 0, -80},
                                          {13, {8, {2}}, 0, 0, 2},
                                          {13, {10, {2}, true}, 1, 0, 1, 1}});
}

// In a group larger than the matrix some processes own no supernode. They must still join each
// call and come back with the same result, with fixed blocks, variable blocks and scaling alike.
TEST(Panels, FewerRowsThanProcesses) {
    calls::check_types<double>(1, {{11, {1, {2}}, 0, 0, 2},
                                   {-2, {1, {3}, true}, 0, 1, -80},
                                   {11, {1, {3}, true}, 2, 0, 1, 1},
                                   {-2, {2, {1}}, 1, 1, 1, 1},
                                   {2, {2, {1}}, 0, 0, -80}});
    calls::check_types<complex_double>(
        1, {{13, {1, {2}}, 1, 0, 2}, {6, {1, {3}, true}, 2, 1}, {4, {2, {1}}, 1, 0, -80}});
}

// The last setting, 0, asks for zero-based arrays, and the two before it are the block setting and
// scaling. Thus 0, 0, 1, 0, 0 is plain, a third value of 2 is a fixed block, -80 is variable
// blocks, and 1, 1, 0 at the end is scaling without blocks.
TEST(Panels, ZeroBasedArrays) {
    // Entry 34: plain, fixed and variable blocks, and scaling, each with zero-based arrays.
    calls::check_types<double>(1, {{2, {9, {1, 2}}, 0, 0, 1, 0, 0},
                                   {-2, {10, {2}, true}, 2, 1, 1, 0, 0},
                                   {11, {10, {2}}, 1, 0, 2, 0, 0},
                                   {2, {12, {2}}, 0, 0, -80, 0, 0},
                                   {-2, {8, {3}, true}, 0, 1, -80, 0, 0},
                                   {11, {12, {2}, true}, 2, 0, 1, 1, 0}});
    calls::check_types<complex_double>(1, {{13, {12, {2}}, 1, 0, 1, 0, 0},
                                           {6, {8, {3}, true}, 1, 1, -80, 0, 0},
                                           {4, {8, {2}}, 0, 0, 2, 0, 0},
                                           {13, {10, {2}, true}, 2, 0, 1, 1, 0}});
    calls::check_types<float>(1, {{-2, {8, {2}, true}, 0, 1, -80, 0, 0}});
    calls::check_types<complex_float>(1, {{6, {8, {2}, true}, 2, 1, 1, 1, 0}});
}

/// Two copies of a grid side by side, with no entry between them (the top separator is empty),
/// or the diagonal alone (every separator is).
template <Value T>
SparseMatrix<T> apart(int type, bool diagonal_only) {
    // Copy 1 shifts row and column by the same m, so entry (i, j) of the grid lands at (m + i, m +
    // j). No entry gets a row from one half and a column from the other, which is what leaves the
    // top separator without rows.
    const SparseMatrix<T> one = solver::grid_matrix<T>(type, {8, {1, 2}, true});
    const int64_t m = one.order();
    SparseMatrix<T> a(type, 2 * m);
    for (int64_t copy = 0; copy < 2; ++copy) {
        for (int64_t i = 0; i < m; ++i) {
            for (const auto& [j, value] : one.rows[i]) {
                // With diagonal_only each row keeps its single entry (i, i), so the matrix splits
                // into systems of one unknown.
                if (!diagonal_only || i == j) a.rows[copy * m + i][copy * m + j] = value;
            }
        }
    }
    return a;
}

// Factors both forms of the separated matrix once per group and solves with that factor for one
// and for three right-hand sides. Levels above the leaves may then have nothing to factor or to
// send, and the walk over them must still end with the right answer on each process.
template <Value T>
void check_apart(int type, int pivoting) {
    for (const bool diagonal_only : {false, true}) {
        const SparseMatrix<T> a = apart<T>(type, diagonal_only);
        const CompressedRows<T, int64_t> rows(a);
        const int64_t n = a.order();
        Random random(4);
        for_each_group([&](const Group& g) {
            SCOPED_TRACE(::testing::Message()
                         << "type " << type << ", diagonal only " << diagonal_only);
            Caller<T, int64_t> call(g, rows, type);
            call.parameters[20] = pivoting;
            // An assertion that fails here leaves the lambda on this process, since the solves
            // below have no meaning without a factor.
            ASSERT_EQ(call.call(12), 0);
            for (const int64_t nrhs : {1, 3}) {
                // The right-hand sides lie column after column, n values each, so both vectors
                // need n * nrhs elements.
                std::vector<T> b = random.vector<T>(n * nrhs), x(n * nrhs);
                EXPECT_EQ(call.call(33, &b, &x, nrhs), 0);
                if (g.root()) {
                    EXPECT_LT(residual(a, 0, x, b, nrhs), tolerance<T>());
                }
            }
            EXPECT_EQ(call.release(), 0);
        });
    }
}

TEST(Panels, EmptySeparators) {
    check_apart<double>(2, 0);
    check_apart<double>(-2, 1);
    check_apart<double>(11, 0);
    check_apart<complex_double>(6, 1);
    check_apart<complex_double>(13, 0);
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
        // Supernodes are numbered from 1. This sum over the whole structure is what the shares of
        // the processes must add up to: a panel held twice would make their sum larger, and a
        // panel held by nobody would make it smaller.
        for (int64_t s = 1; s <= road.supernode_count; ++s) total += structure.panel(s).l_size();
        EXPECT_EQ(group_sum(g, road.l_share), total);
        // Each node's supernodes are dealt to its processes, consecutive ranks, in contiguous
        // ranges in rank order; the first has one whenever any has.
        const int64_t leaves = road.leaves, levels = road.levels;
        const solver::ProcessLeaves place = road.place();
        for (int64_t level = 0; level < levels; ++level) {
            // The step of 2^level visits the first leaf of each tree node on this level, so each
            // node is checked once.
            for (int64_t leaf = 0; leaf < leaves; leaf += int64_t{1} << level) {
                // Nodes are numbered from the root down, level by level, starting at 0. With four
                // leaves, leaf 2 on level 1 gives (4 + 2) >> 1 = 3 and so node 2, leaf 0 on level
                // 2 gives node 0, the root, and the leaves themselves are nodes 3 to 6.
                const int64_t node = ((leaves + leaf) >> level) - 1;
                const int64_t lo = place.first_rank(leaf);
                // The node's last process is the one before the first process of the next node.
                // For the last node of a level the argument equals the number of leaves, so
                // first_rank must also answer for one past the last leaf.
                const int64_t hi = place.first_rank(leaf + (int64_t{1} << level)) - 1;
                EXPECT_EQ(road.tree_node_process_ranges[2 * node], lo);
                EXPECT_EQ(road.tree_node_process_ranges[2 * node + 1], hi);
                // Zero means that no process of this node has had a range yet. It cannot be
                // mistaken for a supernode, because their numbers start at 1.
                int64_t next = 0;
                for (int64_t q = lo; q <= hi; ++q) {
                    const auto range = road.range_of(int(q), int(level));
                    // A process without supernodes on this level is skipped and leaves next alone,
                    // so the ranges on either side of it must still join without a gap.
                    if (range.empty()) continue;
                    if (next == 0) {
                        EXPECT_EQ(q, lo);
                    } else {
                        EXPECT_EQ(range.first, next);
                    }
                    // The ranges and the per-supernode tables describe the same distribution
                    // twice. A change to one that misses the other shows up here.
                    for (int64_t s = range.first; s <= range.last; ++s) {
                        EXPECT_EQ(road.owner[s], q);
                        EXPECT_EQ(road.level[s], level);
                    }
                    next = range.last + 1;
                }
            }
        }
        if (g.size > 1) {
            // In a group of several processes none may hold the whole factor, or the distribution
            // would save no memory.
            EXPECT_LT(road.l_share, total);
            // The first process of each leaf factors the leaf's subtree.
            if (road.place().first_rank(road.leaf_of(g.rank)) == g.rank) {
                EXPECT_GT(road.l_share, 0);
            }
        }
        EXPECT_EQ(call.release(), 0);
    });
}

/// A factor's values on this process, as bytes.
template <Index I>
std::vector<std::byte> factor_bytes(const calls::Caller<auto, I>& call) {
    // The pair of pointers selects the range constructor, so the result is a copy. It keeps the
    // factor as it was at this moment, whatever a later solve writes into the original.
    const auto& values = call.record().panels->factors->values;
    return {values.data(), values.data() + values.size()};
}

// The cases below are written as brace lists, so the order of the fields matters: {-2, 2, 1, -80}
// is type -2, transposition 2, pivoting 1 and variable blocks, while {11, 2} leaves pivoting at 0
// and the block at 1.
struct TransposedCase {
    int type;
    int transposition;  ///< entry 11
    int pivoting = 0;   ///< entry 20
    int block = 1;
};

/// Solves with each transposition read the factor as it was factored and leave it so: a later
/// plain solve gives bitwise what an earlier one gave.
template <Value T>
void check_transposed(const TransposedCase& c) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(c.type, {10, {2}, true});
    // A variable block setting such as -80 still takes its arrays in single rows, so it becomes 1
    // here, while a positive block is the size the arrays are built with. The setting itself goes
    // unchanged into entry 36 below.
    const CompressedRows<T, int64_t> rows(a, 1, std::max(c.block, 1));
    const int64_t n = a.order();
    Random random(5);
    for_each_group([&](const Group& g) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", transposition "
                                          << c.transposition << ", pivoting " << c.pivoting);
        Caller<T, int64_t> call(g, rows, int64_t(c.type));
        call.parameters[20] = c.pivoting;
        call.parameters[36] = c.block;
        ASSERT_EQ(call.call(12), 0);
        // Taken after the factorization and before the first solve, so each comparison below is
        // against the untouched factor, and a change made by the first round is still seen in the
        // second.
        const std::vector<std::byte> factored = factor_bytes(call);
        for (int64_t nrhs : {1, 3}) {
            std::vector<T> b = random.vector<T>(n * nrhs), before(n * nrhs), x(n * nrhs),
                           after(n * nrhs);
            call.parameters[11] = 0;
            EXPECT_EQ(call.call(33, &b, &before, nrhs), 0);
            // The transposed solve sits between two plain ones on the same right-hand side. The
            // byte comparison catches a change left in the factor values, and comparing after with
            // before also catches one left in other state that a plain solve reads.
            call.parameters[11] = c.transposition;
            EXPECT_EQ(call.call(33, &b, &x, nrhs), 0);
            EXPECT_EQ(factor_bytes(call), factored);
            call.parameters[11] = 0;
            EXPECT_EQ(call.call(33, &b, &after, nrhs), 0);
            if (g.root()) {
                EXPECT_LT(residual(a, c.transposition, x, b, nrhs), tolerance<T>());
                // Equality without a tolerance is meant: the same factor and the same right-hand
                // side must take the same arithmetic path.
                EXPECT_EQ(after, before);
            }
        }
        EXPECT_EQ(call.release(), 0);
    });
}

TEST(Panels, TransposedSolvesLeaveTheFactorAsFactored) {
    // Entry 11: 2 the transpose, 1 the conjugate transpose. Conjugated systems are A^T of a
    // Hermitian factor and A^H of a complex symmetric one; the others equal the plain system.
    for (const TransposedCase& c : std::vector<TransposedCase>{
             {-2, 2, 0}, {-2, 1, 1}, {2, 2}, {-2, 2, 1, -80}, {11, 2}, {11, 1}}) {
        check_transposed<double>(c);
    }
    // For type 6 the transpose is A itself, so A^H is A with its values conjugated; for types 4
    // and -4 it is A^H that equals A, so A^T is the conjugated one. Such a system needs no new
    // factor: conj(A) x = b has the solution x for which A conj(x) = conj(b).
    for (const TransposedCase& c : std::vector<TransposedCase>{{6, 1, 1},
                                                               {6, 1, 0},
                                                               {6, 2, 1},
                                                               {-4, 2, 1},
                                                               {-4, 2, 0},
                                                               {-4, 1, 1},
                                                               {4, 2},
                                                               {4, 1, 0, -80},
                                                               {6, 1, 0, -80},
                                                               {13, 1},
                                                               {13, 2}}) {
        check_transposed<complex_double>(c);
    }
}

/// The three steps in turn on one column, which the one-column drivers take with the pivot
/// interchanges that a step alone needs, solve the system; each step of a block gives what it
/// gives each of its columns alone.
template <Value T>
void check_steps_of_one_column(const TransposedCase& c) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(c.type, {9, {2}, true});
    const CompressedRows<T, int32_t> rows(a, 1, std::max(c.block, 1));
    const int64_t n = a.order();
    Random random(9);
    for_each_group([&](const Group& g) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", transposition "
                                          << c.transposition << ", pivoting " << c.pivoting);
        Caller<T, int32_t> call(g, rows, int32_t(c.type));
        // The transposition is set before the factorization and stays for the three steps, since
        // they are parts of one solve and must agree on the system they solve.
        call.parameters[11] = c.transposition;
        call.parameters[20] = c.pivoting;
        call.parameters[36] = c.block;
        ASSERT_EQ(call.call(12), 0);
        std::vector<T> b = random.vector<T>(n), y(n), z(n), x(n);
        // Each step takes the previous step's output as its input: b gives y, y gives z, z gives
        // x. The intermediate vectors are kept because the block runs below start again from each
        // of them.
        EXPECT_EQ(call.call(331, &b, &y), 0);
        EXPECT_EQ(call.call(332, &y, &z), 0);
        EXPECT_EQ(call.call(333, &z, &x), 0);
        if (g.root()) {
            EXPECT_LT(residual(a, c.transposition, x, b, 1), tolerance<T>());
        }
        const std::vector<T> other = random.vector<T>(n);
        // The tuples hold pointers, so each phase is rerun on the vectors that the one-column
        // chain really produced, and no vector is copied to build the list.
        for (const auto& [phase, input, alone] :
             {std::tuple{331, &b, &y}, {332, &y, &z}, {333, &z, &x}}) {
            // The first column is the input of the one-column run and the second is unrelated
            // random data. The first n values of the result can therefore be compared with the
            // earlier result, and a mix-up between columns changes them.
            std::vector<T> pair = *input, both(2 * n);
            pair.insert(pair.end(), other.begin(), other.end());
            EXPECT_EQ(call.call(phase, &pair, &both, 2), 0);
            for (int64_t i = 0; g.root() && i < n; ++i) {
                // The bound is relative for large values and absolute near zero: a reference value
                // of 99 allows 100 tolerances, a reference of 0 allows one. One column and a block
                // may take different kernels, so exact equality is not asked for.
                EXPECT_NEAR(std::abs(both[i] - (*alone)[i]), 0,
                            tolerance<T>() * (1 + std::abs((*alone)[i])))
                    << "phase " << phase << ", row " << i;
            }
        }
        EXPECT_EQ(call.release(), 0);
    });
}

TEST(Panels, StepsOfOneColumnSolveTheSystem) {
    for (const TransposedCase& c :
         std::vector<TransposedCase>{{-2, 0, 1}, {-2, 2, 0}, {-2, 0, 0, -80}, {2, 0}, {11, 2}}) {
        check_steps_of_one_column<double>(c);
    }
    for (const TransposedCase& c :
         std::vector<TransposedCase>{{6, 1, 1}, {-4, 2, 1}, {-4, 1, 0}, {13, 0}}) {
        check_steps_of_one_column<complex_double>(c);
    }
    check_steps_of_one_column<float>({-2, 0, 1});
    check_steps_of_one_column<complex_float>({6, 0, 0});
}

/// A pivot entry that names no row of its block makes each Bunch-Kaufman step of that supernode
/// fail, while the later supernodes succeed: the solve fails on every process, in one column and
/// in a block, and succeeds again once the entry is mended.
TEST(Panels, AFailedStepFailsTheSolveEverywhere) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(-2, {12, {2}, true});
    const CompressedRows<double, int32_t> rows(a);
    const int64_t n = a.order();
    for_each_group([&](const Group& g) {
        // Failing on the first and on the last rank shows that the error travels in both
        // directions. In a group of one the two victims are the same process.
        for (const int victim : {0, g.size - 1}) {
            Caller<double, int32_t> call(g, rows, -2);
            call.parameters[20] = 1;
            ASSERT_EQ(call.call(12), 0);
            auto& road = *call.record().panels;
            // The first supernode of the victim's own subtree, if it has one.
            const auto own = road.range_of(victim, 0);
            // Stays null on each process but the victim, and on the victim too if it has no
            // supernode on level 0. The null then tells the steps below that there is nothing to
            // break or to mend here.
            int32_t* entry = nullptr;
            if (g.rank == victim && !own.empty()) {
                entry = road.factors->pivots.data() + road.structure().panel(own.first).start;
            }
            // The value 1 << 20 is 1048576, a row that no block here reaches. The exchange returns
            // the old entry, which is needed to mend the factor in place.
            const int32_t kept = entry ? std::exchange(*entry, 1 << 20) : 0;
            // The sum tells each process whether the victim found an entry to break, so they
            // expect the same outcome. If it had none, the solves must simply succeed.
            const bool broken = group_sum(g, entry != nullptr) > 0;
            // The forward step alone has later steps that succeed after the failed one.
            for (const auto& [phase, nrhs] : {std::pair{33, 1}, {33, 3}, {331, 1}, {331, 3}}) {
                // Fresh vectors for each run keep the outcome of one failed solve from reaching
                // the next.
                std::vector<double> b(n * nrhs, 1.0), x(n * nrhs);
                const int32_t error = call.call(phase, &b, &x, nrhs);
                EXPECT_EQ(error, broken ? -2 : 0) << "phase " << phase << ", " << nrhs;
                // Each process compares the sum with its own value times the group size, which
                // holds on all of them only if they agree. With four processes at -2 the sum is
                // -8; if one returned 0 the sum would be -6, and no process would find its own
                // product.
                EXPECT_EQ(group_sum(g, error), g.size * error);
            }
            // The entry is put back without a new factorization, so the solve that follows also
            // shows that the failed ones left the rest of the factor as it was.
            if (entry) *entry = kept;
            std::vector<double> b(n, 1.0), x(n);
            EXPECT_EQ(call.call(33, &b, &x), 0);
            if (g.root()) {
                EXPECT_LT(residual(a, 0, x, b, 1), tolerance<double>());
            }
            EXPECT_EQ(call.release(), 0);
        }
    });
}

/// The backward kernels walk from the last supernode; a failing Bunch-Kaufman step stays failed
/// when a later step of the walk succeeds, and fails the kernel on either supernode. Two
/// supernodes of one column, the first with row 2 below it, on one process: its own panels, and
/// a level's group of one for one column and for a block.
TEST(Panels, BackwardKernelsKeepTheFirstFailure) {
    // Indices start at 1. Column 1 owns values 1 and 2, for rows 1 and 2, and column 2 owns value
    // 3, for row 2. These arrays are static so that the lambdas below can use them without a
    // capture, as a conversion to a plain function pointer requires.
    static const int64_t column_pointer[] = {1, 3, 4}, row_pointer[] = {1, 3, 4};
    static const int64_t first_column[] = {1, 2, 3}, row_indices[] = {1, 2, 2}, ranges[] = {1, 2};
    static constexpr int64_t alone = -1;
    // The values 2 and 4 are the diagonal and 0.5 is the entry of row 2 in column 1. The backward
    // step does not divide by the diagonal: from b = (1, 2) it keeps x2 = 2 and gets x1 = 1 - 0.5
    // * 2 = 0.
    static double l[] = {2, 0.5, 4};
    using Kernel = void (*)(const int64_t*, double*, double*, int64_t*);
    // The three kernels take different argument lists, so each is wrapped to one signature and the
    // same checks run on them in turn.
    const std::pair<const char*, Kernel> kernels[] = {
        {"own panels",
         [](const int64_t* pivots, double* rhs, double* work, int64_t* status) {
             solver::ksv::bwd_omp_list<double, int64_t>(
                 1, 1, 1, nullptr, 1, 2, column_pointer, l, column_pointer, nullptr, row_indices,
                 row_pointer, 2, first_column, pivots, pivots, 0, work, rhs, 0, 0, 2, 1, 2, 0, 1, 0,
                 1, status);
         }},
        {"group",
         [](const int64_t* pivots, double* rhs, double* work, int64_t* status) {
             // The marks start at zero on each call, so no run sees what an earlier one left in
             // them.
             int64_t marks[3] = {};
             solver::ksv::bwd_omp<double, int64_t>(
                 1, ranges, 1, 1, 0, nullptr, 1, 2, column_pointer, l, column_pointer, nullptr,
                 row_indices, row_pointer, 2, first_column, pivots, pivots, 0, work, marks, 0, rhs,
                 0, 0, 2, 1, 2, 0, 1, 0, 1, status, alone);
         }},
        {"block",
         [](const int64_t* pivots, double* rhs, double* work, int64_t* status) {
             int64_t marks[3] = {};
             solver::ksv::bwd_omp_nrhs<double, int64_t>(
                 1, 1, 0, 0, ranges, 1, 1, 0, 1, 2, column_pointer, l, column_pointer, nullptr,
                 row_indices, row_pointer, 2, first_column, pivots, pivots, 0, work, marks, 0, rhs,
                 0, 2, 1, 2, 0, 1, 0, 1, status, alone);
         }},
    };
    for (const auto& [name, kernel] : kernels) {
        for (const int broken : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message() << name << ", broken supernode " << broken);
            // Each supernode is one row, so 1 is the one valid entry for both. Breaking supernode
            // 2 fails the first step of the backward walk, and supernode 1 then succeeds after it,
            // which is the case where a later step could wipe out the error.
            int64_t pivots[] = {1, 1};
            if (broken > 0) pivots[broken - 1] = 1 << 20;
            double rhs[] = {1, 2}, work[2] = {};
            // A start value that is not zero makes a kernel that never writes its status fail the
            // unbroken case.
            int64_t status = -99;
            kernel(pivots, rhs, work, &status);
            EXPECT_EQ(status != 0, broken > 0);
            // x1 = b1 - 0.5 x2 whatever the steps report: a failed step leaves its rows alone.
            EXPECT_EQ(rhs[0], 0.0);
            EXPECT_EQ(rhs[1], 2.0);
        }
    }
}

/// A diagonal step divides by pivots whose squared magnitude overflows: the quotient is scaled.
template <Value T>
void check_large_pivots(real_t<T> scale) {
    // Scaling all entries by one factor leaves the conditioning as it was, so the usual tolerance
    // still holds and a bad residual points at the division.
    SparseMatrix<T> a = solver::grid_matrix<T>(6, {8, {1}});
    for (auto& row : a.rows) {
        for (auto& entry : row) entry.second *= scale;
    }
    const CompressedRows<T, int64_t> rows(a);
    const int64_t n = a.order();
    Random random(3);
    for_each_group([&](const Group& g) {
        // With transposition 1 the complex symmetric system is the conjugated one, so the division
        // is also tried with conjugated values.
        for (const int transposition : {0, 1}) {
            Caller<T, int64_t> call(g, rows, 6);
            call.parameters[11] = transposition;
            std::vector<T> b = random.vector<T>(n), x(n);
            EXPECT_EQ(call.call(13, &b, &x), 0);
            if (g.root()) {
                EXPECT_LT(residual(a, transposition, x, b, 1), tolerance<T>());
            }
            EXPECT_EQ(call.release(), 0);
        }
    });
}

TEST(Panels, DiagonalStepsDivideByLargePivots) {
    // The square of 1e160 is 1e320, above the largest double of about 1.8e308, and the square of
    // 1e20 is 1e40, above the largest float of about 3.4e38. The pivots themselves fit, so a
    // quotient formed through the squared magnitude overflows where a scaled one does not.
    check_large_pivots<complex_double>(1e160);
    check_large_pivots<complex_float>(1e20f);
}

/// Each allocation of a block solve with refinement, refused in turn on the last process, gives
/// the same answer on every process, -2 or a sound solution, and leaks nothing; the factor stays
/// as it was, so the last solve holds.
TEST(Panels, RefusedAllocationsOfABlockSolveGiveTheSameErrorEverywhere) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(-2, {8, {1, 2}, true});
    const CompressedRows<double, int64_t> rows(a);
    const int64_t n = a.order(), nrhs = 3;
    for_each_group([&](const Group& g) {
        Caller<double, int64_t> call(g, rows, -2);
        call.parameters[7] = 1;
        ASSERT_EQ(call.call(12), 0);
        int64_t failures = 0;
        // The loop has no upper bound of its own. It ends with the first nth that the solve no
        // longer reaches, so it follows the number of allocations when the solve changes.
        for (int64_t nth = 1;; ++nth) {
            // The count is compared again while b and x are still alive, so it must not include
            // them: it covers the allocations that the testing hooks watch.
            const int64_t live = testing::live_allocations();
            std::vector<double> b(n * nrhs, 1.0), x(n * nrhs);
            // The refusal is armed on the last process alone, so the others learn of the failure
            // only through the group.
            if (g.rank == g.size - 1) testing::refuse_allocation(nth);
            const int64_t refused = testing::refused_allocations();
            const int64_t error = call.call(33, &b, &x, nrhs);
            const bool hit = testing::refused_allocations() > refused;
            // Disarmed before anything else runs. If the solve made fewer than nth allocations,
            // the pending refusal would otherwise strike later and be blamed on the wrong call.
            testing::refuse_allocation(0);
            // The sum lets all processes leave the loop in the same round. If each decided by its
            // own hit, the ranks that saw no refusal would stop after the first round and the last
            // one would wait for them in its next solve.
            const int64_t any = group_sum(g, hit);
            EXPECT_EQ(group_sum(g, error), g.size * error);
            // Some refusals are served another way, and then the answer must still hold.
            EXPECT_TRUE(error == (any ? -2 : 0) || (any && error == 0))
                << "allocation " << nth << " gave " << error;
            if (error == 0 && g.root()) {
                EXPECT_LT(residual(a, 0, x, b, nrhs), tolerance<double>()) << "allocation " << nth;
            }
            EXPECT_EQ(testing::live_allocations(), live) << "allocation " << nth;
            failures += error == -2;
            if (!any) break;
        }
        // Without a lower bound the test would also pass if no refusal ever led to an error.
        EXPECT_GT(failures, 3);
        EXPECT_EQ(call.release(), 0);
    });
}

TEST(Panels, ErrorsReachEveryProcess) { calls::errors_agree(1, {{35, 1}, {59, 1}, {30, 1}}); }

TEST(Panels, ScalarsThatProcessesPassDifferentlyGiveMinusThreeOnAll) {
    calls::differing_scalars_agree(1);
}

TEST(Panels, AFailingPivotInABlockGivesTheSameErrorEverywhere) {
    // Pivots fail inside blocks of two rows, in the subtrees and in the top separator; the failing
    // column becomes its block column before it names an input row.
    for (int64_t row : {int64_t{-1}, int64_t{20 * 10 + 11}}) {
        const SparseMatrix<double> a = with_negative_diagonal(20, row);
        for_each_group([&](const Group& g) {
            const int64_t live = testing::live_allocations();
            {
                // The block size of the arrays and entry 36 below must agree, or the structure
                // would be read with the wrong shape. The right-hand side is still counted in
                // single rows.
                const CompressedRows<double, int64_t> rows(a, 1, 2);
                Caller<double, int64_t> call(g, rows, 2);
                call.parameters[36] = 2;
                std::vector<double> b(a.order(), 1.0), x(a.order());
                const int64_t error = call.call(13, &b, &x);
                EXPECT_EQ(error, -4);
                // Zero on some ranks and -4 on others would give a sum nearer to zero, so this
                // holds only when the whole group reports the failed pivot.
                EXPECT_EQ(group_sum(g, error), -4 * g.size);
                EXPECT_EQ(call.release(), 0);
            }
            // Counted after the inner scope has ended, so the released handle and the arrays of
            // the call are gone too.
            EXPECT_EQ(testing::live_allocations(), live);
        });
    }
}

TEST(Panels, RefusedAllocationsGiveTheSameErrorEverywhere) { calls::refused_allocations_agree(1); }

TEST(Panels, AFactorizationAfterARefusalStartsAfresh) {
    // A refusal on one rank may leave its kept copies half made; the next factorization must not
    // take them for whole.
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {10, {1, 2}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        const int victim = g.size - 1;
        for (int64_t nth = 1;; ++nth) {
            const int64_t live = testing::live_allocations();
            int64_t any = 0;
            {
                // Each round starts with a new handle, so what one refusal left half made cannot
                // help or harm the next round.
                Caller<double, int64_t> call(g, rows, 11);
                // The analysis runs before the refusal is armed, so nth counts allocations of the
                // factorization alone.
                ASSERT_EQ(call.call(11), 0);
                if (g.rank == victim) testing::refuse_allocation(nth);
                const int64_t refused = testing::refused_allocations();
                const int64_t first = call.call(22);
                any = group_sum(g, testing::refused_allocations() > refused);
                // The refusal is lifted before the second factorization, which must then succeed
                // on the same handle whatever the first one returned.
                testing::refuse_allocation(0);
                EXPECT_EQ(group_sum(g, first), g.size * first);
                std::vector<double> b(a.order(), 1.0), x(a.order());
                // Phase 23 factors again and then solves, so a kept copy that was wrongly taken
                // for whole would show up in the residual.
                EXPECT_EQ(call.call(23, &b, &x), 0) << "allocation " << nth;
                if (g.root()) {
                    EXPECT_LT(residual(a, 0, x, b, 1), tolerance<double>()) << "allocation " << nth;
                }
                EXPECT_EQ(call.release(), 0);
            }
            EXPECT_EQ(testing::live_allocations(), live) << "allocation " << nth;
            if (!any) break;
        }
    });
}

TEST(Panels, ARepeatedFactorizationTakesThisCallsThresholdAndValues) {
    // Every process must perturb by rank 0's threshold of this call, also when the structure
    // stays where an earlier call left it; and new values on a scaled analysis are factored with
    // its scaling on every process.
    SparseMatrix<double> a = solver::grid_matrix<double>(-2, {14, {2}});
    // Rows 0, 5, 10 and so on get a zero diagonal and the others at most 4e-4. Pivots this small
    // are near the threshold, so their number depends on the exponent that is passed.
    for (int64_t i = 0; i < a.order(); ++i) a.set(i, i, 1e-4 * double(i % 5));
    const CompressedRows<double, int64_t> rows(a);
    SparseMatrix<double> u = solver::grid_matrix<double>(11, {12, {2}});
    SparseMatrix<double> rescaled = u;
    for (int64_t i = 0; i < u.order(); ++i) {
        // The factors run from 1e-3 for i % 7 == 0 to 1e3 for i % 7 == 6. The pattern stays that
        // of u while the sizes of the rows change widely, so the analysis of u still applies to
        // the new values.
        for (auto& entry : rescaled.rows[i]) entry.second *= std::pow(10.0, double(i % 7 - 3));
    }
    const CompressedRows<double, int64_t> u_rows(u), rescaled_rows(rescaled);
    for_each_group([&](const Group& g) {
        // Sets the threshold exponent in entry 9, runs the phase and returns the count from entry
        // 13.
        const auto perturbed = [&](Caller<double, int64_t>& call, int64_t exponent, int64_t phase) {
            call.parameters[9] = exponent;
            EXPECT_EQ(call.call(phase), 0);
            return call.parameters[13];
        };
        Caller<double, int64_t> again(g, rows, -2);
        // The order matters and is guaranteed: the first initializer is complete before the second
        // starts. Phase 12 with exponent 13 creates the analysis, and phase 22 with exponent 1
        // then reuses it with the larger threshold.
        const int64_t fine = perturbed(again, 13, 12), coarse = perturbed(again, 1, 22);
        Caller<double, int64_t> fresh(g, rows, -2);
        EXPECT_LT(fine, coarse);
        // A new handle that has seen nothing but exponent 1 must give the same count. A process
        // that still used the earlier threshold would perturb fewer pivots, and the two counts
        // would differ.
        EXPECT_EQ(perturbed(fresh, 1, 12), coarse);
        EXPECT_EQ(again.release(), 0);
        EXPECT_EQ(fresh.release(), 0);

        Caller<double, int64_t> scaled(g, u_rows, 11);
        scaled.parameters[12] = 1;
        ASSERT_EQ(scaled.call(12), 0);
        std::vector<double> b(u.order(), 1.0), x(u.order());
        // The analysis and its scaling come from u, the values from rescaled, whose arrays have
        // the same pattern.
        ASSERT_EQ(scaled.call(22, nullptr, nullptr, 1, &rescaled_rows.values), 0);
        ASSERT_EQ(scaled.call(33, &b, &x, 1, &rescaled_rows.values), 0);
        if (g.root()) {
            // The check is against rescaled and not u, so a factor of the old values, or one that
            // a process scaled differently from the others, gives a residual that is too large.
            EXPECT_LT(residual(rescaled, 0, x, b, 1), tolerance<double>());
        }
        EXPECT_EQ(scaled.release(), 0);
    });
}

TEST(Panels, RefinementKeepsTheBestSolutionWhenItDiverges) {
    calls::refinement_keeps_the_best_in_both_widths<float>(1);
    calls::refinement_keeps_the_best_in_both_widths<double>(1);
    calls::refinement_keeps_the_best_in_both_widths<complex_float>(1);
    calls::refinement_keeps_the_best_in_both_widths<complex_double>(1);
}

TEST(Panels, ASolutionBeyondTheRangeOfTheValuesFailsOnEveryProcess) {
    calls::overflowing_solve_fails_in_both_widths<float>(1);
    calls::overflowing_solve_fails_in_both_widths<double>(1);
    calls::overflowing_solve_fails_in_both_widths<complex_float>(1);
    calls::overflowing_solve_fails_in_both_widths<complex_double>(1);
}

TEST(Panels, RefinementTakesItsStepsAndLowersTheResidual) {
    calls::refinement_lowers_the_residual(1);
}

TEST(Panels, InertiaIsTheDenseEigenvalueCount) { calls::inertia_is_the_dense_count(1); }

TEST(Panels, IndefiniteSystemsAreSolved) {
    calls::indefinite_systems_are_solved(1);
    calls::indefinite_systems_are_solved<complex_double>(1);
}

TEST(Panels, KeepsTheFactorOfEachMatrixNumber) { calls::keeps_each_factor(1); }

TEST(Panels, ReportsProgressOnRankZeroAndStopsEverywhere) { calls::progress_and_stop(1, -2); }

TEST(Panels, AStopAtAnyPointOfTheFactorizationReachesEveryProcess) {
    // Rank 0's share ends with its panels of the separators, so the later stops come while a
    // group walks a shared level, where its members wait for rank 0's panels.
    static int stop_at;
    // The handler is a plain function pointer and cannot capture, which is why stop_at is static.
    // A result other than zero asks for a stop, and the previous handler is kept to be put back at
    // the end.
    const zul_progress_handler old =
        zul_serv_set_progress([](const int*, const int* percent, const char*, int) -> int {
            return *percent >= stop_at;
        });
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {20, {1}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        // No communicator of a walk outlives it.
        const int slot = free_communicator_slot(g);
        Caller<double, int64_t> call(g, rows, 11);
        ASSERT_EQ(call.call(11), 0);
        // The same handle is factored again after each stop, so a stopped factorization must leave
        // the analysis usable. The stops go from the start of the work to its very end at 100.
        for (int percent : {1, 40, 80, 95, 100}) {
            stop_at = percent;
            const int64_t error = call.call(22);
            EXPECT_EQ(error, -2) << "stop at " << percent;
            EXPECT_EQ(group_sum(g, error), -2 * g.size) << "stop at " << percent;
        }
        // No percentage reaches 101, so the handler now lets the factorization finish.
        stop_at = 101;
        std::vector<double> b(a.order(), 1.0), x(a.order());
        EXPECT_EQ(call.call(23, &b, &x), 0);
        if (g.root()) {
            EXPECT_LT(residual(a, 0, x, b, 1), tolerance<double>());
        }
        EXPECT_EQ(call.release(), 0);
        // The same slot must be free as before the first call. A communicator left open by one of
        // the stopped walks would still occupy it.
        EXPECT_EQ(free_communicator_slot(g), slot);
    });
    // The handler applies beyond this test, so leaving it set would let it stop factorizations in
    // later tests.
    zul_serv_set_progress(old);
}

template <Value T, Index I>
void check_printed_progress() {
    const SparseMatrix<T> a = solver::grid_matrix<T>(2, {20, {1}});
    const CompressedRows<T, I> rows(a);
    for_each_group([&](const Group& g) {
        Caller<T, I> call(g, rows, 2);
        ASSERT_EQ(call.call(11), 0);
        // A heading, then rising percentages, and 100 once more as the closing line; nothing
        // from the other ranks.
        call.message_level = 1;
        ::testing::internal::CaptureStdout();
        // The capture starts after the analysis, so the text holds what this factorization printed
        // and nothing from phase 11.
        EXPECT_EQ(call.call(22), 0);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        if (g.root()) {
            // The pattern must match the whole text, so any extra line fails the test. The group
            // in the middle may repeat any number of times, and the last line must be 100.
            const std::regex report("Progress of the factorization:\n( *\\d+ %\n)*100 %\n");
            EXPECT_TRUE(std::regex_match(printed, report)) << printed;
            const std::regex percent("(\\d+) %");
            std::vector<int> shown;
            for (std::sregex_iterator it(printed.begin(), printed.end(), percent);
                 it != std::sregex_iterator(); ++it) {
                shown.push_back(std::stoi((*it)[1]));
            }
            ASSERT_GE(shown.size(), 2u);
            EXPECT_EQ(shown.back(), 100);
            // The last value is left out because the closing line may repeat a 100 that the rising
            // lines already reached. For 10, 60, 100, 100 the loop checks 60 > 10 and 100 > 60 and
            // stops there.
            for (size_t i = 1; i + 1 < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]);
        } else {
            EXPECT_EQ(printed, "");
        }
        EXPECT_EQ(call.release(), 0);
    });
}

TEST(Panels, PrintsProgressOnRankZeroAtAMessageLevel) {
    check_printed_progress<double, int32_t>();
    // Each build prints through its own name.
    check_printed_progress<float, int64_t>();
    check_printed_progress<float, int32_t>();
}

TEST(Panels, VariableBlocksStayForSymmetricUnscaledFactors) {
    // The tuple holds the type, the scaling entry and whether the variable blocks should survive.
    // They are dropped for the general type 11 and for type -2 once scaling is on.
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
            // The solve has to succeed in either case; this line checks the storage that was
            // chosen, which the residual alone would not reveal.
            EXPECT_EQ(call.record().panels->has_variable_blocks(), kept) << "type " << type;
            EXPECT_EQ(call.release(), 0);
        });
    }
}

TEST(Panels, ScalingSelectsThePanelRoad) {
    const SparseMatrix<double> a = solver::grid_matrix<double>(11, {10, {2}});
    const CompressedRows<double, int64_t> rows(a);
    for_each_group([&](const Group& g) {
        // The general Caller is used with 0 here, not the alias of this file, which fixes the
        // panel road. The panels found below can then only come from the scaling entry.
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
        // The combination is refused by the first call, before any factor exists, and releasing
        // the handle after that must still work.
        EXPECT_EQ(both.call(12), -3);
        EXPECT_EQ(both.release(), 0);
    });
}

TEST(Panels, DistributedInputInEachFormat) {
    for (const calls::DistributedCase& c : std::vector<calls::DistributedCase>{
             {2, {12, {2}}}, {11, {10, {2}}}, {-2, {8, {1, 2}}}, {11, {6, {2}}, 2}}) {
        // Each real case runs with both index widths, since the distributed rows are gathered
        // through arrays of that type.
        calls::check_distributed<double, int64_t>(1, c);
        calls::check_distributed<double, int32_t>(1, c);
    }
    calls::check_distributed<complex_double, int64_t>(1, {6, {8, {2}}});
    calls::check_distributed<float, int32_t>(1, {2, {8, {2}}});
}

}  // namespace
}  // namespace zul::test
