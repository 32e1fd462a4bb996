// Right-hand sides, solutions, the distributed product and the factor counts against plain loops.
#include <complex>
#include <vector>

#include "platform/cluster/mpi.h"
#include "platform/testing.h"
#include "tests/cluster/cluster.h"
#include "zul/cluster.h"
#include "zul/service.h"

namespace zul::test {
namespace {

// ---- Right-hand sides and solutions --------------------------------------------------------

template <Real R, Index I>
void check_vectors(const Group& g) {
    // The four slots of for_type stand for float, double, complex float and complex double. R is
    // real here, so the last two are filled with 0 and are never chosen.
    const auto assemble_rhs = for_width<I>(
        for_type<R>(zul_ksv_sp_assemble_rhs_full, zul_ksv_assemble_rhs_full, 0, 0),
        for_type<R>(zul_ksv_lp64_sp_assemble_rhs_full, zul_ksv_lp64_assemble_rhs_full, 0, 0));
    const auto distribute =
        for_width<I>(for_type<R>(zul_ksv_sp_distr_sol, zul_ksv_distr_sol, 0, 0),
                     for_type<R>(zul_ksv_lp64_sp_distr_sol, zul_ksv_lp64_distr_sol, 0, 0));
    {
        // The arrays are counted in reals: with type 13 each entry takes two, so w doubles the
        // lengths. A column is 7 * 2 * 1 = 14 reals for type 11 and 28 for type 13.
        for (const I type : {11, 13}) {
            const I n = 7, nrhs = 3, block = 2, w = type == 13 ? 2 : 1;
            const int64_t length = n * block * w;
            // Overlapping ranges, and one empty range when there are several processes.
            I first = I(std::max<int64_t>(1, g.rank * n / g.size));
            // The bounds are one-based, inclusive and counted in blocks. Two processes get 1..3
            // and 3..7 and share row 3. Three get 1..2, an empty range and 4..7, so nobody passes
            // row 3 and it has to come out as zero.
            I last = I((g.rank + 1) * n / g.size);
            if (g.size > 2 && g.rank == 1) first = 3, last = 2;
            std::vector<I> parameters(64, 0);
            parameters[36] = block;
            parameters[40] = first;
            parameters[41] = last;
            // An empty range has last = first - 1, which gives 0 values here. The same count is
            // the distance between columns in the local arrays, while the complete arrays use
            // length.
            const int64_t own = std::max<int64_t>(last - first + 1, 0) * block * w;
            std::vector<R> local(nrhs * own);
            for (int64_t k = 0; k < nrhs; ++k) {
                for (int64_t v = 0; v < own; ++v) {
                    // Each value tells its column, its place in the whole vector and its process.
                    // On two processes with type 11, place 4 of column 0 gets 4 from rank 0 and
                    // 4.5 from rank 1, so the sum must be 8.5.
                    local[k * own + v] = R(1000 * k + (first - 1) * block * w + v + 0.5 * g.rank);
                }
            }
            R* complete = nullptr;
            // A value that the call does not return on success, so an error left unset fails the
            // check below.
            I error = 99;
            assemble_rhs(nullptr, &n, &nrhs, &type, parameters.data(), nullptr, local.data(),
                         &complete, &g.handle, &error);
            ASSERT_EQ(error, 0);
            if (g.root()) {
                std::vector<R> expected(nrhs * length);
                for (int p = 0; p < g.size; ++p) {
                    // These bounds must repeat the ones that each process worked out for itself
                    // above, the empty range of rank 1 included, or the expected sums no longer
                    // describe what was passed.
                    int64_t f = std::max<int64_t>(1, p * n / g.size), l = (p + 1) * n / g.size;
                    if (g.size > 2 && p == 1) f = 3, l = 2;
                    for (int64_t k = 0; k < nrhs; ++k) {
                        for (int64_t v = (f - 1) * block * w; v < l * block * w; ++v) {
                            expected[k * length + v] += 1000 * k + v + 0.5 * p;
                        }
                    }
                }
                // Exact comparison holds even for float: the terms are small multiples of 0.5, so
                // neither they nor their sums are rounded.
                EXPECT_EQ(std::vector<R>(complete, complete + nrhs * length), expected);
            }
            // The solution: rank 0's vectors, each process its rows.
            std::vector<R> solution(g.root() ? nrhs * length : 0), mine(nrhs * own, -1);
            for (size_t v = 0; v < solution.size(); ++v) solution[v] = R(3.0 * v);
            distribute(nullptr, &n, &nrhs, &type, parameters.data(), solution.data(), mine.data(),
                       &g.handle, &error);
            ASSERT_EQ(error, 0);
            for (int64_t k = 0; k < nrhs; ++k) {
                for (int64_t v = 0; v < own; ++v) {
                    // The two strides differ: own for the local columns, length for rank 0's. A
                    // row in two ranges is handed to both processes, where the right-hand sides
                    // were summed.
                    EXPECT_EQ(mine[k * own + v],
                              R(3.0 * (k * length + (first - 1) * block * w + v)));
                }
            }
            // The call allocated this array and the caller owns it, so it goes back through the
            // library's own release function.
            if (g.root()) zul_serv_free(complete);
        }
    }
}

TEST(Vectors, RightHandSidesAreSummedAndSolutionsHandedOut) {
    for_each_group([](const Group& g) {
        check_vectors<double, int64_t>(g);
        check_vectors<float, int32_t>(g);
        check_vectors<float, int64_t>(g);
        check_vectors<double, int32_t>(g);
    });
}

// One bad range on the last rank has to give the error on each process, also on those whose own
// range is valid. In a group of one, the only process is the bad one.
TEST(Vectors, ARangeOutsideTheMatrixIsRefusedEverywhere) {
    for_each_group([](const Group& g) {
        const int64_t n = 4, nrhs = 1, type = 11;
        std::vector<int64_t> parameters(64, 0);
        parameters[40] = 1;
        // The order is 4, so an inclusive last row of 5 is one too many. The local array still has
        // five values, enough for the range that is claimed.
        parameters[41] = g.rank == g.size - 1 ? 5 : 4;
        std::vector<double> local(5);
        double* complete = nullptr;
        int64_t error = 0;
        zul_ksv_assemble_rhs_full(nullptr, &n, &nrhs, &type, parameters.data(), nullptr,
                                  local.data(), &complete, &g.handle, &error);
        EXPECT_EQ(error, -3);
        EXPECT_EQ(complete, nullptr);
    });
}

// ---- The product ---------------------------------------------------------------------------

template <Value T, Index I>
constexpr auto amuxy = [] {
    // The real and the complex product are separate entry points, so the kind of T decides which
    // two of the four slots are filled. The lambda runs at compile time and leaves a plain
    // function pointer.
    if constexpr (Complex<T>) {
        return for_width<I>(
            for_type<T>(0, 0, zul_ksv_sp_c_amuxy_cquarven, zul_ksv_c_amuxy_cquarven),
            for_type<T>(0, 0, zul_ksv_lp64_sp_c_amuxy_cquarven, zul_ksv_lp64_c_amuxy_cquarven));
    } else {
        return for_width<I>(
            for_type<T>(zul_ksv_sp_amuxy_cquarven, zul_ksv_amuxy_cquarven, 0, 0),
            for_type<T>(zul_ksv_lp64_sp_amuxy_cquarven, zul_ksv_lp64_amuxy_cquarven, 0, 0));
    }
}();

/// A matrix of the type as the product takes it: symmetric types store the upper triangle with
/// the diagonal first, here with one diagonal missing.
template <Value T, Index I>
Csr<T, I> product_matrix(int64_t type, int64_t n, Random& random) {
    Csr<T, I> full = random_rows<T, I>(random, n, n, [](int64_t i) { return 1 + i % 4; });
    // Only the symmetric and Hermitian types go on to the triangle below; an unsymmetric matrix
    // keeps its rows as drawn, with no diagonal added.
    if (solver::is_unsymmetric(type)) return full.with_base(1);
    Csr<T, I> upper(n);
    for (int64_t i = 0; i < n; ++i) {
        // Row 2, counted from zero, gets no diagonal, so its first entry, if it has one, lies to
        // the right. A Hermitian diagonal has to be real, hence the real part alone.
        if (i != 2)
            upper.push(i, Complex<T> && solver::is_hermitian(type)
                              ? T(std::real(random.value<T>()) + 2)
                              : random.value<T>() + T(2));
        for (I k = full.start[i]; k < full.start[i + 1]; ++k) {
            // The indices are still zero-based at this point and compare directly with i; the base
            // changes only on return. Entries on or left of the diagonal are dropped.
            if (full.index[k] > i) upper.push(full.index[k], full.values[k]);
        }
        upper.end_row();
    }
    return upper.with_base(1);
}

/// The whole matrix that the stored one stands for.
template <Value T, Index I>
Matrix<T> whole(const Csr<T, I>& a, int64_t type) {
    Matrix<T> d(a.rows, a.rows);
    a.for_each([&](int64_t i, int64_t j, T v) {
        // for_each gives zero-based positions although the matrix is stored one-based. Adding
        // instead of assigning lets a repeated position count as often as it is stored.
        d(i, j) += v;
        // The diagonal is left out of the mirroring, or it would count twice. The mirrored entry
        // is conjugated for Hermitian types and copied for the other symmetric ones.
        if (i != j && !solver::is_unsymmetric(type)) {
            d(j, i) += solver::is_hermitian(type) ? conjugate(v) : v;
        }
    });
    return d;
}

template <Value T, Index I>
void check_product(const Group& g, int64_t type, int64_t n, int64_t nrhs) {
    // The seed depends on the order and type alone, so each process builds the same matrix and x
    // without any communication.
    Random random(17 * n + type);
    const Csr<T, I> a = product_matrix<T, I>(type, n, random);
    const Matrix<T> d = whole(a, type);
    std::vector<T> x = random.vector<T>(n * nrhs), y(n * nrhs, T(7));
    // The product gets x through a writable pointer, so the check works from a copy taken before
    // the call.
    const std::vector<T> x_in = x;
    // Room for what each process is dealt.
    const int64_t room = n * (nrhs / g.size + 2);
    // The other ranks start from zeros, so correct results depend on rank 0's vectors reaching
    // them. For n = 3, 10 vectors and 4 processes the room is 3 * (2 + 2) = 12 values, four
    // vectors where an even deal gives at most three.
    if (!g.root()) x.assign(room, T(0)), y.assign(room, T(0));
    std::vector<T> work(n);
    const I order = I(n), vectors = I(nrhs), matrix_type = I(type), processes = I(g.size);
    I status = 5;
    if (!g.root()) {
        // The product's opening broadcast, taken before the call.
        int64_t one = 0;
        const cluster::Communicator<I> comm(g.handle);
        // Collective calls must come in the same order on all ranks. Rank 0 makes this broadcast
        // inside the product, so the others have to match it first; without it their next
        // collective would pair with the wrong one. The received value is not used.
        comm.broadcast(&one, 1);
    }
    amuxy<T, I>(&status, &order, &vectors, &matrix_type, &processes, nullptr, a.start.data(),
                a.index.data(), a.values.data(), x.data(), y.data(), work.data(), &g.handle);
    EXPECT_EQ(status, 0);
    // The finished product is collected in rank 0's y, so the other ranks have nothing more to
    // compare.
    if (!g.root()) return;
    double worst = 0;
    for (int64_t k = 0; k < nrhs; ++k) {
        for (int64_t i = 0; i < n; ++i) {
            // All four value types are summed in complex double, so the reference carries less
            // rounding than a single-precision product. The one bound of 1e-4 below is wide enough
            // for those.
            std::complex<double> sum = 0;
            for (int64_t j = 0; j < n; ++j) {
                sum += std::complex<double>(d(i, j)) * std::complex<double>(x_in[k * n + j]);
            }
            worst = std::max(worst, std::abs(sum - std::complex<double>(y[k * n + i])));
        }
    }
    EXPECT_LT(worst, 1e-4) << "type " << type << " n " << n << " vectors " << nrhs;
}

TEST(Product, EqualsAPlainProductForEachType) {
    for_each_group([](const Group& g) {
        for (const int64_t nrhs : {1, 2, 5, 10}) {
            // For the symmetric types n = 3 leaves the last row empty, since row 2 has neither a
            // diagonal nor anything to its right; n = 1 is a lone diagonal entry.
            for (const int64_t n : {1, 3, 30}) {
                check_product<double, int64_t>(g, 11, n, nrhs);
                check_product<double, int32_t>(g, -2, n, nrhs);
                check_product<float, int64_t>(g, 2, n, nrhs);
                check_product<complex_double, int64_t>(g, 13, n, nrhs);
                check_product<complex_double, int32_t>(g, -4, n, nrhs);
                check_product<complex_float, int32_t>(g, 6, n, nrhs);
                check_product<float, int32_t>(g, 11, n, nrhs);
                check_product<complex_float, int64_t>(g, 4, n, nrhs);
            }
        }
    });
}

TEST(Product, RefusesValuesThatOneProcessDoesNotShare) {
    const int64_t n = 6;
    Random random(3);
    const Csr<double, int64_t> a = product_matrix<double, int64_t>(11, n, random);
    // The order, vector count and type of the last process; the others pass {n, 1, 11}.
    const int64_t cases[][3] = {{n + 1, 1, 11}, {n, 2, 11}, {n, 0, 11}, {n, 1, 2}};
    for_each_group([&](const Group& g) {
        // A single process has no other to disagree with, so there is nothing to refuse.
        if (g.size == 1) return;
        for (const auto& c : cases) {
            const bool last = g.rank == g.size - 1;
            const int64_t order = last ? c[0] : n, vectors = last ? c[1] : 1,
                          type = last ? c[2] : 11, processes = g.size;
            // Room for 24 values covers the largest case that any process claims, an order of 7 or
            // two vectors of 6, so the wrong arguments still describe memory that exists.
            std::vector<double> x(4 * n, 1.0), y(4 * n, 7.0), work(4 * n);
            int64_t status = 5;
            // The same opening broadcast as in check_product: it has to be matched even though the
            // call is going to be refused.
            if (!g.root()) {
                int64_t one = 0;
                const cluster::Communicator<int64_t> comm(g.handle);
                comm.broadcast(&one, 1);
            }
            zul_ksv_amuxy_cquarven(&status, &order, &vectors, &type, &processes, nullptr,
                                   a.start.data(), a.index.data(), a.values.data(), x.data(),
                                   y.data(), work.data(), &g.handle);
            // The processes with consistent arguments must report the refusal too, or they would
            // go on into a product that the last rank has left.
            EXPECT_EQ(status, -3) << c[0] << " " << c[1] << " " << c[2];
        }
    });
}

// ---- Factor counts -------------------------------------------------------------------------

template <Index I>
void check_counts(const Group& g, const Csr<double, I>& pattern, uint64_t seed) {
    const int64_t n = pattern.rows;
    Random random(seed);
    std::vector<I> ordering(n), inverse(n);
    std::iota(ordering.begin(), ordering.end(), I(1));
    // A shuffle from the end downwards swaps each place with one at or before it, so ordering
    // remains a permutation of 1..n.
    for (int64_t k = n - 1; k > 0; --k) std::swap(ordering[k], ordering[random.below(k + 1)]);
    // ordering maps a new position to the old row and inverse maps back, both one-based: ordering
    // {3, 1, 2} gives inverse {2, 3, 1}.
    for (int64_t k = 0; k < n; ++k) inverse[ordering[k] - 1] = I(k + 1);
    // Plain symbolic elimination on sets, in new positions.
    std::vector<std::vector<int64_t>> column(n);
    pattern.for_each([&](int64_t i, int64_t j, double) {
        const int64_t pi = inverse[i] - 1, pj = inverse[j] - 1;
        // The pattern holds both triangles, so each off-diagonal pair is met twice, and just one
        // of the two lies below the diagonal in the new order. The diagonal itself is skipped and
        // counted separately.
        if (pi > pj) column[pj].push_back(pi);
    });
    std::vector<I> parent(n, 0), row_counts(n, 0), column_counts(n, 0);
    int64_t total = 0;
    // Columns go in ascending order because each passes its rows on to a later one, so a column is
    // complete when its turn comes. With below-diagonal rows {2, 3}, {3}, {}, {} column 2 gains
    // row 3; the column counts are 3, 2, 2, 1, the total 8 and the row counts 0, 0, 1, 3.
    for (int64_t j = 0; j < n; ++j) {
        std::sort(column[j].begin(), column[j].end());
        // Rows handed up by several children may repeat, and a repeated row would be counted more
        // than once.
        column[j].erase(std::unique(column[j].begin(), column[j].end()), column[j].end());
        column_counts[j] = I(column[j].size() + 1);
        total += column_counts[j];
        // Row counts leave the diagonal out, while the column counts above include it with their +
        // 1.
        for (int64_t i : column[j]) ++row_counts[i];
        if (column[j].empty()) continue;
        // The parent is the first row below the diagonal, stored one-based; a root keeps 0. In the
        // example above the parents are 3, 4, 4, 0.
        parent[j] = I(column[j][0] + 1);
        auto& up = column[column[j][0]];
        // The first row is skipped because it is the parent's own diagonal. The parent always lies
        // after j, so up is a different vector and growing it leaves the iterators into column[j]
        // valid.
        up.insert(up.end(), column[j].begin() + 1, column[j].end());
    }
    I out_total = -1, status = 0;
    std::vector<I> out_rows(n, -1), out_columns(n, -1);
    const I order = I(n);
    // Only rank 0 passes the pattern and receives counts. The others enter through the slave
    // function with just the order, and both sides have to call for the exchange to complete.
    if (g.root()) {
        auto lnnt = for_width<I>(zul_ksv_lnnt_cquarven, zul_ksv_lp64_lnnt_cquarven);
        lnnt(&order, pattern.start.data(), pattern.index.data(), ordering.data(), inverse.data(),
             parent.data(), &out_total, out_rows.data(), out_columns.data(), nullptr, &status,
             &g.handle);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out_total, total);
        EXPECT_EQ(out_rows, row_counts);
        EXPECT_EQ(out_columns, column_counts);
    } else {
        auto lnnt = for_width<I>(zul_ksv_lnnt_cquarven_slave, zul_ksv_lp64_lnnt_cquarven_slave);
        lnnt(&order, &g.handle);
    }
}

/// Both triangles of a symmetric pattern, one-based, with the diagonal.
template <Index I>
Csr<double, I> symmetric_pattern(int64_t n, uint64_t seed) {
    Random random(seed);
    Matrix<double> d(n, n);
    for (int64_t i = 0; i < n; ++i) {
        d(i, i) = 1;
        for (int k = 0; k < 2; ++k) {
            // The draw may hit i itself or a pair already set; the entry is then written again, so
            // a row can have fewer than two new neighbours. Setting both positions keeps the
            // pattern symmetric.
            const int64_t j = random.below(n);
            d(i, j) = d(j, i) = 1;
        }
    }
    return Csr<double, I>::from_dense(d).with_base(1);
}

TEST(FactorCounts, RefusedMemoryReachesRankZero) {
    const Csr<double, int64_t> pattern = laplacian<double, int64_t>(6, 6).with_base(1);
    const int64_t n = pattern.rows;
    std::vector<int64_t> ordering(n), parent(n);
    std::iota(ordering.begin(), ordering.end(), 1);
    // The parents form a single chain, 2, 3, ..., n, with 0 for the last column. The ordering is
    // the identity and hence its own inverse, so one array is passed for both.
    for (int64_t i = 0; i < n; ++i) parent[i] = i + 1 < n ? i + 2 : 0;
    for_each_group([&](const Group& g) {
        // Each round lets one more allocation succeed on the last rank before one is refused. The
        // loop ends with the first round in which the call finishes without reaching the refused
        // one.
        for (int64_t nth = 1;; ++nth) {
            const int64_t live = testing::live_allocations();
            if (g.rank == g.size - 1) testing::refuse_allocation(nth);
            const int64_t refused = testing::refused_allocations();
            int64_t total = 0, status = 0;
            std::vector<int64_t> rows(n), columns(n);
            if (g.root()) {
                zul_ksv_lnnt_cquarven(&n, pattern.start.data(), pattern.index.data(),
                                      ordering.data(), ordering.data(), parent.data(), &total,
                                      rows.data(), columns.data(), nullptr, &status, &g.handle);
            } else {
                zul_ksv_lnnt_cquarven_slave(&n, &g.handle);
            }
            const bool hit = testing::refused_allocations() > refused;
            // The refusal is switched off before the group sum, so that one still pending cannot
            // strike outside the call under test.
            testing::refuse_allocation(0);
            // Only the last rank knows whether its allocation was refused. The sum tells the
            // others, so that all expect the same status and leave the loop in the same round;
            // otherwise their collective calls would no longer match.
            const int64_t failed = group_sum(g, hit);
            // Memory has to be given back on each rank, whether the call succeeded or was cut
            // short.
            EXPECT_EQ(testing::live_allocations(), live);
            if (g.root()) {
                EXPECT_EQ(status, failed ? -2 : 0) << "allocation " << nth;
            }
            if (!failed) break;
        }
    });
}

TEST(FactorCounts, AnOrderThatOneProcessDoesNotShareIsRefused) {
    const Csr<double, int64_t> pattern = laplacian<double, int64_t>(6, 6).with_base(1);
    const int64_t n = pattern.rows;
    std::vector<int64_t> ordering(n), parent(n);
    std::iota(ordering.begin(), ordering.end(), 1);
    for (int64_t i = 0; i < n; ++i) parent[i] = i + 1 < n ? i + 2 : 0;
    // The order of rank 0 and of the last process; every other process passes n.
    const std::pair<int64_t, int64_t> cases[] = {{n, n + 1}, {n, 0}, {0, n}};
    for_each_group([&](const Group& g) {
        if (g.size == 1) return;
        for (const auto& [root_order, last_order] : cases) {
            const int64_t live = testing::live_allocations();
            int64_t total = -1, status = 0;
            std::vector<int64_t> rows(n), columns(n);
            if (g.root()) {
                zul_ksv_lnnt_cquarven(&root_order, pattern.start.data(), pattern.index.data(),
                                      ordering.data(), ordering.data(), parent.data(), &total,
                                      rows.data(), columns.data(), nullptr, &status, &g.handle);
                EXPECT_EQ(status, -3) << root_order << " " << last_order;
                // The total starts at -1, so 0 shows that a refused call still writes it.
                EXPECT_EQ(total, 0);
            } else {
                // In groups of three or more the middle ranks pass n, so the odd value may sit on
                // rank 0 or on the last rank alone.
                const int64_t order = g.rank == g.size - 1 ? last_order : n;
                zul_ksv_lnnt_cquarven_slave(&order, &g.handle);
            }
            EXPECT_EQ(testing::live_allocations(), live);
        }
    });
}

TEST(FactorCounts, EqualAPlainSymbolicElimination) {
    for_each_group([](const Group& g) {
        // The first seed draws the pattern and the second the ordering, so the two are independent
        // of each other.
        check_counts(g, symmetric_pattern<int64_t>(450, 1), 2);
        check_counts(g, symmetric_pattern<int32_t>(250, 3), 4);
        check_counts(g, laplacian<double, int64_t>(9, 9).with_base(1), 5);
        check_counts(g, laplacian<double, int32_t>(1).with_base(1), 6);
        check_counts(g, symmetric_pattern<int64_t>(2, 7), 8);
    });
}

}  // namespace
}  // namespace zul::test

namespace zul::test {
namespace {

// ---- The row merge and the table ------------------------------------------------------------

template <Real R, Index I>
void check_merge() {
    const auto merge =
        for_width<I>(for_type<R>(zul_ksv_sp_consrt_string, zul_ksv_consrt_string, 0, 0),
                     for_type<R>(zul_ksv_lp64_sp_consrt_string, zul_ksv_lp64_consrt_string, 0, 0));
    // Row 0 of two sources: source 0 passes columns 3, 1; source 1 passes 2 and 3.
    // Row 1: source 0 nothing; source 1 passes 5, 2, 5.
    const I offsets[2] = {0, 2}, rows[6] = {0, 2, 2, 0, 2, 5};
    // Source s starts at offsets[s], and its row r runs from rows[s * stride + r] to the next
    // bound. Row 1 of source 1 has the bounds 2 and 5 past offset 2: places 4 to 6, columns 5, 2,
    // 5. The stride is 3 because two rows need three bounds.
    const I columns[7] = {3, 1, 2, 3, 5, 2, 5};
    // Powers of two make each sum reveal its terms: column 3 of row 0 is 1 + 8 = 9, and column 5
    // of row 1 is 16 + 64 = 80.
    const R values[7] = {1, 2, 4, 8, 16, 32, 64};
    I merged[8];
    R merged_values[8];
    const I sources = 2, stride = 3, type = 11;
    I row = 0, count = 0;
    EXPECT_EQ(merge(&row, nullptr, merged, merged_values, &count, offsets, rows, columns, values,
                    &sources, &stride, &type, 1),
              3);
    EXPECT_EQ((std::vector<I>(merged, merged + 3)), (std::vector<I>{3, 1, 2}));
    EXPECT_EQ((std::vector<R>(merged_values, merged_values + 3)), (std::vector<R>{9, 2, 4}));
    row = 1;
    EXPECT_EQ(merge(&row, nullptr, merged, merged_values, &count, offsets, rows, columns, values,
                    &sources, &stride, &type, 1),
              2);
    // The count is that of this row alone, not 3 + 2 carried on from the first call.
    EXPECT_EQ(count, 2);
    EXPECT_EQ((std::vector<I>(merged, merged + 2)), (std::vector<I>{2, 5}));
    EXPECT_EQ((std::vector<R>(merged_values, merged_values + 2)), (std::vector<R>{32, 80}));
}

TEST(Merge, SumsEqualColumnsAndInsertsTheOthers) {
    check_merge<double, int64_t>();
    check_merge<float, int64_t>();
    check_merge<double, int32_t>();
    check_merge<float, int32_t>();
}

/// The exchanges with 64-bit counts, cut into pieces of three elements as they are beyond the
/// 32-bit range: every one delivers what a plain copy would, to and from a root that is not 0.
TEST(Table, ExchangesInPiecesDeliverEverything) {
    for_each_group([](const Group& g) {
        const cluster::Communicator<int64_t> comm(g.handle);
        const int P = g.size, rank = g.rank, root = P - 1;
        // Ten values now travel as 3, 3, 3 and 1, so a short last piece is covered as well. The
        // limit outlasts this block and has to be reset at the end.
        testing::set_message_piece_limit(3);
        const auto ramp = [](int64_t count, double from) {
            std::vector<double> v(count);
            for (int64_t i = 0; i < count; ++i) v[i] = from + double(i);
            return v;
        };
        std::vector<double> data = rank == root ? ramp(10, 0) : std::vector<double>(10, -1);
        comm.broadcast(data.data(), 10, root);
        EXPECT_EQ(data, ramp(10, 0));

        // Steps of 100 between ranks keep the values apart, so a misplaced block shows whose it
        // was. For three processes element i of the sum is 300 + 3i.
        const std::vector<double> mine = ramp(10, 100.0 * rank);
        std::vector<double> sum(10, 0);
        for (int p = 0; p < P; ++p) {
            for (int64_t i = 0; i < 10; ++i) sum[i] += 100.0 * p + double(i);
        }
        std::vector<double> reduced(10, -1), all(10, -1);
        comm.reduce_sum(mine.data(), reduced.data(), 10, root);
        if (rank == root) {
            EXPECT_EQ(reduced, sum);
        }
        comm.allreduce_sum(mine.data(), all.data(), 10);
        EXPECT_EQ(all, sum);

        std::vector<double> gathered(7 * P, -1), expected;
        comm.allgather(mine.data(), gathered.data(), 7);
        for (int p = 0; p < P; ++p) {
            for (int64_t i = 0; i < 7; ++i) expected.push_back(100.0 * p + double(i));
        }
        EXPECT_EQ(gathered, expected);

        // Process p's block of p + 4 values, one unused slot before each block.
        std::vector<int64_t> counts(P), displacements(P);
        int64_t length = 0;
        // Three processes give counts 4, 5, 6, displacements 1, 6, 12 and a length of 18. Slots 0,
        // 5 and 11 belong to no block and keep their -1, so the comparison with spread also
        // catches writes between the blocks.
        for (int p = 0; p < P; ++p) {
            counts[p] = p + 4;
            displacements[p] = length + 1;
            length += counts[p] + 1;
        }
        std::vector<double> spread(length, -1);
        for (int p = 0; p < P; ++p) {
            for (int64_t i = 0; i < counts[p]; ++i) spread[displacements[p] + i] = 100.0 * p + i;
        }
        const std::vector<double> own = ramp(counts[rank], 100.0 * rank);
        for (const bool in_place : {false, true}) {
            std::vector<double> at_root(length, -1);
            if (in_place && rank == root) {
                std::copy(own.begin(), own.end(), at_root.begin() + displacements[root]);
            }
            // In the in-place round the root sends from the very place where its block belongs in
            // the receive buffer, so the gather must leave those values intact.
            const double* send =
                in_place && rank == root ? at_root.data() + displacements[root] : own.data();
            comm.gatherv(send, counts[rank], at_root.data(), counts.data(), displacements.data(),
                         root);
            if (rank == root) {
                EXPECT_EQ(at_root, spread) << "in place " << in_place;
            }
        }
        std::vector<double> block(counts[rank], -1);
        // The send buffer matters on the root alone; the other ranks pass null.
        comm.scatterv(rank == root ? spread.data() : nullptr, counts.data(), displacements.data(),
                      block.data(), counts[rank], root);
        EXPECT_EQ(block, ramp(counts[rank], 100.0 * rank));

        if (P > 1) {
            const int next = (rank + 1) % P, previous = (rank + P - 1) % P;
            std::vector<double> in(10, -1);
            // Even ranks send first and odd ranks receive first, so a blocking send finds a
            // waiting receiver. In an odd-sized ring the last rank and rank 0 both send first,
            // which resolves once rank 1 has taken rank 0's message.
            if (rank % 2 == 0) {
                comm.send(mine.data(), 10, next, 5);
                comm.receive(in.data(), 10, previous, 5);
            } else {
                comm.receive(in.data(), 10, previous, 5);
                comm.send(mine.data(), 10, next, 5);
            }
            EXPECT_EQ(in, ramp(10, 100.0 * previous));
        }
        testing::set_message_piece_limit(0);
    });
}

TEST(Table, PointToPointSplitAndFree) {
    for_each_group([](const Group& g) {
        const auto* table = zul_serv_get_mpi_wrappers();
        // The table holds untyped function pointers. The null pointer passed as type is never
        // followed; it only names the signature that the slot is cast to.
        const auto slot = [&](auto* type, int index) {
            return reinterpret_cast<decltype(type)>(table->slot[index]);
        };
        int64_t part = 0;
        // Halves of the group, ranked backwards.
        slot((zul_mpi_comm_split_t*)nullptr, zul_mpi_comm_split)(g.handle, g.rank % 2, -g.rank,
                                                                 &part);
        ASSERT_NE(part, 0);
        int rank = -1, size = 0;
        slot((zul_mpi_comm_rank_t*)nullptr, zul_mpi_comm_rank)(part, &rank);
        slot((zul_mpi_comm_size_t*)nullptr, zul_mpi_comm_size)(part, &size);
        // The even half is the larger one when the size is odd: five processes split into (5 + 1)
        // / 2 = 3 and 5 / 2 = 2. The handle -1 stands for a single process, whose part has size 1.
        EXPECT_EQ(size, g.handle == -1 ? 1 : (g.size + 1 - g.rank % 2) / 2);
        if (g.handle != -1) {
            // The negated rank as key reverses the order: of the even ranks 0, 2, 4 in a group of
            // five, rank 4 becomes 0 and rank 0 becomes 2.
            EXPECT_EQ(rank, size - 1 - g.rank / 2);
        }
        // A ring over the whole group, in both forms.
        if (g.size > 1) {
            const int next = (g.rank + 1) % g.size, previous = (g.rank + g.size - 1) % g.size;
            std::vector<double> out(5, g.rank), in(5, -1);
            // The same even and odd order as in the ring above avoids a deadlock. The send goes
            // through the table and the receive through the exported function, so the two must
            // agree on type, tag and handle.
            if (g.rank % 2 == 0) {
                slot((zul_mpi_send_t*)nullptr, zul_mpi_send)(out.data(), 5, ZUL_MPI_DOUBLE, next, 3,
                                                             g.handle);
                zul_cksv_cksv_mpi_recv(in.data(), 5, ZUL_MPI_DOUBLE, previous, 3, g.handle,
                                       nullptr);
            } else {
                zul_cksv_cksv_mpi_recv(in.data(), 5, ZUL_MPI_DOUBLE, previous, 3, g.handle,
                                       nullptr);
                slot((zul_mpi_send_t*)nullptr, zul_mpi_send)(out.data(), 5, ZUL_MPI_DOUBLE, next, 3,
                                                             g.handle);
            }
            EXPECT_EQ(in, std::vector<double>(5, previous));
        }
        EXPECT_EQ(slot((zul_mpi_comm_free_t*)nullptr, zul_mpi_comm_free)(&part), 0);
        EXPECT_EQ(slot((zul_mpi_comm_from_handle_t*)nullptr, zul_mpi_comm_from_handle)(-1), -1);
    });
}

}  // namespace
}  // namespace zul::test
