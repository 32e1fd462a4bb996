// Regions: admission under concurrency limits, the board, and the owner's wait.
#include "region.h"

#include <xmmintrin.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "pool.h"
#include "waiting.h"

namespace tkr {
namespace detail {
namespace {

/// Regions that want more helpers, oldest first: old regions hold the largest pieces of work.
struct alignas(128) Column {
    SpinLock lock;
    Region* first = nullptr;
    std::atomic<int> size{0};
};

/// The board has a column for each owner's slot, so that small nested regions do not contend.
constexpr int column_count = 16;
constinit Column board[column_count];

/// Rounding and flush-to-zero, which helpers take from the owner so that a result does not depend
/// on who computed it.
uint32_t float_mode() { return _mm_getcsr() & ~uint32_t{_MM_EXCEPT_MASK}; }

}  // namespace

constinit thread_local Context context;

Region::Region(int max_helpers)
    : parent_(context.region),
      limit_(context.limit),
      owner_slot_(context.slot),
      max_helpers_(max_helpers),
      float_mode_(float_mode()) {}

int Region::available_threads() {
    return context.limit ? context.limit->threads_ : default_thread_count();
}

// ---- Helpers ------------------------------------------------------------------------------------

bool Region::admit(const ConcurrencyLimit* held) {
    if (state_.load() / one_helper >= max_helpers_) return false;
    for (ConcurrencyLimit* limit = limit_; limit != held; limit = limit->outer_) {
        int permits = limit->permits_.load();
        while (permits > 0 && !limit->permits_.compare_exchange_weak(permits, permits - 1)) {
        }
        if (permits == 0) {
            return_permits(limit);
            return false;
        }
    }
    // Racing callers may pass max_helpers_, which is harmless: the permits are the strict bound.
    state_.fetch_add(one_helper);
    return true;
}

void Region::return_permits(const ConcurrencyLimit* end) {
    for (ConcurrencyLimit* limit = limit_; limit != end; limit = limit->outer_) {
        limit->permits_.fetch_add(1);
    }
}

void Region::help(int member) {
    const uint32_t own_mode = float_mode();
    if (own_mode != float_mode_) _mm_setcsr(float_mode_);
    participate(member);
    if (own_mode != float_mode_) _mm_setcsr(own_mode);
}

void Region::leave(const ConcurrencyLimit* held) {
    return_permits(held);
    std::atomic<uint32_t>* const state = &state_;
    const uint32_t before = state->fetch_sub(one_helper);
    if (before / one_helper == 1 && (before & owner_asleep)) wake(state);
}

void Region::recruit(int count) {
    // An invitation is cheaper than the board, so a region that gets its fill is never posted.
    if (!posted_.load()) {
        count -= pool::invite_idle(*this, count);
        if (count == 0) return;
        post();
    }
    if (pool::invite_idle(*this, count) == count) return;
    for (Region* region = this; region; region = region->parent_) region->tell_owner();
}

// A thread that is slow to wake, or has no processor, must not hold up a finished region.
void Region::withdraw_invitations() noexcept {
    const int withdrawn = pool::withdraw(*this);
    if (withdrawn > 0 && has_work()) recruit(withdrawn);  // A task was added meanwhile.
}

// ---- The board ----------------------------------------------------------------------------------

void Region::post() {
    Column& column = board[owner_slot_ % column_count];
    const std::lock_guard guard(column.lock);
    if (posted_.load()) return;
    Region** link = &column.first;
    while (*link) link = &(*link)->next_posted_;
    *link = this;
    column.size.fetch_add(1);
    posted_.store(true);
}

void Region::unpost() {
    Column& column = board[owner_slot_ % column_count];
    const std::lock_guard guard(column.lock);
    Region** link = &column.first;
    while (*link && *link != this) link = &(*link)->next_posted_;
    if (*link) {  // A forked child starts with an empty board.
        *link = next_posted_;
        column.size.fetch_sub(1);
    }
    next_posted_ = nullptr;
    posted_.store(false);
}

Region* Region::claim(const Region* ancestor) {
    const ConcurrencyLimit* const held = ancestor ? ancestor->limit_ : nullptr;
    const int start = context.slot + 1;
    for (int i = 0; i < column_count; ++i) {
        Column& column = board[(start + i) % column_count];
        if (column.size.load() == 0) continue;
        const std::lock_guard guard(column.lock);
        for (Region* region = column.first; region; region = region->next_posted_) {
            if (ancestor && !region->is_nested_in(ancestor)) continue;
            if (region->has_work() && region->admit(held)) return region;
        }
    }
    return nullptr;
}

bool Region::is_nested_in(const Region* ancestor) const {
    const Region* outer = parent_;
    while (outer && outer != ancestor) outer = outer->parent_;
    return outer != nullptr;
}

void Region::reset_board() {
    for (Column& column : board) new (&column) Column;
}

// ---- The owner ----------------------------------------------------------------------------------

void Region::tell_owner() {
    if (!(state_.load() & news) && (state_.fetch_or(news) & owner_asleep)) wake(&state_);
}

bool Region::help_nested_region() {
    Region* const nested = claim(this);
    if (!nested) return false;
    nested->help(0);
    nested->leave(limit_);
    return true;
}

void Region::wait_for_helpers() {
    // A helper leaves only when it finds no work, so nothing is left once the last one has gone.
    for (Patience patience;;) {
        uint32_t state = 0;
        const bool changed = spin_briefly([&] {
            state = state_.load();
            return state < one_helper || (state & news);
        });
        if (state < one_helper) return;
        if (changed) {
            state_.fetch_and(~news);
            do {
                if (has_work()) participate();
            } while (help_nested_region());
            patience = {};
            continue;
        }
        if (!has_work()) withdraw_invitations();
        if (has_work()) {
            participate();
            patience = {};
        } else if (!patience.yield() &&
                   state_.compare_exchange_strong(state, state | owner_asleep)) {
            sleep_on(state_, state | owner_asleep);
            state_.fetch_and(~owner_asleep);
        }
    }
}

void Region::join() {
    participate();
    wait_for_helpers();
    if (posted_.load()) {
        unpost();
        wait_for_helpers();  // For a latecomer from the board, who finds nothing to do.
    }
}

void Region::rethrow() {
    if (!cancelled()) return;
    cancelled_.store(false, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace detail

using detail::context;

ConcurrencyLimit::ConcurrencyLimit(int64_t threads) noexcept
    : outer_(context.limit),
      threads_(int(std::clamp<int64_t>(threads, 1, detail::Region::available_threads()))),
      permits_(threads_ - 1) {
    context.limit = this;
}

ConcurrencyLimit::~ConcurrencyLimit() { context.limit = outer_; }

int current_slot() noexcept { return context.slot; }

void cancel_region() noexcept {
    if (context.region) context.region->cancel();
}

bool region_cancelled() noexcept { return context.region && context.region->cancelled(); }

}  // namespace tkr
