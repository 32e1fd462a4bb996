// Matrix times dense vector, through the entries.
#include <cmath>
#include <cstring>

#include "tests/graph/fixture.h"

namespace zul::graph::test {
namespace {

// Checks the two products of a sparse matrix and a dense vector, mxv and vxm, against the
// reference in expect_mxv. The table of semirings drives check, which builds a matrix and vectors
// for one variant, calls one entry and compares status, numbers and storage. The later tests cover
// number conversion, matrices without entries, refused input, the cutting of rows into parts and
// refused memory. A Case keeps one semiring number for each entry, since they can differ, as 24
// and 26 do.
struct Case {
    Semiring for_mxv, for_vxm;
    Ring ring;
    Type output;
    bool pattern;
    Accumulator accumulator = 0;
};

constexpr Case cases[] = {
    {0, 0, Ring::plus_times, F32, false},    {2, 2, Ring::plus_times, I32, false},
    {5, 4, Ring::plus_times, F32, true},     {5, 4, Ring::plus_times, F32, true, 1},
    {7, 7, Ring::min_plus, I32, false},      {7, 7, Ring::min_plus, I32, false, 3},
    {24, 26, Ring::min_plus, I32, true},     {24, 26, Ring::min_plus, I32, true, 3},
    {17, 15, Ring::any_times, F32, true},    {19, 16, Ring::any_times, I32, true},
    {0, 0, Ring::plus_times, F32, false, 2},  // An unknown accumulator means none.
};

enum class Output { fresh, existing, the_input };

// The expected result is grid times x in each variant. A vxm and a transposed operand each flip
// the product, so the matrix is stored transposed when exactly one of them applies.
void check(const Case& c, Held held, bool vxm, bool transposes, Output output, int seed) {
    const bool aliased = output == Output::the_input;
    // When the input is also the output, one vector has both roles, so its type must be the
    // output's and the grid must be square.
    const Types types{index_types[seed % 2], index_types[seed / 2 % 2],
                      c.ring == Ring::min_plus || aliased ? c.output : value_types[seed % 5]};
    const i64 rows = 37, columns = aliased ? rows : 29;
    const Grid grid = random_grid(rows, columns, types.value, seed, seed % 7 < 3 ? 50 : 5);
    TestMatrix a(vxm != transposes ? transpose(grid) : grid, types, held, seed % 11 < 5);
    if (seed % 13 < 6) {
        // Preparation runs under a count of 5, which differs from the caller's 1, 3 and 8, so the
        // product cannot rely on equal counts.
        const Cores at_that_time(5);
        ASSERT_EQ(zul_graph_optimize_mxv_internal(a), success);
    }
    const Numbers x = random_numbers(columns, types.value, seed),
                  old = random_numbers(rows, c.output, seed + 1);
    TestVector u(types.value, x), existing(c.output, old), fresh;
    const TestVector& w = aliased ? u : output == Output::fresh ? fresh : existing;
    Descriptor flags;
    if (transposes) (vxm ? flags.second : flags.first) = transposed;
    const i64 rows_before = a->rows;

    const Status status =
        vxm ? zul_graph_vxm_internal(w, nullptr, c.accumulator, c.for_vxm, u, a, &flags, 0, 0)
            : zul_graph_mxv_internal(w, nullptr, c.accumulator, c.for_mxv, a, u, &flags, 0, 0);
    EXPECT_EQ(a->rows, rows_before);
    EXPECT_EQ(flags.first | flags.second, transposes ? transposed : 0u);
    // Accumulating needs old numbers, so a fresh or aliased output is refused, even with the
    // unknown accumulator 2.
    ASSERT_EQ(status, c.accumulator && output != Output::existing ? not_supported : success);
    if (status != success) return;
    // Codes 1 and 3 fold in the old numbers, 2 does not. The reference reads x, since u is
    // overwritten when aliased.
    expect_mxv(w.line(), c.ring, c.output, grid, c.pattern, x, c.accumulator % 2 ? &old : nullptr);
    EXPECT_EQ(w->storage == Storage::dense, i64(present(w.line()).size()) == rows);
}

TEST(GraphMxv, MatchesTheReference) {
    const i64 live = zul::testing::live_allocations();
    int seed = 0;
    for_each_thread_count({1, 3, 8}, [&](int) {
        for (const Case& c : cases) {
            // An ASSERT in check leaves only check, so HasFailure ends the loop. Variant 47, for
            // example, takes vendor 1, the third form, vxm, transposed and a fresh output.
            for (int variant = 0; variant < 72 && !HasFailure(); ++variant) {
                SCOPED_TRACE(::testing::Message()
                             << "semiring " << c.for_mxv << " seed " << ++seed);
                const Vendor vendor(variant / 36);
                // Without seed / 72, a variant would get the same seed % 4, and so the same index
                // types, in every case. Trace seed 150 reaches check as 152.
                check(c, all_held[variant % 3], variant / 3 % 2, variant / 6 % 2,
                      Output(variant / 12 % 3), seed + seed / 72);
            }
        }
    });
    EXPECT_EQ(zul::testing::live_allocations(), live);
}

TEST(GraphMxv, ConvertsEachOperandFirstAndWraps) {
    constexpr double smallest = INT32_MIN;
    // Operands become the output type before the product: -1.9 and 2.9 give -1 x 2 = -2, where a
    // late conversion would give -5. An I64 keeps its low 32 bits, so 2^32 + 3 becomes 3, and a
    // Bool counts as its byte, so 2 x 255 is 510.
    const struct {
        Semiring semiring;
        Type type;
        double a, x, expected;
    } table[] = {{2, F64, 1e10, 1, smallest},   {2, F32, NAN, 1, smallest},
                 {2, F64, -1.9, 2.9, -2},       {2, I64, 0x1p32 + 3, 2, 6},
                 {2, I32, 65536, 65537, 65536}, {7, I32, INT32_MAX, 1, smallest},
                 {0, Bool, 2, 255, 510}};
    for (const auto& row : table) {
        for (Held held : all_held) {
            TestMatrix a({{row.a}}, {I32, I32, row.type}, held);
            TestVector u(row.type, {row.x}), w;
            ASSERT_EQ(mxv(w, row.semiring, a, u), success);
            EXPECT_EQ(w.line(), Line{row.expected});
        }
    }
}

TEST(GraphMxv, AMatrixWithoutEntriesGivesAnEmptyVector) {
    TestMatrix typed(Grid(3, Line(2)), {I32, I32, F64}), bare;
    ASSERT_EQ(zul_graph_matrix_set_csr_internal(bare, 3, 2, nullptr, 0, nullptr, 0, nullptr, 0),
              success);
    for (Matrix* a : {static_cast<Matrix*>(typed), static_cast<Matrix*>(bare)}) {
        TestVector u(F32, {1, 2}), fresh, w(F32, {7, 8, 9});
        EXPECT_EQ(zul_graph_optimize_mxv_internal(a), success);
        EXPECT_EQ(mxv(w, 5, a, u, 1), success);
        EXPECT_EQ(w.line(), Line({7, 8, 9}));
        // The first product turns either output into a sparse vector of length 3 without entries,
        // which the second call then refuses as an output.
        for (const TestVector* out : {&fresh, &w}) {
            EXPECT_EQ(mxv(*out, 0, a, u), success);
            EXPECT_EQ(out->line(), Line(3));
            EXPECT_EQ(mxv(*out, 0, a, u), invalid_value) << "the output is sparse now";
        }
    }
}

TEST(GraphMxv, RefusesBadInput) {
    TestMatrix a({{1, 2}, {3, 4}, {5, 6}}, {I32, I32, F32}), unset, pattern;
    TestVector u(F32, {1, 2}), integers(I32, {1, 2}), w(F32, {0, 0, 0}), short_w(F32, {0, 0}),
        fresh;
    zul_graph_matrix_set_csr_internal(pattern, 3, 2, a.arrays[csr].pointers.data(), I32,
                                      a.arrays[csr].indices.data(), I32, nullptr, 0);
    EXPECT_EQ(mxv(nullptr, 0, a, u), null_pointer);
    EXPECT_EQ(zul_graph_vxm_internal(w, nullptr, 0, 0, u, nullptr, nullptr, 0, 0), null_pointer);
    EXPECT_EQ(mxv(w, 0, unset, u), invalid_value);
    // As input, w has 3 numbers for 2 columns; on the next line short_w has 2 for 3 rows.
    EXPECT_EQ(mxv(w, 0, a, w), invalid_value);
    EXPECT_EQ(mxv(short_w, 0, a, u), invalid_value);
    EXPECT_EQ(zul_graph_mxv_internal(fresh, w, 0, 0, a, u, nullptr, 0, 0), not_supported);
    EXPECT_EQ(mxv(w, 0, a, u, 1), not_supported);
    EXPECT_EQ(mxv(w, 5, a, u, 3), not_supported);
    EXPECT_EQ(mxv(w, 2, a, u), not_supported);
    for (Semiring semiring : {3, 4, 7, 21, 28})
        EXPECT_EQ(mxv(fresh, semiring, a, u), not_supported);
    for (Semiring semiring : {0, 17}) EXPECT_EQ(mxv(w, semiring, a, integers), not_supported);
    EXPECT_EQ(mxv(w, 5, pattern, u), internal_error);
    EXPECT_EQ(zul_graph_mxv_plus_times_fp32_thr(fresh, nullptr, 1, a, u, nullptr, 0, 0),
              not_supported);
    EXPECT_EQ(fresh->length, 0);
    // Semiring 19 ignores the matrix values, so F32 entries and an I32 vector may meet here,
    // unlike under 0 and 17.
    EXPECT_EQ(mxv(fresh, 19, a, integers), success);
}

TEST(GraphMxv, BalancingCutsByEntriesOrByRows) {
    // The pointers start at 4, not 0. The rows hold 9, 0, 1, 1, 1, 1, 1, 1, 1 and 2 entries, so
    // half of the 18 lie in row 0: cutting by entries gives 0, 1, 10 and cutting by rows 0, 5, 10.
    const i32 pointers[] = {4, 13, 13, 14, 15, 16, 17, 18, 19, 20, 22};
    std::array<i64, 3> parts;
    i64 empty = -1;
    for (bool tolan : {true, false}) {
        const Vendor vendor(tolan);
        EXPECT_EQ(zul_graph_create_balancing_thr(10, 2, pointers, F32, parts.data(), &empty), -1);
        EXPECT_EQ(zul_graph_create_balancing_thr(10, 2, pointers, I32, parts.data(), &empty), 0);
        EXPECT_EQ(parts, (std::array<i64, 3>{0, tolan ? 1 : 5, 10}));
        EXPECT_EQ(empty, 1);
    }
}

TEST(GraphMxv, ExistingRowPointersAreCountedNotReplaced) {
    const Grid grid = random_grid(20, 9, I32, 1, 10);
    TestMatrix a(grid, {}, Held::as_csc);
    void* pointers = nullptr;
    ASSERT_EQ(zul_graph_matrix_get_csr_internal(a, 0, 0, &pointers, 0, 0, 0, 0, 0), success);
    TestVector u(I32, Numbers(9, 2)), w;
    ASSERT_EQ(mxv(w, 2, a, u), success);
    expect_mxv(w.line(), Ring::plus_times, I32, grid, false, Numbers(9, 2));
    // The caller already holds this address, so completing the row form must keep the array in
    // place.
    EXPECT_EQ(a->form[csr].pointers.data, pointers);
}

TEST(GraphMxv, RefusedMemoryLeavesTheOutputAsItWas) {
    const Cores cores(3);
    const Grid grid = random_grid(20, 12, I32, 3, 8);
    const Numbers x = random_numbers(12, I32, 1);
    for (int variant = 0; variant < 8; ++variant) {
        const i64 refusals = sweep_armed_allocations([&] {
            TestMatrix a(transpose(grid), {}, all_held[variant % 2]);
            TestVector u(I32, x), fresh, existing(I32, Numbers(20));
            const TestVector& w = variant & 2 ? fresh : existing;
            const Vector before = *static_cast<Vector*>(w);
            // The objects are built before this point, so that the refusal falls on the calls
            // under test.
            arm_refusal();
            Status status = success;
            for (int i = 0; i < (variant & 4 ? 2 : 0) && !status; ++i)
                status = zul_graph_optimize_mxv_internal(a);
            if (!status) status = zul_graph_vxm_internal(w, nullptr, 0, 2, u, a, nullptr, 0, 0);
            EXPECT_EQ(a->rows, 12);
            // A run that succeeds despite a refusal is accepted, provided its result is right.
            if (status == success)
                return expect_mxv(w.line(), Ring::plus_times, I32, grid, false, x);
            EXPECT_TRUE(allocation_was_refused() &&
                        (status == no_memory || (status == internal_error && variant % 2 == 0)));
            // This compares the record's bytes, its array addresses included, but not the numbers
            // behind them.
            EXPECT_EQ(std::memcmp(&before, static_cast<Vector*>(w), sizeof before), 0);
        });
        EXPECT_GT(refusals, 1);
    }
}

}  // namespace
}  // namespace zul::graph::test
