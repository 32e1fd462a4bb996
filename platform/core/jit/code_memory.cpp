// Memory for generated code.
#include "platform/code_memory.h"

#include <sys/mman.h>

#include <atomic>

#include "platform/testing/jit.h"
#include "support/export.h"

namespace {

// Relaxed order is enough, because each atomic stands alone and no other data is published through
// it.
constexpr auto relaxed = std::memory_order_relaxed;

std::atomic<bool> refusing_memory{false};
std::atomic<bool> refusing_protection{false};
std::atomic<int64_t> live_buffers{0};

}  // namespace

ZUL_EXPORT void* zul_serv_jit_alloc(size_t bytes) {
    if (refusing_memory.load(relaxed)) return nullptr;
    void* address =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null. It becomes null here, so a refused and a
    // failed allocation look the same to the caller.
    if (address == MAP_FAILED) return nullptr;
    live_buffers.fetch_add(1, relaxed);
    return address;
}

ZUL_EXPORT void zul_serv_jit_free(void* address, size_t bytes) {
    // The count falls only when the pages are really unmapped; null is ignored.
    if (address != nullptr && munmap(address, bytes) == 0) live_buffers.fetch_sub(1, relaxed);
}

ZUL_EXPORT int zul_serv_jit_set_exec(void* address, size_t bytes, int flag) {
    if (refusing_protection.load(relaxed)) return 0;
    // Pages are never writable and executable at once, so code must be written before a nonzero
    // flag is set. The result is 1 on success, the reverse of mprotect.
    return mprotect(address, bytes, PROT_READ | (flag ? PROT_EXEC : PROT_WRITE)) == 0;
}

namespace zul::testing {

void refuse_code_memory(bool refuse) { refusing_memory.store(refuse, relaxed); }

void refuse_protection_changes(bool refuse) { refusing_protection.store(refuse, relaxed); }

int64_t live_code_buffers() { return live_buffers.load(relaxed); }

}  // namespace zul::testing
