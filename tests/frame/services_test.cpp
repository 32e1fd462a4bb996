// The core's services other than memory: the machine, locks, messages and bounded text.

#include "platform/services.h"

#include <cpuid.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/sizes.h"
#include "platform/testing.h"
#include "tests/support/machine.h"

namespace zul::platform {
namespace {

namespace fs = std::filesystem;

// Compares the platform services with answers found another way: cpuid bits, plain arithmetic, and
// quota files written to a temporary tree. Settings that a test changes are put back before it
// ends, or the change is confined to a child process, as with this affinity probe. The probe
// narrows itself to the processor it runs on, prints a status and a count for each topology name
// to stderr and exits, so that its parent can match the text.
[[noreturn]] void print_topology_when_pinned() {
    unsetenv("ZUL_TOPOLOGY");  // A stated machine would stand in for the mask.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(sched_getcpu(), &mask);
    sched_setaffinity(0, sizeof(mask), &mask);
    for (const char* name : {"hw.packages", "hw.physicalcpu", "hw.logicalcpu", "hw.other"}) {
        int count = 0;
        const int status = zul_serv_sysctlbyname(name, &count);
        std::fprintf(stderr, "%d:%d ", status, count);
    }
    zul_serv_exit(0);
}

TEST(ServicesDeathTest, TopologyFollowsTheAffinityMask) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One allowed processor makes the package, physical and logical counts 1. The unknown name
    // gives status -1 and a count of 0.
    EXPECT_EXIT(print_topology_when_pinned(), ::testing::ExitedWithCode(0), "0:1 0:1 0:1 -1:0");
}

TEST(Services, TheTightestCgroupQuotaCounts) {
    // The limit is quota over period: 250000 / 100000 = 2.5 counts as 3, and 5000 / 100000 still
    // as 1. "max" or a quota of -1 means no limit, reported as INT_MAX. With nested groups the
    // smallest limit holds, so the parent's 3 wins over the child's 8.
    const struct {
        const char* groups;
        std::vector<std::pair<const char*, const char*>> files;
        int processors;
    } cases[] = {
        {"0::/\n", {{"cpu.max", "max 100000"}}, INT_MAX},
        {"0::/\n", {{"cpu.max", "5000 100000"}}, 1},
        {"0::/a/b\n", {{"a/cpu.max", "250000 100000"}, {"a/b/cpu.max", "800000 100000"}}, 3},
        {"3:cpuset:/x\n2:cpu,cpuacct:/on/the/host\n0::/\n",
         {{"cpu/cpu.cfs_quota_us", "200000"},
          {"cpu/cpu.cfs_period_us", "100000"},
          {"cpu/x/cpu.max", "1 1"}},
         2},
        {"1:cpu:/\n", {{"cpu/cpu.cfs_quota_us", "-1"}, {"cpu/cpu.cfs_period_us", "1"}}, INT_MAX},
    };
    // The process id keeps tests that run at the same time out of each other's tree.
    const fs::path root = ::testing::TempDir() + "zul_cgroup_" + std::to_string(getpid());
    const auto write = [&](const fs::path& path, const char* text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    // In the fourth case the group /on/the/host has no directory in the tree, so the files at the
    // top of the cpu controller apply and give 2. The path /x belongs to cpuset, and its limit of
    // 1 must not count.
    for (const auto& [groups, files, processors] : cases) {
        write(root / "proc/self/cgroup", groups);
        for (const auto& [name, text] : files) write(root / "sys/fs/cgroup" / name, text);
        EXPECT_EQ(testing::processor_quota_below(root.c_str()), processors) << groups;
        // A file left behind by one case could limit the next.
        fs::remove_all(root);
    }
}

/// The processor code read straight from the processor: an extension counts only when its bit is
/// set and the system saves the registers that it uses.
int expected_processor_code() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    const bool os_saves = ecx & bit_OSXSAVE;
    const bool avx = ecx & bit_AVX, fma = ecx & bit_FMA;
    unsigned low = 0, high = 0;
    // The xgetbv instruction faults unless OSXSAVE is set. Without it, low stays 0 and no wide
    // registers count as saved.
    if (os_saves) __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // Bits 1 and 2 of the register stand for the XMM and YMM state, and bits 5 to 7 for the mask
    // registers and the ZMM state. AVX-512 needs all five.
    const bool ymm_saved = os_saves && (low & 0x6) == 0x6;
    const bool zmm_saved = ymm_saved && (low & 0xe0) == 0xe0;
    // This leaf overwrites ecx, so the AVX and FMA bits of leaf 1 have to be taken out before it.
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const bool avx2 = ebx & bit_AVX2;
    const bool avx512 =
        (ebx & bit_AVX512F) && (ebx & bit_AVX512DQ) && (ebx & bit_AVX512BW) && (ebx & bit_AVX512VL);
    // Tested from the highest level down, because a processor with AVX-512 also meets the
    // conditions for 5 and 4.
    if (zmm_saved && avx && avx2 && fma && avx512) return 7;
    if (ymm_saved && avx && avx2 && fma) return 5;
    if (ymm_saved && avx) return 4;
    return 3;
}

TEST(Services, TheProcessorAndReproducibilityAnswersHaveTheirDefaults) {
    const zul::test::Processor real(0);  // the detection, not ZUL_TEST_PROCESSOR's level
    EXPECT_EQ(zul_serv_cpu_detect(), expected_processor_code());
    EXPECT_EQ(zul_serv_tolan_cpu(), 1);
    testing::set_tolan_cpu(false);
    EXPECT_EQ(zul_serv_tolan_cpu(), 0);
    testing::set_tolan_cpu(true);

    EXPECT_EQ(zul_serv_cbwr_get(reproducibility_code), 1);
    EXPECT_EQ(zul_serv_cbwr_get(reproducibility_word), 1);
    testing::set_strict_reproducibility(true);
    // Strictness shows only in the full word, as a bit beside the 1; the code alone stays 1.
    EXPECT_EQ(zul_serv_cbwr_get(reproducibility_word), 1 | strict_reproducibility_bit);
    EXPECT_EQ(zul_serv_cbwr_get(reproducibility_code), 1);
    testing::set_strict_reproducibility(false);
}

TEST(Services, TheTimerCountsSeconds) {
    const double before = zul_serv_dsecnd();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double slept = zul_serv_dsecnd() - before;
    EXPECT_GE(slept, 0.019);
    // The wide bound tolerates a busy machine but still catches a wrong unit: 20 ms reported in
    // milliseconds would be about 20.
    EXPECT_LT(slept, 5.0);
}

TEST(Services, ALockExcludes) {
    // Static storage starts the lock zeroed, which the first caller must find free.
    static zul_lock lock;
    int counter = 0;
    const auto count = [&] {
        for (int i = 0; i < 2000; ++i) {
            zul_serv_lock(&lock);
            // The read and the write are kept apart, with a yield between them on every 500th
            // step. A second thread let in meanwhile would have its increments overwritten, and
            // the total would fall short of 16000.
            const int seen = counter;
            if (i % 500 == 0) zul_serv_thread_yield();
            counter = seen + 1;
            zul_serv_unlock(&lock);
        }
    };
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back(count);
    }
    EXPECT_EQ(counter, 8 * 2000);
}

TEST(Services, AMessageNeverReadsArgumentsItWasNotGiven) {
    ::testing::internal::CaptureStderr();
    zul_serv_print(channel_warning, message_unsupported_processor, 1, 9);
    // The third argument states how many values follow. With none, the message comes out as its
    // bare number, just as the unknown 4242 does.
    zul_serv_print(channel_warning, message_missing_kernel_service, 0);
    zul_serv_print(channel_warning, 4242, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Zul fatal error: processor code 9 is not supported.\n"
              "Zul: message 759.\nZul: message 4242.\n");
}

TEST(Services, BoundedFunctionsStayInsideTheirCapacity) {
    char text[4];
    // Four characters and a terminator need five bytes. The copy is refused and leaves an empty
    // string, not a shortened one.
    EXPECT_EQ(zul_serv_strncpy_s(text, sizeof(text), "abcd", 4), ERANGE);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(zul_serv_strncpy_s(text, sizeof(text), "abcdef", 3), 0);
    EXPECT_STREQ(text, "abc");

    EXPECT_EQ(zul_serv_memcpy_s(text, 2, "xyz", 3), ERANGE);
    EXPECT_EQ(zul_serv_memcpy_s(text, 2, nullptr, 1), EINVAL);
    EXPECT_EQ(zul_serv_memcpy_s(nullptr, 0, nullptr, 0), 0);
    // Source and target overlap: "ab" moves up by one and gives "aab". That result also shows that
    // the refused copies above left the text alone.
    EXPECT_EQ(zul_serv_memmove_s(text + 1, 2, text, 2), 0);
    EXPECT_STREQ(text, "aab");

    EXPECT_EQ(zul_serv_sprintf_s(text, sizeof(text), "%d", 987), 3);
    // 1234 needs five bytes, so the answer is -1, yet the part that fits stays, unlike with
    // strncpy_s.
    EXPECT_EQ(zul_serv_sprintf_s(text, sizeof(text), "%d", 1234), -1);
    EXPECT_STREQ(text, "123");
}

TEST(Services, LsameIgnoresTheCaseOfLettersOnly) {
    // Only the first characters are compared, so "lower" matches "L".
    EXPECT_TRUE(zul_serv_lsame("lower", "L", 1, 1));
    EXPECT_FALSE(zul_serv_lsame("U", "L", 1, 1));
    // These two differ by 0x20, just as the two cases of a letter do, so merely masking that bit
    // would make them equal.
    EXPECT_FALSE(zul_serv_lsame("{", "[", 1, 1));
}

/// The parts of a range, one unit or a granule at a time, as plain loops count them: they follow
/// each other from 0 and cover the range.
TEST(Services, ThreadPartsCoverTheRangeInGranules) {
    for (const int64_t total : {0, 1, 7, 100, 101}) {
        for (const int64_t parts : {1, 3, 8}) {
            for (const int64_t granule : {1, 4}) {
                int64_t next = 0;
                for (int64_t part = 0; part < parts; ++part) {
                    // A length of -1 cannot be right, so a call that fails to set it is noticed.
                    int64_t length = -1, plain = -1;
                    const int64_t begin =
                        zul_serv_divbythreadsnb(&part, &parts, &total, &granule, &length);
                    EXPECT_EQ(begin, next) << total << ", " << parts << ", " << granule;
                    // A part starts on a granule or, once the range is used up, at its end: with 7
                    // units in granules of 4, the parts after the last unit start at 7.
                    EXPECT_EQ(begin % granule == 0 || begin == total, true);
                    if (granule == 1) {
                        EXPECT_EQ(zul_serv_divbythreads(&part, &parts, &total, &plain), begin);
                        EXPECT_EQ(plain, length);
                    }
                    next = begin + length;
                }
                EXPECT_EQ(next, total) << total << ", " << parts << ", " << granule;
            }
        }
    }
}

}  // namespace
}  // namespace zul::platform
