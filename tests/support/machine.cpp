// The pretended machine, over the platform's test seams.
#include "tests/support/machine.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "dispatch/stub.h"
#include "frame/threads.h"
#include "platform/services.h"
#include "platform/tkr.h"
#include "tests/support/seed.h"

namespace zul::test {
namespace {

// 0 stands for the real machine.
int pretended_cores = 0;
int pretended_code = 0;

// Initialized before machine_code below, which copies it: within one source file, dynamic
// initialization follows declaration order.
const int real_code = zul_serv_cpu_detect();
// Lowered by ZUL_TEST_PROCESSOR.
int machine_code = real_code;

// Counted from 1 and advanced by the sweep; arm_refusal() reads it, so an attempt can arm itself
// at the point it chooses.
int64_t allocation_to_refuse = 0;
int64_t refusals_before_run = 0;

// Returns the count that was in force, which Cores keeps and hands back on destruction, so nested
// scopes unwind in order; 0 goes back to the real topology.
int pretend_cores(int count) {
    count ? testing::set_topology(1, count, count) : testing::reset_topology();
    frame::forget_topology();
    return std::exchange(pretended_cores, count);
}

// The stubs must forget after the code is set, or they would keep the kernels resolved for the
// previous one.
int pretend_code(int code) {
    testing::set_processor_code(code);
    for (auto* stub = dispatch::StubBase::first(); stub; stub = stub->next()) stub->forget();
    return std::exchange(pretended_code, code);
}

}  // namespace

Cores::Cores(int count) : outer_(pretend_cores(count)) {}
Cores::~Cores() { pretend_cores(outer_); }

Processor::Processor(int code) : outer_(pretend_code(code)) {}
Processor::~Processor() { pretend_code(outer_); }

bool runs_level(int code) { return code <= machine_code; }

// The code is set outside any Processor scope, so it stays in force, and the outermost scope
// restores it instead of 0.
void take_environment() {
    seed_shift();
    if (const int code = processor_named(std::getenv("ZUL_TEST_PROCESSOR"), real_code)) {
        machine_code = code;
        pretend_code(code);
    }
}

// Each entry of /proc/self/task is a thread id, and the first field of schedstat is its time on a
// CPU in nanoseconds. A thread that exits during the walk fails to open and adds nothing.
int64_t other_threads_run_time() {
    const std::string self = std::to_string(syscall(SYS_gettid));
    int64_t total = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.' || self == entry->d_name) continue;
        // Only the library's workers: a sanitizer's own thread runs on its own schedule.
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        if (!(std::ifstream(task + "/comm") >> name) || name != "tkr") continue;
        std::ifstream stat(task + "/schedstat");
        int64_t run = 0;
        if (stat >> run) total += run;
    }
    closedir(tasks);
    return total;
}

void for_each_thread_count(std::initializer_list<int> counts,
                           const std::function<void(int)>& body) {
    for (int threads : counts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Cores cores(threads);
        body(threads);
    }
}

// With a default of 4 threads the last count is 12; with 16 it is 17.
void for_each_thread_count(const std::function<void(int)>& body) {
    // The last count leaves some workers without a thread of their own, on any machine.
    const int more_than_cores = std::max(12, tkr::default_thread_count() + 1);
    for_each_thread_count({1, 2, 3, 8, more_than_cores}, body);
}

void for_each_level(const std::function<void(int)>& body) {
    for (Level level : all_levels) {
        const int code = static_cast<int>(level);
        if (!runs_level(code)) continue;
        SCOPED_TRACE(level_name(level));
        const Processor processor(code);
        body(code);
    }
}

bool allocation_was_refused() { return testing::refused_allocations() > refusals_before_run; }

void arm_refusal() { testing::refuse_allocation(allocation_to_refuse); }

// An attempt that makes 3 allocations runs four times: the fourth sees no refusal, and 3 is
// returned. An attempt that never arms ends after one run with 0.
int64_t sweep_armed_allocations(const std::function<void()>& attempt) {
    for (allocation_to_refuse = 1;; ++allocation_to_refuse) {
        SCOPED_TRACE("refusing allocation " + std::to_string(allocation_to_refuse));
        const int64_t live = testing::live_allocations();
        refusals_before_run = testing::refused_allocations();
        attempt();
        // Disarms a refusal that the attempt did not reach, so that it cannot strike a later
        // allocation.
        testing::refuse_allocation(0);
        EXPECT_EQ(testing::live_allocations(), live) << "blocks leaked";
        // A failure also ends the sweep, even one recorded earlier in the same test; the result
        // then counts only the runs before this one.
        if (!allocation_was_refused() || ::testing::Test::HasFailure())
            return allocation_to_refuse - 1;
    }
}

int64_t sweep_allocations(const std::function<void()>& attempt) {
    return sweep_armed_allocations([&] {
        arm_refusal();
        attempt();
    });
}

}  // namespace zul::test
