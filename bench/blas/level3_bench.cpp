// The symmetric, triangular and compact routines against OpenBLAS.
#include "bench/support/compare.h"
#include "support/buffer.h"
#include "tests/support/matrix.h"
#include "zul/blas.h"

extern "C" {
// The macros come with the integer type int here, because the OpenBLAS entries take 32-bit sizes.
void dgemm_(ZUL_GEMM_PARAMS(double, double, int));
void dsymm_(ZUL_SYMM_PARAMS(double, int));
// A triangular solve takes the same argument list as a triangular product.
void dtrsm_(ZUL_TRMM_PARAMS(double, int));
void dsyrk_(ZUL_SYRK_PARAMS(double, double, int));
}

namespace zul::bench {
namespace {

using Matrix = test::Matrix<double>;
// At namespace scope, so the lambdas can pass their addresses without capturing them.
constexpr double one = 1, zero = 0;

/// Times call(entry, n, k, C) with each side's entry and integer type. C starts as `start`.
void against_openblas(const char* name, double aim, int64_t n, int64_t k, const Matrix& start,
                      auto zul_entry, auto peer_entry, auto call) {
    // Both are empty until the resets copy `start` into them, so a reset must come before the
    // first run. Fresh copies also matter because dtrsm overwrites its right-hand side.
    Matrix ours, theirs;
    compare({.name = name + (" n=" + std::to_string(n)) + " k=" + std::to_string(k),
             .peer = "OpenBLAS",
             .aim = aim,
             .run_zul = [&] { call(zul_entry, n, k, ours.data()); },
             .run_peer = [&] { call(peer_entry, int(n), int(k), theirs.data()); },
             .agree = [&] { return test::distance(ours, theirs) < 1e-11; },
             .reset_zul = [&] { ours = start; },
             .reset_peer = [&] { theirs = start; }});
}

// Only the lower triangle of A A^T is computed. The upper one keeps what `start` held, the same on
// both sides, so whole matrices can be compared.
void rank_k(int64_t n, int64_t k, double aim) {
    test::Random random;
    const Matrix a = Matrix::random(random, n, k);
    against_openblas("dsyrk", aim, n, k, Matrix(n, n), zul_blas_dsyrk, dsyrk_,
                     [&](auto entry, auto n, auto k, double* c) {
                         // These are the addresses of the lambda's own n and k, which are int64_t
                         // for Zul and int for OpenBLAS.
                         entry("L", "N", &n, &k, &one, a.data(), &n, &zero, c, &n);
                     });
}

ZUL_BENCH(dsyrk_square) { rank_k(size(3000, 100), size(3000, 100), 1.0); }
// With k = 100,000, A has 10 million entries and C has 10,000.
ZUL_BENCH(dsyrk_long_k) { rank_k(100, size(100'000, 3000), 1.2); }

ZUL_BENCH(dsymm) {
    const int64_t order = size(3000, 100);
    test::Random random;
    const Matrix a = Matrix::random(random, order, order), b = Matrix::random(random, order, order);
    // b also serves as `start`, but just for its shape: beta is zero, so its values do not enter
    // C.
    against_openblas("dsymm", 0.85, order, order, b, zul_blas_dsymm, dsymm_,
                     [&](auto entry, auto n, auto, double* c) {
                         // Side L with the lower triangle: entries of a above the diagonal are not
                         // read, so a random a need not be symmetric.
                         entry("L", "L", &n, &n, &one, a.data(), &n, b.data(), &n, &zero, c, &n);
                     });
}

ZUL_BENCH(dtrsm) {
    const int64_t order = size(3000, 100);
    test::Random random;
    Matrix a = Matrix::random(random, order, order);
    // The large diagonal keeps the substitution from blowing up rounding errors, which random
    // pivots near zero would do.
    for (int64_t i = 0; i < order; ++i) a(i, i) = order;
    against_openblas("dtrsm", 0.85, order, order, Matrix::random(random, order, order),
                     zul_blas_dtrsm, dtrsm_, [&](auto entry, auto n, auto, double* b) {
                         entry("L", "L", "N", "N", &n, &n, &one, a.data(), &n, b, &n);
                     });
}

ZUL_BENCH(dgemm_compact) {
    constexpr int n = 4, layout = ZUL_COMPACT_COL_MAJOR, format = ZUL_COMPACT_64_BYTES;
    // One pass is too short to time.
    const int64_t count = size(10'000, 16), passes = size(50, 1);
    test::Random random;
    // Each column of `all` is one 4 by 4 matrix, so the address of row 0 in column p is member p.
    const auto members = [&](Matrix& all) {
        std::vector<double*> addresses;
        for (int64_t p = 0; p < count; ++p) addresses.push_back(&all(0, p));
        return addresses;
    };
    Matrix a = Matrix::random(random, n * n, count), b = Matrix::random(random, n * n, count);
    Matrix ours(n * n, count), theirs(n * n, count);

    // One buffer holds three packs of 16 * count doubles: for count = 10,000, bp starts at 160,000
    // and cp at 320,000. It leaves no room for padding; both counts are multiples of the 8 doubles
    // in 64 bytes.
    const Buffer<double> packs(3 * n * n * count);
    double *ap = packs.data(), *bp = ap + n * n * count, *cp = bp + n * n * count;
    zul_blas_dgepack_compact(layout, n, n, members(a).data(), n, ap, n, format, count);
    zul_blas_dgepack_compact(layout, n, n, members(b).data(), n, bp, n, format, count);
    compare({.name = "dgemm_compact n=4 count=" + std::to_string(count),
             .peer = "a loop of OpenBLAS calls",
             .aim = 3,
             .run_zul =
                 [&] {
                     for (int64_t pass = 0; pass < passes; ++pass) {
                         // Beta is 0, so cp needs no packing first, and every pass gives the same
                         // result.
                         zul_blas_dgemm_compact(layout, ZUL_COMPACT_NO_TRANS, ZUL_COMPACT_NO_TRANS,
                                                n, n, n, 1, ap, n, bp, n, 0, cp, n, format, count);
                     }
                 },
             .run_peer =
                 [&] {
                     for (int64_t pass = 0; pass < passes; ++pass) {
                         for (int64_t p = 0; p < count; ++p)
                             dgemm_("N", "N", &n, &n, &n, &one, &a(0, p), &n, &b(0, p), &n, &zero,
                                    &theirs(0, p), &n);
                     }
                 },
             .agree =
                 [&] {
                     // Unpacking happens in the check, as packing happens before compare, so
                     // run_zul holds the products alone.
                     zul_blas_dgeunpack_compact(layout, n, n, members(ours).data(), n, cp, n,
                                                format, count);
                     return test::distance(ours, theirs) < 1e-14;
                 }});
}

}  // namespace
}  // namespace zul::bench
