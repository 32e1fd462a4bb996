// The products, the solves and their shorthands in every format, against dense matrices.
#include <thread>

#include "tests/spblas/problem.h"
#include "tests/support/machine.h"

namespace zul::test {
namespace {

// Runs each driver on random matrices and compares what it writes with a dense reference. A Case
// pairs the recipe of a matrix with the letters of the call; check_mv, check_mm and check_solves
// build a Problem from it, apply the op to its dense meaning, draw operands, make the call and
// compare the output argument. for_each_case crosses formats, descriptors, ops and bases for the
// broad tests, and the rest look at overlap, letters, empty sizes, refused memory and threads.
// Successive checks draw from one Random, so an added draw changes the data of those after it.
const std::vector<std::string> formats = expand("csr csc coo bsr dia sky");

/// One call of a driver: how its matrix is made, and the letters that it is given.
struct Case {
    Recipe recipe;
    Op op = Op::none;
    // The defaults of transa and descr read the members above them, so the order of declaration
    // matters. They are taken once, when the Case is made: "TLN" with base 1 gives "TLNF", and a
    // later change of recipe.base would not reach it. The Letters tests set both by hand, so that
    // the letters given can differ from the matrix meant.
    char transa = char(op);
    std::string descr = recipe.descr + (recipe.base == 0 ? "C" : "F");

    // Zero-based calls take B and C by rows, except that dia and sky take them by columns under
    // either base.
    bool row_major() const {
        return recipe.base == 0 && recipe.format != "dia" && recipe.format != "sky";
    }
    Args block_size() const { return recipe.format == "bsr" ? Args{recipe.lb} : Args{}; }
    std::string entry(const char* routine) const { return "zul_?" + recipe.format + routine; }
    std::string trace() const {
        return recipe.format + ' ' + transa + ' ' + descr + ' ' + std::to_string(recipe.m) + 'x' +
               std::to_string(recipe.k);
    }
};

// The case is a copy because csr and csc are switched to positions counted from the base. check_mm
// keeps the recipe's own, by default counted from the first start, so the two checks together
// cover both readings.
void check_mv(Form form, Random& random, Case c, Z beta) {
    if (c.recipe.format.starts_with("cs")) {
        c.recipe.positions = Positions::from_base;
    }
    const Problem a(form, random, c.recipe);
    const Product p(form, random, apply(c.op, a.meaning), 1, false, 0, form.scalar(1.5, -1), beta);
    const Args out = form.call(c.entry("mv"), Args{c.transa, c.recipe.m, c.recipe.k} +
                                                  c.block_size() + Args{p.alpha, c.descr} +
                                                  a.arrays + Args{p.b.values, beta, p.c.values});
    EXPECT_TRUE(form.near(out.back().values, p.expected)) << "mv " << c.trace();
}

void check_mm(Form form, Random& random, const Case& c, int64_t n, Z beta) {
    const Problem a(form, random, c.recipe);
    // Padding 1 gives each run of B one spare entry and each run of C two, so ldb and ldc differ
    // and a mix-up shows. Columns of 7 have 8 and 9.
    const Product p(form, random, apply(c.op, a.meaning), n, c.row_major(), 1, form.scalar(-0.5, 2),
                    beta);
    const Args out =
        form.call(c.entry("mm"), Args{c.transa, c.recipe.m, n, c.recipe.k} + c.block_size() +
                                     Args{p.alpha, c.descr} + a.arrays +
                                     Args{p.b.values, p.b.ld, beta, p.c.values, p.c.ld});
    // C is the last argument but one, since ldc follows it.
    EXPECT_TRUE(form.near(out.end()[-2].values, p.expected)) << "mm " << n << ' ' << c.trace();
}

void check_solves(Form form, Random& random, Case c, int64_t n, int64_t padding = 1) {
    // Must be set before the Problem is built, which then leaves no row empty and makes the pivots
    // strong.
    c.recipe.solvable = true;
    const Problem a(form, random, c.recipe);
    const Dense op_a = apply(c.op, a.meaning);
    // The output starts as NaN, so an entry that the solve never writes cannot match.
    const Solve v(form, random, op_a, 1, false, 0, form.scalar(2, 2));
    Args out = form.call(c.entry("sv"), Args{c.transa, c.recipe.m} + c.block_size() +
                                            Args{v.alpha, c.descr} + a.arrays +
                                            Args{v.b.values, v.c.values});
    EXPECT_TRUE(form.near(out.back().values, v.expected)) << "sv " << c.trace();

    const Solve s(form, random, op_a, n, c.row_major(), padding, form.scalar(-0.5, 0.5));
    out = form.call(c.entry("sm"), Args{c.transa, c.recipe.m, n} + c.block_size() +
                                       Args{s.alpha, c.descr} + a.arrays +
                                       Args{s.b.values, s.b.ld, s.c.values, s.c.ld});
    EXPECT_TRUE(form.near(out.end()[-2].values, s.expected)) << "sm " << n << ' ' << c.trace();
}

// The eight descriptors of "[TD][LU][NU]" make 6 * 8 * 3 * 2 = 288 cases: formats, descriptors,
// ops and bases. The letters of each case agree with its recipe.
void for_each_case(const char* descriptors, const std::function<void(Case)>& check) {
    for (const std::string& format : formats) {
        for (const std::string& descr : expand(descriptors)) {
            for (Op op : {Op::none, Op::trans, Op::conj_trans}) {
                for (int base : {0, 1}) check({{format, descr, base}, op});
            }
        }
    }
}

using Drivers = FormTest;
ZUL_FOR_ALL_FORMS(Drivers);

TEST_P(Drivers, Products) {
    for_each_case("[GSHTAD][LU][NU]", [&](const Case& c) {
        // With beta 0 the output starts as NaN, so a driver must overwrite it: multiplying by 0
        // would keep the NaN.
        for (Z beta : {Z(0), form.scalar(0.5, -1)}) {
            check_mv(form, random, c, beta);
            check_mm(form, random, c, beta == Z(0) ? 7 : 1, beta);
        }
    });
}

// S, H and A are left out because interpret mirrors them through stored(j, i), which needs a
// square matrix.
TEST_P(Drivers, RectangularProducts) {
    for_each_case("GLN DL[NU] T[LU][NU]", [&](Case c) {
        for (auto [m, k] : {std::pair{5, 9}, {9, 5}}) {
            // The profiles of a triangle must all reach the diagonal.
            const bool lower = c.descr[1] == 'L';
            // A lower triangle is stored by rows, so 9 by 5 would leave rows 5 to 8 without a
            // diagonal entry. An upper one is stored by columns and has the same trouble at 5 by
            // 9. Lower therefore runs only as 5 by 9, and upper only as 9 by 5.
            if (c.recipe.format == "sky" && c.descr[0] == 'T' && lower == (m > k)) continue;
            c.recipe.m = m;
            c.recipe.k = k;
            check_mv(form, random, c, 2);
            check_mm(form, random, c, 3, 2);
        }
    });
}

// More rows than a chunk, and more columns than the widest panel.
TEST_P(Drivers, LargeGeneralProducts) {
    for (int base : {0, 1}) check_mm(form, random, {{"csr", "GLN", base, 300, 6}}, 39, 1);
    check_mm(form, random, {{"dia", "GLN", 1, 1100, 6}}, 5, 1);
    // Transposed, a matrix of 6 columns would give just 6 results; 1030 columns keep the result
    // long.
    check_mv(form, random, {{"dia", "GLN", 1, 1030, 1030}, Op::trans}, 0);
}

TEST_P(Drivers, Solves) {
    for_each_case("[TD][LU][NU]", [&](const Case& c) {
        check_solves(form, random, c, 7);
        // Even a single right-hand side has a stride here when row-major: ldb is 2 and ldc 3.
        check_solves(form, random, c, 1);
        check_solves(form, random, c, 2, 0);
    });
}

/// C may lie over B at another place in one array: C is then alpha op(A)^-1 B of B as it was, read
/// whole before C is written. So may y lie over x, an entry to either side.
TEST_P(Drivers, SolvesIntoAnOutputThatOverlapsTheInput) {
    // Where C starts, in halves of ldb and entries on from B, and ldc in runs of ldb and entries.
    constexpr struct {
        // C starts at halves * ldb / 2 + entries, and ldc is ldc_runs * ldb + ldc_entries. For
        // columns of 7, ldb is 9, so {0, 1, 1, -2} starts C's columns at 1, 8 and 15 where B's
        // start at 0, 9 and 18: one on, then one and three back.
        int64_t halves, entries, ldc_runs, ldc_entries;
    } places[] = {
        {2, 0, 1, 0},   // a run on
        {-2, 0, 1, 0},  // a run back
        {1, 0, 1, 0},   // half a run on: each run of C over two of B
        {0, 1, 1, 1},   // an entry on, and further on at each run
        {0, -1, 1, 1},  // an entry back, then on the run, then on
        {0, 1, 1, -2},  // an entry on, then back, under an ldc of a run's length
        {0, 0, 1, 1},   // on the first run, then on
        {2, 0, 2, 0},   // on every other run
        {0, 0, 1, 0},   // in place
    };
    constexpr int64_t n = 3;
    const Z alpha = form.scalar(-0.5, 0.5);
    for_each_case("[TD][LU][NU]", [&](Case c) {
        c.recipe.solvable = true;
        const Problem a(form, random, c.recipe);
        const Dense op_a = apply(c.op, a.meaning);
        const int64_t rows = op_a.rows;
        // B = op(A) S / alpha, so that the solve gives S back.
        const auto right_side = [&](const Dense& solution) {
            // beta is 0, so the values of the last argument do not enter the result.
            return reference_gemm(Op::none, Op::none, Z(1) / alpha, op_a, solution, 0, solution);
        };
        // The input's place among the arguments, and the output given as a place in it.
        const auto solve = [&](const char* routine, Args sizes, Arg input, Args rest) {
            Args args = sizes + c.block_size() + Args{alpha, c.descr} + a.arrays;
            // The index varies with the format, as matrices take different numbers of arguments:
            // for sv it is 8 in csr, 9 in bsr and 6 in sky. It must be taken before the input is
            // pushed, and it replaces the 0 that callers give to Arg::within.
            const std::size_t place = args.size();
            args.push_back(std::move(input));
            for (Arg& arg : rest) {
                if (arg.kind == Arg::Kind::within) arg.of = place;
            }
            return form.call(c.entry(routine), args + rest)[place].values;
        };

        const Dense x = form.random(random, rows, 1);
        const Values b = lay_out(right_side(x), false, 0).values;
        for (int64_t at : {1, -1}) {
            // When y starts an entry before x, x moves up to entry 1 so that y can start at 0.
            const int64_t front = at < 0;
            Values both(rows + 1, nan<Z>);
            std::copy(b.begin(), b.end(), both.begin() + front);
            const Values got = solve("sv", {c.transa, c.recipe.m}, Arg::inside(both, front),
                                     {Arg::within(0, front + at)});
            EXPECT_TRUE(form.near({got.begin() + front + at, got.begin() + front + at + rows},
                                  lay_out(x, false, 0).values))
                << "sv, y at " << at << ' ' << c.trace();
        }

        const bool row_major = c.row_major();
        const int64_t length = row_major ? n : rows, count = row_major ? rows : n;
        const Dense solution = form.random(random, rows, n);
        // Padding 2 lets a place take 2 off ldb and still have an ldc as long as a run.
        const Laid laid = lay_out(right_side(solution), row_major, 2);
        const auto extent = [&](int64_t ld) { return (count - 1) * ld + length; };
        for (const auto& place : places) {
            const int64_t at = place.halves * laid.ld / 2 + place.entries;
            const int64_t ldc = place.ldc_runs * laid.ld + place.ldc_entries;
            // Keeps C from starting before the array: a run back under ldb 9 gives at = -9, so B
            // goes to entry 9 and C to 0.
            const int64_t front = std::max<int64_t>(0, -at);
            Values both(front + std::max(extent(laid.ld), at + extent(ldc)), nan<Z>);
            std::copy_n(laid.values.begin(), extent(laid.ld), both.begin() + front);
            const Values out = solve("sm", {c.transa, c.recipe.m, n}, Arg::inside(both, front),
                                     {laid.ld, Arg::within(0, front + at), ldc});
            Dense got(rows, n);
            // C is picked out by its own ldc and compared without gaps, as the array may still
            // hold parts of B between C's runs.
            got.for_each([&](int64_t i, int64_t j, Z& v) {
                v = out[front + at + (row_major ? i * ldc + j : i + j * ldc)];
            });
            EXPECT_TRUE(
                form.near(lay_out(got, false, 0).values, lay_out(solution, false, 0).values))
                << "sm, C at " << at << " with ldb " << laid.ld << " and ldc " << ldc << ' '
                << c.trace();
        }
    });
}

// Small blocks have solves of their own size, for one right-hand side; 9 is beyond them.
TEST_P(Drivers, BlockSolvesOfEachSize) {
    for (int64_t lb : {1, 2, 4, 8, 9}) {
        for (const std::string& descr : expand("T[LU][NU]")) {
            for (Op op : {Op::none, Op::trans, Op::conj_trans}) {
                for (int base : {0, 1}) {
                    // The matrix stays at 7 blocks a side, so lb 9 makes a system of 63 rows. The
                    // two checks differ in padding: a row-major right-hand side has its entries
                    // side by side in the first and apart in the second.
                    const Case c{{.format = "bsr", .descr = descr, .base = base, .lb = lb}, op};
                    check_solves(form, random, c, 1, 0);
                    check_solves(form, random, c, 1);
                }
            }
        }
    }
}

TEST_P(Drivers, Shorthands) {
    for_each_case("GLN S[LU]N T[LU][NU]", [&](Case c) {
        const std::string& format = c.recipe.format;
        if (format == "sky" || (format == "dia" && c.recipe.base == 0)) return;
        const char structure = c.descr[0];
        if (structure == 'S' && c.op != Op::none) return;
        // The shorthands take a compressed matrix as three arrays, which leave no room for gaps
        // between rows.
        c.recipe.positions = Positions::three_arrays;
        c.recipe.solvable = structure == 'T';
        const Problem a(form, random, c.recipe);
        const Dense op_a = apply(c.op, a.meaning);
        const auto check = [&](const char* routine, const Args& letters, const auto& dense) {
            // Base 1 calls "zul_?csrgemv", for instance, and base 0 "zul_cspblas_?csrgemv". No
            // descriptor, alpha or beta is passed, so the operands below are made with alpha 1
            // and, for products, beta 0.
            const Args out =
                form.call((c.recipe.base ? "zul_?" : "zul_cspblas_?") + format + routine,
                          letters + Args{c.recipe.m} + c.block_size() + a.arrays +
                              Args{dense.b.values, dense.c.values});
            EXPECT_TRUE(form.near(out.back().values, dense.expected))
                << routine << ' ' << c.trace();
        };
        if (structure == 'T') {
            check("trsv", {c.descr[1], c.transa, c.descr[2]},
                  Solve(form, random, op_a, 1, false, 0, 1));
        } else {
            check(structure == 'G' ? "gemv" : "symv", {structure == 'G' ? c.transa : c.descr[1]},
                  Product(form, random, op_a, 1, false, 0, 1, 0));
        }
    });
}

constexpr Form z32{'z', true};

TEST(Letters, SmallOnesActAsCapitalsAndUnknownOnesTakeTheFormatsDefault) {
    // transa and given go into the call; op and meant say how they must be read, and meant also
    // builds the matrix. The recipe's base stays 1, so an unknown fourth letter must count as F.
    struct Row {
        const char* formats;
        char transa;
        const char* given;
        Op op;
        const char* meant;
    };
    const Row products[] = {
        {"csr csc coo bsr dia sky", 't', "hlnf", Op::trans, "HLN"},
        {"csr csc coo dia", 'x', "Txxx", Op::conj_trans, "TUU"},
        {"bsr", 'x', "Txxx", Op::trans, "TLN"},
        {"bsr", 'x', "HUUx", Op::none, "HUU"},
        {"bsr", 'N', "xUUx", Op::none, "SLN"},
        {"sky", 'x', "Txx", Op::trans, "TUN"},
        {"sky", 'N', "xLN", Op::none, "DLU"},
    };
    // Solves read the structure G in their own way: csr, csc, coo and dia use the diagonal alone,
    // bsr and sky a triangle.
    const Row solves[] = {
        {"csr csc coo bsr dia sky", 'c', "tunf", Op::conj_trans, "TUN"},
        {"csr csc coo dia", 'x', "Txxx", Op::conj_trans, "TUU"},
        {"csr csc coo dia", 'N', "GLNx", Op::none, "DLN"},
        {"bsr sky", 'x', "Gxxx", Op::trans, "TUU"},
    };
    Random random;
    for (const Row& row : products) {
        for (const std::string& format : expand(row.formats)) {
            const Case c{{format, row.meant}, row.op, row.transa, row.given};
            check_mv(z32, random, c, 2);
            check_mm(z32, random, c, 2, 2);
        }
    }
    for (const Row& row : solves) {
        for (const std::string& format : expand(row.formats)) {
            check_solves(z32, random, {{format, row.meant}, row.op, row.transa, row.given}, 2);
        }
    }
}

TEST(Letters, AnUnknownStructureAppliesBetaOrNothing) {
    Random random;
    // y starts as ones and beta is 3, so 3 means that y was scaled and 1 that it was left alone.
    // bsr and sky are absent because they give an unknown structure a meaning, as the products
    // above show.
    const std::tuple<const char*, double, double> rows[] = {
        {"csr", 1, 1}, {"csc", 1, 1}, {"coo", 3, 1}, {"dia", 3, 3}};
    for (auto [format, after_mv, after_mm] : rows) {
        const Args head =
            Args{Z(1), std::string("XLNF")} + Problem(z32, random, {format, "GLN"}).arrays;
        const Values ones(7, 1);
        const std::string stem = std::string("zul_?") + format;
        Args out = z32.call(stem + "mv", Args{'N', 7, 7} + head + Args{ones, Z(3), ones});
        EXPECT_EQ(out.back().values, Values(7, after_mv)) << format;
        out = z32.call(stem + "mm", Args{'N', 7, 1, 7} + head + Args{ones, 7, Z(3), ones, 7});
        EXPECT_EQ(out.end()[-2].values, Values(7, after_mm)) << format;
    }
}

// The matrix has no rows and no arrays. Its transpose has three rows, which only beta can touch.
TEST(Sizes, WithoutRowsNothingIsRead) {
    for (const std::string& format : formats) {
        const Case c{{format, "TLN"}};
        // csc has pointers for each column, and there are three columns though no rows. Starts and
        // ends of all ones make each of them empty.
        const Args arrays = format == "coo"   ? Args{Values{}, Ints{}, Ints{}, 0}
                            : format == "dia" ? Args{Values{}, 1, Ints{}, 0}
                            : format == "sky" ? Args{Values{}, Ints{}}
                            : format == "csc" ? Args{Values{}, Ints{}, Ints(3, 1), Ints(3, 1)}
                                              : Args{Values{}, Ints{}, Ints{}, Ints{}};
        const Args matrix = c.block_size() + Args{Z(1), c.descr} + arrays;
        const Values ones(3, 1), none;
        // beta is 2 in the products below: bsr and sky leave the ones alone, and the rest double
        // them.
        const Values after(3, format == "bsr" || format == "sky" ? 1 : 2);
        Args out = z32.call(c.entry("mv"), Args{'T', 0, 3} + matrix + Args{none, Z(2), ones});
        EXPECT_EQ(out.back().values, after) << format;
        out = z32.call(c.entry("mm"), Args{'T', 0, 1, 3} + matrix + Args{none, 1, Z(2), ones, 3});
        EXPECT_EQ(out.end()[-2].values, after) << format;
        // beta 0 would clear any entry that the product touched, so the ones must survive both an
        // empty and a negative size.
        for (int m : {0, -1}) {
            out = z32.call(c.entry("mv"), Args{'N', m, m} + matrix + Args{none, Z(0), ones});
            EXPECT_EQ(out.back().values, ones) << format;
            out = z32.call(c.entry("sm"), Args{'N', m, 3} + matrix + Args{none, 1, ones, 1});
            EXPECT_EQ(out.end()[-2].values, ones) << format;
        }
    }
}

TEST(Solves, AlphaZeroIsAShortcutOnlyInBsrAndSkyline) {
    Random random;
    for (const std::string& format : formats) {
        const Case c{{.format = format, .descr = "TLN", .solvable = true}};
        // 0 times NaN is NaN, so zeros can come out only where the right-hand side was not used.
        const Values spoilt(7 * c.recipe.lb, nan<Z>), zeros(spoilt.size());
        const Args out = z32.call(c.entry("sv"),
                                  Args{'N', 7} + c.block_size() + Args{Z(0), c.descr} +
                                      Problem(z32, random, c.recipe).arrays + Args{spoilt, spoilt});
        EXPECT_TRUE(
            z32.near(out.back().values, format == "bsr" || format == "sky" ? zeros : spoilt))
            << format;
    }
}

TEST(Memory, CooAnswersWhateverIsRefused) {
    // Odd seeds solve with an upper triangle and even ones with the diagonal. The seed also picks
    // the order in which the entries are stored.
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        const auto solve = [&] {
            // Seeded inside the lambda, so that each run in the sweep meets the same matrix and
            // operands.
            Random random(seed);
            check_solves(z32, random, {{"coo", seed % 2 ? "TUN" : "DLN"}, Op::conj_trans}, 3);
        };
        EXPECT_GE(sweep_allocations(solve), 2);
        // With no memory at all, it scans the entries for each row.
        testing::refuse_all_allocations(true);
        solve();
        testing::refuse_all_allocations(false);
    }
}

TEST(Memory, TheCooProductIsBufferedOnlyWhenSmall) {
    const auto buffers = [](int base, int64_t m, int64_t n) {
        return sweep_allocations([&] {
            Random random;
            check_mm(z32, random, {{"coo", "GLN", base, m, 63}}, n, 2);
        });
    };
    EXPECT_EQ(buffers(1, 63, 65), 2);  // 4095 elements
    EXPECT_EQ(buffers(1, 64, 64), 0);
    EXPECT_EQ(buffers(1, 63, 1), 0);
    // The matrix has 105 entries for 160 elements of C: 19 rows with 4 random entries each, and 29
    // more on the diagonal.
    EXPECT_EQ(buffers(1, 20, 8), 0);  // too few entries
    EXPECT_EQ(buffers(0, 63, 8), 0);
}

TEST(Memory, OnlyAVeryLargeBlockNeedsAnyAndARefusalShows) {
    Random random;
    const auto with_block = [](int64_t lb) {
        return Case{{.format = "bsr", .descr = "TLN", .m = 2, .k = 2, .solvable = true, .lb = lb}};
    };
    // Blocks of 32 must ask for no memory and blocks of 33 for one allocation, so the two sizes
    // pin the limit between them.
    EXPECT_EQ(sweep_allocations([&] { check_solves(z32, random, with_block(32), 2); }), 0);

    const Case c = with_block(33);
    const Problem a(z32, random, c.recipe);
    const Solve s(z32, random, a.meaning, 1, false, 0, 1);
    const int64_t refusals = sweep_allocations([&] {
        const Args out = z32.call(c.entry("sv"), Args{'N', 2, 33, s.alpha, c.descr} + a.arrays +
                                                     Args{s.b.values, Values(66)});
        // The y passed in holds zeros while s.c.values is all NaN, so a refused call must itself
        // fill y with NaN.
        EXPECT_TRUE(
            z32.near(out.back().values, allocation_was_refused() ? s.c.values : s.expected));
    });
    EXPECT_EQ(refusals, 1);
}

// Two threads of each value type, so that each kernel is also called twice at once.
TEST(Threads, EightCallAtOnce) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            // Threads 0 and 1 share the first form, 2 and 3 the second, and so on to the fourth.
            // Each has a Random of its own, since drawing changes its state. The jthreads join
            // when the vector is destroyed at the end of the test.
            const Form form = all_forms[t / 2];
            Random random(t);
            for_each_case("GLN TLN", [&](const Case& c) {
                check_mm(form, random, c, 3, 2);
                if (c.descr[0] == 'T') check_solves(form, random, c, 3);
            });
        });
    }
}

}  // namespace
}  // namespace zul::test
