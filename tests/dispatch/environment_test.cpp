// The variables that run every test on a lower processor level or on another draw.
#include <gtest/gtest.h>

#include <vector>

#include "platform/services.h"
#include "tests/support/machine.h"
#include "tests/support/seed.h"

namespace zul::test {
namespace {

TEST(Environment, ProcessorNamesGiveTheirCodes) {
    EXPECT_EQ(processor_named(nullptr, 7), 0);
    EXPECT_EQ(processor_named("", 7), 0);
    EXPECT_EQ(processor_named("baseline", 3), 3);
    EXPECT_EQ(processor_named("avx", 7), 4);
    EXPECT_EQ(processor_named("avx2", 5), 5);
    EXPECT_EQ(processor_named("avx512", 7), 7);
}

TEST(EnvironmentDeathTest, AProcessorThatIsNotALevelOrAboveTheMachineStops) {
    for (const char* text : {"avx3", "AVX2", "lv3", "avx2 ", "7"}) {
        EXPECT_EXIT(processor_named(text, 7), ::testing::ExitedWithCode(2),
                    std::string("ZUL_TEST_PROCESSOR=") + text + ": not a level");
    }
    EXPECT_EXIT(processor_named("avx512", 5), ::testing::ExitedWithCode(2),
                "ZUL_TEST_PROCESSOR=avx512: this processor cannot execute");
    EXPECT_EXIT(processor_named("avx", 3), ::testing::ExitedWithCode(2),
                "ZUL_TEST_PROCESSOR=avx: this processor cannot execute");
}

TEST(Environment, SeedShiftsAreIntegers) {
    EXPECT_EQ(seed_shift_named(nullptr), 0u);
    EXPECT_EQ(seed_shift_named(""), 0u);
    EXPECT_EQ(seed_shift_named("12"), 12u);
    EXPECT_EQ(shifted_seed(5) - seed_shift_named("-3"), shifted_seed(8));
}

TEST(EnvironmentDeathTest, ASeedThatIsNotAnIntegerStops) {
    for (const char* text : {"x", "1x", "1.5", "99999999999999999999"}) {
        EXPECT_EXIT(seed_shift_named(text), ::testing::ExitedWithCode(2),
                    std::string("ZUL_TEST_SEED=") + text + ": not an integer");
    }
}

// Under ZUL_TEST_PROCESSOR, a sweep of the levels goes up to the forced one, where every test
// outside a scope runs, and no higher.
TEST(Environment, TheLevelsSweptEndAtTheLevelOutsideEveryScope) {
    std::vector<int> codes;
    for_each_level([&](int code) { codes.push_back(code); });
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), zul_serv_cpu_detect());
    EXPECT_FALSE(runs_level(codes.back() + 1));
}

}  // namespace
}  // namespace zul::test
