// The packing buffers of OpenBLAS. Its serial build hands them out of an unguarded global table,
// so the linker sends its requests here, where each thread keeps its own.
#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdio>

#include "platform/services.h"

namespace zul::dense {
namespace {

/// What OpenBLAS expects of a buffer. Only the pages that it touches take memory.
constexpr std::size_t buffer_bytes = (std::size_t{128} << 20) + 8192;
constexpr std::size_t huge_page = std::size_t{2} << 20;
/// Leaves room to start the buffer on a huge page, and for the header below it.
constexpr std::size_t mapping_bytes = buffer_bytes + huge_page;

/// Lies just below its buffer. A thread's idle buffers form a stack, since calls nest.
struct Header {
    void* mapping;
    Header* next_idle;
};

void unmap_idle(void* top) {
    for (auto* header = static_cast<Header*>(top); header;) {
        Header* next = header->next_idle;
        munmap(header->mapping, mapping_bytes);
        header = next;
    }
}

/// A key and not a thread_local: it also serves calls made from other thread-exit handlers.
pthread_key_t idle_stack() {
    static const pthread_key_t key = [] {
        pthread_key_t made;
        pthread_key_create(&made, unmap_idle);
        return made;
    }();
    return key;
}

Header* map_buffer() {
    void* mapping = mmap(nullptr, mapping_bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        // OpenBLAS has no way to report this, and would write through a null pointer.
        std::fputs("Zul: no address space is left for a dense kernel's buffer.\n", stderr);
        zul_serv_exit(1);
    }
    const std::size_t skip = huge_page - reinterpret_cast<std::size_t>(mapping) % huge_page;
    char* buffer = static_cast<char*>(mapping) + skip;
    madvise(buffer, buffer_bytes, MADV_HUGEPAGE);
    Header* header = reinterpret_cast<Header*>(buffer) - 1;
    header->mapping = mapping;
    return header;
}

}  // namespace

extern "C" void* __wrap_blas_memory_alloc(int) {
    auto* header = static_cast<Header*>(pthread_getspecific(idle_stack()));
    if (!header) return map_buffer() + 1;
    pthread_setspecific(idle_stack(), header->next_idle);
    return header + 1;
}

extern "C" void __wrap_blas_memory_free(void* buffer) {
    Header* header = static_cast<Header*>(buffer) - 1;
    header->next_idle = static_cast<Header*>(pthread_getspecific(idle_stack()));
    pthread_setspecific(idle_stack(), header);
}

}  // namespace zul::dense
