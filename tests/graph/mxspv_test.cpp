// Matrix times sparse vector: through the entries, and every slot of its nine tables.
#include "graph/mxspv.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <random>

#include "dispatch/stub.h"
#include "platform/kernels/graph.h"
#include "platform/testing/graph.h"
#include "tests/graph/slots.h"
#include "tests/support/seed.h"

namespace zul::graph::test {
namespace {

// ---- Operands and the reference ----------------------------------------------------------------

struct Entries {
    // Parallel arrays: values[k] belongs at position indices[k]. Neither order nor uniqueness is
    // promised here; random_x produces repeats on purpose, while entries_of yields ascending,
    // distinct positions.
    Numbers indices, values;
};

// A sparse operand together with the arrays it is built on. Writes to those arrays after
// construction are seen by later products, and some tests rely on that to place numbers that a
// double cannot carry, so the object has to outlive the calls that use it.
struct SparseVector : TestVector {
    SparseVector(i64 length, const Entries& entries, Type index = I64, Type value = I32)
        : indices(index, entries.indices) {
        // The value array has to be filled before the setter below, which receives its pointer.
        values = {value, entries.values};
        EXPECT_EQ(zul_graph_vector_set_sparse_internal(*this, length, indices.count, indices.data(),
                                                       index, values.data(), value),
                  success);
    }

    // Holds the positions in the width given by `index`. It is initialised ahead of the
    // constructor's body, so its count and data are ready when the setter runs.
    Typed indices;
};

// Turns a line with gaps into positions and values. Walking the line upward gives strictly
// ascending positions, which is what a sparse mask must have: {{}, 10, 7} becomes indices {1, 2}
// and values {10, 7}.
Entries entries_of(const Line& line) {
    Entries entries{{}, present(line)};
    for (size_t i = 0; i < line.size(); ++i) {
        // An optional is tested for presence here, so a stored zero still counts as an entry.
        if (line[i]) entries.indices.push_back(i);
    }
    return entries;
}

/// Floats are scaled so that their products and sums round, and so depend on the order.
double roughened(double x, Type type) {
    // An F32 value is rounded to float at once, so the reference starts from the number that the
    // operand's array holds. Integer and Bool values pass through unchanged.
    return type == F32 ? float(x * 1.37) : type == F64 ? x * 1.37 : x;
}

// A random matrix whose floating values do not add exactly. With plain small integers a fold in
// the wrong order would give the same bits and go unnoticed.
Grid rough_grid(i64 rows, i64 columns, Type type, int seed, int percent) {
    Grid grid = random_grid(rows, columns, type, seed, percent);
    for (Line& line : grid) {
        // Gaps stay gaps; scaling applies to entries alone, so the pattern is that of random_grid.
        for (auto& x : line) x = x ? roughened(*x, type) : x;
    }
    return grid;
}

/// Unsorted, and with repeats.
Entries random_x(i64 count, i64 length, Type type, int seed) {
    std::mt19937 random(zul::test::shifted_seed(seed));
    Entries x{Numbers(count), random_numbers(count, type, seed + 5)};
    // Drawing with replacement makes repeats likely, and certain once count exceeds length. Each
    // repeat must bring its column's products again.
    for (double& index : x.indices) index = random() % length;
    for (double& value : x.values) value = roughened(value, type);
    return x;
}

// What the reference needs to know of a semiring: how terms combine, the type they are computed
// in, and whether the matrix's values are ignored, in which case a term is x's value alone.
struct Arithmetic {
    Ring ring;
    Type output;
    bool pattern;
};

/// A x, row by row in the order of x. Integers here are small enough to be exact as floats.
Line reference(Arithmetic how, const Grid& a, const Entries& x) {
    // Both operands are converted to the output type before they meet. For int32, 2.9 becomes 2
    // first, so 2.9 times 2 is 4 and not 5.
    const auto operand = [&](double v) { return float(how.output == F32 ? v : int(v)); };
    Line y(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t k = 0; k < x.indices.size(); ++k) {
            const auto& entry = a[i][x.indices[k]];
            // A gap in the matrix brings no term, so a row without any stays without an entry
            // instead of becoming zero.
            if (!entry) continue;
            const float left = operand(*entry), right = operand(x.values[k]);
            // Being volatile, the term is rounded to float and stored before the addition.
            // Otherwise the compiler could fuse the product and the sum, which rounds once instead
            // of twice and changes the last bits.
            const volatile float term = how.output == Bool           ? 1
                                        : how.pattern                ? right
                                        : how.ring == Ring::min_plus ? left + right
                                                                     : left * right;
            // The first term is stored and not added to zero, because 0.0 + -0.0 is 0.0 and the
            // sign would be lost. For any_times this first term is also the final one, so the
            // reference fixes the choice to the earliest match in x's order.
            if (!y[i]) {
                y[i] = operand(term);
            } else if (how.ring != Ring::any_times) {
                // The sum is taken in float, one term at a time, so the rounding follows x's order
                // just as the product's must.
                y[i] = how.ring == Ring::min_plus ? std::min<double>(*y[i], term)
                                                  : float(*y[i]) + term;
            }
        }
    }
    return y;
}

// Applies a mask to one vector by treating both as one-row grids.
Line under(const Line& mask, bool complement, const Line& y) {
    return masked({y}, {mask}, complement)[0];
}

/// Tells -0.0 from 0.0 too.
bool same_bits(const Line& x, const Line& y) {
    // Gaps must match gaps. Since NaN differs from itself, an expected line holding NaN could not
    // pass; the infinities and signed zeros used here can.
    return std::ranges::equal(x, y, [](const auto& p, const auto& q) {
        return p == q && (!p || std::signbit(*p) == std::signbit(*q));
    });
}

// Shorthand for a call to mxv without an accumulator, where the complement of the mask is the one
// choice left. Matrix and vector flags stay zero.
Status product(Vector* y, Vector* mask, Semiring semiring, Matrix* a, Vector* x,
               bool complement = false) {
    Descriptor flags{.mask = complement ? complemented : 0u};
    return zul_graph_mxv_internal(y, mask, 0, semiring, a, x, &flags, 0, 0);
}

// ---- Through the entries -----------------------------------------------------------------------

struct Case {
    // The two numbers differ where the semiring names an operand by its side. A is on the left in
    // mxv and on the right in vxm, so taking the vector's value means 17 (second) in one and 15
    // (first) in the other.
    Semiring for_mxv, for_vxm;
    Arithmetic how;
    // Sets the structure flag on the matrix, so that a semiring which would multiply or add A's
    // values uses x's values alone.
    bool marked_as_pattern = false;
};

// The last two cases reuse semirings 0 and 7 with the matrix marked as a pattern; the any_times
// cases ignore its values without the mark.
constexpr Case cases[] = {
    {0, 0, {Ring::plus_times, F32, false}},      {2, 2, {Ring::plus_times, I32, false}},
    {7, 7, {Ring::min_plus, I32, false}},        {17, 15, {Ring::any_times, F32, true}},
    {19, 16, {Ring::any_times, I32, true}},      {21, 21, {Ring::any_times, Bool, true}},
    {0, 0, {Ring::plus_times, F32, true}, true}, {7, 7, {Ring::min_plus, I32, true}, true},
};

/// `large` has more than 100 entries for each product. `crowding` has fewer, but far more than a
/// table sized by the products alone would hold.
enum class Mask { none, dense, full, small, other_width, large, crowding, count };

// Runs one product through the public entry and compares it with the reference. Operand types,
// held form and the state of the output are drawn from the seed; the mask's kind and the call's
// shape come from the caller, so that their combinations are all visited.
void check(const Case& c, Mask kind, bool complement, bool vxm, bool transposes, int seed) {
    std::mt19937 random(zul::test::shifted_seed(seed));
    const Types types{index_types[random() % 2], index_types[random() % 2],
                      value_types[random() % 5]};
    const Type mask_type = value_types[random() % 5];
    // The last two kinds need a mask far larger than the work, hence a tall matrix with few
    // entries and just two entries in x.
    const bool tall = kind >= Mask::large;
    const i64 rows = tall ? 900 : 70, columns = tall ? 2 : 30;
    Grid grid = rough_grid(rows, columns, types.value, seed, tall ? 0 : 15);
    // Both columns of a chosen row are filled, so two entries of x bring two products for each
    // distinct row: at most 6 for `large`, 24 for `crowding`. A mask of about 90% of 900 rows,
    // some 810 entries, is then about 135 or 34 entries for each product, on either side of 100.
    for (i64 k = 0; tall && k < (kind == Mask::large ? 3 : 12); ++k)
        grid[random() % rows] = {roughened(2, types.value), 1};
    const Entries x = random_x(tall ? 2 : 25, columns, types.value, seed);
    // One transposition for vxm and one for the flag; when both apply they cancel. Whichever call
    // is made, it computes grid times x, so a single reference serves the four shapes.
    TestMatrix a(vxm != transposes ? transpose(grid) : grid, types, all_held[random() % 3]);
    SparseVector u(columns, x, types.index, types.value);

    // A dense mask has a value for every row, so its line may have no gaps; `full` is the sparse
    // mask with the same property.
    const bool whole = kind == Mask::dense || kind == Mask::full;
    const Line truth = random_grid(1, rows, mask_type, seed + 9, whole ? 100 : tall ? 90 : 40)[0];
    // Gives the mask A's index width except for `other_width`, which takes the opposite one. With
    // I32 in A, the comparison is true for `other_width` alone and selects I64.
    const Type mask_index = (types.index == I32) == (kind == Mask::other_width) ? I64 : I32;
    SparseVector sparse_mask(rows, entries_of(truth), mask_index, mask_type);
    // `existing` already holds a dense vector of the output's length, while `fresh` holds nothing.
    // The result must replace either one.
    TestVector dense_mask(mask_type, present(truth)), fresh, existing(c.how.output, Numbers(rows));
    Vector* mask = kind == Mask::dense ? dense_mask : sparse_mask;
    if (kind == Mask::none) mask = nullptr;
    const TestVector& w = random() % 2 ? fresh : existing;

    // The mask's structure flag has no effect.
    Descriptor flags{.mask = (complement ? complemented : 0u) | (seed % 2 ? only_structure : 0u)};
    (vxm ? flags.second : flags.first) =
        (transposes ? transposed : 0u) | (c.marked_as_pattern ? only_structure : 0u);
    ASSERT_EQ(vxm ? zul_graph_vxm_internal(w, mask, 0, c.for_vxm, u, a, &flags, 0, 0)
                  : zul_graph_mxv_internal(w, mask, 0, c.for_mxv, a, u, &flags, 0, 0),
              success);
    const Line all = reference(c.how, grid, x);
    EXPECT_PRED2(same_bits, w.line(), mask ? under(truth, complement, all) : all);
    // The result takes A's index width, even when the mask came in the other one.
    EXPECT_EQ(w->indices.type, types.index);
    EXPECT_EQ(w->values.type, c.how.output);
}

// Walks the cases with every mask kind and call shape, with one thread and with eight. The
// reference is sequential, so equal bits also mean that the thread count does not show in the
// result.
TEST(GraphMxspv, MatchesTheReferenceBitForBit) {
    // Read before any operand exists, and compared at the end when they are all destroyed, so a
    // difference is memory that a product kept.
    const i64 live = zul::testing::live_allocations();
    int seed = 0;
    for_each_thread_count({1, 8}, [&](int) {
        for (const Case& c : cases) {
            // HasFailure ends the loop early, because an ASSERT inside check returns from check
            // alone and the remaining variants would go on reporting.
            for (int variant = 0; variant < 8 * int(Mask::count) && !HasFailure(); ++variant) {
                SCOPED_TRACE(::testing::Message()
                             << "semiring " << c.for_mxv << " seed " << ++seed);
                // The three low bits are the call's shape and the rest is the mask's kind. Variant
                // 13 is 8 + 4 + 1: a dense mask, a transposed matrix, mxv, and a complemented
                // mask.
                check(c, Mask(variant / 8), variant & 1, variant & 2, variant & 4, seed);
            }
        }
    });
    EXPECT_EQ(zul::testing::live_allocations(), live);
}

// The steps of a search form from a fiftieth of a product to five products for each row. At each of
// those loads, no mask and every whole mask (dense, or sparse with all its entries) give the
// reference's bits through the table, which the filter follows: most rows fold several in order.
TEST(GraphMxspv, WholeMasksGiveTheReferenceBitsAtEveryLoadOfASearch) {
    // All entries fall in 8 of the 400 rows, so terms pile up. With 128 entries in x there are
    // about 640 products, or some 80 for each busy row, enough for a wrong order to change a float
    // sum.
    constexpr i64 rows = 400, columns = 400, busy = 8;
    // x's entries, each bringing about five products: 0.016, 0.16, 1.6 and 4.8 for each row.
    constexpr i64 loads[] = {1, 13, 128, 384};
    enum class Whole { none, dense, sparse };
    int seed = 100;
    for (const Case& c : cases) {
        // 96 is 4 loads, 2 complements, 2 entries, 3 masks and 2 structure flags. Variant 77, for
        // example, takes 13 entries of x, a complemented dense mask, vxm and the structure flag.
        for (int variant = 0; variant < 96 && !HasFailure(); ++variant) {
            SCOPED_TRACE(::testing::Message()
                         << "semiring " << c.for_mxv << " variant " << variant);
            std::mt19937 random(zul::test::shifted_seed(++seed));
            const Types types{index_types[random() % 2], index_types[random() % 2],
                              value_types[random() % 5]};
            const Type mask_type = value_types[random() % 5];
            const i64 load = loads[variant % 4];
            const bool complement = variant / 4 % 2, vxm = variant / 8 % 2;
            const Whole whole = Whole(variant / 16 % 3);
            // Column 0 holds four entries, the others five each, all in the busy rows.
            Grid grid(rows, Line(columns));
            const Numbers values = random_numbers(rows * columns, types.value, seed);
            for (i64 j = 0; j < columns; ++j) {
                std::vector<i64> picked(busy);
                std::iota(picked.begin(), picked.end(), 0);
                // Shuffling a list of distinct rows and taking its front gives distinct positions,
                // so no entry overwrites another and the column's length is exact. Multiplying by
                // rows / busy, which is 50, spreads them over the height.
                std::shuffle(picked.begin(), picked.end(), random);
                for (i64 k = 0; k < (j == 0 ? 4 : 5); ++k)
                    grid[picked[k] * (rows / busy)][j] =
                        roughened(values[k * columns + j], types.value);
            }
            const Entries x = random_x(load, columns, types.value, seed);
            TestMatrix a(vxm ? transpose(grid) : grid, types, all_held[random() % 3]);
            SparseVector u(columns, x, types.index, types.value);

            // At 100 percent the line has no gaps, so it can serve as a dense mask and as a sparse
            // one with all its entries. Which rows remain then depends on the values.
            const Line truth = random_grid(1, rows, mask_type, seed + 9, 100)[0];
            // The mask's index width is drawn apart from A's, so a whole sparse mask is met in
            // both equal and different widths.
            SparseVector sparse_mask(rows, entries_of(truth), index_types[random() % 2], mask_type);
            TestVector dense_mask(mask_type, present(truth)), w;
            Vector* const mask = whole == Whole::none    ? nullptr
                                 : whole == Whole::dense ? static_cast<Vector*>(dense_mask)
                                                         : static_cast<Vector*>(sparse_mask);
            Descriptor flags{.mask = (complement ? complemented : 0u) |
                                     (variant / 48 ? only_structure : 0u)};
            (vxm ? flags.second : flags.first) = c.marked_as_pattern ? only_structure : 0u;
            // The same call is made twice, first with the balancing made to fail and then
            // normally, so both runs must see identical operands.
            const auto run = [&] {
                return vxm ? zul_graph_vxm_internal(w, mask, 0, c.for_vxm, u, a, &flags, 0, 0)
                           : zul_graph_mxv_internal(w, mask, 0, c.for_mxv, a, u, &flags, 0, 0);
            };
            // The table balances its work, so a failing balance shows that the table served.
            zul::testing::fail_graph_balancing(true);
            ::testing::internal::CaptureStdout();
            // The failing step prints a message; capturing it keeps the log readable.
            const Status with_failing_balance = run();
            ::testing::internal::GetCapturedStdout();
            // The switch is reset before anything is checked, or the real run below would fail
            // too.
            zul::testing::fail_graph_balancing(false);
            // Success here would mean that the product took a path without balancing, and the
            // comparison below would then say nothing about the table.
            EXPECT_EQ(with_failing_balance, internal_error);
            ASSERT_EQ(run(), success);
            const Line all = reference(c.how, grid, x);
            EXPECT_PRED2(same_bits, w.line(), mask ? under(truth, complement, all) : all);
        }
    }
}

// A large product asks for x's columns and their rows ahead of the fold, a few entries of x and a
// few rows of a column at a time. Frontiers of every size around those distances, ending on A's
// last column at lengths around them, must read nothing past x or A, in every width and value type.
TEST(GraphMxspv, LooksAheadNoFurtherThanXOrTheColumn) {
    // The longest last column, 33, must stay below the 40 rows, since its entries need distinct
    // rows.
    constexpr i64 rows = 40, columns = 32;
    constexpr i64 last_lengths[] = {0, 1, 15, 16, 17, 33};
    constexpr i64 frontiers[] = {0, 1, 4, 5, 12, 13, 24, 25, 30};
    int seed = 500;
    for (const Case& c : cases) {
        // 20 is 5 value types times 2 pointer widths times 2 index widths, each combination met
        // once for each case.
        for (int variant = 0; variant < 20 && !HasFailure(); ++variant) {
            const Types types{index_types[variant / 5 % 2], index_types[variant / 10],
                              value_types[variant % 5]};
            for (const i64 last : last_lengths) {
                // Column j holds 5 (j % 4) entries, the last one `last`.
                Grid grid(rows, Line(columns));
                const Numbers values = random_numbers(rows * columns, types.value, ++seed);
                for (i64 j = 0; j < columns; ++j) {
                    // Since 7 and 40 share no factor, r * 7 + j visits distinct rows for r below
                    // 40, and a column gets exactly the length asked for. Columns 0 to 3 have 0,
                    // 5, 10 and 15 entries, and the pattern repeats up to the last column.
                    for (i64 r = 0, length = j + 1 < columns ? 5 * (j % 4) : last; r < length; ++r)
                        grid[(r * 7 + j) % rows][j] =
                            roughened(values[r * columns + j], types.value);
                }
                // Held by columns, the last column's entries are also the last in the arrays, so
                // reading beyond that column means reading beyond the arrays.
                TestMatrix a(grid, types, Held::as_csc);
                for (const i64 count : frontiers) {
                    SCOPED_TRACE(::testing::Message()
                                 << "semiring " << c.for_mxv << " variant " << variant << " last "
                                 << last << " x " << count);
                    // x ends on the last column. In the place of no entries, one on the empty
                    // column 0: no products.
                    Entries x{Numbers(std::max<i64>(count, 1)),
                              random_numbers(std::max<i64>(count, 1), types.value, seed + 1)};
                    // The indices run up to columns - 1: a count of 5 gives 27, 28, 29, 30 and 31.
                    // For a count of 0 the loop does nothing and the one index keeps its initial
                    // 0.
                    for (i64 i = 0; i < count; ++i) x.indices[i] = columns - count + i;
                    for (double& value : x.values) value = roughened(value, types.value);
                    SparseVector u(columns, x, types.index, types.value);
                    TestVector w;
                    Descriptor flags{.first = c.marked_as_pattern ? only_structure : 0u};
                    ASSERT_EQ(zul_graph_mxv_internal(w, nullptr, 0, c.for_mxv, a, u, &flags, 0, 0),
                              success);
                    EXPECT_PRED2(same_bits, w.line(), reference(c.how, grid, x));
                }
            }
        }
    }
}

// Products of a 1 by 1 matrix, where the expected number shows the order of conversion and
// arithmetic. Operands are converted to the semiring's type first, and int32 results wrap.
TEST(GraphMxspv, ConvertsEachOperandFirstAndWraps) {
    // What an int32 conversion must give for a floating value it cannot hold: 1e10, 3e9, NaN and
    // minus infinity all lead here.
    constexpr double smallest = INT32_MIN;
    // Some rows traced: 2.9 and -2.9 become 2 and -2, giving -4. The int64 operands keep their low
    // 32 bits, 3 and 2, giving 6. 65536 * 65537 is 2^32 + 65536, which wraps to 65536. In
    // min_plus, 3e9 becomes the smallest int32 and adding -1 wraps to the largest. As a float,
    // 2^24 + 1 rounds to 2^24 before it is tripled.
    const struct {
        Semiring semiring;
        Type type;
        double a, x, expected;
    } table[] = {{2, F64, 1e10, 1, smallest},
                 {2, F32, 1, NAN, smallest},
                 {2, F32, 1, -INFINITY, smallest},
                 {2, F64, 1, 2147483647.9, INT32_MAX},
                 {2, F32, 2.9, -2.9, -4},
                 {2, I64, 0x1p32 + 3, 0x1p32 + 2, 6},
                 {2, I32, 65536, 65537, 65536},
                 {7, I32, INT32_MAX, 1, smallest},
                 {7, F32, 3e9, -1, INT32_MAX},
                 {0, Bool, 2, 255, 510},
                 {0, F64, 1e39, 1, INFINITY},
                 {0, I32, 0x1p24 + 1, 3, 0x3p24},
                 {0, F32, -1, 0, -0.0}};
    // The matrix uses 32-bit indices, so x does as well; both hold the row's own value type,
    // leaving the conversion to the product.
    for (const auto& row : table) {
        TestMatrix a({{row.a}}, {I32, I32, row.type});
        SparseVector x(1, {{0}, {row.x}}, I32, row.type);
        TestVector y;
        ASSERT_EQ(mxv(y, row.semiring, a, x), success);
        // Comparing bits matters for the last row, where -1 times 0 must keep its minus sign.
        EXPECT_PRED2(same_bits, y.line(), Line{row.expected});
    }

    // By way of fp64 this would round twice, to 2^60.
    TestMatrix a({{1}}, {I64, I64, I64});
    // The value is a placeholder, overwritten in the array below: 2^60 + 2^36 + 1 does not fit in
    // the doubles that Entries holds.
    SparseVector x(1, {{0}, {0}}, I64, I64);
    TestVector y;
    *static_cast<i64*>(x.values.data()) = (i64{1} << 60) + (i64{1} << 36) + 1;
    ASSERT_EQ(mxv(y, 0, a, x), success);
    // Floats near 2^60 are 2^37 apart, so 2^36 is half a step and the final 1 tips the rounding
    // upward. A double drops that 1, which leaves a tie that goes to the even neighbour, 2^60.
    EXPECT_EQ(y.line(), Line{0x1p60 + 0x1p37});
}

// ---- vxm over the first and second semirings ---------------------------------------------------

struct Ordered {
    Semiring semiring;
    Ring ring;
    Type output;
    bool takes_u;  ///< first: u's value; second: A's.
    // Whether a sparse u is accepted. In the table below only the any_times semirings have it; the
    // others must answer not_supported.
    bool sparse_served;
};

constexpr Ordered ordered[] = {
    {4, Ring::plus_times, F32, true, false}, {5, Ring::plus_times, F32, false, false},
    {15, Ring::any_times, F32, true, true},  {16, Ring::any_times, I32, true, true},
    {17, Ring::any_times, F32, false, true}, {19, Ring::any_times, I32, false, true},
    {26, Ring::min_plus, I32, true, false},  {24, Ring::min_plus, I32, false, false},
};

/// A value of another type as the output holds it: truncated toward zero for int32.
double converted(double v, Type output) { return output == I32 ? std::trunc(v) : v; }

/// w = u A by a plain loop: for each column, the values that its products bring.
std::vector<Numbers> terms_of_u_a(const Ordered& c, const Grid& a, const Entries& u) {
    // The terms are kept apart and not folded, because for any_times each of them is an acceptable
    // answer.
    std::vector<Numbers> terms(a[0].size());
    for (size_t k = 0; k < u.indices.size(); ++k) {
        for (size_t j = 0; j < a[0].size(); ++j) {
            // A's value is converted to the output type, whereas u is built in that type already.
            if (const auto& entry = a[u.indices[k]][j])
                terms[j].push_back(c.takes_u ? u.values[k] : converted(*entry, c.output));
        }
    }
    return terms;
}

// Checks a result against the terms of its columns. Sums are compared exactly against a sum in
// double, so this suits values whose sums are exact in the output type, unlike the roughened ones
// above.
void expect_u_a(const Ordered& c, const Line& w, const std::vector<Numbers>& terms) {
    ASSERT_EQ(w.size(), terms.size());
    for (size_t j = 0; j < terms.size(); ++j) {
        SCOPED_TRACE(::testing::Message() << "column " << j);
        // A column that no product reaches must have no entry; a stored zero would be an error.
        if (terms[j].empty()) {
            EXPECT_FALSE(w[j]);
            continue;
        }
        // Stops here when the entry is absent, since the lines below dereference it.
        ASSERT_TRUE(w[j]);
        if (c.ring == Ring::any_times) {
            // Any term will do, so this test does not pin the choice that the bitwise test above
            // does.
            EXPECT_NE(std::ranges::find(terms[j], *w[j]), terms[j].end()) << *w[j];
        } else if (c.ring == Ring::min_plus) {
            EXPECT_EQ(*w[j], std::ranges::min(terms[j]));
        } else {
            EXPECT_EQ(*w[j], std::accumulate(terms[j].begin(), terms[j].end(), 0.0));
        }
    }
}

TEST(GraphVxm, TakesTheOperandThatTheSemiringNames) {
    // A(0, 1) = 10, A(1, 1) = 20 and u = [3, 5]: the second semirings take 10 and 20.
    const Grid small{{{}, 10}, {{}, 20}};
    int seed = 0;
    for (const Ordered& c : ordered) {
        // Bit 0 picks a sparse u, bit 1 a transposed A, and the higher bits the pointer width and
        // the held form. The first four variants use the small matrix, so both flags are tried on
        // numbers that can be checked by hand.
        for (int variant = 0; variant < 24; ++variant) {
            SCOPED_TRACE(::testing::Message()
                         << "semiring " << c.semiring << " variant " << variant);
            const bool sparse = variant % 2, transposes = variant / 2 % 2;
            // A second semiring reads A's values, which may be of any type.
            const Type a_type = c.takes_u ? c.output : value_types[variant % 5];
            const Types types{index_types[variant / 4 % 2], index_types[++seed % 2], a_type};
            const Grid grid = variant < 4 ? small : random_grid(23, 31, a_type, seed, 20);
            // A dense u has no gaps, so its random line is drawn at 100 percent; a sparse one gets
            // about 30.
            const Entries u_entries =
                variant < 4
                    ? Entries{{0, 1}, {3, 5}}
                    : entries_of(random_grid(1, 23, c.output, seed + 3, sparse ? 30 : 100)[0]);
            TestMatrix a(transposes ? transpose(grid) : grid, types, all_held[variant / 8 % 3]);
            SparseVector sparse_u(grid.size(), u_entries, types.index, c.output);
            // Built from the values alone, this vector has the right length only when u has every
            // entry, and it is passed only then.
            TestVector dense_u(c.output, u_entries.values), w;
            Descriptor flags{.second = transposes ? transposed : 0u};
            Vector* u = sparse ? static_cast<Vector*>(sparse_u) : static_cast<Vector*>(dense_u);
            const Status status =
                zul_graph_vxm_internal(w, nullptr, 0, c.semiring, u, a, &flags, 0, 0);
            // The call must leave the caller's descriptor as it was, whatever it does with the
            // transposition inside.
            EXPECT_EQ(flags.second, transposes ? transposed : 0u);
            // The dense min_plus product reads A's values in int32 only.
            const bool served = sparse ? c.sparse_served : c.semiring != 24 || a_type == I32;
            if (served) {
                EXPECT_EQ(status, success);
                // Guarded by the status, as w holds no result to compare after a refusal.
                if (status == success) expect_u_a(c, w.line(), terms_of_u_a(c, grid, u_entries));
            } else {
                EXPECT_EQ(status, not_supported);
            }
        }
    }
    // Marked as a pattern, A contributes u's values.
    TestMatrix a(small, {I64, I64, F32});
    // With A's values ignored, column 1 receives u's 3 and 5 and gives 8, where the same semiring
    // would otherwise give 30.
    TestVector u(F32, {3, 5}), w;
    Descriptor pattern{.second = only_structure};
    ASSERT_EQ(zul_graph_vxm_internal(w, nullptr, 0, 5, u, a, &pattern, 0, 0), success);
    EXPECT_EQ(w.line(), (Line{{}, 8}));
    // Unlike mxm, mxv and vxm do not read the reserved words.
    TestVector other;
    ASSERT_EQ(zul_graph_vxm_internal(other, nullptr, 0, 5, u, a, nullptr, 7, -1), success);
    EXPECT_EQ(other.line(), (Line{{}, 30}));
    // An accumulator folds A's values into w.
    TestVector old(F32, {1, 2});
    ASSERT_EQ(zul_graph_vxm_internal(old, nullptr, 1, 5, u, a, nullptr, 0, 0), success);
    EXPECT_EQ(old.line(), (Line{1, 32}));
}

// Row 0 is masked by NaN, row 1 by -0.0, and row 2 has no mask entry. The plain mask keeps row 0
// alone; the complement keeps the other two, since a missing entry counts as false just like a
// stored zero.
TEST(GraphMxspv, InAMaskNanIsTrueAndMinusZeroIsFalse) {
    TestMatrix a({{1}, {2}, {3}});
    SparseVector x(1, {{0}, {1}});
    for (Type type : {F32, F64}) {
        SparseVector mask(3, {{0, 1}, {NAN, -0.0}}, I64, type);
        TestVector y;
        ASSERT_EQ(product(y, mask, 2, a, x), success);
        EXPECT_EQ(y.line(), Line({1, {}, {}}));
        ASSERT_EQ(product(y, mask, 2, a, x, true), success);
        EXPECT_EQ(y.line(), Line({{}, 2, 3}));
    }
}

// The mask's one entry is row 1, so columns 0 and 2 lie wholly outside its range and may be passed
// over. Under the complement those same columns bring the whole result, and skipping them would
// lose rows 0 and 2.
TEST(GraphMxspv, OnlyAPlainMaskSkipsTheColumnsOutsideItsRange) {
    TestMatrix a({{1, {}, {}}, {{}, 2, {}}, {{}, {}, 3}});
    SparseVector x(3, {{0, 1, 2}, {1, 1, 1}}), mask(3, {{1}, {1}});
    TestVector y;
    ASSERT_EQ(product(y, mask, 2, a, x), success);
    EXPECT_EQ(y.line(), Line({{}, 2, {}}));
    ASSERT_EQ(product(y, mask, 2, a, x, true), success);
    EXPECT_EQ(y.line(), Line({1, {}, 3}));
}

// Feeds results back as x, as mask and as both, with the output being the same object, so the
// product must finish reading its operands before it replaces y.
TEST(GraphMxspv, ResultsServeAsOperandsEvenWhenEmpty) {
    // Column j leads to the rows after j.
    TestMatrix a({{{}, {}, {}}, {2, {}, {}}, {3, 4, {}}});
    SparseVector start(3, {{0}, {1}}), y(3, {{0}, {1}});
    TestVector out, unset;
    ASSERT_EQ(product(y, nullptr, 2, a, y), success);
    EXPECT_EQ(y.line(), Line({{}, 2, 3}));
    // Here y is output, mask and x at once. From {1: 2, 2: 3}, column 1 brings 4 * 2 = 8 to row 2,
    // which the mask admits; column 2 is empty.
    ASSERT_EQ(product(y, y, 2, a, y), success);
    EXPECT_EQ(y.line(), Line({{}, {}, 8}));
    ASSERT_EQ(product(y, y, 2, a, start, true), success);
    EXPECT_EQ(y.line(), Line({{}, 2, {}}));
    // Each step moves entries to later rows: {1: 2} leads to {2: 8}, then to nothing, and the
    // third step multiplies an empty vector. The result still has length 3.
    for (int step = 0; step < 3; ++step) ASSERT_EQ(product(y, nullptr, 2, a, y), success);
    EXPECT_EQ(y.line(), Line(3));

    ASSERT_EQ(product(out, start, 2, a, y), success);
    EXPECT_EQ(out.line(), Line(3));
    // An empty mask of the right length admits nothing, and its complement admits everything.
    ASSERT_EQ(product(out, y, 2, a, start), success);
    EXPECT_EQ(out.line(), Line(3));
    ASSERT_EQ(product(out, y, 2, a, start, true), success);
    EXPECT_EQ(out.line(), Line({{}, 2, 3}));
    // A mask vector that was never given contents acts as no mask at all, unlike the empty one
    // above.
    ASSERT_EQ(product(out, unset, 2, a, start), success);
    EXPECT_EQ(out.line(), Line({{}, 2, 3}));
}

// Covers a matrix with arrays but no entries and three with null arrays. Each must give a vector
// of length 3 without entries, not an error.
TEST(GraphMxspv, AMatrixWithoutEntriesGivesAnEmptyVector) {
    TestMatrix typed(Grid(3, Line(2)), {I32, I32, F64}), bare, pointers_only, indices_only;
    i64 zeros[3] = {};
    zul_graph_matrix_set_csr_internal(bare, 3, 2, nullptr, 0, nullptr, 0, nullptr, 0);
    zul_graph_matrix_set_csc_internal(pointers_only, 3, 2, zeros, I64, nullptr, 0, nullptr, 0);
    zul_graph_matrix_set_csc_internal(indices_only, 3, 2, nullptr, 0, zeros, I64, nullptr, 0);
    SparseVector x(2, {{1}, {5}});
    for (const TestMatrix* a : {&typed, &bare, &pointers_only, &indices_only}) {
        TestVector y;
        ASSERT_EQ(mxv(y, 0, *a, x), success);
        EXPECT_EQ(y.line(), Line(3));
    }
}

// The stored values are all zero where they meet, yet row 0 becomes true, because any_pair asks
// only whether both entries exist. The second call writes over the first one's result and must
// agree with it.
TEST(GraphMxspv, AnyPairTakesAMatrixOfAnyValueTypeEveryTime) {
    TestMatrix a({{0, {}}, {{}, 2}}, {I32, I32, F64});
    SparseVector x(2, {{0}, {0}}, I32, Bool);
    TestVector y;
    for (int call = 0; call < 2; ++call) {
        ASSERT_EQ(mxv(y, 21, a, x), success);
        EXPECT_EQ(y.line(), Line({1, {}}));
    }
}

// All the refusals aim at the same y, which is compared once after them, so a call that touched it
// before refusing would show there.
TEST(GraphMxspv, RefusesBadInputAndKeepsY) {
    const Grid grid{{1, 2}, {3, 4}, {5, 6}};
    TestMatrix a(grid, {}, Held::as_csc), narrow(grid, {I32, I32, I32}), pattern;
    // Borrows a's arrays and passes no values: a matrix that has entries but nothing to read for
    // them.
    zul_graph_matrix_set_csc_internal(pattern, 3, 2, a.arrays[csc].pointers.data(), I64,
                                      a.arrays[csc].indices.data(), I64, nullptr, 0);
    SparseVector x(2, {{0}, {1}}), floats(2, {{0}, {1}}, I64, F32);
    TestVector y(I32, {7, 8, 9}), fresh;

    // The length is 2, so -1 and 2 lie just outside on either side.
    for (double index : {-1, 2})
        EXPECT_EQ(mxv(y, 2, a, SparseVector(2, {{0, index}, {1, 1}})), invalid_value);
    // One mask for each broken rule: a negative index, one equal to the length 3, a repeat, and
    // two that descend. In x, repeats and disorder are allowed; in a mask they are refused.
    for (const Numbers& indices : {Numbers{-1}, {3}, {1, 1}, {2, 0}, {0, 2, 1}})
        EXPECT_EQ(product(y, SparseVector(3, {indices, indices}), 2, a, x), invalid_value);
    // This and the next mask have length 2, while the result has 3 rows.
    EXPECT_EQ(product(y, x, 2, a, x), invalid_value);
    EXPECT_EQ(product(y, TestVector(Bool, {1, 1}), 2, a, x), invalid_value);
    // Semiring 19 uses x's values alone, yet a matrix with entries and no values is refused unless
    // it is marked as a pattern.
    EXPECT_EQ(mxv(y, 19, pattern, x), invalid_value);
    // A holds 32-bit indices and x 64-bit ones. The reverse mix, two checks below, is refused with
    // the other status.
    EXPECT_EQ(mxv(y, 2, narrow, x), invalid_value);

    EXPECT_EQ(mxv(y, 2, a, SparseVector(2, {{0}, {1}}, I32)), not_supported);
    EXPECT_EQ(mxv(y, 7, a, x, ZUL_GRAPH_ACCUMULATOR_MIN), not_supported);
    EXPECT_EQ(zul_graph_mxspv_plus_times_int32_thr(y, nullptr, 1, a, x, nullptr, 0, 0),
              not_supported);
    EXPECT_EQ(zul_graph_mxspv_plus_times_int32_thr(y, nullptr, 0, a, floats, nullptr, 0, 0),
              not_supported);
    for (Semiring semiring : {3, 5, 24}) EXPECT_EQ(mxv(fresh, semiring, a, x), not_supported);
    EXPECT_EQ(y.line(), Line({7, 8, 9}));
    // A refused output that was never set stays unset, so its length remains 0.
    EXPECT_EQ(fresh->length, 0);

    // Only a direct call makes any_times read the matrix.
    ASSERT_EQ(zul_graph_mxspv_any_times_int32_thr(y, nullptr, 2, a, x, nullptr, 0, 0), success);
    EXPECT_EQ(y.line(), Line({1, 3, 5}));
}

// A vector or table with a slot for each row could not be allocated at these heights, so success
// shows that memory follows the entries alone.
TEST(GraphMxspv, TheTallestMatricesCostNothingForEachRow) {
    for (Type index : index_types) {
        // With 2^31 rows the last index is 2^31 - 1, the largest that int32 holds. For int64 the
        // tallest accepted height is one below the 2^61 that is refused further down.
        const i64 rows = index == I32 ? i64{1} << 31 : (i64{1} << 61) - 1;
        i64 pointers[] = {0, 2};
        i32 values[] = {3, 4};
        SparseVector x(1, {{0}, {2}}, index), mask(rows, {{0, 0}, {0, 1}}, index);
        // Written in place as an integer, since 2^61 - 2 is not exact as a double. The matrix uses
        // the same array for its rows, so column 0 has entries at row 0 and at the last row.
        mask->indices.integers().set(1, rows - 1);
        TestMatrix a;
        const auto set_rows = [&](i64 count) {
            zul_graph_matrix_set_csc_internal(a, count, 1, pointers, I64, mask.indices.data(),
                                              index, values, I32);
        };
        set_rows(rows);
        TestVector y, refused;
        ASSERT_EQ(product(y, mask, 2, a, x), success);
        // The fields are read directly, because line() would need a slot for every row. The mask's
        // value is 0 at row 0 and 1 at the last row, leaving a single entry, 4 * 2 = 8.
        ASSERT_EQ(y->entries, 1);
        EXPECT_EQ(y->indices.integers()[0], rows - 1);
        EXPECT_EQ(read(y->values.data, I32, 1), Numbers{8});
        set_rows(i64{1} << 61);
        EXPECT_EQ(mxv(refused, 2, a, x), not_supported);
    }
}

TEST(GraphMxspv, RowsOnAPowerOfTwoStrideSpreadOverTheTable) {
    // Rows that share their low bits must not share a probe sequence: this column would then take
    // minutes.
    constexpr i64 count = 200000, stride = i64{1} << 18;
    std::vector<i64> pointers{0, count}, rows(count);
    std::vector<i32> values(count, 1);
    for (i64 k = 0; k < count; ++k) rows[k] = k * stride;
    TestMatrix a;
    zul_graph_matrix_set_csc_internal(a, count * stride, 1, pointers.data(), I64, rows.data(), I64,
                                      values.data(), I32);
    SparseVector x(1, {{0}, {3}});
    TestVector y;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(mxv(y, 2, a, x), success);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(y->entries, count);
    const Integers found = y->indices.integers();
    // Comparing by position also checks that the rows come out ascending; a step of 997 samples
    // about 200 of them.
    for (i64 k = 0; k < count; k += 997) EXPECT_EQ(found[k], rows[k]);
}

// Measures the memory a product takes beyond its operands. One core is set so that the figures do
// not vary with the number of threads.
TEST(GraphMxspv, ScratchFollowsTheWorkAndALargeMaskIsNotMarked) {
    const Cores cores(1);
    // Column 0 has `work` entries and x has one, so `work` is the number of products. The first
    // `mask_entries` rows are in the mask.
    const auto peak = [](i64 work, i64 mask_entries) {
        Grid grid(5000, Line(1));
        std::fill_n(grid.begin(), work, Line{1});
        Line truth(grid.size());
        std::fill_n(truth.begin(), mask_entries, 1);
        TestMatrix a(grid, {}, Held::as_csc);
        SparseVector x(1, {{0}, {1}}), mask(truth.size(), entries_of(truth));
        TestVector y;
        // Reset after the operands are built, so that the difference returned covers the product
        // alone.
        zul::testing::reset_peak_bytes();
        const i64 before = zul::testing::live_bytes();
        EXPECT_EQ(product(y, mask, 2, a, x), success);
        return zul::testing::peak_bytes() - before;
    };
    EXPECT_LE(peak(2048, 2048), 64 * 4096);
    // 1000 mask entries for 10 products is exactly 100 for each, and the mask is still marked, at
    // more than 16 bytes an entry. One entry more crosses the limit, and the peak must fall below
    // 640 bytes.
    EXPECT_GT(peak(10, 1000), 16 * 1000);
    EXPECT_LT(peak(10, 1001), 64 * 10);
}

// The variants pair two outputs with three situations: a partial mask, a mask with all entries,
// and a matrix without entries under such a mask. Whichever allocation is refused, y must hold
// either the whole new result or its old ones.
TEST(GraphMxspv, RefusedMemoryLeavesYAsItWas) {
    const Grid grid = random_grid(20, 12, I32, 3);
    const Entries entries = random_x(6, 12, I32, 1);
    for (int variant = 0; variant < 6; ++variant) {
        const Type output = variant % 2 ? Bool : I32;
        const Line truth = random_grid(1, 20, I32, 4, variant / 2 == 0 ? 50 : 100)[0];
        const Grid operand = variant / 2 == 2 ? Grid(20, Line(12)) : grid;
        const i64 refusals = sweep_armed_allocations([&] {
            TestMatrix a(operand);
            SparseVector x(12, entries), mask(20, entries_of(truth));
            TestVector y(output, Numbers(20, 1));
            // Armed after the operands exist, so that a refusal falls within the product and not
            // in the setup.
            arm_refusal();
            const Status status = product(y, mask, output == Bool ? 21 : 2, a, x);
            // A refusal must surface as no_memory; a success despite one would mean that it was
            // swallowed.
            ASSERT_EQ(status, allocation_was_refused() ? no_memory : success);
            const Line all =
                reference({output == Bool ? Ring::any_times : Ring::plus_times, output, false},
                          operand, entries);
            EXPECT_EQ(y.line(), status == success ? under(truth, false, all) : Line(20, 1));
        });
        EXPECT_GE(refusals, 2);
    }
}

// Makes the balancing and the sort fail in turn, with and without a mask. Each failure must print
// its own message, return internal_error, release its memory and leave y as it was.
TEST(GraphMxspv, AFailingKernelIsReported) {
    TestMatrix a({{1}, {2}}, {}, Held::as_csc);
    SparseVector x(1, {{0}, {1}}), mask(2, {{0}, {1}});
    TestVector y(I32, {7, 8});
    const i64 live = zul::testing::live_allocations();
    for (const auto& [fail, message] :
         {std::pair{&zul::testing::fail_graph_balancing,
                    "Failed to compute the balancing array \n"},
          {&zul::testing::fail_graph_sort, "Failed to sort the output indices \n"}}) {
        for (Vector* m : {static_cast<Vector*>(mask), static_cast<Vector*>(nullptr)}) {
            fail(true);
            ::testing::internal::CaptureStdout();
            const Status status = product(y, m, 2, a, x);
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), message);
            // Cleared before the status is checked, so that the next pass has only its own
            // failure.
            fail(false);
            EXPECT_EQ(status, internal_error);
        }
    }
    EXPECT_EQ(y.line(), Line({7, 8}));
    EXPECT_EQ(zul::testing::live_allocations(), live);
}

// ---- The sort ----------------------------------------------------------------------------------

template <class I>
void check_sort(const dispatch::Stub<kernel::GraphSort>& sort) {
    // No elements with a null pointer is a valid call.
    EXPECT_EQ(sort(0, nullptr), 0);
    std::mt19937_64 random(zul::test::shifted_seed(1));
    for (int n : {1, 48, 49, 700, 4096, 4097, 60000}) {
        // Spans from one value to the whole type; the last shape crowds most elements near 0.
        for (int bits : {0, 3, 17, 23, 64, -1}) {
            std::vector<I> a(n);
            for (I& x : a)
                x = bits == 0 ? 5 : I(random() >> (bits < 0 ? random() % 64 : 64 - bits));
            std::vector<I> expected = a;
            std::ranges::sort(expected);
            EXPECT_EQ(sort(n, a.data()), 0);
            EXPECT_TRUE(a == expected) << n << " elements of " << bits << " bits";
        }
    }
}

TEST(GraphMxspv, TheSortKernelsSort) {
    check_sort<i32>(stub<ZUL_GRAPH_SORT_KERNEL(i32)>);
    check_sort<i64>(stub<ZUL_GRAPH_SORT_KERNEL(i64)>);
}

// ---- The tables --------------------------------------------------------------------------------

TEST(GraphTables, WorkEstimates) {
    Slots<WorkEstimateInstance> slots("mxspv_work_estimate_thr", 16);
    // Each bit of the slot picks one width, with the pointers' sense reversed: there a set bit
    // means I32. Slot 5 has I32 mask, pointers and rows, and I64 x.
    for (int slot = 0; slot < 16; ++slot) {
        const Typed mask(slot & 8 ? I64 : I32, {5, 9}),
            pointers(slot & 4 ? I32 : I64, {0, 2, 4, 6, 9, 9, 10}),
            rows(slot & 2 ? I64 : I32, {0, 4, 10, 12, 2, 5, 6, 7, 8, 9}),
            x(slot & 1 ? I64 : I32, {3, 0, 1, 2, 4, 5, 3});
        const auto run =
            slots.take(slot, "mxspv_work_estimate_thr" +
                                 tokens({mask.type, pointers.type, rows.type, x.type}));
        using Prefix = std::array<i64, 8>;
        const auto estimate = [&](i32 complement, const void* mask_indices) {
            // Seven entries of x need eight sums, the first being zero.
            Prefix prefix{-1};
            i64 count = -1;
            EXPECT_EQ(run(&count, prefix.data(), complement, 2, mask_indices, pointers.data(),
                          rows.data(), 7, x.data()),
                      success);
            // The count written is that of the mask's entries, and 0 when no mask is passed.
            EXPECT_EQ(count, mask_indices ? 2 : 0);
            return prefix;
        };
        // The mask spans rows 5 to 9. Column 0 (rows 0, 4) and column 1 (10, 12) lie outside and
        // count nothing, while column 2 (2, 5) overlaps and counts whole. So x's columns 3, 0, 1,
        // 2, 4, 5, 3 add 3, 0, 0, 2, 0, 1, 3.
        EXPECT_EQ(estimate(0, mask.data()), (Prefix{0, 3, 3, 3, 5, 5, 6, 9}));
        // Under a complement no column may be left out, so the sums equal those without a mask.
        EXPECT_EQ(estimate(1, mask.data()), (Prefix{0, 3, 5, 7, 9, 9, 10, 13}));
        EXPECT_EQ(estimate(0, nullptr), (Prefix{0, 3, 5, 7, 9, 9, 10, 13}));
        i64 word = 0;
        // Either output being null is refused, even when there is no work to do.
        EXPECT_EQ(run(nullptr, &word, 0, 0, nullptr, nullptr, nullptr, 0, nullptr), invalid_value);
        EXPECT_EQ(run(&word, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr), invalid_value);
    }
}

/// The two tables of a semiring.
struct ProductTables {
    // The masked table has five members for each unmasked one, one for each value type of the
    // mask.
    ProductTables(const std::string& ring, int size)
        : unmasked("mxspv_thr_" + ring, size), with_mask("mxspv_masked_thr_" + ring, 5 * size) {}

    /// Runs an unmasked member and its five masked twins, whose slots are `stride` apart. A name is
    /// `stem`, the mask's token if any, and `suffix`.
    void check(Arithmetic how, Types t, const std::string& stem, const std::string& suffix,
               int slot, int masked_slot, int stride) {
        SCOPED_TRACE(stem + suffix);
        // Seven entries of x over eight columns, with one set of operands for the unmasked member
        // and its masked twins, so they share the reference.
        const Grid grid = rough_grid(24, 8, t.value, 2, 35);
        const Entries x = random_x(7, 8, t.value, 3);
        const Line all = reference(how, grid, x);
        // Transposing first lays the arrays out by A's columns, which is how x's entries look them
        // up.
        const Arrays a(transpose(grid), t);
        const Typed x_indices(t.index, x.indices), x_typed(t.value, x.values);
        // A member that ignores the matrix's values gets null, so any read of them would show at
        // once. The Bool output does the same for x.
        const void* values = how.pattern ? nullptr : a.values.data();
        const void* x_values = how.output == Bool ? nullptr : x_typed.data();
        // The running sum of the column lengths in x's order, as the work estimate gives without a
        // mask; its last element is the total number of products.
        std::vector<i64> prefix{0};
        for (double j : x.indices)
            prefix.push_back(prefix.back() + present(transpose(grid)[j]).size());
        const auto line = [&](const Outputs& y) {
            const Typed ends(I64, {0, double(y.entries)});
            return to_grid(1, 24, {I64, t.index, how.output}, ends.data(), y.indices, y.values,
                           true)[0];
        };

        Outputs y;
        ASSERT_EQ(unmasked.take(slot, "mxspv_" + stem + suffix)(
                      &y.entries, &y.indices, &y.values, a.pointers.data(), a.indices.data(),
                      values, 7, x_indices.data(), x_values, prefix.data()),
                  success);
        EXPECT_PRED2(same_bits, line(y), all);

        for (int m = 0; m < 5; ++m) {
            const auto run =
                with_mask.take(masked_slot + m * stride,
                               "mxspv_masked_" + stem + tokens({value_types[m]}) + suffix);
            // One mask value is replaced by a telling one. The bits of -2^31 as int32 are those of
            // -0.0 as a float, and likewise for -2^63 and fp64: true as an integer, false as a
            // floating value. A member that tests the mask in the wrong type fails here.
            Line truth = random_grid(1, 24, value_types[m], 5, 70)[0];
            // A value whose truth differs between the integer and the float of one width.
            truth[present(truth).size() / 2] = std::array{-0x1p31, -0x1p63, -0.0, -0.0, 2.0}[m];
            // Built after the replacement, which may also have filled a gap, so the indices and
            // the values agree.
            const Typed mask_indices(t.index, entries_of(truth).indices),
                mask_values(value_types[m], present(truth));
            for (bool complement : {false, true}) {
                Outputs kept;
                ASSERT_EQ(
                    run(&kept.entries, &kept.indices, &kept.values, complement, mask_indices.count,
                        mask_indices.data(), mask_values.data(), a.pointers.data(),
                        a.indices.data(), values, 7, x_indices.data(), x_values, prefix.data()),
                    success);
                // The reference is masked afterwards, so the masked member must fold the surviving
                // rows in the same order as the unmasked one.
                EXPECT_PRED2(same_bits, line(kept), under(truth, complement, all)) << m;
            }
        }
    }

    Slots<MxspvInstance> unmasked;
    Slots<MaskedMxspvInstance> with_mask;
};

// Calls the members directly, past the choice that the entries make. A and x share their index and
// value types here, so the walk visits those slots and not the mixed ones.
TEST(GraphTables, SparseVectorProducts) {
    for (const auto& [name, ring] : {std::pair{"plus_times", Ring::plus_times},
                                     {"any_times", Ring::any_times},
                                     {"min_plus", Ring::min_plus}}) {
        // plus_times and any_times come in F32 and I32, min_plus in I32 alone; each output takes
        // 400 slots.
        const int outputs = ring == Ring::min_plus ? 1 : 2;
        ProductTables tables(name, 400 * outputs);
        for (int member = 0; member < 40 * outputs; ++member) {
            const int reads = member % 2, form = member / 2 % 20, second = member / 40;
            const Types t = form_at(form);
            const Type output = second || outputs == 1 ? I32 : F32;
            // The index and value types count twice, once for A and once for x: 110 is 100 + 10,
            // and 22 is 20 + 2. A member that reads the matrix, with form % 5 = 1, I64 indices and
            // I32 pointers, is at 1 + 22 + 110 + 200 = 333.
            const int slot =
                reads + 22 * (form % 5) + 110 * (t.index == I64) + 200 * (t.pointer == I32);
            // In the masked table the five mask types lie 400 apart, so the second output begins
            // at 5 * 400 = 2000. Its twin of slot 333 for mask type 2 is at 333 + 2000 + 800 =
            // 3133.
            tables.check({ring, output, !reads}, t,
                         name + tokens({output}) + (reads ? "_thr" : "_thr_nomatval"),
                         tokens(t) + tokens({t.index, t.value}), slot + 400 * second,
                         slot + 2000 * second, 400);
        }
    }
    ProductTables tables("any_pair", 8);
    // The two low bits are the index widths of A and x, which agree in 0, 3, 4 and 7; the slots
    // between them mix the widths.
    for (int slot : {0, 3, 4, 7}) {
        const Types t{slot & 4 ? I32 : I64, slot & 1 ? I64 : I32, Bool};
        tables.check({Ring::any_times, Bool, true}, t, "any_pair_bl_thr",
                     tokens({t.pointer, t.index, t.index}), slot, slot, 8);
    }
}

}  // namespace
}  // namespace zul::graph::test
