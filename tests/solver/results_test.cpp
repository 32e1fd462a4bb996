// What a factorization hands out, against dense LAPACK: Schur complements, inertia and inverses.
#include "tests/solver/solves.h"
#include "tests/solver/stored_factor.h"
#include "tests/support/checks.h"
#include "tests/support/machine.h"

namespace zul::solver {
namespace {

using Dense = Matrix<complex_double>;
using Rows = std::vector<int64_t>;

// Entry (i, j) of the part is entry (rows[i], columns[j]) of the whole, so the lists may be in any
// order, and an empty list gives a part with no rows or no columns. The part is complex double
// whatever T is, which lets one set of LAPACK calls serve both value types.
template <Value T>
Dense submatrix(const SparseMatrix<T>& a, const Rows& rows, const Rows& columns) {
    const Matrix<T> whole = a.dense();
    Dense part(rows.size(), columns.size());
    part.for_each([&](int64_t i, int64_t j, complex_double& x) { x = whole(rows[i], columns[j]); });
    return part;
}

// The complement of the flagged rows, ascending. The binary search needs `flagged` in ascending
// order. With nothing flagged the result is 0 to n - 1, which is how the tests below get a list of
// all rows.
Rows rows_without(int64_t n, const Rows& flagged) {
    Rows rest;
    for (int64_t i = 0; i < n; ++i) {
        if (!std::ranges::binary_search(flagged, i)) rest.push_back(i);
    }
    return rest;
}

// The Schur complement A22 - A21 A11^-1 A12, where the flagged rows and columns are block 2 and
// the rest are block 1. The block keeps the order of `flagged`.
template <Value T>
Dense reference_schur(const SparseMatrix<T>& a, const Rows& flagged) {
    const Rows rest = rows_without(a.order(), flagged);
    Dense a11 = submatrix(a, rest, rest), a12 = submatrix(a, rest, flagged);
    // A11 and A12 both have n rows, so one leading dimension serves both in the call below.
    const int n = rest.size(), k = flagged.size(), ld = a11.ld;
    std::vector<int> pivots(n);
    int info = 0;
    // zgesv overwrites a12 with A11^-1 A12, and that product is what the next statement multiplies
    // by A21. The blocks A21 and A22 are cut from the matrix afresh, so the overwriting doesn't
    // touch them.
    zgesv_(&n, &k, a11.data(), &ld, pivots.data(), a12.data(), &ld, &info);
    return test::reference_gemm(Op::none, Op::none, -1, submatrix(a, flagged, rest), a12, 1,
                                submatrix(a, flagged, flagged));
}

// Factors with the given rows flagged and compares the block handed out with `expected`. It is
// read either as a dense array from solver.x or, if `compressed`, from three row-compressed
// arrays. `settings` comes by value because the mode is appended to it.
template <Value T>
void check_schur(const SparseMatrix<T>& a, const Rows& flagged, const Dense& expected,
                 Settings settings, int mode, bool compressed) {
    settings.push_back({entry_schur_mode, mode});
    Solver<T, int64_t> solver(a, settings);
    solver.flag_rows(flagged);
    ASSERT_EQ(solver.run(phase_analyse), 0);
    const int64_t k = flagged.size();
    // Room for a full k x k block; a symmetric type fills less of it. The arrays are handed over
    // after the analysis and before the factorization that writes their contents, so they have to
    // live until the comparison below.
    std::vector<int64_t> pointer(k + 1), columns(k * k);
    std::vector<T> values(k * k);
    if (compressed)
        zul_ksv_quarven_schur_rows(solver.handle, pointer.data(), columns.data(), values.data());
    // Out of core, the matrix is factored once, then again with the panel limit set to 500
    // elements. The comparison sees the result of the second run.
    if (solver.record().out_of_core()) {
        ASSERT_EQ(solver.run(phase_factor), 0);
        solver.record().ooc_chunk_state.panel_element_limit = 500;
    }
    ASSERT_EQ(solver.run(phase_factor), 0);

    Dense found(k, k), wanted = expected;
    found.for_each([&](int64_t i, int64_t j, complex_double& x) {
        // A compressed row of a symmetric type stops at the diagonal: for k = 3 the rows hold 1, 2
        // and 3 entries. An unsymmetric one has k entries in each row.
        const int64_t length = is_unsymmetric(a.type) ? k : i + 1;
        if (!compressed) {
            // The dense block lies in solver.x row by row, so entry (i, j) is at i * k + j.
            x = solver.x[i * k + j];
        } else if (j < length) {
            // A row's columns have to be 0, 1, 2 and so on without gaps, counted from zero within
            // the block. A failed assertion returns from the lambda alone, so the walk goes on
            // with the next entry.
            ASSERT_TRUE(pointer[i + 1] - pointer[i] == length && columns[pointer[i] + j] == j);
            x = values[pointer[i] + j];
        } else {
            // This entry lies above the diagonal and isn't handed out, so it is cleared in the
            // copy of the reference, and the comparison covers the stored triangle.
            wanted(i, j) = 0;
        }
    });
    EXPECT_LT(test::distance(found, wanted), 100 * epsilon<T>);
    // In this mode the factor has to be usable too, so its product is compared with the matrix.
    if (mode == schur_and_factor) {
        EXPECT_TRUE(multiplies_back(solver, a));
    }
}

template <class T>
class Results : public ::testing::Test {};
using Types = ::testing::Types<float, complex_double>;
TYPED_TEST_SUITE(Results, Types);

TYPED_TEST(Results, SchurComplementMatchesLapack) {
    const Settings ways[] = {{},
                             {{entry_blocks, -80}},
                             {{entry_out_of_core, 1}},
                             {{entry_test_switch, 1}},
                             {{entry_road, road_static}}};
    for (int type : matrix_types<TypeParam>()) {
        const auto a = grid_matrix<TypeParam>(type, {8, {3}});
        // None, a few, and so many that the block takes several supernodes.
        Rows many;
        for (int64_t i = 0; i < a.order(); ++i) {
            if (i % 10 != 3) many.push_back(i);
        }
        // Each list is ascending, as rows_without requires. `many` leaves one row in ten to be
        // eliminated, those with i % 10 == 3.
        for (const Rows& flagged : {Rows{}, Rows{0, 17, 18, 95, 160}, many}) {
            if (test::sanitized && flagged == many && is_definite(type)) continue;
            const Dense expected = reference_schur(a, flagged);
            for (const Settings& way : ways) {
                for (int mode : {schur_only, schur_and_factor}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "type " << type << ", k " << flagged.size() << ", way "
                                 << &way - ways << ", mode " << mode);
                    // The compressed arrays are used for the ways at odd positions, 1 and 3, when
                    // the factor isn't kept; the other combinations read the dense block.
                    check_schur(a, flagged, expected, way, mode,
                                mode == schur_only && (&way - ways) % 2 == 1);
                }
            }
            // The out-of-core way is at position 2, so the loop above reads its block in dense
            // form; this call adds the compressed one.
            check_schur(a, flagged, expected, {{entry_out_of_core, 1}}, schur_only, true);
        }
    }
}

// With every row flagged there is no A11 to eliminate, so the expected block is the matrix itself,
// taken without a LAPACK solve.
TYPED_TEST(Results, SchurComplementOfAllRowsIsTheMatrix) {
    const auto a = grid_matrix<TypeParam>(matrix_types<TypeParam>()[1], {3});
    const Rows all = rows_without(a.order(), {});
    check_schur(a, all, submatrix(a, all, all), {}, schur_and_factor, false);
}

/// The trailing block in a part of the matrix of its own, whose tree is not the largest one.
TYPED_TEST(Results, SchurComplementOfASeparatePart) {
    for (int type : matrix_types<TypeParam>()) {
        // Above the order that gets a static tree.
        const auto large = grid_matrix<TypeParam>(type, {test::sanitized ? 8 : 23, {2}});
        const auto small = grid_matrix<TypeParam>(type, {3, {2}, false, 7});
        SparseMatrix<TypeParam> a(type, large.order() + small.order());
        for (const auto* part : {&large, &small}) {
            const int64_t shift = part == &large ? 0 : large.order();
            for (int64_t i = 0; i < part->order(); ++i) {
                // Rows and columns move by the same shift, so the matrix is block diagonal and no
                // entry couples the two parts.
                for (const auto& [j, value] : part->rows[i]) a.rows[shift + i][shift + j] = value;
            }
        }
        // Both rows belong to the small part, which comes last.
        const Rows flagged = {a.order() - 5, a.order() - 2};
        const Dense expected = reference_schur(a, flagged);
        for (const Settings& way :
             {Settings{}, {{entry_road, road_static}}, {{entry_out_of_core, 1}}}) {
            for (int mode : {schur_only, schur_and_factor}) {
                SCOPED_TRACE(::testing::Message() << "type " << type << ", mode " << mode);
                check_schur(a, flagged, expected, way, mode, false);
            }
        }
    }
}

TYPED_TEST(Results, InertiaMatchesLapack) {
    for (int pivoting : {0, 1}) {
        const auto a =
            grid_matrix<TypeParam>(matrix_types<TypeParam>()[1], {7, {3, 2}, pivoting == 1});
        const Rows all = rows_without(a.order(), {});
        Dense dense = submatrix(a, all, all);
        // zheev needs at least 2n - 1 complex and 3n - 2 real work entries, so 3n is enough for
        // both.
        const int n = a.order(), room = 3 * n;
        std::vector<double> eigenvalues(n), real_work(room);
        std::vector<complex_double> work(room);
        int info = 0;
        zheev_("N", "L", &n, dense.data(), &n, eigenvalues.data(), work.data(), &room,
               real_work.data(), &info, 1, 1);
        // The rest of the eigenvalues are counted as negative below, which takes the matrix to be
        // nonsingular.
        const int positive = std::ranges::count_if(eigenvalues, [](double w) { return w > 0; });

        for (const auto& driver :
             Settings{{entry_road, 0}, {entry_road, road_static}, {entry_out_of_core, 1}}) {
            // The entry for positive eigenvalues goes in as 1 and comes back as the count. The
            // second phase of the loop below factors again on the same handle, with the first
            // count still in that entry, and has to give the same numbers.
            Solver<TypeParam> solver(
                a, {driver, {entry_pivoting, pivoting}, {entry_positive_eigenvalues, 1}});
            for (int phase : {phase_analyse_factor, phase_factor}) {
                ASSERT_EQ(solver.run(phase), 0);
                EXPECT_EQ(solver.parameters[entry_positive_eigenvalues], positive);
                EXPECT_EQ(solver.parameters[entry_negative_eigenvalues], n - positive);
            }
        }
    }
}

TEST(Inverses, UndoTheLowerTriangles) {
    for (int type : matrix_types<double>()) {
        for (const auto& way :
             Settings{{entry_blocks, 0}, {entry_blocks, -80}, {entry_out_of_core, 1}}) {
            const auto a = grid_matrix<double>(type, {7, {4, 2}, true});
            Solver<double> solver(a, {way, {entry_invert_diagonal_blocks, 1}, {entry_pivoting, 1}});
            ASSERT_EQ(solver.run(phase_analyse_factor), 0);
            // The inverses lie one after another in the order of the panels, n * n values each.
            // `next` runs on from panel to panel, so a panel that was skipped would shift the ones
            // after it.
            const double* next = solver.record().inverse_values.as<double>();
            for (const DensePanel& panel : dense_factor(solver.record(), a).panels) {
                const int64_t n = panel.l.cols;
                Matrix<double> l(n, n), inverse(n, n);
                inverse.for_each([&](int64_t, int64_t, double& x) { x = *next++; });
                l.for_each([&](int64_t i, int64_t j, double& x) {
                    // For the types that aren't definite, L has a unit diagonal and the stored
                    // diagonal isn't part of it, so 1 takes its place.
                    x = i < j ? 0 : i == j && !is_definite(type) ? 1 : panel.l(i, j).real();
                });
                // A negative row pivot at k marks a 2 x 2 pivot on k and k + 1. The entry that
                // couples the two belongs to the pivot block and not to L, so it is cleared, and
                // the walk steps over both columns.
                for (int64_t k = 0; k < n; k += panel.row_pivots[k] < 0 ? 2 : 1) {
                    if (panel.row_pivots[k] < 0) l(k + 1, k) = 0;
                }
                ASSERT_TRUE(
                    test::near(test::product(l, inverse), Matrix<double>::identity(n), 100));
            }
        }
    }
}

}  // namespace
}  // namespace zul::solver
