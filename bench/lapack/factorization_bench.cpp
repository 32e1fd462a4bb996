// LU, Cholesky and QR against threaded OpenBLAS, and against themselves on one thread.
#include "bench/support/compare.h"
#include "platform/testing.h"
#include "tests/support/matrix.h"
#include "zul/lapack.h"
#include "zul/service.h"

extern "C" {
void dgetrf_(const int*, const int*, double*, const int*, int*, int*);
// The trailing size_t is the hidden length that Fortran compilers append for a character argument;
// the call passes 1 for "L".
void dpotrf_(const char*, const int*, double*, const int*, int*, std::size_t);
void dgeqrf_(const int*, const int*, double*, const int*, double*, double*, const int*, int*);
}

namespace zul::bench {
namespace {

using Matrix = test::Matrix<double>;
using Routine = std::function<void(double*)>;

/// One input, which each run overwrites in a copy.
struct Factorization {
    // Callers give only the routine and n. The other members are initialised from earlier ones in
    // declaration order, so n must stay before n32, name and a, and random before a.
    std::string routine;
    int64_t n;
    int n32 = static_cast<int>(n);
    std::string name = routine + " n=" + std::to_string(n);
    test::Random random{};
    Matrix a = Matrix::random(random, n, n);
    Matrix ours{}, theirs{};
    int64_t info = 0;
    int info32 = 0;

    void against(const char* peer, double aim, const Routine& zul, const Routine& other,
                 int rounds) {
        // The routines factor in place, so the resets restore the input from `a`. Agreement
        // compares the factored matrices and both status values; pivots and tau are not compared.
        compare({.name = name,
                 .peer = peer,
                 .aim = aim,
                 .run_zul = [&] { zul(ours.data()); },
                 .run_peer = [&] { other(theirs.data()); },
                 .agree = [&] { return !info && !info32 && test::distance(ours, theirs) < 1e-8; },
                 .reset_zul = [&] { ours = a; },
                 .reset_peer = [&] { theirs = a; },
                 .rounds = rounds});
    }

    void against_openblas(double aim, const Routine& zul, const Routine& openblas) {
        testing::reset_peak_bytes();
        against("OpenBLAS", aim, zul, openblas, n > 5000 ? 2 : 3);
        // What is still live at the end, such as the three matrices, drops out of the difference,
        // leaving memory that was held at the peak and released since. For n=4000 the matrix takes
        // 128 MB, so 12.8 MB extra is reported as 0.1.
        const double extra = testing::peak_bytes() - testing::live_bytes();
        report(name, extra / (8.0 * n * n), "extra memory, as a share of the matrix");
    }

    void against_one_thread(const Routine& zul) {
        const Routine alone = [&](double* x) {
            const int previous = zul_serv_set_num_threads_local(1);
            zul(x);
            // Both sides call the same Zul routine, so without restoring the count the later
            // threaded runs would also be on one thread.
            zul_serv_set_num_threads_local(previous);
        };
        against("Zul on one thread", 5, zul, alone, n > 5000 ? 1 : 2);
    }
};

void lu(int64_t n) {
    Factorization f{"dgetrf", n};
    std::vector<int64_t> ipiv(n);
    std::vector<int> ipiv32(n);
    const Routine zul = [&](double* a) { zul_lapack_dgetrf(&n, &n, a, &n, ipiv.data(), &f.info); };
    f.against_openblas(0.85, zul, [&](double* a) {
        dgetrf_(&f.n32, &f.n32, a, &f.n32, ipiv32.data(), &f.info32);
    });
    f.against_one_thread(zul);
}

ZUL_BENCH(dgetrf_medium) { lu(size(4000, 200)); }
ZUL_BENCH(dgetrf_large) { lu(size(8000, 300)); }

ZUL_BENCH(dpotrf) {
    Factorization f{"dpotrf", size(4000, 200)};
    // If no entry exceeds 1 in magnitude, n on the diagonal outweighs the other n - 1 entries of
    // its row, which makes the matrix positive definite. It need not be stored symmetric, since
    // "L" reads only the lower triangle.
    for (int64_t i = 0; i < f.n; ++i) f.a(i, i) = f.n;
    const Routine zul = [&](double* a) { zul_lapack_dpotrf("L", &f.n, a, &f.n, &f.info); };
    f.against_openblas(0.85, zul,
                       [&](double* a) { dpotrf_("L", &f.n32, a, &f.n32, &f.info32, 1); });
    f.against_one_thread(zul);
}

ZUL_BENCH(dgeqrf) {
    Factorization f{"dgeqrf", size(4000, 200)};
    // Both sides share tau and this workspace, which holds 256000 doubles for n=4000. That is safe
    // to share because they run in turn and only the matrices are compared.
    const int64_t lwork = 64 * f.n;
    const int lwork32 = static_cast<int>(lwork);
    std::vector<double> tau(f.n), work(lwork);
    f.against_openblas(
        1.3,
        [&](double* a) {
            zul_lapack_dgeqrf(&f.n, &f.n, a, &f.n, tau.data(), work.data(), &lwork, &f.info);
        },
        [&](double* a) {
            dgeqrf_(&f.n32, &f.n32, a, &f.n32, tau.data(), work.data(), &lwork32, &f.info32);
        });
}

}  // namespace
}  // namespace zul::bench
