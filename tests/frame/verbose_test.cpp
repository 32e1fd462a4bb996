// The verbose line and its banner.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frame/threads.h"
#include "platform/testing.h"

namespace zul::frame {
namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string line_for(double seconds) {
    ::testing::internal::CaptureStdout();
    zul_serv_print_verbose_info(ZUL_INTERFACE_NONE, "F(%d)", seconds);
    return ::testing::internal::GetCapturedStdout();
}

class Verbose : public ::testing::Test {
protected:
    void SetUp() override { line_for(0); }  // Gets the banner out of the way.

    void TearDown() override {
        testing::set_verbose_file(nullptr);
        testing::set_reproducibility_code(1);
        testing::set_strict_reproducibility(false);
    }
};

TEST_F(Verbose, TheLineListsDomainsThatDifferFromTheThreadCount) {
    const ThreadOverride eight(8);
    EXPECT_EQ(line_for(0.0015),
              "ZUL_VERBOSE F(%d) 1.50ms CNR:OFF Dyn:1 FastMM:1 TID:0  "
              "NThr:8,BLAS:1,FFT:1,VML:1,QUARVEN:1\n");

    const ThreadOverride one(1);
    testing::set_reproducibility_code(10);
    testing::set_strict_reproducibility(true);
    EXPECT_EQ(line_for(2),
              "ZUL_VERBOSE F(%d) 2.00s CNR:AVX2,STRICT Dyn:1 FastMM:1 TID:0  NThr:1\n");

    testing::set_reproducibility_code(26);
    EXPECT_THAT(line_for(2), HasSubstr(" CNR:?1a,STRICT "));
}

TEST_F(Verbose, TheTimeChoosesItsUnit) {
    const std::pair<double, std::string> cases[] = {
        {2.5, "2.50s"},  {1.0, "1000.00ms"}, {0.001, "1000.00us"}, {0.00002, "20.00us"},
        {5e-7, "500ns"}, {0.0, "0.00s"},     {-3.0, "0.00s"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_THAT(line_for(seconds), StartsWith("ZUL_VERBOSE F(%d) " + text + " CNR:"));
    }
}

TEST_F(Verbose, SettingsThatDoNotFitAreCut) {
    const ThreadOverride many(1'000'000'000);
    testing::set_reproducibility_code(13);
    testing::set_strict_reproducibility(true);
    EXPECT_EQ(line_for(1e308).size(), std::string("ZUL_VERBOSE F(%d) \n").size() + 399);
}

TEST_F(Verbose, AFileThatWillNotOpenGivesAWarningAndStandardOutput) {
    testing::set_verbose_file("/dev/null/not a folder");
    ::testing::internal::CaptureStderr();
    EXPECT_THAT(line_for(2), StartsWith("ZUL_VERBOSE F(%d) 2.00s"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZUL_VERBOSE WARNING: unable to open output file. Print to STDOUT\n");
}

/// Has eight threads print long lines to a file at once. Reports the file's first line, and how
/// many of the others are not exactly a line that one of the threads printed.
[[noreturn]] void print_concurrently(int interface_code) {
    constexpr int callers = 8;
    constexpr int lines_each = 20;
    const auto call_of = [](int caller) { return std::string(10'000, char('a' + caller)); };
    const std::string name = ::testing::TempDir() + "zul_verbose_" + std::to_string(getpid());
    testing::set_verbose_file(name.c_str());

    std::latch start(callers);
    std::vector<std::jthread> threads;
    for (int caller = 0; caller < callers; ++caller) {
        threads.emplace_back([&, call = call_of(caller)] {
            const ThreadOverride one(1);
            start.arrive_and_wait();
            for (int i = 0; i < lines_each; ++i) {
                zul_serv_print_verbose_info(interface_code, call.c_str(), 2);
            }
        });
    }
    threads.clear();

    std::ifstream file(name);
    std::string banner;
    std::getline(file, banner);
    std::map<std::string, int> surplus;
    for (std::string line; std::getline(file, line);) ++surplus[line];
    for (int caller = 0; caller < callers; ++caller) {
        surplus["ZUL_VERBOSE " + call_of(caller) + " 2.00s CNR:OFF Dyn:1 FastMM:1 TID:0  NThr:1"] -=
            lines_each;
    }
    std::erase_if(surplus, [](const auto& entry) { return entry.second == 0; });
    std::fprintf(stderr, "%s, %zu wrong", banner.c_str(), surplus.size());
    std::remove(name.c_str());
    std::exit(0);
}

// Each case needs a process that has not printed its banner yet.
TEST(VerboseDeathTest, ConcurrentCallersGiveOneBannerAndWholeLines) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string banner =
        R"(^ZUL_VERBOSE Tolan\(R\) ZUL [0-9]+\.[0-9]+ .* build .* for x86-64 .*, OSX [0-9.]+GHz)";
    const std::pair<int, std::string> cases[] = {{0, ""}, {2, " ilp64"}, {26, " iface1a"}};
    for (const auto& [code, word] : cases) {
        EXPECT_EXIT(print_concurrently(code), ExitedWithCode(0),
                    banner + word + " tkr_thread, 0 wrong$");
    }
}

}  // namespace
}  // namespace zul::frame
