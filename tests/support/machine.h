// Running a test on a pretended machine: other thread counts, another processor, scarce memory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "platform/testing.h"
#include "tests/support/processor.h"

namespace zul::test {

/// Sanitized builds are many times slower; a test may choose smaller sizes there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

/// For a scope, the machine has one package of this many cores, which every driver then sees.
class Cores {
public:
    [[nodiscard]] explicit Cores(int count);
    ~Cores();
    Cores(const Cores&) = delete;

private:
    int outer_;
};

/// For a scope, the processor has this code and the stubs resolve anew. Code for a level above the
/// machine's must not be run: see runs_level. 0 is the real processor, even under
/// ZUL_TEST_PROCESSOR, for tests of the detection itself.
///
/// ZUL_TEST_PROCESSOR (baseline, avx, avx2 or avx512) makes every test run as on that processor:
/// its level is the code outside every scope, and the machine's level for runs_level, so that
/// for_each_level goes no higher and a test of a level above it skips as on a machine without it.
class Processor {
public:
    [[nodiscard]] explicit Processor(int code);
    ~Processor();
    Processor(const Processor&) = delete;

private:
    int outer_;
};

/// Whether this machine, as ZUL_TEST_PROCESSOR may lower it, can execute the kernels of a code.
bool runs_level(int code);

/// What the test programs' main does first: reads ZUL_TEST_PROCESSOR and ZUL_TEST_SEED, and stops
/// on a value that it cannot honour.
void take_environment();

/// Calls body(threads) under Cores(threads) for each count. The default ones include an odd count
/// and more threads than the test machine has cores.
void for_each_thread_count(const std::function<void(int)>& body);
void for_each_thread_count(std::initializer_list<int> counts, const std::function<void(int)>& body);

/// Nanoseconds that the library's workers other than the calling thread have run, from the
/// kernel's accounts: what a call that should keep to its thread handed to others shows up here.
int64_t other_threads_run_time();

/// Calls body(code) under Processor(code) for each level that this machine can execute.
void for_each_level(const std::function<void(int)>& body);

/// Refuses the first allocation of `attempt`, then the second, and so on until one run needs fewer.
/// `attempt` sets up, calls, checks and releases everything, and may ask allocation_was_refused()
/// which status to expect. Every run is checked for leaks. Returns the number of refusals.
int64_t sweep_allocations(const std::function<void()>& attempt);

/// Inside a sweep: whether this run's refusal has happened yet.
bool allocation_was_refused();

/// Inside a sweep: counts allocations from here on, for an attempt whose set-up must succeed. Such
/// an attempt runs under sweep_armed_allocations.
void arm_refusal();
int64_t sweep_armed_allocations(const std::function<void()>& attempt);

}  // namespace zul::test
