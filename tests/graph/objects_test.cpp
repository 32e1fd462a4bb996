// Setting, reading and transposing graph objects, and who owns their arrays.
#include "tests/graph/fixture.h"

namespace zul::graph::test {
namespace {

// Tests how graph records are created, set, read, prepared, transposed and reset, and who must
// release their arrays. The fixture notes the number of live allocations before each test body and
// compares it afterwards, so a leaked or doubly counted array fails the test that caused it. The
// tests mix arrays lent by the caller with arrays the library derives, then replace, share or swap
// them and read the matrix back as a grid.
class GraphObjects : public ::testing::Test {
    // TearDown runs after the test body has returned, so the objects local to the body are already
    // destroyed when the blocks are counted.
    void TearDown() override { EXPECT_EQ(zul::testing::live_allocations(), live_); }
    const i64 live_ = zul::testing::live_allocations();
};

TEST_F(GraphObjects, LifeCycleAndDescriptorFields) {
    Descriptor* d = nullptr;
    EXPECT_EQ(zul_graph_descriptor_destroy_internal(nullptr), invalid_value);
    // The address of the handle is valid here but the handle itself is null, which has a status of
    // its own.
    EXPECT_EQ(zul_graph_descriptor_destroy_internal(&d), null_pointer);
    // A null address of a handle is an invalid value in every create, as in every destroy.
    EXPECT_EQ(zul_graph_matrix_create_internal(nullptr), invalid_value);
    EXPECT_EQ(zul_graph_vector_create_internal(nullptr), invalid_value);
    EXPECT_EQ(zul_graph_descriptor_create_internal(nullptr), invalid_value);
    // Only the next allocation is refused: the first create fails, and the second succeeds with
    // the same handle.
    zul::testing::refuse_allocation(1);
    EXPECT_EQ(zul_graph_descriptor_create_internal(&d), no_memory);
    ASSERT_EQ(zul_graph_descriptor_create_internal(&d), success);
    std::vector<std::array<std::uint32_t, 6>> accepted;
    for (std::uint32_t field = 0; field < 5; ++field) {
        for (std::uint32_t modifier = 0; modifier < 7; ++modifier) {
            *d = {};
            // The record is cleared before each pair, so a row shows the effect of one setting
            // alone. Any status but not_supported counts as accepted.
            if (zul_graph_descriptor_set_field_internal(d, field, modifier) != not_supported)
                accepted.push_back({field, modifier, d->output, d->mask, d->first, d->second});
        }
    }
    // Of the 35 pairs, six are accepted. Field 0 with modifier 5 writes two members, output 2 and
    // mask 1; the other five write one member each.
    EXPECT_EQ(accepted, (decltype(accepted){{0, 5, 2, 1, 0, 0},
                                            {1, 2, 0, 0, 8, 0},
                                            {1, 4, 0, 0, 1, 0},
                                            {2, 2, 0, 0, 0, 8},
                                            {3, 1, 0, 4, 0, 0},
                                            {3, 4, 0, 1, 0, 0}}));
    EXPECT_EQ(zul_graph_descriptor_destroy_internal(&d), success);
    EXPECT_EQ(d, nullptr);
}

/// The answers to properties 0 to 7; -1 where one is not supported.
template <class Record>
std::vector<i64> properties(Status (*get)(Record*, i32, void*),
                            std::type_identity_t<Record*> record) {
    // The answers start at zero because the getter sees only a void pointer: one that writes fewer
    // than eight bytes would otherwise leave stray bytes in the number.
    std::vector<i64> answers(8);
    for (int code = 0; code < 8; ++code) {
        if (get(record, code, &answers[code]) == not_supported) answers[code] = -1;
    }
    // Property 0 is supported for both kinds of record, so this refusal comes from the null
    // address.
    EXPECT_EQ(get(record, 0, nullptr), invalid_value);
    return answers;
}

TEST_F(GraphObjects, Properties) {
    using Answers = std::vector<i64>;
    TestMatrix fresh, a({{1, {}, 2}, {{}, 3, 4}});
    // A fresh matrix answers 1 to both properties 3 and 4, while one set by rows answers 1 to
    // property 3 only.
    EXPECT_EQ(properties(zul_graph_matrix_get_property_internal, fresh),
              Answers({0, 0, 0, 1, 1, -1, -1, -1}));
    EXPECT_EQ(properties(zul_graph_matrix_get_property_internal, a),
              Answers({2, 3, 4, 1, 0, -1, -1, -1}));
    TestVector v(F32, {1, 2, 3});
    EXPECT_EQ(properties(zul_graph_vector_get_property_internal, v),
              Answers({3, 1, 3, -1, -1, 1, 0, -1}));
    i32 indices[] = {1, 4};
    // Null values keep the array the vector already has. Of the dense 1, 2, 3 the first two become
    // the entries at indices 1 and 4, and the third is left unused.
    ASSERT_EQ(zul_graph_vector_set_sparse_internal(v, 5, 2, indices, I32, nullptr, 0), success);
    EXPECT_EQ(properties(zul_graph_vector_get_property_internal, v),
              Answers({5, 1, 2, -1, -1, 0, 1, -1}));
    EXPECT_EQ(v.line(), Line({{}, 1, {}, {}, 2}));
}

TEST_F(GraphObjects, ARefusedSetterChangesNothing) {
    const Grid grid = random_grid(3, 4, I32, 1);
    TestMatrix a(grid);
    TestVector v(I32, {1, 2}), fresh;
    i64 data[8] = {};
    EXPECT_EQ(zul_graph_matrix_set_csr_internal(a, 0, 2, data, I64, data, I64, data, I64),
              invalid_value);
    // Each set of types breaks one rule: a floating-point pointer type, a Bool index type, and
    // value type 5, one past the last code.
    for (Types t : {Types{F32, I64, I64}, Types{I64, Bool, I64}, Types{I64, I64, 5}}) {
        EXPECT_EQ(zul_graph_matrix_set_csr_internal(a, 2, 2, data, t.pointer, data, t.index, data,
                                                    t.value),
                  invalid_value);
    }
    EXPECT_EQ(a.grid(), grid);
    EXPECT_EQ(zul_graph_vector_set_dense_internal(v, 5, nullptr, I32), invalid_value);
    EXPECT_EQ(zul_graph_vector_set_dense_internal(v, 5, data, -1), invalid_value);
    // Six entries cannot fit in a vector of length 5.
    EXPECT_EQ(zul_graph_vector_set_sparse_internal(v, 5, 6, data, I64, data, I64), invalid_value);
    EXPECT_EQ(zul_graph_vector_set_sparse_internal(v, 5, 1, data, F64, data, I64), invalid_value);
    // A fresh vector has no earlier indices that a null array could stand for.
    EXPECT_EQ(zul_graph_vector_set_sparse_internal(fresh, 5, 1, nullptr, I64, data, I64),
              invalid_value);
    EXPECT_EQ(v.line(), Line({1, 2}));
}

TEST_F(GraphObjects, NewArraysDropAllThatWasDerived) {
    // The two grids share a shape but differ in density and seed, so a product that still used
    // anything derived from the first would show.
    const Grid before = random_grid(12, 12, I32, 1, 60), after = random_grid(12, 12, I32, 2, 8);
    const Numbers x = random_numbers(12, I32, 3);
    for (int variant = 0; variant < 4; ++variant) {
        const Side side = Side(variant % 2);
        TestMatrix a(before, {}, all_held[side]);
        TestVector u(I32, x), first, second, third;
        ASSERT_EQ(mxv(first, 2, a, u), success);
        // Variants 2 and 3 also build the other side and the mxm preparation, so that there is
        // more derived data to drop.
        if (variant & 2) {
            ASSERT_EQ(zul_graph_create_transposed_format_thr(a, side, 0, 0), success);
            ASSERT_EQ(zul_graph_optimize_mxm_internal(a), success);
        }
        ASSERT_EQ(zul_graph_optimize_mxv_internal(a), success);
        a.set(side, after);
        EXPECT_FALSE(a->blocks[csr]);
        ASSERT_EQ(mxv(second, 2, a, u), success);
        expect_mxv(second.line(), Ring::plus_times, I32, after, false, x);
        // The mxv above and this vxm multiply in opposite directions, so between them they check
        // the new entries both as they are and transposed.
        ASSERT_EQ(zul_graph_vxm_internal(third, nullptr, 0, 2, u, a, nullptr, 0, 0), success);
        expect_mxv(third.line(), Ring::plus_times, I32, transpose(after), false, x);
    }
    // Here the caller set both sides. Setting the rows again in the same shape keeps the columns,
    // but a change from 12 rows to 5 drops them.
    TestMatrix both(before, {}, Held::as_both);
    both.set(csr, before);
    EXPECT_TRUE(both->form[csc].complete());
    both.set(csr, random_grid(5, 12, I32, 1));
    EXPECT_TRUE(both->form[csc].absent());
}

TEST_F(GraphObjects, LentArraysCanBeSetAgain) {
    const Grid grid = random_grid(6, 9, I32, 1, 90);
    TestMatrix a(grid);
    TestVector u(I32, Numbers(9, 1)), w;
    ASSERT_EQ(mxv(w, 2, a, u), success);
    // The vector is given the very array it already holds, so the setter must not release it
    // before taking it. The fixture's count also catches an array that is never released
    // afterwards.
    ASSERT_EQ(zul_graph_vector_set_dense_internal(w, 6, w->values.data, I32), success);
    expect_mxv(w.line(), Ring::plus_times, I32, grid, false, Numbers(9, 1));

    void *pointers, *indices, *values;
    ASSERT_EQ(zul_graph_matrix_get_csc_internal(a, 0, 0, &pointers, 0, &indices, 0, &values, 0),
              success);
    // The column arrays of a 6 by 9 matrix, read as rows, describe its 9 by 6 transpose. They
    // belong to the record being set, so they must outlive the change.
    ASSERT_EQ(zul_graph_matrix_set_csr_internal(a, 9, 6, pointers, I64, indices, I64, values, I32),
              success);
    // Null arrays would mean keeping the present ones, but those describe 9 rows, not 10. The
    // refusal must leave the matrix readable.
    EXPECT_EQ(zul_graph_matrix_set_csr_internal(a, 10, 6, nullptr, 0, nullptr, 0, nullptr, 0),
              invalid_value);
    EXPECT_EQ(a.grid(), transpose(grid));
}

TEST_F(GraphObjects, ValuesCanFollowAPatternOnlyBuild) {
    const Grid grid = random_grid(7, 5, F64, 1);
    TestMatrix a(grid, {I32, I32, F64}, Held::as_csc);
    // No address is passed for any array, so the row form is built without its values.
    ASSERT_EQ(zul_graph_matrix_get_csr_internal(a, 0, 0, 0, 0, 0, 0, 0, 0), success);
    EXPECT_TRUE(a->form[csr].has_pattern() && !a->form[csr].values);
    EXPECT_EQ(a.grid(true), grid);
    EXPECT_EQ(zul_graph_create_transposed_format_thr(a, 0, 1, 0), invalid_value);
    // The sides are numbered 0 and 1, so 2 names neither.
    EXPECT_EQ(zul_graph_create_transposed_format_thr(a, 2, 0, 0), invalid_value);

    TestMatrix pattern;
    void* values = nullptr;
    // The arrays are lent by a, which is declared earlier and so is destroyed after pattern.
    zul_graph_matrix_set_csc_internal(pattern, 7, 5, a.arrays[csc].pointers.data(), I32,
                                      a.arrays[csc].indices.data(), I32, nullptr, 0);
    EXPECT_EQ(zul_graph_matrix_get_csr_internal(pattern, 0, 0, 0, 0, 0, 0, &values, 0),
              invalid_value);
    EXPECT_EQ(zul_graph_transpose_internal(pattern, nullptr, 0, pattern, nullptr), invalid_value);
}

TEST_F(GraphObjects, TransposesInPlace) {
    Grid grid = random_grid(400, 250, F32, 1, 10);
    // One full row of 250 entries among sparse ones makes the work per row very uneven for several
    // threads.
    grid[3] = Line(250, 1);
    for_each_thread_count({1, 3, 8}, [&](int) {
        for (Held held : all_held) {
            TestMatrix a(grid, {I32, I64, F32}, held, true), another;
            // Preparing first means that the transposition starts from a record that already
            // carries derived data.
            ASSERT_EQ(zul_graph_optimize_mxv_internal(a), success);
            EXPECT_EQ(zul_graph_transpose_internal(another, nullptr, 0, a, nullptr), not_supported);
            // A matrix with content is refused as the second argument, while the untouched one on
            // the next line is accepted.
            EXPECT_EQ(zul_graph_transpose_internal(a, a, 0, a, nullptr), not_supported);
            ASSERT_EQ(zul_graph_transpose_internal(a, another, 0, a, nullptr), success);
            EXPECT_EQ(a.grid(held == Held::as_csr), transpose(grid));
            ASSERT_EQ(zul_graph_transpose_internal(a, nullptr, 0, a, nullptr), success);
            EXPECT_EQ(a.grid(held == Held::as_csc), grid);
        }
    });
    sweep_armed_allocations([&] {
        TestMatrix a(grid, {I64, I64, F32});
        arm_refusal();
        const Status status = zul_graph_transpose_internal(a, nullptr, 0, a, nullptr);
        // Unlike the products, a transposition has no way round a refusal: any refused allocation
        // must end in no_memory, with the shape still 400 by 250.
        EXPECT_EQ(status, allocation_was_refused() ? no_memory : success);
        EXPECT_EQ(a->rows, status ? 400 : 250);
    });
}

/// The record services that other entries build on: copies that share the arrays, a return to
/// the created state with or without releasing them, and the exchange of the two sides.
TEST_F(GraphObjects, RecordServices) {
    EXPECT_EQ((std::vector<i32>{
                  zul_graph_sizeof_type(ZUL_GRAPH_BOOL), zul_graph_sizeof_type(ZUL_GRAPH_INT32),
                  zul_graph_sizeof_type(ZUL_GRAPH_INT64), zul_graph_sizeof_type(ZUL_GRAPH_FP32),
                  zul_graph_sizeof_type(ZUL_GRAPH_FP64)}),
              (std::vector<i32>{1, 4, 8, 4, 8}));

    Descriptor *d = nullptr, *e = nullptr;
    ASSERT_EQ(zul_graph_descriptor_create_internal(&d), success);
    ASSERT_EQ(zul_graph_descriptor_create_internal(&e), success);
    ASSERT_EQ(zul_graph_descriptor_set_field_internal(d, 3, 4), success);
    ASSERT_EQ(zul_graph_descriptor_set_field_internal(d, 1, 2), success);
    EXPECT_EQ(zul_graph_descriptor_copy_thr(e, nullptr), null_pointer);
    ASSERT_EQ(zul_graph_descriptor_copy_thr(e, d), success);
    EXPECT_EQ(std::tie(e->output, e->mask, e->first, e->second),
              std::tie(d->output, d->mask, d->first, d->second));
    // Checking a nonzero member shows that the equality above did not merely compare two empty
    // descriptors.
    EXPECT_EQ(e->first, 8u);
    zul_graph_descriptor_destroy_internal(&d);
    zul_graph_descriptor_destroy_internal(&e);

    const Grid grid = random_grid(30, 20, F32, 7);
    TestMatrix a(grid, {I32, I64, F32}), shared;
    ASSERT_EQ(zul_graph_matrix_shallow_copy_internals_thr(shared, a), success);
    EXPECT_EQ(shared.grid(), grid);
    // The copy owns nothing of its own: it returns to the created state without releasing.
    ASSERT_EQ(zul_graph_matrix_set_to_default_thr(shared, 1), success);
    EXPECT_EQ(std::tie(shared->rows, shared->columns, shared->entries),
              std::make_tuple(i64{0}, i64{0}, i64{0}));
    // The original must still read correctly, which it could not if resetting the copy had
    // released the shared arrays.
    EXPECT_EQ(a.grid(), grid);

    ASSERT_EQ(zul_graph_swap_with_transpose_thr(a), success);
    EXPECT_EQ(std::tie(a->rows, a->columns), std::make_tuple(i64{20}, i64{30}));
    EXPECT_EQ(a.grid(), transpose(grid));
    // A second swap restores the first state, so the exchange loses nothing.
    ASSERT_EQ(zul_graph_swap_with_transpose_thr(a), success);
    EXPECT_EQ(a.grid(), grid);

    // Prepared arrays are the record's own: a return without keeping releases them, which the
    // fixture's count of live blocks sees.
    ASSERT_EQ(zul_graph_optimize_mxv_internal(a), success);
    ASSERT_EQ(zul_graph_matrix_set_to_default_thr(a, 0), success);
    EXPECT_EQ(a->rows, 0);
    TestVector v(F32, {1, 2, 3}), fresh;
    ASSERT_EQ(zul_graph_vector_set_to_default_thr(v, 0), success);
    // Comparing with a fresh vector, not with fixed numbers, ties the reset to whatever the
    // created state answers.
    EXPECT_EQ(properties(zul_graph_vector_get_property_internal, v),
              properties(zul_graph_vector_get_property_internal, fresh));
    EXPECT_EQ(zul_graph_matrix_set_to_default_thr(nullptr, 0), invalid_value);
}

}  // namespace
}  // namespace zul::graph::test
