// The library's routines and options that the entry does not reach.
#include "platform/solver/drivers.h"
#include "platform/solver/step.h"
#include "tests/solver/stored_factor.h"
#include "tests/support/machine.h"
#include "zul/service.h"

namespace zul::solver {
namespace {

using I = int32_t;

/// The queue driver on the arrays of a factored handle; a test changes some of them first.
template <Value T>
struct QueueCall {
    // The record is held by reference, so run() overwrites the factor in the solver's own handle,
    // and the solver must outlive this object. It is declared first because the initialisers below
    // read it.
    Record<I>& r;
    std::vector<T> values;
    I block_size = r.block_size;
    // The map arrays are copies, so map_whole_blocks can rewrite them and leave the record's own
    // maps as the analysis made them.
    std::vector<I> map_pointer{r.value_map_column_pointer.begin(),
                               r.value_map_column_pointer.end()};
    std::vector<int64_t> map_position{r.value_map_position.begin(), r.value_map_position.end()};
    std::vector<I> map_source{r.value_map_source.begin(), r.value_map_source.end()};
    std::vector<int64_t> block_pointer{};
    std::vector<T> matrix_diagonal = std::vector<T>(r.scalar_order);
    std::vector<T> factor_diagonal = std::vector<T>(r.scalar_order);

    // Factors again into the handle's storage, reusing its analysis, and returns what the driver
    // wrote to error. A test then reads the new factor through dense_factor on the same record.
    I run() {
        const auto f = factorization_of<T>(r);
        // Bytes of 0xff make each real number in the factor a NaN, so an entry that the driver
        // fails to write spoils the later product check instead of passing with its old, correct
        // value.
        std::ranges::fill(r.factor()->factor_l_values, std::byte{0xff});
        std::vector<I> done(r.supernode_count);
        const I zero = 0, one = 1;
        // The 99 shows up in a test if the driver returns without setting error.
        I error = 99, counters[3];
        // Both drivers take the same long argument list; the one for variable blocks takes five
        // more at its end, which arrive through the pack.
        const auto call = [&](auto driver, auto... blocks) {
            driver(nullptr, nullptr, values.data(), nullptr, &r.graph_order, &r.supernode_count,
                   nullptr, r.supernode_row_pointer.data(), r.supernode_row_indices.data(),
                   r.factor_column_pointer.data(), f.factor_l_values, nullptr, nullptr,
                   &r.work_size, nullptr, r.supernode_update_count.data(),
                   r.update_list_pointer.data(), r.column_supernode.data(),
                   r.supernode_first_column.data(), f.supernode_pivots, map_pointer.data(),
                   map_position.data(), map_source.data(), f.map.column_input_index.data(), nullptr,
                   nullptr, &error, nullptr, r.factor_u_column_pointer.data(), f.factor_u_values,
                   r.value_map_u_column_pointer.data(), r.value_map_u_position.data(),
                   f.supernode_pivot_aux, counters, &f.pivot_threshold, nullptr, &f.kernel_option,
                   &zero, counters + 1, counters + 2, nullptr, done.data(),
                   r.update_list_supernode.data(), r.update_list_row_count.data(),
                   &r.unsymmetric_structure, &f.pivoting_option, &f.map.conjugation_sign, &zero,
                   &zero, nullptr, matrix_diagonal.data(), factor_diagonal.data(), &one,
                   &block_size, r.supernode_processing_order.data(), blocks...);
        };
        if (r.vbsr_switch) {
            call(ksv::blkl_ll_vbsr<T, I>, nullptr, r.vbsr_value_pointer.data(),
                 r.vbsr_row_offset.data(), block_pointer.data(), r.vbsr_block_first_column.data());
        } else {
            call(ksv::blkl_ll<T, I>);
        }
        return error;
    }

    /// Replaces the scalar map of variable blocks by one of whole blocks, every other one mirrored.
    void map_whole_blocks(const Matrix<complex_double>& permuted) {
        // Walks column j from its diagonal down the panel. In a panel whose first column is 3,
        // column 4 starts at entry 1, its diagonal; entry 2 is then mirrored and entry 3 is not. A
        // mirrored block gets a negative position and is read from the other triangle, so permuted
        // must hold both triangles.
        const Structure<I> structure = r.structure();
        block_size = 2;
        values.clear();
        map_position.clear();
        map_source.clear();
        for (I j = 1; j <= r.graph_order; ++j) {
            const Panel<I> panel = structure.panel(r.column_supernode[j - 1]);
            for (int64_t entry = j - panel.first; entry < panel.row_count; ++entry) {
                const bool diagonal = panel.rows[entry] == j,
                           mirrored = !diagonal && entry % 2 == 0;
                map_position.push_back((structure.factor_column_pointer[j] + entry) *
                                       (mirrored ? -1 : 1));
                map_source.push_back(map_source.size() + 1);
                // A zero-based start in values, unlike the sources and column pointers, which
                // count from one. It is taken before the block's scalars are appended.
                block_pointer.push_back(values.size());
                const I row = mirrored ? j : panel.rows[entry],
                        column = mirrored ? panel.rows[entry] : j;
                // The scalars of a block go in column by column, for a mirrored block too, whose
                // row and column have been swapped above.
                for (int64_t c = structure.scalar_start(column);
                     c < structure.scalar_start(column + 1); ++c) {
                    for (int64_t i = structure.scalar_start(row);
                         i < structure.scalar_start(row + 1); ++i) {
                        values.push_back(permuted(i, c));
                    }
                }
            }
            // One past the last source of column j, counted from one, which is also where column j
            // + 1 starts. Element 0 keeps the value copied from the record.
            map_pointer[j] = map_source.size() + 1;
        }
    }
};

using Z = complex_double;

TEST(QueueDriver, HandsOutBothDiagonals) {
    for (int type : matrix_types<Z>()) {
        const auto a = grid_matrix<Z>(type, {6});
        Solver<Z> solver(a);
        ASSERT_EQ(solver.run(phase_analyse_factor), 0);
        QueueCall<Z> call{solver.record(), solver.matrix.values};
        ASSERT_EQ(call.run(), 0);
        const DenseFactor factor = dense_factor(solver.record(), a);
        // Run on the factor that the call has just written, so this also shows that no NaN from
        // the fill is left where the product reads.
        ASSERT_TRUE(factor.multiplies_back(epsilon<Z>));
        for (const DensePanel& panel : factor.panels) {
            for (int64_t c = 0; c < panel.l.cols; ++c) {
                const int64_t j = panel.rows[c];
                const Z pivot = panel.l(c, c);
                // A definite factor stores the root of the pivot on the diagonal of L, so a stored
                // 3 must be handed out as 9. The other types store the pivot itself.
                ASSERT_EQ(call.factor_diagonal[j], is_definite(type) ? pivot * pivot : pivot);
                ASSERT_EQ(call.matrix_diagonal[j], is_unsymmetric(type) ? 0 : factor.matrix(j, j));
            }
        }
    }
}

TEST(QueueDriver, CopiesWholeVariableBlocksAndCountsScalars) {
    const auto a = grid_matrix<Z>(hermitian_positive_definite, {6, {2, 4, 1, 3}});
    Solver<Z> solver(a, {{entry_blocks, -90}});
    ASSERT_EQ(solver.run(phase_analyse_factor), 0);
    // A separate dense copy in factor order. The loop below changes its signs without touching the
    // solver's input.
    Matrix<Z> permuted = dense_factor(solver.record(), a).matrix;
    QueueCall<Z> call{solver.record(), {}};
    call.map_whole_blocks(permuted);
    ASSERT_EQ(call.run(), 0);
    const DenseFactor factor = dense_factor(solver.record(), a);
    EXPECT_TRUE(factor.multiplies_back(epsilon<Z>));
    // The diagonal has one element for each scalar, not for each block, so its last element must
    // belong to the last scalar of the last panel.
    const Matrix<Z>& last = factor.panels.back().l;
    EXPECT_EQ(call.factor_diagonal.back(), last.values.back() * last.values.back());

    // With one diagonal entry negated, the leading part before j is still positive definite, so
    // elimination has to fail at j itself. The driver must report that scalar in the caller's
    // numbering, counted from one.
    for (int64_t j : {5, 40, 41, 80}) {
        permuted(j, j) *= -1;
        QueueCall<Z> failing{solver.record(), {}};
        failing.map_whole_blocks(permuted);
        EXPECT_EQ(failing.run(), solver.record().scalar_permutation()[j] + 1);
        // Undone so that the next round again has exactly one negative diagonal entry.
        permuted(j, j) *= -1;
    }
}

TEST(QueueDriver, NamesTheFailingScalarColumn) {
    for (int block : {1, 3}) {
        auto a = grid_matrix<double>(real_positive_definite, {6, {3}});
        // With blocks of 3, scalar 49 is the second of block 16, both counted from zero. The
        // driver must still answer with scalar column 50, not with a block number.
        a.set(49, 49, -1);
        Solver<double> solver(a, {{entry_blocks, block}});
        ASSERT_EQ(solver.run(phase_analyse_factor), ksv_not_positive_definite);
        EXPECT_EQ((QueueCall<double>{solver.record(), solver.matrix.values}.run()), 50);
    }
}

TEST(DiagonalSystem, CountsSignsAndSolves) {
    using Values = std::vector<float>;
    // Two rows and two right-hand sides, b = {2, 8, 6, 12}. Dividing by {2, -4} gives {1, -2, 3,
    // -3}. Copy 1 also puts the solution in b, while copy 2 leaves b alone. With solve or parts at
    // 0 the signs are counted and nothing is divided. A NaN counts as negative, and a zero in row
    // 2 gives error -2 and leaves both vectors untouched.
    const struct {
        Values d;
        I solve, copy, parts;
        I error, positives, negatives;
        Values b, x;
    } cases[] = {{{2, -4}, 1, 1, 5, 0, 1, 1, {1, -2, 3, -3}, {1, -2, 3, -3}},
                 {{2, 4}, 1, 2, 1, 0, 2, 0, {2, 8, 6, 12}, {1, 2, 3, 3}},
                 {{2, 4}, 1, 1, 0, 0, 2, 0, {7, 7, 7, 7}, {7, 7, 7, 7}},
                 {{NAN, 4}, 0, 1, 1, 0, 1, 1, {2, 8, 6, 12}, {7, 7, 7, 7}},
                 {{-1, -0.0f}, 1, 1, 1, -2, 0, 1, {2, 8, 6, 12}, {7, 7, 7, 7}}};
    for (const auto& c : cases) {
        // The 7s are no quotient in the table, so they reveal whether x was written.
        Values b = {2, 8, 6, 12}, x(4, 7);
        const I two = 2;
        I error, positives, negatives;
        // The call takes copy before solve, the reverse of their order in the table.
        ksv::zul_ksv_lp64_sp_diag_quarven(&two, &two, nullptr, nullptr, c.d.data(), b.data(),
                                          x.data(), &error, &c.copy, &c.solve, &c.parts, &positives,
                                          &negatives);
        EXPECT_EQ(std::tie(error, positives, negatives, b, x),
                  std::tie(c.error, c.positives, c.negatives, c.b, c.x));
    }
}

TEST(DiagonalSystem, DividesByTinyAndConjugatedComplexValues) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    // The square of tiny underflows to zero and its reciprocal overflows, so a quotient formed
    // through either would be lost. The exact answer is 4 * tiny / (i * tiny) = -4i, or 4i with
    // the divisor conjugated.
    const Z d[] = {{0, 1}, {0, tiny}, 0};
    const int64_t one = 1, two = 2, three = 3;
    int64_t error;
    for (const int64_t conjugated : {0, 1}) {
        Z b[] = {1, 4 * tiny, 1}, x[3];
        ksv::zul_ksv_c_diag_quarven(&two, &one, nullptr, nullptr, d, b, x, &error, &one, &one, &one,
                                    &conjugated);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(b[0], Z(0, conjugated ? 1 : -1));
        EXPECT_EQ(b[1], Z(0, conjugated ? 4 : -4));
        // The third row brings in the zero divisor, reported by its number counted from one and
        // negated. b already holds the first call's quotients here, which is why the error alone
        // is checked.
        ksv::zul_ksv_c_diag_quarven(&three, &one, nullptr, nullptr, d, b, x, &error, &one, &one,
                                    &one, &conjugated);
        EXPECT_EQ(error, -3);
    }
}

TEST(ThreadQueries, FollowTheOverrideOrAreFixed) {
    // The override is put back at the end, so that later tests on this thread keep their own
    // count.
    const int previous = zul_serv_set_num_threads_local(5);
    int64_t threads = 0, in_region = 0, position = 0, counters[] = {5, int64_t{1} << 40};
    int32_t narrow = 0, narrow_in_region = 0;
    EXPECT_EQ(ksv::zul_ksv_ksv_get_num_threads(&threads), 5);
    EXPECT_EQ(ksv::zul_ksv_lp64_ksv_get_num_threads(&narrow), 5);
    ksv::zul_ksv_ksv_get_omp_num_threads(&in_region);
    ksv::zul_ksv_lp64_ksv_get_omp_num_threads(&narrow_in_region);
    EXPECT_TRUE(threads == 5 && narrow == 5 && in_region == 1 && narrow_in_region == 1);
    EXPECT_TRUE(ksv::zul_ksv_lp64_quarven_max_threads() == 1 &&
                ksv::zul_ksv_quarven_max_threads() == 1 && ksv::zul_ksv_get_dynamic_quarven() == 1);
    zul_serv_set_num_threads_local(previous);

    // Counter 2, counted from one, is counters[1]. Its old value 2^40 goes to position, the raised
    // value is returned and stored, and the first counter stays 5. The number does not fit in 32
    // bits, so a narrowed counter would show.
    EXPECT_EQ(ksv::zul_ksv_lp64_sp_get_jpanel(2, &position, counters), (int64_t{1} << 40) + 1);
    EXPECT_TRUE(position == int64_t{1} << 40 && counters[0] == 5 && counters[1] == position + 1);
}

}  // namespace
}  // namespace zul::solver
