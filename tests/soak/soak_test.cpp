// Several application threads call different areas at once, each on its own data, and every
// result must equal the one that the same call gave while it ran alone. ZUL_SOAK_SECONDS=n keeps
// the threads at it for n seconds; without it each thread makes a few rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/machine.h"
#include "tests/support/sparse.h"
#include "zul/zul.h"

namespace zul::test {
namespace {

using Result = std::vector<double>;

/// One kind of call on data of its own. run() repeats the whole call, set-up included, and gives
/// what it computed; it fails the test on a bad status.
struct Job {
    std::string name;
    // A run must hand back a non-empty result and must leave the captured operands unchanged. It
    // is called once alone on the main thread and then again and again from one other thread, and
    // each result is compared with the first.
    std::function<Result()> run;
};

// ---- Dense products and factorizations ----------------------------------------------------------

Job dense_product(uint64_t seed) {
    const int64_t n = 256;
    Random random(seed);
    auto a = std::make_shared<Matrix<double>>(Matrix<double>::random(random, n, n));
    auto b = std::make_shared<Matrix<double>>(Matrix<double>::random(random, n, n));
    // The closure copies n and the shared pointers, so the operands outlive this function and stay
    // the same from round to round. Only c is new in each run.
    return {"dgemm", [=] {
                Matrix<double> c(n, n);
                const double one = 1, zero = 0;
                zul_blas_dgemm("N", "T", &n, &n, &n, &one, a->data(), &a->ld, b->data(), &b->ld,
                               &zero, c.data(), &c.ld);
                return c.values;
            }};
}

/// The LU factors with their pivots, and the Cholesky factor of A A^T + n I.
Job dense_factorizations(uint64_t seed) {
    const int64_t n = 300;
    Random random(seed);
    auto a = std::make_shared<Matrix<double>>(Matrix<double>::random(random, n, n));
    return {"dgetrf and dpotrf", [=] {
                // The factorization overwrites its argument with L and U, so it works on a copy.
                // The product further down, and the next round, still need the matrix as it was
                // drawn.
                Matrix<double> lu = *a;
                std::vector<int64_t> pivots(n);
                // The start value -1 is not success, so a factorization that never wrote info
                // would fail the check after it.
                int64_t info = -1;
                zul_lapack_dgetrf(&n, &n, lu.data(), &lu.ld, pivots.data(), &info);
                EXPECT_EQ(info, 0);
                Matrix<double> spd(n, n);
                const double one = 1, zero = 0;
                zul_blas_dgemm("N", "T", &n, &n, &n, &one, a->data(), &a->ld, a->data(), &a->ld,
                               &zero, spd.data(), &spd.ld);
                // A A^T has no negative eigenvalue, so adding n to the diagonal lifts each of them
                // to about 300 or more. The Cholesky factorization then cannot meet a pivot that
                // is not positive, whatever the seed.
                for (int64_t i = 0; i < n; ++i) spd(i, i) += n;
                zul_lapack_dpotrf("L", &n, spd.data(), &spd.ld, &info);
                EXPECT_EQ(info, 0);
                Result result = lu.values;
                // Pivots join the result as doubles. One different pivot row changes an entry by
                // at least 1, and even beside a largest entry of a few hundred that is far above
                // the allowed 2.2e-13.
                result.insert(result.end(), pivots.begin(), pivots.end());
                // Only the lower triangle holds the factor. With "L" the routine leaves the strict
                // upper triangle alone, so those places still hold A A^T and are left out.
                for (int64_t j = 0; j < n; ++j) {
                    for (int64_t i = j; i < n; ++i) result.push_back(spd(i, j));
                }
                return result;
            }};
}

Job dense_qr(uint64_t seed) {
    const int64_t m = 400, n = 160;
    Random random(seed);
    auto a = std::make_shared<Matrix<double>>(Matrix<double>::random(random, m, n));
    return {"zgeqrf", [=] {
                // The complex QR of A + iA/2, stored as pairs.
                std::vector<complex_double> qr(m * n);
                // The input is built afresh in each round, since the factorization replaces it
                // with R and the reflectors. Each entry is the real one times 1 + i/2, so the
                // matrix has the rank of A.
                for (int64_t k = 0; k < m * n; ++k) qr[k] = {a->values[k], a->values[k] / 2};
                std::vector<complex_double> tau(n), work(1);
                // A workspace length of -1 makes the first call a query. It writes the best length
                // to work[0] and leaves the matrix alone, so the second call can start from the
                // same data.
                int64_t info = -1, query = -1;
                zul_lapack_zgeqrf(&m, &n, qr.data(), &m, tau.data(), work.data(), &query, &info);
                int64_t lwork = static_cast<int64_t>(work[0].real());
                work.resize(lwork);
                zul_lapack_zgeqrf(&m, &n, qr.data(), &m, tau.data(), work.data(), &lwork, &info);
                EXPECT_EQ(info, 0);
                Result result;
                // Each complex number becomes two doubles, real part first, because a Result holds
                // only doubles. The entries of tau are not part of the comparison.
                for (const complex_double& x : qr)
                    result.insert(result.end(), {x.real(), x.imag()});
                return result;
            }};
}

// ---- Sparse products and solves -----------------------------------------------------------------

/// y = A x and z = L^-1 y for a grid Laplacian A and its lower triangle L, on a handle that is
/// prepared for both.
Job sparse_product_and_solve(uint64_t seed) {
    auto a = std::make_shared<Csr<double>>(laplacian<double>(120, 90));
    Random random(seed);
    auto x = std::make_shared<Result>(random.vector(a->rows));
    return {
        "sparse mv and trsv", [=] {
            // The triangle is declared before the handles and lives until both are destroyed, so
            // the arrays given to the create call stay valid for as long as the handle is in use.
            Csr<double> lower = a->lower();
            sparse_matrix *whole = nullptr, *triangle = nullptr;
            const int32_t n = a->rows;
            // Row starts and row ends are separate arguments. One array of n + 1 offsets serves as
            // both, because row r ends where row r + 1 starts, and so the ends are the same array
            // moved by one.
            EXPECT_EQ(
                zul_sparse_d_create_csr_i4(&whole, 0, n, n, a->start.data(), a->start.data() + 1,
                                           a->index.data(), a->values.data()),
                0);
            EXPECT_EQ(zul_sparse_d_create_csr_i4(&triangle, 0, n, n, lower.start.data(),
                                                 lower.start.data() + 1, lower.index.data(),
                                                 lower.values.data()),
                      0);
            const sparse_descriptor general{ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL,
                                            ZUL_SPARSE_NON_UNIT};
            const sparse_descriptor lower_part{ZUL_SPARSE_TRIANGULAR, ZUL_SPARSE_LOWER,
                                               ZUL_SPARSE_NON_UNIT};
            const int plain = ZUL_SPARSE_NO_TRANSPOSE;
            // The hints come before the optimize calls, so that each handle is prepared for the
            // operation and the descriptor it is about to be used with.
            EXPECT_EQ(zul_sparse_set_mv_hint_i4(whole, plain, general, 10), 0);
            EXPECT_EQ(zul_sparse_set_trsv_hint_i4(triangle, plain, lower_part, 10), 0);
            EXPECT_EQ(zul_sparse_optimize_i4(whole), 0);
            EXPECT_EQ(zul_sparse_optimize_i4(triangle), 0);
            Result y(n), z(n);
            EXPECT_EQ(zul_sparse_d_mv_i4(plain, 1.0, whole, general, x->data(), 0.0, y.data()), 0);
            // The solve takes the product y as its right-hand side, so a wrong product shows in z
            // as well as in y.
            EXPECT_EQ(zul_sparse_d_trsv_i4(plain, 1.0, triangle, lower_part, y.data(), z.data()),
                      0);
            // Both handles are made and destroyed within the round, so the threads also overlap in
            // creating, preparing and releasing them, not just in the arithmetic.
            zul_sparse_destroy_i4(triangle);
            zul_sparse_destroy_i4(whole);
            y.insert(y.end(), z.begin(), z.end());
            return y;
        }};
}

/// The legacy interface's product with a CSR matrix, one-based, and its triangular solve.
Job legacy_sparse(uint64_t seed) {
    Random random(seed);
    // The offsets and column indices are shifted to base one here, once for both routines. This
    // has to match the F in the "GLNF" descriptor below.
    auto a = std::make_shared<Csr<double, int64_t>>(
        dominant_csr<double, int64_t>(random, 20000, 6).with_base(1));
    auto x = std::make_shared<Result>(random.vector(a->rows));
    return {"spblas csrmv and csrtrsv", [=] {
                const int64_t n = a->rows;
                const double one = 1, zero = 0;
                Result y(n), z(n);
                // The two calls order their arrays differently. This one takes the column indices
                // before the row starts, while the triangular solve takes the row starts before
                // the column indices, so its argument list cannot be copied from here.
                zul_spblas_zul_dcsrmv("N", &n, &n, &one, "GLNF", a->values.data(), a->index.data(),
                                      a->start.data(), a->start.data() + 1, x->data(), &zero,
                                      y.data());
                // The solve is given the whole matrix, and "L" restricts it to the lower triangle.
                // No separate triangle is built, unlike in sparse_product_and_solve.
                zul_spblas_zul_dcsrtrsv("L", "N", "N", &n, a->values.data(), a->start.data(),
                                        a->index.data(), y.data(), z.data());
                y.insert(y.end(), z.begin(), z.end());
                return y;
            }};
}

// ---- The direct solver --------------------------------------------------------------------------

/// Analysis, Cholesky factor and solve of a 3-D grid Laplacian, through the 64-bit entry.
Job direct_solver(uint64_t seed) {
    // The matrix is symmetric, so the solver is given only its upper triangle with the diagonal,
    // in base one.
    auto upper = std::make_shared<Csr<double, int64_t>>(
        laplacian<double, int64_t>(18, 17, 16).upper().with_base(1));
    Random random(seed);
    auto b = std::make_shared<Result>(random.vector(upper->rows));
    return {"direct solver", [=] {
                // The handle starts as zeros in each round, which marks it as new to the solver.
                // The release call has to be given the same array, because the solver keeps its
                // state there between calls.
                void* handle[64] = {};
                int64_t parameters[64] = {};
                const int64_t one = 1, positive_definite = 2, all_phases = 13, release = -1,
                              quiet = 0, n = upper->rows;
                // Both statuses start at 99, so a call that never writes its status fails the
                // check. They are separate variables, so that the release cannot overwrite what
                // the solve reported.
                int64_t error = 99, release_error = 99;
                Result x(n);
                zul_ksv_quarven(handle, &one, &one, &positive_definite, &all_phases, &n,
                                upper->values.data(), upper->start.data(), upper->index.data(),
                                nullptr, &one, parameters, &quiet, b->data(), x.data(), &error);
                // The release passes null for the matrix, the right-hand side and the solution. It
                // comes before the checks and does not depend on the status of the solve.
                zul_ksv_quarven(handle, &one, &one, &positive_definite, &release, &n, nullptr,
                                nullptr, nullptr, nullptr, &one, parameters, &quiet, nullptr,
                                nullptr, &release_error);
                EXPECT_EQ(error, 0);
                EXPECT_EQ(release_error, 0);
                return x;
            }};
}

// ---- Graph products -----------------------------------------------------------------------------

/// w = A u and C = A A over plus-times with floats. Every row of A has an entry, so w stays dense.
Job graph_products(uint64_t seed) {
    Random random(seed);
    auto a = std::make_shared<Csr<float>>(dominant_csr<float>(random, 30000, 8));
    auto u = std::make_shared<std::vector<float>>(random.vector<float>(a->cols));
    return {
        "graph mxv and mxm", [=] {
            // A failed check is recorded but does not stop the run, so the code after it must cope
            // with outputs that were never filled in.
            const auto check = [](zul_graph_status status) {
                EXPECT_EQ(status, ZUL_GRAPH_SUCCESS);
            };
            zul_graph_matrix_t matrix = nullptr, square = nullptr;
            zul_graph_vector_t input = nullptr, output = nullptr;
            check(zul_graph_matrix_create_internal(&matrix));
            check(zul_graph_matrix_create_internal(&square));
            check(zul_graph_vector_create_internal(&input));
            check(zul_graph_vector_create_internal(&output));
            // The type codes must agree with the arrays of Csr<float>: 32-bit offsets, 32-bit
            // column indices and float values. The arrays are owned by the captured matrix, which
            // outlives the handle.
            check(zul_graph_matrix_set_csr_internal(
                matrix, a->rows, a->cols, a->start.data(), ZUL_GRAPH_INT32, a->index.data(),
                ZUL_GRAPH_INT32, a->values.data(), ZUL_GRAPH_FP32));
            check(zul_graph_vector_set_dense_internal(input, a->cols, u->data(), ZUL_GRAPH_FP32));
            // With no mask, no accumulator and no descriptor, the output is simply A u. The same
            // holds for the product below, which passes one handle as both factors.
            check(zul_graph_mxv_internal(output, nullptr, ZUL_GRAPH_ACCUMULATOR_NONE,
                                         ZUL_GRAPH_PLUS_TIMES_FP32, matrix, input, nullptr, 0, 0));
            check(zul_graph_mxm_internal(square, nullptr, ZUL_GRAPH_ACCUMULATOR_NONE,
                                         ZUL_GRAPH_PLUS_TIMES_FP32, matrix, matrix, nullptr, 0, 0));
            Result result;
            int64_t length = 0;
            void* values = nullptr;
            check(zul_graph_vector_get_dense_internal(output, &length, &values, nullptr));
            // If the vector could not be read, values stays null and the loop is skipped. The
            // result is then shorter than the lone one, which difference() reports as infinity.
            for (int64_t i = 0; values && i < length; ++i) {
                result.push_back(static_cast<const float*>(values)[i]);
            }
            int64_t rows = 0;
            void *pointers = nullptr, *indices = nullptr, *products = nullptr;
            check(zul_graph_matrix_get_csr_internal(square, &rows, nullptr, &pointers, nullptr,
                                                    &indices, nullptr, &products, nullptr));
            // The type outputs of the call above are passed as null, so these casts rely on the
            // product having the index and value types of its operands.
            const auto* start = static_cast<const int32_t*>(pointers);
            for (int64_t i = 0; start && i < rows; ++i) {
                for (int32_t k = start[i]; k < start[i + 1]; ++k) {
                    // Column indices are compared along with the values. With 30000 columns, an
                    // index off by one still gives at least about 1 / 30000 = 3e-5, far above the
                    // bound. A different number of entries changes the length.
                    result.push_back(static_cast<const int32_t*>(indices)[k]);
                    result.push_back(static_cast<const float*>(products)[k]);
                }
            }
            check(zul_graph_vector_destroy_internal(&output));
            check(zul_graph_vector_destroy_internal(&input));
            check(zul_graph_matrix_destroy_internal(&square));
            check(zul_graph_matrix_destroy_internal(&matrix));
            return result;
        }};
}

// ---- Generated kernels --------------------------------------------------------------------------

/// A kernel made anew each round for one small product, applied to a batch of operands.
Job generated_kernels(uint64_t seed) {
    const int64_t m = 12, n = 10, k = 7, batch = 500;
    Random random(seed);
    auto a = std::make_shared<Result>(random.vector(m * k * batch));
    auto b = std::make_shared<Result>(random.vector(k * n * batch));
    return {"generated kernels", [=] {
                const double alpha = 1.5, beta = 0;
                void* handle = nullptr;
                // Only the out-of-memory status counts as a failure; the test accepts the others.
                // The leading dimensions m, k and m mean that the operands are stored without
                // gaps.
                EXPECT_NE(zul_blas_zul_jit_create_dgemm(&handle, "N", "N", &m, &n, &k, &alpha, &m,
                                                        &k, &beta, &m),
                          ZUL_JIT_NO_MEMORY);
                Result c(m * n * batch);
                const zul_jit_kernel kernel = zul_blas_zul_jit_get_kernel(handle);
                // Operand i starts at i * 84 in a, i * 70 in b and i * 120 in c, so the batch
                // fills the three arrays exactly. Without a kernel the loop is skipped and c stays
                // zero.
                for (int64_t i = 0; kernel && i < batch; ++i) {
                    kernel(handle, a->data() + i * m * k, b->data() + i * k * n,
                           c.data() + i * m * n);
                }
                // The kernel takes the handle as its first argument, so the handle may be
                // destroyed only after the last call.
                zul_blas_zul_jit_destroy(handle);
                return c;
            }};
}

// ---- The soak -----------------------------------------------------------------------------------

double soak_seconds() {
    const char* text = std::getenv("ZUL_SOAK_SECONDS");
    // An unset variable gives 0, and so does text that is not a number, since atof returns 0 for
    // it. In both cases only the fixed number of rounds is made.
    return text ? std::atof(text) : 0;
}

/// max |actual - expected| / max(|expected|, 1) over all places, or infinity for another length.
double difference(const Result& actual, const Result& expected) {
    if (actual.size() != expected.size()) return INFINITY;
    // The scale starts at 1, so small results are judged by their absolute error and the division
    // is never by zero. For expected {4, 2} and actual {4, 2.5} the value is 0.5 / 4 = 0.125.
    double largest = 1, worst = 0;
    for (double x : expected) largest = std::max(largest, std::abs(x));
    for (size_t i = 0; i < actual.size(); ++i) {
        // A NaN difference does not reach worst, because std::max keeps its first argument when
        // the comparison is false. The next line therefore looks for a NaN on one side only; NaN
        // in the same place on both sides counts as agreement.
        worst = std::max(worst, std::abs(actual[i] - expected[i]));
        if (std::isnan(actual[i]) != std::isnan(expected[i])) return INFINITY;
    }
    return worst / largest;
}

TEST(Soak, ConcurrentCallsGiveTheResultsOfLoneCalls) {
    std::vector<Job> jobs;
    // Two of each kind, so that two threads also meet in the same routines.
    const int copies = sanitized ? 1 : 2;
    for (int copy = 0; copy < copies; ++copy) {
        const uint64_t seed = 100 * copy + 1;
        for (auto make : {dense_product, dense_factorizations, dense_qr, sparse_product_and_solve,
                          legacy_sparse, direct_solver, graph_products, generated_kernels}) {
            // Adding the number of jobs so far gives each job its own seed: 1 to 8 for the first
            // copy and 109 to 116 for the second. Two jobs of one kind thus work on different
            // data.
            jobs.push_back(make(seed + jobs.size()));
        }
    }

    std::vector<Result> alone;
    for (Job& job : jobs) {
        SCOPED_TRACE(job.name);
        alone.push_back(job.run());
        // An empty result would agree with another empty one, since difference() gives 0 / 1 for
        // them, so the test stops here rather than compare nothing.
        ASSERT_FALSE(alone.back().empty());
    }

    // Accumulated and parallel sums may add in another order, so results agree to rounding.
    constexpr double roundings = 1e3 * std::numeric_limits<double>::epsilon();
    const double seconds = soak_seconds();
    const int rounds = sanitized ? 1 : 3;
    // The end time is fixed before the threads start. With 0 seconds it has already passed when
    // they look at it, so the number of rounds decides alone. The clock is read only between runs,
    // so the last run may go past the end.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::atomic<int> ready{0};
    // Each thread writes only the element of its own job in made and worst, and neither vector
    // changes size, so no lock is needed. The main thread reads them after the joins.
    std::vector<int> made(jobs.size(), 0);
    std::vector<double> worst(jobs.size(), 0);
    std::vector<std::thread> threads;
    for (size_t j = 0; j < jobs.size(); ++j) {
        // The index is captured by value because the loop goes on changing it. Everything else is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, j] {
            // Start together, so that the first calls overlap.
            ready.fetch_add(1);
            while (ready.load() < int(jobs.size())) std::this_thread::yield();
            while (made[j] < rounds || std::chrono::steady_clock::now() < end) {
                worst[j] = std::max(worst[j], difference(jobs[j].run(), alone[j]));
                ++made[j];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t j = 0; j < jobs.size(); ++j) {
        EXPECT_LE(worst[j], roundings) << jobs[j].name << " after " << made[j] << " rounds";
    }
}

}  // namespace
}  // namespace zul::test
