// Sums, products and the row sort of CSR matrices.
#include <map>

#include "tests/spblas/calls.h"
#include "tests/support/machine.h"
#include "tests/support/sparse.h"

namespace zul::test {
namespace {

using Sparse = Csr<Z, int64_t>;

// Checks sums, products and the row sort of one-based CSR matrices against a plain reference that
// adds entries up in ordered maps. The functions sum and product draw random operands, work out
// the expected C and return a Task. Its ask makes one call with a given request, sort and room,
// and expect_right judges the answer. Both kinds of task have nine operands, so C's arrays come
// back as arguments 12 to 14 and info as 16 in either case. Other tests call an entry directly
// where the exact arguments matter.
Args arrays(const Sparse& a) { return {a.values, a.index, a.start}; }

/// One-based and unsorted, with repeated columns and empty rows.
Sparse untidy(Form form, Random& random, int64_t rows, int64_t cols) {
    Sparse a = Sparse(cols).with_base(1);
    for (int64_t i = 0; i < rows; ++i) {
        for (int64_t count = random.below(6); count > 0; --count) {
            a.push(random.below(cols), form.random(random));
        }
        a.end_row();
    }
    return a;
}

/// Sums entries given in any order. Cancelled ones stay.
struct Reference {
    std::vector<std::map<int64_t, Z>> rows;

    // A map yields its columns in ascending order and each one once, so the result is sorted and
    // free of duplicates, whatever order the entries were added in.
    Sparse matrix(int64_t cols) const {
        Sparse a = Sparse(cols).with_base(1);
        for (const auto& row : rows) {
            for (auto [j, value] : row) a.push(j, value);
            a.end_row();
        }
        return a;
    }
};

Sparse operated(char trans, const Sparse& a) {
    return trans == 'N' ? a : a.transposed(trans == 'C');
}

/// A sum or a product that can be asked for in each way.
struct Task {
    Form form;
    const char* name;
    char trans;
    /// The arguments between `sort` and `c`.
    Args operands;
    Sparse expected;

    struct Answer {
        Args args;
        Sparse c;
        int64_t info;
    };

    /// C's arrays have exactly `room` elements.
    Answer ask(int request, int sort, int64_t room, Ints pointers = {}) const {
        // Row starts that the caller does not give begin as -7, so one left unwritten differs from
        // the expected starts. Request 2 passes in those it got from request 1.
        pointers.resize(expected.rows + 1, -7);
        // Only request 0 is told the room through nzmax. Request 2 gets 0 there, so the row starts
        // alone tell it how much C may hold.
        const int64_t nzmax = request == 0 ? room : 0;
        const Args out = form.call(name, Args{trans, request, sort} + operands +
                                             Args{Values(room), Ints(room), pointers, nzmax, -7});
        EXPECT_EQ(out[1].ints[0], request);
        // The copy supplies the dimensions and the base; the three arrays are then replaced by
        // what the call returned.
        Sparse c = expected;
        c.values = out[12].values;
        c.index = out[13].ints;
        c.start = out[14].ints;
        return {out, c, out[16].ints[0]};
    }

    void expect_right(const Answer& answer, bool sorted = true) const {
        ASSERT_EQ(answer.info, 0);
        // The starts must be right before sorted() relies on them to find the rows. A failed
        // ASSERT leaves this method only, and the caller carries on.
        ASSERT_EQ(answer.c.start, expected.start);
        const Sparse c = sorted ? answer.c : answer.c.sorted();
        EXPECT_EQ(c.index, expected.index);
        EXPECT_TRUE(form.near(c.values, expected.values));
    }

    // Asks for C in one pass, then in two, where request 1 counts into empty arrays and request 2
    // fills C from the counted row starts. Both ways are then repeated with half the room, and
    // info must be the one-based number of the first row that does not fit.
    void check() const {
        SCOPED_TRACE(std::string(name) + ' ' + trans);
        const int64_t nnz = expected.nnz();
        expect_right(ask(0, 0, nnz));
        const Answer counted = ask(1, 0, 0);
        ASSERT_EQ(counted.info, 0);
        ASSERT_EQ(counted.c.start, expected.start);
        expect_right(ask(2, 0, nnz, counted.c.start));
        if (nnz == 0) return;

        const int64_t room = nnz / 2;
        // A row fits if the start of the next one is at most room + 1. With starts 1, 3, 5 and
        // room 2, the first start above 3 is at position 2, so row 2 is the one reported. As nnz
        // is not zero here, the last start, nnz + 1, exceeds room + 1 and the search finds
        // something.
        const auto overflowing =
            std::upper_bound(expected.start.begin(), expected.start.end(), room + 1);
        const int64_t row = overflowing - expected.start.begin();
        EXPECT_EQ(ask(0, 0, room).info, row);
        Ints short_pointers = expected.start;
        // Starts 1, 3, 5 become 1, 3, 3 for room 2, which leaves row 2 no space while row 1 keeps
        // its own.
        for (int64_t& p : short_pointers) p = std::min(p, room + 1);
        EXPECT_EQ(ask(2, 0, room, short_pointers).info, row);
    }
};

Task sum(Form form, Random& random, char trans, int64_t m, int64_t n) {
    const Sparse a = untidy(form, random, m, n);
    // The transposed B has to match A's m by n, so B itself is drawn as n by m.
    const Sparse b = trans == 'N' ? untidy(form, random, m, n) : untidy(form, random, n, m);
    const Z beta = form.scalar(-1, 0.5);
    Reference c{.rows = std::vector<std::map<int64_t, Z>>(m)};
    a.for_each([&](int64_t i, int64_t j, Z x) { c.rows[i][j] += x; });
    operated(trans, b).for_each([&](int64_t i, int64_t j, Z x) { c.rows[i][j] += beta * x; });
    return {form, "zul_?csradd", trans, Args{m, n} + arrays(a) + Args{beta} + arrays(b),
            c.matrix(n)};
}

Task product(Form form, Random& random, char trans, int64_t m, int64_t n, int64_t k) {
    const Sparse a = untidy(form, random, m, n), b = untidy(form, random, trans == 'N' ? n : m, k);
    const Sparse op_a = operated(trans, a);
    // C has as many rows as op(A): m without transposition, n with it.
    Reference c{.rows = std::vector<std::map<int64_t, Z>>(op_a.rows)};
    op_a.for_each([&](int64_t i, int64_t j, Z x) {
        // Both starts and columns of B are one-based, while j and the keys of the map count from
        // zero.
        for (int64_t p = b.start[j] - 1; p < b.start[j + 1] - 1; ++p) {
            c.rows[i][b.index[p] - 1] += x * b.values[p];
        }
    });
    return {form, "zul_?csrmultcsr", trans, Args{m, n, k} + arrays(a) + arrays(b), c.matrix(k)};
}

using Algebra = FormTest;
ZUL_FOR_ALL_FORMS(Algebra);

TEST_P(Algebra, SumsAndProductsInOnePassAndInTwo) {
    for (char trans : {'N', 'T', 'C'}) {
        sum(form, random, trans, 23, 9).check();
        product(form, random, trans, 23, 9, 14).check();
    }
    // With m = 0 the sum has no rows at all, but the transposed product has four rows, all empty,
    // whose starts must still be written.
    sum(form, random, 'N', 0, 4).check();
    product(form, random, 'T', 0, 4, 3).check();
    for (int64_t n : {27999, 28000}) product(form, random, 'C', 50, n, 14).check();
}

TEST_P(Algebra, DenseProduct) {
    for (char trans : {'N', 'T', 'C'}) {
        const Task task = product(form, random, trans, 11, 6, 8);
        // Two elements of padding follow each column, so ld is 13 for the 11 rows of 'N' and 8 for
        // the 6 rows otherwise. C starts as NaN throughout: the elements have to be overwritten
        // and the padding has to remain NaN.
        const Laid expected = lay_out(task.expected.dense(), false, 2);
        const Args out = form.call("zul_?csrmultd",
                                   Args{trans} + task.operands +
                                       Args{Values(expected.values.size(), nan<Z>), expected.ld});
        EXPECT_TRUE(form.near(out[10].values, expected.values)) << trans;
    }
}

constexpr Form d32{'d', true};

TEST(Sum, KeepsCancelledEntries) {
    const Args a{Values{3}, Ints{1}, Ints{1, 2}};
    // 3 + (-1) * 3 is 0, and it must replace the 9 in C and still count as an entry in the row
    // starts.
    const Args out = d32.call("zul_?csradd", Args{'N', 0, 0, 1, 1} + a + Args{Z(-1)} + a +
                                                 Args{Values{9}, Ints{0}, Ints(2), 1, -7});
    EXPECT_EQ(out[12].values, Values{0});
    EXPECT_EQ(out[14].ints, (Ints{1, 2}));
}

TEST(Product, SortsWhatItIsAskedTo) {
    Random random;
    const Task task = product(d32, random, 'N', 20, 20, 20);
    // Indexed by sort, each text names the matrices to be sorted. For 7 it is empty, and 8 asks
    // for the same as 0.
    const std::string sorted[] = {"C", "AC", "BC", "ABC", "A", "B", "AB", "", "C"};
    for (int sort = 0; sort <= 8; ++sort) {
        SCOPED_TRACE(sort);
        const auto asked = [&](char matrix) {
            return sorted[sort].find(matrix) != std::string::npos;
        };
        const Task::Answer answer = task.ask(0, sort, task.expected.nnz());
        task.expect_right(answer, asked('C'));
        // The operands are drawn unsorted, so their columns come back changed exactly when that
        // operand was sorted in place.
        EXPECT_EQ(answer.args[7].ints != task.operands[4].ints, asked('A'));
        EXPECT_EQ(answer.args[10].ints != task.operands[7].ints, asked('B'));
        EXPECT_EQ(answer.c.index == task.expected.index, asked('C'));
    }
}

// Row 1 of C is formed with its columns in the order met. Row 2 does not fit, and with C unfinished
// nothing is sorted after the product, although sort 0 asks for it.
TEST(Product, SortsNothingOnceCIsFull) {
    // The product equals A, whose first row has column 2 before column 1. Sorting would turn its
    // columns into 1, 2 and its values into 2, 1.
    const Args a{Values{1, 2, 3, 4}, Ints{2, 1, 1, 2}, Ints{1, 3, 5}};
    const Args identity{Values{1, 1}, Ints{1, 2}, Ints{1, 2, 3}};
    const Args out = d32.call("zul_?csrmultcsr", Args{'N', 0, 0, 2, 2, 2} + a + identity +
                                                     Args{Values(2), Ints(2), Ints(3), 2, -7});
    EXPECT_EQ(out[16].ints[0], 2);
    EXPECT_EQ(out[13].ints, (Ints{2, 1}));
    EXPECT_EQ(out[12].values, (Values{1, 2}));
}

// A column of ones times a row of ones has 46341^2 entries, just beyond 2^31.
TEST(Product, ReportsACountBeyondTheIntegerWidth) {
    if (sanitized) GTEST_SKIP() << "two thousand million steps";
    constexpr int64_t n = 46341;
    Ints counting(n + 1);
    // These numbers serve twice: as A's row starts they give each row one entry, and as B's
    // columns they run from 1 to n, with the last element unused.
    std::iota(counting.begin(), counting.end(), 1);
    const Args out = d32.call("zul_?csrmultcsr",
                              {'N', 1, 7, n, 1, n, Values(n, 1), Ints(n, 1), counting, Values(n, 1),
                               counting, Ints{1, n + 1}, Values{}, Ints{}, Ints(n + 1), 0, 0});
    EXPECT_EQ(out[16].ints[0], -1);
}

TEST(Memory, SumsAndProductsReportARefusal) {
    Random random;
    for (char trans : {'N', 'T'}) {
        for (const Task& task :
             {sum(d32, random, trans, 9, 7), product(d32, random, trans, 9, 7, 8)}) {
            const int64_t refusals = sweep_allocations([&] {
                const Task::Answer answer = task.ask(0, 0, task.expected.nnz());
                // Whether a refusal happened is known only after the call. A run without one must
                // give the full result.
                if (!allocation_was_refused()) return task.expect_right(answer);
                EXPECT_EQ(answer.info, -1);
            });
            EXPECT_GE(refusals, 2);
        }
    }
}

TEST_P(Algebra, RowSortIsStableKeepsToItsRangeAndNeedsNoMemory) {
    // Each value is its entry's position, so equal columns that changed places would show in the
    // values. With 50 columns, the row of 3001 entries is bound to repeat some.
    Sparse a = Sparse(50).with_base(1);
    for (int64_t length : {5, 0, 20, 33, 512, 3001, 5}) {
        while (length-- > 0) a.push(random.below(a.cols), double(a.nnz()));
        a.end_row();
    }
    Sparse expected = a.sorted();
    // Only rows 2 to 6 are to be sorted. The loop puts back the five entries of row 1, then jumps
    // from 4 to the last five for row 7.
    for (int64_t p = 0; p < a.nnz(); p = p == 4 ? a.nnz() - 5 : p + 1) {
        expected.index[p] = a.index[p];
        expected.values[p] = a.values[p];
    }
    // The same result is expected in each run, with no allowance for a refused allocation.
    sweep_allocations([&] {
        const Args out = form.call("?sortrowpar", {2, 6, a.start, a.index, a.values});
        EXPECT_EQ(out[3].ints, expected.index);
        EXPECT_EQ(out[4].values, expected.values);
    });
}

}  // namespace
}  // namespace zul::test
