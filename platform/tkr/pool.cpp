// The threads: their creation, their mailboxes and their idle loop.
//
// All state here is constant-initialised and has no destructor, and the threads are detached, so
// that nothing is left to do, or to go wrong, at exit.
#include "pool.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <mutex>

#include "core/topology.h"
#include "platform/testing/tkr.h"
#include "region.h"
#include "waiting.h"

namespace tkr {
namespace detail::pool {
namespace {

constexpr size_t stack_bytes = size_t{8} << 20;

// A mailbox holds one of these, or the address of a region that has admitted the thread.
constexpr uintptr_t idle = 0;
constexpr uintptr_t busy = 1;  // At work, or reserved for a team.

uintptr_t invitation_to(Region& region) { return reinterpret_cast<uintptr_t>(&region); }

struct alignas(128) Thread {  // Two lines, as processors fetch them in pairs.
    std::atomic<uintptr_t> mailbox{idle};
    std::atomic<uint32_t> asleep{0};
    // These belong to whoever made the mailbox busy.
    int member = 0;  // The index in a team; 0 for other regions.
    int next_reserved = 0;

    bool change_mailbox(uintptr_t from, uintptr_t to) {
        return mailbox.compare_exchange_strong(from, to);
    }

    void rouse() {
        if (asleep.load() && asleep.exchange(0)) wake(&asleep);
    }
};

constinit Thread threads[capacity];  // By slot; slot 0 is the application's.
constinit std::atomic<int> last_slot{0};
constinit SpinLock creation_lock;
constinit std::atomic<bool> creation_refused{false};

int last_worker() { return std::min(last_slot.load(), default_thread_count() - 1); }

/// Takes a region from the board, if the thread is a worker and no invitation comes first.
Region* look_at_board(Thread& self) {
    if (context.slot >= default_thread_count() || self.mailbox.load() != idle) return nullptr;
    Region* const region = Region::claim(nullptr);
    if (!region || self.change_mailbox(idle, busy)) return region;
    region->leave();
    return nullptr;
}

/// Waits for a region to help in, and returns with the mailbox busy.
Region& next_region(Thread& self) {
    for (Patience patience;;) {
        if (Region* region = look_at_board(self)) return *region;

        uintptr_t mail = idle;
        if (spin_briefly([&] { return (mail = self.mailbox.load()) > busy; })) {
            if (self.change_mailbox(mail, busy)) return *reinterpret_cast<Region*>(mail);
            patience = {};  // Withdrawn, but the next region may follow closely.
        } else if (!patience.yield()) {
            self.asleep.store(1);
            Region* const region = look_at_board(self);
            if (!region && self.mailbox.load() <= busy) sleep_on(self.asleep, 1);
            self.asleep.store(0);
            if (region) return *region;
            patience = {};
        }
    }
}

void* thread_main(void* record) {
    Thread& self = *static_cast<Thread*>(record);
    context.slot = int(&self - threads);
    pthread_setname_np(pthread_self(), "tkr");
    for (;;) {
        Region& region = next_region(self);
        const int member = std::exchange(self.member, 0);
        region.help(member);
        // Idle before leaving, so that the owner's next region finds this thread free.
        self.mailbox.store(idle);
        if (member == 0) {
            region.leave();
        } else {
            region.leave(region.limit());
        }
    }
}

/// std::thread cannot set the size of the stack, and the default follows the caller's ulimit.
bool launch(Thread& thread) {
    // The application's signals should go to its own threads; faults stay where they happen.
    sigset_t blocked, previous;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGPROF}) {
        sigdelset(&blocked, fault);
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);

    pthread_t handle;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const bool launched = pthread_create(&handle, &attributes, thread_main, &thread) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    return launched;
}

/// Starts a thread in the next slot, if that is below `slot_bound`. Returns the slot, or 0.
int create_thread(int slot_bound, uintptr_t mailbox) {
    if (last_slot.load() + 1 >= slot_bound || creation_refused.load()) return 0;
    const std::lock_guard guard(creation_lock);
    const int slot = last_slot.load() + 1;
    if (slot >= slot_bound) return 0;
    Thread& thread = *new (&threads[slot]) Thread{.mailbox = mailbox};
    if (!launch(thread)) return 0;
    last_slot.store(slot);
    return slot;
}

/// Only the forking thread exists in a child, which starts its own threads when it needs them.
void forget_threads() {
    last_slot.store(0);
    creation_lock.unlock();
    Region::reset_board();
    context.region = nullptr;
    context.slot = 0;
}

[[maybe_unused]] const int fork_handler = pthread_atfork(nullptr, nullptr, forget_threads);

/// Offers the region a thread that it has admitted already.
bool offer(Region& region, Thread& thread) {
    if (!thread.change_mailbox(idle, invitation_to(region))) return false;
    thread.rouse();
    return true;
}

}  // namespace

bool invite(Region& region, int slot) {
    if (slot < 1 || slot > last_worker() || !region.admit()) return false;
    if (offer(region, threads[slot])) return true;
    region.leave();
    return false;
}

int invite_idle(Region& region, int count) {
    const int slot_bound = default_thread_count();
    int invited = 0;
    for (int slot = 1; slot < slot_bound && invited < count; ++slot) {
        const bool exists = slot <= last_slot.load();
        if (exists && threads[slot].mailbox.load() != idle) continue;
        if (!region.admit()) break;
        if (!exists) create_thread(slot + 1, idle);
        if (slot > last_slot.load()) {
            region.leave();
            break;
        }
        if (offer(region, threads[slot])) {
            ++invited;
        } else {
            region.leave();
        }
    }
    return invited;
}

int withdraw(Region& region) {
    int withdrawn = 0;
    const uintptr_t invitation = invitation_to(region);
    for (int slot = last_worker(); slot >= 1; --slot) {
        Thread& thread = threads[slot];
        if (thread.mailbox.load() == invitation && thread.change_mailbox(invitation, idle)) {
            region.leave();
            ++withdrawn;
        }
    }
    return withdrawn;
}

int reserve(int count) {
    int reserved = 0;  // A list through next_reserved, the latest first.
    const auto take = [&](int slot) {
        threads[slot].next_reserved = std::exchange(reserved, slot);
        --count;
    };
    for (int slot = 1; count > 0 && slot <= last_slot.load(); ++slot) {
        if (threads[slot].change_mailbox(idle, busy)) take(slot);
    }
    while (count > 0) {
        const int slot = create_thread(capacity, busy);
        if (slot == 0) break;
        take(slot);
    }
    if (count == 0) return reserved;

    while (reserved != 0) {
        Thread& thread = threads[reserved];
        reserved = thread.next_reserved;
        thread.mailbox.store(idle);
    }
    return 0;
}

void start_members(Region& team, int reserved, int count) {
    for (int member = count; member >= 1; --member) {
        Thread& thread = threads[reserved];
        reserved = thread.next_reserved;
        thread.member = member;
        thread.mailbox.store(invitation_to(team));
        thread.rouse();
    }
}

}  // namespace detail::pool

int default_thread_count() noexcept {
    static constinit std::atomic<int> cached{0};
    int count = cached.load(std::memory_order_relaxed);
    if (count == 0) {
        count = std::clamp(zul::platform::usable_processors(), 1, detail::pool::capacity);
        cached.store(count, std::memory_order_relaxed);
    }
    return count;
}

int max_slots() noexcept {
    return std::max(default_thread_count(), detail::pool::last_slot.load() + 1);
}

void testing::refuse_new_threads(bool refuse) noexcept {
    detail::pool::creation_refused.store(refuse);
}

}  // namespace tkr
