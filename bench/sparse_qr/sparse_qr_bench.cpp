// Sparse QR against SPQR with a METIS ordering and its Q kept.
#include <malloc.h>
#include <suitesparse/SuiteSparseQR.hpp>

#include "bench/support/compare.h"
#include "platform/testing.h"
#include "tests/sparse_qr/problems.h"
#include "tests/support/column_band.h"
#include "tests/support/constraint_transpose.h"
#include "tests/support/polynomial_multiples.h"
#include "zul/service.h"
#include "zul/sparse_qr.h"

namespace zul::bench {
namespace {

using Csr = test::Csr<double, int64_t>;

// malloc raises its mapping threshold to the largest mapped block freed so far, so whether a
// factorization maps fresh pages on every call depended on the cases run before it: SPQR's LP
// factorizations took about 90 page faults each when run alone and none after the grids. Fixed
// thresholds give both sides the same allocator in every case, whatever ran before.
const bool fixed_allocator = [] {
    constexpr int largest_dynamic_threshold = 32 << 20;
    // Setting a threshold by hand turns off glibc's own adjustment of it. The values are 32 MiB
    // for mapping and 64 MiB for trimming, and the second is set if the first was accepted.
    return mallopt(M_MMAP_THRESHOLD, largest_dynamic_threshold) == 1 &&
           mallopt(M_TRIM_THRESHOLD, 2 * largest_dynamic_threshold) == 1;
}();

class Spqr {
public:
    // The CSR of the transpose has the same arrays as the CSC of the matrix, which is the form
    // CHOLMOD takes. The structs below point into by_columns_ and into b, so b must outlive this
    // object and keep its buffer.
    Spqr(const Csr& a, std::vector<double>& b) : by_columns_(a.transposed()) {
        cholmod_l_start(&common_);
        // The first null, for column counts, goes with the final true for packed columns, and the
        // second, for imaginary parts, with real values. The 0 says that the matrix is
        // unsymmetric, so no triangle is ignored. CHOLMOD_LONG matches the int64_t indices and the
        // cholmod_l_ functions.
        a_ = {std::size_t(a.rows),
              std::size_t(a.cols),
              a.values.size(),
              by_columns_.start.data(),
              by_columns_.index.data(),
              nullptr,
              by_columns_.values.data(),
              nullptr,
              0,
              CHOLMOD_LONG,
              CHOLMOD_REAL,
              CHOLMOD_DOUBLE,
              true,
              true};
        b_ = {b.size(), 1, b.size(), b.size(), b.data(), nullptr, CHOLMOD_REAL, CHOLMOD_DOUBLE};
    }
    ~Spqr() {
        // The factors are freed through common_, so this has to come before the finish.
        SuiteSparseQR_free(&factors_, &common_);
        cholmod_l_finish(&common_);
    }

    void analyse() {
        SuiteSparseQR_free(&factors_, &common_);
        // The false rules out a tolerance for rank detection, in keeping with SPQR_NO_TOL in
        // factorize.
        factors_ = SuiteSparseQR_symbolic<double>(SPQR_ORDERING_METIS, false, &a_, &common_);
    }
    // This fills in the object made by analyse, which must have run before. Repeated calls reuse
    // its ordering and symbolic analysis.
    void factorize() { SuiteSparseQR_numeric<double>(SPQR_NO_TOL, &a_, factors_, &common_); }

    std::vector<double> solve() {
        // With A E = Q R, this forms Q^T b, and the next call solves R E^T x = Q^T b, which also
        // undoes the column ordering. The solution is copied out before both CHOLMOD arrays are
        // freed.
        cholmod_dense* qtb = SuiteSparseQR_qmult<double>(SPQR_QTX, factors_, &b_, &common_);
        cholmod_dense* x = SuiteSparseQR_solve<double>(SPQR_RETX_EQUALS_B, factors_, qtb, &common_);
        const std::vector<double> result(static_cast<double*>(x->x),
                                         static_cast<double*>(x->x) + a_.ncol);
        cholmod_l_free_dense(&qtb, &common_);
        cholmod_l_free_dense(&x, &common_);
        return result;
    }

    // In CHOLMOD memory_usage is the peak in bytes since the start, not the amount now in use.
    double peak_bytes() const { return common_.memory_usage; }

private:
    Csr by_columns_;
    cholmod_common common_;
    cholmod_sparse a_;
    cholmod_dense b_;
    SuiteSparseQR_factorization<double>* factors_ = nullptr;
};

/// All but the grids take their best of several rounds, since one run is at the mercy of the
/// machine's other work, and the first after the peer's finds the caches cold.
void least_squares(const std::string& name, Csr a, double aim, int rounds = 1) {
    std::vector<double> b = test::Random().vector(a.rows), ours(a.cols), theirs;
    sparse_matrix* handle = nullptr;
    // Later calls are or-ed into this status, so one failure makes the checks that follow it fail
    // too.
    int status = zul_sparse_d_create_csr_i8(&handle, 0, a.rows, a.cols, a.start.data(),
                                            a.start.data() + 1, a.index.data(), a.values.data());
    Spqr peer(a, b);
    const auto agree = [&] { return status == 0 && test::distance(ours, theirs) < 1e-10; };
    const auto factorize = [&] { status |= zul_sparse_d_qr_factorize_i8(handle, nullptr); };
    // A factorization alone yields no solution to compare, so this solves with the current factors
    // first. In the factorization cases theirs is still the solution from the whole solve, so the
    // check is of our factors.
    const auto solve_again_and_agree = [&] {
        status |= zul_sparse_d_qr_solve_i8(ZUL_SPARSE_NO_TRANSPOSE, handle, nullptr,
                                           ZUL_SPARSE_COLUMN_MAJOR, 1, ours.data(), 0, b.data(), 0);
        return agree();
    };

    testing::reset_peak_bytes();
    // This case must come first: it is where the peer is analysed, which its later factorizations
    // and solves rely on, and where theirs gets its first value.
    compare({.name = name + ", whole solve",
             .peer = "SPQR",
             .aim = aim,
             .run_zul =
                 [&] {
                     status |= zul_sparse_d_qr_i8(
                         ZUL_SPARSE_NO_TRANSPOSE, handle, {ZUL_SPARSE_GENERAL, 0, 0},
                         ZUL_SPARSE_COLUMN_MAJOR, 1, ours.data(), 0, b.data(), 0);
                 },
             .run_peer =
                 [&] {
                     peer.analyse();
                     peer.factorize();
                     theirs = peer.solve();
                 },
             .agree = agree,
             .rounds = rounds});
    // The peaks are read here, before the later cases can raise them. 0x1p20 is 1,048,576, the
    // bytes in a MiB, and a ratio below 1 means that our peak is the lower one.
    char remark[80];
    std::snprintf(remark, sizeof remark, "MiB allocated; SPQR %.4g, ratio %.2f",
                  peer.peak_bytes() / 0x1p20, testing::peak_bytes() / peer.peak_bytes());
    report(name + ", peak memory", testing::peak_bytes() / 0x1p20, remark);

    compare({.name = name + ", factorization",
             .peer = "SPQR",
             .aim = aim,
             .run_zul = factorize,
             .run_peer = [&] { peer.factorize(); },
             .agree = solve_again_and_agree,
             .rounds = rounds});
    compare({.name = name + ", solve",
             .peer = "SPQR",
             .aim = aim,
             .run_zul = [&] { solve_again_and_agree(); },
             .run_peer = [&] { theirs = peer.solve(); },
             .agree = solve_again_and_agree,
             .rounds = rounds});
    // The thread setting is narrowed around the factorization and put back at once, so the solve
    // in the check runs with the usual setting.
    const auto factorize_alone = [&] {
        const int previous = zul_serv_set_num_threads_local(1);
        factorize();
        zul_serv_set_num_threads_local(previous);
    };
    // Both sides factorize the same handle, so the check uses the factors of whichever ran last.
    compare({.name = name + ", factorization",
             .peer = "Zul on one thread",
             .run_zul = factorize,
             .run_peer = factorize_alone,
             .agree = solve_again_and_agree,
             .rounds = rounds});
    zul_sparse_destroy_i8(handle);
}

ZUL_BENCH(plane) {
    const int64_t n = size(700, 20);
    least_squares("QR of a " + std::to_string(n) + "^2 grid",
                  test::gradient_on_identity<double, int64_t>(n, n), 0.7);
}

ZUL_BENCH(cube) {
    const int64_t n = size(40, 6);
    least_squares("QR of a " + std::to_string(n) + "^3 grid",
                  test::gradient_on_identity<double, int64_t>(n, n, n), 0.4);
}

ZUL_BENCH(band) {
    test::Random random;
    const int64_t m = size(10'000, 500), n = size(3'000, 150);
    least_squares("QR of a tall " + std::to_string(m) + " x " + std::to_string(n) + " band",
                  test::column_band<double, int64_t>(random, m, n, 20, 100, 60), 1, 5);
}

ZUL_BENCH(lp) {
    // One generator serves the three matrices, so a later one depends on the numbers drawn for
    // those before it.
    test::Random random;
    for (int k = 0; k < 3; ++k) {
        least_squares("QR of an LP transpose " + std::to_string(k) + ", 600 x 300",
                      test::constraint_transpose<double, int64_t>(random, 600, 300, 2, 10, k), 1,
                      20);
    }
}

ZUL_BENCH(polynomials) {
    test::Random random;
    // The matrix is made first because its name needs the dimensions that come out of the
    // generator.
    const auto a =
        test::polynomial_multiples<double, int64_t>(random, size(9, 5), 4, 6, size(44, 4), 10);
    least_squares(
        "QR of polynomial multiples, " + std::to_string(a.rows) + " x " + std::to_string(a.cols), a,
        1, 3);
}

}  // namespace
}  // namespace zul::bench
