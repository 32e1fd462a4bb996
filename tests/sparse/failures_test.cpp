// Bad arguments, refused memory, and which hint node serves a call.
#include "sparse/executors.h"
#include "sparse/sort.h"
#include "tests/support/machine.h"
#include "tests/support/sparse_handle.h"

namespace zul::test {
namespace {

using enum sparse_format;
using sparse::general;
using Doubles = Stored<double, int32_t>;

TEST(SparseFailures, CreationChecksTheArrays) {
    // `start` with its tail `start + 1` describes two rows of one entry each, at (0, 0) and (1,
    // 1). `backwards` makes the first row run from 1 to 0, an end before its start.
    int start[] = {0, 1, 2}, backwards[] = {1, 0, 2}, index[] = {0, 1};
    // Eight values cover the largest layout used here, two blocks of 2 x 2.
    double values[8] = {};
    sparse_matrix* a = nullptr;
    // Each row is the expected status, then the returned one. The rows with 3 bend one rule at a
    // time: with base 1 the start 0 lies below the base, with one column the index 1 is out of
    // range, and 2^30 block columns of size 2 make 2^31 columns, one more than a 32-bit index
    // holds.
    const std::pair<int, int> statuses[] = {
        {1, zul_sparse_d_create_csr_i4(nullptr, 0, 2, 2, start, start + 1, index, values)},
        {1, zul_sparse_d_create_csr_i4(&a, 0, 2, 2, start, nullptr, index, values)},
        {1, zul_sparse_d_create_csc_i4(&a, 0, 2, 2, start, start + 1, nullptr, values)},
        {1, zul_sparse_d_create_coo_i4(&a, 0, 2, 2, 2, nullptr, index, values)},
        {3, zul_sparse_d_create_csr_i4(&a, 2, 2, 2, start, start + 1, index, values)},
        {3, zul_sparse_d_create_csr_i4(&a, 1, 2, 2, start, start + 1, index, values)},
        {3, zul_sparse_d_create_csr_i4(&a, 0, -1, 2, start, start + 1, index, values)},
        {3, zul_sparse_d_create_csr_i4(&a, 0, 2, 2, backwards, backwards + 1, index, values)},
        {3, zul_sparse_d_create_csr_i4(&a, 0, 2, 1, start, start + 1, index, values)},
        {3, zul_sparse_d_create_csc_i4(&a, 0, 1, 2, start, start + 1, index, values)},
        {3, zul_sparse_d_create_coo_i4(&a, 1, 2, 2, 2, index, index, values)},
        {3, zul_sparse_d_create_bsr_i4(&a, 0, 0, 2, 2, 2, start, start + 1, index, values)},
        {3, zul_sparse_d_create_bsr_i4(&a, 0, 101, 2, 2, 0, start, start + 1, index, values)},
        {3, zul_sparse_d_create_bsr_i4(&a, 0, 101, 2, 1 << 30, 2, start, start + 1, index, values)},
        {0, zul_sparse_destroy_i4(nullptr)},
    };
    for (const auto& row : statuses) EXPECT_EQ(row.second, row.first) << "row " << &row - statuses;
    // All the calls above share this pointer, so one check shows that no refused creation stored a
    // handle.
    EXPECT_EQ(a, nullptr);
}

TEST(SparseFailures, BadCallsGetTheirStatusAndWriteNothing) {
    const Doubles a({}), tall({csr, 7, 4}), coordinates({coo}), pattern({}),
        blocks({bsr, 3, 3, 0, Rows::packed, 2}), one_based({bsr, 3, 3, 1, Rows::packed, 2, 1}),
        tall_blocks({bsr, 3, 2, 0, Rows::packed, 2}), repeated({bsr, 8, 8, 0, Rows::packed, 2});
    const Stored<float, int32_t> single({});
    const Stored<double, int64_t> wide({});
    // Dropping the values pointer leaves the structure in place. Calls that need numbers must then
    // answer 6 instead of reading through null.
    pattern.handle().primary->values = nullptr;
    const std::vector<double> in(64, 1);
    // The 7 is a mark: the calls below pass beta as 0 or solve into y, so one that slipped past
    // its checks would replace it.
    std::vector<double> out(64, 7);
    const double* x = in.data();
    double* y = out.data();
    sparse_matrix* c = nullptr;
    const sparse_descriptor lower{23, 40, 50};
    const auto mv = [&](int operation, sparse_matrix* m, sparse_descriptor d) {
        return zul_sparse_d_mv_i4(operation, 1, m, d, x, 0, y);
    };
    // Calls with two defects pin the order of the checks. A null handle wins over the bad
    // operation 13 (status 1, not 3), but symgs with operation 11 answers 6 before it minds the
    // null handle. A null output wins over an unsupported format, as the two symgs calls on
    // `blocks` show. In the mm rows the leading dimension must reach the 7 rows in layout 102 and
    // the 2 columns in layout 101, so 6 and 1 are too small.
    const std::pair<int, int> statuses[] = {
        {1, mv(13, nullptr, general)},
        {3, mv(13, a, general)},
        {3, mv(10, a, {27, 40, 50})},
        {3, mv(10, a, {21, 43, 50})},
        {3, mv(10, a, {26, 40, 52})},
        {3, mv(10, tall, {22, 40, 50})},
        {6, mv(10, single, general)},
        {6, mv(10, wide, general)},
        {6, mv(10, pattern, general)},
        {1, zul_sparse_d_dotmv_i4(10, 1, a, general, x, 0, y, nullptr)},
        {3, zul_sparse_d_mm_i4(10, 1, a, general, 100, x, 2, 7, 0, y, 7)},
        {3, zul_sparse_d_mm_i4(10, 1, a, general, 102, x, 0, 7, 0, y, 7)},
        {3, zul_sparse_d_mm_i4(10, 1, a, general, 102, x, 2, -1, 0, y, 7)},
        {3, zul_sparse_d_mm_i4(10, 1, a, general, 102, x, 2, 7, 0, y, 6)},
        {3, zul_sparse_d_mm_i4(10, 1, a, general, 101, x, 2, 2, 0, y, 1)},
        {6, zul_sparse_d_mm_i4(10, 1, pattern, general, 101, x, 2, 2, 0, y, 2)},
        {6, zul_sparse_d_trsv_i4(10, 1, tall, {20, 0, 0}, x, y)},
        {3, zul_sparse_d_trsv_i4(10, 1, tall, lower, x, y)},
        {6, zul_sparse_d_trsv_i4(10, 1, pattern, lower, x, y)},
        {3, zul_sparse_d_trsm_i4(10, 1, a, general, 101, x, 0, 2, y, 2)},
        {3, zul_sparse_d_trsm_i4(10, 1, a, lower, 101, x, 2, 2, y, 1)},
        {6, zul_sparse_d_symgs_i4(11, nullptr, general, 1, x, y)},
        {1, zul_sparse_d_symgs_mv_i4(10, blocks, general, 1, x, y, nullptr)},
        {6, zul_sparse_d_symgs_i4(10, blocks, general, 1, x, y)},
        {3, zul_sparse_d_symgs_i4(10, tall, {23, 40, 51}, 1, x, y)},
        {1, zul_sparse_d_lu_smoother_i4(10, blocks, general, nullptr, x, y, nullptr)},
        {6, zul_sparse_d_lu_smoother_i4(10, blocks, general, nullptr, x, y, x)},
        {6, zul_sparse_d_lu_smoother_i4(10, blocks, lower, x, x, y, x)},
        {6, zul_sparse_d_lu_smoother_i4(10, a, general, x, x, y, x)},
        {6, zul_sparse_d_lu_smoother_i4(10, one_based, general, x, x, y, x)},
        {3, zul_sparse_d_lu_smoother_i4(10, tall_blocks, general, x, x, y, x)},
        {1, zul_sparse_d_add_i4(10, a, 1, a, nullptr)},
        {6, zul_sparse_d_add_i4(10, a, 1, blocks, &c)},
        {6, zul_sparse_d_add_i4(10, coordinates, 1, coordinates, &c)},
        {6, zul_sparse_d_add_i4(10, a, 1, pattern, &c)},
        {6, zul_sparse_d_add_i4(10, a, 1, single, &c)},
        {3, zul_sparse_d_add_i4(11, tall, 1, tall, &c)},
        {1, zul_sparse_order_i4(nullptr)},
        {6, zul_sparse_order_i4(coordinates)},
        {3, zul_sparse_convert_csr_i4(a, 9, &c)},
        {3, zul_sparse_d_bsrbsr_i4(blocks, 0, 101, 0, &c)},
        {-9, zul_sparse_d_bsrbsr_i4(blocks, 3, 101, 0, &c)},
        {-10, zul_sparse_d_bsrbsr_i4(blocks, 4, 101, 0, &c)},
        {-20, zul_sparse_d_bsrbsr_i4(repeated, 4, 101, 0, &c)},
    };
    for (const auto& row : statuses) EXPECT_EQ(row.second, row.first) << "row " << &row - statuses;
    // The calls ran while the table was being filled, so a single look at y and c afterwards
    // covers every row.
    EXPECT_TRUE(out == std::vector<double>(64, 7) && !c);
}

TEST(SparseFailures, APatternStaysAPattern) {
    for (const Storage& s : all_storages(4, 5)) {
        // A fresh matrix for each storage, because the next line takes its values away for good.
        // Coordinate handles keep them in a different member from the compressed forms.
        const Doubles a(s);
        (s.format == coo ? a.handle().coo->values : a.handle().primary->values) = nullptr;
        sparse_matrix* b = nullptr;
        ASSERT_EQ(zul_sparse_convert_csr_i4(a, 11, &b), 0);
        const OwnedHandle owner(b);
        // The inner parentheses keep the comma of the template arguments from splitting the
        // macro's argument.
        EXPECT_FALSE((sparse::handle_of<double, int32_t>(b).has_values())) << s.name();
    }
}

TEST(SparseFailures, AResultBeyondTheIndexTypeIsRefused) {
    // One block row with two blocks of 40,000 x 40,000 stands for 3,200,000,000 entries, above the
    // 2,147,483,647 of a 32-bit index, while the 40,000 rows and 80,000 columns still fit. Null
    // values keep the test from needing that much memory, since only the structure is described.
    int start[] = {0, 2}, index[] = {0, 1}, *row_ptr = nullptr, *columns = nullptr;
    double* values = nullptr;
    sparse_matrix* a = nullptr;
    ASSERT_EQ(
        zul_sparse_d_create_bsr_i4(&a, 0, 101, 1, 2, 40'000, start, start + 1, index, nullptr), 0);
    const OwnedHandle owner(a);
    EXPECT_EQ(zul_sparse_d_convert_bsr_to_csr_i4(a, &row_ptr, &columns, &values), 2);
}

TEST(SparseFailures, RefusedMemoryLeaksNothingAndLeavesTheHandleUsable) {
    using T = complex_double;
    using Matrices = Stored<T, int32_t>;
    std::vector<T> x(64, 1), y(64);
    // Runs a call that makes a handle and checks that the result is set exactly when the status is
    // 0. Destroying without a test is fine, as destroy accepts null.
    const auto made = [](auto make) {
        sparse_matrix* result = nullptr;
        const int status = make(&result);
        EXPECT_EQ(status == 0, result != nullptr);
        zul_sparse_destroy_i4(result);
        return status;
    };
    // Exports the arrays and deals with their ownership: when `owned` comes back as zero they are
    // the caller's, and a temporary adopts them so that they do not count as leaked.
    const auto exported = [](sparse_matrix* a, int operation) {
        int rows, cols, owned, *start = nullptr, *index = nullptr;
        T* values = nullptr;
        const int status = zul_sparse_z_export_csr_data_i4(a, operation, &rows, &cols, &start,
                                                           &index, &values, &owned);
        if (!owned) sparse::CompressedArrays<T, int32_t>::adopt(start, index, values);
        return status;
    };
    // One call to try, the formats it applies to, and the statuses it may give when memory is
    // refused. Success is not listed.
    struct Row {
        std::vector<sparse_format> formats;
        std::vector<int> statuses;
        std::function<int(Matrices&)> call;
    };
    // Most calls report refused memory as 2. The bsrbsr conversion has negative codes of its own,
    // and the coordinate export may also answer 3.
    const Row rows[] = {
        {{coo},
         {2},
         [&](Matrices& a) {
             return made([&](auto out) {
                 return zul_sparse_z_create_coo_i4(out, 0, 4, 4, 1, a.start.data(), a.index.data(),
                                                   nullptr);
             });
         }},
        {{coo, csr, csc, bsr},
         {2},
         [&](Matrices& a) {
             return made([&](auto out) { return zul_sparse_convert_csr_i4(a, 12, out); });
         }},
        {{coo}, {2, 3}, [&](Matrices& a) { return exported(a, 11); }},
        {{csr, csc, bsr},
         {2},
         [&](Matrices& a) {
             // Two exports in a row on one handle, so the refusal can strike in the second one,
             // after the first has already succeeded.
             const int first = exported(a, 12);
             return first ? first : exported(a, 11);
         }},
        {{csr, bsr},
         {2},
         [&](Matrices& a) {
             return made([&](auto out) { return zul_sparse_z_add_i4(11, a, 2, a, out); });
         }},
        {{bsr},
         {-2, -20},
         [&](Matrices& a) {
             return made([&](auto out) { return zul_sparse_z_bsrbsr_i4(a, 4, 101, 0, out); });
         }},
        {{bsr},
         {2},
         [&](Matrices& a) {
             return made(
                 [&](auto out) { return zul_sparse_z_convert_bsr_transpose_i4(a, 0, 0, 12, out); });
         }},
        {{csr, csc, bsr},
         {2},
         [&](Matrices& a) {
             return zul_sparse_z_mv_i4(10, 1, a, {21, 40, 50}, x.data(), 0, y.data());
         }},
        {{csr},
         {2},
         [&](Matrices& a) {
             return zul_sparse_z_symgs_i4(10, a, {22, 40, 50}, 1, x.data(), y.data());
         }},
        {{bsr},
         {2},
         [&](Matrices& a) {
             return call_export<T, int32_t>("bsr__g_n_lu_smoother_def", a.handle().primary.get(),
                                            x.data(), x.data(), y.data(), x.data());
         }},
        {{csr, csc, bsr},
         {2},
         [&](Matrices& a) {
             // The caller's index array must keep its order whether the sort succeeds or is
             // refused, so it is compared with a copy taken first.
             const auto before = a.index;
             const int status = sparse::sortMatrixIfRequired(*a.handle().primary);
             EXPECT_EQ(a.index, before);
             return status;
         }},
        {{csr, bsr},
         {2},
         [&](Matrices& a) {
             T d = 7;
             const int status = zul_sparse_z_dotmv_i4(12, 1, a, general, x.data(), 0, y.data(), &d);
             EXPECT_TRUE(status == 0 || d == T(7)) << "d is written only on success";
             return status;
         }},
        {{csr, csc, bsr}, {2}, [&](Matrices& a) { return zul_sparse_copy_sparse_matrix_i4(a); }},
        {{bsr},
         {2},
         [&](Matrices& a) {
             // The pointers start as null because they are adopted whatever the status is.
             int *start = nullptr, *index = nullptr;
             T* values = nullptr;
             const int status = zul_sparse_z_convert_bsr_to_csr_i4(a, &start, &index, &values);
             sparse::CompressedArrays<T, int32_t>::adopt(start, index, values);
             return status;
         }},
    };
    for (const Row& row : rows) {
        for (sparse_format format : row.formats) {
            for (Rows how : {Rows::packed, Rows::scattered}) {
                // Coordinate storage is packed in both passes; only the compressed formats get the
                // scattered rows.
                const Storage s{format,
                                4,
                                4,
                                0,
                                format == coo ? Rows::packed : how,
                                format == bsr ? 2 : 1,
                                0,
                                false,
                                false};
                SCOPED_TRACE("row " + std::to_string(&row - rows) + ", " + s.name());
                const int64_t refusals = sweep_armed_allocations([&] {
                    // The matrix is built before the refusal is armed, so that the refusal falls
                    // on the call under test and not on the setup.
                    Matrices a(s);
                    arm_refusal();
                    const int status = row.call(a);
                    // The status must agree with what happened in both directions: a refusal may
                    // not be swallowed, and a call may not fail when nothing was refused.
                    ASSERT_EQ(status != 0, allocation_was_refused());
                    if (status == 0) return;
                    EXPECT_EQ(std::count(row.statuses.begin(), row.statuses.end(), status), 1)
                        << status;
                    // The same handle is used again after the failure. The call must now succeed,
                    // which shows that no half-made state was left behind.
                    EXPECT_EQ(row.call(a), 0);
                    if (format != coo) {
                        // With tolerance 0 the stored matrix must be exactly what it was. A csc
                        // handle is compared with the transposed meaning, as its compressed lines
                        // are columns.
                        EXPECT_TRUE(
                            near(to_dense<T, int32_t>(a), a.means(format == csc ? 11 : 10), 0));
                    }
                });
                // A sweep without a single refusal would prove nothing, so the call has to
                // allocate at least once.
                EXPECT_GT(refusals, 0);
            }
        }
    }
}

template <class... Args>
int served(Args...) {
    return 77;
}

TEST(SparseHints, TheMatrixTypeSaysWhichWordsMustMatch) {
    struct Row {
        sparse_descriptor node, call;
        bool matches;
    };
    // For type 23 both the fill mode and the diagonal word must match, for 24 only the diagonal,
    // for 25 only the fill mode, and for 26 neither. The matrix type itself has to be the same, as
    // the pair 21 and 22 shows.
    const Row rows[] = {
        {{21, 40, 50}, {21, 40, 50}, true},  {{21, 40, 50}, {22, 40, 50}, false},
        {{23, 40, 50}, {23, 41, 50}, false}, {{23, 40, 50}, {23, 40, 51}, false},
        {{24, 40, 50}, {24, 41, 50}, true},  {{24, 40, 50}, {24, 40, 51}, false},
        {{25, 40, 50}, {25, 40, 51}, true},  {{25, 40, 50}, {25, 41, 50}, false},
        {{26, 40, 50}, {26, 41, 51}, true},
    };
    std::vector<double> x(7), y(7);
    for (const auto& [node, call, matches] : rows) {
        const Doubles a({});
        // The solve node is made for operation 11 and the multiple solve node for operation 10
        // with layout 102. The calls with operation 12 and layout 101 below must therefore miss
        // them even where the descriptor matches.
        a.handle().trsv_hints.append(11, node)->executor =
            static_cast<sparse::TrsvExecutor<double>*>(served);
        a.handle().trsm_hints.append(10, node, 102)->executor =
            static_cast<sparse::TrsmExecutor<double, int32_t>*>(served);
        // A miss is not an error: the default procedure solves and answers 0.
        EXPECT_EQ(zul_sparse_d_trsv_i4(11, 1, a, call, x.data(), y.data()), matches ? 77 : 0);
        EXPECT_EQ(zul_sparse_d_trsv_i4(12, 1, a, call, x.data(), y.data()), 0);
        EXPECT_EQ(zul_sparse_d_trsm_i4(10, 1, a, call, 102, x.data(), 1, 7, y.data(), 7),
                  matches ? 77 : 0);
        EXPECT_EQ(zul_sparse_d_trsm_i4(10, 1, a, call, 101, x.data(), 1, 1, y.data(), 1), 0);
    }
}

TEST(SparseHints, DestroyReleasesWhatHangsOnTheHandle) {
    // Counted before the handle exists and compared after its scope has closed, so whatever
    // destroy forgets shows up as a difference.
    const int64_t before = testing::live_allocations();
    {
        const Doubles a({});
        auto& form = *a.handle().primary;
        form.optimized.esb = make_owned<Buffer<int>>(5);
        a.handle().qr_context = make_owned<Buffer<double>>(5);
        // release() gives up the buffer's ownership, so from here only the diagonal record can
        // free this array.
        form.diagonal.inv_diag = Buffer<double>(7).release();
        a.handle().mv_hints.append(10, general);
        a.handle().mv_hints.append(11, general);
    }
    EXPECT_EQ(testing::live_allocations(), before);
}

}  // namespace
}  // namespace zul::test
