// Every slot of the sixteen tables: its name, and what it computes. The slots are worked out here
// by counting, apart from the library's own formulas.
#include <cmath>
#include <string>

#include "graph/tables.h"
#include "tests/graph/slots.h"

namespace zul::graph::test {
namespace {

// Runs the kernels in the exported tables one slot at a time on small inputs. Each test works out
// from the slot number which types and options the kernel must have, takes it from Slots, which
// compares the address with the one found by name, and checks its output against a plain reference
// or numbers worked out by hand. When a Slots object is destroyed it requires the slots that were
// not taken to be null, so a loop must take exactly the slots that are filled.
TEST(GraphTables, Transposition) {
    const Cores cores(3);
    Slots<TransposeInstance> slots("create_transposed_format_thr", 40);
    for (int slot = 0; slot < 40; ++slot) {
        // Each pair of slots shares its types, and the odd one ignores values. Slot 13 is form 6,
        // I64 pointers and I64 indices, without values.
        const Types t = form_at(slot / 2);
        const bool pattern = slot % 2;
        const Grid grid = random_grid(9, 7, t.value, slot);
        const Arrays a(grid, t, true);
        const auto run = slots.take(slot, std::string("create_transposed_format_thr") +
                                              (pattern ? "_nomatval" : "") + tokens(t));
        Outputs out;
        if (t.index == I32) {
            // Row numbers become indices in the transpose, and 2^31 is beyond the I32 range. The
            // arrays are all null, so the refusal must come before any is read.
            EXPECT_EQ(run(i64{1} << 31, 7, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                      not_supported);
        }
        ASSERT_EQ(
            run(9, 7, a.pointers.data(), a.indices.data(), pattern ? nullptr : a.values.data(),
                &out.pointers, &out.indices, &out.values),
            success);
        EXPECT_EQ(to_grid(7, 9, t, out.pointers, out.indices, out.values, true),
                  transpose(pattern ? ones(grid) : grid))
            << slot;
    }
}

TEST(GraphTables, Gustavson) {
    Slots<CountInstance> counts("mxm_gus_phase1_thr", 4);
    Slots<FillInstance> fills("mxm_gus_phase2_thr_plus_times", 60);
    for (int slot = 0; slot < 60; ++slot) {
        const Types t = form_at(slot % 20), result{t.pointer, t.index, value_types[slot / 20]};
        const Grid left = random_grid(6, 8, t.value, slot),
                   right = random_grid(8, 7, t.value, slot + 1);
        const Arrays a(left, t, true), b(right, t, true);
        // Six rows need seven pointers. The -1 in each shows up if the first phase leaves one
        // unwritten.
        const Typed pointers(t.pointer, Numbers(7, -1));
        i64 entries = -1;
        // Counting does not depend on the value type, so 60 fill slots share four counting slots:
        // slot 27 uses 27 % 20 / 5 = 1.
        ASSERT_EQ(counts.take(slot % 20 / 5, "mxm_gus_phase1_thr" + tokens({t.pointer, t.index}))(
                      pointers.data(), &entries, a.pointers.data(), a.indices.data(),
                      b.pointers.data(), b.indices.data(), 6, 7),
                  success);
        // The second phase allocates nothing here: its arrays are sized by the count of the first.
        // The values start at 99, so a kernel that adds to them without clearing fails.
        const Typed indices(t.index, Numbers(entries)), values(result.value, Numbers(entries, 99));
        ASSERT_EQ(
            fills.take(slot,
                       "mxm_gus_phase2_plus_times" + tokens({result.value}) + "_thr" + tokens(t))(
                pointers.data(), indices.data(), values.data(), a.pointers.data(), a.indices.data(),
                a.values.data(), b.pointers.data(), b.indices.data(), b.values.data(), 6, 7),
            success);
        EXPECT_EQ(to_grid(6, 7, result, pointers.data(), indices.data(), values.data(), true),
                  reference_product(left, right, result.value))
            << slot;
    }
}

/// The mask has A's pattern, with values of its own.
void check_dot(DotInstance* dot, Types t, Type output, bool matrix_values, bool mask_values) {
    const Grid left = random_grid(8, 8, t.value, 1), right = random_grid(8, 8, t.value, 2, 25);
    const Grid mask = random_grid(8, 8, Bool, 1);
    const Types result{t.pointer, t.index, output};
    // Both inputs are passed by rows, so the right one is transposed first and each of its rows is
    // a column of the factor. The result starts with the mask's pattern, which the kernel may only
    // thin out.
    const Arrays a(left, t), b(transpose(right), t, true), c(mask, result), m(mask, result);
    i64 zombies = -1;
    ASSERT_EQ(
        dot(c.pointers.data(), c.indices.data(), c.values.data(),
            mask_values ? m.values.data() : nullptr, a.pointers.data(), a.indices.data(),
            a.values.data(), b.pointers.data(), b.indices.data(), b.values.data(), 8, 1, &zombies),
        success);
    const Grid product = matrix_values ? reference_product(left, right, output)
                                       : reference_product(ones(left), ones(right), output);
    // Without mask values each stored entry of the mask lets its result through, so a mask of ones
    // stands in for it.
    EXPECT_EQ(to_grid(8, 8, result, c.pointers.data(), c.indices.data(), c.values.data()),
              masked(product, mask_values ? mask : ones(mask)));
    // A position in the pattern that gets no result is marked by a negative index, and the
    // reported number must equal the marks actually left.
    EXPECT_EQ(zombies, std::ranges::count_if(c.indices.numbers(), [](double j) { return j < 0; }));
}

TEST(GraphTables, MaskedDot) {
    Slots<DotInstance> fallback("mxm_dot_fallback_phase2_thr_plus_times", 60);
    for (int slot = 0; slot < 60; ++slot) {
        const Types t = form_at(slot % 20);
        const Type output = value_types[slot / 20];
        // The fallback kernels have no variants for values, so the one instance must handle a mask
        // with values and one without; the slot's parity alternates between them.
        check_dot(fallback.take(slot, "mxm_dot_fallback_phase2_plus_times" + tokens({output}) +
                                          "_thr" + tokens(t)),
                  t, output, true, slot % 2);
    }
    Slots<DotInstance> aliased("mxm_dot_aliased_phase2_thr_plus_times", 160);
    for (int slot = 0; slot < 160; ++slot) {
        const Types t = form_at(slot / 4 % 20);
        const Type output = value_types[slot / 80];
        // Bit 1 of the slot means that matrix values are read, bit 0 that mask values are. Slot 97
        // has 97 % 4 = 1, so it reads only the mask's, with form 4 and output 1.
        const char* flags =
            std::array{"_nomatval_nomaskval", "_nomatval", "_nomaskval", ""}[slot % 4];
        check_dot(aliased.take(slot, "mxm_dot_aliased_phase2_plus_times" + tokens({output}) +
                                         "_thr" + flags + tokens(t)),
                  t, output, slot & 2, slot & 1);
    }
}

TEST(GraphTables, ZombieRemoval) {
    Slots<ZombieInstance> slots("matrix_remove_zombies_thr", 20);
    for (int slot = 0; slot < 20; ++slot) {
        const Types t = form_at(slot);
        // Row 0 holds 1, -1, 2, row 1 is empty and row 2 holds -5, -6, 0. The three negative
        // indices are the zombies.
        const Typed pointers(t.pointer, {0, 3, 3, 6}), indices(t.index, {1, -1, 2, -5, -6, 0}),
            values(t.value, {1, 2, 3, 4, 5, 6});
        const auto run = slots.take(slot, "matrix_remove_zombies_thr" + tokens(t));
        i64 kept = 0;
        // The same arrays are used again below, so this refusal must not have changed them.
        EXPECT_EQ(run(3, 6, 3, pointers.data(), indices.data(), values.data(), nullptr),
                  invalid_value);
        EXPECT_EQ(run(3, 6, 3, pointers.data(), indices.data(), values.data(), &kept), success);
        EXPECT_EQ(kept, 3);
        EXPECT_EQ(pointers.numbers(), Numbers({0, 2, 2, 3}));
        // The kept entries 1, 2 and 0 move to the front in order, and the tail beyond the new
        // count keeps its old contents.
        EXPECT_EQ(indices.numbers(), Numbers({1, 2, 0, -5, -6, 0}));
        EXPECT_EQ(values.numbers(), Numbers({1, 3, 6, 4, 5, 6}));
    }
}

TEST(GraphTables, RowBlocks) {
    Slots<RowBlockingInstance> finders("vbsr_compute_row_blocking_thr", 4);
    Slots<BlockPointersInstance> measurers("vbsr_compute_ia_arrays_thr", 4);
    for (int slot = 0; slot < 4; ++slot) {
        // These kernels ignore the value type, so a step of five visits each pair of pointer and
        // index types once.
        const Types t = form_at(5 * slot);
        // The first three rows have the same pattern, but a block may hold two rows at most, so
        // they split into 2 and 1. The last two rows each differ from the row before, which gives
        // the bounds 0, 2, 3, 4, 5.
        const Arrays a({{1, 1, {}}, {1, 1, {}}, {1, 1, {}}, {{}, 1, 1}, {1, 1, 1}}, t);
        const Typed bounds(t.pointer, Numbers(6)), widths(t.pointer, Numbers(5)),
            entries(t.pointer, Numbers(5));
        const std::string types = tokens({t.pointer, t.index});
        i64 blocks = 0;
        std::array<i64, 3> sizes{};
        ASSERT_EQ(finders.take(slot, "vbsr_compute_row_blocking_thr" + types)(
                      5, a.pointers.data(), a.indices.data(), bounds.data(), &blocks, 2),
                  success);
        // Six numbers are allocated for the worst case of one row per block, but only blocks + 1
        // of them are defined.
        ASSERT_EQ(read(bounds.data(), t.pointer, blocks + 1), Numbers({0, 2, 3, 4, 5}));
        ASSERT_EQ(measurers.take(slot, "vbsr_compute_ia_arrays_thr" + types)(
                      5, a.pointers.data(), a.indices.data(), bounds.data(), blocks, 2,
                      widths.data(), entries.data(), &sizes[0], &sizes[1], &sizes[2]),
                  success);
        // These are running sums: the four blocks span 2, 2, 2 and 3 columns.
        EXPECT_EQ(widths.numbers(), Numbers({0, 2, 4, 6, 9}));
        EXPECT_EQ(sizes, (std::array<i64, 3>{4, 2, 2}));
    }
}

/// Values whose truth is easily mistaken: the first is true, the second false.
Line awkward_truths(Type type) {
    // Each first value fails a careless test: 2 is not 1, -1 is not above zero, 2^32 has zero low
    // 32 bits, and NAN compares false yet is not zero. A floating-point -0.0 has its sign bit set
    // but is still false.
    return {type == Bool ? 2 : type == I32 ? -1 : type == I64 ? 0x1p32 : NAN, -0.0};
}

TEST(GraphTables, MatrixMask) {
    Slots<MatrixMaskInstance> slots("apply_dense_matrix_mask_thr", 20);
    for (int slot = 0; slot < 20; ++slot) {
        const Types t = form_at(slot);
        Grid grid = random_grid(6, 7, t.value, slot, 60),
             mask = random_grid(6, 7, t.value, 50, 100);
        // Both places must hold an entry, or the awkward mask values above them would decide
        // nothing.
        grid[0][0] = grid[0][1] = 1;
        std::ranges::copy(awkward_truths(t.value), mask[0].begin());
        const Arrays a(grid, t), m(mask, t);
        const auto run = slots.take(slot, "apply_dense_matrix_mask_thr" + tokens(t));
        for (int complement : {0, 1}) {
            Outputs out;
            ASSERT_EQ(
                run(&out.entries, &out.pointers, &out.indices, &out.values, 0, complement, 6, 7,
                    m.values.data(), 6, a.pointers.data(), a.indices.data(), a.values.data()),
                success);
            EXPECT_EQ(to_grid(6, 7, t, out.pointers, out.indices, out.values, true),
                      masked(grid, mask, complement))
                << slot;
            // The separately reported count must agree with the last row pointer.
            EXPECT_EQ(out.entries, read(out.pointers, t.pointer, 7)[6]);
        }
    }
}

TEST(GraphTables, VectorMask) {
    Slots<VectorMaskInstance> slots("apply_vector_mask_thr", 100);
    for (int slot = 0; slot < 100; ++slot) {
        // From the highest digit down, the slot gives the mask's index and value types, then the
        // vector's. Slot 73 splits into 1, 2, 0 and 3.
        const Types mt{I64, index_types[slot / 50], value_types[slot / 10 % 5]},
            t{I64, index_types[slot / 5 % 2], value_types[slot % 5]};
        const auto run = slots.take(
            slot, "apply_vector_mask_thr" + tokens({mt.index, mt.value, t.index, t.value}));
        for (int variant = 0; variant < 4; ++variant) {
            const bool dense = variant & 1, complement = variant & 2;
            // A dense mask is passed without indices, so it needs a value for each of the 30
            // positions.
            Grid vector = random_grid(1, 30, t.value, slot, 60),
                 mask = random_grid(1, 30, mt.value, 200 + slot, dense ? 100 : 40);
            vector[0][0] = vector[0][1] = 1;
            std::ranges::copy(awkward_truths(mt.value), mask[0].begin());
            const Arrays v(vector, t), m(mask, mt);
            Outputs out;
            // The complement is requested by bit 16 of the flags.
            ASSERT_EQ(run(&out.entries, &out.indices, &out.values, complement << 16, 30,
                          m.values.count, dense ? nullptr : m.indices.data(), m.values.data(),
                          v.values.count, v.indices.data(), v.values.data()),
                      success);
            // The kernel returns no pointers, so these two make its output readable as a matrix of
            // one row.
            const i64 pointers[] = {0, out.entries};
            EXPECT_EQ(to_grid(1, 30, t, pointers, out.indices, out.values, true),
                      masked(vector, mask, complement))
                << slot;
        }
    }
}

// A run of 200 slots that share an output type and an accumulator; the accumulator's text is also
// part of the kernels' names, and an empty one means that old numbers are overwritten.
struct MxvFamily {
    int first_slot;
    Type output;
    std::string accumulator = "";
};

// Checks one semiring's table, by rows or by columns as the instance type tells. It visits 40
// members per family, one with and one without values for each combination of types.
template <class Instance>
void check_mxv_table(Ring ring, const std::string& semiring, int size,
                     const std::vector<MxvFamily>& families) {
    constexpr bool by_columns = std::same_as<Instance, CscMxvInstance>;
    const std::string stem = by_columns ? "mxv_csc" : "mxv";
    Slots<Instance> slots(stem + "_thr_" + semiring, size);
    // The five parts are uneven and the second, from 2 to 2, is empty, so a kernel must cope with
    // a part that has no rows.
    const i64 parts[] = {0, 2, 2, 3, 7, 9};
    for (const MxvFamily& family : families) {
        for (int member = 0; member < 40; ++member) {
            const Types t = form_at(member / 2);
            // The min_plus kernels exist for I32 only. The slots skipped here stay untaken, so
            // they must be null.
            if (ring == Ring::min_plus && t.value != I32) continue;
            const bool pattern = member % 2 == 0;
            const std::string name = stem + "_" + semiring + tokens({family.output}) + "_thr" +
                                     (pattern ? "_nomatval" : "") + family.accumulator + tokens(t) +
                                     tokens({t.value});
            SCOPED_TRACE(name);
            // Matrix and vector share a value type, so of the 5 x 5 pairs only the diagonal is
            // filled, 12 slots apart with two variants per pair. Member 27 gives 100 + 36 + 1 =
            // 137 within its family.
            const auto run = slots.take(
                family.first_slot + member / 10 * 50 + member / 2 % 5 * 12 + !pattern, name);

            Grid grid = random_grid(9, 9, t.value, member);
            // The other diagonal puts an entry in each row and column, so no result is missing and
            // the whole output can be compared.
            for (int i = 0; i < 9; ++i) grid[i][8 - i] = 2;
            const Arrays a(by_columns ? transpose(grid) : grid, t, true);
            // By columns a row's result is gathered piece by piece in y, so those kernels add to
            // what is there, except under any_times. By rows only an accumulator does.
            const bool folds = by_columns ? ring != Ring::any_times : !family.accumulator.empty();
            // Where old numbers are not folded in, the kernels by rows still get random ones,
            // which they must overwrite; any_times by columns starts from zeros.
            const Numbers old = by_columns && !folds ? Numbers(9) : random_numbers(9, I32, 5);
            const Typed x(t.value, random_numbers(9, t.value, 4)), y(family.output, old);
            const void* values = pattern ? nullptr : a.values.data();
            if constexpr (by_columns) {
                ASSERT_EQ(run(y.data(), 9, a.pointers.data(), a.indices.data(), values, x.data(), 5,
                              3, parts),
                          success);
            } else {
                ASSERT_EQ(run(y.data(), a.pointers.data(), a.indices.data(), values, x.data(), 5, 3,
                              parts),
                          success);
            }
            const Numbers result = y.numbers();
            expect_mxv(Line(result.begin(), result.end()), ring, family.output, grid, pattern,
                       x.numbers(), folds ? &old : nullptr);
        }
    }
}

TEST(GraphTables, MatrixTimesVector) {
    // The three families fill slots 0 to 599 of 800, so the last 200 must be null.
    check_mxv_table<CsrMxvInstance>(Ring::plus_times, "plus_times", 800,
                                    {{0, F32}, {200, F32, "_plus"}, {400, I32}});
    check_mxv_table<CsrMxvInstance>(Ring::any_times, "any_times", 400, {{0, F32}, {200, I32}});
    check_mxv_table<CsrMxvInstance>(Ring::min_plus, "min_plus", 400,
                                    {{0, I32}, {200, I32, "_min"}});
    check_mxv_table<CscMxvInstance>(Ring::plus_times, "plus_times", 400, {{0, F32}, {200, I32}});
    check_mxv_table<CscMxvInstance>(Ring::any_times, "any_times", 400, {{0, F32}, {200, I32}});
    check_mxv_table<CscMxvInstance>(Ring::min_plus, "min_plus", 200, {{0, I32}});
}

}  // namespace
}  // namespace zul::graph::test
