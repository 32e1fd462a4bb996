// The range wrappers, each found by the naming rule, and the range kernels on parts of a range.
#include "platform/kernels/spblas.h"
#include "spblas/drivers.h"
#include "spblas/stubs.h"
#include "tests/spblas/problem.h"
#include "tests/support/checks.h"
#include "tests/support/sparse.h"
#include "zul/spblas.h"

namespace zul::test {
namespace {

/// A wrapper's name, and a matrix for it.
struct Wrapper {
    // Six characters: base digit, operation, structure, triangle, diagonal, layout. In "0ng__c"
    // the underscores fill the places that a general matrix has no use for.
    std::string name, code;
    Recipe recipe;
    // The matrix's own arguments, which the checks splice between the leading sizes and scalars
    // and the trailing vectors.
    Args arrays;
    /// With the code's operation applied.
    Dense a;

    bool row_major() const { return code[5] == 'c'; }
};

// Builds the matrix that a wrapper should act with, so that the expected results need only a plain
// product or solve with it.
Dense operate(const Dense& a, const std::string& code) {
    const char op = code[1];
    // The letter c transposes only general and triangular matrices; for the other structures it
    // conjugates and leaves the elements in place. The letter s conjugates without transposing for
    // every structure.
    const bool transposes = op == 't' || (op == 'c' && (code[2] == 'g' || code[2] == 't'));
    Dense result = apply(transposes ? Op::trans : Op::none, a);
    result.for_each([&](int64_t, int64_t, Z& x) { x = conjugate_if(op == 'c' || op == 's', x); });
    return result;
}

class Wrappers : public FormTest {
protected:
    /// `bases` pairs a base digit with a layout letter. Returns how many names there are.
    int for_each(Recipe recipe, const char* kind, const char* bases, std::string stems,
                 const char* complex_stems, const std::function<void(const Wrapper&)>& check,
                 bool other_base = false) {
        // Real forms never see the complex stems, which is why the tests expect two different
        // counts.
        if (form.complex()) stems = stems + ' ' + complex_stems;
        int count = 0;
        for (const std::string& base : expand(bases)) {
            for (const std::string& stem : expand(stems)) {
                const std::string code = base[0] + stem + base[1];
                // The descriptor is the stem without its operation, in capitals: "ntln" gives
                // "TLN", and underscores stay as they are.
                recipe.descr = stem.substr(1);
                for (char& letter : recipe.descr) letter = std::toupper(letter);
                // With other_base the arrays are built in the base that the name does not state,
                // so "0...c" gets arrays counted from 1.
                recipe.base = (base[0] == '1') != other_base;
                // Only general matrices are rectangular, which shows up any mix-up of rows and
                // columns; the other structures need a square one.
                recipe.k = stem[1] == 'g' ? 9 : recipe.m;
                const Problem p(form, random, recipe);
                // For example "?csr0ng__c__mvout_omp".
                const std::string name = '?' + recipe.format + code + "__" + kind + "_omp";
                SCOPED_TRACE(name);
                check({name, code, recipe, p.arrays, operate(p.meaning, code)});
                // The tests compare this count with a fixed number, so that a pattern that expands
                // to too few names cannot pass unnoticed.
                ++count;
            }
        }
        return count;
    }

    // The operation is already in w.a, so the product itself is untransposed. A single column is
    // never treated as row-major, whatever the name's layout letter.
    Product product_for(const Wrapper& w, int64_t n, Z beta) {
        return {form, random, w.a, n, n > 1 && w.row_major(), n > 1, form.scalar(2, -1), beta};
    }
    /// In place: the right-hand sides are laid out as the solution is.
    Solve solve_for(const Wrapper& w, Z alpha) {
        return {form, random, w.a, 3, w.row_major(), 0, alpha};
    }
    // Picks the output array by its place counted from the end of the arguments, because the
    // number of matrix arguments before it depends on the format.
    void expect(const Wrapper& w, const Args& args, int from_end, const Values& expected) {
        EXPECT_TRUE(form.near(form.call(w.name, args).end()[-from_end].values, expected));
    }

    // Shared by the CSR and COO tests. The result is third from the end, before its leading
    // dimension and beta.
    const std::function<void(const Wrapper&)> check_mm = [this](const Wrapper& w) {
        const Product p = product_for(w, 3, form.scalar(0.5, 1));
        expect(w,
               Args{w.recipe.m, 3, w.recipe.k, p.alpha} + w.arrays +
                   Args{p.b.values, p.b.ld, p.c.values, p.c.ld, p.beta},
               3, p.expected);
    };
};
ZUL_FOR_ALL_FORMS(Wrappers);

TEST_P(Wrappers, Csr) {
    // The sizes passed are those of the stored matrix, before the operation, also for transposing
    // names.
    const auto check_mv = [&](const Wrapper& w) {
        const Product p = product_for(w, 1, -2);
        expect(
            w,
            Args{w.recipe.m, w.recipe.k, p.alpha} + w.arrays + Args{p.b.values, p.c.values, p.beta},
            2, p.expected);
    };
    const Recipe from_base{.format = "csr", .descr = "", .positions = Positions::from_base};
    const std::string real = "[nt]g__ na[lu]_ n[st][lu][nu]";
    int count = for_each(from_base, "mvout", "0c 1f", real,
                         "[nt]h[lu][nu] ca[lu]_ cs[lu][nu] [cs]g__ st[lu][nu]", check_mv);
    // The real stems expand to 2 + 2 + 8 = 12 names, times two bases is 24; the complex ones add
    // 20, and 32 times two is 64.
    EXPECT_EQ(count, form.complex() ? 64 : 24);
    if (form.letter == 'd') for_each(from_base, "gemvout", "1f", "ng__", "", check_mv);

    // Here base and layout vary independently, which gives four combinations instead of two.
    count = for_each({"csr", ""}, "mmout", "[01][cf]", real + " tt[lu][nu]",
                     "[nt]h[lu][nu] ca[lu]_ cs[lu][nu] [cs]g__ [cs]t[lu][nu]", check_mm);
    EXPECT_EQ(count, form.complex() ? 160 : 64);

    // With mismatch 1 the arrays have the other base than the name says, and the wrapper learns of
    // it from its last argument; the solution must be the same.
    for (int mismatch : {0, 1}) {
        const auto check_sm = [&](const Wrapper& w) {
            const Z alpha = form.scalar(2, 2);
            // Alpha is passed to every solve but counts only for diagonal matrices; triangular
            // ones are expected to give the solution for alpha 1.
            const Solve s = solve_for(w, w.code[2] == 'd' ? alpha : 1);
            expect(w, Args{7, 3, alpha} + w.arrays + Args{s.b.values, s.b.ld, mismatch}, 3,
                   s.expected);
        };
        count = for_each({.format = "csr", .descr = "", .solvable = true}, "smout", "0c 1f",
                         "nd_n [nt]t[lu][nu]", "cd_n [cs]t[lu][nu]", check_sm, mismatch);
        EXPECT_EQ(count, form.complex() ? 36 : 18);
    }
}

TEST_P(Wrappers, Coo) {
    int count = for_each({"coo", ""}, "mmout", "0c 1f", "na[lu]_ nd_[nu] ng__ n[st][lu][nu]",
                         "nh[lu][nu] sa[lu]_ sd_n sg__ s[st][lu][nu]", check_mm);
    EXPECT_EQ(count, form.complex() ? 58 : 26);

    count = for_each(
        {.format = "coo", .descr = "", .solvable = true}, "smout", "0c 1f", "nd_n [ns]t[lu][nu]",
        "sd_n", [&](const Wrapper& w) {
            const Solve s = solve_for(w, 1);
            // The scalar 5 must have no effect, as the expected solution is for alpha 1.
            expect(w, Args{7, 3, 7, Z(5)} + w.arrays + Args{s.b.values, s.b.ld}, 2, s.expected);
        });
    EXPECT_EQ(count, form.complex() ? 20 : 18);

    for_each({"coo", ""}, "gemvout", "1f", "ng__", "", [&](const Wrapper& w) {
        const Product p = product_for(w, 1, 1);
        expect(w, Args{7, 9, p.alpha} + w.arrays + Args{p.b.values, p.c.values}, 1, p.expected);
    });
}

TEST_P(Wrappers, Dia) {
    int count =
        for_each({"dia", ""}, "mmout", "1f", "[nt]a[lu]_ nd_n [nt]g__ ns[lu][nu] [nt]t[lu][nu]",
                 "[nt]h[lu][nu] ca[lu]_ cd_n cg__ c[st][lu][nu]", [&](const Wrapper& w) {
                     // The expected result adds c unscaled, so the check fails if the wrapper
                     // applies the 5 that it is given as beta.
                     const Product p = product_for(w, 3, 1);
                     const Z unused_beta = 5;
                     // Unlike the CSR and COO calls, this one passes the sizes after the
                     // operation: a transposed m by k matrix goes in as k by m.
                     expect(w,
                            Args{w.a.rows, 3, w.a.cols, p.alpha} + w.arrays +
                                Args{p.b.values, p.b.ld, unused_beta, p.c.values, p.c.ld},
                            2, p.expected);
                 });
    EXPECT_EQ(count, form.complex() ? 39 : 19);

    count = for_each(
        {.format = "dia", .descr = "", .solvable = true}, "smout", "1f", "[nt]t[lu][nu]",
        "ct[lu][nu]", [&](const Wrapper& w) {
            const Solve s = solve_for(w, 1);
            // Four zeros follow the leading dimension, which puts the solution sixth from the end.
            expect(w, Args{7, 3} + w.arrays + Args{s.b.values, s.b.ld, 0, 0, 0, 0}, 6, s.expected);
        });
    EXPECT_EQ(count, form.complex() ? 12 : 8);
}

TEST_P(Wrappers, Bsr) {
    for_each({"bsr", ""}, "gemvout", "0c 1f", "ng__", "", [&](const Wrapper& w) {
        const Product p = product_for(w, 1, 3);
        // Beta comes before the result here, so the result is the last argument.
        expect(w, Args{7, 3, p.alpha} + w.arrays + Args{p.b.values, p.beta, p.c.values}, 1,
               p.expected);
    });
    for_each({"bsr", ""}, "mvout", "0c 1f", "ns[lu]n", "", [&](const Wrapper& w) {
        const Product p = product_for(w, 1, 1);
        expect(w, Args{7, 3, p.alpha} + w.arrays + Args{p.b.values, p.c.values}, 1, p.expected);
    });
}

// ---- What only the library's own callers can ask for ----

class Internal : public ::testing::Test {
protected:
    static constexpr int32_t n = 12;
    Random random;
    // Drawn from random, as x is, so random must stay declared before both.
    const Csr<double> a = dominant_csr<double>(random, n, 3);
    const std::vector<double> x = random.vector(n);
};

// Ranges are counted from 1 with both ends included, even for names of base 0: rows 1 to 5, then 6
// to 12.
TEST_F(Internal, ConsecutiveRangesMakeUpTheWhole) {
    const double alpha = 1, beta = 0;
    for (const char* code : {"0ng__c", "0tg__c", "0ntlnc"}) {
        const spblas::Variant v = spblas::parse_variant(code);
        // With beta 0 the old contents must not be read; a NaN that was would survive into the
        // result.
        std::vector<double> y(n, nan<double>);
        for (auto [first, last] : {std::pair{1, 5}, {6, n}}) {
            // One array of row starts serves as both begin and end pointers, the latter shifted by
            // one element.
            spblas::stubs<spblas::names::csr_mvout_par<double, int32_t>>(
                v, &first, &last, &n, &n, &alpha, a.values.data(), a.index.data(), &a.start[0],
                &a.start[1], x.data(), y.data(), &beta);
            // y[5] is the first row of the second range. Untransposed, the first call must leave
            // it alone. Transposed, any row can add to any element, so the range that starts at 1
            // clears y and the later one must only add to it.
            EXPECT_EQ(is_nan(y[5]), first == 1 && !v.transposed) << code;
        }
        // The triangular kernel gets the full matrix and must ignore what lies above the diagonal.
        EXPECT_TRUE(
            near(y, (v.lower ? a.lower() : a).times(x, v.transposed ? Op::trans : Op::none), 50))
            << code;
    }
}

TEST_F(Internal, SolvesRunInPlaceWithAnyBaseAndLayout) {
    for (int base : {0, 1}) {
        for (bool row_major : {false, true}) {
            const Csr<double> l = a.lower().with_base(base);
            const spblas::Descriptor d{spblas::Structure::triangular, Uplo::lower, Diag::non_unit,
                                       base, row_major};
            // Forms y = 2 L x, then solves L y = 0.5 y over the same array, which must give back
            // x.
            const auto check = [&](const auto& matrix) {
                std::vector<double> y(n);
                spblas::mv(Op::none, d, 2, matrix, x.data(), 0, y.data());
                // For a single column the leading dimension is 1 by rows and n by columns.
                spblas::sm(Op::none, d, 0.5, matrix, 1, y.data(), row_major ? 1 : n, y.data(),
                           row_major ? 1 : n);
                EXPECT_TRUE(near(y, x, 50)) << base << row_major;
            };
            check(spblas::Compressed<double, int32_t>{n, n, l.values.data(), l.index.data(),
                                                      &l.start[0], &l.start[1]});
            // With blocks of size 1 the same arrays describe the same matrix.
            check(spblas::Blocked<double, int32_t>{n, n, 1, l.values.data(), l.index.data(),
                                                   &l.start[0], &l.start[1]});
        }
    }
}

// Row 2 holds only a 1 in column 1. So y[0] = 4 / 2 = 2, and y[1] = (5 - 1 * 2) / 0, which is
// positive infinity rather than an error.
TEST(Solves, AMissingDiagonalEntryCountsAsZero) {
    const int32_t m = 2, pointers[] = {1, 2, 3}, indices[] = {1, 1};
    const double values[] = {2, 1}, x[] = {4, 5};
    double y[2];
    zul_spblas_lp64_zul_dcsrtrsv("L", "N", "N", &m, values, pointers, indices, x, y);
    EXPECT_EQ(y[0], 2);
    EXPECT_EQ(y[1], INFINITY);
}

}  // namespace
}  // namespace zul::test
