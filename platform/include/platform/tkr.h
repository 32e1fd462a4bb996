// tkr, the work-stealing task layer: parallel loops, reductions, teams and task groups.
//
// Each of these is a *region*: the calling thread works in it and pool threads help. For all of
// them:
//  - Regions nest freely, and any number of application threads may start them at once.
//  - When a region returns, its bodies have finished and their writes are visible to the caller.
//  - A thread that waits for a region runs only that region's work (its bodies and the regions they
//    start), so a thread-local setting, a held lock or a slot's scratch is never entered twice.
//  - A body's exception cancels its region and is rethrown to the caller; the first one wins.
//    tkr throws nothing of its own, and loops and reductions need no heap memory.
//  - Only `team` promises that bodies run at the same time. Any other region may run wholly on its
//    caller, in any order: its bodies must never wait for one another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#define TKR_API __attribute__((visibility("default")))

namespace tkr {

/// The indices [begin, end). Nothing is run for an empty or reversed range, and a range of at most
/// `grain` indices is never cut. A grain below 1 counts as 1.
struct Range {
    int64_t begin = 0;
    int64_t end = 0;
    int64_t grain = 1;

    constexpr int64_t size() const { return end - begin; }
    constexpr bool empty() const { return end <= begin; }
};

/// How a loop's range is cut into the pieces that its body receives.
enum class Partitioner {
    Simple,  ///< Blocks of exactly `grain` indices from `begin`; the last may be shorter.
    Auto,    ///< A few even pieces a thread, so that stealing can level the load.
    Static,  ///< At most one even piece a thread.
};
using enum Partitioner;

namespace detail {

inline constexpr int max_lanes = 64;

/// A borrowed callable.
template <class... Args>
class Callback {
public:
    template <class F>
    explicit Callback(const F* f)
        : object_(f),
          call_([](const void* p, Args... args) { (*static_cast<const F*>(p))(args...); }) {}

    void operator()(Args... args) const { call_(object_, args...); }

private:
    const void* object_;
    void (*call_)(const void*, Args...);
};

/// A queued task; `finish` runs it if asked to, and destroys it either way.
struct Task {
    void (*finish)(Task*, bool run) = nullptr;
    Task* older = nullptr;
    Task* newer = nullptr;
};

class Group;
class Region;

TKR_API void run_loop(const Range& range, Partitioner partitioner, uint16_t* lane_slots,
                      Callback<int64_t, int64_t> body);
TKR_API bool run_team(int64_t size, Callback<int64_t> body);

}  // namespace detail

// ---- Threads and slots --------------------------------------------------------------------------

/// The most threads that one loop or task group uses: the usable processors. At least 1.
TKR_API int default_thread_count() noexcept;

/// The calling thread's number: 0 on an application thread, and a fixed number of its own on each
/// of tkr's threads. So the threads of a region, and of all regions nested in it, have distinct
/// slots. The slots in use need not be consecutive, even under a ConcurrencyLimit.
TKR_API int current_slot() noexcept;

/// Exceeds the slot of every thread in a loop or task group that the caller starts afterwards.
/// A team may add threads and raise it: index a team's scratch by the member's index.
TKR_API int max_slots() noexcept;

/// While it lives, the loops and task groups that this thread starts, and all those nested in
/// them, share at most `threads` threads (at least 1), this one included. Teams are not limited.
class ConcurrencyLimit {
public:
    TKR_API explicit ConcurrencyLimit(int64_t threads) noexcept;
    TKR_API ~ConcurrencyLimit();
    ConcurrencyLimit(const ConcurrencyLimit&) = delete;
    ConcurrencyLimit& operator=(const ConcurrencyLimit&) = delete;

private:
    friend class detail::Region;
    ConcurrencyLimit* outer_;
    int threads_;
    std::atomic<int> permits_;
};

// ---- Loops --------------------------------------------------------------------------------------

/// Cuts as Auto does, and remembers which thread took which part: the next loop over the same range
/// offers it the same part, whose data its cache may still hold. Serves one loop at a time.
struct AffinityPartitioner {
    uint16_t lane_slots[detail::max_lanes] = {};  ///< Slot + 1; 0 where nothing is remembered.
};

/// Calls body(Range) for disjoint, non-empty pieces that cover `range`.
template <class Body>
void parallel_for(const Range& range, Body&& body, Partitioner partitioner = Auto) {
    const auto piece = [&](int64_t begin, int64_t end) { body(Range{begin, end, range.grain}); };
    detail::run_loop(range, partitioner, nullptr, detail::Callback<int64_t, int64_t>(&piece));
}

template <class Body>
void parallel_for(const Range& range, Body&& body, AffinityPartitioner& affinity) {
    const auto piece = [&](int64_t begin, int64_t end) { body(Range{begin, end, range.grain}); };
    detail::run_loop(range, Auto, affinity.lane_slots, detail::Callback<int64_t, int64_t>(&piece));
}

/// Calls body(i) for each i in [0, count), every index a task of its own.
template <class Body>
void parallel_for_each_index(int64_t count, Body&& body) {
    parallel_for(
        Range{0, count}, [&](const Range& piece) { body(piece.begin); }, Simple);
}

/// Folds pieces of `range` with `T body(Range, T identity)` and combines their results from left to
/// right with `T join(T, T)`. The cut depends on the range alone, so a floating-point sum comes out
/// the same on any number of threads. A piece may be longer than the grain.
template <class T, class Body, class Join>
T parallel_reduce(const Range& range, const T& identity, Body&& body, Join&& join) {
    if (range.empty()) return identity;
    constexpr int64_t max_pieces = sizeof(T) <= 1024 ? 64 : 8;  // The results live on the stack.
    const int64_t shortest = (range.size() - 1) / max_pieces + 1;
    const int64_t length = range.grain > shortest ? range.grain : shortest;

    std::optional<T> results[max_pieces];
    const auto fold = [&](const Range& piece) {
        results[(piece.begin - range.begin) / length].emplace(
            body(Range{piece.begin, piece.end, range.grain}, T(identity)));
    };
    parallel_for(Range{range.begin, range.end, length}, fold, Simple);

    // The first piece is missing only if the loop was cancelled.
    T total = results[0] ? std::move(*results[0]) : T(identity);
    for (int64_t i = 1; i < max_pieces; ++i) {
        if (results[i]) total = join(std::move(total), std::move(*results[i]));
    }
    return total;
}

/// From a body: the innermost region starts no more bodies. Those that are running, and the regions
/// nested in them, run to their end. Does nothing outside a region.
TKR_API void cancel_region() noexcept;

/// From a body: whether the innermost region was cancelled, by request or by an exception.
TKR_API bool region_cancelled() noexcept;

// ---- Teams --------------------------------------------------------------------------------------

/// Runs body(i) for each i in [0, size), all at the same time, each on its own thread (0 on the
/// caller), so they may wait for one another. Returns false, having run nothing, if the threads
/// cannot be had; a team of one or none always succeeds. A member that throws does not stop the
/// others, so it must not leave them waiting for it.
template <class Body>
[[nodiscard]] bool team(int64_t size, Body&& body) {
    const auto member = [&](int64_t index) { body(index); };
    return detail::run_team(size, detail::Callback<int64_t>(&member));
}

// ---- Task groups --------------------------------------------------------------------------------

/// A set of tasks that may grow while it runs. It is a local variable of the thread that waits for
/// it; `run` and `cancel` may also be called from its tasks and from regions nested in its scope.
class TaskGroup {
public:
    TKR_API TaskGroup() noexcept;
    /// Drops the tasks that have not started and waits for the others. Call wait() first.
    TKR_API ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    /// Queues a copy of `f`, which may start at once. Without memory for it, runs it here and now.
    template <class F>
    void run(F&& f) {
        using Node = Closure<std::decay_t<F>>;
        Node* node = can_queue() ? new (std::nothrow) Node(std::forward<F>(f)) : nullptr;
        if (node) return submit(node);
        const auto task = [&] { std::decay_t<F>(std::forward<F>(f))(); };
        run_here(detail::Callback<>(&task));
    }

    /// Works until every task, those added meanwhile included, is done or dropped, then rethrows a
    /// task's exception if there was one. Afterwards the group is as new, and no longer cancelled.
    TKR_API void wait();

    /// Tasks that have not started, and those added before the end of wait(), are dropped.
    TKR_API void cancel() noexcept;
    TKR_API bool is_cancelled() const noexcept;

private:
    template <class F>
    struct Closure : detail::Task {
        template <class G>
        explicit Closure(G&& g) : detail::Task{&finish_closure}, f(std::forward<G>(g)) {}

        static void finish_closure(detail::Task* task, bool run) {
            struct Owner {
                Closure* closure;
                ~Owner() { delete closure; }
            } owner{static_cast<Closure*>(task)};
            if (run) owner.closure->f();
        }

        F f;
    };

    TKR_API static bool can_queue() noexcept;
    TKR_API void submit(detail::Task* task) noexcept;
    TKR_API void run_here(detail::Callback<> task) noexcept;

    detail::Group* group_;  // Lives in storage_, so that making a group cannot fail.
    alignas(64) std::byte storage_[1280];
};

// ---- Per-slot storage ---------------------------------------------------------------------------

/// One T for each thread that asks for one, in the regions that one application thread starts.
template <class T>
class PerSlot {
public:
    /// Each value starts as T(), or as a copy of `initial`.
    PerSlot() = default;
    explicit PerSlot(const T& initial) : initial_(initial) {}
    PerSlot(const PerSlot&) = delete;
    PerSlot& operator=(const PerSlot&) = delete;

    /// The calling thread's value, made on first use. Beyond the first slots this grows as a
    /// standard container does, and may throw std::bad_alloc.
    T& local() {
        Block* block = &first_;
        int slot = current_slot();
        for (; slot >= block_size; slot -= block_size) block = block->next_or_new();
        std::optional<T>& value = block->cells[slot].value;
        if (value) return *value;
        if constexpr (std::is_default_constructible_v<T>) {
            if (!initial_) return value.emplace();
        }
        if constexpr (std::is_copy_constructible_v<T>) value.emplace(*initial_);
        return *value;
    }

    /// Calls visit(T&) for every value made so far, in slot order. Not while a region uses them.
    template <class Visit>
    void for_each(Visit&& visit) {
        for (Block* block = &first_; block; block = block->next.load(std::memory_order_acquire)) {
            for (Cell& cell : block->cells) {
                if (cell.value) visit(*cell.value);
            }
        }
    }

private:
    static constexpr int block_size = 32;

    struct alignas(alignof(T) > 64 ? alignof(T) : 64) Cell {
        std::optional<T> value;
    };

    struct Block {
        ~Block() { delete next.load(std::memory_order_acquire); }

        Block* next_or_new() {
            Block* known = next.load(std::memory_order_acquire);
            if (known) return known;
            Block* fresh = new Block;
            if (next.compare_exchange_strong(known, fresh, std::memory_order_acq_rel)) return fresh;
            delete fresh;
            return known;
        }

        Cell cells[block_size];
        std::atomic<Block*> next{nullptr};
    };

    Block first_;
    std::optional<T> initial_;
};

}  // namespace tkr
