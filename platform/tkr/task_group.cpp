// Task groups. A thread adds to its own queue and takes back the newest task, whose data is warm;
// a thief takes the oldest, which tends to stand for the most work.
#include <algorithm>
#include <mutex>

#include "platform/testing/tkr.h"
#include "region.h"
#include "waiting.h"

namespace tkr {
namespace detail {
namespace {

// Tasks wait in sixteen linked queues, and the group is a region whose work is to drain them.
// submit() pushes to the queue of the caller's slot before it recruits, so that a helper who
// arrives can find the task. The owner and the helpers then loop in work() until a full pass over
// the queues finds none. TaskGroup forwards to a Group built inside its own storage, which must be
// joined before it is destroyed.
constinit std::atomic<bool> task_memory_refused{false};

class alignas(64) Queue {
public:
    bool is_empty() const { return !filled_.load(); }

    void push(Task* task) {
        const std::lock_guard guard(lock_);
        // push() does not set task->newer, so it must arrive null: pop() reads null there as the
        // newest end.
        task->older = std::exchange(newest_, task);
        if (task->older) {
            task->older->newer = task;
        } else {
            oldest_ = task;
            filled_.store(true);
        }
    }

    Task* pop(bool newest) {
        if (is_empty()) return nullptr;
        const std::lock_guard guard(lock_);
        Task* const task = newest ? newest_ : oldest_;
        // Another thread may have emptied the queue between the unlocked test and the lock.
        if (!task) return nullptr;
        (task->older ? task->older->newer : oldest_) = task->newer;
        (task->newer ? task->newer->older : newest_) = task->older;
        if (!oldest_) filled_.store(false);
        return task;
    }

private:
    SpinLock lock_;
    std::atomic<bool> filled_{false};
    Task* oldest_ = nullptr;
    Task* newest_ = nullptr;
};

}  // namespace

class Group final : public Region {
public:
    Group() : Region(available_threads() - 1), alone_(available_threads() == 1) {}

    void submit(Task* task) {
        queues_[context.slot % queue_count].push(task);
        if (!alone_) recruit(1);
    }

    void run_here(Callback<> task) {
        const Scope scope(this);
        if (!cancelled()) guarded(task);
    }

    using Region::join;
    using Region::rethrow;

private:
    static constexpr int queue_count = 16;  // Slots beyond these share them.

    Task* next_task(int slot) {
        for (int i = 0; i < queue_count; ++i) {
            // Slot 18 starts at queue 2 and takes the newest there, then tries the oldest of 3 to
            // 15, 0 and 1.
            if (Task* task = queues_[(slot + i) % queue_count].pop(i == 0)) return task;
        }
        return nullptr;
    }

    void work(int) noexcept override {
        // A cancelled group still drains its queues: each task taken reaches finish(), with false
        // as its second argument.
        const int slot = context.slot;
        while (Task* task = next_task(slot)) guarded([&] { task->finish(task, !cancelled()); });
    }

    bool has_work() const noexcept override {
        return !std::ranges::all_of(queues_, &Queue::is_empty);
    }

    alignas(64) const bool alone_;
    Queue queues_[queue_count];
};

}  // namespace detail

TaskGroup::TaskGroup() noexcept {
    static_assert(sizeof(detail::Group) <= sizeof(storage_) && alignof(detail::Group) <= 64);
    group_ = new (storage_) detail::Group;
}

TaskGroup::~TaskGroup() {
    // Tasks still queued are finished as cancelled. No rethrow() follows, so an exception kept by
    // the group is dropped.
    group_->cancel();
    group_->join();
    group_->~Group();
}

void TaskGroup::wait() {
    group_->join();
    group_->rethrow();
}

void TaskGroup::cancel() noexcept { group_->cancel(); }
bool TaskGroup::is_cancelled() const noexcept { return group_->cancelled(); }
void TaskGroup::submit(detail::Task* task) noexcept { group_->submit(task); }
void TaskGroup::run_here(detail::Callback<> task) noexcept { group_->run_here(task); }

bool TaskGroup::can_queue() noexcept {
    return !detail::task_memory_refused.load(std::memory_order_relaxed);
}

void testing::refuse_task_memory(bool refuse) noexcept {
    detail::task_memory_refused.store(refuse, std::memory_order_relaxed);
}

}  // namespace tkr
