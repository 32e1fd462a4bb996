// The solve kernels, called by name on factors of the real factorization, against dense LAPACK.
#include <dlfcn.h>

#include <cstring>
#include <numeric>

#include "solver/kernel_choice.h"
#include "solver/solve_kernels.h"
#include "tests/solver/solves.h"
#include "tests/solver/stored_factor.h"
#include "tests/support/machine.h"

namespace zul::solver {
namespace {

// `ll` kernels sweep a range of supernodes as one task; `tl` kernels take a tree distribution and
// its leaf count. The two have different signatures, and Factored::run picks between them.
enum class Schedule { ll, tl };
// The storage decides the last arguments of a kernel: none for plain, the block size for fixed,
// and three offset arrays for variable.
enum class Storage { plain, fixed, variable };

/// A kernel's kind, and the factor and system it is for.
struct Member {
    // The part of the kernel's name between the storage prefix and the value suffix; kernel_name
    // puts it there unchanged.
    const char* kind;
    int type;
    // The value for entry_pivoting. With 1 the tests expect 2 x 2 pivots in the factor.
    int pivoting;
    int transposition;
};

// The later tests pick members by position (0 to 3 here, and 4 of the complex ones), so a new
// member goes at the end.
const Member real_members[] = {{"posdef", real_positive_definite, 0, solve_plain},
                               {"undef_di", real_indefinite, 0, solve_plain},
                               {"undef_bk", real_indefinite, 1, solve_plain},
                               {"unsym_n", real_unsymmetric, 0, solve_plain},
                               {"unsym_t", real_unsymmetric, 0, solve_transposed}};
// A Hermitian matrix equals its conjugate transpose, and a complex symmetric one its transpose.
// Each of those has therefore two distinct systems, plain and one other, while the unsymmetric
// type has three.
const Member complex_members[] = {{"posdef_n", hermitian_positive_definite, 0, solve_plain},
                                  {"posdef_t", hermitian_positive_definite, 0, solve_transposed},
                                  {"unsym_n", complex_unsymmetric, 0, solve_plain},
                                  {"unsym_t", complex_unsymmetric, 0, solve_transposed},
                                  {"unsym_ct", complex_unsymmetric, 0, solve_conjugate_transposed},
                                  {"undef_di_n", hermitian_indefinite, 0, solve_plain},
                                  {"undef_di_t", hermitian_indefinite, 0, solve_transposed},
                                  {"sym_di_n", complex_symmetric, 0, solve_plain},
                                  {"sym_di_ct", complex_symmetric, 0, solve_conjugate_transposed},
                                  {"undef_bk_n", hermitian_indefinite, 1, solve_plain},
                                  {"undef_bk_t", hermitian_indefinite, 1, solve_transposed},
                                  {"sym_bk_n", complex_symmetric, 1, solve_plain},
                                  {"sym_bk_ct", complex_symmetric, 1, solve_conjugate_transposed}};

template <Value T>
std::span<const Member> members() {
    if constexpr (Complex<T>) return complex_members;
    return real_members;
}

// Composes the symbol from the index width, precision, schedule, storage, kind and value type.
// Double with 64-bit indices, `ll`, plain and posdef gives zul_ksv_blkslv_ll_posdef_real; float
// with 32-bit indices, `tl`, fixed and unsym_n gives zul_ksv_lp64_sp_blkslv_tl_bsr_unsym_n_real.
template <Value T, Index I>
std::string kernel_name(Schedule schedule, Storage storage, const Member& member) {
    std::string name = sizeof(I) == 8 ? "zul_ksv_" : "zul_ksv_lp64_";
    if (std::same_as<real_t<T>, float>) name += "sp_";
    name += schedule == Schedule::ll ? "blkslv_ll_" : "blkslv_tl_";
    name += storage == Storage::plain ? "" : storage == Storage::fixed ? "bsr_" : "vbsr_";
    return name + member.kind + (Complex<T> ? "_cmplx" : "_real");
}

/// The settings that give a factor of this storage, and a matrix that shows its cases: row and
/// column interchanges, 2 x 2 pivots, supernodes from 1 to more than 20 wide, mixed blocks.
template <Value T>
SparseMatrix<T> matrix_for(const Member& member, Storage storage, Settings& settings) {
    // This replaces whatever the caller had in `settings`. A caller that wants the settings alone
    // can drop the matrix, as TreeLevelsAgreeWithOneTask does.
    settings = {{entry_road, road_static}, {entry_pivoting, member.pivoting}};
    // The definite types can't have a weak diagonal; the others get one so that the factorization
    // has to interchange.
    const bool weak = !is_definite(member.type);
    if (storage == Storage::variable) {
        settings.push_back({entry_blocks, -100});
        return grid_matrix<T>(member.type, {8, {1, 4, 2}, weak});
    }
    if (storage == Storage::fixed) {
        // The block size equals the grid's two unknowns per node.
        settings.push_back({entry_blocks, 2});
        return grid_matrix<T>(member.type, {12, {2}, weak});
    }
    return grid_matrix<T>(member.type, {12, {1, 2}, weak});
}

/// A factored handle, and calls of a kernel on its arrays by name.
template <Value T, Index I>
struct Factored {
    // The members are initialised in this order and each needs the one before: the solver is built
    // on `a`, `r` comes from the factored solver, `f` from `r`, and the marks take their length
    // from `r`. Reordering them would read a member before it exists.
    SparseMatrix<T> a;
    Solver<T, I> solver;
    Record<I>& r = factored(solver);
    const StoredFactor<I>& f = *r.factor();
    // One mark per supernode, but at least two, because run() writes the first two words on each
    // call.
    std::vector<I> marks = std::vector<I>(std::max<int64_t>(r.supernode_count, 2));
    I error = 0;

    // The solver is given the member `a` and not the parameter, whose contents have been moved
    // away. Since `r` and `f` refer to this object's own solver, a copy would still point at the
    // original.
    Factored(SparseMatrix<T> matrix, const Settings& settings)
        : a(std::move(matrix)), solver(a, settings) {}

    // Analyses and factors while the members are being initialised. It is static so that it can't
    // reach members that don't exist yet, and it uses EXPECT because ASSERT needs a function that
    // returns void.
    static Record<I>& factored(Solver<T, I>& solver) {
        EXPECT_EQ(solver.run(phase_analyse_factor), 0);
        return solver.record();
    }

    /// op(A)^-1 b in the factor's order, by LAPACK on the matrix that was factored.
    std::vector<complex_double> reference(int transposition, const std::vector<T>& b) const {
        // The kernels work in the factor's order and know nothing of the caller's, so the matrix
        // is taken from the record together with `a`, with the transposition already applied.
        const int64_t n = a.order();
        Matrix<complex_double> m(n, n);
        FactoredMatrix<T, I>{r, a, transposition}.for_each(
            [&](int64_t i, int64_t j, complex_double v) { m(i, j) = v; });
        return lapack_solution(std::move(m), b);
    }

    /// Runs the named kernel on x. `tree` is a distribution and its leaf count, for `tl`.
    void run(const std::string& name, Storage storage, std::vector<T>& x, I step,
             std::pair<const I*, I> tree = {}, I first = 1, I last = -1, I partial = 0,
             I with_diagonal = 0) {
        // The lookup goes through the symbols visible to the dynamic linker, so a kernel has to be
        // exported under its plain name. If it is missing, the assertion leaves run() with x as it
        // was, and the caller carries on.
        void* symbol = dlsym(RTLD_DEFAULT, name.c_str());
        ASSERT_NE(symbol, nullptr) << name;
        // Ranges count supernodes from 1 and include both ends, so the defaults 1 and -1 mean the
        // whole factor.
        if (last < 0) last = r.supernode_count;
        // The marks carry input as well as output: the second word takes the partial mode into the
        // kernel. Both words are written before each call, also between the steps of one solve, so
        // a test that inspects the marks has to do it before the next run.
        marks[0] = 0;
        marks[1] = partial;
        const I rows = I(r.scalar_order), scratch = I(r.largest_height);
        // Supplies the arrays that both signatures share, in the order the kernels take them. The
        // caller's lambda receives them as one pack and puts its own arguments around them.
        const auto factor = [&](auto&& kernel) {
            kernel(r.supernode_first_column.data(), r.supernode_row_pointer.data(),
                   r.supernode_row_indices.data(), r.factor_column_pointer.data(),
                   f.factor_l_values.template as<T>(), r.factor_u_column_pointer.data(),
                   f.factor_u_values.template as<T>(), f.supernode_pivots.data(),
                   f.supernode_pivot_aux.data(), x.data());
        };
        // `Kernel` is the signature's alias template and `tail` holds the storage's own arguments.
        const auto call = [&]<template <class, class> class Kernel>(auto... tail) {
            factor([&](auto... arrays) {
                auto* kernel = reinterpret_cast<Kernel<T, I>*>(symbol);
                if constexpr (std::same_as<Kernel<T, I>, RangeKernel<T, I, decltype(tail)...>>) {
                    kernel(rows, 1, 1, scratch, r.supernode_count, first, last, arrays...,
                           marks.data(), step, with_diagonal, &error, tail...);
                } else {
                    // The leaf count goes in twice: second, where the range form has 1, and again
                    // just before the distribution.
                    kernel(rows, tree.second, 1, scratch, r.supernode_count, arrays..., tree.second,
                           tree.first, marks.data(), step, &error, tail...);
                }
            });
        };
        const I block_size = I(r.block_size);
        const int64_t *values = r.vbsr_value_pointer.data(), *offsets = r.vbsr_row_offset.data();
        const int64_t* first_columns = r.vbsr_block_first_column.data();
        // The signature follows from whether a tree was passed, not from the name. A `tl` name
        // needs a tree and an `ll` name must come without one, or the symbol would be called
        // through the wrong function type.
        if (tree.first) {
            if (storage == Storage::plain) call.template operator()<tl_kernel>();
            if (storage == Storage::fixed) call.template operator()<tl_bsr_kernel>(block_size);
            if (storage == Storage::variable) {
                call.template operator()<tl_vbsr_kernel>(values, offsets, first_columns);
            }
        } else {
            if (storage == Storage::plain) call.template operator()<ll_kernel>();
            if (storage == Storage::fixed) call.template operator()<ll_bsr_kernel>(block_size);
            if (storage == Storage::variable) {
                call.template operator()<ll_vbsr_kernel>(values, offsets, first_columns);
            }
        }
    }

    // The distribution that the analysis made. Its leaf count depends on the cores the analysis
    // saw, so a test that needs a given count sets test::Cores before it constructs the Factored.
    std::pair<const I*, I> tree() const {
        return {r.tree_distribution.data(), r.supernode_range_count};
    }
};

// The largest error over the largest reference entry: errors of 0.1 and 0.2 against a reference of
// 2 and 4 give 0.2 / 4 = 0.05. The reference needs a nonzero entry to give a scale.
template <Value T>
double distance(const std::vector<T>& x, const std::vector<complex_double>& reference) {
    double largest = 0, worst = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        largest = std::max(largest, std::abs(reference[i]));
        worst = std::max(worst, std::abs(complex_double(x[i]) - reference[i]));
    }
    return worst / largest;
}

// Stricter than ==, since it tells -0 from +0. It is meant for runs that must do the same
// operations in the same order, while runs that may sum in another order go through distance or
// as_good.
template <Value T>
bool same_bits(const std::vector<T>& x, const std::vector<T>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0;
}

/// A forward step that includes the diagonal one, and the modes that widen a sweep of a range.
template <Value T, Index I>
void check_range_options(Factored<T, I>& problem, const std::string& name, Storage storage,
                         const std::vector<T>& b, const std::vector<T>& whole) {
    const I count = problem.r.supernode_count, last = count;
    std::vector<T> x = b;
    // The last argument makes the forward step take the diagonal one along, so a backward step
    // alone completes the solve and has to give the bits of `whole`.
    problem.run(name, storage, x, step_forward, {}, 1, last, 0, 1);
    problem.run(name, storage, x, step_backward);
    EXPECT_TRUE(same_bits(x, whole));
    for (auto [step, mode] :
         {std::pair{step_forward, partial_solution}, {step_backward, partial_rhs}}) {
        // The first call names a range of just the last supernode, the second the whole factor
        // without a mode. Equal bits show that the mode widened the short range to a full sweep.
        std::vector<T> widened = b, all = b;
        problem.run(name, storage, widened, step, {}, count, last, mode);
        problem.run(name, storage, all, step, {}, 1, last, partial_none);
        EXPECT_TRUE(same_bits(widened, all)) << "step " << step;
    }
}

template <Value T, Index I>
void check_every_name() {
    const test::Cores cores(4);
    for (Storage storage : {Storage::plain, Storage::fixed, Storage::variable}) {
        for (const Member& member : members<T>()) {
            Settings settings;
            // `settings` is passed by reference, so the constructor sees what matrix_for wrote
            // into it, whichever argument is evaluated first.
            Factored<T, I> problem(matrix_for<T>(member, storage, settings), settings);
            // The factors have the cases that the kernels must meet.
            const DenseFactor dense = dense_factor(problem.r, problem.a);
            // These three conditions read as implications: row interchanges are asked of the types
            // that are neither definite nor run with pivoting 1, column interchanges of the
            // unsymmetric ones, and 2 x 2 pivots of those with pivoting 1. Without them a kernel
            // could ignore the pivot arrays and still pass.
            EXPECT_TRUE(is_definite(member.type) || member.pivoting == 1 ||
                        dense.interchanges(&DensePanel::row_pivots));
            EXPECT_TRUE(!is_unsymmetric(member.type) ||
                        dense.interchanges(&DensePanel::column_pivots));
            EXPECT_TRUE(member.pivoting == 0 || dense.two_by_two_rows());
            int64_t narrowest = INT64_MAX, widest = 0;
            for (const DensePanel& panel : dense.panels) {
                narrowest = std::min(narrowest, panel.l.cols);
                widest = std::max(widest, panel.l.cols);
            }
            // The widths are asked of plain storage alone: a supernode of one column and one of
            // more than 20 in the same factor.
            EXPECT_TRUE(storage != Storage::plain || (narrowest == 1 && widest > 20));
            const std::vector<T> b = Random().vector<T>(problem.r.scalar_order);
            const std::vector<complex_double> expected = problem.reference(member.transposition, b);
            const I untouched = 77;  // A kernel writes the error word only on failure.
            problem.error = untouched;
            for (Schedule schedule : {Schedule::ll, Schedule::tl}) {
                // The complex kinds are tested in the one-task form alone;
                // ControlWordsChooseTheKernel expects the same choice for them.
                if (schedule == Schedule::tl && Complex<T>) continue;
                const std::string name = kernel_name<T, I>(schedule, storage, member);
                SCOPED_TRACE(name);
                const auto tree =
                    schedule == Schedule::tl ? problem.tree() : std::pair<const I*, I>{};
                std::vector<T> whole = b, in_steps = b;
                problem.run(name, storage, whole, step_all, tree);
                EXPECT_LE(distance(whole, expected), 1e4 * epsilon<T>);
                // The three steps run in this order on one vector, each starting from what the
                // last one left, and together have to repeat step_all bit for bit.
                for (I step : {step_forward, step_diagonal, step_backward}) {
                    problem.run(name, storage, in_steps, step, tree);
                }
                EXPECT_TRUE(same_bits(whole, in_steps));
                if (schedule == Schedule::ll) check_range_options(problem, name, storage, b, whole);
                // run() doesn't reset the error word, so this covers each kernel call made on the
                // problem so far, those of check_range_options included.
                EXPECT_EQ(problem.error, untouched);
                // The last run was a backward step over the whole factor, after which the marks
                // have to be zero again. The span stops at the supernode count because the vector
                // may be longer, with its minimum of two words.
                EXPECT_TRUE(
                    std::ranges::all_of(std::span(problem.marks.data(), problem.r.supernode_count),
                                        [](I mark) { return mark == 0; }));
            }
        }
    }
}

// Each pair of value and index type has its own set of symbols, so a pair left out here would
// leave its kernels uncalled by this test.
TEST(SolveKernels, EveryNameSolvesItsSystem) {
    check_every_name<double, int64_t>();
    check_every_name<float, int64_t>();
    check_every_name<double, int32_t>();
    check_every_name<float, int32_t>();
    check_every_name<complex_double, int64_t>();
    check_every_name<complex_float, int64_t>();
    check_every_name<complex_double, int32_t>();
    check_every_name<complex_float, int32_t>();
}

/// A tree of two leaves, the second empty, under a root that takes the later supernodes.
template <Index I>
std::vector<I> lopsided_tree(I supernode_count) {
    // The table starts as zeros, and what isn't stored below stays zero. The eight words from
    // tree_level_table_start take the four ranges of the level table.
    std::vector<I> table(tree_level_table_start + 8, 0);
    // With 10 supernodes the leaf takes 1 to 5 and the root 6 to 10. The empty leaf is a range of
    // zeros.
    const I half = supernode_count / 2;
    const SupernodeRange<I> leaf{1, half}, empty{}, root{I(half + 1), supernode_count};
    leaf.store(table.data(), 0);
    empty.store(table.data(), 1);
    root.store(table.data(), 3);
    // The level table lists each leaf followed by the root above it, so the root is stored twice,
    // once for each leaf.
    I* by_level = table.data() + tree_level_table_start;
    for (auto [pair, range] : {std::pair{0, leaf}, {1, root}, {2, empty}, {3, root}}) {
        range.store(by_level, pair);
    }
    return table;
}

/// Whether a tree's solve x is as good as one task's, y, of the same factor. The two differ by the
/// order of their sums, which moves x from y by up to the factor's condition times the roundings:
/// far beyond them where the pivots grow. Their backward errors are both of the size of the
/// roundings times that growth (up to a thousand roundings here, and either up to three times the
/// other), while an update that a schedule loses or takes twice leaves one of the size of the
/// entries.
template <Value T, Index I>
::testing::AssertionResult as_good(const Factored<T, I>& problem, int transposition,
                                   const std::vector<T>& b, const std::vector<T>& y,
                                   const std::vector<T>& x) {
    // Both errors are measured on the matrix that was factored, in the factor's order, which is
    // the order of b, x and y.
    const FactoredMatrix<T, I> a{problem.r, problem.a, transposition};
    const double tree = test::normwise_backward_error(a, x, b),
                 one = test::normwise_backward_error(a, y, b);
    // The fixed term matters where one task's error is tiny or zero, the factor 2 where the pivots
    // grow. If one task leaves 500 roundings, the tree may leave 2 * 500 + 10000 = 11000.
    if (tree <= 2 * one + 1e4 * epsilon<T>) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "backward error " << tree << " beside one task's " << one;
}

TEST(SolveKernels, TreeLevelsAgreeWithOneTask) {
    using T = double;
    using I = int64_t;
    // The block storages split a node's rows by block rows, so each storage has its own split.
    const std::pair<Storage, Grid> grids[] = {{Storage::plain, {40, {1}, true}},
                                              {Storage::fixed, {40, {2}, true}},
                                              {Storage::variable, {40, {1, 4, 2}, true}}};
    for (const auto& [storage, grid] : grids) {
        for (const Member& member : real_members) {
            for (int leaves : {1, 2, 4, 8}) {
                SCOPED_TRACE(::testing::Message() << member.kind << ", storage " << int(storage)
                                                  << ", " << leaves << " leaves");
                Settings settings;
                // Called for the settings alone. Its matrix is dropped in favour of the larger
                // grid, which has to split into as many as eight leaves.
                matrix_for<T>(member, storage, settings);
                // This has to come before the analysis in the next line, which splits the tree by
                // the cores it finds. The assertion after it makes sure that the split gave the
                // leaf count under test.
                const test::Cores analysed_on(leaves);
                Factored<T, I> problem(grid_matrix<T>(member.type, grid), settings);
                ASSERT_EQ(problem.r.supernode_range_count, leaves);
                const std::string ll = kernel_name<T, I>(Schedule::ll, storage, member);
                const std::string tl = kernel_name<T, I>(Schedule::tl, storage, member);
                const std::vector<T> b = Random().vector<T>(problem.r.scalar_order);
                std::vector<T> expected = b, found = b;
                problem.run(ll, storage, expected, step_all);
                problem.run(tl, storage, found, step_all, problem.tree());
                EXPECT_TRUE(as_good(problem, member.transposition, b, expected, found));
                // The same bits on fewer threads than leaves, and on more.
                test::for_each_thread_count({1, 3, 8}, [&](int) {
                    // The kernel overwrites its vector, so each thread count starts from b again.
                    // The tree stays the one from the analysis, which leaves the number of threads
                    // as the one thing that changes.
                    std::vector<T> again = b;
                    problem.run(tl, storage, again, step_all, problem.tree());
                    EXPECT_TRUE(same_bits(again, found));
                });
            }
        }
    }
}

// Runs the forward step alone, checks the marks it leaves against the factor's row structure, and
// then finishes the solve with the other two steps.
TEST(SolveKernels, TreeWithAnEmptyNodeMarksWhereRowsLeave) {
    using T = double;
    using I = int32_t;
    for (const Member& member : real_members) {
        SCOPED_TRACE(member.kind);
        Settings settings;
        Factored<T, I> problem(matrix_for<T>(member, Storage::plain, settings), settings);
        const I count = problem.r.supernode_count;
        const std::vector<I> table = lopsided_tree(count);
        // Two leaves, counting the empty one.
        const std::pair<const I*, I> tree{table.data(), 2};
        const std::vector<T> b = Random().vector<T>(problem.r.scalar_order);
        std::vector<T> expected = b, found = b;
        problem.run(kernel_name<T, I>(Schedule::ll, Storage::plain, member), Storage::plain,
                    expected, step_all);
        const std::string tl = kernel_name<T, I>(Schedule::tl, Storage::plain, member);
        problem.run(tl, Storage::plain, found, step_forward, tree);
        // A mark is where the rows of a supernode of the leaf pass the leaf's last column.
        const Record<I>& r = problem.r;
        // The first column of the root's first supernode: entry s - 1 holds the first column of
        // supernode s, and the root starts at count / 2 + 1. A row index at or above this lies
        // outside the leaf.
        const I limit = r.supernode_first_column[count / 2];
        int64_t leaving = 0;
        for (I s = 1; s <= count; ++s) {
            const I width = r.supernode_first_column[s] - r.supernode_first_column[s - 1];
            // Positions in the row list count from 1. The first `width` rows of a supernode are
            // its own diagonal block, so the search starts behind them.
            const int64_t begin = r.supernode_row_pointer[s - 1] + width;
            // The length of the supernode's first column is its height, and `end` is one past its
            // last row. With a row pointer of 11, a width of 3 and a height of 7, the rows below
            // the diagonal block are at 14 to 17.
            const int64_t end = r.supernode_row_pointer[s - 1] +
                                r.factor_column_pointer[r.supernode_first_column[s - 1]] -
                                r.factor_column_pointer[r.supernode_first_column[s - 1] - 1];
            I mark = 0;
            // The search stops at the first row beyond the leaf and records its position. The mark
            // stays 0 for a supernode of the root and for one whose rows all end within the leaf.
            for (int64_t k = begin; s <= count / 2 && k < end && mark == 0; ++k) {
                if (r.supernode_row_indices[k - 1] >= limit) mark = I(k);
            }
            // Checked before the next run, which resets the first two marks.
            ASSERT_EQ(problem.marks[s - 1], mark) << "supernode " << s;
            leaving += mark != 0;
        }
        // Without a row that leaves the leaf, the loop would have compared zeros with zeros.
        EXPECT_GT(leaving, 0);
        // These continue on the vector that the forward step left, which completes the solve for
        // the comparison with one task.
        for (I step : {step_diagonal, step_backward})
            problem.run(tl, Storage::plain, found, step, tree);
        EXPECT_TRUE(as_good(problem, member.transposition, b, expected, found));
    }
}

TEST(SolveKernels, BadLeafCountsLeaveTheVector) {
    using T = float;
    using I = int64_t;
    const Member& member = real_members[0];
    Settings settings;
    Factored<T, I> problem(matrix_for<T>(member, Storage::plain, settings), settings);
    const std::vector<T> b = Random().vector<T>(problem.r.scalar_order);
    // The distribution itself is a real one and just the count is wrong. Its pointer isn't null,
    // so run() takes the tree signature even for a count of 0.
    for (I leaves : {0, 3, -2}) {
        std::vector<T> x = b;
        problem.error = 0;
        problem.run(kernel_name<T, I>(Schedule::tl, Storage::plain, member), Storage::plain, x,
                    step_all, {problem.r.tree_distribution.data(), leaves});
        EXPECT_EQ(problem.error, ksv_bad_input);
        EXPECT_TRUE(same_bits(x, b));
    }
}

// Repeats one solve while the test support refuses allocations. A refusal has to show in the error
// word and leave the vector as it was; a pass without one has to succeed.
template <Value T, Index I>
void check_refusals(const Member& member, Storage storage, Schedule schedule) {
    Settings settings;
    Factored<T, I> problem(matrix_for<T>(member, storage, settings), settings);
    const std::string name = kernel_name<T, I>(schedule, storage, member);
    SCOPED_TRACE(name);
    const std::vector<T> b = Random().vector<T>(problem.r.scalar_order);
    const auto tree = schedule == Schedule::tl ? problem.tree() : std::pair<const I*, I>{};
    const int64_t refusals = test::sweep_allocations([&] {
        // Each pass of the sweep starts from a fresh vector and a cleared error word, since
        // neither the kernel nor run() clears the word after a failure.
        std::vector<T> x = b;
        problem.error = 0;
        problem.run(name, storage, x, step_all, tree);
        if (test::allocation_was_refused()) {
            EXPECT_EQ(problem.error, ksv_task_without_memory);
            EXPECT_TRUE(same_bits(x, b));
        } else {
            EXPECT_EQ(problem.error, 0);
        }
    });
    // Makes sure that the sweep refused something; otherwise just the successful branch would have
    // been checked.
    EXPECT_GE(refusals, 1);
}

// The four calls take undef_bk, unsym_n, undef_di and unsym_ct, and between them cover the three
// storages, both schedules and both index widths.
TEST(SolveKernels, RefusedScratchLeavesTheVector) {
    check_refusals<double, int64_t>(real_members[2], Storage::plain, Schedule::ll);
    check_refusals<float, int32_t>(real_members[3], Storage::fixed, Schedule::tl);
    check_refusals<double, int32_t>(real_members[1], Storage::variable, Schedule::tl);
    check_refusals<complex_double, int64_t>(complex_members[4], Storage::variable, Schedule::ll);
}

// The same refusals seen through the handle: the caller gets ksv_no_memory, where a kernel called
// directly reports ksv_task_without_memory.
TEST(SolveKernels, RefusedMemoryInASolveOnTheStaticRoadGivesNoMemory) {
    for (int side : {6, 46}) {
        const SparseMatrix<double> a = grid_matrix<double>(real_unsymmetric, {side, {1, 2}, true});
        const test::Cores cores(4);
        Solver<double> solver(a, {{entry_road, road_static}});
        ASSERT_EQ(solver.run(phase_analyse_factor), 0);
        const std::vector<double> b = Random().vector<double>(a.order());
        solved(solver, b);  // The handle keeps the work of its first solve.
        test::sweep_allocations([&] {
            // The vectors are set again on each pass, so that a refused solve leaves nothing
            // behind for the next. The right-hand side has to come through unchanged whether the
            // solve succeeds or not.
            solver.b = b;
            solver.x.assign(b.size(), 0);
            const int error = solver.run(phase_solve);
            EXPECT_EQ(error, test::allocation_was_refused() ? ksv_no_memory : 0);
            EXPECT_TRUE(same_bits(solver.b, b));
        });
    }
}

/// A^-1 B by LAPACK, for columns of the caller's order.
template <Value T>
std::vector<complex_double> dense_solution(const SparseMatrix<T>& a, const std::vector<T>& b) {
    Matrix<complex_double> m(a.order(), a.order());
    for (int64_t i = 0; i < a.order(); ++i) {
        for (const auto& [j, value] : a.rows[i]) m(i, j) = value;
    }
    return lapack_solution(std::move(m), b);
}

/// The largest difference on some rows of every column, relative to the largest entry there.
template <Value T>
double distance_on(const std::vector<T>& x, const std::vector<complex_double>& expected, int64_t n,
                   const std::vector<int64_t>& rows) {
    std::vector<T> picked_x;
    std::vector<complex_double> picked;
    // With n = 5, rows 1 and 3 and two columns, this picks entries 1, 3, 6 and 8. Entries of other
    // rows affect neither the error nor its scale.
    for (size_t at = 0; at < x.size(); at += n) {
        for (int64_t row : rows) {
            picked_x.push_back(x[at + row]);
            picked.push_back(expected[at + row]);
        }
    }
    return distance(picked_x, picked);
}

template <Value T, Index I>
void check_partial_and_schur_solves() {
    // Zero-based and ascending; the grid below needs more than 97 rows.
    const std::vector<int64_t> flagged = {3, 17, 40, 41, 90, 97};
    for (int type : matrix_types<T>()) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        const SparseMatrix<T> a = grid_matrix<T>(type, {7, {2}, !is_definite(type)});
        const int64_t n = a.order(), columns = 3;
        std::vector<int64_t> all(n);
        std::iota(all.begin(), all.end(), 0);
        const std::vector<T> full = Random().vector<T>(n * columns);
        // Equal to `full` on the flagged rows and zero elsewhere, which is the form of right-hand
        // side the solves that skip part of the forward sweep are given.
        std::vector<T> trailing(full.size());
        for (int64_t j = 0; j < columns; ++j) {
            for (int64_t row : flagged) trailing[j * n + row] = full[j * n + row];
        }
        // The rows of the weak-diagonal grids pivot within their supernode, and the Schur block
        // takes the large entries of some rows from the rows left beside them: the factor grows
        // by as much as the draw makes their pivots small, and the roundings follow it.
        const auto bound = [&](const Solver<T, I>& solver) {
            // The growth takes over above 1000: a growth of 5000 allows 50000 roundings, and one
            // of 200 leaves the floor of 10000.
            return std::max(1e4, 10 * dense_factor(solver.record(), a).growth()) * epsilon<T>;
        };
        for (int mode : {partial_both, partial_rhs, partial_solution}) {
            SCOPED_TRACE(::testing::Message() << "partial solve " << mode);
            Solver<T, I> solver(a, {{entry_road, road_static}, {entry_partial_solve, mode}});
            solver.flag_rows(flagged);
            // partial_solution gets a full right-hand side and is checked on the flagged rows;
            // partial_rhs gets the sparse one and is checked on every row; partial_both has the
            // sparse one and the flagged rows. The entries left out of a check aren't part of what
            // that mode is asked for.
            const std::vector<T>& b = mode == partial_solution ? full : trailing;
            const std::vector<T> x = solved(solver, b, phase_analyse_factor_solve);
            EXPECT_LE(distance_on(x, dense_solution(a, b), n, mode == partial_rhs ? all : flagged),
                      bound(solver));
        }
        // Keeps the factor beside the Schur block, so the solve taken in steps has to give the
        // complete solution and is compared on all rows.
        Solver<T, I> solver(a, {{entry_road, road_static}, {entry_schur_mode, schur_and_factor}});
        solver.flag_rows(flagged);
        ASSERT_EQ(solver.run(phase_analyse_factor), 0);
        const std::vector<complex_double> expected = dense_solution(a, full);
        EXPECT_LE(distance_on(solved_in_steps(solver, full), expected, n, all), bound(solver));
    }
}

TEST(SolveKernels, PartialAndSchurSolvesOfSeveralColumnsThroughTheEntry) {
    check_partial_and_schur_solves<double, int32_t>();
    check_partial_and_schur_solves<complex_float, int64_t>();
}

/// Pivots whose squared modulus overflows: the quotients are scaled, so the solution is finite.
TEST(SolveKernels, HugeComplexPivotsGiveFiniteQuotients) {
    using T = complex_double;
    // The square of 1e200 is 1e400, beyond the largest double of about 1.8e308, so a quotient
    // formed by dividing by the squared modulus would be lost.
    const double huge = 1e200;
    for (int type : {complex_symmetric, complex_unsymmetric}) {
        for (int blocks : {0, 2, -100}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", blocks " << blocks);
            // A chain of entries of one size, so that no pivot counts as small beside the others.
            const int64_t n = 12;
            SparseMatrix<T> a(type, n);
            for (int64_t i = 0; i < n; ++i) {
                // The real parts cycle through 1, 2 and 3 times 1e200, which keeps the diagonal
                // entries within a small factor of one another.
                a.set(i, i, T(huge * double(1 + i % 3), -huge));
                if (i > 0) a.set(i, i - 1, T(0.5 * huge, 0.25 * huge));
            }
            Solver<T> solver(a, {{entry_road, road_static}, {entry_blocks, blocks}});
            const std::vector<T> b = Random().vector<T>(n);
            const std::vector<T> x = solved(solver, b, phase_analyse_factor_solve);
            Matrix<complex_double> m(n, n);
            for (int64_t i = 0; i < n; ++i) {
                for (const auto& [j, value] : a.rows[i]) m(i, j) = value;
            }
            const std::vector<complex_double> expected = lapack_solution(std::move(m), b);
            for (int64_t i = 0; i < n; ++i) {
                ASSERT_TRUE(std::isfinite(x[i].real()) && std::isfinite(x[i].imag())) << i;
                // Measured entry by entry, unlike distance(). The solution is of the order of
                // 1e-200, so an absolute tolerance would accept zeros.
                EXPECT_LE(std::abs(x[i] - expected[i]), 1e-12 * std::abs(expected[i])) << i;
            }
        }
    }
}

/// The words of a real positive definite solve on two thousand rows that takes the tree.
struct ChoiceWords {
    int64_t control[control_word_count] = {};
    int64_t settings[setting_count] = {};
    // The single-chain case below replaces these four words with 1, 9, 10, 10, and that is enough
    // to lose the tree.
    int64_t ranges[4] = {1, 5, 6, 9};
    int64_t nrhs = 1;

    ChoiceWords() {
        // 2000 is the smallest order that still takes the tree; the case below with 1999 rows gets
        // one task.
        control[word_order] = 2000;
        control[word_reals_per_value] = 1;
        control[word_matrix_type] = real_positive_definite;
        // The tree parts equal the threads, and raising the parts to 8 alone gives up the tree.
        control[word_thread_count] = 4;
        control[word_tree_parts] = 4;
        control[word_supernode_count] = 10;
        control[word_block_size] = 1;
    }

    // If no kernel is found, the failure is recorded and a default choice returned, so that the
    // test goes on without reading an empty optional.
    KernelChoice choice() const {
        const std::optional<KernelChoice> found =
            choose_solve_kernel<int64_t>(control, settings, nrhs, ranges);
        EXPECT_TRUE(found.has_value());
        return found.value_or(KernelChoice{});
    }
};

TEST(SolveKernels, ControlWordsChooseTheKernel) {
    struct Kind {
        int type, transposition, pivoting, kind;
    };
    using C = ComplexSolveKind;
    using R = RealSolveKind;
    // Conjugate transposition of a Hermitian matrix and transposition of a symmetric one expect
    // the plain kinds, since they are the same matrix. The odd pivoting values here (1, 3 and -1)
    // expect the bk kinds and the even ones (0 and 2) the di kinds. For real values a conjugate
    // transpose is a transpose.
    const Kind kinds[] = {
        {hermitian_positive_definite, mode_conjugate_transposed, 0, int(C::posdef_n)},
        {hermitian_positive_definite, mode_transposed, 0, int(C::posdef_t)},
        {complex_symmetric, mode_transposed, 0, int(C::sym_di_n)},
        {complex_symmetric, mode_transposed, 1, int(C::sym_bk_n)},
        {complex_symmetric, mode_conjugate_transposed, 2, int(C::sym_di_ct)},
        {complex_unsymmetric, 3, 0, int(C::unsym_ct)},
        {complex_unsymmetric, mode_transposed, 0, int(C::unsym_t)},
        {hermitian_indefinite, mode_transposed, -1, int(C::undef_bk_t)},
        {hermitian_indefinite, mode_conjugate_transposed, 2, int(C::undef_di_n)},
        {real_unsymmetric, mode_conjugate_transposed, 0, int(R::unsym_t)},
        {real_indefinite, mode_plain, 3, int(R::undef_bk)},
        {real_indefinite, mode_plain, 2, int(R::undef_di)},
        {real_positive_definite, mode_transposed, 0, int(R::posdef)},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(::testing::Message() << "type " << k.type << ", code " << k.transposition
                                          << ", pivoting " << k.pivoting);
        ChoiceWords words;
        words.control[word_matrix_type] = k.type;
        words.control[word_reals_per_value] = is_complex(k.type) ? 2 : 1;
        words.control[word_transposition] = k.transposition;
        words.control[word_pivoting] = k.pivoting;
        const KernelChoice choice = words.choice();
        EXPECT_EQ(solve_kind_of(choice.form, is_complex(k.type)), k.kind);
        // The other words qualify for the tree in each of these cases, so the complex type alone
        // is what turns it off.
        EXPECT_EQ(choice.tree_level, !is_complex(k.type));
    }

    // Block size 1 is plain; the variable-block word wins over any block size.
    for (auto [block_size, variable, storage] : {std::tuple{1, 0, FactorStorage::plain},
                                                 {3, 0, FactorStorage::fixed_blocks},
                                                 {1, 1, FactorStorage::variable_blocks},
                                                 {3, 1, FactorStorage::variable_blocks}}) {
        ChoiceWords words;
        words.control[word_block_size] = block_size;
        words.control[word_variable_blocks] = variable;
        EXPECT_EQ(words.choice().storage, storage) << block_size << ", " << variable;
    }

    // Each of these takes the one-task form.
    const std::pair<const char*, void (*)(ChoiceWords&)> one_task[] = {
        {"more leaves than parts", [](ChoiceWords& w) { w.control[word_tree_parts] = 8; }},
        {"two right-hand sides", [](ChoiceWords& w) { w.nrhs = 2; }},
        {"a single chain",
         [](ChoiceWords& w) {
             std::ranges::copy(std::array{1, 9, 10, 10}, w.ranges);
         }},
        {"a partial solve", [](ChoiceWords& w) { w.settings[setting_partial_kind] = -1; }},
        {"a partial count", [](ChoiceWords& w) { w.settings[setting_partial_count] = 1; }},
        {"the sequential word", [](ChoiceWords& w) { w.control[word_sequential] = 1; }},
        {"one part for one column", [](ChoiceWords& w) { w.control[word_one_part] = 1; }},
        {"fewer than 2000 rows", [](ChoiceWords& w) { w.control[word_order] = 1999; }},
        {"a trailing block", [](ChoiceWords& w) { w.control[word_trailing_block] = 1; }},
    };
    // The unchanged words take the tree. Each case below starts from a fresh set and makes one
    // change, so that change is what moves the choice to one task.
    EXPECT_TRUE(ChoiceWords().choice().tree_level);
    for (const auto& [what, change] : one_task) {
        ChoiceWords words;
        change(words);
        EXPECT_FALSE(words.choice().tree_level) << what;
    }
}

}  // namespace
}  // namespace zul::solver
