// The task layer in a process: concurrent callers, idleness, fork and exit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <random>
#include <vector>

#include "platform/testing/tkr.h"
#include "support.h"
#include "tests/support/seed.h"

namespace tkr::test {
namespace {

/// Runs a random tree of regions of every kind, with 3^depth leaves.
void run_mixed_regions(int depth, uint32_t seed, PerSlot<int>& leaves) {
    if (depth == 0) {
        ++leaves.local();
        return;
    }
    // The product wraps modulo 2^32 and spreads out neighbouring seeds, since siblings receive
    // random, random + 1 and random + 2.
    const uint32_t random = std::minstd_rand(zul::test::shifted_seed(seed * 2654435761u))() >> 4;
    const auto child = [&](int64_t i) { run_mixed_regions(depth - 1, random + i, leaves); };
    // Covers everything nested below this call; a limit of 100 further down does not lift a limit
    // of 2 set above.
    const ConcurrencyLimit limit(random % 5 == 0 ? 2 : 100);
    if (random % 16 == 0) {
        // The three members must be present together, even under a limit of two threads.
        Meeting all(3);
        EXPECT_TRUE(team(3, [&](int64_t i) {
            EXPECT_TRUE(all.attend());
            child(i);
        }));
    } else if (random % 2 == 0) {
        TaskGroup group;
        // Takes i by value because the task may run after the loop has moved on; child may be a
        // reference because wait() comes before it goes out of scope.
        for (int i = 0; i < 3; ++i) group.run([&, i] { child(i); });
        group.wait();
    } else {
        parallel_for_each_index(3, child);
    }
}

// Four levels of three children make 3^4 = 81 leaves. The counts are added up only after all
// regions have ended, so no thread is still writing them.
bool computes(uint32_t seed) {
    PerSlot<int> leaves;  // Two threads in one slot would lose counts.
    run_mixed_regions(4, seed, leaves);
    int total = 0;
    leaves.for_each([&](int count) { total += count; });
    return total == 81;
}

TEST(Process, ManyThreadsCallAtOnce) {
    for (int count : {1, 2, 12}) {
        // The threads are joined when the vector is destroyed, at the end of each round. The work
        // stays at 240 trees in total, for example 20 for each of 12 callers.
        std::vector<std::jthread> callers;
        for (int caller = 0; caller < count; ++caller) {
            callers.emplace_back([=] {
                for (int i = 0; i < 240 / count; ++i) EXPECT_TRUE(computes(caller * 1000 + i));
            });
        }
    }
}

TEST(Process, IdleAndWaitingThreadsUseNoProcessorTime) {
    const auto nap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    // Starts more threads than a loop uses by default, so that surplus idle ones are measured too.
    ASSERT_TRUE(team(default_thread_count() + 2, [](int64_t) {}));
    ASSERT_TRUE(team(2, [&](int64_t i) {
        // Member 0 leaves at once, so its thread is waiting for the team while member 1 measures.
        if (i == 0) return;
        nap();
        const std::clock_t before = std::clock();
        nap();
        // clock() counts the processor time of the whole process. The bound is 40 ms over a nap of
        // 100 ms, which a single spinning thread would exceed.
        EXPECT_LT(std::clock() - before, CLOCKS_PER_SEC / 25);
    }));
}

/// Whether check() holds in a forked child, which then exits with its threads alive.
template <class Check>
bool holds_in_child(Check&& check) {
    // Output still buffered at the fork would otherwise be written twice, by the parent and by the
    // child's exit.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Kills a child that hangs, so that waitpid returns with a nonzero status.
        alarm(60);
#ifdef __SANITIZE_ADDRESS__
        _exit(check() ? 0 : 1);  // The leak check would look for the parent's threads.
#else
        std::exit(check() ? 0 : 1);
#endif
    }
    // If fork fails, child is -1 and waitpid may return -1 as well; the initial status then still
    // makes the result false.
    int status = -1;
    return waitpid(child, &status, 0) == child && status == 0;
}

TEST(Process, AChildForkedAmidRegionsComputes) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own state does not survive a fork amid running threads";
#endif
    // The destructor of jthread requests the stop and joins, which ends the otherwise endless
    // loop.
    const std::jthread busy([](const std::stop_token& stop) {
        for (uint32_t seed = 0; !stop.stop_requested(); ++seed) computes(seed);
    });
    for (uint32_t seed = 0; seed < 10; ++seed) {
        EXPECT_TRUE(holds_in_child([&] {
            Meeting all(default_thread_count());
            // fork copies only the calling thread, so the others that this meeting needs must be
            // started anew in the child.
            parallel_for_each_index(default_thread_count(), [&](int64_t) { all.attend(); });
            return all.attend() && computes(seed);
        }));
    }
}

TEST(Process, WithoutThreadsLoopsAndGroupsRunOnTheCaller) {
    EXPECT_TRUE(holds_in_child([] {
        // Set in the child alone, so the parent's tests can still start threads.
        testing::refuse_new_threads(true);
        int64_t sum = 0;
        TaskGroup group;
        group.run([&] { sum = sum_below(100); });
        group.wait();
        return sum == 4950 && !team(2, [](int64_t) {});
    }));
}

}  // namespace
}  // namespace tkr::test
