// The clean-up registry.

#include <gtest/gtest.h>

#include <cstdio>

#include "frame/threads.h"

namespace zul::frame {
namespace {

// Checks the clean-up registry by registering functions that print one letter each to stderr and
// comparing the order in which the letters appear. The registry outlasts a single test, so the
// fixture empties it first, and the cases that end the process run in a child.
void print_letter(void* letter) { std::fputc(*static_cast<char*>(letter), stderr); }

/// Registers one function for each letter, which prints it.
void register_letters(const char* letters) {
    for (; *letters != '\0'; ++letters) {
        zul_serv_thr_register_cleanup(print_letter, const_cast<char*>(letters));
    }
}

class Cleanup : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Entries left by earlier tests would use up room and print letters of their own.
        zul_serv_thr_cleanup();
    }
};

using CleanupDeathTest = Cleanup;

TEST_F(Cleanup, RunsLastFirstAndOnceIncludingLateArrivals) {
    register_letters("abcd");
    zul_serv_thr_register_cleanup([](void*) { register_letters("xy"); }, nullptr);
    register_letters("efg");
    ::testing::internal::CaptureStderr();
    zul_serv_thr_cleanup();
    zul_thr_fini();
    // After g, f and e the lambda registers x and y, which run before the older d. The second call
    // finds nothing left, so no letter repeats.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "gfeyxdcba");
}

TEST_F(Cleanup, DropsOverridesAndLeavesTheLibraryUsable) {
    for (int round = 0; round < 20; ++round) {
        // A previous value of 0 in each round shows that the clean-up dropped the 100.
        EXPECT_EQ(zul_serv_set_num_threads_local(100), 0);
        EXPECT_EQ(max_threads(), 100);
        zul_serv_thr_cleanup();
    }
}

TEST_F(CleanupDeathTest, ANinthEndsTheProcessWhichRunsTheOtherEight) {
    // Eight entries fit; the ninth registration runs them from 8 down to 1 and exits with 3, and 9
    // is not printed.
    EXPECT_EXIT(register_letters("123456789"), ::testing::ExitedWithCode(3), "^87654321$");

    // The same from inside a run, which must not wait for itself.
    const auto overflow_during_a_run = [] {
        // The lambda no longer occupies an entry while it runs, so eight letters fit here as well.
        zul_serv_thr_register_cleanup([](void*) { register_letters("123456789"); }, nullptr);
        zul_serv_thr_cleanup();
    };
    EXPECT_EXIT(overflow_during_a_run(), ::testing::ExitedWithCode(3), "^87654321$");
}

}  // namespace
}  // namespace zul::frame
