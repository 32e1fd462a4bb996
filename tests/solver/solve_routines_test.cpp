// The solve's routines that the entry does not reach, called by name on real data: the block
// product of the iteration, the interchanges, the complex scatter, the sum of a copy and the panel
// counters.
#include "platform/solver/solve_routines.h"
#include "platform/solver/cgs.h"
#include "tests/solver/solver.h"
#include "tests/support/checks.h"

// The double-precision complex routine serves all four value types: the test widens its column to
// complex_double before the call and narrows it again afterwards.
extern "C" void zlaswp_(const int* n, zul_complex_double* a, const int* lda, const int* k1,
                        const int* k2, const int* pivots, const int* step);

namespace zul::solver {
namespace {

/// A random matrix of n x n blocks of bs x bs, about half of them present, in one-based BSR.
template <Value T, Index I>
struct BlockRows {
    // n counts blocks along a side and bs scalars along a block, so the dense order is n * bs.
    I n, bs;
    // Starts with the 1 of the first block row and ends with n + 1 entries, the last being the
    // block count plus one.
    std::vector<I> row_pointer{1}, columns;
    std::vector<T> values;
    // The same scalars at their dense positions, as the operand of the reference product.
    Matrix<T> dense;

    BlockRows(I n, I bs, bool blocks_by_rows) : n(n), bs(bs), dense(n * bs, n * bs) {
        Random random(n);
        for (I i = 0; i < n; ++i) {
            for (I j = 0; j < n; ++j) {
                // The diagonal block is kept without a draw, so no block row is empty.
                if (i != j && random.below(2)) continue;
                columns.push_back(j + 1);
                // p runs through the storage order of one block. With bs = 3, p = 5 is row 1,
                // column 2 when blocks lie by rows, and row 2, column 1 when they lie by columns.
                for (I p = 0; p < bs * bs; ++p) {
                    const I r = blocks_by_rows ? p / bs : p % bs,
                            c = blocks_by_rows ? p % bs : p / bs;
                    // One draw goes to both forms, so the sparse and the dense matrix cannot
                    // differ in a stored scalar.
                    values.push_back(dense(i * bs + r, j * bs + c) = random.value<T>());
                }
            }
            row_pointer.push_back(columns.size() + 1);
        }
    }
};

template <class T>
class SolveRoutines : public ::testing::Test {};
using Types = ::testing::Types<float, double, complex_float, complex_double>;
TYPED_TEST_SUITE(SolveRoutines, Types);

// Multiplies one sparse matrix by random columns in every combination of block layout,
// transposition and column count, and compares each result with a dense product over the same
// scalars.
TYPED_TEST(SolveRoutines, BlockProductOfTheIterationMatchesPlainLoops) {
    using T = TypeParam;
    using I = int64_t;
    const I type = Complex<T> ? complex_unsymmetric : real_unsymmetric;
    for (I index_form : {0, 1}) {
        const BlockRows<T, I> a(7, 3, index_form == 1);
        // Copies of the structure, compared after each call to show that the product leaves the
        // caller's index arrays as it found them.
        const auto ia = a.row_pointer, ja = a.columns;
        for (I mode : {0, 1, 2}) {
            for (I nrhs : {1, 4}) {
                // Passed as the third option only; the expected result is the same for both
                // values.
                for (I many : {0, 1}) {
                    SCOPED_TRACE(::testing::Message() << "index form " << index_form << ", mode "
                                                      << mode << ", nrhs " << nrhs);
                    Random random(5);
                    const auto x = Matrix<T>::random(random, a.n * a.bs, nrhs);
                    Matrix<T> y(a.n * a.bs, nrhs);
                    // The product must overwrite y. An entry that it skips, or adds to, stays NaN
                    // and cannot match the reference.
                    std::ranges::fill(y.values, test::nan<T>);
                    const I types[] = {type, 0}, forms[] = {index_form, 1},
                            options[] = {1, 100, many};
                    ksv::amuxy<T, I>(&mode, &a.n, &nrhs, types, forms, options,
                                     a.row_pointer.data(), a.columns.data(), a.values.data(),
                                     x.data(), y.data(), nullptr, &a.bs);
                    // Mode 0 is the plain product, 1 the transposed and 2 the conjugate transposed
                    // one. For real types mode 2 must give the same result as mode 1.
                    const Op op = mode == 0                 ? Op::none
                                  : mode == 2 && Complex<T> ? Op::conj_trans
                                                            : Op::trans;
                    EXPECT_TRUE(test::near(
                        y, test::reference_gemm(op, Op::none, 1, a.dense, x, 0, Matrix<T>(y)), 8));
                    EXPECT_EQ(a.row_pointer, ia);
                    EXPECT_EQ(a.columns, ja);
                }
            }
        }
    }
}

/// luspxm undoes what LAPACK's interchanges 1 to m - 1 did to a column.
TYPED_TEST(SolveRoutines, InterchangeUndoInvertsLapack) {
    using T = TypeParam;
    // Interchange m is left out on both sides, hence last = 8 for nine rows.
    const int m = 9, one = 1, last = m - 1;
    // The lists are a mixed one, the identity and a chain through row 9. The chain turns 1..9 into
    // 9, 1, 2, ..., 8, so undoing it in the wrong order fails. Its last pivot, 1, must be ignored:
    // using it would swap rows 1 and 9.
    for (const std::vector<int>& pivots :
         {std::vector<int>{4, 2, 9, 5, 7, 8, 7, 9, 9}, std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9},
          std::vector<int>{9, 9, 9, 9, 9, 9, 9, 9, 1}}) {
        const std::vector<T> natural = Random(m).vector<T>(m);
        std::vector<complex_double> swapped(natural.begin(), natural.end());
        zlaswp_(&one, swapped.data(), &m, &one, &last, pivots.data(), &one);
        std::vector<T> x(m);
        // Widening to double and back is exact and interchanges do no arithmetic, which is why the
        // final comparison can ask for equality.
        for (int i = 0; i < m; ++i) x[i] = test::scalar<T>(swapped[i].real(), swapped[i].imag());
        // Width 0 runs the 32-bit index build and width 1 the 64-bit one, each on a fresh copy of
        // the swapped column.
        for (const auto width : {0, 1}) {
            std::vector<T> y = x;
            if (width == 0) {
                const std::vector<int32_t> p(pivots.begin(), pivots.end());
                const int32_t columns = 1, rows = m;
                ksv::luspxm<T, int32_t>(&columns, &rows, y.data(), &rows, p.data());
            } else {
                const std::vector<int64_t> p(pivots.begin(), pivots.end());
                const int64_t columns = 1, rows = m;
                ksv::luspxm<T, int64_t>(&columns, &rows, y.data(), &rows, p.data());
            }
            EXPECT_EQ(y, natural) << "width " << width;
        }
    }
}

/// The pivot pass between two split steps of an LDL solve, on one column of each real build.
/// Supernodes of widths 4, 2 and 3; the reference exchanges rows as a lower Bunch-Kaufman factor
/// records them (a negative pair moves the block's second row), or, with diagonal pivots, as
/// LAPACK's interchanges 1 to w - 1.
template <Real T, Index I>
void expect_permutations_between_steps() {
    // One-based, with a closing entry of n + 1: the differences 4, 2 and 3 are the widths.
    const std::vector<I> first_column{1, 5, 7, 10};
    // Indexed by mode. Each pivot is a one-based row within its own supernode, so the 2 at the
    // start of the second supernode means row 6 of the whole column.
    const std::vector<std::vector<I>> pivots_by_mode{{3, -4, -4, 4, 2, 2, 2, 3, 3},
                                                     {4, 3, 4, 4, 2, 2, 3, 3, 3}};
    const I count = 3, n = 9;
    const std::vector<T> x = Random(11).vector<T>(n);
    for (const I mode : {0, 1}) {
        const std::vector<I>& pivots = pivots_by_mode[mode];
        // Zero-based row pairs of the whole column, in the order in which the forward pass makes
        // them.
        std::vector<std::pair<int64_t, int64_t>> exchanges;
        for (I s = 0; s < count; ++s) {
            const int64_t f = first_column[s] - 1, w = first_column[s + 1] - 1 - f;
            for (int64_t k = 0; k < (mode == 0 ? w : w - 1); ++k) {
                const I p = pivots[f + k];
                // A negative pivot covers two columns, so k steps to the second before the
                // exchange is recorded. In the first supernode, k = 1 with pivot -4 becomes k = 2
                // and records (2, 3); the loop then goes on at k = 3.
                if (p < 0) ++k;
                exchanges.emplace_back(f + k, f + std::abs(p) - 1);
            }
        }
        // An exchange is its own inverse, so running the same list backwards undoes it. The order
        // matters because exchanges share rows, such as (6, 7) and (7, 8) in mode 0.
        std::vector<T> applied = x, undone = x;
        for (const auto& [a, b] : exchanges) std::swap(applied[a], applied[b]);
        for (auto e = exchanges.rbegin(); e != exchanges.rend(); ++e) {
            std::swap(undone[e->first], undone[e->second]);
        }
        for (const I preceding : {0, 1}) {
            for (const I following : {0, 1}) {
                std::vector<T> y = x;
                ksv::fdb_permutations<T, I>(&mode, &preceding, &following, &count,
                                            first_column.data(), pivots.data(), y.data());
                // The pass acts only when the two flags differ: it applies the exchanges when just
                // the following flag is set and undoes them when just the preceding one is. Equal
                // flags must leave the column alone.
                const std::vector<T>& expected = preceding == following ? x
                                                 : following            ? applied
                                                                        : undone;
                EXPECT_EQ(y, expected) << "mode " << mode << ", steps " << preceding << following;
                // The library's pass, which takes its arguments by value.
                y = x;
                ksv::fdb_perm_zrc<T, I>(mode, preceding, following, count, first_column.data(),
                                        pivots.data(), y.data(), I(1));
                EXPECT_EQ(y, expected) << "mode " << mode << ", steps " << preceding << following;
            }
        }
        // Guards the test data: if the pivots moved nothing, a pass that does nothing would
        // satisfy every check above.
        EXPECT_NE(applied, x);
    }
}

TEST(SolveRoutines, PermutationsBetweenStepsMatchPlainLoops) {
    expect_permutations_between_steps<double, int64_t>();
    expect_permutations_between_steps<float, int64_t>();
    expect_permutations_between_steps<double, int32_t>();
    expect_permutations_between_steps<float, int32_t>();
}

/// Position i of the factor's order holds row perm2[perm[i]] of the caller's, scaled by that row.
TEST(SolveRoutines, ComplexScatterMovesAndScalesEveryColumn) {
    using T = complex_double;
    using I = int32_t;
    const I n = 9, nrhs = 3, first = 1;
    std::vector<I> perm(n), perm2(n);
    // Both are one-based permutations. perm is 1, 5, 9, 4, 8, 3, 7, 2, 6, which repeats nothing
    // because 4 and 9 share no factor; perm2 runs from 9 down to 1.
    for (I i = 0; i < n; ++i) perm[i] = (4 * i) % n + 1, perm2[i] = n - i;
    std::vector<double> scale(2 * n);
    // The first n factors, 1 to 9, belong to one side and the next n, 10 to 18, to the other. All
    // differ, so a factor from the wrong row or half shows.
    for (I i = 0; i < 2 * n; ++i) scale[i] = 1 + i;
    const std::vector<T> x = Random().vector<T>(n * nrhs);
    for (I type : {complex_symmetric, complex_unsymmetric}) {
        for (I trans : {0, 1}) {
            for (I divide : {0, 1}) {
                SCOPED_TRACE(::testing::Message()
                             << "type " << type << ", trans " << trans << ", divide " << divide);
                // Only the rows of a transposed unsymmetric solve go through perm2.
                const bool row_side = type == complex_unsymmetric && trans == 1;
                std::vector<T> expected(n * nrhs);
                for (I j = 0; j < nrhs; ++j) {
                    for (I i = 0; i < n; ++i) {
                        // For i = 0, perm gives row 1. On the row side perm2 turns that into row
                        // 9, index 8, scaled by scale[17] = 18; otherwise it is index 0, scaled by
                        // scale[0] = 1.
                        const I row = (row_side ? perm2[perm[i] - 1] : perm[i]) - 1;
                        const double s = scale[row + (row_side ? n : 0)];
                        expected[j * n + row] = divide ? x[j * n + i] / s : x[j * n + i] * s;
                    }
                }
                // b starts as NaN so that a row the scatter misses is seen; in_place starts as the
                // source because that placement overwrites it.
                std::vector<T> b(n * nrhs, test::nan<T>), in_place = x, w(n);
                // More parts than there are columns. The routine writes the count back, and it
                // must come down to nrhs = 3.
                I parts = 8;
                const I bound = 5, scaling = 1;
                for (I placement : {place_in_b, place_in_x}) {
                    // The temporary copy of x lives until the call returns, so the first placement
                    // cannot alter the source used for the expected values.
                    ksv::scatter<T, I>(
                        &placement, &parts, &n, &type, &nrhs,
                        placement == place_in_b ? std::vector<T>(x).data() : in_place.data(),
                        b.data(), w.data(), perm.data(), scale.data(), perm2.data(), &bound,
                        &scaling, &divide, &first, &trans);
                }
                EXPECT_EQ(parts, nrhs);
                EXPECT_LE(test::distance(b, expected), 1e-15);
                // In place, the rows stay where they are when the whole range moves.
                for (I j = 0; j < nrhs; ++j) {
                    for (I i = 0; i < n; ++i) {
                        const I row = (row_side ? perm2[perm[i] - 1] : perm[i]) - 1;
                        EXPECT_NEAR(std::abs(in_place[j * n + row] - expected[j * n + row]), 0,
                                    1e-15);
                    }
                }
            }
        }
    }
}

TEST(SolveRoutines, CopySumCoversTheRowsOfItsSupernodes) {
    using T = double;
    using I = int64_t;
    // Supernodes of 2, 3 and 1 block columns.
    const std::vector<I> first_column = {1, 3, 6, 7};
    const std::vector<T> copy = Random().vector(14);
    // Scalars per block column. Six block columns need at most 12 entries, so the last two of the
    // 14 lie beyond every supernode.
    for (I block : {1, 2}) {
        std::vector<T> rhs(14, 1), expected = rhs;
        // Supernodes 2 to 3 hold block columns 3 to 6. With blocks of 2 that is scalars 4 to 11,
        // counted from zero; the others must keep their 1.
        for (int64_t i = 2 * block; i < 6 * block; ++i) expected[i] += copy[i];
        ksv::copy_rhs_omp_to_rhs<T, I>(block, first_column.data(), 2, 3, rhs.data(), copy.data(),
                                       block);
        EXPECT_EQ(rhs, expected) << "block " << block;
    }
    // Variable blocks of 1, 2, 1, 3, 1 and 2 scalars, from 1.
    const std::vector<int64_t> block_start = {1, 2, 4, 5, 8, 9, 11};
    std::vector<T> rhs(10, 1), expected = rhs;
    // Supernodes 1 to 2 hold block columns 1 to 5, and the sixth starts at scalar 9, so the first
    // eight scalars are summed.
    for (int64_t i = 0; i < 8; ++i) expected[i] += copy[i];
    ksv::copy_rhs_omp_to_rhs_vbsr<T, I>(1, first_column.data(), 1, 2, rhs.data(), copy.data(),
                                        block_start.data());
    EXPECT_EQ(rhs, expected);
}

TEST(SolveRoutines, PanelCountersRiseAndFall) {
    // The four functions share one signature whatever their template arguments, so one list can
    // hold them beside the step each should make.
    for (const auto& [counter_of, stride] : {std::pair{ksv::get_panel<double, int64_t>, 1},
                                             {ksv::get_inv_panel<double, int64_t>, -1},
                                             {ksv::get_panel<double, int32_t>, 1},
                                             {ksv::get_inv_panel<double, int32_t>, -1}}) {
        int64_t counter = 10, result = -7;
        for (int32_t selector : {0, 1}) {
            // The result is the counter before its step: a rising counter hands out 10 and 11 and
            // ends at 12, a falling one hands out 10 and 9 and ends at 8.
            const int64_t before = counter;
            counter_of(&result, &counter, selector);
            EXPECT_EQ(result, before);
            EXPECT_EQ(counter, before + stride);
        }
        // Selector 2 must leave the counter where the two earlier calls put it.
        counter_of(&result, &counter, 2);
        EXPECT_EQ(counter, 10 + 2 * stride);
    }
}

/// The parallel driver pairs its leaves level by level, so their count must be a power of two.
TEST(SolveRoutines, ParallelWholeSolveRefusesAnOddLeafCount) {
    using T = double;
    using I = int32_t;
    // The driver is called directly on the record and stored factor, so analysis and factorization
    // have to run first.
    Solver<T, I> solver(grid_matrix<T>(real_unsymmetric, {8}));
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    const Record<I>& r = solver.record();
    const StoredFactor<I>& f = *r.factor();
    const std::vector<T> b = Random().vector(r.scalar_order);
    // Three counts to refuse, then the count the analysis itself chose, which must be served from
    // the same factor.
    for (I leaves : {0, 3, 6, r.supernode_range_count}) {
        std::vector<T> x = b;
        std::vector<I> marks(r.supernode_count);
        const I one = 1, rows = ceil_div(r.largest_height, r.block_size);
        const I factor_form = r.pivoting_option(), symmetry_kind = 1, step = 0, mode = 0;
        // A value that is neither expected outcome, so a driver that never sets its error is
        // caught.
        I error = 99;
        ksv::blkslv_omp_zrc<T, I>(
            &r.block_size, &r.graph_order, &one, &one, &rows, &r.supernode_count,
            r.supernode_first_column.data(), r.supernode_row_pointer.data(),
            r.supernode_row_indices.data(), r.factor_column_pointer.data(),
            f.factor_l_values.template as<T>(), r.factor_u_column_pointer.data(),
            f.factor_u_values.template as<T>(), f.supernode_pivots.data(),
            f.supernode_pivot_aux.data(), x.data(), &f.kernel_option, &leaves,
            r.tree_distribution.data(), marks.data(), &factor_form, &r.unsymmetric_structure,
            &symmetry_kind, &step, &mode, &error);
        const bool served = leaves == r.supernode_range_count;
        EXPECT_EQ(error, served ? 0 : ksv_bad_input) << leaves;
        // A refusal must come before the right-hand side is touched; a served solve must change
        // it.
        EXPECT_EQ(x == b, !served) << leaves;
    }
}

}  // namespace
}  // namespace zul::solver
