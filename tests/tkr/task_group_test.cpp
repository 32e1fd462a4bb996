// Task groups.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "platform/testing/tkr.h"
#include "support.h"

namespace tkr::test {
namespace {

// Grows and drops trees of tasks, to check that wait() returns only when a group has nothing left
// to run. grow_tree adds its children to the group it runs in and returns without waiting, so
// group and leaves must outlive the caller's wait(); fibonacci instead opens a group of its own on
// every level. Shared pointers held by the tasks count the copies still alive after cancellation,
// exceptions and destruction.
void grow_tree(TaskGroup& group, int depth, PerSlot<int>& leaves) {
    if (depth == 0) ++leaves.local();
    for (int child = 0; depth > 0 && child < 2; ++child) {
        group.run([&, depth] { grow_tree(group, depth - 1, leaves); });
    }
}

int fibonacci(int n) {
    if (n < 2) return n;
    int a = 0, b = 0;
    TaskGroup group;
    group.run([&] { a = fibonacci(n - 1); });
    group.run([&] { b = fibonacci(n - 2); });
    // Both tasks write to locals of this frame, so they must end before a and b are read or go out
    // of scope.
    group.wait();
    return a + b;
}

TEST(TaskGroup, WaitsForTasksAddedByTasksAndLoopsWithOrWithoutMemory) {
    TaskGroup group;
    // The last round shows that the group recovers after the refusals, and leaves memory available
    // to later tests.
    for (bool refuse : {false, true, false}) {
        testing::refuse_task_memory(refuse);
        PerSlot<int> leaves;
        parallel_for_each_index(4, [&](int64_t) { grow_tree(group, 10, leaves); });
        group.wait();
        int total = 0;
        leaves.for_each([&](int count) { total += count; });
        // Each of the four calls grows a binary tree of depth 10 with 1024 leaves, 4096 in all.
        EXPECT_EQ(total, 4 << 10);
        EXPECT_EQ(fibonacci(16), 987);
    }
}

TEST(TaskGroup, LateTasksWakeEveryThreadTheWaitingOneIncluded) {
    const int count = default_thread_count();
    Meeting all(count);
    std::atomic<bool> started = false;
    TaskGroup group;
    group.run([&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int i = 0; i < count; ++i) group.run([&] { EXPECT_TRUE(all.attend()); });
    });
    // Makes sure that another thread has taken the first task before this one starts to wait. With
    // one thread nobody else could take it, so the check is skipped.
    EXPECT_TRUE(count == 1 || eventually([&] { return started.load(); }));
    group.wait();
}

TEST(TaskGroup, CancellationExceptionsAndDestructionDropTasksWithoutLeaks) {
    struct Endless {
        TaskGroup* group;
        std::shared_ptr<int> token;
        // Each run queues a copy that holds the token too, so the chain ends only when the group
        // drops it.
        void operator()() const { group->run(*this); }
    };
    const auto token = std::make_shared<int>();
    {
        const ConcurrencyLimit limit(4);
        TaskGroup group;
        group.run(Endless{&group, token});
        group.cancel();
        EXPECT_TRUE(group.is_cancelled());
        group.wait();
        // wait() also clears the cancellation, so the group can be used again.
        EXPECT_FALSE(group.is_cancelled());
        EXPECT_EQ(token.use_count(), 1);

        for (bool refuse : {false, true}) {
            testing::refuse_task_memory(refuse);
            // Owning a unique_ptr makes the task move-only, so run() must accept callables that
            // cannot be copied.
            group.run([&, owned = std::make_unique<int>(), token] {
                if (!refuse) group.run(Endless{&group, token});
                throw std::runtime_error("task");
            });
            EXPECT_THROW(group.wait(), std::runtime_error);
        }
        testing::refuse_task_memory(false);
        // Left without a wait(): the destructor has to end the chain, whose tasks point to this
        // group.
        group.run(Endless{&group, token});
    }
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace tkr::test
