// Generated kernels against OpenBLAS on one thread, and the time that generating one takes.
#include <chrono>

#include "bench/support/compare.h"
#include "tests/support/matrix.h"
#include "zul/blas.h"
#include "zul/jit.h"

extern "C" {
void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*,
            const double*, const int*, const double*, const int*, const double*, double*,
            const int*);
void openblas_set_num_threads(int);
}

namespace zul::bench {
namespace {

constexpr double one = 1, zero = 0;

// The two characters of `letters` are the transpose flags of the first and second operand. Order n
// serves for all dimensions and leading dimensions, and alpha 1 and beta 0 are fixed at creation,
// so running the kernel overwrites its result. The caller owns the handle and must destroy it.
void* create(const char* letters, int64_t n) {
    void* handle = nullptr;
    zul_blas_zul_jit_create_dgemm(&handle, letters, letters + 1, &n, &n, &n, &one, &n, &n, &zero,
                                  &n);
    return handle;
}

/// Both sides get operands that start on a cache line.
struct alignas(64) Operand {
    // 32 is the largest order against_openblas is called with, and a larger one needs a larger
    // array. The generation case can go to 127 because it does not run its kernels.
    double values[32 * 32];
};

void against_openblas(const char* letters, int64_t n, bool cached, double aim) {
    static Operand a, b, ours, theirs;
    test::Random random;
    for (Operand* operand : {&a, &b}) {
        for (double& x : operand->values) x = random.value();
    }
    const int n32 = n;
    // Integer division gives 156250 calls for n=8 and 6103 for n=32. Without the added 32, n=8
    // would get 781250.
    const int64_t calls = size(400'000'000 / (n * n * (n + 32)), 10);
    void* handle = create(letters, n);
    const zul_jit_kernel kernel = zul_blas_zul_jit_get_kernel(handle);

    const auto call_kernel = [&] {
        for (int64_t i = 0; i < calls; ++i) kernel(handle, a.values, b.values, ours.values);
    };
    // Passes the whole dgemm argument list on each call, where call_kernel already holds the
    // kernel pointer.
    const auto call_cache = [&] {
        for (int64_t i = 0; i < calls; ++i) {
            zul_blas_zul_dgemm_direct_jit(letters, letters + 1, &n, &n, &n, &one, a.values, &n,
                                          b.values, &n, &zero, ours.values, &n);
        }
    };
    const auto call_peer = [&] {
        for (int64_t i = 0; i < calls; ++i) {
            dgemm_(letters, letters + 1, &n32, &n32, &n32, &one, a.values, &n32, b.values, &n32,
                   &zero, theirs.values, &n32);
        }
    };
    // With beta zero, repeated calls do not accumulate, so each side holds a single product
    // however many calls were made.
    const auto agree = [&] {
        return test::distance<double>({ours.values, n, n, n}, {theirs.values, n, n, n}) < 1e-13;
    };
    openblas_set_num_threads(1);
    compare({.name = std::string(cached ? "direct_jit " : "kernel ") + letters +
                     " n=" + std::to_string(n),
             .peer = "OpenBLAS, one thread",
             .aim = aim,
             .run_zul = [&] { cached ? call_cache() : call_kernel(); },
             .run_peer = call_peer,
             .agree = agree});
    // The lambdas above use the handle and its kernel, so it is released only after compare
    // returns.
    zul_blas_zul_jit_destroy(handle);
}

ZUL_BENCH(kernel) {
    for (const char* letters : {"NN", "TN", "NT", "TT"}) {
        against_openblas(letters, 8, false, 2);
        against_openblas(letters, 32, false, 1);
    }
}

ZUL_BENCH(direct_jit) { against_openblas("NN", 8, true, 1); }

ZUL_BENCH(generation) {
    const int64_t repeats = size(200, 2);
    for (const char* letters : {"NN", "TN"}) {
        for (int64_t n : {8, 32, 127}) {
            const auto start = std::chrono::steady_clock::now();
            // The time covers destroying the kernel as well as creating it.
            for (int64_t i = 0; i < repeats; ++i) zul_blas_zul_jit_destroy(create(letters, n));
            const std::chrono::duration<double, std::micro> time =
                std::chrono::steady_clock::now() - start;
            report(std::string("generation ") + letters + " n=" + std::to_string(n),
                   time.count() / repeats, "microseconds; the aim is under 1000");
        }
    }
}

}  // namespace
}  // namespace zul::bench
