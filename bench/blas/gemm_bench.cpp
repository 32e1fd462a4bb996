// dgemm against threaded OpenBLAS, and against itself on one thread.
#include "bench/support/compare.h"
#include "tests/support/matrix.h"
#include "zul/blas.h"
#include "zul/service.h"

// Times one double-precision product C = A B through two routes and checks that both results
// agree. Product owns the random inputs and one result matrix a side, and each case hands compare
// the two runs. The runs only read a and b, so one Product can serve several comparisons.
extern "C" void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*,
                       const double*, const int*, const double*, const int*, const double*, double*,
                       const int*);

namespace zul::bench {
namespace {

using Matrix = test::Matrix<double>;

// Members initialize in declaration order: a and b need n, k and random before them.
struct Product {
    int64_t n, k;
    test::Random random{};
    Matrix a = Matrix::random(random, n, k);
    Matrix b = Matrix::random(random, k, n);
    Matrix ours{n, n};
    Matrix theirs{n, n};
    static constexpr double one = 1, zero = 0;

    void zul(Matrix& c) const {
        zul_blas_dgemm("N", "N", &n, &n, &k, &one, a.data(), &n, b.data(), &k, &zero, c.data(), &n);
    }

    void against(const char* peer, double aim, const std::function<void()>& run_peer) {
        compare({.name = "dgemm n=" + std::to_string(n) + " k=" + std::to_string(k),
                 .peer = peer,
                 .aim = aim,
                 .run_zul = [&] { zul(ours); },
                 .run_peer = run_peer,
                 .agree = [&] { return test::distance(ours, theirs) < 1e-12; }});
    }

    void against_openblas(double aim) {
        // The Fortran entry reads 32-bit integers, so the 64-bit sizes are copied, not passed by
        // address.
        const int n32 = n, k32 = k;
        against("OpenBLAS", aim, [&] {
            dgemm_("N", "N", &n32, &n32, &k32, &one, a.data(), &n32, b.data(), &k32, &zero,
                   theirs.data(), &n32);
        });
    }
};

ZUL_BENCH(dgemm_square) {
    Product product{size(4000, 100), size(4000, 100)};
    product.against_openblas(1.0);
    product.against("Zul on one thread", 6, [&] {
        // The old count is restored so that later Zul runs use all their threads again.
        const int previous = zul_serv_set_num_threads_local(1);
        product.zul(product.theirs);
        zul_serv_set_num_threads_local(previous);
    });
}

ZUL_BENCH(dgemm_large) { Product{size(8000, 200), size(8000, 200)}.against_openblas(1.1); }

// C is only 128 by 128, while A at k = 200,000 has 25.6 million entries.
ZUL_BENCH(dgemm_long_k) { Product{128, size(200'000, 3000)}.against_openblas(1.2); }

}  // namespace
}  // namespace zul::bench
