// The distributed matrix and vectors: rank 0's result equals a plain sum of the pieces, on every
// path of the assembly.
#include <complex>
#include <vector>

#include "platform/testing.h"
#include "tests/cluster/cluster.h"
#include "zul/cluster.h"
#include "zul/service.h"

namespace zul::test {
namespace {

// Runs the cluster entries that gather a distributed matrix or right-hand sides on rank 0, and the
// one that distributes a solution, over groups of processes. range_of decides which rows a process
// holds and piece_of fills them from a fixed seed, so plain_sum can rebuild the pieces of all
// processes locally and check_assembly can compare rank 0's output with that sum. Further tests
// cover refused ranges, global values that differ on one process, and refused allocations. The
// entries are collective, so the processes must go through the cases in the same order, and a
// refusal has to reach each of them.
template <Real R, Index I>
constexpr auto assemble_csr =
    for_type<R>(for_width<I>(zul_ksv_sp_assemble_csr_full, zul_ksv_lp64_sp_assemble_csr_full),
                for_width<I>(zul_ksv_assemble_csr_full, zul_ksv_lp64_assemble_csr_full), 0, 0);

/// How the processes' ranges lie.
enum class Layout { tiled, reversed, overlapping, whole, gap };

struct Case {
    Layout layout;
    // n counts block rows, so the matrix has n * block scalar rows; ranges and pointers count
    // block rows too.
    int64_t n, block, type;
    bool zero_based;
};

/// The one-based range of process p of P.
std::pair<int64_t, int64_t> range_of(Layout layout, int p, int P, int64_t n) {
    const int q = layout == Layout::reversed ? P - 1 - p : p;
    // Neighbouring ranges meet without a gap: n = 9 on 4 processes gives 1..2, 3..4, 5..6 and
    // 7..9. With fewer rows than processes some ranges are empty, written as last = first - 1: n =
    // 2 on 4 gives 1..0, 1..1, 2..1 and 2..2.
    int64_t first = q * n / P + 1, last = (q + 1) * n / P;
    if (layout == Layout::overlapping) {
        // Widened by two rows below and one above, then clamped to 1..n, so that several processes
        // contribute to the same row.
        first = std::max<int64_t>(first - 2, 1);
        last = std::min<int64_t>(last + 1, n);
    }
    if (layout == Layout::whole) first = 1, last = n;
    // Takes row n away from the last process, which leaves it without an owner. This works for a
    // single process too: 1..9 becomes 1..8.
    if (layout == Layout::gap && p == P - 1 && last >= first) last -= 1;
    return {first, last};
}

/// Process p's piece: a few random entries in each row of its range, reals laid out in blocks.
template <Real R>
struct Piece {
    std::vector<int64_t> row_pointer, columns;  // one-based
    std::vector<R> values;
};

template <Real R>
Piece<R> piece_of(const Case& c, int p, int64_t first, int64_t last) {
    // The seed depends only on the process and the case. plain_sum relies on this to obtain the
    // same pieces without any communication.
    Random random(1000 * p + c.n + 7 * c.block);
    const int64_t reals = c.block * c.block * (solver_complex(c.type) ? 2 : 1);
    Piece<R> piece;
    // An empty range still yields a pointer array with this one element.
    piece.row_pointer.push_back(1);
    for (int64_t row = first; row <= last; ++row) {
        // Zero to three entries, and one more in every third row, so rows without entries do
        // occur.
        const int64_t entries = random.below(4) + (row % 3 == 0);
        for (int64_t k = 0; k < entries; ++k) {
            // Columns are drawn independently: they are unsorted and may repeat within a row, and
            // repeated ones have to be added up.
            piece.columns.push_back(random.below(c.n) + 1);
            for (int64_t r = 0; r < reals; ++r) {
                // Multiples of 1/8 from -4 to 3.875. Small sums of them are exact in float and
                // double, so the order of addition cannot change the result.
                piece.values.push_back(R(std::ldexp(double(random.below(64) - 32), -3)));
            }
        }
        piece.row_pointer.push_back(int64_t(piece.columns.size()) + 1);
    }
    return piece;
}

/// The sum of all pieces as dense reals: n b by n b values of `components` reals.
template <Real R>
std::vector<double> plain_sum(const Case& c, int P) {
    const int64_t b = c.block, w = solver_complex(c.type) ? 2 : 1, size = c.n * b;
    std::vector<double> dense(size * size * w);
    for (int p = 0; p < P; ++p) {
        auto [first, last] = range_of(c.layout, p, P, c.n);
        const Piece<R> piece = piece_of<R>(c, p, first, last);
        for (int64_t row = first; row <= last; ++row) {
            // The row pointer is indexed from the start of the piece and holds one-based
            // positions, hence the two shifts.
            for (int64_t e = piece.row_pointer[row - first] - 1;
                 e < piece.row_pointer[row - first + 1] - 1; ++e) {
                for (int64_t i = 0; i < b; ++i) {
                    for (int64_t j = 0; j < b; ++j) {
                        // Zero-based blocks come out transposed.
                        const int64_t t = c.zero_based ? j * b + i : i * b + j;
                        for (int64_t r = 0; r < w; ++r) {
                            // Row-major position in the scalar matrix: block row 2 with b = 2 and
                            // i = 1 lands in dense row 3, counted from zero.
                            const int64_t at =
                                ((row - 1) * b + i) * size + (piece.columns[e] - 1) * b + j;
                            dense[at * w + r] += piece.values[(e * b * b + t) * w + r];
                        }
                    }
                }
            }
        }
    }
    return dense;
}

template <Real R, Index I>
void check_assembly(const Group& g, const Case& c) {
    auto [first, last] = range_of(c.layout, g.rank, g.size, c.n);
    const Piece<R> piece = piece_of<R>(c, g.rank, first, last);
    const int64_t base = c.zero_based ? 0 : 1;
    std::vector<I> row_pointer, columns;
    // The pieces are kept one-based; this shifts pointers and columns to the base under test.
    for (int64_t v : piece.row_pointer) row_pointer.push_back(I(v - 1 + base));
    for (int64_t v : piece.columns) columns.push_back(I(v - 1 + base));
    std::vector<I> parameters(64, 0);
    parameters[34] = c.zero_based;
    parameters[36] = c.block;
    // The range stays one-based even when the indices are zero-based.
    parameters[40] = I(first);
    parameters[41] = I(last);
    const I n = I(c.n), type = I(c.type), phase = 12;
    I* out_row_pointer = nullptr;
    I* out_columns = nullptr;
    R* out_values = nullptr;
    // A value that no check expects, so an entry that never sets the error fails the test.
    I error = 99;
    assemble_csr<R, I>(nullptr, &n, &type, parameters.data(), row_pointer.data(), columns.data(),
                       piece.values.data(), &out_row_pointer, &out_columns, &out_values, nullptr,
                       nullptr, nullptr, &phase, &g.handle, &error);
    // The missing row belongs to one process's range, but the refusal must show on all of them.
    if (c.layout == Layout::gap) {
        EXPECT_EQ(error, -3);
        EXPECT_EQ(out_row_pointer, nullptr);
        return;
    }
    ASSERT_EQ(error, 0);
    // Only rank 0 receives arrays; elsewhere the pointers must stay null.
    if (!g.root()) {
        EXPECT_EQ(out_row_pointer, nullptr);
        return;
    }
    const int64_t b = c.block, w = solver_complex(c.type) ? 2 : 1, size = c.n * b;
    std::vector<double> dense(size * size * w);
    // The result is one-based even for zero-based input.
    ASSERT_EQ(out_row_pointer[0], 1);
    for (int64_t row = 0; row < c.n; ++row) {
        // Checked before the pointers serve as loop bounds, as the column below is checked before
        // it indexes the dense array.
        ASSERT_LE(out_row_pointer[row], out_row_pointer[row + 1]);
        for (int64_t e = out_row_pointer[row] - 1; e < out_row_pointer[row + 1] - 1; ++e) {
            const int64_t column = out_columns[e] - 1;
            ASSERT_TRUE(column >= 0 && column < c.n);
            for (int64_t t = 0; t < b * b * w; ++t) {
                // Output blocks are row-major for both bases. With b = 2 and w = 2, t = 5 is the
                // second real of value 2, that is i = 1, j = 0.
                const int64_t i = t / w / b, j = t / w % b;
                dense[((row * b + i) * size + column * b + j) * w + t % w] +=
                    out_values[e * b * b * w + t];
            }
        }
    }
    // Exact equality is justified by the multiples of 1/8 that piece_of draws.
    EXPECT_EQ(dense, plain_sum<R>(c, g.size));
    // Rank 0 owns the three arrays and has to release them through the library's own function.
    zul_serv_free(out_row_pointer);
    zul_serv_free(out_columns);
    zul_serv_free(out_values);
}

// The small sizes matter: n = 2 leaves processes without rows in larger groups, and with n = 1 the
// overlap gives the only row to everyone.
const Case cases[] = {
    {Layout::tiled, 9, 1, 11, false},       {Layout::tiled, 9, 2, 13, true},
    {Layout::reversed, 12, 1, 13, false},   {Layout::reversed, 7, 3, 11, true},
    {Layout::overlapping, 9, 1, 11, true},  {Layout::overlapping, 10, 2, 13, false},
    {Layout::whole, 8, 1, 11, false},       {Layout::whole, 8, 1, 13, true},
    {Layout::whole, 6, 2, -2, true},        {Layout::tiled, 2, 1, 11, false},
    {Layout::overlapping, 1, 1, 11, false},
};

TEST(Assembly, EqualsAPlainSumOfThePieces) {
    for_each_group([](const Group& g) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "layout " << int(c.layout) << " n " << c.n << " block " << c.block
                         << " type " << c.type << " zero-based " << c.zero_based);
            check_assembly<double, int64_t>(g, c);
            check_assembly<float, int32_t>(g, c);
        }
    });
}

TEST(Assembly, RefusesAGapAndARangeOutsideTheMatrix) {
    for_each_group([](const Group& g) {
        check_assembly<double, int32_t>(g, {Layout::gap, 9, 1, 11, false});
        // One process's range runs past n: every process says -3.
        std::vector<int64_t> parameters(64, 0), row_pointer{1, 1, 1, 1};
        // Rank 0 claims rows 4..6 of a matrix with 5, the others the empty range 1..0. The row
        // pointer describes three rows without entries, which is why columns and values can be
        // null.
        parameters[40] = g.root() ? 4 : 1;
        parameters[41] = g.root() ? 6 : 0;
        const int64_t n = 5, type = 11, phase = 12;
        int64_t *out_row_pointer = nullptr, *out_columns = nullptr, error = 0;
        double* out_values = nullptr;
        zul_ksv_assemble_csr_full(nullptr, &n, &type, parameters.data(), row_pointer.data(),
                                  nullptr, nullptr, &out_row_pointer, &out_columns, &out_values,
                                  nullptr, nullptr, nullptr, &phase, &g.handle, &error);
        EXPECT_EQ(error, -3);
        EXPECT_EQ(out_row_pointer, nullptr);
    });
}

TEST(Assembly, RefusesGlobalValuesThatOneProcessDoesNotShare) {
    // Rank 0 passes a whole diagonal, the others nothing; the last rank alone differs in one
    // global value. No process may go on into collectives that the others leave out.
    struct Differs {
        int64_t n, type, phase, nrhs;
    };
    const Differs alike{3, 11, 12, 1};
    // Each case changes one field of `alike`: n twice, once to zero, then type, phase and nrhs.
    const Differs cases[] = {
        {4, 11, 12, 1}, {0, 11, 12, 1}, {3, 13, 12, 1}, {3, 11, 11, 1}, {3, 11, 12, 2}};
    for_each_group([&](const Group& g) {
        // A single process has nobody to disagree with.
        if (g.size == 1) return;
        for (const Differs& d : cases) {
            // The last rank passes the odd value, and its range is empty because it is not the
            // root here.
            const Differs& own = g.rank == g.size - 1 ? d : alike;
            std::vector<int64_t> parameters(64, 0), row_pointer{1, 2, 3, 4}, columns{1, 2, 3};
            std::vector<double> values(6, 1.0);
            parameters[40] = 1;
            parameters[41] = g.root() ? 3 : 0;
            int64_t *out_row_pointer = nullptr, *out_columns = nullptr, error = 0;
            double* out_values = nullptr;
            // The matrix entry takes no nrhs, so a difference there would go unseen and the call
            // would succeed.
            if (d.nrhs == alike.nrhs) {
                zul_ksv_assemble_csr_full(nullptr, &own.n, &own.type, parameters.data(),
                                          row_pointer.data(), columns.data(), values.data(),
                                          &out_row_pointer, &out_columns, &out_values, nullptr,
                                          nullptr, nullptr, &own.phase, &g.handle, &error);
                EXPECT_EQ(error, -3) << d.n << " " << d.type << " " << d.phase;
                EXPECT_EQ(out_row_pointer, nullptr);
            }
            double* complete = nullptr;
            error = 0;
            zul_ksv_assemble_rhs_full(nullptr, &own.n, &own.nrhs, &own.type, parameters.data(),
                                      nullptr, values.data(), &complete, &g.handle, &error);
            // The two calls for right-hand sides and solutions take no phase, so processes that
            // differ only in phase must succeed.
            const bool differs = d.n != alike.n || d.type != alike.type || d.nrhs != alike.nrhs;
            EXPECT_EQ(error, differs ? -3 : 0) << d.n << " " << d.type << " " << d.nrhs;
            if (complete) zul_serv_free(complete);
            error = 0;
            std::vector<double> solution(12, 0.0), own_rows(12, 0.0);
            zul_ksv_distr_sol(nullptr, &own.n, &own.nrhs, &own.type, parameters.data(),
                              solution.data(), own_rows.data(), &g.handle, &error);
            EXPECT_EQ(error, differs ? -3 : 0) << d.n << " " << d.type << " " << d.nrhs;
        }
    });
}

}  // namespace
}  // namespace zul::test

namespace zul::test {
namespace {

/// Refuses each allocation of one process in turn: every process stops with the agreed word and
/// nothing is left.
void sweep_one_process(const Group& g, const std::function<int64_t()>& call) {
    // In a group of one, the victim is rank 0 itself.
    const int victim = g.size - 1;
    // Has no upper limit: the loop ends with the first round in which the victim's call needs
    // fewer than nth allocations.
    for (int64_t nth = 1;; ++nth) {
        const int64_t live = testing::live_allocations();
        if (g.rank == victim) testing::refuse_allocation(nth);
        const int64_t refused = testing::refused_allocations();
        const int64_t error = call();
        const bool hit = testing::refused_allocations() > refused;
        // Switched off before group_sum and the checks, so that a refusal still pending cannot hit
        // them.
        testing::refuse_allocation(0);
        // All processes get the same total, so they leave the loop in the same round. Deciding by
        // the local `hit` would make the others stop while the victim calls on alone.
        const int64_t failed = group_sum(g, hit);
        EXPECT_EQ(testing::live_allocations(), live) << "allocation " << nth;
        if (!failed) {
            EXPECT_EQ(error, 0);
            break;
        }
        // Only the victim can be hit, so failed is 1 here: the victim must report that count and
        // the others -2.
        EXPECT_EQ(error, hit ? failed : -2) << "allocation " << nth;
    }
}

TEST(Assembly, RefusedMemoryStopsEveryProcess) {
    for_each_group([](const Group& g) {
        for (const Layout layout : {Layout::tiled, Layout::overlapping, Layout::whole}) {
            const Case c{layout, 9, 1, 13, false};
            auto [first, last] = range_of(c.layout, g.rank, g.size, c.n);
            const Piece<double> piece = piece_of<double>(c, g.rank, first, last);
            std::vector<int64_t> parameters(64, 0);
            parameters[40] = first;
            parameters[41] = last;
            sweep_one_process(g, [&] {
                // Declared inside the callback so that each round starts with null outputs and an
                // unset error.
                const int64_t n = c.n, type = c.type, phase = 12;
                int64_t *out_row_pointer = nullptr, *out_columns = nullptr, error = 99;
                double* out_values = nullptr;
                zul_ksv_assemble_csr_full(
                    nullptr, &n, &type, parameters.data(), piece.row_pointer.data(),
                    piece.columns.data(), piece.values.data(), &out_row_pointer, &out_columns,
                    &out_values, nullptr, nullptr, nullptr, &phase, &g.handle, &error);
                // Rank 0 owns what it was handed, even after a failure elsewhere.
                for (void* array :
                     {static_cast<void*>(out_row_pointer), static_cast<void*>(out_columns),
                      static_cast<void*>(out_values)}) {
                    // Without this release the count of live allocations in sweep_one_process
                    // would not return to its starting value.
                    if (array) zul_serv_free(array);
                }
                return error;
            });
        }
        // The right-hand sides.
        std::vector<int64_t> parameters(64, 0);
        // Every process claims all five rows, so each passes 5 * 2 = 10 local values and the
        // contributions overlap completely.
        parameters[40] = 1;
        parameters[41] = 5;
        std::vector<double> local(10, 1.0);
        sweep_one_process(g, [&] {
            const int64_t n = 5, nrhs = 2, type = 11;
            double* complete = nullptr;
            int64_t error = 99;
            zul_ksv_assemble_rhs_full(nullptr, &n, &nrhs, &type, parameters.data(), nullptr,
                                      local.data(), &complete, &g.handle, &error);
            if (complete) zul_serv_free(complete);
            return error;
        });
    });
}

}  // namespace
}  // namespace zul::test
