// Fourier descriptors against direct sums.
#include <numbers>
#include <numeric>
#include <thread>

#include "platform/testing/domains.h"
#include "tests/support/checks.h"
#include "tests/support/machine.h"
#include "zul/service.h"

namespace zul::test {
namespace {

using Lengths = std::vector<int64_t>;
using Spectrum = std::vector<complex_double>;
using dft::FourStepMode;

constexpr int placements[] = {ZUL_FOURIER_IN_PLACE, ZUL_FOURIER_OUT_OF_PLACE};
constexpr FourStepMode modes[] = {FourStepMode::transpose_first, FourStepMode::work_matrix,
                                  FourStepMode::direct};
// The scales differ from each other and from 1, so one that is forgotten or swapped shows in the
// results.
constexpr double forward_scale = 0.5, backward_scale = 3;

int64_t product(const Lengths& lengths) {
    return std::accumulate(lengths.begin(), lengths.end(), int64_t{1}, std::multiplies());
}

// Transforms along one dimension after another, the first length varying fastest. For {6, 7} the
// strides are 1 and then 6. The work grows with the total times the sum of the lengths, not with
// the square of the total.
Spectrum direct_sums(Spectrum x, const Lengths& lengths) {
    for (int64_t stride = 1; const int64_t n : lengths) {
        Spectrum roots, sums(x.size());
        // One turn of roots is enough, because the index j * k is reduced modulo n before the
        // lookup; the angles stay small and exact to rounding.
        for (int64_t t = 0; t < n; ++t)
            roots.push_back(std::polar(1.0, -2 * std::numbers::pi * t / n));
        for (int64_t p = 0; p < std::ssize(x); ++p) {
            // k is the coordinate of p along this dimension, and (j - k) * stride leads to
            // coordinate j on the same line. In the second pass over {6, 7}, p = 20 has k = 20 / 6
            // % 7 = 3, so j = 0 reads x[20 - 18] = x[2].
            const int64_t k = p / stride % n;
            for (int64_t j = 0; j < n; ++j) sums[p] += x[p + (j - k) * stride] * roots[j * k % n];
        }
        // Replaced only after the whole pass, since each sum reads the old values of its full
        // line.
        x = sums;
        stride *= n;
    }
    return x;
}

// Owns a descriptor from creation to release. The constructor also configures and commits it, so
// callers check `status` and then compute; `status` keeps the first failure, and the steps after
// it are left out.
template <Real R>
struct Transform {
    void* handle = nullptr;
    bool in_place;
    int status;

    Transform(int domain, const Lengths& lengths, int placement)
        : in_place(placement == ZUL_FOURIER_IN_PLACE) {
        // One length goes through the 1d creator, which takes it by value; {1, 1} goes through the
        // md creator, which takes a count and an array.
        status = lengths.size() == 1
                     ? for_type<R>(FourierCreateDescriptor_s_1d, FourierCreateDescriptor_d_1d, 0,
                                   0)(&handle, domain, lengths[0])
                     : for_type<R>(FourierCreateDescriptor_s_md, FourierCreateDescriptor_d_md, 0,
                                   0)(&handle, domain, lengths.size(), lengths.data());
        if (status == 0)
            status = FourierConfigure(handle, placement, forward_scale, backward_scale);
        if (status == 0) status = FourierCommitDescriptor(handle);
    }
    ~Transform() { FourierFreeDescriptor(&handle); }

    // In place, `output` is ignored and may be null. Otherwise the result goes to `output`, and
    // which pair of functions is called must agree with the committed placement.
    int call(bool forward, R* input, R* output) const {
        if (in_place)
            return (forward ? FourierComputeForward : FourierComputeBackward)(handle, input);
        return (forward ? FourierComputeForwardOut : FourierComputeBackwardOut)(handle, input,
                                                                                output);
    }

    /// A shift of 1 puts the arrays where the processor's aligned loads cannot go.
    std::vector<R> run(bool forward, const std::vector<R>& values, size_t outputs,
                       int shift = 0) const {
        // The first `shift` elements are only there to move the data: the values are appended
        // behind them, and the result is read from the same offset.
        std::vector<R> input(shift), output(shift + outputs);
        input.insert(input.end(), values.begin(), values.end());
        EXPECT_EQ(call(forward, &input[shift], &output[shift]), 0);
        // Out of place, the caller's input has to come back unchanged.
        EXPECT_TRUE(in_place || std::equal(values.begin(), values.end(), &input[shift]));
        const auto& result = in_place ? input : output;
        // In place, the result has the length of `values`, not `outputs`. The two agree because
        // check() pads real signals to the size of their spectrum.
        return {result.begin() + shift, result.end()};
    }
};

// Compares a forward transform of random values with direct sums, on several thread counts, and
// then a backward transform of those sums with the scaled signal. All three domains share the
// complex array `x`; only the layouts of `signal` and `spectrum` differ.
template <Real R>
void check(int domain, const Lengths& lengths, int placement) {
    SCOPED_TRACE(::testing::PrintToString(std::tuple(domain, lengths, placement)));
    const Transform<R> transform(domain, lengths, placement);
    ASSERT_EQ(transform.status, 0);
    const int64_t n = lengths[0], total = product(lengths);
    const bool complex = domain == ZUL_FOURIER_COMPLEX;
    // Only a real transform in place needs padding: its spectrum takes more room than the row of
    // reals it overwrites.
    const bool padded = domain == ZUL_FOURIER_REAL && transform.in_place;

    Random random;
    Spectrum x;
    std::vector<R> signal;
    std::vector<size_t> padding;
    for (int64_t p = 0; p < total; ++p) {
        x.emplace_back(random.value<R>(), complex ? random.value<R>() : 0);
        signal.push_back(x[p].real());
        if (complex) signal.push_back(x[p].imag());
        // Each row grows to 2 * (n / 2 + 1) reals. For n = 4 two are added, giving 6 for bins 0 to
        // 2; for n = 15 one is added, giving 16 for bins 0 to 7.
        for (int pad = 0; padded && p % n == n - 1 && pad < 2 - n % 2; ++pad) {
            // The positions are kept because the backward result is not compared there.
            padding.push_back(signal.size());
            signal.push_back(0);
        }
    }
    const Spectrum sums = direct_sums(x, lengths);
    std::vector<R> spectrum;
    for (int64_t p = 0; p < total; ++p) {
        if (domain == ZUL_FOURIER_PACKED) {
            // Real parts of bins 0 to n / 2 come first, then imaginary parts from the highest bin
            // down. For n = 4 the order is re 0, re 1, re 2, im 1: p = 3 reads the imaginary part
            // of sums[1].
            spectrum.push_back(forward_scale * (p <= n / 2 ? sums[p].real() : sums[n - p].imag()));
        } else if (complex || p % n <= n / 2) {
            // A real signal's other bins are conjugates of these, so each row stores n / 2 + 1 of
            // its n bins: for n = 6, bins 0 to 3 as eight reals.
            spectrum.push_back(forward_scale * sums[p].real());
            spectrum.push_back(forward_scale * sums[p].imag());
        }
    }

    std::vector<R> found;
    for_each_thread_count({1, 3, 8}, [&](int threads) {
        // The comparison is true for three threads alone, which makes the shift 1 there and 0
        // elsewhere. Shifted arrays must therefore give the same digits as unshifted ones.
        const auto result = transform.run(true, signal, spectrum.size(), threads == 3);
        // The round on one thread has nothing to compare with and only sets `found`; each later
        // round must equal the one before exactly, not just nearly.
        EXPECT_TRUE(threads == 1 || result == found) << threads;
        found = result;
    });
    EXPECT_TRUE(near(found, spectrum, 50));

    // Starts from the direct sums rather than from `found`, so that a backward error cannot cancel
    // a forward one.
    found = transform.run(false, spectrum, signal.size());
    for (size_t p : padding) found[p] = 0;
    // Neither direction divides by the length, so a round trip multiplies by both scales and the
    // total: for {6, 7} by 0.5 * 3 * 42 = 63. The zeros of the padding stay zero.
    for (R& value : signal) value *= forward_scale * backward_scale * total;
    EXPECT_TRUE(near(found, signal, 50));
}

// Lets short lengths take the four-step path, in a given mode, while the object lives. Declare it
// before the Transform, whose constructor is where `four_step` is set up. The destructor resets to
// fixed values, not to those found earlier, so two objects must not overlap.
struct FourSteps {
    explicit FourSteps(std::optional<FourStepMode> mode) {
        testing::set_four_step_length(4);
        testing::force_four_step_mode(mode);
    }
    ~FourSteps() {
        testing::set_four_step_length(0);
        testing::force_four_step_mode({});
    }
};

template <class R>
struct Fourier : ::testing::Test {};
TYPED_TEST_SUITE(Fourier, RealTypes);

TYPED_TEST(Fourier, MatchesDirectSums) {
    // 101, 131 and 37 are prime, 64 is a power of two and 15 is odd and composite. Dimensions of
    // length 1 stand first, last and in the middle, where a stride does not grow.
    const Lengths shapes[] = {{1},    {2},    {15},      {64},      {101},     {1, 1},
                              {6, 7}, {1, 9}, {131, 90}, {6, 1, 4}, {2, 3, 5}, {37, 20, 23}};
    for (int placement : placements) {
        for (const Lengths& lengths : shapes) {
            check<TypeParam>(ZUL_FOURIER_COMPLEX, lengths, placement);
            check<TypeParam>(ZUL_FOURIER_REAL, lengths, placement);
            // The packed layout in check() knows no rows, so it is tried in one dimension only.
            if (lengths.size() == 1) check<TypeParam>(ZUL_FOURIER_PACKED, lengths, placement);
        }
    }
}

TYPED_TEST(Fourier, FourStepsMatchDirectSums) {
    for (FourStepMode mode : modes) {
        const FourSteps forced(mode);
        for (int placement : placements) {
            // 4 is the very length that FourSteps sets and 13 is prime; 106 has the large prime
            // factor 53, 460 splits into the close factors 20 and 23, and 1369 is the square of a
            // prime.
            for (int64_t n : {4, 13, 2 * 53, 20 * 23, 37 * 37}) {
                check<TypeParam>(ZUL_FOURIER_COMPLEX, {n}, placement);
            }
        }
    }
}

// Two spikes have a spectrum that is known without the long sums.
TYPED_TEST(Fourier, SeveralThreadsShareALongTransform) {
    using R = TypeParam;
    // 2^18 is the square of 512, while 3 * 2^17 = 393,216 is no square; the latter runs with both
    // placements.
    for (auto [n, placement] : {std::pair(1 << 18, 43), {3 << 17, 43}, {3 << 17, 44}}) {
        const Transform<R> transform(ZUL_FOURIER_COMPLEX, {n}, placement);
        // These lengths must take the four-step path by themselves, as nothing forces it here.
        EXPECT_NE(static_cast<dft_descriptor_node*>(transform.handle)->four_step, nullptr);
        // The callers share one committed descriptor, but each has its own arrays. The lambda
        // holds a copy of n, since it is handed to other threads.
        const auto compute = [&, n = n](int64_t at) {
            std::vector<R> spikes(2 * n), expected;
            // These are the real parts of elements 0 and `at`. A height of 1 / 0.5 = 2 cancels the
            // forward scale, so bin k is 1 plus the root for k * at.
            spikes[0] = spikes[2 * at] = 1 / forward_scale;
            for (int64_t k = 0; k < n; ++k) {
                // k is 64 bits wide, which the product needs: near n = 393,216 it passes 10^11.
                // The remainder is taken in integers to keep the angle accurate.
                const auto sum = 1.0 + std::polar(1.0, -2 * std::numbers::pi * (k * at % n) / n);
                expected.insert(expected.end(), {R(sum.real()), R(sum.imag())});
            }
            EXPECT_TRUE(near(transform.run(true, spikes, 2 * n), expected, 20));
        };
        // Declared after the transform and the lambda, so the threads are joined before either is
        // destroyed.
        std::vector<std::jthread> callers;
        // Each caller has other spikes and thus another spectrum; work memory shared by mistake
        // would spoil the results.
        for (int64_t at : {1, 77'777, n - 3}) callers.emplace_back(compute, at);
    }
}

// In place, a long transform of a square length transposes in tiles shared among the threads, and
// one of another length through a copy. Sums at bins spread over the spectrum check every part.
TYPED_TEST(Fourier, LongInPlaceTransformsMatchDirectSums) {
    using R = TypeParam;
    if (sanitized) GTEST_SKIP() << "too slow under a sanitizer";
    // 2^22 is the square of 2048; 3 * 2^20 and 2^21 are not squares.
    for (const int64_t n : {int64_t{1} << 22, int64_t{3} << 20, int64_t{1} << 21}) {
        SCOPED_TRACE(n);
        const Transform<R> transform(ZUL_FOURIER_COMPLEX, {n}, ZUL_FOURIER_IN_PLACE);
        ASSERT_EQ(transform.status, 0);
        ASSERT_NE(static_cast<dft_descriptor_node*>(transform.handle)->four_step, nullptr);
        Random random;
        const std::vector<R> signal = random.vector<R>(2 * n);
        Spectrum roots(n);
        for (int64_t t = 0; t < n; ++t) roots[t] = std::polar(1.0, -2 * std::numbers::pi * t / n);
        // Both ends, the middle and the two sides of 2048, the root of the longest length; random
        // bins bring the count to 12.
        std::vector<int64_t> bins = {0, 1, 2047, 2048, n / 2, n - 1};
        while (bins.size() < 12) bins.push_back(random.below(n));
        for (const bool forward : {true, false}) {
            const double scale = forward ? forward_scale : backward_scale;
            std::vector<R> found;
            for_each_thread_count({1, 8}, [&](int threads) {
                const auto result = transform.run(forward, signal, 2 * n);
                EXPECT_TRUE(found.empty() || result == found) << threads << " threads";
                found = result;
            });
            double largest_error = 0;
            for (const int64_t bin : bins) {
                // In long double: a double sum of n terms would be as far off as the transform.
                long double re = 0, im = 0;
                // t follows j * bin modulo n by adding and wrapping, without a product or a
                // division. With n = 8 and bin = 3 it runs 0, 3, 6, 1, 4.
                for (int64_t j = 0, t = 0; j < n; ++j, t = t + bin < n ? t + bin : t + bin - n) {
                    const long double x = signal[2 * j], y = signal[2 * j + 1];
                    // The backward transform uses the conjugate roots, so one table serves both
                    // directions.
                    const long double c = roots[t].real(),
                                      d = forward ? roots[t].imag() : -roots[t].imag();
                    re += x * c - y * d;
                    im += x * d + y * c;
                }
                const complex_double sum(double(re * scale), double(im * scale));
                largest_error =
                    std::max(largest_error,
                             std::abs(complex_double(found[2 * bin], found[2 * bin + 1]) - sum));
            }
            // The sums are about sqrt(n) in size, and a transform's error grows with log n.
            EXPECT_LT(largest_error, 20 * epsilon<R> * 22 * std::sqrt(double(n)) * scale)
                << (forward ? "forward" : "backward");
        }
    }
}

// Committed for one thread, an in-place transform that is not square keeps its work matrix, which
// is quicker there than a transposition through a copy; the digits are those of the other way.
TYPED_TEST(Fourier, ALongTransformCommittedForOneThreadHasTheSameDigits) {
    using R = TypeParam;
    const int64_t n = 3 << 17;
    const std::vector<R> signal = Random().vector<R>(2 * n);
    std::vector<std::vector<R>> found;
    for (const int threads : {1, 8}) {
        // Must come before the transform, because the mode is chosen at commit, and must last
        // until the run has ended.
        const Cores cores(threads);
        const Transform<R> transform(ZUL_FOURIER_COMPLEX, {n}, ZUL_FOURIER_IN_PLACE);
        ASSERT_EQ(transform.status, 0);
        EXPECT_EQ(static_cast<dft_descriptor_node*>(transform.handle)->four_step->mode,
                  threads == 1 ? FourStepMode::work_matrix : FourStepMode::direct);
        found.push_back(transform.run(true, signal, 2 * n));
    }
    EXPECT_TRUE(found[0] == found[1]);
}

TEST(Fourier, RefusedMemoryIsStatusOne) {
    const auto sweep = [](int domain, const Lengths& lengths, int placement) {
        // Each round builds its own descriptor, so a refusal can strike while it is created,
        // committed or computed with.
        sweep_allocations([&] {
            const Transform<double> transform(domain, lengths, placement);
            if (transform.status != 0) {
                EXPECT_EQ(transform.status, 1);
                return;
            }
            // A commit can do without its cached matrix.
            const bool survived = allocation_was_refused();
            // Two doubles for each element are enough for every layout here: {4, 5, 6} gives 240,
            // and its padded rows take 6 * 30 = 180.
            std::vector<double> input(2 * product(lengths)), output = input;
            const int status = transform.call(false, input.data(), output.data());
            // The condition becomes 1 or 0: status 1 is due only if the refusal came during this
            // call. After a commit that survived one, the call must succeed.
            EXPECT_EQ(status, allocation_was_refused() && !survived);
        });
    };
    for (int placement : placements) {
        sweep(ZUL_FOURIER_REAL, {4, 5, 6}, placement);
        for (FourStepMode mode : modes) {
            const FourSteps forced(mode);
            sweep(ZUL_FOURIER_COMPLEX, {35}, placement);
        }
    }
}

TEST(Fourier, MisuseIsStatusThree) {
    void* h;
    // The product of the vast lengths is 2^80, which int64_t cannot hold.
    const int64_t lengths[] = {4, 4}, vast[] = {int64_t{1} << 40, int64_t{1} << 40};
    EXPECT_EQ(FourierCreateDescriptor_d_1d(&h, 31, 4), 3);
    EXPECT_EQ(FourierCreateDescriptor_d_1d(&h, 32, 0), 3);
    EXPECT_EQ(FourierCreateDescriptor_d_md(&h, 34, 2, lengths), 3);
    EXPECT_EQ(FourierCreateDescriptor_d_md(&h, 32, 0, lengths), 3);
    EXPECT_EQ(FourierCreateDescriptor_d_md(&h, 32, 2, vast), 3);

    double a[32] = {}, b[32];
    ASSERT_EQ(FourierCreateDescriptor_d_md(&h, 32, 2, lengths), 0);
    // Computing is refused until the descriptor has been committed.
    EXPECT_EQ(FourierComputeForward(h, a), 3);
    EXPECT_EQ(FourierCommitDescriptor(h), 0);
    EXPECT_EQ(FourierComputeForward(h, a), 0);
    EXPECT_EQ(FourierComputeForward(h, nullptr), 3);
    EXPECT_EQ(FourierComputeForwardOut(h, a, b), 3);
    EXPECT_EQ(FourierConfigure(h, 45, 1, 1), 3);
    // A successful configuration undoes the commit, so the next computation fails until the
    // descriptor is committed again.
    EXPECT_EQ(FourierConfigure(h, 44, 1, 1), 0);
    EXPECT_EQ(FourierComputeForwardOut(h, a, b), 3);
    EXPECT_EQ(FourierCommitDescriptor(h), 0);
    EXPECT_EQ(FourierComputeForwardOut(h, a, b), 0);
    EXPECT_EQ(FourierComputeForwardOut(h, a, nullptr), 3);
    // The descriptor is now out of place, so the in-place call is refused, as the other kind was
    // above.
    EXPECT_EQ(FourierComputeBackward(h, a), 3);
    EXPECT_EQ(FourierFreeDescriptor(&h), 0);
    EXPECT_EQ(h, nullptr);
}

// ---- The library's side ------------------------------------------------------------------------

TEST(Commit, FillsTheChainOnce) {
    const Transform<double> transform(ZUL_FOURIER_COMPLEX, {6, 1, 4, 4}, 43);
    auto* const root = static_cast<dft_descriptor_node*>(transform.handle);
    std::vector<std::vector<double>> found;
    for (const auto* n = root; n; n = n->next) {
        found.push_back({n->backward_scale});
        for (int64_t value : {n->half_length, n->length_product, n->half_product, n->largest_length,
                              n->length_exponent, int64_t{n->not_power_of_two}}) {
            found.back().push_back(value);
        }
    }
    // Products run up to each node's own dimension: 6, 24 and 96 for lengths 1, 4 and 4, while the
    // root, of length 6, holds the total. The half products count the first length as 6 / 2 + 1 =
    // 4, hence 4, 16 and 64. The exponent is rounded down, 2 for 6, and the backward scale 3
    // stands on one node alone.
    EXPECT_EQ(found, (decltype(found){{1, 4, 96, 64, 6, 2, 1},
                                      {1, 1, 6, 4, 6, 0, 0},
                                      {3, 4, 24, 16, 6, 2, 0},
                                      {1, 4, 96, 64, 6, 2, 0}}));
    // The constructor has already committed this chain; a second commit of its root answers 7.
    EXPECT_EQ(zul_dft_commit_node_d_c2c_md_omp(root), 7);
}

TEST(Commit, ExponentsReachBeyond32Bits) {
    void* h;
    ASSERT_EQ(FourierCreateDescriptor_s_1d(&h, ZUL_FOURIER_REAL, (int64_t{1} << 40) + 1), 0);
    // With no memory to be had, the commit ends early with status 1 and no table for 2^40 elements
    // is built; the exponent must be filled in by then.
    testing::refuse_all_allocations(true);
    EXPECT_EQ(FourierCommitDescriptor(h), 1);
    testing::refuse_all_allocations(false);
    EXPECT_EQ(static_cast<dft_descriptor_node*>(h)->length_exponent, 40);
    FourierFreeDescriptor(&h);
}

TEST(FourStep, AFailingRowReturnsItsStatusAndTheCachedMatrix) {
    const FourSteps forced(FourStepMode::work_matrix);
    const Transform<double> transform(ZUL_FOURIER_COMPLEX, {35}, 43);
    auto& record = *static_cast<dft_descriptor_node*>(transform.handle)->four_step;
    // One stage function is swapped for one that fails, and its 42 has to come out of the compute
    // call unchanged.
    record.second_stage->compute_functions[1][1] = [](auto...) { return 42; };
    // Counted after the commit, so the cached matrix is included. An equal count afterwards shows
    // that the failing call neither leaked nor freed a block, and `buffer_busy` that the matrix
    // can be used again.
    const int64_t live = testing::live_allocations();
    double data[70] = {};
    EXPECT_EQ(transform.call(true, data, nullptr), 42);
    EXPECT_EQ(record.buffer_busy, 0);
    EXPECT_EQ(testing::live_allocations(), live);
}

TEST(Table, IsFilledOnceAndItsTeamsKeepFailures) {
    dft_threading_table table{};
    // A marker that filling the table must leave alone.
    table.kernel_slot = &table;
    dft_descriptor_node node;
    node.threading_table = &table;
    EXPECT_EQ(zul_dft_bless_node_thr(&node), &table);
    EXPECT_EQ(table.kernel_slot, &table);
    // The machine's counts, and the controls that are constants in this layer.
    table.set_dynamic.load()(0);
    EXPECT_EQ(table.get_dynamic.load()(), 1);
    EXPECT_EQ(table.max_threads.load()(), zul_serv_get_max_threads());
    EXPECT_EQ(table.cores_per_socket.load()(), zul_serv_get_ncorespercpu());
    EXPECT_EQ(table.sockets.load()(), zul_serv_get_ncpus());
    EXPECT_EQ(table.is_sequential.load()(), 0);
    table.barrier.load()();
    // Emptying one entry shows whether the table is filled again; the second call must leave it
    // null.
    table.barrier = nullptr;
    EXPECT_EQ(zul_dft_bless_node_thr(&node)->barrier, nullptr);

    const ttl_team_body member = [](int64_t i, int64_t, void* statuses) {
        return static_cast<int64_t*>(statuses)[i];
    };
    // A failure is not hidden by zeros: 7 wins over -9, and -2 over -1.
    for (auto [statuses, merged] :
         {std::pair(Lengths{0, 7, -9, 3}, 7), {{-1, 0, -2, 0}, -2}, {{0, 0}, 0}, {{-5}, -5}}) {
        EXPECT_EQ(table.team.load()(statuses.size(), member, statuses.data()), merged);
        EXPECT_EQ(table.dynamic_team.load()(statuses.size(), member, statuses.data()), merged);
        // A negative team size runs as one member, so the status of index 0 comes back.
        EXPECT_EQ(table.team.load()(-3, member, statuses.data()), statuses[0]);
    }
    // Each of these bodies answers with its arguments as digits.
    const auto digits = [](auto... values) {
        // The leading 9 keeps zeros in front visible: arguments 0, 0, 1, 0 give 90010. No 8
        // appears in the results, so the bodies are not told the sizes asked for.
        int64_t number = 9;
        ((number = 10 * number + (int64_t)values), ...);
        return number;
    };
    EXPECT_EQ(table.syncable_team.load()(8, digits, nullptr), 90010);
    EXPECT_EQ(table.syncable_dynamic_team.load()(8, digits, nullptr), 90010);
    EXPECT_EQ(table.syncable_nested_team.load()(8, 8, 8, digits, nullptr), 9010100);
    EXPECT_EQ(table.dispatcher.load()(8, 8, digits, nullptr), 9010);
}

TEST(MemoryMethods, ArenasAdvanceInStepsOf64) {
    alignas(64) char bytes[512];
    // Filled with ones, so the count of zeros shows that exactly 3 * 5 = 15 bytes were cleared.
    std::fill_n(bytes, 512, 1);
    fourier_memory_arena arena{reinterpret_cast<std::uintptr_t>(bytes), 1};
    // Asking for 4096 does not move the block off the start of the arena.
    EXPECT_EQ(fourier_malloc_ext(1, 4096, &arena), bytes);
    EXPECT_EQ(fourier_calloc_ext(3, 5, 0, &arena), bytes + 64);
    EXPECT_EQ(std::count(bytes, bytes + 512, 0), 15);
    // An arena that is not live hands out null here but still advances: from 128, 100 bytes take
    // 128 and 8 * 8 take 64, which gives 320. fourier_allocate_ext returns that address even so.
    arena.live = 0;
    EXPECT_EQ(fourier_malloc_ext(100, 0, &arena), nullptr);
    EXPECT_EQ(fourier_calloc_ext(8, 8, 0, &arena), nullptr);
    EXPECT_EQ(fourier_allocate_ext(100, 0, &arena), bytes + 320);
    EXPECT_EQ(fourier_allocate_ext(1, 0, nullptr), nullptr);
    EXPECT_EQ(fourier_calloc_ext(1, 1, 0, nullptr), nullptr);
}

TEST(MemoryMethods, TheLibrarysOwnComeFromItsServices) {
    const int64_t live = zul::testing::live_allocations();
    void* block = fourier_malloc_int(100, 64, nullptr);
    auto* zeros = static_cast<unsigned char*>(fourier_calloc_int(7, 9, 128, nullptr));
    ASSERT_NE(block, nullptr);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(zeros) % 128, 0u);
    EXPECT_EQ(std::count(zeros, zeros + 63, 0), 63);
    EXPECT_EQ(zul::testing::live_allocations(), live + 2);
    fourier_free_int(block, nullptr);
    fourier_free_int(zeros, nullptr);
    EXPECT_EQ(zul::testing::live_allocations(), live);
    // An arena is given back whole: its blocks are not freed one by one.
    alignas(64) char bytes[64];
    fourier_free_ext(bytes, nullptr);
    fourier_deallocate_ext(bytes, nullptr);
}

/// The band of one call is the whole of it, and the distributed transforms are not provided.
TEST(Hooks, AnswerForTheWholeBand) {
    int64_t first = -1, count = -1;
    zul_cfft_get_thread_band_info(17, &first, &count);
    EXPECT_EQ(std::pair(first, count), (std::pair<int64_t, int64_t>(0, 17)));
    EXPECT_EQ(zul_cfft_dsoi_create_par(), ZUL_CFFT_NOT_PROVIDED);
    EXPECT_EQ(zul_cfft_dsoi_compute_par(), ZUL_CFFT_NOT_PROVIDED);
    zul_cfft_dsoi_free_par();
    int32_t n = 0;
    EXPECT_EQ(zul_vml_serv_GetMinN(&n), 1);
    EXPECT_EQ(n, 1);
}

TEST(MemoryMethodsDeathTest, TheFirstChoiceStaysAndFourStepsNeedNoArena) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // A fresh process.
    const auto choose_arenas = [] {
        // The choice is made before any descriptor exists; the commit inside check() must not
        // replace it.
        zul_dft_fourier_mem_methods_init("selector");
        const FourSteps forced(FourStepMode::work_matrix);
        check<double>(ZUL_FOURIER_COMPLEX, {35}, ZUL_FOURIER_IN_PLACE);
        // The status is 0 only if the arena functions are still chosen and check() found no
        // failure.
        std::_Exit(fourier_malloc != fourier_malloc_ext || HasFailure());
    };
    EXPECT_EXIT(choose_arenas(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zul::test
