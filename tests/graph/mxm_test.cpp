// Matrix times matrix, through the entry.
#include "tests/graph/fixture.h"

namespace zul::graph::test {
namespace {

struct Case {
    Semiring semiring;
    Type output;
    bool a_pattern = false, b_pattern = false;
};

constexpr Case cases[] = {{0, F32},
                          {2, I32},
                          {3, I64},
                          {4, F32, false, true},
                          {5, F32, true},
                          {22, I32, true, true},
                          {23, I64, true, true}};

enum class Mask {
    none,
    dense,
    dense_complement,
    valued,
    boolean,
    structure,
    kept,
    first_input,
    count
};

/// The product at every position of the mask, with 0 where it has nothing.
Grid padded(Grid product, const Grid& mask) {
    for (size_t i = 0; i < mask.size(); ++i) {
        for (size_t j = 0; j < mask[i].size(); ++j) {
            if (mask[i][j]) product[i][j] = product[i][j].value_or(0);
        }
    }
    return product;
}

void check(const Case& c, Mask kind, Held a_held, Held b_held, bool ta, bool tb, int seed) {
    const bool dense = kind == Mask::dense || kind == Mask::dense_complement,
               own = kind == Mask::first_input;
    const Types types{index_types[seed % 2], index_types[seed / 2 % 2],
                      dense || own ? c.output : value_types[seed % 5]};
    const i64 m = 11, k = own ? m : 8, n = own ? m : 13;
    const Grid left = random_grid(m, k, types.value, seed, 30),
               right = random_grid(k, n, types.value, seed + 1, 30);
    const bool scrambled = seed % 7 < 3;
    TestMatrix a(ta ? transpose(left) : left, types, a_held, scrambled),
        b(tb ? transpose(right) : right, types, b_held, scrambled), mask, fresh;
    const Type mask_type = kind == Mask::boolean ? Bool : kind == Mask::structure ? F64 : c.output;
    Grid admitted = own ? (ta ? transpose(left) : left) : random_grid(m, n, mask_type, seed + 2);
    if (dense) {
        mask.set_dense_mask(admitted, mask_type);
    } else if (!own) {
        mask.set(seed % 3 ? csr : csc, admitted, {types.pointer, types.index, mask_type},
                 scrambled);
    }
    Descriptor flags{.first = ta ? transposed : 0u, .second = tb ? transposed : 0u};
    if (kind == Mask::dense_complement) flags.mask = complemented;
    if (kind == Mask::kept) flags.output = keep_mask_structure;
    if (kind == Mask::structure || kind == Mask::kept)
        flags.mask = only_structure, admitted = ones(admitted);

    const TestMatrix& out = *std::array{&fresh, &a, &b, &mask}[seed % 11 % 4];
    const Status status = mxm(out,
                              kind == Mask::none ? nullptr
                              : own              ? static_cast<Matrix*>(a)
                                                 : mask,
                              c.semiring, a, b, flags);
    const bool csc_result = a_held == (ta ? Held::as_csr : Held::as_csc) &&
                            b_held == (tb ? Held::as_csr : Held::as_csc);
    const bool refused =
        ((dense || kind == Mask::none) && (c.a_pattern || c.b_pattern)) || (dense && csc_result);
    ASSERT_EQ(status, refused ? not_supported : success);
    EXPECT_EQ(fresh->rows > 0, &out == &fresh && !refused);
    if (refused) return;

    EXPECT_EQ(out->form[csc].complete(), kind == Mask::none && csc_result);
    Grid expected = reference_product(c.a_pattern ? ones(left) : left,
                                      c.b_pattern ? ones(right) : right, c.output);
    if (kind != Mask::none) expected = masked(expected, admitted, kind == Mask::dense_complement);
    EXPECT_EQ(out.grid(kind == Mask::none),
              kind == Mask::kept ? padded(expected, admitted) : expected);
    EXPECT_EQ(out->form[csr].values.type, c.output);
    EXPECT_EQ(out->narrow[csr].data, types.index == I32 ? out->form[csr].indices.data : nullptr);
}

TEST(GraphMxm, MatchesTheReference) {
    const i64 live = zul::testing::live_allocations();
    int seed = 0;
    for (const Case& c : cases) {
        for (int kind = 0; kind < int(Mask::count); ++kind) {
            const Cores cores(std::array{1, 3, 8}[seed / 36 % 3]);
            for (int variant = 0; variant < 36 && !HasFailure(); ++variant) {
                SCOPED_TRACE(::testing::Message() << "semiring " << c.semiring << " mask " << kind
                                                  << " seed " << ++seed);
                check(c, Mask(kind), all_held[variant % 3], all_held[variant / 3 % 3],
                      variant / 9 % 2, variant / 18, seed + seed / 36);
            }
        }
    }
    EXPECT_EQ(zul::testing::live_allocations(), live);
}

// Rows longer than one lookup table, and result columns too far apart to sort through a bitmap.
TEST(GraphMxm, LongRowsAndScatteredColumns) {
    const Grid left = random_grid(3, 9000, I32, 1, 95), right = random_grid(9000, 4, I32, 2, 30),
               admitted = random_grid(3, 4, I32, 3, 90);
    Grid wide(4, Line(20000));
    wide[0][19999] = wide[1][7] = wide[2][9000] = wide[3][7] = 2;
    TestMatrix a(left, {}, Held::as_csr, true), b(right, {}, Held::as_csc, true), mask(admitted),
        d(wide), c;
    ASSERT_EQ(mxm(c, mask, 2, a, b), success);
    EXPECT_EQ(c.grid(), masked(reference_product(left, right, I32), admitted));
    ASSERT_EQ(mxm(c, nullptr, 2, mask, d), success);
    EXPECT_EQ(c.grid(true), reference_product(admitted, wide, I32));
}

/// Runs of 1 to 13 rows share their columns, with values of their own.
Grid blocky(i64 n) {
    const Grid patterns = random_grid(n, n, I32, 1, 20), values = random_grid(n, n, I32, 2, 100);
    Grid grid(n);
    for (i64 row = 0, run = 0; row < n; ++run) {
        for (i64 i = 0; i <= run * 6 % 13 && row < n; ++i, ++row)
            grid[row] = masked({values[row]}, ones({patterns[run]}))[0];
    }
    return grid;
}

TEST(GraphMxm, TheBlockRoadGivesTheSameValues) {
    const Grid left = blocky(60), right = random_grid(60, 60, I32, 3, 10);
    for (bool tolan : {true, false}) {
        const Vendor vendor(tolan);
        const i64 refusals = sweep_armed_allocations([&] {
            TestMatrix a(left), b(right, {}, Held::as_both, true), c;
            arm_refusal();
            if (const Status status = zul_graph_optimize_mxm_internal(a)) {
                EXPECT_TRUE(status == internal_error && !a->blocks[csr]);
                return;
            }
            EXPECT_EQ(a->blocks[csr] ? a->blocks[csr]->size_b : 0, tolan ? 10 : 0);
            const Status status = mxm(c, a, 2, a, b, {.output = keep_mask_structure});
            ASSERT_EQ(status, allocation_was_refused() ? no_memory : success);
            if (status == success) {
                EXPECT_EQ(c.grid(),
                          padded(masked(reference_product(left, right, I32), left), left));
            }
        });
        EXPECT_EQ(refusals, tolan ? 13 : 3) << "the record, the result and the road's own scratch";
    }
    TestMatrix tall(Grid(1000, Line{1})), by_columns(right, {}, Held::as_csc);
    ASSERT_EQ(zul_graph_optimize_mxm_internal(tall), success);
    EXPECT_EQ(tall->blocks[csr]->size_b, 32);
    EXPECT_EQ(zul_graph_optimize_mxm_internal(by_columns), not_supported);
}

TEST(GraphMxm, EmptyOperandsGiveAnEmptyResult) {
    const Grid full = random_grid(4, 4, I32, 1, 100), nothing(4, Line(4));
    TestMatrix a(full), typed(nothing, {I32, I32, F64}), zeros, all, cleared, c;
    zeros.set_dense_mask(nothing, I32);
    all.set_dense_mask(full, I32);
    ASSERT_EQ(mxm(cleared, zeros, 2, a, a), success);
    EXPECT_TRUE(cleared->form[csr].absent());
    for (Matrix* empty : {static_cast<Matrix*>(typed), static_cast<Matrix*>(cleared)}) {
        const std::array<Matrix*, 3> calls[] = {{nullptr, empty, a}, {nullptr, a, empty},
                                                {a, empty, a},       {a, a, empty},
                                                {empty, a, a},       {all, empty, a}};
        for (const auto& [mask, left, right] : calls) {
            ASSERT_EQ(mxm(c, mask, 2, left, right), success);
            EXPECT_EQ(c.grid(), nothing);
        }
        ASSERT_EQ(mxm(c, a, 2, empty, a, {.output = keep_mask_structure, .mask = only_structure}),
                  success);
        EXPECT_EQ(c.grid(), padded(nothing, full));
    }
}

TEST(GraphMxm, PatternsNeedNoValues) {
    const Grid grid = ones(random_grid(9, 9, I32, 1));
    const Arrays arrays(grid, {I32, I32, I32});
    TestMatrix a, c;
    zul_graph_matrix_set_csr_internal(a, 9, 9, arrays.pointers.data(), I32, arrays.indices.data(),
                                      I32, nullptr, 0);
    EXPECT_EQ(mxm(c, a, 22, a, a), invalid_value);
    EXPECT_EQ(mxm(c, a, 2, a, a, {.mask = only_structure}), invalid_value);
    ASSERT_EQ(mxm(c, a, 22, a, a, {.mask = only_structure}), success);
    EXPECT_EQ(c.grid(), masked(reference_product(grid, grid, I32), grid));
}

TEST(GraphMxm, RefusesBadInputAndKeepsTheOutput) {
    const Grid square = random_grid(4, 4, I32, 1, 80), wide = random_grid(4, 5, I32, 1, 80);
    TestMatrix a(square), w(wide), narrow(square, {I64, I32, I32}), real(square, {I64, I64, F32}),
        mixed(square), dense, unset, c(wide);
    mixed.set(csc, square, {I32, I64, I32});
    dense.set_dense_mask(square, I32);
    EXPECT_EQ(mxm(c, nullptr, 2, a, nullptr), null_pointer);
    EXPECT_EQ(zul_graph_mxm_internal(c, nullptr, 1, 2, a, a, nullptr, 0, 0), not_supported);
    EXPECT_EQ(zul_graph_mxm_internal(c, nullptr, 0, 2, a, a, nullptr, 1, 0), not_supported);
    EXPECT_EQ(zul_graph_mxm_internal(c, nullptr, 0, 2, a, a, nullptr, 0, 1), not_supported);
    const struct {
        Matrix *mask, *a, *b;
        Status expected;
        Descriptor flags = {};
        Semiring semiring = 2;
    } table[] = {
        {nullptr, a, a, not_supported, {}, 7},
        {nullptr, w, a, invalid_value},
        {nullptr, dense, a, invalid_value},
        {a, w, a, invalid_value},
        {w, a, a, invalid_value},
        {dense, a, w, invalid_value},
        {nullptr, a, narrow, not_supported},
        {nullptr, a, real, not_supported},
        {nullptr, a, mixed, not_supported, {.second = transposed}},
        {a, a, mixed, not_supported},
        {narrow, a, a, not_supported},
        {real, a, a, not_supported},
        {unset, a, a, not_supported},
        {a, a, a, not_supported, {.mask = complemented}},
        {dense, a, a, not_supported, {.mask = only_structure}},
        {dense, a, a, not_supported, {}, 3},
    };
    for (const auto& row : table)
        EXPECT_EQ(mxm(c, row.mask, row.semiring, row.a, row.b, row.flags), row.expected)
            << &row - table;
    EXPECT_EQ(c.grid(), wide);
}

TEST(GraphMxm, TheFormChoiceNamesWhatMustBeBuilt) {
    TestMatrix a({{1, 2}});
    for (int variant = 0; variant < 4; ++variant) {
        i32 must_build = -1, reads_csc = -1;
        EXPECT_EQ(zul_graph_check_if_matrix_needs_transposition_thr(
                      a, variant % 2, 8 * (variant / 2), 0, &must_build, &reads_csc),
                  success);
        EXPECT_EQ(reads_csc, variant == 1 || variant == 2);
        EXPECT_EQ(must_build, reads_csc);
    }
    EXPECT_EQ(zul_graph_check_if_matrix_needs_transposition_thr(a, 0, 0, 0, nullptr, nullptr),
              invalid_value);
}

TEST(GraphMxm, MoreEntriesThan32BitPointersHoldAreRefused) {
    if (sanitized) GTEST_SKIP() << "counts 2^31 entries";
    const i64 n = 46341;
    TestMatrix column(Grid(n, Line{1}), {I32, I32, I32}), row({Line(n, 1)}, {I32, I32, I32}), c;
    EXPECT_EQ(mxm(c, nullptr, 2, column, row), not_supported);
}

TEST(GraphMxm, RefusedMemoryLeavesTheOutputAsItWas) {
    const Grid grid = random_grid(9, 9, I32, 1);
    for (int variant = 0; variant < 6; ++variant) {
        const i64 refusals = sweep_armed_allocations([&] {
            TestMatrix a(grid), b(grid), sparse(grid, {}, Held::as_csc), dense, fresh;
            dense.set_dense_mask(grid, I32);
            const TestMatrix& c = variant % 2 ? a : fresh;
            const Grid before = c.grid();
            Descriptor flags{.first = transposed};
            arm_refusal();
            const Status status = zul_graph_mxm_internal(
                c, std::array<Matrix*, 3>{nullptr, sparse, dense}[variant / 2], 0, 2, a, b, &flags,
                0, 0);
            ASSERT_EQ(status == no_memory || status == internal_error, allocation_was_refused());
            EXPECT_EQ(c.grid() == before, status != success);
            EXPECT_EQ(flags.first, transposed);
            EXPECT_EQ(flags.output | flags.mask | flags.second, 0u);
            if (&c != &a) {
                EXPECT_EQ(a.grid(), grid) << "A is back in its own orientation";
            }
        });
        EXPECT_GT(refusals, 8);
    }
}

}  // namespace
}  // namespace zul::graph::test
