// The storage and the locks of the cache of generated kernels.
#include <atomic>

#include "platform/code_memory.h"
#include "platform/jit_handle.h"
#include "support/export.h"
#include "support/spin_wait.h"

using zul::jit::cache_buckets;

namespace {

// A lock word counts the readers that have announced themselves, above one bit for the writer.
constexpr std::uint32_t writer = 1;
constexpr std::uint32_t reader = 2;

// Each bucket holds the head of a linked chain, null when empty. Constant initialization makes the
// table and its locks usable before any dynamic initializer runs.
constinit std::array<jit_hashtable_entry*, cache_buckets> zul__blas_jit_hashtable{};
constinit std::array<std::atomic<std::uint32_t>, cache_buckets> zul__blas_jit_hashtable_locks{};

/// Written under its lock, but read without it.
constinit std::atomic<int64_t> zul__blas_total_jits{0};
constinit zul_lock zul__blas_total_jits_lock{};

// The variable exists only for its initializer, which registers the cleanup while the library is
// being loaded.
[[maybe_unused]] const int registered =
    zul_serv_core_register_cleanup(zul__blas_clean_jit_hashtable, 0);

}  // namespace

// The reader counts itself first and then waits for the writer to leave. Its count keeps the next
// writer out: with a writer inside, the word goes from 1 to 3, drops to 2 when the writer leaves,
// and the reader proceeds.
ZUL_EXPORT void zul__blas_read_lock_jit_hashtable(int64_t bucket) {
    std::atomic<std::uint32_t>& word = zul__blas_jit_hashtable_locks[bucket];
    word.fetch_add(reader, std::memory_order_acquire);
    zul::spin_until([&] { return (word.load(std::memory_order_acquire) & writer) == 0; });
}

ZUL_EXPORT void zul__blas_read_unlock_jit_hashtable(int64_t bucket) {
    zul__blas_jit_hashtable_locks[bucket].fetch_sub(reader, std::memory_order_release);
}

// A writer enters only when the word is 0, with no reader and no other writer. The lock is not
// recursive: a thread that already holds this bucket in either mode would spin forever.
ZUL_EXPORT void zul__blas_write_lock_jit_hashtable(int64_t bucket) {
    zul::spin_until([&] {
        // Reset on every try, because a failed exchange overwrites it with the value it found.
        std::uint32_t idle = 0;
        return zul__blas_jit_hashtable_locks[bucket].compare_exchange_weak(
            idle, writer, std::memory_order_acquire, std::memory_order_relaxed);
    });
}

ZUL_EXPORT void zul__blas_write_unlock_jit_hashtable(int64_t bucket) {
    // Subtracts instead of storing 0, since readers may have announced themselves meanwhile and
    // their counts must survive.
    zul__blas_jit_hashtable_locks[bucket].fetch_sub(writer, std::memory_order_release);
}

ZUL_EXPORT jit_hashtable_entry** zul__blas_read_with_lock_jit_hashtable(jit_hashtable_entry** out,
                                                                        int64_t bucket) {
    zul__blas_read_lock_jit_hashtable(bucket);
    zul__blas_read_no_lock_jit_hashtable(out, bucket);
    zul__blas_read_unlock_jit_hashtable(bucket);
    return out;
}

ZUL_EXPORT void zul__blas_read_no_lock_jit_hashtable(jit_hashtable_entry** out, int64_t bucket) {
    *out = zul__blas_jit_hashtable[bucket];
}

// Replaces the head without linking the old one. The caller holds the write lock and must already
// have made the old chain reachable from the new head.
ZUL_EXPORT void zul__blas_write_jit_hashtable(jit_hashtable_entry* head, int64_t bucket) {
    zul__blas_jit_hashtable[bucket] = head;
}

ZUL_EXPORT void zul__blas_lock_total_jits(void) { zul_serv_lock(&zul__blas_total_jits_lock); }

ZUL_EXPORT void zul__blas_unlock_total_jits(void) { zul_serv_unlock(&zul__blas_total_jits_lock); }

ZUL_EXPORT void zul__blas_incr_number_jits(void) {
    // Relaxed order is enough, as the count publishes no other data.
    zul__blas_total_jits.fetch_add(1, std::memory_order_relaxed);
}

ZUL_EXPORT int64_t zul__blas_get_total_jits(void) {
    return zul__blas_total_jits.load(std::memory_order_relaxed);
}

// Takes the lock of the total first and then every bucket in ascending order, so the caller must
// hold none of them.
ZUL_EXPORT void zul__blas_clean_jit_hashtable(void) {
    zul__blas_lock_total_jits();
    for (int64_t i = 0; i < cache_buckets; ++i) zul__blas_write_lock_jit_hashtable(i);
    for (jit_hashtable_entry*& head : zul__blas_jit_hashtable) {
        while (head != nullptr) {
            // Both owners let go at the end of the iteration, after head has moved on, so next is
            // read while the entry still exists. As head refers to the table itself, the bucket
            // ends up null.
            const zul::Owned<jit_hashtable_entry> entry(head);
            const zul::Owned<zul::jit::Handle> generator(entry->generator);
            head = entry->next;
        }
    }
    zul__blas_total_jits.store(0, std::memory_order_relaxed);
    for (int64_t i = 0; i < cache_buckets; ++i) zul__blas_write_unlock_jit_hashtable(i);
    zul__blas_unlock_total_jits();
}
