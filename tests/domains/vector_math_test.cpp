// The vector-math threaders, with kernels that check what they are given.
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/checks.h"
#include "zul/domains.h"

namespace zul::test {
namespace {

constexpr uint32_t mode = 0x1234;
// Only its address matters, as a value to recognise in the kernel.
int error_callback;

/// The threads that ran parts, so that the settings are seen to travel.
struct Threads {
    // Kernels add to the set from several threads at once.
    std::mutex mutex;
    std::set<std::thread::id> seen;

    void add() {
        const std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
    }
} part_threads;

/// What the kernel should see. Arguments are known by their position, which is also the value of
/// a scalar and, less one, an increment.
struct Call {
    int32_t n;
    bool strided;
    // Growing this list moves the inner vectors but not their buffers, so the addresses kept in
    // `vectors` stay valid.
    std::vector<std::vector<complex_double>> storage = {};
    std::vector<const void*> vectors = {};
    std::vector<std::atomic<int>> visits = std::vector<std::atomic<int>>(n);

    // Each strided vector has another increment, so one applied to the wrong vector shows:
    // position 0 has 1, position 2 has 3.
    int64_t increment(int position) const { return strided ? position + 1 : 1; }

    template <class Arg>
    Arg next_argument() {
        const int position = vectors.size();
        vectors.emplace_back();
        if constexpr (std::is_pointer_v<Arg>) {
            // Elements of complex double are large enough for every type used, and n * increment
            // of them cover the strided vector.
            vectors[position] = storage.emplace_back(n * increment(position)).data();
            return static_cast<Arg>(const_cast<void*>(vectors[position]));
        } else if constexpr (std::is_integral_v<Arg>) {
            return position;
        } else {
            return scalar<Arg>(position, -position);
        }
    }

    /// Whether an argument is right for a part that starts at `begin`.
    template <class Arg>
    bool fits(int position, int64_t begin, Arg value) const {
        if constexpr (std::is_pointer_v<Arg>) {
            // The sum counts in elements of the argument's own type, so a part beginning at 100
            // with increment 3 must get the address 300 elements on.
            return value == static_cast<decltype(&std::as_const(*value))>(vectors[position]) +
                                begin * increment(position);
        } else if constexpr (std::is_integral_v<Arg>) {
            return value == position;
        } else {
            return value == scalar<Arg>(position, -position);
        }
    }

    void record(int64_t begin, int32_t count, bool arguments_fit) {
        EXPECT_TRUE(arguments_fit);
        EXPECT_EQ(zul_vml_kernel_GetMode(), mode);
        EXPECT_EQ(zul_vml_kernel_GetErrorCallBack(), &error_callback);
        // The setter returns the earlier value, which is how the kernel reads it. Split parts must
        // see the whole call's first vector, a direct call null.
        EXPECT_EQ(zul_vml_kernel_SetInterfInputVectorPointer(nullptr),
                  n < 100 ? nullptr : vectors[0]);
        // A direct call, for n below 100, still sees the caller's status 77; each split part
        // starts from 0.
        EXPECT_EQ(zul_vml_kernel_GetErrStatus(), n < 100 ? 77 : 0);
        EXPECT_EQ(count == n, n < 100);
        for (int64_t i = begin; i < begin + count; ++i) ++visits[i];
        part_threads.add();
        // Only the part that holds the middle element reports an error, so check() sees whether
        // one part's status reaches the caller.
        if (begin <= n / 2 && n / 2 < begin + count) zul_vml_kernel_SetErrStatus(-4);
    }

    void check() const {
        EXPECT_EQ(std::count(visits.begin(), visits.end(), 1), n);
        EXPECT_EQ(zul_vml_kernel_GetErrStatus(), -4);
    }
};

// The kernel is a plain function without a context argument, so the call it serves is found here;
// only one call may run at a time.
Call* current;

template <class A, class... Rest>
void kernel(int32_t count, const A* a, Rest... rest) {
    // The distance from the first vector, divided by its increment, tells which element this part
    // starts at.
    const int64_t begin = (a - static_cast<const A*>(current->vectors[0])) / current->increment(0);
    int position = 0;
    current->record(begin, count, (current->fits(++position, begin, rest) && ...));
}

template <class... Args, class... EntryArgs>
void check_entry(const char* name, void (*entry)(void (*)(int32_t, Args...), EntryArgs...)) {
    SCOPED_TRACE(name);
    for (int32_t n : {99, 5003}) {
        // An integer among the kernel's arguments is an increment, so the entry is a strided one.
        Call call{n, (std::is_integral_v<Args> || ...)};
        current = &call;
        // Braces are needed: they evaluate the pack from left to right, and next_argument() takes
        // its position from the number of earlier calls.
        const std::tuple<Args...> args{call.next_argument<Args>()...};
        zul_vml_kernel_SetErrStatus(77);
        // The short call gets no handle, since it runs the kernel directly.
        void* const handle = n < 100 ? nullptr : zul_vml_library_handle();
        std::apply([&](Args... values) { entry(kernel, n, values..., handle, 100); }, args);
        call.check();
    }
}

TEST(VectorMath, EveryEntryCoversItsVectorsAndCarriesTheSettings) {
    if (zul_vsl_serv_threader_get_num_threads_limit() == 1) GTEST_SKIP() << "one processor";
    zul_vml_kernel_SetMode(mode);
    zul_vml_kernel_SetErrorCallBack(&error_callback);
    int entries = 0;
#define ZUL_CHECK(name, parameters, names) \
    check_entry(#name, zul_vml_serv_threader_##name), ++entries;
    ZUL_VML_FOR_EACH_THREADER(ZUL_CHECK)
    EXPECT_EQ(entries, 44);
    // Counted over all entries together.
    EXPECT_GT(part_threads.seen.size(), 1u);
}

void increment(int32_t n, const float* a, float* r) {
    // Adds instead of assigning, so an element computed twice would give 2.
    for (int32_t i = 0; i < n; ++i) r[i] += a[i];
}

TEST(VectorMath, AnyCostComputesEachElementOnce) {
    const std::vector<float> ones(300, 1);
    // Zero, negative, tiny, huge and non-finite costs must neither drop nor repeat a part.
    for (float cost : {0.f, -1.f, 1e-30f, 1e9f, nan<float>, INFINITY}) {
        std::vector<float> sums(300);
        zul_vml_kernel_SetErrStatus(5);
        zul_vml_serv_threader_s_1i_1o(increment, 300, ones.data(), sums.data(),
                                      zul_vml_library_handle(), cost);
        EXPECT_EQ(sums, ones) << cost;
        EXPECT_EQ(zul_vml_kernel_GetErrStatus(), 0);
        // The vector pointer set for the parts must not remain on the calling thread.
        EXPECT_EQ(zul_vml_kernel_SetInterfInputVectorPointer(nullptr), nullptr);
    }
}

void twice(int32_t n, const double* a, double* r) {
    for (int32_t i = 0; i < n; ++i) r[i] = 2 * a[i];
}

TEST(VectorMath, OneLoadServesEveryEntry) {
    std::vector<float> sums(300);
    const std::vector<float> ones(300, 1);
    zul_vml_serv_threader_s_1i_1o(increment, 300, ones.data(), sums.data(),
                                  zul_vml_library_handle(), 1);
    // Another entry needs no handle now.
    const std::vector<double> a(300, 3);
    std::vector<double> r(300);
    zul_vml_serv_threader_d_1i_1o(twice, 300, a.data(), r.data(), nullptr, 1);
    EXPECT_EQ(r, std::vector<double>(300, 6));
}

// The kernel only looks at the addresses, which lie far outside any array.
TEST(VectorMath, StridedOffsetsAreWide) {
    // Already element 2 lies 2 * 2^30 = 2^31 elements on, which an int32_t cannot hold.
    constexpr int32_t stride = 1 << 30;
    static float origin[1000];
    const auto compare = [](int32_t, const float* a, int32_t, float* r, int32_t) {
        // r has increment 1, so r - origin is the part's first element. The distance of a is taken
        // between integers, as the address belongs to no array.
        EXPECT_EQ(uintptr_t(a) - uintptr_t(origin), (r - origin) * sizeof(float) * stride);
    };
    zul_vml_serv_threader_s_1iI_1oI(compare, 1000, origin, stride, origin, 1,
                                    zul_vml_library_handle(), 1000);
}

TEST(VectorMathDeathTest, MissingServicesEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto call_with = [](void* handle) {
        // The null arrays are never read: the process ends before the kernel runs.
        zul_vml_serv_threader_s_1i_1o(increment, 100, nullptr, nullptr, handle, 1);
    };
    EXPECT_EXIT(call_with(nullptr), ::testing::ExitedWithCode(2), "no kernel library");
    // A valid handle of a library without the needed services, so the lookup fails rather than the
    // handle test.
    EXPECT_EXIT(call_with(dlopen("libc.so.6", RTLD_LAZY)), ::testing::ExitedWithCode(2),
                "lacks _vmlGetErrorCallBack");
}

}  // namespace
}  // namespace zul::test
