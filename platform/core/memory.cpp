// The aligned allocator, with its counters and its switch for refusing requests.
//
// A block lies inside a slightly larger region from malloc, whose per-thread caches memalign
// would bypass:
//
//     region: [ padding | Header | block | slack ]

#include <sanitizer/asan_interface.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/services.h"
#include "platform/testing.h"
#include "support/export.h"

namespace zul::platform {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// ---- Counting ----------------------------------------------------------------------------------

/// One processor's share of the totals, so that allocating threads do not fight over a cache line.
/// A block may be released on another processor: only the sums mean anything.
struct alignas(64) Tally {
    std::atomic<int64_t> blocks{0};
    std::atomic<int64_t> bytes{0};
    std::atomic<int64_t> asked{0};  ///< Allocations asked for, refused or not.
};

std::array<Tally, 32> tallies;

/// Keeping the peak means summing the tallies at every allocation, so only tests pay for it.
std::atomic<bool> watching_peak{false};
std::atomic<int64_t> peak{0};

int64_t total(std::atomic<int64_t> Tally::*counter) {
    int64_t sum = 0;
    for (const Tally& tally : tallies) sum += (tally.*counter).load(relaxed);
    return sum;
}

Tally& this_processors_tally() {
    return tallies[static_cast<unsigned>(sched_getcpu()) % tallies.size()];
}

void account(int64_t blocks, int64_t bytes) {
    Tally& tally = this_processors_tally();
    tally.blocks.fetch_add(blocks, relaxed);
    tally.bytes.fetch_add(bytes, relaxed);
    if (bytes > 0 && watching_peak.load(relaxed)) {
        const int64_t now = total(&Tally::bytes);
        int64_t highest = peak.load(relaxed);
        while (highest < now && !peak.compare_exchange_weak(highest, now, relaxed)) {
        }
    }
}

// ---- Refusing ----------------------------------------------------------------------------------

std::atomic<bool> refusing_all{false};
std::atomic<int64_t> until_refusal{0};
std::atomic<int64_t> refusals{0};

bool refused() {
    this_processors_tally().asked.fetch_add(1, relaxed);
    const bool is_nth = until_refusal.load(relaxed) > 0 && until_refusal.fetch_sub(1, relaxed) == 1;
    if (!is_nth && !refusing_all.load(relaxed)) return false;
    refusals.fetch_add(1, relaxed);
    return true;
}

// ---- Layout ------------------------------------------------------------------------------------

struct Header {
    size_t bytes;
    uint32_t offset;  ///< From the region's start to the block's.
    uint32_t alignment;
};

// A region is aligned for a Header, so header and padding together never exceed the alignment.
static_assert(sizeof(Header) == alignof(std::max_align_t));

constexpr uint32_t default_alignment = 64;
constexpr size_t page_bytes = 4096;

/// The smallest size that is sure to contain a whole, aligned huge page of 2 MiB.
constexpr size_t huge_page_threshold = size_t{4} << 20;

// Larger requests cannot succeed. The sanitizers' allocators would abort on them, not give null.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t largest_block = size_t{1} << 38;
#else
constexpr size_t largest_block = size_t{1} << 56;
#endif

constexpr size_t round_up(size_t value, size_t power_of_two) {
    return (value + power_of_two - 1) & ~(power_of_two - 1);
}

uint32_t usable_alignment(int alignment) {
    if (alignment <= 0) return default_alignment;
    return std::max<uint32_t>(std::bit_ceil(static_cast<uint32_t>(alignment)), sizeof(Header));
}

/// Even an empty block starts inside its region; a leak checker would otherwise think it lost.
size_t region_bytes(size_t bytes, uint32_t alignment) {
    return round_up(std::max<size_t>(bytes, 1), sizeof(Header)) + alignment;
}

uint32_t block_offset(const char* region, uint32_t alignment) {
    const auto start = reinterpret_cast<uintptr_t>(region);
    return static_cast<uint32_t>(round_up(start + sizeof(Header), alignment) - start);
}

/// Large arrays are swept from end to end, where small pages cost a fault and a TLB miss each.
/// Advising every page that the region touches leaves its mapping unsplit, which mremap needs.
void ask_for_huge_pages(const char* region, size_t size) {
    const auto start = reinterpret_cast<uintptr_t>(region);
    const uintptr_t first = start & ~(page_bytes - 1);
    madvise(reinterpret_cast<void*>(first), round_up(start + size, page_bytes) - first,
            MADV_HUGEPAGE);
}

/// Writes the header and gives the block. Under ASan, all else in the region is out of bounds.
void* seal(char* region, const Header& header) {
    const size_t size = region_bytes(header.bytes, header.alignment);
    char* block = region + header.offset;
    if (header.bytes >= huge_page_threshold) ask_for_huge_pages(region, size);
    std::memcpy(block - sizeof(Header), &header, sizeof(Header));
    ASAN_POISON_MEMORY_REGION(region, header.offset);
    ASAN_POISON_MEMORY_REGION(block + header.bytes, size - header.offset - header.bytes);
    return block;
}

Header unseal(void* block) {
    const char* place = static_cast<char*>(block) - sizeof(Header);
    ASAN_UNPOISON_MEMORY_REGION(place, sizeof(Header));
    Header header;
    std::memcpy(&header, place, sizeof(Header));
    return header;
}

// ---- Allocating --------------------------------------------------------------------------------

enum class Contents { any, zeros };

void* allocate(size_t bytes, int requested_alignment, Contents contents) {
    if (bytes > largest_block || refused()) return nullptr;
    const uint32_t alignment = usable_alignment(requested_alignment);
    const size_t size = region_bytes(bytes, alignment);
    auto* region =
        static_cast<char*>(contents == Contents::zeros ? std::calloc(size, 1) : std::malloc(size));
    if (region == nullptr) return nullptr;
    account(1, static_cast<int64_t>(bytes));
    return seal(region, {bytes, block_offset(region, alignment), alignment});
}

void* resize(void* block, size_t bytes) {
    if (bytes > largest_block || refused()) return nullptr;
    const Header old = unseal(block);
    char* old_region = static_cast<char*>(block) - old.offset;
    auto* region = static_cast<char*>(std::realloc(old_region, region_bytes(bytes, old.alignment)));
    if (region == nullptr) {
        seal(old_region, old);
        return nullptr;
    }
    // realloc kept the contents at the old offset, which may be misaligned in a moved region.
    const uint32_t offset = block_offset(region, old.alignment);
    if (offset != old.offset) {
        std::memmove(region + offset, region + old.offset, std::min(bytes, old.bytes));
    }
    account(0, static_cast<int64_t>(bytes) - static_cast<int64_t>(old.bytes));
    return seal(region, {bytes, offset, old.alignment});
}

void release(void* block) {
    if (block == nullptr) return;
    const Header header = unseal(block);
    account(-1, -static_cast<int64_t>(header.bytes));
    std::free(static_cast<char*>(block) - header.offset);
}

}  // namespace
}  // namespace zul::platform

using namespace zul::platform;

ZUL_EXPORT void* zul_serv_malloc(size_t bytes, int alignment) {
    return allocate(bytes, alignment, Contents::any);
}

ZUL_EXPORT void* zul_serv_allocate(size_t bytes, int alignment) {
    return allocate(bytes, alignment, Contents::any);
}

ZUL_EXPORT void* zul_serv_calloc(size_t count, size_t size, int alignment) {
    size_t bytes = 0;
    if (std::max(count, size) > PTRDIFF_MAX || __builtin_mul_overflow(count, size, &bytes)) {
        return nullptr;
    }
    return allocate(bytes, alignment, Contents::zeros);
}

ZUL_EXPORT void* zul_serv_realloc(void* block, size_t bytes) {
    return block ? resize(block, bytes) : allocate(bytes, default_alignment, Contents::any);
}

ZUL_EXPORT void zul_serv_free(void* block) { release(block); }

ZUL_EXPORT void zul_serv_deallocate(void* block) { release(block); }

ZUL_EXPORT int zul_serv_get_fast_mm_status(void) { return 0; }

namespace zul::testing {

void refuse_allocation(int64_t nth) { until_refusal.store(nth, relaxed); }

void refuse_all_allocations(bool refuse) { refusing_all.store(refuse, relaxed); }

int64_t refused_allocations() { return refusals.load(relaxed); }

int64_t allocations_asked() { return total(&Tally::asked); }

int64_t live_allocations() { return total(&Tally::blocks); }

int64_t live_bytes() { return total(&Tally::bytes); }

int64_t peak_bytes() { return std::max(peak.load(relaxed), live_bytes()); }

void reset_peak_bytes() {
    peak.store(live_bytes(), relaxed);
    watching_peak.store(true, relaxed);
}

}  // namespace zul::testing
