// Complex transforms against threaded FFTW with the same planning effort, and threaded vector math
// against a plain loop.
#include <fftw3.h>

#include "bench/support/compare.h"
#include "tests/support/matrix.h"
#include "zul/domains.h"
#include "zul/service.h"

namespace zul::bench {
namespace {

// Builds one descriptor and one FFTW plan for the same forward transform of length^rank points,
// outside the run lambdas, so that these hold the transforms alone. Length 256 at rank 3 gives
// 16,777,216 points, 256 MiB in each array of 16-byte complex values.
void compare_transform(int rank, int length, bool in_place, double aim) {
    const std::vector<int64_t> lengths(rank, length);
    const std::vector<int> peer_lengths(rank, length);
    std::vector input = test::Random().vector<complex_double>(std::pow(length, rank));
    std::vector ours = input, theirs = input;

    void* handle;
    FourierCreateDescriptor_d_md(&handle, ZUL_FOURIER_COMPLEX, rank, lengths.data());
    FourierConfigure(handle, in_place ? ZUL_FOURIER_IN_PLACE : ZUL_FOURIER_OUT_OF_PLACE, 1, 1);
    FourierCommitDescriptor(handle);

    fftw_init_threads();
    // The thread count applies to plans made after this call, so it has to come before
    // fftw_plan_dft, and fftw_init_threads before both.
    fftw_plan_with_nthreads(zul_serv_get_max_threads());
    const auto array = [](auto& values) { return reinterpret_cast<fftw_complex*>(values.data()); };
    // FFTW_ESTIMATE plans without writing to the arrays, so input and theirs still hold the data
    // afterwards; a measuring plan would overwrite them. The plan keeps the raw pointers, so
    // neither vector may be resized while it lives.
    const fftw_plan plan =
        fftw_plan_dft(rank, peer_lengths.data(), array(in_place ? theirs : input), array(theirs),
                      FFTW_FORWARD, FFTW_ESTIMATE);

    // An in-place run leaves the spectrum where its input was, so the reset lambdas copy the input
    // back; a second run would otherwise transform the first one's result.
    compare({.name = "transform " + std::to_string(length) + "^" + std::to_string(rank) +
                     (in_place ? " in place" : " out of place"),
             .peer = "FFTW",
             .aim = aim,
             .run_zul =
                 [&] {
                     in_place ? FourierComputeForward(handle, ours.data())
                              : FourierComputeForwardOut(handle, input.data(), ours.data());
                 },
             .run_peer = [&] { fftw_execute(plan); },
             .agree = [&] { return test::distance(ours, theirs) < 1e-13; },
             .reset_zul = [&] { std::ranges::copy(input, ours.begin()); },
             .reset_peer = [&] { std::ranges::copy(input, theirs.begin()); }});
    fftw_destroy_plan(plan);
    FourierFreeDescriptor(&handle);
}

ZUL_BENCH(transform_cube) {
    for (bool in_place : {true, false}) compare_transform(3, size(256, 16), in_place, 0.7);
}

ZUL_BENCH(transform_long) {
    for (int length : {size(1 << 22, 1 << 18), size(3 << 20, 3 << 16)}) {
        for (bool in_place : {true, false}) compare_transform(1, length, in_place, 0.9);
    }
}

void exponentials(int32_t n, const double* a, double* r) {
    for (int32_t i = 0; i < n; ++i) r[i] = std::exp(a[i]);
}

ZUL_BENCH(exp) {
    const int32_t n = size(10'000'000, 10'000);
    const std::vector<double> a = test::Random().vector(n);
    std::vector<double> ours(n), theirs(n);
    compare({.name = "exp n=" + std::to_string(n),
             .peer = "a plain loop",
             .aim = 5,
             .run_zul =
                 [&] {
                     // The peer's side calls the same exponentials kernel directly, and the check
                     // is exact equality, with no tolerance.
                     zul_vml_serv_threader_d_1i_1o(exponentials, n, a.data(), ours.data(),
                                                   zul_vml_library_handle(), 5);
                 },
             .run_peer = [&] { exponentials(n, a.data(), theirs.data()); },
             .agree = [&] { return ours == theirs; }});
}

}  // namespace
}  // namespace zul::bench
