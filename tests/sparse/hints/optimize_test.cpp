// Hints and optimize: which executor each node gets, what it computes, and what failures leave.
#include "hinted.h"
#include "platform/sparse/optimizers.h"

namespace zul::test {
namespace {

template <class F>
class SparseHints : public ::testing::Test {};
TYPED_TEST_SUITE(SparseHints, SparseForms);

struct Hint {
    std::string routine;
    int operation;
    sparse_descriptor descr;
    int calls = many_calls;
    int layout = 0;

    sparse::HintList& list(sparse_matrix* a) const {
        return routine == "mv" ? a->mv_hints : routine == "mm" ? a->mm_hints : a->dotmv_hints;
    }

    template <Index I>
    int set(sparse_matrix* a) const {
        if (routine == "mv")
            return ZUL_SPARSE_FRONT_END(I, set_mv_hint)(a, operation, descr, calls);
        if (routine == "mm")
            return ZUL_SPARSE_FRONT_END(I, set_mm_hint)(a, operation, descr, layout, 3, calls);
        return ZUL_SPARSE_FRONT_END(I, set_dotmv_hint)(a, operation, descr, calls);
    }

    std::string name() const {
        std::string text = routine;
        for (int n :
             {operation, descr.matrix_type, descr.fill_mode, descr.diag_type, calls, layout})
            text += " " + std::to_string(n);
        return text;
    }
};

std::vector<Hint> all_hints() {
    std::vector<sparse_descriptor> descriptors = all_descriptors();
    descriptors.insert(descriptors.end(), {{21, 42, 50}, {23, 42, 50}});
    std::vector<Hint> all;
    for (int operation : all_operations) {
        for (sparse_descriptor d : descriptors) {
            for (int layout : {101, 102}) all.push_back({"mm", operation, d, 1, layout});
            for (const char* routine : {"mv", "dotmv"}) {
                all.push_back({routine, operation, d, ask_dia});
                if (d.matrix_type != 20) continue;
                all.push_back({routine, operation, d, ask_esb});
                all.push_back({routine, operation, d, many_calls});
            }
        }
    }
    return all;
}

/// The executor that a hint should get, or nothing. The inspector is kept out by policy 80.
std::string expected_executor(const Storage& s, const Hint& h) {
    const bool csr = s.format == sparse_format::csr, bsr = s.format == sparse_format::bsr;
    const bool plain = h.operation == 10, packed = s.arrangement != Rows::scattered;
    const bool paired = csr || s.block_layout == s.base, unit = h.descr.diag_type == 51;
    const int type = h.descr.matrix_type;
    if (!csr && (!bsr || h.routine == "dotmv")) return "";
    const auto name = [&](std::string storage, std::string kind) {
        return "optimized_" + storage + "_" + h.routine + "_" + kind;
    };
    const std::string format = csr ? "csr" : "bsr";

    if (type == 20) {
        const bool never_called =
            h.routine == "dotmv" ? s.cols > s.rows : h.routine == "mm" && !paired;
        if (plain ? !packed : never_called) return "";
        const bool esb = csr && h.calls == ask_esb;
        const bool dia = csr && h.calls == ask_dia && h.routine == "mv";
        return name(esb ? "esb" : dia ? "dia" : format, plain ? "ng" : "tg");
    }
    if (type == 21 && !unit && h.operation != 12) {
        if (!packed || !paired) return "";
        return name(format, bsr || h.routine == "mm"  ? "sym"
                            : h.descr.fill_mode == 40 ? "nsln"
                                                      : "nsun");
    }
    if (csr && h.routine == "mm")
        return type >= 25 || (type == 24 && !plain && s.rows != s.cols) ? "" : "default_csr_mm";
    if (csr || h.routine != "mv" || (plain && !packed)) return "";
    if (type == 25) return name(format, plain ? "ntblt_" : "tblt_");
    return type == 23 && !unit && h.operation != 12 ? name(format, plain ? "nt_n" : "tt_n") : "";
}

/// Makes the hint's call. If it succeeds, its result must be that of the dense matrix.
template <Value T, Index I>
int call_and_check(const Stored<T, I>& a, const Hint& h, T beta) {
    Random random;
    const Matrix<T> m = a.means(h.operation, h.descr);
    const int64_t n = h.routine == "mm" ? 3 : 1;
    const int layout = h.layout ? h.layout : 102;
    const T alpha = scalar<T>(1.5, -0.5);
    const Matrix<T> x = Matrix<T>::random(random, m.cols, n);
    Matrix<T> y = Matrix<T>::random(random, m.rows, n);
    if (beta == T(0)) y.fill(nan<T>);
    const Matrix<T> expected = reference_gemm(Op::none, Op::none, alpha, m, x, beta, y);
    DenseOperand<T> in(x, layout), out(y, layout);

    T d = nan<T>;
    const int status =
        h.routine == "mv" ? ZUL_SPARSE_ENTRY(T, I, mv)(h.operation, alpha, a, h.descr, in.data(),
                                                       beta, out.data())
        : h.routine == "mm"
            ? ZUL_SPARSE_ENTRY(T, I, mm)(h.operation, alpha, a, h.descr, layout, in.data(), n,
                                         in.ld(), beta, out.data(), out.ld())
            : ZUL_SPARSE_ENTRY(T, I, dotmv)(h.operation, alpha, a, h.descr, in.data(), beta,
                                            out.data(), &d);
    if (status != 0) return status;
    EXPECT_TRUE(out.is(expected));
    if (h.routine == "dotmv") {
        T sum = 0;
        for (int64_t i = 0; i < m.rows; ++i) sum += conjugate(x(i, 0)) * expected(i, 0);
        EXPECT_TRUE(near(std::vector{d}, std::vector{sum}, 1000));
    }
    return 0;
}

template <Value T, Index I>
void check_hint(const Storage& s, const Hint& h) {
    const Stored<T, I> a(s);
    SCOPED_TRACE(s.name() + "; " + h.name());
    const int unhinted = call_and_check(a, h, T(0));
    if (h.calls == many_calls) ZUL_SPARSE_FRONT_END(I, set_memory_hint)(a, 80);
    ASSERT_EQ(h.set<I>(a), 0);
    ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a), 0);

    const std::string executor = expected_executor(s, h);
    ASSERT_TRUE((holds_executor<T, I>(*h.list(a).head, executor))) << executor;
    const bool reads_transpose =
        h.operation != 10 && executor.starts_with("optimized") && h.descr.matrix_type != 21;
    EXPECT_EQ(bool(a.handle().transposed), reads_transpose);
    if (executor.starts_with("optimized_")) {
        // The typed entry of the list's optimizer prepares the same executor.
        const sparse::hint_node& hinted = *h.list(a).head;
        sparse::hint_node node;
        node.operation = hinted.operation;
        node.descr = hinted.descr;
        node.expected_calls = hinted.expected_calls;
        node.layout = hinted.layout;
        sparse_matrix* handle = a;
        const std::string format = s.format == sparse_format::csr ? "csr_" : "bsr_";
        EXPECT_EQ((call_export<T, I>("optimize_" + format + h.routine, handle, &node)), 0);
        EXPECT_TRUE((holds_executor<T, I>(node, executor)));
    }
    // A hint may serve a call that is not supported without it.
    for (T beta : {T(0), scalar<T>(0.5, 2)}) {
        const int status = call_and_check(a, h, beta);
        EXPECT_TRUE(status == 0 || status == unhinted) << status;
    }
}

TYPED_TEST(SparseHints, EveryHintGetsItsExecutorAndTheRightResult) {
    const Cores cores(2);
    const std::vector<Hint> hints = all_hints();
    for (auto [rows, cols] : {std::pair{9, 9}, {8, 11}, {11, 8}}) {
        for (Storage s : all_storages(rows, cols)) {
            const bool served = s.format == sparse_format::csr || s.format == sparse_format::bsr;
            if (s.block_size == 5) s.block_size = 1;
            for (const Hint& h : hints) {
                if (!served && (h.descr.matrix_type != 20 || rows != cols)) continue;
                if (sparse::is_mirrored(h.descr) && rows != cols) continue;
                if (sanitized && s.base != (sizeof(typename TypeParam::I) == 8)) continue;
                check_hint<typename TypeParam::T, typename TypeParam::I>(s, h);
                if (this->HasFailure()) return;
            }
        }
    }
}

TYPED_TEST(SparseHints, AllHintsShareOneHandle) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    std::vector<Hint> hints = all_hints();
    std::erase_if(hints, [](const Hint& h) { return h.descr.matrix_type == 22; });
    for (bool empty : {false, true}) {
        for (int size : {1, 2}) {
            const auto format = size == 1 ? sparse_format::csr : sparse_format::bsr;
            const Stored<T, I> a(
                {.format = format, .rows = 17, .cols = 17, .block_size = size, .empty = empty});
            for (const Hint& h : hints) ASSERT_EQ(h.set<I>(a), 0);
            ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a), 0);
            const int64_t live = testing::live_allocations();
            ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a), 0);
            EXPECT_EQ(testing::live_allocations(), live);
            for (const Hint& h : hints) {
                SCOPED_TRACE(h.name());
                EXPECT_TRUE(call_and_check(a, h, T(2)) == 0 || (size == 2 && h.routine == "mm"));
            }
        }
    }
}

/// Any blocks will do as inverses: the step is linear in them.
template <Value T, Index I>
void check_smoother(const Stored<T, I>& a) {
    Random random;
    const int64_t size = a.storage.block_size;
    std::vector<T> inverses = random.vector<T>(a.storage.rows * size * size);
    for (T& value : inverses) value /= T(4 * size);
    const std::vector<T> b = random.vector<T>(a.dense.rows);
    std::vector<T> x = random.vector<T>(a.dense.cols), expected = x;
    const T* blocks = inverses.data();
    const auto& node = *a.handle().lu_smoother_hints.head;
    if (Real<T> && size == 4) {
        ASSERT_EQ(
            ZUL_SPARSE_ENTRY(T, I, lu_smoother)(10, a, general, blocks, blocks, x.data(), b.data()),
            0);
    } else {
        const auto executor = node.executor.template as<sparse::SmootherExecutor<T>>();
        ASSERT_EQ(executor(10, a, general, blocks, blocks, x.data(), b.data()), 0);
    }
    call_export<T, I>("default_lu_smoother_procedure", 10, a.owner.get(), general, blocks, blocks,
                      expected.data(), b.data());
    EXPECT_TRUE(near(x, expected, 200));

    // The step on a storage and its record, as the executor takes it.
    auto* form = a.handle().primary.get();
    const auto* record =
        form->optimized.lu_smoother.template get<sparse::lu_smoother_optimal_data<T, I>>();
    if (!record) return;
    x = random.vector<T>(a.dense.cols);
    expected = x;
    const int status =
        call_export<T, I>("bsr__g_n_lu_smoother", form, record, blocks, blocks, x.data(), b.data());
    ASSERT_EQ(status, 0);
    call_export<T, I>("default_lu_smoother_procedure", 10, a.owner.get(), general, blocks, blocks,
                      expected.data(), b.data());
    EXPECT_TRUE(near(x, expected, 200));
}

TYPED_TEST(SparseHints, PreparedSmootherAgreesWithTheDefaultOne) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    using Record = sparse::lu_smoother_optimal_data<T, I>;
    constexpr auto bsr = sparse_format::bsr;
    for (const Storage& s :
         {Storage{bsr, 9, 9, 0, Rows::packed, 4}, Storage{bsr, 6, 9, 0, Rows::offset, 4},
          Storage{bsr, 1, 1, 0, Rows::packed, 4}, Storage{bsr, 9, 9, 0, Rows::packed, 3},
          Storage{bsr, 9, 9, 1, Rows::packed, 2, 1}}) {
        SCOPED_TRACE(s.name());
        Stored<T, I> a(s);
        ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, set_lu_smoother_hint)(a, 10, general, 9), 0);
        ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a), 0);
        ASSERT_TRUE((holds_executor<T, I>(*a.handle().lu_smoother_hints.head,
                                          "optimized_bsr_lu_smoother_ng")));
        Record& record = *a.handle().primary->optimized.lu_smoother.template get<Record>();
        EXPECT_EQ(record.kernel_handle != nullptr, Real<T>);
        sparse::hint_node node;
        sparse_matrix* handle = a;
        EXPECT_EQ((call_export<T, I>("optimize_bsr_lu_smoother", handle, &node)), 0);
        EXPECT_TRUE((holds_executor<T, I>(node, "optimized_bsr_lu_smoother_ng")));
        check_smoother(a);
        EXPECT_EQ(record.work_area[0] != T(0), s.base == 0) << "the prepared step ran";

        for (T& value : a.values) value *= T(-0.75);
        testing::refuse_all_allocations(true);
        EXPECT_EQ(ZUL_SPARSE_FRONT_END(I, optimize)(a), 0);
        testing::refuse_all_allocations(false);
        check_smoother(a);
        zul_blas_zul_jit_destroy(std::exchange(record.kernel_handle, nullptr));
        check_smoother(a);
    }
}

TEST(SparseHints, DroppingTheSmootherRecordClearsItsExecutor) {
    using Record = sparse::lu_smoother_optimal_data<double, int32_t>;
    const Stored<double, int32_t> a({sparse_format::bsr, 5, 5, 0, Rows::packed, 4});
    zul_sparse_set_lu_smoother_hint_i4(a, 10, general, 1);
    ASSERT_EQ(zul_sparse_optimize_i4(a), 0);
    sparse::RecordSlot& slot = a.handle().primary->optimized.lu_smoother;
    slot.get<Record>()->built_flag = 0;
    testing::refuse_allocation(1);
    EXPECT_EQ(zul_sparse_optimize_i4(a), 5);
    EXPECT_FALSE(slot || a.handle().lu_smoother_hints.head->executor);
}

TEST(SparseHints, EachRefusedAllocationLeavesTheHandleRight) {
    using T = complex_double;
    const Cores cores(3);
    const std::vector<Hint> hints{{"mv", 10, general, ask_esb},     {"mv", 12, general, ask_dia},
                                  {"mv", 11, general, ask_dia},     {"mv", 10, {21, 40, 50}},
                                  {"mv", 11, {25, 41, 50}},         {"dotmv", 11, general, ask_esb},
                                  {"dotmv", 12, general, ask_esb},  {"dotmv", 10, general},
                                  {"mm", 11, {21, 41, 50}, 1, 101}, {"mm", 12, general, 1, 101}};
    for (int size : {1, 4}) {
        const Storage s{
            size == 1 ? sparse_format::csr : sparse_format::bsr, 9, 9, 0, Rows::packed, size};
        const int64_t refusals = sweep_armed_allocations([&] {
            const Stored<T, int32_t> a(s);
            for (const Hint& h : hints) h.set<int32_t>(a);
            zul_sparse_set_lu_smoother_hint_i4(a, 10, general, 1);
            arm_refusal();
            const int status = zul_sparse_optimize_i4(a);
            testing::refuse_allocation(0);
            EXPECT_TRUE(status == 0 || (allocation_was_refused() && (status == 2 || status == 5)));
            int without_executor = 0;
            for (const Hint& h : hints) {
                EXPECT_EQ(call_and_check(a, h, T(2)), 0) << h.name();
                without_executor += !expected_executor(s, h).empty() &&
                                    !h.list(a).find(h.operation, h.descr, h.layout);
            }
            EXPECT_LE(without_executor, status != 0) << "only the node that failed goes without";
            EXPECT_EQ(bool(a.handle().primary->optimized.lu_smoother),
                      bool(a.handle().lu_smoother_hints.head->executor));

            EXPECT_EQ(zul_sparse_optimize_i4(a), 0);
            for (const Hint& h : hints) EXPECT_EQ(call_and_check(a, h, T(2)), 0) << h.name();
            if (size == 4) check_smoother(a);
        });
        EXPECT_GT(refusals, 30);
    }
}

TEST(SparseHints, SettersCheckTheirArgumentsAndKeepOneNodeAKind) {
    const Stored<double, int32_t> a({});
    const std::pair<decltype(&zul_sparse_set_mv_hint_i4), sparse::HintList*> setters[] = {
        {zul_sparse_set_mv_hint_i4, &a.handle().mv_hints},
        {zul_sparse_set_dotmv_hint_i4, &a.handle().dotmv_hints},
        {zul_sparse_set_trsv_hint_i4, &a.handle().trsv_hints},
        {zul_sparse_set_symgs_hint_i4, &a.handle().symgs_hints},
        {zul_sparse_set_lu_smoother_hint_i4, &a.handle().lu_smoother_hints}};
    for (auto [set, list] : setters) {
        EXPECT_EQ(set(nullptr, 13, general, 1), 1);
        EXPECT_EQ(set(a, 13, general, 1), 3);
        EXPECT_EQ(set(a, 10, {21, 43, 50}, 1), 3);
        EXPECT_EQ(set(a, 10, general, 0), 3);
        testing::refuse_allocation(1);
        EXPECT_EQ(set(a, 10, general, 1), 2);
        ASSERT_FALSE(list->head);
        EXPECT_EQ(set(a, 10, {20, 0, 0}, 5), 0);
        EXPECT_EQ(set(a, 10, {20, 41, 51}, 7), 0);
        EXPECT_TRUE(list->head->expected_calls == 7 && !list->head->executor && !list->head->next);
    }
    for (auto [set, list] : {std::pair{&zul_sparse_set_mm_hint_i4, &a.handle().mm_hints},
                             {zul_sparse_set_trsm_hint_i4, &a.handle().trsm_hints}}) {
        EXPECT_EQ(set(nullptr, 10, general, 0, 1, 1), 1);
        EXPECT_EQ(set(a, 10, general, 103, 1, 1), 3);
        EXPECT_EQ(set(a, 10, general, 101, 0, 1), 3);
        for (int layout : {101, 102, 101}) EXPECT_EQ(set(a, 10, general, layout, 1, 1), 0);
        EXPECT_TRUE(list->head->next->layout == 102 && !list->head->next->next);
    }
    EXPECT_EQ(zul_sparse_set_memory_hint_i4(nullptr, 80), 1);
    EXPECT_EQ(zul_sparse_set_memory_hint_i4(a, 82), 3);
    EXPECT_EQ(zul_sparse_optimize_i4(nullptr), 1);
    EXPECT_EQ(zul_sparse_set_mv_hint_i8(a, 10, general, 1), 6);
    EXPECT_EQ(zul_sparse_optimize_i8(a), 6);
}

TEST(SparseHints, OptimizersRefuseWhatTheyCannotPrepare) {
    const auto status = [](const char* name, sparse_matrix* a, int operation, sparse_descriptor d) {
        sparse::hint_node node;
        node.operation = operation;
        node.descr = d;
        const int result = call_export<double, int32_t>(name, a, &node);
        EXPECT_FALSE(node.executor);
        return result;
    };
    const Stored<double, int32_t> wide({sparse_format::csr, 4, 9});
    const Stored<double, int32_t> apart({sparse_format::bsr, 4, 4, 0, Rows::scattered, 4});
    for (const char* name : {"optimize_csr_mv", "optimize_csr_dotmv", "optimize_csr_mm"}) {
        EXPECT_EQ(status(name, nullptr, 10, general), 1);
        EXPECT_EQ(status(name, wide, 11, general), 5);
        EXPECT_EQ(status(name, wide, 10, {21, 41, 50}), 3);
    }
    EXPECT_FALSE(wide.handle().upper_view);
    EXPECT_EQ(status("optimize_csr_mv", wide, 10, {23, 40, 50}), 6);
    EXPECT_EQ(status("optimize_csr_mv", wide, 11, {23, 40, 50}), 5);
    EXPECT_EQ(status("optimize_bsr_mv", apart, 11, {25, 40, 50}), 5);
    EXPECT_EQ(status("optimize_bsr_mm", apart, 10, {21, 40, 50}), 6);
    EXPECT_EQ(status("optimize_bsr_lu_smoother", wide, 10, general), 6);
    EXPECT_EQ(status("optimize_bsr_lu_smoother", apart, 10, general), 6);

    // The front-ends know four value types.
    for (auto [a, optimizer] : {std::pair{&wide, &sparse::zul_sparse_optimize_csr_mv_i4},
                                {&wide, &sparse::zul_sparse_optimize_csr_dotmv_i4},
                                {&wide, &sparse::zul_sparse_optimize_csr_mm_i4},
                                {&apart, &sparse::zul_sparse_optimize_bsr_mv_i4},
                                {&apart, &sparse::zul_sparse_optimize_bsr_mm_i4},
                                {&apart, &sparse::zul_sparse_optimize_bsr_lu_smoother_i4}}) {
        sparse::hint_node node;
        node.descr = general;
        sparse_matrix& handle = a->handle();
        handle.value_type = static_cast<sparse::sparse_value_type>(4);
        EXPECT_EQ(optimizer(&handle, &node), 6);
        handle.value_type = sparse::sparse_value_type::d;
        EXPECT_FALSE(node.executor);
        EXPECT_EQ(optimizer(nullptr, &node), 1);
    }

    // Optimize goes on after a failure, and reports it.
    zul_sparse_set_mv_hint_i4(wide, 10, {21, 41, 50}, 1);
    zul_sparse_set_mv_hint_i4(wide, 10, general, ask_dia);
    EXPECT_EQ(zul_sparse_optimize_i4(wide), 3);
    EXPECT_TRUE((
        holds_executor<double, int32_t>(*wide.handle().mv_hints.head->next, "optimized_csr_mv_ng")))
        << "DIA needs eight rows";

    const Stored<double, int32_t> pattern({});
    pattern.handle().primary->values = nullptr;
    zul_sparse_set_mv_hint_i4(pattern, 11, general, ask_esb);
    EXPECT_EQ(zul_sparse_optimize_i4(pattern), 0);
    EXPECT_FALSE(pattern.handle().mv_hints.head->executor || pattern.handle().transposed);
}

TEST(SparseHints, AViewWithoutArraysCountsAsAbsent) {
    const Stored<double, int32_t> a({.base = 1});
    const Hint hint{"mv", 10, {21, 40, 50}};
    a.handle().lower_view = make_owned<sparse::sparse_format_data<double, int32_t>>();
    hint.set<int32_t>(a);
    a.handle().primary->block_size = 3;  // Means nothing in a CSR handle.
    ASSERT_EQ(zul_sparse_optimize_i4(a), 0);
    a.handle().primary->block_size = 1;
    EXPECT_TRUE(near(to_dense(a.handle().lower_view->view()), a.means(10, hint.descr), 4));
}

}  // namespace
}  // namespace zul::test
