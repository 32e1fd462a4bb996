// ESB and DIA storage: the layouts, the kernels of every level, and the parts.
#include "hinted.h"

namespace zul::test {
namespace {

using Ints = std::vector<int32_t>;
using Esb = sparse::esb_data<double, int32_t>;
using Dia = sparse::dia_data<double, int32_t>;

// The typed tests take their scalar and index types from F through TypeParam. The plain tests
// share the suite's name but use no fixture, so they fix their types themselves.
template <class F>
class SparseSliced : public ::testing::Test {};
TYPED_TEST_SUITE(SparseSliced, SparseForms);

// The array must hold at least `count` elements, since nothing here checks its length.
template <class E>
std::vector<E> head(const Buffer<E>& array, int64_t count) {
    return {array.data(), array.data() + count};
}

// The reference points into the handle, so the handle must outlive it. The storages inside are
// asked for by full type, as in esb.get<Esb>(), because this record is typed by its index alone.
sparse::optimized_data<int32_t>& prepared(const OwnedHandle& a) {
    return sparse::handle_of<double, int32_t>(a.get()).primary->optimized;
}

// A slice is eight rows, padded to its longest row and stored column by column. Row 2 holds the
// values 3, 4 and 5, which land at positions 2, 10 and 18, eight apart.
TEST(SparseSliced, EsbStoresSlicesColumnByColumn) {
    Csr<double> a(4);
    for (const Ints& row : {Ints{1, 3}, {}, {0, 1, 2}}) {
        for (int j : row) a.push(j, a.nnz() + 1);
        a.end_row();
    }
    // The handle counts from 1, yet the indices expected below count from 0: the conversion must
    // take the base off.
    a = a.with_base(1);
    const OwnedHandle h = optimized(a, ask_esb);
    const Esb& esb = *prepared(h).esb.get<Esb>();
    // Three rows still fill a whole slice: 8 rows times the longest length, 3, makes 24.
    EXPECT_EQ(head(esb.slice_start, 2), (Ints{0, 24}));
    EXPECT_EQ(head(esb.esb_col_indx, 24),
              (Ints{1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(head(esb.esb_values, 24), (std::vector<double>{1, 0, 3, 0, 0, 0, 0, 0, 2, 0, 4, 0,
                                                             0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0}));
    // Optimizing for ESB must not leave a partition of the CSR rows behind.
    EXPECT_FALSE(prepared(h).row_partition);
}

// A diagonal's key is the column that it meets in the first row of its block. Row 8 opens the
// second block with columns 7, 8 and 9, so those are its keys, and row 8 + r meets key + r.
TEST(SparseSliced, DiaStoresSortedKeysOnAnyNumberOfThreads) {
    Random random;
    Csr<double> a = laplacian<double>(17).shuffled(random).with_base(1);
    for (int threads : {1, 8, 200}) {
        const Cores cores(threads);
        const OwnedHandle h = optimized(a, ask_dia);
        const Dia& dia = *prepared(h).dia.get<Dia>();
        // 17 rows make two blocks of 8 and a tail of 1.
        EXPECT_TRUE(dia.nblocks == 3 && dia.tail_rows == 1);
        EXPECT_EQ(head(dia.block_diag_start, 4), (Ints{0, 3, 6, 8}));
        EXPECT_EQ(head(dia.dia_offsets, 8), (Ints{-1, 0, 1, 7, 8, 9, 15, 16}));
        // Each diagonal takes eight values. The first has key -1, which lies outside the matrix in
        // row 0, so a zero pads that place; the ninth value opens the main diagonal.
        EXPECT_EQ(head(dia.dia_values, 9), (std::vector<double>{0, -1, -1, -1, -1, -1, -1, -1, 2}));
        const int parts = dia.dia_partition_table[127];
        // The last of the 128 elements is the count, which leaves 127 for bounds, and so room for
        // 126 parts: 200 threads are cut down to that.
        EXPECT_EQ(parts, std::min(threads, 126));
        EXPECT_EQ(dia.dia_partition_table[parts], 3);
    }
}

TEST(SparseSliced, AMatrixWithoutEntriesGetsItsStorageLikeAnyOther) {
    Csr<double> a(20);
    for (int i = 0; i < 20; ++i) a.end_row();
    const std::vector<double> x(20, 1);
    for (auto [calls, executor] :
         {std::pair{ask_esb, "optimized_esb_mv_ng"}, {ask_dia, "optimized_dia_mv_ng"}}) {
        const OwnedHandle h = optimized(a, calls);
        // The executor is checked as well as the result, since a fallback to CSR would give the
        // same zeros.
        EXPECT_TRUE((holds_executor<double, int32_t>(*h->mv_hints.head, executor))) << executor;
        EXPECT_EQ((times<double, int32_t>(h.get(), x)), std::vector<double>(20, 0));
    }
}

TEST(SparseSliced, EsbPartsFollowTheStoredSizeAloneAndBalanceIt) {
    Random random;
    Csr<double> a = uneven_csr<double>(random, 40'000);
    Ints first;
    for_each_thread_count({1, 3, 8}, [&](int) {
        const OwnedHandle h = optimized(a, ask_esb);
        const Esb& esb = *prepared(h).esb.get<Esb>();
        const Ints table = head(esb.slice_partition, 256);
        const int parts = table[255];
        // The last of the 256 elements is the count and 255 remain for bounds, hence at most 254
        // parts. With a single part the balance below would hold trivially.
        ASSERT_TRUE(parts > 1 && parts <= 254) << parts;
        if (first.empty()) first = table;
        EXPECT_EQ(table, first) << "the parts do not depend on the threads";
        EXPECT_TRUE(table[0] == 0 && table[parts] == esb.num_slices);
        // The total counts the padding too, because the kernels walk over it like any entry.
        const int64_t total = esb.slice_start[esb.num_slices];
        int64_t widest_slice = 0;
        for (int k = 0; k < esb.num_slices; ++k)
            widest_slice =
                std::max<int64_t>(widest_slice, esb.slice_start[k + 1] - esb.slice_start[k]);
        for (int q = 0; q < parts; ++q) {
            ASSERT_LE(table[q], table[q + 1]);  // A slice larger than a part leaves one empty.
            const int64_t size = esb.slice_start[table[q + 1]] - esb.slice_start[table[q]];
            // Parts end only where slices do, so either end may miss its ideal place by about a
            // slice; the length of slice_start is further slack.
            EXPECT_LE(std::abs(size - total / parts), 2 * widest_slice + esb.slice_start.size())
                << q;
        }
    });
}

// Blocks weigh something besides their diagonals. In the last case half of the diagonals end at
// block 950, but the bound is 949, drawn back by the 900 blocks without any. A block is never
// divided, so one block among four parts leaves three of them empty.
TEST(SparseSliced, PartsBalanceTheWork) {
    struct Case {
        std::vector<std::pair<int, int>> runs;  // So many blocks of so many diagonals.
        Ints bounds;
    };
    for (const auto& [runs, bounds] :
         {Case{{{1, 2}, {1, 3}, {1, 2}}, {0, 0, 0, 1, 1, 1, 2, 2, 3}},
          Case{{{400, 2}}, {0, 100, 200, 300, 400}},
          Case{{{2, 50}, {1, 3}, {1, 100}, {6, 0}}, {0, 2, 10}},
          Case{{{900, 1}, {100, 200}}, {0, 918, 945, 972, 1000}}, Case{{{1, 500}}, {0, 0, 0, 0, 1}},
          Case{{{100, 1000}, {900, 0}}, {0, 50, 1000}},
          Case{{{900, 0}, {100, 1000}}, {0, 949, 1000}}}) {
        // Running totals in the form of block_diag_start: widths 2, 3 and 2 give 0, 2, 5, 7.
        Ints sum{0};
        for (auto [count, width] : runs) {
            while (count--) sum.push_back(sum.back() + width);
        }
        const Buffer<int32_t> table(128);
        sparse::fill_parts(table, bounds.size() - 1,
                           Buffer<int32_t>::copy_of(sum.data(), sum.size()));
        EXPECT_EQ(head(table, bounds.size()), bounds);
    }
}

TEST(SparseSliced, StorageTooLargeForItsIndicesIsRefused) {
    // ESB looks only at the lengths before it refuses.
    Csr<double> a = laplacian<double>(16);
    const OwnedHandle h = handle_over(a);
    // Row 0 now claims 2^29 entries and the others none, so its slice would need 8 * 2^29 = 2^32
    // places, more than 32-bit indices reach. The arrays hold far fewer entries, so reading any by
    // these lengths would run past their end.
    std::fill(a.start.begin() + 1, a.start.end(), 1 << 29);
    EXPECT_EQ((call_export<double, int32_t>("convert_esb", h.get(), 10)), 5);
    EXPECT_FALSE(prepared(h).esb);
    if (sanitized) return;

    // All rows share the same entries, each of which is a diagonal of its own: 2^28 in all.
    Ints start(1 << 15, 0), end(1 << 15, 1 << 13), index(1 << 13);
    // Columns 8 apart keep the eight rows of a block from sharing a diagonal: 2^13 * 8 = 2^16 in
    // each of 2^12 blocks. At eight values apiece they need 2^31 places, one more than int32_t can
    // count.
    for (int k = 0; k < std::ssize(index); ++k) index[k] = 8 * k;
    std::vector<double> values(index.size());
    sparse_matrix* shared = nullptr;
    zul_sparse_d_create_csr_i4(&shared, 0, 1 << 15, 1 << 16, start.data(), end.data(), index.data(),
                               values.data());
    EXPECT_EQ((call_export<double, int32_t>("convert_dia", OwnedHandle(shared).get(), 10)), 5);
}

TEST(SparseSliced, InspectorReachesEachStorageUnlessMemoryIsScarce) {
    Random random;
    std::pair<Csr<double>, const char*> cases[] = {
        {laplacian<double>(12, 12, 12, Stencil::box), "optimized_dia_mv_ng"},
        {random_rows<double>(random, 800, 100'000, [](int64_t) { return 9; }),
         "optimized_esb_mv_ng"},
        {random_csr<double>(random, 800, 800, 3), "optimized_csr_mv_ng"}};
    for (auto& [a, executor] : cases) {
        EXPECT_TRUE(
            (holds_executor<double, int32_t>(*optimized(a, many_calls)->mv_hints.head, executor)))
            << executor;
        const OwnedHandle h = handle_over(a);
        zul_sparse_set_memory_hint_i4(h.get(), 80);
        zul_sparse_set_mv_hint_i4(h.get(), 10, general, ask_dia);
        zul_sparse_set_dotmv_hint_i4(h.get(), 10, general, ask_esb);
        // A memory hint that rules out both storages is no error: optimizing succeeds, and the
        // product is left with one part over all CSR rows.
        EXPECT_EQ(zul_sparse_optimize_i4(h.get()), 0);
        EXPECT_FALSE(prepared(h).esb || prepared(h).dia);
        EXPECT_TRUE(prepared(h).row_partition[1] == a.rows && prepared(h).row_partition[1023] == 1);
    }
}

TEST(SparseSliced, ComplexRecordsGainTheirSecondValuesInEitherOrder) {
    using T = complex_float;
    Random random;
    Csr<T> a = random_csr<T>(random, 20, 30, 4);
    const std::vector<T> x = random.vector<T>(20);
    for (int calls : {ask_esb, ask_dia}) {
        for (int first : {11, 12}) {
            const OwnedHandle h = optimized(a, calls, first);
            // Counted after the first optimization, so that the difference shows only what the
            // second operation adds.
            const int64_t live = testing::live_allocations();
            // 23 - first is the other of operations 11 and 12. They differ only in conjugation, so
            // the second needs new values but can share the index arrays.
            zul_sparse_set_mv_hint_i4(h.get(), 23 - first, general, calls);
            ASSERT_EQ(zul_sparse_optimize_i4(h.get()), 0);
            EXPECT_EQ(testing::live_allocations(), live + 3)
                << "a node, and values for CSR and the copy";
            for (int op : {11, 12})
                EXPECT_TRUE(near(times<T, int32_t>(h.get(), x, op), a.times(x, to_op(op)), 50));
        }
    }
}

TYPED_TEST(SparseSliced, EveryLevelIsRightAndTheSameOnAnyThreads) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    // 3003 is 8 * 375 + 3, so the last slice or block is only partly filled.
    const int64_t n = 3003;
    Csr<T, I> a = random_csr<T, I>(random, n, n, 5);
    const std::vector<T> x = random.vector<T>(n), expected = a.times(x);
    T expected_dot = 0;
    for (int64_t i = 0; i < n; ++i) expected_dot += conjugate(x[i]) * expected[i];
    for_each_level([&](int) {
        for (int calls : {ask_esb, ask_dia}) {
            std::vector<T> first_y, first_dot;
            for_each_thread_count({1, 3, 8}, [&](int threads) {
                const OwnedHandle h = optimized(a, calls);
                const std::vector<T> y = times<T, I>(h.get(), x);
                // Beta is 0 below, so the NaN must be overwritten; multiplying it by beta would
                // keep it.
                std::vector<T> y_of_dot(n, nan<T>), dot(1);
                ZUL_SPARSE_ENTRY(T, I, dotmv)
                (10, 1, h.get(), general, x.data(), 0, y_of_dot.data(), dot.data());
                if (threads == 1) first_y = y, first_dot = dot;
                EXPECT_TRUE(near(y, expected, 50));
                EXPECT_TRUE(near(y_of_dot, expected, 50));
                EXPECT_TRUE(near(dot, std::vector{expected_dot}, 2000));
                // Exact equality, not nearness: the dot product may not be rounded differently
                // when the threads change, even though DIA's number of parts follows them.
                EXPECT_TRUE(y == first_y && dot == first_dot);
            });
        }
    });

    // A storage built by the conversion's own entry is the one that the optimizer then runs on.
    for (auto [name, calls] : {std::pair{"convert_esb", ask_esb}, {"convert_dia", ask_dia}}) {
        const OwnedHandle h = handle_over(a);
        ASSERT_EQ((call_export<T, I>(name, h.get(), 10)), 0) << name;
        ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, set_mv_hint)(h.get(), 10, general, calls), 0);
        ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(h.get()), 0);
        EXPECT_TRUE(near(times<T, I>(h.get(), x), expected, 50)) << name;
    }
}

TYPED_TEST(SparseSliced, InfinityAndNanStayInTheRowsThatTouchThem) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    Csr<T, I> a = random_csr<T, I>(random, 45, 29, 3);
    const auto finite = [](T value) { return std::isfinite(abs1(value)); };
    for_each_level([&](int) {
        for (int calls : {ask_esb, ask_dia}) {
            std::vector<T> x = random.vector<T>(29);
            // ESB's padding has index 0 and value 0, and 0 times infinity is NaN: a kernel that
            // lets padding into its sums would spoil short rows that never touch column 0.
            x[0] = INFINITY;
            x[17] = nan<T>;
            std::vector<T> y = times<T, I>(optimized(a, calls).get(), x), expected = a.times(x);
            for (int i = 0; i < a.rows; ++i) {
                ASSERT_EQ(finite(y[i]), finite(expected[i])) << i;
                // Rows that are rightly not finite are cleared on both sides, since NaN would fail
                // any comparison of nearness.
                if (!finite(y[i])) y[i] = expected[i] = 0;
            }
            EXPECT_TRUE(near(y, expected, 50));
        }
    });
}

TYPED_TEST(SparseSliced, OtherSliceHeightsRunOnHandMadeRecords) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    const I n = 37, width = 6;
    const Csr<T, I> a = random_csr<T, I>(random, n, n, width / 2);
    const std::vector<T> x = random.vector<T>(n), old_y = random.vector<T>(n);
    std::vector<T> expected = a.times(x), expected_dot(1);
    for (I i = 0; i < n; ++i) {
        expected[i] = T(2) * expected[i] - old_y[i];
        // The dot product is taken with the finished y, after alpha and beta, not with A x alone.
        expected_dot[0] += conjugate(x[i]) * expected[i];
    }
    // Neither height divides 37: the slices cover 40 rows for height 4 and 48 for 16, and the
    // surplus rows stay zero.
    for (I height : {4, 16}) {
        const I slices = ceil_div(n, height);
        std::vector<I> start, index(slices * height * width), table(256);
        std::vector<T> values(index.size());
        for (I k = 0; k <= slices; ++k) start.push_back(k * height * width);
        for (I i = 0; i < n; ++i) {
            // Entries of one row lie `height` apart. With height 4, the second entry of row 5 goes
            // to 24 + 1 + 4 = 29. No row may hold more than `width` entries, or it would run into
            // the next slice.
            for (I e = a.start[i], p = start[i / height] + i % height; e < a.start[i + 1];
                 ++e, p += height)
                index[p] = a.index[e], values[p] = a.values[e];
        }
        // Two uneven parts, the first slice and then all the others, with their count in the last
        // element.
        table[1] = 1, table[2] = slices, table[255] = 2;
        const auto run = [&](const char* name, auto... middle) {
            std::vector<T> y = old_y;
            EXPECT_EQ(
                (call_export<T, I>(name, n, n, height, slices, start.data(), index.data(),
                                   values.data(), x.data(), y.data(), middle..., T(2), T(-1))),
                0);
            EXPECT_TRUE(near(y, expected, 50)) << name << height;
        };
        // A null table must give the same result as one with parts.
        for (I* parts : {table.data(), static_cast<I*>(nullptr)}) {
            std::vector<T> dot(1, nan<T>);
            run("xesb0ng___mv", parts);
            run("xesb0ng___dotmv", dot.data(), parts);
            EXPECT_TRUE(near(dot, expected_dot, 500));
        }
        // A table without parts computes nothing.
        std::vector<I> no_parts(256);
        std::vector<T> y = old_y, dot(1, nan<T>);
        EXPECT_EQ((call_export<T, I>("xesb0ng___dotmv", n, n, height, slices, start.data(),
                                     index.data(), values.data(), x.data(), y.data(), dot.data(),
                                     no_parts.data(), T(2), T(-1))),
                  0);
        // With no parts y is not even scaled by beta, but the dot product is still set to 0 over
        // its NaN.
        EXPECT_TRUE(y == old_y && dot[0] == T(0));
    }
}

}  // namespace
}  // namespace zul::test
