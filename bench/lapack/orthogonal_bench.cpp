// The orthogonal factors, rotation sequences and band reduction against threaded OpenBLAS.
#include "bench/support/compare.h"
#include "tests/support/matrix.h"
#include "zul/orthogonal.h"

extern "C" {
using Int = const int*;
using Text = const char*;
void dgeqrf_(Int, Int, double*, Int, double*, double*, Int, int*);
void dormqr_(Text, Text, Int, Int, Int, double*, Int, const double*, double*, Int, double*, Int,
             int*, std::size_t, std::size_t);
void dorgqr_(Int, Int, Int, double*, Int, const double*, double*, Int, int*);
void dlasr_(Text, Text, Text, Int, Int, const double*, const double*, double*, Int, std::size_t,
            std::size_t, std::size_t);
void dsbtrd_(Text, Text, Int, Int, double*, Int, double*, double*, double*, Int, double*, int*,
             std::size_t, std::size_t);
}

namespace zul::bench {
namespace {

using Matrix = test::Matrix<double>;

/// One input, which each side overwrites in a copy of its own, and work space enough for both.
struct InPlace {
    Matrix input;
    Matrix ours{}, theirs{};
    // 4194304 doubles, or 32 MiB, which still fits the 32-bit lwork of the peer. It must be
    // declared before `work`, whose size is taken from it.
    const int64_t lwork = 1 << 22;
    const int lwork32 = lwork;
    std::vector<double> work = std::vector<double>(lwork);
    int64_t info = 0;
    int info32 = 0;

    // Completes a comparison whose name, peer, aim and two runs the caller has filled in. An empty
    // `agree` means that the two overwritten matrices are compared entry by entry; either way both
    // status values must be zero.
    void against(Comparison comparison) {
        // A copy is needed because the new lambda replaces comparison.agree and would otherwise
        // call itself.
        const auto agree = comparison.agree;
        comparison.agree = [&] {
            return !info && !info32 && (agree ? agree() : test::distance(ours, theirs) < 1e-10);
        };
        comparison.reset_zul = [&] { ours = input; };
        comparison.reset_peer = [&] { theirs = input; };
        comparison.rounds = 2;
        compare(comparison);
    }
};

ZUL_BENCH(apply_and_form_q) {
    const int64_t n = size(4000, 100);
    const int n32 = n;
    test::Random random;
    InPlace c{Matrix::random(random, n, n)};
    InPlace q{Matrix::random(random, n, n)};
    double* const v = q.input.data();
    std::vector<double> tau(n);
    // Factors q.input in place before the timing starts, leaving the reflectors below the diagonal
    // and their scalars in tau. Both cases below and both libraries use this one factorization, so
    // the results can be compared directly. The dorgqr runs overwrite copies, so v stays intact.
    zul_lapack_dgeqrf(&n, &n, v, &n, tau.data(), q.work.data(), &q.lwork, &q.info);

    c.against({"dormqr n=" + std::to_string(n),
               "OpenBLAS",
               1.3,
               [&] {
                   zul_lapack_dormqr("L", "T", &n, &n, &n, v, &n, tau.data(), c.ours.data(), &n,
                                     c.work.data(), &c.lwork, &c.info);
               },
               [&] {
                   dormqr_("L", "T", &n32, &n32, &n32, v, &n32, tau.data(), c.theirs.data(), &n32,
                           c.work.data(), &c.lwork32, &c.info32, 1, 1);
               },
               {}});
    q.against({"dorgqr n=" + std::to_string(n),
               "OpenBLAS",
               1.3,
               [&] {
                   zul_lapack_dorgqr(&n, &n, &n, q.ours.data(), &n, tau.data(), q.work.data(),
                                     &q.lwork, &q.info);
               },
               [&] {
                   dorgqr_(&n32, &n32, &n32, q.theirs.data(), &n32, tau.data(), q.work.data(),
                           &q.lwork32, &q.info32);
               },
               {}});
}

ZUL_BENCH(dgetsqr) {
    const int64_t m = size(1'000'000, 3000), n = 64, tsize = m;
    const int m32 = m, n32 = n;
    test::Random random;
    InPlace a{Matrix::random(random, m, n)};
    // Holds Zul's T factor and also serves as tau for the peer, which needs only 64 entries of it.
    std::vector<double> t(tsize);
    // R is unique up to the signs of its rows.
    const auto same_r = [&] {
        // Only the upper triangle of the first n rows is compared, as what lies below it describes
        // Q in a form that differs between the two routines.
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t i = 0; i <= j; ++i) {
                // The negated test makes a NaN count as a disagreement, since any comparison with
                // NaN is false.
                if (!(std::abs(std::abs(a.ours(i, j)) - std::abs(a.theirs(i, j))) < 1e-8))
                    return false;
            }
        }
        return true;
    };
    double needed = 0;
    const std::string name = "dgetsqr " + std::to_string(m) + "x64";
    a.against({name, "OpenBLAS dgeqrf", 2,
               [&] {
                   zul_lapack_dgetsqr(&m, &n, a.ours.data(), &m, t.data(), &tsize, a.work.data(),
                                      &a.lwork, &a.info);
                   // Must be read right after the call, because the peer uses the same workspace
                   // and overwrites this entry.
                   needed = a.work[0];
               },
               [&] {
                   dgeqrf_(&m32, &n32, a.theirs.data(), &m32, t.data(), a.work.data(), &a.lwork32,
                           &a.info32);
               },
               same_r});
    report(name, needed / (m * n), "workspace, as a share of the matrix");
}

ZUL_BENCH(dlasr3) {
    const int64_t n = size(4000, 300), k = 64;
    const int n32 = n;
    test::Random random;
    InPlace a{Matrix::random(random, n, n)};
    // Each sequence takes two columns, cosines in the even one and sines in the odd one after it.
    Matrix cs(n, 2 * k);
    cs.for_each([&](int64_t i, int64_t j, double& x) {
        // A sine is derived from the cosine to its left, so that column has to be filled first. A
        // cosine of 0.6 gives a sine of 0.8, and the squares of each pair sum to 1.
        x = j % 2 ? std::sqrt(1 - abs2(cs(i, j - 1))) : random.value();
    });
    a.against({"dlasr3 n=" + std::to_string(n) + " k=64, right",
               "OpenBLAS dlasr",
               8,
               [&] {
                   zul_lapack_dlasr3("R", "V", "F", &n, &n, &k, cs.data(), &n, a.ours.data(), &n,
                                     a.work.data(), nullptr, nullptr);
               },
               [&] {
                   // The peer applies one sequence per call. Rotations do not commute in general,
                   // so the sequences must go in ascending order to match.
                   for (int64_t j = 0; j < k; ++j)
                       dlasr_("R", "V", "F", &n32, &n32, &cs(0, 2 * j), &cs(0, 2 * j + 1),
                              a.theirs.data(), &n32, 1, 1, 1);
               },
               {}});
}

ZUL_BENCH(dsbrdbn) {
    const int64_t n = size(8000, 200), kd = 64, ldab = 2 * kd;
    const int n32 = n, kd32 = kd, ldab32 = ldab;
    test::Random random;
    InPlace ab{Matrix::random(random, ldab, n)};
    // Column 0 takes the diagonal of the tridiagonal result and column 1 its n - 1 off-diagonal
    // entries.
    Matrix ours(n, 2), theirs(n, 2);
    // The traces of the first three powers are sums over the eigenvalues.
    const auto traces = [&](const Matrix& t) {
        // The tridiagonal form is not unique, so the entries may differ between the libraries
        // while the eigenvalues agree. For the diagonal 1, 2 and off-diagonal 1, the sums are 3,
        // then 1 + 4 + 2 = 7, then 1 + 8 + 3 * 1 * (1 + 2) = 18.
        std::vector<double> sums(3);
        for (int64_t i = 0; i < n; ++i) {
            // The last row has no off-diagonal entry. Its e2 of 0 also keeps the cubic term from
            // reading the diagonal at i + 1, past the end.
            const double d = t(i, 0), e2 = i + 1 < n ? abs2(t(i, 1)) : 0;
            sums[0] += d;
            sums[1] += d * d + 2 * e2;
            sums[2] += d * d * d + (e2 ? 3 * e2 * (d + t(i + 1, 0)) : 0);
        }
        return sums;
    };
    ab.against({"dsbrdbn n=" + std::to_string(n) + " kd=64", "OpenBLAS dsbtrd", 3,
                [&] {
                    zul_lapack_dsbrdbn("L", &n, &kd, ab.ours.data(), &ldab, &ours(0, 0),
                                       &ours(0, 1), ab.work.data(), &ab.lwork, &ab.info);
                },
                [&] {
                    // "N" asks for no orthogonal factor, so the pointer for it may be null.
                    dsbtrd_("N", "L", &n32, &kd32, ab.theirs.data(), &ldab32, &theirs(0, 0),
                            &theirs(0, 1), nullptr, &n32, ab.work.data(), &ab.info32, 1, 1);
                },
                [&] { return test::distance(traces(ours), traces(theirs)) < 1e-10; }});
}

}  // namespace
}  // namespace zul::bench
