// The schedule of the parallel triangular solves, and the solves over it, against plain
// substitution.
#include <cstring>

#include "dispatch/stub.h"
#include "platform/tkr.h"
#include "sparse/schedule.h"
#include "sparse/triangular.h"
#include "tests/support/machine.h"
#include "tests/support/sparse_handle.h"

namespace zul::test {
namespace {

// Checks the scheduled triangular solves against plain substitution, first through the public
// calls and then piece by piece. The public route is a hint, an optimize and a solve; in between,
// the tests look at the executor that the hint node holds and at the schedule hanging on the
// triangle's view. The later tests prepare the diagonal record of a view, build a schedule from it
// by hand and run the drivers or single kernels over it, and that order matters because each stage
// reads what the one before it left. Results are compared within a tolerance, except where a solve
// must repeat bit for bit across thread counts or processor levels.
template <class F>
class SparseScheduled : public ::testing::Test {};
TYPED_TEST_SUITE(SparseScheduled, SparseForms);

/// One triangle of a 3-D grid's stencil, with values that differ from entry to entry and a
/// dominant diagonal. The entries off it are small, so that unit solves stay bounded too.
template <Value T, Index I>
Csr<T, I> grid_triangle(int side, bool lower, I base, Stencil stencil = Stencil::star) {
    const Csr<T, I> m = laplacian<T, I>(side, side, side, stencil);
    Csr<T, I> t(m.cols);
    t.base = base;
    // Row starts count from the base too, so the first one is 1, not 0, in a one-based triangle.
    t.start = {base};
    // Counts the entries of the whole stencil, also those of the triangle that is dropped, because
    // it is raised before the early return.
    int64_t k = 0;
    // A row is closed only when an entry of a later row turns up, so the last row is still open
    // after this walk. The loop behind it closes that one.
    m.for_each([&](int64_t i, int64_t j, T value) {
        while (t.rows < i) t.end_row();
        ++k;
        if (lower ? j > i : j < i) return;
        // The real factor runs from 1 to 1.16 and the imaginary part from 0 to 0.02. Entry k = 20,
        // for example, gets 1.03 and 0.
        const T scale = scalar<T>(1 + 0.01 * (k % 17), 0.005 * (k % 5));
        t.push(j, i == j ? value + scalar<T>(0, 1) : value * scale * real_t<T>(0.05));
    });
    while (t.rows < m.rows) t.end_row();
    return t;
}

// Adds one hint and optimizes at once. A failing hint is only recorded here, while the status of
// the optimize goes back to the caller, who can stop the test on it. The default of 10 calls is
// enough to get a schedule on eight cores; the gate test shows that 3 are not.
template <Value T, Index I>
int hint_and_optimize(sparse_matrix* a, int operation, sparse_descriptor d, int64_t calls = 10) {
    EXPECT_EQ(ZUL_SPARSE_FRONT_END(I, set_trsv_hint)(a, operation, d, I(calls)), 0);
    return ZUL_SPARSE_FRONT_END(I, optimize)(a);
}

// Finds the node of the newest hint, which sits at the tail. An empty list gives null, which
// holds_executor answers with false.
sparse::hint_node* last_node(sparse_matrix* a) {
    sparse::hint_node* node = a->trsv_hints.head.get();
    while (node && node->next) node = node->next.get();
    return node;
}

/// The name of the trsv executor that a node should hold: "dag_nln" and so on.
std::string executor_name(bool scheduled, int operation, sparse_descriptor d) {
    // Operation 10, fill 40 and diagonal 50 give "dag_nln"; 11, 41 and 51 give "dag_tuu".
    return std::string(scheduled ? "dag_" : "seq_") + (operation == 10 ? "n" : "t") +
           (d.fill_mode == 40 ? "l" : "u") + (d.diag_type == 51 ? "u" : "n");
}

// Compares addresses: the exported function is looked up by name in the running process and set
// against the pointer in the node. A missing node or an empty executor gives false before the
// comparison, so a name that dlsym cannot find, which yields null, does not match by accident.
template <Value T, Index I>
bool holds_executor(sparse::hint_node* node, const std::string& name) {
    const std::string full = std::string(typed<T>("zul_sparse_?_").text) + "optimized_csr_trsv_" +
                             name + typed<T, I>("_i#").text;
    return node && node->executor &&
           node->executor.template as<void()>() ==
               reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, full.c_str()));
}

// Gives null both when the triangle has no view yet and when its view carries no schedule. The
// schedule belongs to the view of one triangle, so all operations and diagonal kinds on that
// triangle share it.
template <Value T, Index I>
sparse::symgs_optimal_data<T, I>* schedule_of(sparse_matrix* a, bool lower) {
    auto& h = sparse::handle_of<T, I>(a);
    const auto& view = lower ? h.lower_view : h.upper_view;
    return view ? sparse::schedule_of(*view) : nullptr;
}

// Runs every mix of base, triangle, diagonal kind and operation. The four hints for one triangle
// go to the same handle, so the later ones meet the schedule that the first one left.
TYPED_TEST(SparseScheduled, HintedSolvesTakeTheScheduleAndMatchSubstitution) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    // A single core keeps the sequential solve, so the count is set here rather than left to the
    // machine. It has to be in force when optimize runs.
    const Cores cores(8);
    const T alpha = scalar<T>(0.75, -0.5);
    // That is 1000 rows under a sanitizer, where each access costs more, and 2744 otherwise.
    const int side = sanitized ? 10 : 14;
    for (I base : {I(0), I(1)}) {
        for (bool lower : {true, false}) {
            Csr<T, I> t = grid_triangle<T, I>(side, lower, base);
            const int64_t n = t.rows;
            std::vector<T> x(n);
            for (T& v : x) v = random.value<T>();
            const OwnedHandle a = handle_over(t);
            for (int diag : {50, 51}) {
                for (int operation : {10, 11}) {
                    // Fill 40 is the lower triangle and 41 the upper; diagonal 51 stands for a
                    // unit diagonal, as the calls of triangle_solve below have it.
                    const sparse_descriptor d{23, lower ? 40 : 41, diag};
                    SCOPED_TRACE("base " + std::to_string(base) + ", " +
                                 executor_name(true, operation, d));
                    ASSERT_EQ((hint_and_optimize<T, I>(a.get(), operation, d)), 0);
                    EXPECT_TRUE((holds_executor<T, I>(last_node(a.get()),
                                                      executor_name(true, operation, d))));
                    // A grid gives a colour to each plane, more or less.
                    const auto* s = schedule_of<T, I>(a.get(), lower);
                    ASSERT_NE(s, nullptr);
                    // Half a side is a loose floor: 7 colours for a side of 14, 5 for a side of
                    // 10.
                    EXPECT_GE(s->color_count, side / 2);
                    const std::vector<T> expected =
                        triangle_solve(t, lower, to_op(operation), diag == 51, alpha, x);
                    // The NaNs stay in any row that the solve skips and spread from any row that
                    // is read before it is solved.
                    std::vector<T> y(n, nan<T>);
                    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsv)(operation, alpha, a.get(), d, x.data(),
                                                           y.data()),
                              0);
                    EXPECT_TRUE(near(y, expected, 100));
                    // With alpha one the solve reads x itself, also when it is y; where y starts
                    // an entry to either side of x, it reads a copy.
                    const std::vector<T> unscaled =
                        triangle_solve(t, lower, to_op(operation), diag == 51, T(1), x);
                    // Here input and output are the same array, so each right-hand side must be
                    // read before its row is overwritten.
                    std::vector<T> z = x;
                    ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsv)(operation, T(1), a.get(), d, z.data(),
                                                           z.data()),
                              0);
                    EXPECT_TRUE(near(z, unscaled, 100));
                    for (int64_t shift : {-1, 1}) {
                        // One array holds both vectors, moved by one entry. With shift -1 the
                        // input starts at entry 1 and the output at 0; with shift 1 it is the
                        // other way round. Either way n + 1 entries are enough.
                        std::vector<T> both(n + 1, nan<T>);
                        T* const from = both.data() + (shift < 0);
                        std::copy(x.begin(), x.end(), from);
                        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsv)(operation, T(1), a.get(), d, from,
                                                               from + shift),
                                  0);
                        EXPECT_TRUE(
                            near(std::vector<T>(from + shift, from + shift + n), unscaled, 100))
                            << "y at x + " << shift;
                    }
                }
            }
        }
    }
}

/// A 3-D grid's lower triangle with its schedule, solved on other thread counts.
struct GridSchedule {
    using T = double;
    using I = int32_t;
    Csr<T, I> t = grid_triangle<T, I>(sanitized ? 10 : 16, true, 0);
    // Filled in the constructor body, because the core count has to be set before the optimize.
    OwnedHandle a;
    std::vector<T> x;

    GridSchedule() {
        Random random;
        x.resize(t.rows);
        for (T& v : x) v = random.value<T>();
        // The guard ends with the constructor. The schedule is therefore made for eight cores,
        // while solve runs later under whatever count the caller has set.
        const Cores cores(8);
        a = handle_over(t);
        // These two pairs, operation 10 with the stored diagonal and 11 with a unit one, are the
        // ones that the tests pass to solve. Another pair would have no hint of its own.
        EXPECT_EQ((hint_and_optimize<T, I>(a.get(), 10, {23, 40, 50})), 0);
        EXPECT_EQ((hint_and_optimize<T, I>(a.get(), 11, {23, 40, 51})), 0);
    }
    // Writes into a fresh vector and leaves the handle's hints alone, so one object can be solved
    // again and again and the results compared.
    std::vector<T> solve(int operation, int diag) const {
        std::vector<T> y(t.rows, nan<T>);
        EXPECT_EQ(zul_sparse_d_trsv_i4(operation, 2.0, a.get(), {23, 40, diag}, x.data(), y.data()),
                  0);
        return y;
    }
};

TEST(SparseScheduledThreads, SolvesFinishAndRepeatBitForBitOnAnyThreadCount) {
    const GridSchedule g;
    // Without this check the comparisons below could pass on the sequential solve, which repeats
    // its bits trivially. The head is the node of the first hint, operation 10 with diagonal 50.
    ASSERT_TRUE((holds_executor<double, int32_t>(g.a->trsv_hints.head.get(), "dag_nln")));
    // The reference results: they are first held against substitution within a tolerance, then
    // every later solve must equal them exactly.
    const auto forward = g.solve(10, 50), backward = g.solve(11, 51);
    EXPECT_TRUE(near(forward, triangle_solve(g.t, true, Op::none, false, 2.0, g.x), 100));
    EXPECT_TRUE(near(backward, triangle_solve(g.t, true, Op::trans, true, 2.0, g.x), 100));
    // Each row is solved by one worker in a fixed order: the results do not depend on who.
    for (int threads : {1, 2, 8, 30}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // The counts lie on both sides of the eight that the schedule was made for: 1 and 2 leave
        // fewer workers, 30 asks for more. Both the reported cores and the limit of the thread
        // pool are set.
        const Cores cores(threads);
        const tkr::ConcurrencyLimit limit(threads);
        EXPECT_EQ(g.solve(10, 50), forward);
        EXPECT_EQ(g.solve(11, 51), backward);
    }
    // From inside a parallel region: each body solves on a schedule of its own.
    std::vector<std::unique_ptr<GridSchedule>> others;
    // Built one after the other, before the region starts. Each draws x from a new Random, so all
    // hold the same input as g and their results can be compared with g's.
    for (int i = 0; i < 3; ++i) others.push_back(std::make_unique<GridSchedule>());
    // Bodies may run on different threads, so the mismatches are added up atomically and checked
    // once, after the region.
    std::atomic<int> wrong{0};
    tkr::parallel_for(
        tkr::Range{0, 3, 1},
        [&](tkr::Range r) {
            for (int64_t i = r.begin; i < r.end; ++i) {
                wrong += others[i]->solve(10, 50) != forward;
                wrong += others[i]->solve(11, 51) != backward;
            }
        },
        tkr::Simple);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SparseScheduledLevels, DoubleDataTakesTheWideLayoutOnTheWidestProcessors) {
    using T = double;
    using I = int64_t;
    const Cores cores(8);
    Csr<T, I> t = grid_triangle<T, I>(10, true, 0);
    const std::vector<T> x(t.rows, 1.0);
    // The body runs once for each processor level. A failing ASSERT inside it leaves only the
    // lambda, so the remaining levels are still tried.
    for_each_level([&](int code) {
        // The handle is made inside the loop because it carries cpu_path, from which the expected
        // layout is read below.
        const OwnedHandle a = handle_over(t);
        ASSERT_EQ((hint_and_optimize<T, I>(a.get(), 11, {23, 40, 50})), 0);
        const auto* s = schedule_of<T, I>(a.get(), true);
        ASSERT_NE(s, nullptr);
        // Only these two paths should give the wide layout; every other one has to leave the flag
        // at 0.
        const bool widest = a->cpu_path == 3 || a->cpu_path == 4;
        EXPECT_EQ(s->avx512_flag, widest) << code;
        std::vector<T> y(t.rows);
        ASSERT_EQ(zul_sparse_d_trsv_i8(11, 1.0, a.get(), {23, 40, 50}, x.data(), y.data()), 0);
        // The layout must not show in the result, so the same check holds at every level.
        EXPECT_TRUE(near(y, triangle_solve(t, true, Op::trans, false, 1.0, x), 100));
    });
    // Other types keep the row layout whatever the processor.
    for_each_level([&](int) {
        Csr<float, I> f = grid_triangle<float, I>(10, true, 0);
        const OwnedHandle a = handle_over(f);
        ASSERT_EQ((hint_and_optimize<float, I>(a.get(), 10, {23, 40, 50})), 0);
        EXPECT_EQ((schedule_of<float, I>(a.get(), true)->avx512_flag), 0);
    });
}

// Closes one gate at a time: too few calls, a memory policy that allows nothing, one core, and too
// few colours. In each case the node must hold the sequential executor, the view must carry no
// schedule, and the solve must still be right.
TYPED_TEST(SparseScheduled, GatesKeepTheSequentialSolve) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Csr<T, I> t = grid_triangle<T, I>(8, true, 0);
    const sparse_descriptor d{23, 40, 50};
    const std::vector<T> x(t.rows, T(1));
    // Reads t and x by reference at the time of the call, so t has to hold the matrix of the
    // handle that is passed in.
    const auto expect_sequential = [&](sparse_matrix* a, int64_t calls) {
        ASSERT_EQ((hint_and_optimize<T, I>(a, 10, d, calls)), 0);
        EXPECT_TRUE((holds_executor<T, I>(last_node(a), "seq_nln")));
        EXPECT_EQ((schedule_of<T, I>(a, true)), nullptr);
        std::vector<T> y(t.rows);
        ASSERT_EQ(ZUL_SPARSE_ENTRY(T, I, trsv)(10, T(1), a, d, x.data(), y.data()), 0);
        EXPECT_TRUE(near(y, triangle_solve(t, true, Op::none, false, T(1), x), 100));
    };
    {
        const Cores cores(8);
        const OwnedHandle a = handle_over(t);
        // Three calls do not pay for building a schedule, even on eight cores.
        expect_sequential(a.get(), 3);
        // Ten calls would be enough now, so the memory policy alone holds the schedule back.
        a->memory_policy = ZUL_SPARSE_MEMORY_NONE;
        expect_sequential(a.get(), 10);
    }
    {
        const Cores cores(1);
        const OwnedHandle a = handle_over(t);
        expect_sequential(a.get(), 10);
    }
    // A tridiagonal matrix gives one colour: the schedule does not pay.
    Csr<T, I> tri = laplacian<T, I>(64).lower();
    // The lambda looks at t, so the new matrix goes there before the call. x keeps its 512
    // entries, of which a system of 64 rows reads the first 64.
    t = tri;
    const Cores cores(8);
    const OwnedHandle a = handle_over(tri);
    expect_sequential(a.get(), 10);
    // Once a schedule is there, later nodes take it whatever their gates.
    Csr<T, I> grid = grid_triangle<T, I>(8, true, 0);
    t = grid;
    const OwnedHandle b = handle_over(grid);
    ASSERT_EQ((hint_and_optimize<T, I>(b.get(), 10, d, 10)), 0);
    ASSERT_NE((schedule_of<T, I>(b.get(), true)), nullptr);
    // Two gates are now closed, the policy and a count of one call, yet the node must take the
    // scheduled executor. The operation and diagonal kind also differ from the first hint, which
    // shows that one schedule serves them all.
    b->memory_policy = ZUL_SPARSE_MEMORY_NONE;
    ASSERT_EQ((hint_and_optimize<T, I>(b.get(), 11, {23, 40, 51}, 1)), 0);
    EXPECT_TRUE((holds_executor<T, I>(last_node(b.get()), "dag_tlu")));
}

/// The general view of a symmetric pattern given by its strictly upper entries, with diagonal 4,
/// sorted, with its diagonal record.
template <Value T, Index I>
struct Pattern {
    Csr<T, I> full;
    OwnedHandle a;
    // Points into the handle above and does not own anything, so it is good only as long as this
    // object lives.
    const sparse::sparse_format_data<T, I>* view = nullptr;

    Pattern(int64_t n, std::initializer_list<std::pair<int, int>> upper) {
        Matrix<T> m(n, n);
        for (int64_t i = 0; i < n; ++i) m(i, i) = T(4);
        // Each pair sets both mirrored entries, so the list names an edge once.
        for (auto [i, j] : upper) m(i, j) = m(j, i) = T(-1);
        full = Csr<T, I>::from_dense(m);
        a = handle_over(full);
        auto& h = sparse::handle_of<T, I>(a.get());
        // The schedule stages take this record as input, so it is prepared here. The check is an
        // EXPECT because GoogleTest's ASSERT macros cannot be used in a constructor.
        EXPECT_EQ(sparse::prepare_triangular_diagonal(h.primary->diagonal, *h.primary), 0);
        view = h.primary.get();
    }
};

TEST(SparseScheduleStages, ColoursFollowTheWorkedExamples) {
    using T = double;
    using I = int32_t;
    // Pairs of rows form supernodes on many threads with slices of one row; the second supernode
    // depends on the first, and the fourth on the third.
    const Cores cores(24);
    // Of the six edges, four lie inside a pair of rows. Only 0-3 joins supernodes 0 and 1, and
    // only 4-7 joins 2 and 3.
    const Pattern<T, I> p(8, {{0, 1}, {0, 3}, {2, 3}, {4, 5}, {4, 7}, {6, 7}});
    sparse::symgs_optimal_data<T, I> s;
    // The slice height is an input of the stages, so it must be set before the first of them.
    s.slice_height = 1;
    ASSERT_EQ(sparse::construct_trsv_supernodal_color_structure(p.view->diagonal, *p.view, s), 0);
    ASSERT_EQ(s.supernode_count, 4);
    EXPECT_EQ(std::vector<I>(s.supernode_start, s.supernode_start + 5),
              (std::vector<I>{0, 2, 4, 6, 8}));
    EXPECT_EQ(s.color_count, 2);
    EXPECT_EQ(std::vector<I>(s.color_order, s.color_order + 4), (std::vector<I>{0, 1, 2, 3}));
    // Colour 0 takes positions 0 and 1 of the order, colour 1 takes 2 and 3. The array has room
    // for a colour per supernode, and the places past the last colour stay zero.
    EXPECT_EQ(std::vector<I>(s.color_start, s.color_start + 5), (std::vector<I>{0, 2, 4, 0, 0}));
    // Shifted by one: entry g + 1 holds the colour of supernode g, and entry 0 is -1.
    EXPECT_EQ(std::vector<I>(s.supernode_color, s.supernode_color + 5),
              (std::vector<I>{-1, 0, 0, 1, 1}));
    // Edges inside a colour are not waited on.
    ASSERT_EQ(sparse::construct_trsv_color_dag(*p.view, s), 0);
    // The last start is the number of successors in all. The edges 0-1 and 2-3 both stay inside a
    // colour, so nothing is left to count.
    EXPECT_EQ(s.successor_start[4], 0);
    EXPECT_EQ(s.part_marks, nullptr);

    // Supernode 2 depends on 0, and 1 on nothing: all three share one colour.
    const Pattern<T, I> q(6, {{0, 1}, {0, 4}, {2, 3}, {4, 5}});
    sparse::symgs_optimal_data<T, I> r;
    r.slice_height = 1;
    ASSERT_EQ(sparse::construct_trsv_supernodal_color_structure(q.view->diagonal, *q.view, r), 0);
    ASSERT_EQ(r.supernode_count, 3);
    EXPECT_EQ(r.color_count, 1);
}

// 30 rows in 8 colours are 3.75 a colour and do not pay; 32 in 8 are exactly 4 and do. A single
// colour does not pay however many rows it has, and no colours at all must give a plain no.
TEST(SparseScheduleStages, AColouringPaysFromFourRowsAColour) {
    sparse::symgs_optimal_data<double, int64_t> s;
    for (auto [rows, colours, pays] : {std::tuple{30, 8, false}, std::tuple{32, 8, true},
                                       std::tuple{100, 1, false}, std::tuple{0, 0, false}}) {
        s.rows = rows;
        s.color_count = colours;
        EXPECT_EQ(sparse::schedule_pays(s), pays) << rows << " rows, " << colours << " colours";
    }
}

TEST(SparseScheduleStages, OneThreadAndEmptyMatrices) {
    using T = double;
    using I = int64_t;
    const Cores cores(1);
    // One row on one thread: the second supernode is empty.
    const Pattern<T, I> one(1, {});
    sparse::symgs_optimal_data<T, I> s;
    s.slice_height = 8;
    ASSERT_EQ(sparse::construct_trsv_supernodal_color_structure(one.view->diagonal, *one.view, s),
              0);
    EXPECT_EQ(s.supernode_count, 2);
    EXPECT_EQ(std::vector<I>(s.supernode_start, s.supernode_start + 3), (std::vector<I>{0, 1, 1}));
    ASSERT_EQ(sparse::construct_trsv_color_dag(*one.view, s), 0);
    ASSERT_EQ(sparse::convert_data_to_split_esb_format(one.view->diagonal, *one.view, s), 0);
    // One row at height 8 makes one short slice, and the empty supernode adds none.
    EXPECT_EQ(s.slice_count, 1);
    const double x = 8;
    double y = 0;
    EXPECT_EQ((sparse::sv_dag<T, I, true, false, false>(&one.view->diagonal, &s, &x, &y, 1.0)), 0);
    // 1.0 * 8 / 4, with the diagonal that Pattern sets.
    EXPECT_EQ(y, 2);
    // No rows: nothing to colour, and a solve does nothing.
    I start[1] = {0};
    sparse::sparse_format_data<T, I> none;
    none.row_start = start;
    // The ends begin one place after the starts, as in any plain row array. Here that is one past
    // the array, which may be held as a pointer but not read; with no rows nothing reads it.
    none.row_end = start + 1;
    ASSERT_EQ(sparse::prepare_triangular_diagonal(none.diagonal, none), 0);
    sparse::symgs_optimal_data<T, I> e;
    e.slice_height = 8;
    ASSERT_EQ(sparse::construct_trsv_supernodal_color_structure(none.diagonal, none, e), 0);
    EXPECT_EQ(e.color_count, 0);
    ASSERT_EQ(sparse::construct_trsv_color_dag(none, e), 0);
    ASSERT_EQ(sparse::convert_data_to_split_esb_format(none.diagonal, none, e), 0);
    EXPECT_EQ((sparse::sv_dag<T, I, false, true, false>(&none.diagonal, &e, &x, &y, 1.0)), 0);
}

/// The drivers under their own names, on a schedule prepared by hand: both layouts, every slice
/// height, whole slices (which take the high-optimization kernels) and short ones.
TYPED_TEST(SparseScheduled, DriversOnEveryLayoutAndSliceHeight) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    const Cores cores(8);
    for (Stencil stencil : {Stencil::star, Stencil::box}) {
        // Lines of 16 rows cut into whole slices of 8 or 16; lines of 12 leave short ones.
        for (int side : {12, 16}) {
            const Csr<T, I> lower = grid_triangle<T, I>(side, true, 1, stencil);
            // Only a starting value: the block below replaces it with the symmetric matrix.
            Csr<T, I> full = lower;
            {
                // The whole symmetric matrix: the view that the optimizer would build.
                const Csr<T, I> up =
                    lower.transposed().filtered([](int64_t i, int64_t j) { return j > i; });
                // The strictly upper part is added to the lower one. The filter above leaves the
                // diagonal out, which would otherwise be counted twice.
                Matrix<T> m = lower.dense();
                // The transposed triangle is still one-based, so 1 comes off both the row bounds
                // and the column numbers.
                for (int64_t i = 0; i < up.rows; ++i)
                    for (I k = up.start[i] - 1; k < up.start[i + 1] - 1; ++k)
                        m(i, up.index[k] - 1) += up.values[k];
                full = Csr<T, I>::from_dense(m).with_base(1);
            }
            const OwnedHandle a = handle_over(full);
            auto& h = sparse::handle_of<T, I>(a.get());
            // build_schedule reads the diagonal record, so this has to come first.
            ASSERT_EQ(sparse::prepare_triangular_diagonal(h.primary->diagonal, *h.primary), 0);
            std::vector<T> x(full.rows);
            for (T& v : x) v = random.value<T>();
            const T alpha = scalar<T>(-1.25, 0.5);
            // 0 and 33 lie outside the accepted range of 1 to 32 and must fall back to 8; the
            // others are taken as they are.
            for (int64_t height : {0, 1, 5, 8, 16, 33}) {
                for (bool wide : {false, true}) {
                    SCOPED_TRACE("side " + std::to_string(side) + ", height " +
                                 std::to_string(height) + (wide ? ", wide" : ""));
                    Owned<sparse::symgs_optimal_data<T, I>> s;
                    ASSERT_EQ(sparse::build_schedule(*h.primary, height, wide, false, s),
                              sparse::ScheduleResult::built);
                    EXPECT_EQ(s->slice_height, height >= 1 && height <= 32 ? height : 8);
                    // The high-optimization kernels serve whole slices of one neighbouring
                    // diagonal.
                    const bool whole = side % s->slice_height == 0;
                    // On lines of 16 the heights 8 and 16 divide evenly and set the flag, while 5
                    // does not; on lines of 12 none of 5, 8 and 16 does. A slice of one row has no
                    // neighbour inside it, so height 1 is left out, as is the box stencil.
                    if (stencil == Stencil::star && s->slice_height > 1) {
                        EXPECT_EQ(s->high_opt_flag, whole);
                    }
                    const std::string suffix = wide ? "_avx512" : "";
                    for (const char* name : {"nln", "nlu", "tln", "tlu"}) {
                        // The name decides the expected solve: "n" first is forward, "t" is
                        // transposed, and a final "u" means unit diagonal.
                        const bool forward = name[0] == 'n', unit = name[2] == 'u';
                        std::vector<T> y(full.rows, nan<T>);
                        // The driver is reached by its exported name, with only the arguments to
                        // tell their types, so the casts spell out the const pointers.
                        ASSERT_EQ((call_export<T, I>(
                                      std::string("sv_dag_") + name + suffix,
                                      static_cast<const sparse::diagonal_data<T, I>*>(
                                          &h.primary->diagonal),
                                      s.get(), static_cast<const T*>(x.data()), y.data(), alpha)),
                                  0);
                        EXPECT_TRUE(near(
                            y,
                            triangle_solve(lower, true, to_op(forward ? 10 : 11), unit, alpha, x),
                            200))
                            << name;
                    }
                }
            }
        }
    }
}

/// A grid's slices hold entries inside their block only next to the diagonal. Rows coupled to the
/// three rows before them and to a few far ones put entries at every distance inside a slice, and
/// fillers at uneven places.
TYPED_TEST(SparseScheduled, DriversOnABandWithFarEntries) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    const Cores cores(8);
    const int64_t n = 300;
    Matrix<T> m(n, n);
    for (int64_t i = 0; i < n; ++i) {
        // The diagonal's real part cycles through 8, 9 and 10, against entries scaled down by a
        // quarter, which keeps the solves bounded.
        m(i, i) = scalar<T>(8 + (i % 3), 0.5);
        for (int64_t j = std::max<int64_t>(0, i - 3); j < i; ++j)
            m(i, j) = random.value<T>() * real_t<T>(0.25);
        // Row 17 is one of these: 17 * 37 = 629, and 629 % 13 = 5, so it gets column 5. Taking the
        // remainder by i - 4 keeps the column clear of the three next to the diagonal, and i > 10
        // keeps that divisor positive.
        if (i % 7 == 3 && i > 10) m(i, (i * 37) % (i - 4)) = random.value<T>() * real_t<T>(0.25);
    }
    // Taken while m still holds the lower triangle alone; the loops below then mirror it into the
    // upper half.
    const Csr<T, I> lower = Csr<T, I>::from_dense(m);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < i; ++j) m(j, i) = m(i, j);
    const Csr<T, I> full = Csr<T, I>::from_dense(m);
    const OwnedHandle a = handle_over(const_cast<Csr<T, I>&>(full));
    auto& h = sparse::handle_of<T, I>(a.get());
    ASSERT_EQ(sparse::prepare_triangular_diagonal(h.primary->diagonal, *h.primary), 0);
    std::vector<T> x(n);
    for (T& v : x) v = random.value<T>();
    const T alpha = scalar<T>(0.5, -0.25);
    for (int64_t height : {5, 8}) {
        for (bool wide : {false, true}) {
            SCOPED_TRACE("height " + std::to_string(height) + (wide ? ", wide" : ""));
            Owned<sparse::symgs_optimal_data<T, I>> s;
            // Built once, outside the loop over the levels, so that every processor level solves
            // over the very same data.
            ASSERT_EQ(sparse::build_schedule(*h.primary, height, wide, false, s),
                      sparse::ScheduleResult::built);
            for (const char* name : {"nln", "nlu", "tln", "tlu"}) {
                const bool forward = name[0] == 'n', unit = name[2] == 'u';
                // The same bits on every processor: the kernels' wider copies round each product
                // as the portable one does.
                std::vector<T> first;
                // The first level is checked against substitution and kept; each later one must
                // match it to the bit.
                for_each_level([&](int) {
                    std::vector<T> y(n, nan<T>);
                    ASSERT_EQ(
                        (call_export<T, I>(
                            std::string("sv_dag_") + name + (wide ? "_avx512" : ""),
                            static_cast<const sparse::diagonal_data<T, I>*>(&h.primary->diagonal),
                            s.get(), static_cast<const T*>(x.data()), y.data(), alpha)),
                        0);
                    if (!first.empty()) {
                        // Compares bytes, which is stricter than ==: it also tells 0 from -0.
                        EXPECT_EQ(std::memcmp(first.data(), y.data(), n * sizeof(T)), 0) << name;
                        return;
                    }
                    EXPECT_TRUE(near(
                        y, triangle_solve(lower, true, to_op(forward ? 10 : 11), unit, alpha, x),
                        200))
                        << name;
                    first = y;
                });
            }
        }
    }
}

/// The kernels of the sweeps, node by node in the schedule's order on one thread, against the
/// stages of a symmetric sweep with plain loops: (D + L) x = b, w2 = U x, (D + L) x' = b - w2,
/// then backward with the products p = U x', and y = (D + L) x'.
TYPED_TEST(SparseScheduled, SweepKernelsMatchPlainLoops) {
    using T = TypeParam::T;
    using I = TypeParam::I;
    Random random;
    const Cores cores(8);
    for (auto [side, stencil] : {std::pair{6, Stencil::box}, std::pair{8, Stencil::star}}) {
        Csr<T, I> full = laplacian<T, I>(side, side, side, stencil);
        // The values follow the position k, so entry (i, j) differs in general from (j, i) and a
        // kernel that reads the wrong triangle shows up. Entries off the diagonal have real parts
        // up to 0.7; even 26 of them add up to 18.2, below the 30 on the diagonal.
        for (int64_t i = 0; i < full.rows; ++i) {
            for (I k = full.start[i]; k < full.start[i + 1]; ++k) {
                const T v = scalar<T>(0.1 * (1 + (k % 7)), 0.01 * (k % 3));
                full.values[k] = full.index[k] == i ? T(30) + v : v;
            }
        }
        const OwnedHandle a = handle_over(full);
        auto& h = sparse::handle_of<T, I>(a.get());
        // A reference taken before the record is filled by the next statement; the inverse
        // diagonal is read through it only later.
        const auto& d = h.primary->diagonal;
        ASSERT_EQ(sparse::prepare_triangular_diagonal(h.primary->diagonal, *h.primary), 0);
        const int64_t n = full.rows;
        const Matrix<T> m = full.dense();
        std::vector<T> b(n), x0(n);
        for (T& v : b) v = random.value<T>();
        for (T& v : x0) v = random.value<T>();
        // Plain loops.
        const auto lower_solve = [&](const std::vector<T>& rhs) {
            std::vector<T> x(n);
            for (int64_t i = 0; i < n; ++i) {
                T t = rhs[i];
                for (int64_t j = 0; j < i; ++j) t -= m(i, j) * x[j];
                x[i] = t / m(i, i);
            }
            return x;
        };
        // Products with the strictly upper triangle; the diagonal is left out.
        const auto upper_times = [&](const std::vector<T>& x) {
            std::vector<T> p(n);
            for (int64_t i = 0; i < n; ++i)
                for (int64_t j = i + 1; j < n; ++j) p[i] += m(i, j) * x[j];
            return p;
        };
        const std::vector<T> forward0 = lower_solve(b);
        const std::vector<T> w2_expected = upper_times(x0);
        std::vector<T> rhs1(n);
        for (int64_t i = 0; i < n; ++i) rhs1[i] = b[i] - w2_expected[i];
        const std::vector<T> forward1 = lower_solve(rhs1);
        for (bool wide : {false, true}) {
            SCOPED_TRACE("side " + std::to_string(side) + (wide ? ", wide" : ""));
            Owned<sparse::symgs_optimal_data<T, I>> owned;
            // Height 4 cuts lines of 8 rows into two whole slices, while lines of 6 do not divide
            // evenly, so both kinds of kernel get their turn.
            ASSERT_EQ(sparse::build_schedule(*h.primary, 4, wide, false, owned),
                      sparse::ScheduleResult::built);
            const auto& s = *owned;
            // Lines of 8 rows are whole slices of one neighbouring diagonal.
            if (stencil == Stencil::star) {
                EXPECT_EQ(s.high_opt_flag, 1);
            }
            // The two families take the same arguments, so the walks below only swap the kernel.
            const bool high = s.high_opt_flag != 0;
            // Calls visit(node) over the nodes in the order of the schedule, or its reverse.
            const auto walk = [&](bool forward, auto visit) {
                int64_t slice = forward ? 0 : s.slice_count;
                for (int64_t step = 0; step < s.supernode_count; ++step) {
                    const int64_t p = forward ? step : s.supernode_count - 1 - step;
                    const I g = s.color_order[p];
                    const int64_t rows = s.supernode_start[g + 1] - s.supernode_start[g];
                    // Rounds up: 10 rows at height 4 make two whole slices and one of 2 rows.
                    const int64_t slices = rows / s.slice_height + (rows % s.slice_height > 0);
                    // Going backward the count starts past the last slice, so a node's slices come
                    // off before the visit to reach its first one. Going forward they are added
                    // after it.
                    if (!forward) slice -= slices;
                    visit(sparse::scheduled_node(s, g, slice));
                    if (forward) slice += slices;
                }
            };
            const T* dinv = d.inv_diag;
            std::vector<T> x(n), w1(n), w2(n), y(n);
            // Each kernel gets x twice: whole, to read rows solved by earlier nodes, and from the
            // node's first row on, to write its own. It works on one thread, so the walk order
            // alone ensures that those rows are ready.
            walk(true, [&](const sparse::ScheduledNode& node) {
                const int64_t r0 = node.first_row;
                const auto& kernel = high ? stub<kernel::sv_fwd_ker0_high_opt<T, I>>
                                          : stub<kernel::sv_fwd_ker0<T, I>>;
                sparse::call_node_kernel(kernel, sparse::node_shape(s, node),
                                         sparse::forward_part(s, node), b.data() + r0, x.data(),
                                         x.data() + r0, w1.data() + r0, dinv + r0);
            });
            EXPECT_TRUE(near(x, forward0, 100));
            // The products below must read the old iterate x0, not the solution that the first
            // kernel has just left in x.
            x = x0;
            walk(true, [&](const sparse::ScheduledNode& node) {
                sparse::call_node_kernel(stub<kernel::mv_fwd_ker<T, I>>,
                                         sparse::node_shape(s, node), sparse::upper_part(s, node),
                                         static_cast<const T*>(x.data()),
                                         w2.data() + node.first_row);
            });
            EXPECT_TRUE(near(w2, w2_expected, 100));
            // w2 is complete by now, so x may be overwritten in place: the lower products read
            // only rows that this walk has already renewed.
            walk(true, [&](const sparse::ScheduledNode& node) {
                const int64_t r0 = node.first_row;
                const auto& kernel = high ? stub<kernel::sv_fwd_ker1_high_opt<T, I>>
                                          : stub<kernel::sv_fwd_ker1<T, I>>;
                sparse::call_node_kernel(kernel, sparse::node_shape(s, node),
                                         sparse::forward_part(s, node), b.data() + r0, x.data(),
                                         x.data() + r0, w1.data() + r0,
                                         static_cast<const T*>(w2.data() + r0), dinv + r0);
            });
            EXPECT_TRUE(near(x, forward1, 100));
            // w1 now holds b less the lower products of the new x.
            std::vector<T> expected_x(n), expected_p(n);
            // Starts from the w1 that the forward kernel left, so this stage tests the backward
            // kernel by itself. Each row first gathers its upper product, which is also the
            // expected y, then divides.
            for (int64_t step = n - 1; step >= 0; --step) {
                T p = 0;
                for (int64_t j = step + 1; j < n; ++j) p += m(step, j) * expected_x[j];
                expected_p[step] = p;
                expected_x[step] = (w1[step] - p) / m(step, step);
            }
            walk(false, [&](const sparse::ScheduledNode& node) {
                // Backward kernels start at the last slice of a node and move up, so every pointer
                // is set to that slice's first row.
                const int64_t rl = sparse::last_slice_row(s, node);
                const auto& kernel = high ? stub<kernel::sv_bwd_ker1_high_opt<T, I>>
                                          : stub<kernel::sv_bwd_ker1<T, I>>;
                sparse::call_node_kernel(kernel, sparse::node_shape(s, node),
                                         sparse::backward_part(s, node),
                                         static_cast<const T*>(w1.data() + rl), x.data(),
                                         x.data() + rl, y.data() + rl, dinv + rl);
            });
            EXPECT_TRUE(near(x, expected_x, 100));
            EXPECT_TRUE(near(y, expected_p, 100));
            // y += D x + L x.
            std::vector<T> expected_y = y, diagonal(n);
            // Computed before the kernel runs, because the kernel adds into y. As y already holds
            // U x, the sum is the product of the whole matrix with x.
            for (int64_t i = 0; i < n; ++i) {
                diagonal[i] = m(i, i);
                for (int64_t j = 0; j <= i; ++j) expected_y[i] += m(i, j) * x[j];
            }
            // The diagonal goes in as a separate array of plain values, not inverses, since this
            // step multiplies.
            walk(true, [&](const sparse::ScheduledNode& node) {
                const int64_t r0 = node.first_row;
                sparse::call_node_kernel(stub<kernel::mv_bwd_ker<T, I>>,
                                         sparse::node_shape(s, node), sparse::lower_part(s, node),
                                         static_cast<const T*>(x.data()), y.data() + r0,
                                         static_cast<const T*>(x.data() + r0),
                                         static_cast<const T*>(diagonal.data() + r0));
            });
            EXPECT_TRUE(near(y, expected_y, 100));
        }
    }
}

TEST(SparseScheduledFailures, RefusedMemoryLeavesSolvesRight) {
    using T = double;
    using I = int32_t;
    Random random;
    const Cores cores(8);
    Csr<T, I> t = grid_triangle<T, I>(8, false, 1);
    std::vector<T> x(t.rows);
    for (T& v : x) v = random.value<T>();
    for (int operation : {10, 11}) {
        SCOPED_TRACE("operation " + std::to_string(operation));
        const sparse_descriptor d{23, 41, 50};
        const std::vector<T> expected = triangle_solve(t, false, to_op(operation), false, 1.0, x);
        const std::string name = executor_name(true, operation, d);
        // Repeats the body with a refusal at one allocation after another and returns how many
        // refusals there were.
        const int64_t refusals = sweep_armed_allocations([&] {
            const OwnedHandle a = handle_over(t);
            EXPECT_EQ(zul_sparse_set_trsv_hint_i4(a.get(), operation, d, 10), 0);
            // Armed only after the handle and the hint are made, so the refusal falls on the
            // optimize.
            arm_refusal();
            const int status = zul_sparse_optimize_i4(a.get());
            // The optimize must fail exactly when an allocation was refused: no refusal may be
            // swallowed, and no other error may appear.
            ASSERT_EQ(status != 0, allocation_was_refused());
            EXPECT_TRUE(status == 0 || status == 2 || status == 5) << status;
            std::vector<T> y(t.rows);
            // After a failed optimize the node has no executor, and the solve still has to be
            // right without one.
            ASSERT_EQ(zul_sparse_d_trsv_i4(operation, 1.0, a.get(), d, x.data(), y.data()), 0);
            EXPECT_TRUE(near(y, expected, 100));
            if (status != 0) {
                // A failure must not leave a half-made executor behind, and a second optimize must
                // be able to finish the work on the same handle.
                EXPECT_FALSE(a->trsv_hints.head->executor);
                ASSERT_EQ(zul_sparse_optimize_i4(a.get()), 0);
            }
            EXPECT_TRUE((holds_executor<T, I>(a->trsv_hints.head.get(), name)));
            ASSERT_EQ(zul_sparse_d_trsv_i4(operation, 1.0, a.get(), d, x.data(), y.data()), 0);
            EXPECT_TRUE(near(y, expected, 100));
        });
        // Shows that the sweep really went through the many allocations of a build and did not end
        // after the first few.
        EXPECT_GT(refusals, 10);
    }
}

/// The schedule reads each row up to its own end, wherever the rows are stored, and takes the
/// view that a symmetric product left.
TEST(SparseScheduledViews, RowsWithGapsAndAProductsView) {
    using T = double;
    using I = int32_t;
    Random random;
    const Cores cores(8);
    Csr<T, I> t = grid_triangle<T, I>(10, true, 0);
    const int64_t n = t.rows;
    std::vector<T> x(n);
    for (T& v : x) v = random.value<T>();
    // Rows stored last first, each behind a gap, with starts and ends of their own.
    std::vector<I> start(n), end(n), index;
    std::vector<T> values;
    for (int64_t i = n - 1; i >= 0; --i) {
        // The two entries of a gap hold a column far beyond the 1000 rows and a NaN, so reading
        // past either end of a row does not go unnoticed.
        index.insert(index.end(), 2, I(1) << 28);
        values.insert(values.end(), 2, nan<T>);
        // Taken after the gap: the last row starts at 2, and each row after it starts two places
        // past the end of the one stored before.
        start[i] = static_cast<I>(index.size());
        index.insert(index.end(), t.index.begin() + t.start[i], t.index.begin() + t.start[i + 1]);
        values.insert(values.end(), t.values.begin() + t.start[i],
                      t.values.begin() + t.start[i + 1]);
        end[i] = static_cast<I>(index.size());
    }
    sparse_matrix* gaps = nullptr;
    ASSERT_EQ(zul_sparse_d_create_csr_i4(&gaps, 0, I(n), I(n), start.data(), end.data(),
                                         index.data(), values.data()),
              0);
    const OwnedHandle scattered(gaps);
    // A symmetric product's view of the lower triangle, made before any solve was hinted.
    const OwnedHandle viewed = handle_over(t);
    ASSERT_EQ(ZUL_SPARSE_FRONT_END(I, set_mv_hint)(viewed.get(), 10, {21, 40, 50}, I(10)), 0);
    ASSERT_EQ(zul_sparse_optimize_i4(viewed.get()), 0);
    // The view has to be there already, otherwise the solves below would make their own and the
    // case would prove nothing.
    ASSERT_TRUE((sparse::handle_of<T, I>(viewed.get()).lower_view));
    for (sparse_matrix* a : {scattered.get(), viewed.get()}) {
        // Transposed and unit come first, the reverse of the other tests, so here the schedule is
        // first built for the last of their cases.
        for (int operation : {11, 10}) {
            for (int diag : {51, 50}) {
                const sparse_descriptor d{23, 40, diag};
                SCOPED_TRACE(executor_name(true, operation, d) +
                             (a == viewed.get() ? ", after a product" : ", rows with gaps"));
                ASSERT_EQ((hint_and_optimize<T, I>(a, operation, d)), 0);
                EXPECT_TRUE(
                    (holds_executor<T, I>(last_node(a), executor_name(true, operation, d))));
                std::vector<T> y(n, nan<T>);
                ASSERT_EQ(zul_sparse_d_trsv_i4(operation, 1.0, a, d, x.data(), y.data()), 0);
                EXPECT_TRUE(
                    near(y, triangle_solve(t, true, to_op(operation), diag == 51, 1.0, x), 100));
            }
        }
    }
    // The product still reads its view.
    std::vector<T> y(n), expected(n);
    // Run after the solves have hung a schedule on the shared view, to show that the product's own
    // data was left intact.
    ASSERT_EQ(zul_sparse_d_mv_i4(10, 1.0, viewed.get(), {21, 40, 50}, x.data(), 0.0, y.data()), 0);
    const Matrix<T> lower = t.dense();
    // Only the lower triangle is stored, so an entry above the diagonal is taken from its mirror
    // image.
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) expected[i] += (j <= i ? lower(i, j) : lower(j, i)) * x[j];
    EXPECT_TRUE(near(y, expected, 100));
}

TEST(SparseScheduleStages, TheWideLayoutRefusesARepeatedColumn) {
    using T = double;
    using I = int32_t;
    const Cores cores(8);
    // A grid whose row 100 holds its first entry twice, split in halves.
    Csr<T, I> full = laplacian<T, I>(8, 8, 8);
    Csr<T, I> repeated(full.cols);
    full.for_each([&](int64_t i, int64_t j, T value) {
        while (repeated.rows < i) repeated.end_row();
        // True while the current row has no entries yet: the count so far still equals the row's
        // start.
        const bool first = repeated.nnz() == repeated.start[i];
        // The first entry of row 100 is column 36, one plane of 64 rows back, so the repeated pair
        // lies in the lower triangle that is solved. Halving is exact in binary, so the two add up
        // to the old value.
        if (i == 100 && first) {
            repeated.push(j, value / 2);
            repeated.push(j, value / 2);
        } else {
            repeated.push(j, value);
        }
    });
    while (repeated.rows < full.rows) repeated.end_row();
    const OwnedHandle a = handle_over(repeated);
    auto& h = sparse::handle_of<T, I>(a.get());
    ASSERT_EQ(sparse::prepare_triangular_diagonal(h.primary->diagonal, *h.primary), 0);
    Owned<sparse::symgs_optimal_data<T, I>> s;
    EXPECT_EQ(sparse::build_schedule(*h.primary, 8, true, false, s),
              sparse::ScheduleResult::not_supported);
    // A refusal must leave the owner empty; the same owner then receives the row layout below.
    EXPECT_FALSE(s);
    // The row layout adds them up.
    ASSERT_EQ(sparse::build_schedule(*h.primary, 8, false, false, s),
              sparse::ScheduleResult::built);
    const std::vector<T> x(full.rows, 1.0);
    std::vector<T> y(full.rows);
    ASSERT_EQ((sparse::sv_dag<T, I, true, false, false>(&h.primary->diagonal, s.get(), x.data(),
                                                        y.data(), 1.0)),
              0);
    // The expected values come from the matrix without the repeat, which is the same system once
    // the halves are added.
    EXPECT_TRUE(near(y, triangle_solve(full.lower(), true, Op::none, false, 1.0, x), 100));
}

}  // namespace
}  // namespace zul::test
