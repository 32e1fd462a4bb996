// What loops, teams and task groups share: how threads join a region, leave it and wait for it.
//
// A region lives on the stack of its *owner*, who can always do all of a loop's or group's work
// alone. *Helpers* come in two ways. The region invites idle pool threads directly (pool.h), which
// takes no lock. If that is not enough it goes on the *board*, where it is found by pool threads
// that fall idle later and by the waiting owners of the regions that enclose it.
//
// Atomics without a stated order are sequentially consistent on purpose: one side offers work and
// then looks for idle threads, the other falls idle and then looks for work, and one must see the
// other.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "platform/tkr.h"

namespace tkr::detail {

/// Where a thread is.
struct Context {
    Region* region = nullptr;
    ConcurrencyLimit* limit = nullptr;
    int slot = 0;
};
extern constinit thread_local Context context;

class Region {
public:
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    /// The most threads that a region started here may use.
    static int available_threads();

    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

    /// Counts one more helper, if the region and its concurrency limits have room. The helper needs
    /// no permit from `held` and the limits around it, which count it already.
    bool admit(const ConcurrencyLimit* held = nullptr);

    /// A helper's share of the work. `member` is its index if the region is a team.
    void help(int member);

    /// Undoes admit(). The region may be gone as soon as this has done so.
    void leave(const ConcurrencyLimit* held = nullptr);

    const ConcurrencyLimit* limit() const { return limit_; }

    /// Admits the caller to a region on the board that has work: one nested in `ancestor`, or any
    /// if that is null. Returns null if there is none.
    static Region* claim(const Region* ancestor);

    /// Empties the board in a forked child, where the owners of its regions do not exist.
    static void reset_board();

protected:
    /// Makes `region` the calling thread's innermost one for a while.
    class Scope {
    public:
        explicit Scope(Region* region) : outer_(context) {
            context.region = region;
            context.limit = region->limit_;
        }
        ~Scope() { context = outer_; }

    private:
        Context outer_;
    };

    explicit Region(int max_helpers);
    ~Region() = default;

    /// Runs bodies until none is left to start.
    virtual void work(int member) noexcept = 0;
    /// Whether a newcomer would find a body to start.
    virtual bool has_work() const noexcept = 0;
    /// Takes back the invitations that no thread has accepted yet.
    virtual void withdraw_invitations() noexcept;

    int owner_slot() const { return owner_slot_; }

    void participate(int member = 0) {
        const Scope scope(this);
        work(member);
    }

    /// Runs a body, keeping the region's first exception for rethrow().
    template <class Body>
    void guarded(Body&& body) noexcept {
        try {
            body();
        } catch (...) {
            if (!failed_.exchange(true, std::memory_order_relaxed)) {
                error_ = std::current_exception();
            }
            cancel();
        }
    }

    /// Counts helpers that no limit applies to; each ends with leave(limit()).
    void add_helpers(int count) { state_.fetch_add(count * one_helper); }

    /// Finds up to `count` more helpers for work that is ready: now if it can, otherwise later.
    void recruit(int count);

    /// For the owner: returns when all work is done and no other thread refers to the region.
    void join();

    /// After join(): clears the cancellation and throws the first exception, if there was one.
    void rethrow();

private:
    // state_ is the number of helpers, invited ones included, above two flags.
    static constexpr uint32_t owner_asleep = 1;
    static constexpr uint32_t news = 2;  // There may be work for the owner, here or further in.
    static constexpr uint32_t one_helper = 4;

    bool is_nested_in(const Region* ancestor) const;
    void return_permits(const ConcurrencyLimit* end);
    void post();
    void unpost();
    void tell_owner();
    void wait_for_helpers();
    bool help_nested_region();

    Region* const parent_;
    ConcurrencyLimit* const limit_;
    const int owner_slot_;
    const uint32_t max_helpers_;
    const uint32_t float_mode_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> posted_{false};
    std::exception_ptr error_;
    Region* next_posted_ = nullptr;  // Guarded by the lock of its column of the board.
    alignas(64) std::atomic<uint32_t> state_{0};
};

}  // namespace tkr::detail
