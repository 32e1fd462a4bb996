// The exported entries: handles, their fallbacks, and the cache.
#include <latch>
#include <thread>

#include "platform/code_memory.h"
#include "platform/testing/jit.h"
#include "tests/jit/support.h"
#include "zul/blas.h"

namespace zul::jit {
namespace {

template <Value T>
int create_as(void** handle, const Problem& p) {
    const T alpha = test::scalar<T>(p.alpha.real(), p.alpha.imag());
    const T beta = test::scalar<T>(p.beta.real(), p.beta.imag());
    return for_type<T>(zul_blas_zul_jit_create_sgemm, zul_blas_zul_jit_create_dgemm,
                       zul_blas_zul_jit_create_cgemm, zul_blas_zul_jit_create_zgemm)(
        handle, &p.transa, &p.transb, &p.m, &p.n, &p.k, &alpha, &p.lda, &p.ldb, &beta, &p.ldc);
}

template <Value T>
void multiply_as(const Problem& p, const void* a, const void* b, void* c) {
    const T alpha = test::scalar<T>(p.alpha.real(), p.alpha.imag());
    const T beta = test::scalar<T>(p.beta.real(), p.beta.imag());
    for_type<T>(zul_blas_zul_sgemm_direct_jit, zul_blas_zul_dgemm_direct_jit,
                zul_blas_zul_cgemm_direct_jit, zul_blas_zul_zgemm_direct_jit)(
        &p.transa, &p.transb, &p.m, &p.n, &p.k, &alpha, static_cast<const T*>(a), &p.lda,
        static_cast<const T*>(b), &p.ldb, &beta, static_cast<T*>(c), &p.ldc);
}

/// Creates a handle, checks its product against `meant`, and destroys it. Gives create's result.
int round_trip(const Problem& asked, const Problem& meant) {
    constexpr std::array create{create_as<float>, create_as<double>, create_as<complex_float>,
                                create_as<complex_double>};
    void* handle = &handle;
    const int result = create[type_index(asked.element)](&handle, asked);
    EXPECT_EQ(handle == nullptr, result == ZUL_JIT_NO_MEMORY);
    if (const zul_jit_kernel kernel = zul_blas_zul_jit_get_kernel(handle)) {
        EXPECT_TRUE(computes(
            meant, [&](const void* a, const void* b, void* c) { kernel(handle, a, b, c); }));
    }
    EXPECT_EQ(zul_blas_zul_jit_destroy(handle), 0);
    return result;
}

int round_trip(const Problem& problem) { return round_trip(problem, problem); }

::testing::AssertionResult computes_cached(const Problem& p) {
    constexpr std::array multiply{multiply_as<float>, multiply_as<double>,
                                  multiply_as<complex_float>, multiply_as<complex_double>};
    return computes(p, [&](const void* a, const void* b, void* c) {
        multiply[type_index(p.element)](p, a, b, c);
    });
}

const Element real = Element::of<double>();
const Problem small = problem_of(real, "NT", 5, 6, 7, 2, 3);

/// Every test leaves no memory and no code behind.
class Services : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::runs_level(platform::processor_avx)) GTEST_SKIP() << "this processor has no AVX";
    }
    void TearDown() override {
        zul__blas_clean_jit_hashtable();
        EXPECT_EQ(testing::live_code_buffers(), 0);
        EXPECT_EQ(testing::live_allocations(), allocations_);
    }

private:
    const int64_t allocations_ = testing::live_allocations();
};

TEST_F(Services, CreateFollowsTheProcessor) {
    test::for_each_level([](int code) {
        for (Element element : all_elements) {
            EXPECT_EQ(round_trip(problem_of(element, "CT", 9, 5, 7, {2, 1}, {-1, 3}, 2)),
                      code == platform::processor_baseline ? ZUL_JIT_FALLBACK : ZUL_JIT_GENERATED);
        }
    });
}

TEST_F(Services, LettersAreTakenInEitherCaseAndUnknownOnesAsN) {
    // With 3 rows and 16 columns, the transposed product is generated.
    for (const auto& [asked, meant] : {std::pair{"Ot", "NT"}, {"yc", "NC"}, {"cO", "CN"}}) {
        const Problem plain = problem_of(Element::of<complex_float>(), meant, 3, 16, 20);
        Problem problem = plain;
        problem.transa = asked[0];
        problem.transb = asked[1];
        EXPECT_EQ(round_trip(problem, plain), ZUL_JIT_GENERATED);
        const test::Processor baseline(platform::processor_baseline);
        EXPECT_EQ(round_trip(problem, plain), ZUL_JIT_FALLBACK);
    }
}

TEST_F(Services, LargeProblemsFallBack) {
    EXPECT_EQ(round_trip(problem_of(real, "NN", 127, 128, 128)), ZUL_JIT_GENERATED);
    EXPECT_EQ(round_trip(problem_of(real, "NN", 128, 128, 128)), ZUL_JIT_FALLBACK);

    Problem far = problem_of(real, "NN", 4, 9, 4);
    far.ldc = int64_t{1} << 28;
    EXPECT_EQ(round_trip(far), ZUL_JIT_FALLBACK);

    // The leading dimension of a single column may be anything.
    const double one = 1;
    const zul_jit_kernel fallback = [](void*, const void*, const void*, void*) {};
    void* handle = nullptr;
    EXPECT_EQ(zul_blas_jit_dgemm_generate_internal(&handle, 'c', 'n', 'n', 4, 1, 1, &one, INT64_MAX,
                                                   INT64_MAX, &one, INT64_MAX, 0, fallback),
              ZUL_JIT_FALLBACK);
    EXPECT_EQ(zul_blas_zul_jit_get_kernel(handle), fallback);
    EXPECT_EQ(static_cast<Handle*>(handle)->get_name(), 202);
    EXPECT_EQ(static_cast<Handle*>(handle)->get_layout(), 'C');
    zul_blas_zul_jit_destroy(handle);
}

TEST_F(Services, RefusalsGiveTheFallbackOrNoHandle) {
    for (auto refuse : {testing::refuse_code_memory, testing::refuse_protection_changes}) {
        refuse(true);
        EXPECT_EQ(round_trip(small), ZUL_JIT_FALLBACK);
        EXPECT_TRUE(computes_cached(small));
        EXPECT_EQ(testing::live_code_buffers(), 0);
        refuse(false);
        zul__blas_clean_jit_hashtable();
    }
    EXPECT_GT(test::sweep_allocations([] {
                  const int result = round_trip(small);
                  EXPECT_EQ(result,
                            test::allocation_was_refused() ? ZUL_JIT_NO_MEMORY : ZUL_JIT_GENERATED);
                  EXPECT_TRUE(computes_cached(small));
                  zul__blas_clean_jit_hashtable();
              }),
              2);
}

TEST_F(Services, CodeIsNeverWritableAndExecutable) {
    zul_blas_jit_gemm_t generator(small);
    ASSERT_TRUE(generator.plan_and_generate(vecisa::avx));
    const auto address = reinterpret_cast<uintptr_t>(generator.kernel);
    FILE* maps = fopen("/proc/self/maps", "r");
    uintptr_t from = 0, to = 0;
    char rights[5] = "";
    while (to <= address && fscanf(maps, "%lx-%lx %4s%*[^\n]", &from, &to, rights) == 3) {
    }
    fclose(maps);
    EXPECT_STREQ(rights, "r-xp");
}

TEST_F(Services, TheCacheTellsProblemsApart) {
    const Problem base = problem_of(Element::of<complex_double>(), "NN", 4, 4, 4, 2, 3, 2);
    std::vector<Problem> problems(14, base);
    ++problems[1].m, ++problems[2].n, ++problems[3].k;
    ++problems[4].lda, ++problems[5].ldb, ++problems[6].ldc;
    problems[7].transa = problems[8].transb = 'T';
    problems[9].transa = 'C';
    problems[10].alpha.imag(1), problems[11].beta.imag(1);
    problems[12].beta = 4;
    problems[13].element = real;
    int64_t expected = 0;
    test::for_each_level([&](int code) {
        if (code != platform::processor_baseline) expected += std::ssize(problems);
        for (int round = 0; round < 2; ++round) {
            for (const Problem& problem : problems) EXPECT_TRUE(computes_cached(problem));
            EXPECT_EQ(zul__blas_get_total_jits(), expected);
            EXPECT_EQ(testing::live_code_buffers(), expected);
        }
    });
}

TEST_F(Services, ThreadsShareTheCacheUntilItIsFull) {
    constexpr int threads = 8;
    for (const int64_t problems : {1100, 100}) {
        std::latch start(threads);
        std::vector<std::jthread> team;
        for (int t = 0; t < threads; ++t) {
            team.emplace_back([&] {
                start.arrive_and_wait();
                for (int64_t i = 0; i < problems; ++i) {
                    const double a[2] = {1, 2}, b[2] = {3, 4};
                    double c = 1;
                    multiply_as<double>(problem_of(real, "NN", 1, 1, 2, i + 2, 1), a, b, &c);
                    EXPECT_EQ(c, (i + 2) * 11 + 1);
                }
            });
        }
        team.clear();
        EXPECT_EQ(zul__blas_get_total_jits(), std::min<int64_t>(problems, 1024));
        EXPECT_EQ(testing::live_code_buffers(), zul__blas_get_total_jits());
        zul__blas_clean_jit_hashtable();
        EXPECT_EQ(zul__blas_get_total_jits(), 0);
    }
}

TEST_F(Services, ReadersAndWritersOfABucketExcludeEachOther) {
    int64_t first = 0, second = 0;
    const auto work = [&] {
        for (int i = 0; i < 5000; ++i) {
            zul__blas_write_lock_jit_hashtable(7);
            ++first, ++second;
            zul__blas_write_unlock_jit_hashtable(7);
            zul__blas_read_lock_jit_hashtable(7);
            EXPECT_EQ(first, second);
            zul__blas_read_unlock_jit_hashtable(7);
        }
    };
    {
        const std::jthread other(work);
        work();
    }
    EXPECT_EQ(first, 10000);
}

TEST_F(Services, CleanUpsRunWhenTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto register_and_exit = [] {
        zul_serv_core_register_cleanup([] { fputs("cleaned up", stderr); }, 0);
        std::exit(0);
    };
    EXPECT_EXIT(register_and_exit(), ::testing::ExitedWithCode(0), "cleaned up");
}

}  // namespace
}  // namespace zul::jit
