// Packed, integer and bf16 products against OpenBLAS's ordinary ones.
#include <bit>

#include "bench/support/compare.h"
#include "tests/support/matrix.h"
#include "zul/packed.h"

// Measures Zul's packed, 8-bit integer and bf16 products against ordinary OpenBLAS ones of the
// same sizes. The packed case prepares A once and then times the product alone, with OpenBLAS held
// to one thread. The narrow cases convert one pair of float matrices to each type and demand
// results equal to sgemm's, entry by entry.
#define ZUL_DECLARE(t, T)                                                                        \
    extern "C" void t##gemm_(const char*, const char*, const int*, const int*, const int*,       \
                             const T*, const T*, const int*, const T*, const int*, const T*, T*, \
                             const int*);
ZUL_FOR_EACH_REAL(ZUL_DECLARE)
extern "C" int openblas_get_num_threads();
extern "C" void openblas_set_num_threads(int);

namespace zul::bench {
namespace {

void packed_a(int64_t m, int64_t n, double aim) {
    using Matrix = test::Matrix<double>;
    test::Random random;
    const Matrix a = Matrix::random(random, m, m);
    const Matrix b = Matrix::random(random, m, n);
    Matrix ours(m, n), theirs(m, n);
    const double one = 1, zero = 0;
    const int m32 = m, n32 = n;
    // The size comes in bytes. Division rounds down and the added element covers the rest: 100
    // bytes give 12 + 1 doubles, or 104 bytes.
    std::vector<double> packed(zul_blas_dgemm_pack_get_size("A", &m, &n, &m) / sizeof(double) + 1);
    // Alpha goes in here, since the compute call takes only beta. Packing stays outside the timed
    // runs.
    zul_blas_dgemm_pack("A", "N", &m, &n, &m, &one, a.data(), &m, packed.data());

    const int threads = openblas_get_num_threads();
    // The setting holds for the whole process, so the old count is put back after compare;
    // otherwise later cases would meet a one-thread OpenBLAS.
    openblas_set_num_threads(1);
    compare({.name = "dgemm_compute m=k=" + std::to_string(m) + " n=" + std::to_string(n),
             .peer = "OpenBLAS, one thread",
             .aim = aim,
             .run_zul =
                 [&] {
                     // "P" says that A is already packed.
                     zul_blas_dgemm_compute("P", "N", &m, &n, &m, packed.data(), &m, b.data(), &m,
                                            &zero, ours.data(), &m);
                 },
             .run_peer =
                 [&] {
                     dgemm_("N", "N", &m32, &n32, &m32, &one, a.data(), &m32, b.data(), &m32, &zero,
                            theirs.data(), &m32);
                 },
             .agree = [&] { return test::distance(ours, theirs) < 1e-12; }});
    openblas_set_num_threads(threads);
}

ZUL_BENCH(packed_dgemm) {
    packed_a(size(2000, 200), 32, 1.1);
    packed_a(size(1000, 130), size(1000, 130), 0.8);
}

// No term exceeds 50 * 99 = 4950 in size, so 2000 of them reach at most 9.9 million, below the
// 2^24 up to which a float holds every whole number. That is why exact equality can be asked.
ZUL_BENCH(narrow_gemm) {
    // Small whole numbers, which every type holds and sums exactly.
    const int64_t n = size(2000, 100);
    test::Random random;
    std::vector<float> a(n * n), b(n * n), theirs(n * n), floats(n * n);
    std::vector<int32_t> integers(n * n);
    for (float& x : a) x = random.below(100) - 50;
    for (float& x : b) x = random.below(100);
    const float one = 1, zero = 0;
    const int n32 = n;
    // `ours` is taken by reference because `run` fills it later, before the check reads it.
    const auto against_sgemm = [&](const std::string& name, double aim, const auto& ours,
                                   const std::function<void()>& run) {
        compare({.name = name + " n=" + std::to_string(n),
                 .peer = "OpenBLAS sgemm",
                 .aim = aim,
                 .run_zul = run,
                 .run_peer =
                     [&] {
                         sgemm_("N", "N", &n32, &n32, &n32, &one, a.data(), &n32, b.data(), &n32,
                                &zero, theirs.data(), &n32);
                     },
                 .agree = [&] { return std::ranges::equal(ours, theirs); }});
    };

    const std::vector<int8_t> a8(a.begin(), a.end());
    const std::vector<uint8_t> b8(b.begin(), b.end());
    // Zero offsets leave the plain product, which sgemm can match.
    const int8_t no_offset = 0;
    const int32_t no_c_offset = 0;
    against_sgemm("gemm_s8u8s32", 0.8, integers, [&] {
        zul_blas_gemm_s8u8s32("N", "N", "F", &n, &n, &n, &one, a8.data(), &n, &no_offset, b8.data(),
                              &n, &no_offset, &zero, integers.data(), &n, &no_c_offset);
    });

    std::vector<uint16_t> a16, b16;
    // A bf16 is the upper half of a float: -50 is 0xC2480000 and becomes 0xC248. Whole numbers
    // below 128 need at most 7 significant bits, so the dropped half is zero.
    for (float x : a) a16.push_back(std::bit_cast<uint32_t>(x) >> 16);
    for (float x : b) b16.push_back(std::bit_cast<uint32_t>(x) >> 16);
    against_sgemm("gemm_bf16bf16f32", 0.7, floats, [&] {
        zul_blas_gemm_bf16bf16f32("N", "N", &n, &n, &n, &one, a16.data(), &n, b16.data(), &n, &zero,
                                  floats.data(), &n);
    });
}

}  // namespace
}  // namespace zul::bench
