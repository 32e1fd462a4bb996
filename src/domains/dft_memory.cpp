// The two sets of memory methods of the Fourier transforms, and the one-time choice between them.
#include <cstring>

#include "platform/dft.h"
#include "support/export.h"

using Arena = fourier_memory_arena;

decltype(fourier_malloc) fourier_malloc = nullptr;
decltype(fourier_calloc) fourier_calloc = nullptr;
decltype(fourier_allocate) fourier_allocate = nullptr;
decltype(fourier_free) fourier_free = nullptr;
decltype(fourier_deallocate) fourier_deallocate = nullptr;

ZUL_EXPORT void* fourier_malloc_int(size_t bytes, int alignment, Arena*) {
    return zul_serv_malloc(bytes, alignment);
}
ZUL_EXPORT void* fourier_calloc_int(size_t count, size_t size, int alignment, Arena*) {
    return zul_serv_calloc(count, size, alignment);
}
ZUL_EXPORT void* fourier_allocate_int(size_t bytes, int alignment, Arena*) {
    return zul_serv_allocate(bytes, alignment);
}
ZUL_EXPORT void fourier_free_int(void* block, Arena*) { zul_serv_free(block); }
ZUL_EXPORT void fourier_deallocate_int(void* block, Arena*) { zul_serv_deallocate(block); }

ZUL_EXPORT void* fourier_allocate_ext(size_t bytes, int, Arena* arena) {
    constexpr size_t unit = 64;
    if (!arena) return nullptr;
    void* const block = reinterpret_cast<void*>(arena->cursor);
    arena->cursor += (bytes + unit - 1) / unit * unit;
    return block;
}

ZUL_EXPORT void* fourier_malloc_ext(size_t bytes, int alignment, Arena* arena) {
    void* const block = fourier_allocate_ext(bytes, alignment, arena);
    return arena && arena->live ? block : nullptr;
}

ZUL_EXPORT void* fourier_calloc_ext(size_t count, size_t size, int alignment, Arena* arena) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
    void* const block = fourier_malloc_ext(bytes, alignment, arena);
    return block ? std::memset(block, 0, bytes) : nullptr;
}

// An arena's owner gives it back as a whole.
ZUL_EXPORT void fourier_free_ext(void*, Arena*) {}
ZUL_EXPORT void fourier_deallocate_ext(void*, Arena*) {}

ZUL_EXPORT void zul_dft_fourier_mem_methods_init(const void* selector) {
    static constinit std::atomic<int32_t> init_done = 0;
    static constinit zul_lock init_lock{};
    if (init_done.load(std::memory_order_acquire)) return;
    zul_serv_lock(&init_lock);
    if (!init_done.load(std::memory_order_relaxed)) {
        fourier_malloc = selector ? fourier_malloc_ext : fourier_malloc_int;
        fourier_calloc = selector ? fourier_calloc_ext : fourier_calloc_int;
        fourier_allocate = selector ? fourier_allocate_ext : fourier_allocate_int;
        fourier_free = selector ? fourier_free_ext : fourier_free_int;
        fourier_deallocate = selector ? fourier_deallocate_ext : fourier_deallocate_int;
        init_done.store(1, std::memory_order_release);
    }
    zul_serv_unlock(&init_lock);
}
