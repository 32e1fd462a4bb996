// The loop threaders of statistics (vsl) and data fitting (df).
#include <algorithm>
#include <atomic>

#include "platform/tkr.h"
#include "support/export.h"
#include "support/split.h"
#include "zul/domains.h"

namespace zul::threader {
namespace {

// The values also index the affinities in ThreaderFor, so they must stay 0 and 1 or that array
// must grow.
enum class Domain { vsl, df };

struct Callback {
    serv_threader_fn function;
    void* context;

    void operator()(int64_t item, int64_t thread, int64_t threads) const {
        function(item, thread, threads, context);
    }
};

// A limit of zero or less means the whole default team, and a larger one is cut to it: with 8
// threads, limits 0, 3 and 20 give 8, 3 and 8.
int64_t thread_count(int64_t limit) {
    const int64_t all = tkr::default_thread_count();
    return limit <= 0 ? all : std::min(limit, all);
}

// The pack holds at most a partitioner passed on to parallel_for; without one, the default of
// parallel_for applies.
void for_each_item(int64_t n, const auto& visit, auto&&... partitioner) {
    const auto piece = [&](const tkr::Range& items) {
        for (int64_t i = items.begin; i < items.end; ++i) visit(i);
    };
    tkr::parallel_for({0, n}, piece, partitioner...);
}

/// Every item is a thread of its own.
void ThreaderForSections(int64_t count, Callback callback) {
    // The callback is told of a team of `count`, however many workers really run the items, so its
    // thread numbers are distinct and below `count`.
    for_each_item(count, [&](int64_t i) { callback(i, i, count); });
}

/// Every run of `size` items is a thread.
void ThreaderForBlock(int64_t n, int64_t size, Callback callback) {
    // Rounds up without forming n + size - 1, which could overflow: 10 items in runs of 3 make 3 +
    // 1 = 4 blocks.
    const int64_t blocks = n / size + (n % size != 0);
    for_each_item(blocks, [&](int64_t block) {
        const Slice items = chunk_split(n, size, blocks, block);
        // One worker runs a whole block in ascending order, so two items that share a thread
        // number never overlap.
        for (int64_t i = items.begin; i < items.end; ++i) callback(i, block, blocks);
    });
}

/// Lets repeated loops give an item to the same worker. It serves one loop at a time.
struct SharedAffinity {
    // Whoever sets the flag owns the partitioner until clearing it. It starts out clear.
    std::atomic_flag taken;
    tkr::AffinityPartitioner partitioner;
};

/// The thread number is the slot of the thread that runs the item.
void ThreaderFor(Domain domain, int64_t n, int64_t threads, Callback callback) {
    if (tkr::max_slots() > threads) {
        // An oversized team has left slots that would overrun the caller's array of `threads`.
        std::atomic<int64_t> next = 0;
        // About eight batches a thread evens out unequal items: 1000 items on 4 threads go in
        // batches of 31. The lower bound of 1 keeps the counter moving when n is small.
        const int64_t batch = std::max<int64_t>(1, n / (8 * threads));
        return tkr::parallel_for_each_index(threads, [&](int64_t thread) {
            // Each fetch_add claims a batch for one thread alone, which is all the counter must
            // ensure, so relaxed order is enough. The counter may run past n; the test then ends
            // the loop, and the last batch is cut at n.
            for (int64_t i; (i = next.fetch_add(batch, std::memory_order_relaxed)) < n;) {
                for (const int64_t end = std::min(i + batch, n); i < end; ++i) {
                    callback(i, thread, threads);
                }
            }
        });
    }
    // These outlive the call, since affinity pays off only when a later loop finds what an earlier
    // one recorded. Each domain has its own, so vsl and df loops don't compete for one.
    static constinit SharedAffinity affinities[2];
    SharedAffinity& affinity = affinities[static_cast<int>(domain)];
    const auto visit = [&](int64_t i) { callback(i, tkr::current_slot(), threads); };
    // A loop of the same domain that is nested in a running one or overlaps it doesn't wait, which
    // could deadlock when nested; it runs without affinity.
    if (affinity.taken.test_and_set(std::memory_order_acquire)) return for_each_item(n, visit);
    for_each_item(n, visit, affinity.partitioner);
    // Must follow the loop's end. The release pairs with the acquire above, so the next owner sees
    // the partitioner as this loop left it.
    affinity.taken.clear(std::memory_order_release);
}

void run_loop(Domain domain, int64_t n, int64_t limit, Callback callback) {
    if (n < 1) return;
    const int64_t threads = thread_count(limit);
    if (threads == tkr::default_thread_count()) return ThreaderFor(domain, n, threads, callback);
    // Without the test for n == threads, 4 items on 4 threads would get blocks of 2 and use just
    // two thread numbers.
    if (domain == Domain::df || n == threads) return ThreaderForSections(n, callback);
    // The size n / threads + 1 keeps the number of blocks within `threads`: 10 items on 3 threads
    // give size 4 and blocks of 4, 4 and 2.
    ThreaderForBlock(n, n / threads + 1, callback);
}

// Runs on the calling thread, which reports itself as thread 0 of 1.
void run_in_order(int64_t n, Callback callback) {
    for (int64_t i = 0; i < n; ++i) callback(i, 0, 1);
}

}  // namespace

// zul_{vsl,df}_serv_threader_{for,for_ordered,sections,ordered,get_num_threads_limit}
#define ZUL_THREADER(domain)                                                                       \
    ZUL_EXPORT void zul_##domain##_serv_threader_for(int64_t n, int64_t limit, void* context,      \
                                                     serv_threader_fn callback) {                  \
        run_loop(Domain::domain, n, limit, {callback, context});                                   \
    }                                                                                              \
    ZUL_EXPORT void zul_##domain##_serv_threader_for_ordered(int64_t n, int64_t, void* context,    \
                                                             serv_threader_fn callback) {          \
        run_in_order(n, {callback, context});                                                      \
    }                                                                                              \
    ZUL_EXPORT void zul_##domain##_serv_threader_sections(int64_t count, void* context,            \
                                                          serv_threader_fn callback) {             \
        ThreaderForSections(thread_count(count), {callback, context});                             \
    }                                                                                              \
    ZUL_EXPORT int64_t zul_##domain##_serv_threader_ordered(                                       \
        int64_t item, int64_t thread, int64_t threads, void* context, serv_threader_fn callback) { \
        return callback(item, thread, threads, context);                                           \
    }                                                                                              \
    ZUL_EXPORT int64_t zul_##domain##_serv_threader_get_num_threads_limit() {                      \
        return tkr::default_thread_count();                                                        \
    }
ZUL_THREADER(vsl)
ZUL_THREADER(df)

}  // namespace zul::threader
