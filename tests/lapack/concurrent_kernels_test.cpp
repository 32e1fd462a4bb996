// Sequential kernels on many threads at once. OpenBLAS would share its packing buffers between
// them and give wrong numbers, but for platform/dense/buffers.cpp.
#include <barrier>
#include <thread>

#include "frame/threads.h"
#include "tests/lapack/support.h"
#include "zul/blas.h"

namespace zul::test {
namespace {

/// Threads collide when they ask for a buffer at the same moment, so the calls are many and short.
class MixedCalls {
public:
    static constexpr int kinds = 4;

    explicit MixedCalls(int seed) : random_(seed) {}

    /// A product, and then one of the factorizations of it.
    const std::vector<double>& compute(int kind) {
        const frame::ThreadOverride sequential(1);
        double* const x = result_.data();
        run(zul_blas_dgemm, "N", "T", n, n, n, 1, a_.data(), n, a_.data(), n, 0, x, n);
        if (kind == 0) info_of(zul_lapack_dgetrf, n, n, x, n, ipiv_);
        if (kind == 1) info_of(zul_lapack_dpotrf, "L", n, x, n);
        if (kind == 2) info_of(zul_lapack_dtrtri, "U", "N", n, x, n);
        if (kind == 3) info_of(zul_lapack_dgeqrf, n, n, x, n, tau_, work_, n);
        return result_;
    }

private:
    static constexpr int64_t n = 12;
    Random random_;
    Matrix<double> a_ = hermitian<double>(random_, n, 2 * n);
    std::vector<double> result_ = std::vector<double>(n * n);
    int64_t ipiv_[n];
    double tau_[n], work_[n];
};

TEST(ConcurrentKernels, EightThreadsAgreeWithASerialRun) {
    constexpr int threads = 8, rounds = sanitized ? 2000 : 60'000;
    std::barrier start(threads);
    std::vector<std::jthread> callers;
    for (int t = 0; t < threads; ++t) {
        // The callers that exist are still waiting, so this is serial.
        auto calls = std::make_shared<MixedCalls>(t);
        std::vector<std::vector<double>> serial;
        for (int kind = 0; kind < MixedCalls::kinds; ++kind) serial.push_back(calls->compute(kind));

        callers.emplace_back([&start, calls, serial] {
            start.arrive_and_wait();
            int wrong = 0;
            for (int round = 0; round < rounds; ++round) {
                const int kind = round % MixedCalls::kinds;
                wrong += calls->compute(kind) != serial[kind];
            }
            EXPECT_EQ(wrong, 0);
        });
    }
}

}  // namespace
}  // namespace zul::test
